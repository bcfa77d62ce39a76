// Trust-region reflective least squares (Branch, Coleman & Li 1999).
//
// In the variables scaled by d = sqrt(v), v the Coleman-Li distance to the
// bound the anti-gradient points at, an outer iteration minimises the model
//   q(s_h) = 0.5 (|J_h s_h|^2 + s_h^T diag(g dv) s_h) + g_h . s_h
// inside the trust region |s_h| <= Delta. The subproblem is solved exactly
// through one QR factorisation of [J_h; diag(g dv)^(1/2)] and a Newton
// iteration on the Levenberg-Marquardt parameter (Moré 1978); a step that
// leaves the box is truncated at the first bound and compared with its
// reflection there and with the scaled anti-gradient step. The caller's
// interrupt poll is asked before every trial point and every Jacobian.
#include "lsq/trf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "lsq/messages.hpp"

namespace orvenna::lsq {

using lsq::LmConfig;
using lsq::LmReport;
using lsq::LmTermination;

namespace {

// Minimises half the sum of squared residuals in a finite box, holding its iterates just off the
// bounds. trust_region_reflective drives the rest: the gradient and bounds give a scaling, one QR
// of the scaled Jacobian serves all trials of an outer pass, and each trial goes through
// solve_lsq_trust_region, select_step and a residual evaluation. The Jacobian is renewed only
// after a trial lowers the cost. Delta and alpha carry over from trial to trial and pass to pass.
// Vectors ending in _h are in scaled variables, and multiplying a scaled step by d gives the real
// step.
constexpr double kInf = std::numeric_limits<double>::infinity();

using lsq::dot;

double norm(std::span<const double> v) { return std::sqrt(lsq::sum_sq(v)); }

// A quadratic t -> C + t (B + A t) along s from s0 (no s0: from 0).
struct Quadratic1d {
    // C is the value at t = 0, B the slope there and A half the second derivative.
    double A, B, C;
    double at(double t) const { return C + t * (B + A * t); }
};

// Expands q(s0 + t s) in powers of t, so a line search costs one or two products with J_h instead
// of one per t. With J_h = 1, diag_h = 0, g_h = -2 and s = s0 = 1 it gives A = 0.5, B = -1, C =
// -1.5; at t = 1 that is -2, which equals q(2).
Quadratic1d quadratic_1d(const ScaledModel& M, std::span<const double> s, std::span<const double> s0 = {}) {
    const core::vec<double> Js = mat_vec(M.J_h, s, M.m, M.n);
    double A = dot(Js, Js);
    for (std::size_t j = 0; j < M.n; ++j) A += M.diag_h[j] * s[j] * s[j];
    A *= 0.5;
    double B = dot(M.g_h, s);
    double C = 0.0;
    if (!s0.empty()) {
        const core::vec<double> Js0 = mat_vec(M.J_h, s0, M.m, M.n);
        B += dot(Js0, Js);
        double diag_ss0 = 0.0, diag_s0s0 = 0.0;
        for (std::size_t j = 0; j < M.n; ++j) {
            diag_ss0 += s0[j] * M.diag_h[j] * s[j];
            diag_s0s0 += M.diag_h[j] * s0[j] * s0[j];
        }
        B += diag_ss0;
        C = 0.5 * dot(Js0, Js0) + dot(M.g_h, s0) + 0.5 * diag_s0s0;
    }
    return {A, B, C};
}

// The model value q(s_h).
double evaluate_quadratic(const ScaledModel& M, std::span<const double> s) {
    // Must stay the same formula as C in quadratic_1d, since select_step compares values from
    // both.
    const core::vec<double> Js = mat_vec(M.J_h, s, M.m, M.n);
    double diag = 0.0;
    for (std::size_t j = 0; j < M.n; ++j) diag += M.diag_h[j] * s[j] * s[j];
    return 0.5 * (dot(Js, Js) + diag) + dot(M.g_h, s);
}

// Minimiser of y on [lo, hi] among hi, lo and the vertex, and its value.
std::pair<double, double> minimize_1d(const Quadratic1d& y, double lo, double hi) {
    double t = hi, best = y.at(hi);
    // On a tie the lower end wins, so a flat quadratic yields the shorter step.
    if (const double yl = y.at(lo); yl <= best) t = lo, best = yl;
    if (y.A != 0.0) {
        // The vertex counts only strictly inside the interval and when it is lower than both ends.
        // For t^2 - 2t on [0, 3] the ends give 0 and 3, the vertex t = 1 gives -1 and is taken.
        const double vertex = -0.5 * y.B / y.A;
        if (lo < vertex && vertex < hi)
            if (const double yv = y.at(vertex); yv < best) t = vertex, best = yv;
    }
    return {t, best};
}

// The two callbacks take m in different places: last for the shape, first for the length.
const lsq::JacobianMessages kMessages{
    [](std::size_t rows, std::size_t, std::size_t m) { return core::fmt::format(msg::TRF_JACOBIAN_SHAPE, rows, m); },
    [](std::size_t m, std::size_t rows) { return core::fmt::format(msg::TRF_RESIDUAL_LENGTH, m, rows); }};

}  // namespace

// f must be the residuals at this very x, because one-sided differences read them in place of a
// new evaluation.
core::Status fill_jacobian(const lsq::ResidualFn& residual, lsq::JacobianSource& source,
                           std::span<const double> x, std::span<const double> f, std::span<const double> lower,
                           std::span<const double> upper, core::vec<double>& J, std::uint64_t& evals,
                           std::uint64_t& analytic_jacobians) {
    return lsq::request_jacobian(residual, source, x, f, lower, upper, J, evals, analytic_jacobians, kMessages);
}

// Moves parameters off their bounds, where the Coleman-Li distance would be zero and could freeze
// them. A positive rstep is a margin relative to max(|bound|, 1); zero means the neighbouring
// double and also pulls back a point that rounding carried outside.
core::vec<double> make_strictly_feasible(std::span<const double> x, std::span<const double> lower,
                                         std::span<const double> upper, double rstep) {
    core::vec<double> out(x.begin(), x.end());
    for (std::size_t j = 0; j < x.size(); ++j) {
        const double lb = lower[j], ub = upper[j], xj = x[j];
        bool at_lower, at_upper;
        if (rstep == 0.0) {
            at_lower = xj <= lb;
            at_upper = !at_lower && xj >= ub;
        } else {
            // The fmin with the distance to the other bound makes the nearer bound win in a narrow
            // box. With rstep = 1e-10, a value on a lower bound of 200 moves to 200 + 2e-8.
            at_lower = std::isfinite(lb) && xj - lb <= std::fmin(ub - xj, rstep * std::max(std::fabs(lb), 1.0));
            at_upper = !at_lower && std::isfinite(ub) &&
                       ub - xj <= std::fmin(xj - lb, rstep * std::max(std::fabs(ub), 1.0));
        }
        if (at_lower)
            out[j] = rstep == 0.0 ? std::nextafter(lb, ub) : lb + rstep * std::max(std::fabs(lb), 1.0);
        else if (at_upper)
            out[j] = rstep == 0.0 ? std::nextafter(ub, lb) : ub - rstep * std::max(std::fabs(ub), 1.0);
        // A box narrower than the margin would be overshot, so its midpoint is used; with equal
        // bounds that is the bound itself.
        if (out[j] < lb || out[j] > ub) out[j] = 0.5 * (lb + ub);
    }
    return out;
}

// Descent raises x_j when g_j < 0, so the upper bound is the one that matters then, and the lower
// one when g_j > 0. For x = 2 in [0, 10] and g = -3, v = 8 and dv = -1. A zero gradient or an
// infinite bound keeps v = 1 and dv = 0, meaning no scaling.
Scaling cl_scaling_vector(std::span<const double> x, std::span<const double> g, std::span<const double> lower,
                          std::span<const double> upper) {
    Scaling s{core::vec<double>(x.size(), 1.0), core::vec<double>(x.size(), 0.0)};
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (g[j] < 0.0 && std::isfinite(upper[j])) {
            s.v[j] = upper[j] - x[j];
            s.dv[j] = -1.0;
        } else if (g[j] > 0.0 && std::isfinite(lower[j])) {
            s.v[j] = x[j] - lower[j];
            s.dv[j] = 1.0;
        }
    }
    return s;
}

