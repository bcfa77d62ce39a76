// Simulation and scoring of design stacks on the context's grid.
//
// Every point solves the stack from the ambient (row 0) to the substrate as
// one coherent block. Thickness derivatives come from the stack fields: the
// slope of the block's r and t for a needle of the host's own index at the
// host's top face is the derivative with respect to the host's thickness, so
// dR = 2 Re(conj(r) dr) and dT = phi 2 Re(conj(t) dt), phi the flux factor of
// the transmitted power.
#include "smatrix/synthesis/evaluator.hpp"

#include <cmath>
#include <numbers>

#include "core/format.hpp"
#include "core/pool.hpp"
#include "smatrix/block/coherent_block.hpp"
#include "smatrix/needle/operator.hpp"
#include "smatrix/synthesis/messages.hpp"

namespace orvenna::smatrix::synthesis::evaluator {

namespace fmt = core::fmt;
using core::cplx;
using core::fail;
using core::Result;
using core::Status;
using merit::CurveId;
using optics::Pol;

namespace {

// Points below this run on the calling thread.
constexpr std::size_t kParallelPoints = 16;

// What one grid point hands back from the parallel section: amplitudes for phase demands, powers
// for the curves and, when films were asked for, their derivatives.
struct Pt {
    cplx t_s, t_p;
    double Rs, Rp, Ts, Tp;
    core::vec<double> deposits;  // s dR, p dR, s dT, p dT blocks of n_par
};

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

// Half the change of |a|^2 when a moves by b: a = 0.3 + 0.4i and b = 0.1 - 0.2i give 0.03 - 0.08 =
// -0.05, and the callers double it.
double re_conj_mul(cplx a, cplx b) { return a.real() * b.real() + a.imag() * b.imag(); }

}  // namespace

// Writes the parameter values into the film thicknesses, one x per parameter, so x must be at
// least as long as params. A bad film index stops the loop, and the films written before it keep
// their new values.
Status apply_params(std::vector<design_stack::LayerSpec>& films, std::span<const Param> params,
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
            // A span shares one total over its films: x = 100 with fractions 0.25, 0.5 and 0.25
            // sets 25, 50 and 25.
            films[p.films[k]].thickness = p.fractions[k] * x[i];
        }
    }
    return {};
}

SmatrixContext::SmatrixContext(std::span<const double> angles, std::span<const double> wl, MeritSpec spec_,
                               thick_opt::LmConfig lm_, double clamp_min_, double clamp_max_,
                               config::ThinLayerPolicy policy)
    : wavelengths(wl.begin(), wl.end()),
      angles_deg(angles.begin(), angles.end()),
      spec(std::move(spec_)),
      lm(lm_),
      clamp_min(clamp_min_),
      clamp_max(clamp_max_),
      thin_layer_policy(policy) {
    // Both tables run parallel to angles_deg, so simulate_inner can index them by angle number.
    sin_theta.reserve(angles.size());
    cos_theta.reserve(angles.size());
    for (double a : angles) {
        const double rad = (a * std::numbers::pi) / 180.0;
        sin_theta.push_back(std::sin(rad));
        cos_theta.push_back(std::cos(rad));
    }
}

Result<SimCurves> SmatrixContext::simulate(const DesignStack& stack) const {
    auto r = simulate_inner(stack, {});
    if (!r) return fail(std::move(r.error()));
    return std::move(r->curves);
}

