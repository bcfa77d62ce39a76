// Evaluation of one signal at a run of targets.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/interrupt.hpp"
#include "core/search.hpp"
#include "interpolate/uni_interpolator.hpp"

namespace orvenna::interpolate {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Targets between two asks of the interrupt poll: the kernels run their
// targets in pieces of about kWorkPerPoll knot visits. A kernel told to stop
// leaves the rest of its targets unwritten; the caller discards the result.
std::size_t targets_per_poll(std::size_t knots_per_target) {
    return std::max<std::size_t>(1, kWorkPerPoll / std::max<std::size_t>(1, knots_per_target));
}

// A target equal to an end knot is inside; a NaN target is inside too.
bool is_left(double t, std::span<const double> x) { return t < x.front(); }
bool is_right(double t, std::span<const double> x) { return t > x.back(); }

// Value of the extension past the knots (deriv 0). Linear extension follows
// the end slope of the Hermite methods and the end secant of the others.
double outside_value(const KernelArgs& a, double t, bool left) {
    const auto x = a.x;
    const auto y = a.y;
    const std::size_t n = x.size();
    switch (a.extrap) {
        case Extrap::clamp:
            return left ? y[0] : y[n - 1];
        case Extrap::error:
            return kNaN;
        case Extrap::linear:
            break;
    }
    if (!a.slopes.empty()) return left ? y[0] + (t - x[0]) * a.slopes[0] : y[n - 1] + (t - x[n - 1]) * a.slopes[n - 1];
    return left ? y[0] + (t - x[0]) * (y[1] - y[0]) / (x[1] - x[0])
                : y[n - 1] + (t - x[n - 1]) * (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]);
}

// Values at every target: the extension for a target past the knots, and
// inside(i, t) for the others, in target order.
template <class Inside>
void for_each_target(const KernelArgs& a, std::size_t knots_per_target, Inside&& inside) {
    const std::size_t piece = targets_per_poll(knots_per_target);
    core::interrupt::in_pieces(0, a.targets.size(), piece, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const double t = a.targets[i];
            const bool left = is_left(t, a.x);
            if (left || is_right(t, a.x)) {
                a.out[i] = outside_value(a, t, left);
                continue;
            }
            inside(i, t);
        }
    });
}

double linear_value(const KernelArgs& a, double t, std::size_t k) {
    const double u = (t - a.x[k]) / (a.x[k + 1] - a.x[k]);
    return (1.0 - u) * a.y[k] + u * a.y[k + 1];
}

double hermite_value(const KernelArgs& a, double t, std::size_t k) {
    const double w = a.x[k + 1] - a.x[k];
    const double u = (t - a.x[k]) / w;
    const double u2 = u * u, u3 = u2 * u;
    return (2.0 * u3 - 3.0 * u2 + 1.0) * a.y[k] + w * (u3 - 2.0 * u2 + u) * a.slopes[k] +
           (3.0 * u2 - 2.0 * u3) * a.y[k + 1] + w * (u3 - u2) * a.slopes[k + 1];
}

double hermite_derivative(const KernelArgs& a, double t, std::size_t k) {
    const double w = a.x[k + 1] - a.x[k];
    const double u = (t - a.x[k]) / w;
    const double u2 = u * u;
    return ((6.0 * u2 - 6.0 * u) * (a.y[k] - a.y[k + 1])) / w + (3.0 * u2 - 4.0 * u + 1.0) * a.slopes[k] +
           (3.0 * u2 - 2.0 * u) * a.slopes[k + 1];
}

