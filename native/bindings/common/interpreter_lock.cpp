// A thread parked at exit (see interpreter_lock.hpp).
#include "bindings/common/interpreter_lock.hpp"

#include <signal.h>
#include <unistd.h>

namespace orvenna::bindings::common {

void park_until_exit() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

}  // namespace orvenna::bindings::common
