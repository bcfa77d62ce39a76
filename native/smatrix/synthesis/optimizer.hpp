// Entry point of bounded least squares: runs the backend the settings name.
#pragma once

#include <span>

#include "core/result.hpp"
#include "smatrix/synthesis/thick_opt.hpp"

namespace orvenna::smatrix::synthesis::optimizer {

// Minimises sum r_i(x)^2 over lower <= x <= upper from x0 with the backend of
// `settings`: "builtin" (thick_opt::levenberg_marquardt) or "trf"
// (trf::trust_region_reflective). A backend this build lacks fails with its
// refusal message.
core::Result<thick_opt::LmReport> run_optimizer(const thick_opt::ResidualFn& residual,
                                                thick_opt::JacobianSource& source, std::span<const double> x0,
                                                std::span<const double> lower, std::span<const double> upper,
                                                const thick_opt::LmConfig& settings);

}  // namespace orvenna::smatrix::synthesis::optimizer
