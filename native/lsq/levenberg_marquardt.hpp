// Bounded Levenberg-Marquardt: the built-in backend.
#pragma once

#include <span>

#include "core/result.hpp"
#include "lsq/problem.hpp"

namespace orvenna::lsq {

// Minimises the sum of squared residuals inside a box; exhausted budgets and stalls still return a
// report, whereas bad input and interrupts return an error.
core::Result<LmReport> levenberg_marquardt(const ResidualFn& r, JacobianSource& source, std::span<const double> x0,
                                           std::span<const double> lower, std::span<const double> upper,
                                           const LmConfig& settings);

}  // namespace orvenna::lsq
