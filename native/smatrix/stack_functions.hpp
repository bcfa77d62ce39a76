// Building blocks of a stack, one call at a time: the three Redheffer star
// products that join scattering matrices, the interface-profile function of
// the roughness models, one interface's Fresnel coefficients with their
// roughness factors, and one coherent block in one polarisation with checked
// indices.
//
// Every scattering matrix is written (rf, tb, tf, rb); in a star product part
// a is the front part (nearer the incident medium) and part b the one behind.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "smatrix/coherent_block.hpp"

namespace orvenna::smatrix::stack_functions {

using core::cplx;

// Intensity matrix (reflectances and transmittances).
struct RealMatrix {
    double rf, tb, tf, rb;
};

// Complex matrix: amplitudes, or cross terms (cf, db, df, cb) in the same order.
struct ComplexMatrix {
    cplx rf, tb, tf, rb;
};

// Complex products written out (the library operator* re-checks NaN results
// through a slow call) and 1/a as conj(a)/|a|^2, as the block solver forms them.
inline cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline double norm2(cplx a) { return a.real() * a.real() + a.imag() * a.imag(); }
inline cplx inverse(cplx a) {
    const double q = 1.0 / norm2(a);
    return {a.real() * q, -a.imag() * q};
}

// 1/n as conj(n)/|n|/|n|; hypot keeps |n|^2 from overflowing or underflowing.
inline cplx reciprocal(cplx n) {
    const double h = std::hypot(n.real(), n.imag());
    return {(n.real() / h) / h, (-n.imag() / h) / h};
}
core::vec<cplx> reciprocals(std::span<const cplx> n);

// W(q) of roughness codes 1 to 4; 1 + 0i for every other code, 0 and 5 included.
cplx w_function(cplx q, std::int32_t rough_type);

// Intensity star product; the multiple-reflection factor is 0 when
// |1 - ra_rb rb_rf| < 2.22e-16.
RealMatrix redheffer_product_real(const RealMatrix& a, const RealMatrix& b);
// Star product of cross terms; the factor is 0 when |1 - a_cb b_cf| < 2.22e-16.
ComplexMatrix redheffer_product_cross(const ComplexMatrix& a, const ComplexMatrix& b);
// Star product of amplitude matrices; a vanishing denominator is rescaled to
// modulus 1e-100 (plus 1e-300 on its real part) instead of zeroed.
ComplexMatrix redheffer_product_complex_field(const ComplexMatrix& a, const ComplexMatrix& b);

// The denominator guard of the amplitude star product.
cplx guard_denominator(cplx d);

// Roughness factors of an interface, shared with the block solver.
using coherent_block::RoughFactors;
using coherent_block::rough_factors;

// The interface a|b as a scattering matrix: (r_ab, t_ba, t_ab, r_ba), each
// multiplied by its roughness factor.
ComplexMatrix interface_matrix(cplx eta_a, cplx eta_b, const RoughFactors& w);

// Tilted admittance of one polarisation: n cos for s (pol 0), n / cos for p
// with the cosine floored at 1e-12 in modulus.
cplx admittance(cplx n, cplx cos, bool is_s);

// One coherent block of one polarisation (pol 0: s, any other value: p). The
// reciprocals of n_stack are formed here. Indices outside the arrays are
// refused with a message before any work.
core::Result<coherent_block::BlockResult> solve_block_one_pol(std::int64_t start_idx, std::int64_t end_idx,
                                                             std::span<const cplx> n_stack,
                                                             std::span<const double> d_stack,
                                                             std::span<const double> rough_vals,
                                                             std::span<const std::int32_t> rough_types, double lam,
                                                             cplx nsin_fi, std::int32_t pol);

}  // namespace orvenna::smatrix::stack_functions
