#include "bindings/common/interpreter_lane.hpp"

#include <nanobind/nanobind.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "core/reclaim.hpp"

namespace orvenna::bindings::common {

namespace nb = nanobind;

namespace {

using Clock = std::chrono::steady_clock;

// The lane's own thread; its copy in a fork's child forked from a finaliser
// it ran (no longer the lane there); a thread letting go of references for
// the lane (a reader's assist), where what it lets go of may run a
// finaliser that reads again; the reads under way on this thread.
thread_local bool on_lane = false;
thread_local bool forked_lane_copy = false;
thread_local bool assisting = false;
thread_local int reads_under_way = 0;

// Python references let go of first to last: plain references, a
// container's before those of its items (a snapshot's order), so that
// letting go of one frees at most that container and no tree below it,
// whose items are still held here; then lists cut short while a result was
// built (freed from their end, which moves none of the other entries).
// Interpreter lock held for all but the constructor and `abandon`.
class PythonRefs {
public:
    PythonRefs(std::vector<CutList>&& lists, core::vec<PyObject*>&& refs) noexcept
        : lists_(std::move(lists)), refs_(std::move(refs)) {
        for (const CutList& l : lists_) list_entries_ += static_cast<std::size_t>(l.filled);
    }

    // Whether some references are not yet looked at for large containers
    // (`scan`).
    bool unscanned() const noexcept { return scanned_ < refs_.size(); }

    // Lock held. Looks at up to `budget` references not yet looked at (from
    // the first not yet let go of) and notes the large containers among them
    // with their items; what that adds to the weight. Runs no Python code:
    // the hand-over does not pay for it (a read cut short answers at once),
    // the lane's turns and the next read do.
    std::size_t scan(std::size_t budget) noexcept {
        std::size_t i = std::max(scanned_, next_), added = 0;
        const std::size_t end = std::min(refs_.size(), i + budget);
        try {
            for (; i < end; ++i) {
                if (const std::size_t n = items_of(refs_[i]); n > static_cast<std::size_t>(kFewItems)) {
                    large_.push_back({i, n});
                    added += n;
                }
            }
        } catch (const std::bad_alloc&) {  // no memory to note it: those noted count
            i = end;
        }
        scanned_ = end;
        large_items_ += added;
        return added;
    }

    PythonRefs(const PythonRefs&) = delete;
    PythonRefs& operator=(const PythonRefs&) = delete;

    // What it still has to let go of, in references: those not yet let go
    // of, the set entries of the cut lists, the items of the large
    // containers among the references looked at and not yet let go of (as
    // they stood when looked at: whether the box will hold the last
    // reference to one is known only when it gets there, and a read that
    // never entered a list of a million rows hands over one reference that
    // may free them all), and the items still held by the containers being
    // taken apart.
    std::size_t weight() const noexcept {
        std::size_t w = refs_.size() - next_ + list_entries_ + large_items_;
        for (const Apart& a : apart_) w += items_held(a);
        return w;
    }
    bool done() const noexcept { return next_ == refs_.size() && lists_.empty() && apart_.empty(); }

    // The interpreter is exiting: what is left stays allocated to the
    // process's end, its references never let go of.
    void abandon() noexcept {
        lists_.clear();
        refs_.clear();
        large_.clear();
        next_large_ = 0;
        large_items_ = 0;
        scanned_ = 0;
        next_ = 0;
        list_entries_ = 0;
        apart_.clear();
    }

    // Lets go of a slice: at most kRefsPerSlice references, or a few
    // thousand items of the container being taken apart, or of a cut list.
    // An exception a finaliser leaves set is dropped.
    void free_slice() {
        if (!apart_.empty()) {
            take_apart();
            if (PyErr_Occurred()) PyErr_Clear();
            return;
        }
        if (next_ < refs_.size()) {
            const std::size_t end = std::min(refs_.size(), next_ + kRefsPerSlice);
            while (next_ < end && apart_.empty()) {
                if (next_large_ < large_.size() && large_[next_large_].at == next_)
                    large_items_ -= large_[next_large_++].items;
                release(refs_[next_++]);
            }
            if (next_ == refs_.size()) {
                core::vec<PyObject*>().swap(refs_);
                next_ = 0;
                std::vector<Large>().swap(large_);
                next_large_ = 0;
                large_items_ = 0;
                scanned_ = 0;
            }
            if (PyErr_Occurred()) PyErr_Clear();
            return;
        }
        free_list_slice();
    }

    PythonRefs* next = nullptr;  // in the lane's list

private:
    // References per slice. One reference frees at most a container of a
    // few plain items, larger ones being taken apart.
    static constexpr std::size_t kRefsPerSlice = 256;
    static constexpr Py_ssize_t kEntriesPerSlice = 4096;  // a cut list's floats
    static constexpr int kKeysPerSlice = 1024;  // a dict's entries per slice; twice as many items of a list or tuple
    static constexpr Py_ssize_t kFewItems = 64;  // a container let go of at once when nothing nests in it
    static constexpr Py_ssize_t kEmptyPerSlice = 65536;   // NULL entries: only pointers move