// Linear and Hermite methods: values on a forward walk over the intervals
// when the targets are sorted, else by bisection. Derivatives use the
// interval of the bisection, found by walking on from the previous target's
// when the targets are sorted and by bisection otherwise.
void eval_piecewise(const KernelArgs& a) {
    const auto x = a.x;
    const std::size_t n = x.size();
    const bool hermite = a.method != Method::linear;
    const bool walk = a.sorted && a.deriv == 0;
    std::size_t walked = 0;  // the interval of the last target, carried from piece to piece
    core::interrupt::in_pieces(0, a.targets.size(), targets_per_poll(1), [&](std::size_t b, std::size_t e) {
        std::size_t k = walked;
        for (std::size_t i = b; i < e; ++i) {
            const double t = a.targets[i];
            const bool left = is_left(t, x);
            if (left || is_right(t, x)) {
                if (a.deriv == 0)
                    a.out[i] = outside_value(a, t, left);
                else if (hermite)
                    a.out[i] = left ? a.slopes[0] : a.slopes[n - 1];
                else
                    a.out[i] = left ? (a.y[1] - a.y[0]) / (x[1] - x[0])
                                    : (a.y[n - 1] - a.y[n - 2]) / (x[n - 1] - x[n - 2]);
                continue;
            }
            if (walk) {
                while (k < n - 2 && t > x[k + 1]) ++k;
            } else if (a.sorted && x[k] <= t) {
                // The interval bisection finds (the last knot <= t starts it),
                // reached by walking on from the previous target's.
                while (k < n - 2 && x[k + 1] <= t) ++k;
            } else {
                k = core::interval_start(x, t);
            }
            if (a.deriv == 0)
                a.out[i] = hermite ? hermite_value(a, t, k) : linear_value(a, t, k);
            else if (hermite)
                a.out[i] = hermite_derivative(a, t, k);
            else  // the secant of the interval; a NaN target has no slope
                a.out[i] = std::isnan(t) ? kNaN : (a.y[k + 1] - a.y[k]) / (x[k + 1] - x[k]);
        }
        walked = k;
    });
}

void eval_floater_hormann(const KernelArgs& a) {
    const auto x = a.x;
    const std::size_t n = x.size();
    for_each_target(a, n, [&](std::size_t i, double t) {
        double num = 0.0, den = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double dt = t - x[j];
            if (dt == 0.0) {
                a.out[i] = a.y[j];
                return;
            }
            const double aj = a.weights[j] / dt;
            den += aj;
            num += aj * a.y[j];
        }
        a.out[i] = den == 0.0 ? 0.0 : num / den;
    });
}

// The six-knot window of Sprague's method: three knots at or below t and
// three above, shifted inwards at the ends. `count` is the number of knots <= t.
std::size_t sprague_window(std::size_t count, std::size_t n) {
    return std::min(count >= 3 ? count - 3 : 0, n - 6);
}

using Weights6 = std::array<double, 6>;

Weights6 sprague_weights(std::span<const double> xw) {
    Weights6 v{};
    for (std::size_t j = 0; j < 6; ++j) {
        double prod = 1.0;
        for (std::size_t k = 0; k < 6; ++k)
            if (k != j) prod *= xw[j] - xw[k];
        v[j] = 1.0 / prod;
    }
    return v;
}

double sprague_barycentric(double t, std::span<const double> xw, std::span<const double> yw, const Weights6& v) {
    for (std::size_t j = 0; j < 6; ++j)
        if (t == xw[j]) return yw[j];
    double num = 0.0, den = 0.0;
    for (std::size_t j = 0; j < 6; ++j) {
        const double aj = v[j] / (t - xw[j]);
        num += aj * yw[j];
        den += aj;
    }
    return den == 0.0 ? 0.0 : num / den;
}

double sprague_lagrange(double t, std::span<const double> xw, std::span<const double> yw) {
    double sum = 0.0;
    for (std::size_t j = 0; j < 6; ++j) {
        double basis = 1.0;
        for (std::size_t k = 0; k < 6; ++k)
            if (k != j) basis *= (t - xw[k]) / (xw[j] - xw[k]);
        sum += yw[j] * basis;
    }
    return sum;
}

// Values of a method whose derivative comes from finite differences.
void eval_values(const KernelArgs& a) {
    if (a.method == Method::floater_hormann)
        eval_floater_hormann(a);
    else if (a.sorted)
        eval_sprague_sorted(a);
    else
        eval_sprague_general(a);
}

}  // namespace

