// Cauchy series n = a + b/λ² + c/λ⁴ (λ in µm), transparent or with an Urbach
// absorption tail below the gap wavelength.
#pragma once

#include "materials/common.hpp"

namespace orvenna::materials::cauchy {

// The cost of a wavelength (common.hpp), by which a long call polls.
inline constexpr std::size_t CAUCHY_COST = cost::ARITHMETIC;
inline constexpr std::size_t CAUCHY_URBACH_COST = cost::EXPONENTIAL;

core::vec<cplx> cauchy_nk(View<double> wavelength_nm, double a, double b, double c);
core::vec<cplx> cauchy_urbach_nk(View<double> wavelength_nm, double a, double b, double c, double alpha0,
                                 double eu, double lambda_g);

}  // namespace orvenna::materials::cauchy
