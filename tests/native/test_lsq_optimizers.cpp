// Both least-squares backends on problems with known minima, asked the same
// questions: Rosenbrock (Moré, Garbow & Hillstrom, ACM TOMS 7 (1981) 17-41,
// problem 1), Powell's singular function (problem 13), Brown's badly scaled
// function (problem 4), an exponential decay fit, a linear least-squares
// problem against its normal equations, and problems whose optimum sits on a
// bound. Then the edge cases of each backend, the dispatch and the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "synthesis/settings.hpp"
#include "lsq/dispatch.hpp"
#include "lsq/trf.hpp"
#include "lsq_problems.hpp"

using namespace orvenna;
using namespace orvenna::synthesis;
using namespace orvenna::lsq;
using core::vec;
using lsq::OptimizerBackend;
using namespace orvenna::lsq_problems;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

LmConfig lm_settings(OptimizerBackend::Code backend, LmConfigArgs args = {}) {
    args.optimizer = OptimizerBackend::kNames[backend];
    return *lm_config(args);
}

// Runs `p` on `backend` with the analytic Jacobian or differences.
core::Result<LmReport> solve(const Problem& p, OptimizerBackend::Code backend, bool analytic,
                             LmConfigArgs args = {}) {
    Analytic exact(p);
    NoJacobian none;
    JacobianSource& source = analytic ? static_cast<JacobianSource&>(exact) : none;
    return lsq::run_optimizer(residual_of(p), source, p.x0, p.lower, p.upper, lm_settings(backend, args));
}

struct Case {
    OptimizerBackend::Code backend;
    bool analytic;
};

std::string case_name(const testing::TestParamInfo<Case>& info) {
    return std::string(OptimizerBackend::kNames[info.param.backend]) + (info.param.analytic ? "_analytic" : "_fd");
}

