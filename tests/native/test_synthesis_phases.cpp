// The design-changing phases of the needle synthesis (needle cycles, clean-up,
// inflation) and its macro-loop, run on a numeric context whose merit is a
// characteristic-matrix reflectance sum written in the test, so every merit
// the phases see is known independently of the evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "synthesis/pipeline/pipeline.hpp"
#include "thin_film_oracle.hpp"

using namespace orvenna;
using namespace orvenna::synthesis;
using design::ClampReport;
using design::DesignStack;
using design::LayerSpec;
using pipeline::Termination;
using cplx = std::complex<double>;

namespace {

// The grid for all films and inputs here. Each index row has one entry per wavelength, so the
// inputs and the films have to be built from the same list.
const std::vector<double> kWl = {450.0, 500.0, 550.0, 600.0, 650.0};

// The index is real and the same at every wavelength, which the reflectance below depends on. With
// a thickness of 0 the result serves as a seed in a contrast map, where the needle's thickness is
// set on insertion.
LayerSpec film(const std::string& name, double n, double d, bool optimize = true, bool needle = true) {
    LayerSpec f;
    f.material = design::share_name(name);
    f.nk = design::share_nk(design::NkRow(kWl.size(), cplx(n, 0.0)));
    f.thickness = d;
    f.optimize = optimize;
    f.needle = needle;
    return f;
}

// Puts the films between air (1.0) and glass (1.52). An empty list is allowed and gives the bare
// substrate.
DesignStack stack_of(std::vector<LayerSpec> films) {
    auto s = DesignStack::with_films(design::fixed_spec("air", design::NkRow(kWl.size(), 1.0)),
                                     design::fixed_spec("glass", design::NkRow(kWl.size(), 1.52)),
                                     std::move(films));
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return std::move(*s);
}

// Normal-incidence reflectance of the stack by the characteristic matrix.
double reflectance(const DesignStack& st, double lambda) {
    // Takes the real part of the first grid index for every medium, which is exact because the
    // films here are lossless and without dispersion. Ambient and substrate enter with zero
    // thickness so that both lists stay the same length.
    std::vector<double> n = {(*st.ambient.nk)[0].real()}, d = {0.0};
    for (const auto& f : st.films) n.push_back((*f.nk)[0].real()), d.push_back(f.thickness);
    n.push_back((*st.substrate.nk)[0].real()), d.push_back(0.0);
    return thin_film_oracle::characteristic(n, d, lambda, 0.0, false).R;
}

// Sum over the grid and both polarisations (equal at normal incidence) of R^2.
double r_merit(const DesignStack& st) {
    double m = 0.0;
    for (double l : kWl) m += 2.0 * std::pow(reflectance(st, l), 2);
    return m;
}

// Stands in for the evaluator and counts what the phases ask of it. By default refinement changes
// nothing, so a change in the stack or its merit comes from the phase itself. Tests replace merit
// to script a sequence of values.
struct Context {
    ClampReport clamp_report;
    std::function<double(const DesignStack&)> merit = r_merit;
    std::function<void(DesignStack&)> refine = [](DesignStack&) {};
    int refinements = 0;
    int evaluations = 0;

