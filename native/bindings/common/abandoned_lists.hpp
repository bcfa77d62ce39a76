// Lists of numbers a signal handler's exception (Ctrl-C) left behind while a
// result was being built: freed a slice at a time from the interpreter's
// pending calls once the exception has reached the caller, instead of while
// it unwinds, where ten million floats take about a tenth of a second.
#pragma once

#include <nanobind/nanobind.h>

#include <span>

namespace orvenna::bindings::common {

// A list of floats or complex numbers (nothing else: freeing it must run no
// Python code) whose first `filled` entries are set and the rest still NULL
// (a list cut short while it was filled); the reference is owned.
struct AbandonedList {
    PyObject* list;
    Py_ssize_t filled;
};

// Interpreter lock held. Takes the lists' references and frees the lists
// after the calling code has returned to the interpreter, a slice of
// entries per pending call; when no pending call can be scheduled, frees
// them at once. Never raises and leaves the error indicator as it was.
void release_later(std::span<const AbandonedList> lists) noexcept;

}  // namespace orvenna::bindings::common
