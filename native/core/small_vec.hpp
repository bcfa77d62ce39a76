// A vector that keeps its first N elements inline and moves to the heap only
// beyond them: for short lists (a key's few frames, a curve's few fragments)
// that are built and read far more often than they grow.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "core/alloc.hpp"

namespace orvenna::core {

template <class T, std::size_t N>
class SmallVec {
public:
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return size_ <= N ? inline_.data() : heap_.data(); }
    const T* data() const noexcept { return size_ <= N ? inline_.data() : heap_.data(); }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size_; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size_; }
    T& operator[](std::size_t i) noexcept { return data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    std::span<const T> span() const noexcept { return {data(), size_}; }

    void push_back(T value) {
        if (size_ < N) {
            inline_[size_] = std::move(value);
        } else {
            if (size_ == N) {
                heap_.reserve(2 * N + 1);
                for (auto& v : inline_) heap_.push_back(std::move(v));
                inline_ = {};
            }
            heap_.push_back(std::move(value));
        }
        ++size_;
    }

private:
    std::array<T, N> inline_{};
    vec<T> heap_;
    std::size_t size_ = 0;
};

}  // namespace orvenna::core
