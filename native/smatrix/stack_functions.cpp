/*
 * Joins scattering matrices and builds the pieces they come from: interface coefficients from two
 * admittances, and a whole block from index, thickness and roughness arrays. The values from
 * admittance are what interface_matrix turns into a matrix, and the star products then combine
 * matrices front to back; they differ in number type and in how they treat a vanishing
 * denominator. solve_block_one_pol checks its indices and array lengths before it hands the work
 * to the block solver. Nothing is shared between calls.
 */
#include "smatrix/stack_functions.hpp"

#include <cmath>
#include <string_view>

#include "core/format.hpp"

namespace orvenna::smatrix::stack_functions {

namespace {

namespace msg {
constexpr std::string_view start_out_of_range = "start_idx {} out of range for {} layers.";
constexpr std::string_view end_out_of_range = "end_idx {} out of range for {} layers.";
constexpr std::string_view array_too_short = "{} has {} entries; end_idx {} needs at least {}.";
}  // namespace msg

constexpr double kFactorFloor = 2.22e-16;
constexpr double kDenFloor = 1e-100;
constexpr double kDenOffset = 1e-300;
constexpr double kSumFloor = 1e-100;
constexpr double kPCosFloor = 1e-12;

}  // namespace

core::vec<cplx> reciprocals(std::span<const cplx> n) {
    core::vec<cplx> inv(n.size());
    for (std::size_t j = 0; j < n.size(); ++j) inv[j] = reciprocal(n[j]);
    return inv;
}

cplx w_function(cplx q, std::int32_t rough_type) {
    // Code 5 has no single-argument form; the solver's roughness_w gives 1 for it.
    return coherent_block::roughness_w(rough_type, q);
}

// With r = 0.2 and t = 0.8 on both sides of both parts, den is 0.96, so rf = 0.2 + 0.128 / 0.96 =
// 0.333 and tf = 0.64 / 0.96 = 0.667, which still sum to 1.
RealMatrix redheffer_product_real(const RealMatrix& a, const RealMatrix& b) {
    const double den = 1.0 - a.rb * b.rf;
    // A zero factor drops the coupled terms: rf stays a.rf, rb stays b.rb and both transmittances
    // become 0, where a division would give a huge or infinite value.
    const double g = std::fabs(den) < kFactorFloor ? 0.0 : 1.0 / den;
    return {a.rf + a.tf * a.tb * b.rf * g, a.tb * b.tb * g, a.tf * b.tf * g, b.rb + b.tb * a.rb * b.tf * g};
}

ComplexMatrix redheffer_product_cross(const ComplexMatrix& a, const ComplexMatrix& b) {
    const cplx den = cplx{1.0, 0.0} - mul(a.rb, b.rf);
    const cplx g = std::hypot(den.real(), den.imag()) < kFactorFloor ? cplx{0.0, 0.0} : inverse(den);
    return {a.rf + mul(mul(mul(a.tb, b.rf), a.tf), g), mul(mul(a.tb, b.tb), g), mul(mul(a.tf, b.tf), g),
            b.rb + mul(mul(mul(b.tb, a.rb), b.tf), g)};
}

cplx guard_denominator(cplx d) {
    if (norm2(d) < kDenFloor * kDenFloor) {
        // The offset keeps 0/0 away: d = 0 gives h = 1e-300 and a result of 1e-300 + 0i, while d =
        // 1e-150 is scaled up to about 1e-100.
        const double h = std::hypot(d.real(), d.imag()) + kDenOffset;
        d = {d.real() / h * kDenFloor + kDenOffset, d.imag() / h * kDenFloor};
    }
    return d;
}

ComplexMatrix redheffer_product_complex_field(const ComplexMatrix& a, const ComplexMatrix& b) {
    // 1/D through the modulus: the guarded D may be as small as 1e-300, whose square underflows.
    const cplx inv_d = reciprocal(guard_denominator(cplx{1.0, 0.0} - mul(a.rb, b.rf)));
    return {a.rf + mul(mul(mul(a.tb, b.rf), a.tf), inv_d), mul(mul(a.tb, b.tb), inv_d),
            mul(mul(a.tf, b.tf), inv_d), b.rb + mul(mul(mul(b.tb, a.rb), b.tf), inv_d)};
}

ComplexMatrix interface_matrix(cplx eta_a, cplx eta_b, const RoughFactors& w) {
    cplx sum = eta_a + eta_b;
    if (norm2(sum) < kSumFloor * kSumFloor) sum = {kSumFloor, kSumFloor};
    const cplx inv_sum = inverse(sum);
    // For eta_a = 1 and eta_b = 1.5 the sum is 2.5, so r_ab = -0.2, t_ab = 0.8 and t_ba = 1.2.
    const cplx r_ab = mul(eta_a - eta_b, inv_sum);
    const cplx t_ab = mul(2.0 * eta_a, inv_sum);
    const cplx t_ba = mul(2.0 * eta_b, inv_sum);
    if (!w.active) return {r_ab, t_ba, t_ab, -r_ab};
    return {mul(w.wf, r_ab), mul(w.wt, t_ba), mul(w.wt, t_ab), mul(w.wb, -r_ab)};
}

cplx admittance(cplx n, cplx cos, bool is_s) {
    if (is_s) return mul(n, cos);
    // At grazing incidence the cosine tends to 0; the floor is real, so the phase of a tiny cosine
    // is dropped and the division stays finite.
    const cplx c = norm2(cos) < kPCosFloor * kPCosFloor ? cplx{kPCosFloor, 0.0} : cos;
    return mul(n, inverse(c));
}

core::Result<coherent_block::BlockResult> solve_block_one_pol(std::int64_t start_idx, std::int64_t end_idx,
                                                             std::span<const cplx> n_stack,
                                                             std::span<const double> d_stack,
                                                             std::span<const double> rough_vals,
                                                             std::span<const std::int32_t> rough_types, double lam,
                                                             cplx nsin_fi, std::int32_t pol) {
    using core::fmt::format;
    // Signed, so that a negative index compares as negative instead of wrapping to a large
    // unsigned value.
    const auto n = static_cast<std::int64_t>(n_stack.size());
    if (start_idx < 0 || start_idx >= n) return core::fail(format(msg::start_out_of_range, start_idx, n));
    if (end_idx < 0 || end_idx >= n) return core::fail(format(msg::end_out_of_range, end_idx, n));
    // The range checks above make this cast valid; end_idx = 3 needs 4 entries, indices 0 to 3.
    const auto need_per_interface = static_cast<std::size_t>(end_idx) + 1;
    if (rough_vals.size() < need_per_interface)
        return core::fail(format(msg::array_too_short, "rough_vals", rough_vals.size(), end_idx, need_per_interface));
    if (rough_types.size() < need_per_interface)
        return core::fail(
            format(msg::array_too_short, "rough_types", rough_types.size(), end_idx, need_per_interface));
    // The interior layers start_idx+1 .. end_idx-1 need a thickness.
    if (start_idx < end_idx && d_stack.size() < static_cast<std::size_t>(end_idx))
        return core::fail(format(msg::array_too_short, "d_stack", d_stack.size(), end_idx, end_idx));

    const core::vec<cplx> inv = reciprocals(n_stack);
    const auto a = static_cast<std::size_t>(start_idx), b = static_cast<std::size_t>(end_idx);
    if (pol == 0)
        return coherent_block::solve_pol_specialized<true>(a, b, n_stack, inv, d_stack, lam, nsin_fi, rough_vals,
                                                           rough_types);
    return coherent_block::solve_pol_specialized<false>(a, b, n_stack, inv, d_stack, lam, nsin_fi, rough_vals,
                                                        rough_types);
}

}  // namespace orvenna::smatrix::stack_functions