BoundHit step_size_to_bound(std::span<const double> x, std::span<const double> s, std::span<const double> lower,
                            std::span<const double> upper) {
    const std::size_t n = x.size();
    core::vec<double> t(n, kInf);
    double t_min = kInf;
    for (std::size_t j = 0; j < n; ++j) {
        if (s[j] == 0.0) continue;
        // The larger quotient belongs to the bound ahead, whatever the sign of s. For x = 2 in [0,
        // 10] and s = -4 the quotients are 0.5 and -2, so the lower bound is met at t = 0.5.
        t[j] = std::max((lower[j] - x[j]) / s[j], (upper[j] - x[j]) / s[j]);
        t_min = std::fmin(t_min, t[j]);
    }
    BoundHit hit{t_min, core::vec<unsigned char>(n, 0)};
    // Exact equality works because t_min is a copy of one of the t values, and ties mark several
    // components. The s != 0 test keeps a zero step, where everything is infinite, from marking
    // them all.
    for (std::size_t j = 0; j < n; ++j) hit.hits[j] = s[j] != 0.0 && t[j] == t_min;
    return hit;
}

// Solves R^T y = b from the first row down, reading only the upper triangle of R; whatever a
// factorisation left below the diagonal has no influence. On failure the earlier entries of y are
// already written.
core::Status forward_substitute_transpose(std::span<const double> R, std::span<const double> b, std::size_t n,
                                          std::span<double> y) {
    for (std::size_t i = 0; i < n; ++i) {
        double t = b[i];
        for (std::size_t j = 0; j < i; ++j) t -= R[j * n + i] * y[j];
        const double rii = R[i * n + i];
        if (std::fabs(rii) < lsq::kSingularPivot || !std::isfinite(rii))
            return core::fail(msg::FORWARD_SUBSTITUTE_SINGULAR);
        y[i] = t / rii;
    }
    return {};
}

