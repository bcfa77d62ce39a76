// Bounded Levenberg-Marquardt (backend "builtin").
//
// Each outer iteration factorises J = QR once; every trial then solves the
// small damped problem min |R p + (Q^T r)_n|^2 + lambda |D p|^2 with the
// column scaling D_j = |J e_j| (Moré, "The Levenberg-Marquardt algorithm:
// implementation and theory", Numerical Analysis, LNM 630, 1978), falling back
// to the normal equations when J cannot be factorised. Bounds are kept by
// vetoing step components that push through an active bound and clipping the
// trial point, so a parameter may end exactly on its bound. The damping
// follows the gain ratio by Nielsen's rule (Nielsen, "Damping parameter in
// Marquardt's method", IMM-REP-1999-05) or a fixed up/down ladder. The caller's
// interrupt poll is asked before every Jacobian and every trial point, so a
// long refinement stops within one residual evaluation.
//
// The cost test also holds where the damping, not the problem, has made the
// step small: with fewer residuals than parameters (one colour row) the
// scaled step gives the weakest column the longest move, the model fails
// along it, the damping climbs by the gain-ratio ladder and the next accepted
// step reduces the cost by almost nothing at a point that is far from
// stationary. Such a stop is reported as Stalled, not as Cost.
#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "lsq/messages.hpp"
#include "lsq/kernels.hpp"
#include "lsq/levenberg_marquardt.hpp"