class BothBackends : public testing::TestWithParam<Case> {
protected:
    bool lm() const { return GetParam().backend == OptimizerBackend::Builtin; }
    LmReport run(const Problem& p, LmConfigArgs args = {}) {
        auto r = solve(p, GetParam().backend, GetParam().analytic, args);
        EXPECT_TRUE(r) << p.name << ": " << (r ? "" : r.error());
        if (!r) return {};
        EXPECT_EQ(r->backend.code, GetParam().backend);
        EXPECT_EQ(r->x.size(), p.x0.size());
        if (GetParam().analytic)
            EXPECT_GE(r->analytic_jacobians, 1u);
        else
            EXPECT_EQ(r->analytic_jacobians, 0u);
        // The reported cost is the plain sum of squares at the reported x.
        vec<double> res(p.m);
        p.r(r->x, res);
        double cost = 0.0;
        for (double v : res) cost += v * v;
        EXPECT_EQ(r->cost, cost) << p.name;
        return *r;
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Lsq, BothBackends,
                         testing::Values(Case{OptimizerBackend::Builtin, true}, Case{OptimizerBackend::Builtin, false},
                                         Case{OptimizerBackend::Trf, true}, Case{OptimizerBackend::Trf, false}),
                         case_name);

TEST_P(BothBackends, RosenbrockReachesItsMinimum) {
    const LmReport r = run(rosenbrock({-2.0, -2.0}, {2.0, 2.0}));
    EXPECT_NEAR(r.x[0], 1.0, 1e-8);
    EXPECT_NEAR(r.x[1], 1.0, 1e-8);
    EXPECT_LT(r.cost, 1e-16);
    EXPECT_NE(r.termination, LmTermination::Stalled);
    EXPECT_NE(r.termination, LmTermination::MaxIterations);
}

TEST_P(BothBackends, RosenbrockWithAnActiveUpperBound) {
    // With x0 <= 0.5 the best x1 is x0^2 and (1 - x0)^2 is least at 0.5.
    const LmReport r = run(rosenbrock({-2.0, -2.0}, {0.5, 2.0}));
    if (lm())
        EXPECT_EQ(r.x[0], 0.5);  // exactly on the bound
    else
        EXPECT_EQ(r.x[0], std::nextafter(0.5, 0.0));  // one representable value inside
    EXPECT_NEAR(r.x[1], 0.25, 1e-8);
    EXPECT_NEAR(r.cost, 0.25, 1e-12);
}

TEST_P(BothBackends, ExponentialFitFree) {
    // Exact data: the fit returns the generating parameters.
    const LmReport r = run(exponential(0.0, {-10.0, -10.0}, {10.0, 10.0}));
    EXPECT_NEAR(r.x[0], 2.0, 1e-9);
    EXPECT_NEAR(r.x[1], 0.5, 1e-9);
    EXPECT_LT(r.cost, 1e-20);
}

TEST_P(BothBackends, ExponentialFitWithTheDecayRateBounded) {
    // The free optimum has b near 0.5, so b <= 0.3 is active; with b on the
    // bound, a is a linear least-squares coefficient:
    // a = sum y e^(-0.3 t) / sum e^(-0.6 t).
    const double ripple = 0.01;
    const LmReport r = run(exponential(ripple, {0.0, 0.0}, {10.0, 0.3}));
    double num = 0.0, den = 0.0;
    for (int i = 0; i < kExpPoints; ++i) {
        num += exp_y(i, ripple) * std::exp(-0.3 * exp_t(i));
        den += std::exp(-0.6 * exp_t(i));
    }
    if (lm())
        EXPECT_EQ(r.x[1], 0.3);
    else
        EXPECT_NEAR(r.x[1], 0.3, 1e-14);
    EXPECT_LE(r.x[1], 0.3);
    EXPECT_NEAR(r.x[0], num / den, 1e-8);
}

TEST_P(BothBackends, LowerBoundPull) {
    const Problem p = lower_bound_pull({5.0, 5.0});
    const LmReport r = run(p);
    if (lm()) {
        EXPECT_EQ(r.x[0], 0.0);
    } else {
        // Strictly inside, within what the cost test can tell from 0.
        EXPECT_GT(r.x[0], 0.0);
        EXPECT_LT(r.x[0], 1e-9);
    }
    EXPECT_NEAR(r.x[1], 3.0, 1e-10);
    EXPECT_NEAR(r.cost, 1.0, 2e-9);
}

TEST_P(BothBackends, PowellSingularFunction) {
    // Minimum 0 at the origin, where the Jacobian is singular: convergence is
    // only linear there, so the bar is lower.
    const LmReport r = run(powell_singular());
    EXPECT_LT(r.cost, 1e-14);
    for (double v : r.x) EXPECT_LT(std::fabs(v), 1e-3);
}

TEST_P(BothBackends, BrownBadlyScaledFunction) {
    // Minimum 0 at (1e6, 2e-6): parameters eleven decades apart.
    const LmReport r = run(brown_badly_scaled(), {.max_iterations = 1000});
    EXPECT_NEAR(r.x[0], 1e6, 1e-4);
    EXPECT_NEAR(r.x[1], 2e-6, 1e-15);
    EXPECT_LT(r.cost, 1e-16);
}

TEST_P(BothBackends, LinearLeastSquaresMatchesTheNormalEquations) {
    // r = A x - b with A 6 x 2: x solves A^T A x = A^T b (Cramer's rule).
    const double A[6][2] = {{1.0, 0.0}, {1.0, 1.0}, {1.0, 2.0}, {1.0, 3.0}, {1.0, 4.0}, {1.0, 5.0}};
    const double b[6] = {1.1, 2.9, 5.2, 6.8, 9.1, 11.0};
    Problem p{"linear", 6,
              [&](auto x, auto& r) {
                  for (int i = 0; i < 6; ++i) r[i] = A[i][0] * x[0] + A[i][1] * x[1] - b[i];
              },
              [&](auto, auto& J) {
                  for (int i = 0; i < 6; ++i) J[2 * i] = A[i][0], J[2 * i + 1] = A[i][1];
              },
              {0.0, 0.0}, {-100.0, -100.0}, {100.0, 100.0}};
    double s00 = 0, s01 = 0, s11 = 0, t0 = 0, t1 = 0;
    for (int i = 0; i < 6; ++i) {
        s00 += A[i][0] * A[i][0], s01 += A[i][0] * A[i][1], s11 += A[i][1] * A[i][1];
        t0 += A[i][0] * b[i], t1 += A[i][1] * b[i];
    }
    const double det = s00 * s11 - s01 * s01;
    const LmReport r = run(p);
    // The cost test stops once the cost is flat to ftol = 1e-12, which leaves
    // x uncertain to about sqrt(ftol) relative.
    EXPECT_NEAR(r.x[0], (t0 * s11 - s01 * t1) / det, 1e-7);
    EXPECT_NEAR(r.x[1], (s00 * t1 - s01 * t0) / det, 1e-7);
}

TEST_P(BothBackends, FewerResidualsThanParameters) {
    // One residual, two parameters: a whole line of minima.
    Problem p{"underdetermined", 1, [](auto x, auto& r) { r[0] = x[0] + 2.0 * x[1] - 3.0; },
              [](auto, auto& J) { J[0] = 1.0, J[1] = 2.0; }, {0.0, 0.0}, {-5.0, -5.0}, {5.0, 5.0}};
    const LmReport r = run(p);
    EXPECT_LT(r.cost, 1e-20);
}

TEST_P(BothBackends, ZeroResidualsAtTheStartStopWithGradient) {
    Problem p{"zero", 3, [](auto, auto& r) { r.assign(3, 0.0); }, [](auto, auto&) {}, {1.0, 2.0},
              {0.0, 0.0}, {5.0, 5.0}};
    const LmReport r = run(p);
    EXPECT_EQ(r.termination, LmTermination::Gradient);
    EXPECT_EQ(r.iterations, 0u);
    EXPECT_EQ(r.evals, GetParam().analytic ? 1u : 1u + 2u * 2u);
    EXPECT_EQ(r.cost, 0.0);
    EXPECT_TRUE(std::isnan(r.gain_ratio));
}

TEST_P(BothBackends, BudgetsStopTheRun) {
    const Problem p = rosenbrock({-2.0, -2.0}, {2.0, 2.0});
    const LmReport one = run(p, {.max_iterations = 1});
    EXPECT_EQ(one.termination, LmTermination::MaxIterations);
    EXPECT_EQ(one.iterations, 1u);
    // One evaluation: the builtin method cannot try a step (Stalled), trf
    // stops at the start of its first outer iteration.
    const LmReport starved = run(p, {.max_evals = 1});
    EXPECT_EQ(starved.termination, lm() ? LmTermination::Stalled : LmTermination::MaxIterations);
    EXPECT_EQ(starved.iterations, 0u);
    EXPECT_EQ(starved.x[0], p.x0[0]);
}

namespace {

// The caller's poll says stop from its `polls_left`-th question on (only the
// calling thread asks).
std::atomic<long> polls_left{0};
bool stop_after_countdown() { return polls_left.fetch_sub(1) <= 0; }

}  // namespace

TEST_P(BothBackends, AnInterruptEndsTheRunWithoutAResult) {
    // The stop comes at every question in turn: through a factorisation, a
    // step solve, a difference Jacobian (forty columns on the pool) and the
    // loops themselves. A run the poll stopped never reports a point; one it
    // never stopped gives the uninterrupted bits.
    const Problem underdetermined{"underdetermined", 1, [](auto x, auto& r) { r[0] = x[0] + 2.0 * x[1] - 3.0; },
                                  [](auto, auto& J) { J[0] = 1.0, J[1] = 2.0; }, {0.0, 0.0}, {-5.0, -5.0},
                                  {5.0, 5.0}};
    for (const Problem& p : {rosenbrock({-2.0, -2.0}, {2.0, 2.0}), underdetermined, broyden_tridiagonal(40)}) {
        const auto whole = solve(p, GetParam().backend, GetParam().analytic);
        ASSERT_TRUE(whole) << p.name;
        bool finished = false;
        for (long k = 0; k < 100000 && !finished; ++k) {
            polls_left = k;
            core::interrupt::ScopedPoll poll(&stop_after_countdown);
            const auto r = solve(p, GetParam().backend, GetParam().analytic);
            if (!r) {
                ASSERT_EQ(r.error(), core::interrupt::kInterrupted) << p.name << " stopped at question " << k;
                continue;
            }
            finished = true;
            EXPECT_GT(k, 0) << p.name << ": finished without asking the poll";
            EXPECT_GE(polls_left.load(), 0) << p.name << ": a result after the poll said stop, at " << k;
            EXPECT_EQ(r->x, whole->x) << p.name;
            EXPECT_EQ(r->termination, whole->termination) << p.name;
        }
        EXPECT_TRUE(finished) << p.name;
    }
}

TEST_P(BothBackends, ResultsDoNotDependOnTheSchedule) {
    // Forty parameters: the difference columns spread over the pool; two runs
    // give the same bits.
    const std::size_t n = 40, m = 60;
    Problem p{"smooth40", m,
              [=](auto x, auto& r) {
                  for (std::size_t i = 0; i < m; ++i) {
                      double s = 0.0;
                      for (std::size_t j = 0; j < n; ++j) s += std::sin(0.01 * (i + 1) * (j + 1) + x[j]);
                      r[i] = s - 0.5 * std::cos(0.1 * i);
                  }
              },
              [=](auto x, auto& J) {
                  for (std::size_t i = 0; i < m; ++i)
                      for (std::size_t j = 0; j < n; ++j) J[i * n + j] = std::cos(0.01 * (i + 1) * (j + 1) + x[j]);
              },
              vec<double>(n, 0.0), vec<double>(n, -1.0), vec<double>(n, 1.0)};
    const LmReport a = run(p), b = run(p);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.evals, b.evals);
    EXPECT_LT(a.cost, 1e-1 * [&] {
        vec<double> r0(m);
        p.r(p.x0, r0);
        double c = 0.0;
        for (double v : r0) c += v * v;
        return c;
    }());
}

