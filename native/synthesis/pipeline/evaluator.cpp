// Simulation and scoring of design stacks on the context's grid.
//
// Every point solves the stack from the ambient (row 0) to the substrate as
// one coherent block. Thickness derivatives come from the stack fields: the
// slope of the block's r and t for a needle of the host's own index at the
// host's top face is the derivative with respect to the host's thickness, so
// dR = 2 Re(conj(r) dr) and dT = phi 2 Re(conj(t) dt), phi the flux factor of
// the transmitted power. All films of a point come from one pass over its
// rows (needle/thickness.hpp), eight points at a time, in storage each
// worker reuses batch to batch.
#include "synthesis/pipeline/evaluator.hpp"

#include <cmath>
#include <numbers>

#include "core/format.hpp"
#include "core/pool.hpp"
#include "smatrix/block/coherent_block.hpp"
#include "smatrix/block/coherent_block_batch.hpp"
#include "smatrix/needle/thickness.hpp"
#include "synthesis/merit/grid_coverage.hpp"
#include "synthesis/pipeline/messages.hpp"

namespace orvenna::synthesis::pipeline {

namespace fmt = core::fmt;
using core::cplx;
using core::fail;
using core::Result;
using core::Status;
using merit::CurveId;

namespace {

// Points below this run on the calling thread.
constexpr std::size_t kParallelPoints = 16;
// Reciprocal indices (rows x wavelengths) below this are formed on the
// calling thread: a few microseconds, less than waking the pool costs.
constexpr std::size_t kParallelReciprocals = 1 << 16;

bool any_phase(const MeritSpec& spec) {
    for (const auto& t : spec.targets)
        if (t.phase) return true;
    return false;
}

bool any_differential(const MeritSpec& spec) {
    for (const auto& t : spec.targets)
        if (t.differential_passes) return true;
    return false;
}

double re_conj_mul(cplx a, cplx b) { return a.real() * b.real() + a.imag() * b.imag(); }

}  // namespace

Status apply_params(std::vector<design::LayerSpec>& films, std::span<const Param> params,
                    std::span<const double> x) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        if (!p.is_span()) {
            if (p.films[0] >= films.size()) return fail(fmt::format(msg::EVAL_FILM_RANGE, p.films[0]));
            films[p.films[0]].thickness = x[i];
            continue;
        }
        const std::size_t n = std::min(p.films.size(), p.fractions.size());
        for (std::size_t k = 0; k < n; ++k) {
            if (p.films[k] >= films.size()) return fail(fmt::format(msg::EVAL_FILM_RANGE, p.films[k]));
            films[p.films[k]].thickness = p.fractions[k] * x[i];
        }
    }
    return {};
}

SmatrixContext::SmatrixContext(std::span<const double> angles, std::span<const double> wl, MeritSpec spec_,
                               lsq::LmConfig lm_, double clamp_min_, double clamp_max_,
                               settings::ThinLayerPolicy policy)
    : wavelengths(wl.begin(), wl.end()),
      angles_deg(angles.begin(), angles.end()),
      spec(std::move(spec_)),
      lm(lm_),
      clamp_min(clamp_min_),
      clamp_max(clamp_max_),
      thin_layer_policy(policy) {
    sin_theta.reserve(angles.size());
    cos_theta.reserve(angles.size());
    for (double a : angles) {
        const double rad = (a * std::numbers::pi) / 180.0;
        sin_theta.push_back(std::sin(rad));
        cos_theta.push_back(std::cos(rad));
    }
}

Status check_grid(std::span<const double> angles_deg, std::span<const double> wavelengths) {
    if (angles_deg.empty() || wavelengths.empty()) return fail(msg::GRID_EMPTY);
    if (auto ok = merit::check_wavelength_grid(wavelengths, "wavelengths"); !ok) return ok;
    return merit::check_angle_grid(angles_deg, "angles_deg");
}

