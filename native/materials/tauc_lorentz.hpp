// Tauc-Lorentz model (Jellison & Modine, Appl. Phys. Lett. 69, 371 (1996)):
// eps2 = Σ A·E0·C·(E − Eg)² / (E·((E² − E0²)² + C²E²)) above the gap, 0
// below; eps1 from eps2 by the FFT Kramers-Kronig transform.
#pragma once

#include "materials/common.hpp"
#include "core/result.hpp"

namespace orvenna::materials::tauc_lorentz {

// `osc` rows are (A, E0, C) in eV.
core::Result<core::vec<cplx>> tauc_lorentz_nk(View<double> wavelength_nm, double eg, const Table& osc,
                                              double eps_inf);

core::vec<double> eps2_multi(View<double> energies, const Table& osc, double eg);

}  // namespace orvenna::materials::tauc_lorentz