// ---- against scipy's least_squares ----
//
// data/lsq_scipy.json holds scipy.optimize.least_squares(method="trf") on the
// reference problems (analytic Jacobians, x_scale 1, the default tolerances
// here), written once by scripts/gen_lsq_fixture.py; the file names the scipy
// version that made it.

namespace {

struct ScipyResult {
    vec<double> x;
    double cost = 0.0;  // sum of squares, not halved
    LmTermination termination{};
    std::uint64_t nfev = 0;
};

// scipy's statuses: 0 evaluation budget, 1 gradient test, 2 cost test (ftol),
// 3 step test (xtol), 4 cost and step test together (Cost here too).
//
// One difference, where the trf backend keeps its own rule: scipy runs its
// gradient test at the top of the next outer iteration even when the cost or
// step test has already ended the run, and a gradient test that holds there
// overwrites their status with 1. The trf backend stops with the test that
// held. The file records the overwritten status (status_before_gradient_test,
// found by running scipy again without a gradient test), and that is the one
// compared: bounded Rosenbrock and the bounded exponential fit end with Cost
// here where scipy says 1.
core::Result<LmTermination> termination_of(int status) {
    switch (status) {
        case 0: return LmTermination::MaxIterations;
        case 1: return LmTermination::Gradient;
        case 2:
        case 4: return LmTermination::Cost;
        case 3: return LmTermination::Step;
        default: return core::fail("scipy status " + std::to_string(status) + " is not a termination");
    }
}

core::Result<std::map<std::string, ScipyResult>> load_scipy_results() {
    const std::string path = std::string(ORVENNA_NATIVE_TEST_DATA) + "/lsq_scipy.json";
    std::ifstream in(path);
    if (!in) return core::fail("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    auto doc = core::json::parse(text.str());
    if (!doc) return core::fail(path + ": " + doc.error());
    // The settings scipy ran with are this system's defaults.
    const auto& set = doc->at("settings");
    const LmConfig defaults;
    if (set.at("method") != "trf" || set.at("jac") != "analytic" || set.at("x_scale") != 1.0 ||
        set.at("ftol") != defaults.ftol || set.at("xtol") != defaults.xtol || set.at("gtol") != defaults.gtol)
        return core::fail(path + ": made with other settings: " + set.dump());
    std::map<std::string, ScipyResult> out;
    for (const auto& [name, v] : doc->at("problems").items()) {
        const auto& before = v.at("status_before_gradient_test");
        auto termination = termination_of(before.is_null() ? v.at("status").get<int>() : before.get<int>());
        if (!termination) return core::fail(name + ": " + termination.error());
        const auto x = v.at("x").get<std::vector<double>>();
        out[name] = {vec<double>(x.begin(), x.end()), v.at("cost").get<double>(), *termination,
                     v.at("nfev").get<std::uint64_t>()};
    }
    return out;
}

double relative_gap(double a, double ref) { return std::fabs(a - ref) / std::max(1.0, std::fabs(ref)); }

}  // namespace

TEST(AgainstScipy, TrustRegionReflectiveFollowsScipy) {
    // The same method from the same start: the same termination, at most two
    // evaluations apart, the same point up to the rounding of a different
    // factorisation (QR here, SVD in scipy).
    const auto scipy = load_scipy_results();
    ASSERT_TRUE(scipy) << scipy.error();
    for (const Problem& p : reference_set()) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(scipy->contains(p.name));
        const ScipyResult& ref = scipy->at(p.name);
        const LmReport r = *solve(p, OptimizerBackend::Trf, true);
        EXPECT_EQ(r.termination, ref.termination) << name(r.termination) << " vs " << name(ref.termination);
        EXPECT_LE(std::max(r.evals, ref.nfev) - std::min(r.evals, ref.nfev), 2u)
            << r.evals << " evaluations, scipy " << ref.nfev;
        for (std::size_t j = 0; j < p.x0.size(); ++j) EXPECT_LE(relative_gap(r.x[j], ref.x[j]), 1e-9) << j;
        EXPECT_LE(relative_gap(r.cost, ref.cost), 1e-9);
    }
    // scipy too ends one representable value inside the active bound x0 <= 0.5.
    const ScipyResult& bounded = scipy->at("rosenbrock_x0_le_0.5");
    EXPECT_EQ(bounded.x[0], std::nextafter(0.5, 0.0));
    EXPECT_EQ(solve(rosenbrock({-2.0, -2.0}, {0.5, 2.0}), OptimizerBackend::Trf, true)->x[0], bounded.x[0]);
}

