// Trust-region reflective method for bound-constrained nonlinear least squares
// (backend "trf"): Branch, Coleman & Li, "A subspace, interior, and conjugate
// gradient method for large-scale bound-constrained minimization problems",
// SIAM J. Sci. Comput. 21 (1999) 1-23, with the Coleman-Li scaling of
// Coleman & Li, SIAM J. Optim. 6 (1996) 418-445. Every iterate stays strictly
// inside the box.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "lsq/kernels.hpp"

namespace orvenna::lsq {


core::Result<lsq::LmReport> trust_region_reflective(const lsq::ResidualFn& residual,
                                                          lsq::JacobianSource& source,
                                                          std::span<const double> x0, std::span<const double> lower,
                                                          std::span<const double> upper,
                                                          const lsq::LmConfig& settings);

// The Jacobian request of this backend at x, whose residuals are f, with
// difference probes kept inside [lower, upper].
core::Status fill_jacobian(const lsq::ResidualFn& residual, lsq::JacobianSource& source,
                           std::span<const double> x, std::span<const double> f, std::span<const double> lower,
                           std::span<const double> upper, core::vec<double>& J, std::uint64_t& evals,
                           std::uint64_t& analytic_jacobians);

// A copy of x moved strictly inside the box: components within rstep
// max(|bound|, 1) of a bound (rstep > 0), or on or beyond it (rstep = 0, moved
// to the next representable value inside), are pulled in; anything still
// outside goes to the middle of its interval.
core::vec<double> make_strictly_feasible(std::span<const double> x, std::span<const double> lower,
                                         std::span<const double> upper, double rstep);

// Coleman-Li scaling: v_j the distance to the bound the anti-gradient points
// at (1 when none), dv_j the sign of dv_j/dx_j.
struct Scaling {
    core::vec<double> v, dv;
};
Scaling cl_scaling_vector(std::span<const double> x, std::span<const double> g, std::span<const double> lower,
                          std::span<const double> upper);

// The smallest t >= 0 at which x + t s reaches a bound, and which components
// reach it there.
struct BoundHit {
    double t;
    core::vec<unsigned char> hits;
};
BoundHit step_size_to_bound(std::span<const double> x, std::span<const double> s, std::span<const double> lower,
                            std::span<const double> upper);

// Solves R^T y = b for the upper triangle of the n x n row-major R.
core::Status forward_substitute_transpose(std::span<const double> R, std::span<const double> b, std::size_t n,
                                          std::span<double> y);

// The scaled step of length at most Delta minimising |R p + uf|^2, by a Newton
// iteration on the Levenberg-Marquardt parameter alpha (Moré 1978, 5.2-5.3);
// returns the step and the alpha to start from next time.
struct TrustStep {
    core::vec<double> p;
    double alpha;
};
core::Result<TrustStep> solve_lsq_trust_region(std::span<const double> R, std::span<const double> uf, std::size_t m,
                                               std::size_t n, double gnorm, double Delta, double alpha);

// The scaled model an outer iteration steps on: J_h = J diag(d) (m x n),
// diag_h = g dv, g_h = d g.
struct ScaledModel {
    std::span<const double> J_h, diag_h, g_h, d;
    std::size_t m, n;
};

// A step in unscaled and scaled variables and the reduction the model predicts.
struct StepChoice {
    core::vec<double> step, step_h;
    double predicted;
};
// The best of the truncated trust-region step p (p_h scaled), its reflection
// at the first bound it meets, and the scaled anti-gradient step.
StepChoice select_step(std::span<const double> x, const ScaledModel& model, core::vec<double> p,
                       core::vec<double> p_h, double Delta, std::span<const double> lower,
                       std::span<const double> upper, double theta);

}  // namespace orvenna::lsq
