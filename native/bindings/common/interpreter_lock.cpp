// A thread parked at exit (see interpreter_lock.hpp).
#include "bindings/common/interpreter_lock.hpp"

#include <nanobind/nanobind.h>

#include <signal.h>
#include <unistd.h>

namespace orvenna::bindings::common {

namespace nb = nanobind;

void park_until_exit() noexcept {
    // What the thread holds it holds to the end: no leak of the bindings'.
    nb::set_leak_warnings(false);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

// The dispatcher's catch (...) handles the unwind: rethrown here, a forced
// unwind parks the thread; anything else goes on to the next translator.
ORVENNA_CATCHES_FORCED_UNWIND void park_forced_unwind(const std::exception_ptr& p, void*) {
    if (p) std::rethrow_exception(p);
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        park_until_exit();
    }
}

}  // namespace orvenna::bindings::common
