// Thickness refinement: the optimisable thicknesses of a design stack as a
// bounded least-squares problem, solved by the configured backend, written
// back, clamped under the thin-layer policy and scored.
//
// The analytic Jacobian chains the merit's sensitivities (d residual / d curve
// value at grid points) with the simulation's thickness deposits (d curve /
// d film thickness): J = S D, then folded over the parameters (a span's
// column is the fraction-weighted sum of its rows' columns). Residual rows
// without an analytic form (colour and phase demands) make the source answer
// "not available", and the optimiser differences instead.
//
// The optimisers ask for a Jacobian at the point whose residuals they have
// just evaluated; the residual function keeps that simulation, so a Jacobian
// costs no simulation of its own: only one pass over the rows of each point
// some residual reads, for the deposits of every film at once.
#include <algorithm>

#include "core/format.hpp"
#include "synthesis/pipeline/evaluator.hpp"
#include "synthesis/pipeline/messages.hpp"
#include "lsq/dispatch.hpp"

namespace orvenna::synthesis::pipeline {

namespace fmt = core::fmt;
using core::fail;
using core::Result;
using core::Status;
using merit::CurveId;

std::vector<Param> build_params(const DesignStack& stack) {
    std::vector<Param> params;
    for (const auto& s : stack.spans) {
        if (stack.rescaled_whole(s)) {
            Param p;
            double total = 0.0;
            for (std::size_t r = s.bulk_start; r < s.end; ++r) total += stack.films[r].thickness;
            for (std::size_t r = s.bulk_start; r < s.end; ++r) {
                p.films.push_back(r);
                p.fractions.push_back(stack.films[r].thickness / total);
            }
            params.push_back(std::move(p));
            continue;
        }
        for (std::size_t r = s.bulk_start; r < s.end; ++r)
            if (stack.films[r].optimize) params.push_back(Param{{r}, {}});
    }
    return params;
}

namespace {

double param_value(const DesignStack& stack, const Param& p) {
    if (!p.is_span()) return stack.films[p.films[0]].thickness;
    double t = 0.0;
    for (std::size_t r : p.films) t += stack.films[r].thickness;
    return t;
}

// The flat film list of the parameters, in parameter order.
std::vector<std::size_t> flat_films(std::span<const Param> params) {
    std::vector<std::size_t> out;
    for (const Param& p : params) out.insert(out.end(), p.films.begin(), p.films.end());
    return out;
}

Status residuals_at(const SmatrixContext& ctx, const DesignStack& base, std::span<const Param> params,
                    std::span<const double> x, core::vec<double>& out, LastSimulation* last) {
    DesignStack trial = base;
    if (auto st = apply_params(trial.films, params, x); !st) return st;
    auto sim = ctx.simulate(trial);
    if (!sim) return fail(std::move(sim.error()));
    if (last) last->store(x, *sim);
    if (auto missing = ctx.spec.residuals(*sim, out))
        return fail(fmt::format(msg::EVAL_MISSING_CURVE, merit::name(*missing)));
    return {};
}

}  // namespace

void LastSimulation::store(std::span<const double> x, const SimCurves& curves) {
    const std::lock_guard lock(mutex_);
    x_.assign(x.begin(), x.end());
    curves_ = curves;
}

std::optional<SimCurves> LastSimulation::find(std::span<const double> x) const {
    const std::lock_guard lock(mutex_);
    if (!curves_ || !std::equal(x.begin(), x.end(), x_.begin(), x_.end())) return std::nullopt;
    return curves_;
}

lsq::ResidualFn refinement_residuals(const SmatrixContext& ctx, const DesignStack& base,
                                           std::vector<Param> params, LastSimulation* last) {
    return [&ctx, &base, params = std::move(params), last](std::span<const double> x, core::vec<double>& r) {
        return residuals_at(ctx, base, params, x, r, last);
    };
}

Result<std::optional<std::size_t>> DepositJacobian::fill(std::span<const double> x, core::vec<double>& J) {
    DesignStack trial = stack_;
    if (auto st = apply_params(trial.films, params_, x); !st) return fail(std::move(st.error()));
    const std::vector<std::size_t> flat = flat_films(params_);
    if (flat.empty()) return fail(msg::JAC_NO_FILMS);
    for (std::size_t f : flat)
        if (f >= trial.films.size()) return fail(fmt::format(msg::JAC_FILM_RANGE, f));
    // The curves of a point the residual function has just simulated are
    // bit for bit those of simulating it again. The deposits are formed
    // only once the merit has proved expressible.
    std::optional<SimCurves> curves = last_ ? last_->find(x) : std::nullopt;
    if (!curves) {
        auto sim = ctx_.simulate(trial);
        if (!sim) return fail(std::move(sim.error()));
        curves = std::move(*sim);
    }
    merit::Sensitivities sens;
    if (auto missing = ctx_.spec.sensitivities(*curves, sens))
        return fail(fmt::format(msg::EVAL_MISSING_CURVE, merit::name(*missing)));
    if (!sens.expressible) return std::optional<std::size_t>{};
    // Deposits only where some residual reads the curves.
    const std::size_t n_points = curves->n_points();
    core::vec<std::uint8_t> wanted(n_points, 0);
    for (const merit::SensitivityTerm& term : sens.terms)
        if (term.point < n_points) wanted[term.point] = 1;
    if (auto st = ctx_.deposits(trial, flat, wanted, deposits_); !st) return fail(std::move(st.error()));
    const CurveDeposits& d = deposits_;
    if (flat.size() != d.n_par) return fail(fmt::format(msg::JAC_MAP_MISMATCH, flat.size(), d.n_par));

    const std::size_t m = sens.rows;
    const std::size_t n = params_.size();
    const std::size_t n_par = d.n_par;
    J.assign(m * n, 0.0);
    // Terms arrive grouped by row, in row order.
    core::vec<double> g(n_par);
    std::size_t t = 0;
    for (std::size_t row = 0; row < m; ++row) {
        std::fill(g.begin(), g.end(), 0.0);
        for (; t < sens.terms.size() && sens.terms[t].residual == row; ++t) {
            const merit::SensitivityTerm& term = sens.terms[t];
            if (term.point >= d.n_points)
                return fail(fmt::format(msg::JAC_POINT_RANGE, row, term.point, d.n_points));
            const double* base = nullptr;
            const double* other = nullptr;  // the p half of an unpolarised curve
            switch (term.curve) {
                case CurveId::Rs: base = d.d_rs.data(); break;
                case CurveId::Rp: base = d.d_rp.data(); break;
                case CurveId::Ts: base = d.d_ts.data(); break;
                case CurveId::Tp: base = d.d_tp.data(); break;
                case CurveId::Ru: base = d.d_rs.data(), other = d.d_rp.data(); break;
                case CurveId::Tu: base = d.d_ts.data(), other = d.d_tp.data(); break;
                default: return fail(fmt::format(msg::JAC_NO_DEPOSITS_FOR, merit::name(term.curve), row));
            }
            const std::size_t off = term.point * n_par;
            if (!other) {
                for (std::size_t k = 0; k < n_par; ++k) g[k] += term.coefficient * base[off + k];
            } else {
                // Ru = (Rs + Rp) / 2, so its slope is the mean of theirs.
                for (std::size_t k = 0; k < n_par; ++k)
                    g[k] += term.coefficient * ((base[off + k] + other[off + k]) * 0.5);
            }
        }
        std::size_t pos = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const Param& p = params_[j];
            if (!p.is_span()) {
                J[row * n + j] = g[pos++];
                continue;
            }
            double v = 0.0;
            for (std::size_t k = 0; k < p.films.size(); ++k) v += p.fractions[k] * g[pos++];
            J[row * n + j] = v;
        }
    }
    return std::optional<std::size_t>{m};
}

