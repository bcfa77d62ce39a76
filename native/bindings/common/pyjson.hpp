// Python values to JSON values and back, the one place where the conversion
// rules live. JSON objects keep their keys sorted, numbers are finite (NaN and
// infinities become null), and booleans are never numbers.
#pragma once

#include <nanobind/nanobind.h>

#include "core/json.hpp"

namespace orvenna::bindings {

namespace nb = nanobind;

// None, bool (and NumPy bool), index-convertible integers within 64 bits,
// float-convertible numbers, str, dict (str keys), list and any other
// non-str sequence; anything else is ValueError "cannot convert {repr} to a
// material param". A self-referencing container ends in RecursionError.
core::json::Value py_to_json(nb::handle obj);

// A dict (already known to be one) to a JSON object.
core::json::Value props_from_dict(nb::handle dict);

// Objects come back as dicts in ascending key order.
nb::object json_to_py(const core::json::Value& value);

}  // namespace orvenna::bindings
