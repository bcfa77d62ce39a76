// A violated internal invariant: never a user error, never recoverable inside
// the call. The bindings turn it into the Python internal-error exception.
#pragma once

#include <stdexcept>
#include <string>

namespace orvenna::core {

class InternalError : public std::runtime_error {
public:
    explicit InternalError(const std::string& what) : std::runtime_error(what) {}
};

[[noreturn]] inline void internal_error(const std::string& what) { throw InternalError(what); }

// Cheap enough to keep in release builds; used where an index comes from a caller.
#define ORVENNA_INVARIANT(cond, msg)                                  \
    do {                                                              \
        if (!(cond)) ::orvenna::core::internal_error(msg);            \
    } while (0)

}  // namespace orvenna::core
