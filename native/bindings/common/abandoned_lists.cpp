#include "bindings/common/abandoned_lists.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace orvenna::bindings::common {

namespace {

// Entries freed per pending call: a few tens of microseconds of float or
// complex deallocation. The interpreter runs a few dozen pending calls at a
// time between two bytecodes, so the code it runs meanwhile (a second
// Ctrl-C's handler among it) goes on in steps of a few milliseconds.
constexpr Py_ssize_t kEntriesPerSlice = 4096;
// NULL entries dropped per pending call from the tail a cut list never
// filled: only their pointers are copied (half a MiB), and at once they
// would be copied all together into a buffer of their own.
constexpr Py_ssize_t kEmptyPerSlice = 65536;
// Native entries freed per pending call (a map entry costs some ten times a
// float).
constexpr std::size_t kNativePerSlice = 512;

// The lists waiting and whether a pending call is scheduled to free them.
// Only ever touched with the interpreter lock held: by the code that builds
// the lists, on whichever thread, and by the pending call, which the
// interpreter runs on its main thread with the lock held. The extension
// refuses a second interpreter, so one queue serves the process. Never
// destroyed: at exit the interpreter runs a bounded number of pending calls,
// and what is still queued then is left to the process's end (a leak at
// exit only; nothing is freed after the interpreter is gone).
struct Queue {
    std::vector<AbandonedList> lists;
    std::vector<std::unique_ptr<Leftover>> native;
    bool scheduled = false;
};

Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

// Freeing a list of floats or complex numbers runs no Python code: neither
// type has a finaliser or weak references, and an untracked list is seen by
// no garbage collection, so the lists go from any point the lock is held.
void release_all_now() noexcept {
    Queue& q = queue();
    for (const AbandonedList& a : q.lists) Py_DECREF(a.list);
    q.lists.clear();
    for (auto& n : q.native)
        while (!n->release_some(std::numeric_limits<std::size_t>::max())) {
        }
    q.native.clear();
}

int release_slice(void*) noexcept;

// A pending call for the queue, unless one is scheduled; when the
// interpreter's queue of pending calls is full, what is left is freed now.
void schedule() noexcept {
    Queue& q = queue();
    if (q.scheduled || (q.lists.empty() && q.native.empty())) return;
    if (Py_AddPendingCall(&release_slice, nullptr) == 0)
        q.scheduled = true;
    else
        release_all_now();
}

// Frees a slice of the last native leftover, or else of the last list from
// its end (the list itself with the last slice), and schedules itself again
// while anything remains. Dropping entries from the end moves none of the
// others.
int release_slice(void*) noexcept {
    Queue& q = queue();
    q.scheduled = false;
    if (!q.native.empty()) {
        if (q.native.back()->release_some(kNativePerSlice)) q.native.pop_back();
    } else if (!q.lists.empty()) {
        AbandonedList& a = q.lists.back();
        const Py_ssize_t n = PyList_Size(a.list);
        const Py_ssize_t k = n > a.filled ? std::min(n - a.filled, kEmptyPerSlice) : std::min(n, kEntriesPerSlice);
        // C code that runs the pending calls itself may do so with an
        // exception set: a failed slice (no memory for the pointers it
        // drops) neither replaces nor clears it, and frees the list at once.
        PyObject* handled = PyErr_GetRaisedException();
        if (k == n || PyList_SetSlice(a.list, n - k, n, nullptr) != 0) {
            PyErr_Clear();
            Py_DECREF(a.list);
            q.lists.pop_back();
        }
        PyErr_SetRaisedException(handled);
    }
    schedule();
    return 0;
}

}  // namespace

void release_later(std::span<const AbandonedList> lists) noexcept {
    Queue& q = queue();
    try {
        q.lists.reserve(q.lists.size() + lists.size());
    } catch (const std::bad_alloc&) {
        for (const AbandonedList& a : lists) Py_DECREF(a.list);
        return;
    }
    for (const AbandonedList& a : lists) {
        // Out of the collector's sight: a list cut short holds NULL entries
        // no Python code may meet (gc.get_objects() would hand it out).
        PyObject_GC_UnTrack(a.list);
        q.lists.push_back(a);
    }
    schedule();
}

void release_later(std::unique_ptr<Leftover> leftover) noexcept {
    // Most of what a call stopped at its start leaves fits in one slice.
    if (!leftover || leftover->release_some(kNativePerSlice)) return;
    Queue& q = queue();
    try {
        q.native.push_back(std::move(leftover));
    } catch (const std::bad_alloc&) {
        while (!leftover->release_some(std::numeric_limits<std::size_t>::max())) {
        }
        return;
    }
    schedule();
}

}  // namespace orvenna::bindings::common
