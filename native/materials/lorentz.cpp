/*
 * Converts each wavelength to a photon energy, sums the table's oscillators onto eps_inf there and
 * takes the complex square root; an empty wavelength list skips the column check.
 */
#include "materials/lorentz.hpp"

namespace orvenna::materials::lorentz {

core::vec<cplx> lorentz_nk(View<double> wavelength_nm, const Table& osc, double eps_inf) {
    if (!wavelength_nm.empty()) require_columns(osc, 3, "lorentz_nk", "osc");
    return map_nk_rows(wavelength_nm, osc.rows, [=, &osc](double lambda) {
        return sqrt_eps(add_oscillators(cplx(eps_inf, 0.0), osc, HC / lambda));
    });
}

}  // namespace orvenna::materials::lorentz
