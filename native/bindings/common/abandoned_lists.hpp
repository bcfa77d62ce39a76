// What a signal handler's exception (Ctrl-C) left behind while a call was
// under way: lists of numbers cut short while a result was built, and native
// data a staging had made. Freed a slice at a time from the interpreter's
// pending calls once the exception has reached the caller, instead of while
// it unwinds, where ten million floats or entries take a tenth of a second.
#pragma once

#include <nanobind/nanobind.h>

#include <concepts>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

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

// Native data left behind: release_some(budget) frees about `budget` of its
// entries and says whether all is freed. It runs no Python code.
class Leftover {
public:
    virtual ~Leftover() = default;
    virtual bool release_some(std::size_t budget) noexcept = 0;
};

// Interpreter lock held. Frees the leftover as the lists above: a slice at a
// pending call, all at once when none can be scheduled.
void release_later(std::unique_ptr<Leftover> leftover) noexcept;

// release_later for a value with `bool release_some(std::size_t) noexcept`;
// without memory for its holder it is freed at once.
template <class T>
    requires(!std::is_reference_v<T> && requires(T& t, std::size_t budget) {
        { t.release_some(budget) } noexcept -> std::same_as<bool>;
    })
void release_later(T&& value) noexcept {
    struct Held final : Leftover {
        explicit Held(T&& v) : value(std::move(v)) {}
        bool release_some(std::size_t budget) noexcept override { return value.release_some(budget); }
        T value;
    };
    try {
        release_later(std::make_unique<Held>(std::move(value)));
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace orvenna::bindings::common
