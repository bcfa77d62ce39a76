// Clean-up: neighbouring films of the same material are merged, then thin
// optimisable films are removed one at a time, always the one whose removal
// leaves the best merit, refining after each removal.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "synthesis/pipeline/refine.hpp"

namespace orvenna::synthesis::pipeline {

using design::DesignStack;

// Used when the caller gives no cleanup_min_nm. The test against it is strict, so a film of
// exactly 0.5 nm is kept.
inline constexpr double kDefaultFloorNm = 0.5;

struct CleanupResult {
    // Taken on the stack as handed in, before merging or refinement, so the difference to
    // merit_after includes what refinement gained, not the removals alone.
    double merit_before = 0.0;
    double merit_after = 0.0;
    std::uint64_t layers_before = 0;  // film rows
    std::uint64_t layers_after = 0;
    std::uint64_t layers_removed_thin = 0;
    std::uint64_t layers_merged = 0;  // both merging passes
};

// Edits `stack` in place: a failure or an interrupt partway returns the error with the merges and
// removals made so far still in the stack. With max_removals of 0 the loop is skipped, but both
// merges and the final refinement still run.
template <class Context>
core::Result<CleanupResult> cleanup_design(Context& ctx, DesignStack& stack, std::optional<double> cleanup_min_nm,
                                           std::optional<std::uint64_t> max_removals) {
    CleanupResult out;
    auto before = ctx.evaluate_merit(stack);
    if (!before) return core::fail(std::move(before.error()));
    out.merit_before = *before;
    out.layers_before = stack.films.size();
    out.layers_merged = stack.merge_adjacent();

    const std::uint64_t limit = max_removals.value_or(stack.films.size());
    const double floor = cleanup_min_nm.value_or(kDefaultFloorNm);
    std::uint64_t removed = 0;
    while (limit != 0 && !stack.films.empty()) {
        if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
        // Rebuilt on each pass, because a removal shifts the film indices and the refinement after
        // it can move thicknesses across the floor.
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < stack.films.size(); ++i) {
            const auto& f = stack.films[i];
            if (f.optimize && f.thickness < floor && single_bulk_row(stack, i)) candidates.push_back(i);
        }
        if (candidates.empty()) break;
        // Strict comparison from +inf: the earliest wins ties, NaN and +inf never win.
        double best_merit = std::numeric_limits<double>::infinity();
        std::optional<std::size_t> best;
        for (std::size_t c : candidates) {
            DesignStack trial = stack;
            if (auto r = trial.remove_film(c); !r) return core::fail(std::move(r.error()));
            auto m = ctx.evaluate_merit(trial);
            if (!m) return core::fail(std::move(m.error()));
            if (*m < best_merit) {
                best_merit = *m;
                best = c;
            }
        }
        // Reached when every trial merit was NaN or +inf: the stack is left as it is rather than
        // losing a film blindly.
        if (!best) break;
        if (auto r = stack.remove_film(*best); !r) return core::fail(std::move(r.error()));
        if (!stack.films.empty())
            if (auto r = ctx.optimize_thicknesses(stack); !r) return core::fail(std::move(r.error()));
        if (++removed == limit) break;
    }
    // A removal can bring two films of one material together: A/B/A without B is A/A, which
    // becomes a single film.
    out.layers_merged += stack.merge_adjacent();
    if (!stack.films.empty()) {
        auto r = ctx.optimize_thicknesses_report(stack);
        if (!r) return core::fail(std::move(r.error()));
        out.merit_after = refined_merit(*r);
        out.layers_after = stack.films.size();
    } else {
        auto m = ctx.evaluate_merit(stack);
        if (!m) return core::fail(std::move(m.error()));
        out.merit_after = *m;
        out.layers_after = 0;
    }
    out.layers_removed_thin = removed;
    return out;
}

}  // namespace orvenna::synthesis::pipeline
