// A value with checked interior mutability for records shared by several
// holders on one thread: any number of readers or one writer at a time. A
// conflicting access throws BorrowConflict: only the caller's code run during
// a holder's work (a signal handler, a callback) can cause it, and it is then
// refused like any other call on an object in use.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace orvenna::core {

class BorrowConflict : public std::runtime_error {
public:
    enum class Kind {
        read_while_written,  // a reader met a writer
        write_while_held,    // a writer met a reader or another writer
    };
    BorrowConflict(Kind kind, const char* what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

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
            if (c.writing_)
                throw BorrowConflict(BorrowConflict::Kind::read_while_written, "shared record is being written");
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
            if (c.writing_ || c.readers_)
                throw BorrowConflict(BorrowConflict::Kind::write_while_held,
                                     "shared record is in use and cannot be written");
            c.writing_ = true;
            const std::uint64_t n = writes_.fetch_add(1, std::memory_order_relaxed) + 1;
            log_[n % kLogged] = Logged{&c, n};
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

    // Write borrows of any RefCell<T> so far: a holder that measured values
    // of this type knows them unchanged while the count is.
    static std::uint64_t writes() noexcept { return writes_.load(std::memory_order_relaxed); }

    // The write borrows that took the count from `from` to `to` (values of
    // writes() read in turn), when this thread took every one of them among
    // its last kLogged: calls visit(cell) for each, in order, and returns
    // true. Otherwise returns false, having visited some or none of them (a
    // holder then measures all its values again).
    template <class Visit>
    static bool each_written(std::uint64_t from, std::uint64_t to, Visit&& visit) {
        if (to < from || to - from > kLogged) return false;
        for (std::uint64_t n = from + 1; n <= to; ++n) {
            const Logged& e = log_[n % kLogged];
            if (e.count != n) return false;
            visit(e.cell);
        }
        return true;
    }

private:
    static constexpr std::uint64_t kLogged = 16;
    struct Logged {
        const RefCell* cell = nullptr;
        std::uint64_t count = 0;  // writes() just after this borrow took it
    };

    static inline std::atomic<std::uint64_t> writes_{0};
    // This thread's last kLogged write borrows, by the count each took.
    static inline thread_local Logged log_[kLogged] = {};

    T value_;
    mutable int readers_ = 0;
    bool writing_ = false;
};

}  // namespace orvenna::core
