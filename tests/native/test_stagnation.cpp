// Stagnation detector of the needle synthesis: verdicts, the oscillation share,
// trailing rises and the one-line summary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "synthesis/pipeline/stagnation.hpp"

using namespace orvenna::synthesis::pipeline;

namespace {

// The defaults are a window of 5 and a tolerance of 1e-4, so a case spells out only the settings
// its verdict depends on.
StagnationDetector detector(std::vector<double> history, std::uint64_t window = 5, double tol = 1e-4,
                            double ratio = 0.75, std::uint64_t divergence = 3) {
    auto d = StagnationDetector::make(window, tol, ratio, divergence);
    // Set after make, so the samples stand as given, including histories shorter or longer than
    // the window.
    d.history = std::move(history);
    return d;
}

// Least-squares slope by the normal equations of y = a + b t, written
// independently of the centred form the detector uses.
double normal_equation_slope(const std::vector<double>& y) {
    const double n = static_cast<double>(y.size());
    double st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t t = 0; t < y.size(); ++t) {
        st += t;
        sy += y[t];
        stt += double(t) * t;
        sty += t * y[t];
    }
    // Needs at least two samples: with one, the divisor is 0. For 10, 5, 2, 1, 0.5 the sums are
    // st=10, sy=18.5, stt=30, sty=14, giving (70 - 185) / (150 - 100) = -2.3.
    return (n * sty - st * sy) / (n * stt - st * st);
}

}  // namespace

// Several rows meet more than one condition, so they pin the order of the checks. 3, 1, 3, 1, 3
// has slope 0 and would pass as a plateau, yet oscillation wins; 1, 2, 3 is a divergence once two
// rises suffice and a plateau otherwise, so a plateau means "not falling", not just "flat".
TEST(StagnationDetector, VerdictsInCheckOrder) {
    struct Case {
        const char* id;
        StagnationDetector d;
        std::optional<Verdict> want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A ratio of 2.0 switches oscillation off, since the share of sign changes cannot exceed 1;
    // the zero-mean and NaN rows use it to reach the slope check. With tolerance 0 a slope of
    // exactly 0 is no plateau, so that comparison is strict.
    const Case cases[] = {
        {"four samples under a window of five", detector({9, 1, 9, 1}), std::nullopt},
        {"flat pair is a plateau", detector({1.0, 1.0}, 2), Verdict::Plateau},
        {"flat pair without tolerance", detector({1.0, 1.0}, 2, 0.0), std::nullopt},
        {"alternation", detector({3, 1, 3, 1, 3}, 5, 1e-4, 0.75), Verdict::Oscillation},
        {"steady descent", detector({10, 5, 2, 1, 0.5}), std::nullopt},
        {"rise of two steps under a count of three", detector({1, 2, 3}, 3, 1e-4, 0.75, 3), Verdict::Plateau},
        {"rise of two steps with the least count", detector({1, 2, 3}, 3, 1e-4, 0.75, 2), Verdict::Divergence},
        {"count below two is raised to two", detector({1, 2, 3}, 3, 1e-4, 0.75, 0), Verdict::Divergence},
        {"zero mean is flat", detector({-1, 1, -1, 1, 0}, 5, 1e-4, 2.0), Verdict::Plateau},
        {"NaN slope gives no verdict", detector({5, 4, 3, 2, nan}, 5, 1e-4, 2.0), std::nullopt},
        {"only the last window counts", detector({100, 1, 50, 40, 30, 20, 10}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.d.check(), c.want) << c.id;
}

// make raises both settings to two, the fewest samples that have a slope.
TEST(StagnationDetector, WindowBelowTwoIsRaised) {
    EXPECT_EQ(StagnationDetector::make(0, 1e-4, 0.75, 3).window, 2u);
    EXPECT_EQ(StagnationDetector::make(1, 1e-4, 0.75, 1).divergence_count, 2u);
}

TEST(StagnationDetector, EqualNeighboursRiseButCarryNoSign) {
    // The count runs back from the newest sample, so the final fall to 0.5 ends it at once despite
    // the equal pairs before it.
    auto d = detector({2, 1, 1, 1, 0.5});
    EXPECT_EQ(d.trailing_rises(), 0u);
    d.history = {3, 1, 1, 1};
    EXPECT_EQ(d.trailing_rises(), 2u);
    // Signs -, (none), (none): one sign only, so no share of changes.
    EXPECT_EQ(d.oscillation_fraction(), 0.0);
    // The equal pair drops out of the divisor too: +, -, + is two changes out of two.
    d.history = {1, 2, 2, 1, 2};  // +, none, -, +
    EXPECT_DOUBLE_EQ(d.oscillation_fraction(), 1.0);
    // A comparison with NaN is false, so the step from NaN to 3 is no rise.
    d.history = {1, 2, std::numeric_limits<double>::quiet_NaN(), 3};
    EXPECT_EQ(d.trailing_rises(), 0u);
}

TEST(StagnationDetector, RelativeSlopeIsTheLeastSquaresSlopeOverTheMean) {
    const std::vector<std::vector<double>> rows = {
        {10, 5, 2, 1, 0.5}, {1, 2, 3}, {3.5, 3.25, 3.3, 3.1, 2.9, 2.95}, {-4, -3, -3.5}, {1e-8, 2e-8}};
    for (const auto& y : rows) {
        double mean = 0;
        for (double v : y) mean += v;
        mean /= y.size();
        // Dividing by the mean's magnitude keeps the slope's sign for negative histories: -4, -3,
        // -3.5 rises by 0.25 over 3.5.
        EXPECT_NEAR(relative_slope(y), normal_equation_slope(y) / std::fabs(mean), 1e-12 * (1 + std::fabs(relative_slope(y))));
    }
    // The worked case: slope -2.3 per cycle over a mean of 3.7.
    EXPECT_NEAR(relative_slope(std::vector<double>{10, 5, 2, 1, 0.5}), -2.3 / 3.7, 1e-15);
}

// Unlike check, the summary gives a gradient before the window is full; below two samples it
// prints -inf.
TEST(StagnationDetector, Summary) {
    struct Case {
        std::vector<double> history;
        const char* want;
    };
    const Case cases[] = {
        {{}, "StagnationDetector(samples=0, gradient=-inf, oscillation=0%, consecutive_up=0)"},
        {{4}, "StagnationDetector(samples=1, gradient=-inf, oscillation=0%, consecutive_up=0)"},
        {{1, 1}, "StagnationDetector(samples=2, gradient=+0.00e0, oscillation=0%, consecutive_up=1)"},
        {{10, 5, 2, 1, 0.5}, "StagnationDetector(samples=5, gradient=-6.22e-1, oscillation=0%, consecutive_up=0)"},
        {{3, 1, 3, 1, 3}, "StagnationDetector(samples=5, gradient=+0.00e0, oscillation=100%, consecutive_up=1)"},
        {{1, 2, 3}, "StagnationDetector(samples=3, gradient=+5.00e-1, oscillation=0%, consecutive_up=2)"},
        // Window 5 over seven samples: the slope and the signs of the last five only.
        {{9, 9, 1, 2, 1, 2, 1},
         "StagnationDetector(samples=7, gradient=+0.00e0, oscillation=100%, consecutive_up=0)"},
        {{4, 3, 1, 2, 1.5}, "StagnationDetector(samples=5, gradient=-2.61e-1, oscillation=67%, consecutive_up=0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(detector(c.history).summary(), c.want);
}
