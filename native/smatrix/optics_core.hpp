// Small optics helpers shared by the solver and the design synthesis.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/alloc.hpp"

namespace orvenna::smatrix::optics_core {

using core::cplx;

// An absorbing ambient has no well-defined reflectance: returns nothing when
// every Im(n) is exactly zero, otherwise a copy with Im(n) dropped and a
// warning text saying so.
std::optional<std::pair<core::vec<cplx>, std::string>> sanitize_incident_index(std::span<const cplx> ambient_row);

// dy/dx of samples y over abscissae x (x at least as long as y): one-sided
// differences at the ends, the three-point second-order difference of a
// non-uniform grid inside. One sample gives 0.
core::vec<double> grad_nonuniform(std::span<const double> y, std::span<const double> x);

}  // namespace orvenna::smatrix::optics_core