    // Counted apart from refinements, although both end in a call to merit. A merit that counts
    // its own calls therefore advances on refinements too.
    core::Result<double> evaluate_merit(const DesignStack& s) {
        ++evaluations;
        return merit(s);
    }
    core::Result<double> optimize_thicknesses(DesignStack& s) {
        ++refinements;
        refine(s);
        return merit(s);
    }
    // Goes through the plain refinement, so either entry point adds exactly one to the counter.
    core::Result<double> optimize_thicknesses_report(DesignStack& s) { return optimize_thicknesses(s); }
    // A phase that came to depend on simulated curves would get this error instead of invented
    // data.
    core::Result<merit::SimCurves> simulate(const DesignStack&) { return core::fail("no simulation here"); }
};

// Needle inputs demanding R = 0 at every point with weight 1: their needle
// function is half the derivative of r_merit.
pipeline::SpectralInputs inputs_for_r() {
    pipeline::SpectralInputs in;
    in.wavelengths.assign(kWl.begin(), kWl.end());
    in.sin_theta = {0.0};
    in.angles_deg = {0.0};
    // One angle times five wavelengths: every target, weight and gradient array below needs this
    // many entries.
    const std::size_t P = kWl.size();
    auto& t = in.targets;
    t.r.targets.assign(P, 0.0), t.r.weights.assign(P, 1.0);
    // Zero weights switch off the other curves and the phases, leaving reflectance as the sole
    // demand, in line with r_merit.
    for (auto* b : {&t.t, &t.a, &t.rb, &t.tb, &t.ab}) b->targets.assign(P, 0.0), b->weights.assign(P, 0.0);
    for (auto& ph : t.phi) ph.targets.assign(P, 0.0), ph.weights.assign(P, 0.0);
    t.grads_r.assign(P, 0.0), t.grads_t.assign(P, 0.0);
    return in;
}

// The key is the material of the host film and the value is the seed put into it, so an H film
// receives L and an L film receives H.
pipeline::ContrastMap contrast_hl() {
    pipeline::ContrastMap c;
    c.emplace("H", film("L", 1.46, 0.0));
    c.emplace("L", film("H", 2.35, 0.0));
    return c;
}


}  // namespace

// ---- needle cycles ----

TEST(NeedleCycles, ZeroNeedlesOnlyRefines) {
    // With no needles allowed the phase still refines once and leaves no record, even though the
    // contrast map has an entry for the film.
    Context ctx;
    DesignStack st = stack_of({film("L", 1.46, 100.0)});
    settings::NeedleCycleConfig cfg;
    cfg.max_needles = 0;
    auto r = pipeline::run_needle_cycles(ctx, st, inputs_for_r(), contrast_hl(), cfg);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(ctx.refinements, 1);
}

