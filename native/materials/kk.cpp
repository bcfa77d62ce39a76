#include "materials/kk.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>

#include "core/format.hpp"
#include "core/interp.hpp"
#include "core/math.hpp"
#include "materials/fft_buffer.hpp"
#include "materials/messages.hpp"

namespace orvenna::materials::kk {

namespace {

constexpr std::size_t N = 2 * GRID_N;
constexpr std::size_t BINS = N / 2 + 1;
// The grid step and the first grid energy in steps (the mirrored grid sits
// at −(c + j)·STEP, so the mirror's offsets are i + j + 2c).
const double STEP = (GRID_MAX - GRID_MIN) / static_cast<double>(GRID_N - 1);
const double FIRST_IN_STEPS = GRID_MIN / STEP;
// The power the continuation above the grid decays with where eps2's own
// decay at the grid's end is slower than 1/E.
constexpr double UNSETTLED_DECAY = 2.0;
// The steepest power the continuation decays with: PowerTail's 16-point rule
// is exact for v^(2p − 1) up to p = 16.
constexpr double STEEPEST_DECAY = 16.0;

// z·ln|z|, continued by 0 at z = 0.
double xlogx(double z) { return z == 0.0 ? 0.0 : z * std::log(std::fabs(z)); }

}  // namespace

// F(u) = (u + 1)ln|u + 1| − 2u·ln|u| + (u − 1)ln|u − 1|; −F(u) is the
// principal value ∫ hat(t)/(t − u) dt of the unit hat on [−1, 1]. Far out
// the logarithms of |u| cancel exactly and F is formed from log1p.
double hat_integral(double u) {
    if (std::fabs(u) > 1.0) return (u + 1.0) * std::log1p(1.0 / u) + (u - 1.0) * std::log1p(-1.0 / u);
    return xlogx(u + 1.0) - 2.0 * xlogx(u) + xlogx(u - 1.0);
}

namespace {

// For f linear from fa at a to fb at b, with slope s,
// ∫_a^b f(x)/(x − y) dx = fb·ln|b − y| − fa·ln|a − y| + s·(L(y − b) − L(y − a) + b − a),
// L = xlogx. The end pieces below are sums of such terms for y = E and
// y = −E, with the terms that cancel written out of them.

// Gauss-Legendre rule of n points on [0, 1], nodes by Newton's method on
// the Legendre polynomial.
template <std::size_t N>
struct GaussRule {
    static constexpr std::size_t n = N;
    std::array<double, N> x{}, w{};
};
template <std::size_t N>
const GaussRule<N>& gauss_rule() {
    static const GaussRule<N> rule = [] {
        GaussRule<N> g;
        constexpr std::size_t n = N;
        for (std::size_t i = 0; i < n; ++i) {
            double z = std::cos(std::numbers::pi * (static_cast<double>(i) + 0.75) / (static_cast<double>(n) + 0.5));
            double dp = 1.0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1.0, p1 = z;
                for (std::size_t k = 2; k <= n; ++k) {
                    const double pk = ((2.0 * static_cast<double>(k) - 1.0) * z * p1 - (static_cast<double>(k) - 1.0) * p0) /
                                      static_cast<double>(k);
                    p0 = p1;
                    p1 = pk;
                }
                dp = static_cast<double>(n) * (z * p1 - p0) / (z * z - 1.0);
                const double dz = p1 / dp;
                z -= dz;
                if (std::fabs(dz) < 1e-16) break;
            }
            g.x[i] = 0.5 * (1.0 - z);
            g.w[i] = 1.0 / ((1.0 - z * z) * dp * dp);  // 2/((1 − z²)P'²) on [−1, 1], halved
        }
        return g;
    }();
    return rule;
}
using Gauss16 = GaussRule<16>;

// eps2 above the grid continued as f_X·(X/x)^p. With u = X/x = v² its
// integral against 2x/(x² − E²), r = E/X ≤ 1, is
// 2 f_X ∫₀¹ u^(p−1)/(1 − r²u²) du = 2 f_X [I(r) + atanh(r)/r], with
// I(r) = ∫₀¹ 2(v^(2p−1) − v)/(1 − r²v⁴) dv regular up to r = 1. As r nears 1
// the integrand's denominator nearly vanishes at v = 1, where the numerator
// vanishes as c·(v − 1), c = 2p − 2: from r = 0.9 on that part is integrated
// in closed form, J(r) = ∫₀¹ (v − 1)/(1 − r²v⁴) dv, and only the rest, which
// vanishes quadratically there, by the rule. That rest still bends with
// (2p − 1)(2p − 2)/2 at v = 1 beside the pole at v = r^(−1/2): one rule over
// [0, 1] leaves 3e-4·f_X at r = 0.99 for p = 16, so it runs on panels
// [1 − 2^−k, 1 − 2^−k−1] that halve towards v = 1 until a panel is no longer
// than the pole's distance beyond it, the last one reaching v = 1.
class PowerTail {
public:
    static constexpr double NEAR_ONE = 0.9;
    // `r_top`: the largest E/X it is read at (the panels near v = 1 are
    // sampled once, as far as that needs them).
    PowerTail(double f_x, double p, double r_top) : f_x_(f_x), c_(2.0 * p - 2.0), power_(2.0 * p - 1.0) {
        if (r_top >= NEAR_ONE) sample_panels(halvings(r_top));
        const Gauss16& g = gauss_rule<16>();
        for (std::size_t k = 0; k < Gauss16::n; ++k) {
            const double v = g.x[k];
            num_[k] = 2.0 * g.w[k] * (std::pow(v, 2.0 * p - 1.0) - v);
            v4_[k] = v * v * v * v;
        }
    }
    // The integral over x > X of both halves, without the term
    // −f_X·ln|X − E| that cancels against the last grid step.
    double operator()(double e) const {
        const double r = e / GRID_MAX;
        double reg = 0.0;
        if (r < NEAR_ONE) {
            for (std::size_t k = 0; k < Gauss16::n; ++k) reg += num_[k] / (1.0 - r * r * v4_[k]);
        } else {
            reg = graded_rest(r) + 2.0 * c_ * near_one(r);
        }
        // atanh(r)/r = (ln(1 + r) + ln X − ln(X − E))/(2r); the part of
        // −ln(X − E)/(2r) beyond −ln(X − E)/2 is −L(X − E)/(2E).
        return 2.0 * f_x_ * reg + (f_x_ / r) * (std::log1p(r) + std::log(GRID_MAX)) - f_x_ * xlogx(GRID_MAX - e) / e;
    }

private:
    // J(r) by 1/(1 − r²v⁴) = (1/(1 − a²v²) + 1/(1 + a²v²))/2, a = √r.
    static double near_one(double r) {
        const double a = std::sqrt(r), a2 = r;
        const double minus = ((a - 1.0) * (a < 1.0 ? std::log1p(-a) : 0.0) - (1.0 + a) * std::log1p(a)) / (2.0 * a2);
        const double plus = std::log1p(a2) / (2.0 * a2) - std::atan(a) / a;
        return 0.5 * (minus + plus);
    }

