// Precomputed data of the interpolator that Python does not expose: the
// Floater-Hormann weights, and the Hermite slopes' rules on signed zeros.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "interpolate/uni_interpolator.hpp"

using namespace orvenna;

TEST(FloaterHormannWeights, OrderZeroAlternatesUnitWeights) {
    const std::vector<double> x = {0.0, 0.3, 1.1, 2.0, 2.2};
    const auto w = interpolate::calc_fh_weights(x, 0);
    ASSERT_EQ(w.size(), x.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], i % 2 == 0 ? 1.0 : -1.0) << i;
}

TEST(FloaterHormannWeights, OrderOneOnUniformKnotsIsOneTwoTwoOne) {
    // On knots spaced h the order-1 weights are (1, -2, 2, ..., +-1) / h.
    const std::vector<double> x = {0.0, 0.5, 1.0, 1.5, 2.0};
    const auto w = interpolate::calc_fh_weights(x, 1);
    const double want[] = {2.0, -4.0, 4.0, -4.0, 2.0};
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_DOUBLE_EQ(w[i], want[i]) << i;
}

TEST(PchipSlopes, EndSlopeFollowsTheSignBitOfTheEndSecant) {
    // A +0 end secant next to a rising one: the three-point estimate -0.5
    // differs in sign, so the slope is 0. A -0 end secant agrees in sign with
    // -0.5 and is followed by a sign change with |e| > 3|p|: the slope is 3p = -0.
    const std::vector<double> x = {0.0, 1.0, 2.0};
    const auto plus = interpolate::calc_pchip_slopes(x, std::vector<double>{1.0, 1.0, 2.0}, 1);
    EXPECT_EQ(plus[0], 0.0);
    EXPECT_FALSE(std::signbit(plus[0]));
    EXPECT_EQ(plus[1], 0.0);      // the secants' product is not positive
    EXPECT_EQ(plus[2], 1.5);      // ((2 + 1) * 1 - 1 * 0) / 2
    const auto minus = interpolate::calc_pchip_slopes(x, std::vector<double>{0.0, -0.0, 1.0}, 1);
    EXPECT_EQ(minus[0], 0.0);
    EXPECT_TRUE(std::signbit(minus[0]));
}

TEST(MakimaSlopes, ConstantSignalHasMeanOfZeroSecants) {
    const std::vector<double> x = {0.0, 1.0, 3.0, 4.0};
    const std::vector<double> y = {2.0, 2.0, 2.0, 2.0, 5.0, 5.0, 5.0, 5.0};
    const auto s = interpolate::calc_makima_slopes(x, y, 2);
    for (double v : s) EXPECT_EQ(v, 0.0);
}
