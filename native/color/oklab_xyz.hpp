// Oklab (B. Ottosson, "A perceptual color space for image processing", 2020):
// XYZ through the M1 cone matrix, a signed cube root and the M2 opponent
// matrix. The sRGB pair goes between linear sRGB and the cone responses
// directly (Ottosson's own sRGB matrices), never through XYZ, so XYZ -> sRGB
// -> Oklab differs slightly from XYZ -> Oklab.
#pragma once

#include <span>

#include "color/common.hpp"

namespace orvenna::color::oklab_xyz {

Vec3 xyz_to_oklab(const Vec3& xyz);
Vec3 oklab_to_xyz(const Vec3& lab);
// Gamma-encoded sRGB (clamped, decoded) to Oklab, and back (clamped, encoded).
Vec3 srgb_to_oklab(const Vec3& rgb);
Vec3 oklab_to_srgb(const Vec3& lab);

// Converts the first min(len(xyz), len(out)) rows; the others are untouched.
void xyz_to_oklab(std::span<const Vec3> xyz, std::span<Vec3> out);

}  // namespace orvenna::color::oklab_xyz
