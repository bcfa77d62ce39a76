// The shared numeric helpers of the core: the two phase wraps, the grid
// bisections, the clamped linear lookups and their forward cursor, and the
// residual forms every merit scores with. The edges pinned here are the ones
// callers' results depend on: which side a half turn lands on, where a NaN
// or an out-of-range abscissa goes, and which operation order a lerp uses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/interp.hpp"
#include "core/math.hpp"
#include "core/search.hpp"
#include "spectralweave/residual.hpp"

using namespace orvenna;
using core::kPi;
using core::kTwoPi;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::span<const double> sp(const std::vector<double>& v) { return {v.data(), v.size()}; }

}  // namespace

// ---- phase wraps ----------------------------------------------------------

struct WrapCase {
    const char* id;
    double x;
    double nearest;    // wrap_phase
    double half_open;  // wrap_phase_half_open
};

class PhaseWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(PhaseWrap, HalfTurnsAndWholeTurns) {
    const WrapCase c = GetParam();
    EXPECT_EQ(core::wrap_phase(c.x), c.nearest);
    EXPECT_EQ(core::wrap_phase_half_open(c.x), c.half_open);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PhaseWrap,
    ::testing::Values(WrapCase{"zero", 0.0, 0.0, 0.0},
                      // A half turn rounds away from zero: the sign flips.
                      WrapCase{"plus_pi", kPi, -kPi, -kPi}, WrapCase{"minus_pi", -kPi, kPi, -kPi},
                      WrapCase{"plus_two_pi", kTwoPi, 0.0, 0.0}, WrapCase{"minus_two_pi", -kTwoPi, 0.0, 0.0},
                      WrapCase{"inside", 1.0, 1.0, 1.0}, WrapCase{"inside_negative", -1.0, -1.0, -1.0}),
    [](const auto& info) { return std::string(info.param.id); });

TEST(PhaseWrap, RangeAndCongruenceOverManyTurns) {
    for (int i = -4000; i <= 4000; ++i) {
        const double x = 0.0123 * i * i - 3.7 * i;  // up to ~2e5 rad
        const double a = core::wrap_phase(x), b = core::wrap_phase_half_open(x);
        EXPECT_TRUE(a >= -kPi && a <= kPi) << x;
        EXPECT_TRUE(b >= -kPi && b <= kPi) << x;
        // Both remove whole turns only (to the rounding of x itself).
        const double tol = 1e-15 * std::fabs(x) + 1e-15;
        EXPECT_NEAR(std::remainder(a - x, kTwoPi), 0.0, 64 * tol) << x;
        EXPECT_NEAR(std::remainder(b - x, kTwoPi), 0.0, 64 * tol) << x;
    }
    EXPECT_TRUE(std::isnan(core::wrap_phase(kNaN)));
    EXPECT_TRUE(std::isnan(core::wrap_phase_half_open(kNaN)));
}

// ---- bisection ------------------------------------------------------------

struct SearchCase {
    const char* id;
    std::vector<double> xs;
    double x;
    std::size_t not_below, at_or_below, above, interval;
};

class Bisection : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Bisection, EveryVariant) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(core::first_not_below(sp(c.xs), c.x), c.not_below);
    EXPECT_EQ(core::count_at_or_below(sp(c.xs), c.x), c.at_or_below);
    EXPECT_EQ(core::first_above(sp(c.xs), c.x), c.above);
    EXPECT_EQ(core::interval_start(sp(c.xs), c.x), c.interval);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Bisection,
    ::testing::Values(
        SearchCase{"empty", {}, 1.0, 0, 0, 0, 0}, SearchCase{"single_below", {2.0}, 1.0, 0, 0, 0, 0},
        SearchCase{"single_equal", {2.0}, 2.0, 0, 1, 1, 0}, SearchCase{"single_above", {2.0}, 3.0, 1, 1, 1, 0},
        SearchCase{"before_first", {1, 2, 3, 4}, 0.5, 0, 0, 0, 0},
        SearchCase{"on_first", {1, 2, 3, 4}, 1.0, 0, 1, 1, 0},
        SearchCase{"inside", {1, 2, 3, 4}, 2.5, 2, 2, 2, 1},
        // A knot equal to x starts the interval.
        SearchCase{"on_knot", {1, 2, 3, 4}, 3.0, 2, 3, 3, 2},
        SearchCase{"on_last", {1, 2, 3, 4}, 4.0, 3, 4, 4, 2},
        SearchCase{"beyond_last", {1, 2, 3, 4}, 9.0, 4, 4, 4, 2},
        SearchCase{"repeated", {1, 2, 2, 2, 3}, 2.0, 1, 4, 4, 3},
        // NaN: counted below nothing, above nothing; the interval search ends last.
        SearchCase{"nan", {1, 2, 3, 4}, kNaN, 0, 0, 4, 2}),
    [](const auto& info) { return std::string(info.param.id); });

