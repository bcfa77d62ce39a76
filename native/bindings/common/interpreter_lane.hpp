// The interpreter lane: Python objects a call held last, freed after the
// answer on a thread of the extension's own.
//
// A call lets go of what it took from the caller's values (the items of a
// value it read, whole, refused or cut short) and of the lists of a result
// it was filling when Ctrl-C cut it short through `let_go_of_references`
// and `hand_over_to_interpreter_lane`:
// - A reference to an object that something else holds too (the caller's
//   rows, its dict's keys and values: nearly always) is decremented on the
//   spot: nothing is freed and no Python code runs (a million of them take
//   some milliseconds). What the caller drops afterwards is freed by the
//   caller's own `del`, on its thread, as Python frees it.
// - From the first reference the call holds last on (an item a signal
//   handler took out of the caller's container, a row made by a caller's
//   iterator), that reference and all after it go to the lane, in order,
//   and so do the lists a call built and was cut short in.
// - A read of Python values that Ctrl-C stopped with more than a few
//   thousand items taken hands them all to the lane at once: a million
//   decrements (5 to 15 ms) would stand between the Ctrl-C and its answer.
//   The lane lets go of each in its turns; what the caller dropped before it
//   got there is freed on the lane's thread.
// So no call frees a Python object of the caller's, and no finaliser,
// weak-reference callback or other code of an object another call or the
// caller dropped runs inside a call, on any thread: the only Python a call
// runs is what it calls itself (a number's __float__, a provider object's
// method) and the signal handlers at its polls.
//
// The lane:
// - One thread, "orvenna-decref", started by the first hand-over and never
//   stopped. It waits for boxes without the interpreter lock; with boxes
//   waiting it takes the lock, lets go of references in slices for a turn
//   of about 1 ms of work, lets go of the lock, and sleeps as long as the
//   turn worked before it takes the lock again: a thread waiting for the
//   lock gets it between two turns. Boxes are let go of first to last, the
//   references of a box in order (a container before its items, which the
//   box still holds: letting go of one frees no tree below it), a slice
//   being 256 references or 4,096 entries of a list cut short, shortened
//   from its end. An object whose last reference the lane lets go of runs
//   its finaliser and weak-reference callbacks on the lane's thread, as it
//   would on whichever thread the collector happens to run; one that holds
//   more than the call ever looked at (a list of a million rows a read never
//   entered, held last because a handler dropped it) is freed in one step,
//   however long that takes.
// - Bound: but for a read Ctrl-C stopped, a call hands the lane only what
//   it alone held, which the caller had already given up; nothing makes a
//   later call wait for the lane or let go of its work.
// - Exhaustion: a hand-over allocates its box (new (nothrow)); without it
//   the references are let go of on the spot. Nothing here throws.
// - Fork: the child starts with a fresh mutex and no lane thread; what was
//   queued stays queued, and the child's first hand-over starts a thread for
//   it. In a child forked from a thread other than the process's first, no
//   thread starts (that thread may end the child by falling off its
//   function, which a lane thread would outlive for ever): every hand-over
//   is let go of on the spot, and what the parent had queued is left
//   allocated. The lane's thread in a child forked from a finaliser it ran
//   ends the child, with status 0, once its slice is done.
// - Exit: the interpreter's exit (atexit) closes the gate of the turns:
//   from then on no turn takes the interpreter lock; boxes still waiting,
//   taken from the list under its mutex as before, are dropped without
//   letting go of their references, which are left to the process's end.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "core/alloc.hpp"

namespace orvenna::bindings::common {

// A list of a result cut short while it was built: its first `filled`
// entries are set, the rest still NULL; out of the collector's sight.
struct CutList {
    PyObject* list;
    Py_ssize_t filled;
};

// Interpreter lock held. Hands `lists` and `refs` (owned references, which
// the call holds last) to the lane; without memory for the box, or where no
// lane thread can start, they are let go of here, with an exception already
// set kept as it is.
void hand_over_to_interpreter_lane(std::vector<CutList>&& lists, core::vec<PyObject*>&& refs) noexcept;

// Interpreter lock held. Lets go of owned references, first to last: each
// that something else holds too on the spot, then, from the first one held
// here alone, the rest on the lane (above). `refs` is left empty.
void let_go_of_references(core::vec<PyObject*>&& refs) noexcept;

// The same for `n` references at `refs`, which the caller no longer owns.
void let_go_of_references(PyObject* const* refs, std::size_t n) noexcept;

// Registers with the interpreter's exit (atexit) the closing of the gate:
// from then on no turn takes the interpreter lock.
void register_reclaim_exit();

}  // namespace orvenna::bindings::common
