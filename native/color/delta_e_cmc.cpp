// CMC(l:c) colour difference (Clarke, McDonald and Rigg, J. Soc. Dyers
// Colourists 100, 1984): an ellipsoid around the reference whose semi-axes
// depend on its lightness, chroma and hue.
#include <algorithm>
#include <cmath>

#include "color/delta_e.hpp"
#include "color/metrics.hpp"

namespace orvenna::color::delta_e_cmc {

double single(const Vec3& r, const Vec3& s, double l, double c) {
    // atan2 stays within [-180, 180] degrees, where a reduction modulo 360
    // changes nothing, so only negative hues move.
    double h1 = std::atan2(r[2], r[1]) * k::TO_DEGREES;
    if (h1 < 0.0) h1 += 360.0;
    const double T = (h1 >= 164.0 && h1 <= 345.0) ? 0.56 + std::abs(0.2 * std::cos((h1 + 168.0) * k::TO_RADIANS))
                                                   : 0.36 + std::abs(0.4 * std::cos((h1 + 35.0) * k::TO_RADIANS));
    const double C1 = std::sqrt(r[1] * r[1] + r[2] * r[2]);
    const double C2 = std::sqrt(s[1] * s[1] + s[2] * s[2]);
    const double dC = C1 - C2;
    const double da = r[1] - s[1], db = r[2] - s[2];
    const double dH = std::sqrt(std::max(da * da + db * db - dC * dC, 0.0));
    const double L1 = r[0];
    const double SL = L1 < 16.0 ? 0.511 : 0.040975 * L1 / (1.0 + 0.01765 * L1);
    const double SC = 0.0638 * C1 / (1.0 + 0.0131 * C1) + 0.638;
    const double C1_4 = (C1 * C1) * (C1 * C1);
    const double F = std::sqrt(C1_4 / (C1_4 + 1900.0));
    const double SH = SC * (F * T + 1.0 - F);
    const double tL = (L1 - s[0]) / (l * SL), tC = dC / (c * SC), tH = dH / SH;
    return std::sqrt(tL * tL + tC * tC + tH * tH);
}

core::vec<double> delta_e_cmc(std::span<const Vec3> lab1, std::span<const Vec3> lab2, double l, double c) {
    return metrics::map_pairs(lab1, lab2, [l, c](const Vec3& r, const Vec3& s) { return single(r, s, l, c); });
}

}  // namespace orvenna::color::delta_e_cmc
