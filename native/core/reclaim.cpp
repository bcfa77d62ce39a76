#include "core/reclaim.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace orvenna::core {

thread_local bool interpreter_lane = false;

// The boxes waiting on one lane, in the order given, and the thread that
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
    bool in_turns = false;  // the interpreter lane: boxes freed turn by turn

    void append(ReclaimBox* box) noexcept {
        box->next_ = nullptr;
        (tail ? tail->next_ : head) = box;
        tail = box;
    }
    void push_front(ReclaimBox* box) noexcept {
        box->next_ = head;
        head = box;
        if (!tail) tail = box;
    }
    ReclaimBox* take_all() noexcept {
        ReclaimBox* all = head;
        head = tail = nullptr;
        return all;
    }
    ReclaimBox* take_first() noexcept {
        ReclaimBox* first = head;
        head = first->next_;
        if (!head) tail = nullptr;
        first->next_ = nullptr;
        return first;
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

    // The interpreter lane: one turn of the first box at a time, which goes
    // back to the front until it is done. Not noexcept, and nothing here
    // catches: the interpreter ends a thread that waits for its lock while
    // it finalises by unwinding it, which must pass through these frames.
    void run_turns() {
        interpreter_lane = true;
        for (;;) {
            ReclaimBox* box;
            {
                std::unique_lock lock(mutex);
                busy = false;
                if (!head) idle.notify_all();
                wake.wait(lock, [&] { return head != nullptr; });
                busy = true;
                box = take_first();
            }
            if (box->free_turn()) {
                delete box;
                continue;
            }
            std::lock_guard lock(mutex);
            push_front(box);
        }
    }

    // Started under `mutex`; false when no thread can be had.
    bool start() noexcept {
        if (started) return true;
        try {
            std::thread t = in_turns ? std::thread([this] { run_turns(); }) : std::thread([this] { run_native(); });
            // Named for whoever lists the process's threads (top -H, gdb),
            // before anyone can list them.
            (void)pthread_setname_np(t.native_handle(), in_turns ? "orvenna-decref" : "orvenna-reclaim");
            t.detach();
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        started = true;
        return true;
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
    }
};

namespace {

struct Lanes {
    ReclaimLane native;
    ReclaimLane turns;
};


alignas(Lanes) unsigned char lanes_storage[sizeof(Lanes)];

void before_fork() noexcept;
void after_fork_parent() noexcept;
void after_fork_child() noexcept;

Lanes& lanes() noexcept {
    static Lanes* made = [] {
        auto* l = new (lanes_storage) Lanes;
        l->turns.in_turns = true;
        // Without memory for the handlers a fork's child may find a lane's
        // mutex held by a thread it does not have: it then never frees.
        (void)pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        return l;
    }();
    return *made;
}

// Neither lane's thread holds its mutex while it frees or waits for the
// interpreter lock, so taking both here never waits long.
void before_fork() noexcept {
    lanes().native.mutex.lock();
    lanes().turns.mutex.lock();
}
void after_fork_parent() noexcept {
    lanes().turns.mutex.unlock();
    lanes().native.mutex.unlock();
}
void after_fork_child() noexcept {
    lanes().native.renew();
    lanes().turns.renew();
}

}  // namespace

void reclaim_box(ReclaimBox* box) noexcept {
    if (!box) return;
    ReclaimLane& lane = box->takes_interpreter_lock() ? lanes().turns : lanes().native;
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
    // No thread: freed here, a box of the interpreter lane turn by turn (its
    // caller holds the interpreter lock).
    while (!box->free_turn()) {
    }
    delete box;
}

bool on_interpreter_lane() noexcept { return interpreter_lane; }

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
    ReclaimLane& lane = lanes().native;
    std::unique_lock lock(lane.mutex);
    lane.idle.wait(lock, [&] { return !lane.head && !lane.busy; });
}

}  // namespace orvenna::core
