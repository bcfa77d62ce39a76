#include "core/pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace orvenna::core::pool {

std::size_t num_threads() {
    const int n = tbb::this_task_arena::max_concurrency();
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define ORVENNA_KEEP_WORKERS_TO_CPUS 1
namespace {

// Each worker keeps to a CPU of its own. Left to the kernel, workers that are
// created or woken by each other, several at once, land two on one CPU (on a
// virtual machine an idle CPU often does not count as one to wake on): the
// later one waits there for the whole loop, which waits for its chunks, and the
// kernel separates the two only after tens of milliseconds of load. Measured
// on 8 CPUs, solves 2-8 of a process took up to 1.4x their steady time and a
// solve after a pause of 10 ms about 2x; with each worker on its own CPU,
// about 1.1x both. Worker k takes the k-th CPU of its set after the one the
// first loop was started from, which stays the calling thread's. A busier
// machine then shares a worker's CPU rather than moving the worker; the others
// take over its remaining chunks.
class Placement final : public tbb::task_scheduler_observer {
public:
    Placement() { observe(true); }

    void on_scheduler_entry(bool is_worker) override {
        thread_local bool placed = false;
        if (!is_worker || placed) return;
        placed = true;
        touch_stack();
        keep_to(home_of(next_.fetch_add(1, std::memory_order_relaxed)));
    }

private:
    // Faults in the top of the worker's stack, where loops keep their
    // per-task buffers, before the first loop runs there.
    [[gnu::noinline]] static void touch_stack() {
        constexpr std::size_t kBytes = 64 * 1024, kPage = 4096;
        unsigned char area[kBytes];
        for (std::size_t i = 0; i < kBytes; i += kPage) area[i] = 0;
        asm volatile("" : : "r"(area) : "memory");  // the stores stay
    }

    // The k-th CPU of this thread's set after the starter's, or -1 when the
    // set has a single CPU.
    int home_of(std::size_t k) const {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
        const int n = CPU_COUNT(&set);
        if (n < 2) return -1;
        k %= static_cast<std::size_t>(n);
        for (int step = 1; step <= CPU_SETSIZE; ++step) {
            const int c = (starter_cpu_ + step) % CPU_SETSIZE;
            if (CPU_ISSET(c, &set) && k-- == 0) return c;
        }
        return -1;
    }

    static void keep_to(int cpu) {
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);  // on failure the worker keeps its set
    }

    const int starter_cpu_ = std::max(sched_getcpu(), 0);
    std::atomic<std::size_t> next_{0};
};

}  // namespace
#endif

void prepare() {
#if defined(ORVENNA_KEEP_WORKERS_TO_CPUS)
    static std::once_flag once;
    std::call_once(once, [] {
        if (num_threads() < 2) return;
        static Placement placement;  // observes for the life of the process
    });
#endif
}

}  // namespace orvenna::core::pool
