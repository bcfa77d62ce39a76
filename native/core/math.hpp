// Angle constants, the phase wraps, a nearest-sample search, the one-sided
// difference and the finiteness test shared by every module.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace orvenna::core {

// Two doubles in one SSE2 register: element-wise arithmetic on them rounds
// each lane as the scalar operation would, so a loop over independent sums
// may take two of them at once and keep every sum's bits.
using v2d = double __attribute__((vector_size(16)));

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
// Degrees to radians as one multiplication by the rounded pi / 180.
inline constexpr double kDegToRad = 0.017453292519943295;

// The slope at x of samples f0 = f(x), f1 = f(x + s), f2 = f(x + 2 s): the
// one-sided three-point difference, second-order like the central one, for
// a function not defined on the other side of x (s may be negative).
inline double one_sided_difference(double f0, double f1, double f2, double s) {
    return (4.0 * f1 - 3.0 * f0 - f2) / (2.0 * s);
}

namespace detail {

// Whether every x[j] is finite, copying x into `out` on the way when Copy:
// x - x is 0 for a finite x and NaN otherwise, and a sum of them stays 0 or
// NaN. Two values to a vector and four vectors at a time, with no branch on
// a value and no sum waiting on another.
template <bool Copy>
bool finite_pass(const double* x, std::size_t n, double* out) {
    v2d s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        v2d a0, a1, a2, a3;
        std::memcpy(&a0, x + j, sizeof a0);
        std::memcpy(&a1, x + j + 2, sizeof a1);
        std::memcpy(&a2, x + j + 4, sizeof a2);
        std::memcpy(&a3, x + j + 6, sizeof a3);
        if constexpr (Copy) {
            std::memcpy(out + j, &a0, sizeof a0);
            std::memcpy(out + j + 2, &a1, sizeof a1);
            std::memcpy(out + j + 4, &a2, sizeof a2);
            std::memcpy(out + j + 6, &a3, sizeof a3);
        }
        s0 += a0 - a0;
        s1 += a1 - a1;
        s2 += a2 - a2;
        s3 += a3 - a3;
    }
    const v2d sum = (s0 + s1) + (s2 + s3);
    bool ok = sum[0] == 0.0 && sum[1] == 0.0;
    for (; j < n; ++j) {
        if constexpr (Copy) out[j] = x[j];
        ok &= std::isfinite(x[j]);
    }
    return ok;
}

}  // namespace detail

// Whether every value is finite: the common case of a check that refuses a
// NaN or an infinity, in one pass. A check looks for the value to name only
// when this says no.
inline bool all_finite(std::span<const double> xs) { return detail::finite_pass<false>(xs.data(), xs.size(), nullptr); }

// all_finite(from) while copying `from` to `out` (room for as many values),
// in the same pass.
inline bool copy_all_finite(std::span<const double> from, double* out) {
    return detail::finite_pass<true>(from.data(), from.size(), out);
}

// x minus the nearest whole number of turns: the result lies in [-pi, pi].
// A half turn rounds away from zero (std::round), so +pi gives -pi and -pi
// gives +pi. Merit differences and the needle's phase levels use it.
inline double wrap_phase(double x) { return x - kTwoPi * std::round(x / kTwoPi); }

// x brought into [-pi, pi) by the floored remainder of x + pi: a half turn
// in either direction becomes -pi (+pi only where a tiny negative remainder
// rounds up to a whole turn). Phase unwrapping uses this form, whose
// std::fmod is exact, so the unwrapped curve (and the group delay
// differentiated from it) is the one this rounding defines.
inline double wrap_phase_half_open(double x) {
    double r = std::fmod(x + kPi, kTwoPi);
    if (r < 0.0) r += kTwoPi;
    return r - kPi;
}

// Index of the first sample with the smallest |xs[i] - x|, for any order of
// the samples; 0 when no distance is finite (or xs is empty).
inline std::size_t nearest_index(std::span<const double> xs, double x) {
    std::size_t best = 0;
    double d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double e = std::fabs(xs[i] - x);
        if (e < d) {
            d = e;
            best = i;
        }
    }
    return best;
}

}  // namespace orvenna::core
