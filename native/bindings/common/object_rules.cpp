#include "bindings/common/object_rules.hpp"

#include <string>

#include "bindings/common/common.hpp"

namespace orvenna::bindings {

namespace {
[[noreturn]] void raise_runtime(const char* message) {
    PyErr_SetString(PyExc_RuntimeError, message);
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
    if (r.exclusive_) raise_runtime("Already mutably borrowed");
    ++r.readers_;
}

ObjectRules::Exclusive::Exclusive(const ObjectRules& r) : r_(&r) {
    if (r.exclusive_ || r.readers_) raise_runtime("Already borrowed");
    r.exclusive_ = true;
}

bool ObjectRules::on_owner_thread() const { return !owner_ || *owner_ == std::this_thread::get_id(); }

void ObjectRules::check_thread(const char* name) const {
    if (!on_owner_thread())
        raise_internal(std::string(name) + " is bound to the thread that created it and was used from another thread");
}

void report_foreign_release(const char* name) {
    const std::string text =
        std::string(name) + " was released on a thread other than the one that created it; its native value is kept";
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    PyErr_WriteUnraisable(nullptr);
}

}  // namespace orvenna::bindings
