/*
 * Converts colours to and from Oklab by a matrix, a per-channel power and a second matrix. The
 * inverse direction undoes these steps last to first, with cubes in place of cube roots. The XYZ
 * and sRGB paths share M2 and the power step and differ only in how they reach the cone responses.
 */
#include "color/oklab_xyz.hpp"

#include <algorithm>
#include <cmath>

namespace orvenna::color::oklab_xyz {

namespace {

constexpr Mat3 M1{{{0.8189330101, 0.3618667424, -0.1288597137},
                   {0.0329845436, 0.9293118715, 0.0361456387},
                   {0.0482003018, 0.2643662691, 0.6338517070}}};
// The first row sums to about 1 and the other two to about 0, so equal responses (t, t, t) give
// about (t, 0, 0) and greys carry no a or b.
constexpr Mat3 M2{{{0.2104542553, 0.7936177850, -0.0040720468},
                   {1.9779984951, -2.4285922050, 0.4505937099},
                   {0.0259040371, 0.7827717662, -0.8086757660}}};
// Inverses stored as computed once, so both directions use fixed numbers.
constexpr Mat3 M2_INV{{{0.9999999984505196, 0.39633779217376774, 0.2158037580607588},
                       {1.0000000088817607, -0.10556134232365633, -0.0638541747717059},
                       {1.0000000546724108, -0.08948418209496574, -1.2914855378640917}}};
constexpr Mat3 M1_INV{{{1.2270138511035211, -0.5577999806518222, 0.2812561489664678},
                       {-0.0405801784232806, 1.11225686961683, -0.07167667866560119},
                       {-0.0763812845057069, -0.4214819784180127, 1.5861632204407947}}};
// Each row sums to 1 within rounding, so linear white (1, 1, 1) has responses of about (1, 1, 1).
constexpr Mat3 M_RGB_TO_LMS{{{0.4122214708, 0.5363325363, 0.0514459929},
                             {0.2119034982, 0.6806995451, 0.1073969566},
                             {0.0883024619, 0.2817188376, 0.6299787005}}};
// Inverse of M_RGB_TO_LMS; nothing recomputes it, so the two must be changed together.
constexpr Mat3 M_LMS_TO_RGB{{{4.076741661347994, -3.3077115904081933, 0.23096992872942793},
                             {-1.2684380040921763, 2.6097574006633715, -0.3413193963102196},
                             {-0.004196086541837079, -0.7034186144594495, 1.7076147009309446}}};

// Signed power: the cone responses of out-of-gamut colours can be negative.
double signed_pow(double v, double e) {
    if (v == 0.0) return 0.0;
    if (std::isnan(v)) return v;
    // std::pow gives NaN for a negative base with a fractional exponent, so the magnitude is
    // raised and the sign put back: -8 with exponent 1/3 gives about -2, and cube3 takes -2 back
    // to -8.
    return std::copysign(std::pow(std::abs(v), e), v);
}

Vec3 cbrt3(const Vec3& v) {
    return {signed_pow(v[0], k::THIRD), signed_pow(v[1], k::THIRD), signed_pow(v[2], k::THIRD)};
}
Vec3 cube3(const Vec3& v) { return {signed_pow(v[0], 3.0), signed_pow(v[1], 3.0), signed_pow(v[2], 3.0)}; }

}  // namespace

Vec3 xyz_to_oklab(const Vec3& xyz) { return mat3_apply(M2, cbrt3(mat3_apply(M1, xyz))); }

Vec3 oklab_to_xyz(const Vec3& lab) { return mat3_apply(M1_INV, cube3(mat3_apply(M2_INV, lab))); }

Vec3 srgb_to_oklab(const Vec3& rgb) {
    return mat3_apply(M2, cbrt3(mat3_apply(M_RGB_TO_LMS, srgb_decode_clamped(rgb))));
}

Vec3 oklab_to_srgb(const Vec3& lab) {
    return srgb_encode_clamped(mat3_apply(M_LMS_TO_RGB, cube3(mat3_apply(M2_INV, lab))));
}

void xyz_to_oklab(std::span<const Vec3> xyz, std::span<Vec3> out) {
    const std::size_t n = std::min(xyz.size(), out.size());
    // xyz[i] is a single Vec3, so this calls the one-colour overload and does not recurse.
    for (std::size_t i = 0; i < n; ++i) out[i] = xyz_to_oklab(xyz[i]);
}

}  // namespace orvenna::color::oklab_xyz
