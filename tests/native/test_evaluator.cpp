// The analytic thickness Jacobian of the evaluator against differences of its
// own residual function, on a five-film H/L stack with one absorbing
// film at several angles of incidence, with targets on every front curve the
// chain can express (s, p and unpolarised reflectance, transmittance and
// absorptance). Then the parameter map of spans and the design-stack profile
// refresh, which Python does not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "smatrix/block/coherent_block.hpp"
#include "lsq/kernels.hpp"
#include "synthesis/pipeline/evaluator.hpp"

using namespace orvenna;
using namespace orvenna::synthesis;
using core::cplx;
using core::vec;
using design::DesignStack;
using design::LayerSpec;
using merit::CurveId;

namespace {

LayerSpec row(const char* name, cplx n, double d, std::size_t size) {
    return LayerSpec{design::share_name(name), design::share_nk(design::NkRow(size, n)), d};
}

// A function, not a global: the core allocator's vectors must not outlive it.
vec<double> grid() { return {450.0, 520.0, 600.0, 700.0}; }

DesignStack hl_stack() {
    const std::size_t n = grid().size();
    std::vector<LayerSpec> films{row("H", {2.3, 0.0}, 60.0, n), row("L", {1.46, 0.0}, 95.0, n),
                                 row("M", {2.0, 0.08}, 40.0, n), row("L", {1.46, 0.0}, 120.0, n),
                                 row("H", {2.3, 0.0}, 55.0, n)};
    return *DesignStack::with_films(row("air", {1.0, 0.0}, 0.0, n), row("glass", {1.52, 0.0}, 0.0, n),
                                    std::move(films));
}

merit::MeritSpec spec_on(double angle, std::initializer_list<CurveId> curves) {
    merit::MeritSpec spec;
    // Targets between the grid points exercise the interpolated sampling.
    const vec<double> wl{450.0, 480.0, 600.0, 650.0};
    for (CurveId c : curves) {
        merit::MeritTarget t;
        t.key_idx = spec.add_key(angle, c);
        t.wl = merit::make_buffer(std::span<const double>(wl));
        t.targets = merit::make_buffer(vec<double>{0.1, 0.2, 0.3, 0.4});
        t.tolerances = merit::make_buffer(vec<double>{0.01, 0.02, 0.01, 0.05});
        EXPECT_TRUE(spec.add_target(std::move(t)));
    }
    return spec;
}

pipeline::SmatrixContext context(double angle, merit::MeritSpec spec) {
    const vec<double> angles{0.0, angle};
    auto checked = pipeline::SmatrixContext::create(angles, grid(), std::move(spec), {}, 2.0, 1000.0, {});
    EXPECT_TRUE(checked) << checked.error();
    return std::move(checked->context);
}

// The refinement's box: thicknesses from 0 to 1000 nm.
vec<double> lower(std::span<const double> x) { return vec<double>(x.size(), 0.0); }
vec<double> upper(std::span<const double> x) { return vec<double>(x.size(), 1000.0); }
vec<double> residuals_at(const lsq::ResidualFn& residual, std::span<const double> x) {
    vec<double> r;
    EXPECT_TRUE(residual(x, r));
    return r;
}

void expect_jacobians_agree(const pipeline::SmatrixContext& ctx, const DesignStack& stack) {
    const auto params = pipeline::build_params(stack);
    vec<double> x;
    for (const auto& p : params) x.push_back(stack.films[p.films[0]].thickness);
    pipeline::DepositJacobian analytic(ctx, stack, params);
    vec<double> ja, jd;
    auto filled = analytic.fill(x, ja);
    ASSERT_TRUE(filled) << filled.error();
    ASSERT_TRUE(filled->has_value());
    const auto residual = pipeline::refinement_residuals(ctx, stack, params);
    ASSERT_TRUE(lsq::build_jacobian(residual, x, residuals_at(residual, x), lower(x), upper(x), jd));
    ASSERT_EQ(ja.size(), jd.size());
    EXPECT_EQ(**filled * params.size(), ja.size());
    // Entry by entry: std::max would pass over a NaN (a probe where the
    // optics are not defined) as if it were not there.
    double scale = 0.0;
    for (const double v : jd) scale = std::max(scale, std::fabs(v));
    EXPECT_GT(scale, 0.0);
    for (std::size_t i = 0; i < ja.size(); ++i) {
        EXPECT_TRUE(std::isfinite(ja[i]) && std::isfinite(jd[i])) << "entry " << i << ": " << ja[i] << " vs " << jd[i];
        EXPECT_LE(std::fabs(ja[i] - jd[i]), 1e-6 * scale) << "entry " << i;
    }
}

// The simulated curves are the one-point coherent block solve's, bit for bit,
// on a grid whose points do not fill whole batches: rough interfaces, an
// absorbing film, a lossy ambient at oblique incidence.
TEST(Evaluator, CurvesAreTheBlockSolve) {
    DesignStack s = hl_stack();
    const std::size_t n = grid().size();
    s.ambient = row("water", {1.33, 0.01}, 0.0, n);
    s.films[1].rough_type = 4;
    s.films[1].rough_val = 1.5;
    s.films[3].rough_type = 5;
    s.films[3].rough_val = 0.8;
    const vec<double> angles{0.0, 35.0, 70.0};
    auto checked = pipeline::SmatrixContext::create(angles, grid(), spec_on(35.0, {CurveId::Rs}), {}, 2.0, 1000.0, {});
    ASSERT_TRUE(checked) << checked.error();
    const pipeline::SmatrixContext& ctx = checked->context;
    auto sim = ctx.simulate(s);
    ASSERT_TRUE(sim) << sim.error();
    const auto a = s.solver_arrays();
    const std::size_t R = a.n_rows;
    for (std::size_t p = 0; p < angles.size() * n; ++p) {
        const std::size_t ai = p / n, w = p % n;
        const std::span<const cplx> idx(a.indices.data() + w * R, R);
        vec<cplx> inv(R);
        for (std::size_t j = 0; j < R; ++j) inv[j] = std::conj(idx[j]) / std::norm(idx[j]);
        const double sn = ctx.sin_theta[ai];
        const cplx nu = idx[0] * sn;
        const cplx cos0 = smatrix::optics::incident_cos(idx[0], inv[0], sn, ctx.cos_theta[ai]);
        const auto b = smatrix::block::solve_block_dual(
            {0, R - 1, idx, inv, a.thicknesses, a.rough_types, a.rough_vals, grid()[w], nu, cos0});
        EXPECT_EQ((*sim->row(CurveId::Rs))[p], b.s.R) << p;
        EXPECT_EQ((*sim->row(CurveId::Rp))[p], b.p.R) << p;
        EXPECT_EQ((*sim->row(CurveId::Ts))[p], b.s.Tf) << p;
        EXPECT_EQ((*sim->row(CurveId::Tp))[p], b.p.Tf) << p;
    }
}

class AnalyticJacobian : public testing::TestWithParam<double> {};

TEST_P(AnalyticJacobian, EqualsCentralDifferences) {
    const auto ctx = context(GetParam(), spec_on(GetParam(), {CurveId::Rs, CurveId::Rp, CurveId::Ts, CurveId::Tp,
                                                               CurveId::As}));
    expect_jacobians_agree(ctx, hl_stack());
}

TEST_P(AnalyticJacobian, UnpolarisedCurvesHaveRows) {
    const auto ctx = context(GetParam(), spec_on(GetParam(), {CurveId::Ru, CurveId::Tu, CurveId::Au}));
    expect_jacobians_agree(ctx, hl_stack());
}

INSTANTIATE_TEST_SUITE_P(Angles, AnalyticJacobian, testing::Values(0.0, 30.0, 60.0));

// A film on or near the lower bound of 0 nm: the differences stay at
// thicknesses of 0 and above, where the optics are defined.
TEST(AnalyticJacobian, EqualsDifferencesAtTheLowerBound) {
    const auto ctx = context(30.0, spec_on(30.0, {CurveId::Rs, CurveId::Tp, CurveId::Ru}));
    for (const double d : {0.0, 3e-6, 0.5}) {
        for (const std::size_t film : {0u, 2u}) {
            SCOPED_TRACE(testing::Message() << "film " << film << " at " << d << " nm");
            DesignStack s = hl_stack();
            s.films[film].thickness = d;
            expect_jacobians_agree(ctx, s);
        }
    }
}

TEST(AnalyticJacobian, SpanParameterFoldsItsRows) {
    DesignStack s = hl_stack();
    // films 1 and 2 as one span of two optimised rows
    s.spans = {{0, 1, 0, 0, false}, {1, 3, 1, 1, false}, {3, 4, 2, 3, false}, {4, 5, 3, 4, false}};
    s.recipes.assign(4, std::nullopt);
    s.films[1].thickness = 30.0;
    s.films[2].thickness = 10.0;
    const auto params = pipeline::build_params(s);
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[1].films, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(params[1].fractions, (std::vector<double>{0.75, 0.25}));
    const auto ctx = context(30.0, spec_on(30.0, {CurveId::Rs, CurveId::Tp}));
    vec<double> x{60.0, 40.0, 120.0, 55.0};
    pipeline::DepositJacobian analytic(ctx, s, params);
    vec<double> ja, jd;
    ASSERT_TRUE(analytic.fill(x, ja));
    const auto residual = pipeline::refinement_residuals(ctx, s, params);
    ASSERT_TRUE(lsq::build_jacobian(residual, x, residuals_at(residual, x), lower(x), upper(x), jd));
    for (std::size_t i = 0; i < ja.size(); ++i) EXPECT_NEAR(ja[i], jd[i], 1e-6 * (1.0 + std::fabs(jd[i])));
    s.films[2].optimize = false;
    EXPECT_EQ(pipeline::build_params(s).size(), 4u);  // film 1 alone, then 3 and 4
}

// The curves kept by the residual function stand in for a simulation of the
// same point, bit for bit; another point is simulated afresh.
TEST(AnalyticJacobian, TakesTheCurvesTheResidualFunctionKept) {
    const auto ctx = context(30.0, spec_on(30.0, {CurveId::Rs, CurveId::Tu}));
    const DesignStack s = hl_stack();
    const auto params = pipeline::build_params(s);
    const vec<double> x{60.0, 95.0, 40.0, 120.0, 55.0}, other{61.0, 95.0, 40.0, 120.0, 55.0};
    vec<double> fresh, other_fresh, kept, stale, r;
    ASSERT_TRUE(pipeline::DepositJacobian(ctx, s, params).fill(x, fresh));
    ASSERT_TRUE(pipeline::DepositJacobian(ctx, s, params).fill(other, other_fresh));
    pipeline::LastSimulation last;
    ASSERT_TRUE(pipeline::refinement_residuals(ctx, s, params, &last)(x, r));
    pipeline::DepositJacobian analytic(ctx, s, params, &last);
    ASSERT_TRUE(analytic.fill(x, kept));
    EXPECT_EQ(kept, fresh);
    ASSERT_TRUE(analytic.fill(other, stale));
    EXPECT_EQ(stale, other_fresh);
    EXPECT_NE(stale, kept);
}

// Deposits at the marked points are those of a simulation, bit for bit;
// unmarked points keep what the storage held; a mask of another length is
// refused.
TEST(AnalyticJacobian, DepositsAtTheMarkedPoints) {
    const auto ctx = context(30.0, spec_on(30.0, {CurveId::Rs}));
    const DesignStack s = hl_stack();
    const std::vector<std::size_t> films{0, 2, 4};
    auto full = ctx.simulate_inner(s, films);
    ASSERT_TRUE(full);
    const std::size_t P = 2 * grid().size();
    vec<std::uint8_t> wanted(P, 0);
    wanted[1] = wanted[P - 1] = 1;
    pipeline::CurveDeposits some;
    for (auto* v : {&some.d_rs, &some.d_rp, &some.d_ts, &some.d_tp}) v->assign(P * films.size(), -7.0);
    ASSERT_TRUE(ctx.deposits(s, films, wanted, some));
    EXPECT_EQ(some.n_points, P);
    EXPECT_EQ(some.n_par, films.size());
    const pipeline::CurveDeposits& d = *full->deposits;
    for (auto [got, want] : {std::pair{&some.d_rs, &d.d_rs}, {&some.d_rp, &d.d_rp}, {&some.d_ts, &d.d_ts},
                             {&some.d_tp, &d.d_tp}}) {
        ASSERT_EQ(got->size(), want->size());
        for (std::size_t i = 0; i < got->size(); ++i)
            EXPECT_EQ((*got)[i], wanted[i / films.size()] ? (*want)[i] : -7.0) << i;
    }
    auto refused = ctx.deposits(s, films, vec<std::uint8_t>(P + 1, 1), some);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "deposits: 9 point marks for 8 grid points");
}

TEST(AnalyticJacobian, PhaseRowsAreNotExpressed) {
    auto spec = spec_on(0.0, {CurveId::Rs});
    merit::MeritTarget t;
    t.key_idx = spec.add_key(0.0, CurveId::Ts);
    t.wl = merit::make_buffer(vec<double>{520.0});
    t.targets = merit::make_buffer(vec<double>{0.5});
    t.tolerances = merit::make_buffer(vec<double>{1.0});
    t.phase = true;
    t.transform = merit::NormMode::phase;
    ASSERT_TRUE(spec.add_target(std::move(t)));
    const auto ctx = context(0.0, std::move(spec));
    const DesignStack s = hl_stack();
    const auto params = pipeline::build_params(s);
    vec<double> x{60.0, 95.0, 40.0, 120.0, 55.0}, J;
    pipeline::DepositJacobian analytic(ctx, s, params);
    auto filled = analytic.fill(x, J);
    ASSERT_TRUE(filled);
    EXPECT_FALSE(filled->has_value());
    EXPECT_TRUE(J.empty());
}

}  // namespace
