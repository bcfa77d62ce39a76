// Least-squares problems with known answers, shared by the native tests and
// bench/native/bench_lsq.cpp: residual functions with analytic Jacobians from
// Moré, Garbow & Hillstrom, "Testing unconstrained optimization software",
// ACM TOMS 7 (1981) 17-41, and small fits whose optimum is known in closed form.
// lsq_problems.py holds the same problems in NumPy for scipy (the reference
// results in data/lsq_scipy.json and the benchmark); keep the two in step.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lsq/kernels.hpp"
#include "lsq/levenberg_marquardt.hpp"

namespace orvenna::lsq_problems {

using core::vec;
using orvenna::lsq::JacobianSource;
using orvenna::lsq::ResidualFn;

// A residual function with its analytic Jacobian (`jac` fills a zeroed,
// row-major m x n matrix), a start point and a box.
struct Problem {
    std::string name;
    std::size_t m;
    std::function<void(std::span<const double>, vec<double>&)> r, jac;
    vec<double> x0, lower, upper;
};

class Analytic final : public JacobianSource {
public:
    explicit Analytic(const Problem& p) : p_(p) {}
    core::Result<std::optional<std::size_t>> fill(std::span<const double> x, vec<double>& J) override {
        J.assign(p_.m * x.size(), 0.0);
        p_.jac(x, J);
        return std::optional<std::size_t>(p_.m);
    }

private:
    const Problem& p_;
};

inline ResidualFn residual_of(const Problem& p) {
    return [&p](std::span<const double> x, vec<double>& out) -> core::Status {
        out.assign(p.m, 0.0);
        p.r(x, out);
        return {};
    };
}

// Rosenbrock (problem 1): minimum 0 at (1, 1), from (-1.2, 1).
inline Problem rosenbrock(vec<double> lower, vec<double> upper) {
    return {"rosenbrock", 2,
            [](auto x, auto& r) {
                r[0] = 10.0 * (x[1] - x[0] * x[0]);
                r[1] = 1.0 - x[0];
            },
            [](auto x, auto& J) {
                J[0] = -20.0 * x[0];
                J[1] = 10.0;
                J[2] = -1.0;
            },
            {-1.2, 1.0}, std::move(lower), std::move(upper)};
}

// a exp(-b t) fitted to y = 2 exp(-0.5 t) + ripple sin(1.7 i) at t = 0.5 i,
// i = 0..19, from (a, b) = (1, 0.1).
inline constexpr int kExpPoints = 20;
inline double exp_t(int i) { return 0.5 * i; }
inline double exp_y(int i, double ripple) { return 2.0 * std::exp(-0.5 * exp_t(i)) + ripple * std::sin(1.7 * i); }

inline Problem exponential(double ripple, vec<double> lower, vec<double> upper) {
    return {"exponential", kExpPoints,
            [ripple](auto x, auto& r) {
                for (int i = 0; i < kExpPoints; ++i) r[i] = x[0] * std::exp(-x[1] * exp_t(i)) - exp_y(i, ripple);
            },
            [](auto x, auto& J) {
                for (int i = 0; i < kExpPoints; ++i) {
                    const double e = std::exp(-x[1] * exp_t(i));
                    J[2 * i] = e;
                    J[2 * i + 1] = -x[0] * exp_t(i) * e;
                }
            },
            {1.0, 0.1}, std::move(lower), std::move(upper)};
}

// r = (x0 + 1, x1 - 3) over [0, 10]^2: x0 is pulled onto its lower bound,
// the optimum is (0, 3) with cost 1.
inline Problem lower_bound_pull(vec<double> x0) {
    return {"lower_bound_pull", 2,
            [](auto x, auto& r) {
                r[0] = x[0] + 1.0;
                r[1] = x[1] - 3.0;
            },
            [](auto, auto& J) {
                J[0] = 1.0;
                J[3] = 1.0;
            },
            std::move(x0), {0.0, 0.0}, {10.0, 10.0}};
}

// Broyden's tridiagonal function (problem 30): a zero exists; from x = -1 in [-10, 10]^n.
inline Problem broyden_tridiagonal(std::size_t n) {
    return {"broyden_tridiagonal_" + std::to_string(n), n,
            [n](auto x, auto& r) {
                for (std::size_t i = 0; i < n; ++i) {
                    const double prev = i > 0 ? x[i - 1] : 0.0, next = i + 1 < n ? x[i + 1] : 0.0;
                    r[i] = (3.0 - 2.0 * x[i]) * x[i] - prev - 2.0 * next + 1.0;
                }
            },
            [n](auto x, auto& J) {
                for (std::size_t i = 0; i < n; ++i) {
                    J[i * n + i] = 3.0 - 4.0 * x[i];
                    if (i > 0) J[i * n + i - 1] = -1.0;
                    if (i + 1 < n) J[i * n + i + 1] = -2.0;
                }
            },
            vec<double>(n, -1.0), vec<double>(n, -10.0), vec<double>(n, 10.0)};
}

// Powell's singular function (problem 13): minimum 0 at the origin, where the
// Jacobian is singular; from (3, -1, 0, 1) in [-10, 10]^4.
inline Problem powell_singular() {
    const double r5 = std::sqrt(5.0), r10 = std::sqrt(10.0);
    return {"powell_singular", 4,
            [=](auto x, auto& r) {
                r[0] = x[0] + 10.0 * x[1];
                r[1] = r5 * (x[2] - x[3]);
                r[2] = (x[1] - 2.0 * x[2]) * (x[1] - 2.0 * x[2]);
                r[3] = r10 * (x[0] - x[3]) * (x[0] - x[3]);
            },
            [=](auto x, auto& J) {
                J[0] = 1.0, J[1] = 10.0;
                J[6] = r5, J[7] = -r5;
                J[9] = 2.0 * (x[1] - 2.0 * x[2]), J[10] = -4.0 * (x[1] - 2.0 * x[2]);
                J[12] = 2.0 * r10 * (x[0] - x[3]), J[15] = -2.0 * r10 * (x[0] - x[3]);
            },
            {3.0, -1.0, 0.0, 1.0}, vec<double>(4, -10.0), vec<double>(4, 10.0)};
}

// Brown's badly scaled function (problem 4): minimum 0 at (1e6, 2e-6), the
// parameters eleven decades apart; from (1, 1) in [-1e7, 1e7]^2.
inline Problem brown_badly_scaled() {
    return {"brown_badly_scaled", 3,
            [](auto x, auto& r) {
                r[0] = x[0] - 1e6;
                r[1] = x[1] - 2e-6;
                r[2] = x[0] * x[1] - 2.0;
            },
            [](auto x, auto& J) {
                J[0] = 1.0;
                J[3] = 1.0;
                J[4] = x[1], J[5] = x[0];
            },
            {1.0, 1.0}, {-1e7, -1e7}, {1e7, 1e7}};
}

// The problems run against scipy (data/lsq_scipy.json) and in the benchmark,
// under the names lsq_problems.py gives them.
inline std::vector<Problem> reference_set() {
    auto named = [](Problem p, const char* name) {
        p.name = name;
        return p;
    };
    return {
        rosenbrock({-2.0, -2.0}, {2.0, 2.0}),
        named(rosenbrock({-2.0, -2.0}, {0.5, 2.0}), "rosenbrock_x0_le_0.5"),
        named(exponential(0.01, {0.0, 0.0}, {10.0, 10.0}), "exp_fit"),
        named(exponential(0.01, {0.0, 0.0}, {10.0, 0.3}), "exp_fit_b_le_0.3"),
        lower_bound_pull({5.0, 5.0}),
        powell_singular(),
        brown_badly_scaled(),
        broyden_tridiagonal(40),
    };
}

}  // namespace orvenna::lsq_problems
