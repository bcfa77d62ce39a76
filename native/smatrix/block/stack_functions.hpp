// Building blocks of a stack, one call at a time: the three Redheffer star
// products that join scattering matrices (amplitudes, intensities, cross
// terms) and one coherent block in one polarisation with checked indices.
#pragma once

#include <cstdint>
#include <span>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "smatrix/block/coherent_block.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::block {

using optics::ComplexMatrix;
using optics::RealMatrix;

// Intensity star product; the multiple-reflection factor is 0 when
// |1 - ra_rb rb_rf| < 2.22e-16.
RealMatrix redheffer_product_real(const RealMatrix& a, const RealMatrix& b);
// Star product of cross terms; the factor is 0 when |1 - a_cb b_cf| < 2.22e-16.
ComplexMatrix redheffer_product_cross(const ComplexMatrix& a, const ComplexMatrix& b);
// Star product of amplitude matrices; a vanishing denominator is rescaled to
// modulus 1e-100 (plus 1e-300 on its real part) instead of zeroed.
ComplexMatrix redheffer_product_complex_field(const ComplexMatrix& a, const ComplexMatrix& b);

// One coherent block of one polarisation. The reciprocals of n_stack are
// formed here. Indices outside the arrays are refused with a message before
// any work.
core::Result<BlockResult> solve_block_checked(std::int64_t start_idx, std::int64_t end_idx,
                                              std::span<const cplx> n_stack, std::span<const double> d_stack,
                                              std::span<const std::int32_t> rough_types,
                                              std::span<const double> rough_vals, double lam, cplx nsin_fi,
                                              Pol pol);

}  // namespace orvenna::smatrix::block
