/*
 * Scores simulated curves against a merit definition and differentiates that score with respect to
 * the stored curve values. add_target admits only targets whose buffers agree and whose numbers
 * can be scored, so the later passes index them unchecked. residuals, residuals_into and merit
 * share group_residuals, which appends the weighted rows of one key: its targets in insertion
 * order, then its colour demands. sensitivities repeats that walk with the same placement rules
 * and row numbering, so a change to which rows are emitted, or in what order, has to be made in
 * both.
 */
#include "synthesis/merit/merit.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/interp.hpp"
#include "core/math.hpp"
#include "core/search.hpp"
#include "spectralweave/targetweaver.hpp"
#include "synthesis/merit/grid_coverage.hpp"
#include "synthesis/merit/messages.hpp"

namespace orvenna::synthesis::merit {

namespace fmt = core::fmt;

namespace {

using core::kDegToRad;
using core::kTwoPi;
using spectralweave::difference;
using spectralweave::difference_slope;
using spectralweave::residual_signed;
using spectralweave::residual_signed_slope;

// Empty handles with static lifetime: the row accessors return references, and these give them
// something to refer to for a curve without a stored row.
const Buffer kNoRow;
const ComplexBuffer kNoComplexRow;

// A null buffer has length 0, so an omitted band and an empty one are treated alike.
std::size_t len(const Buffer& b) { return b ? b->size() : 0; }
std::span<const double> view(const Buffer& b) { return b ? std::span<const double>(*b) : std::span<const double>(); }

// Forward cursor of the interpolation on the simulated grid: it never moves
// back within one frame, so a frame walks each row once.
struct Cursor : core::GridCursor {
    // Positions the cursor for wavelength x; returns x when the value is
    // interpolated toward j + 1, or nullopt when it is row[j] itself (beyond
    // the last wavelength, before the first, or a degenerate step).
    std::optional<double> locate(double x) { return seek(x) ? std::optional<double>(x) : std::nullopt; }
    double value(const double* row, const std::optional<double>& x) const {
        if (!x) return row[j];
        return core::lerp_scaled_step(g[j], g[j + 1], row[j], row[j + 1], *x);
    }
    // Interpolates the amplitude as a complex number; Rows::at takes the angle afterwards. Halfway
    // between phases 3.1 and -3.1 of equal magnitude this lands at pi in size, whereas averaging
    // the two angles would give 0.
    core::cplx value(const core::cplx* row, const std::optional<double>& x) const {
        if (!x) return row[j];
        return core::lerp_fraction(g[j], g[j + 1], row[j], row[j + 1], *x);
    }
};

// The rows a target of one key reads, placed at the key's angle row: the
// intensity, the R and T companions of an absorptance, or the complex
// amplitude of a phase target (read as its angle).
struct Rows {
    // Borrowed pointers into the buffers of the SimCurves, already advanced to the angle row, so
    // index 0 is the first wavelength. A set zrow selects the phase reading, a set row_t the
    // absorptance reading, and row alone is read as it is.
    const double* row = nullptr;
    const double* row_t = nullptr;
    const core::cplx* zrow = nullptr;

