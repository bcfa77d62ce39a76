/*
 * Three star products forward to one shared kernel and differ only in the product order and
 * multiple-reflection factor they select. The checked solve tests its indices first, then the
 * array lengths those indices imply, and only then forms reciprocals and runs the block. A refused
 * call therefore returns a message before any element is read.
 */
#include "smatrix/block/stack_functions.hpp"

#include "core/format.hpp"
#include "smatrix/messages.hpp"

namespace orvenna::smatrix::block {

using namespace optics;

RealMatrix redheffer_product_real(const RealMatrix& a, const RealMatrix& b) {
    return star<kIntensityOrder>(a, b, IntensityFactor{});
}

ComplexMatrix redheffer_product_cross(const ComplexMatrix& a, const ComplexMatrix& b) {
    return star<kAmplitudeOrder>(a, b, CrossFactor{});
}

// The field profile chains this product downward, interface by interface, to get the amplitudes
// above each film.
ComplexMatrix redheffer_product_complex_field(const ComplexMatrix& a, const ComplexMatrix& b) {
    return star<kAmplitudeOrder>(a, b, ModulusAmplitudeFactor{});
}

core::Result<BlockResult> solve_block_checked(std::int64_t start_idx, std::int64_t end_idx,
                                              std::span<const cplx> n_stack, std::span<const double> d_stack,
                                              std::span<const std::int32_t> rough_types,
                                              std::span<const double> rough_vals, double lam, cplx nsin_fi,
                                              Pol pol) {
    using core::fmt::format;

    // Signed, so a negative index compares correctly; an empty stack gives n = 0 and refuses every
    // index.
    const auto n = static_cast<std::int64_t>(n_stack.size());
    if (start_idx < 0 || start_idx >= n) return core::fail(format(msg::BLOCK_START_OUT_OF_RANGE, start_idx, n));
    if (end_idx < 0 || end_idx >= n) return core::fail(format(msg::BLOCK_END_OUT_OF_RANGE, end_idx, n));
    // Roughness entry j belongs to the front of layer j, so entry end_idx is read too: end_idx = 3
    // needs 4 entries, while d_stack needs only 3.
    const auto need_per_interface = static_cast<std::size_t>(end_idx) + 1;
    if (rough_vals.size() < need_per_interface)
        return core::fail(
            format(msg::BLOCK_ARRAY_TOO_SHORT, "rough_vals", rough_vals.size(), end_idx, need_per_interface));
    if (rough_types.size() < need_per_interface)
        return core::fail(
            format(msg::BLOCK_ARRAY_TOO_SHORT, "rough_types", rough_types.size(), end_idx, need_per_interface));
    // The interior layers start_idx+1 .. end_idx-1 need a thickness.
    if (start_idx < end_idx && d_stack.size() < static_cast<std::size_t>(end_idx))
        return core::fail(format(msg::BLOCK_ARRAY_TOO_SHORT, "d_stack", d_stack.size(), end_idx, end_idx));

    // Held in a local so the reciprocals outlive the solve that reads them.
    const core::vec<cplx> inv = reciprocals(n_stack);
    const BlockInput in{static_cast<std::size_t>(start_idx), static_cast<std::size_t>(end_idx), n_stack, inv,
                        d_stack, rough_types, rough_vals, lam, nsin_fi};
    return solve_block(in, pol);
}

}  // namespace orvenna::smatrix::block
