// A sampled spectrum to one sRGB colour: tristimulus integration against the
// caller's colour-matching functions and illuminant (CIE 15:2004, relative
// colorimetry with Y = 1 for a perfect reflector), optional Bradford
// adaptation from the illuminant's white to D65, then the IEC 61966-2-1
// encoding with clamping.
#pragma once

#include <span>

#include "color/common.hpp"
#include "core/result.hpp"

namespace orvenna::color::spectral_srgb {

// `spd`, `cmfs` and `illum` are sampled on one grid of spacing `interval`;
// lengths that differ are an error.
core::Result<Vec3> spectral_to_srgb(std::span<const double> spd, std::span<const Vec3> cmfs,
                                    std::span<const double> illum, double interval, bool apply_adaptation);

}  // namespace orvenna::color::spectral_srgb
