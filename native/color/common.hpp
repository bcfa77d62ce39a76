// Colour-space conversions of single rows: CIE XYZ, CIELAB and LCh, CIELUV,
// CIE 1960 UCS and its (u, v) chromaticity, CIE 1964 U*V*W*, xyY and the sRGB
// transfer curve, plus the 3x3 matrix helpers the adaptation builds on.
//
// XYZ is relative (a perfect white has Y = 1); L* runs from 0 to 100. The
// formulas follow CIE 15:2004 (colorimetry) and IEC 61966-2-1 (sRGB). Every
// guard and threshold below is part of the result, so callers that must
// reproduce it (the synthesis colour merit) call these very functions.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "core/math.hpp"

namespace orvenna::color {

using Vec3 = std::array<double, 3>;
using Vec2 = std::array<double, 2>;
// Row-major: m[i] is the row giving output component i.
using Mat3 = std::array<Vec3, 3>;

// Reference whites (Y = 1): the default white of every colour function and
// the destination of the spectral pipeline's adaptation.
inline constexpr Vec3 D65_WHITE{0.9504559270516716, 1.0, 1.0890577507598784};
inline constexpr Vec3 D50_WHITE{0.9642956764295677, 1.0, 0.8251046025104605};

namespace k {
inline constexpr double EPSILON = 0.008856451679035631;  // 216/24389, lightness threshold on Y/Yw
inline constexpr double KAPPA = 903.2962962962963;       // 24389/27
inline constexpr double DELTA = 0.20689655172413793;     // 6/29, threshold on f in the inverse
inline constexpr double THIRD = 0.3333333333333333;      // every cube root is this power
inline constexpr double GUARD = 1e-12;                   // denominators and lightness
inline constexpr double SRGB_DECODE_THRESHOLD = 0.04045;
inline constexpr double SRGB_ENCODE_THRESHOLD = 0.0031308;
inline constexpr double SRGB_SLOPE = 12.92;
inline constexpr double SRGB_OFFSET = 0.055;
inline constexpr double SRGB_SCALE = 1.055;
inline constexpr double SRGB_DECODE_EXPONENT = 2.4;
inline constexpr double SRGB_ENCODE_EXPONENT = 0.4166666666666667;  // 1/2.4
inline constexpr double TO_DEGREES = 57.29577951308232;
inline constexpr double TO_RADIANS = core::kDegToRad;
inline constexpr double TWO_THIRDS = 0.6666666666666666;
// CIE 1976 (u', v') of the D65 white, built into the sRGB-CIELUV pipelines.
inline constexpr double D65_U_PRIME = 0.19783000664283681;
inline constexpr double D65_V_PRIME = 0.46831999493879106;
}  // namespace k

// Linear sRGB <-> XYZ, the four-decimal matrices of IEC 61966-2-1 (the
// inverse is the standard's own rounding, not the numerical inverse).
inline constexpr Mat3 M_RGB_TO_XYZ{{{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}}};
inline constexpr Mat3 M_XYZ_TO_RGB{{{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}}};

inline Vec3 mat3_apply(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// a·b. Terms whose a[i][k] is zero are skipped, so a zero in `a` never turns
// an infinite or NaN entry of `b` into NaN.
Mat3 mat3_mul(const Mat3& a, const Mat3& b);

// ---- building blocks ----

// CIE lightness companding f(t) and its inverse g(f).
double lab_f(double t);
double lab_f_inverse(double f);
// Clamp to [0, 1]; NaN passes unchanged.
inline double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
inline Vec3 clamp01(const Vec3& v) { return {clamp01(v[0]), clamp01(v[1]), clamp01(v[2])}; }
// sRGB transfer curve of one channel (negative values take the linear branch).
double srgb_decode(double c);
double srgb_encode(double v);
inline Vec3 srgb_decode_clamped(const Vec3& c) {
    const Vec3 k = clamp01(c);
    return {srgb_decode(k[0]), srgb_decode(k[1]), srgb_decode(k[2])};
}
inline Vec3 srgb_encode_clamped(const Vec3& v) {
    const Vec3 k = clamp01(v);
    return {srgb_encode(k[0]), srgb_encode(k[1]), srgb_encode(k[2])};
}
// CIE 1976 (u', v') and CIE 1960 (u, v); (0, 0) when X + 15Y + 3Z <= 1e-12,
// (NaN, NaN) for a triple holding NaN or an infinity.
Vec2 uv_prime(const Vec3& xyz);
Vec2 uv_1960(const Vec3& xyz);

// ---- one row ----

Vec3 xyz_to_lab(const Vec3& xyz, const Vec3& white);
Vec3 lab_to_xyz(const Vec3& lab, const Vec3& white);
Vec3 lab_to_lch(const Vec3& lab);  // hue in degrees, [0, 360) for ordinary input
Vec3 lch_to_lab(const Vec3& lch);
// CIELUV with the white's (u', v') given, so pipelines can pass constants.
Vec3 xyz_to_luv(const Vec3& xyz, double yw, const Vec2& uvw);
Vec3 luv_to_xyz(const Vec3& luv, double yw, const Vec2& uvw);
inline Vec3 xyz_to_luv(const Vec3& xyz, const Vec3& white) { return xyz_to_luv(xyz, white[1], uv_prime(white)); }
inline Vec3 luv_to_xyz(const Vec3& luv, const Vec3& white) { return luv_to_xyz(luv, white[1], uv_prime(white)); }
Vec3 xyz_to_ucs(const Vec3& xyz);
Vec3 ucs_to_xyz(const Vec3& ucs);
Vec3 xyz_to_uvw(const Vec3& xyz, const Vec3& white);
Vec3 uvw_to_xyz(const Vec3& uvw, const Vec3& white);
Vec3 xyz_to_xyy(const Vec3& xyz);
Vec3 xyy_to_xyz(const Vec3& xyy);
Vec2 uv1960_to_xy(const Vec2& uv);
Vec2 uv1976_to_xy(const Vec2& uvp);

// ---- rows ----

// From this many rows on a batch conversion spreads its rows over the worker
// pool (the threshold of the colour differences); each row is written at its
// own index, so serial and parallel runs give identical values.
inline constexpr std::size_t PARALLEL_ROWS = 50000;

// Converts the first min(len(xyz), len(out)) rows; the others are untouched.
void xyz_to_lab(std::span<const Vec3> xyz, const Vec3& white, std::span<Vec3> out);

}  // namespace orvenna::color
