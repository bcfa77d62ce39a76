// Freed after the answer: the reclaim thread.
//
// What a call lets go of and what takes long to free (a converted value of
// millions of nodes, a provider's entries, what a load, an expansion or a
// compilation cut short had built) is handed to `reclaim`, which frees it on
// a thread of the core's own, so that the call answers at once (a Ctrl-C
// among others) and the memory still comes back promptly, whatever the
// calling thread does next: run Python, sleep, wait on a lock or a future,
// or call something long. (Python references are the bindings' own: their
// `reclaim_hand_over` hands them to a lane of theirs that takes the
// interpreter lock.)
//
// The contract:
// - The native lane, a thread of the core's own ("orvenna-reclaim"),
//   started by the first box handed to it and never stopped, frees what it
//   is given in order, by its destructor (after `dispose(value)`, when one
//   is found by argument-dependent lookup: JSON values are torn down from
//   the leaves without allocating). It never takes the interpreter lock and
//   runs no Python code, so no Python code, however long it runs or waits,
//   holds back a native free. It runs beside the caller and frees faster
//   than the calls that hand it over build.
// - When: at once. A hand-over costs a box and a wake-up, a few
//   microseconds; `reclaim` frees on the spot a value too small to be worth
//   that (ReclaimTraits<T>::on_the_spot), or one it has no memory to box. A
//   box is freed on the calling thread when no thread can be started. On a
//   thread that may run on one CPU alone (`on_one_cpu`), the section loads
//   free the tree they converted before they answer, as it ends normally.
// - Exhaustion: nothing here allocates but the boxes (new (nothrow)) and
//   the thread's start; none of it throws.
// - Fork: a fork's child starts with a fresh lock and flags and without the
//   thread; what was queued stays queued, and the child's first hand-over
//   starts a thread for it. A box the parent's thread held at the fork stays
//   allocated in the child. A child forked from a thread other than the
//   process's first (or from a child of such a fork) may end by that thread
//   falling off its function, which a lane thread would outlive for ever:
//   there no lane thread starts (`reclaim_threads_may_start`), every
//   hand-over is freed on the spot, and what the parent had queued is left
//   allocated.
// - Exit: the lane may still be freeing while the process ends; its queue
//   is never destroyed.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <concepts>
#include <type_traits>
#include <utility>

namespace orvenna::core {

// What a reclaim thread frees: a value boxed with its destructor.
class ReclaimBox {
public:
    virtual ~ReclaimBox() = default;
private:
    friend struct ReclaimLane;
    ReclaimBox* next_ = nullptr;
};

// Hands `box` to the lane, or frees it here when the lane's thread cannot be
// started.
void reclaim_box(ReclaimBox* box) noexcept;

// A value no larger than this many nodes or elements is freed on the spot.
inline constexpr std::size_t kReclaimOnTheSpot = 256;

// How `reclaim` frees a T: `dispose` runs before its destructor (a JSON
// value is torn down from the leaves without allocating, which its own
// destructor may not), and `on_the_spot` says it is small enough to free on
// the calling thread. A type says so by functions beside it, found by
// argument-dependent lookup: `reclaim_dispose(T&)`, `reclaim_on_the_spot(const
// T&)`, and `reclaim_hand_over(T&&)`, which hands the value over itself
// (Python references, to the bindings' interpreter lane); a type of a library is specialised
// here (JSON values, in core/json.hpp).
template <class T>
struct ReclaimTraits {
    static void dispose(T& v) noexcept {
        if constexpr (requires { reclaim_dispose(v); }) reclaim_dispose(v);
    }
    static bool on_the_spot(const T& v) noexcept {
        if constexpr (requires { { reclaim_on_the_spot(v) } -> std::same_as<bool>; })
            return reclaim_on_the_spot(v);
        else
            return false;
    }
    static bool hand_over(T&& v) noexcept {
        if constexpr (requires { reclaim_hand_over(std::move(v)); }) {
            reclaim_hand_over(std::move(v));
            return true;
        } else {
            return false;
        }
    }
};

// Takes `value` (moved from) and frees it on the native lane, or on the spot
// when it is small or there is no memory to hand it over.
template <class T>
    requires(!std::is_reference_v<T> && std::is_nothrow_move_constructible_v<T>)
void reclaim(T&& value) noexcept {
    using Traits = ReclaimTraits<T>;
    if (Traits::on_the_spot(value)) {
        Traits::dispose(value);
        return;  // the rest goes with the caller's moved-from value
    }
    if (Traits::hand_over(std::move(value))) return;
    struct Held final : ReclaimBox {
        explicit Held(T&& v) noexcept : value(std::move(v)) {}
        ~Held() override { Traits::dispose(value); }
        T value;
    };
    Held* held = new (std::nothrow) Held(std::move(value));
    if (!held) {
        Traits::dispose(value);
        return;
    }
    reclaim_box(held);
}

// Hands `value` to `reclaim` when the scope ends: however it ends
// (`always`), or only when an exception leaves it (`if_cut`: a Ctrl-C or a
// failure stopping the call, so the answer never waits for millions of
// nodes, blocks or layers to be freed). Left normally with `if_cut`, the
// value stays with its owner.
template <class T>
class Reclaimed {
public:
    enum When { always, if_cut };
    explicit Reclaimed(T& v, When when = always) noexcept
        : v_(v), unwinding_(when == always ? -1 : std::uncaught_exceptions()) {}
    Reclaimed(const Reclaimed&) = delete;
    Reclaimed& operator=(const Reclaimed&) = delete;
    ~Reclaimed() {
        if (std::uncaught_exceptions() > unwinding_) reclaim(std::move(v_));
    }

private:
    T& v_;
    int unwinding_;  // -1: always
};

// Starts a detached thread named `name` (for whoever lists the process's
// threads: top -H, gdb) that runs `run(arg)`; false when no thread can be
// had (the system's refusal, or no memory). Both lanes start so.
bool start_named_thread(const char* name, void (*run)(void*), void* arg) noexcept;

// Whether a lane thread may start in this process: not in a fork's child
// forked from a thread other than the process's first (see Fork above),
// where what would be handed over is freed on the spot.
bool reclaim_threads_may_start() noexcept;

// Whether the calling thread may run on one CPU only (its affinity). There
// a hand-over frees nothing sooner: the lane, on that CPU too, takes its
// time from what the thread does after the answer. The section loads,
// ending normally there, free the tree they converted before they answer
// (in steps that answer a Ctrl-C); a cut call still hands it over.
bool on_one_cpu() noexcept;

// Blocks until everything handed to the native lane before the call is
// freed (for tests and benchmarks that measure what a call leaves).
void reclaim_wait_idle() noexcept;

}  // namespace orvenna::core
