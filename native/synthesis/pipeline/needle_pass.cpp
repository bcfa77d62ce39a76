// The needle scan: at every grid point (angle-major) the stack fields are
// built once per polarisation, the needle slopes once per site, and every
// needle function with a non-zero weight at the point adds its values to the
// point's vector; the vectors are then added per site in point order, so the
// totals do not depend on how the pool split the points.
#include <cmath>
#include <optional>

#include "core/pool.hpp"
#include "smatrix/needle/operator.hpp"
#include "smatrix/optics/kernels.hpp"
#include "synthesis/pipeline/needle_scan.hpp"

namespace orvenna::synthesis::pipeline {

namespace {

using smatrix::needle::Channel;
using smatrix::needle::Pol;

// Below this many grid points a scan runs on the calling thread.
constexpr std::size_t kSerialPoints = 2;

}  // namespace

core::Result<core::vec<double>> needle_pass_scan(const ScanStack& stack, const ScanRequest& req) {
    const std::size_t n_wavs = stack.wavelengths.size(), n_angles = stack.sin_theta.size();
    if (n_wavs == 0 || n_angles == 0) return core::fail(msg::SCAN_EMPTY_GRID);
    const std::size_t n_rows = stack.n_rows;
    if (stack.indices.size() != n_rows * n_wavs) return core::fail(msg::SCAN_INDEX_LAYOUT);
    if (stack.thicknesses.size() != n_rows || stack.rough_types.size() != n_rows ||
        stack.rough_vals.size() != n_rows)
        return core::fail(msg::SCAN_ROW_ARRAYS);
    const std::size_t P = n_angles * n_wavs;
    const merit::NeedleTargets& tg = *req.targets;
    const merit::Bucket* buckets[6] = {&tg.r, &tg.t, &tg.a, &tg.tb, &tg.rb, &tg.ab};
    for (const merit::Bucket* b : buckets)
        if (b->targets.size() != P || b->weights.size() != P) return core::fail(msg::SCAN_BUCKETS);
    for (const merit::PhaseChannel& ph : tg.phi)
        if (ph.targets.size() != P || ph.weights.size() != P) return core::fail(msg::SCAN_BUCKETS);
    if (tg.grads_r.size() != P || tg.grads_t.size() != P) return core::fail(msg::SCAN_GRAD_BUCKETS);
    if (req.needle_n_per_wav.size() != n_wavs) return core::fail(msg::SCAN_NEEDLE_INDEX);
    if (!(req.first_row < req.last_row && req.last_row < n_rows)) return core::fail(msg::SCAN_BLOCK_RANGE);
    if (req.last_row < req.first_row + 2) return core::fail(msg::SCAN_NO_HOST);
    const std::size_t n_sites = req.sites.size();
    if (n_sites == 0) return core::vec<double>{};
    if (!req.calc_s && !req.calc_p) return core::fail(msg::SCAN_NO_POLARIZATION);

    // The hosts of the depths are the same at every point.
    core::vec<smatrix::needle::Host> hosts(n_sites);
    for (std::size_t j = 0; j < n_sites; ++j)
        hosts[j] = smatrix::needle::locate_host(stack.thicknesses, req.first_row, req.last_row, req.sites[j].absolute);

    // The coherent channels in the order their values are added.
    struct Fn {
        Channel ch;
        std::size_t element;
        const core::vec<double>* targets;
        const core::vec<double>* weights;  // null: the bucket value is the level, weight 1
    };
    const Fn fns[] = {
        {Channel::R, 0, &tg.r.targets, &tg.r.weights},
        {Channel::T, 0, &tg.t.targets, &tg.t.weights},
        {Channel::A, 0, &tg.a.targets, &tg.a.weights},
        {Channel::TB, 0, &tg.tb.targets, &tg.tb.weights},
        {Channel::RB, 0, &tg.rb.targets, &tg.rb.weights},
        {Channel::AB, 0, &tg.ab.targets, &tg.ab.weights},
        {Channel::GradR, 0, &tg.grads_r, nullptr},
        {Channel::GradT, 0, &tg.grads_t, nullptr},
        {Channel::Phi, 0, &tg.phi[0].targets, &tg.phi[0].weights},
        {Channel::Phi, 1, &tg.phi[1].targets, &tg.phi[1].weights},
        {Channel::Phi, 2, &tg.phi[2].targets, &tg.phi[2].weights},
        {Channel::Phi, 3, &tg.phi[3].targets, &tg.phi[3].weights},
    };

    const std::size_t first = req.first_row, last = req.last_row;
    auto point = [&](std::size_t p) {
        core::vec<double> acc(n_sites, 0.0);
        const std::size_t a = p / n_wavs, w = p % n_wavs;
        const double lambda = stack.wavelengths[w];
        const std::span<const core::cplx> row = stack.indices.subspan(w * n_rows, n_rows);
        const core::cplx s = row[0] * stack.sin_theta[a];
        const core::cplx n_needle = req.needle_n_per_wav[w];
        bool any = false;
        for (const Fn& f : fns) any |= (f.weights ? (*f.weights)[p] : (*f.targets)[p]) != 0.0;
        if (!any) return acc;
        // Only the sine is known here: a lossy ambient still gets its real cosine.
        const auto entrance_cos =
            first == 0 ? std::optional(smatrix::optics::incident_cos(row[0], stack.sin_theta[a], smatrix::optics::kAngleUnknown))
                       : std::nullopt;
        auto both = smatrix::needle::build_stack_fields_both(first, last, row, stack.thicknesses, stack.rough_types,
                                                    stack.rough_vals, lambda, s, req.calc_s, req.calc_p, entrance_cos);
        const auto phases = smatrix::needle::depth_phases(*both[req.calc_s ? 0 : 1], hosts);
        for (std::size_t pi = 0; pi < 2; ++pi) {
            if (!both[pi]) continue;
            const Pol pol = pi == 0 ? Pol::s : Pol::p;
            const smatrix::needle::StackFields& fields = *both[pi];
            const auto slopes = smatrix::needle::needle_slopes_at(fields, pol, hosts, phases, s, lambda, n_needle);
            for (const Fn& f : fns) {
                const double level = (*f.targets)[p];
                const double weight = f.weights ? (*f.weights)[p] : 1.0;
                if ((f.weights ? weight : level) == 0.0) continue;
                const auto v = smatrix::needle::p_coherent_from_slopes(fields, pol, last, f.ch, f.element, slopes, level, weight);
                for (std::size_t j = 0; j < n_sites; ++j) acc[j] += v[j];
            }
        }
        return acc;
    };
    const auto per_point = core::pool::parallel_map<core::vec<double>>(P, kSerialPoints, point);
    core::vec<double> totals(n_sites, 0.0);
    for (std::size_t p = 0; p < P; ++p)
        for (std::size_t j = 0; j < n_sites; ++j) totals[j] += per_point[p][j];
    return totals;
}

std::optional<std::size_t> best_site(std::span<const double> totals) {
    std::optional<std::size_t> best;
    for (std::size_t j = 0; j < totals.size(); ++j) {
        if (!std::isfinite(totals[j])) continue;
        if (!best || totals[j] < totals[*best]) best = j;
    }
    return best;
}

}  // namespace orvenna::synthesis::pipeline
