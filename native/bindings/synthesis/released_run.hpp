// A synthesis call that runs for long without the interpreter lock
// (`run_design`, `NeedlePipeline.run`, the evaluator's refinements): Ctrl-C
// is answered through the core's interrupt poll, and what the per-cycle
// callback raised is kept until the lock is re-taken after the run.
//
// A SignalWatch tells the poll when to take the interpreter lock (after a
// SIGINT only, so that the run never waits for the lock otherwise), and it
// then runs the pending signal handlers; a handler that raises
// (KeyboardInterrupt) stops the core at its next poll. What sets the
// interpreter's flags without a signal (`_thread.interrupt_main()`) is
// answered in the callback, which runs Python code, or after the run. A KeyboardInterrupt or SystemExit raised in the callback stops
// the core the same way. Any other exception of the callback ends the run
// with USER_ABORT, as the loop decides, and becomes a RuntimeWarning after
// the run.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "bindings/common/common.hpp"
#include "core/interrupt.hpp"

namespace orvenna::bindings::synthesis {

namespace nb = nanobind;

class ReleasedRun {
public:
    // With the interpreter lock held, on the thread that will run the core;
    // raises what a pending signal's handler raised (see SignalWatch).
    explicit ReleasedRun(const char* label);
    ~ReleasedRun();
    ReleasedRun(const ReleasedRun&) = delete;
    ReleasedRun& operator=(const ReleasedRun&) = delete;

    // From the callback adapter, lock held: the exception the callback raised.
    void callback_raised(nb::python_error&& error);
    // The callback failed without a Python exception (a native error).
    void callback_failed(const char* what);

    // After the run, lock held: whether an exception is to be raised instead
    // of the run's result.
    bool interrupted() const { return pending_.has_value(); }
    // Raises the pending KeyboardInterrupt or SystemExit.
    [[noreturn]] void raise_pending();
    // Emits the callback's exception, if any, as a RuntimeWarning.
    void warn_callback_error();

private:
    static bool poll();

    const char* label_;
    ReleasedRun* previous_;
    SignalWatch watch_;  // outlives the poll that reads it
    core::interrupt::ScopedPoll scoped_;
    std::optional<nb::python_error> pending_;
    std::optional<std::string> callback_error_;
};

}  // namespace orvenna::bindings::synthesis
