/*
 * Computes how a stack's quantities respond to a thin needle layer inserted at each depth of a
 * grid, for each angle and wavelength. The arguments are checked first, so a bad request ends in
 * an error before any field is built. Host rows are then located once, and a per-point function
 * turns the stack's fields into slopes and slopes into values, for the coherent block, the
 * multiblock cascade or both. Each point fills its own slots, indexed by quantity and
 * polarisation. Assembly gathers those slots into named point-by-depth tables, and forms
 * dispersion entries there because they need neighbouring wavelengths.
 */
#include "smatrix/needle_engine.hpp"

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/pool.hpp"
#include "smatrix/needle_math.hpp"
#include "smatrix/needle_operator.hpp"

namespace orvenna::smatrix::needle_engine {

// The bits are tried from the highest order down, so the largest order requested wins. NREQ_DTOD
// together with NREQ_DPHI matches at i = 1 and gives 3. A request with no dispersion bit gives
// nullopt, which differs from order 0, where dphi alone is wanted.
std::optional<unsigned> max_disp_order(std::uint64_t requested) {
    const std::uint64_t bits[] = {NREQ_DFOD, NREQ_DTOD, NREQ_DGDD, NREQ_DGD, NREQ_DPHI};
    for (unsigned i = 0; i < 5; ++i)
        if (requested & bits[i]) return 4 - i;
    return std::nullopt;
}

namespace {

using core::cplx;
using core::vec;
using namespace needle_operator;
using core::fmt::format;

constexpr std::uint64_t kDispersionBits = NREQ_DPHI | NREQ_DGD | NREQ_DGDD | NREQ_DTOD | NREQ_DFOD;
// Dispersion counts as coherent: a request for nothing but dphi still needs the coherent fields
// and slopes.
constexpr std::uint64_t kCoherentBits =
    NREQ_P | NREQ_P_T | NREQ_P_A | NREQ_P_PHI | NREQ_P_TB | NREQ_P_RB | NREQ_P_AB | kDispersionBits;
constexpr std::uint64_t kMultiblockBits =
    NREQ_P_MB | NREQ_P_MB_T | NREQ_P_MB_A | NREQ_P_MB_TB | NREQ_P_MB_RB | NREQ_P_MB_AB;

// Angular frequency in rad/fs of a wavelength in nm.
constexpr double kOmegaPerInvNm = 1883.6515673088534;
// Depths this far outside a span still pass, so a grid end that differs from the summed
// thicknesses by rounding is accepted.
constexpr double kDepthSlack = 1e-9;

// Target groups and the positions of their lists among the sixteen.
enum Group : std::size_t { g_r, g_t, g_a, g_phi, g_tb, g_rb, g_ab };
// Group g keeps its targets at list 2g and its weights at 2g + 1, so g_ab = 6 uses 12 and 13 and
// the two gradient lists follow at 14 and 15. A new group would shift both constants and the names
// below.
constexpr std::size_t kGradsR = 14, kGradsT = 15;
constexpr const char* kListNames[16] = {"targets_r",  "weights_r",  "targets_t",  "weights_t",
                                        "targets_a",  "weights_a",  "targets_phi", "weights_phi",
                                        "targets_tb", "weights_tb", "targets_rb", "weights_rb",
                                        "targets_ab", "weights_ab", "grads_r",    "grads_t"};

// The quantities in output order; the dispersion base follows as entry 13.
struct Quantity {
    const char* name;
    std::uint64_t bit;
    Group group;
    CoherentChannel channel;  // the coherent function; unused by the multiblock family
    std::int32_t mb_code;     // the multiblock family's channel code; -1 for the coherent family
};
// Must stay the index of P_PHI in kQuantities, since the gain shift is subtracted by this index.
constexpr std::size_t kPhiQuantity = 3;
constexpr std::size_t kDispersionBase = 13;
// An entry's index here is also its slot in PointOut::values, so the point function and the
// assembly must walk the same table.
const Quantity kQuantities[13] = {
    {"P", NREQ_P, g_r, CoherentChannel::R, -1},
    {"P_T", NREQ_P_T, g_t, CoherentChannel::T, -1},
    {"P_A", NREQ_P_A, g_a, CoherentChannel::A, -1},
    {"P_PHI", NREQ_P_PHI, g_phi, CoherentChannel::Phi, -1},
    {"Pmb", NREQ_P_MB, g_r, CoherentChannel::R, 0},
    {"Pmb_T", NREQ_P_MB_T, g_t, CoherentChannel::T, 1},
    {"Pmb_A", NREQ_P_MB_A, g_a, CoherentChannel::A, 2},
    {"P_TB", NREQ_P_TB, g_tb, CoherentChannel::TB, -1},
    {"P_RB", NREQ_P_RB, g_rb, CoherentChannel::RB, -1},
    {"P_AB", NREQ_P_AB, g_ab, CoherentChannel::AB, -1},
    {"Pmb_TB", NREQ_P_MB_TB, g_tb, CoherentChannel::TB, 3},
    {"Pmb_RB", NREQ_P_MB_RB, g_rb, CoherentChannel::RB, 4},
    {"Pmb_AB", NREQ_P_MB_AB, g_ab, CoherentChannel::AB, 5},
};
// Entry k names the k-th omega derivative of the base, so the order matches the numbers
// max_disp_order returns.
const char* const kDispersionNames[5] = {"dphi", "dgd", "dgdd", "dtod", "dfod"};

bool finite(cplx z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// The value of a per-point list at point p: absent gives the default, one
// value serves every point.
double list_at(const std::optional<std::span<const double>>& list, std::size_t p, double absent) {
    if (!list) return absent;
    // Expects one value or one per point; needle_gradient checks the length before this is used.
    return list->size() == 1 ? (*list)[0] : (*list)[p];
}

// d/d(omega) of n values y along one angle's wavelengths (stride `stride`
// between successive wavelengths): one-sided at the ends, the three-point
// non-uniform formula inside.
void omega_derivative(const double* y, double* out, std::size_t stride, std::span<const double> omega) {
    // The output must not overlap y, because interior points still read neighbours after the ends
    // are written. Neighbouring omegas must differ, as their differences are divisors.
    const std::size_t m = omega.size();
    // One wavelength gives no difference to take, so its derivative is set to zero.
    if (m == 1) {
        out[0] = 0.0;
        return;
    }
    out[0] = (y[stride] - y[0]) / (omega[1] - omega[0]);
    out[(m - 1) * stride] = (y[(m - 1) * stride] - y[(m - 2) * stride]) / (omega[m - 1] - omega[m - 2]);
    // With two wavelengths this loop does not run and both ends hold the same difference.
    for (std::size_t i = 1; i + 1 < m; ++i) {
        const double h1 = omega[i] - omega[i - 1];
        const double h2 = omega[i + 1] - omega[i];
        // Exact for a quadratic on uneven spacing. For omega 1, 2, 4 and y 1, 4, 16, h1 = 1 and h2
        // = 2 give -2/3 + 2 + 8/3 = 4, the slope of omega squared at 2.
        out[i * stride] = -h2 / (h1 * (h1 + h2)) * y[(i - 1) * stride] + (h2 - h1) / (h1 * h2) * y[i * stride] +
                          h1 / (h2 * (h1 + h2)) * y[(i + 1) * stride];
    }
}

}  // namespace

}  // namespace orvenna::smatrix::needle_engine

namespace orvenna::smatrix::solver {

using namespace needle_engine;
using core::cplx;
using core::vec;
using core::fmt::format;
namespace no = needle_operator;

// Returns one entry per requested quantity and enabled polarisation, each a table with a row per
// point and a column per depth. Points are angle-major: p = angle * n_wavs + wavelength.
core::Result<NeedleSolution> needle_gradient(
    std::span<const double> wavelengths, std::span<const double> sin_theta, std::size_t n_layers,
    std::span<const double> n_stack_cache, double gain_shift_phi, std::span<const double> thicknesses,
    std::span<const std::int32_t> rough_types, std::span<const double> rough_vals,
    std::span<const cplx> needle_n_per_wav, std::span<const double> z_grid, std::uint64_t requested,
    std::optional<std::span<const std::int32_t>> incoherent_flags, const NeedlePointLists& lists,
    std::size_t start_idx, std::optional<std::size_t> end_idx, std::size_t channel, bool calc_s, bool calc_p,
    std::optional<std::span<const bool>> host_mask) {
    // ---- validation: the first failing check is the answer ----
    if (requested == 0) return core::fail("empty request mask");
    // This also rejects n_layers = 0, so n_layers - 1 below cannot wrap around.
    if (start_idx >= n_layers) return core::fail("start_idx out of range");
    const std::size_t end = end_idx.value_or(n_layers - 1);
    // Rows start_idx and end_idx bound the block and host nothing: start 0 needs end 2 at least,
    // which leaves row 1.
    if (end < start_idx + 2 || end >= n_layers)
        return core::fail("end_idx must leave at least one host layer inside [start_idx, end_idx]");
    const std::size_t n_wavs = wavelengths.size(), n_angles = sin_theta.size(), cols = z_grid.size();
    if (n_wavs == 0 || n_angles == 0 || cols == 0) return core::fail("empty grid");
    if (needle_n_per_wav.size() != n_wavs)
        return core::fail("needle_n_per_wav must have one complex index per wavelength");
    // Two doubles, real then imaginary, per row and wavelength. The indices do not depend on
    // angle, so 3 wavelengths and 4 rows take 24 values.
    if (n_stack_cache.size() != 2 * n_wavs * n_layers) return core::fail("n_stack_cache layout mismatch");
    if (!calc_s && !calc_p) return core::fail("no polarization branch enabled");
    if (channel > 3) return core::fail("channel must be 0..=3");
    // Every row needs its thickness and roughness; shorter arrays would be read past their end. This
    // comes after the checks of the grid, the branches and the channel, which keep their order.
    const std::pair<const char*, std::size_t> per_row[] = {
        {"thicknesses", thicknesses.size()}, {"rough_types", rough_types.size()}, {"rough_vals", rough_vals.size()}};
    for (const auto& [name, len] : per_row)
        if (len != n_layers) return core::fail(format("{} length {} must equal n_layers {}", name, len, n_layers));

    const bool coherent = (requested & kCoherentBits) != 0;
    const bool multiblock = (requested & kMultiblockBits) != 0;
    std::pair<const char*, double> spans[2];
    std::size_t n_spans = 0;
    if (coherent) {
        double span = 0.0;
        for (std::size_t j = start_idx + 1; j < end && j < thicknesses.size(); ++j) span += thicknesses[j];
        spans[n_spans++] = {"coherent block", span};
    }
    if (multiblock) {
        double span = 0.0;
        // The cascade spans the whole stack's interior whatever start_idx is. With thicknesses 0,
        // 50, 30, 20, 0, start 1 and end 3, the coherent span is 30 and this one 100, so a depth
        // of 40 fails when both families are requested.
        for (std::size_t j = 1; j + 1 < n_layers && j < thicknesses.size(); ++j) span += thicknesses[j];
        spans[n_spans++] = {"multiblock cascade", span};
    }
    auto outside = [&](std::size_t j, double z, const std::pair<const char*, double>& span) {
        return core::fail(format("z_grid[{}] = {} lies outside the needle-eligible depth span [0, {}] of the {}; "
                                 "depth is absolute, measured from the top of the first eligible layer",
                                 j, z, span.second, span.first));
    };
    for (std::size_t j = 0; j < cols; ++j) {
        const double z = z_grid[j];
        // Must come before the range checks: comparisons with NaN are false, so a NaN depth would
        // pass them.
        if (!std::isfinite(z)) return core::fail(format("z_grid[{}] is not finite ({})", j, z));
        if (n_spans > 0 && z < -kDepthSlack) return outside(j, z, spans[0]);
        for (std::size_t k = 0; k < n_spans; ++k)
            if (z > spans[k].second + kDepthSlack) return outside(j, z, spans[k]);
    }
    for (std::size_t w = 0; w < n_wavs; ++w)
        if (!finite(needle_n_per_wav[w]))
            return core::fail(format("needle_n_per_wav[{}] is not finite ({}); a NaN needle index makes the whole "
                                     "gradient NaN with nothing naming the point",
                                     w, needle_n_per_wav[w]));
    const std::size_t n_points = n_angles * n_wavs;
    for (std::size_t i = 0; i < lists.size(); ++i)
        if (lists[i] && lists[i]->size() != 1 && lists[i]->size() != n_points)
            return core::fail(
                format("{} must be a scalar or have num_angles*num_wavs entries (angle-major)", kListNames[i]));
    // NaN compares unequal to zero and so counts as non-zero here. A list of zeros is accepted
    // even when its quantity is not requested.
    auto any_nonzero = [](const std::optional<std::span<const double>>& list) {
        if (list)
            for (double v : *list)
                if (v != 0.0) return true;
        return false;
    };
    if (!(requested & NREQ_P) && any_nonzero(lists[kGradsR]))
        return core::fail("grads_r carries non-zero color deposits but NREQ_P was not requested; the R-channel "
                          "gradient they belong to is not being computed");
    if (!(requested & NREQ_P_T) && any_nonzero(lists[kGradsT]))
        return core::fail("grads_t carries non-zero color deposits but NREQ_P_T was not requested; the T-channel "
                          "gradient they belong to is not being computed");
    for (std::size_t i : {kGradsR, kGradsT}) {
        if (!lists[i]) continue;
        for (std::size_t k = 0; k < lists[i]->size(); ++k)
            if (!std::isfinite((*lists[i])[k]))
                return core::fail(format("{}[{}] is not finite ({})", kListNames[i], k, (*lists[i])[k]));
    }
    if (multiblock) {
        if (!incoherent_flags) return core::fail("NREQ_P_MB requires incoherent_flags");
        if (incoherent_flags->size() != n_layers) return core::fail("incoherent_flags must have n_layers entries");
    }
    if (host_mask && host_mask->size() != n_layers) return core::fail("host_mask must have n_layers entries");
    // One record per depth that has a host, shared by all points because it is located from
    // thicknesses, flags and mask, not from wavelength or angle. The mask is passed only here; the
    // coherent hosts below are located without it.
    vec<no::HostRecord> records;
    if (multiblock) {
        auto located = no::locate_hosts_multiblock(thicknesses, *incoherent_flags, z_grid, host_mask);
        if (!located) return core::fail(std::move(located.error()));
        records = std::move(*located);
    }

    // ---- per point ----
    const std::optional<unsigned> disp_order = max_disp_order(requested);
    vec<no::Host> hosts;
    if (coherent) {
        hosts.reserve(cols);
        // Kept in grid order, so slopes[j] later belongs to z_grid[j].
        for (double z : z_grid) hosts.push_back(no::locate_host(thicknesses, start_idx, end, z));
    }
    const bool pols[2] = {calc_s, calc_p};

    // Run through parallel_map for each point, so it writes only its own PointOut and reads the
    // captured data.
    auto point = [&](std::size_t p) {
        PointOut out;
        // With 3 wavelengths, p = 5 is wavelength 2 of angle 1.
        const std::size_t w = p % n_wavs, a = p / n_wavs;
        const double lambda = wavelengths[w];
        vec<cplx> row(n_layers);
        for (std::size_t l = 0; l < n_layers; ++l)
            row[l] = {n_stack_cache[2 * (w * n_layers + l)], n_stack_cache[2 * (w * n_layers + l) + 1]};
        const cplx n_n = needle_n_per_wav[w];
        // By Snell's law n sin(theta) is the same in each row, so it is taken from row 0 even when
        // the block starts deeper.
        const cplx s = row[0] * sin_theta[a];
        // A missing target reads as 0 and a missing weight as 1.
        auto target = [&](Group g) { return list_at(lists[2 * g], p, 0.0); };
        auto weight = [&](Group g) { return list_at(lists[2 * g + 1], p, 1.0); };
        const double grad_r = list_at(lists[kGradsR], p, 0.0);
        const double grad_t = list_at(lists[kGradsT], p, 0.0);

        std::array<std::optional<no::StackFields>, 2> both;
        vec<no::DepthPhase> phases;
        if (coherent) {
            both = no::build_stack_fields_both(start_idx, end, row, thicknesses, rough_vals, lambda, s, rough_types,
                                               calc_s, calc_p);
            // The propagation phase does not depend on polarisation, so one set serves both. The
            // index picks a branch that was requested, since the other may not have been built.
            phases = no::depth_phases(*both[calc_s ? 0 : 1], hosts);
        }
        for (std::size_t pi = 0; pi < 2; ++pi) {
            if (!pols[pi]) continue;
            const bool pol = pi == 1;
            if (coherent) {
                const no::StackFields& fields = *both[pi];
                // One set of slopes per depth serves every coherent quantity.
                const vec<no::Slopes> slopes = no::needle_slopes_at(fields, pol, hosts, phases, s, lambda, n_n);
                auto values = [&](no::CoherentChannel ch, double level, double w8) {
                    return no::p_coherent_from_slopes(fields, pol, end, ch, channel, slopes, level, w8);
                };
                auto add = [](vec<double>& v, const vec<double>& extra) {
                    for (std::size_t j = 0; j < v.size(); ++j) v[j] += extra[j];
                };
                for (std::size_t q = 0; q < 13; ++q) {
                    const Quantity& qt = kQuantities[q];
                    if (!(requested & qt.bit) || qt.mb_code >= 0) continue;
                    vec<double> v = values(qt.channel, target(qt.group), weight(qt.group));
                    // The color deposit goes into the same slot as P, with weight 1 because the
                    // deposit itself is the factor. A zero deposit skips the extra pass.
                    if (qt.bit == NREQ_P && grad_r != 0.0) add(v, values(no::CoherentChannel::GradR, grad_r, 1.0));
                    if (qt.bit == NREQ_P_T && grad_t != 0.0) add(v, values(no::CoherentChannel::GradT, grad_t, 1.0));
                    out.values[q][pi] = std::move(v);
                }
                if (disp_order) {
                    // The needle derivative of the phase of element `channel`, in rad per nm.
                    const cplx c = no::needle_math::element(fields.left[end], channel);
                    // The phase slope is Im(conj(c) dc) / |c|^2: c = 2 and dc = 4i give 8 / 4 = 2
                    // rad per nm.
                    const double c2 = no::needle_math::norm2(c);
                    vec<double> base(cols, 0.0);
                    // Below the floor the phase is undefined and the base stays zero. The negated
                    // test lets a NaN through, so it shows in the result instead of turning into
                    // zero.
                    if (!(c2 <= no::needle_math::kPhaseFloor))
                        for (std::size_t j = 0; j < cols; ++j)
                            base[j] = no::needle_math::im_conj_mul(c, slopes[j][channel]) / c2;
                    // Only the base is stored here; its omega derivatives need the other
                    // wavelengths and wait for the assembly.
                    out.values[kDispersionBase][pi] = std::move(base);
                }
            }
            if (multiblock) {
                for (std::size_t q = 0; q < 13; ++q) {
                    const Quantity& qt = kQuantities[q];
                    if (!(requested & qt.bit) || qt.mb_code < 0) continue;
                    out.values[q][pi] = no::p_multiblock_point(
                        row, thicknesses, *incoherent_flags, rough_vals, lambda, sin_theta[a], n_n, target(qt.group),
                        weight(qt.group), rough_types, static_cast<std::uint8_t>(qt.mb_code), records, pol);
                }
            }
        }
        return out;
    };
    const vec<PointOut> points = core::pool::parallel_map<PointOut>(n_points, 2, point);

    // ---- assembly ----
    NeedleSolution sol;
    sol.rows = n_points;
    sol.cols = cols;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Lays one slot of all points out as a table, point after point. It may be called only for
    // slots the point function filled, so the loops below repeat its request and polarisation
    // tests.
    auto gather = [&](std::size_t q, std::size_t pi) {
        vec<double> all(n_points * cols, nan);
        for (std::size_t p = 0; p < n_points; ++p) {
            const auto& v = points[p].values[q][pi];
            ORVENNA_INVARIANT(v.has_value(), "needle gradient: missing output buffer");
            double* dst = all.data() + p * cols;
            // A full-length result is copied as it stands, so records that cover every depth must
            // be in depth order.
            if (v->size() == cols) {
                std::copy(v->begin(), v->end(), dst);
            } else {
                // Multiblock values come one per host record; depths the host
                // mask excludes stay NaN.
                ORVENNA_INVARIANT(v->size() == records.size(), "needle gradient: output buffer of the wrong length");
                // With 4 depths and records for depths 0 and 3, columns 1 and 2 remain NaN.
                for (std::size_t i = 0; i < records.size(); ++i) dst[records[i].depth_index] = (*v)[i];
            }
        }
        return all;
    };
    for (std::size_t q = 0; q < 13; ++q) {
        if (!(requested & kQuantities[q].bit)) continue;
        for (std::size_t pi = 0; pi < 2; ++pi) {
            if (!pols[pi]) continue;
            vec<double> all = gather(q, pi);
            // The shift is one constant for all depths and points, and it does not touch the
            // dispersion entries.
            if (q == kPhiQuantity && gain_shift_phi != 0.0)
                for (double& v : all) v -= gain_shift_phi;
            sol.entries.emplace_back(std::string(kQuantities[q].name) + (pi == 0 ? "_s" : "_p"), std::move(all));
        }
    }
    if (disp_order) {
        vec<double> omega(n_wavs);
        // Omega falls as the wavelength rises, but the differences are signed, so either grid
        // direction works. 800 nm gives about 2.355 rad/fs.
        for (std::size_t w = 0; w < n_wavs; ++w) omega[w] = kOmegaPerInvNm / wavelengths[w];
        for (std::size_t pi = 0; pi < 2; ++pi) {
            if (!pols[pi]) continue;
            const char* suffix = pi == 0 ? "_s" : "_p";
            vec<double> level = gather(kDispersionBase, pi);
            // Each pass emits one order and differentiates it for the next. Lower orders are
            // emitted even if only the highest was requested: order 2 yields dphi, dgd and dgdd.
            for (unsigned k = 0;; ++k) {
                vec<double> next;
                // The next order must be computed before level is moved into the entries, which
                // gives up its contents.
                if (k < *disp_order) {
                    next.resize(level.size());
                    for (std::size_t a = 0; a < n_angles; ++a)
                        for (std::size_t j = 0; j < cols; ++j) {
                            // Start of the series for one angle and depth; one wavelength further
                            // is cols values on. With 3 wavelengths and 4 depths, angle 1 and
                            // depth 2 read 14, 18 and 22, so no difference crosses into another
                            // angle.
                            const std::size_t first = a * n_wavs * cols + j;
                            omega_derivative(level.data() + first, next.data() + first, cols, omega);
                        }
                }
                sol.entries.emplace_back(std::string(kDispersionNames[k]) + suffix, std::move(level));
                if (k == *disp_order) break;
                level = std::move(next);
            }
        }
    }
    return sol;
}

}  // namespace orvenna::smatrix::solver