    // The value at grid point i.
    double at(std::size_t i) const {
        if (zrow) return std::atan2(zrow[i].imag(), zrow[i].real());
        // Absorptance is formed on the fly: R = 0.3 and T = 0.6 give 0.1.
        return row_t ? 1.0 - row[i] - row_t[i] : row[i];
    }
    // The value where the cursor was positioned.
    double at(const Cursor& cur, const std::optional<double>& x) const {
        if (zrow) {
            const core::cplx z = cur.value(zrow, x);
            return std::atan2(z.imag(), z.real());
        }
        return row_t ? 1.0 - cur.value(row, x) - cur.value(row_t, x) : cur.value(row, x);
    }
};

// Offset of the key's angle row: the nearest simulated angle, the first on ties.
std::size_t angle_offset(const SimCurves& sim, double angle) {
    // Curves are stored angle by angle, each angle holding all wavelengths: with 301 wavelengths,
    // angle index 2 starts at 602.
    return core::nearest_index(*sim.angles, angle) * sim.n_wavs();
}

// The rows a target of `curve` reads at row offset `offset` of the grid's N
// wavelengths; nullopt when the simulation lacks one of them.
std::optional<Rows> rows_of(const SimCurves& sim, CurveId curve, bool phase, std::size_t offset, std::size_t N) {
    Rows rows;
    std::size_t row_len = 0;
    if (phase) {
        const ComplexBuffer& z = sim.complex_row(curve);
        if (!z) return std::nullopt;
        rows.zrow = z->data() + offset;
        row_len = z->size();
    } else if (is_absorptance(curve)) {
        const Buffer& r = sim.row(reflectance_of(curve));
        const Buffer& tr = sim.row(transmittance_of(curve));
        if (!r || !tr) return std::nullopt;
        rows.row = r->data() + offset;
        rows.row_t = tr->data() + offset;
        // The shorter companion counts, so the length check below covers both rows.
        row_len = std::min(r->size(), tr->size());
    } else {
        const Buffer& r = sim.row(curve);
        if (!r) return std::nullopt;
        rows.row = r->data() + offset;
        row_len = r->size();
    }
    // Rows::at and the cursor index without bounds checks; this is what keeps every i < N inside
    // the buffer.
    ORVENNA_INVARIANT(row_len >= offset + N, "MeritSpec::residuals_into: simulated row shorter than the grid");
    return rows;
}

// The first grid index of the target's wavelengths when they are a run of the
// grid bit for bit; nullopt when they must be interpolated.
std::optional<std::size_t> aligned_start(std::span<const double> g, std::span<const double> wl) {
    // Reads wl[0], so outside() must have ruled out an empty target first. On a grid of 400, 410,
    // 420, 430 the target 410, 420 starts at J = 1 and is read straight from the row, while 410,
    // 430 fails the comparison at k = 1 and is interpolated.
    const std::size_t J = core::first_not_below(g, wl[0]);
    if (J + wl.size() > g.size()) return std::nullopt;
    for (std::size_t k = 0; k < wl.size(); ++k)
        if (std::bit_cast<std::uint64_t>(g[J + k]) != std::bit_cast<std::uint64_t>(wl[k])) return std::nullopt;
    return J;
}

// A target wholly outside the simulated grid contributes nothing.
bool outside(std::span<const double> g, std::span<const double> wl) {
    // Relies on both sequences rising, so the end points decide. On a 400 to 700 grid a target at
    // 710 to 720 is skipped, but one at 690 to 710 is kept whole and its points past 700 read the
    // last simulated value.
    return wl.empty() || g.empty() || g[g.size() - 1] < wl[0] || g[0] > wl[wl.size() - 1];
}

std::span<const std::uint32_t> span_of(const core::vec<std::uint32_t>& ids, const core::vec<std::uint32_t>& start,
                                       std::size_t k) {
    // start has one entry more than there are groups, so k + 1 is valid for the last group too;
    // equal neighbours mean an empty group.
    return std::span<const std::uint32_t>(ids.data() + start[k], start[k + 1] - start[k]);
}

}  // namespace

SimCurves::SimCurves(Buffer angles_, Buffer wavelengths_, double total_d_, double n_front_, double n_back_)
    : angles(std::move(angles_)),
      wavelengths(std::move(wavelengths_)),
      total_d(total_d_),
      n_front(n_front_),
      n_back(n_back_) {}

const Buffer& SimCurves::row(CurveId c) const {
    if (is_absorptance(c)) return kNoRow;
    // Back codes begin at 9, so TBs (12) is back[3], the same position Ts (3) has in front.
    return is_back(c) ? back[code(c) - 9] : front[code(c)];
}

Buffer& SimCurves::row(CurveId c) { return const_cast<Buffer&>(static_cast<const SimCurves&>(*this).row(c)); }

const ComplexBuffer& SimCurves::complex_row(CurveId c) const {
    const auto slot = complex_slot(c);
    if (!slot) return kNoComplexRow;
    // Both sides use the same four slots: TBp has side index 4 and so slot 3 of back_complex, just
    // as Tp has slot 3 of front_complex.
    return is_back(c) ? back_complex[*slot] : front_complex[*slot];
}

ComplexBuffer& SimCurves::complex_row(CurveId c) {
    return const_cast<ComplexBuffer&>(static_cast<const SimCurves&>(*this).complex_row(c));
}

// Every check runs before the push_back, so a refused target leaves the definition as it was. The
// key must already be in keys, since key_idx is checked against the present list.
core::Status MeritSpec::add_target(MeritTarget t) {
    const std::size_t m = len(t.wl);
    if (len(t.targets) != m || len(t.tolerances) != m)
        return core::fail(fmt::format(msg::MERIT_LENGTH, m, len(t.targets), len(t.tolerances)));
    if (len(t.band) != 0 && len(t.band) != m) return core::fail(fmt::format(msg::MERIT_BAND, m, len(t.band)));
    if (t.key_idx >= keys.size()) return core::fail(fmt::format(msg::MERIT_KEY_RANGE, t.key_idx, keys.size()));
    if (t.phase && !allows_phase(keys[t.key_idx].curve))
        return core::fail(fmt::format(msg::MERIT_PHASE_CURVE, name(keys[t.key_idx].curve)));
    // Written as a negated comparison so that a NaN factor is refused as well.
    if (t.transform == NormMode::phase && !(std::fabs(t.norm_factor - 1.0) <= 1e-12))
        return core::fail(fmt::format(msg::MERIT_PHASE_FACTOR, t.norm_factor));
    if (t.differential_passes) {
        if (!t.phase) return core::fail(msg::MERIT_PASSES_NO_PHASE);
        const double p = *t.differential_passes;
        if (!std::isfinite(p) || p < 0.0) return core::fail(fmt::format(msg::MERIT_PASSES, p));
    }
    // A zero weight is allowed: the target keeps its rows, scaled to zero, and the row count does
    // not change.
    if (!std::isfinite(t.weight) || t.weight < 0.0) return core::fail(fmt::format(msg::MERIT_WEIGHT, t.weight));
    if (t.count_norm) {
        const double q = *t.count_norm;
        // count_norm divides the weight under a square root in the residual pass, so zero has to
        // be refused along with negative and non-finite values.
        if (!std::isfinite(q) || !(q > 0.0)) return core::fail(fmt::format(msg::MERIT_COUNT_NORM, q));
        if (t.integral) return core::fail(msg::MERIT_INTEGRAL_COUNT);
    }
    // A zero factor scores the target against nothing, a non-finite one
    // makes every merit of the definition NaN.
    if (!std::isfinite(t.norm_factor) || t.norm_factor == 0.0)
        return core::fail(fmt::format(msg::MERIT_NORM_FACTOR, t.norm_factor));
    // A NaN anywhere in a frame makes every merit of the definition NaN; the
    // residual pass finds the frame's points on the simulated grid with a
    // cursor that only moves forward, so they must rise.
    const auto wl = view(t.wl), band = view(t.band);
    if (auto s = check_wavelength_grid(wl, "wavelengths"); !s) return s;
    if (auto s = spectralweave::targetweaver::check_points(view(t.targets), view(t.tolerances)); !s) return s;
    // Only NaN is refused here; an infinite band value gets through this loop.
    for (std::size_t i = 0; i < band.size(); ++i)
        if (std::isnan(band[i])) return core::fail(fmt::format(msg::MERIT_BAND_NAN, i));
    targets.push_back(std::move(t));
    return {};
}

// The index is a snapshot of targets and demands at the time of the call. The passes rebuild it
// each time, so targets added in between need no bookkeeping.
MeritSpec::GroupIndex MeritSpec::group_index() const {
    // A counting sort by key index keeps insertion order within each group.
    const auto bucket = [n = keys.size()](auto&& key_of, std::size_t count, core::vec<std::uint32_t>& start,
                                          core::vec<std::uint32_t>& ids) {
        // Counts go one slot to the right, so the running sum turns them into start offsets. Three
        // keys with targets on keys 2, 0, 2 give counts 0, 1, 0, 2, then starts 0, 1, 1, 3 and ids
        // 1, 0, 2; group 1 is empty.
        start.assign(n + 1, 0);
        for (std::size_t i = 0; i < count; ++i)
            if (const std::size_t k = key_of(i); k < n) ++start[k + 1];
        for (std::size_t k = 0; k < n; ++k) start[k + 1] += start[k];
        ids.resize(start[n]);
        // A separate write position per group, so start itself stays intact. The k < n test has to
        // match the one in the counting loop, or ids would be overrun.
        core::vec<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < count; ++i)
            if (const std::size_t k = key_of(i); k < n) ids[next[k]++] = static_cast<std::uint32_t>(i);
    };
    GroupIndex g;
    bucket([&](std::size_t i) { return targets[i].key_idx; }, targets.size(), g.target_start, g.target_ids);
    bucket([&](std::size_t i) { return color_demands[i].key_idx; }, color_demands.size(), g.demand_start,
           g.demand_ids);
    return g;
}

