// Vectors whose elements a later pass writes: trivially copyable elements are
// left unwritten, others are still constructed.
#include <gtest/gtest.h>

#include <cstdio>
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

// AddressSanitizer tracks only the C allocator: in a sanitizer build the core's
// buffers must come from it, or an overflow of one goes unreported.
#if defined(__SANITIZE_ADDRESS__) || defined(ORVENNA_ASAN)
constexpr bool ASAN_BUILD = true;
#else
constexpr bool ASAN_BUILD = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool TSAN_BUILD = true;
#else
constexpr bool TSAN_BUILD = false;
#endif

TEST(AllocBackend, SanitizerBuildsUseTheSystemAllocator) {
    if (!ASAN_BUILD && !TSAN_BUILD) GTEST_SKIP() << "not a sanitizer build";
    EXPECT_STREQ(core::mem::backend(), "system");
}

TEST(AllocBackend, ReleaseBuildsUseMimalloc) {
    if (ASAN_BUILD || TSAN_BUILD) GTEST_SKIP() << "sanitizer build";
    EXPECT_STREQ(core::mem::backend(), "mimalloc");
}

// The read one element past a core vector's end that a sanitizer build must
// report (and end the process for).
__attribute__((noinline)) double read_past_end(const core::vec<double>& v) {
    const double* p = v.data();
    volatile std::size_t n = v.size();
    return p[n];
}

TEST(AllocBackend, HeapOverflowOfACoreBufferIsReportedUnderAddressSanitizer) {
    if (!ASAN_BUILD) GTEST_SKIP() << "not an AddressSanitizer build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            core::vec<double> v(13, 1.0);
            std::printf("%g\n", read_past_end(v));
        },
        "heap-buffer-overflow");
}
