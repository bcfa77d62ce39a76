// The characteristic function of the guided-mode search over the complex
// plane of the invariant s = x + iy (the effective index).
//
// A guided mode is a pole of the stack's front reflection r(s); the search
// minimises 1/|r|^2, which vanishes at the pole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/alloc.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::guided {

using core::cplx;
using optics::Pol;

// Value of a degenerate point: r not finite or |r| < 1e-15, or outside the box.
inline constexpr double kDegenerate = 1e30;

// L(x, y) = 1/|r|^2 of the whole stack (ambient to substrate) as one coherent
// block at s = x + iy. Allocates nothing.
double scan_value(std::span<const cplx> index_row, std::span<const cplx> inv_row, std::span<const double> thicknesses,
                  std::span<const std::int32_t> roughness_types, std::span<const double> roughness_values, double x,
                  double y, double lam, Pol pol);

// L of the stack's front reflection r.
double scan_value_of(cplx r);

// Half-width of the search box: 3 max |n_j| (NaN moduli ignored, 0 for none).
double box_bound(std::span<const cplx> index_row);

// C(x, y): L inside the closed box |x|, |y| <= 3 max |n_j|, 1e30 outside it or
// for a non-finite coordinate.
double char_func_xy(std::span<const cplx> index_row, std::span<const cplx> inv_row,
                    std::span<const double> thicknesses, std::span<const std::int32_t> roughness_types,
                    std::span<const double> roughness_values, double x, double y, double lam, Pol pol);

}  // namespace orvenna::smatrix::guided
