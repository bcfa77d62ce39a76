#include "core/pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace orvenna::core::pool {

std::size_t num_threads() {
    const tbb::task_arena* sized = detail::sized_arena();
    const int n = sized != nullptr ? sized->max_concurrency() : tbb::this_task_arena::max_concurrency();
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

// Address space a worker takes beside its stack: its thread-local data and
// the scheduler's per-thread records, and the malloc arena its first
// allocation creates, 64 MiB carved out of a 128 MiB mapping.
constexpr std::size_t kWorkerBookkeeping = std::size_t{1} << 20;
constexpr std::size_t kMallocArenaMapping = std::size_t{128} << 20;

// Address space in use (the first field of /proc/self/statm, in pages), or 0
// when it cannot be read.
std::size_t address_space_in_use() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    std::size_t pages = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + (text[i] - '0');
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// How many of `workers` the address space has room for. The scheduler maps
// each worker's stack when it starts the worker, mostly from other workers,
// where a failure cannot be reported and ends the process; and a worker
// already running may take its malloc arena from the room a later stack
// needs. So under a cap on the address space the pool is sized to the workers
// whose stacks and arenas all fit in what the cap leaves.
std::size_t workers_with_room(std::size_t workers) {
    struct rlimit cap {};
    if (getrlimit(RLIMIT_AS, &cap) != 0 || cap.rlim_cur == RLIM_INFINITY) return workers;
    const std::size_t used = address_space_in_use();
    if (used == 0) return workers;
    if (used >= cap.rlim_cur) return 0;
    const std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    return std::min(workers, (cap.rlim_cur - used) / (stack + kWorkerBookkeeping + kMallocArenaMapping));
}

std::atomic<tbb::task_arena*> g_sized_arena{nullptr};

}  // namespace
#endif

void prepare() {
#if defined(ORVENNA_PREPARE_WORKERS)
    static std::once_flag once;
    std::call_once(once, [] {  // a throw (out of memory) leaves it to the next loop
        // Workers the scheduler may start for the process, besides the caller.
        const std::size_t workers =
            std::min(static_cast<std::size_t>(tbb::info::default_concurrency()),
                     tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)) - 1;
        if (workers == 0) return;
        // The scheduler's state for this thread first (isolate sets it up and
        // starts no worker): an observer that has to set it up itself and
        // runs out of memory there is left half registered, and destroying
        // it then crashes.
        tbb::this_task_arena::isolate([] {});
        static StackWarmer warmer;  // observes for the life of the process
        const std::size_t fit = workers_with_room(workers);
        if (fit < workers) {
            // One slot kept for the calling thread: no worker at all when
            // none fits, and the loops run on the caller.
            // A fresh arena on each try: one whose initialisation ran out of
            // memory stays marked as being initialised, and a second try on
            // it would wait for ever.
            auto arena = std::make_unique<tbb::task_arena>(static_cast<int>(fit) + 1, 1);
            arena->initialize();
            g_sized_arena.store(arena.release(), std::memory_order_release);  // kept for the life of the process
        }
    });
#endif
}

namespace detail {

tbb::task_arena* sized_arena() {
#if defined(ORVENNA_PREPARE_WORKERS)
    return g_sized_arena.load(std::memory_order_acquire);
#else
    return nullptr;
#endif
}

}  // namespace detail

}  // namespace orvenna::core::pool