void eval_sprague_general(const KernelArgs& a) {
    const auto x = a.x;
    const std::size_t n = x.size();
    for_each_target(a, 6, [&](std::size_t i, double t) {
        const std::size_t start = sprague_window(core::count_at_or_below(x, t), n);
        const auto xw = x.subspan(start, 6);
        const auto yw = a.y.subspan(start, 6);
        a.out[i] = a.robust ? sprague_barycentric(t, xw, yw, sprague_weights(xw)) : sprague_lagrange(t, xw, yw);
    });
}

void eval_sprague_sorted(const KernelArgs& a) {
    const auto x = a.x;
    const std::size_t n = x.size();
    std::size_t count = 0;
    std::size_t start = n;  // no window yet
    Weights6 v{};
    for_each_target(a, 6, [&](std::size_t i, double t) {
        while (count < n && t >= x[count]) ++count;
        const std::size_t s = sprague_window(count, n);
        if (s != start) {
            start = s;
            v = sprague_weights(x.subspan(start, 6));
        }
        a.out[i] = sprague_barycentric(t, x.subspan(start, 6), a.y.subspan(start, 6), v);
    });
}

void finite_diff(const KernelArgs& a) {
    const auto x = a.x;
    const std::size_t n = x.size();
    const std::size_t N = a.targets.size();
    const double h = std::max(std::fabs(x[n - 1] - x[0]), 1.0) * 1e-6;
    const double inv_2h = 1.0 / (2.0 * h);

    core::vec<double> shifted(N), plus(N), minus(N);
    KernelArgs v = a;
    v.deriv = 0;
    v.targets = shifted;
    for (std::size_t i = 0; i < N; ++i) shifted[i] = a.targets[i] + h;
    v.out = plus;
    eval_values(v);
    if (core::interrupt::stopped()) return;
    for (std::size_t i = 0; i < N; ++i) shifted[i] = a.targets[i] - h;
    v.out = minus;
    eval_values(v);
    if (core::interrupt::stopped()) return;
    for (std::size_t i = 0; i < N; ++i) a.out[i] = (plus[i] - minus[i]) * inv_2h;

    // A target inside the knots whose shifted point lies past an end knot
    // would mix the interpolant with the extension (or, with refused
    // extension, have no value): its derivative is taken from three points on
    // the inner side, (-3 f(t) + 4 f(t + g) - f(t + 2g)) / 2g or its mirror,
    // exact for quadratics like the central difference, so that it does not
    // depend on the extrapolation mode. The step g is h unless the knot range
    // is shorter than 8h.
    const double g = std::min(h, (x[n - 1] - x[0]) / 8.0);
    const double inv_2g = 1.0 / (2.0 * g);
    std::array<double, 3> pts{}, vals{};
    KernelArgs one = v;
    one.targets = pts;
    one.out = vals;
    for (std::size_t i = 0; i < N; ++i) {
        const double t = a.targets[i];
        if (!(t - h < x[0] || t + h > x[n - 1]) || t < x[0] || t > x[n - 1]) continue;
        if (core::interrupt::stopped()) return;
        const bool forward = t - x[0] <= x[n - 1] - t;
        if (forward)
            pts = {t, t + g, t + 2.0 * g};
        else
            pts = {t - 2.0 * g, t - g, t};
        eval_values(one);
        a.out[i] = forward ? (-3.0 * vals[0] + 4.0 * vals[1] - vals[2]) * inv_2g
                           : (3.0 * vals[2] - 4.0 * vals[1] + vals[0]) * inv_2g;
    }
}

void run_kernel(const KernelArgs& a) {
    switch (a.method) {
        case Method::linear:
        case Method::pchip:
        case Method::makima:
            eval_piecewise(a);
            return;
        case Method::sprague:
        case Method::floater_hormann:
            if (a.deriv != 0)
                finite_diff(a);
            else
                eval_values(a);
            return;
    }
}

}  // namespace orvenna::interpolate
