#include "bindings/common/warnings.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bindings/common/messages.hpp"
#include "core/format.hpp"

namespace orvenna::bindings::common {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// warn(m) or warn(m, category), at stack level 3: the binding has no Python
// frame, so that is two frames above its caller.
void warn_text(const nb::object& warn, const std::string& m, nb::handle category) {
    nb::object s = nb::steal(PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "replace"));
    if (!s) throw nb::python_error();
    if (category)
        warn(s, category, "stacklevel"_a = 3);
    else
        warn(s, "stacklevel"_a = 3);
}

// Looked up on every emission, so a replaced `warnings.warn` is honoured.
nb::object warnings_warn() { return nb::module_::import_("warnings").attr("warn"); }

template <class F>
void emit(const std::vector<std::string>& texts, F&& message) {
    if (texts.empty()) return;
    nb::object warn = warnings_warn();
    for (const auto& text : texts) warn_text(warn, message(text), nb::handle());
}

}  // namespace

void emit_warnings(std::string_view label, const std::vector<std::string>& texts) {
    emit(texts, [&](const std::string& t) { return core::fmt::format(msg::LABELLED_WARNING, label, t); });
}

void emit_plain_warnings(const std::vector<std::string>& texts) {
    emit(texts, [](const std::string& t) { return t; });
}

void emit_warning(const std::string& text, nb::handle category) { warn_text(warnings_warn(), text, category); }

}  // namespace orvenna::bindings::common
