// Vectors whose elements a later pass writes: trivially copyable elements are
// left unwritten, others are still constructed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Memory ranges of this process (from /proc/self/smaps) that overlap
// [begin, end), each with its VmFlags line; empty where the file is missing.
struct Mapping {
    std::uintptr_t start, end;
    std::string flags;
};

std::vector<Mapping> mappings_over(std::uintptr_t begin, std::uintptr_t end) {
    std::vector<Mapping> out;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long a = 0, b = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> a >> dash >> b && dash == '-') {
            inside = a < end && b > begin;
            if (inside) out.push_back({static_cast<std::uintptr_t>(a), static_cast<std::uintptr_t>(b), ""});
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            out.back().flags = line.substr(8);
        }
    }
    return out;
}

// Memory advised onto transparent huge pages is compacted by the kernel as it
// is first written, where huge pages are given on request only (the usual
// "madvise" setting): filling a buffer of tens of megabytes then takes several
// times as long, nearly all of it system time, as on 4 KiB pages. The core's
// buffers, small or large, take the system's default pages ("hg" among a
// mapping's VmFlags marks the advice).
TEST(AllocPages, LargeCoreBuffersAreNotAdvisedOntoHugePages) {
    if (!std::ifstream("/proc/self/smaps")) GTEST_SKIP() << "no /proc/self/smaps";
    for (std::size_t mib : {8, 9, 64, 256}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const std::size_t bytes = mib << 20;
        auto v = core::uninit_vec<double>(bytes / sizeof(double));
        v.front() = v.back() = 1.0;
        const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
        const auto found = mappings_over(begin, begin + bytes);
        ASSERT_FALSE(found.empty());
        for (const Mapping& m : found) {
            std::istringstream words(m.flags);
            std::string w;
            while (words >> w) EXPECT_NE(w, "hg") << std::hex << m.start << "-" << m.end << ":" << m.flags;
        }
    }
}
