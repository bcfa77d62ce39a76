/*
 * Refuses conflicting or wrong-thread calls with a Python error. read() and write() check the
 * thread, then build a guard whose constructor tests and updates the flags; its destructor undoes
 * that. A copy takes over whether there is an owner, not which thread it is.
 */
#include "bindings/common/object_rules.hpp"

#include <string>

#include "bindings/common/common.hpp"
#include "bindings/common/messages.hpp"
#include "core/format.hpp"

namespace orvenna::bindings::common {

namespace {
[[noreturn]] void raise_runtime(const char* message) {
    PyErr_SetString(PyExc_RuntimeError, message);
    // python_error takes up the pending error, so that must be set first.
    throw nb::python_error();
}
}  // namespace

ObjectRules::ObjectRules(ThreadRule rule) {
    if (rule == ThreadRule::bound) owner_ = std::this_thread::get_id();
}

ObjectRules::ObjectRules(const ObjectRules& other) {
    if (other.owner_) owner_ = std::this_thread::get_id();
}

ObjectRules::Shared::Shared(const ObjectRules& r) : r_(&r) {
    // Tested before the increment: a guard whose constructor throws never runs its destructor, so
    // nothing would undo the count.
    if (r.exclusive_) raise_runtime(msg::MUTABLY_BORROWED);
    ++r.readers_;
}

ObjectRules::Exclusive::Exclusive(const ObjectRules& r) : r_(&r) {
    if (r.exclusive_ || r.readers_) raise_runtime(msg::BORROWED);
    r.exclusive_ = true;
}

void set_conflict_error(const core::BorrowConflict& e) {
    PyErr_SetString(PyExc_RuntimeError, e.kind() == core::BorrowConflict::Kind::read_while_written
                                             ? msg::MUTABLY_BORROWED
                                             : msg::BORROWED);
}

// An empty owner_ is the free rule and passes on every thread.
bool ObjectRules::on_owner_thread() const { return !owner_ || *owner_ == std::this_thread::get_id(); }

void ObjectRules::check_thread(const char* name) const {
    if (!on_owner_thread())
        raise_internal(core::fmt::format(msg::WRONG_THREAD, name));
}

void report_foreign_release(const char* name) {
    const std::string text = core::fmt::format(msg::FOREIGN_RELEASE, name);
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    // Reports and clears the error, so a destructor calling this leaves none pending.
    PyErr_WriteUnraisable(nullptr);
}

}  // namespace orvenna::bindings::common
