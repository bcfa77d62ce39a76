// Cooperative interruption of long loops.
//
// A caller installs a poll for its thread for the length of a call; a loop
// that may run for long asks `requested()` every few iterations and stops
// (with kInterrupted where it returns a result) when the poll says so. The
// core does not know what the poll looks at (the binding layer checks for a
// pending Ctrl-C), and without a poll `requested()` is always false.
//
// Only the installing thread runs the poll. Once it has said stop, the stop
// holds for the rest of the call, and the pool's workers running a parallel
// loop started through `interrupt::parallel_for` see it too: their
// `requested()` reads the call's stop flag, while the installing thread keeps
// polling until the last of them has finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/pool.hpp"

namespace orvenna::core::interrupt {

using Poll = bool (*)();

inline constexpr const char* kInterrupted = "interrupted";

// The stop state of one call: its poll and whether the poll has said stop.
struct Watch {
    Poll poll = nullptr;
    std::atomic<bool> stopped{false};
};

// Installs `poll` for the current thread until the guard goes out of scope
// (the previous poll, if any, is restored).
class ScopedPoll {
public:
    explicit ScopedPoll(Poll poll);
    ~ScopedPoll();
    ScopedPoll(const ScopedPoll&) = delete;
    ScopedPoll& operator=(const ScopedPoll&) = delete;

private:
    Watch watch_;
    Watch* previous_;
    bool previous_polls_;
};

// Runs the current thread's loops with no poll at all until the guard goes
// out of scope (the previous one, if any, is restored): for a call too short
// to answer a stop, nested in one whose poll may need what this call gave up
// (the interpreter lock), which `requested()` would otherwise run.
class ScopedNoPoll {
public:
    ScopedNoPoll();
    ~ScopedNoPoll();
    ScopedNoPoll(const ScopedNoPoll&) = delete;
    ScopedNoPoll& operator=(const ScopedNoPoll&) = delete;

private:
    Watch* previous_;
    bool previous_polls_;
};

// Whether the call's poll has asked the loop to stop; on the installing
// thread this runs the poll until it says so.
bool requested();

// Whether the call has already been stopped; cheap, never polls (for loops
// that should not start more work once a stop is known).
bool stopped();

// How many light visits of a loop (a row read, a name looked up, a layer or
// an entry copied, a Newton step: up to some hundred nanoseconds each) pass
// between two polls: the polls of such a loop come a
// millisecond or less apart, well inside the tenth of a second a Ctrl-C may
// take, and their cost stays out of the loop's profile.
inline constexpr std::size_t kVisitsPerPoll = 4096;
// The same for a loop whose visit is a few arithmetic operations (a point
// scored against a target): sixteen of them weigh about one light visit.
inline constexpr std::size_t kPointsPerPoll = 16 * kVisitsPerPoll;

// Counts the visits of such a loop and asks `requested()` once every
// kVisitsPerPoll of them; false in between. A visit that stands for several
// (a repetition of many layers) counts as that many.
class PollCounter {
public:
    bool requested(std::size_t visits = 1) {
        if (visits < to_next_) {
            to_next_ -= visits;
            return false;
        }
        to_next_ = kVisitsPerPoll;
        return interrupt::requested();
    }

private:
    std::size_t to_next_ = kVisitsPerPoll;
};

// Between two passes over the n points of one item (a target, a curve):
// requested() when a pass is long (n of kVisitsPerPoll or more), false
// otherwise. A loop over items whose PollCounter counts each item as its
// points asks once per item, which lets an item of millions of points run
// all its passes unpolled; items of a few points keep that cadence.
inline bool requested_between_passes(std::size_t n) { return n >= kVisitsPerPoll && requested(); }

// The same cadence for a hot loop that counts its visits itself, `i` from 0
// (no counter to keep beside the index): requested() at every Every-th
// visit (kVisitsPerPoll or kPointsPerPoll), false in between.
template <std::uint64_t Every = kVisitsPerPoll>
bool requested_at(std::uint64_t i) {
    if (i % Every != Every - 1) [[likely]]
        return false;
    return requested();
}

namespace detail {

// The watch the current thread reports to, or nullptr.
Watch* current();
// Whether the current thread installed it (and so may run its poll).
bool polls();

// Makes a worker report to `w` (reading its stop, never polling) for the
// guard's lifetime.
class Observe {
public:
    explicit Observe(Watch* w);
    ~Observe();
    Observe(const Observe&) = delete;
    Observe& operator=(const Observe&) = delete;

private:
    Watch* previous_;
    bool previous_polls_;
};

// chunk(ctx, begin, end) over chunks of [0, n), the pool's workers and the
// calling thread taking chunks in turn; the calling thread, which holds the
// poll, polls while it waits for the last chunks.
void run_polling(std::size_t n, void (*chunk)(void*, std::size_t, std::size_t), void* ctx);

}  // namespace detail

// pool::parallel_chunks that keeps the caller's poll answered: f(begin, end)
// over chunks of [0, n), which should ask `requested()` every so often and
// return early once it says stop. On the polling thread the work is shared
// out so that the thread keeps polling until every chunk is done; on a worker
// of such a loop the nested tasks see its stop. Without a poll it is
// pool::parallel_chunks.
template <class F>
void parallel_chunks(std::size_t n, std::size_t serial_below, F&& f) {
    Watch* w = detail::current();
    if (w == nullptr || n < serial_below || n < 2) {
        pool::parallel_chunks(n, serial_below, f);
        return;
    }
    if (!detail::polls()) {
        pool::parallel_chunks(n, serial_below, [&](std::size_t b, std::size_t e) {
            detail::Observe seen(w);
            f(b, e);
        });
        return;
    }
    detail::run_polling(
        n, [](void* ctx, std::size_t b, std::size_t e) { (*static_cast<std::remove_reference_t<F>*>(ctx))(b, e); },
        static_cast<void*>(&f));
}

// pool::parallel_for that keeps the caller's poll answered, index by index
// over the chunks of parallel_chunks above. Without a poll it is
// pool::parallel_for. Each f(i) still writes from index i alone, so results
// do not depend on the schedule.
template <class F>
void parallel_for(std::size_t n, std::size_t serial_below, F&& f) {
    if (detail::current() == nullptr || n < serial_below || n < 2) {
        pool::parallel_for(n, serial_below, f);
        return;
    }
    interrupt::parallel_chunks(n, serial_below, [&f](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) f(i);
    });
}

