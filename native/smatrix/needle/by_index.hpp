// A small cache of values computed from a row's complex index, for the
// passes over a stack's rows.
#pragma once

#include <cstddef>

#include "core/alloc.hpp"

namespace orvenna::smatrix::needle {

// The last few values computed from a row's index. Rows of one material share
// everything that depends on the index alone (cos(theta), admittances, kz, the
// needle's matrix in that host), so a design of a few materials computes each
// once; a NaN index never matches and is computed every time.
template <class V>
class ByIndex {
public:
    template <class F>
    const V& get(core::cplx n, F&& compute) {
        for (std::size_t i = 0; i < count_; ++i)
            if (keys_[i] == n) return values_[i];
        const std::size_t slot = count_ < kSlots ? count_++ : (next_++ % kSlots);
        keys_[slot] = n;
        values_[slot] = compute();
        return values_[slot];
    }

private:
    static constexpr std::size_t kSlots = 4;
    core::cplx keys_[kSlots];
    V values_[kSlots];
    std::size_t count_ = 0, next_ = 0;
};

}  // namespace orvenna::smatrix::needle