    // ∫₀¹ 2(v^(2p−1) − v − c(v − 1))/(1 − r²v⁴) dv on the panels halving
    // towards v = 1, panels 0 … K − 1 and the last one from 1 − 2^−K to 1
    // (at most MOST_HALVINGS of them: the rest vanishes as (v − 1)² there,
    // and a pole closer than 2^−MOST_HALVINGS sees none).
    static constexpr int MOST_HALVINGS = 40;
    // K: the first panel no longer than the pole's distance beyond v = 1.
    static int halvings(double r) {
        const double gap = 1.0 / std::sqrt(r) - 1.0;
        int k = 0;
        for (double len = 0.5; !(len <= gap) && k < MOST_HALVINGS; len *= 0.5) ++k;
        return k;
    }
    struct PanelNode {
        double a, v4;  // 2·w·rest at the node, v⁴
    };
    // The nodes of panels 0 … K − 1 (16 each), then those of the last
    // panel for every K up to the one sampled (16 each).
    void sample_panels(int most) {
        sampled_ = most;
        const Gauss16& g = gauss_rule<16>();
        auto add = [&](core::vec<PanelNode>& to, double lo, double span) {
            for (std::size_t j = 0; j < Gauss16::n; ++j) {
                const double v = lo + span * g.x[j];
                const double v2 = v * v;
                const double rest = std::pow(v, power_) - v - c_ * (v - 1.0);
                to.push_back({2.0 * g.w[j] * span * rest, v2 * v2});
            }
        };
        double lo = 0.0, len = 0.5;
        for (int k = 0; k <= most; ++k) {
            if (k < most) add(panels_, lo, len);
            add(last_, lo, 1.0 - lo);
            lo += len;
            len *= 0.5;
        }
    }
    double graded_rest(double r) const {
        const int k = std::min(halvings(r), sampled_);
        double sum = 0.0;
        for (std::size_t j = 0; j < static_cast<std::size_t>(k) * Gauss16::n; ++j)
            sum += panels_[j].a / (1.0 - r * r * panels_[j].v4);
        for (std::size_t j = static_cast<std::size_t>(k) * Gauss16::n; j < (static_cast<std::size_t>(k) + 1) * Gauss16::n; ++j)
            sum += last_[j].a / (1.0 - r * r * last_[j].v4);
        return sum;
    }

    double f_x_, c_, power_;
    std::array<double, Gauss16::n> num_{}, v4_{};
    core::vec<PanelNode> panels_, last_;
    int sampled_ = 0;
};

// Edge sampling: the step between samples and the reach of the polynomial.
// The probes sit close enough that a narrow peak a few hundredths of an eV
// from the edge does not enter the one-sided derivatives (the cubic through
// them is then exact to (probe/width)³), far enough that rounding stays small.
constexpr double EDGE_PROBE = 1e-5;  // eV
// Edges closer than this share one set of edge terms (the first one's):
// the probes of the one would straddle the other.
constexpr double EDGE_APART = 8.0 * EDGE_PROBE;
constexpr double EDGE_WIDTH = 0.5;   // eV

bool usable_edge(const Bend& b) {
    return b.at > GRID_MIN + 4.0 * EDGE_PROBE && b.at < GRID_MAX - EDGE_WIDTH && b.width >= EDGE_APART;
}

// The candidates kept: usable, and no closer than eight probe steps to an
// earlier kept one (its probes would straddle that edge).
core::vec<Bend> kept_edges(std::span<const Bend> candidates) {
    core::vec<Bend> kept;
    for (const Bend& b : candidates) {
        if (!usable_edge(b)) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const Bend& k) { return std::fabs(k.at - b.at) < EDGE_APART; }))
            continue;
        kept.push_back({b.at, std::min(b.width, EDGE_WIDTH), std::min(b.probe, EDGE_PROBE), b.held});
    }
    return kept;
}

}  // namespace

std::mutex& fftw_planner_mutex() {
    static std::mutex m;
    return m;
}

// The plans are made exactly once, under call_once and the planner lock;
// executing a plan on new arrays (fftw_execute_dft_*) is thread-safe. The
// estimate planner keeps the chosen algorithm, and so every rounding, the same
// from one process to the next. Every array, those the plans are made with
// and every call's, comes from real_buffer and bin_buffer, aligned alike.
const KkPlan& plan() {
    static KkPlan shared;
    static std::once_flag once;
    std::call_once(once, [] {
        RealBuf x = real_buffer(N);
        BinBuf X = bin_buffer(BINS);
        {
            std::lock_guard<std::mutex> lock(fftw_planner_mutex());
            const int n = static_cast<int>(N);
            shared.forward = fftw_plan_dft_r2c_1d(n, x.get(), X.get(), FFTW_ESTIMATE);
            shared.inverse = fftw_plan_dft_c2r_1d(n, X.get(), x.get(), FFTW_ESTIMATE);
        }
        ORVENNA_INVARIANT(shared.forward != nullptr && shared.inverse != nullptr, msg::KK_PLAN);
        shared.n = N;
        // Toeplitz kernel −F(k) at offsets k = i − j in [−(GRID_N − 1), GRID_N − 1],
        // stored at k mod N; Hankel kernel F(m + 2c) at m = i + j in [0, 2·GRID_N − 2].
        // Both fit N = 2·GRID_N slots, so the circular products wrap nothing.
        auto spectrum = [&](auto&& kernel_at) {
            std::fill(x.get(), x.get() + N, 0.0);
            kernel_at(x.get());
            fftw_execute_dft_r2c(shared.forward, x.get(), X.get());
            core::vec<cplx> s(BINS);
            for (std::size_t m = 0; m < BINS; ++m) s[m] = cplx(X[m][0], X[m][1]);
            return s;
        };
        shared.toeplitz = spectrum([](double* k) {
            for (std::size_t d = 0; d < GRID_N; ++d) {
                k[d] = -hat_integral(static_cast<double>(d));
                if (d > 0) k[N - d] = -hat_integral(-static_cast<double>(d));
            }
        });
        shared.hankel = spectrum([](double* k) {
            for (std::size_t m = 0; m + 1 < N; ++m) k[m] = hat_integral(static_cast<double>(m) + 2.0 * FIRST_IN_STEPS);
        });
    });
    return shared;
}