TEST(Bisection, NonAscendingGridStaysInRange) {
    const std::vector<double> down = {5, 4, 3, 2, 1, kNaN, 0};
    for (double x : {-1.0, 0.0, 2.5, 4.0, 9.0, kNaN}) {
        EXPECT_LE(core::first_not_below(sp(down), x), down.size());
        EXPECT_LE(core::count_at_or_below(sp(down), x), down.size());
        EXPECT_LE(core::first_above(sp(down), x), down.size());
        EXPECT_LE(core::interval_start(sp(down), x), down.size() - 2);
        EXPECT_LT(core::nearest_index_sorted(sp(down), x), down.size());
    }
}

TEST(Bisection, NearestSortedTakesTheLowerNeighbourOnATie) {
    const std::vector<double> g = {400, 410, 420};
    EXPECT_EQ(core::nearest_index_sorted(sp(g), 405.0), 0u);
    EXPECT_EQ(core::nearest_index_sorted(sp(g), 405.5), 1u);
    EXPECT_EQ(core::nearest_index_sorted(sp(g), 300.0), 0u);
    EXPECT_EQ(core::nearest_index_sorted(sp(g), 500.0), 2u);
    EXPECT_EQ(core::nearest_index_sorted({}, 500.0), 0u);
    // The same choice as the search over any order.
    for (double x = 395.0; x <= 425.0; x += 0.25)
        EXPECT_EQ(core::nearest_index_sorted(sp(g), x), core::nearest_index(sp(g), x)) << x;
}

// ---- linear interpolation -------------------------------------------------

TEST(Lerp, TheTwoOperationOrdersRoundDifferently) {
    // 3 * 1 / 10 rounds once to 0.3; 3 * (1 / 10) carries the rounding of 0.1.
    EXPECT_EQ(core::lerp_scaled_step(0.0, 10.0, 0.0, 3.0, 1.0), 0.3);
    EXPECT_EQ(core::lerp_fraction(0.0, 10.0, 0.0, 3.0, 1.0), 0.30000000000000004);
    const std::complex<double> z = core::lerp_fraction(0.0, 10.0, {0.0, 0.0}, {3.0, -3.0}, 1.0);
    EXPECT_EQ(z.real(), 0.30000000000000004);
    EXPECT_EQ(z.imag(), -0.30000000000000004);
}

struct LookupCase {
    const char* id;
    std::vector<double> xs, ys;
    double x;
    double clamped;  // interp_clamped
    double or_nan;   // interp_clamped_or_nan (NaN compares by isnan)
};

class ClampedLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ClampedLookup, EndsAndBrackets) {
    const LookupCase& c = GetParam();
    const double a = core::interp_clamped(sp(c.xs), sp(c.ys), c.x);
    const double b = core::interp_clamped_or_nan(sp(c.xs), sp(c.ys), c.x);
    if (std::isnan(c.clamped))
        EXPECT_TRUE(std::isnan(a)) << a;
    else
        EXPECT_EQ(a, c.clamped);
    if (std::isnan(c.or_nan))
        EXPECT_TRUE(std::isnan(b)) << b;
    else
        EXPECT_EQ(b, c.or_nan);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ClampedLookup,
    ::testing::Values(LookupCase{"empty", {}, {}, 1.0, 0.0, kNaN},
                      LookupCase{"single", {2.0}, {7.0}, 5.0, 7.0, 7.0},
                      LookupCase{"before", {0, 1, 2}, {0, 10, 40}, -3.0, 0.0, 0.0},
                      LookupCase{"at_first", {0, 1, 2}, {0, 10, 40}, 0.0, 0.0, 0.0},
                      LookupCase{"inside", {0, 1, 2}, {0, 10, 40}, 1.5, 25.0, 25.0},
                      LookupCase{"on_knot", {0, 1, 2}, {0, 10, 40}, 1.0, 10.0, 10.0},
                      LookupCase{"at_last", {0, 1, 2}, {0, 10, 40}, 2.0, 40.0, 40.0},
                      LookupCase{"beyond", {0, 1, 2}, {0, 10, 40}, 8.0, 40.0, 40.0},
                      // A NaN abscissa reads the first value, or has no bracket.
                      LookupCase{"nan_x", {0, 1, 2}, {0, 10, 40}, kNaN, 0.0, kNaN},
                      // Each keeps its own operation order.
                      LookupCase{"order", {0, 10}, {0, 3}, 1.0, 0.30000000000000004, 0.3}),
    [](const auto& info) { return std::string(info.param.id); });

