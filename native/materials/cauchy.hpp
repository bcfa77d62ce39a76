// Cauchy series n = a + b/λ² + c/λ⁴ (λ in µm), transparent or with an Urbach
// absorption tail below the gap wavelength.
#pragma once

#include "materials/common.hpp"

namespace orvenna::materials::cauchy {

core::vec<cplx> cauchy_nk(View<double> wavelength_nm, double a, double b, double c);
core::vec<cplx> cauchy_urbach_nk(View<double> wavelength_nm, double a, double b, double c, double alpha0,
                                 double eu, double lambda_g);

// Urbach tail k at wavelength `lambda` (nm): absorption only below the gap
// energy `eg` (eV), k = λ·α(E)/(4π) with α = alpha0·exp((E − Eg)/Eu) per metre.
inline double urbach_k(double lambda, double alpha0, double eu, double eg) {
    const double e = HC / lambda;
    if (!(e < eg)) return 0.0;
    return lambda * 1e-9 * (alpha0 * std::exp((e - eg) / eu)) / 12.566370614359172;
}

}  // namespace orvenna::materials::cauchy
