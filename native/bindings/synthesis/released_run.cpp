// Ctrl-C and callback exceptions of the long synthesis calls (see
// released_run.hpp).
#include "bindings/synthesis/released_run.hpp"

#include <nanobind/stl/string.h>

#include <utility>

#include "bindings/common/warnings.hpp"
#include "bindings/synthesis/messages.hpp"
#include "core/format.hpp"

namespace orvenna::bindings::synthesis {

namespace {

thread_local ReleasedRun* current_run = nullptr;

// "Traceback (most recent call last): ..." as Python prints it; the bare
// exception text if the traceback cannot be formatted.
std::string traceback_text(const nb::python_error& error) {
    try {
        nb::object lines = nb::module_::import_("traceback").attr("format_exception")(error.value());
        std::string text = nb::cast<std::string>(nb::str("").attr("join")(lines));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    } catch (nb::python_error&) {
        return error.what();
    }
}

std::string exception_text(nb::handle value) {
    try {
        return nb::cast<std::string>(nb::str(value));
    } catch (nb::python_error&) {
        return {};
    }
}

}  // namespace

ReleasedRun::ReleasedRun(const char* label)
    : label_(label), previous_(current_run), scoped_(&ReleasedRun::poll) {
    current_run = this;
}

ReleasedRun::~ReleasedRun() { current_run = previous_; }

bool ReleasedRun::poll() {
    ReleasedRun* run = current_run;
    if (run == nullptr) return false;
    if (run->pending_) return true;
    if (!run->watch_.due()) return false;
    // Called on the run's own thread, which holds no Python object here.
    return common::locked([run] {
        if (PyErr_CheckSignals() != 0) run->pending_.emplace();  // takes the raised exception
        return run->pending_.has_value();
    });
}

void ReleasedRun::callback_raised(nb::python_error&& error) {
    if (error.matches(PyExc_KeyboardInterrupt) || error.matches(PyExc_SystemExit)) {
        if (!pending_) pending_.emplace(std::move(error));
        return;
    }
    const nb::handle type = error.type();
    const std::string type_name =
        nb::hasattr(type, "__qualname__") ? exception_text(type.attr("__qualname__")) : std::string("exception");
    callback_error_ = core::fmt::format(msg::CALLBACK_RAISED, label_, type_name, exception_text(error.value()),
                                        traceback_text(error));
}

void ReleasedRun::callback_failed(const char* what) {
    std::string text = core::fmt::format(msg::CALLBACK_RAISED, label_, "error", what, "");
    text.pop_back();  // no traceback: drop the line break before it
    callback_error_ = std::move(text);
}

void ReleasedRun::raise_pending() {
    nb::python_error error = std::move(*pending_);
    pending_.reset();
    throw error;
}

void ReleasedRun::warn_callback_error() {
    if (!callback_error_) return;
    emit_warning(*callback_error_, PyExc_RuntimeWarning);
}

}  // namespace orvenna::bindings::synthesis