// Solves each angle and wavelength pair, then copies the per-point results into one row per curve.
// The films list holds film indices, each of which must have a solver row; with an empty list no
// derivatives are formed and deposits stays empty.
Result<Simulated> SmatrixContext::simulate_inner(const DesignStack& stack, std::span<const std::size_t> films) const {
    const std::size_t n_wavs = wavelengths.size();
    // Rows of another grid would be read past their end.
    if (stack.num_wavs != n_wavs) return fail(fmt::format(msg::EVAL_STACK_GRID, stack.num_wavs, n_wavs));
    const design_stack::SolverArrays a = stack.solver_arrays();
    const std::size_t R = a.n_rows;
    // The block runs from row 0 to row R - 1, so it needs an ambient and a substrate, and R - 1
    // would wrap for an empty stack.
    if (R < 2) return fail(msg::EVAL_DEGENERATE);
    const std::size_t n_par = films.size();
    const std::size_t P = angles_deg.size() * n_wavs;

    const auto pts = core::pool::parallel_map<Pt>(P, kParallelPoints, [&](std::size_t p) {
        // Points are angle-major: with 5 wavelengths, p = 12 is angle 2, wavelength 2.
        const std::size_t ai = p / n_wavs;
        const std::size_t w = p % n_wavs;
        const double lam = wavelengths[w];
        // Indices are stored wavelength by wavelength, R rows at a time; with R = 4, wavelength 2
        // starts at entry 8.
        const std::span<const cplx> n_row(a.indices.data() + w * R, R);
        core::vec<cplx> inv(R);
        for (std::size_t j = 0; j < R; ++j) inv[j] = std::conj(n_row[j]) / std::norm(n_row[j]);
        // n sin(theta) is the same in every layer by Snell's law, so one value serves the whole
        // stack.
        const cplx nu = n_row[0] * sin_theta[ai];
        // The incident medium's cosine from the real angle, as the solver takes it.
        const cplx cos0 = optics::incident_cos(n_row[0], inv[0], sin_theta[ai], cos_theta[ai]);
        const block::BlockInput in{0, R - 1, n_row, inv, a.thicknesses, a.rough_types, a.rough_vals, lam, nu, cos0};
        const block::DualBlockResult b = block::solve_block_dual(in);
        Pt pt{b.s.tf, b.p.tf, b.s.R, b.p.R, b.s.Tf, b.p.Tf, {}};
        if (n_par == 0) return pt;
        // With 3 films, entries 0-2 hold s dR, 3-5 p dR, 6-8 s dT and 9-11 p dT.
        pt.deposits.assign(4 * n_par, 0.0);
        auto fields = needle::build_stack_fields_both(0, R - 1, n_row, a.thicknesses, a.rough_types, a.rough_vals,
                                                      lam, nu, true, true, cos0);
        for (const Pol pol : {Pol::s, Pol::p}) {
            const needle::StackFields& F = *fields[pol == Pol::s ? 0 : 1];
            const auto& block = F.left[F.end_idx];
            const double phi = needle::block_flux_factors(F, pol)[2];
            const std::size_t off = pol == Pol::s ? 0 : n_par;
            for (std::size_t k = 0; k < n_par; ++k) {
                // Row 0 is the ambient, so film 0 sits in row 1.
                const std::size_t row = films[k] + 1;
                const needle::Slopes d = needle::needle_slopes4_ddz(F, row, pol, nu, 0.0, n_row[row], lam);
                // d[0] is the slope of rf and d[2] that of tf; reflected power needs no flux
                // factor because it travels in the incident medium.
                pt.deposits[off + k] = 2.0 * re_conj_mul(block.rf, d[0]);
                pt.deposits[2 * n_par + off + k] = phi * (2.0 * re_conj_mul(block.tf, d[2]));
            }
        }
        return pt;
    });

    Simulated out{SimCurves(merit::make_buffer(std::span<const double>(angles_deg)),
                            merit::make_buffer(std::span<const double>(wavelengths))),
                  std::nullopt};
    if (n_par > 0) {
        // Flattened with one row per point and one column per film: p = 2, k = 1 with 3 films
        // lands at entry 7.
        jacobian::CurveDeposits d;
        d.n_points = P;
        d.n_par = n_par;
        for (auto* v : {&d.d_rs, &d.d_rp, &d.d_ts, &d.d_tp}) v->resize(P * n_par);
        for (std::size_t p = 0; p < P; ++p) {
            const auto& dep = pts[p].deposits;
            // Guards the reads below, which reach entry 4 * n_par - 1.
            if (dep.size() != 4 * n_par) return fail(fmt::format(msg::EVAL_DEPOSITS, 4 * n_par));
            for (std::size_t k = 0; k < n_par; ++k) {
                d.d_rs[p * n_par + k] = dep[k];
                d.d_rp[p * n_par + k] = dep[n_par + k];
                d.d_ts[p * n_par + k] = dep[2 * n_par + k];
                d.d_tp[p * n_par + k] = dep[3 * n_par + k];
            }
        }
        out.deposits = std::move(d);
    }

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
    // The complex rows cost two more arrays, so they are stored only when a target reads phase;
    // the key Ts then has both a power row and an amplitude row.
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
        // The middle wavelength stands for the whole grid: 5 wavelengths pick index 2. Entry w_mid
        // * R is the ambient there, and the last one of that row is the substrate.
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

}  // namespace orvenna::smatrix::synthesis::evaluator
