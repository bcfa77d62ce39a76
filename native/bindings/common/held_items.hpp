// The items of a caller's container, each held, taken in one go while no
// Python code runs. A walk over a list or dict that asks the poll on its way
// may run a signal handler that changes the container: the walk reads the
// items taken before its first poll, and each stays alive while it is read.
// They are let go of when the holder goes, however the walk ended, by
// let_go_of_references: those the caller's container still holds (a million
// take a few milliseconds) on the spot, an item the holder alone still holds
// (the caller or a handler dropped it meanwhile) and those after it on the
// interpreter lane, so that no finaliser runs inside the call.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <new>
#include <utility>

#include "core/alloc.hpp"
#include "bindings/common/interpreter_lane.hpp"
#include "bindings/common/interpreter_lock.hpp"
#include "core/reclaim.hpp"

namespace orvenna::bindings::common {

namespace nb = nanobind;

// Short containers (a row of a few numbers) keep their items inline.
class HeldItems {
public:
    HeldItems() = default;
    HeldItems(HeldItems&& other) noexcept
        : inline_(other.inline_), heap_(std::move(other.heap_)), size_(std::exchange(other.size_, 0)) {
        data_ = heap_.empty() ? inline_.data() : heap_.data();
        other.heap_.clear();
        other.data_ = other.inline_.data();
    }
    HeldItems& operator=(HeldItems&&) = delete;
    HeldItems(const HeldItems&) = delete;
    HeldItems& operator=(const HeldItems&) = delete;
    ~HeldItems() { let_go_of_references(data_, size_); }

    // The items of a list or tuple (exact or a subclass), by index: what the
    // built-in iteration yields, which a subclass's own __iter__ may not.
    void take_sequence(PyObject* o) {
        const bool list = PyList_Check(o) != 0;
        const Py_ssize_t n = list ? PyList_Size(o) : PyTuple_Size(o);
        reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) push(list ? PyList_GetItem(o, i) : PyTuple_GetItem(o, i));
    }

    // The items of any sequence as its own iteration yields them: by index
    // for a list or tuple that keeps the built-in iteration, else listed by
    // iterating it (which runs its __iter__, if it has one of its own).
    void take_iterated(PyObject* o) {
        if (builtin_iteration(o)) return take_sequence(o);
        nb::object listed = nb::steal(parking_at_exit([&] { return PySequence_List(o); }));
        if (!listed) throw nb::python_error();
        take_sequence(listed.ptr());
    }

    // A dict's keys and values, alternately: the key of entry i at 2i, its
    // value at 2i + 1.
    void take_dict(PyObject* d) {
        reserve(2 * static_cast<std::size_t>(PyDict_Size(d)));
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(d, &pos, &key, &value)) {
            push(key);
            push(value);
        }
    }

    std::size_t size() const { return size_; }

    // The references, now the caller's; the holder is left empty.
    core::vec<PyObject*> take_all() {
        core::vec<PyObject*> out;
        if (data_ == heap_.data() && !heap_.empty()) {
            heap_.resize(size_);  // shorter: nothing moves
            out.swap(heap_);
        } else {
            out.assign(data_, data_ + size_);
        }
        size_ = 0;
        data_ = inline_.data();
        return out;
    }
    PyObject* operator[](std::size_t i) const { return data_[i]; }

private:
    static bool builtin_iteration(PyObject* o) {
        PyTypeObject* base = PyList_Check(o) ? &PyList_Type : PyTuple_Check(o) ? &PyTuple_Type : nullptr;
        return base && PyType_GetSlot(Py_TYPE(o), Py_tp_iter) == PyType_GetSlot(base, Py_tp_iter);
    }
    void reserve(std::size_t n) {
        if (n <= inline_.size()) return;
        heap_.resize(n);  // nothing held yet
        data_ = heap_.data();
    }
    void push(PyObject* o) {
        Py_INCREF(o);
        data_[size_++] = o;
    }

    std::array<PyObject*, 8> inline_{};
    core::vec<PyObject*> heap_;
    PyObject** data_ = inline_.data();
    std::size_t size_ = 0;
};

// A walk cut short by Ctrl-C or a refusal, handed to core::reclaim (a
// layer list of a million items): a few thousand items are let go of as the
// holder's end does, more go to the interpreter lane whole, since a million
// decrements (5 to 15 ms) would stand between the Ctrl-C and its answer.
inline bool reclaim_on_the_spot(const HeldItems& items) noexcept { return items.size() <= 4096; }
inline void reclaim_hand_over(HeldItems&& items) noexcept {
    try {
        hand_over_to_interpreter_lane({}, items.take_all());
    } catch (const std::bad_alloc&) {  // no memory to move the references: the holder lets go of them
    }
}

}  // namespace orvenna::bindings::common
