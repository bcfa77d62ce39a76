// Freed after the answer: the reclaim threads.
//
// What a call lets go of and what takes long to free (a converted value of
// millions of nodes, a provider's entries, what a load, an expansion or a
// compilation cut short had built) is handed to `reclaim`, which frees it on
// a thread of the core's own, so that the call answers at once (a Ctrl-C
// among others) and the memory still comes back promptly, whatever the
// calling thread does next: run Python, sleep, wait on a lock or a future,
// or call something long.
//
// The contract:
// - Two lanes, each a thread of the core's own, started by the first box
//   handed to it and never stopped; each frees what it is given in order.
//   - The native lane frees data only the core reads, by its destructor
//     (after `dispose(value)`, when one is found by argument-dependent
//     lookup: JSON values are torn down from the leaves without allocating).
//     It never takes the interpreter lock and runs no Python code, so no
//     Python code, however long it runs or waits, holds back a native free.
//   - The interpreter lane lets go of Python references (the bindings' boxes,
//     ReclaimBox::takes_interpreter_lock): a box gets turns (`free_turn`),
//     each of which takes the interpreter lock for about a millisecond of
//     work (four while the lane is behind), then pauses as long as it
//     worked. A list, tuple or dict of which the lane holds the last
//     reference is taken apart a few thousand items a turn. Freeing a
//     Python object may run Python code (a finaliser, a weak-reference
//     callback): that code runs on this lane's thread, as it runs on
//     whichever thread the collector happens to run, and while it runs or
//     waits, only the boxes behind it on this lane wait. Such a call, and
//     the end of a container taken apart (a dict's table of two million
//     places freed, a derived tuple's two million Nones let go of: some 10
//     ms), are all that make a turn longer than its 1 or 4 ms.
// - Bounded: the interpreter lane counts the references its boxes still
//   hold (`weight`). While more than kInterpreterBacklog wait, every poll
//   of a call that holds the interpreter lock lets go of it until the lane
//   has ended a turn (`await_interpreter_turn`, 4 ms at most): a call hands
//   over at most what it held, and its polls, which come a millisecond of
//   its work apart, give the lane a turn each, so whatever the caller's
//   loop does, what waits stays within the bound and what the calls under
//   way hand over. The native lane runs without the lock, beside the
//   caller, and frees faster than the calls that hand it over build.
// - When: at once. A hand-over costs a box and a wake-up, a few
//   microseconds; `reclaim` frees on the spot a value too small to be worth
//   that (ReclaimTraits<T>::on_the_spot), or one it has no memory to box. A
//   box is freed on the calling thread when no thread can be started. On a
//   thread that may run on one CPU alone (`on_one_cpu`), the section loads
//   free the tree they converted before they answer, as it ends normally.
// - Exhaustion: nothing here allocates but the boxes (new (nothrow)) and
//   the threads' start; none of it throws.
// - Fork: a fork's child starts with fresh locks and flags and without the
//   threads; what was queued stays queued, and the child's first hand-over
//   starts a thread for it. A box a parent's thread held at the fork stays
//   allocated in the child. A child forked from a thread other than the
//   process's first (or from a child of such a fork) may end by that thread
//   falling off its function, which a lane thread would outlive for ever:
//   there no lane thread starts, every hand-over is freed on the spot, and
//   what the parent had queued is left allocated. The interpreter lane's
//   thread in a child forked from a finaliser it ran ends the child, with
//   status 0, once its turn is done (`on_forked_copy_of_interpreter_lane`).
// - Exit: the native lane may still be freeing while the process ends; its
//   queue is never destroyed. The interpreter lane's boxes say themselves
//   what becomes of them once the interpreter is finalising (the bindings
//   leave them to the process's end).
#pragma once

#include <chrono>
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
    // Whether freeing it takes the interpreter lock (the bindings' Python
    // references): such a box goes to the interpreter lane and is freed in
    // turns, `free_turn` at a time.
    virtual bool takes_interpreter_lock() const noexcept { return false; }
    // One turn of such a box; whether it is done (then it is deleted). Not
    // noexcept: a thread the interpreter ends while it waits for the lock
    // during finalisation is unwound through it.
    virtual bool free_turn() { return true; }
    // What such a box still has to let go of, in references (each frees
    // at most one object, a container's items being held apart): the
    // measure of the interpreter lane's backlog. Read by the thread that
    // holds the box, between turns.
    virtual std::size_t weight() const noexcept { return 0; }

private:
    friend struct ReclaimLane;
    ReclaimBox* next_ = nullptr;
};

// Hands `box` to its lane, or frees it here when the lane's thread cannot be
// started.
void reclaim_box(ReclaimBox* box) noexcept;

// A value no larger than this many nodes or elements is freed on the spot.
inline constexpr std::size_t kReclaimOnTheSpot = 256;

// How `reclaim` frees a T: `dispose` runs before its destructor (a JSON
// value is torn down from the leaves without allocating, which its own
// destructor may not), and `on_the_spot` says it is small enough to free on
// the calling thread. A type says so by functions beside it, found by
// argument-dependent lookup: `reclaim_dispose(T&)`, `reclaim_on_the_spot(const
// T&)`, and `reclaim_hand_over(T&&)`, which boxes the value itself (Python
// references, for the interpreter lane); a type of a library is specialised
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

// The interpreter lane's backlog above which callers give it turns: about
// 15 MB of rows of a few numbers.
inline constexpr std::size_t kInterpreterBacklog = std::size_t{1} << 15;

// Whether more than kInterpreterBacklog references wait on the interpreter
// lane, whose thread runs and is not the calling one: a call that polls
// then gives the lane a turn at each poll (`await_interpreter_turn`, the
// interpreter lock let go of), so that a caller's loop never hands over
// faster than the lane lets go. Cheap: one atomic load.
bool interpreter_lane_behind() noexcept;

// The length of the interpreter lane's next turn: a millisecond, and four
// while the lane is behind.
std::chrono::steady_clock::duration interpreter_turn_length() noexcept;

// Wakes the interpreter lane from its pause and waits until it has ended a
// turn, or for `most`, whichever comes first. The caller has let go of the
// interpreter lock, which the lane's turn takes.
void await_interpreter_turn(std::chrono::steady_clock::duration most) noexcept;

// The interpreter lane's pause between two turns of a box: `length`, or
// less once a caller awaits a turn. On the lane's thread, lock let go of.
void interpreter_lane_pause(std::chrono::steady_clock::duration length) noexcept;

// Whether the calling thread is the interpreter lane's thread as a fork's
// child has it: a finaliser run by a turn forked, and the child goes on in
// it. The child has no other thread to end it, and the lane's loop has
// nothing to come back to: it ends the child once the turn is done.
bool on_forked_copy_of_interpreter_lane() noexcept;

// Whether the calling thread is the interpreter lane's: a box's turn there
// takes the interpreter lock itself; anywhere else (a box freed where no
// thread could be started) its caller holds it.
bool on_interpreter_lane() noexcept;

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
