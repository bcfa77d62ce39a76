// CIE 1976 colour difference: the Euclidean distance in CIELAB (CIE 15:2004).
#include <cmath>

#include "color/delta_e.hpp"
#include "color/metrics.hpp"

namespace orvenna::color::delta_e_76 {

double delta_e_76_single(const Vec3& r, const Vec3& s) {
    const double dL = r[0] - s[0], da = r[1] - s[1], db = r[2] - s[2];
    return std::sqrt(dL * dL + da * da + db * db);
}

core::vec<double> delta_e_76(std::span<const Vec3> lab1, std::span<const Vec3> lab2) {
    return metrics::map_pairs(lab1, lab2, delta_e_76_single);
}

}  // namespace orvenna::color::delta_e_76