std::optional<CurveId> MeritSpec::residuals_into(const SimCurves& sim, std::size_t group,
                                                 core::vec<double>& out) const {
    ORVENNA_INVARIANT(group < keys.size(), "MeritSpec::residuals_into: key group out of range");
    // Collects the ids by a plain scan in insertion order, the order group_index gives, so a
    // single group yields the same rows here as in residuals(). Rows are appended; out is not
    // cleared.
    core::vec<std::uint32_t> target_ids, demand_ids;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].key_idx == group) target_ids.push_back(static_cast<std::uint32_t>(i));
    for (std::size_t i = 0; i < color_demands.size(); ++i)
        if (color_demands[i].key_idx == group) demand_ids.push_back(static_cast<std::uint32_t>(i));
    return group_residuals(sim, group, target_ids, demand_ids, out);
}

std::optional<CurveId> MeritSpec::group_residuals(const SimCurves& sim, std::size_t group,
                                                  std::span<const std::uint32_t> target_ids,
                                                  std::span<const std::uint32_t> demand_ids,
                                                  core::vec<double>& out) const {
    // Returns nullopt on success, or the key's curve when the group cannot be scored. In that case
    // out may already hold rows from earlier targets of the group, which the caller has to discard
    // or ignore.
    const Key key = keys[group];
    const std::span<const double> g(*sim.wavelengths);
    const std::size_t N = g.size();
    const std::size_t offset = angle_offset(sim, key.angle);
    const double c = std::cos(key.angle * kDegToRad);
    // Curves lit from the back travel in the substrate, so their phase reference uses its index.
    const double n_ref = is_back(key.curve) ? sim.n_back : sim.n_front;

    for (const std::uint32_t id : target_ids) {
        const MeritTarget& t = targets[id];
        const std::optional<Rows> rows = rows_of(sim, key.curve, t.phase, offset, N);
        // Tested before the wavelengths, so a missing curve is reported even for a target that
        // lies wholly off the grid.
        if (!rows) return key.curve;

        const std::span<const double> wl(*t.wl);
        const std::size_t m = wl.size();
        // A skipped target adds no row at all, so out can end up shorter than n_residuals().
        if (outside(g, wl)) continue;
        const std::optional<std::size_t> start = aligned_start(g, wl);
        const bool aligned = start.has_value();
        const std::size_t J = start.value_or(0);

        // The factor multiplies the residual and is squared again in the merit, hence the root:
        // weight 4 with count_norm 100 gives s = 0.2, and each squared residual counts 0.04.
        const double s = std::sqrt(t.weight / t.count_norm.value_or(1.0));
        const double* tv = t.targets->data();
        const double* tau = t.tolerances->data();
        const std::size_t nb = len(t.band);
        const double* band = nb ? t.band->data() : nullptr;
        // Each target gets a fresh cursor, because the cursor cannot move back to the start of the
        // next frame.
        Cursor cur{{g}};
        double d_sum = 0.0, tau_sum = 0.0, beta_sum = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            const double x = wl[k];
            // at() takes the cursor by reference and therefore sees the position that locate() has
            // just set.
            double v = aligned ? rows->at(J + k) : rows->at(cur, cur.locate(x));
            // Subtracts the phase of differential_passes trips through total_d of the reference
            // medium, 2 pi n d cos(angle) / x per trip. With d = 250, x = 500, n = 1, normal
            // incidence and 2 passes the shift is -2 pi, so v may leave the range atan2 returns.
            // total_d must be in the wavelength's unit.
            if (t.phase && t.differential_passes)
                v += sim.total_d * (*t.differential_passes * ((c * (n_ref * -kTwoPi)) / x));

            const double d = difference(t.transform, t.norm_factor, v, tv[k]);
            const double beta = k < nb ? band[k] : 0.0;
            if (t.integral) {
                d_sum += d;
                tau_sum += tau[k];
                beta_sum += beta;
            } else {
                out.push_back(s * residual_signed(t.kind, d, tau[k], beta));
            }
        }
        if (t.integral) {
            const double md = static_cast<double>(m);
            // An integral target gives one row from the means, so differences of +0.02 and -0.02
            // cancel. The floor keeps the mean tolerance above zero.
            out.push_back(s * residual_signed(t.kind, d_sum / md, std::fmax(tau_sum / md, 1e-300), beta_sum / md));
        }
    }

    for (const std::uint32_t id : demand_ids) {
        const ColorDemand& demand = color_demands[id];
        // Whatever stops a colour demand, a back-side key, an absent or short row or a failed
        // integral, is reported the same way, as the key's curve.
        if (is_back(key.curve)) return key.curve;
        const Buffer& r = sim.row(key.curve);
        if (!r || r->size() < offset + N) return key.curve;
        auto res = eval_color_covered(demand, std::span<const double>(r->data() + offset, N), g);
        if (!res) return key.curve;
        out.push_back(*res);
    }
    return std::nullopt;
}

