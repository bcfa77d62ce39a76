#include "smatrix/needle/gradient.hpp"

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/pool.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/needle/operator.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::needle {

std::optional<unsigned> max_disp_order(std::uint64_t requested) {
    const std::uint64_t bits[] = {NREQ_DFOD, NREQ_DTOD, NREQ_DGDD, NREQ_DGD, NREQ_DPHI};
    for (unsigned i = 0; i < 5; ++i)
        if (requested & bits[i]) return 4 - i;
    return std::nullopt;
}

namespace {

using core::cplx;
using core::vec;
using core::fmt::format;
using List = TargetLists::List;

constexpr std::uint64_t kDispersionBits = NREQ_DPHI | NREQ_DGD | NREQ_DGDD | NREQ_DTOD | NREQ_DFOD;
constexpr std::uint64_t kCoherentBits =
    NREQ_P | NREQ_P_T | NREQ_P_A | NREQ_P_PHI | NREQ_P_TB | NREQ_P_RB | NREQ_P_AB | kDispersionBits;
constexpr std::uint64_t kMultiblockBits =
    NREQ_P_MB | NREQ_P_MB_T | NREQ_P_MB_A | NREQ_P_MB_TB | NREQ_P_MB_RB | NREQ_P_MB_AB;

constexpr double kDepthSlack = 1e-9;

// The quantities in output order; the dispersion base follows as entry 13.
struct Quantity {
    const char* name;
    std::uint64_t bit;
    List TargetLists::* target;
    List TargetLists::* weight;
    Channel channel;
    bool multiblock;  // carried through the intensity cascade of every block
};
constexpr std::size_t kDispersionBase = 13;
using T = TargetLists;
constexpr Quantity kQuantities[13] = {
    {"P", NREQ_P, &T::targets_r, &T::weights_r, Channel::R, false},
    {"P_T", NREQ_P_T, &T::targets_t, &T::weights_t, Channel::T, false},
    {"P_A", NREQ_P_A, &T::targets_a, &T::weights_a, Channel::A, false},
    {"P_PHI", NREQ_P_PHI, &T::targets_phi, &T::weights_phi, Channel::Phi, false},
    {"Pmb", NREQ_P_MB, &T::targets_r, &T::weights_r, Channel::R, true},
    {"Pmb_T", NREQ_P_MB_T, &T::targets_t, &T::weights_t, Channel::T, true},
    {"Pmb_A", NREQ_P_MB_A, &T::targets_a, &T::weights_a, Channel::A, true},
    {"P_TB", NREQ_P_TB, &T::targets_tb, &T::weights_tb, Channel::TB, false},
    {"P_RB", NREQ_P_RB, &T::targets_rb, &T::weights_rb, Channel::RB, false},
    {"P_AB", NREQ_P_AB, &T::targets_ab, &T::weights_ab, Channel::AB, false},
    {"Pmb_TB", NREQ_P_MB_TB, &T::targets_tb, &T::weights_tb, Channel::TB, true},
    {"Pmb_RB", NREQ_P_MB_RB, &T::targets_rb, &T::weights_rb, Channel::RB, true},
    {"Pmb_AB", NREQ_P_MB_AB, &T::targets_ab, &T::weights_ab, Channel::AB, true},
};
const char* const kDispersionNames[5] = {"dphi", "dgd", "dgdd", "dtod", "dfod"};

// Values of one (angle, wavelength) point: per quantity (then the dispersion
// base "dphi") and polarisation (s, p), one value per depth for the coherent
// and dispersion quantities and one per host record for the multiblock ones.
struct PointOut {
    std::array<std::array<std::optional<vec<double>>, 2>, 14> values;
};

bool finite(cplx z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// The value of a per-point list at point p: absent gives the default, one
// value serves every point.
double list_at(const List& list, std::size_t p, double absent) {
    if (!list) return absent;
    return list->size() == 1 ? (*list)[0] : (*list)[p];
}

}  // namespace

core::Result<NeedleSolution> needle_gradient(const NeedleStack& stack, const NeedleRequest& req) {
    const std::span<const double> wavelengths = stack.wavelengths, sin_theta = stack.sin_theta;
    const std::span<const double> thicknesses = stack.thicknesses, rough_vals = stack.rough_vals;
    const std::span<const std::int32_t> rough_types = stack.rough_types;
    const std::size_t n_layers = stack.n_layers;
    const std::uint64_t requested = req.requested;
    const std::span<const double> z_grid = req.z_grid;
    const TargetLists& lists = req.lists;
    const std::size_t start_idx = req.start_idx, channel = req.channel;

    // ---- validation: the first failing check is the answer ----
    if (requested == 0) return core::fail(msg::NEEDLE_EMPTY_REQUEST);
    if (start_idx >= n_layers) return core::fail(msg::NEEDLE_START);
    const std::size_t end = req.end_idx.value_or(n_layers - 1);
    if (end < start_idx + 2 || end >= n_layers) return core::fail(msg::NEEDLE_END);
    const std::size_t n_wavs = wavelengths.size(), n_angles = sin_theta.size(), cols = z_grid.size();
    if (n_wavs == 0 || n_angles == 0 || cols == 0) return core::fail(msg::NEEDLE_EMPTY_GRID);
    ORVENNA_INVARIANT(stack.cos_theta.empty() || stack.cos_theta.size() == n_angles,
                      "needle gradient: one cosine per angle");
    if (req.needle_n_per_wav.size() != n_wavs) return core::fail(msg::NEEDLE_INDEX_PER_WAV);
    if (stack.n_stack_cache.size() != 2 * n_wavs * n_layers) return core::fail(msg::NEEDLE_CACHE_LAYOUT);
    if (!req.calc_s && !req.calc_p) return core::fail(msg::NEEDLE_NO_POLARIZATION);
    if (channel > 3) return core::fail(msg::NEEDLE_CHANNEL);
    // Every row needs its thickness and roughness; shorter arrays would be read past their end. This
    // comes after the checks of the grid, the branches and the channel, which keep their order.
    const std::pair<const char*, std::size_t> per_row[] = {
        {"thicknesses", thicknesses.size()}, {"rough_types", rough_types.size()}, {"rough_vals", rough_vals.size()}};
    for (const auto& [name, len] : per_row)
        if (len != n_layers) return core::fail(format(msg::PER_LAYER_LENGTH, name, len, n_layers));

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
        for (std::size_t j = 1; j + 1 < n_layers && j < thicknesses.size(); ++j) span += thicknesses[j];
        spans[n_spans++] = {"multiblock cascade", span};
    }
    auto outside = [&](std::size_t j, double z, const std::pair<const char*, double>& span) {
        return core::fail(format(msg::NEEDLE_DEPTH_OUTSIDE, j, z, span.second, span.first));
    };
    for (std::size_t j = 0; j < cols; ++j) {
        const double z = z_grid[j];
        if (!std::isfinite(z)) return core::fail(format(msg::NEEDLE_DEPTH_NOT_FINITE, j, z));
        if (n_spans > 0 && z < -kDepthSlack) return outside(j, z, spans[0]);
        for (std::size_t k = 0; k < n_spans; ++k)
            if (z > spans[k].second + kDepthSlack) return outside(j, z, spans[k]);
    }
    for (std::size_t w = 0; w < n_wavs; ++w)
        if (!finite(req.needle_n_per_wav[w]))
            return core::fail(format(msg::NEEDLE_INDEX_NOT_FINITE, w, req.needle_n_per_wav[w]));
    const std::size_t n_points = n_angles * n_wavs;
    for (const auto& [name, field] : kTargetListFields) {
        const List& list = lists.*field;
        if (list && list->size() != 1 && list->size() != n_points)
            return core::fail(format(msg::NEEDLE_LIST_LENGTH, name));
    }
    auto any_nonzero = [](const List& list) {
        if (list)
            for (double v : *list)
                if (v != 0.0) return true;
        return false;
    };
    if (!(requested & NREQ_P) && any_nonzero(lists.grads_r)) return core::fail(msg::NEEDLE_GRADS_R_UNREQUESTED);
    if (!(requested & NREQ_P_T) && any_nonzero(lists.grads_t)) return core::fail(msg::NEEDLE_GRADS_T_UNREQUESTED);
    for (const auto& [name, list] : {std::pair{"grads_r", &lists.grads_r}, std::pair{"grads_t", &lists.grads_t}}) {
        if (!*list) continue;
        for (std::size_t k = 0; k < (*list)->size(); ++k)
            if (!std::isfinite((**list)[k])) return core::fail(format(msg::NEEDLE_LIST_NOT_FINITE, name, k, (**list)[k]));
    }
    const auto& incoherent_flags = stack.incoherent_flags;
    if (multiblock) {
        if (!incoherent_flags) return core::fail(msg::NEEDLE_NEEDS_FLAGS);
        if (incoherent_flags->size() != n_layers) return core::fail(msg::NEEDLE_FLAGS_LENGTH);
    }
    if (req.host_mask && req.host_mask->size() != n_layers) return core::fail(msg::NEEDLE_HOST_MASK_LENGTH);
    vec<HostRecord> records;
    if (multiblock) {
        auto located = locate_hosts_multiblock(thicknesses, *incoherent_flags, z_grid, req.host_mask);
        if (!located) return core::fail(std::move(located.error()));
        records = std::move(*located);
    }

    // ---- per point ----
    const std::optional<unsigned> disp_order = max_disp_order(requested);
    vec<Host> hosts;
    if (coherent) {
        hosts.reserve(cols);
        for (double z : z_grid) hosts.push_back(locate_host(thicknesses, start_idx, end, z));
    }
    const bool pols[2] = {req.calc_s, req.calc_p};

    auto point = [&](std::size_t p) {
        PointOut out;
        const std::size_t w = p % n_wavs, a = p / n_wavs;
        const double lambda = wavelengths[w];
        const std::span<const double> cache = stack.n_stack_cache;
        vec<cplx> row(n_layers);
        for (std::size_t l = 0; l < n_layers; ++l)
            row[l] = {cache[2 * (w * n_layers + l)], cache[2 * (w * n_layers + l) + 1]};
        const cplx n_n = req.needle_n_per_wav[w];
        const cplx s = row[0] * sin_theta[a];
        const cplx cos_in = optics::incident_cos(
            row[0], sin_theta[a], stack.cos_theta.empty() ? optics::kAngleUnknown : stack.cos_theta[a]);
        auto target = [&](const Quantity& q) { return list_at(lists.*q.target, p, 0.0); };
        auto weight = [&](const Quantity& q) { return list_at(lists.*q.weight, p, 1.0); };
        const double grad_r = list_at(lists.grads_r, p, 0.0);
        const double grad_t = list_at(lists.grads_t, p, 0.0);

        std::array<std::optional<StackFields>, 2> both;
        vec<DepthPhase> phases;
        if (coherent) {
            both = build_stack_fields_both(start_idx, end, row, thicknesses, rough_types, rough_vals, lambda, s,
                                           req.calc_s, req.calc_p,
                                           start_idx == 0 ? std::optional<cplx>(cos_in) : std::nullopt);
            phases = depth_phases(*both[req.calc_s ? 0 : 1], hosts);
        }
        for (std::size_t pi = 0; pi < 2; ++pi) {
            if (!pols[pi]) continue;
            const Pol pol = pi == 1 ? Pol::p : Pol::s;
            if (coherent) {
                const StackFields& fields = *both[pi];
                // One set of slopes per depth serves every coherent quantity.
                const vec<Slopes> slopes = needle_slopes_at(fields, pol, hosts, phases, s, lambda, n_n);
                auto values = [&](Channel ch, double level, double w8) {
                    return p_coherent_from_slopes(fields, pol, end, ch, channel, slopes, level, w8);
                };
                auto add = [](vec<double>& v, const vec<double>& extra) {
                    for (std::size_t j = 0; j < v.size(); ++j) v[j] += extra[j];
                };
                for (std::size_t q = 0; q < 13; ++q) {
                    const Quantity& qt = kQuantities[q];
                    if (!(requested & qt.bit) || qt.multiblock) continue;
                    vec<double> v = values(qt.channel, target(qt), weight(qt));
                    if (qt.bit == NREQ_P && grad_r != 0.0) add(v, values(Channel::GradR, grad_r, 1.0));
                    if (qt.bit == NREQ_P_T && grad_t != 0.0) add(v, values(Channel::GradT, grad_t, 1.0));
                    out.values[q][pi] = std::move(v);
                }
                if (disp_order) {
                    // The needle derivative of the phase of element `channel`, in rad per nm.
                    const cplx c = optics::element(fields.left[end], channel);
                    const double c2 = optics::norm2(c);
                    vec<double> base(cols, 0.0);
                    if (!(c2 <= kPhaseFloor))
                        for (std::size_t j = 0; j < cols; ++j)
                            base[j] = optics::im_conj_mul(c, slopes[j][channel]) / c2;
                    out.values[kDispersionBase][pi] = std::move(base);
                }
            }
            if (multiblock) {
                for (std::size_t q = 0; q < 13; ++q) {
                    const Quantity& qt = kQuantities[q];
                    if (!(requested & qt.bit) || !qt.multiblock) continue;
                    out.values[q][pi] =
                        p_multiblock_point(row, thicknesses, *incoherent_flags, rough_types, rough_vals, lambda,
                                           sin_theta[a], cos_in, n_n, qt.channel, target(qt), weight(qt), records,
                                           pol);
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
    auto gather = [&](std::size_t q, std::size_t pi) {
        vec<double> all(n_points * cols, nan);
        for (std::size_t p = 0; p < n_points; ++p) {
            const auto& v = points[p].values[q][pi];
            ORVENNA_INVARIANT(v.has_value(), "needle gradient: missing output buffer");
            double* dst = all.data() + p * cols;
            if (v->size() == cols) {
                std::copy(v->begin(), v->end(), dst);
            } else {
                // Multiblock values come one per host record; depths the host
                // mask excludes stay NaN.
                ORVENNA_INVARIANT(v->size() == records.size(), "needle gradient: output buffer of the wrong length");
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
            if (kQuantities[q].bit == NREQ_P_PHI && req.gain_shift_phi != 0.0)
                for (double& v : all) v -= req.gain_shift_phi;
            sol.entries.emplace_back(std::string(kQuantities[q].name) + (pi == 0 ? "_s" : "_p"), std::move(all));
        }
    }
    if (disp_order) {
        vec<double> omega(n_wavs);
        for (std::size_t w = 0; w < n_wavs; ++w) omega[w] = optics::kOmegaPerInvNm / wavelengths[w];
        for (std::size_t pi = 0; pi < 2; ++pi) {
            if (!pols[pi]) continue;
            const char* suffix = pi == 0 ? "_s" : "_p";
            vec<double> level = gather(kDispersionBase, pi);
            for (unsigned k = 0;; ++k) {
                vec<double> next;
                if (k < *disp_order) {
                    next.resize(level.size());
                    // d/d(omega) along each angle's wavelengths, one depth at a time.
                    for (std::size_t a = 0; a < n_angles; ++a)
                        for (std::size_t j = 0; j < cols; ++j) {
                            const std::size_t first = a * n_wavs * cols + j;
                            optics::derivative_nonuniform(level.data() + first, n_wavs, cols, omega.data(),
                                                          next.data() + first);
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

}  // namespace orvenna::smatrix::needle
