// Non-fatal findings become Python warnings after the core work is done:
// `warnings.warn(message, stacklevel=3)` with the default category, one text
// at a time, so a filter that turns a warning into an exception stops the
// remaining texts and ends the call (nb::python_error).
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvenna::bindings::common {

// "{label}: warning: {text}" for each text. An empty list does nothing, not
// even import `warnings`.
void emit_warnings(std::string_view label, const std::vector<std::string>& texts);

// Each text as it stands.
void emit_plain_warnings(const std::vector<std::string>& texts);

// One text as it stands, of the given warning category (RuntimeWarning, ...).
void emit_warning(const std::string& text, nanobind::handle category);

}  // namespace orvenna::bindings::common

// The bindings call these helpers unqualified.
namespace orvenna::bindings {
using namespace common;
}  // namespace orvenna::bindings
