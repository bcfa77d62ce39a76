#include "materials/ema.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "materials/messages.hpp"

namespace orvenna::materials::ema {

namespace {

// (n + ik)² as (n² − k²) + i·2nk.
inline cplx eps_of(cplx n) { return {n.real() * n.real() - n.imag() * n.imag(), 2.0 * n.real() * n.imag()}; }

// z^p in polar form; p = 0 gives 1 for every z.
inline cplx cpow(cplx z, double p) {
    if (p == 0.0) return {1.0, 0.0};
    const double r = std::pow(std::hypot(z.real(), z.imag()), p);
    const double t = p * std::atan2(z.imag(), z.real());
    return {r * std::cos(t), r * std::sin(t)};
}

inline cplx clog(cplx z) { return {std::log(std::hypot(z.real(), z.imag())), std::atan2(z.imag(), z.real())}; }

// e^a·(cos b + i sin b), with the special values of the C complex exponential
// for infinite or NaN parts.
inline cplx cexp(cplx z) {
    const double a = z.real(), b = z.imag();
    if (std::isinf(a)) {
        if (a < 0) return std::isfinite(b) ? cplx(0.0 * std::cos(b), 0.0 * std::sin(b)) : cplx(0.0, 0.0);
        if (b == 0.0) return {a, b};
        if (!std::isfinite(b)) return {a, std::numeric_limits<double>::quiet_NaN()};
    } else if (std::isnan(a) && b == 0.0) {
        return {a, b};
    }
    const double m = std::exp(a);
    return {m * std::cos(b), m * std::sin(b)};
}

// Both phases lossless or absorbing, the inclusion fraction within [0, 1].
inline bool passive(cplx eps_i, cplx eps_h, double f) {
    return eps_i.imag() >= 0.0 && eps_h.imag() >= 0.0 && f >= 0.0 && f <= 1.0;
}

// Bitwise equality (a NaN equals itself, -0 differs from +0).
inline bool same_bits(cplx a, cplx b) { return std::memcmp(&a, &b, sizeof(cplx)) == 0; }

inline std::size_t shorter(View<cplx> a, View<cplx> b) { return std::min(a.size(), b.size()); }

// Below this |alpha| the power law is taken in its logarithmic limit.
inline bool power_law_is_logarithmic(double alpha) { return std::fabs(alpha) < 1e-6; }

// One formula per point, run by every call of a rule, short or long, from a
// single copy of its loop kept out of line. Where both operands of a sum or
// product are NaN, which one comes out (its sign and payload) is the choice
// of the instruction the compiler emits and of the order in which it hands
// over the operands; two inlined copies of one formula have been given
// different orders (a long call's NaN then differed from a short call's), so
// every path runs the same instructions instead. A short call runs its
// points in one stretch, a long one in pieces that ask the poll (a stopped
// call's values are not used); every point is written, so the result is not
// zeroed first.

// The squares of the points [b, e).
[[gnu::noinline]] void squares_range(View<cplx> n, cplx* out, std::size_t b, std::size_t e) {
    for (std::size_t j = b; j < e; ++j) out[j] = eps_of(n[j]);
}

core::vec<cplx> squares(View<cplx> n) {
    core::vec<cplx> out = core::uninit_vec<cplx>(n.size());
    cplx* o = out.data();
    serial_pieces(n.size(), cost::ARITHMETIC, [&](std::size_t b, std::size_t e) { squares_range(n, o, b, e); });
    return out;
}

// The rule over the points [b, e). The rule's values are copied in, so that
// they stay in registers; the two offsets step by their strides, without a
// product per point.
template <class F>
[[gnu::noinline]] void pointwise_range(const F& rule, View<cplx> n_i, View<cplx> n_h, cplx* out, std::size_t b,
                                       std::size_t e) {
    const F own = rule;
    std::ptrdiff_t a = static_cast<std::ptrdiff_t>(b) * n_i.stride;
    std::ptrdiff_t h = static_cast<std::ptrdiff_t>(b) * n_h.stride;
    for (std::size_t j = b; j < e; ++j, a += n_i.stride, h += n_h.stride)
        out[j] = own(eps_of(n_i.ptr[a]), eps_of(n_h.ptr[h]));
}

// A closed-form rule over the first n points. At f = 0 the mixture is the
// host and at f = 1 the inclusion, exactly: the squares of that phase's
// values. Left to the formulas, rounding moves the ends off the pure phase
// (Maxwell Garnett's quotient gives a-Si mixed with f = 1 of air a k of
// -5.6e-17, a gain medium a structure refuses; Looyenga's cube of a cube root
// turns n = 1.5 into 1.4999999999999998), and a graded layer's end sublayers
// would not be its end materials.
template <class F>
core::vec<cplx> pointwise(std::size_t n, View<cplx> n_i, View<cplx> n_h, double f, std::size_t cost_per_point,
                          const F& rule) {
    if (f == 0.0) return squares(View<cplx>(n_h.ptr, n, n_h.stride));
    if (f == 1.0) return squares(View<cplx>(n_i.ptr, n, n_i.stride));
    core::vec<cplx> out = core::uninit_vec<cplx>(n);
    cplx* o = out.data();
    serial_pieces(n, cost_per_point, [&](std::size_t b, std::size_t e) { pointwise_range(rule, n_i, n_h, o, b, e); });
    return out;
}

// The spelled-out choices of NaN of the start below. Where both operands of
// a sum or product are NaN, the instruction gives one of them, and which one
// depends on the order the compiler hands them over in, which has changed
// with the code around it; here each is chosen by a test instead.

// (n + ik)² as eps_of gives it, with n's NaN in both parts when n is NaN,
// else k's when k is: the order of a product's operands does not matter
// then. A NaN operand comes out quiet, with its sign and payload.
inline cplx start_eps_of(cplx n) {
    const double a = n.real(), b = n.imag();
    if (std::isnan(a)) return {a * a, a * a};
    if (std::isnan(b)) return {b * b, b * b};
    return eps_of(n);
}

// i + h, h's NaN when both are (quiet ones, from start_eps_of).
inline double host_nan_sum(double i, double h) { return std::isnan(h) ? h : i + h; }

}  // namespace

BruggemanRoots bruggeman_roots(cplx eps_i, cplx eps_h, double f) {
    const cplx b = (3.0 * f - 1.0) * eps_i + (2.0 - 3.0 * f) * eps_h;
    const cplx d = std::sqrt(b * b + 8.0 * eps_i * eps_h);
    const cplx r1 = (b + d) / 4.0, r2 = (b - d) / 4.0;
    if (r1.imag() != r2.imag()) return r1.imag() > r2.imag() ? BruggemanRoots{r1, r2} : BruggemanRoots{r2, r1};
    // Both roots real (lossless phases): the physical one is the limit of a
    // vanishing loss, so it gains a positive imaginary part when both phases
    // take the same small loss iδ: de/dδ = i·(e + eps_i + eps_h)/(4e − b),
    // with 4e − b = ±d for the two roots.
    const double g1 = ((r1 + eps_i + eps_h) / d).real();
    if (g1 != 0.0 && std::isfinite(g1)) return g1 > 0.0 ? BruggemanRoots{r1, r2} : BruggemanRoots{r2, r1};
    return r1.real() >= r2.real() ? BruggemanRoots{r1, r2} : BruggemanRoots{r2, r1};
}

cplx bruggeman_root(cplx eps_i, cplx eps_h, double f) { return bruggeman_roots(eps_i, eps_h, f).physical; }

namespace {

// What a budget of no Newton step gives: the start (eps_i + eps_h)/2 of
// every point, or for passive phases the physical root where the start is
// nearer the other one, as at the end of a run of steps. Where a part of
// both phases is NaN, the start's is the host's.
core::vec<cplx> bruggeman_starts(View<cplx> n_i, View<cplx> n_h, double f) {
    core::vec<cplx> out(n_i.size());
    core::interrupt::parallel_chunks(n_i.size(), PARALLEL_FROM, [&] [[gnu::noinline]] (std::size_t b, std::size_t e) {
        core::interrupt::PollCounter polls;
        for (std::size_t j = b; j < e; ++j) {
            if (polls.requested()) return;  // each point counts as a step; once stopped the values are not used
            const cplx ei = start_eps_of(n_i[j]), eh = start_eps_of(n_h[j]);
            const cplx start{host_nan_sum(ei.real(), eh.real()) / 2.0, host_nan_sum(ei.imag(), eh.imag()) / 2.0};
            out[j] = start;
            if (passive(ei, eh, f)) {
                const BruggemanRoots r = bruggeman_roots(ei, eh, f);
                if (std::norm(start - r.other) < std::norm(start - r.physical)) out[j] = r.physical;
            }
        }
    });
    return out;
}

}  // namespace

core::vec<cplx> bruggeman(View<cplx> n_i, View<cplx> n_h, double f, std::uint64_t max_iter, double tol) {
    if (f == 0.0) return squares(n_h);
    if (f == 1.0) return squares(n_i);
    ORVENNA_INVARIANT(n_h.size() >= n_i.size(), core::fmt::format(msg::BRUGGEMAN_HOST_SHORT, n_h.size(), n_i.size()));
    if (max_iter == 0) return bruggeman_starts(n_i, n_h, f);

    const double g_h = 1.0 - f;
    const double tol2 = tol * tol;
    const double floor = 1e-15;  // keeps g' off zero
    // `polls` counts the Newton steps of a run of points: a stop is asked
    // after every kVisitsPerPoll of them, however the budget splits them
    // among the points (a finite budget is all used up by a wandering point
    // well before a poll of its own would come).
    auto point = [&](std::size_t j, core::interrupt::PollCounter& polls) {
        const cplx ei = eps_of(n_i[j]), eh = eps_of(n_h[j]);
        cplx e = (ei + eh) / 2.0;
        if (core::interrupt::stopped()) return e;  // the call is over; the value is not used
        bool converged = false, exact_root = false;
        for (std::uint64_t it = 0; it < max_iter; ++it) {
            const cplx di = ei + 2.0 * e, dh = eh + 2.0 * e;
            const cplx g = cdiv(f * (ei - e), di) + cdiv(g_h * (eh - e), dh);
            exact_root = g.real() == 0.0 && g.imag() == 0.0;
            cplx gp = f * cdiv(-3.0 * ei, di * di) + g_h * cdiv(-3.0 * eh, dh * dh);
            gp.real(gp.real() + floor);
            const cplx step = cdiv(-g, gp);
            const cplx before = e;
            e += step;
            if (step.real() * step.real() + step.imag() * step.imag() < tol2) {
                converged = true;
                break;
            }
            // The step is a function of e alone, so an iterate that the step
            // leaves unchanged bit for bit repeats to the end of the budget:
            // stopping here returns what the remaining steps would.
            if (same_bits(e, before)) break;
            // A NaN part turns every later iterate and g into NaN, and the next
            // step would clear exact_root; the end is then the same too.
            if (std::isnan(e.real()) || std::isnan(e.imag())) {
                exact_root = exact_root && it + 1 == max_iter;
                break;
            }
            if (polls.requested()) break;
        }
        // Newton from the midpoint can wander off (a metal inclusion in a
        // dielectric, say); the quadratic's physical root is the answer then.
        // An iterate that is an exact root (tol = 0 never stops the loop) stays.
        if (!converged && !exact_root && max_iter > 0) return bruggeman_root(ei, eh, f);
        // It can also converge to the other root of the quadratic (a negative
        // permittivity for two dielectrics, a gain medium for two absorbers).
        // For passive phases at a fraction within [0, 1] one root is physical;
        // an iterate nearer the other one is replaced by it.
        if (passive(ei, eh, f)) {
            const BruggemanRoots r = bruggeman_roots(ei, eh, f);
            if (std::norm(e - r.other) < std::norm(e - r.physical)) return r.physical;
        }
        return e;
    };
    core::vec<cplx> out(n_i.size());
    // A chunk's loop, out of line: the pool's tasks, a serial call and a
    // watched call's share-out all run this one copy (see squares_range).
    core::interrupt::parallel_chunks(n_i.size(), PARALLEL_FROM, [&] [[gnu::noinline]] (std::size_t b, std::size_t e) {
        core::interrupt::PollCounter polls;
        for (std::size_t j = b; j < e; ++j) {
            // The point itself (its start, the closing roots) counts as a
            // step; once stopped, the values are not used.
            if (polls.requested()) return;
            out[j] = point(j, polls);
        }
    });
    return out;
}

bool bruggeman_runs_long(std::size_t n_i, std::size_t n_h, double f, std::uint64_t max_iter) {
    if (f == 0.0) return work_runs_long(cost::ARITHMETIC, n_h);
    if (f == 1.0) return work_runs_long(cost::ARITHMETIC, n_i);
    constexpr double kLongFromSteps = 1e6;
    return static_cast<double>(n_i) * (static_cast<double>(max_iter) + 1.0) > kLongFromSteps;
}

std::size_t power_law_cost(double alpha) { return power_law_is_logarithmic(alpha) ? LICHTENECKER_COST : cost::POWERS; }

bool closed_form_runs_long(std::size_t cost_per_point, std::size_t n_i, std::size_t n_h) {
    return work_runs_long(cost_per_point, std::min(n_i, n_h));
}

core::vec<cplx> maxwell_garnett(View<cplx> n_i, View<cplx> n_h, double f) {
    return pointwise(shorter(n_i, n_h), n_i, n_h, f, MAXWELL_GARNETT_COST, [f](cplx ei, cplx eh) {
        const cplx diff = ei - eh;
        const cplx q = cdiv(ei + 2.0 * eh + (2.0 * f) * diff, ei + 2.0 * eh - f * diff);
        return q * eh;
    });
}

core::vec<cplx> looyenga(View<cplx> n_i, View<cplx> n_h, double f) {
    const double g_h = 1.0 - f;
    return pointwise(shorter(n_i, n_h), n_i, n_h, f, LOOYENGA_COST, [=](cplx ei, cplx eh) {
        return cpow(f * cpow(ei, 0.3333333333333333) + g_h * cpow(eh, 0.3333333333333333), 3.0);
    });
}

core::vec<cplx> lichtenecker(View<cplx> n_i, View<cplx> n_h, double f) {
    const double g_h = 1.0 - f;
    return pointwise(shorter(n_i, n_h), n_i, n_h, f, LICHTENECKER_COST,
                     [=](cplx ei, cplx eh) { return cexp(f * clog(ei) + g_h * clog(eh)); });
}

core::vec<cplx> general_power_law(View<cplx> n_i, View<cplx> n_h, double f, double alpha) {
    if (power_law_is_logarithmic(alpha)) return lichtenecker(n_i, n_h, f);
    const double g_h = 1.0 - f;
    const double inv = 1.0 / alpha;
    return pointwise(shorter(n_i, n_h), n_i, n_h, f, cost::POWERS,
                     [=](cplx ei, cplx eh) { return cpow(f * cpow(ei, alpha) + g_h * cpow(eh, alpha), inv); });
}

core::vec<cplx> mori_tanaka(View<cplx> n_i, View<cplx> n_h, double f, double l) {
    const double w = (1.0 - f) * l;
    return pointwise(shorter(n_i, n_h), n_i, n_h, f, MORI_TANAKA_COST, [=](cplx ei, cplx eh) {
        const cplx delta = ei - eh;
        return eh + cdiv(eh * (f * delta), eh + w * delta);
    });
}

core::vec<cplx> eps_to_nk(View<cplx> eps) {
    return map_points_polled(eps, msg::EPS_CONTIGUOUS, EPS_TO_NK_COST, points_per_poll(EPS_TO_NK_COST), sqrt_eps);
}

}  // namespace orvenna::materials::ema