TEST(AgainstScipy, LevenbergMarquardtReachesScipysSolution) {
    const auto scipy = load_scipy_results();
    ASSERT_TRUE(scipy) << scipy.error();
    for (const Problem& p : reference_set()) {
        SCOPED_TRACE(p.name);
        const ScipyResult& ref = scipy->at(p.name);
        const LmReport r = *solve(p, OptimizerBackend::Builtin, true);
        EXPECT_LE(relative_gap(r.cost, ref.cost), 1e-9);
        // Powell's minimum is singular: both approach it only linearly and
        // stop at different points of the approach (|x| ~ 1e-4, cost ~ 1e-15).
        if (p.name == "powell_singular") continue;
        for (std::size_t j = 0; j < p.x0.size(); ++j) EXPECT_LE(relative_gap(r.x[j], ref.x[j]), 1e-8) << j;
    }
}

// ---- the built-in method's own rules ----

TEST(LevenbergMarquardt, VetoesStepsThroughAnActiveBound) {
    // x0 starts on its lower bound and the gradient pushes it further down;
    // x1 is free to reach 3.
    const Problem p = lower_bound_pull({0.0, 5.0});
    const LmReport r = *solve(p, OptimizerBackend::Builtin, true);
    EXPECT_EQ(r.x[0], 0.0);
    EXPECT_NEAR(r.x[1], 3.0, 1e-10);
}

TEST(LevenbergMarquardt, CostStopsOnlyWhereTheCostIsFlat) {
    // One residual, two parameters: r = 5 + x1 + (x0 - 1)^2 from x0 next to
    // the minimum of its own term. The scaled step moves x0, whose column is
    // tiny, the furthest; the model fails along it, the damping climbs and the
    // accepted steps shrink while x1 could still remove the whole cost: the
    // run ends where it started, and that is no convergence. A single row
    // with a single parameter, r = 2 + (x0 - 1)^2, comes down to its minimum
    // of 4 by the same shrinking steps, and there the cost test marks the
    // optimum.
    const Problem crawl{"one_row_crawl", 1,
                        [](auto x, auto& r) { r[0] = 5.0 + x[1] + (x[0] - 1.0) * (x[0] - 1.0); },
                        [](auto x, auto& J) {
                            J[0] = 2.0 * (x[0] - 1.0);
                            J[1] = 1.0;
                        },
                        {1.001, 0.0}, {-10.0, -10.0}, {10.0, 10.0}};
    const Problem floor{"one_row_floor", 1, [](auto x, auto& r) { r[0] = 2.0 + (x[0] - 1.0) * (x[0] - 1.0); },
                        [](auto x, auto& J) { J[0] = 2.0 * (x[0] - 1.0); }, {3.0}, {-10.0}, {10.0}};
    for (bool analytic : {true, false}) {
        const LmReport a = *solve(crawl, OptimizerBackend::Builtin, analytic);
        EXPECT_GT(a.cost, 24.0) << analytic;
        EXPECT_EQ(a.termination, LmTermination::Stalled) << analytic;
        const LmReport b = *solve(floor, OptimizerBackend::Builtin, analytic);
        EXPECT_NEAR(b.cost, 4.0, 1e-9) << analytic;
        EXPECT_NEAR(b.x[0], 1.0, 1e-4) << analytic;
        EXPECT_EQ(b.termination, LmTermination::Cost) << analytic;
    }
}

