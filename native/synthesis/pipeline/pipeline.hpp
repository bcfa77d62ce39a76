// The needle synthesis macro-loop. Each macro-cycle refreshes graded
// profiles, checks the budgets, runs the needle cycles, optionally clean-up
// and inflation with a clamping pass each, records a phase, calls the
// caller back and asks the stagnation detector; every stop is followed by a
// closing refinement, a final clamping pass and a final merit.
//
// A run returns the best design it held, not merely the last: every design
// its phases report a merit for (each needle cycle's start and insertion,
// the design after clean-up and after inflation when their clamping pass
// left it as it was, and the closing design) is a candidate. A candidate is
// taken as it would be returned, finished: clamped by the final pass under
// the thin-layer policy, neighbouring films of one material merged into one
// film, and scored afresh when finishing changed it. It competes when it
// fits the layer and thickness budgets; the lowest merit wins, the closing
// design on ties, and the closing design when none fits.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "synthesis/pipeline/cleanup.hpp"
#include "synthesis/settings.hpp"
#include "synthesis/pipeline/cycle.hpp"
#include "synthesis/pipeline/inflate.hpp"
#include "synthesis/pipeline/stagnation.hpp"

namespace orvenna::synthesis::pipeline {

using design::ClampReport;
using design::DesignStack;

enum class Termination : std::uint8_t {
    LayerBudgetReached = 0,
    ThicknessBudgetReached = 1,
    StagnationPlateau = 2,
    StagnationOscillation = 3,
    StagnationDivergence = 4,
    MaxIterationsReached = 5,
    MeritTargetReached = 6,
    UserAbort = 7,
};

inline constexpr std::array<std::string_view, 8> kTerminationNames = {
    "LAYER_BUDGET_REACHED", "THICKNESS_BUDGET_REACHED", "STAGNATION_PLATEAU", "STAGNATION_OSCILLATION",
    "STAGNATION_DIVERGENCE", "MAX_ITERATIONS_REACHED", "MERIT_TARGET_REACHED", "USER_ABORT"};

inline std::string_view name(Termination t) { return kTerminationNames[static_cast<std::size_t>(t)]; }

inline Termination termination_of(Verdict v) {
    switch (v) {
        case Verdict::Plateau: return Termination::StagnationPlateau;
        case Verdict::Oscillation: return Termination::StagnationOscillation;
        case Verdict::Divergence: break;
    }
    return Termination::StagnationDivergence;
}

struct PipelinePhaseResult {
    std::uint64_t macro_cycle = 0;  // from 1
    double mf_after_needle = 0.0;
    std::optional<double> mf_after_cleanup;
    std::optional<double> mf_after_inflate;
    double mf_end = 0.0;
    std::uint64_t layer_count = 0;  // spans (design layers)
    double total_thickness_nm = 0.0;
    std::vector<NeedleCycleResult> needle_results;
    std::optional<CleanupResult> cleanup;
    std::optional<InflateResult> inflate;
    std::optional<ClampReport> clamp_report;  // absent when nothing was removed or capped
};

struct PipelineResult {
    Termination termination = Termination::MaxIterationsReached;
    double final_mf = 0.0;
    std::uint64_t final_layer_count = 0;  // spans
    double final_total_thickness_nm = 0.0;
    std::optional<std::string> stagnation_detail;
    std::vector<PipelinePhaseResult> phases;
    std::optional<ClampReport> clamp_report;
    DesignStack stack;
};

// Called once per recorded macro-cycle; a failure ends the run with USER_ABORT.
using PhaseCallback = std::function<core::Status(std::uint64_t, const PipelinePhaseResult&)>;

inline std::optional<ClampReport> unless_empty(ClampReport r) {
    if (r.empty()) return std::nullopt;
    return r;
}

// Whether merit a is better than merit b: lower, and a NaN merit is worse
// than any number.
inline bool better_merit(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// Whether two designs hold the same film rows: count, n + ik array and
// thickness row by row (finishing a design only removes, merges, rebuilds or
// re-thicknesses rows, never changes a row's other fields).
inline bool same_rows(const DesignStack& a, const DesignStack& b) {
    if (a.films.size() != b.films.size()) return false;
    for (std::size_t i = 0; i < a.films.size(); ++i)
        if (a.films[i].nk != b.films[i].nk || a.films[i].thickness != b.films[i].thickness) return false;
    return true;
}

struct NeedlePipeline {
    settings::PipelineConfig config;  // validated
    DesignStack stack;
    SpectralInputs inputs;
    StagnationDetector detector;
    settings::NeedleCycleConfig needle_config;
    ContrastMap contrast;

    static core::Result<NeedlePipeline> create(const settings::PipelineConfig& config, DesignStack stack,
                                               SpectralInputs inputs, const settings::NeedleCycleConfig& needle_config,
                                               ContrastMap contrast);

    // Span count, then thickness sum, then (merit_target > 0) the merit.
    template <class Context>
    core::Result<std::optional<Termination>> budget_stop(Context& ctx) const {
        if (stack.spans.size() >= config.max_film_layers) return Termination::LayerBudgetReached;
        if (!(stack.total_thickness() < config.max_total_thickness_nm)) return Termination::ThicknessBudgetReached;
        if (config.merit_target > 0.0) {
            auto m = ctx.evaluate_merit(stack);
            if (!m) return core::fail(std::move(m.error()));
            if (*m <= config.merit_target) return Termination::MeritTargetReached;
        }
        return std::optional<Termination>{};
    }

    // The design has at most max_film_layers spans and its film thickness sum
    // is at most max_total_thickness_nm.
    bool within_budgets(const DesignStack& s) const {
        return s.spans.size() <= config.max_film_layers && s.total_thickness() <= config.max_total_thickness_nm;
    }

    // Finishes `s` as a run returns it: the final clamping pass and the
    // profile refresh, then neighbouring films of one material merged. A merge
    // can lift a film above the ceiling and a removal can bring two films of
    // one material together, so the three repeat until nothing merges.
    // Returns what the clamping removed or capped.
    core::Result<ClampReport> finish(DesignStack& s) const {
        ClampReport clamps;
        do {
            auto r = s.clamp_all_policy(config.thin_layer_policy, true, config.clamp_min_nm, config.clamp_max_nm);
            if (!r) return core::fail(std::move(r.error()));
            clamps.merge(std::move(*r));
            if (auto st = s.refresh_profiles(); !st) return core::fail(std::move(st.error()));
        } while (s.merge_adjacent() != 0);
        return clamps;
    }

    // Runs the macro-loop on `stack`, which ends as the returned design.
    template <class Context>
    core::Result<PipelineResult> run(Context& ctx, const PhaseCallback& callback);
};

template <class Context>
core::Result<PipelineResult> NeedlePipeline::run(Context& ctx, const PhaseCallback& callback) {
    using core::fail;
    detector.history.clear();
    settings::NeedleCycleConfig needles = needle_config;
    needles.max_needles = config.needles_per_cycle;
    PipelineResult result;
    // The best finished candidate so far (see the header comment) with its
    // merit and what its final clamping removed or capped. A candidate that
    // cannot be finished or scored is passed over.
    std::optional<DesignStack> best;
    double best_mf = 0.0;
    ClampReport best_clamps;
    auto consider = [&](const DesignStack& s, double mf) {
        DesignStack finished = s;
        auto clamps = finish(finished);
        if (!clamps || !within_budgets(finished)) return;
        if (!same_rows(finished, s)) {
            auto m = ctx.evaluate_merit(finished);
            if (!m) return;
            mf = *m;
        }
        if (best && !better_merit(mf, best_mf)) return;
        best = std::move(finished);
        best_mf = mf;
        best_clamps = std::move(*clamps);
    };
    // Closes a phase (its end merit the last one its steps recorded) and
    // calls back; false when the callback asks to stop.
    auto record = [&](PipelinePhaseResult&& phase, ClampReport&& clamps) {
        clamps.merge(std::exchange(ctx.clamp_report, ClampReport{}));
        phase.mf_end = phase.mf_after_inflate.value_or(phase.mf_after_cleanup.value_or(phase.mf_after_needle));
        phase.layer_count = stack.spans.size();
        phase.total_thickness_nm = stack.total_thickness();
        phase.clamp_report = unless_empty(std::move(clamps));
        detector.history.push_back(phase.mf_end);
        const PipelinePhaseResult& recorded = result.phases.emplace_back(std::move(phase));
        return !callback || static_cast<bool>(callback(recorded.macro_cycle, recorded));
    };
    // True when the pass left the stack as it was, so a merit taken before it still holds.
    auto clamp_pass = [&](ClampReport& into) -> core::Result<bool> {
        auto r = stack.clamp_all_policy(config.thin_layer_policy, false, config.clamp_min_nm, config.clamp_max_nm);
        if (!r) return fail(std::move(r.error()));
        const bool unchanged = r->empty();
        into.merge(std::move(*r));
        return unchanged;
    };

    std::optional<Termination> stop;
    if (config.max_macro_cycles == 0) stop = Termination::MaxIterationsReached;
    for (std::uint64_t k = 1; !stop && k <= config.max_macro_cycles; ++k) {
        if (core::interrupt::requested()) return fail(core::interrupt::kInterrupted);
        if (auto r = stack.refresh_profiles(); !r) return fail(std::move(r.error()));
        auto early = budget_stop(ctx);
        if (!early) return fail(std::move(early.error()));
        if (*early) {
            stop = *early;
            break;
        }
        ClampReport phase_clamps = std::exchange(ctx.clamp_report, ClampReport{});
        auto needle_results = run_needle_cycles(ctx, stack, inputs, contrast, needles, consider);
        if (!needle_results) return fail(std::move(needle_results.error()));
        auto mf_needle = ctx.evaluate_merit(stack);
        if (!mf_needle) return fail(std::move(mf_needle.error()));
        consider(stack, *mf_needle);

        PipelinePhaseResult phase;
        phase.macro_cycle = k;
        phase.mf_after_needle = *mf_needle;
        phase.needle_results = std::move(*needle_results);
        auto after_needles = budget_stop(ctx);
        if (!after_needles) return fail(std::move(after_needles.error()));
        if (*after_needles) {
            stop = record(std::move(phase), std::move(phase_clamps)) ? **after_needles : Termination::UserAbort;
            break;
        }
        if (config.enable_cleanup) {
            auto c = cleanup_design(ctx, stack, config.cleanup_min_nm, config.cleanup_max_removals);
            if (!c) return fail(std::move(c.error()));
            auto unchanged = clamp_pass(phase_clamps);
            if (!unchanged) return fail(std::move(unchanged.error()));
            if (*unchanged) consider(stack, c->merit_after);
            phase.mf_after_cleanup = c->merit_after;
            phase.cleanup = *c;
        }
        if (config.enable_inflate) {
            auto f = inflate_design(ctx, stack, inputs.wavelengths, config.inflate_max_layers,
                                    config.inflate_addon_qwot, config.inflate_reference_wl);
            if (!f) return fail(std::move(f.error()));
            auto unchanged = clamp_pass(phase_clamps);
            if (!unchanged) return fail(std::move(unchanged.error()));
            if (*unchanged) consider(stack, f->merit_after);
            phase.mf_after_inflate = f->merit_after;
            phase.inflate = *f;
        }
        if (!record(std::move(phase), std::move(phase_clamps))) {
            stop = Termination::UserAbort;
            break;
        }
        if (auto verdict = detector.check()) {
            stop = termination_of(*verdict);
            result.stagnation_detail = detector.summary();
            break;
        }
        auto late = budget_stop(ctx);
        if (!late) return fail(std::move(late.error()));
        if (*late) stop = *late;
        else if (k == config.max_macro_cycles) stop = Termination::MaxIterationsReached;
    }
    result.termination = stop.value_or(Termination::MaxIterationsReached);

    if (auto r = ctx.optimize_thicknesses_report(stack); !r) return fail(std::move(r.error()));
    auto final_clamp = finish(stack);
    if (!final_clamp) return fail(std::move(final_clamp.error()));
    auto final_mf = ctx.evaluate_merit(stack);
    if (!final_mf) return fail(std::move(final_mf.error()));
    // The clamp report tells what the closing steps removed or capped on the
    // way to the design returned.
    ClampReport closing = std::exchange(ctx.clamp_report, ClampReport{});
    closing.merge(std::move(*final_clamp));
    result.final_mf = *final_mf;
    if (best && (!within_budgets(stack) || better_merit(best_mf, *final_mf))) {
        stack = std::move(*best);
        result.final_mf = best_mf;
        closing = std::move(best_clamps);
    }
    result.final_layer_count = stack.spans.size();
    result.final_total_thickness_nm = stack.total_thickness();
    result.clamp_report = unless_empty(std::move(closing));
    result.stack = stack;
    return result;
}

}  // namespace orvenna::synthesis::pipeline
