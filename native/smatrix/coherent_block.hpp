// Scattering matrix of one coherent block of layers at one wavelength and one
// angle of incidence: interfaces joined front to back by the Redheffer star
// product, with the phase and loss of every interior layer and the roughness
// factor of every interface.
//
// Time dependence exp(-i omega t); cos(theta_j) = sqrt(1 - (s/n_j)^2) with
// Im >= 0; admittances eta_s = n cos(theta), eta_p = n / cos(theta) (the p
// cosine floored at 1e-12 in modulus); r = (eta_a - eta_b)/(eta_a + eta_b).
// Every scattering matrix is written (r, tb, tf, rb); the front is the
// entrance side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/alloc.hpp"

namespace orvenna::smatrix::coherent_block {

using core::cplx;

// r (re, im), tb, tf, rb, then R, Tb, Tf, Rb.
struct BlockResult {
    double v[12];
    cplx r() const { return {v[0], v[1]}; }
    cplx tb() const { return {v[2], v[3]}; }
    cplx tf() const { return {v[4], v[5]}; }
    cplx rb() const { return {v[6], v[7]}; }
    double R() const { return v[8]; }
    double Tb() const { return v[9]; }
    double Tf() const { return v[10]; }
    double Rb() const { return v[11]; }
};

// Positions 0..11 the s polarisation, 12..23 the p polarisation.
struct DualBlockResult {
    double v[24];
    const BlockResult& s() const { return *reinterpret_cast<const BlockResult*>(v); }
    const BlockResult& p() const { return *reinterpret_cast<const BlockResult*>(v + 12); }
};

// The inputs of one block: layers start..end (both included; neither end
// medium gets a phase). `index_row`/`inv_index_row` hold n_j and 1/n_j of
// every layer of the stack at this wavelength; roughness entry j describes the
// interface on the front side of layer j. `lam` in nm; `s` = n_0 sin(theta_0).
DualBlockResult solve_coherent_block_fields_dual(std::size_t start_idx, std::size_t end_idx,
                                                 std::span<const cplx> index_row,
                                                 std::span<const cplx> inv_index_row,
                                                 std::span<const double> thicknesses, double lam, cplx s,
                                                 std::span<const double> roughness_values,
                                                 std::span<const std::int32_t> roughness_types);

// One polarisation: IsS = true for s, false for p. Same formulas, same order
// as the corresponding half of the two-polarisation form.
template <bool IsS>
BlockResult solve_pol_specialized(std::size_t start_idx, std::size_t end_idx, std::span<const cplx> index_row,
                                  std::span<const cplx> inv_index_row, std::span<const double> thicknesses,
                                  double lam, cplx s, std::span<const double> roughness_values,
                                  std::span<const std::int32_t> roughness_types);

// The interface-profile function W(q) of roughness codes 1..4; 1 for every
// other code (code 5 has no single-argument form).
cplx roughness_w(std::int32_t code, cplx q);

// cos(theta) in a layer: sqrt(1 - (s * inv_n)^2), principal root, negated when
// its imaginary part is negative.
cplx cos_theta(cplx s, cplx inv_n);

// Roughness factors of the interface a|b from the type code and sigma of layer
// b, with the normal wave-vector components kz_a and kz_b: front reflection
// wf, back reflection wb, transmission wt. Codes other than 1 to 5 leave the
// interface smooth (inactive: the coefficients are not multiplied at all).
struct RoughFactors {
    cplx wf{1.0, 0.0}, wb{1.0, 0.0}, wt{1.0, 0.0};
    bool active = false;
};
RoughFactors rough_factors(std::int32_t code, double sigma, cplx kz_a, cplx kz_b);

// Phase factor of a layer of phase thickness delta = k0 d n cos(theta):
// exp(-|Im delta|) (cos Re delta + i sin Re delta), never amplifying.
cplx layer_phase(cplx delta);

}  // namespace orvenna::smatrix::coherent_block