core::vec<double> energy_grid() {
    core::vec<double> grid(GRID_N);
    for (std::size_t j = 0; j + 1 < GRID_N; ++j) grid[j] = GRID_MIN + static_cast<double>(j) * STEP;
    grid[GRID_N - 1] = GRID_MAX;
    return grid;
}

GridEnds grid_ends(View<double> eps2) {
    constexpr std::size_t last = GRID_N - 1;
    GridEnds ends;
    ends.g0 = eps2[0];
    ends.v0 = eps2[0] - FIRST_IN_STEPS * (eps2[1] - eps2[0]);
    ends.bottom = ends.g0 != 0.0 || ends.v0 != 0.0;  // else every term is 0 (eps2 vanishes there)
    ends.g_last = eps2[last];
    const double ratio = eps2[last] / eps2[last - 1];
    ends.decay = -std::log(ratio) / std::log(GRID_MAX / (GRID_MIN + static_cast<double>(last - 1) * STEP));
    // An eps2 that does not yet decay as fast as 1/E at the grid's end (it
    // rises there, or changes sign: the far wing of a peak centred near
    // the end, less the broad companion of its closed-form term) still
    // decays beyond it; continued as 1/E², what it holds there is left to
    // the end terms, which then integrate a function bounded at infinity.
    if (!(ends.decay > 1.0)) ends.decay = UNSETTLED_DECAY;
    // A steeper fit (the far side of a peak just below the end) would leave
    // the closed form of the continuation a power v^(2p − 1) that its rule
    // cannot integrate; what a slower one leaves in eps2 is the end terms'.
    ends.decay = std::min(ends.decay, STEEPEST_DECAY);
    ends.tail = eps2[last] != 0.0 && std::isfinite(eps2[last]) && std::isfinite(ratio);
    return ends;
}

// ---- the true eps2 beyond the grid ----

namespace {
using EndGauss = GaussRule<EndTerms::NODES>;
// The step of the one-sided slope samples, relative to the end energy.
constexpr double END_PROBE = 1e-3;
}  // namespace

core::vec<double> EndTerms::sample_energies(const GridEnds& ends) {
    const EndGauss& g = gauss_rule<NODES>();
    core::vec<double> at;
    if (ends.bottom) {
        for (std::size_t k = 0; k < NODES; ++k) at.push_back(GRID_MIN * g.x[k] * g.x[k]);
        at.push_back(GRID_MIN * (1.0 - END_PROBE));
        at.push_back(GRID_MIN * (1.0 - 2.0 * END_PROBE));
    }
    if (ends.tail) {
        for (std::size_t k = 0; k < NODES; ++k) at.push_back(GRID_MAX / g.x[k]);
        at.push_back(GRID_MAX * (1.0 + END_PROBE));
        at.push_back(GRID_MAX * (1.0 + 2.0 * END_PROBE));
    }
    return at;
}

EndTerms::EndTerms(const GridEnds& ends, View<double> residual) {
    const EndGauss& g = gauss_rule<NODES>();
    ORVENNA_INVARIANT(residual.size() == (NODES + 2) * ((ends.bottom ? 1 : 0) + (ends.tail ? 1 : 0)),
                      "end samples do not match the grid ends");
    std::size_t at = 0;
    if (ends.bottom) {
        // x = X0·u², dx = 2·X0·u du; d = eps2 − line vanishes at X0.
        for (std::size_t k = 0; k < NODES; ++k) {
            const double x = GRID_MIN * g.x[k] * g.x[k];
            bottom_.push_back({x, g.w[k] * 2.0 * GRID_MIN * g.x[k], residual[at + k] - ends.below(x)});
        }
        // d'(X0) from the left, second order in the probe step.
        const double r1 = residual[at + NODES], r2 = residual[at + NODES + 1];
        const double slope = (3.0 * ends.g0 - 4.0 * r1 + r2) / (2.0 * GRID_MIN * END_PROBE);
        bottom_slope_ = slope - (ends.g0 - ends.v0) / GRID_MIN;
        at += NODES + 2;
    }
    if (ends.tail) {
        // x = X/t: the integrand becomes d(X/t)·(X/t)·(1/(X − Et) + 1/(X + Et)) dt.
        for (std::size_t k = 0; k < NODES; ++k) {
            const double t = g.x[k];
            top_.push_back({t, g.w[k], residual[at + k] - ends.above(GRID_MAX / t)});
        }
        // d(X/t) ≈ σ(t − 1) at t = 1, σ = −X·d'(X).
        const double r1 = residual[at + NODES], r2 = residual[at + NODES + 1];
        const double slope = (-3.0 * ends.g_last + 4.0 * r1 - r2) / (2.0 * GRID_MAX * END_PROBE);
        top_slope_ = -GRID_MAX * (slope + ends.decay * ends.g_last / GRID_MAX);
    }
}

namespace {
// The one rule over t ∈ (0, 1] resolves what varies on a quarter of it; a
// mark on a shorter scale in t gets panel ends of its own. A mark at a above
// the grid's end spans X·w/a² in t = X/E; one below it reaches beyond the end
// with a wing that varies on the scale of (X − a + w)/X there.
constexpr double TAIL_SCALE = 0.25;
constexpr double EDGE_MARK = 1e-3;  // eV
// A panel may be GRADE times as long as its distance from the nearest mark
// (never shorter than GRADE·w/4 in t): a mark's pole then lies at least
// half a panel beyond the panel's end, where a 16-point Gauss rule still
// converges as 3^−32.
constexpr double GRADE = 2.0;

double tail_scale(const Mark& m) {
    return m.at > GRID_MAX ? GRID_MAX * m.width / (m.at * m.at) : (GRID_MAX - m.at + m.width) / GRID_MAX;
}

// A mark in t = X/E: its centre and width.
struct TailMark {
    double t, w;
};

// The panel ends in t, from 1 down to 0: each panel is at most GRADE times
// as long as its distance from every mark that needs panels of its own (a
// mark's centre is a panel end), so marks close together share their panels
// instead of each bringing its own; only 0 and 1 when no mark needs any.
core::vec<double> tail_ends(std::span<const Mark> marks) {
    core::vec<TailMark> near;
    for (const Mark& m : marks) {
        if (!(m.width > 0.0) || !std::isfinite(m.at) || !std::isfinite(m.width) || !(tail_scale(m) < TAIL_SCALE))
            continue;
        near.push_back({GRID_MAX / m.at, GRID_MAX * m.width / (m.at * m.at)});
    }
    if (near.empty()) return {0.0, 1.0};
    core::vec<double> out{1.0};
    double t = 1.0;
    while (t > 0.0) {
        double len = 1.0, next = 0.0;
        for (const TailMark& m : near) {
            const double floor = 0.25 * GRADE * m.w;
            if (m.t >= t) {
                len = std::min(len, std::max(GRADE * (m.t - t), floor));
            } else {
                // Ahead: the panel [t − len, t] keeps GRADE times its length
                // clear of the mark, or ends on it.
                const double d = t - m.t;
                next = std::max(next, m.t);
                len = std::min(len, floor >= d ? d : std::max(GRADE * d / (1.0 + GRADE), floor));
            }
        }
        // A step lost in rounding (a mark narrower than t's precision)
        // goes straight to the next mark.
        t = len > 1e-9 * t ? std::max(t - len, next) : next;
        out.push_back(t);
    }
    std::reverse(out.begin(), out.end());
    return out;
}
}  // namespace