std::optional<CurveId> MeritSpec::residuals(const SimCurves& sim, core::vec<double>& out) const {
    out.clear();
    // Reserves an upper bound. On an early return out still holds the rows of the groups before
    // the missing one.
    out.reserve(n_residuals());
    const GroupIndex g = group_index();
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (auto missing = group_residuals(sim, k, span_of(g.target_ids, g.target_start, k),
                                          span_of(g.demand_ids, g.demand_start, k), out))
            return missing;
    return std::nullopt;
}

// A group that cannot be scored costs missing_penalty in place of its own sum, even if some of its
// targets had been evaluated. Group sums of 0.5 and 0.25 around one missing group with penalty 10
// give 10.75.
double MeritSpec::merit(const SimCurves& sim, double missing_penalty) const {
    const GroupIndex g = group_index();
    core::vec<double> scratch;
    double total = 0.0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        scratch.clear();
        if (group_residuals(sim, k, span_of(g.target_ids, g.target_start, k), span_of(g.demand_ids, g.demand_start, k),
                            scratch)) {
            total += missing_penalty;
            continue;
        }
        double group = 0.0;
        for (double r : scratch) group += r * r;
        total += group;
    }
    return total;
}

std::size_t MeritSpec::n_residuals() const {
    // An upper bound that knows nothing of the grid: targets wholly outside it are counted here
    // but produce no row.
    std::size_t n = color_demands.size();
    for (const MeritTarget& t : targets) n += t.integral ? 1 : t.size();
    return n;
}

