// The width below which a feature of a Kramers-Kronig model's eps2 gets a
// fine window, as the planner sets it from the height of eps2 about the
// feature. The grid's error on a feature of width w and height h is about
// h·(step/w)⁴ and linear in eps2: a row's feature is measured by that row's
// own share of eps2, however tall the other rows make the sum, and a feature
// every row shares by the sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "materials/kk.hpp"

using namespace orvenna;
using namespace orvenna::materials;

namespace {

struct HeightCase {
    const char* name;
    std::size_t row;    // kk::SHARED or a row index
    double sum, own;    // eps2 of all rows, and of the feature's row, about the feature
    double want_scale;  // the threshold as a multiple of the base width
};

// (h/NARROW_HEIGHT)^(1/4) between 1 and 4: 1000/5 gives 200^(1/4) ≈ 3.76.
const double TALL = std::sqrt(std::sqrt(1000.0 / kk::NARROW_HEIGHT));

const HeightCase kCases[] = {
    {"row_feature_low_beside_tall_rows_keeps_the_base_width", 0, 1000.0, 1.0, 1.0},
    {"row_feature_tall_on_its_own_widens", 2, 1000.0, 1000.0, TALL},
    {"row_feature_taller_than_the_sum_widens_by_its_own_height", 1, 1.0, 1000.0, TALL},
    {"shared_feature_widens_by_the_sum", kk::SHARED, 1000.0, 1.0, TALL},
    {"shared_feature_low_keeps_the_base_width", kk::SHARED, 1.0, 1000.0, 1.0},
};

void PrintTo(const HeightCase& c, std::ostream* os) { *os << c.name; }

class FeatureHeight : public testing::TestWithParam<HeightCase> {};

TEST_P(FeatureHeight, ThresholdFollowsTheHeightOfTheFeaturesOwnShare) {
    const HeightCase& c = GetParam();
    const core::vec<double> grid = kk::energy_grid();
    const core::vec<double> eps2_grid(grid.size(), c.sum);
    // A feature 0.5 eV wide at 3 eV: inside the widths whose threshold
    // depends on the height (NARROW_PEAK to four times that).
    const kk::Feature f{3.0, 0.5, kk::NARROW_PEAK, c.row};
    const kk::PeakTerms sharp({}, {});
    std::vector<std::size_t> asked_rows;
    std::vector<double> asked_at;
    auto own = [&](std::size_t row, const core::vec<double>& at) {
        asked_rows.push_back(row);
        asked_at.assign(at.begin(), at.end());
        return core::vec<double>(at.size(), c.own);
    };
    const core::vec<kk::Feature> out = kk::window_features(std::span<const kk::Feature>(&f, 1), {}, sharp, grid,
                                                           eps2_grid, own);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].narrow, kk::NARROW_PEAK * c.want_scale);
    if (c.row == kk::SHARED) {
        EXPECT_TRUE(asked_rows.empty());
    } else {
        // The row's own share, at the grid's points within three widths of the feature.
        ASSERT_EQ(asked_rows, std::vector<std::size_t>{c.row});
        const kk::GridSpan span = kk::height_span(f);
        ASSERT_EQ(asked_at.size(), span.last - span.first + 1);
        EXPECT_EQ(asked_at.front(), grid[span.first]);
        EXPECT_EQ(asked_at.back(), grid[span.last]);
        EXPECT_LE(asked_at.front(), f.at - 3.0 * f.width);
        EXPECT_GE(asked_at.back(), f.at + 3.0 * f.width);
    }
}

INSTANTIATE_TEST_SUITE_P(KkWindowFeatures, FeatureHeight, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HeightCase>& info) { return std::string(info.param.name); });

struct SpanCase {
    const char* name;
    kk::Feature f;
};

// Features whose threshold does not depend on the height: no eps2 is read for them.
const SpanCase kNoHeight[] = {
    {"narrower_than_the_base_width", {3.0, 0.2, kk::NARROW_PEAK, 0}},
    {"four_base_widths_or_wider", {3.0, 4.0 * kk::NARROW_PEAK, kk::NARROW_PEAK, 0}},
    {"below_the_low_band_core", {0.4, 0.5, kk::NARROW_PEAK, 0}},
    {"nan_energy", {std::nan(""), 0.5, kk::NARROW_PEAK, 0}},
    {"above_the_grid", {200.0, 0.5, kk::NARROW_PEAK, 0}},
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class FeatureWithoutHeight : public testing::TestWithParam<SpanCase> {};

TEST_P(FeatureWithoutHeight, KeepsItsBaseWidthAndReadsNoEps2) {
    const SpanCase& c = GetParam();
    const core::vec<double> grid = kk::energy_grid();
    const core::vec<double> eps2_grid(grid.size(), 1000.0);
    const kk::PeakTerms sharp({}, {});
    std::size_t asked = 0;
    auto own = [&](std::size_t, const core::vec<double>& at) {
        ++asked;
        return core::vec<double>(at.size(), 1000.0);
    };
    const core::vec<kk::Feature> out = kk::window_features(std::span<const kk::Feature>(&c.f, 1), {}, sharp, grid,
                                                           eps2_grid, own);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].narrow, kk::NARROW_PEAK);
    EXPECT_EQ(asked, 0u);
}

INSTANTIATE_TEST_SUITE_P(KkWindowFeatures, FeatureWithoutHeight, testing::ValuesIn(kNoHeight),
                         [](const testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

}  // namespace