// Minimises |R p + uf| subject to |p| <= Delta. A Gauss-Newton step that fits is returned with
// alpha 0; otherwise alpha is sought so that |p(alpha)| = Delta, starting from the caller's value.
// With m < n the Gauss-Newton step is not tried.
core::Result<TrustStep> solve_lsq_trust_region(std::span<const double> R, std::span<const double> uf, std::size_t m,
                                               std::size_t n, double gnorm, double Delta, double alpha) {
    double dmax = 0.0, dmin = kInf;
    for (std::size_t j = 0; j < n; ++j) {
        dmax = std::fmax(dmax, std::fabs(R[j * n + j]));
        dmin = std::fmin(dmin, std::fabs(R[j * n + j]));
    }
    // |p(alpha)| is at most gnorm / alpha, so at this alpha the step already fits and the root
    // cannot lie above it.
    double alpha_upper = gnorm / Delta;
    const bool full_rank = m >= n && dmin > static_cast<double>(m) * 0x1p-52 * dmax;

    core::vec<double> p(n), q(n), neg_uf(n);
    for (std::size_t j = 0; j < n; ++j) neg_uf[j] = -uf[j];
    double alpha_lower = 0.0;
    if (full_rank) {
        // The Gauss-Newton step, when it fits.
        if (auto s = lsq::back_substitute(R, neg_uf, n, p); !s) return core::fail(std::move(s.error()));
        const double pn = norm(p);
        if (pn <= Delta) return TrustStep{std::move(p), 0.0};
        if (auto s = forward_substitute_transpose(R, p, n, q); !s) return core::fail(std::move(s.error()));
        const double phi_prime = -dot(q, q) / pn;
        // phi is convex and decreasing in alpha, so a Newton step from alpha = 0 stops short of
        // the root and gives a lower limit.
        alpha_lower = phi_prime == 0.0 ? 0.0 : -(pn - Delta) / phi_prime;
    } else if (alpha == 0.0) {
        alpha = std::max(0.001 * alpha_upper, std::sqrt(0.0 * alpha_upper));
    }

    // Newton on phi(alpha) = |p(alpha)| - Delta, kept inside [alpha_lower, alpha_upper].
    core::vec<double> A(2 * n * n), rhs(2 * n);
    for (int it = 0; it < 10; ++it) {
        // The alpha carried over from an earlier radius may lie outside the new bracket. With
        // limits 0.01 and 4 the restart is max(0.004, 0.2) = 0.2.
        if (alpha < alpha_lower || alpha > alpha_upper)
            alpha = std::max(0.001 * alpha_upper, std::sqrt(alpha_lower * alpha_upper));
        // The QR below overwrites both arrays, so every pass rebuilds them from R and neg_uf.
        std::fill(A.begin(), A.end(), 0.0);
        std::fill(rhs.begin(), rhs.end(), 0.0);
        const double root = std::sqrt(std::max(alpha, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = i; k < n; ++k) A[i * n + k] = R[i * n + k];
            A[(n + i) * n + i] = root;
            rhs[i] = neg_uf[i];
        }
        if (auto s = lsq::householder_qr_in_place(A, rhs, 2 * n, n); !s) return core::fail(std::move(s.error()));
        if (auto s = lsq::back_substitute(A, rhs, n, p); !s) return core::fail(std::move(s.error()));
        if (auto s = forward_substitute_transpose(A, p, n, q); !s) return core::fail(std::move(s.error()));
        const double pn2 = dot(p, p);
        if (pn2 <= 0.0) break;
        const double pn = std::sqrt(pn2);
        const double phi = pn - Delta;
        const double phi_prime = -dot(q, q) / pn;
        if (phi_prime == 0.0) break;
        // A step shorter than Delta means too much damping, so this alpha becomes the new upper
        // limit.
        if (phi < 0.0) alpha_upper = alpha;
        const double ratio = phi / phi_prime;
        // This is Newton's method on 1 / |p|, which is nearly linear in alpha. With Delta = 1, |p|
        // = 2 and phi_prime = -0.5, ratio is -2 and alpha grows by 4, where plain Newton on phi
        // would add 2.
        const double next = alpha - (phi + Delta) * ratio / Delta;
        if (std::fabs(phi) < 0.01 * Delta) {
            alpha = next;
            break;
        }
        alpha_lower = std::max(alpha_lower, alpha - ratio);
        alpha = next;
    }
    // The loop accepts a length within one percent of Delta or may run out of passes, so the step
    // is scaled onto the boundary exactly.
    if (const double pn = norm(p); pn != 0.0)
        for (double& v : p) v *= Delta / pn;
    return TrustStep{std::move(p), alpha};
}

