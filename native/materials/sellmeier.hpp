// Up-to-three-term Sellmeier n (λ in µm, C terms in µm²), transparent or with
// an Urbach tail, and the check that explains a non-finite n.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"
#include "materials/common.hpp"

namespace orvenna::materials::sellmeier {

// The cost of a wavelength (common.hpp), by which a long call polls.
inline constexpr std::size_t SELLMEIER_COST = cost::ARITHMETIC;
inline constexpr std::size_t SELLMEIER_URBACH_COST = cost::EXPONENTIAL;

core::vec<cplx> sellmeier_nk(View<double> wavelength_nm, double b1, double c1, double b2, double c2, double b3,
                             double c3);
core::vec<cplx> sellmeier_urbach_nk(View<double> wavelength_nm, double b1, double c1, double b2, double c2,
                                    double b3, double c3, double alpha0, double eu, double lambda_g);

// Nothing when every n of `nk` is finite; otherwise a message naming the
// coefficient that spoils every n (NaN, or an infinite b), else the first
// offending wavelength, why n failed there and the model's poles.
std::optional<std::string> sellmeier_domain_check(View<double> wavelength_nm, View<cplx> nk, double b1, double c1,
                                                  double b2, double c2, double b3, double c3);

// A model evaluation followed by the domain check, as one call: the array, or
// the check's message in its place. The check's scan runs only when the
// evaluation met a non-finite n.
core::Result<core::vec<cplx>> sellmeier_nk_checked(View<double> wavelength_nm, double b1, double c1, double b2,
                                                   double c2, double b3, double c3);
core::Result<core::vec<cplx>> sellmeier_urbach_nk_checked(View<double> wavelength_nm, double b1, double c1,
                                                          double b2, double c2, double b3, double c3, double alpha0,
                                                          double eu, double lambda_g);

}  // namespace orvenna::materials::sellmeier