TEST(ClampedLookup, ComplexValuesPartByPart) {
    const std::vector<double> g = {0.0, 10.0};
    const std::vector<std::complex<double>> z = {{0.0, 1.0}, {3.0, -3.0}};
    const std::span<const std::complex<double>> zs(z.data(), z.size());
    EXPECT_EQ(core::interp_clamped(sp(g), zs, 1.0), std::complex<double>(0.30000000000000004, 0.6));
    EXPECT_EQ(core::interp_clamped(sp(g), zs, -1.0), z[0]);
    EXPECT_EQ(core::interp_clamped(sp(g), zs, 11.0), z[1]);
    EXPECT_EQ(core::interp_clamped(std::span<const double>(), std::span<const std::complex<double>>(), 1.0),
              std::complex<double>(0.0, 0.0));
}

TEST(GridCursor, SortedSweepWithFlatStepAndEnds) {
    const std::vector<double> g = {1.0, 2.0, 2.0 + 1e-15, 4.0};
    core::GridCursor cur{sp(g)};
    EXPECT_FALSE(cur.seek(0.5));  // before the grid: the first value
    EXPECT_EQ(cur.j, 0u);
    EXPECT_TRUE(cur.seek(1.5));
    EXPECT_EQ(cur.j, 0u);
    EXPECT_TRUE(cur.seek(2.0));  // on a knot: still the step below it
    EXPECT_EQ(cur.j, 0u);
    EXPECT_FALSE(cur.seek(2.0 + 5e-16));  // on the flat step: its left value
    EXPECT_EQ(cur.j, 1u);
    EXPECT_TRUE(cur.seek(3.0));
    EXPECT_EQ(cur.j, 2u);
    EXPECT_FALSE(cur.seek(5.0));  // beyond the last point
    EXPECT_EQ(cur.j, 3u);
    EXPECT_FALSE(cur.seek(1.5));  // never moves back
    EXPECT_EQ(cur.j, 3u);
}

// ---- residual forms -------------------------------------------------------

TEST(Residual, CodesRoundTripThroughTheirTexts) {
    for (std::size_t i = 0; i < spectralweave::kKindLetters.size(); ++i) {
        const auto k = static_cast<spectralweave::ResidualKind>(i);
        EXPECT_EQ(spectralweave::parse_kind(spectralweave::letter(k)), k);
    }
    for (std::size_t i = 0; i < spectralweave::kModeNames.size(); ++i) {
        const auto m = static_cast<spectralweave::NormMode>(i);
        EXPECT_EQ(spectralweave::parse_mode(spectralweave::name(m)), m);
    }
    EXPECT_FALSE(spectralweave::parse_kind("E"));
    EXPECT_FALSE(spectralweave::parse_kind(""));
    EXPECT_FALSE(spectralweave::parse_mode("Linear"));
}

struct ResidualCase {
    const char* id;
    spectralweave::ResidualKind kind;
    double beta;
};

class ResidualForms : public ::testing::TestWithParam<ResidualCase> {};

