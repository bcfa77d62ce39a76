// Angle constants and a nearest-sample search shared by every module.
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
