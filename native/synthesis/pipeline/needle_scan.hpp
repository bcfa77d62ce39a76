// The needle scan: candidate insertion depths inside the films of a design
// and, at every one of them, the needle function P of the S-matrix engine
// summed over the grid points against the folded needle targets. The most
// negative total marks where a thin film of the needle material lowers the
// merit fastest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/alloc.hpp"
#include "core/format.hpp"
#include "core/result.hpp"
#include "synthesis/pipeline/messages.hpp"
#include "synthesis/merit/needle_targets.hpp"
#include "structure/expansion.hpp"

namespace orvenna::synthesis::pipeline {

struct ScanSite {
    std::size_t film = 0;  // film index (0 = the film next to the ambient)
    double depth = 0.0;    // nm below the top of that film
    double absolute = 0.0; // nm below the top of the first film
};

// Most sites one scan may hold: each costs a slope per grid point and
// polarisation, so a step far below the film thicknesses would exhaust memory
// long before it improved the search.
inline constexpr std::size_t kMaxScanSites = 1'000'000;

// Sites k * step (k = 1, 2, ... while k < trunc(thickness / step)) inside every
// film of positive thickness with its needle flag set that is the only bulk
// row of its span; never on a film boundary. `step` > 0.
template <class Film>
core::Result<std::vector<ScanSite>> build_scan_sites(std::span<const Film> films,
                                                     std::span<const structure::expansion::Span> spans,
                                                     double step) {
    const std::size_t spans_end = spans.empty() ? 0 : spans.back().end;
    auto eligible = [&](std::size_t i) {
        const Film& f = films[i];
        if (!(f.thickness > 0.0) || !f.needle) return false;
        if (i >= spans_end) return true;
        // Spans are ordered by their end rows.
        const auto sp = std::partition_point(spans.begin(), spans.end(), [&](const auto& s) { return s.end <= i; });
        return sp->end - sp->bulk_start == 1;
    };
    // Count first (in double, so a huge thickness / step ratio cannot wrap).
    double count = 0.0;
    for (std::size_t i = 0; i < films.size(); ++i)
        if (eligible(i)) count += std::max(std::trunc(films[i].thickness / step) - 1.0, 0.0);
    if (!(count <= static_cast<double>(kMaxScanSites)))
        return core::fail(core::fmt::format(msg::SCAN_SITE_LIMIT, count, step, kMaxScanSites));
    std::vector<ScanSite> sites;
    sites.reserve(static_cast<std::size_t>(count));
    double running = 0.0;
    for (std::size_t i = 0; i < films.size(); ++i) {
        if (eligible(i)) {
            const double n = std::trunc(films[i].thickness / step);
            for (double k = 1.0; k < n; k += 1.0) sites.push_back({i, k * step, running + k * step});
        }
        running += films[i].thickness;
    }
    return sites;
}

// The stack as the scan reads it: `indices` holds the complex index of row l
// at wavelength w at w * n_rows + l.
struct ScanStack {
    std::span<const double> wavelengths;
    std::span<const double> sin_theta;
    std::size_t n_rows = 0;
    std::span<const core::cplx> indices;
    std::span<const double> thicknesses;
    std::span<const std::int32_t> rough_types;
    std::span<const double> rough_vals;
};

struct ScanRequest {
    std::size_t first_row = 0;  // block range, first and last row
    std::size_t last_row = 0;
    const merit::NeedleTargets* targets = nullptr;
    std::span<const core::cplx> needle_n_per_wav;
    std::span<const ScanSite> sites;
    bool calc_s = true, calc_p = true;
};

// One total P per site, summed over the grid points in point order.
core::Result<core::vec<double>> needle_pass_scan(const ScanStack& stack, const ScanRequest& request);

// Index of the smallest finite total (the first of equal ones), or none when
// no total is finite. A NaN or infinite total says nothing about where a
// needle helps, so it never wins.
std::optional<std::size_t> best_site(std::span<const double> totals);

}  // namespace orvenna::synthesis::pipeline
