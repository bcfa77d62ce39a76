// The per-point record of a solve: what the observables are derived from.
#pragma once

#include "core/alloc.hpp"

namespace orvenna::smatrix::solver {

using core::cplx;

// One (angle, wavelength) point: the front block's amplitudes (NaN when no
// observable asked for them), the reflection and transmission cross terms
// r_p conj(r_s) and t_p conj(t_s) of the whole stack, and its reflectances
// and transmittances (NaN for a polarisation not solved).
//
// flux_t turns cross_t into a flux like T_s and T_p: the geometric mean of
// the two polarisations' admittance ratios Re(eta_substrate)/Re(eta_ambient),
// so that |cross_t| flux_t = sqrt(T_s T_p) for a coherent stack (0 where no
// power enters or leaves).
struct OpticalState {
    cplx r_s, r_p, tf_s, tf_p, rb_s, rb_p, tb_s, tb_p;
    cplx cross_r, cross_t;
    double R_s, R_p, T_s, T_p;
    double flux_t;
};

// The eight amplitudes in the order of their observables.
inline constexpr cplx OpticalState::* kAmplitudeFields[8] = {
    &OpticalState::r_s,  &OpticalState::r_p,  &OpticalState::tf_s, &OpticalState::tf_p,
    &OpticalState::rb_s, &OpticalState::rb_p, &OpticalState::tb_s, &OpticalState::tb_p};

}  // namespace orvenna::smatrix::solver
