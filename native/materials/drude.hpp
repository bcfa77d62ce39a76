// Drude free-carrier permittivity eps = eps_inf − ωp²/(E² + iγE), alone or
// with Lorentz oscillators added; n + ik = √eps.
#pragma once

#include "materials/common.hpp"

namespace orvenna::materials::drude {

// The cost of a wavelength of drude_nk (common.hpp), by which a long call
// polls; drude_lorentz_nk polls by the rows of its table.
inline constexpr std::size_t DRUDE_COST = cost::POLAR_ROOT;

core::vec<cplx> drude_nk(View<double> wavelength_nm, double omega_p, double gamma, double eps_inf);
// `osc` rows are (E0, Gamma, f), E0 and Gamma in eV.
core::vec<cplx> drude_lorentz_nk(View<double> wavelength_nm, double omega_p, double gamma_d, double eps_inf,
                                 const Table& osc);

}  // namespace orvenna::materials::drude
