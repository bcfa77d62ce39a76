// Cody-Lorentz eps2 at many energies (the oscillators summed for several
// energies at once) against the model written energy by energy: above Et
// and the gap the rows' Cody factor times Lorentz oscillator summed in row
// order, below Et the Urbach tail (Et/E)·exp((E − Et)/Eu)·S with S that sum
// at Et, 0 at or below the gap, at or below 1e-9 eV and at a NaN energy.
// Every value must be the same bit for bit, whatever the energies around it
// in the array, the array's length and the number of rows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "materials/cody_lorentz.hpp"

using namespace orvenna;
using namespace orvenna::materials;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The oscillators (E0, A, Gamma, Ep), a row to a line.
const std::vector<double> kRows = {
    3.0, 40.0, 0.8, 1.0,   //
    1.9, 5.0, 0.02, 0.3,   //
    7.5, 120.0, 2.4, 2.0,  //
    2.6, 0.5, 0.3, 0.05,   //
    4.1, 60.0, 9.0, 0.7,
};
constexpr double EG = 1.6, ET = 1.9, EU = 0.07;

double lorentz_sum(const Table& osc, double x) {
    double sum = 0.0;
    for (std::size_t r = 0; r < osc.rows; ++r) {
        const double e0 = osc(r, 0), a = osc(r, 1), gamma = osc(r, 2), ep = osc(r, 3);
        const double v = (x - EG) * (x - EG);
        const double g = v / (v + ep * ep);
        const double t = x * x - e0 * e0;
        const double xg = x * gamma;
        sum += xg * (a * g) / (t * t + xg * xg);
    }
    return sum;
}

double eps2_at(const Table& osc, double e) {
    if (e >= ET) return e <= EG ? 0.0 : lorentz_sum(osc, e);
    if (e <= 1e-9 || std::isnan(e)) return 0.0;
    return std::exp((e - ET) * (1.0 / EU)) * ((ET / e) * lorentz_sum(osc, ET));
}

// Energies of every kind, unsorted, so that each block of the array mixes
// energies that take the oscillators' sum with energies that do not.
const std::vector<double> kEnergies = {2.5,  0.3, ET,  NaN,  5.0, EG,   1e-10, 1.7, 80.0, 2.0, 0.0,  3.0,
                                       1.89, 4.4, -1.0, 1.95, 0.01, 6.1, 1.91,  2.2, 7.7,  ET, 12.0, 0.9};

struct Case {
    const char* name;
    std::size_t rows;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {{"no_rows", 0}, {"one_row", 1}, {"three_rows", 3}, {"five_rows", 5}};

class CodyLorentzEps2 : public testing::TestWithParam<Case> {};

void expect_bitwise(const std::vector<double>& energies, const Table& osc) {
    const core::vec<double> got = cody_lorentz::eps2_multi(View<double>(energies.data(), energies.size()), osc, EG, ET, EU);
    ASSERT_EQ(got.size(), energies.size());
    for (std::size_t i = 0; i < energies.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(eps2_at(osc, energies[i])))
            << "energy " << energies[i] << " at " << i << " of " << energies.size();
}

TEST_P(CodyLorentzEps2, EveryLengthAndPlaceGivesTheModelsValue) {
    const Table osc(kRows.data(), GetParam().rows, 4);
    // Every length from none to past a few blocks, from every start.
    for (std::size_t start = 0; start < 4; ++start)
        for (std::size_t n = 0; start + n <= kEnergies.size(); ++n)
            expect_bitwise(std::vector<double>(kEnergies.begin() + start, kEnergies.begin() + start + n), osc);
}

TEST_P(CodyLorentzEps2, ManyEnergiesSharedOutGiveTheModelsValue) {
    const Table osc(kRows.data(), GetParam().rows, 4);
    std::vector<double> energies;
    // Mostly above Et (blocks that take the sum at once), every eleventh
    // of another kind.
    for (std::size_t k = 0; k < 3 * PARALLEL_FROM + 3; ++k)
        energies.push_back(k % 11 == 0 ? kEnergies[k % kEnergies.size()] : ET + 1e-3 * static_cast<double>(k));
    expect_bitwise(energies, osc);
}

INSTANTIATE_TEST_SUITE_P(Rows, CodyLorentzEps2, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