core::vec<Mark> marks_of(std::span<const double> edges, std::span<const Feature> features, std::span<const Peak> peaks) {
    core::vec<Mark> out;
    for (double e : edges) out.push_back({e, EDGE_MARK});
    for (const Feature& f : features) out.push_back({f.at, f.width});
    for (const Peak& p : peaks) out.push_back({p.e0, std::fabs(p.c)});
    return out;
}

// A composite rule of 16-point Gauss-Legendre panels in t, graded about
// every mark: each panel is at most GRADE times its distance from the mark, so
// the rule converges on it as on a function smooth over the panel; the
// kernel X/(X − Et) + X/(X + Et) is smooth in t for E < X. The linear part
// of d at t = 1 stays in closed form (top_slope_), as with the one rule.
void EndTerms::refine_top(const GridEnds& ends, std::span<const Mark> marks, const Sampler& residual_at) {
    const core::vec<double> cuts = tail_ends(marks);
    if (cuts.size() <= 2) return;
    // eps2 at the grid's end must be finite; where it is 0 there the
    // continuation is 0 and the slope at the end is found here.
    if (!ends.tail) {
        if (ends.g_last != 0.0) return;
        const core::vec<double> r = residual_at({GRID_MAX * (1.0 + END_PROBE), GRID_MAX * (1.0 + 2.0 * END_PROBE)});
        top_slope_ = -GRID_MAX * (4.0 * r[0] - r[1]) / (2.0 * GRID_MAX * END_PROBE);
    }
    const double g_last = ends.tail ? ends.g_last : 0.0;
    auto continued = [&](double x) { return g_last == 0.0 ? 0.0 : ends.above(x); };
    const Gauss16& g = gauss_rule<16>();
    core::vec<double> t, w, x;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
        for (std::size_t k = 0; k < Gauss16::n; ++k) {
            const double len = cuts[i + 1] - cuts[i];
            t.push_back(cuts[i] + len * g.x[k]);
            w.push_back(g.w[k] * len);
            x.push_back(GRID_MAX / t.back());
        }
    const core::vec<double> r = residual_at(x);
    top_.clear();
    for (std::size_t i = 0; i < t.size(); ++i) top_.push_back({t[i], w[i], r[i] - continued(x[i])});
    // Many panels cost every energy a long sum: below SMOOTH_TOP·X it is
    // read from its Chebyshev series instead.
    if (top_.size() > CHEB) fit_top();
}

namespace {
// A node's share of the rule above the grid at E: its weights against the
// kernels X/(X − Et) (less the closed-form linear part, slope s) and
// X/(X + Et).
struct TopWeights {
    double minus, plus;
};
TopWeights top_weights(double t, double w, double d, double s) {
    constexpr double X = GRID_MAX;
    const double a = w * d * (X / t);
    return {a - w * s * (t - 1.0) * X, a};
}
double top_term(TopWeights k, double t, double e) {
    constexpr double X = GRID_MAX;
    return k.minus / (X - e * t) + k.plus / (X + e * t);
}
}  // namespace

double EndTerms::top_nodes(double e) const {
    double sum = 0.0;
    for (const Node& n : top_) sum += top_term(top_weights(n.x, n.w, n.d, top_slope_), n.x, e);
    return sum;
}

// The rule's sum is analytic in E but for poles at E = ±X/t, |E| ≥ X: on
// [0, SMOOTH_TOP·X] its Chebyshev series converges as 1.9^−k, and CHEB terms
// hold it to about 1e-11 of its size.
double EndTerms::clenshaw(const core::vec<double>& c, double e) {
    const double top = SMOOTH_TOP * GRID_MAX;
    const double u = 2.0 * e / top - 1.0;
    double b1 = 0.0, b2 = 0.0;
    for (std::size_t k = CHEB; k-- > 1;) {
        const double b = 2.0 * u * b1 - b2 + c[k];
        b2 = b1;
        b1 = b;
    }
    return u * b1 - b2 + c[0];
}

void EndTerms::fit_top() {
    std::array<double, CHEB> f{}, e{};
    const double top = SMOOTH_TOP * GRID_MAX;
    for (std::size_t j = 0; j < CHEB; ++j) {
        const double u = std::cos(std::numbers::pi * (static_cast<double>(j) + 0.5) / static_cast<double>(CHEB));
        e[j] = top * (0.5 * (u + 1.0));
    }
    // top_nodes at every fitting energy, node by node: each energy's sum
    // runs over the nodes in their order as there, and the energies side by
    // side share each node's loads and fill the vector lanes.
    for (const Node& n : top_) {
        const TopWeights k = top_weights(n.x, n.w, n.d, top_slope_);
        for (std::size_t j = 0; j < CHEB; ++j) f[j] += top_term(k, n.x, e[j]);
    }
    top_cheb_.assign(CHEB, 0.0);
    for (std::size_t k = 0; k < CHEB; ++k) {
        double c = 0.0;
        for (std::size_t j = 0; j < CHEB; ++j)
            c += f[j] * std::cos(std::numbers::pi * static_cast<double>(k) * (static_cast<double>(j) + 0.5) /
                                 static_cast<double>(CHEB));
        top_cheb_[k] = (k == 0 ? 1.0 : 2.0) * c / static_cast<double>(CHEB);
    }
}

