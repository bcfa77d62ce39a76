#include "core/reclaim.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace orvenna::core {

thread_local bool interpreter_lane = false;

namespace {

// The interpreter lane's thread as a fork's child has it: a finaliser run
// by a turn forked. It is no longer the lane there (a hand-over it makes is
// freed on the spot, with the lock it holds).
thread_local bool forked_lane_copy = false;

// No lane thread starts in a process whose thread that forked it was not
// the one its parent started on (or that is itself such a child): that
// thread may end by falling off its function, and the process ends with
// its last thread, which a lane thread would then be, for ever. Hand-overs
// free on the spot there.
bool threadless = false;
bool forking_from_main = false;  // set before each fork, for the child

}  // namespace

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
    // The interpreter lane: the boxes' weight still to let go of (read
    // without the mutex by interpreter_lane_behind), the turns ended so far
    // and the callers awaiting one.
    std::atomic<std::size_t> pending{0};
    std::uint64_t turns = 0;
    int awaiting = 0;
    std::condition_variable turn_ended;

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
                if (!head) {
                    idle.notify_all();
                    turn_ended.notify_all();  // nothing left for those awaiting a turn
                }
                wake.wait(lock, [&] { return head != nullptr; });
                busy = true;
                box = take_first();
            }
            const std::size_t before = box->weight();
            const bool done = box->free_turn();
            const std::size_t after = done ? 0 : box->weight();
            if (done) delete box;
            std::lock_guard lock(mutex);
            const std::size_t freed = before > after ? before - after : 0, now = pending.load();
            pending.store(now > freed ? now - freed : 0);
            ++turns;
            if (awaiting > 0) turn_ended.notify_all();
            if (!done) push_front(box);
        }
    }

    // Started under `mutex`; false when no thread can be had.
    bool start() noexcept {
        if (started) return true;
        if (threadless) return false;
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
        new (&turn_ended) std::condition_variable;
        started = false;
        busy = false;
        awaiting = 0;
        if (threadless) {
            // Nothing here will free the parent's boxes: left allocated.
            head = tail = nullptr;
            pending.store(0);
        }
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

// The fork handlers are in place from the library's loading: a child forked
// from a thread other than the main one must know it before its first
// hand-over, whether or not its parent ever handed one over.
[[maybe_unused]] const bool lanes_made_at_load = (lanes(), true);

// Neither lane's thread holds its mutex while it frees or waits for the
// interpreter lock, so taking both here never waits long.
void before_fork() noexcept {
    lanes().native.mutex.lock();
    lanes().turns.mutex.lock();
#if defined(__linux__)
    forking_from_main = !threadless && syscall(SYS_gettid) == getpid();
#else
    forking_from_main = !threadless;
#endif
}
void after_fork_parent() noexcept {
    lanes().turns.mutex.unlock();
    lanes().native.mutex.unlock();
}
void after_fork_child() noexcept {
    threadless = !forking_from_main;
    if (interpreter_lane) {  // the fork came from a finaliser on the lane
        interpreter_lane = false;
        forked_lane_copy = true;
    }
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
            if (lane.in_turns) lane.pending.fetch_add(box->weight());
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

bool on_forked_copy_of_interpreter_lane() noexcept { return forked_lane_copy; }

namespace {
bool backlogged() noexcept { return lanes().turns.pending.load(std::memory_order_relaxed) > kInterpreterBacklog; }
}  // namespace

bool interpreter_lane_behind() noexcept { return !interpreter_lane && backlogged(); }

std::chrono::steady_clock::duration interpreter_turn_length() noexcept {
    return std::chrono::milliseconds(backlogged() ? 4 : 1);
}

void await_interpreter_turn(std::chrono::steady_clock::duration most) noexcept {
    ReclaimLane& lane = lanes().turns;
    std::unique_lock lock(lane.mutex);
    // The lane holds the box it works on, waiting for the lock, outside the
    // list.
    if (!lane.started || (!lane.head && !lane.busy)) return;
    const std::uint64_t seen = lane.turns;
    ++lane.awaiting;
    lane.wake.notify_all();  // out of its pause
    lane.turn_ended.wait_for(lock, most, [&] { return lane.turns != seen || (!lane.head && !lane.busy); });
    --lane.awaiting;
}

void interpreter_lane_pause(std::chrono::steady_clock::duration length) noexcept {
    ReclaimLane& lane = lanes().turns;
    std::unique_lock lock(lane.mutex);
    lane.wake.wait_for(lock, length, [&] { return lane.awaiting > 0; });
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
    ReclaimLane& lane = lanes().native;
    std::unique_lock lock(lane.mutex);
    lane.idle.wait(lock, [&] { return !lane.head && !lane.busy; });
}

}  // namespace orvenna::core
