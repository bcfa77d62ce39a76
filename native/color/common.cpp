#include "color/common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/interrupt.hpp"

namespace orvenna::color {

namespace {

// The guards below stand in for a denominator or a lightness close to zero.
// A row holding NaN or an infinity is not such a case: it never takes a
// fallback, and a chromaticity (a ratio to the row's own sum) taken from it is
// NaN, since finite/inf would give 0 and pass for an ordinary colour. Finite
// rows take exactly the arithmetic they always took.
//
// The row is asked whether it is finite only where that can change the
// result, so an ordinary row pays nothing: a NaN already fails each guard's
// comparison, and a sum or denominator of a row (a combination of its three
// channels with nonzero weights) is NaN or infinite whenever one of the
// channels is. A finite sum above the guard therefore means a finite row
// taking the formula; the rest (black, a sum at the guard, a sum that is not
// finite, which a finite row whose sum overflowed has too) ask the row, out of
// line so that the ordinary row's code stays as short as it was.
constexpr double INFINITE = std::numeric_limits<double>::infinity();

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

bool finite_row(const Vec3& c) { return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]); }

// The rest of uv_prime and uv_1960, `scale_v` the factor of v.
[[gnu::cold, gnu::noinline]] Vec2 uv_rest(const Vec3& c, double d, double scale_v) {
    if (!finite_row(c)) return {NOT_A_NUMBER, NOT_A_NUMBER};
    if (d > k::GUARD) return {4.0 * c[0] / d, (9.0 * c[1] / d) * scale_v};
    return {0.0, 0.0};
}

// The rest of xyz_to_xyy.
[[gnu::cold, gnu::noinline]] Vec3 xyy_rest(const Vec3& c, double s) {
    if (!finite_row(c)) return {NOT_A_NUMBER, NOT_A_NUMBER, c[1]};
    if (s > k::GUARD) return {c[0] / s, c[1] / s, c[1]};
    return {0.0, 0.0, 0.0};
}

}  // namespace

Mat3 mat3_mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int kk = 0; kk < 3; ++kk) {
            const double f = a[i][kk];
            if (f == 0.0) continue;
            for (int j = 0; j < 3; ++j) r[i][j] += f * b[kk][j];
        }
    return r;
}

double lab_f(double t) { return t <= k::EPSILON ? (k::KAPPA * t + 16.0) / 116.0 : std::pow(t, k::THIRD); }

double lab_f_inverse(double f) { return f > k::DELTA ? f * f * f : (116.0 * f - 16.0) / k::KAPPA; }

double srgb_decode(double c) {
    return c <= k::SRGB_DECODE_THRESHOLD ? c / k::SRGB_SLOPE
                                         : std::pow((c + k::SRGB_OFFSET) / k::SRGB_SCALE, k::SRGB_DECODE_EXPONENT);
}

double srgb_encode(double v) {
    return v <= k::SRGB_ENCODE_THRESHOLD ? k::SRGB_SLOPE * v
                                         : k::SRGB_SCALE * std::pow(v, k::SRGB_ENCODE_EXPONENT) - k::SRGB_OFFSET;
}

Vec2 uv_prime(const Vec3& c) {
    const double d = c[0] + 15.0 * c[1] + 3.0 * c[2];
    if (d > k::GUARD && d < INFINITE) return {4.0 * c[0] / d, 9.0 * c[1] / d};
    return uv_rest(c, d, 1.0);  // 9Y/d * 1.0 is 9Y/d exactly
}

Vec2 uv_1960(const Vec3& c) {
    const double d = c[0] + 15.0 * c[1] + 3.0 * c[2];
    if (d > k::GUARD && d < INFINITE) return {4.0 * c[0] / d, (9.0 * c[1] / d) * k::TWO_THIRDS};
    return uv_rest(c, d, k::TWO_THIRDS);
}

