// Dense kernels the backends share: Householder QR, triangular solves, damped
// steps, difference Jacobians and the Jacobian request of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "lsq/problem.hpp"

namespace orvenna::lsq {

// ---- dense kernels (kernels.cpp) ----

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

// J (resized to m x n) by differences of r at x, every probe inside the box
// [lower, upper]; the number of residual evaluations spent (2n). A column
// whose probes x -+ h fit in the box is a central difference; otherwise it is
// the one-sided three-point difference (-3 r(x) + 4 r(x + s) - r(x + 2s)) / 2s
// towards the roomier side, |s| = h shortened to half that room when the box
// is narrower, which reads `r0` = r(x). Columns 1..n-1 run on the worker pool.
core::Result<std::uint64_t> build_jacobian(const ResidualFn& r, std::span<const double> x,
                                           std::span<const double> r0, std::span<const double> lower,
                                           std::span<const double> upper, core::vec<double>& J);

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

// The Jacobian request at x, whose m residuals are r0: the source's analytic
// Jacobian when it has one (rows and entries must match m and m x n, else
// `shape_message(rows, entries)`), differences inside [lower, upper]
// otherwise (their row count must be m, else `length_message(rows)`). Counts
// into evals and analytic_jacobians.
struct JacobianMessages {
    std::string (*shape)(std::size_t rows, std::size_t entries, std::size_t m);
    std::string (*length)(std::size_t m, std::size_t rows);
};
core::Status request_jacobian(const ResidualFn& r, JacobianSource& source, std::span<const double> x,
                              std::span<const double> r0, std::span<const double> lower,
                              std::span<const double> upper, core::vec<double>& J, std::uint64_t& evals,
                              std::uint64_t& analytic_jacobians, const JacobianMessages& messages);

}  // namespace orvenna::lsq
