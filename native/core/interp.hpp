// Linear interpolation between two samples, and the clamped linear lookup
// over a sampled curve.
//
// The straight line through (x0, y0) and (x1, y1) is written in two operation
// orders that round differently. Each caller keeps the order its recorded
// results were computed in:
//   lerp_scaled_step  y0 + (x - x0) * (y1 - y0) / (x1 - x0)   tabulated n, k;
//                     the weaving and synthesis merits' grid cursors
//   lerp_fraction     y0 + (y1 - y0) * ((x - x0) / (x1 - x0))  the needle fold;
//                     colour tables; complex amplitudes (per part)
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <span>

#include "core/search.hpp"

namespace orvenna::core {

// The product of the offset and the rise, divided by the run.
inline double lerp_scaled_step(double x0, double x1, double y0, double y1, double x) {
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// The fraction of the run first, then scaling the rise.
inline double lerp_fraction(double x0, double x1, double y0, double y1, double x) {
    return y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
}

// A complex value part by part, each part as above (no complex product, so
// a zero or infinite part stays what the real lerp makes of it).
inline std::complex<double> lerp_fraction(double x0, double x1, std::complex<double> y0, std::complex<double> y1,
                                          double x) {
    return {lerp_fraction(x0, x1, y0.real(), y1.real(), x), lerp_fraction(x0, x1, y0.imag(), y1.imag(), x)};
}

// Clamped linear lookup over ascending xs (ys at least as long; real or
// complex values): the end values at and beyond the ends, linear in between.
// Defined for every input: zero for no samples, the only value for one, the
// first value for a NaN x; a grid that is not ascending still reads inside
// the arrays. The needle fold reads targets and simulated rows through it.
template <class Y>
inline Y interp_clamped(std::span<const double> xs, std::span<const Y> ys, double x) {
    const std::size_t n = xs.size();
    if (n == 0) return Y{};
    if (n == 1 || !(x > xs[0])) return ys[0];  // a NaN x reads the first point
    if (x >= xs[n - 1]) return ys[n - 1];
    std::size_t hi = first_above(xs, x);
    hi = hi < 1 ? 1 : (hi > n - 1 ? n - 1 : hi);
    return lerp_fraction(xs[hi - 1], xs[hi], ys[hi - 1], ys[hi], x);
}

// The same lookup, except that an x left without a bracket gives NaN: a NaN
// x, a NaN in the grid that leaves x unbracketed, or no samples at all.
// Tabulated optical constants read through it, so that a broken table shows
// as NaN rather than as a value from its end.
inline double interp_clamped_or_nan(std::span<const double> xs, std::span<const double> ys, double x) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t m = xs.size();
    if (m == 0) return kNaN;
    if (x <= xs[0]) return ys[0];
    if (x >= xs[m - 1]) return ys[m - 1];
    const std::size_t i = count_at_or_below(xs, x);
    if (i < 1 || i > m - 1) return kNaN;
    return lerp_scaled_step(xs[i - 1], xs[i], ys[i - 1], ys[i], x);
}

// Cubic Lagrange interpolation at the fractional index t of n >= 4 samples y
// (anything indexable by y[k]) on a uniform grid: the four samples around t,
// the window held inside the samples at both ends.
template <class Y>
inline double lagrange4_uniform(const Y& y, std::size_t n, double t) {
    const double start = std::clamp(std::floor(t) - 1.0, 0.0, static_cast<double>(n - 4));
    const auto k = static_cast<std::size_t>(start);
    const double u = t - start;
    const double w0 = -(u - 1.0) * (u - 2.0) * (u - 3.0) / 6.0;
    const double w1 = u * (u - 2.0) * (u - 3.0) / 2.0;
    const double w2 = -u * (u - 1.0) * (u - 3.0) / 2.0;
    const double w3 = u * (u - 1.0) * (u - 2.0) / 6.0;
    return w0 * y[k] + w1 * y[k + 1] + w2 * y[k + 2] + w3 * y[k + 3];
}

// Lagrange interpolation of degree P − 1 at the fractional index t of n >= P
// samples y on a uniform grid: the P samples around t, the stencil held
// inside the samples at both ends. On unit nodes 0 … P − 1 the weight of
// node i is Π_{m≠i}(u − m) · (−1)^(P−1−i)/(i!·(P−1−i)!): the products from
// running products from either end, the constants fixed.
template <std::size_t P, class Y>
inline double lagrange_uniform(const Y& y, std::size_t n, double t) {
    static_assert(P >= 2);
    static constexpr std::array<double, P> inv_den = [] {
        std::array<double, P> d{};
        for (std::size_t i = 0; i < P; ++i) {
            double v = 1.0;
            for (std::size_t m = 0; m < P; ++m)
                if (m != i) v *= static_cast<double>(i) - static_cast<double>(m);
            d[i] = 1.0 / v;
        }
        return d;
    }();
    const double start =
        std::clamp(std::floor(t) - static_cast<double>(P / 2 - 1), 0.0, static_cast<double>(n - P));
    const auto k = static_cast<std::size_t>(start);
    const double u = t - start;
    std::array<double, P> left{}, right{};  // Π_{m<i}(u − m), Π_{m>i}(u − m)
    left[0] = 1.0;
    for (std::size_t i = 1; i < P; ++i) left[i] = left[i - 1] * (u - static_cast<double>(i - 1));
    right[P - 1] = 1.0;
    for (std::size_t i = P - 1; i-- > 0;) right[i] = right[i + 1] * (u - static_cast<double>(i + 1));
    double sum = 0.0;
    for (std::size_t i = 0; i < P; ++i) sum += left[i] * right[i] * inv_den[i] * y[k + i];
    return sum;
}

// A grid step shorter than this (nm on wavelength grids) is a repeated point:
// the lookup reads its left value instead of dividing by the step.
inline constexpr double kFlatStep = 1e-14;

// Forward cursor for lookups at ascending abscissae on an ascending grid: it
// never moves back, so a sorted sweep walks the grid once.
struct GridCursor {
    std::span<const double> g;
    std::size_t j = 0;

    // Moves j on to the last grid point below x (never back) and says whether
    // x is read by interpolation over [g[j], g[j + 1]]; otherwise the value at
    // j itself is read: before the grid, beyond its last point, or on a flat
    // step. A NaN x (or grid point) that reaches the test interpolates.
    bool seek(double x) {
        const std::size_t n = g.size();
        while (j + 1 < n && g[j + 1] < x) ++j;
        return j + 1 < n && !(x < g[j]) && !(std::fabs(g[j + 1] - g[j]) < kFlatStep);
    }
};

}  // namespace orvenna::core