Vec3 xyz_to_lab(const Vec3& xyz, const Vec3& w) {
    const double fx = lab_f(xyz[0] / w[0]), fy = lab_f(xyz[1] / w[1]), fz = lab_f(xyz[2] / w[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Vec3 lab_to_xyz(const Vec3& lab, const Vec3& w) {
    const double fy = (lab[0] + 16.0) / 116.0;
    const double fx = fy + lab[1] / 500.0;
    const double fz = fy - lab[2] / 200.0;
    return {w[0] * lab_f_inverse(fx), w[1] * lab_f_inverse(fy), w[2] * lab_f_inverse(fz)};
}

Vec3 lab_to_lch(const Vec3& lab) {
    double h = std::atan2(lab[2], lab[1]) * k::TO_DEGREES;
    if (h < 0.0) h += 360.0;
    return {lab[0], std::hypot(lab[1], lab[2]), h};
}

Vec3 lch_to_lab(const Vec3& lch) {
    const double h = lch[2] * k::TO_RADIANS;
    return {lch[0], lch[1] * std::cos(h), lch[1] * std::sin(h)};
}

Vec3 xyz_to_luv(const Vec3& xyz, double yw, const Vec2& uvw) {
    const Vec2 uv = uv_prime(xyz);
    const double L = 116.0 * lab_f(xyz[1] / yw) - 16.0;
    return {L, 13.0 * L * (uv[0] - uvw[0]), 13.0 * L * (uv[1] - uvw[1])};
}

Vec3 luv_to_xyz(const Vec3& luv, double yw, const Vec2& uvw) {
    const double L = luv[0];
    double u = uvw[0], v = uvw[1];
    if (L > k::GUARD || !finite_row(luv)) {
        u = uvw[0] + luv[1] / (13.0 * L);
        v = uvw[1] + luv[2] / (13.0 * L);
    }
    const double Y = yw * lab_f_inverse((L + 16.0) / 116.0);
    if ((L > k::GUARD && v > k::GUARD) || !finite_row(luv)) return {9.0 * Y * u / (4.0 * v), Y, Y * (12.0 - 3.0 * u - 20.0 * v) / (4.0 * v)};
    return {0.0, Y, 0.0};
}

Vec3 xyz_to_ucs(const Vec3& c) { return {k::TWO_THIRDS * c[0], c[1], (c[2] + (3.0 * c[1] - c[0])) * 0.5}; }

Vec3 ucs_to_xyz(const Vec3& c) { return {1.5 * c[0], c[1], 1.5 * c[0] - 3.0 * c[1] + 2.0 * c[2]}; }

Vec3 xyz_to_uvw(const Vec3& xyz, const Vec3& white) {
    const Vec2 uvw = uv_1960(white);
    const double X = 100.0 * xyz[0], Y = 100.0 * xyz[1], Z = 100.0 * xyz[2];
    const double d = X + 15.0 * Y + 3.0 * Z;
    double u = 0.0, v = 0.0;
    if ((!(d < k::GUARD) && d < INFINITE) || (finite_row(xyz) && !(d < k::GUARD))) {
        u = 4.0 * X / d;
        v = 6.0 * Y / d;
    } else if (!finite_row(xyz)) {
        u = NOT_A_NUMBER;
        v = NOT_A_NUMBER;
    }
    const double W = 25.0 * std::pow(Y, k::THIRD) - 17.0;
    return {13.0 * W * (u - uvw[0]), 13.0 * W * (v - uvw[1]), W};
}

Vec3 uvw_to_xyz(const Vec3& c, const Vec3& white) {
    const Vec2 uvw = uv_1960(white);
    const double W = c[2];
    double u = uvw[0], v = uvw[1];
    if (!(std::abs(W) < k::GUARD) || !finite_row(c)) {
        u = uvw[0] + c[0] / (13.0 * W);
        v = uvw[1] + c[1] / (13.0 * W);
    }
    const double den = 2.0 * u - 8.0 * v + 4.0;
    const double q = std::abs(den) < k::GUARD && finite_row(c) ? 0.0 : 1.0 / den;
    const double x = 3.0 * u * q, y = 2.0 * v * q;
    const double t = (W + 17.0) / 25.0;
    const double Y = t * t * t;
    const double F = std::abs(y) < k::GUARD && finite_row(c) ? 0.0 : Y / y;
    return {x * F / 100.0, Y / 100.0, (1.0 - x - y) * F / 100.0};
}

Vec3 xyz_to_xyy(const Vec3& c) {
    const double s = c[0] + c[1] + c[2];
    if (s > k::GUARD && s < INFINITE) return {c[0] / s, c[1] / s, c[1]};
    return xyy_rest(c, s);
}

Vec3 xyy_to_xyz(const Vec3& c) {
    const double x = c[0], y = c[1], Y = c[2];
    if (y > k::GUARD || !finite_row(c)) return {x * Y / y, Y, (1.0 - x - y) * Y / y};
    return {0.0, 0.0, 0.0};
}

Vec2 uv1960_to_xy(const Vec2& uv) {
    const double den = 2.0 * uv[0] - 8.0 * uv[1] + 4.0;
    if (std::abs(den) < k::GUARD) return {0.0, 0.0};
    return {3.0 * uv[0] / den, 2.0 * uv[1] / den};
}

Vec2 uv1976_to_xy(const Vec2& uv) {
    const double den = 6.0 * uv[0] - 16.0 * uv[1] + 12.0;
    if (std::abs(den) < k::GUARD) return {0.0, 0.0};
    return {9.0 * uv[0] / den, 4.0 * uv[1] / den};
}

void xyz_to_lab(std::span<const Vec3> xyz, const Vec3& white, std::span<Vec3> out) {
    const std::size_t n = std::min(xyz.size(), out.size());
    core::interrupt::parallel_chunks(n, PARALLEL_ROWS, [&](std::size_t begin, std::size_t end) {
        core::interrupt::in_pieces(begin, end, core::interrupt::kVisitsPerPoll, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) out[i] = xyz_to_lab(xyz[i], white);
        });
    });
}

}  // namespace orvenna::color
