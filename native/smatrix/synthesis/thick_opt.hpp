// Bounded nonlinear least squares over film thicknesses: the settings, the
// report, the residual function and Jacobian source the optimisers take, and
// the dense kernels they share.
//
// Cost S(x) = sum r_i(x)^2 with lower_j <= x_j <= upper_j. Matrices are dense,
// row-major float64; the Jacobian J is m x n with J_ij = d r_i / d x_j.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "smatrix/synthesis/backend.hpp"

namespace orvenna::smatrix::synthesis::thick_opt {

using optimizer::OptimizerBackend;

// How the built-in method moves its damping between trials.
enum class LmDamping : std::uint8_t { GainRatio = 0, Fixed = 1 };
// Where the Jacobian comes from (the refinement chooses its source by it).
enum class JacobianMode : std::uint8_t { Analytic = 0, Fd = 1 };
// Why a run stopped.
enum class LmTermination : std::uint8_t { Gradient = 0, Step = 1, Cost = 2, MaxIterations = 3, Stalled = 4 };

std::string_view name(LmDamping d);
std::string_view name(JacobianMode j);
std::string_view name(LmTermination t);

// Settings of one refinement. Built only through `from_args`, which refuses
// out-of-range values, so the optimisers trust them.
struct LmConfig {
    std::uint64_t max_iterations = 200;
    std::uint64_t max_evals = 100000;  // residual evaluations, difference Jacobians included
    double ftol = 1e-12;               // relative cost reduction
    double xtol = 1e-12;               // relative step
    double gtol = 1e-10;               // gradient tests
    double lambda_init = 1e-3;         // builtin only
    double lambda_up = 5.0;            // builtin only
    double lambda_down = 3.0;          // builtin only
    OptimizerBackend backend{};
    LmDamping damping = LmDamping::GainRatio;  // builtin only
    bool gtol_scale_invariant = true;          // builtin only
    JacobianMode jacobian = JacobianMode::Analytic;
};

// The settings as a caller writes them: numbers and option texts.
struct LmConfigArgs {
    std::uint64_t max_iterations = 200;
    std::uint64_t max_evals = 100000;
    double ftol = 1e-12, xtol = 1e-12, gtol = 1e-10;
    double lambda_init = 1e-3, lambda_up = 5.0, lambda_down = 3.0;
    std::string_view damping = "gain_ratio";
    bool gtol_scale_invariant = true;
    std::string_view jacobian = "analytic";
    std::string_view optimizer = "builtin";
};

// Checks in order: the six reals finite and > 0, non-zero budgets, the damping
// and Jacobian texts, the backend name and its presence in this build.
core::Result<LmConfig> lm_config(const LmConfigArgs& args);

struct LmReport {
    core::vec<double> x;
    double cost = 0.0;  // sum of r_i^2 at x (not halved)
    std::uint64_t iterations = 0;
    std::uint64_t evals = 0;  // residual evaluations, difference Jacobians included
    double gain_ratio = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t analytic_jacobians = 0;
    LmTermination termination = LmTermination::Gradient;
    OptimizerBackend backend{};
};

// r(x): clears `r`, fills it and succeeds, or gives a message. Every call of
// one run gives the same number of residuals. May be called from several pool
// workers at once (difference Jacobian columns).
using ResidualFn = std::function<core::Status(std::span<const double> x, core::vec<double>& r)>;

// An analytic Jacobian: `fill` writes J (row-major, m x n) and answers with the
// number of rows it wrote, nullopt when it has none to give, or a message.
class JacobianSource {
public:
    virtual ~JacobianSource() = default;
    virtual core::Result<std::optional<std::size_t>> fill(std::span<const double> x, core::vec<double>& J) = 0;
};

// Never has a Jacobian: the optimisers fall back to central differences.
class NoJacobian final : public JacobianSource {
public:
    core::Result<std::optional<std::size_t>> fill(std::span<const double>, core::vec<double>&) override {
        return std::nullopt;
    }
};

// ---- dense kernels (lsq_kernels.cpp) ----

// Pivots of magnitude below this (or not finite) count as singular.
inline constexpr double kSingularPivot = 1e-300;

// Householder QR of the rows x cols matrix A (row-major) with right-hand side
// b, in place: the upper triangle becomes R, b becomes Q^T b.
core::Status householder_qr_in_place(std::span<double> A, std::span<double> b, std::size_t rows, std::size_t cols);

// Solves R x = b (first n values of b) for the upper triangle of the n x n
// row-major R.
core::Status back_substitute(std::span<const double> R, std::span<const double> b, std::size_t n,
                             std::span<double> x);

// p minimising |R p + c|^2 + lambda |D p|^2 (R n x n upper triangular).
core::Status solve_damped_step(std::span<const double> R, std::span<const double> c, std::size_t n,
                               std::span<const double> D, double lambda, std::span<double> p);

// p solving (J^T J + lambda diag(D)^2) p = -g, by Cholesky with Gaussian
// elimination as fallback.
core::Status normal_equation_step(std::span<const double> J, std::span<const double> g, std::span<const double> D,
                                  std::size_t m, std::size_t n, double lambda, std::span<double> p);

// Central-difference step of parameter value x: cbrt(eps) max(|x|, 1).
double difference_step(double x);

// J (resized to m x n) by central differences of r at x; the number of
// residual evaluations spent (2n). Columns 1..n-1 run on the worker pool.
core::Result<std::uint64_t> build_jacobian(const ResidualFn& r, std::span<const double> x, core::vec<double>& J);

// ---- shared by both backends ----

// a . b and |v|^2, summed in index order.
inline double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}
inline double sum_sq(std::span<const double> v) { return dot(v, v); }

// J^T f for the m x n row-major J.
core::vec<double> jt_times(std::span<const double> J, std::span<const double> f, std::size_t m, std::size_t n);
// A v for the rows x cols row-major A.
core::vec<double> mat_vec(std::span<const double> A, std::span<const double> v, std::size_t rows, std::size_t cols);

// The Jacobian request at x, for m residuals: the source's analytic Jacobian
// when it has one (rows and entries must match m and m x n, else
// `shape_message(rows, entries)`), central differences otherwise (their row
// count must be m, else `length_message(rows)`). Counts into evals and
// analytic_jacobians.
struct JacobianMessages {
    std::string (*shape)(std::size_t rows, std::size_t entries, std::size_t m);
    std::string (*length)(std::size_t m, std::size_t rows);
};
core::Status request_jacobian(const ResidualFn& r, JacobianSource& source, std::span<const double> x, std::size_t m,
                              core::vec<double>& J, std::uint64_t& evals, std::uint64_t& analytic_jacobians,
                              const JacobianMessages& messages);

// ---- the built-in backend (levenberg_marquardt.cpp) ----
core::Result<LmReport> levenberg_marquardt(const ResidualFn& r, JacobianSource& source, std::span<const double> x0,
                                           std::span<const double> lower, std::span<const double> upper,
                                           const LmConfig& settings);

}  // namespace orvenna::smatrix::synthesis::thick_opt