namespace orvenna::lsq {

namespace {

constexpr double kLambdaMax = 1e18;    // damping beyond this: the model no longer helps
constexpr std::uint64_t kMaxTrials = 40;  // trials per outer iteration
constexpr double kColumnFloor = 1e-14;    // floor of the squared column norms in D
constexpr double kStationarySlope = 1e3;  // relative slope, in units of sqrt(ftol), of a cost stop

const JacobianMessages kMessages{
    [](std::size_t rows, std::size_t entries, std::size_t m) {
        return core::fmt::format(msg::LM_JACOBIAN_SHAPE, rows, rows == 0 ? 0 : entries / rows, m);
    },
    [](std::size_t, std::size_t) { return std::string(msg::JACOBIAN_RESIDUAL_LENGTH); }};

// Holds at zero every step component that pushes through the bound its
// parameter sits on. The free components are then solved again with the held
// ones fixed (the damped normal equations of the free columns): the step of
// the full problem would move them to where they fit only together with the
// held ones, and the iterates would crawl along the bound. Repeats while the
// new step pushes another parameter through its bound.
void veto_through_bounds(std::span<const double> x, std::span<const double> lower, std::span<const double> upper,
                         std::span<const double> J, std::span<const double> g, std::span<const double> D,
                         std::size_t m, std::size_t n, double lambda, std::span<double> p) {
    core::vec<unsigned char> held(n, 0);
    for (;;) {
        bool newly_held = false;
        for (std::size_t j = 0; j < n; ++j) {
            if ((x[j] <= lower[j] && p[j] < 0.0) || (x[j] >= upper[j] && p[j] > 0.0)) {
                p[j] = 0.0;
                if (!held[j]) newly_held = true;
                held[j] = 1;
            }
        }
        if (!newly_held) return;
        core::vec<std::size_t> free;
        for (std::size_t j = 0; j < n; ++j)
            if (!held[j]) free.push_back(j);
        const std::size_t nf = free.size();
        if (nf == 0) return;
        core::vec<double> Jf(m * nf), gf(nf), Df(nf), pf(nf);
        for (std::size_t k = 0; k < nf; ++k) {
            for (std::size_t i = 0; i < m; ++i) Jf[i * nf + k] = J[i * n + free[k]];
            gf[k] = g[free[k]];
            Df[k] = D[free[k]];
        }
        if (!normal_equation_step(Jf, gf, Df, m, nf, lambda, pf)) return;
        for (std::size_t k = 0; k < nf; ++k) p[free[k]] = pf[k];
    }
}

// Whether the cost test may report convergence for the step from x, where
// J^T r = g and the sum of squares is `cost`, to x_new. Near a minimum S* with curvature H in the
// variables u = x / max(|x|, 1), a point whose relative excess (S - S*) / S
// is e has a relative slope |dS/du| / S of about sqrt(2 e H / S): once the
// reductions fall below ftol, slopes of a few sqrt(ftol) remain (ten to a
// hundred times sqrt(ftol) on thin-film merits). A slope 1000 times
// sqrt(ftol) or more means the reductions were small because the steps were.
// Components held on a bound (at either point) by a gradient pointing out of
// the box do not count: the bound, not the cost, stops them.
bool stationary_for_cost_stop(std::span<const double> x, std::span<const double> x_new, std::span<const double> g,
                              std::span<const double> lower, std::span<const double> upper, double cost,
                              double ftol) {
    const double limit = kStationarySlope * std::sqrt(ftol) * cost;
    for (std::size_t j = 0; j < x.size(); ++j) {
        if ((std::min(x[j], x_new[j]) <= lower[j] && g[j] > 0.0) ||
            (std::max(x[j], x_new[j]) >= upper[j] && g[j] < 0.0))
            continue;
        // dS/dx_j = 2 g_j
        if (2.0 * std::fabs(g[j]) * std::max(std::fabs(x[j]), 1.0) > limit) return false;
    }
    return true;
}

}  // namespace

core::Result<LmReport> levenberg_marquardt(const ResidualFn& residual, JacobianSource& source,
                                           std::span<const double> x0, std::span<const double> lower,
                                           std::span<const double> upper, const LmConfig& cfg) {
    const std::size_t n = x0.size();
    if (lower.size() != n || upper.size() != n) return core::fail(msg::LM_BOUND_LENGTH);
    for (std::size_t j = 0; j < n; ++j)
        if (!(lower[j] <= x0[j] && x0[j] <= upper[j]))
            return core::fail(core::fmt::format(msg::LM_X0_OUTSIDE, j, x0[j], lower[j], upper[j]));

    LmReport rep;
    rep.backend = OptimizerBackend{OptimizerBackend::Builtin};
    rep.x.assign(x0.begin(), x0.end());
    core::vec<double> r;
    if (auto s = residual(rep.x, r); !s) return core::fail(std::move(s.error()));
    const std::size_t m = r.size();
    rep.cost = sum_sq(r);
    rep.evals = 1;
    double lambda = cfg.lambda_init;
    double nu = 2.0;
    if (cfg.max_iterations == 0) {
        rep.termination = LmTermination::MaxIterations;
        return rep;
    }

    core::vec<double> J, D(n), c(n), QR, qtr, p(n), xt(n), d(n), rt;
    for (;;) {
        if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
        if (auto s = request_jacobian(residual, source, rep.x, r, lower, upper, J, rep.evals, rep.analytic_jacobians,
                                      kMessages);
            !s)
            return core::fail(std::move(s.error()));

        const core::vec<double> g = jt_times(J, r, m, n);
        std::fill(c.begin(), c.end(), 0.0);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) c[j] += J[i * n + j] * J[i * n + j];
        for (std::size_t j = 0; j < n; ++j) D[j] = std::sqrt(std::fmax(c[j], kColumnFloor));

        // Gradient tests, before any step: the plain one, then the one that
        // does not change when residuals or parameters are rescaled.
        double G = 0.0;
        for (double gj : g) G = std::fmax(G, std::fabs(gj));
        if (G < cfg.gtol) {
            rep.termination = LmTermination::Gradient;
            return rep;
        }
        if (cfg.gtol_scale_invariant) {
            double s = 0.0;
            if (rep.cost > 0.0)
                for (std::size_t j = 0; j < n; ++j)
                    if (c[j] > 0.0) s = std::fmax(s, std::fabs(g[j]) / (std::sqrt(rep.cost) * std::sqrt(c[j])));
            if (s <= cfg.gtol) {
                rep.termination = LmTermination::Gradient;
                return rep;
            }
        }

        // One factorisation per outer iteration; without it (fewer residuals
        // than parameters, a dead or non-finite column) every trial uses the
        // normal equations.
        QR.assign(J.begin(), J.end());
        qtr.assign(r.begin(), r.end());
        const bool factorised = static_cast<bool>(householder_qr_in_place(QR, qtr, m, n));

        for (std::uint64_t t = 0;;) {
            // Also catches a factorisation or step solve that stopped for it.
            if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
            if (rep.evals >= cfg.max_evals) {
                rep.termination = LmTermination::Stalled;
                return rep;
            }
            ++t;
            const bool stalled_by_trials = t == kMaxTrials;

            bool solved = factorised && solve_damped_step(QR, qtr, n, D, lambda, p);
            if (!solved) solved = static_cast<bool>(normal_equation_step(J, g, D, m, n, lambda, p));
            if (!solved) {
                lambda *= cfg.lambda_up;
                if (lambda > kLambdaMax || stalled_by_trials) {
                    rep.termination = LmTermination::Stalled;
                    return rep;
                }
                continue;
            }

            veto_through_bounds(rep.x, lower, upper, J, g, D, m, n, lambda, p);
            bool moved = false;
            for (std::size_t j = 0; j < n; ++j) {
                xt[j] = std::clamp(rep.x[j] + p[j], lower[j], upper[j]);
                d[j] = xt[j] - rep.x[j];
                moved = moved || d[j] != 0.0;
            }
            if (!moved) {
                if (lambda > kLambdaMax) {
                    rep.termination = LmTermination::Stalled;
                    return rep;
                }
                lambda *= cfg.lambda_up;
                if (stalled_by_trials) {
                    rep.termination = LmTermination::Stalled;
                    return rep;
                }
                continue;
            }

            if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
            // Reduction the linear model at x promises for the actual step d.
            const double predicted = -2.0 * dot(g, d) - sum_sq(mat_vec(J, d, m, n));

            const auto evaluated = residual(xt, rt);
            ++rep.evals;
            if (!evaluated) {
                lambda *= cfg.lambda_up;
                if (stalled_by_trials) {
                    rep.termination = LmTermination::Stalled;
                    return rep;
                }
                continue;
            }
            if (rt.size() != m) return core::fail(msg::JACOBIAN_RESIDUAL_LENGTH);

            const double cost_t = sum_sq(rt);
            if (!(cost_t < rep.cost)) {
                if (cfg.damping == LmDamping::GainRatio) {
                    lambda *= nu;
                    nu *= 2.0;
                } else {
                    lambda *= cfg.lambda_up;
                }
                if (lambda > kLambdaMax || stalled_by_trials) {
                    rep.termination = LmTermination::Stalled;
                    return rep;
                }
                continue;
            }

            const double actual = rep.cost - cost_t;
            if (!(predicted > 0.0)) {
                rep.gain_ratio = std::nan("");
                lambda /= cfg.lambda_down;
            } else {
                const double rho = actual / predicted;
                rep.gain_ratio = rho;
                if (cfg.damping == LmDamping::Fixed) {
                    lambda /= cfg.lambda_down;
                } else {
                    const double u = 2.0 * rho - 1.0;
                    const double factor = 1.0 - u * u * u;
                    lambda *= std::isnan(factor) ? 1.0 / 3.0 : std::max(factor, 1.0 / 3.0);
                    nu = 2.0;
                }
            }

            const double old_cost = rep.cost;
            std::swap(rep.x, xt);
            std::swap(r, rt);
            rep.cost = cost_t;
            const double den = std::max(std::fabs(old_cost), 1e-300);
            if (actual / den < cfg.ftol && 0.0 <= predicted / den && predicted / den < cfg.ftol) {
                // g was taken at the previous point, now in xt.
                rep.termination = stationary_for_cost_stop(xt, rep.x, g, lower, upper, den, cfg.ftol)
                                      ? LmTermination::Cost
                                      : LmTermination::Stalled;
                return rep;
            }
            if (std::sqrt(sum_sq(d)) <= cfg.xtol * (cfg.xtol + std::sqrt(sum_sq(rep.x)))) {
                rep.termination = LmTermination::Step;
                return rep;
            }
            if (rep.evals >= cfg.max_evals) {
                rep.termination = LmTermination::MaxIterations;
                return rep;
            }
            break;
        }
        if (++rep.iterations == cfg.max_iterations) {
            rep.termination = LmTermination::MaxIterations;
            return rep;
        }
    }
}

}  // namespace orvenna::lsq
