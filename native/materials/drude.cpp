#include "materials/drude.hpp"

#include "materials/lorentz.hpp"

namespace orvenna::materials::drude {

namespace {
// eps_inf − ωp²/(E'² + iγE') as the quotient of the real ωp² by (E'², γE').
inline cplx drude_eps(double e, double wp2, double gamma, double eps_inf) {
    return cplx(eps_inf, 0.0) - cdiv(cplx(wp2, 0.0), cplx(e * e, gamma * e));
}
}  // namespace

// The 1e-12 eV offset keeps E' finite and non-zero at infinite wavelength.
core::vec<cplx> drude_nk(View<double> wavelength_nm, double omega_p, double gamma, double eps_inf) {
    const double wp2 = omega_p * omega_p;
    return map_nk_polled(wavelength_nm, DRUDE_COST, [=](double lambda) {
        const double e = HC / lambda + 1e-12;
        return sqrt_eps(drude_eps(e, wp2, gamma, eps_inf));
    });
}

core::vec<cplx> drude_lorentz_nk(View<double> wavelength_nm, double omega_p, double gamma_d, double eps_inf,
                                 const Table& osc) {
    if (!wavelength_nm.empty()) require_columns(osc, 3, "drude_lorentz_nk", "osc");
    const double wp2 = omega_p * omega_p;
    return map_nk_rows(wavelength_nm, osc.rows, [=, &osc](double lambda) {
        const double e = HC / lambda + 1e-12;
        return sqrt_eps(lorentz::add_oscillators(drude_eps(e, wp2, gamma_d, eps_inf), osc, e));
    });
}

}  // namespace orvenna::materials::drude
