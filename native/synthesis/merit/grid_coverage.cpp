// The coverage check of a merit definition on a simulation grid.
#include "synthesis/merit/grid_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.hpp"
#include "core/math.hpp"
#include "synthesis/merit/messages.hpp"

namespace orvenna::synthesis::merit {

namespace fmt = core::fmt;
using core::fail;

namespace {

// "400 nm" for one wavelength, "400 to 700 nm" for a span.
std::string nm_span(double lo, double hi) {
    if (lo == hi) return fmt::format(msg::COVER_NM, lo);
    return fmt::format(msg::COVER_NM_SPAN, lo, hi);
}

std::string angle_list(std::span<const double> angles) {
    std::string out = "[";
    for (std::size_t i = 0; i < angles.size(); ++i) {
        if (i) out += ", ";
        out += fmt::shortest(angles[i]);
    }
    return out + "]";
}

// The residual pass reads a key group at the nearest simulated angle.
bool simulated(std::span<const double> angles, double angle) {
    return std::fabs(angles[core::nearest_index(angles, angle)] - angle) <= kAngleMatchDeg;
}

// The extent of the wavelengths of one side beyond the grid.
struct Extent {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    std::size_t count = 0;
    void add(double x) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        ++count;
    }
};

}  // namespace

std::string target_label(const MeritSpec& spec, std::size_t i) {
    const MeritTarget& t = spec.targets[i];
    const Key& key = spec.keys[t.key_idx];
    std::string wl = "no wavelengths";
    if (t.size() != 0) {
        const auto [lo, hi] = std::minmax_element(t.wl->begin(), t.wl->end());
        wl = nm_span(*lo, *hi);
    }
    return fmt::format(msg::COVER_TARGET, i, name(key.curve), key.angle, wl);
}

std::string color_target_label(const MeritSpec& spec, std::size_t i) {
    const Key& key = spec.keys[spec.color_demands[i].key_idx];
    return fmt::format(msg::COVER_COLOR_TARGET, i, name(key.curve), key.angle);
}

core::Result<std::vector<std::string>> check_grid_coverage(const MeritSpec& spec, std::span<const double> angles_deg,
                                                           std::span<const double> wavelengths) {
    const std::string simulated_angles = angle_list(angles_deg);
    auto refuse_angle = [&](const std::string& label, double angle) {
        return fail(fmt::format(msg::COVER_ANGLE, label, angle, simulated_angles,
                                angles_deg[core::nearest_index(angles_deg, angle)]));
    };
    for (std::size_t i = 0; i < spec.targets.size(); ++i) {
        const double angle = spec.keys[spec.targets[i].key_idx].angle;
        if (!simulated(angles_deg, angle)) return refuse_angle(target_label(spec, i), angle);
    }
    for (std::size_t i = 0; i < spec.color_demands.size(); ++i) {
        const double angle = spec.keys[spec.color_demands[i].key_idx].angle;
        if (!simulated(angles_deg, angle)) return refuse_angle(color_target_label(spec, i), angle);
    }

    const auto [g_lo, g_hi] = std::minmax_element(wavelengths.begin(), wavelengths.end());
    const std::string grid = nm_span(*g_lo, *g_hi);
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < spec.targets.size(); ++i) {
        const MeritTarget& t = spec.targets[i];
        if (t.size() == 0) continue;
        Extent below, above;
        std::size_t inside = 0;
        for (double x : *t.wl) {
            if (x < *g_lo) below.add(x);
            else if (x > *g_hi) above.add(x);
            else if (x <= *g_hi) ++inside;  // NaN is neither
        }
        if (below.count + above.count == 0) continue;
        if (inside == 0) return fail(fmt::format(msg::COVER_NO_WAVELENGTH, target_label(spec, i), grid));
        std::string left_out = below.count ? nm_span(below.lo, below.hi) : nm_span(above.lo, above.hi);
        if (below.count && above.count)
            left_out = fmt::format(msg::COVER_BOTH_ENDS, left_out, nm_span(above.lo, above.hi));
        warnings.push_back(fmt::format(msg::COVER_PARTIAL, target_label(spec, i), left_out, grid));
    }
    return warnings;
}

}  // namespace orvenna::synthesis::merit
