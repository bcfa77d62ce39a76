// Folding a merit definition into needle targets. Each target point adds
// weight W = nf^2 * weight / (sigma^2 * count) and W * value at the grid
// point nearest its wavelength; the value is the target itself, or, with a
// simulation, the point an inequality or band demand currently pulls toward.
// Afterwards each point's target is the weighted mean of what was added.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/interp.hpp"
#include "core/math.hpp"
#include "core/search.hpp"
#include "synthesis/merit/grid_coverage.hpp"
#include "synthesis/merit/messages.hpp"
#include "synthesis/merit/needle_targets.hpp"

namespace orvenna::synthesis::merit {

namespace fmt = core::fmt;

namespace {

using core::kDegToRad;
using core::kTwoPi;

double sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

// One angle row of the simulation, read at any wavelength.
struct View {
    std::span<const double> g;
    const double* row = nullptr;
    const double* row_t = nullptr;  // absorptance: R in row, T here
    const core::cplx* zrow = nullptr;
    double phase_ref = 0.0;  // 2 pi p n_ref total_d cos(angle), per nm of 1/lambda

    double sample(double x) const {
        if (zrow) {
            if (g.empty()) return 0.0;
            const core::cplx z = core::interp_clamped(g, std::span<const core::cplx>(zrow, g.size()), x);
            return std::atan2(z.imag(), z.real()) - phase_ref / x;
        }
        const double v = core::interp_clamped(g, std::span<const double>(row, g.size()), x);
        return row_t ? 1.0 - v - core::interp_clamped(g, std::span<const double>(row_t, g.size()), x) : v;
    }
};

// Where one frame's points go: the target and weight rows of its bucket or
// phase channel, from the first grid point of its angle, and what a
// differential-phase demand adds to the channel's gain shift.
struct Destination {
    core::vec<double>* targets = nullptr;
    core::vec<double>* weights = nullptr;
    PhaseChannel* channel = nullptr;  // a phase demand's
    std::span<const double> wavelengths;  // the grid's
    std::size_t offset = 0;
    double cos_angle = 1.0;
    double n_ref = 0.0;  // index of the side the light comes from (with a simulation)

