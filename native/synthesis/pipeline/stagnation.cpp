// Stagnation detector: trailing rises, sign changes and the relative slope of
// the merit history (see stagnation.hpp).
#include "synthesis/pipeline/stagnation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.hpp"

namespace orvenna::synthesis::pipeline {

// Judges a merit history by three measures taken from its newest end: the run of non-falling
// steps, the share of direction changes and the relative slope. The pipeline's `run` clears the
// history, appends one end merit per macro-cycle and then calls `check`, which turns the measures
// into at most one verdict. `summary` computes them again for the report text. Nothing is cached,
// so both calls reflect the history as it stands.
double relative_slope(std::span<const double> y) {
    const std::size_t L = y.size();
    if (L == 0) return 0.0;
    double sum = 0.0;
    for (double v : y) sum += v;
    const double mean = sum / static_cast<double>(L);
    if (mean == 0.0) return 0.0;
    const double t_bar = static_cast<double>(L - 1) * 0.5;
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t t = 0; t < L; ++t) {
        const double dt = static_cast<double>(t) - t_bar;
        sxy += dt * (y[t] - mean);
        sxx += dt * dt;
    }
    // A single sample has no spread in t, so this avoids dividing zero by zero.
    if (sxx == 0.0) return 0.0;
    // For 4, 3, 2 the mean is 3, sxy is -2 and sxx is 2, so the slope -1 becomes about -0.33.
    // Dividing by the magnitude keeps the slope's sign when the mean is negative.
    return (sxy / sxx) / std::fabs(mean);
}

StagnationDetector StagnationDetector::make(std::uint64_t window, double gradient_tol, double oscillation_ratio,
                                            std::uint64_t divergence_count) {
    StagnationDetector d;
    d.window = std::max<std::uint64_t>(window, 2);
    d.gradient_tol = gradient_tol;
    d.oscillation_ratio = oscillation_ratio;
    d.divergence_count = std::max<std::uint64_t>(divergence_count, 2);
    return d;
}

std::uint64_t StagnationDetector::trailing_rises() const {
    std::uint64_t r = 0;
    // A step involving NaN compares false and so ends the count.
    for (std::size_t i = history.size(); i >= 2; --i) {
        // Equal merits count as a rise: 5, 4, 4, 4.1 gives 2.
        if (!(history[i - 1] >= history[i - 2])) break;
        ++r;
    }
    return r;
}

double StagnationDetector::oscillation_fraction() const {
    const std::size_t n = history.size();
    if (n < 3) return 0.0;
    const std::size_t L = std::min<std::uint64_t>(window, n);
    const double* y = history.data() + (n - L);
    std::vector<int> signs;
    signs.reserve(L);
    for (std::size_t i = 1; i < L; ++i) {
        const double d = y[i] - y[i - 1];
        if (d > 0.0) signs.push_back(1);
        else if (d < 0.0) signs.push_back(-1);  // zero and NaN steps carry no sign
    }
    // Fewer than two signed steps leave no pair to compare, and the divisor below would be zero or
    // wrap around.
    if (signs.size() < 2) return 0.0;
    std::size_t changes = 0;
    for (std::size_t i = 1; i < signs.size(); ++i) changes += signs[i] != signs[i - 1];
    // For 5, 4, 4.5, 4.2, 4.2 the signs are -, +, -, with the flat step dropped, so 2 changes over
    // 2 pairs give 1.
    return static_cast<double>(changes) / static_cast<double>(signs.size() - 1);
}

std::optional<Verdict> StagnationDetector::check() const {
    const std::size_t n = history.size();
    // No verdict, not even divergence, comes before a full window; this also keeps `last(window)`
    // below within the history.
    if (n < window) return std::nullopt;
    // Tested first because a steadily rising merit also has a positive slope, which the last test
    // would report as a plateau.
    if (trailing_rises() >= divergence_count) return Verdict::Divergence;
    if (oscillation_fraction() >= oscillation_ratio) return Verdict::Oscillation;
    const double c = relative_slope(std::span<const double>(history).last(window));
    // A merit that rises on average without rising at every step reads as flat.
    if (std::fabs(c) < gradient_tol || c > 0.0) return Verdict::Plateau;
    return std::nullopt;
}

std::string StagnationDetector::summary() const {
    const std::size_t n = history.size();
    // With at most one sample there is no slope, so minus infinity is shown instead of a 0 that
    // would read as flat.
    const double gradient = n <= 1 ? -std::numeric_limits<double>::infinity()
                                   : relative_slope(std::span<const double>(history).last(
                                         std::min<std::uint64_t>(window, n)));
    // Explicit sign on the mantissa; NaN prints without one.
    std::string g = core::fmt::exponent_fixed(gradient, 2);
    if (!std::signbit(gradient) && !std::isnan(gradient)) g.insert(g.begin(), '+');
    return "StagnationDetector(samples=" + std::to_string(n) + ", gradient=" + g +
           ", oscillation=" + core::fmt::fixed(oscillation_fraction() * 100.0, 0) +
           "%, consecutive_up=" + std::to_string(trailing_rises()) + ")";
}

}  // namespace orvenna::synthesis::pipeline