TEST(LevenbergMarquardt, RefusesBadBoundsAndStartPointsBeforeEvaluating) {
    std::atomic<int> calls{0};
    ResidualFn r = [&](std::span<const double>, vec<double>& out) -> core::Status {
        ++calls;
        out.assign(1, 0.0);
        return {};
    };
    NoJacobian none;
    const LmConfig cfg = lm_settings(OptimizerBackend::Builtin);
    const vec<double> x0 = {1.0, 2.0}, lo = {0.0, 0.0}, hi = {5.0, 1.5}, short_lo = {0.0};
    EXPECT_EQ(levenberg_marquardt(r, none, x0, short_lo, hi, cfg).error(),
              "levenberg_marquardt: bound length mismatch");
    EXPECT_EQ(levenberg_marquardt(r, none, x0, lo, hi, cfg).error(), "levenberg_marquardt: x0[1]=2 outside [0, 1.5]");
    const vec<double> nan_x0 = {NAN, 2.0};
    EXPECT_EQ(levenberg_marquardt(r, none, nan_x0, lo, hi, cfg).error(),
              "levenberg_marquardt: x0[0]=NaN outside [0, 5]");
    const vec<double> x0b = {0.25, 1.0}, inf_hi = {kInf, 1.5}, nan_lo = {0.0, NAN};
    EXPECT_EQ(levenberg_marquardt(r, none, x0b, nan_lo, inf_hi, cfg).error(),
              "levenberg_marquardt: x0[1]=1 outside [NaN, 1.5]");
    EXPECT_EQ(calls, 0);
    // Infinite bounds are fine for this backend.
    EXPECT_TRUE(levenberg_marquardt(r, none, x0b, vec<double>{-kInf, -kInf}, vec<double>{kInf, kInf}, cfg));
}

TEST(LevenbergMarquardt, FailingTrialsStallAfterFortyTrials) {
    // Every trial evaluation fails: each is counted, the damping grows without
    // the 1e18 limit (from x = 0 even tiny steps still move), and after the
    // 40th trial the run reports the start point with its cost. Only the
    // start and its two difference probes can be evaluated.
    const double h = difference_step(0.0);
    ResidualFn r = [h](std::span<const double> x, vec<double>& out) -> core::Status {
        if (x[0] != 0.0 && x[0] != h && x[0] != -h) return core::fail("outside the model");
        out.assign({x[0] - 3.0});
        return {};
    };
    NoJacobian none;
    const vec<double> x0 = {0.0}, lo = {-10.0}, hi = {10.0};
    const LmReport rep = *levenberg_marquardt(r, none, x0, lo, hi, lm_settings(OptimizerBackend::Builtin));
    EXPECT_EQ(rep.termination, LmTermination::Stalled);
    EXPECT_EQ(rep.x[0], 0.0);
    EXPECT_EQ(rep.cost, 9.0);
    EXPECT_EQ(rep.iterations, 0u);
    EXPECT_EQ(rep.evals, 1u + 2u + 40u);
}

TEST(LevenbergMarquardt, DampingLaddersOfBothModes) {
    // r = x - 3 from x = 0 with J = 1: the damped step is (3 - x) / (1 + lambda),
    // so each trial point tells the damping it was made with. The first three
    // trials are made to fail (a huge residual), the fourth succeeds with a
    // gain ratio of 1 (the model is exact for a linear residual).
    const Problem p{"line", 1, [](auto x, auto& r) { r[0] = x[0] - 3.0; }, [](auto, auto& J) { J[0] = 1.0; },
                    {0.0}, {-10.0}, {10.0}};
    struct Row {
        const char* damping;
        double lambdas[5];
    };
    const Row rows[] = {
        // rejected: times nu = 2, 4, 8; accepted with gain ratio 1: divided by 3
        {"gain_ratio", {1e-3, 2e-3, 8e-3, 6.4e-2, 6.4e-2 / 3.0}},
        // rejected: times lambda_up = 5; accepted: divided by lambda_down = 3
        {"fixed", {1e-3, 5e-3, 2.5e-2, 1.25e-1, 1.25e-1 / 3.0}},
    };
    for (const Row& row : rows) {
        std::vector<double> trials;  // every evaluation after the start
        bool started = false;
        ResidualFn r = [&](std::span<const double> x, vec<double>& out) -> core::Status {
            if (started) trials.push_back(x[0]);
            started = true;
            const bool fail = !trials.empty() && trials.size() <= 3;
            out.assign({fail ? 1e6 : x[0] - 3.0});
            return {};
        };
        Analytic exact(p);
        const vec<double> x0 = {0.0};
        ASSERT_TRUE(levenberg_marquardt(r, exact, x0, p.lower, p.upper,
                                        lm_settings(OptimizerBackend::Builtin, {.damping = row.damping})));
        ASSERT_GE(trials.size(), 5u);
        for (int t = 0; t < 4; ++t) EXPECT_NEAR(3.0 / trials[t] - 1.0, row.lambdas[t], 1e-9 * row.lambdas[t]) << t;
        const double x1 = trials[3];
        EXPECT_NEAR((3.0 - x1) / (trials[4] - x1) - 1.0, row.lambdas[4], 1e-6 * row.lambdas[4]) << row.damping;
    }
}

