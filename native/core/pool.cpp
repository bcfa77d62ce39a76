#include "core/pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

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
namespace {

// Where the kernel puts the workers. They are created by each other, several
// at once, and after an idle spell they are woken by each other, several at
// once: two of them can land on one CPU (on a virtual machine a halted CPU
// does not count as idle when a woken thread looks for one). The two then
// share that CPU, each loop waits for their halves, and the kernel separates
// them only after tens of milliseconds of load (a thread that never sleeps is
// not re-placed on wake-up and counts as cache-hot for the balancer).
//
// So every thread that runs a loop's chunk notes its CPU, and a worker that
// finds another thread on its CPU moves once to its home (the k-th CPU of its
// set after the one the pool was started from) and gets its CPU set back at
// once: nothing stays pinned, and the kernel moves it as usual from there.
// The check is a CPU number read per chunk.
class Placement final : public tbb::task_scheduler_observer {
public:
    Placement() : records_(2 * num_threads()) { observe(true); }

    void on_scheduler_entry(bool is_worker) override {
        if (!is_worker) return;
        if (home_ == kNoHome) {
            home_ = home_of(next_worker_.fetch_add(1, std::memory_order_relaxed));
            touch_stack();
        }
        settle();
    }

    void on_scheduler_exit(bool is_worker) override {
        if (is_worker && slot_ < records_.size()) records_[slot_].cpu.store(-1, std::memory_order_relaxed);
    }

    void settle() noexcept {
        if (slot_ == kNoSlot) slot_ = next_slot_.fetch_add(1, std::memory_order_relaxed);
        if (slot_ >= records_.size()) return;
        int cpu = sched_getcpu();
        if (home_ >= 0 && home_ != cpu && shared(cpu) && move_home()) cpu = home_;
        auto& mine = records_[slot_].cpu;
        if (mine.load(std::memory_order_relaxed) != cpu) mine.store(cpu, std::memory_order_relaxed);
    }

private:
    static constexpr int kNoHome = -2;  // not a worker, or not yet seen; -1: a worker without a home
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
    static thread_local int home_;
    static thread_local std::size_t slot_;
    static thread_local std::chrono::steady_clock::time_point last_move_;
    static constexpr std::chrono::milliseconds kMoveEvery{5};

    struct alignas(64) Record {
        std::atomic<int> cpu{-1};
    };

    // Faults in the top of the worker's stack, where loops keep their
    // per-task buffers, before the first loop runs there.
    [[gnu::noinline]] static void touch_stack() {
        constexpr std::size_t kBytes = 64 * 1024, kPage = 4096;
        unsigned char area[kBytes];
        for (std::size_t i = 0; i < kBytes; i += kPage) area[i] = 0;
        asm volatile("" : : "r"(area) : "memory");  // the stores stay
    }

    // The k-th CPU of this thread's set after the starter's, or -1.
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

    bool shared(int cpu) const {
        for (std::size_t j = 0; j < records_.size(); ++j)
            if (j != slot_ && records_[j].cpu.load(std::memory_order_relaxed) == cpu) return true;
        return false;
    }

    // Moves to the home CPU if the thread's set still holds it, at most once
    // in kMoveEvery: on a machine busier than the pool, where the kernel keeps
    // putting threads together, a worker does not keep moving.
    static bool move_home() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_move_ < kMoveEvery) return false;
        last_move_ = now;
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) != 0 || !CPU_ISSET(home_, &set)) return false;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(home_, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
        sched_setaffinity(0, sizeof set, &set);
        return true;
    }

    const int starter_cpu_ = std::max(sched_getcpu(), 0);
    std::vector<Record> records_;
    std::atomic<std::size_t> next_worker_{0}, next_slot_{0};
};

thread_local int Placement::home_ = Placement::kNoHome;
thread_local std::size_t Placement::slot_ = Placement::kNoSlot;
thread_local std::chrono::steady_clock::time_point Placement::last_move_{};

std::atomic<Placement*> placement{nullptr};

}  // namespace

void detail::settle() noexcept {
    if (Placement* p = placement.load(std::memory_order_acquire)) p->settle();
}
#endif

void start_workers() {
#if !defined(__SANITIZE_THREAD__)
    static std::once_flag once;
    std::call_once(once, [] {
        if (num_threads() < 2) return;
#if defined(__linux__)
        static Placement observer;  // for the life of the process
        placement.store(&observer, std::memory_order_release);
#endif
        // An empty task of the calling thread's arena: the scheduler answers
        // it by starting its workers.
        tbb::this_task_arena::enqueue([] {});
    });
#endif
}

}  // namespace orvenna::core::pool
