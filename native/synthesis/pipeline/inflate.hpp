// Inflation: a fixed number of quarter-waves at a reference wavelength is
// added to chosen single-row films, then the thicknesses are refined. Thicker
// films give the refinement room to find a different local optimum.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/format.hpp"
#include "core/math.hpp"
#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "synthesis/pipeline/messages.hpp"
#include "synthesis/pipeline/refine.hpp"

namespace orvenna::synthesis::pipeline {

using design::DesignStack;

struct InflateResult {
    double merit_before = 0.0;
    double merit_after = 0.0;
    double total_thickness_before = 0.0;  // nm, film rows
    double total_thickness_after = 0.0;
    std::uint64_t layer_count = 0;        // film rows on exit
    double addon_qwot = 0.0;
    double reference_wavelength = 0.0;    // nm
};

// max(t + add-on, 0) with a NaN sum giving 0.
inline double inflated(double t, double addon) {
    const double v = t + addon;
    return v > 0.0 ? v : 0.0;
}

template <class Context>
core::Result<InflateResult> inflate_design(Context& ctx, DesignStack& stack, std::span<const double> wavelengths,
                                           std::optional<std::uint64_t> max_layers, double addon_qwot,
                                           double reference_wl) {
    InflateResult out;
    auto before = ctx.evaluate_merit(stack);
    if (!before) return core::fail(std::move(before.error()));
    out.merit_before = *before;
    out.total_thickness_before = stack.total_thickness();

    // Nearest grid wavelength, the earliest on ties; 0 when no distance is finite.
    const std::size_t w = core::nearest_index(wavelengths, reference_wl);
    // Every film's add-on is computed (and its index checked) before anything changes.
    std::vector<double> addon(stack.films.size());
    for (std::size_t i = 0; i < stack.films.size(); ++i) {
        const double n = (*stack.films[i].nk)[w].real();
        if (n <= 0.0)
            return core::fail(core::fmt::format(msg::INFLATE_NON_POSITIVE_N, n,
                                                wavelengths.empty() ? 0.0 : wavelengths[w]));
        addon[i] = addon_qwot * (reference_wl / (4.0 * n));
    }
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < stack.films.size(); ++i)
        if (single_bulk_row(stack, i)) chosen.push_back(i);

    if (max_layers && *max_layers < chosen.size()) {
        std::vector<std::pair<std::size_t, double>> trials;
        for (std::size_t c : chosen) {
            if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
            DesignStack trial = stack;
            trial.films[c].thickness = inflated(trial.films[c].thickness, addon[c]);
            auto m = ctx.evaluate_merit(trial);
            if (!m) return core::fail(std::move(m.error()));
            trials.emplace_back(c, *m);
        }
        // A pair involving NaN compares equal, so it keeps its place.
        std::stable_sort(trials.begin(), trials.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        chosen.clear();
        for (std::size_t k = 0; k < *max_layers; ++k) chosen.push_back(trials[k].first);
    }
    for (std::size_t c : chosen) stack.films[c].thickness = inflated(stack.films[c].thickness, addon[c]);

    if (!stack.films.empty()) {
        auto r = ctx.optimize_thicknesses_report(stack);
        if (!r) return core::fail(std::move(r.error()));
        out.merit_after = refined_merit(*r);
    } else {
        auto m = ctx.evaluate_merit(stack);
        if (!m) return core::fail(std::move(m.error()));
        out.merit_after = *m;
    }
    out.total_thickness_after = stack.total_thickness();
    out.layer_count = stack.films.size();
    out.addon_qwot = addon_qwot;
    out.reference_wavelength = reference_wl;
    return out;
}

}  // namespace orvenna::synthesis::pipeline