double EndTerms::transform(double e) const {
    // Where the pole meets the grid end (E at the end) d vanishes linearly:
    // that linear part is integrated in closed form and only the remainder,
    // quadratic at the end, by the rule.
    double sum = 0.0;
    if (!bottom_.empty()) {
        constexpr double a = GRID_MIN;
        const double s = bottom_slope_;
        for (const Node& n : bottom_) sum += n.w * ((n.d - s * (n.x - a)) / (n.x - e) + n.d / (n.x + e));
        // ∫₀^a s(x − a)/(x − E) dx, E ≥ a.
        sum += s * (e > a ? a + (e - a) * std::log((e - a) / e) : a);
    }
    if (!top_.empty()) {
        constexpr double X = GRID_MAX;
        const double s = top_slope_;
        sum += e < SMOOTH_TOP * X && !top_cheb_.empty() ? clenshaw(top_cheb_, e) : top_nodes(e);
        // ∫₀¹ σ(t − 1)·X/(X − Et) dt = σ·A·((A − 1)·ln(A/(A − 1)) − 1), A = X/E ≥ 1.
        const double big_a = X / e;
        sum += s * (big_a > 1.0 ? big_a * ((big_a - 1.0) * -std::log1p(-1.0 / big_a) - 1.0) : -1.0);
    }
    return sum / std::numbers::pi;
}

namespace {
core::vec<double> grid_transform(View<double> eps2, double eps_inf, bool with_zero_log, GridSpan span) {
    ORVENNA_INVARIANT(eps2.size() == GRID_N, msg::KK_GRID_SIZE);
    const KkPlan& p = plan();
    constexpr std::size_t last = GRID_N - 1;

    // Curvature-corrected values: the chord through g over a step holds the
    // integral of the curve through eps2 to fourth order.
    RealBuf x = real_buffer(N);
    BinBuf X = bin_buffer(BINS);
    std::fill(x.get(), x.get() + N, 0.0);
    x[0] = eps2[0];
    x[last] = eps2[last];
    for (std::size_t j = 1; j < last; ++j) x[j] = eps2[j] - (eps2[j + 1] - 2.0 * eps2[j] + eps2[j - 1]) / 12.0;
    const double g0 = x[0], g_last = x[last];

    // The reversed sequence g[(−n) mod N] has the conjugate spectrum, so
    // one forward transform serves both kernels.
    fftw_execute_dft_r2c(p.forward, x.get(), X.get());
    for (std::size_t m = 0; m < BINS; ++m) {
        const cplx g(X[m][0], X[m][1]);
        const cplx y = g * p.toeplitz[m] + std::conj(g) * p.hankel[m];
        X[m][0] = y.real();
        X[m][1] = y.imag();
    }
    X[0][1] = 0.0;
    X[BINS - 1][1] = 0.0;
    fftw_execute_dft_c2r(p.inverse, X.get(), x.get());

    // Below the grid: the hat of the first value reaches down to GRID_MIN −
    // STEP; in its place eps2 runs straight from its extrapolation v0 at zero
    // energy to the first value. With slopes s_a of that line and s_h of the
    // hat, both halves together add
    // (s_a − s_h)(L(E − GRID_MIN) + L(−E − GRID_MIN)) + s_h(L(E − b) + L(−E − b))
    // + 2 s_a GRID_MIN − 2 s_h STEP − 2 v0 ln E, b = GRID_MIN − STEP.
    const GridEnds ends = grid_ends(eps2);
    const double v0 = ends.v0;
    const double below = GRID_MIN - STEP;
    const double s_a = (g0 - v0) / GRID_MIN, s_h = g0 / STEP;
    const double bottom_const = 2.0 * s_a * GRID_MIN - 2.0 * s_h * STEP;
    const bool bottom = ends.bottom;
    // Above the grid: the hat of the last value reaches up to GRID_MAX + STEP;
    // in its place the power law through the last two values, when eps2
    // decays there. The hat's halves are s(L(±E − B) − L(±E − X) + STEP),
    // B = X + STEP, slope s = −g/STEP, and −g·ln(X + E) for the mirror.
    const double above = GRID_MAX + STEP;
    const double s_top = -g_last / STEP;

    const double inv_n = 1.0 / static_cast<double>(N);
    const double inv_pi = 1.0 / std::numbers::pi;
    const core::vec<double> grid = energy_grid();
    const double r_top = span.last >= span.first ? grid[span.last] / GRID_MAX : 0.0;
    const std::optional<PowerTail> power =
        ends.tail ? std::optional<PowerTail>(std::in_place, g_last, ends.decay, r_top) : std::nullopt;
    // The closed-form ends cost some logarithms per energy: only the span
    // asked for gets them (the rest of the output is not read).
    core::vec<double> out(GRID_N, 0.0);
    const std::size_t count = span.last >= span.first ? span.last - span.first + 1 : 0;
    core::pool::parallel_for(count, PARALLEL_FROM, [&](std::size_t q) {
        const std::size_t i = span.first + q;
        const double e = grid[i];
        double sum = inv_n * x[i];
        if (bottom)
            sum += (s_a - s_h) * (xlogx(e - GRID_MIN) - xlogx(e + GRID_MIN)) +
                   s_h * (xlogx(e - below) - xlogx(e + below)) + bottom_const -
                   (with_zero_log ? 2.0 * v0 * std::log(e) : 0.0);
        if (power) {
            const double hat = s_top * (xlogx(e - above) - xlogx(e - GRID_MAX) - xlogx(e + above) +
                                        xlogx(e + GRID_MAX) + 2.0 * STEP) -
                               g_last * std::log(GRID_MAX + e);
            sum += (*power)(e) - hat;
        }
        out[i] = eps_inf + inv_pi * sum;
    });
    return out;
}
}  // namespace

core::vec<double> kk_fft(View<double> eps2, double eps_inf) {
    return grid_transform(eps2, eps_inf, true, {0, GRID_N - 1});
}

core::vec<double> kk_fft_without_zero_log(View<double> eps2, GridSpan span) {
    return grid_transform(eps2, 0.0, false, span);
}

namespace {
// Heights up to 4⁴·NARROW_HEIGHT widen the threshold.
constexpr double MOST_WIDER = 4.0;
}  // namespace

