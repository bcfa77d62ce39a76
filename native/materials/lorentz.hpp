// Lorentz oscillators: eps = eps_inf + Σ f·E0²/(E0² − E² − iΓE); n + ik = √eps.
#pragma once

#include "materials/common.hpp"

namespace orvenna::materials::lorentz {

// `osc` rows are (E0, Gamma, f), E0 and Gamma in eV, f dimensionless.
core::vec<cplx> lorentz_nk(View<double> wavelength_nm, const Table& osc, double eps_inf);

// Adds the oscillators of `osc` at photon energy e to `eps`, in row order.
inline cplx add_oscillators(cplx eps, const Table& osc, double e) {
    for (std::size_t r = 0; r < osc.rows; ++r) {
        const double e0 = osc(r, 0), gamma = osc(r, 1), f = osc(r, 2);
        eps += cdiv(cplx(f * (e0 * e0), 0.0), cplx(e0 * e0 - e * e, -gamma * e));
    }
    return eps;
}

}  // namespace orvenna::materials::lorentz
