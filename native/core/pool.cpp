#include "core/pool.hpp"

#include <cstddef>
#include <mutex>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvenna::core::pool {

std::size_t num_threads() {
    const int n = tbb::this_task_arena::max_concurrency();
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define ORVENNA_PREPARE_WORKERS 1
namespace {

// Faults in the top of a worker's stack, where loops keep their per-task
// buffers, each time the worker joins a loop: the first loops of a process
// then take no page faults there, and on later entries the pages are mapped
// and each store costs next to nothing. The workers stay where the operating
// system places them, on the CPU set they inherit from the process.
class StackWarmer final : public tbb::task_scheduler_observer {
public:
    StackWarmer() { observe(true); }

    void on_scheduler_entry(bool is_worker) override {
        if (is_worker) touch_stack();
    }

private:
    [[gnu::noinline]] static void touch_stack() {
        constexpr std::size_t kBytes = 64 * 1024, kPage = 4096;
        unsigned char area[kBytes];
        for (std::size_t i = 0; i < kBytes; i += kPage) area[i] = 0;
        asm volatile("" : : "r"(area) : "memory");  // the stores stay
    }
};

// Room a worker needs beside its stack before it can take a task: its
// thread-local data and the scheduler's per-thread records.
constexpr std::size_t kWorkerBookkeeping = std::size_t{1} << 20;

// The scheduler maps each worker's stack when it starts the worker, mostly
// from other workers, where a failure cannot be reported and ends the
// process. So before the first loop starts them, the address space must have
// room for all of them; when it has not (a cap on the address space), the
// loop fails here with OutOfMemory on the calling thread. The probe is a
// reservation of address space only, given back at once.
void check_room_for_workers() {
    const std::size_t workers = num_threads() - 1;
    const std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    const std::size_t bytes = workers * (stack + kWorkerBookkeeping);
    void* probe = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) throw OutOfMemory(bytes);
    munmap(probe, bytes);
}

}  // namespace
#endif

void prepare() {
#if defined(ORVENNA_PREPARE_WORKERS)
    static std::once_flag once;
    std::call_once(once, [] {  // a throw leaves it to the next loop
        if (num_threads() < 2) return;
        check_room_for_workers();
        // The scheduler's state for this thread first (isolate sets it up and
        // starts no worker): an observer that has to set it up itself and
        // runs out of memory there is left half registered, and destroying
        // it then crashes.
        tbb::this_task_arena::isolate([] {});
        static StackWarmer warmer;  // observes for the life of the process
    });
#endif
}

}  // namespace orvenna::core::pool