Result<CheckedContext> SmatrixContext::create(std::span<const double> angles, std::span<const double> wl,
                                              MeritSpec spec, lsq::LmConfig lm, double clamp_min, double clamp_max,
                                              settings::ThinLayerPolicy policy) {
    if (auto ok = check_grid(angles, wl); !ok) return fail(std::move(ok.error()));
    auto coverage = merit::check_grid_coverage(spec, angles, wl);
    if (!coverage) return fail(std::move(coverage.error()));
    return CheckedContext{SmatrixContext(angles, wl, std::move(spec), lm, clamp_min, clamp_max, policy),
                          std::move(*coverage)};
}

Result<SimCurves> SmatrixContext::simulate(const DesignStack& stack) const {
    auto r = simulate_inner(stack, {});
    if (!r) return fail(std::move(r.error()));
    return std::move(r->curves);
}

Result<design::SolverArrays> SmatrixContext::solver_arrays_of(const DesignStack& stack) const {
    // Rows of another grid would be read past their end.
    if (stack.num_wavs != wavelengths.size())
        return fail(fmt::format(msg::EVAL_STACK_GRID, stack.num_wavs, wavelengths.size()));
    design::SolverArrays a = stack.solver_arrays();
    if (a.n_rows < 2) return fail(msg::EVAL_DEGENERATE);
    return a;
}

