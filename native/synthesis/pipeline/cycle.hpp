// Needle cycles: refine, then repeatedly scan every admissible depth with the
// needle function of each seed material, insert a thin seed film where the
// function promises the largest merit decrease, and refine again, until the
// promised decrease is too small or the insertion count is reached.
//
// The needle function P(z) is the derivative of the merit with respect to the
// thickness of a film growing at depth z; a seed of thickness d is predicted
// to lower the merit by about -P d.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "synthesis/settings.hpp"
#include "synthesis/merit/merit.hpp"
#include "synthesis/pipeline/needle_scan.hpp"
#include "synthesis/pipeline/refine.hpp"

namespace orvenna::synthesis::pipeline {

// The fixed inputs of the needle cycles.
struct SpectralInputs {
    core::vec<double> wavelengths;
    core::vec<double> sin_theta;
    merit::NeedleTargets targets;  // folded without a simulation
    merit::MeritSpec spec;
    core::vec<double> angles_deg;

    static core::Result<SpectralInputs> from_spec(const merit::MeritSpec& spec, std::span<const double> angles_deg,
                                                  std::span<const double> wavelengths);
};

using design::ContrastMap;

using design::DesignStack;
using design::LayerSpec;

struct NeedleInsertion {
    std::uint64_t film_idx = 0;  // host row, as it was before the insertion
    double depth_into_layer_nm = 0.0;
    std::string material;
};

struct NeedleCycleResult {
    std::uint64_t cycle = 0;  // from 1
    double merit_before = 0.0;
    double merit_after = 0.0;
    std::optional<double> best_p;
    std::optional<double> predicted_improvement;
    std::uint64_t layer_count = 0;  // film rows at the end of the cycle
    std::optional<NeedleInsertion> insertion;
};

// The seed film inserted into a host: fresh, thickness `thickness_nm`, no
// roughness, coherent, optimised and open to further needles.
LayerSpec seed_film(const LayerSpec& seed_template, double thickness_nm);

// One total P per site of `sites` for a needle of index `needle_nk`, the
// whole stack (ambient to substrate) scanned in both polarisations.
core::Result<core::vec<double>> scan_stack(const DesignStack& stack, const SpectralInputs& inputs,
                                           const merit::NeedleTargets& targets,
                                           std::span<const core::cplx> needle_nk,
                                           std::span<const ScanSite> sites);

// Shown every design the cycles report a merit for (each cycle's start and
// the design after each insertion's refinement), with that merit.
using DesignSeen = std::function<void(const DesignStack&, double)>;

template <class Context>
core::Result<std::vector<NeedleCycleResult>> run_needle_cycles(Context& ctx, DesignStack& stack,
                                                               const SpectralInputs& inputs,
                                                               const ContrastMap& contrast,
                                                               const settings::NeedleCycleConfig& config,
                                                               const DesignSeen& seen = {}) {
    std::vector<NeedleCycleResult> records;
    merit::NeedleTargets targets = inputs.targets;
    if (auto r = ctx.optimize_thicknesses_report(stack); !r) return core::fail(std::move(r.error()));
    if (config.max_needles == 0) return records;

    std::uint64_t cycle = 0;
    while (true) {
        if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
        if (config.refold_per_cycle) {
            // A failed refold keeps the previous targets.
            if (auto sim = ctx.simulate(stack)) {
                if (auto t = merit::build_needle_targets(inputs.spec, inputs.angles_deg, inputs.wavelengths,
                                                         &*sim))
                    targets = std::move(*t);
            }
        }
        auto sites = build_scan_sites(std::span<const LayerSpec>(stack.films),
                                      std::span<const structure::expansion::Span>(stack.spans),
                                      config.scan_step_nm);
        if (!sites) return core::fail(std::move(sites.error()));
        if (sites->empty()) return records;
        ++cycle;

        // Each seed is scanned only inside films of its own host material, so
        // the film it wins in is one it may be inserted into, with its own
        // n + ik. Seeds come in the order of the first film of each host.
        struct Seed {
            const std::string* host;
            const LayerSpec* spec;
            std::vector<ScanSite> sites;
        };
        std::vector<Seed> seeds;
        for (const LayerSpec& film : stack.films) {
            const auto it = contrast.find(film.name());
            if (it == contrast.end()) continue;
            bool met = false;
            for (const Seed& s : seeds) met |= s.host == &it->first;
            if (!met) seeds.push_back({&it->first, &it->second, {}});
        }
        bool any_site = false;
        for (Seed& seed : seeds) {
            for (const ScanSite& site : *sites)
                if (stack.films[site.film].name() == *seed.host) seed.sites.push_back(site);
            any_site |= !seed.sites.empty();
        }
        if (!any_site) return records;

        struct Best {
            std::size_t film;
            double depth;
            const LayerSpec* seed;
            double p;
        };
        std::optional<Best> best;
        for (const Seed& seed : seeds) {
            if (seed.sites.empty()) continue;
            auto totals = scan_stack(stack, inputs, targets, *seed.spec->nk, seed.sites);
            if (!totals) return core::fail(std::move(totals.error()));
            const auto j = best_site(*totals);
            if (!j) continue;
            const double p = (*totals)[*j];
            if (p < 0.0 && (!best || p < best->p)) best = Best{seed.sites[*j].film, seed.sites[*j].depth, seed.spec, p};
        }

        auto before = ctx.evaluate_merit(stack);
        if (!before) return core::fail(std::move(before.error()));
        NeedleCycleResult rec;
        rec.cycle = cycle;
        rec.merit_before = rec.merit_after = *before;
        if (seen) seen(stack, *before);
        if (!best) {
            rec.layer_count = stack.films.size();
            records.push_back(std::move(rec));
            return records;
        }
        double gain = 0.0;
        for (const auto& ph : targets.phi) gain += ph.gain_shift;
        const double predicted = -(gain + best->p) * config.needle_seed_thickness_nm;
        rec.best_p = best->p;
        rec.predicted_improvement = predicted;
        // A prediction that is not a number promises nothing: converged.
        if (!std::isfinite(predicted) || predicted < config.convergence_threshold) {
            rec.layer_count = stack.films.size();
            records.push_back(std::move(rec));
            return records;
        }
        if (auto r = stack.insert_needle_seed(best->film, seed_film(*best->seed, config.needle_seed_thickness_nm),
                                              best->depth);
            !r)
            return core::fail(std::move(r.error()));
        auto after = ctx.optimize_thicknesses_report(stack);
        if (!after) return core::fail(std::move(after.error()));
        rec.merit_after = refined_merit(*after);
        if (seen) seen(stack, rec.merit_after);
        rec.layer_count = stack.films.size();
        rec.insertion = NeedleInsertion{best->film, best->depth, best->seed->name()};
        records.push_back(std::move(rec));
        if (cycle == config.max_needles) return records;
    }
}

}  // namespace orvenna::synthesis::pipeline
