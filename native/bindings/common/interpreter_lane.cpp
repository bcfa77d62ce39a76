#include "bindings/common/interpreter_lane.hpp"

#include <nanobind/nanobind.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "core/reclaim.hpp"

namespace orvenna::bindings::common {

namespace nb = nanobind;

namespace {

using Clock = std::chrono::steady_clock;

// The lane's own thread, and its copy in a fork's child forked from a
// finaliser it ran (no longer the lane there).
thread_local bool on_lane = false;
thread_local bool forked_lane_copy = false;

// Python references the call held last, let go of first to last (a
// container's before those of its items, which are still held here: letting
// go of one frees at most that container and no tree below it); then lists
// cut short while a result was built (freed from their end, which moves none
// of the other entries). Interpreter lock held for all but the constructor
// and `abandon`.
class PythonRefs {
public:
    PythonRefs(std::vector<CutList>&& lists, core::vec<PyObject*>&& refs) noexcept
        : lists_(std::move(lists)), refs_(std::move(refs)) {}
    PythonRefs(const PythonRefs&) = delete;
    PythonRefs& operator=(const PythonRefs&) = delete;

    bool done() const noexcept { return next_ == refs_.size() && lists_.empty(); }

    // The interpreter is exiting: what is left stays allocated to the
    // process's end, its references never let go of.
    void abandon() noexcept {
        lists_.clear();
        refs_.clear();
        next_ = 0;
    }

    // Lets go of a slice: at most kRefsPerSlice references, or a few
    // thousand entries of a cut list. An exception a finaliser leaves set is
    // dropped.
    void free_slice() {
        if (next_ < refs_.size()) {
            const std::size_t end = std::min(refs_.size(), next_ + kRefsPerSlice);
            while (next_ < end) Py_DECREF(refs_[next_++]);
            if (next_ == refs_.size()) {
                core::vec<PyObject*>().swap(refs_);
                next_ = 0;
            }
        } else {
            free_list_slice();
        }
        if (PyErr_Occurred()) PyErr_Clear();
    }

    PythonRefs* next = nullptr;  // in the lane's list

private:
    static constexpr std::size_t kRefsPerSlice = 256;
    static constexpr Py_ssize_t kEntriesPerSlice = 4096;  // a cut list's floats
    static constexpr Py_ssize_t kEmptyPerSlice = 65536;   // NULL entries: only pointers move

    void free_list_slice() {
        CutList& a = lists_.back();
        const Py_ssize_t n = PyList_Size(a.list);
        const Py_ssize_t k = n > a.filled ? std::min(n - a.filled, kEmptyPerSlice) : std::min(n, kEntriesPerSlice);
        // A failed slice (no memory for the pointers it moves) frees the list
        // at once.
        if (k == n || PyList_SetSlice(a.list, n - k, n, nullptr) != 0) {
            PyErr_Clear();
            Py_DECREF(a.list);
            lists_.pop_back();
        }
    }

    std::vector<CutList> lists_;
    core::vec<PyObject*> refs_;
    std::size_t next_ = 0;  // refs_ before it are let go of
};

// Lets go of all `box` holds here, lock held, and deletes it; an exception
// already set (the Ctrl-C of a list cut short) is kept aside, so that the
// finalisers run here see none and what they raise is dropped, not it.
void free_here(PythonRefs* box) noexcept {
    PyObject* raised = PyErr_GetRaisedException();
    while (!box->done()) box->free_slice();
    delete box;
    PyErr_SetRaisedException(raised);
}

// A fork's child that goes on in a finaliser this lane ran (os.fork() in
// __del__): once the finaliser is done, the child has nothing to come back
// to, no thread of its own to run and none to end it. It ends as a thread
// falling off its function ends a process, with status 0, after writing out
// what Python's streams still hold.
[[noreturn]] void end_forked_child() {
    for (const char* name : {"stdout", "stderr"}) {
        if (PyObject* stream = PySys_GetObject(name); stream && stream != Py_None) {  // borrowed
            if (PyObject* r = PyObject_CallMethod(stream, "flush", nullptr)) Py_DECREF(r);
        }
        PyErr_Clear();
    }
    _exit(0);
}

// The gate of the turns: a turn takes the interpreter lock only while the
// gate is open, and holds the gate's mutex until it has the lock, so that
// once the interpreter's exit has closed the gate no turn asks for the lock
// any more. Nothing else holds the mutex, and the exit takes it with the
// lock let go of: the two never wait for each other. A fork's child gets a
// fresh mutex (the parent's lane may have held it while it waited for the
// lock) and keeps `closed`.
struct Gate {
    std::mutex mutex;
    bool closed = false;
    PyInterpreterState* interpreter = nullptr;  // the one the extension is imported into
};

// The boxes waiting, in the order given, and the thread that lets go of
// them. Both in static storage, built without allocating and never
// destroyed: the thread may still wait while static destructors run.
struct Lane {
    std::mutex mutex;
    std::condition_variable wake;  // the thread: boxes to let go of
    PythonRefs* head = nullptr;
    PythonRefs* tail = nullptr;
    bool started = false;
    Gate gate;