// The squared form is the signed one squared (to rounding), and the slope is
// the derivative of the signed form, by central differences away from kinks.
TEST_P(ResidualForms, SquaredAndSlopeAgreeWithTheSignedForm) {
    const ResidualCase c = GetParam();
    const double tau = 0.2;
    for (double d = -1.37; d <= 1.37; d += 0.01) {
        const double r = spectralweave::residual_signed(c.kind, d, tau, c.beta);
        const double q = spectralweave::residual_squared(c.kind, d, tau, c.beta);
        EXPECT_NEAR(q, r * r, 1e-12 * (1.0 + r * r)) << d;
        const double w = c.beta > 0.0 ? c.beta : tau;
        if (std::fabs(std::fabs(d) - w) < 1e-3 || std::fabs(d) < 1e-3) continue;
        const double h = 1e-6;
        const double fd = (spectralweave::residual_signed(c.kind, d + h, tau, c.beta) -
                           spectralweave::residual_signed(c.kind, d - h, tau, c.beta)) /
                          (2 * h);
        EXPECT_NEAR(spectralweave::residual_signed_slope(c.kind, d, tau, c.beta), fd, 1e-6 * (1.0 + std::fabs(fd)))
            << d;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ResidualForms,
    ::testing::Values(ResidualCase{"exact", spectralweave::ResidualKind::exact, 0.0},
                      ResidualCase{"above", spectralweave::ResidualKind::above, 0.0},
                      ResidualCase{"below", spectralweave::ResidualKind::below, 0.0},
                      ResidualCase{"band_tolerance", spectralweave::ResidualKind::band, 0.0},
                      ResidualCase{"band", spectralweave::ResidualKind::band, 0.5},
                      ResidualCase{"band_quadratic_no_band", spectralweave::ResidualKind::band_quadratic, 0.0},
                      ResidualCase{"band_quadratic", spectralweave::ResidualKind::band_quadratic, 0.5}),
    [](const auto& info) { return std::string(info.param.id); });

TEST(Residual, DifferenceByMode) {
    using spectralweave::NormMode;
    EXPECT_EQ(spectralweave::difference(NormMode::linear, 2.0, 3.0, 1.0), 5.0);
    EXPECT_EQ(spectralweave::difference(NormMode::complex, 2.0, 3.0, 1.0), 5.0);
    EXPECT_EQ(spectralweave::difference(NormMode::log, 2.0, 100.0, 1.0), 3.0);
    // Zero, negative and NaN values are floored at 1e-12 before the log.
    for (double s : {0.0, -1.0, kNaN}) EXPECT_EQ(spectralweave::difference(NormMode::log, 1.0, s, 0.0), -12.0) << s;
    // Phase ignores the factor and takes the nearest turn.
    EXPECT_EQ(spectralweave::difference(NormMode::phase, 5.0, 3.0, 3.0 - kTwoPi), 0.0);
    EXPECT_EQ(spectralweave::difference(NormMode::phase, 1.0, kPi, 0.0), -kPi);
}

TEST(Residual, DifferenceSlopeIsTheDerivative) {
    using spectralweave::NormMode;
    for (NormMode m : {NormMode::linear, NormMode::log, NormMode::complex})
        for (double s : {1e-6, 0.03, 0.5, 0.97, 40.0}) {
            const double h = 1e-6 * s;
            const double fd = (spectralweave::difference(m, 1.7, s + h, 0.0) -
                               spectralweave::difference(m, 1.7, s - h, 0.0)) /
                              (2 * h);
            EXPECT_NEAR(spectralweave::difference_slope(m, 1.7, s), fd, 1e-6 * std::fabs(fd)) << s;
        }
    // Below the floor the log difference is flat.
    EXPECT_EQ(spectralweave::difference_slope(NormMode::log, 1.7, 1e-13), 0.0);
    EXPECT_EQ(spectralweave::difference_slope(NormMode::log, 1.7, -1.0), 0.0);
}

namespace {

// The definitions the one-pass tests must agree with, sample by sample.
bool finite_by_definition(const std::vector<double>& xs) {
    for (double x : xs)
        if (!std::isfinite(x)) return false;
    return true;
}

bool rises_by_definition(const std::vector<double>& xs, bool repeats) {
    if (!finite_by_definition(xs)) return false;
    for (std::size_t j = 0; j + 1 < xs.size(); ++j)
        if (repeats ? !(xs[j] <= xs[j + 1]) : !(xs[j] < xs[j + 1])) return false;
    return true;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Rising grids of every length up to 20, each also with every one of its
// samples replaced by NaN, +inf or -inf and with every step made to fall or
// to repeat: every place a value can take in the vector loops and their tails.
std::vector<std::vector<double>> grids_with_every_fault() {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> out;
    for (std::size_t n = 0; n <= 20; ++n) {
        std::vector<double> g(n);
        for (std::size_t i = 0; i < n; ++i) g[i] = -3.0 + 0.75 * static_cast<double>(i);
        if (n > 4) g[4] = -0.0;  // the zero sample, negative: the copy keeps its sign
        out.push_back(g);
        for (std::size_t i = 0; i < n; ++i)
            for (double bad : {nan, inf, -inf, 5e-324}) {
                auto h = g;
                h[i] = bad;
                out.push_back(h);
            }
        for (std::size_t j = 0; j + 1 < n; ++j) {
            auto down = g, flat = g;
            std::swap(down[j], down[j + 1]);
            flat[j + 1] = flat[j];
            out.push_back(down);
            out.push_back(flat);
        }
    }
    return out;
}

}  // namespace

TEST(OnePassChecks, RisesFiniteAgreesWithTheDefinitionEverywhere) {
    for (const auto& g : grids_with_every_fault())
        for (bool repeats : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "n = " << g.size() << ", repeats = " << repeats);
            const bool expected = rises_by_definition(g, repeats);
            EXPECT_EQ(core::rises_finite(g, repeats), expected);
            std::vector<double> copy(g.size(), 7.0);
            EXPECT_EQ(core::copy_rises_finite(g, repeats, copy.data()), expected);
            EXPECT_TRUE(same_bits(copy, g));
        }
}

TEST(OnePassChecks, AllFiniteAgreesWithTheDefinitionEverywhere) {
    for (const auto& g : grids_with_every_fault()) {
        SCOPED_TRACE(::testing::Message() << "n = " << g.size());
        const bool expected = finite_by_definition(g);
        EXPECT_EQ(core::all_finite(g), expected);
        std::vector<double> copy(g.size(), 7.0);
        EXPECT_EQ(core::copy_all_finite(g, copy.data()), expected);
        EXPECT_TRUE(same_bits(copy, g));
    }
}
