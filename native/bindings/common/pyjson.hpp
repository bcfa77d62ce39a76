// Python values to JSON values and back, the one place where the conversion
// rules live. JSON objects keep their keys sorted, numbers are finite (NaN and
// infinities become null), and booleans are never numbers.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "bindings/common/abandoned_lists.hpp"
#include "core/json.hpp"

namespace orvenna::bindings::common {

namespace nb = nanobind;

// The most nodes a converted value may expand to. A dict or list referred to
// several times is converted once per reference, so a few shared containers
// can stand for an exponential number of nodes; real values (a saved state of
// a hundred thousand layers, a table of a million points) stay far below.
inline constexpr std::uint64_t JSON_NODE_BUDGET = std::uint64_t{1} << 24;

// None, bool (and NumPy bool), index-convertible integers within 64 bits,
// float-convertible numbers, str, dict (str keys), list and any other
// non-str sequence; anything else is ValueError "cannot convert {repr} to a
// material param". A NumPy array or a memoryview of booleans, integers or
// floating-point numbers gives what its tolist() gives. Before anything is
// built the value's expanded size is counted over the items of every
// container it holds, taken once (the conversion reads those): a container
// that contains itself, or a value beyond JSON_NODE_BUDGET nodes, is
// ValueError. Nesting deeper than the interpreter's recursion limit ends in
// JsonTooDeep.
core::json::Value py_to_json(nb::handle obj);

// The RecursionError of a value nested deeper than the interpreter's
// recursion limit allows the conversion to go: the conversion's refusal of
// the value, told apart from a RecursionError the value's own Python code
// raised (a number's __float__), which passes on as it came.
class JsonTooDeep : public nb::python_error {};

// A dict (already known to be one) to a JSON object.
core::json::Value props_from_dict(nb::handle dict);

// Objects come back as dicts in ascending key order.
nb::object json_to_py(const core::json::Value& value);

// Interpreter lock held. Takes v and frees it as release_later frees a cut
// call's leftovers: a slice of nodes per pending call once the calling code
// has returned to the interpreter (a small value at once). A million-node
// value takes a good part of a second to free: handed here, it is freed
// after the call has answered, while the interpreter runs on and answers
// Ctrl-C.
void release_later(core::json::Value&& v) noexcept;

// Hands `value` to release_later when the scope ends: however it ends
// (`always`), or only when left by an exception (`if_cut`: a Ctrl-C stopping
// the call), so that the answer never waits for millions of nodes, items,
// blocks or layers to be freed. Left normally with `if_cut`, the value is
// freed as its own type frees it.
template <class T>
class ReleasedLater {
public:
    enum When { always, if_cut };
    explicit ReleasedLater(T& v, When when = always) noexcept
        : v_(v), unwinding_(when == always ? -1 : std::uncaught_exceptions()) {}
    ReleasedLater(const ReleasedLater&) = delete;
    ReleasedLater& operator=(const ReleasedLater&) = delete;
    ~ReleasedLater() {
        if (std::uncaught_exceptions() > unwinding_) release_later(std::move(v_));
    }

private:
    T& v_;
    int unwinding_;  // -1: always
};

// A value under construction: to release_later when a Ctrl-C (or a
// MemoryError) unwinds through the scope, else torn down at once without
// allocating (core::json::Teardown), as is what release_later had no memory
// to hold.
class TeardownLater {
public:
    explicit TeardownLater(core::json::Value& v) noexcept : teardown_(v), later_(v, ReleasedLater<core::json::Value>::if_cut) {}

private:
    core::json::Teardown teardown_;  // destroyed after later_
    ReleasedLater<core::json::Value> later_;
};

}  // namespace orvenna::bindings::common

// The bindings call these helpers unqualified.
namespace orvenna::bindings {
using namespace common;
}  // namespace orvenna::bindings
