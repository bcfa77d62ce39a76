// The built-in CIE tables, which Python cannot reach yet (the synthesis colour
// targets read them): published spot values, the perfect-reflector white,
// one value under concurrent first use, and the row versions of the core
// conversions that native callers use.
#include <gtest/gtest.h>
#include <cmath>

#include <thread>
#include <vector>

#include "color/bradford.hpp"
#include "color/common.hpp"
#include "color/composites.hpp"
#include "color/oklab_xyz.hpp"
#include "color/tables.hpp"
#include "core/error.hpp"

using namespace orvenna;
using color::Vec3;

TEST(ColorDefaultTables, GridsAndPublishedSpotValues) {
    const auto& t = color::tables::default_tables();
    ASSERT_EQ(t.cmf_wavelengths.size(), 471u);
    ASSERT_EQ(t.cmf_xyz.size(), 471u);
    ASSERT_EQ(t.d65_wavelengths.size(), 531u);
    ASSERT_EQ(t.d65_values.size(), 531u);
    for (std::size_t i = 0; i < 471; ++i) ASSERT_EQ(t.cmf_wavelengths[i], 360.0 + i);
    for (std::size_t i = 0; i < 531; ++i) ASSERT_EQ(t.d65_wavelengths[i], 300.0 + i);

    // CIE 1931 2-degree observer at 555 nm; z̄ vanishes from 650 nm on.
    const Vec3 at555 = t.cmf_xyz[555 - 360];
    EXPECT_EQ(at555[0], 0.5120501);
    EXPECT_EQ(at555[1], 1.0);
    EXPECT_EQ(at555[2], 0.005749999);
    for (std::size_t i = 650 - 360; i < 471; ++i) EXPECT_EQ(t.cmf_xyz[i][2], 0.0) << 360 + i;
    // D65, relative to 100 at 560 nm.
    EXPECT_EQ(t.d65_values[0], 0.0341);
    EXPECT_EQ(t.d65_values[560 - 300], 100.0);
    EXPECT_EQ(t.d65_values[530], 60.3125);
}

TEST(ColorDefaultTables, PerfectReflectorUnderD65) {
    const auto& t = color::tables::default_tables();
    Vec3 w{0, 0, 0};
    for (std::size_t i = 0; i < t.cmf_xyz.size(); ++i) {
        const double s = t.d65_values[i + 60];  // 360 nm is D65's row 60
        for (int c = 0; c < 3; ++c) w[c] += s * t.cmf_xyz[i][c];
    }
    EXPECT_NEAR(w[0] / w[1], 0.95047, 2e-5);
    EXPECT_NEAR(w[2] / w[1], 1.08883, 2e-5);
}

TEST(ColorDefaultTables, OneValueUnderConcurrentFirstUse) {
    std::vector<const color::tables::DefaultTables*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &color::tables::default_tables(); });
    for (auto& th : threads) th.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(ColorRows, ConvertAsManyRowsAsBothSidesHold) {
    const std::vector<Vec3> in{{0.2, 0.3, 0.4}, {0.5, 0.5, 0.5}, {0.9, 0.1, 0.05}};
    std::vector<Vec3> out(2, Vec3{-1, -1, -1});
    color::xyz_to_lab(in, color::D65_WHITE, out);
    EXPECT_EQ(out[1], color::xyz_to_lab(in[1], color::D65_WHITE));
    std::vector<Vec3> more(4, Vec3{-1, -1, -1});
    color::oklab_xyz::xyz_to_oklab(in, more);
    EXPECT_EQ(more[2], color::oklab_xyz::xyz_to_oklab(in[2]));
    EXPECT_EQ(more[3], (Vec3{-1, -1, -1}));
    color::composites::srgb_to_lab(in, more);
    color::composites::lab_to_srgb(std::span<const Vec3>(more.data(), 3), out);
    EXPECT_NEAR(out[0][0], 0.2, 1e-4);  // the two four-decimal sRGB matrices are inverses to 1e-4
}

TEST(ColorRows, LargeLabBatchRunsOnThePoolWithTheOneRowValues) {
    // Above the parallel threshold the rows are spread over the worker pool;
    // each must still be the one-row result, and rows beyond the input untouched.
    const std::size_t n = color::PARALLEL_ROWS * 3 + 7;
    std::vector<Vec3> in(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        in[i] = {t * 1.1, (i % 3 == 0 ? 1e-3 : 1.0) * (1.0 - t), 0.5 + 0.25 * std::sin(static_cast<double>(i))};
    }
    std::vector<Vec3> out(n + 2, Vec3{-1, -1, -1});
    color::xyz_to_lab(in, color::D50_WHITE, out);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], color::xyz_to_lab(in[i], color::D50_WHITE)) << i;
    EXPECT_EQ(out[n], (Vec3{-1, -1, -1}));
    EXPECT_EQ(out[n + 1], (Vec3{-1, -1, -1}));
}

TEST(ColorBradford, OutputOfAnotherLengthIsAnInvariant) {
    const std::vector<Vec3> in(2, Vec3{0.5, 0.5, 0.5});
    std::vector<Vec3> out(1);
    EXPECT_THROW(color::bradford::adapt(in, color::D65_WHITE, color::D50_WHITE, false, out), core::InternalError);
}
