// Freed after the answer: the reclaim thread.
//
// What a call lets go of and what takes long to free (a converted value of
// millions of nodes, a provider's entries, what a load or an expansion cut
// short had built) is handed to `reclaim`, which frees it on the reclaim
// thread, so that the call answers at once (a Ctrl-C among others) and the
// memory still comes back promptly, whatever the calling thread does next:
// run Python, sleep, wait on a lock or a future, or call something long.
//
// The contract:
// - Which thread: one thread of the core's own, started by the first
//   hand-over and never stopped (at exit whatever is still queued goes with
//   the process). It frees what it is given in order, as soon as it is
//   given, without the interpreter lock.
// - When: at once. A hand-over costs a heap box and a wake-up, a few
//   microseconds; `reclaim` frees on the spot a value too small to be worth
//   that (ReclaimTraits<T>::on_the_spot), or one it has no memory to box.
// - What may be handed over: data only the core reads, freed by its
//   destructor (after `dispose(value)`, when one is found by argument-
//   dependent lookup: JSON values are torn down from the leaves without
//   allocating). Nothing handed over runs Python code: no finaliser, no
//   weak-reference callback. Python objects are let go of on the calling
//   thread; the one exception, the lists of floats or complex numbers a
//   result cut short by Ctrl-C leaves (whose freeing runs no Python code
//   either), is a box of the bindings that takes the interpreter lock in
//   short turns (ReclaimBox::takes_interpreter_lock).
// - A fork's child starts without the thread; its first hand-over starts one.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <concepts>
#include <type_traits>
#include <utility>

namespace orvenna::core {

// What the reclaim thread frees: a value boxed with its destructor.
class ReclaimBox {
public:
    virtual ~ReclaimBox() = default;
    // Whether freeing it takes the interpreter lock (the bindings' cut
    // lists): such a box is freed in turns, `free_turn` at a time, each
    // after whatever else has been handed over meanwhile, which never waits
    // for the lock.
    virtual bool takes_interpreter_lock() const noexcept { return false; }
    // One turn of such a box; whether it is done (then it is deleted).
    virtual bool free_turn() noexcept { return true; }

private:
    friend struct ReclaimQueue;
    ReclaimBox* next_ = nullptr;
};

// Hands `box` to the reclaim thread, or deletes it here when the thread
// cannot be started.
void reclaim_box(ReclaimBox* box) noexcept;

// A value no larger than this many nodes or elements is freed on the spot.
inline constexpr std::size_t kReclaimOnTheSpot = 256;

// How `reclaim` frees a T: `dispose` runs before its destructor (a JSON
// value is torn down from the leaves without allocating, which its own
// destructor may not), and `on_the_spot` says it is small enough to free on
// the calling thread. A type says so by functions beside it, found by
// argument-dependent lookup: `reclaim_dispose(T&)`, `reclaim_on_the_spot(const
// T&)`, and `reclaim_hand_over(T&&)`, which boxes the value itself (Python
// references, let go of with the interpreter lock); a type of a library is
// specialised here (JSON values, in core/json.hpp).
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

// Takes `value` (moved from) and frees it on the reclaim thread, or on the
// spot when it is small or there is no memory to hand it over.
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

// Blocks until everything handed over before the call is freed (for tests
// and benchmarks that measure what a call leaves).
void reclaim_wait_idle() noexcept;

}  // namespace orvenna::core