TEST(NeedleCycles, InsertsWhereTheMeritFallsFastestAndPredictsTheFall) {
    Context ctx;
    DesignStack st = stack_of({film("L", 1.46, 100.0), film("H", 2.35, 60.0)});
    settings::NeedleCycleConfig cfg;
    cfg.max_needles = 3;
    // The seed is also thin enough that a linear estimate of the merit's fall can be held to about
    // one per cent below.
    cfg.needle_seed_thickness_nm = 0.01;  // small enough for the first-order prediction
    cfg.scan_step_nm = 5.0;
    cfg.convergence_threshold = -1.0;      // insert whatever the promise
    const double m0 = r_merit(st);

    // The best site by a finite-difference oracle: insert 1e-4 nm of the seed
    // material at every candidate depth of the stack as it is now.
    double best_fd = std::numeric_limits<double>::infinity();
    std::size_t best_film = 0;
    double best_depth = 0.0;
    for (std::size_t f = 0; f < st.films.size(); ++f) {
        // Depths run in the scan's own step of 5 nm and stay strictly inside the film; the small
        // margin keeps rounding from admitting the lower boundary. The 100 nm film gives 19 sites
        // (5 to 95) and the 60 nm film gives 11 (5 to 55).
        for (double z = 5.0; z < st.films[f].thickness - 1e-9; z += 5.0) {
            // Each trial starts from a fresh copy, so the seeds do not pile up and st is still the
            // untouched input for the real run.
            DesignStack trial = st;
            const auto seed = contrast_hl().at(st.films[f].name());
            ASSERT_TRUE(trial.insert_needle_seed(f, pipeline::seed_film(seed, 1e-4), z));
            const double slope = (r_merit(trial) - m0) / 1e-4;
            // Most negative slope wins, and a tie keeps the earlier site. Positive slopes would be
            // accepted too if nothing better turned up, in keeping with the threshold of -1.0.
            if (slope < best_fd) best_fd = slope, best_film = f, best_depth = z;
        }
    }

    auto r = pipeline::run_needle_cycles(ctx, st, inputs_for_r(), contrast_hl(), cfg);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    const auto& first = (*r)[0];
    EXPECT_EQ(first.cycle, 1u);
    ASSERT_TRUE(first.insertion);
    EXPECT_EQ(first.insertion->film_idx, best_film);
    // Exact equality is possible because both sides step in multiples of 5 nm, which doubles hold
    // exactly.
    EXPECT_EQ(first.insertion->depth_into_layer_nm, best_depth);
    // Film 0 is L, so its contrast seed is H, and the other way round for film 1.
    EXPECT_EQ(first.insertion->material, best_film == 0 ? "H" : "L");
    EXPECT_DOUBLE_EQ(first.merit_before, m0);
    // P is half the merit's slope; the prediction is -P d.
    EXPECT_NEAR(*first.best_p * 2.0, best_fd, 1e-3 * std::fabs(best_fd));
    // Refinement does nothing here, so the whole fall is due to the needle. The needle function is
    // half the slope of r_merit, hence the factor of 2.
    EXPECT_NEAR(first.merit_before - first.merit_after, *first.predicted_improvement * 2.0,
                1e-2 * *first.predicted_improvement);
    // A needle inside a film splits it in two and adds itself, so each insertion adds two films: 2
    // to 4 here, and 8 after all three cycles.
    EXPECT_EQ(first.layer_count, 4u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ((*r)[k].cycle, k + 1);
    EXPECT_EQ(st.films.size(), 2u + 3u * 2u);
}

TEST(NeedleCycles, RecordsWithoutInsertion) {
    // Shared by the blocks below, so a setting changed in one carries into the next unless it is
    // set again.
    settings::NeedleCycleConfig cfg;
    cfg.scan_step_nm = 5.0;
    {
        // A prediction below the threshold: best_p and the prediction, no insertion.
        Context ctx;
        DesignStack st = stack_of({film("L", 1.46, 100.0)});
        // No fall in merit can reach 1e9, so the cycle stops after scanning and records what it
        // found.
        cfg.convergence_threshold = 1e9;
        auto r = pipeline::run_needle_cycles(ctx, st, inputs_for_r(), contrast_hl(), cfg);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_TRUE((*r)[0].best_p && (*r)[0].predicted_improvement);
        EXPECT_FALSE((*r)[0].insertion);
        // Without an insertion the record repeats the merit it started from, so it reads as no
        // gain.
        EXPECT_EQ((*r)[0].merit_after, (*r)[0].merit_before);
        EXPECT_EQ(st.films.size(), 1u);
    }
    {
        // A prediction that is not a number (here through a NaN phase gain
        // shift) is taken as convergence, not inserted blindly.
        Context ctx;
        DesignStack st = stack_of({film("L", 1.46, 100.0)});
        auto in = inputs_for_r();
        in.targets.phi[1].gain_shift = std::numeric_limits<double>::quiet_NaN();
        // At -1.0 any ordinary prediction would be inserted. NaN compares false with everything,
        // so a plain test for falling below the threshold would let it through; it has to be
        // caught separately.
        cfg.convergence_threshold = -1.0;
        cfg.refold_per_cycle = false;
        auto r = pipeline::run_needle_cycles(ctx, st, in, contrast_hl(), cfg);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->size(), 1u);
        // The needle value itself is still recorded, which tells this case apart from a scan that
        // found no promising site.
        EXPECT_TRUE((*r)[0].best_p);
        EXPECT_TRUE(std::isnan(*(*r)[0].predicted_improvement));
        EXPECT_FALSE((*r)[0].insertion);
        EXPECT_EQ(st.films.size(), 1u);
        // Restored because the later blocks share cfg.
        cfg.refold_per_cycle = true;
    }
    {
        // No contrast entry for any film: no record at all.
        Context ctx;
        // The map has keys for H and L, so a film of M offers no site to scan and the phase ends
        // before it makes a record.
        DesignStack st = stack_of({film("M", 1.7, 100.0)});
        auto r = pipeline::run_needle_cycles(ctx, st, inputs_for_r(), contrast_hl(), cfg);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->empty());
    }
    {
        // A quarter-wave-free stack at its minimum cannot be helped: every
        // value is >= 0 when the targets ask for nothing.
        Context ctx;
        DesignStack st = stack_of({film("L", 1.46, 100.0)});
        auto in = inputs_for_r();
        // With every weight at zero the needle function vanishes everywhere, so no site has a
        // negative value. Unlike the missing contrast above, the scan did take place, and one
        // record without a best value remains.
        in.targets.r.weights.assign(kWl.size(), 0.0);
        cfg.convergence_threshold = 1e-4;
        auto r = pipeline::run_needle_cycles(ctx, st, in, contrast_hl(), cfg);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_FALSE((*r)[0].best_p);
        EXPECT_FALSE((*r)[0].predicted_improvement);
        EXPECT_FALSE((*r)[0].insertion);
    }
}

