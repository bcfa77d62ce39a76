// Angle constants, the phase wraps, a nearest-sample search and the one-sided
// difference shared by every module.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace orvenna::core {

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
