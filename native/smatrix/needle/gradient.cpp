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

// ---- checks: the first failing check is the answer ----

// The block's rows, the grid, the branches, the channel and the per-row
// arrays. Returns the block's last row.
core::Result<std::size_t> check_shapes(const NeedleStack& stack, const NeedleRequest& req) {
    const std::size_t n_layers = stack.n_layers;
    if (req.requested == 0) return core::fail(msg::NEEDLE_EMPTY_REQUEST);
    if (req.start_idx >= n_layers) return core::fail(msg::NEEDLE_START);
    const std::size_t end = req.end_idx.value_or(n_layers - 1);
    if (end < req.start_idx + 2 || end >= n_layers) return core::fail(msg::NEEDLE_END);
    const std::size_t n_wavs = stack.wavelengths.size(), n_angles = stack.sin_theta.size();
    if (n_wavs == 0 || n_angles == 0 || req.z_grid.empty()) return core::fail(msg::NEEDLE_EMPTY_GRID);
    ORVENNA_INVARIANT(stack.cos_theta.empty() || stack.cos_theta.size() == n_angles,
                      "needle gradient: one cosine per angle");
    if (req.needle_n_per_wav.size() != n_wavs) return core::fail(msg::NEEDLE_INDEX_PER_WAV);
    if (stack.n_stack_cache.size() != 2 * n_wavs * n_layers) return core::fail(msg::NEEDLE_CACHE_LAYOUT);
    if (!req.calc_s && !req.calc_p) return core::fail(msg::NEEDLE_NO_POLARIZATION);
    if (req.channel > 3) return core::fail(msg::NEEDLE_CHANNEL);
    // Every row needs its thickness and roughness; shorter arrays would be read past their end. This
    // comes after the checks of the grid, the branches and the channel, which keep their order.
    const std::pair<const char*, std::size_t> per_row[] = {{"thicknesses", stack.thicknesses.size()},
                                                           {"rough_types", stack.rough_types.size()},
                                                           {"rough_vals", stack.rough_vals.size()}};
    for (const auto& [name, len] : per_row)
        if (len != n_layers) return core::fail(format(msg::PER_LAYER_LENGTH, name, len, n_layers));
    return end;
}

// Every depth is finite and inside the films of each family requested: the
// coherent block's (rows start_idx + 1 .. end - 1) and the cascade's.
core::Status check_depths(const NeedleStack& stack, const NeedleRequest& req, std::size_t end, bool coherent,
                          bool multiblock) {
    const std::span<const double> thicknesses = stack.thicknesses;
    std::pair<const char*, double> spans[2];
    std::size_t n_spans = 0;
    if (coherent) {
        double span = 0.0;
        for (std::size_t j = req.start_idx + 1; j < end && j < thicknesses.size(); ++j) span += thicknesses[j];
        spans[n_spans++] = {"coherent block", span};
    }
    if (multiblock) {
        double span = 0.0;
        for (std::size_t j = 1; j + 1 < stack.n_layers && j < thicknesses.size(); ++j) span += thicknesses[j];
        spans[n_spans++] = {"multiblock cascade", span};
    }
    auto outside = [&](std::size_t j, double z, const std::pair<const char*, double>& span) {
        return core::fail(format(msg::NEEDLE_DEPTH_OUTSIDE, j, z, span.second, span.first));
    };
    for (std::size_t j = 0; j < req.z_grid.size(); ++j) {
        const double z = req.z_grid[j];
        if (!std::isfinite(z)) return core::fail(format(msg::NEEDLE_DEPTH_NOT_FINITE, j, z));
        if (n_spans > 0 && z < -kDepthSlack) return outside(j, z, spans[0]);
        for (std::size_t k = 0; k < n_spans; ++k)
            if (z > spans[k].second + kDepthSlack) return outside(j, z, spans[k]);
    }
    return {};
}

