#include "materials/cody_lorentz.hpp"

#include "materials/kk.hpp"

namespace orvenna::materials::cody_lorentz {

namespace {
inline double lorentz_sum(const Table& osc, double eg, double x) {
    double sum = 0.0;
    for (std::size_t r = 0; r < osc.rows; ++r) {
        const double e0 = osc(r, 0), a = osc(r, 1), gamma = osc(r, 2), ep = osc(r, 3);
        const double v = (x - eg) * (x - eg);
        const double g = v / (v + ep * ep);
        const double t = x * x - e0 * e0;
        const double xg = x * gamma;
        sum += xg * (a * g) / (t * t + xg * xg);
    }
    return sum;
}
}  // namespace

core::vec<double> eps2_multi(View<double> energies, const Table& osc, double eg, double et, double eu) {
    require_columns(osc, 4, "cody_lorentz_nk", "osc");
    // S joins the Urbach tail continuously to the oscillators at Et.
    const double s = et > eg ? lorentz_sum(osc, eg, et) : 0.0;
    const double inv_eu = 1.0 / eu;
    return parallel_map_rows<double>(osc.rows, energies.size(), PARALLEL_FROM, [&](std::size_t i) {
        const double e = energies[i];
        if (stop_requested(osc.rows)) return 0.0;  // a stopped call's values are not used
        if (e >= et) return e <= eg ? 0.0 : lorentz_sum(osc, eg, e);
        if (e <= 1e-9 || std::isnan(e)) return 0.0;
        return std::exp((e - et) * inv_eu) * ((et / e) * s);
    });
}

core::Result<core::vec<cplx>> cody_lorentz_nk(View<double> wavelength_nm, double eg, double et, double eu,
                                              const Table& osc, double eps_inf) {
    // The Cody factor starts as (E − Eg)² at the gap, and the Urbach tail
    // meets the oscillators at Et with its own slope and curvature.
    const double edges[] = {eg, et};
    // Short widths without a bend: the Urbach tail below Et falls over eu,
    // and each Cody factor (E − Eg)²/((E − Eg)² + Ep²) rises over Ep.
    core::vec<kk::Feature> features;
    if (et > eg && osc.rows > 0) features.push_back({et, eu, kk::NARROW_RISE});
    if (osc.cols >= 4)
        for (std::size_t r = 0; r < osc.rows; ++r) features.push_back({eg, std::fabs(osc(r, 3)), kk::NARROW_RISE});
    // With the transition at or below the gap the Urbach tail is 0 (S = 0)
    // and so is eps2 up to the gap; otherwise the tail reaches zero energy.
    const double zero_below = std::isfinite(eg) && std::isfinite(et) && et <= eg && eu > 0.0 ? eg : 0.0;
    return kk::evaluate(wavelength_nm, eps_inf, zero_below, edges, features, kk::peaks_of(osc, 0, 2),
                        [&](const core::vec<double>& e) { return eps2_multi(e, osc, eg, et, eu); },
                        [&](std::size_t k, const core::vec<double>& e) {
                            return eps2_multi(e, osc.row(k), eg, et, eu);
                        });
}

}  // namespace orvenna::materials::cody_lorentz