TEST(LevenbergMarquardt, FixedDampingLadderAlsoConverges) {
    const Problem p = rosenbrock({-2.0, -2.0}, {2.0, 2.0});
    const LmReport r = *solve(p, OptimizerBackend::Builtin, true, {.damping = "fixed"});
    EXPECT_NEAR(r.x[0], 1.0, 1e-8);
    EXPECT_NEAR(r.x[1], 1.0, 1e-8);
}

TEST(LevenbergMarquardt, ResidualAndJacobianFailuresEndTheRun) {
    const Problem p = rosenbrock({-2.0, -2.0}, {2.0, 2.0});
    const LmConfig cfg = lm_settings(OptimizerBackend::Builtin);
    NoJacobian none;
    ResidualFn never = [](std::span<const double>, vec<double>&) -> core::Status { return core::fail("no model"); };
    EXPECT_EQ(levenberg_marquardt(never, none, p.x0, p.lower, p.upper, cfg).error(), "no model");

    struct Failing final : JacobianSource {
        core::Result<std::optional<std::size_t>> fill(std::span<const double>, vec<double>&) override {
            return core::fail("jacobian unavailable today");
        }
    } failing;
    EXPECT_EQ(levenberg_marquardt(residual_of(p), failing, p.x0, p.lower, p.upper, cfg).error(),
              "jacobian unavailable today");

    struct WrongShape final : JacobianSource {
        std::size_t rows, entries;
        WrongShape(std::size_t r, std::size_t e) : rows(r), entries(e) {}
        core::Result<std::optional<std::size_t>> fill(std::span<const double>, vec<double>& J) override {
            J.assign(entries, 0.0);
            return std::optional<std::size_t>(rows);
        }
    };
    WrongShape three_rows(3, 6), odd_entries(2, 5), none_rows(0, 0);
    EXPECT_EQ(levenberg_marquardt(residual_of(p), three_rows, p.x0, p.lower, p.upper, cfg).error(),
              "levenberg_marquardt: analytic jacobian is 3x2 where the residual vector is 2 long");
    EXPECT_EQ(levenberg_marquardt(residual_of(p), odd_entries, p.x0, p.lower, p.upper, cfg).error(),
              "levenberg_marquardt: analytic jacobian is 2x2 where the residual vector is 2 long");
    EXPECT_EQ(levenberg_marquardt(residual_of(p), none_rows, p.x0, p.lower, p.upper, cfg).error(),
              "levenberg_marquardt: analytic jacobian is 0x0 where the residual vector is 2 long");
}

// ---- the trust-region reflective method's own rules ----

TEST(TrustRegionReflective, RefusesBadBoundsBeforeEvaluating) {
    std::atomic<int> calls{0};
    ResidualFn r = [&](std::span<const double>, vec<double>& out) -> core::Status {
        ++calls;
        out.assign(1, 0.0);
        return {};
    };
    NoJacobian none;
    const LmConfig cfg = lm_settings(OptimizerBackend::Trf);
    auto run = [&](vec<double> x0, vec<double> lo, vec<double> hi) {
        return lsq::trust_region_reflective(r, none, x0, lo, hi, cfg).error();
    };
    EXPECT_EQ(run({1.0}, {0.0, 0.0}, {1.0}), "trust_region_reflective: bound length mismatch");
    EXPECT_EQ(run({1.0, 1.0}, {0.0, 2.0}, {5.0, 1.0}), "trust_region_reflective: lb[1] > ub[1]");
    EXPECT_EQ(run({1.0, 7.5}, {0.0, 0.0}, {5.0, 5.0}), "trust_region_reflective: x0[1]=7.5 outside [0, 5]");
    EXPECT_EQ(run({1.0, 1.0}, {0.0, -kInf}, {5.0, 5.0}),
              "trust_region_reflective: bound 1 is not finite ([-inf, 5]) \u2014 the Coleman-Li scaling is a "
              "distance to the bound, so an infinite one has nothing to measure");
    // Index order: an infinite bound at 0 is reported before lb > ub at 1.
    EXPECT_EQ(run({1.0, 1.0}, {0.0, 2.0}, {kInf, 1.0}),
              "trust_region_reflective: bound 0 is not finite ([0, inf]) \u2014 the Coleman-Li scaling is a "
              "distance to the bound, so an infinite one has nothing to measure");
    EXPECT_EQ(calls, 0);
}

TEST(TrustRegionReflective, ResidualCountRules) {
    NoJacobian none;
    const LmConfig cfg = lm_settings(OptimizerBackend::Trf);
    const vec<double> x0 = {1.0}, lo = {0.0}, hi = {5.0};
    ResidualFn empty = [](std::span<const double>, vec<double>& out) -> core::Status {
        out.clear();
        return {};
    };
    EXPECT_EQ(lsq::trust_region_reflective(empty, none, x0, lo, hi, cfg).error(),
              "trust_region_reflective: empty residual vector");
    // Three residuals at the start, two once x has moved off it by more
    // than a difference step.
    ResidualFn shrinking = [](std::span<const double> x, vec<double>& out) -> core::Status {
        if (std::fabs(x[0] - 1.0) < 1e-3)
            out.assign({x[0] - 3.0, 0.0, 0.0});
        else
            out.assign({x[0] - 3.0, 0.0});
        return {};
    };
    EXPECT_EQ(lsq::trust_region_reflective(shrinking, none, x0, lo, hi, cfg).error(),
              "trust_region_reflective: residual length changed from 3 to 2");
}

