// Derived observables on hand-made records, the non-uniform gradient and the
// phase unwrapping of the dispersion channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "smatrix/optics/kernels.hpp"
#include "smatrix/solver/observables.hpp"
#include "smatrix/solver/optical_state.hpp"

using namespace orvenna;
using core::cplx;
using smatrix::solver::OpticalState;

namespace {

struct Derived {
    std::vector<std::vector<double>> real = std::vector<std::vector<double>>(49);
    smatrix::solver::DeriveOutputs out;
    explicit Derived(std::size_t n) {
        for (int bit : {9, 10, 11, 12, 13, 15, 19, 20, 23, 24}) {
            real[bit].assign(n, -7.0);
            out.real[bit] = real[bit].data();
        }
    }
};

OpticalState record(double rs, double rp, double ts, double tp, cplx xr, cplx xt) {
    OpticalState s{};
    s.cross_r = xr;
    s.cross_t = xt;
    s.R_s = rs;
    s.R_p = rp;
    s.T_s = ts;
    s.T_p = tp;
    s.flux_t = 1.0;  // the cross term taken as a flux already
    return s;
}

}  // namespace

TEST(DeriveBlock, ThresholdsAndSignsOfStokesParameters) {
    const std::vector<OpticalState> states = {record(0, 0, 0, 0, 0.0, 0.0),
                                              record(5e-13, 0.5, 5e-13, 0.5, 0.0, {0.0, 0.3}),
                                              record(0.3, 0.3, 0.3, 0.3, 1.0, 1.0)};
    Derived d(states.size());
    smatrix::solver::derive_block(states, 0, d.out);
    const double half_pi = std::numbers::pi / 2;
    // All zero: Psi = pi/2, Delta = 0, DOP = 0, diattenuation 0.
    EXPECT_EQ(d.real[9][0], half_pi);
    EXPECT_EQ(d.real[10][0], half_pi);
    EXPECT_EQ(d.real[11][0], 0.0);
    EXPECT_EQ(d.real[12][0], 0.0);
    EXPECT_EQ(d.real[13][0], 0.0);
    EXPECT_EQ(d.real[15][0], 0.0);
    // Rs below 1e-12 gives the reflection defaults; Ts = 5e-13 is above the 1e-20 floor.
    EXPECT_EQ(d.real[9][1], half_pi);
    EXPECT_EQ(d.real[11][1], 0.0);
    EXPECT_DOUBLE_EQ(d.real[10][1], std::atan(1e6));
    EXPECT_LT(d.real[10][1], half_pi);
    EXPECT_DOUBLE_EQ(d.real[12][1], half_pi);
    // cross = 1: S2_R = -2 with S3_R = +0 (Delta_R = +pi); S2_T = 2 (Delta_T = 0).
    EXPECT_EQ(d.real[19][2], -2.0);
    EXPECT_FALSE(std::signbit(d.real[20][2]));
    EXPECT_EQ(d.real[11][2], std::numbers::pi);
    EXPECT_EQ(d.real[23][2], 2.0);
    EXPECT_EQ(d.real[12][2], 0.0);
}

TEST(DeriveBlock, UndefinedPowersLeaveEveryObservableFormedFromThemUndefined) {
    // A polarisation whose cascade had no sum has NaN powers, and the cross
    // terms are NaN with them. The other polarisation may lie below the
    // floors of Psi and Delta (which would give pi/2 and 0) and the degree
    // of polarisation would be capped at 1 (a NaN ratio read as 1).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const cplx x_nan{nan, nan};
    const std::vector<OpticalState> states = {record(1e-13, nan, 1e-21, nan, x_nan, x_nan),
                                              record(nan, 0.4, nan, 0.5, x_nan, x_nan),
                                              record(0.0, 0.0, 0.0, 0.0, x_nan, x_nan)};
    std::vector<std::vector<double>> real(49);
    smatrix::solver::DeriveOutputs out;
    const std::vector<int> bits = {4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 35, 36};
    for (int bit : bits) {
        real[bit].assign(states.size(), -7.0);
        out.real[bit] = real[bit].data();
    }
    smatrix::solver::derive_block(states, 0, out);
    for (std::size_t i = 0; i < 2; ++i)
        for (int bit : bits) EXPECT_TRUE(std::isnan(real[bit][i])) << "bit " << bit << " point " << i;
    // Defined powers with undefined cross terms: the floors still hold where
    // nothing is read from the cross terms, everything formed from them is NaN.
    EXPECT_EQ(real[9][2], std::numbers::pi / 2);
    EXPECT_EQ(real[10][2], std::numbers::pi / 2);
    for (int bit : {11, 12, 13, 14, 19, 20, 23, 24, 35, 36}) EXPECT_TRUE(std::isnan(real[bit][2])) << "bit " << bit;
}

