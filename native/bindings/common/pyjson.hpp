// Python values to JSON values and back, the one place where the conversion
// rules live. JSON objects keep their keys sorted, numbers are finite (NaN and
// infinities become null), and booleans are never numbers.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "bindings/common/common.hpp"
#include "bindings/common/masked.hpp"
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
// JsonTooDeep. A masked array with masked entries, and a NumPy matrix with
// rows (each row a matrix again, without end), are refused with a
// PlacedValue naming where in the value they were met; a matrix with no rows
// is an empty list.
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

// A NumPy matrix given where a sequence of numbers is read: its rows are
// matrices again, never numbers, so one with rows is always refused. Raises
// the refusal of the conversion above, a PlacedValue naming the argument `ctx`
// names ("f(): argument 'x': numpy.matrix of shape (1, 0) ..."), when o is
// such a matrix; returns otherwise.
void refuse_endless_matrix(PyObject* o, ArgContext ctx);

// `read()`, the reading of the sequence argument h that `ctx` names; when it
// refuses h (TypeError or ValueError; a masked item's refusal passes as it
// came) and h is a matrix with rows, the
// refusal names the argument and the matrix instead. Asked only once the
// read has refused, the test costs an accepted value nothing.
template <class Read>
auto read_unless_endless_matrix(nb::handle h, ArgContext ctx, Read&& read) {
    try {
        return read();
    } catch (const PlacedValue&) {
        throw;  // a masked item, placed where it was met
    } catch (const nb::builtin_exception&) {
        refuse_endless_matrix(h.ptr(), ctx);
        throw;
    } catch (const ValueMessage&) {
        refuse_endless_matrix(h.ptr(), ctx);
        throw;
    }
}

}  // namespace orvenna::bindings::common

// The bindings call these helpers unqualified.
namespace orvenna::bindings {
using namespace common;
}  // namespace orvenna::bindings
