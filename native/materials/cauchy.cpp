/*
 * Maps each wavelength to a Cauchy index, with k either zero or an Urbach tail; both models share
 * one real-index formula.
 */
#include "materials/cauchy.hpp"

namespace orvenna::materials::cauchy {

namespace {
inline double cauchy_n(double lambda, double a, double b, double c) {
    // The coefficients expect micrometres: at 500 nm, L is 0.25, so b counts 4 times and c 16.
    const double um = lambda * 0.001;
    const double L = um * um;
    return a + b / L + c / (L * L);
}
}  // namespace

core::vec<cplx> cauchy_nk(View<double> wavelength_nm, double a, double b, double c) {
    return map_nk_polled(wavelength_nm, CAUCHY_COST,
                         [=](double lambda) { return cplx(cauchy_n(lambda, a, b, c), 0.0); });
}

core::vec<cplx> cauchy_urbach_nk(View<double> wavelength_nm, double a, double b, double c, double alpha0,
                                 double eu, double lambda_g) {
    // Gap energy in eV; k stays zero for wavelengths up to lambda_g.
    const double eg = HC / lambda_g;
    return map_nk_polled(wavelength_nm, CAUCHY_URBACH_COST, [=](double lambda) {
        return cplx(cauchy_n(lambda, a, b, c), urbach_k(lambda, alpha0, eu, eg));
    });
}

}  // namespace orvenna::materials::cauchy