GridSpan height_span(const Feature& f) {
    if (!(f.width >= f.narrow && f.width < MOST_WIDER * f.narrow) || !(f.at >= HEIGHT_FROM)) return {1, 0};
    const double lo = std::max(0.0, std::floor((f.at - 3.0 * f.width - GRID_MIN) / STEP));
    const double hi = std::min(static_cast<double>(GRID_N - 1), std::ceil((f.at + 3.0 * f.width - GRID_MIN) / STEP));
    if (!(lo <= hi)) return {1, 0};
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

double height_of(View<double> values) {
    double height = 0.0;
    for (std::size_t j = 0; j < values.size(); ++j) height = std::max(height, std::fabs(values[j]));
    return height;
}

double narrow_for_height(const Feature& f, double height) {
    if (!(f.width >= f.narrow && f.width < MOST_WIDER * f.narrow) || !(f.at >= HEIGHT_FROM)) return f.narrow;
    return f.narrow * std::clamp(std::sqrt(std::sqrt(height / NARROW_HEIGHT)), 1.0, MOST_WIDER);
}

core::vec<Feature> window_candidates(std::span<const Feature> features, std::span<const Peak> peaks,
                                     const PeakTerms& sharp) {
    core::vec<Feature> narrow(features.begin(), features.end());
    for (std::size_t k = 0; k < peaks.size(); ++k)
        if (!sharp.settled(k)) narrow.push_back({peaks[k].e0, peaks[k].c, NARROW_PEAK, k});
    return narrow;
}

EdgeCompanions edge_companions(std::span<const double> edges, std::span<const Peak> peaks) {
    EdgeCompanions out;
    for (double edge : edges) {
        Stretch s{edge, edge};
        Feature bend{edge, std::numeric_limits<double>::infinity(), NARROW_PEAK, SHARED};
        for (const Peak& p : peaks)
            if (p.c < NARROW_PEAK && std::fabs(p.e0 - edge) < NEAR_EDGE) {
                s = {std::min(s.from, p.e0), std::max(s.to, p.e0)};
                const double scale = p.e0 != edge ? std::fabs(p.e0 - edge) : p.c;
                if (scale < bend.width) bend = {0.5 * (edge + p.e0), scale, NARROW_PEAK, SHARED};
            }
        if (s.to > s.from) out.stretches.push_back(s);
        if (std::isfinite(bend.width)) out.bends_near.push_back(bend);
    }
    return out;
}

core::vec<Bend> edge_bends(const FineWindows& windows, std::span<const double> edges, std::span<const Peak> peaks) {
    core::vec<Bend> out = windows.bends(edges);
    for (Bend& b : out)
        for (const Peak& p : peaks)
            if (p.c > 0.0 && std::fabs(p.e0 - b.at) < PROBE_REACH * p.c) b.probe = std::min(b.probe, p.c / PROBES_PER_WIDTH);
    return out;
}

double Eps1Parts::at(double e) const {
    double eps1 = eps_inf + (grid_value(grid, e) + (!bends.empty() ? bends.transform(e) : 0.0));
    if (!sharp.empty()) eps1 += sharp.transform(e);
    eps1 += windows.transform(e);
    if (!beyond.empty()) eps1 += beyond.transform(e);
    if (!pole.empty()) eps1 += pole.transform(e);
    if (zero_log != 0.0) eps1 += zero_log * std::log(e);
    return eps1;
}

namespace {
// Wavelengths per poll of the range pass: a division and four comparisons each.
constexpr std::size_t RANGE_PIECE = core::interrupt::kPointsPerPoll;
}  // namespace

TargetRange target_range(View<double> wavelength_nm) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo = inf, hi = -inf, in_lo = inf, in_hi = -inf;
    core::interrupt::in_pieces(0, wavelength_nm.size(), RANGE_PIECE, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const double e = HC / wavelength_nm[i];
            if (std::isnan(e)) continue;
            if (e < lo) lo = e;
            if (e > hi) hi = e;
            if (!(e >= GRID_MIN && e <= GRID_MAX)) continue;
            in_lo = std::min(in_lo, e);
            in_hi = std::max(in_hi, e);
        }
    });
    if (in_lo > in_hi) return {lo, hi, {1, 0}};
    // The stencil of grid_value: four values from floor(t) − 1, held inside the grid.
    auto start = [](double e) {
        return static_cast<std::size_t>(std::clamp(std::floor((e - GRID_MIN) / STEP) - 1.0, 0.0,
                                                   static_cast<double>(GRID_N - 4)));
    };
    return {lo, hi, {start(in_lo), start(in_hi) + 3}};
}

double grid_value(View<double> on_grid, double e) {
    if (!(e >= GRID_MIN && e <= GRID_MAX)) return std::numeric_limits<double>::quiet_NaN();
    return core::lagrange4_uniform(on_grid, GRID_N, (e - GRID_MIN) / STEP);
}

core::Status check_range(const TargetRange& targets) {
    const double lo = targets.lo, hi = targets.hi;
    if (lo < GRID_MIN || hi > GRID_MAX)
        return core::fail(core::fmt::format(msg::KK_RANGE, core::fmt::fixed(lo, 4), core::fmt::fixed(hi, 4),
                                            core::fmt::fixed(GRID_MIN, 4), core::fmt::fixed(GRID_MAX, 4)));
    return {};
}

// ---- band edges ----

core::vec<double> EdgeTerms::sample_energies(std::span<const Bend> candidates) {
    core::vec<double> at;
    for (const Bend& edge : kept_edges(candidates))
        for (double side : {-1.0, 1.0})
            for (int j = 1; j <= 4; ++j) at.push_back(edge.at + side * static_cast<double>(j) * edge.probe);
    return at;
}

