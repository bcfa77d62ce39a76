#include "materials/forouhi_bloomer.hpp"

#include "core/format.hpp"
#include "materials/messages.hpp"

namespace orvenna::materials::forouhi_bloomer {

namespace {

// One term at photon energy e, added to (n, k). Q floors at 1e-6 when
// 4C − B² is not positive, and the denominator E² − BE + C floors at 1e-15
// near its zeros, so a degenerate row stays finite.
inline void add_term(double& n, double& k, double e, double eg, double a, double b, double c) {
    const double s = 4.0 * c - b * b;
    const double q = s > 1e-12 ? 0.5 * std::sqrt(s) : 1e-6;
    double d = e * e - b * e + c;
    if (std::fabs(d) < 1e-15) d = 1e-15;
    const double b0 = (a / q) * (c + eg * b - b * b / 2.0 - eg * eg);
    const double c0 = (a / q) * (b / 2.0 * (eg * eg + c) - 2.0 * eg * c);
    n += (c0 + e * b0) / d;
    if (e >= eg) k += a * ((e - eg) * (e - eg)) / d;
}

inline cplx interband(double n_inf, double k0, const Table& ib, double e) {
    double n = n_inf, k = k0;
    for (std::size_t r = 0; r < ib.rows; ++r) add_term(n, k, e, ib(r, 0), ib(r, 1), ib(r, 2), ib(r, 3));
    return {n, k};
}

}  // namespace

core::vec<cplx> fb_interband_nk(View<double> wavelength_nm, double n_inf, const Table& ib) {
    if (!wavelength_nm.empty()) require_columns(ib, 4, "fb_interband_nk", "ib");
    return map_nk_rows(wavelength_nm, ib.rows, [=, &ib](double lambda) { return interband(n_inf, 0.0, ib, HC / lambda); });
}

core::vec<cplx> fb_metal_nk(View<double> wavelength_nm, double n_inf, View<double> fe, const Table& ib) {
    ORVENNA_INVARIANT(fe.size() >= 3, core::fmt::format(msg::FE_SHORT, fe.size()));
    if (!wavelength_nm.empty()) require_columns(ib, 4, "fb_metal_nk", "ib");
    const double a_fe = fe[0], b_fe = fe[1], c_fe = fe[2];
    return map_nk_rows(wavelength_nm, ib.rows, [=, &ib](double lambda) {
        const double e = HC / lambda;
        double n = n_inf, k = 0.0;
        if (a_fe > 0.0) add_term(n, k, e, 0.0, a_fe, b_fe, c_fe);
        return interband(n, k, ib, e);
    });
}

}  // namespace orvenna::materials::forouhi_bloomer
