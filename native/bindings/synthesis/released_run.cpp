// Ctrl-C and callback exceptions of the long synthesis calls (see
// released_run.hpp).
#include "bindings/synthesis/released_run.hpp"

#include <nanobind/stl/string.h>

#include <atomic>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#define ORVENNA_SIGACTION 1
#endif

#include "bindings/synthesis/messages.hpp"
#include "core/format.hpp"

namespace orvenna::bindings::synthesis {

using namespace nb::literals;

namespace {

// Without a SIGINT handler of our own: short enough to answer Ctrl-C well
// within 0.1 s, long enough that taking the interpreter lock (which may mean
// waiting out another Python thread's switch interval) costs little.
constexpr std::chrono::milliseconds kPollInterval{20};

thread_local ReleasedRun* current_run = nullptr;

// Set by the SIGINT handler, cleared by the poll that looks at it.
std::atomic<bool> sigint_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Signal handlers run only on the interpreter's main thread; elsewhere there
// is nothing to poll for. Lock held.
bool on_main_thread() {
    nb::object threading = nb::module_::import_("threading");
    return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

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

#if ORVENNA_SIGACTION
// The disposition the handler passes the signal on to: the one it replaced.
std::atomic<const struct sigaction*> chained{nullptr};
static_assert(std::atomic<const struct sigaction*>::is_always_lock_free);

extern "C" void note_sigint(int sig, siginfo_t* info, void* context) {
    sigint_seen.store(true);
    const struct sigaction* next = chained.load();
    if (next == nullptr) return;
    if (next->sa_flags & SA_SIGINFO)
        next->sa_sigaction(sig, info, context);
    else if (next->sa_handler != SIG_DFL && next->sa_handler != SIG_IGN)
        next->sa_handler(sig);
}
#endif

}  // namespace

struct ReleasedRun::SignalWatch {
    bool installed = false;
#if ORVENNA_SIGACTION
    struct sigaction replaced {};
    const struct sigaction* outer = nullptr;

    SignalWatch() {
        // Only in front of a handler: an ignored SIGINT stays ignored, and
        // one with the default action still ends the process.
        if (sigaction(SIGINT, nullptr, &replaced) != 0) return;
        const bool handled = (replaced.sa_flags & SA_SIGINFO) ||
                             (replaced.sa_handler != SIG_DFL && replaced.sa_handler != SIG_IGN);
        if (!handled) return;
        outer = chained.load();
        chained.store(&replaced);  // before the handler can run
        struct sigaction ours {};
        ours.sa_sigaction = &note_sigint;
        ours.sa_flags = SA_SIGINFO | (replaced.sa_flags & SA_ONSTACK);
        sigemptyset(&ours.sa_mask);
        installed = sigaction(SIGINT, &ours, nullptr) == 0;
        if (!installed) chained.store(outer);
    }
    ~SignalWatch() {
        if (!installed) return;
        sigaction(SIGINT, &replaced, nullptr);
        chained.store(outer);
    }
#endif
};

ReleasedRun::ReleasedRun(const char* label)
    : label_(label), previous_(current_run), scoped_(&ReleasedRun::poll),
      watch_(on_main_thread() ? std::make_unique<SignalWatch>() : nullptr),
      next_check_(std::chrono::steady_clock::now() + kPollInterval) {
    current_run = this;
}

ReleasedRun::~ReleasedRun() { current_run = previous_; }

bool ReleasedRun::poll() {
    ReleasedRun* run = current_run;
    if (run == nullptr) return false;
    if (run->pending_) return true;
    if (!run->watch_) return false;
    if (run->watch_->installed) {
        if (!sigint_seen.exchange(false)) return false;
    } else {
        const auto now = std::chrono::steady_clock::now();
        if (now < run->next_check_) return false;
        run->next_check_ = now + kPollInterval;
    }
    // Called on the run's own thread, which holds no Python object here.
    nb::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) run->pending_.emplace();  // takes the raised exception
    return run->pending_.has_value();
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
    const std::string& m = *callback_error_;
    nb::object s = nb::steal(PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "replace"));
    if (!s) throw nb::python_error();
    // The binding has no Python frame: level 3 is two frames above its caller.
    nb::module_::import_("warnings").attr("warn")(s, nb::handle(PyExc_RuntimeWarning), "stacklevel"_a = 3);
}

}  // namespace orvenna::bindings::synthesis