    // Adds weight W and W * value at the grid point nearest wavelength wl of
    // target t; s is the simulated value there, if any.
    void add(const MeritTarget& t, double wl, double value, double W, std::optional<double> s) const {
        const std::size_t p = offset + core::nearest_index_sorted(wavelengths, wl);
        if (p >= targets->size()) return;
        (*weights)[p] += W;
        (*targets)[p] += value * W;
        if (channel && t.differential_passes && s)
            channel->gain_shift += -2.0 * W * (*s - value) * kTwoPi * *t.differential_passes * n_ref * cos_angle / wl;
    }
};

// The zeroed rows of every bucket, channel and colour gradient, P points each.
NeedleTargets zeroed_targets(std::size_t P) {
    NeedleTargets out;
    for (Bucket* b : {&out.r, &out.t, &out.a, &out.rb, &out.tb, &out.ab}) {
        b->targets.assign(P, 0.0);
        b->weights.assign(P, 0.0);
    }
    for (PhaseChannel& c : out.phi) {
        c.targets.assign(P, 0.0);
        c.weights.assign(P, 0.0);
    }
    out.grads_r.assign(P, 0.0);
    out.grads_t.assign(P, 0.0);
    return out;
}

// The bucket (by side, then R, T, A) or the phase channel of target t; the
// needle function takes phase demands on s/p R/T curves only, and every
// demand linear.
core::Result<Destination> destination(const MeritSpec& spec, const MeritTarget& t,
                                      std::span<const double> angles, std::span<const double> wavelengths,
                                      const SimCurves* sim, NeedleTargets& out) {
    ORVENNA_INVARIANT(t.key_idx < spec.keys.size(), "build_needle_targets: key index out of range");
    const Key key = spec.keys[t.key_idx];
    const CurveId curve = key.curve;
    const std::size_t side = side_index(curve);
    Destination d;
    if (t.phase) {
        if (!allows_phase(curve)) return core::fail(fmt::format(msg::FOLD_PHASE_CURVE, name(curve)));
        if (t.transform != NormMode::linear && t.transform != NormMode::phase)
            return core::fail(fmt::format(msg::FOLD_PHASE_TRANSFORM, spectralweave::label(t.transform)));
        const bool reflection = side < 3;
        d.channel = &out.phi[is_back(curve) ? (reflection ? 3 : 1) : (reflection ? 0 : 2)];
        d.targets = &d.channel->targets;
        d.weights = &d.channel->weights;
    } else if (t.transform != NormMode::linear) {
        const bool chosen = t.transform_from_values && t.transform == NormMode::log;
        const auto index = static_cast<std::size_t>(&t - spec.targets.data());
        return core::fail(fmt::format(chosen ? msg::FOLD_LINEAR_AUTO : msg::FOLD_LINEAR,
                                      spectralweave::label(t.transform), target_label(spec, index)));
    } else {
        const std::array<Bucket*, 6> buckets = {&out.r, &out.t, &out.a, &out.rb, &out.tb, &out.ab};
        Bucket* bucket = buckets[(is_back(curve) ? 3 : 0) + side / 3];
        d.targets = &bucket->targets;
        d.weights = &bucket->weights;
    }
    d.wavelengths = wavelengths;
    d.offset = core::nearest_index(angles, key.angle) * wavelengths.size();
    d.cos_angle = std::cos(key.angle * kDegToRad);
    d.n_ref = sim ? (is_back(curve) ? sim->n_back : sim->n_front) : 0.0;
    return d;
}

// The simulated curve target t is compared with, on the simulation's row of
// the target's angle: the complex row of a phase demand (less the
// differential term), R and T of an absorptance, or the intensity row.
// Nothing when the simulation lacks it.
std::optional<View> simulated_view(const MeritTarget& t, const Key& key, const SimCurves& sim,
                                   const Destination& d) {
    const CurveId curve = key.curve;
    const std::size_t sn = sim.n_wavs();
    const std::size_t so = core::nearest_index(*sim.angles, key.angle) * sn;
    View v{std::span<const double>(*sim.wavelengths)};
    if (t.phase) {
        const auto& z = sim.complex_row(curve);
        if (!z || z->size() < so + sn) return std::nullopt;
        v.zrow = z->data() + so;
        if (t.differential_passes) v.phase_ref = kTwoPi * *t.differential_passes * d.n_ref * sim.total_d * d.cos_angle;
    } else if (is_absorptance(curve)) {
        const auto& r = sim.row(reflectance_of(curve));
        const auto& tr = sim.row(transmittance_of(curve));
        if (!r || !tr || r->size() < so + sn || tr->size() < so + sn) return std::nullopt;
        v.row = r->data() + so;
        v.row_t = tr->data() + so;
    } else {
        const auto& r = sim.row(curve);
        if (!r || r->size() < so + sn) return std::nullopt;
        v.row = r->data() + so;
    }
    return v;
}

double band_at(const MeritTarget& t, std::size_t i) {
    return t.band && i < t.band->size() ? std::fmax((*t.band)[i], 0.0) : 0.0;
}

// nf * s - target, wrapped to the nearest turn for the phase transform.
double deviation(const MeritTarget& t, double s, double target) {
    double d = t.norm_factor * s - target;
    if (t.transform == NormMode::phase) d = core::wrap_phase(d);
    return d;
}

// Each point of a frame on its own: an exact demand, an inequality or band
// demand not met, pulls toward its target or the band's near edge with
// weight nf^2 * weight / (sigma^2 * count); a met one adds nothing.
void fold_points(const MeritTarget& t, const std::optional<View>& view, const Destination& dest) {
    const std::span<const double> wl(*t.wl);
    const std::span<const double> tv(*t.targets);
    const std::span<const double> tol(*t.tolerances);
    const double nf = t.norm_factor;
    const double count = t.count_norm.value_or(1.0);
    for (std::size_t i = 0; i < wl.size(); ++i) {
        const double target = tv[i];
        const double tau = std::fmax(tol[i], 1e-300);
        const double beta = band_at(t, i);
        double value = target / nf, sigma = tau;
        std::optional<double> s;
        if (view) {
            s = view->sample(wl[i]);
            const double d = deviation(t, *s, target);
            switch (t.kind) {
                case ResidualKind::exact:
                    break;
                case ResidualKind::above:
                    if (!(d < 0.0)) continue;
                    break;
                case ResidualKind::below:
                    if (!(d > 0.0)) continue;
                    break;
                case ResidualKind::band: {
                    const double w = beta > 0.0 ? beta : tau;
                    if (!(std::fabs(d) > w)) continue;
                    value = (target + w * sign(d)) / nf;
                    break;
                }
                case ResidualKind::band_quadratic:
                    if (beta <= 0.0) break;
                    if (std::fabs(d) <= beta) {
                        sigma = beta;
                    } else {
                        value = (target + beta * sign(d)) / nf;
                    }
                    break;
            }
        }
        dest.add(t, wl[i], value, nf * nf * t.weight / (sigma * sigma * count), s);
    }
}

// An integral frame scores its mean deviation as one residual. Around a
// simulation every point moves with the mean (A: toward the mean target, B:
// toward the band's near edge); an inequality or band met adds nothing.
// Without one each point is pulled to the frame's target curve (C).
void fold_integral(const MeritTarget& t, const std::optional<View>& view, const Destination& dest) {
    const std::span<const double> wl(*t.wl);
    const std::span<const double> tv(*t.targets);
    const std::span<const double> tol(*t.tolerances);
    const std::size_t n = wl.size();
    if (n == 0) return;
    const double nf = t.norm_factor;
    const double dn = static_cast<double>(n);
    double t_sum = 0.0, tau_sum = 0.0, b_sum = 0.0, s_sum = 0.0, d_sum = 0.0;
    core::vec<double> samples(view ? n : 0);
    for (std::size_t i = 0; i < n; ++i) {
        t_sum += tv[i];
        tau_sum += std::fmax(tol[i], 1e-300);
        b_sum += band_at(t, i);
        if (view) {
            samples[i] = view->sample(wl[i]);
            s_sum += samples[i];
            d_sum += deviation(t, samples[i], tv[i]);
        }
    }
    const double tbar = t_sum / dn, taubar = std::fmax(tau_sum / dn, 1e-300), bbar = b_sum / dn;
    const double sbar = s_sum / dn, dbar = d_sum / dn;
    enum class Mode { A, B, C, skip } mode = Mode::C;
    double sigma = taubar, w = 0.0;
    if (view) {
        switch (t.kind) {
            case ResidualKind::exact: mode = Mode::A; break;
            case ResidualKind::above: mode = dbar / taubar < 0.0 ? Mode::A : Mode::skip; break;
            case ResidualKind::below: mode = dbar / taubar > 0.0 ? Mode::A : Mode::skip; break;
            case ResidualKind::band:
                w = bbar > 0.0 ? bbar : taubar;
                mode = std::fabs(dbar) > w ? Mode::B : Mode::skip;
                break;
            case ResidualKind::band_quadratic:
                if (bbar <= 0.0) {
                    mode = Mode::A;
                } else if (std::fabs(dbar) <= bbar) {
                    mode = Mode::A;
                    sigma = bbar;
                } else {
                    mode = Mode::B;
                    w = bbar;
                }
                break;
        }
    }
    if (mode == Mode::skip) return;
    const double W = nf * nf * t.weight / (sigma * sigma * dn * dn);
    for (std::size_t i = 0; i < n; ++i) {
        double value;
        std::optional<double> s;
        if (mode == Mode::C) {
            value = core::interp_clamped(wl, tv, wl[i]) / nf;
        } else {
            s = samples[i];
            value = mode == Mode::A ? samples[i] - dn * (sbar - tbar / nf)
                                    : samples[i] - dn * sign(dbar) * (std::fabs(dbar) - w) / nf;
        }
        dest.add(t, wl[i], value, W, s);
    }
}

// Each point's target becomes the weighted mean of what was added there.
void normalise(NeedleTargets& out) {
    const auto normalise_rows = [](core::vec<double>& targets, const core::vec<double>& weights) {
        for (std::size_t p = 0; p < targets.size(); ++p)
            if (weights[p] > 0.0) targets[p] /= weights[p];
    };
    for (Bucket* b : {&out.r, &out.t, &out.a, &out.rb, &out.tb, &out.ab}) normalise_rows(b->targets, b->weights);
    for (PhaseChannel& c : out.phi) normalise_rows(c.targets, c.weights);
}

// The colour demands on front R and T, linearised around the simulation
// (without one they add nothing):
// their merit's slopes by the simulated values, deposited at the nearest grid
// points of the R or T gradient (half each for an unpolarised curve, which
// the s and p calls share).
core::Status fold_color_demands(const MeritSpec& spec, std::span<const double> angles,
                                std::span<const double> wavelengths, const SimCurves* sim,
                                NeedleTargets& out) {
    const std::size_t P = out.grads_r.size();
    ColorSlopes sens;
    for (const ColorDemand& d : spec.color_demands) {
        ORVENNA_INVARIANT(d.key_idx < spec.keys.size(), "build_needle_targets: key index out of range");
        const Key key = spec.keys[d.key_idx];
        if (code(key.curve) > 5 || !sim) continue;
        const auto& row = sim->row(key.curve);
        const std::size_t sn = sim->n_wavs();
        const std::size_t so = core::nearest_index(*sim->angles, key.angle) * sn;
        if (!row || row->size() < so + sn) continue;
        const std::span<const double> sg(*sim->wavelengths);
        auto res = eval_color_covered(d, std::span<const double>(row->data() + so, sn), sg, &sens);
        if (!res) return core::fail(fmt::format(msg::FOLD_COLOR, name(key.curve), res.error()));
        const bool unpolarised = key.curve == CurveId::Ru || key.curve == CurveId::Tu;
        core::vec<double>& grads = is_reflectance(key.curve) ? out.grads_r : out.grads_t;
        const std::size_t offset = core::nearest_index(angles, key.angle) * wavelengths.size();
        for (const auto& [j, g] : sens) {
            const std::size_t p = offset + core::nearest_index_sorted(wavelengths, sg[j]);
            if (p < P) grads[p] += unpolarised ? 0.5 * g : g;
        }
    }
    return {};
}

}  // namespace

core::Result<NeedleTargets> build_needle_targets(const MeritSpec& spec, std::span<const double> angles,
                                                 std::span<const double> wavelengths, const SimCurves* sim) {
    // Each target point lands on the nearest grid wavelength by bisection.
    if (auto s = check_wavelength_grid(wavelengths, "wavelengths"); !s) return core::fail(std::move(s.error()));
    NeedleTargets out = zeroed_targets(angles.size() * wavelengths.size());
    for (const MeritTarget& t : spec.targets) {
        auto dest = destination(spec, t, angles, wavelengths, sim, out);
        if (!dest) return core::fail(std::move(dest.error()));
        const std::optional<View> view = sim ? simulated_view(t, spec.keys[t.key_idx], *sim, *dest) : std::nullopt;
        if (t.integral) {
            fold_integral(t, view, *dest);
        } else {
            fold_points(t, view, *dest);
        }
    }
    normalise(out);
    if (auto ok = fold_color_demands(spec, angles, wavelengths, sim, out); !ok) return core::fail(std::move(ok.error()));
    return out;
}

}  // namespace orvenna::synthesis::merit