TEST(NeedleCycles, EachSeedIsScannedOnlyInItsOwnHostMaterial) {
    // Only "H" has a seed; the needle must land in the H film even where the
    // L film would promise more, and carry the seed's own material and index.
    Context ctx;
    // The L film is thick enough to hold the better site for this seed, which is the temptation
    // the phase must resist. The assertion on the best site below makes sure of it.
    DesignStack st = stack_of({film("L", 1.46, 150.0), film("H", 2.35, 60.0)});
    pipeline::ContrastMap only_h;
    only_h.emplace("H", film("M", 3.0, 0.0));
    settings::NeedleCycleConfig cfg;
    cfg.max_needles = 1;
    cfg.scan_step_nm = 5.0;
    cfg.convergence_threshold = -1.0;
    // Scanned at every site, the seed would do best inside the L film.
    const auto in = inputs_for_r();
    // Builds sites through the whole stack with no regard to host material, to find where the seed
    // would go if it were free to choose.
    auto all_sites = pipeline::build_scan_sites(std::span<const LayerSpec>(st.films),
                                                std::span<const structure::expansion::Span>(st.spans), 5.0);
    ASSERT_TRUE(all_sites);
    auto totals = pipeline::scan_stack(st, in, in.targets, *only_h.at("H").nk, *all_sites);
    ASSERT_TRUE(totals);
    // Guards the premise: were the best free site already in the H film, the checks below would
    // pass without proving the restriction.
    ASSERT_EQ((*all_sites)[*pipeline::best_site(*totals)].film, 0u);

    auto r = pipeline::run_needle_cycles(ctx, st, in, only_h, cfg);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    ASSERT_TRUE((*r)[0].insertion);
    // Film 1 is the H film. Splitting it gives L, H, M, H, so the needle sits at index 2 below.
    EXPECT_EQ((*r)[0].insertion->film_idx, 1u);
    EXPECT_EQ(st.films[2].name(), "M");
    EXPECT_EQ((*st.films[2].nk)[0], cplx(3.0, 0.0));
}

// ---- clean-up and inflation ----

TEST(Cleanup, RemovesTheThinFilmWhoseRemovalIsBestFirst) {
    // The limit caps how many thin films may go: with 1 the choice between the two candidates
    // shows, with 2 both are removed.
    for (std::uint64_t limit : {1u, 2u}) {
        Context ctx;
        DesignStack st = stack_of({film("H", 2.35, 80.0), film("L", 1.46, 1.0), film("H", 2.35, 60.0),
                                   film("L", 1.46, 1.5), film("M", 1.7, 90.0)});
        // Expected order from the merit itself.
        DesignStack a = st, b = st;
        // Films 1 and 3, at 1.0 and 1.5 nm, are the two below the 2 nm threshold. Comparing the
        // merits without each tells which should go first, so the expectation does not assume that
        // the thinnest does.
        ASSERT_TRUE(a.remove_film(1));
        ASSERT_TRUE(b.remove_film(3));
        const std::size_t first = r_merit(a) < r_merit(b) ? 1 : 3;
        auto r = pipeline::cleanup_design(ctx, st, 2.0, limit);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->layers_before, 5u);
        EXPECT_EQ(r->layers_removed_thin, limit);
        if (limit == 1) {
            // Five films less one is four. Film 1 lies between two H films, which then join and
            // leave three; film 3 lies between H and M, which cannot join.
            EXPECT_EQ(st.films.size(), first == 1 ? 3u : 4u);  // removing film 1 merges the two H films
            EXPECT_EQ(r->layers_merged, first == 1 ? 1u : 0u);
        } else {
            // With both gone the H films of 80 and 60 nm meet and become one of 140 nm, next to M.
            EXPECT_EQ(st.films.size(), 2u);
            EXPECT_EQ(st.films[0].thickness, 140.0);
        }
        EXPECT_EQ(r->layers_after, st.films.size());
        EXPECT_DOUBLE_EQ(r->merit_after, r_merit(st));
    }
}