Result<Refinement> SmatrixContext::optimize_thicknesses_report(DesignStack& stack) {
    if (stack.num_wavs != wavelengths.size())
        return fail(fmt::format(msg::EVAL_STACK_GRID, stack.num_wavs, wavelengths.size()));
    std::vector<Param> params = build_params(stack);
    if (params.empty()) {
        auto m = evaluate_merit(stack);
        if (!m) return fail(std::move(m.error()));
        return Refinement{*m, std::nullopt};
    }
    const std::size_t n = params.size();
    const double lower_bound = thin_layer_policy.code == settings::ThinLayerPolicy::ClampUpAlways ? clamp_min : 0.0;
    const core::vec<double> lower(n, lower_bound);
    const core::vec<double> upper(n, clamp_max);
    core::vec<double> x0(n);
    // The start lies inside the optimiser's own bounds: a film below the
    // floor under "clamp_up_always" starts on the floor, one above the
    // ceiling on the ceiling, and is reported as capped.
    std::uint64_t capped_at_start = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double start = param_value(stack, params[j]);
        if (start > clamp_max) ++capped_at_start;
        x0[j] = std::clamp(start, lower_bound, clamp_max);
    }

    // The residual function and the Jacobian read a snapshot of the stack as
    // it was at the start; the stack itself changes only after the run.
    const DesignStack base = stack;
    const bool differenced = lm.jacobian == lsq::JacobianMode::Fd;
    LastSimulation last;
    const lsq::ResidualFn residual = refinement_residuals(*this, base, params, differenced ? nullptr : &last);
    lsq::NoJacobian none;
    DepositJacobian analytic(*this, base, params, &last);
    lsq::JacobianSource& source = differenced ? static_cast<lsq::JacobianSource&>(none) : analytic;
    auto report = lsq::run_optimizer(residual, source, x0, lower, upper, lm);
    if (!report) return fail(std::move(report.error()));

    if (auto st = apply_params(stack.films, params, report->x); !st) return fail(std::move(st.error()));
    auto clamped = stack.clamp_all_policy(thin_layer_policy, false, clamp_min, clamp_max);
    if (!clamped) return fail(std::move(clamped.error()));
    clamped->spans_capped += capped_at_start;
    clamp_report.merge(std::move(*clamped));
    auto m = evaluate_merit(stack);
    if (!m) return fail(std::move(m.error()));
    return Refinement{*m, std::move(*report)};
}

}  // namespace orvenna::synthesis::pipeline
