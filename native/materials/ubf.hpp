// UBF (monolog-Lorentz) model: Lorentz oscillators multiplied by a softplus
// band edge ln(1 + exp((E − Eg)·s)) raised to gamma; eps1 by the FFT
// Kramers-Kronig transform.
#pragma once

#include "core/result.hpp"
#include "materials/common.hpp"

namespace orvenna::materials::ubf {

// `osc` rows are (Eg, Ec, s, A, Gamma, gamma): Eg, Ec, Gamma in eV, s in 1/eV.
core::Result<core::vec<cplx>> ubf_nk(View<double> wavelength_nm, const Table& osc, double eps_inf);

core::vec<double> eps2_monolog(View<double> energies, const Table& osc);
double eps2_at(const Table& osc, double e);

}  // namespace orvenna::materials::ubf