    void append(PythonRefs* box) noexcept {
        box->next = nullptr;
        (tail ? tail->next : head) = box;
        tail = box;
    }
    PythonRefs* take_first() noexcept {
        std::lock_guard lock(mutex);
        PythonRefs* first = head;
        if (!first) return nullptr;
        head = first->next;
        if (!head) tail = nullptr;
        first->next = nullptr;
        return first;
    }

    // Not noexcept, and nothing here catches: the interpreter ends a thread
    // that waits for its lock while it finalises by unwinding it, which
    // must pass through these frames.
    void run() {
        // The thread-local data of this module, of the C++ runtime (its
        // exception globals) and of the allocator, made now: a library loaded
        // after the process started makes a thread's copy at that thread's
        // first touch, and one made while the address space is exhausted
        // ends the process.
        on_lane = true;
        (void)std::uncaught_exceptions();
        try {
            core::mem::deallocate(core::mem::allocate(16, 16));
        } catch (const std::bad_alloc&) {  // made at its first use, then
        }
        // The lane's own thread state, made at its first turn and kept: made
        // and let go of at each turn (PyGILState_Ensure), it would be an
        // allocation each time, whose failure is a fatal error of the
        // interpreter's; made here, without memory there is none, and the
        // turn comes again after a pause.
        PyThreadState* state = nullptr;
        PythonRefs* box = nullptr;  // the one being let go of, across turns
        for (;;) {
            if (!box) {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return head != nullptr; });
            }
            {
                std::unique_lock open(gate.mutex);
                if (gate.closed) {  // the interpreter is exiting: left to the process's end
                    if (box) box->abandon();
                    delete box;
                    box = nullptr;
                    while (PythonRefs* left = take_first()) {
                        left->abandon();
                        delete left;
                    }
                    continue;
                }
                if (!state) state = PyThreadState_New(gate.interpreter);
                if (state) PyEval_RestoreThread(state);
            }
            auto worked = Clock::duration::zero();
            if (state) {
                const auto held = Clock::now();
                while (Clock::now() - held < kTurn) {
                    if (!box && !(box = take_first())) break;
                    box->free_slice();
                    if (box->done()) {
                        delete box;
                        box = nullptr;
                    }
                    if (forked_lane_copy) end_forked_child();
                }
                worked = Clock::now() - held;
                (void)PyEval_SaveThread();
            }
            // A pause as long as the turn's work before the next: a thread
            // waiting for the lock is woken as it is let go of, but a turn
            // that took it back at once would win it again and again, and the
            // waiting thread asks the holder to let go of it only when no one
            // else took it for a whole switch interval: it would wait for
            // every turn to be done. The wait for the lock is not counted:
            // with the main thread running bytecode that wait is a switch
            // interval, and a pause as long again left the lane one
            // millisecond of work in eleven.
            std::this_thread::sleep_for(std::max<Clock::duration>(std::chrono::milliseconds(1), worked));
        }
    }

