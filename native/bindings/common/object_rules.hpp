// The rules every object of the structure and synthesis classes follows.
//
// Each object carries an access flag: a count of calls that hold it for
// reading, or a mark that one call holds it exclusively. A call that conflicts
// with one in progress fails at once with RuntimeError instead of waiting;
// objects are used from one thread at a time, so a conflict only arises when
// Python code runs inside a call (a warnings filter, a provider's method, a
// callback, a signal handler run by a poll for Ctrl-C) or while a call runs
// without the interpreter lock. The native records that several objects
// share check their own access the same way, and a conflict there fails
// with the same RuntimeError.
//
// Some classes are also bound to the thread that created the object: a call
// from another thread ends with the internal-error exception, and an object
// whose last reference goes on another thread is reported as unraisable and
// its native value is kept (never released off its thread).
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <thread>
#include <utility>

#include "core/ref_cell.hpp"

namespace orvenna::bindings::common {

namespace nb = nanobind;

enum class ThreadRule { free, bound };

class ObjectRules {
public:
    explicit ObjectRules(ThreadRule rule);
    // A copy belongs to a new object: no call holds it yet, and a bound one is
    // bound to the copying thread.
    ObjectRules(const ObjectRules& other);
    ObjectRules& operator=(const ObjectRules&) = delete;

    // Held by a call that reads the object.
    class Shared {
    public:
        explicit Shared(const ObjectRules& r);
        Shared(const Shared&) = delete;
        ~Shared() { --r_->readers_; }

    private:
        const ObjectRules* r_;
    };

    // Held by a call that changes the object.
    class Exclusive {
    public:
        explicit Exclusive(const ObjectRules& r);
        Exclusive(const Exclusive&) = delete;
        ~Exclusive() { r_->exclusive_ = false; }

    private:
        const ObjectRules* r_;
    };

    // Thread check, then the access; `name` is the class name for messages.
    Shared read(const char* name) const {
        check_thread(name);
        return Shared(*this);
    }
    Exclusive write(const char* name) const {
        check_thread(name);
        return Exclusive(*this);
    }

    // The internal-error exception when called off the owning thread.
    void check_thread(const char* name) const;
    bool on_owner_thread() const;

private:
    std::optional<std::thread::id> owner_;
    mutable int readers_ = 0;
    mutable bool exclusive_ = false;
};

// Sets (for an exception translator) the RuntimeError of a conflicting call
// for a conflict met on a record shared by several objects (a structure in an
// architect, a group record): the message is the one a conflict on the
// object itself gives.
void set_conflict_error(const core::BorrowConflict& e);

// For destructors of thread-bound objects: on the owning thread `value` is
// released as usual; on another thread an unraisable RuntimeError is reported
// and `value` is moved into storage that is never freed.
void report_foreign_release(const char* name);

template <class T>
void release_on_owner(const ObjectRules& rules, const char* name, T& value) {
    if (rules.on_owner_thread()) return;
    report_foreign_release(name);
    new T(std::move(value));  // deliberately kept for the life of the process
}

}  // namespace orvenna::bindings::common

// The bindings call these helpers unqualified.
namespace orvenna::bindings {
using namespace common;
}  // namespace orvenna::bindings
