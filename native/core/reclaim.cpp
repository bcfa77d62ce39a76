#include "core/reclaim.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace orvenna::core {

// The boxes waiting, in the order given, and the thread that frees them.
// Never destroyed: the thread may still be freeing when static destructors
// run at exit.
struct ReclaimQueue {
    std::mutex mutex;
    std::condition_variable wake;   // the thread: something to free
    std::condition_variable idle;   // waiters: all given so far is freed
    ReclaimBox* native_head = nullptr;
    ReclaimBox* native_tail = nullptr;
    ReclaimBox* locked_head = nullptr;  // boxes that take the interpreter lock
    ReclaimBox* locked_tail = nullptr;
    bool busy = false;      // the thread holds boxes it took from the lists
    bool started = false;

    static void append(ReclaimBox*& head, ReclaimBox*& tail, ReclaimBox* box) noexcept {
        box->next_ = nullptr;
        (tail ? tail->next_ : head) = box;
        tail = box;
    }
    static ReclaimBox* take_all(ReclaimBox*& head, ReclaimBox*& tail) noexcept {
        ReclaimBox* all = head;
        head = tail = nullptr;
        return all;
    }
    static ReclaimBox* take_first(ReclaimBox*& head, ReclaimBox*& tail) noexcept {
        ReclaimBox* first = head;
        head = first->next_;
        if (!head) tail = nullptr;
        first->next_ = nullptr;
        return first;
    }
    bool empty() const noexcept { return !native_head && !locked_head; }

    void run() noexcept {
        std::unique_lock lock(mutex);
        for (;;) {
            busy = false;
            if (empty()) idle.notify_all();
            wake.wait(lock, [&] { return !empty(); });
            busy = true;
            if (native_head) {
                ReclaimBox* box = take_all(native_head, native_tail);
                lock.unlock();
                while (box) {
                    ReclaimBox* next = box->next_;
                    delete box;
                    box = next;
                }
                lock.lock();
                continue;
            }
            // A box that takes the interpreter lock gets one turn, then goes
            // back to the front: what came meanwhile is freed first.
            ReclaimBox* box = take_first(locked_head, locked_tail);
            lock.unlock();
            const bool done = box->free_turn();
            lock.lock();
            if (done) {
                lock.unlock();
                delete box;
                lock.lock();
            } else {
                box->next_ = locked_head;
                locked_head = box;
                if (!locked_tail) locked_tail = box;
            }
        }
    }

    // Started under `mutex`; false when no thread can be had.
    bool start() noexcept {
        if (started) return true;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        started = true;
        return true;
    }
};

namespace {

ReclaimQueue& queue() noexcept;

// A fork's child has no reclaim thread, and the parent's may have held the
// mutex: the child starts afresh, keeping what was queued (the first
// hand-over starts a thread for it); what the parent's thread was freeing
// at that moment stays allocated in the child.
void before_fork() noexcept { queue().mutex.lock(); }
void after_fork_parent() noexcept { queue().mutex.unlock(); }
void after_fork_child() noexcept {
    ReclaimQueue& q = queue();
    new (&q.mutex) std::mutex;
    new (&q.wake) std::condition_variable;
    new (&q.idle) std::condition_variable;
    q.started = false;
    q.busy = false;
}

ReclaimQueue& queue() noexcept {
    static ReclaimQueue* q = [] {
        auto* made = new ReclaimQueue;
        (void)pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        return made;
    }();
    return *q;
}

}  // namespace

void reclaim_box(ReclaimBox* box) noexcept {
    if (!box) return;
    ReclaimQueue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (q.start()) {
            if (box->takes_interpreter_lock())
                ReclaimQueue::append(q.locked_head, q.locked_tail, box);
            else
                ReclaimQueue::append(q.native_head, q.native_tail, box);
            box = nullptr;
        }
    }
    if (!box) {
        q.wake.notify_one();
        return;
    }
    // No thread: freed here, a box that takes the interpreter lock turn by
    // turn.
    while (!box->free_turn()) {
    }
    delete box;
}

void reclaim_wait_idle() noexcept {
    ReclaimQueue& q = queue();
    std::unique_lock lock(q.mutex);
    q.idle.wait(lock, [&] { return q.empty() && !q.busy; });
}

}  // namespace orvenna::core