TEST(Cleanup, NothingThinStillMergesAndRefinesOnce) {
    Context ctx;
    DesignStack st = stack_of({film("H", 2.35, 80.0), film("H", 2.35, 20.0), film("L", 1.46, 50.0)});
    // Both options are empty, so the configured defaults apply. No film is thin enough to go, but
    // the two neighbouring H films are still joined, and the stack is refined once rather than
    // once per step.
    auto r = pipeline::cleanup_design(ctx, st, std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->layers_removed_thin, 0u);
    EXPECT_EQ(r->layers_merged, 1u);
    EXPECT_EQ(r->layers_after, 2u);
    EXPECT_EQ(ctx.refinements, 1);
}

TEST(Cleanup, RemovingTheLastFilmLeavesTheBareMerit) {
    Context ctx;
    // At 0.3 nm the film falls below the default threshold, which empties the stack. No thickness
    // is left to refine, so the refinement is skipped and the merit is that of bare glass in air.
    DesignStack st = stack_of({film("H", 2.35, 0.3)});
    auto r = pipeline::cleanup_design(ctx, st, std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->layers_after, 0u);
    EXPECT_DOUBLE_EQ(r->merit_after, r_merit(stack_of({})));
    EXPECT_EQ(ctx.refinements, 0);
}

TEST(Inflate, AddsQuarterWavesAtTheNearestGridWavelength) {
    Context ctx;
    DesignStack st = stack_of({film("L", 1.5, 10.0)});
    auto r = pipeline::inflate_design(ctx, st, kWl, std::nullopt, 2.0, 550.0);
    ASSERT_TRUE(r) << r.error();
    // One quarter wave is wavelength / (4 n) = 550 / 6, about 91.67 nm, so two add 550 / 3, about
    // 183.33 nm, to the 10 nm already there.
    EXPECT_DOUBLE_EQ(st.films[0].thickness, 10.0 + 550.0 / 3.0);
    EXPECT_EQ(r->total_thickness_before, 10.0);
    EXPECT_EQ(r->layer_count, 1u);
    EXPECT_EQ(r->addon_qwot, 2.0);
    EXPECT_EQ(r->reference_wavelength, 550.0);

    // Equally near 549 and 551: the earlier grid point's index is used.
    std::vector<double> grid = {449.0, 549.0, 551.0, 600.0, 650.0};
    DesignStack disp = stack_of({film("L", 1.5, 10.0)});
    // The tied points carry different indices on purpose: 1.5 at 549 adds 2 * 550 / 6, about 183.3
    // nm, whereas 2.0 at 551 would add 137.5 nm. The wavelength in the formula stays the requested
    // 550, not the grid point's 549.
    design::NkRow nk = {1.0, 1.5, 2.0, 1.0, 1.0};
    disp.films[0].nk = design::share_nk(nk);
    ASSERT_TRUE(pipeline::inflate_design(ctx, disp, grid, std::nullopt, 2.0, 550.0));
    EXPECT_DOUBLE_EQ(disp.films[0].thickness, 10.0 + 2.0 * 550.0 / 6.0);
}

TEST(Inflate, NonPositiveIndexFailsBeforeAnyChange) {
    Context ctx;
    // The bad film comes second, so the untouched 10 nm of the first proves that every index is
    // checked before any thickness is changed.
    DesignStack st = stack_of({film("L", 1.5, 10.0), film("X", -0.5, 10.0)});
    auto r = pipeline::inflate_design(ctx, st, kWl, std::nullopt, 2.0, 550.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "material has non-positive n=-0.5 at wl=550 nm");
    EXPECT_EQ(st.films[0].thickness, 10.0);
}

