// Entry point of bounded least squares: runs the backend the settings name.
#pragma once

#include <span>

#include "core/result.hpp"
#include "lsq/problem.hpp"

namespace orvenna::lsq {

// Minimises sum r_i(x)^2 over lower <= x <= upper from x0 with the backend of
// `settings`: "builtin" (lsq::levenberg_marquardt) or "trf"
// (lsq::trust_region_reflective). A backend this build lacks fails with its
// refusal message.
core::Result<lsq::LmReport> run_optimizer(const lsq::ResidualFn& residual,
                                                lsq::JacobianSource& source, std::span<const double> x0,
                                                std::span<const double> lower, std::span<const double> upper,
                                                const lsq::LmConfig& settings);

}  // namespace orvenna::lsq