TEST(IntensityCascade, SeriesWithoutASumIsUndefinedOnlyWhereLightReachesIt) {
    using smatrix::optics::CascadeFactor;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1 - Rb R: convergent, above 1 by rounding only, divergent.
    for (const bool lit : {true, false}) {
        EXPECT_EQ(CascadeFactor{lit}(0.5), 2.0);
        EXPECT_EQ(CascadeFactor{lit}(1.0 + 1e-15), 0.0);
        EXPECT_EQ(CascadeFactor{lit}(1.0), 0.0);
    }
    EXPECT_TRUE(std::isnan(CascadeFactor{true}(1.5)));
    EXPECT_EQ(CascadeFactor{false}(1.5), 0.0);
    EXPECT_TRUE(smatrix::optics::reaches_junction(1e-300));
    EXPECT_FALSE(smatrix::optics::reaches_junction(0.0));
    EXPECT_FALSE(smatrix::optics::reaches_junction(nan));
    // Total reflection in front of a block that reflects 1.3 of an evanescent
    // wave: the stack keeps its reflectance and transmits nothing.
    const smatrix::optics::RealMatrix front{1.0, 0.0, 0.0, 1.0}, behind{1.3, 0.0, 0.0, 0.2};
    const auto m = smatrix::optics::star<smatrix::optics::kIntensityOrder>(front, behind, CascadeFactor{false});
    EXPECT_EQ(m.rf, 1.0);
    EXPECT_EQ(m.tf, 0.0);
    EXPECT_FALSE(std::signbit(m.tf));
}

TEST(DeriveBlock, BlocksAtOffsetsFillTheirOwnPointsOnly) {
    std::vector<OpticalState> states;
    for (int i = 0; i < 1500; ++i) states.push_back(record(0.01 * (i % 90), 0.2, 0.3, 0.001 * i, {0.1, 0.02 * i}, 0.5));
    Derived whole(states.size()), pieces(states.size());
    smatrix::solver::derive_block(states, 0, whole.out);
    // Blocks of 7 points, the last one short, one of them left out.
    for (std::size_t b = 0; b < states.size(); b += 7)
        if (b != 700)
            smatrix::solver::derive_block(std::span(states).subspan(b, std::min<std::size_t>(7, states.size() - b)), b,
                                          pieces.out);
    for (std::size_t i = 0; i < states.size(); ++i)
        for (int bit : {9, 10, 11, 12, 13, 15, 19, 20, 23, 24}) {
            if (i >= 700 && i < 707) {
                ASSERT_EQ(pieces.real[bit][i], -7.0) << i;
                continue;
            }
            ASSERT_EQ(pieces.real[bit][i], whole.real[bit][i]) << i;
        }
}

TEST(Dispersion, GradientAndUnwrapping) {
    const std::vector<double> x = {0.0, 1.0, 3.0}, y = {0.0, 1.0, 9.0};
    const auto g = smatrix::optics::grad_nonuniform(y, x);
    EXPECT_EQ(std::vector<double>(g.begin(), g.end()), (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_EQ(smatrix::optics::grad_nonuniform(std::vector<double>{5.0}, x)[0], 0.0);

    // Phases -3.1, 3.1, -3.1 unwrap to -3.1, 3.1 - 2 pi, -3.1: a unit-slope omega
    // grid turns the unwrapped row into its own one-sided differences.
    const std::vector<double> phase = {-3.1, 3.1, -3.1}, omega = {0.0, 1.0, 2.0};
    const auto d = smatrix::solver::dispersion_channel(phase, omega, 1, 3);
    const double u1 = 3.1 - 2 * std::numbers::pi;
    EXPECT_NEAR(d.gd[0], u1 + 3.1, 1e-15);
    EXPECT_NEAR(d.gd[2], -3.1 - u1, 1e-15);
    const auto one = smatrix::solver::dispersion_channel(std::vector<double>{1.0, 2.0}, omega, 2, 1);
    EXPECT_EQ(one.gd[0], 0.0);
    EXPECT_EQ(one.fod[1], 0.0);
}

TEST(EnergyConservation, LargerDeviationAndErrors) {
    const auto r = smatrix::solver::energy_conservation(std::vector<double>{0.3}, std::vector<double>{0.4},
                                                        std::vector<double>{0.6}, std::vector<double>{0.5});
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR((*r)[0], 0.1, 1e-15);
    const auto bad = smatrix::solver::energy_conservation(std::vector<double>{0.3}, std::vector<double>{},
                                                          std::vector<double>{0.6}, std::vector<double>{0.5});
    EXPECT_EQ(bad.error(), "energy_conservation: R/T slices must share length");
}
