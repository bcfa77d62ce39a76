#include "core/interrupt.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(__SANITIZE_THREAD__)
#include <oneapi/tbb/task_group.h>
#endif

namespace orvenna::core::interrupt {

namespace {
thread_local Watch* current_watch = nullptr;
thread_local bool current_polls = false;

// How long the polling thread waits between two polls while the workers
// finish the last chunks: well inside the tenth of a second a Ctrl-C may take.
constexpr auto kWaitBetweenPolls = std::chrono::milliseconds(10);
// How long it waits awake for them before it sleeps.
constexpr auto kWaitAwake = std::chrono::microseconds(500);
}  // namespace

ScopedPoll::ScopedPoll(Poll poll) : previous_(current_watch), previous_polls_(current_polls) {
    watch_.poll = poll;
    current_watch = &watch_;
    current_polls = true;
}

ScopedPoll::~ScopedPoll() {
    current_watch = previous_;
    current_polls = previous_polls_;
}

ScopedNoPoll::ScopedNoPoll() : previous_(current_watch), previous_polls_(current_polls) {
    current_watch = nullptr;
    current_polls = false;
}

ScopedNoPoll::~ScopedNoPoll() {
    current_watch = previous_;
    current_polls = previous_polls_;
}

bool requested() {
    Watch* w = current_watch;
    if (w == nullptr) return false;
    if (w->stopped.load(std::memory_order_relaxed)) return true;
    if (!current_polls || w->poll == nullptr || !w->poll()) return false;
    w->stopped.store(true, std::memory_order_relaxed);
    return true;
}

bool stopped() {
    const Watch* w = current_watch;
    return w != nullptr && w->stopped.load(std::memory_order_relaxed);
}

namespace detail {

Watch* current() { return current_watch; }
bool polls() { return current_polls; }

Observe::Observe(Watch* w) : previous_(current_watch), previous_polls_(current_polls) {
    current_watch = w;
    current_polls = false;
}

Observe::~Observe() {
    current_watch = previous_;
    current_polls = previous_polls_;
}

namespace {

void share_out(std::size_t n, void (*chunk)(void*, std::size_t, std::size_t), void* ctx) {
    const std::size_t threads = pool::num_threads();
    if (threads < 2) {
        chunk(ctx, 0, n);  // the loops inside poll on this thread themselves
        return;
    }
    Watch* w = current_watch;
    // Several chunks per thread, so that the calling thread is seldom left
    // waiting on one slow chunk; each chunk is one hand-off. Once less than
    // a quarter is left the chunks shrink with what is left (down to one
    // index), so the threads run out of work together instead of waiting on
    // the last full-size chunk (a sixty-fourth of the work on 8 threads).
    const std::size_t grain = std::max<std::size_t>(1, n / (threads * 8));
    const std::size_t share = threads * 2;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};  // indices finished
    std::atomic<bool> failed{false};
    std::mutex m;
    std::condition_variable cv;
    std::exception_ptr error;  // the first failure; guarded by m

    auto drain = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            std::size_t b = next.load(std::memory_order_relaxed), e;
            do {
                if (b >= n) return;
                e = b + std::clamp<std::size_t>((n - b) / share, 1, grain);
            } while (!next.compare_exchange_weak(b, e, std::memory_order_relaxed));
            try {
                chunk(ctx, b, e);
            } catch (...) {
                const std::lock_guard<std::mutex> lk(m);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
                cv.notify_all();
                return;
            }
            if (done.fetch_add(e - b, std::memory_order_acq_rel) + (e - b) == n) {
                const std::lock_guard<std::mutex> lk(m);  // the caller is waiting or about to check
                cv.notify_all();
            }
        }
    };
    auto helper = [&] {
        Observe seen(w);
        drain();
    };

#if defined(__SANITIZE_THREAD__)
    // Plain threads, as the pool does under ThreadSanitizer.
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(helper);
    auto join = [&] {
        for (auto& th : helpers) th.join();
    };
#else
    tbb::task_group helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.run(helper);
    auto join = [&] { helpers.wait(); };
#endif

    drain();
    auto finished = [&] { return done.load(std::memory_order_acquire) == n || failed.load(std::memory_order_relaxed); };
    // The last chunks usually end within a chunk's time, a fraction of a
    // millisecond in a call that takes a few: wait for them awake first, as
    // the pool's own loops do, rather than pay for a sleep and a wake-up.
    for (const auto until = std::chrono::steady_clock::now() + kWaitAwake;
         !finished() && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    {
        std::unique_lock<std::mutex> lk(m);
        while (!finished()) {
            cv.wait_for(lk, kWaitBetweenPolls);
            if (finished()) break;
            lk.unlock();
            (void)requested();
            lk.lock();
        }
    }
    join();
    if (error) std::rethrow_exception(error);
}

}  // namespace

void run_polling(std::size_t n, void (*chunk)(void*, std::size_t, std::size_t), void* ctx) {
    // In the pool's arena, where the helpers below are scheduled.
    pool::enter([&] { share_out(n, chunk, ctx); });
}

}  // namespace detail

}  // namespace orvenna::core::interrupt