TEST(Inflate, ZeroLayersRunsTrialsAndStillRefines) {
    Context ctx;
    DesignStack st = stack_of({film("L", 1.5, 10.0), film("H", 2.35, 10.0)});
    // A count of zero differs from an empty option, which let the films grow in the tests above.
    // The typed zero keeps the two apart.
    auto r = pipeline::inflate_design(ctx, st, kWl, std::uint64_t{0}, 2.0, 550.0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(st.films[0].thickness, 10.0);
    // One evaluation for the starting stack and one trial for each of the two films, even though
    // none of them will be chosen.
    EXPECT_EQ(ctx.evaluations, 1 + 2);
    EXPECT_EQ(ctx.refinements, 1);
}

// ---- the macro-loop ----

namespace {

// What a run returned, together with the macro-cycle numbers its callback was given, in order.
struct Run {
    core::Result<pipeline::PipelineResult> result;
    std::vector<std::uint64_t> calls;
};

// Builds a pipeline and runs it with a recording callback. The default contrast map is empty, so
// the needle phase inserts nothing and the test sees the macro-loop's own decisions. With fail_at
// set, the callback fails on that cycle.
Run run(settings::PipelineConfig cfg, DesignStack st, Context& ctx, std::optional<std::uint64_t> fail_at = {},
        pipeline::ContrastMap contrast = {}) {
    settings::NeedleCycleConfig needles;
    needles.scan_step_nm = 5.0;
    auto p = pipeline::NeedlePipeline::create(cfg, std::move(st), inputs_for_r(), needles, std::move(contrast));
    EXPECT_TRUE(p) << (p ? "" : p.error());
    // Starts as a failure, so an outcome that was never assigned could not pass for a success.
    Run out{core::fail("not run"), {}};
    pipeline::PhaseCallback cb = [&](std::uint64_t k, const pipeline::PipelinePhaseResult& ph) -> core::Status {
        EXPECT_EQ(k, ph.macro_cycle);
        // Recorded before the possible failure, so the cycle that aborts the run appears in the
        // list too.
        out.calls.push_back(k);
        if (fail_at && k == *fail_at) return core::fail("stop");
        return {};
    };
    out.result = p->run(ctx, cb);
    return out;
}

}  // namespace

TEST(Pipeline, TerminationReasons) {
    // Two films, 150 nm in all; the budgets below are set to exactly these figures.
    const auto base = stack_of({film("L", 1.46, 100.0), film("H", 2.35, 50.0)});
    {
        settings::PipelineConfig cfg;
        // No cycle runs, yet the closing refinement does, and the final merit is still reported.
        cfg.max_macro_cycles = 0;
        Context ctx;
        auto r = run(cfg, base, ctx);
        ASSERT_TRUE(r.result) << r.result.error();
        EXPECT_EQ(r.result->termination, Termination::MaxIterationsReached);
        EXPECT_TRUE(r.result->phases.empty());
        EXPECT_TRUE(r.calls.empty());
        EXPECT_EQ(ctx.refinements, 1);  // the closing refinement ran
        EXPECT_DOUBLE_EQ(r.result->final_mf, r_merit(base));
    }
    {
        settings::PipelineConfig cfg;
        // The stack already holds two films. Meeting the budget counts as reaching it, and it is
        // checked before the first phase, so no phase is recorded.
        cfg.max_film_layers = 2;
        Context ctx;
        auto r = run(cfg, base, ctx);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->termination, Termination::LayerBudgetReached);
        EXPECT_TRUE(r.result->phases.empty());
    }
    {
        settings::PipelineConfig cfg;
        // Equal to the 100 + 50 nm of the stack, so a thickness that just meets the limit stops
        // the run as well.
        cfg.max_total_thickness_nm = 150.0;
        Context ctx;
        auto r = run(cfg, base, ctx);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->termination, Termination::ThicknessBudgetReached);
    }
    {
        settings::PipelineConfig cfg;
        // The starting merit itself: a target counts as reached when it is equalled, not just when
        // it is beaten.
        cfg.merit_target = r_merit(base);
        Context ctx;
        auto r = run(cfg, base, ctx);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->termination, Termination::MeritTargetReached);
        EXPECT_TRUE(r.result->phases.empty());
    }
    {
        // A merit that falls by a relative 1e-7 per evaluation: the plateau
        // comes after the fifth phase.
        settings::PipelineConfig cfg;
        Context ctx;
        int calls = 0;
        // The value depends on the number of calls and not on the stack, so each evaluation or
        // refinement moves it. It keeps improving, but too slowly to count as progress.
        ctx.merit = [&](const DesignStack&) { return 1.0 - 1e-7 * ++calls; };
        auto r = run(cfg, base, ctx);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->termination, Termination::StagnationPlateau);
        EXPECT_EQ(r.result->phases.size(), 5u);
        ASSERT_TRUE(r.result->stagnation_detail);
        // rfind with position 0 tests for a prefix; the figures after it are left open. Five
        // samples match the five phases recorded.
        EXPECT_EQ(r.result->stagnation_detail->rfind("StagnationDetector(samples=5, ", 0), 0u);
        EXPECT_EQ(r.calls, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
        EXPECT_TRUE(r.result->phases[0].cleanup);
        EXPECT_FALSE(r.result->phases[0].inflate);
        // Inflation is off by default, so the clean-up is the last step of the phase and its merit
        // becomes the phase's end value.
        EXPECT_EQ(r.result->phases[0].mf_end, *r.result->phases[0].mf_after_cleanup);
    }
    {
        // No contrast: the merit never moves, and equal merits count as rises.
        settings::PipelineConfig cfg;
        Context ctx;
        auto r = run(cfg, base, ctx);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->termination, Termination::StagnationDivergence);
        EXPECT_EQ(r.result->phases.size(), 5u);
    }
    {
        // A merit that keeps rising: divergence after three rises.
        settings::PipelineConfig cfg;
        // Shorter than the default, so the loop can stop after its third phase instead of the
        // fifth as in the cases above.
        cfg.stagnation_window = 3;
        cfg.stagnation_divergence_count = 2;
        Context ctx;
        int calls = 0;
        ctx.merit = [&](const DesignStack&) { return double(++calls); };
        auto r = run(cfg, base, ctx);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->termination, Termination::StagnationDivergence);
        EXPECT_EQ(r.result->phases.size(), 3u);
    }
    {
        // Alternating merits: oscillation.
        settings::PipelineConfig cfg;
        cfg.enable_cleanup = false;
        Context ctx;
        int calls = 0;
        // Integer division makes the values change in pairs: 3, 1, 1, 3, 3, 1, 1 and so on with
        // each call.
        ctx.merit = [&](const DesignStack&) { return (++calls / 2) % 2 ? 1.0 : 3.0; };
        auto r = run(cfg, base, ctx);
        ASSERT_TRUE(r.result);
        // The stop must come before the cycle limit, but which reason ended the run is not pinned,
        // since that depends on how many merit calls a phase makes.
        EXPECT_NE(r.result->termination, Termination::MaxIterationsReached);
    }
    {
        // A callback that fails on macro-cycle 2: two phases, the closing steps ran.
        settings::PipelineConfig cfg;
        Context ctx;
        auto r = run(cfg, base, ctx, 2);
        ASSERT_TRUE(r.result);
        // A failing callback is not an error of the run: the result is still a success, carrying
        // this reason and the phases up to and including the aborted one.
        EXPECT_EQ(r.result->termination, Termination::UserAbort);
        EXPECT_EQ(r.result->phases.size(), 2u);
        EXPECT_FALSE(r.result->stagnation_detail);
        EXPECT_EQ(r.calls, (std::vector<std::uint64_t>{1, 2}));
    }
    {
        // A plain run to the cycle limit.
        settings::PipelineConfig cfg;
        cfg.max_macro_cycles = 2;
        Context ctx;
        auto r = run(cfg, base, ctx);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->termination, Termination::MaxIterationsReached);
        EXPECT_EQ(r.result->phases.size(), 2u);
    }
}

