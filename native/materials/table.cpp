/*
 * Evaluates n + ik per wavelength, either from a table by linear lookup or from one constant pair.
 * A table call checks the sizes, copies the views into arrays of its own, checks the order of the
 * copied grid and only then looks up. The loops run in pieces through serial_pieces, and a table
 * call turns its false return into kInterrupted.
 */
#include "materials/table.hpp"

#include <algorithm>
#include <bit>

#include "core/format.hpp"
#include "core/error.hpp"
#include "core/interp.hpp"
#include "core/grid_order.hpp"
#include "materials/messages.hpp"

namespace orvenna::materials::table {

namespace {

// The bisection of the lookup finds its bracket only on an ascending grid: on
// any other it reads values off the wrong interval without a sign of it.
core::Status check_increasing(std::span<const double> xs) {
    if (auto refusal = core::grid_order_refusal(xs, "grid"))
        return core::fail(core::fmt::format(msg::TABLE_NOT_INCREASING, *refusal));
    return {};
}

// A wavelength's lookup: a step per halving of the grid, for n and for k.
std::size_t table_cost(std::size_t grid_points, bool with_k) {
    // The halvings come from the grid size's bit width: 1000 points have width 10, so a wavelength
    // costs 11 for n alone and 22 with k.
    return (static_cast<std::size_t>(std::bit_width(grid_points)) + 1) * (with_k ? 2 : 1);
}

}  // namespace

core::Result<core::vec<cplx>> table_nk(View<double> wavelength_nm, View<double> grid_wl, View<double> n_vals,
                                       std::optional<View<double>> k_vals, double n_factor, double k_factor) {
    const std::size_t m = grid_wl.size();
    ORVENNA_INVARIANT(m >= 2, core::fmt::format(msg::TABLE_TOO_SHORT, m));
    ORVENNA_INVARIANT(n_vals.size() == m, core::fmt::format(msg::TABLE_N_MISMATCH, m, n_vals.size()));
    if (k_vals) ORVENNA_INVARIANT(k_vals->size() == m, core::fmt::format(msg::TABLE_K_MISMATCH, m, k_vals->size()));

    // Without k_vals, ks stays empty, and neither loop below touches it.
    core::vec<double> xs(m), ns(m), ks(k_vals ? m : 0);
    const bool copied = serial_pieces(m, cost::ARITHMETIC, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            xs[j] = grid_wl[j];
            ns[j] = n_vals[j];
            if (k_vals) ks[j] = (*k_vals)[j];
        }
    });
    if (!copied) return core::fail(core::interrupt::kInterrupted);
    // The check sees the copied grid, the same values the lookup bisects.
    if (auto ok = check_increasing(xs); !ok) return core::fail(std::move(ok.error()));
    core::vec<cplx> out = core::uninit_vec<cplx>(wavelength_nm.size());
    const bool looked_up =
        serial_pieces(out.size(), table_cost(m, k_vals.has_value()), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const double lambda = wavelength_nm[i];
                const double n = n_factor * core::interp_clamped_or_nan(xs, ns, lambda);
                // Without a k table k_factor plays no part, so even a NaN factor leaves k at 0.
                const double k = k_vals ? k_factor * core::interp_clamped_or_nan(xs, ks, lambda) : 0.0;
                out[i] = {n, k};
            }
        });
    if (!looked_up) return core::fail(core::interrupt::kInterrupted);
    return out;
}

bool table_runs_long(std::size_t wavelengths, std::size_t grid_points, bool with_k) {
    // Either phase can be the long one: copying a huge grid for a few wavelengths, or looking up
    // many wavelengths in a small grid.
    return work_runs_long(cost::ARITHMETIC, grid_points) || work_runs_long(table_cost(grid_points, with_k), wavelengths);
}

core::vec<cplx> konstant_nk(View<double> wavelength_nm, double n, double k) {
    core::vec<cplx> out = core::uninit_vec<cplx>(wavelength_nm.size());
    serial_pieces(out.size(), KONSTANT_COST, [&](std::size_t begin, std::size_t end) {
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(begin), out.begin() + static_cast<std::ptrdiff_t>(end),
                  cplx(n, k));
    });
    return out;
}

}  // namespace orvenna::materials::table
