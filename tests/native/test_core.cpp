// Native pieces Python cannot reach directly: message number formatting, the
// pool's ordering and its start when memory runs out, and sanitising an
// absorbing ambient.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "core/format.hpp"
#include "core/pool.hpp"
#include "smatrix/optics/incident_medium.hpp"
#include "smatrix/solver/solver.hpp"

using namespace orvenna;

TEST(Format, ShortestRoundTripWithoutExponent) {
    const std::pair<double, const char*> cases[] = {
        {400.0, "400"}, {1e-4, "0.0001"}, {-0.0, "-0"}, {2.0, "2"}, {1.5, "1.5"}, {0.1, "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
        {1e21, "1000000000000000000000"}, {0.49999999999999994, "0.49999999999999994"},
        {1.0000000000000002e22, "10000000000000002000000"}, {-1.2345678901234567e30, "-1234567890123456700000000000000"},
        {9007199254740994.0, "9007199254740994"}, {123.5, "123.5"}, {0.0, "0"}};
    for (auto [x, want] : cases) EXPECT_EQ(core::fmt::shortest(x), want) << x;
}

TEST(Format, ExponentAndFixedAndComplex) {
    EXPECT_EQ(core::fmt::exponent(0.02), "2e-2");
    EXPECT_EQ(core::fmt::exponent(1.5e-3), "1.5e-3");
    EXPECT_EQ(core::fmt::exponent(1500.0), "1.5e3");
    EXPECT_EQ(core::fmt::exponent(1500.0, true), "1.5e+3");
    EXPECT_EQ(core::fmt::exponent_fixed(12345.0, 2), "1.23e4");
    EXPECT_EQ(core::fmt::exponent_fixed(9.9951, 2), "1.00e1");  // rounding carries into the exponent
    EXPECT_EQ(core::fmt::exponent_fixed(-0.0, 2), "-0.00e0");
    EXPECT_EQ(core::fmt::exponent(5e-324), "5e-324");
    EXPECT_EQ(core::fmt::exponent(1.7976931348623157e308), "1.7976931348623157e308");
    EXPECT_EQ(core::fmt::fixed(2.0 / 3.0, 4), "0.6667");
    EXPECT_EQ(core::fmt::complex({1.5, 0.02}), "1.5+0.02i");
    EXPECT_EQ(core::fmt::complex({1.2, -0.02}), "1.2-0.02i");
    EXPECT_EQ(core::fmt::quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    EXPECT_EQ(core::fmt::format("{} of {} at {}", 2, std::size_t{3}, 0.5), "2 of 3 at 0.5");
}

TEST(Format, ComplexWithNaNImaginaryPartReadsPlusNaN) {
    // 0/0 gives a NaN with its sign bit set on x86-64; the text must not
    // depend on how the NaN was made.
    volatile double zero = 0.0;
    const double made = zero / zero;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(core::fmt::complex({1.0, made}), "1+NaNi");
    EXPECT_EQ(core::fmt::complex({1.0, -nan}), "1+NaNi");
    EXPECT_EQ(core::fmt::complex({1.0, nan}), "1+NaNi");
    EXPECT_EQ(core::fmt::complex({-nan, -0.5}), "NaN-0.5i");
    const core::cplx row[] = {{1.5, -nan}, {1.0, -0.25}};
    auto r = smatrix::optics::sanitize_incident_index(row);
    ASSERT_TRUE(r.has_value());
    const std::string head = "absorbing at 2 of 2 wavelengths (first at index 0: 1.5+NaNi; largest |Im(n)| = 2.5e-1).";
    EXPECT_NE(r->second.find(head), std::string::npos) << r->second;
}

TEST(Pool, MapKeepsIndexOrderAndNests) {
    auto out = core::pool::parallel_map<double>(100000, 1, [](std::size_t i) {
        auto inner = core::pool::parallel_map<double>(4, 1, [i](std::size_t j) { return double(i * 4 + j); });
        return inner[3];
    });
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], double(i * 4 + 3));
    EXPECT_GE(core::pool::num_threads(), 1u);
}

