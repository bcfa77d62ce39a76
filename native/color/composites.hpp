// The sRGB pipelines: gamma-encoded sRGB to and from the CIE spaces under the
// D65 white. Pipelines that end in sRGB clamp to [0, 1] before encoding and
// pipelines that start from sRGB clamp before decoding; only the plain
// XYZ <-> sRGB pair lets the caller switch the clamp off.
#pragma once

#include <span>

#include "color/common.hpp"

namespace orvenna::color::composites {

Vec3 srgb_to_xyz(const Vec3& rgb, bool clip);
Vec3 xyz_to_srgb(const Vec3& xyz, bool clip);
Vec3 srgb_to_lab(const Vec3& rgb);
Vec3 lab_to_srgb(const Vec3& lab);
Vec3 srgb_to_lch(const Vec3& rgb);
Vec3 lch_to_srgb(const Vec3& lch);
Vec3 srgb_to_luv(const Vec3& rgb);
Vec3 luv_to_srgb(const Vec3& luv);
Vec3 srgb_to_xyy(const Vec3& rgb);
Vec3 xyy_to_srgb(const Vec3& xyy);

// Row versions for native callers: the first min(len(in), len(out)) rows.
void lab_to_srgb(std::span<const Vec3> lab, std::span<Vec3> out);
void srgb_to_lab(std::span<const Vec3> rgb, std::span<Vec3> out);

}  // namespace orvenna::color::composites
