// DIN99 colour difference (DIN 6176): each colour is mapped into the DIN99
// space (logarithmic lightness, a rotated and compressed chroma plane) and
// the Euclidean distance is taken there.
#include <cmath>

#include "color/delta_e.hpp"
#include "color/metrics.hpp"

namespace orvenna::color::din99 {

namespace {
constexpr double COS16 = 0.9612616959383189;
constexpr double SIN16 = 0.27563735581699916;
}  // namespace

Weights weights(bool textiles) { return textiles ? Weights{2.0, 0.5} : Weights{1.0, 1.0}; }

Vec3 lab_to_din99(const Vec3& lab, const Weights& w) {
    // kE multiplies the lightness: with the textile weights lightness
    // differences count double.
    const double L99 = w.kE * 105.509 * std::log1p(0.0158 * lab[0]);
    const double e = lab[1] * COS16 + lab[2] * SIN16;
    const double f = 0.7 * (lab[2] * COS16 - lab[1] * SIN16);
    const double G = std::sqrt(e * e + f * f);
    if (G < 1e-12) return {L99, 0.0, 0.0};
    const double C99 = std::log1p(0.045 * G) / (0.045 * w.kCH * w.kE);
    const double h99 = std::atan2(f, e);
    return {L99, C99 * std::cos(h99), C99 * std::sin(h99)};
}

double single(const Vec3& r, const Vec3& s, const Weights& w) {
    const Vec3 p = lab_to_din99(r, w), q = lab_to_din99(s, w);
    const double dL = p[0] - q[0], da = p[1] - q[1], db = p[2] - q[2];
    return std::sqrt(dL * dL + da * da + db * db);
}

core::vec<double> delta_e_din99(std::span<const Vec3> lab1, std::span<const Vec3> lab2, const Weights& w) {
    return metrics::map_pairs(lab1, lab2, [&w](const Vec3& r, const Vec3& s) { return single(r, s, w); });
}

}  // namespace orvenna::color::din99