    // The containers being taken apart, innermost last, each with a dict's
    // walk or a derived tuple's items left.
    struct Apart {
        PyObject* o;
        Py_ssize_t at;
    };
    // The items of a list, tuple, dict (its keys and values) or set, of a
    // type derived from one too; 0 for anything else. Runs no Python code.
    static std::size_t items_of(PyObject* o) noexcept {
        if (PyList_Check(o)) return static_cast<std::size_t>(PyList_Size(o));
        if (PyTuple_Check(o)) return static_cast<std::size_t>(PyTuple_Size(o));
        if (PyDict_Check(o)) return 2 * static_cast<std::size_t>(PyDict_Size(o));
        if (PyAnySet_Check(o)) return static_cast<std::size_t>(PySet_Size(o));
        return 0;
    }
    static std::size_t items_held(const Apart& a) noexcept {
        PyObject* o = a.o;
        if (PyTuple_Check(o) && !PyTuple_CheckExact(o)) return static_cast<std::size_t>(a.at);
        if (PyDict_Check(o)) return 2 * static_cast<std::size_t>(PyDict_Size(o));
        return static_cast<std::size_t>(PyList_Check(o) ? PyList_Size(o) : PyTuple_Size(o));
    }

    void free_list_slice() {
        CutList& a = lists_.back();
        const Py_ssize_t n = PyList_Size(a.list);
        const Py_ssize_t k = n > a.filled ? std::min(n - a.filled, kEmptyPerSlice) : std::min(n, kEntriesPerSlice);
        const auto set = [&](Py_ssize_t size) { return static_cast<std::size_t>(std::min(size, a.filled)); };
        // A failed slice (no memory for the pointers it moves) frees the list
        // at once.
        if (k == n || PyList_SetSlice(a.list, n - k, n, nullptr) != 0) {
            PyErr_Clear();
            list_entries_ -= set(n);
            Py_DECREF(a.list);
            lists_.pop_back();
        } else {
            list_entries_ -= set(n) - set(n - k);
        }
    }

    // ---- taking apart ----

    static bool no_finaliser(PyObject* o) {
        PyTypeObject* t = Py_TYPE(o);
        return PyType_GetSlot(t, Py_tp_finalize) == nullptr && PyType_GetSlot(t, Py_tp_del) == nullptr;
    }

    // A list, tuple or dict (or a type derived from one without a finaliser)
    // that only this reference holds: let go of, it would let go of all its
    // items in one step, and of theirs (a million rows are a good part of a
    // second, even while each is still held here).
    static bool takeable(PyObject* o) {
        return Py_REFCNT(o) == 1 && (PyList_Check(o) || PyTuple_Check(o) || PyDict_Check(o)) && no_finaliser(o);
    }
    static Py_ssize_t size_of(PyObject* o) {
        return PyList_Check(o) ? PyList_Size(o) : PyTuple_Check(o) ? PyTuple_Size(o) : PyDict_Size(o);
    }

    // Lets go of o, a reference of the box's. A takeable container is put on
    // the stack of those taken apart instead, when it is large or holds a
    // takeable container itself (so that a small one around a large one, at
    // any depth, is taken apart too); one of a few plain items is let go of
    // here, a step of a few items.
    void release(PyObject* o) {
        if (takeable(o)) {
            bool nested = size_of(o) > kFewItems;
            if (!nested) {
                Py_ssize_t pos = 0;
                PyObject *key, *value;
                if (PyDict_Check(o)) {
                    while (!nested && PyDict_Next(o, &pos, &key, &value)) nested = takeable(key) || takeable(value);
                } else {
                    for (Py_ssize_t i = 0, n = size_of(o); i < n && !nested; ++i)
                        nested = takeable(PyList_Check(o) ? PyList_GetItem(o, i) : PyTuple_GetItem(o, i));
                }
            }
            if (nested) {
                try {
                    apart_.push_back({o, PyTuple_Check(o) && !PyTuple_CheckExact(o) ? PyTuple_Size(o) : 0});
                    return;
                } catch (const std::bad_alloc&) {  // no memory for the stack: let go of whole
                }
            }
        }
        Py_DECREF(o);
    }