TEST(TrustRegionReflective, StartOnABoundMovesInsideAndEndsStrictlyInside) {
    vec<double> first;
    ResidualFn r = [&](std::span<const double> x, vec<double>& out) -> core::Status {
        if (first.empty()) first.assign(x.begin(), x.end());
        out.assign({x[0] - 3.0, x[1] + 1.0});
        return {};
    };
    NoJacobian none;
    const vec<double> x0 = {2.0, 0.0}, lo = {2.0, 0.0}, hi = {10.0, 1e-11};
    const LmReport rep = *lsq::trust_region_reflective(r, none, x0, lo, hi, lm_settings(OptimizerBackend::Trf));
    // x0 on its lower bound 2 moves in by 1e-10 * 2; x1 in [0, 1e-11] would
    // overshoot the upper bound and goes to the middle.
    EXPECT_EQ(first[0], 2.0 + 1e-10 * 2.0);
    EXPECT_EQ(first[1], 0.5e-11);
    EXPECT_NEAR(rep.x[0], 3.0, 1e-9);
    EXPECT_GT(rep.x[1], 0.0);
    EXPECT_LT(rep.x[1], 1e-11);
}

TEST(TrustRegionReflective, NonFiniteTrialResidualsShrinkTheRegion) {
    // Residuals are infinite beyond x = 2; the optimum at 1.5 is still found
    // and the failed trials count as evaluations, not iterations.
    std::atomic<int> calls{0};
    ResidualFn r = [&](std::span<const double> x, vec<double>& out) -> core::Status {
        ++calls;
        out.assign({x[0] > 2.0 ? kInf : std::sinh(x[0] - 1.5)});
        return {};
    };
    NoJacobian none;
    const vec<double> x0 = {-9.0}, lo = {-10.0}, hi = {10.0};
    const LmReport rep = *lsq::trust_region_reflective(r, none, x0, lo, hi, lm_settings(OptimizerBackend::Trf));
    EXPECT_NEAR(rep.x[0], 1.5, 1e-8);
    EXPECT_EQ(rep.evals, static_cast<std::uint64_t>(calls.load()));
}

TEST(TrustRegionReflective, Helpers) {
    const vec<double> lo = {0.0, -1.0, 2.0}, hi = {1.0, 1.0, 2.0};
    // rstep 0: on or beyond a bound becomes the next value inside; an empty
    // interval keeps its one value.
    const vec<double> at = {0.0, 1.0, 2.0};
    const auto f0 = lsq::make_strictly_feasible(at, lo, hi, 0.0);
    EXPECT_EQ(f0[0], std::nextafter(0.0, 1.0));
    EXPECT_EQ(f0[1], std::nextafter(1.0, -1.0));
    EXPECT_EQ(f0[2], 2.0);
    // rstep > 0: within rstep max(|bound|, 1) of a bound moves to that distance.
    const vec<double> near = {1e-12, 0.5, 2.0};
    const auto f1 = lsq::make_strictly_feasible(near, lo, hi, 1e-10);
    EXPECT_EQ(f1[0], 1e-10);
    EXPECT_EQ(f1[1], 0.5);
    EXPECT_EQ(f1[2], 2.0);

    // Coleman-Li: distance to the bound the anti-gradient points at.
    const vec<double> x = {0.25, 0.5, 2.0}, g = {-1.0, 2.0, 0.0};
    const auto sc = lsq::cl_scaling_vector(x, g, lo, hi);
    EXPECT_EQ(sc.v, (vec<double>{0.75, 1.5, 1.0}));
    EXPECT_EQ(sc.dv, (vec<double>{-1.0, 1.0, 0.0}));

    // The first bound along s, and who reaches it.
    const vec<double> s = {1.5, -0.75, 0.0};
    const auto hit = lsq::step_size_to_bound(x, s, lo, hi);
    EXPECT_EQ(hit.t, 0.5);
    EXPECT_EQ(hit.hits, (vec<unsigned char>{1, 0, 0}));
    const auto none = lsq::step_size_to_bound(x, vec<double>(3, 0.0), lo, hi);
    EXPECT_EQ(none.t, kInf);

    // R^T y = b.
    const vec<double> R = {2.0, 1.0, 0.0, 4.0}, b = {4.0, 6.0};
    vec<double> y(2);
    ASSERT_TRUE(lsq::forward_substitute_transpose(R, b, 2, y));
    EXPECT_EQ(y, (vec<double>{2.0, 1.0}));
    const vec<double> S = {2.0, 1.0, 0.0, 0.0};
    EXPECT_EQ(lsq::forward_substitute_transpose(S, b, 2, y).error(),
              "forward_substitute_transpose: singular triangular factor");
}

TEST(TrustRegionReflective, SubproblemStepsInsideTheRegion) {
    // R p = -uf has the solution (1, -2), of length sqrt(5).
    const vec<double> R = {2.0, 1.0, 0.0, 1.0}, uf = {0.0, 2.0};
    const double gnorm = 3.0;
    auto wide = *lsq::solve_lsq_trust_region(R, uf, 4, 2, gnorm, 10.0, 0.0);
    EXPECT_EQ(wide.alpha, 0.0);
    EXPECT_NEAR(wide.p[0], 1.0, 1e-15);
    EXPECT_NEAR(wide.p[1], -2.0, 1e-15);
    // A region of radius 1: the step has length 1 and is a descent direction
    // of |R p + uf|^2 (gradient R^T uf).
    auto tight = *lsq::solve_lsq_trust_region(R, uf, 4, 2, gnorm, 1.0, 0.0);
    EXPECT_NEAR(std::hypot(tight.p[0], tight.p[1]), 1.0, 1e-14);
    EXPECT_GT(tight.alpha, 0.0);
    const double grad[2] = {0.0, 2.0};  // R^T uf
    EXPECT_LT(grad[0] * tight.p[0] + grad[1] * tight.p[1], 0.0);
}

