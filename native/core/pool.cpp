#include "core/pool.hpp"

#include <atomic>
#include <chrono>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

namespace orvenna::core::pool {

std::size_t num_threads() {
    const int n = tbb::this_task_arena::max_concurrency();
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

#if !defined(__SANITIZE_THREAD__)
namespace {

// oneTBB starts its workers lazily, a few at a time as parallel work
// appears, and a worker that finds no work goes back to sleep. A loop of
// about a millisecond (one solve of a mid-sized grid) ends before the last
// workers have started, so the first calls of a process run on a fraction of
// the machine until enough loops have passed. Holding one loop open until
// every worker has taken a task of it starts them all at once; from then on a
// loop only wakes workers that exist. On a machine busy with other work some
// workers may not get a processor soon: the gathering gives up when no worker
// has arrived for a while, or after a short total, and the stragglers start
// with a later loop.
constexpr auto kGatherStall = std::chrono::microseconds(300);
constexpr auto kGatherTotal = std::chrono::microseconds(3000);

void gather_workers() {
    using clock = std::chrono::steady_clock;
    const std::size_t n = num_threads();
    if (n < 2) return;
    const auto t0 = clock::now();
    const auto ticks = [t0] { return (clock::now() - t0).count(); };
    const auto stall = std::chrono::duration_cast<clock::duration>(kGatherStall).count();
    const auto total = std::chrono::duration_cast<clock::duration>(kGatherTotal).count();
    std::atomic<std::size_t> arrived{0};
    std::atomic<clock::rep> last_arrival{0};
    // One task per thread (grain 1, never merged); each waits for the others,
    // so no thread can take two of them while another thread is still missing.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const tbb::blocked_range<std::size_t>&) {
            last_arrival.store(ticks(), std::memory_order_relaxed);
            arrived.fetch_add(1, std::memory_order_acq_rel);
            while (arrived.load(std::memory_order_acquire) < n) {
                const auto now = ticks();
                if (now > total || now - last_arrival.load(std::memory_order_relaxed) > stall) break;
                std::this_thread::yield();
            }
        },
        tbb::simple_partitioner());
}

}  // namespace
#endif

void start() {
#if !defined(__SANITIZE_THREAD__)
    // Once per process, by the first caller. The others never wait for it: a
    // loop may start inside a task of another loop, on a worker or on the
    // gathering thread itself (which runs other tasks while its gathering
    // loop waits), and a worker blocked outside the pool could never take the
    // task the gathering waits for. They run their loop on the workers that
    // are up, as before the gathering.
    enum : int { kIdle, kGathering, kStarted };
    static std::atomic<int> state{kIdle};
    if (state.load(std::memory_order_acquire) == kStarted) return;
    int expected = kIdle;
    if (!state.compare_exchange_strong(expected, kGathering, std::memory_order_acq_rel)) return;
    gather_workers();
    state.store(kStarted, std::memory_order_release);
#endif
}

}  // namespace orvenna::core::pool
