// CIEDE2000 colour difference (CIE 142-2001), written as in G. Sharma,
// W. Wu and E. N. Dalal, "The CIEDE2000 color-difference formula:
// implementation notes, supplementary test data, and mathematical
// observations", Color Res. Appl. 30(1), 2005, including their rules for the
// hue mean and difference when a colour is achromatic.
#include <cmath>

#include "color/delta_e.hpp"
#include "color/metrics.hpp"

namespace orvenna::color::delta_e_2000 {

namespace {

constexpr double POW25_7 = 6103515625.0;  // 25^7

// Hue in [0, 360). atan2 stays within [-180, 180] degrees, where a reduction
// modulo 360 would return its argument unchanged, so only negatives move.
double hue_degrees(double b, double a) {
    const double h = std::atan2(b, a) * k::TO_DEGREES;
    return h < 0.0 ? h + 360.0 : h;
}

double chroma_weight(double c) {
    const double c7 = std::pow(c, 7.0);
    return std::sqrt(c7 / (c7 + POW25_7));
}

}  // namespace

Weights weights(double kL, double kC, double kH, bool textiles) {
    return textiles ? Weights{2.0, 1.0, 1.0} : Weights{kL, kC, kH};
}

double single(const Vec3& r, const Vec3& s, const Weights& w) {
    const double L1 = r[0], a1 = r[1], b1 = r[2];
    const double L2 = s[0], a2 = s[1], b2 = s[2];

    const double Cbar = (std::hypot(a1, b1) + std::hypot(a2, b2)) / 2.0;
    const double G = 0.5 * (1.0 - chroma_weight(Cbar));
    const double a1p = a1 * (1.0 + G), a2p = a2 * (1.0 + G);
    const double C1p = std::hypot(a1p, b1), C2p = std::hypot(a2p, b2);
    const double h1p = hue_degrees(b1, a1p), h2p = hue_degrees(b2, a2p);

    double dHp = 0.0, Hbar = 0.0;
    const double CC = C1p * C2p;
    if (CC > 1e-12) {
        double dhp = h2p - h1p;
        if (dhp > 180.0)
            dhp -= 360.0;
        else if (dhp < -180.0)
            dhp += 360.0;
        dHp = 2.0 * std::sqrt(CC) * std::sin(dhp / 2.0 * k::TO_RADIANS);
        if (std::abs(h1p - h2p) <= 180.0)
            Hbar = (h1p + h2p) / 2.0;
        else if (h1p + h2p < 360.0)
            Hbar = (h1p + h2p + 360.0) / 2.0;
        else
            Hbar = (h1p + h2p - 360.0) / 2.0;
    } else {
        // An achromatic colour has no hue: the sum stands for the mean.
        Hbar = h1p + h2p;
    }

    const double T = 1.0 - 0.17 * std::cos((Hbar - 30.0) * k::TO_RADIANS) + 0.24 * std::cos(2.0 * Hbar * k::TO_RADIANS) +
                     0.32 * std::cos((3.0 * Hbar + 6.0) * k::TO_RADIANS) -
                     0.20 * std::cos((4.0 * Hbar - 63.0) * k::TO_RADIANS);
    const double hd = (Hbar - 275.0) / 25.0;
    const double dtheta = 30.0 * std::exp(-(hd * hd));
    const double Cbarp = (C1p + C2p) / 2.0;
    const double RC = 2.0 * chroma_weight(Cbarp);
    const double RT = -RC * std::sin(2.0 * dtheta * k::TO_RADIANS);

    const double Lbar = (L1 + L2) / 2.0;
    const double l50 = (Lbar - 50.0) * (Lbar - 50.0);
    const double SL = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double SC = 1.0 + 0.045 * Cbarp;
    const double SH = 1.0 + 0.015 * Cbarp * T;

    const double tl = (L2 - L1) / (w.kL * SL);
    const double tc = (C2p - C1p) / (w.kC * SC);
    const double th = dHp / (w.kH * SH);
    return std::sqrt(tl * tl + tc * tc + th * th + RT * tc * th);
}

core::vec<double> delta_e_2000(std::span<const Vec3> lab1, std::span<const Vec3> lab2, const Weights& w) {
    return metrics::map_pairs(lab1, lab2, [&w](const Vec3& r, const Vec3& s) { return single(r, s, w); });
}

}  // namespace orvenna::color::delta_e_2000