// The needle's indices are finite, every list has one value or one per
// point, and colour deposits are finite and only on the channels requested.
core::Status check_values(const NeedleRequest& req, std::size_t n_points) {
    const TargetLists& lists = req.lists;
    for (std::size_t w = 0; w < req.needle_n_per_wav.size(); ++w)
        if (!finite(req.needle_n_per_wav[w]))
            return core::fail(format(msg::NEEDLE_INDEX_NOT_FINITE, w, req.needle_n_per_wav[w]));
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
    if (!(req.requested & NREQ_P) && any_nonzero(lists.grads_r)) return core::fail(msg::NEEDLE_GRADS_R_UNREQUESTED);
    if (!(req.requested & NREQ_P_T) && any_nonzero(lists.grads_t))
        return core::fail(msg::NEEDLE_GRADS_T_UNREQUESTED);
    for (const auto& [name, list] : {std::pair{"grads_r", &lists.grads_r}, std::pair{"grads_t", &lists.grads_t}}) {
        if (!*list) continue;
        for (std::size_t k = 0; k < (*list)->size(); ++k)
            if (!std::isfinite((**list)[k])) return core::fail(format(msg::NEEDLE_LIST_NOT_FINITE, name, k, (**list)[k]));
    }
    return {};
}

// ---- the plan: the request resolved against the stack ----

struct Plan {
    std::size_t end = 0;  // last row of the coherent block
    std::size_t n_wavs = 0, n_angles = 0, n_points = 0, cols = 0;
    bool coherent = false, multiblock = false;
    bool pols[2] = {false, false};  // s, p
    std::optional<unsigned> disp_order;
    vec<Host> hosts;          // coherent: the host row of each depth
    vec<HostRecord> records;  // multiblock: one per depth the host mask keeps
};

// Checks the request and locates every depth in the films of the families
// requested.
core::Result<Plan> plan_request(const NeedleStack& stack, const NeedleRequest& req) {
    auto end = check_shapes(stack, req);
    if (!end) return core::fail(std::move(end.error()));
    Plan plan;
    plan.end = *end;
    plan.n_wavs = stack.wavelengths.size();
    plan.n_angles = stack.sin_theta.size();
    plan.n_points = plan.n_angles * plan.n_wavs;
    plan.cols = req.z_grid.size();
    plan.coherent = (req.requested & kCoherentBits) != 0;
    plan.multiblock = (req.requested & kMultiblockBits) != 0;
    if (auto ok = check_depths(stack, req, plan.end, plan.coherent, plan.multiblock); !ok)
        return core::fail(std::move(ok.error()));
    if (auto ok = check_values(req, plan.n_points); !ok) return core::fail(std::move(ok.error()));
    const auto& incoherent_flags = stack.incoherent_flags;
    if (plan.multiblock) {
        if (!incoherent_flags) return core::fail(msg::NEEDLE_NEEDS_FLAGS);
        if (incoherent_flags->size() != stack.n_layers) return core::fail(msg::NEEDLE_FLAGS_LENGTH);
    }
    if (req.host_mask && req.host_mask->size() != stack.n_layers) return core::fail(msg::NEEDLE_HOST_MASK_LENGTH);
    if (plan.multiblock) {
        auto located = locate_hosts_multiblock(stack.thicknesses, *incoherent_flags, req.z_grid, req.host_mask);
        if (!located) return core::fail(std::move(located.error()));
        plan.records = std::move(*located);
    }
    plan.disp_order = max_disp_order(req.requested);
    if (plan.coherent) {
        plan.hosts.reserve(plan.cols);
        for (double z : req.z_grid) plan.hosts.push_back(locate_host(stack.thicknesses, req.start_idx, plan.end, z));
    }
    plan.pols[0] = req.calc_s;
    plan.pols[1] = req.calc_p;
    return plan;
}

// ---- per point ----

// One (angle, wavelength) point of the grid: the stack's indices there, the
// invariant s, the incident cosine and the needle's index.
struct GridPoint {
    std::size_t p = 0, w = 0, a = 0;
    double lambda = 0.0;
    vec<cplx> row;
    cplx n_n, s, cos_in;
};

GridPoint grid_point(const NeedleStack& stack, const NeedleRequest& req, const Plan& plan, std::size_t p) {
    GridPoint g;
    g.p = p;
    g.w = p % plan.n_wavs;
    g.a = p / plan.n_wavs;
    g.lambda = stack.wavelengths[g.w];
    const std::span<const double> cache = stack.n_stack_cache;
    const std::size_t n_layers = stack.n_layers;
    g.row = vec<cplx>(n_layers);
    for (std::size_t l = 0; l < n_layers; ++l)
        g.row[l] = {cache[2 * (g.w * n_layers + l)], cache[2 * (g.w * n_layers + l) + 1]};
    g.n_n = req.needle_n_per_wav[g.w];
    g.s = g.row[0] * stack.sin_theta[g.a];
    g.cos_in = optics::incident_cos(g.row[0], stack.sin_theta[g.a],
                                    stack.cos_theta.empty() ? optics::kAngleUnknown : stack.cos_theta[g.a]);
    return g;
}