    // Takes up to 2 * kKeysPerSlice items (kKeysPerSlice entries of a dict)
    // off the container on top of the stack, each let go of through
    // `release`, and lets go of the container once it is empty. A list is
    // cut from its end. An exact tuple is shortened from its end: its size is
    // set below each item taken, so its own end reads only the places it
    // still has (with its items replaced by None instead, the end of one of
    // two million read them all, a step of 7 to 9 ms). Emptied, its size is
    // 0, and CPython frees a tuple of size 0 that is not the empty singleton
    // without keeping it for reuse; one left with a few items (another came to
    // hold it, below) may be kept for reuse as a tuple of that size, in a
    // block larger than such a tuple needs, which does no harm. A derived
    // tuple may keep its instance dictionary past its items, which a
    // shorter size would move: its items are replaced by None from its end.
    // A dict's entries are deleted in their order, the walk's place kept
    // between slices (deleting moves no entry). An item let go of may run a
    // finaliser that finds the container (gc.get_objects()): once another
    // holds it, it is left as it is, and let go of whole.
    void take_apart() {
        Apart& top = apart_.back();
        PyObject* o = top.o;
        PyObject* taken[2 * kKeysPerSlice];
        int n = 0;
        bool emptied = Py_REFCNT(o) != 1;
        if (emptied) {
        } else if (PyList_Check(o)) {
            const Py_ssize_t size = PyList_Size(o);
            for (Py_ssize_t i = std::max<Py_ssize_t>(0, size - 2 * kKeysPerSlice); i < size; ++i) {
                taken[n] = PyList_GetItem(o, i);
                Py_INCREF(taken[n++]);
            }
            if (PyList_SetSlice(o, size - n, size, nullptr) != 0) {  // no memory for the pointers it moves
                PyErr_Clear();
                while (n > 0) Py_DECREF(taken[--n]);
                emptied = true;
            }
            emptied = emptied || n == size;
        } else if (PyTuple_CheckExact(o)) {
            Py_ssize_t size = PyTuple_Size(o);
            while (size > 0 && n < 2 * kKeysPerSlice) {
                taken[n++] = PyTuple_GetItem(o, --size);  // the tuple's reference, now ours
                Py_SET_SIZE(reinterpret_cast<PyVarObject*>(o), size);
            }
            emptied = size == 0;
        } else if (PyTuple_Check(o)) {
            while (top.at > 0 && n < 2 * kKeysPerSlice) {
                PyObject* item = PyTuple_GetItem(o, top.at - 1);
                Py_INCREF(item);
                Py_INCREF(Py_None);
                if (PyTuple_SetItem(o, top.at - 1, Py_None) != 0) {
                    PyErr_Clear();
                    Py_DECREF(item);
                    break;
                }
                --top.at;
                taken[n++] = item;
            }
            emptied = top.at == 0 || n == 0;
        } else {
            // The keys and values first, each held, then the entries deleted:
            // the walk may not meet a dict changed under it within one pass.
            PyObject *key, *value;
            while (n < 2 * kKeysPerSlice && PyDict_Next(o, &top.at, &key, &value)) {
                Py_INCREF(key);
                Py_INCREF(value);
                taken[n++] = key;
                taken[n++] = value;
            }
            for (int i = 0; i < n && !emptied; i += 2) {
                if (Py_REFCNT(o) != 1 || PyDict_DelItem(o, taken[i]) != 0) emptied = true;
            }
            if (PyErr_Occurred()) PyErr_Clear();  // a key whose hash or comparison raised: let go of whole
            emptied = emptied || n == 0;
        }
        if (emptied) apart_.pop_back();  // `top` is gone: what is let go of below may push
        for (int i = 0; i < n; ++i) release(taken[i]);
        if (emptied) Py_DECREF(o);
    }

    std::vector<CutList> lists_;
    core::vec<PyObject*> refs_;
    std::size_t next_ = 0;  // refs_ before it are let go of
    // The references to containers of more than kFewItems items, by place,
    // with their items when handed over; those from next_large_ on are not
    // let go of yet, and hold large_items_.
    struct Large {
        std::size_t at;
        std::size_t items;
    };
    std::vector<Large> large_;
    std::size_t next_large_ = 0;
    std::size_t large_items_ = 0;
    std::size_t scanned_ = 0;  // refs_ before it are looked at
    std::size_t list_entries_ = 0;  // the set entries lists_ still hold
    std::vector<Apart> apart_;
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

// References looked at for large containers at a step, each an object's
// type read: some hundreds of microseconds.
constexpr std::size_t kScanPerSlice = 65536;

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
    // The weight of the boxes in the list and of the one a turn or an
    // assist holds; read without the mutex.
    std::atomic<std::size_t> pending{0};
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
    // The first box in the list with references not yet looked at.
    PythonRefs* first_unscanned() noexcept {
        std::lock_guard lock(mutex);
        for (PythonRefs* box = head; box; box = box->next)
            if (box->unscanned()) return box;
        return nullptr;
    }

