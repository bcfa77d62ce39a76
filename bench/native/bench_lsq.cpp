// Native half of bench/bench_lsq.py: runs both least-squares backends on the
// benchmark problems with analytic Jacobians and prints, per problem and
// backend, the evaluations, the termination and the best wall time of a
// solve as JSON lines. The problems are written out again in NumPy by the
// Python half, which runs scipy's `least_squares` on them.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "smatrix/synthesis/optimizer.hpp"

using namespace orvenna;
using namespace orvenna::smatrix::synthesis;
using thick_opt::JacobianSource;
using V = core::vec<double>;

namespace {

struct Problem {
    std::string name;
    std::size_t m;
    std::function<void(std::span<const double>, V&)> r, jac;  // jac fills a zeroed m x n
    V x0, lower, upper;
};

class Analytic final : public JacobianSource {
public:
    explicit Analytic(const Problem& p) : p_(p) {}
    core::Result<std::optional<std::size_t>> fill(std::span<const double> x, V& J) override {
        J.assign(p_.m * x.size(), 0.0);
        p_.jac(x, J);
        return std::optional<std::size_t>(p_.m);
    }

private:
    const Problem& p_;
};

double exp_t(int i) { return 0.5 * i; }
double exp_y(int i) { return 2.0 * std::exp(-0.5 * exp_t(i)) + 0.01 * std::sin(1.7 * i); }

Problem rosenbrock(std::string name, double x0_max) {
    return {std::move(name), 2,
            [](auto x, auto& r) {
                r[0] = 10.0 * (x[1] - x[0] * x[0]);
                r[1] = 1.0 - x[0];
            },
            [](auto x, auto& J) {
                J[0] = -20.0 * x[0];
                J[1] = 10.0;
                J[2] = -1.0;
            },
            {-1.2, 1.0}, {-2.0, -2.0}, {x0_max, 2.0}};
}

Problem exponential(std::string name, double b_max) {
    return {std::move(name), 20,
            [](auto x, auto& r) {
                for (int i = 0; i < 20; ++i) r[i] = x[0] * std::exp(-x[1] * exp_t(i)) - exp_y(i);
            },
            [](auto x, auto& J) {
                for (int i = 0; i < 20; ++i) {
                    const double e = std::exp(-x[1] * exp_t(i));
                    J[2 * i] = e;
                    J[2 * i + 1] = -x[0] * exp_t(i) * e;
                }
            },
            {1.0, 0.1}, {0.0, 0.0}, {10.0, b_max}};
}

// Broyden's tridiagonal function (Moré, Garbow & Hillstrom 1981, problem 30), n = 40.
Problem broyden_tridiagonal() {
    constexpr std::size_t n = 40;
    return {"broyden_tridiagonal_40", n,
            [](auto x, auto& r) {
                for (std::size_t i = 0; i < n; ++i) {
                    const double prev = i > 0 ? x[i - 1] : 0.0, next = i + 1 < n ? x[i + 1] : 0.0;
                    r[i] = (3.0 - 2.0 * x[i]) * x[i] - prev - 2.0 * next + 1.0;
                }
            },
            [](auto x, auto& J) {
                for (std::size_t i = 0; i < n; ++i) {
                    J[i * n + i] = 3.0 - 4.0 * x[i];
                    if (i > 0) J[i * n + i - 1] = -1.0;
                    if (i + 1 < n) J[i * n + i + 1] = -2.0;
                }
            },
            V(n, -1.0), V(n, -10.0), V(n, 10.0)};
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::stoi(argv[1]) : 20;
    const std::vector<Problem> problems = {
        rosenbrock("rosenbrock", 2.0),
        rosenbrock("rosenbrock_x0_le_0.5", 0.5),
        exponential("exp_fit", 10.0),
        exponential("exp_fit_b_le_0.3", 0.3),
        {"lower_bound_pull", 2,
         [](auto x, auto& r) {
             r[0] = x[0] + 1.0;
             r[1] = x[1] - 3.0;
         },
         [](auto, auto& J) {
             J[0] = 1.0;
             J[3] = 1.0;
         },
         {5.0, 5.0}, {0.0, 0.0}, {10.0, 10.0}},
        broyden_tridiagonal(),
    };
    for (const Problem& p : problems) {
        const thick_opt::ResidualFn residual = [&p](std::span<const double> x, V& out) -> core::Status {
            out.assign(p.m, 0.0);
            p.r(x, out);
            return {};
        };
        for (const char* backend : {"builtin", "trf"}) {
            const auto settings = *thick_opt::lm_config({.optimizer = backend});
            Analytic jac(p);
            thick_opt::LmReport report;
            double best = std::numeric_limits<double>::infinity();
            for (int k = 0; k < repeats; ++k) {
                const auto t0 = std::chrono::steady_clock::now();
                auto r = optimizer::run_optimizer(residual, jac, p.x0, p.lower, p.upper, settings);
                const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (!r) {
                    std::fprintf(stderr, "%s/%s: %s\n", p.name.c_str(), backend, r.error().c_str());
                    return 1;
                }
                best = std::min(best, dt);
                report = std::move(*r);
            }
            std::printf(
                "{\"problem\": \"%s\", \"backend\": \"%s\", \"evals\": %llu, \"termination\": \"%s\", "
                "\"cost\": %.17g, \"seconds\": %.9g}\n",
                p.name.c_str(), backend, static_cast<unsigned long long>(report.evals),
                std::string(thick_opt::name(report.termination)).c_str(), report.cost, best);
        }
    }
    return 0;
}
