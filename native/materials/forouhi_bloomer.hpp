// Forouhi-Bloomer dispersion: n and k summed directly from interband terms
// (Eg, A, B, C), optionally with a free-electron term (Eg = 0) for metals.
#pragma once

#include "materials/common.hpp"

namespace orvenna::materials::forouhi_bloomer {

// `ib` rows are (Eg, A, B, C): Eg and B in eV, C in eV², A dimensionless.
core::vec<cplx> fb_interband_nk(View<double> wavelength_nm, double n_inf, const Table& ib);
// `fe` holds (A_fe, B_fe, C_fe); the free-electron term applies when A_fe > 0.
core::vec<cplx> fb_metal_nk(View<double> wavelength_nm, double n_inf, View<double> fe, const Table& ib);

}  // namespace orvenna::materials::forouhi_bloomer
