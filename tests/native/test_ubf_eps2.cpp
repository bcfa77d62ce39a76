// UBF eps2 at many energies (the rows summed for several energies at once,
// a row on the row before's band edge taking that row's edge factor) against
// the model written energy by energy: per row the softplus edge
// b = ln(exp((E − Eg)·s) + 1) (x itself above x = 50, 0 below −50) raised to
// gamma, times the Lorentz factor, summed in row order; 0 below 1e-9 eV. eps2
// takes those asymptotes from nearer the edge on, where they are the same.
// Every value must be the same bit for bit, whatever the energies around it
// in the array, the array's length, the number of rows and which rows share
// an edge.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "materials/ubf.hpp"

using namespace orvenna;
using namespace orvenna::materials;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The rows (Eg, Ec, s, A, Gamma, gamma), a row to a line: three on one
// edge, then rows that differ from the row before in s alone, in gamma alone
// (then one more on that edge), in Eg alone, a steep edge far up (its
// factor 0 below 4.3 eV), a row back on the first edge (not the row before's)
// and one with gamma 0.5.
const std::vector<double> kRows = {
    1.0, 3.0, 10.0, 20.0, 0.6, 1.0,   //
    1.0, 4.5, 10.0, 30.0, 1.2, 1.0,   //
    1.0, 6.0, 10.0, 15.0, 2.0, 1.0,   //
    1.0, 2.2, 12.0, 8.0, 0.05, 1.0,   //
    1.0, 5.0, 12.0, 40.0, 0.8, 2.0,   //
    1.0, 7.0, 12.0, 10.0, 3.0, 2.0,   //
    1.3, 3.3, 12.0, 25.0, 0.3, 2.0,   //
    6.0, 6.5, 30.0, 50.0, 0.5, 1.5,   //
    1.0, 3.9, 10.0, 12.0, 1.1, 1.0,   //
    1.0, 2.9, 10.0, 18.0, 0.9, 0.5,
};

double edge(double e, double eg, double s, double expo) {
    const double x = (e - eg) * s;
    double b = x > 50.0 ? x : x < -50.0 ? 0.0 : std::log(std::exp(x) + 1.0);
    if (expo == 2.0)
        b = b * b;
    else if (expo == 0.5)
        b = std::sqrt(b);
    else if (expo != 1.0)
        b = std::pow(b, expo);
    return b;
}

double model_eps2(const Table& osc, double e) {
    if (e < 1e-9 || osc.rows == 0) return 0.0;
    double sum = 0.0;
    for (std::size_t r = 0; r < osc.rows; ++r) {
        const double ec = osc(r, 1), a = osc(r, 3), gamma = osc(r, 4);
        const double b = edge(e, osc(r, 0), osc(r, 2), osc(r, 5));
        const double eg_ = e * gamma;
        const double t = e * e - ec * ec;
        sum += (ec * eg_ / (t * t + eg_ * eg_)) * ((a / e) * b);
    }
    return sum;
}

// Energies of every kind, unsorted, so that each block of the array mixes
// energies that take the rows' sum with energies that do not.
const std::vector<double> kEnergies = {2.5, 0.3,  1e-9, NaN,  5.0, 1.0,  1e-10, 1.7,  80.0, 2.0, 0.0,  3.0,
                                       6.2, 4.4,  -1.0, 1.05, 0.01, 6.1, 1e-6,  2.2,  7.7,  4.0, 12.0, 0.9};

struct Case {
    const char* name;
    std::size_t rows;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {{"no_rows", 0}, {"one_row", 1}, {"one_edge", 3}, {"edges_shared_and_not", 10}};

class UbfEps2 : public testing::TestWithParam<Case> {};

void expect_bitwise(const std::vector<double>& energies, const Table& osc) {
    const core::vec<double> got = ubf::eps2_monolog(View<double>(energies.data(), energies.size()), osc);
    ASSERT_EQ(got.size(), energies.size());
    for (std::size_t i = 0; i < energies.size(); ++i) {
        const std::uint64_t want = std::bit_cast<std::uint64_t>(model_eps2(osc, energies[i]));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), want)
            << "energy " << energies[i] << " at " << i << " of " << energies.size();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ubf::eps2_at(osc, energies[i])), want) << "energy " << energies[i];
    }
}

TEST_P(UbfEps2, EveryLengthAndPlaceGivesTheModelsValue) {
    const Table osc(kRows.data(), GetParam().rows, 6);
    // Every length from none to past a few blocks, from every start.
    for (std::size_t start = 0; start < 4; ++start)
        for (std::size_t n = 0; start + n <= kEnergies.size(); ++n)
            expect_bitwise(std::vector<double>(kEnergies.begin() + start, kEnergies.begin() + start + n), osc);
}

TEST_P(UbfEps2, ManyEnergiesSharedOutGiveTheModelsValue) {
    const Table osc(kRows.data(), GetParam().rows, 6);
    std::vector<double> energies;
    for (std::size_t k = 0; k < 3 * PARALLEL_FROM + 3; ++k) energies.push_back(kEnergies[(7 * k) % kEnergies.size()] + 1e-7 * k);
    expect_bitwise(energies, osc);
}

// Far from its edge a row takes the softplus's asymptotes (0 below, x above)
// from a point nearer the edge than the model's ±50: energies swept densely
// through x = ±37 and down to where ln(exp(x) + 1) first differs from them
// (x ≈ −36.74 and below 34), on rows raising b to 1, 2, 1/2 and 1.5.
TEST(UbfEps2Asymptotes, SweptThroughTheShortcutGiveTheModelsValue) {
    const double eg = 3.0, s = 30.0;
    const std::vector<double> rows = {
        eg, 4.0, s, 20.0, 1.0, 1.0,  //
        eg, 2.0, s, 10.0, 0.4, 2.0,  //
        eg, 5.0, s, 30.0, 2.0, 0.5,  //
        eg, 3.5, s, 15.0, 0.8, 1.5,
    };
    std::vector<double> energies;
    for (const double x0 : {-40.0, 30.0})
        for (std::size_t k = 0; k <= 4000; ++k) energies.push_back(eg + (x0 + 22.0 * static_cast<double>(k) / 4000.0) / s);
    // The energies next to x = ±37 and ±36.74, one spacing at a time.
    for (const double x0 : {-37.0, 37.0, -36.7368005696771, 36.7368005696771}) {
        double e = eg + x0 / s;
        for (int k = 0; k < 64; ++k) e = std::nextafter(e, 0.0);
        for (int k = 0; k < 128; ++k, e = std::nextafter(e, 10.0)) energies.push_back(e);
    }
    for (std::size_t r = 1; r <= 4; ++r) expect_bitwise(energies, Table(rows.data(), r, 6));
}

INSTANTIATE_TEST_SUITE_P(Rows, UbfEps2, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
