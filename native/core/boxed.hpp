// An optional value kept on the heap behind one pointer: for a large member
// that most records leave empty, so each record pays 8 bytes instead of the
// value's whole size. It reads like std::optional (empty, or holding one
// value); copies are deep, so two records never share the value, and a move
// hands the pointer over (the source is left empty).
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace orvenna::core {

template <class T>
class Boxed {
public:
    Boxed() noexcept = default;
    Boxed(std::nullopt_t) noexcept {}
    Boxed(const T& value) : p_(std::make_unique<T>(value)) {}
    Boxed(T&& value) : p_(std::make_unique<T>(std::move(value))) {}
    Boxed(const std::optional<T>& value) : p_(value ? std::make_unique<T>(*value) : nullptr) {}
    Boxed(std::optional<T>&& value) : p_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}

    Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (!other.p_) {
            p_.reset();
        } else {
            *this = *other.p_;
        }
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    // A held value is assigned in place (its own buffers reused), as
    // std::optional does; an empty box allocates.
    Boxed& operator=(const T& value) {
        if (p_)
            *p_ = value;
        else
            p_ = std::make_unique<T>(value);
        return *this;
    }
    Boxed& operator=(T&& value) {
        if (p_)
            *p_ = std::move(value);
        else
            p_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    Boxed& operator=(const std::optional<T>& value) {
        if (value)
            *this = *value;
        else
            p_.reset();
        return *this;
    }
    Boxed& operator=(std::optional<T>&& value) {
        if (value)
            *this = std::move(*value);
        else
            p_.reset();
        return *this;
    }
    Boxed& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }

    bool has_value() const noexcept { return p_ != nullptr; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Unchecked, as std::optional's: the box must hold a value.
    T& operator*() noexcept { return *p_; }
    const T& operator*() const noexcept { return *p_; }
    T* operator->() noexcept { return p_.get(); }
    const T* operator->() const noexcept { return p_.get(); }

    void reset() noexcept { p_.reset(); }
    template <class... Args>
    T& emplace(Args&&... args) {
        p_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *p_;
    }

    // A copy as std::optional, for an interface that takes one.
    std::optional<T> to_optional() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

    // Equal when both are empty, or both hold equal values.
    bool operator==(const Boxed& other) const {
        if (!p_ || !other.p_) return !p_ && !other.p_;
        return *p_ == *other.p_;
    }

private:
    std::unique_ptr<T> p_;
};

}  // namespace orvenna::core
