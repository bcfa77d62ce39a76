// Merit pieces Python cannot reach yet: the sensitivity terms of the analytic
// Jacobian, the curve-identifier helpers, the colour resampling rule, and the
// guard that a missing colour row is a missing curve rather than a fault.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "synthesis/merit/color_merit.hpp"
#include "synthesis/merit/merit.hpp"

using namespace orvenna::synthesis;
using merit::CurveId;

TEST(PushTerms, SplitsBetweenNeighboursAndSkipsZeros) {
    orvenna::core::vec<merit::SensitivityTerm> terms;
    const std::pair<CurveId, double> r_and_t[2] = {{CurveId::Rs, -1.0}, {CurveId::Ts, -1.0}};
    merit::push_terms(terms, r_and_t, 2, 7, {10, 0.25}, 2.0);
    ASSERT_EQ(terms.size(), 4u);
    EXPECT_EQ(terms[0].point, 10u);
    EXPECT_EQ(terms[0].coefficient, -1.5);
    EXPECT_EQ(terms[1].point, 11u);
    EXPECT_EQ(terms[1].coefficient, -0.5);
    EXPECT_EQ(terms[2].curve, CurveId::Ts);
    EXPECT_EQ(terms[3].residual, 7u);

    terms.clear();
    merit::push_terms(terms, r_and_t, 1, 0, {3, std::nullopt}, 4.0);  // one curve, exact position
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms[0].coefficient, -4.0);
    merit::push_terms(terms, r_and_t, 2, 0, {3, 0.0}, 1.0);  // h = 0: nothing toward the next point
    EXPECT_EQ(terms.size(), 3u);
    merit::push_terms(terms, r_and_t, 2, 0, {3, 0.5}, 0.0);  // x = 0: nothing
    merit::push_terms(terms, r_and_t, 0, 0, {3, 0.5}, 1.0);  // count = 0: nothing
    EXPECT_EQ(terms.size(), 3u);
}

TEST(CurveId, NamesCodesAndPhase) {
    EXPECT_EQ(merit::curve_from_str("Rs"), CurveId::Rs);
    EXPECT_EQ(merit::curve_from_str("ABu"), CurveId::ABu);
    EXPECT_FALSE(merit::curve_from_str("rs"));
    EXPECT_FALSE(merit::curve_from_str("Rs "));
    std::vector<std::string_view> phase;
    for (std::size_t i = 0; i < merit::kCurveCount; ++i)
        if (merit::allows_phase(static_cast<CurveId>(i))) phase.push_back(merit::kCurveNames[i]);
    EXPECT_EQ(phase, (std::vector<std::string_view>{"Rs", "Rp", "Ts", "Tp", "RBs", "RBp", "TBs", "TBp"}));
    EXPECT_EQ(merit::reflectance_of(CurveId::ABp), CurveId::RBp);
    EXPECT_EQ(merit::transmittance_of(CurveId::Au), CurveId::Tu);
    EXPECT_EQ(merit::complex_slot(CurveId::TBp), 3u);
    EXPECT_FALSE(merit::complex_slot(CurveId::Tu));
}

TEST(ColorMerit, ResampleInsideTheGridOnly) {
    const std::vector<double> g = {500.0, 510.0, 530.0}, v = {1.0, 2.0, 4.0};
    EXPECT_FALSE(merit::resample(g, v, 499.9));
    EXPECT_FALSE(merit::resample(g, v, 530.1));
    EXPECT_EQ(*merit::resample(g, v, 520.0), 3.0);
    EXPECT_EQ(*merit::resample(g, v, 530.0), 4.0);
    EXPECT_EQ(*merit::resample(g, v, 500.0), 1.0);
}

TEST(ColorMerit, SensitivitiesMatchADifferenceOfResiduals) {
    // dJ/dR at a point against (J(R + e) - J(R - e)) / 2e with the whole integration redone.
    orvenna::core::vec<double> wl, ill;
    orvenna::core::vec<orvenna::color::Vec3> cmf;
    for (int i = 0; i < 41; ++i) {
        const double w = 400.0 + 10.0 * i;
        wl.push_back(w);
        ill.push_back(1.0 + 0.3 * std::sin(w / 40.0));
        cmf.push_back({std::exp(-std::pow((w - 600) / 50, 2)), std::exp(-std::pow((w - 550) / 50, 2)),
                       std::exp(-std::pow((w - 450) / 40, 2))});
    }
    auto d = merit::ColorDemand::create(cmf, wl, ill, wl, merit::ColorQuantity::Lab,
                                        {merit::Reference::Form::triple, {40.0, 3.0, -4.0}},
                                        merit::ColorDistance::DeltaE2000, 2.0, 1.3013, 1.1498,
                                        std::nullopt);
    ASSERT_TRUE(d) << d.error();
    std::vector<double> spectrum;
    for (double w : wl) spectrum.push_back(0.3 + 0.2 * std::cos(w / 30.0));
    merit::ColorSlopes sens;
    auto r = merit::eval_color_covered(*d, spectrum, wl, &sens);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(sens.size(), wl.size());
    for (std::size_t j : {3u, 20u, 37u}) {
        const double e = 1e-3;  // J is smooth in R: a wide central step keeps rounding out of the check
        auto up = spectrum, down = spectrum;
        up[j] += e;
        down[j] -= e;
        const double jp = std::pow(*merit::eval_color_covered(*d, up, wl), 2);
        const double jm = std::pow(*merit::eval_color_covered(*d, down, wl), 2);
        EXPECT_EQ(sens[j].first, j);
        EXPECT_NEAR(sens[j].second, (jp - jm) / (2 * e), 1e-4 * std::fabs(sens[j].second));
    }
}
