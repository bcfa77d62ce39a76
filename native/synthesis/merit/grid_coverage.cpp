// The coverage check of a merit definition on a simulation grid.
#include "synthesis/merit/grid_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/format.hpp"
#include "core/grid_order.hpp"
#include "core/math.hpp"
#include "core/search.hpp"
#include "synthesis/merit/color_merit.hpp"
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

// Where wavelengths lie against the grid's span [lo, hi].
struct Placement {
    Extent below, above;
    std::size_t inside = 0;

    Placement(std::span<const double> wl, double lo, double hi) {
        for (double x : wl) {
            if (x < lo) below.add(x);
            else if (x > hi) above.add(x);
            else if (x <= hi) ++inside;  // NaN is neither
        }
    }
    bool all_inside() const { return below.count + above.count == 0; }
    // "400 to 410 nm and 690 to 700 nm".
    std::string left_out() const {
        std::string out = below.count ? nm_span(below.lo, below.hi) : nm_span(above.lo, above.hi);
        if (below.count && above.count) out = fmt::format(msg::COVER_BOTH_ENDS, out, nm_span(above.lo, above.hi));
        return out;
    }
};

// Where a colour demand's observer and illuminant are both tabulated.
std::pair<double, double> tables_span(const ColorDemand& d) {
    return {std::max(d.cmf_wavelengths.front(), d.illuminant_wavelengths.front()),
            std::min(d.cmf_wavelengths.back(), d.illuminant_wavelengths.back())};
}

// What a colour demand integrates over: the tables' span within its
// wavelength range. Empty (lo > hi) when the range misses the tables.
std::pair<double, double> color_span(const ColorDemand& d) {
    auto [lo, hi] = tables_span(d);
    if (d.wavelength_range) {
        lo = std::max(lo, d.wavelength_range->lo);
        hi = std::min(hi, d.wavelength_range->hi);
    }
    return {lo, hi};
}

// The observer's wavelengths inside the span: the colour integral's samples.
std::span<const double> observer_samples(const ColorDemand& d) {
    const auto [lo, hi] = color_span(d);
    const auto& w = d.cmf_wavelengths;
    const auto first = std::lower_bound(w.begin(), w.end(), lo);
    const auto last = std::upper_bound(first, w.end(), hi);
    return {first, last};
}

}  // namespace

core::Status check_wavelength_grid(std::span<const double> wavelengths, std::string_view field) {
    if (core::rises_finite(wavelengths, /*repeats=*/true)) return {};
    for (std::size_t i = 0; i < wavelengths.size(); ++i)
        if (!std::isfinite(wavelengths[i])) return fail(fmt::format(msg::GRID_NOT_FINITE, field, wavelengths[i], i));
    if (auto refusal = core::grid_order_refusal(wavelengths, field, /*repeats=*/true)) return fail(std::move(*refusal));
    return {};
}

core::Status check_angle_grid(std::span<const double> angles_deg, std::string_view field) {
    for (std::size_t i = 0; i < angles_deg.size(); ++i)
        if (!angle_in_range(angles_deg[i])) return fail(fmt::format(msg::ANGLE_RANGE, field, fmt::bounded(angles_deg[i]), i));
    return {};
}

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
    const ColorDemand& d = spec.color_demands[i];
    const Key& key = spec.keys[d.key_idx];
    const auto [lo, hi] = color_span(d);
    std::string wl = "no wavelengths";
    if (lo <= hi) wl = nm_span(lo, hi);
    else if (d.wavelength_range) wl = nm_span(d.wavelength_range->lo, d.wavelength_range->hi);
    return fmt::format(msg::COVER_COLOR_TARGET, i, name(key.curve), key.angle, wl);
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

    // The grid rises (check_wavelength_grid): its span runs from its first
    // wavelength to its last.
    const double* g_lo = &wavelengths.front();
    const double* g_hi = &wavelengths.back();
    const std::string grid = nm_span(*g_lo, *g_hi);
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < spec.targets.size(); ++i) {
        const MeritTarget& t = spec.targets[i];
        if (t.size() == 0) continue;
        const Placement at(*t.wl, *g_lo, *g_hi);
        if (at.all_inside()) continue;
        if (at.inside == 0) return fail(fmt::format(msg::COVER_NO_WAVELENGTH, target_label(spec, i), grid));
        warnings.push_back(fmt::format(msg::COVER_PARTIAL, target_label(spec, i), at.left_out(), grid));
    }
    // A colour integral needs two simulated wavelengths inside its span (and
    // a grid rising there); what lies beyond the grid drops out of it.
    const core::vec<double> ones(spec.color_demands.empty() ? 0 : wavelengths.size(), 1.0);
    for (std::size_t i = 0; i < spec.color_demands.size(); ++i) {
        const ColorDemand& d = spec.color_demands[i];
        const Placement at(observer_samples(d), *g_lo, *g_hi);
        const auto integral = xyz_workspace(ones, wavelengths, d.cmf_xyz, d.cmf_wavelengths,
                                            d.illuminant_values, d.illuminant_wavelengths,
                                            d.wavelength_range);
        if (!integral) {
            if (at.inside == 0)
                return fail(fmt::format(msg::COVER_NO_WAVELENGTH, color_target_label(spec, i), grid));
            return fail(fmt::format(msg::COVER_COLOR_UNSCORED, color_target_label(spec, i), grid, integral.error()));
        }
        if (!at.all_inside()) {
            const auto [t_lo, t_hi] = tables_span(d);
            const std::string tables = nm_span(t_lo, t_hi);
            warnings.push_back(
                fmt::format(msg::COVER_COLOR_PARTIAL, color_target_label(spec, i), at.left_out(), grid, tables, tables));
        }
    }
    return warnings;
}

}  // namespace orvenna::synthesis::merit
