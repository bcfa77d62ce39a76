// Stagnation detector of the needle synthesis: watches the merit at the end of
// each macro-cycle and says when it has stopped improving (plateau), keeps
// going up and down (oscillation) or keeps rising (divergence).
//
// The plateau test is a least-squares line through the last `window` merits,
// its slope per cycle divided by the magnitude of their mean, so the
// tolerance is relative and does not depend on the merit's scale.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvenna::synthesis::pipeline {

enum class Verdict : std::uint8_t { Plateau, Oscillation, Divergence };

// Least-squares slope of `y` against 0, 1, ..., L-1 divided by |mean(y)|;
// 0 for a zero mean or fewer than two samples.
double relative_slope(std::span<const double> y);

struct StagnationDetector {
    std::vector<double> history;  // end-of-cycle merits, oldest first
    std::uint64_t window = 5;     // samples examined; at least 2
    double gradient_tol = 1e-4;
    double oscillation_ratio = 0.75;
    std::uint64_t divergence_count = 3;  // at least 2

    // Settings as a pipeline takes them: window and divergence count raised to 2.
    static StagnationDetector make(std::uint64_t window, double gradient_tol, double oscillation_ratio,
                                   std::uint64_t divergence_count);

    // Consecutive non-decreasing steps at the end of the history.
    std::uint64_t trailing_rises() const;
    // Share of sign changes between neighbouring steps of the last window, in [0, 1].
    double oscillation_fraction() const;
    std::optional<Verdict> check() const;
    // "StagnationDetector(samples=.., gradient=.., oscillation=..%, consecutive_up=..)"
    std::string summary() const;
};

}  // namespace orvenna::synthesis::pipeline