EdgeTerms::EdgeTerms(std::span<const Bend> candidates, View<double> samples) {
    // Derivatives at t = 0 of the cubic through t = 1, 2, 3, 4 (in probe
    // steps): first and second, as weights of the four values.
    constexpr std::array<double, 4> d1{-13.0 / 3.0, 19.0 / 2.0, -7.0, 11.0 / 6.0};
    constexpr std::array<double, 4> d2{3.0, -8.0, 7.0, -2.0};
    constexpr std::array<double, 4> d3{-1.0, 3.0, -3.0, 1.0};
    const core::vec<Bend> kept = kept_edges(candidates);
    ORVENNA_INVARIANT(samples.size() == 8 * kept.size(), "edge samples do not match the edges");
    for (std::size_t e = 0; e < kept.size(); ++e) {
        const double W = kept[e].width;
        double slope[2] = {0.0, 0.0}, curve[2] = {0.0, 0.0}, third[2] = {0.0, 0.0};
        for (std::size_t side = 0; side < 2; ++side)
            for (std::size_t j = 0; j < 4; ++j) {
                const double v = samples[8 * e + 4 * side + j];
                slope[side] += d1[j] * v;
                curve[side] += d2[j] * v;
                third[side] += d3[j] * v;
            }
        // The left samples run towards lower energies: their slope changes sign.
        const double h = kept[e].probe;
        const double jump1 = (slope[1] + slope[0]) / h;
        const double jump2 = (curve[1] - curve[0]) / (h * h);
        const double jump3 = (third[1] + third[0]) / (h * h * h);
        if (!std::isfinite(jump1) || !std::isfinite(jump2) || (jump1 == 0.0 && jump2 == 0.0)) continue;
        // s(t) = (a1·t + a2·t²)(1 − t/W)⁴ with s'(0) = jump1 and s''(0) = jump2.
        const double a1 = jump1, a2 = jump2 / 2.0 + 4.0 * a1 / W;
        const double a3 = std::isfinite(jump3) ? jump3 / 6.0 + 4.0 * a2 / W - 6.0 * a1 / (W * W) : 0.0;
        const std::array<double, 5> cut{1.0, -4.0 / W, 6.0 / (W * W), -4.0 / (W * W * W), 1.0 / (W * W * W * W)};
        Edge edge;
        edge.at = kept[e].at;
        edge.width = W;
        edge.held = kept[e].held;
        for (std::size_t k = 0; k < 5; ++k) {
            edge.poly[k + 1] += a1 * cut[k];
            edge.poly[k + 2] += a2 * cut[k];
            edge.poly[k + 3] += a3 * cut[k];
        }
        edges_.push_back(edge);
    }
}

namespace {
template <std::size_t K>
double horner(const std::array<double, K>& c, double t) {
    double v = c[K - 1];
    for (std::size_t k = K - 1; k-- > 0;) v = v * t + c[k];
    return v;
}

// ∫₀^W P(t)/(t − τ) dt: near the support by the quotient (P(t) − P(τ))/(t − τ)
// and the logarithm, farther away (no singularity) by Gauss-Legendre.
double poly_principal_value(const std::array<double, EdgeTerms::POLY>& p, double W, double tau) {
    constexpr std::size_t D = EdgeTerms::POLY - 1;
    if (tau >= -W && tau <= 2.0 * W) {
        // Synthetic division: b_6 = p_6, b_k = p_k + τ·b_{k+1}; Q = Σ b_k t^(k−1).
        std::array<double, D + 1> b{};
        b[D] = p[D];
        for (std::size_t k = D; k-- > 0;) b[k] = p[k] + tau * b[k + 1];
        double q = 0.0, wk = W;
        for (std::size_t k = 1; k <= D; ++k, wk *= W) q += b[k] * wk / static_cast<double>(k);
        const double p_tau = b[0];
        if (p_tau != 0.0) {
            if (tau != W) q += p_tau * std::log(std::fabs(W - tau));
            if (tau != 0.0) q -= p_tau * std::log(std::fabs(tau));
        }
        return q;
    }
    const Gauss16& g = gauss_rule<16>();
    double sum = 0.0;
    for (std::size_t k = 0; k < Gauss16::n; ++k) {
        const double t = W * g.x[k];
        sum += g.w[k] * horner(p, t) / (t - tau);
    }
    return W * sum;
}
}  // namespace

double EdgeTerms::shape(double e) const {
    double s = 0.0;
    for (const Edge& edge : edges_) {
        const double t = e - edge.at;
        if (t > 0.0 && t < edge.width) s += horner(edge.poly, t);
    }
    return s;
}

// The grid's rule errs on s by about a tenth of step⁴·|s⁗|: s⁗, a cubic in
// t, is taken at seventeen points across the width, each weighed by the
// grid's share of eps2 there (the low band takes the rest).
core::vec<Stretch> EdgeTerms::unresolved(bool low_band) const {
    constexpr std::size_t NODES = 16;
    const double step4 = STEP * STEP * STEP * STEP;
    core::vec<Stretch> out;
    for (const Edge& edge : edges_) {
        if (edge.held) continue;
        // s⁗ = Σ_{k ≥ 4} k(k − 1)(k − 2)(k − 3)·p_k·t^(k − 4).
        std::array<double, POLY - 4> fourth{};
        for (std::size_t k = 4; k < POLY; ++k)
            fourth[k - 4] = static_cast<double>(k * (k - 1) * (k - 2) * (k - 3)) * edge.poly[k];
        double worst = 0.0;
        for (std::size_t i = 0; i <= NODES; ++i) {
            const double t = edge.width * static_cast<double>(i) / static_cast<double>(NODES);
            const double share = low_band ? 1.0 - LogWindow::bump(edge.at + t) : 1.0;
            worst = std::max(worst, std::fabs(horner(fourth, t)) * share);
        }
        if (worst * step4 > BEND_UNRESOLVED) out.push_back({edge.at, edge.at + edge.width});
    }
    return out;
}

double EdgeTerms::transform(double e) const {
    double s = 0.0;
    for (const Edge& edge : edges_)
        s += poly_principal_value(edge.poly, edge.width, e - edge.at) + poly_principal_value(edge.poly, edge.width, -e - edge.at);
    return s / std::numbers::pi;
}

// ---- a pole at zero energy ----

ZeroPole::ZeroPole(View<double> samples) {
    ORVENNA_INVARIANT(samples.size() == SAMPLES.size(), "pole samples do not match");
    const double v1 = SAMPLES[0] * samples[0], v2 = SAMPLES[1] * samples[1];
    // K/x gives v2 = v1; eps2 finite at zero gives v2 = 2·v1.
    if (!std::isfinite(v1) || !std::isfinite(v2) || v1 == 0.0 || !(std::fabs(v2 - v1) <= 0.25 * std::fabs(v1))) return;
    k_ = 2.0 * v1 - v2;
}

// ---- narrow peaks ----


core::vec<Peak> peaks_of(const Table& osc, std::size_t e0_col, std::size_t c_col) {
    core::vec<Peak> out;
    if (osc.cols <= std::max(e0_col, c_col)) return out;
    for (std::size_t r = 0; r < osc.rows; ++r) out.push_back({osc(r, e0_col), osc(r, c_col)});
    return out;
}

