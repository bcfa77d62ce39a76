// The interpreter lane: Python references let go of after the answer.
//
// What a call took from the caller's values and no longer needs (the items
// of a read cut short or refused, a million rows of a model; lists of a
// result cut short by Ctrl-C) is handed to this lane, so that the call
// answers at once; the lane lets go of it on a thread of its own, in turns
// with the interpreter lock, and the memory comes back while the caller goes
// on. (Data only the core reads goes to the core's native lane,
// core/reclaim.hpp, which never takes the interpreter lock.)
//
// The contract:
// - One thread, "orvenna-decref", started by the first hand-over and never
//   stopped. It waits for boxes without the interpreter lock; with boxes
//   waiting it takes the lock, lets go of references in slices of at most a
//   few thousand items for a turn of 1 ms of work (4 ms while the lane is
//   behind, below), lets go of the lock, and sleeps as long as the turn
//   worked before it takes the lock again: a thread waiting for the lock
//   gets it between two turns. Boxes are let go of first to last, each a
//   container before its items.
// - A list, tuple or dict (or a type derived from one without a finaliser)
//   of which the lane holds the last reference is taken apart a few
//   thousand items a slice, at any depth of nesting (a small container
//   around a large one too). Any other container (a set, a deque, an
//   object with its attributes) is let go of whole, in one step however
//   large: a set of a million numbers freed so makes that turn as long as
//   freeing it takes. Letting go of a Python object may run Python code (a
//   finaliser, a weak-reference callback): it runs on the thread that lets
//   go, the lane's or a caller's (below), as it runs on whichever thread the
//   collector happens to run. Such code, such a container, and the end of a
//   container taken apart (a dict's table of two million places freed, a
//   derived tuple's two million Nones let go of: some 10 ms) are all that
//   make a slice longer than a few thousand items.
// - The backlog is counted in references: each reference handed over
//   counts one, each set entry of a list cut short one, and a reference
//   to a list, tuple, dict or set of more than 64 items counts its items
//   too, from the moment it is looked at until it is let go of (then, if
//   the lane held the last reference, the container is taken apart and
//   counts the items it still holds): a million-row list the read never
//   entered weighs a million, not one. A container the caller still holds
//   is counted all the same, and weighs nothing once let go of.
//   References are looked at (each object's type read) not when handed over,
//   which stays a box and a wake-up however many there are, but by the
//   lane's turns and by the next read, before it decides whether to help.
// - Backpressure: a call that reads Python values (the JSON-like reads of
//   models, states and documents, a provider's entries, a layer list)
//   first calls `assist_interpreter_lane`, before it has read anything.
//   It looks at the references handed over since (above); then, while more
//   than kInterpreterBacklog references wait, that call lets go
//   of waiting references itself, the interpreter lock held throughout, in
//   slices with the pending signal handlers run between them (a Ctrl-C
//   raises there), until half of that is left. So however fast a caller's
//   loop hands work over, what waits when its next read begins is at most
//   kInterpreterBacklog references plus what one call handed over. A call
//   never lets go of the interpreter lock for the lane: no other thread and
//   no handler runs between two of its steps but where its own Python code
//   runs (a signal handler at a poll, a number's __float__, a provider's
//   method).
// - Exhaustion: a hand-over allocates its box (new (nothrow)); without it
//   the references are let go of on the spot. Taking a container apart
//   allocates its entry on the stack of those taken apart; without it the
//   container is let go of whole. Nothing here throws on exhaustion.
// - Fork: the child starts with a fresh mutex and no lane thread; what was
//   queued stays queued, and the child's first hand-over starts a thread for
//   it. In a child forked from a thread other than the process's first, no
//   thread starts (that thread may end the child by falling off its
//   function, which a lane thread would outlive for ever): every hand-over
//   is let go of on the spot, and what the parent had queued is left
//   allocated. The lane's thread in a child forked from a finaliser it ran
//   ends the child, with status 0, once its slice is done.
// - Exit: the interpreter's exit (atexit) closes the gate of the turns:
//   from then on no turn takes the interpreter lock, and references still
//   waiting are left to the process's end.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "core/alloc.hpp"

namespace orvenna::bindings::common {

// The backlog above which readers let go of waiting references themselves:
// some 15 MB of rows of a few numbers.
inline constexpr std::size_t kInterpreterBacklog = std::size_t{1} << 15;

// A list of a result cut short while it was built: its first `filled`
// entries are set, the rest still NULL; out of the collector's sight.
struct CutList {
    PyObject* list;
    Py_ssize_t filled;
};

// Interpreter lock held. Hands `lists` and `refs` (owned references) to the
// lane; without memory for the box, or where no lane thread can start, they
// are let go of here, with an exception already set kept as it is.
void hand_over_to_interpreter_lane(std::vector<CutList>&& lists, core::vec<PyObject*>&& refs) noexcept;

// Owned references to the lane, first to last.
void reclaim_references(core::vec<PyObject*>&& refs) noexcept;

// Interpreter lock held, at the start of a read of Python values, before it
// holds anything borrowed: while the lane is behind, lets go of waiting
// references here (see above). Raises (nb::python_error) what a signal
// handler run between two slices raised. Nothing while an exception is set,
// on the lane's thread, or within a finaliser it runs itself.
void assist_interpreter_lane();

// A read of Python values under way on this thread: the outermost one
// gives the lane its assist as it begins (above), before anything is read
// or held; reads nested in it (a provider's entry within its dict) do not,
// as what the outer one holds may not be let go of while it runs Python.
class ReadingPythonValues {
public:
    ReadingPythonValues();
    ~ReadingPythonValues();
    ReadingPythonValues(const ReadingPythonValues&) = delete;
    ReadingPythonValues& operator=(const ReadingPythonValues&) = delete;
};

// Registers with the interpreter's exit (atexit) the closing of the gate:
// from then on no turn takes the interpreter lock.
void register_reclaim_exit();

}  // namespace orvenna::bindings::common