TEST(Pipeline, BudgetReachedByTheNeedlesRecordsAPartialPhase) {
    for (bool abort : {false, true}) {
        settings::PipelineConfig cfg;
        cfg.needles_per_cycle = 1;
        // One needle turns two films into four, so the budget is met in the middle of the first
        // phase, before its clean-up.
        cfg.max_film_layers = 4;
        Context ctx;
        auto r = run(cfg, stack_of({film("L", 1.46, 100.0), film("H", 2.35, 50.0)}), ctx,
                     abort ? std::optional<std::uint64_t>(1) : std::nullopt, contrast_hl());
        ASSERT_TRUE(r.result) << r.result.error();
        // The callback is also told of the partial phase, and its failure takes precedence over
        // the budget as the reason.
        EXPECT_EQ(r.result->termination, abort ? Termination::UserAbort : Termination::LayerBudgetReached);
        ASSERT_EQ(r.result->phases.size(), 1u);
        const auto& ph = r.result->phases[0];
        EXPECT_EQ(ph.needle_results.size(), 1u);
        EXPECT_FALSE(ph.cleanup);
        EXPECT_FALSE(ph.mf_after_cleanup);
        // With the clean-up skipped, the merit after the needles is the last one known and closes
        // the phase.
        EXPECT_EQ(ph.mf_end, ph.mf_after_needle);
        EXPECT_EQ(ph.layer_count, 4u);
        EXPECT_EQ(r.calls.size(), 1u);
    }
}