void SmatrixContext::solve_points(const design::SolverArrays& a, std::span<const std::size_t> films,
                                  std::span<PointResult> pts, CurveDeposits* dep,
                                  std::span<const std::uint8_t> wanted) const {
    const std::size_t n_wavs = wavelengths.size();
    const std::size_t R = a.n_rows;
    const std::size_t P = angles_deg.size() * n_wavs;
    const std::size_t n_par = dep ? films.size() : 0;
    std::vector<std::size_t> rows;
    if (dep) {
        dep->n_points = P;
        dep->n_par = n_par;
        for (auto* v : {&dep->d_rs, &dep->d_rp, &dep->d_ts, &dep->d_tp}) v->resize(P * n_par);
        for (std::size_t f : films) rows.push_back(f + 1);
    }
    // The reciprocal indices depend on the wavelength alone: once for all angles.
    core::vec<cplx> inverses(a.indices.size());
    core::pool::parallel_chunks(inverses.size(), kParallelReciprocals, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) inverses[i] = std::conj(a.indices[i]) / std::norm(a.indices[i]);
    });
    // What a point solves with: its wavelength's rows, the invariant and the
    // incident medium's cosine from the real angle, as the solver takes it.
    struct Point {
        double lam;
        std::span<const cplx> n_row, inv;
        cplx nu, cos0;
    };
    auto point_at = [&](std::size_t p) {
        const std::size_t ai = p / n_wavs;
        const std::size_t w = p % n_wavs;
        Point pt{wavelengths[w],
                 std::span<const cplx>(a.indices.data() + w * R, R),
                 std::span<const cplx>(inverses.data() + w * R, R),
                 {},
                 {}};
        pt.nu = pt.n_row[0] * sin_theta[ai];
        pt.cos0 = smatrix::optics::incident_cos(pt.n_row[0], pt.inv[0], sin_theta[ai], cos_theta[ai]);
        return pt;
    };
    // The curves come from the batch solver, whose every lane gives the bits
    // of the one-point coherent block solve; it shares what the films of one
    // material have in common.
    smatrix::block::SharePlan share;
    if (!pts.empty())
        share = smatrix::block::plan_sharing(
            smatrix::block::same_materials(R, n_wavs, [&](std::size_t k) { return a.indices.data() + k * R; }), a.thicknesses,
            a.rough_types);
    // Each point writes its own result and its own slice of the deposits. The
    // pool takes whole batches, so that only the last one can run short.
    constexpr std::size_t W = smatrix::block::kBatch;
    const std::size_t n_batches = (P + W - 1) / W;
    core::pool::parallel_chunks(n_batches, kParallelPoints / W, [&](std::size_t first, std::size_t last) {
        const std::size_t begin = first * W, end = std::min(P, last * W);
        if (!pts.empty()) {
            smatrix::block::BatchSolver solver(share, smatrix::block::Pols::both);
            smatrix::block::BatchInput in{};
            in.thicknesses = a.thicknesses;
            in.roughness_types = a.rough_types;
            in.roughness_values = a.rough_vals;
            smatrix::block::BlockResult bs[W], bp[W];
            for (std::size_t p0 = begin; p0 < end; p0 += W) {
                // Lanes past the chunk's end repeat its last point.
                const std::size_t n = std::min(W, end - p0);
                for (std::size_t l = 0; l < W; ++l) {
                    const Point pt = point_at(p0 + std::min(l, n - 1));
                    in.index_row[l] = pt.n_row.data();
                    in.inv_index_row[l] = pt.inv.data();
                    in.lam[l] = pt.lam;
                    in.s[l] = pt.nu;
                    in.entrance_cos[l] = pt.cos0;
                }
                solver.begin_batch(in);
                solver.solve_block(0, R - 1, bs, bp);
                for (std::size_t l = 0; l < n; ++l)
                    pts[p0 + l] = PointResult{bs[l].tf, bp[l].tf, bs[l].R, bp[l].R, bs[l].Tf, bp[l].Tf};
            }
        }
        if (n_par == 0) return;
        // The deposits of the wanted points, eight at a time (lanes past the
        // last point repeat it).
        smatrix::needle::ThicknessBatch batch;
        smatrix::needle::ThicknessBatchInput in{};
        in.thicknesses = a.thicknesses;
        in.rough_types = a.rough_types;
        in.rough_vals = a.rough_vals;
        std::size_t lane_point[smatrix::needle::kThicknessBatch];
        std::size_t filled = 0;
        auto flush = [&] {
            for (std::size_t l = filled; l < smatrix::needle::kThicknessBatch; ++l) {
                in.index_row[l] = in.index_row[filled - 1];
                in.lam[l] = in.lam[filled - 1];
                in.s[l] = in.s[filled - 1];
                in.entrance_cos[l] = in.entrance_cos[filled - 1];
            }
            const auto& slopes = batch.run(in, R - 1, rows);
            for (std::size_t l = 0; l < filled; ++l) {
                // dR = 2 Re(conj(r) dr), dT = phi 2 Re(conj(t) dt) per film.
                const smatrix::needle::ThicknessSlopes& sl = slopes[l];
                const std::size_t off = lane_point[l] * n_par;
                for (std::size_t k = 0; k < n_par; ++k) {
                    const smatrix::needle::ThicknessSlopes::Row& d = sl.rows[k];
                    dep->d_rs[off + k] = 2.0 * re_conj_mul(sl.r[0], d.dr[0]);
                    dep->d_rp[off + k] = 2.0 * re_conj_mul(sl.r[1], d.dr[1]);
                    dep->d_ts[off + k] = sl.flux_tf[0] * (2.0 * re_conj_mul(sl.tf[0], d.dtf[0]));
                    dep->d_tp[off + k] = sl.flux_tf[1] * (2.0 * re_conj_mul(sl.tf[1], d.dtf[1]));
                }
            }
            filled = 0;
        };
        for (std::size_t p = begin; p < end; ++p) {
            if (!wanted.empty() && !wanted[p]) continue;
            const Point pt = point_at(p);
            in.index_row[filled] = pt.n_row.data();
            in.lam[filled] = pt.lam;
            in.s[filled] = pt.nu;
            in.entrance_cos[filled] = pt.cos0;
            lane_point[filled++] = p;
            if (filled == smatrix::needle::kThicknessBatch) flush();
        }
        if (filled > 0) flush();
    });
}

