/*
 * Integrates a spectrum under an illuminant into XYZ, optionally adapts it to D65 and encodes it
 * as sRGB. All three inputs are walked with one index, hence the length checks up front.
 */
#include "color/spectral_srgb.hpp"

#include <cmath>

#include "color/bradford.hpp"
#include "color/messages.hpp"
#include "core/format.hpp"

namespace orvenna::color::spectral_srgb {

core::Result<Vec3> spectral_to_srgb(std::span<const double> spd, std::span<const Vec3> cmfs,
                                    std::span<const double> illum, double interval, bool apply_adaptation) {
    const std::size_t n = spd.size();
    if (cmfs.size() != n) return core::fail(core::fmt::format(msg::SPD_LENGTH, n, cmfs.size()));
    if (illum.size() != n) return core::fail(core::fmt::format(msg::ILLUMINANT_LENGTH, illum.size(), n));

    // Normalise so that a perfect reflector (spd = 1) has Y = 1.
    double S = 0.0;
    for (std::size_t i = 0; i < n; ++i) S += interval * illum[i] * cmfs[i][1];
    // A sum near zero, as with no samples or a dark illuminant, leaves k at 1 instead of dividing
    // by it. Otherwise a flat spd of 0.5 gives Y = 0.5.
    const double k = std::abs(S) > 1e-12 ? 1.0 / S : 1.0;

    Vec3 xyz{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i) {
        const double w = interval * (k * (spd[i] * illum[i]));
        for (int c = 0; c < 3; ++c) xyz[c] += w * cmfs[i][c];
    }

    if (apply_adaptation) {
        Vec3 white{0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) white[c] += interval * illum[i] * cmfs[i][c];
        // Scales the illuminant's white to Y = 1, the same scale k gave xyz.
        if (white[1] > 1e-12) white = {white[0] / white[1], 1.0, white[2] / white[1]};
        Vec3 adapted;
        // adapt works on rows, so the single colour is passed as a span of length 1.
        bradford::adapt({&xyz, 1}, white, D65_WHITE, true, {&adapted, 1});
        xyz = adapted;
    }
    return srgb_encode_clamped(mat3_apply(M_XYZ_TO_RGB, xyz));
}

}  // namespace orvenna::color::spectral_srgb
