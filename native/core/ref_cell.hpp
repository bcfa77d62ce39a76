// A value with checked interior mutability for records shared by several
// holders on one thread: any number of readers or one writer at a time. A
// conflicting access is a violated invariant (only Python code called back
// during a holder's native work can cause it) and throws InternalError.
#pragma once

#include <utility>

#include "core/error.hpp"

namespace orvenna::core {

template <class T>
class RefCell {
public:
    template <class... Args>
    explicit RefCell(Args&&... args) : value_(std::forward<Args>(args)...) {}
    RefCell(const RefCell&) = delete;
    RefCell& operator=(const RefCell&) = delete;

    class Read {
    public:
        explicit Read(const RefCell& c) : c_(&c) {
            if (c.writing_) internal_error("shared record is being written");
            ++c.readers_;
        }
        Read(const Read&) = delete;
        ~Read() { --c_->readers_; }
        const T& operator*() const { return c_->value_; }
        const T* operator->() const { return &c_->value_; }

    private:
        const RefCell* c_;
    };

    class Write {
    public:
        explicit Write(RefCell& c) : c_(&c) {
            if (c.writing_ || c.readers_) internal_error("shared record is in use and cannot be written");
            c.writing_ = true;
        }
        Write(const Write&) = delete;
        ~Write() { c_->writing_ = false; }
        T& operator*() const { return c_->value_; }
        T* operator->() const { return &c_->value_; }

    private:
        RefCell* c_;
    };

    Read read() const { return Read(*this); }
    Write write() { return Write(*this); }

private:
    T value_;
    mutable int readers_ = 0;
    bool writing_ = false;
};

}  // namespace orvenna::core
