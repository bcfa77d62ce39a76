// The problem a bounded least-squares backend solves and what it reports:
//
// Cost S(x) = sum r_i(x)^2 with lower_j <= x_j <= upper_j. Matrices are dense,
// row-major float64; the Jacobian J is m x n with J_ij = d r_i / d x_j.
// The residual function, the optional analytic Jacobian source and the
// report of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "lsq/settings.hpp"

namespace orvenna::lsq {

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

// Never has a Jacobian: the optimisers fall back to differences.
class NoJacobian final : public JacobianSource {
public:
    core::Result<std::optional<std::size_t>> fill(std::span<const double>, core::vec<double>&) override {
        return std::nullopt;
    }
};

}  // namespace orvenna::lsq
