#include "materials/table.hpp"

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

}  // namespace

core::Result<core::vec<cplx>> table_nk(View<double> wavelength_nm, View<double> grid_wl, View<double> n_vals,
                                       std::optional<View<double>> k_vals, double n_factor, double k_factor) {
    const std::size_t m = grid_wl.size();
    ORVENNA_INVARIANT(m >= 2, core::fmt::format(msg::TABLE_TOO_SHORT, m));
    ORVENNA_INVARIANT(n_vals.size() == m, core::fmt::format(msg::TABLE_N_MISMATCH, m, n_vals.size()));
    if (k_vals) ORVENNA_INVARIANT(k_vals->size() == m, core::fmt::format(msg::TABLE_K_MISMATCH, m, k_vals->size()));

    core::vec<double> xs(m), ns(m), ks(k_vals ? m : 0);
    for (std::size_t j = 0; j < m; ++j) {
        xs[j] = grid_wl[j];
        ns[j] = n_vals[j];
        if (k_vals) ks[j] = (*k_vals)[j];
    }
    if (auto ok = check_increasing(xs); !ok) return core::fail(std::move(ok.error()));
    core::vec<cplx> out(wavelength_nm.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double lambda = wavelength_nm[i];
        const double n = n_factor * core::interp_clamped_or_nan(xs, ns, lambda);
        const double k = k_vals ? k_factor * core::interp_clamped_or_nan(xs, ks, lambda) : 0.0;
        out[i] = {n, k};
    }
    return out;
}

core::vec<cplx> konstant_nk(View<double> wavelength_nm, double n, double k) {
    return core::vec<cplx>(wavelength_nm.size(), cplx(n, k));
}

}  // namespace orvenna::materials::table
