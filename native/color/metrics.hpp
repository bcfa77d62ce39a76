// Pairing of Lab rows for the colour differences: row by row when the counts
// are equal, otherwise one row against every row of the other side. The
// first argument is always the reference of the pair.
#pragma once

#include <cstddef>
#include <span>

#include "color/common.hpp"
#include "color/messages.hpp"
#include "core/alloc.hpp"
#include "core/error.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/result.hpp"

namespace orvenna::color::metrics {

// From this many pairs on the differences are computed on the worker pool.
inline constexpr std::size_t PARALLEL_PAIRS = 50000;

inline bool broadcastable(std::size_t n1, std::size_t n2) { return n1 == n2 || n1 == 1 || n2 == 1; }

inline core::Status check_broadcast(std::size_t n1, std::size_t n2) {
    if (broadcastable(n1, n2)) return {};
    return core::fail(core::fmt::format(msg::NOT_BROADCASTABLE, n1, n2));
}

// One difference per pair, written at the pair's index, so serial and
// parallel runs give identical values.
template <class PairFn>
core::vec<double> map_pairs(std::span<const Vec3> lab1, std::span<const Vec3> lab2, PairFn&& pair) {
    const std::size_t n1 = lab1.size(), n2 = lab2.size();
    ORVENNA_INVARIANT(broadcastable(n1, n2), core::fmt::format(msg::NOT_BROADCASTABLE, n1, n2));
    const std::size_t m = n1 == n2 ? n1 : (n1 == 1 ? n2 : n1);
    const std::size_t step1 = n1 == m ? 1 : 0, step2 = n2 == m ? 1 : 0;
    core::vec<double> out = core::uninit_vec<double>(m);
    core::interrupt::parallel_chunks(m, PARALLEL_PAIRS, [&](std::size_t begin, std::size_t end) {
        core::interrupt::in_pieces(begin, end, core::interrupt::kVisitsPerPoll, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) out[i] = pair(lab1[i * step1], lab2[i * step2]);
        });
    });
    return out;
}

}  // namespace orvenna::color::metrics
