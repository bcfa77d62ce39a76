// Taking the interpreter lock back, and what becomes of a thread that the
// exiting interpreter will not give it back to.
//
// Once the interpreter has begun to finalise, any other thread that asks for
// its lock is ended by it (Python 3.12 and 3.13: pthread_exit, which unwinds
// the thread's stack with abi::__forced_unwind). That unwind cannot cross the
// package's frames: a noexcept frame (a lock guard's destructor, nanobind's
// dispatcher) ends the process with std::terminate, a catch (...) that keeps
// it ends it too, and every destructor it runs lets go of Python objects
// without the lock while the interpreter tears them down. So where the
// package takes the lock back, and where it runs the caller's Python code
// (which lets go of the lock and takes it back on its own), a forced unwind
// parks the thread instead: it sleeps until the process ends, holding
// neither the interpreter's lock nor any of ours, and runs no destructor,
// as later interpreters park such threads themselves.
#pragma once

#include <Python.h>
#include <cxxabi.h>

#include <exception>
#include <utility>

namespace orvenna::bindings::common {

// Sleeps until the process ends, every signal blocked (a signal for the
// process goes to a thread that still runs).
[[noreturn]] void park_until_exit() noexcept;

// A forced unwind is no C++ object: the reference its handler binds is null,
// which the undefined-behaviour sanitizer would report in every handler.
#define ORVENNA_CATCHES_FORCED_UNWIND __attribute__((no_sanitize_undefined))

// Runs f, which calls the caller's Python code or takes the interpreter lock
// back; a forced unwind out of it parks the thread where it is caught.
template <class F>
ORVENNA_CATCHES_FORCED_UNWIND decltype(auto) parking_at_exit(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (abi::__forced_unwind&) {
        park_until_exit();
    }
}

// An exception translator tried first: a thread whose forced unwind reached
// the dispatcher (from the caller's Python code a call ran) is parked.
void park_forced_unwind(const std::exception_ptr& p, void*);

// The thread state this thread last let go of the lock with (Unlocked), while
// it runs without the lock; null while it holds it.
inline thread_local PyThreadState* released_state = nullptr;

// Takes the lock back with the thread state `state` let go of it with, as
// PyEval_RestoreThread, parking the thread once the interpreter is exiting.
inline void take_back(PyThreadState* state) noexcept {
    parking_at_exit([state] { PyEval_RestoreThread(state); });
}

// The interpreter lock let go of for a scope, and taken back at its end.
class Unlocked {
public:
    Unlocked() noexcept : state_(PyEval_SaveThread()), outer_(released_state) { released_state = state_; }
    ~Unlocked() {
        released_state = outer_;
        take_back(state_);
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state_;
    PyThreadState* outer_;
};

// The interpreter lock taken for a scope by a thread that let go of it (a
// poll or a callback within an Unlocked scope), and let go of again at its
// end. The thread takes it back with the state it let go of it with, as
// Unlocked's end does: the interpreter parks such a thread at any stage of
// its exit, where PyGILState_Ensure, once the exit has cleared the
// thread-state lookup, would make a new state for no interpreter and crash.
// A thread outside any Unlocked scope (holding the lock) goes through
// PyGILState_Ensure.
class Locked {
public:
    Locked() noexcept : state_(released_state) {
        if (state_) {
            released_state = nullptr;
            take_back(state_);
        } else {
            gil_ = parking_at_exit([] { return PyGILState_Ensure(); });
        }
    }
    ~Locked() {
        if (state_) {
            (void)PyEval_SaveThread();
            released_state = state_;
        } else {
            PyGILState_Release(gil_);
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    PyThreadState* state_;
    PyGILState_STATE gil_{};
};

// Runs f with the lock taken, as Locked; f may run the caller's Python code:
// a forced unwind out of it parks the thread before Locked would give up a
// lock the thread no longer holds.
template <class F>
decltype(auto) locked(F&& f) {
    Locked lock;
    return parking_at_exit(std::forward<F>(f));
}

}  // namespace orvenna::bindings::common