// ---- dispatch and settings ----

TEST(OptimizerDispatch, BackendNamesAndRefusals) {
    EXPECT_EQ(OptimizerBackend::parse("builtin")->code, OptimizerBackend::Builtin);
    EXPECT_EQ(OptimizerBackend::parse("trf")->code, OptimizerBackend::Trf);
    EXPECT_EQ(OptimizerBackend::parse("minpack_lm")->code, OptimizerBackend::MinpackLm);
    EXPECT_EQ(OptimizerBackend::parse("TRF").error(),
              "unknown optimizer backend \"TRF\" (expected one of: builtin, minpack_lm, trf, gauss_newton, "
              "gauss_newton_tr)");
    EXPECT_EQ(OptimizerBackend::parse("a\"b\\\n").error().substr(0, 36), "unknown optimizer backend \"a\\\"b\\\\\\n\"");

    // Settings that name a backend this build lacks are refused by the entry point.
    const Problem p = rosenbrock({-2.0, -2.0}, {2.0, 2.0});
    NoJacobian none;
    for (auto code : {OptimizerBackend::MinpackLm, OptimizerBackend::GaussNewton, OptimizerBackend::GaussNewtonTr}) {
        LmConfig cfg = lm_settings(OptimizerBackend::Builtin);
        cfg.backend.code = code;
        const std::string want = OptimizerBackend::unavailable(code);
        EXPECT_EQ(lsq::run_optimizer(residual_of(p), none, p.x0, p.lower, p.upper, cfg).error(), want);
        const std::string head =
            "optimizer backend \"" + std::string(OptimizerBackend::kNames[code]) + "\" is not compiled in";
        EXPECT_EQ(want.rfind(head, 0), 0u);
    }
}

TEST(LmSettings, ChecksInOrder) {
    struct Row {
        LmConfigArgs args;
        const char* message;
    };
    const Row rows[] = {
        {{.ftol = 0.0}, "ftol must be finite and > 0"},
        {{.lambda_down = NAN}, "lambda_down must be finite and > 0"},
        {{.xtol = -1.0, .damping = "x"}, "xtol must be finite and > 0"},
        {{.lambda_up = kInf}, "lambda_up must be finite and > 0"},
        {{.max_evals = 0}, "max_iterations/max_evals must be > 0"},
        {{.max_iterations = 0, .damping = "x"}, "max_iterations/max_evals must be > 0"},
        {{.damping = "Fixed"}, "damping must be 'gain_ratio' or 'fixed', got \"Fixed\""},
        {{.jacobian = "FD"}, "jacobian must be 'analytic' or 'fd', got \"FD\""},
        {{.optimizer = "lm"},
         "unknown optimizer backend \"lm\" (expected one of: builtin, minpack_lm, trf, gauss_newton, "
         "gauss_newton_tr)"},
    };
    for (const Row& row : rows) EXPECT_EQ(lm_config(row.args).error(), row.message);
    EXPECT_EQ(lm_config({.optimizer = "minpack_lm"}).error(),
              OptimizerBackend::unavailable(OptimizerBackend::MinpackLm));
    EXPECT_TRUE(lm_config({.gtol = 5e-324}));
    const LmConfig cfg = *lm_config({.damping = "fixed", .jacobian = "fd", .optimizer = "trf"});
    EXPECT_EQ(cfg.damping, LmDamping::Fixed);
    EXPECT_EQ(cfg.jacobian, JacobianMode::Fd);
    EXPECT_EQ(cfg.backend.code, OptimizerBackend::Trf);
}

TEST(PipelineSettings, ValidatedCopyAndThinLayerPolicy) {
    settings::PipelineConfig cfg;
    const auto v = cfg.validated();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->cleanup_min_nm, 2.0);
    cfg.clamp_min_nm = -1.0;
    EXPECT_EQ(cfg.validated().error(), "clamp_min_nm must be non-negative.");
    cfg.clamp_min_nm = 5.0;
    cfg.clamp_max_nm = 1.0;
    EXPECT_EQ(cfg.validated().error(), "clamp_max_nm must be greater than clamp_min_nm.");
    cfg.clamp_max_nm = 5.0;
    EXPECT_EQ(cfg.validated().error(), "clamp_max_nm must be greater than clamp_min_nm.");
    cfg.clamp_max_nm = 6.0;
    cfg.stagnation_window = 1;
    EXPECT_EQ(cfg.validated().error(), "stagnation_window must be >= 2.");
    cfg.stagnation_window = 2;
    cfg.cleanup_min_nm = 0.5;
    EXPECT_EQ(cfg.validated()->cleanup_min_nm, 0.5);

    EXPECT_EQ(settings::ThinLayerPolicy::parse("clamp_up_always")->code, settings::ThinLayerPolicy::ClampUpAlways);
    EXPECT_EQ(settings::ThinLayerPolicy::parse("clamp").error(),
              "thin_layer_policy must be 'remove', 'clamp_up_final' or 'clamp_up_always', got \"clamp\"");
}
