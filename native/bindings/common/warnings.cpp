#include "bindings/common/warnings.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bindings/common/messages.hpp"
#include "core/format.hpp"

namespace orvenna::bindings {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

template <class F>
void emit(const std::vector<std::string>& texts, F&& message) {
    if (texts.empty()) return;
    // Looked up on every emission, so a replaced `warnings.warn` is honoured.
    nb::object warn = nb::module_::import_("warnings").attr("warn");
    for (const auto& text : texts) {
        const std::string m = message(text);
        nb::object s = nb::steal(PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "replace"));
        if (!s) throw nb::python_error();
        // The binding has no Python frame: level 3 is two frames above its caller.
        warn(s, "stacklevel"_a = 3);
    }
}

}  // namespace

void emit_warnings(std::string_view label, const std::vector<std::string>& texts) {
    emit(texts, [&](const std::string& t) { return core::fmt::format(common::msg::LABELLED_WARNING, label, t); });
}

void emit_plain_warnings(const std::vector<std::string>& texts) {
    emit(texts, [](const std::string& t) { return t; });
}

}  // namespace orvenna::bindings