// pool::join that keeps the caller's poll answered, as parallel_chunks above.
template <class A, class B>
void join(A&& a, B&& b) {
    Watch* w = detail::current();
    if (w == nullptr) {
        pool::join(a, b);
        return;
    }
    if (!detail::polls()) {
        pool::join(
            [&] {
                detail::Observe seen(w);
                a();
            },
            [&] {
                detail::Observe seen(w);
                b();
            });
        return;
    }
    interrupt::parallel_for(2, 2, [&](std::size_t i) {
        if (i == 0)
            a();
        else
            b();
    });
}


// f(begin, end) over consecutive pieces of [begin, end) of at most `piece`
// indices each, the call's poll asked before each piece; false (with the rest
// left) once it has said stop.
template <class F>
bool in_pieces(std::size_t begin, std::size_t end, std::size_t piece, F&& f) {
    for (std::size_t b = begin; b < end; b += piece) {
        if (requested()) return false;
        f(b, end - b < piece ? end : b + piece);
    }
    return true;
}

// out[i] = f(i), collected in index order, as parallel_for above.
template <class T, class F>
vec<T> parallel_map(std::size_t n, std::size_t serial_below, F&& f) {
    vec<T> out(n);
    interrupt::parallel_for(n, serial_below, [&](std::size_t i) { out[i] = f(i); });
    return out;
}

}  // namespace orvenna::core::interrupt
