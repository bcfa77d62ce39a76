// Tabulated n, k looked up linearly on a wavelength grid (ends held), and a
// wavelength-independent constant material.
#pragma once

#include <optional>

#include "core/result.hpp"
#include "materials/common.hpp"

namespace orvenna::materials::table {

// n + ik per wavelength from the table (`grid_wl` ascending, `n_vals` and the
// optional `k_vals` one per grid point), scaled by the factors; without
// `k_vals`, k is exactly 0. A NaN wavelength gives NaN for n (and for k when
// tabulated). A grid of fewer than 2 points or value arrays of another length
// than the grid violate the call's precondition; a grid that is not strictly
// increasing (descending, a repeated wavelength, NaN) is refused, naming the
// order found and the first pair out of order.
// A long call answers a stop (core/interrupt.hpp) with kInterrupted: as the
// table is copied, and as the wavelengths are looked up, each of which costs
// (common.hpp) a step per halving of the table's grid, and twice that with k.
core::Result<core::vec<cplx>> table_nk(View<double> wavelength_nm, View<double> grid_wl, View<double> n_vals,
                                       std::optional<View<double>> k_vals, double n_factor, double k_factor);

// Whether table_nk of these sizes can run long enough to answer a stop.
bool table_runs_long(std::size_t wavelengths, std::size_t grid_points, bool with_k);

// A long grid fills its result in pieces that ask the poll; a stopped call's
// values are not used.
inline constexpr std::size_t KONSTANT_COST = cost::ARITHMETIC;
core::vec<cplx> konstant_nk(View<double> wavelength_nm, double n, double k);

}  // namespace orvenna::materials::table