// Applies the chain rule from residual to curve value: slope of the residual, times slope of the
// difference, times the share of each grid point. out.rows is the index of the next residual and
// must advance exactly as group_residuals appends.
std::optional<CurveId> MeritSpec::sensitivities(const SimCurves& sim, Sensitivities& out) const {
    out = {};
    const GroupIndex gi = group_index();
    const std::span<const double> g(*sim.wavelengths);
    const std::size_t N = g.size();
    // An integral row's samples, weighted once the means are known.
    core::vec<std::pair<GridPosition, double>> samples;
    for (std::size_t group = 0; group < keys.size(); ++group) {
        const Key key = keys[group];
        const std::size_t offset = angle_offset(sim, key.angle);
        for (const std::uint32_t id : span_of(gi.target_ids, gi.target_start, group)) {
            const MeritTarget& t = targets[id];
            const std::span<const double> wl(*t.wl);
            const std::size_t m = wl.size();
            const std::optional<Rows> rows = rows_of(sim, key.curve, t.phase, offset, N);
            if (!rows) return key.curve;
            if (t.phase) {
                // No thickness deposit carries a phase: such a merit is differenced.
                out.expressible = false;
                // The phase rows get no terms but are still counted, which keeps the numbering of
                // later rows right.
                if (!outside(g, wl)) out.rows += t.integral ? 1 : m;
                continue;
            }
            std::array<std::pair<CurveId, double>, 2> views{};
            std::size_t n_views = 1;
            if (is_absorptance(key.curve)) {
                // A = 1 - R - T, so a change in either companion enters with factor -1.
                views = {{{reflectance_of(key.curve), -1.0}, {transmittance_of(key.curve), -1.0}}};
                n_views = 2;
            } else {
                views[0] = {key.curve, 1.0};
            }
            if (outside(g, wl)) continue;
            const std::optional<std::size_t> start = aligned_start(g, wl);
            const double s = std::sqrt(t.weight / t.count_norm.value_or(1.0));
            const double* tau = t.tolerances->data();
            const std::size_t nb = len(t.band);
            Cursor cur{{g}};
            double d_sum = 0.0, tau_sum = 0.0, beta_sum = 0.0;
            samples.clear();
            for (std::size_t k = 0; k < m; ++k) {
                GridPosition pos{offset, std::nullopt};
                double v;
                if (start) {
                    pos.point += *start + k;
                    v = rows->at(*start + k);
                } else {
                    const auto at = cur.locate(wl[k]);
                    pos.point += cur.j;
                    // The share of the upper neighbour: 403 between grid points 400 and 410 gives
                    // 0.3. Left unset, the sample rests on the single point pos.point.
                    if (at) pos.fraction = (*at - g[cur.j]) / (g[cur.j + 1] - g[cur.j]);
                    v = rows->at(cur, at);
                }
                const double d = difference(t.transform, t.norm_factor, v, (*t.targets)[k]);
                const double beta = k < nb ? (*t.band)[k] : 0.0;
                if (t.integral) {
                    d_sum += d;
                    tau_sum += tau[k];
                    beta_sum += beta;
                    // The residual's slope depends on the means, which are known only after the
                    // last sample, so position and difference slope are kept until then.
                    samples.emplace_back(pos, difference_slope(t.transform, t.norm_factor, v));
                } else {
                    const double dv = difference_slope(t.transform, t.norm_factor, v);
                    push_terms(out.terms, views, n_views, out.rows, pos,
                               s * residual_signed_slope(t.kind, d, tau[k], beta) * dv);
                    ++out.rows;
                }
            }
            if (t.integral) {
                const double md = static_cast<double>(m);
                const double kf =
                    residual_signed_slope(t.kind, d_sum / md, std::fmax(tau_sum / md, 1e-300), beta_sum / md);
                // Each sample enters the mean with weight 1 / m, hence the division by md; all
                // samples share the slope kf and the one row.
                for (const auto& [pos, dv] : samples)
                    push_terms(out.terms, views, n_views, out.rows, pos, s * kf * dv / md);
                ++out.rows;
            }
        }
        if (const std::size_t n_demands = gi.demand_start[group + 1] - gi.demand_start[group]; n_demands > 0) {
            const Buffer& r = sim.row(key.curve);
            if (is_back(key.curve) || !r || r->size() < offset + N) return key.curve;
            out.expressible = false;  // colour rows are differenced
            out.rows += n_demands;
        }
    }
    return std::nullopt;
}

// Splits one derivative over the curves and grid points it touches. For x = 2, a curve factor of
// -1 and a fraction of 0.3 it stores -1.4 at the point and -0.6 at the next. Exact zeros are
// dropped to keep the list sparse, while a NaN compares unequal to zero and is kept.
void push_terms(core::vec<SensitivityTerm>& terms, std::span<const std::pair<CurveId, double>> curves,
                std::size_t count, std::uint64_t residual, GridPosition position, double x) {
    if (x == 0.0 || count == 0) return;
    for (std::size_t i = 0; i < count && i < 2 && i < curves.size(); ++i) {
        const auto [curve, k] = curves[i];
        const double y = x * k;
        if (!position.fraction) {
            if (y != 0.0) terms.push_back({residual, position.point, y, curve});
            continue;
        }
        const double h = *position.fraction;
        if (const double lo = y * (1.0 - h); lo != 0.0) terms.push_back({residual, position.point, lo, curve});
        // A fraction is set only when the cursor interpolates toward j + 1, so point + 1 stays
        // within the same angle row.
        if (const double hi = y * h; hi != 0.0) terms.push_back({residual, position.point + 1, hi, curve});
    }
}

}  // namespace orvenna::synthesis::merit
