// Cooperative interruption of long loops that run on the calling thread.
//
// A caller installs a poll for its thread for the length of a call; a loop
// that may run for long asks `requested()` every few iterations and stops
// with kInterrupted when the poll says so. The core does not know what the
// poll looks at (the binding layer checks for a pending Ctrl-C), and without
// a poll `requested()` is always false.
#pragma once

namespace orvenna::core::interrupt {

using Poll = bool (*)();

inline constexpr const char* kInterrupted = "interrupted";

// Installs `poll` for the current thread until the guard goes out of scope
// (the previous poll, if any, is restored).
class ScopedPoll {
public:
    explicit ScopedPoll(Poll poll);
    ~ScopedPoll();
    ScopedPoll(const ScopedPoll&) = delete;
    ScopedPoll& operator=(const ScopedPoll&) = delete;

private:
    Poll previous_;
};

// Whether the current thread's poll asks the loop to stop.
bool requested();

}  // namespace orvenna::core::interrupt