    // Under `mutex`; false when no thread can be had.
    bool start() noexcept {
        if (started) return true;
        if (!core::reclaim_threads_may_start()) {
            head = tail = nullptr;  // the parent's, if any, left allocated
            return false;
        }
        started = core::start_named_thread(
            "orvenna-decref", [](void* lane) { static_cast<Lane*>(lane)->run(); }, this);
        return started;
    }

    // A turn's work with the interpreter lock.
    static constexpr auto kTurn = std::chrono::milliseconds(1);
};

alignas(Lane) unsigned char lane_storage[sizeof(Lane)];

Lane& lane() noexcept;

// Neither the lane nor a reader holds the list's mutex but for a moment,
// never while it waits for the interpreter lock: the fork waits for it.
void before_fork() noexcept { lane().mutex.lock(); }
void after_fork_parent() noexcept { lane().mutex.unlock(); }
void after_fork_child() noexcept {
    Lane& l = lane();
    new (&l.mutex) std::mutex;
    new (&l.wake) std::condition_variable;
    new (&l.gate.mutex) std::mutex;
    l.started = false;
    if (on_lane) {  // the fork came from a finaliser the lane ran
        on_lane = false;
        forked_lane_copy = true;
    }
}

Lane& lane() noexcept {
    static Lane* made = [] {
        auto* l = new (lane_storage) Lane;
        (void)pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        return l;
    }();
    return *made;
}

// The fork handlers are in place from the extension's loading.
[[maybe_unused]] const bool lane_made_at_load = (lane(), true);

}  // namespace

void hand_over_to_interpreter_lane(std::vector<CutList>&& lists, core::vec<PyObject*>&& refs) noexcept {
    if (lists.empty() && refs.empty()) return;
    auto* box = new (std::nothrow) PythonRefs(std::move(lists), std::move(refs));
    if (!box) {  // no memory for the box: here, first to last
        PyObject* raised = PyErr_GetRaisedException();
        for (PyObject* o : refs) Py_DECREF(o);
        for (const CutList& l : lists) Py_DECREF(l.list);
        if (PyErr_Occurred()) PyErr_Clear();
        PyErr_SetRaisedException(raised);
        return;
    }
    Lane& l = lane();
    {
        std::lock_guard lock(l.mutex);
        if (l.start()) {
            l.append(box);
            box = nullptr;
        }
    }
    if (!box) {
        l.wake.notify_one();
        return;
    }
    free_here(box);  // no thread
}

void let_go_of_references(core::vec<PyObject*>&& refs) noexcept {
    const std::size_t n = refs.size();
    std::size_t i = 0;
    while (i < n && Py_REFCNT(refs[i]) > 1) Py_DECREF(refs[i++]);
    if (i < n) {
        // The rest to the front: nothing allocates.
        std::move(refs.begin() + static_cast<std::ptrdiff_t>(i), refs.end(), refs.begin());
        refs.resize(n - i);
        hand_over_to_interpreter_lane({}, std::move(refs));
    }
    refs.clear();
}

void let_go_of_references(PyObject* const* refs, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n && Py_REFCNT(refs[i]) > 1) Py_DECREF(refs[i++]);
    if (i == n) return;
    core::vec<PyObject*> rest;
    try {
        rest.assign(refs + i, refs + n);
    } catch (const std::bad_alloc&) {  // no memory to hand them over: here
        PyObject* raised = PyErr_GetRaisedException();
        for (; i < n; ++i) Py_DECREF(refs[i]);
        if (PyErr_Occurred()) PyErr_Clear();
        PyErr_SetRaisedException(raised);
        return;
    }
    hand_over_to_interpreter_lane({}, std::move(rest));
}

void register_reclaim_exit() {
    lane().gate.interpreter = PyInterpreterState_Get();
    nb::object close = nb::cpp_function([] {
        // A turn may hold the gate while it waits for the interpreter lock:
        // let go of the lock until the gate is closed. A turn under way goes
        // on; the interpreter ends its thread if it asks for the lock again.
        Py_BEGIN_ALLOW_THREADS
        {
            std::lock_guard lock(lane().gate.mutex);
            lane().gate.closed = true;
        }
        Py_END_ALLOW_THREADS
    });
    nb::module_::import_("atexit").attr("register")(close);
}

}  // namespace orvenna::bindings::common