namespace {
// A peak's share of eps2 is sampled at E0 + j·C/2, j = −HALF … HALF.
constexpr int HALF = static_cast<int>(PeakTerms::SAMPLES / 2);

// A peak centred above the grid's end has a term as well: its rising wing,
// a few grid steps wide below the end, is then taken out with it, and what
// the rule above the grid integrates is smooth.
bool usable(const Peak& p) {
    return p.c > 0.0 && p.c < SHARP_PEAK && 2.0 * p.e0 > p.c && p.e0 - HALF * p.c > 0.0 && std::isfinite(p.e0);
}

// 1/(E0² − E² − iCE) as its real and imaginary parts, and its denominator.
struct Lorentz {
    double re, im, den;
};
Lorentz lorentz(double e0, double c, double e) {
    const double d = e0 * e0 - e * e;
    const double den = d * d + c * c * e * e;
    return {d / den, c * e / den, den};
}

// The width of the broad companion M of a peak.
double broad_width(double e0) { return std::max(2.0 * e0, 1.0); }

// The polynomial through values y_j at the nodes j = −h … h, evaluated at z.
cplx lagrange_at(std::span<const double> y, int h, cplx z) {
    cplx sum = 0.0;
    for (int j = -h; j <= h; ++j) {
        cplx w = 1.0;
        for (int m = -h; m <= h; ++m)
            if (m != j) w *= (z - static_cast<double>(m)) / static_cast<double>(j - m);
        sum += w * y[static_cast<std::size_t>(j + h)];
    }
    return sum;
}

// A continuation whose two orders differ by less than this share of C·E0
// (of eps2 at the peak, 1/(C·E0) per unit of g), or of |g(p)|, is settled.
constexpr double SETTLED_ABS = 1e-5;
constexpr double SETTLED_REL = 1e-7;
}  // namespace

core::vec<double> PeakTerms::sample_energies(const Peak& p) {
    core::vec<double> at;
    if (usable(p))
        for (int j = -HALF; j <= HALF; ++j) at.push_back(p.e0 + static_cast<double>(j) * (0.5 * p.c));
    return at;
}

PeakTerms::PeakTerms(std::span<const Peak> peaks, std::span<const core::vec<double>> samples) {
    ORVENNA_INVARIANT(samples.size() == peaks.size(), "peak samples do not match the peaks");
    terms_.resize(peaks.size());
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        const Peak& p = peaks[k];
        Term& t = terms_[k];
        if (!usable(p)) continue;
        ORVENNA_INVARIANT(samples[k].size() == SAMPLES, "peak samples do not match the peaks");
        // g = eps2/Im L, smooth about E0; its continuation to the pole
        // p = ω − iC/2 of L, ω = √(E0² − C²/4), is the polynomial through
        // the samples (nodes in steps of C/2, so p lies one step from E0).
        std::array<double, SAMPLES> g{};
        for (std::size_t j = 0; j < SAMPLES; ++j) {
            const double e = p.e0 + (static_cast<double>(j) - HALF) * (0.5 * p.c);
            g[j] = samples[k][j] / lorentz(p.e0, p.c, e).im;
        }
        const double omega = std::sqrt(p.e0 * p.e0 - 0.25 * p.c * p.c);
        const cplx z((omega - p.e0) / (0.5 * p.c), -1.0);
        const cplx c = lagrange_at(g, HALF, z);
        const cplx lower = lagrange_at(std::span<const double>(g).subspan(1, SAMPLES - 2), HALF - 1, z);
        if (!std::isfinite(c.real()) || !std::isfinite(c.imag()) || c == 0.0) continue;
        // α·L + β·Φ has the pole of g·L at p when α + β·p² = g(p), with
        // p² = E0² − C²/2 − iCω.
        t.e0 = p.e0;
        t.c = p.c;
        t.gamma = broad_width(p.e0);
        t.beta = -c.imag() / (p.c * omega);
        t.alpha = c.real() - t.beta * (p.e0 * p.e0 - 0.5 * p.c * p.c);
        t.present = true;
        t.settled = std::abs(c - lower) <= std::max(SETTLED_ABS * p.c * p.e0, SETTLED_REL * std::abs(c));
    }
    pack();
}

double PeakTerms::Term::shape(double e) const {
    if (!present) return 0.0;
    const Lorentz l = lorentz(e0, c, e), m = lorentz(e0, gamma, e);
    return alpha * l.im + beta * (e * e * (l.im - (c / gamma) * m.im));
}

void PeakTerms::pack() {
    for (const Term& t : terms_)
        if (t.present) {
            packed_.e0sq.push_back(t.e0 * t.e0);
            packed_.csq.push_back(t.c * t.c);
            packed_.gsq.push_back(t.gamma * t.gamma);
            packed_.c.push_back(t.c);
            packed_.alpha.push_back(t.alpha);
            packed_.beta.push_back(t.beta);
            packed_.ratio.push_back(t.c / t.gamma);
        }
}

// Im F = C·E·[(α + β·E²)/den_L − β·E²/den_M], one quotient per term, the
// terms summed in four interleaved parts (they are many for a model of many
// oscillators).
// Partial sums 0, 1 and 2, 3 go as two vectors of two: each sum takes its
// terms as it would one by one.
double PeakTerms::shape(double e) const {
    const double e2 = e * e;
    const std::size_t n = packed_.c.size();
    // Term k (V = double), or terms k and k + 1 (V = v2d).
    auto term = [&]<class V>(std::size_t k, V) {
        auto at = [k](const core::vec<double>& field) {
            V v;
            std::memcpy(&v, &field[k], sizeof v);
            return v;
        };
        const V d = at(packed_.e0sq) - e2;
        const V dl = d * d + at(packed_.csq) * e2, dm = d * d + at(packed_.gsq) * e2;
        const V be2 = at(packed_.beta) * e2;
        return at(packed_.c) * ((at(packed_.alpha) + be2) * dm - be2 * dl) / (dl * dm);
    };
    core::v2d low{}, high{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        low += term(i, core::v2d{});
        high += term(i + 2, core::v2d{});
    }
    double part0 = low[0];
    for (; i < n; ++i) part0 += term(i, 0.0);
    return e * ((part0 + low[1]) + (high[0] + high[1]));
}

// Re F = α·d/den_L + β·(E²·d·(1/den_L − (C/Γ)/den_M) + 1 − C/Γ), d = E0² − E².
double PeakTerms::transform(double e) const {
    const double e2 = e * e;
    double s = 0.0;
    for (std::size_t k = 0; k < packed_.c.size(); ++k) {
        const double d = packed_.e0sq[k] - e2;
        const double dl = d * d + packed_.csq[k] * e2, dm = d * d + packed_.gsq[k] * e2;
        const double r = packed_.ratio[k];
        s += packed_.alpha[k] * (d / dl) + packed_.beta[k] * (e2 * (d / dl - r * (d / dm)) + (1.0 - r));
    }
    return s;
}

}  // namespace orvenna::materials::kk
