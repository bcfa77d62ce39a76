// Native half of bench/bench_lsq.py: runs both least-squares backends on the
// benchmark problems with analytic Jacobians and prints, per problem and
// backend, the evaluations, the termination and the best wall time of a
// solve as JSON lines. The problems are written out again in NumPy by the
// Python half, which runs scipy's `least_squares` on them.
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "lsq_problems.hpp"
#include "lsq/dispatch.hpp"

using namespace orvenna;
using namespace orvenna::lsq_problems;
using namespace orvenna::synthesis;

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::stoi(argv[1]) : 20;
    const std::vector<Problem> problems = reference_set();
    for (const Problem& p : problems) {
        const lsq::ResidualFn residual = residual_of(p);
        for (const char* backend : {"builtin", "trf"}) {
            const auto settings = *lsq::lm_config({.optimizer = backend});
            Analytic jac(p);
            lsq::LmReport report;
            double best = std::numeric_limits<double>::infinity();
            for (int k = 0; k < repeats; ++k) {
                const auto t0 = std::chrono::steady_clock::now();
                auto r = lsq::run_optimizer(residual, jac, p.x0, p.lower, p.upper, settings);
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
                std::string(lsq::name(report.termination)).c_str(), report.cost, best);
        }
    }
    return 0;
}