Status SmatrixContext::deposits(const DesignStack& stack, std::span<const std::size_t> films,
                                std::span<const std::uint8_t> wanted, CurveDeposits& out) const {
    auto a = solver_arrays_of(stack);
    if (!a) return fail(std::move(a.error()));
    if (!wanted.empty() && wanted.size() != angles_deg.size() * wavelengths.size())
        return fail(fmt::format(msg::EVAL_WANTED_POINTS, wanted.size(), angles_deg.size() * wavelengths.size()));
    solve_points(*a, films, {}, &out, wanted);
    return {};
}

Result<Simulated> SmatrixContext::simulate_inner(const DesignStack& stack, std::span<const std::size_t> films) const {
    auto arrays = solver_arrays_of(stack);
    if (!arrays) return fail(std::move(arrays.error()));
    const design::SolverArrays& a = *arrays;
    const std::size_t R = a.n_rows;
    const std::size_t n_wavs = wavelengths.size();
    const std::size_t P = angles_deg.size() * n_wavs;
    core::vec<PointResult> pts(P);
    Simulated out{SimCurves(merit::make_buffer(std::span<const double>(angles_deg)),
                            merit::make_buffer(std::span<const double>(wavelengths))),
                  std::nullopt};
    if (!films.empty()) out.deposits.emplace();
    solve_points(a, films, pts, out.deposits ? &*out.deposits : nullptr);

    core::vec<double> rs(P), rp(P), ts(P), tp(P), ru(P), tu(P);
    for (std::size_t p = 0; p < P; ++p) {
        rs[p] = pts[p].Rs;
        rp[p] = pts[p].Rp;
        ts[p] = pts[p].Ts;
        tp[p] = pts[p].Tp;
        // Unpolarised light: the mean of the two polarisations' powers.
        ru[p] = (pts[p].Rs + pts[p].Rp) * 0.5;
        tu[p] = (pts[p].Ts + pts[p].Tp) * 0.5;
    }
    SimCurves& sim = out.curves;
    sim.row(CurveId::Rs) = merit::make_buffer(std::move(rs));
    sim.row(CurveId::Rp) = merit::make_buffer(std::move(rp));
    sim.row(CurveId::Ts) = merit::make_buffer(std::move(ts));
    sim.row(CurveId::Tp) = merit::make_buffer(std::move(tp));
    sim.row(CurveId::Ru) = merit::make_buffer(std::move(ru));
    sim.row(CurveId::Tu) = merit::make_buffer(std::move(tu));
    if (any_phase(spec)) {
        core::vec<cplx> zs(P), zp(P);
        for (std::size_t p = 0; p < P; ++p) {
            zs[p] = pts[p].t_s;
            zp[p] = pts[p].t_p;
        }
        sim.complex_row(CurveId::Ts) = std::make_shared<const core::vec<cplx>>(std::move(zs));
        sim.complex_row(CurveId::Tp) = std::make_shared<const core::vec<cplx>>(std::move(zp));
    }
    if (any_differential(spec)) {
        double total = 0.0;
        for (double t : a.thicknesses) total += t;
        const std::size_t w_mid = n_wavs / 2;
        sim.total_d = total;
        sim.n_front = a.indices[w_mid * R].real();
        sim.n_back = a.indices[w_mid * R + R - 1].real();
    }
    return out;
}

double SmatrixContext::merit_of(const SimCurves& sim) const { return spec.merit(sim, kMissingCurvePenalty); }

Result<double> SmatrixContext::evaluate_merit(const DesignStack& stack) const {
    auto sim = simulate(stack);
    if (!sim) return fail(std::move(sim.error()));
    return merit_of(*sim);
}

Result<double> SmatrixContext::optimize_thicknesses(DesignStack& stack) {
    auto r = optimize_thicknesses_report(stack);
    if (!r) return fail(std::move(r.error()));
    return r->merit;
}

}  // namespace orvenna::synthesis::pipeline
