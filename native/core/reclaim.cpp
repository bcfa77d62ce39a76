#include "core/reclaim.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace orvenna::core {

namespace {

// No lane thread starts in a process whose thread that forked it was not
// the one its parent started on (or that is itself such a child): that
// thread may end by falling off its function, and the process ends with
// its last thread, which a lane thread would then be, for ever. Hand-overs
// free on the spot there.
bool threadless = false;
bool forking_from_main = false;  // set before each fork, for the child

}  // namespace

// The boxes waiting on the lane, in the order given, and the thread that
// frees them. Lives in static storage, built on first use and never
// destroyed: building it allocates nothing (a lane is needed precisely when
// memory may have run out), and the thread may still be freeing while
// static destructors run at exit.
struct ReclaimLane {
    std::mutex mutex;
    std::condition_variable wake;  // the thread: something to free
    std::condition_variable idle;  // waiters: all given so far is freed
    ReclaimBox* head = nullptr;
    ReclaimBox* tail = nullptr;
    bool busy = false;  // the thread holds boxes it took from the list
    bool started = false;

    void append(ReclaimBox* box) noexcept {
        box->next_ = nullptr;
        (tail ? tail->next_ : head) = box;
        tail = box;
    }
    ReclaimBox* take_all() noexcept {
        ReclaimBox* all = head;
        head = tail = nullptr;
        return all;
    }
    // The native lane: frees all it finds at once.
    void run_native() noexcept {
        std::unique_lock lock(mutex);
        for (;;) {
            busy = false;
            if (!head) idle.notify_all();
            wake.wait(lock, [&] { return head != nullptr; });
            busy = true;
            ReclaimBox* box = take_all();
            lock.unlock();
            while (box) {
                ReclaimBox* next = box->next_;
                delete box;
                box = next;
            }
            lock.lock();
        }
    }

    // Started under `mutex`; false when no thread can be had.
    bool start() noexcept {
        if (started) return true;
        if (threadless) return false;
        started = start_named_thread(
            "orvenna-reclaim", [](void* lane) { static_cast<ReclaimLane*>(lane)->run_native(); }, this);
        return started;
    }

    // A fork's child: the parent's threads are gone and either may have held
    // the mutex; the child starts afresh, keeping what was queued (its first
    // hand-over starts a thread for it).
    void renew() noexcept {
        new (&mutex) std::mutex;
        new (&wake) std::condition_variable;
        new (&idle) std::condition_variable;
        started = false;
        busy = false;
        if (threadless) head = tail = nullptr;  // nothing here will free the parent's boxes: left allocated
    }
};

namespace {

alignas(ReclaimLane) unsigned char lane_storage[sizeof(ReclaimLane)];

void before_fork() noexcept;
void after_fork_parent() noexcept;
void after_fork_child() noexcept;

ReclaimLane& native_lane() noexcept {
    static ReclaimLane* made = [] {
        auto* l = new (lane_storage) ReclaimLane;
        // Without memory for the handlers a fork's child may find a lane's
        // mutex held by a thread it does not have: it then never frees.
        (void)pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        return l;
    }();
    return *made;
}

// The fork handlers are in place from the library's loading: a child forked
// from a thread other than the main one must know it before its first
// hand-over, whether or not its parent ever handed one over.
[[maybe_unused]] const bool lane_made_at_load = (native_lane(), true);

// The lane's thread never holds its mutex while it frees, so taking it here
// never waits long.
void before_fork() noexcept {
    native_lane().mutex.lock();
#if defined(__linux__)
    forking_from_main = !threadless && syscall(SYS_gettid) == getpid();
#else
    forking_from_main = !threadless;
#endif
}
void after_fork_parent() noexcept { native_lane().mutex.unlock(); }
void after_fork_child() noexcept {
    threadless = !forking_from_main;
    native_lane().renew();
}

}  // namespace

void reclaim_box(ReclaimBox* box) noexcept {
    if (!box) return;
    ReclaimLane& lane = native_lane();
    {
        std::lock_guard lock(lane.mutex);
        if (lane.start()) {
            lane.append(box);
            box = nullptr;
        }
    }
    if (!box) {
        lane.wake.notify_one();
        return;
    }
    delete box;  // no thread: freed here
}

bool reclaim_threads_may_start() noexcept { return !threadless; }

bool start_named_thread(const char* name, void (*run)(void*), void* arg) noexcept {
    try {
        std::thread t(run, arg);
        // Named before anyone can list it.
        (void)pthread_setname_np(t.native_handle(), name);
        t.detach();
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool on_one_cpu() noexcept {
#if defined(__linux__)
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
#else
    return false;
#endif
}

void reclaim_wait_idle() noexcept {
    ReclaimLane& lane = native_lane();
    std::unique_lock lock(lane.mutex);
    lane.idle.wait(lock, [&] { return !lane.head && !lane.busy; });
}

}  // namespace orvenna::core
