// Vectors whose elements a later pass writes: trivially copyable elements are
// left unwritten, others are still constructed.
#include <gtest/gtest.h>

#include <string>

#include "core/alloc.hpp"

using namespace orvenna;

TEST(UninitVec, SizesAndConstructsWhatNeedsConstructing) {
    auto c = core::uninit_vec<core::cplx>(1000);
    EXPECT_EQ(c.size(), 1000u);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = core::cplx(double(i), 1.0);
    EXPECT_EQ(c[999], core::cplx(999.0, 1.0));
    EXPECT_TRUE(core::uninit_vec<double>(0).empty());

    auto s = core::uninit_vec<std::string>(3);
    ASSERT_EQ(s.size(), 3u);
    for (const auto& x : s) EXPECT_TRUE(x.empty());

    // Ordinary construction still value-initialises.
    core::vec<double> z(4);
    for (double x : z) EXPECT_EQ(x, 0.0);
}