TEST(Pool, FirstUseFromSeveralThreadsAtOnce) {
    // Each test runs in a process of its own, so these loops are the pool's
    // first use, from several threads at once: every loop still collects in
    // index order.
    std::vector<std::thread> callers;
    std::vector<int> ok(6, 0);
    for (std::size_t c = 0; c < ok.size(); ++c)
        callers.emplace_back([c, &ok] {
            auto out = core::pool::parallel_map<double>(50000, 2, [c](std::size_t i) { return double(i + c); });
            bool same = out.size() == 50000;
            for (std::size_t i = 0; same && i < out.size(); ++i) same = out[i] == double(i + c);
            ok[c] = same ? 1 : 0;
        });
    for (auto& t : callers) t.join();
    for (std::size_t c = 0; c < ok.size(); ++c) EXPECT_EQ(ok[c], 1) << c;
    int left = 0, right = 0;
    core::pool::join([&] { left = 1; }, [&] { right = 2; });
    EXPECT_EQ(left + right, 3);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The pool's first start under an address-space cap. The heap is filled
// under a cap, then given back a block at a time, with a loop tried after
// each: the first loops run out of memory at the allocations of the pool's
// start in turn (with the heap full, the cap leaves room for no worker, and
// the pool is its own one-slot arena), and each must leave the start to the
// next loop. A start that waits for ever ends the run by the alarm.
static void start_pool_after_running_out_of_memory() {
    alarm(30);
    (void)core::pool::parallel_map<double>(64, 1000, [](std::size_t i) { return double(i); });  // serial
    std::vector<void*> blocks;
    blocks.reserve(std::size_t{1} << 14);  // room for 256 MiB of blocks
    struct rlimit uncapped {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &uncapped), 0);
    long pages = 0;
    {
        FILE* statm = std::fopen("/proc/self/statm", "r");
        ASSERT_NE(statm, nullptr);
        ASSERT_EQ(std::fscanf(statm, "%ld", &pages), 1);
        std::fclose(statm);
    }
    const struct rlimit capped {static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)) + (rlim_t{16} << 20),
                                uncapped.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    while (blocks.size() < blocks.capacity()) {
        void* block = std::malloc(16384);
        if (block == nullptr) break;
        blocks.push_back(block);
    }
    const bool filled = blocks.size() < blocks.capacity();
    int failures = 0;
    bool ran = false;
    while (!ran && !blocks.empty()) {
        std::free(blocks.back());
        blocks.pop_back();
        try {
            ran = core::pool::parallel_map<double>(64, 2, [](std::size_t i) { return double(i); })[63] == 63.0;
        } catch (const std::bad_alloc&) {
            ++failures;
        }
    }
    for (void* block : blocks) std::free(block);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &uncapped), 0);
    alarm(0);
    EXPECT_TRUE(filled);
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(ran);
    auto out = core::pool::parallel_map<double>(100000, 2, [](std::size_t i) { return double(i); });
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], double(i));
}
#endif

TEST(Pool, StartsOnALaterLoopWhereverItsStartRanOutOfMemory) {
#if !defined(__linux__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs an address-space cap the allocator honours";
#else
    // It must be the pool's first start: the "threadsafe" style runs it in a
    // fresh process of this binary, whatever ran before it in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_pool_after_running_out_of_memory();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST(SanitizeIncidentIndex, DropsAbsorptionAndDescribesIt) {
    const core::cplx row[] = {{1.0, 0.0}, {1.0, 0.01}, {1.2, -0.02}};
    auto r = smatrix::optics::sanitize_incident_index(row);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->first.size(), 3u);
    EXPECT_EQ(r->first[1], core::cplx(1.0, 0.0));
    EXPECT_EQ(r->first[2], core::cplx(1.2, 0.0));
    const std::string head =
        "the incident medium (layer 0) is absorbing at 2 of 3 wavelengths (first at index 1: 1+0.01i; largest "
        "|Im(n)| = 2e-2). Its absorption";
    EXPECT_EQ(r->second.substr(0, head.size()), head);
    EXPECT_NE(r->second.find("fully supported) if you need it carried."), std::string::npos);
}

