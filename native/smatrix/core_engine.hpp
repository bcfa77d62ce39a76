// The per-point record of a solve and the dispersion of a phase over
// angular frequency.
#pragma once

#include <cstddef>
#include <span>

#include "core/alloc.hpp"

namespace orvenna::smatrix::core_engine {

// One (angle, wavelength) point: the front block's amplitudes r_s, r_p, tf_s,
// tf_p, rb_s, rb_p, tb_s, tb_p (real, imaginary each), the reflection and
// transmission cross terms, then R_s, R_p, T_s, T_p of the whole stack.
struct OpticalState {
    double v[24];
};

// Group delay (fs) and its next three derivatives over omega (fs^2, fs^3,
// fs^4) of every angle row of `phase` (n_angles x n_wavs, angle-major).
struct Dispersion {
    core::vec<double> gd, gdd, tod, fod;
};

// `omega` holds the n_wavs angular frequencies (rad/fs) of the grid.
Dispersion dispersion_channel(std::span<const double> phase, std::span<const double> omega, std::size_t n_angles,
                              std::size_t n_wavs);

}  // namespace orvenna::smatrix::core_engine