double target_at(const NeedleRequest& req, const Quantity& q, std::size_t p) {
    return list_at(req.lists.*q.target, p, 0.0);
}
double weight_at(const NeedleRequest& req, const Quantity& q, std::size_t p) {
    return list_at(req.lists.*q.weight, p, 1.0);
}

// The coherent quantities of one polarisation at one point, and the needle
// derivative of the phase of element `channel` (in rad per nm) that the
// dispersion quantities differentiate.
void coherent_values(const NeedleRequest& req, const Plan& plan, const GridPoint& g, const StackFields& fields,
                     std::span<const DepthPhase> phases, std::size_t pi, PointOut& out) {
    const Pol pol = pi == 1 ? Pol::p : Pol::s;
    const std::size_t channel = req.channel;
    // One set of slopes per depth serves every coherent quantity.
    const vec<Slopes> slopes = needle_slopes_at(fields, pol, plan.hosts, phases, g.s, g.lambda, g.n_n);
    auto values = [&](Channel ch, double level, double w8) {
        return p_coherent_from_slopes(fields, pol, plan.end, ch, channel, slopes, level, w8);
    };
    auto add = [](vec<double>& v, const vec<double>& extra) {
        for (std::size_t j = 0; j < v.size(); ++j) v[j] += extra[j];
    };
    const double grad_r = list_at(req.lists.grads_r, g.p, 0.0);
    const double grad_t = list_at(req.lists.grads_t, g.p, 0.0);
    for (std::size_t q = 0; q < 13; ++q) {
        const Quantity& qt = kQuantities[q];
        if (!(req.requested & qt.bit) || qt.multiblock) continue;
        vec<double> v = values(qt.channel, target_at(req, qt, g.p), weight_at(req, qt, g.p));
        if (qt.bit == NREQ_P && grad_r != 0.0) add(v, values(Channel::GradR, grad_r, 1.0));
        if (qt.bit == NREQ_P_T && grad_t != 0.0) add(v, values(Channel::GradT, grad_t, 1.0));
        out.values[q][pi] = std::move(v);
    }
    if (plan.disp_order) {
        const cplx c = optics::element(fields.left[plan.end], channel);
        const double c2 = optics::norm2(c);
        vec<double> base(plan.cols, 0.0);
        if (!(c2 <= kPhaseFloor))
            for (std::size_t j = 0; j < plan.cols; ++j) base[j] = optics::im_conj_mul(c, slopes[j][channel]) / c2;
        out.values[kDispersionBase][pi] = std::move(base);
    }
}

// The multiblock quantities of one polarisation at one point, one value per
// host record.
void multiblock_values(const NeedleStack& stack, const NeedleRequest& req, const Plan& plan, const GridPoint& g,
                       std::size_t pi, PointOut& out) {
    const Pol pol = pi == 1 ? Pol::p : Pol::s;
    for (std::size_t q = 0; q < 13; ++q) {
        const Quantity& qt = kQuantities[q];
        if (!(req.requested & qt.bit) || !qt.multiblock) continue;
        out.values[q][pi] = p_multiblock_point(g.row, stack.thicknesses, *stack.incoherent_flags, stack.rough_types,
                                               stack.rough_vals, g.lambda, stack.sin_theta[g.a], g.cos_in, g.n_n,
                                               qt.channel, target_at(req, qt, g.p), weight_at(req, qt, g.p),
                                               plan.records, pol);
    }
}

// Every requested quantity at point p, for both polarisations asked for.
PointOut point_values(const NeedleStack& stack, const NeedleRequest& req, const Plan& plan, std::size_t p) {
    PointOut out;
    const GridPoint g = grid_point(stack, req, plan, p);
    std::array<std::optional<StackFields>, 2> both;
    vec<DepthPhase> phases;
    if (plan.coherent) {
        both = build_stack_fields_both(req.start_idx, plan.end, g.row, stack.thicknesses, stack.rough_types,
                                       stack.rough_vals, g.lambda, g.s, req.calc_s, req.calc_p,
                                       req.start_idx == 0 ? std::optional<cplx>(g.cos_in) : std::nullopt);
        phases = depth_phases(*both[req.calc_s ? 0 : 1], plan.hosts);
    }
    for (std::size_t pi = 0; pi < 2; ++pi) {
        if (!plan.pols[pi]) continue;
        if (plan.coherent) coherent_values(req, plan, g, *both[pi], phases, pi, out);
        if (plan.multiblock) multiblock_values(stack, req, plan, g, pi, out);
    }
    return out;
}