TEST(SanitizeIncidentIndex, TransparentAmbientGivesNothing) {
    const core::cplx row[] = {{1.0, 0.0}, {1.33, 0.0}};
    EXPECT_FALSE(smatrix::optics::sanitize_incident_index(row).has_value());
    const core::cplx nan_row[] = {{1.0, std::nan("")}};
    EXPECT_TRUE(smatrix::optics::sanitize_incident_index(nan_row).has_value());
}

TEST(Solver, LayoutSinesAndFlatCache) {
    using smatrix::solver::Solver;
    const double wl[] = {500, 510, 520, 530, 540};
    const double ang[] = {0.0, 30.0};
    core::vec<core::cplx> layer_major;
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 5; ++k) layer_major.push_back({1.0 + j, 0.01 * k});
    auto s = Solver::from_raw(wl, ang, false, layer_major, 3, {}, {}, {}, {}, 0);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->index_row(1)[0], core::cplx(1.0, 0.01));  // ambient, second wavelength
    EXPECT_EQ(s->index_row(4)[2], core::cplx(3.0, 0.04));
    EXPECT_EQ(s->sin_theta()[1], 0.49999999999999994);
    EXPECT_EQ(s->inv_index_row(0)[0], core::cplx(1.0, 0.0));

    const double one_wl[] = {500};
    const core::cplx idx[] = {{1.5, 0.1}, {1.0, 0.0}};
    auto t = Solver::from_raw(one_wl, ang, true, idx, 2, {}, {}, {}, {}, 0);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->sin_theta()[1], std::sin(30.0));
    auto flat = t->flat_cache();
    ASSERT_EQ(flat.size(), 4u);
    EXPECT_EQ(flat[0], 1.5);
    EXPECT_EQ(flat[1], 0.1);
    EXPECT_EQ(flat[2], 1.0);
    EXPECT_EQ(flat[3], 0.0);
    EXPECT_EQ(t->flat_cache().data(), flat.data());
}

TEST(Solver, FlatCacheBuiltOnceUnderConcurrentFirstUse) {
    using smatrix::solver::Solver;
    const double wl[] = {500, 600, 700};
    const double ang[] = {0.0};
    const core::cplx idx[] = {{1.0, 0.0}, {2.0, 0.5}, {1.5, 0.0}};
    auto s = Solver::from_raw(wl, ang, false, idx, 3, {}, {}, {}, {}, 0);
    ASSERT_TRUE(s.has_value());
    std::vector<const double*> seen(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < static_cast<int>(seen.size())) {
            }
            seen[t] = s->flat_cache().data();
        });
    for (auto& t : threads) t.join();
    for (const double* p : seen) EXPECT_EQ(p, seen[0]);
    auto flat = s->flat_cache();
    ASSERT_EQ(flat.size(), 18u);
    EXPECT_EQ(flat[2 * (1 * 3 + 1) + 1], 0.5);  // layer 1 at the second wavelength, imaginary part
}

TEST(Solver, FlatConstructorMessages) {
    using smatrix::solver::Solver;
    const double wl[] = {500, 600};
    const double sines[] = {0.0};
    const double cache[7] = {};
    const double th[2] = {}, rv[2] = {};
    const std::int32_t fl[2] = {}, rt[2] = {};
    auto r = Solver::from_wav_major_flat(wl, sines, cache, 2, th, fl, rt, rv, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "index cache length 7 must equal n_layers (2) x n_wavs (2) x 2");
    auto e = Solver::from_wav_major_flat({}, sines, {}, 2, th, fl, rt, rv, 0);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), "wavelengths must be non-empty");
    auto v = Solver::validate(1, 1, 2, 3, 2, 2, 2, 2, 0);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), "indices length 3 must equal n_layers (2) \u00d7 n_wavs (1)");
}
