// The process-wide data-parallel pool (oneTBB's work-stealing scheduler).
//
// Every helper writes result i from index i alone and collects in index order,
// so output is bitwise the same for any number of threads and any schedule.
// Calls nest: a task may call the pool again. Below a caller-given threshold
// the work runs serially on the calling thread. oneTBB sizes its workers from
// the process's CPU affinity mask when the scheduler first starts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include "core/alloc.hpp"

namespace orvenna::core::pool {

// Number of worker threads the pool runs with (at least 1).
std::size_t num_threads();

// Called (through enter) by every helper below before it hands work to the
// scheduler. The first call has the workers' stacks faulted in as they join
// (see pool.cpp) and, under a cap on the address space, sizes the pool to the
// workers the cap has room for; the operating system places the workers.
// Nothing starts before the first parallel loop. Cheap after the first call.
void prepare();

namespace detail {
// The pool's own arena when the first loop found room for fewer workers than
// the scheduler would start; nullptr when loops run in the caller's arena.
// Set once, by the first prepare().
tbb::task_arena* sized_arena();
}  // namespace detail

// Runs f where the pool's loops run: after prepare(), in the pool's own arena
// when it has one (a thread already in it runs f at once).
template <class F>
void enter(F&& f) {
    prepare();
    if (tbb::task_arena* arena = detail::sized_arena())
        arena->execute(f);
    else
        f();
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot see oneTBB's own synchronisation (the library is not
// instrumented), so a sanitised build runs each parallel loop on plain
// threads, whose start and join it does see: the work still runs
// concurrently, in the same index-ordered way.
namespace detail {
template <class F>
void on_threads(std::size_t n, F&& f) {
    const std::size_t k = std::min<std::size_t>(n, std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < k; ++t) threads.emplace_back([&f, n, k, t] { f(n * t / k, n * (t + 1) / k); });
    f(std::size_t{0}, n / k);
    for (auto& th : threads) th.join();
}
}  // namespace detail
#endif

// f(i) for i in [0, n); in parallel when n >= serial_below.
template <class F>
void parallel_for(std::size_t n, std::size_t serial_below, F&& f) {
    if (n < serial_below || n < 2) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
#if defined(__SANITIZE_THREAD__)
    detail::on_threads(n, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) f(i);
    });
#else
    enter([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
        });
    });
#endif
}

// f(begin, end) over chunks of [0, n); in parallel when n >= serial_below.
template <class F>
void parallel_chunks(std::size_t n, std::size_t serial_below, F&& f) {
    if (n < serial_below || n < 2) {
        if (n) f(std::size_t{0}, n);
        return;
    }
#if defined(__SANITIZE_THREAD__)
    detail::on_threads(n, [&](std::size_t b, std::size_t e) {
        if (b < e) f(b, e);
    });
#else
    enter([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                          [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end()); });
    });
#endif
}

// out[i] = f(i), collected in index order.
template <class T, class F>
vec<T> parallel_map(std::size_t n, std::size_t serial_below, F&& f) {
    vec<T> out(n);
    parallel_for(n, serial_below, [&](std::size_t i) { out[i] = f(i); });
    return out;
}

// Runs a and b side by side and waits for both.
template <class A, class B>
void join(A&& a, B&& b) {
#if defined(__SANITIZE_THREAD__)
    std::thread other(std::forward<B>(b));
    a();
    other.join();
#else
    enter([&] { tbb::parallel_invoke(a, b); });
#endif
}

}  // namespace orvenna::core::pool
