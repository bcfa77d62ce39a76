// The point cascade: what every point of a solve computes (from the request)
// and the states of a contiguous range of points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/alloc.hpp"
#include "smatrix/block/coherent_block_batch.hpp"
#include "smatrix/solver/optical_state.hpp"
#include "smatrix/solver/solver.hpp"

namespace orvenna::smatrix::solver {

// What every point computes, from the request, and where the stack splits
// into coherent blocks (the exit layer of each, front to back).
struct CascadePlan {
    bool cross, amplitudes, need_s, need_p;
    CoherenceMode mode;
    core::vec<std::size_t> block_ends;
    // Whether the points go in batches (the grid fills at least one), and
    // what the layers share then (repeated materials, interfaces and phases).
    bool batched = true;
    block::SharePlan share;
};

CascadePlan plan_cascade(const Solver& sv, std::uint64_t requested);

// The states of the points [begin, end) of the grid (point = angle * n_wavs +
// wavelength) into out[0 .. end - begin), on the calling thread. A point's
// state does not depend on the range it is computed in.
void cascade_points(const Solver& sv, const CascadePlan& plan, std::size_t begin, std::size_t end,
                    OpticalState* out);

}  // namespace orvenna::smatrix::solver