    // Back at the front, and the thread woken: it may have found the list
    // empty while a reader's assist held the box.
    void put_back(PythonRefs* box) noexcept {
        {
            std::lock_guard lock(mutex);
            box->next = head;
            head = box;
            if (!tail) tail = box;
        }
        wake.notify_one();
    }

    // One slice of `box`, lock held, its weight's change counted; whether
    // it is done (then deleted).
    bool slice(PythonRefs* box) {
        if (box->unscanned()) {
            count(box->scan(kScanPerSlice), 0);
            return false;
        }
        const std::size_t before = box->weight();
        box->free_slice();
        if (box->done()) {
            count(0, before);
            delete box;
            return true;
        }
        // A container found held by the box alone adds its items.
        count(box->weight(), before);
        return false;
    }

    // Adds `more` and takes `less`, never below zero: a box another thread
    // held at a fork is not counted in the child, whose thread may still
    // let go of it.
    void count(std::size_t more, std::size_t less) noexcept {
        std::size_t now = pending.load(std::memory_order_relaxed), next;
        do {
            next = now + more;
            next = next > less ? next - less : 0;
        } while (!pending.compare_exchange_weak(now, next, std::memory_order_relaxed));
    }

    bool behind() const noexcept { return pending.load(std::memory_order_relaxed) > kInterpreterBacklog; }

    // Not noexcept, and nothing here catches: the interpreter ends a thread
    // that waits for its lock while it finalises by unwinding it, which
    // must pass through these frames.
    void run() {
        on_lane = true;
        // The lane's own thread state, made at its first turn and kept: made
        // and let go of at each turn (PyGILState_Ensure), it would be an
        // allocation each time, whose failure is a fatal error of the
        // interpreter's; made here, without memory there is none, and the
        // turn comes again after a pause.
        PyThreadState* state = nullptr;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return head != nullptr; });
            }
            {
                std::unique_lock open(gate.mutex);
                if (gate.closed) {  // the interpreter is exiting: left to the process's end
                    while (PythonRefs* box = take_first()) {
                        box->abandon();
                        delete box;
                    }
                    pending.store(0);
                    continue;
                }
                if (!state) state = PyThreadState_New(gate.interpreter);
                if (state) PyEval_RestoreThread(state);
            }
            auto worked = Clock::duration::zero();
            if (state) {
                // Boxes are taken from the list only with the lock held: a
                // reader's assist, which holds it too, finds every box but
                // one a finaliser run here may be holding.
                const auto held = Clock::now();
                const auto turn = std::chrono::milliseconds(behind() ? 4 : 1);
                PythonRefs* box = nullptr;
                while (Clock::now() - held < turn) {
                    if (!box && !(box = take_first())) break;
                    if (slice(box)) box = nullptr;
                    if (forked_lane_copy) end_forked_child();
                }
                if (box) put_back(box);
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
            if (head) {  // the parent's, left allocated
                head = tail = nullptr;
                pending.store(0);
            }
            return false;
        }
        started = core::start_named_thread(
            "orvenna-decref", [](void* lane) { static_cast<Lane*>(lane)->run(); }, this);
        return started;
    }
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
    // A box the parent's lane or another thread's assist held is not the
    // child's: the weight waiting is that of the list.
    std::size_t w = 0;
    for (const PythonRefs* box = l.head; box; box = box->next) w += box->weight();
    l.pending.store(w);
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
            l.count(box->weight(), 0);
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

void reclaim_references(core::vec<PyObject*>&& refs) noexcept { hand_over_to_interpreter_lane({}, std::move(refs)); }

void assist_interpreter_lane() {
    Lane& l = lane();
    if (l.pending.load(std::memory_order_relaxed) == 0 || on_lane || forked_lane_copy || assisting ||
        PyErr_Occurred())
        return;
    assisting = true;
    struct Done {
        ~Done() { assisting = false; }
    } done;
    // What came since is looked at for large containers first, a step at a
    // time with the handlers run between steps; a handler may let the lane
    // run, so no box is held across a poll.
    while (PythonRefs* box = l.first_unscanned()) {
        l.count(box->scan(kScanPerSlice), 0);
        if (PyErr_CheckSignals() != 0) throw nb::python_error();
    }
    if (!l.behind()) return;
    PythonRefs* box = nullptr;
    try {
        while (l.pending.load(std::memory_order_relaxed) > kInterpreterBacklog / 2) {
            if (!box && !(box = l.take_first())) break;
            if (l.slice(box)) box = nullptr;
            if (PyErr_CheckSignals() != 0) throw nb::python_error();
        }
    } catch (...) {
        if (box) l.put_back(box);
        throw;
    }
    if (box) l.put_back(box);
}

ReadingPythonValues::ReadingPythonValues() {
    if (reads_under_way == 0) assist_interpreter_lane();
    ++reads_under_way;
}

ReadingPythonValues::~ReadingPythonValues() { --reads_under_way; }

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