// Expects p = d * p_h and scales both alike, so the pair stays consistent. The returned prediction
// is minus the model value, hence positive when a reduction is promised.
StepChoice select_step(std::span<const double> x, const ScaledModel& M, core::vec<double> p, core::vec<double> p_h,
                       double Delta, std::span<const double> lower, std::span<const double> upper, double theta) {
    const std::size_t n = M.n;
    bool inside = true;
    for (std::size_t j = 0; j < n && inside; ++j) {
        const double xp = x[j] + p[j];
        inside = lower[j] <= xp && xp <= upper[j];
    }
    // A step that fits in the box already minimises the model in the trust region, so the
    // alternatives need no look.
    if (inside) {
        const double predicted = -evaluate_quadratic(M, p_h);
        return {std::move(p), std::move(p_h), predicted};
    }

    // Truncate at the first bound; the reflected direction flips the
    // components that hit it.
    const BoundHit first = step_size_to_bound(x, p, lower, upper);
    const double p_stride = first.t;
    core::vec<double> r_h(p_h), r(n), x_on(n);
    for (std::size_t j = 0; j < n; ++j) {
        if (first.hits[j]) r_h[j] = -r_h[j];
        r[j] = M.d[j] * r_h[j];
        p[j] *= p_stride;
        p_h[j] *= p_stride;
        x_on[j] = x[j] + p[j];
    }

    // How far the reflection may go: to the trust-region boundary or the next bound.
    const double a = dot(r_h, r_h), b = dot(p_h, r_h), c = dot(p_h, p_h) - Delta * Delta;
    // The boundary is met where a t^2 + 2 b t + c = 0. No reflection is tried without a direction,
    // from a point already outside the region, or without a real root.
    const bool reflects = !(a == 0.0 || c > 0.0 || b * b - a * c < 0.0);
    double to_tr = kInf;
    if (reflects) {
        const double s = std::sqrt(b * b - a * c);
        // Adding s with the sign of b avoids cancellation; the other root follows from the product
        // c / a. For a = 1, b = 1, c = -3, w is -3, the roots are -3 and 1, and fmax keeps 1.
        const double w = -(b + std::copysign(s, b));
        to_tr = std::fmax(w / a, c / w);
    }
    const double to_bound = step_size_to_bound(x_on, r, lower, upper).t;
    const double r_stride = reflects ? std::fmin(to_bound, to_tr) : -kInf;
    double r_value = kInf;
    if (r_stride > 0.0) {
        // t = 0 would leave the step on the bound it hit, so the search starts slightly beyond it.
        // With theta = 0.995, p_stride = 0.5 and r_stride = 0.25, lo is 0.01.
        const double lo = (1.0 - theta) * p_stride / r_stride;
        const double hi = r_stride == to_bound ? theta * to_bound : to_tr;
        // An empty interval leaves r_value infinite, which takes the reflection out of the
        // comparison.
        if (!(hi < lo)) {
            const auto [t, value] = minimize_1d(quadratic_1d(M, r_h, p_h), lo, hi);
            for (std::size_t j = 0; j < n; ++j) {
                // Turns the direction into the whole step from x. It needs p_h at its full
                // truncated length, so it must come before the scaling by theta below.
                r_h[j] = p_h[j] + t * r_h[j];
                r[j] = M.d[j] * r_h[j];
            }
            r_value = value;
        }
    }

    for (std::size_t j = 0; j < n; ++j) {
        p[j] *= theta;
        p_h[j] *= theta;
    }
    const double p_value = evaluate_quadratic(M, p_h);

    // Scaled anti-gradient, to the trust-region boundary or just short of a bound.
    core::vec<double> ag_h(n), ag(n);
    for (std::size_t j = 0; j < n; ++j) {
        ag_h[j] = -M.g_h[j];
        ag[j] = M.d[j] * ag_h[j];
    }
    double ag_value = kInf;
    if (const double gh = norm(M.g_h); gh > 0.0) {
        const double ag_to_tr = Delta / gh;
        const double ag_to_bound = step_size_to_bound(x, ag, lower, upper).t;
        // A bound reached first is approached only to the fraction theta; the trust-region
        // boundary may be reached in full.
        const double stride = ag_to_tr <= ag_to_bound ? ag_to_tr : theta * ag_to_bound;
        const auto [t, value] = minimize_1d(quadratic_1d(M, ag_h), 0.0, stride);
        for (std::size_t j = 0; j < n; ++j) {
            ag_h[j] *= t;
            ag[j] *= t;
        }
        ag_value = value;
    }

    // Both tests are strict, so a tie for the lowest value, or a NaN, falls through to the
    // anti-gradient step.
    if (p_value < r_value && p_value < ag_value) return {std::move(p), std::move(p_h), -p_value};
    if (r_value < p_value && r_value < ag_value) return {std::move(r), std::move(r_h), -r_value};
    return {std::move(ag), std::move(ag_h), -ag_value};
}