// ---- assembly ----

// Entry q of polarisation pi over the whole grid, point-major: multiblock
// values come one per host record, and depths the host mask excludes stay NaN.
vec<double> gather(std::span<const PointOut> points, const Plan& plan, std::size_t q, std::size_t pi) {
    const std::size_t cols = plan.cols;
    vec<double> all(plan.n_points * cols, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t p = 0; p < plan.n_points; ++p) {
        const auto& v = points[p].values[q][pi];
        ORVENNA_INVARIANT(v.has_value(), "needle gradient: missing output buffer");
        double* dst = all.data() + p * cols;
        if (v->size() == cols) {
            std::copy(v->begin(), v->end(), dst);
        } else {
            ORVENNA_INVARIANT(v->size() == plan.records.size(), "needle gradient: output buffer of the wrong length");
            for (std::size_t i = 0; i < plan.records.size(); ++i) dst[plan.records[i].depth_index] = (*v)[i];
        }
    }
    return all;
}

// The phase quantity P_PHI is shifted by the gain term of a differential
// phase demand.
void append_quantities(NeedleSolution& sol, std::span<const PointOut> points, const NeedleRequest& req,
                       const Plan& plan) {
    for (std::size_t q = 0; q < 13; ++q) {
        if (!(req.requested & kQuantities[q].bit)) continue;
        for (std::size_t pi = 0; pi < 2; ++pi) {
            if (!plan.pols[pi]) continue;
            vec<double> all = gather(points, plan, q, pi);
            if (kQuantities[q].bit == NREQ_P_PHI && req.gain_shift_phi != 0.0)
                for (double& v : all) v -= req.gain_shift_phi;
            sol.entries.emplace_back(std::string(kQuantities[q].name) + (pi == 0 ? "_s" : "_p"), std::move(all));
        }
    }
}

// dphi and its derivatives by the angular frequency up to the highest order
// requested, along each angle's wavelengths, one depth at a time.
void append_dispersion(NeedleSolution& sol, std::span<const PointOut> points, std::span<const double> wavelengths,
                       const Plan& plan) {
    const std::size_t n_wavs = plan.n_wavs, cols = plan.cols;
    vec<double> omega(n_wavs);
    for (std::size_t w = 0; w < n_wavs; ++w) omega[w] = optics::kOmegaPerInvNm / wavelengths[w];
    for (std::size_t pi = 0; pi < 2; ++pi) {
        if (!plan.pols[pi]) continue;
        const char* suffix = pi == 0 ? "_s" : "_p";
        vec<double> level = gather(points, plan, kDispersionBase, pi);
        for (unsigned k = 0;; ++k) {
            vec<double> next;
            if (k < *plan.disp_order) {
                next.resize(level.size());
                for (std::size_t a = 0; a < plan.n_angles; ++a)
                    for (std::size_t j = 0; j < cols; ++j) {
                        const std::size_t first = a * n_wavs * cols + j;
                        optics::derivative_nonuniform(level.data() + first, n_wavs, cols, omega.data(),
                                                      next.data() + first);
                    }
            }
            sol.entries.emplace_back(std::string(kDispersionNames[k]) + suffix, std::move(level));
            if (k == *plan.disp_order) break;
            level = std::move(next);
        }
    }
}

}  // namespace

core::Result<NeedleSolution> needle_gradient(const NeedleStack& stack, const NeedleRequest& req) {
    auto plan = plan_request(stack, req);
    if (!plan) return core::fail(std::move(plan.error()));
    const vec<PointOut> points = core::pool::parallel_map<PointOut>(
        plan->n_points, 2, [&](std::size_t p) { return point_values(stack, req, *plan, p); });
    NeedleSolution sol;
    sol.rows = plan->n_points;
    sol.cols = plan->cols;
    append_quantities(sol, points, req, *plan);
    if (plan->disp_order) append_dispersion(sol, points, stack.wavelengths, *plan);
    return sol;
}

}  // namespace orvenna::smatrix::needle
