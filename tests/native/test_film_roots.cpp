// The root switch of the films of a block (optics::FilmRoots) against a plain
// statement of its rule: the films of a run of one index take the decaying
// root when k0 d Im(n cos) < -kMaxGrowth over the run's summed thickness d,
// or when Im(n cos) < 0 and the interface in front of the run or behind it
// is rough. The helper skips the run's own sum where the block's total
// thickness and roughness already rule a reversal out; that shortcut must
// never change an answer.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "smatrix/optics/kernels.hpp"

using namespace orvenna;
using core::cplx;
namespace optics = smatrix::optics;

namespace {

// Rows start..end of a block; films are the rows strictly between.
struct Block {
    std::vector<cplx> row;
    std::vector<double> d;
    std::size_t start, end;
    std::vector<char> rough = std::vector<char>(row.size(), 0);  // the interface in front of each row
    bool operator()(std::size_t j) const { return rough[j] != 0; }
};

// The rule without any shortcut: at the first row of a run, the run's sum.
std::vector<bool> plain_rule(const Block& b, double k0, const std::vector<double>& ncos_im) {
    std::vector<bool> out(b.row.size(), false);
    bool reverse = false;
    for (std::size_t j = b.start + 1; j < b.end; ++j) {
        if (j == b.start + 1 || b.row[j] != b.row[j - 1]) {
            double d = 0.0;
            std::size_t k = j;
            for (; k < b.end && b.row[k] == b.row[j]; ++k)
                if (optics::has_phase(b.d[k])) d += optics::film_thickness(b.d[k]);
            reverse = (k0 * d) * ncos_im[j] < -optics::kMaxGrowth || (ncos_im[j] < 0.0 && (b(j) || b(k)));
        }
        out[j] = reverse;
    }
    return out;
}

std::vector<bool> helper(const Block& b, double k0, const std::vector<double>& ncos_im, bool complex_s = true) {
    std::vector<bool> out(b.row.size(), false);
    const optics::FilmRoots roots(complex_s, b.d, b.start, b.end, [&b](std::size_t j) { return b(j); });
    bool reverse = false;
    for (std::size_t j = b.start + 1; j < b.end; ++j) out[j] = roots.next(b.row.data(), k0, j, ncos_im[j], reverse);
    return out;
}

}  // namespace

TEST(FilmRoots, ShortcutNeverChangesTheRule) {
    std::mt19937_64 gen(20261215);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double specials[] = {0.0, -0.0, 1e-13, -5.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()};
    int reversed = 0, kept = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const std::size_t n = 3 + gen() % 9;
        Block b{std::vector<cplx>(n), std::vector<double>(n), gen() % 2, n - 1 - gen() % 2};
        const cplx mats[3] = {{1.9, 0.01}, {2.4, 0.002}, {1.46, 0.0}};
        std::vector<double> im_of(3);
        for (double& x : im_of) x = (gen() % 8 ? -1.0 : 1.0) * std::pow(10.0, -6.0 + 6.0 * u(gen));  // Im(n cos)
        // A smooth block in one trial of three, else a rough interface in front of one row of four.
        const bool smooth = trial % 3 == 0;
        std::vector<double> ncos_im(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t m = gen() % 3;
            b.row[j] = mats[m];
            ncos_im[j] = im_of[m];
            b.d[j] = gen() % 10 == 0 ? specials[gen() % 6] : std::pow(10.0, 8.0 * u(gen));
            b.rough[j] = !smooth && gen() % 4 == 0;
        }
        const double k0 = optics::kTwoPi / (300.0 + 900.0 * u(gen));
        const auto want = plain_rule(b, k0, ncos_im);
        ASSERT_EQ(helper(b, k0, ncos_im), want) << "trial " << trial;
        for (std::size_t j = b.start + 1; j < b.end; ++j) (want[j] ? reversed : kept)++;
    }
    // Both answers are well represented.
    EXPECT_GT(reversed, 5000);
    EXPECT_GT(kept, 5000);
}

TEST(FilmRoots, RealInvariantReversesNothing) {
    Block b{{{1.5, 0.05}, {2.4, 0.01}, {1.0, 0.0}}, {0.0, 1e9, 0.0}, 0, 2};
    const std::vector<double> ncos_im = {0.0, -0.01, 0.0};
    EXPECT_TRUE(helper(b, 0.01, ncos_im)[1]);
    EXPECT_FALSE(helper(b, 0.01, ncos_im, false)[1]);
    b.d[1] = 1.0;
    b.rough[2] = 1;
    EXPECT_TRUE(helper(b, 0.01, ncos_im)[1]);
    EXPECT_FALSE(helper(b, 0.01, ncos_im, false)[1]);
}

TEST(FilmRoots, RoughFaceReversesAGrowingRunOfAnyThickness) {
    // Rows: entrance, two films of one index (a run), a third film, exit.
    Block b{{{1.5, 0.05}, {2.4, 0.01}, {2.4, 0.01}, {1.46, 0.0}, {1.0, 0.0}}, {0.0, 3.0, 0.0, 5.0, 0.0}, 0, 4};
    const std::vector<double> growing = {0.0, -0.01, -0.01, -0.02, 0.0};
    EXPECT_EQ(helper(b, 0.01, growing), (std::vector<bool>(5, false)));
    b.rough[3] = 1;  // behind the run, in front of the third film: both reverse
    EXPECT_EQ(helper(b, 0.01, growing), (std::vector<bool>{false, true, true, true, false}));
    b.rough[3] = 0;
    b.rough[2] = 1;  // inside the run (between rows of one index): nothing
    EXPECT_EQ(helper(b, 0.01, growing), (std::vector<bool>(5, false)));
    b.rough[4] = 1;  // the third film's back face
    EXPECT_EQ(helper(b, 0.01, growing), (std::vector<bool>{false, false, false, true, false}));
    const std::vector<double> decaying = {0.0, 0.01, 0.01, 0.0, 0.0};  // a decaying or real root stays
    EXPECT_EQ(helper(b, 0.01, decaying), (std::vector<bool>(5, false)));
}