// A residual call that fails ends the run with an error, while one that succeeds with non-finite
// values merely shrinks the trust region. The reported x is the last accepted point, or the
// shifted start if none was accepted.
core::Result<LmReport> trust_region_reflective(const lsq::ResidualFn& residual,
                                               lsq::JacobianSource& source, std::span<const double> x0,
                                               std::span<const double> lower, std::span<const double> upper,
                                               const LmConfig& cfg) {
    const std::size_t n = x0.size();
    if (lower.size() != n || upper.size() != n) return core::fail(msg::TRF_BOUND_LENGTH);
    for (std::size_t j = 0; j < n; ++j) {
        if (lower[j] > upper[j]) return core::fail(core::fmt::format(msg::TRF_LB_ABOVE_UB, j, j));
        if (!(lower[j] <= x0[j] && x0[j] <= upper[j]))
            return core::fail(core::fmt::format(msg::TRF_X0_OUTSIDE, j, x0[j], lower[j], upper[j]));
        if (!std::isfinite(lower[j]) || !std::isfinite(upper[j]))
            return core::fail(core::fmt::format(msg::TRF_BOUND_NOT_FINITE, j, lower[j], upper[j]));
    }

    LmReport rep;
    rep.backend = lsq::OptimizerBackend{lsq::OptimizerBackend::Trf};
    // The first evaluation may therefore be slightly off x0: a start on a bound would have zero
    // distance and so a zero scale.
    core::vec<double> x = make_strictly_feasible(x0, lower, upper, 1e-10);
    core::vec<double> f;
    if (auto s = residual(x, f); !s) return core::fail(std::move(s.error()));
    const std::size_t m = f.size();
    if (m == 0) return core::fail(msg::TRF_EMPTY_RESIDUALS);
    double cost = 0.5 * dot(f, f);  // halved, as the model is written
    rep.evals = 1;
    core::vec<double> J;
    if (auto s = fill_jacobian(residual, source, x, f, lower, upper, J, rep.evals, rep.analytic_jacobians); !s)
        return core::fail(std::move(s.error()));
    core::vec<double> g = jt_times(J, f, m, n);
    double alpha = 0.0;
    double ratio = std::numeric_limits<double>::quiet_NaN();

    double Delta = 0.0;
    {
        const Scaling sc = cl_scaling_vector(x, g, lower, upper);
        // Delta starts as the length of x in scaled variables: x = 2 with v = 8 gives sqrt(4 / 8),
        // about 0.71. Zero distances are skipped, and a start at the origin gets 1.
        for (std::size_t j = 0; j < n; ++j)
            if (sc.v[j] > 0.0) Delta += x[j] * x[j] / sc.v[j];
        Delta = std::sqrt(Delta);
        if (!std::isfinite(Delta) || !(Delta > 0.0)) Delta = 1.0;
    }

    // Moves x into the report, so nothing may use x afterwards. Doubling undoes the halved cost
    // used inside the loop.
    auto finish = [&](LmTermination why) {
        rep.x = std::move(x);
        rep.cost = 2.0 * cost;
        rep.gain_ratio = ratio;
        rep.termination = why;
        return rep;
    };

    core::vec<double> d(n), diag_h(n), g_h(n), J_h(m * n), aug, rhs, xt(n), ft;
    for (;;) {
        const Scaling sc = cl_scaling_vector(x, g, lower, upper);
        double g_norm = 0.0;
        // A component counts as converged when its gradient vanishes or when it has closed in on
        // the bound that descent leads to.
        for (std::size_t j = 0; j < n; ++j) g_norm = std::fmax(g_norm, std::fabs(g[j] * sc.v[j]));
        if (g_norm < cfg.gtol) return finish(LmTermination::Gradient);
        // Tested after the gradient, so a run that converges on its last allowed pass reports
        // Gradient.
        if (rep.evals >= cfg.max_evals || rep.iterations >= cfg.max_iterations)
            return finish(LmTermination::MaxIterations);

        for (std::size_t j = 0; j < n; ++j) {
            d[j] = std::sqrt(sc.v[j]);
            // g and dv share their sign, so this is |g_j| or 0 and the square root taken for the
            // augmented rows is real.
            diag_h[j] = g[j] * sc.dv[j];
            g_h[j] = d[j] * g[j];
        }
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) J_h[i * n + j] = J[i * n + j] * d[j];

        // [J_h; diag(e)] with e_j = sqrt(diag_h_j); a column without any
        // effect gets 1 so the factorisation stays regular.
        aug.assign((m + n) * n, 0.0);
        std::copy(J_h.begin(), J_h.end(), aug.begin());
        for (std::size_t j = 0; j < n; ++j) {
            double col = 0.0;
            for (std::size_t i = 0; i < m; ++i) col += J_h[i * n + j] * J_h[i * n + j];
            aug[(m + j) * n + j] = col + diag_h[j] > 0.0 ? std::sqrt(std::max(diag_h[j], 0.0)) : 1.0;
        }
        // The added rows have zero right-hand sides: they contribute curvature to the model but no
        // slope.
        rhs.assign(m + n, 0.0);
        std::copy(f.begin(), f.end(), rhs.begin());
        if (!lsq::householder_qr_in_place(aug, rhs, m + n, n)) {
            // The factorisation may have failed because it was interrupted, which must not be
            // reported as a stall.
            if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
            return finish(LmTermination::Stalled);
        }
        // Views of the top n rows and entries; aug and rhs must stay untouched while the trials
        // below use them.
        const std::span<const double> R(aug.data(), n * n);
        const std::span<const double> uf(rhs.data(), n);

        // The step may come closer to a bound as the run converges: g_norm = 0.2 gives 0.995,
        // g_norm = 1e-4 gives 0.9999.
        const double theta = std::max(0.995, 1.0 - g_norm);
        const double gnorm_h = norm(g_h);
        const ScaledModel model{J_h, diag_h, g_h, d, m, n};

        std::optional<LmTermination> stop;
        bool accepted = false;
        double cost_new = cost;
        for (;;) {
            auto sub = solve_lsq_trust_region(R, uf, m, n, gnorm_h, Delta, alpha);
            if (!sub) {
                if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
                stop = LmTermination::Stalled;
                break;
            }
            alpha = sub->alpha;
            core::vec<double> p(n);
            // Reads the scaled step before the next statement moves it away.
            for (std::size_t j = 0; j < n; ++j) p[j] = d[j] * sub->p[j];
            StepChoice choice = select_step(x, model, std::move(p), std::move(sub->p), Delta, lower, upper, theta);

            for (std::size_t j = 0; j < n; ++j) xt[j] = x[j] + choice.step[j];
            core::vec<double> x_try = make_strictly_feasible(xt, lower, upper, 0.0);
            core::vec<double> f_try;
            if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
            if (auto s = residual(x_try, f_try); !s) return core::fail(std::move(s.error()));
            if (f_try.size() != m) return core::fail(core::fmt::format(msg::TRF_RESIDUAL_LENGTH, m, f_try.size()));
            ++rep.evals;
            const double h = norm(choice.step_h);

            if (!std::all_of(f_try.begin(), f_try.end(), [](double v) { return std::isfinite(v); })) {
                // Outside the region where the residuals exist: shrink and retry.
                Delta = 0.25 * h;
                if (!(Delta > 0.0)) {
                    stop = LmTermination::Stalled;
                    break;
                }
                // With the evaluation budget spent, the pass ends without a new point and the test
                // at the top of the outer loop reports MaxIterations.
                if (rep.evals < cfg.max_evals) continue;
                break;
            }

            const double cost_try = 0.5 * dot(f_try, f_try);
            const double actual = cost - cost_try;
            const double predicted = choice.predicted;
            if (predicted > 0.0)
                ratio = actual / predicted;
            else
                ratio = predicted == 0.0 && actual == 0.0 ? 1.0 : 0.0;
            // Shrinking starts from the step actually taken: Delta = 4, h = 2 and a ratio of 0.1
            // give 0.5. The radius doubles only if the step nearly filled it, since a shorter one
            // says nothing about the boundary.
            double Delta_new = Delta;
            if (ratio < 0.25)
                Delta_new = 0.25 * h;
            else if (ratio > 0.75 && h > 0.95 * Delta)
                Delta_new = 2.0 * Delta;

            // A small reduction counts as convergence only when the model predicted it reasonably
            // well; otherwise the step was merely too long.
            if (ratio > 0.25 && actual < cfg.ftol * cost)
                stop = LmTermination::Cost;
            else if (norm(choice.step) < cfg.xtol * (cfg.xtol + norm(x)))
                stop = LmTermination::Step;
            // Any reduction is kept, even with a poor ratio or together with a stop, so the last
            // improvement is not lost.
            if (actual > 0.0) {
                accepted = true;
                xt = std::move(x_try);
                ft = std::move(f_try);
                cost_new = cost_try;
            }
            if (stop) break;
            if (!(Delta_new > 0.0) || !std::isfinite(Delta_new)) {
                stop = LmTermination::Stalled;
                break;
            }
            // A smaller radius needs more damping, so alpha moves inversely: Delta from 4 to 1
            // multiplies it by 4. This needs the old Delta, hence its place before the assignment.
            alpha *= Delta / Delta_new;
            Delta = Delta_new;
            if (accepted || rep.evals >= cfg.max_evals) break;
        }

        if (accepted) {
            // The swap leaves the old point in xt as scratch space that the next trial overwrites.
            std::swap(x, xt);
            std::swap(f, ft);
            cost = cost_new;
            if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
            if (auto s = fill_jacobian(residual, source, x, f, lower, upper, J, rep.evals, rep.analytic_jacobians); !s)
                return core::fail(std::move(s.error()));
            g = jt_times(J, f, m, n);
        }
        ++rep.iterations;
        // Acted on only after the swap above, so the report holds the improved point and its cost.
        if (stop) return finish(*stop);
    }
}

}  // namespace orvenna::lsq
