// Cody-Lorentz model (Ferlauto et al., J. Appl. Phys. 92, 2424 (2002)):
// Lorentz oscillators times the Cody band-edge factor (E − Eg)²/((E − Eg)² + Ep²)
// above the transition energy Et, an Urbach tail below it; eps1 by the FFT
// Kramers-Kronig transform.
#pragma once

#include "core/result.hpp"
#include "materials/common.hpp"

namespace orvenna::materials::cody_lorentz {

// `osc` rows are (E0, A, Gamma, Ep), energies in eV.
core::Result<core::vec<cplx>> cody_lorentz_nk(View<double> wavelength_nm, double eg, double et, double eu,
                                              const Table& osc, double eps_inf);

core::vec<double> eps2_multi(View<double> energies, const Table& osc, double eg, double et, double eu);

}  // namespace orvenna::materials::cody_lorentz
