// CIE 1994 colour difference (CIE 116-1995): chroma and hue differences
// weighted by the reference's chroma, so the formula is not symmetric.
#include <algorithm>
#include <cmath>

#include "color/delta_e.hpp"
#include "color/metrics.hpp"

namespace orvenna::color::delta_e_94 {

Weights weights(bool textiles) { return textiles ? Weights{2.0, 0.048, 0.014} : Weights{1.0, 0.045, 0.015}; }

double single(const Vec3& r, const Vec3& s, const Weights& w) {
    const double C1 = std::sqrt(r[1] * r[1] + r[2] * r[2]);
    const double C2 = std::sqrt(s[1] * s[1] + s[2] * s[2]);
    const double dL = r[0] - s[0], dC = C1 - C2;
    const double da = r[1] - s[1], db = r[2] - s[2];
    const double dH2 = std::max(da * da + db * db - dC * dC, 0.0);
    const double SC = 1.0 + w.K1 * C1, SH = 1.0 + w.K2 * C1;
    const double tL = dL / w.kL, tC = dC / SC, tH = std::sqrt(dH2) / SH;
    return std::sqrt(tL * tL + tC * tC + tH * tH);
}

core::vec<double> delta_e_94(std::span<const Vec3> lab1, std::span<const Vec3> lab2, const Weights& w) {
    return metrics::map_pairs(lab1, lab2, [&w](const Vec3& r, const Vec3& s) { return single(r, s, w); });
}

}  // namespace orvenna::color::delta_e_94
