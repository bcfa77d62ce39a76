// Bisection over sample grids, and the order test that tells a grid they
// can search from one they would misread.
//
// Every search here probes only indices inside the span, whatever the
// samples hold: a grid that is not ascending, or that holds NaN, yields some
// index in range, never a read outside it. For an ascending grid without NaN
// the variants that differ only in how a comparison with NaN falls agree;
// they are kept apart because a NaN abscissa (or a NaN sample) steers the
// probes differently, and each caller's result depends on its own form.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "core/math.hpp"

namespace orvenna::core {

// The first index i in [0, n) with before(i) false, by halving [lo, hi): the
// partition point when `before` holds on a prefix. The probe order is that of
// std::lower_bound / std::upper_bound, so a caller may switch between them.
template <class Before>
inline std::size_t bisect(std::size_t n, Before&& before) {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (before(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The first index whose sample is not below x (std::lower_bound): xs.size()
// when every sample is below x; 0 for a NaN x.
inline std::size_t first_not_below(std::span<const double> xs, double x) {
    return bisect(xs.size(), [&](std::size_t i) { return xs[i] < x; });
}

// The number of samples at or below x (the first index above x): a NaN x
// counts none, so a lookup sees no bracket.
inline std::size_t count_at_or_below(std::span<const double> xs, double x) {
    return bisect(xs.size(), [&](std::size_t i) { return xs[i] <= x; });
}

// The first index whose sample is above x (std::upper_bound): a NaN x
// counts every sample as not above it and gives xs.size().
inline std::size_t first_above(std::span<const double> xs, double x) {
    return bisect(xs.size(), [&](std::size_t i) { return !(xs[i] > x); });
}

// The start k of the interval [xs[k], xs[k + 1]] holding x, by halving the
// closed range [0, n - 1]: in [0, n - 2] for n >= 2, 0 for fewer samples. A
// sample equal to x starts the interval; an x beyond either end gives the
// end interval; a NaN x gives n - 2.
inline std::size_t interval_start(std::span<const double> xs, double x) {
    if (xs.size() < 2) return 0;
    std::size_t lo = 0, hi = xs.size() - 1;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (x < xs[mid])
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

// The first index of the smallest |xs[i] - x| in an ascending grid (0 when
// empty): the lower neighbour on a tie.
inline std::size_t nearest_index_sorted(std::span<const double> xs, double x) {
    const std::size_t hi = first_not_below(xs, x);
    if (hi == 0) return 0;
    if (hi == xs.size()) return xs.size() - 1;
    return std::fabs(xs[hi - 1] - x) <= std::fabs(xs[hi] - x) ? hi - 1 : hi;
}

namespace detail {

// Whether xs[j] < xs[j + 1] (<= with Repeats) for every j, copying x into
// `out` on the way when Copy: two steps to a vector and two vectors at a
// time, the failed steps gathering as all-ones lanes, no step waiting on
// another.
template <bool Repeats, bool Copy>
bool steps_rise(const double* x, std::size_t n, double* out) {
    using v2l = std::int64_t __attribute__((vector_size(16)));
    auto rises = [](v2d a, v2d b) { return Repeats ? a <= b : a < b; };
    v2l failed0 = {0, 0}, failed1 = {0, 0};
    std::size_t j = 0;
    for (; j + 4 < n; j += 4) {
        v2d a0, b0, a1, b1;
        std::memcpy(&a0, x + j, sizeof a0);
        std::memcpy(&b0, x + j + 1, sizeof b0);
        std::memcpy(&a1, x + j + 2, sizeof a1);
        std::memcpy(&b1, x + j + 3, sizeof b1);
        if constexpr (Copy) {
            std::memcpy(out + j, &a0, sizeof a0);
            std::memcpy(out + j + 2, &a1, sizeof a1);
        }
        failed0 |= ~rises(a0, b0);
        failed1 |= ~rises(a1, b1);
    }
    const v2l failed = failed0 | failed1;
    bool ok = (failed[0] | failed[1]) == 0;
    for (; j + 1 < n; ++j) {
        if constexpr (Copy) out[j] = x[j];
        ok &= Repeats ? x[j] <= x[j + 1] : x[j] < x[j + 1];
    }
    if constexpr (Copy)
        if (j < n) out[j] = x[j];
    return ok;
}

template <bool Copy>
bool rises_finite(std::span<const double> xs, bool repeats, double* out) {
    const std::size_t n = xs.size();
    if (n == 0) return true;
    const bool ends = std::isfinite(xs[0]) && std::isfinite(xs[n - 1]);
    const bool steps = repeats ? steps_rise<true, Copy>(xs.data(), n, out) : steps_rise<false, Copy>(xs.data(), n, out);
    return ends && steps;
}

}  // namespace detail

// Whether every sample is finite and each one lies above the one before it
// (or at it, when `repeats` lets equal neighbours pass): the common case of
// a grid check, in one pass that never branches on a sample (a NaN fails
// every comparison, and between finite ends a grid that rises holds only
// finite samples). A check names what fails only when this says no.
inline bool rises_finite(std::span<const double> xs, bool repeats = false) {
    return detail::rises_finite<false>(xs, repeats, nullptr);
}

// rises_finite(xs, repeats) while copying xs to `out` (room for as many
// samples), in the same pass.
inline bool copy_rises_finite(std::span<const double> xs, bool repeats, double* out) {
    return detail::rises_finite<true>(xs, repeats, out);
}

// How a grid falls short of rising: every step falls (descending), none
// falls (a repeated value, where each value must differ), or some rise and
// some do not (unordered; a NaN neither rises nor falls).
enum class GridOrder { descending, repeated, unordered };

// The first j with xs[j] not below xs[j + 1] (not at or below it when
// `repeats` lets equal neighbours pass), and how the grid as a whole falls
// short; nothing for a grid that rises as asked (one or no samples included).
struct OrderBreak {
    std::size_t index;
    GridOrder order;
};

inline std::optional<OrderBreak> first_order_break(std::span<const double> xs, bool repeats = false) {
    std::size_t first = xs.size();
    bool all_down = true, none_down = true;
    for (std::size_t j = 0; j + 1 < xs.size(); ++j) {
        const bool rises = repeats ? xs[j] <= xs[j + 1] : xs[j] < xs[j + 1];
        if (first == xs.size() && !rises) first = j;
        all_down = all_down && xs[j] > xs[j + 1];
        none_down = none_down && xs[j] <= xs[j + 1];
    }
    if (first == xs.size()) return std::nullopt;
    const GridOrder order = all_down ? GridOrder::descending : none_down ? GridOrder::repeated : GridOrder::unordered;
    return OrderBreak{first, order};
}

}  // namespace orvenna::core
