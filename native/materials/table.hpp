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
core::Result<core::vec<cplx>> table_nk(View<double> wavelength_nm, View<double> grid_wl, View<double> n_vals,
                                       std::optional<View<double>> k_vals, double n_factor, double k_factor);

core::vec<cplx> konstant_nk(View<double> wavelength_nm, double n, double k);

}  // namespace orvenna::materials::table