TEST(Pipeline, ConstructionRefusals) {
    settings::NeedleCycleConfig needles;
    // Gives the refusal, or a marker when the pipeline is built, so both outcomes can be compared
    // as strings. The stack is passed by value, which lets the same one be used again.
    auto make = [&](settings::PipelineConfig cfg, DesignStack st) {
        auto p = pipeline::NeedlePipeline::create(cfg, std::move(st), inputs_for_r(), needles, {});
        return p ? std::string("<ok>") : p.error();
    };
    settings::PipelineConfig cfg;
    // Conflicts with the default of three needles per cycle. Setting the count to 0 further down
    // lifts the refusal while the policy stays as it is.
    cfg.thin_layer_policy = settings::ThinLayerPolicy{settings::ThinLayerPolicy::ClampUpAlways};
    const auto st = stack_of({film("L", 1.46, 100.0)});
    EXPECT_EQ(make(cfg, st).rfind("NeedlePipeline: thin_layer_policy 'clamp_up_always' conflicts with "
                                  "needles_per_cycle = 3 - with the floor",
                                  0),
              0u);
    cfg.needles_per_cycle = 0;
    EXPECT_EQ(make(cfg, st), "<ok>");
    settings::PipelineConfig bad;
    // Equal bounds are refused as well: the upper clamp has to be strictly greater than the lower
    // one.
    bad.clamp_min_nm = bad.clamp_max_nm = 5.0;
    EXPECT_EQ(make(bad, st), "clamp_max_nm must be greater than clamp_min_nm.");
}

TEST(Pipeline, SecondRunContinuesFromTheFirstStack) {
    settings::PipelineConfig cfg;
    cfg.max_macro_cycles = 1;
    cfg.needles_per_cycle = 1;
    settings::NeedleCycleConfig needles;
    needles.scan_step_nm = 5.0;
    needles.convergence_threshold = -1.0;
    auto p = pipeline::NeedlePipeline::create(cfg, stack_of({film("L", 1.46, 100.0), film("H", 2.35, 50.0)}),
                                              inputs_for_r(), needles, contrast_hl());
    ASSERT_TRUE(p) << p.error();
    Context ctx;
    cfg.enable_cleanup = false;
    // A null callback is allowed and means that nobody is told of the phases.
    auto first = p->run(ctx, nullptr);
    ASSERT_TRUE(first) << first.error();
    // The run leaves its design in the pipeline's own stack, and the report carries the same
    // number of films.
    const std::size_t films_after_first = p->stack.films.size();
    EXPECT_EQ(first->stack.films.size(), films_after_first);
    auto second = p->run(ctx, nullptr);
    ASSERT_TRUE(second) << second.error();
    // Cycle numbers start again at 1 with each run, although the stack carries on from where the
    // first one ended.
    EXPECT_EQ(second->phases.at(0).macro_cycle, 1u);
    EXPECT_GE(p->stack.films.size(), films_after_first);
    EXPECT_EQ(first->stack.films.size(), films_after_first);  // the first report's copy is unchanged
}
