// Cauchy series n = a + b/λ² + c/λ⁴ (λ in µm), transparent or with an Urbach
// absorption tail below the gap wavelength.
#pragma once

#include "materials/common.hpp"

namespace orvenna::materials::cauchy {

core::vec<cplx> cauchy_nk(View<double> wavelength_nm, double a, double b, double c);
core::vec<cplx> cauchy_urbach_nk(View<double> wavelength_nm, double a, double b, double c, double alpha0,
                                 double eu, double lambda_g);

}  // namespace orvenna::materials::cauchy
