#include "materials/tauc_lorentz.hpp"

#include "materials/kk.hpp"

namespace orvenna::materials::tauc_lorentz {

namespace {
inline double eps2_at(const Table& osc, double eg, double e) {
    if (e <= eg) return 0.0;
    const double g = (e - eg) * (e - eg);
    const double h = e * e;
    double sum = 0.0;
    for (std::size_t r = 0; r < osc.rows; ++r) {
        const double a = osc(r, 0), e0 = osc(r, 1), c = osc(r, 2);
        const double t = h - e0 * e0;
        sum += g * (a * e0 * c) / (e * (t * t + h * (c * c)));
    }
    return sum;
}
}  // namespace

core::vec<double> eps2_multi(View<double> energies, const Table& osc, double eg) {
    // The rows are read only above the gap.
    if (osc.rows > 0 && osc.cols < 3)
        for (std::size_t i = 0; i < energies.size(); ++i)
            if (!(energies[i] <= eg)) require_columns(osc, 3, "tauc_lorentz_nk", "osc");
    return parallel_map_rows<double>(osc.rows, energies.size(), PARALLEL_FROM,
                                            [&](std::size_t i) {
                                                // A stopped call's values are not used.
                                                return stop_requested(osc.rows) ? 0.0 : eps2_at(osc, eg, energies[i]);
                                            });
}

core::Result<core::vec<cplx>> tauc_lorentz_nk(View<double> wavelength_nm, double eg, const Table& osc,
                                              double eps_inf) {
    // eps2 starts as (E − Eg)² above the gap: a jump in curvature.
    const double edges[] = {eg};
    // A table too narrow to read, under a gap at or above the grid's end,
    // is read at no energy: what eps2 holds beyond the grid is not taken
    // from it either.
    if (osc.rows > 0 && osc.cols < 3 && !(eg < kk::GRID_MAX))
        return kk::evaluate(wavelength_nm, eps_inf, eg, edges, {}, {},
                            [&](const core::vec<double>& e) { return core::vec<double>(e.size(), 0.0); },
                            [&](std::size_t, const core::vec<double>& e) { return core::vec<double>(e.size(), 0.0); });
    // Nothing below the gap.
    return kk::evaluate(wavelength_nm, eps_inf, eg, edges, {}, kk::peaks_of(osc, 1, 2),
                        [&](const core::vec<double>& e) { return eps2_multi(e, osc, eg); },
                        [&](std::size_t k, const core::vec<double>& e) { return eps2_multi(e, osc.row(k), eg); });
}

}  // namespace orvenna::materials::tauc_lorentz
