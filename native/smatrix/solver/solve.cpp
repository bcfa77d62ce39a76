// The solve driver: the grid's points in blocks on the worker pool, each
// block's states cascaded into a small buffer and the requested observables
// written from it straight into the output arrays.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <type_traits>

#include "core/interrupt.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/optics/kernels.hpp"
#include "smatrix/solver/observables.hpp"
#include "smatrix/solver/point_cascade.hpp"
#include "smatrix/solver/solver.hpp"

namespace orvenna::smatrix::solver {

namespace {

// Points per block: each pool task keeps the states of one block only, so no
// record of the whole grid is ever held.
static_assert(std::is_trivially_copyable_v<OpticalState> && std::is_trivially_destructible_v<OpticalState>);
constexpr std::size_t kBlockPoints = 256;
// Large grids are split for the pool in groups of this many points starting at
// multiples of it, which the batch kernels take whole; smaller grids batch by
// batch: a batch costs the same with one point as with all of its lanes, so
// splitting it further would only repeat its work on more threads.
constexpr std::size_t kGroupPoints = 16;
constexpr std::size_t kGroupedFrom = 1024;
static_assert(kGroupPoints % block::kBatch == 0);

inline bool has(std::uint64_t mask, unsigned bit) { return (mask >> bit) & 1U; }
constexpr std::uint64_t real_mask() { return mask_where([](const Observable& o) { return o.value == Value::real; }); }
constexpr std::uint64_t complex_mask() {
    return mask_where([](const Observable& o) { return o.value == Value::complex; });
}

}  // namespace

core::Result<Solution> Solver::solve(std::uint64_t requested) const {
    if (requested == 0) return core::fail(msg::EMPTY_REQUEST);
    const CascadePlan plan = plan_cascade(*this, requested);
    const std::size_t n_points = n_angles() * n_wavs();

    // One array per requested observable, in result order, left unwritten until
    // the blocks fill it; a phase is also computed for its dispersion channel
    // (in a scratch array when the phase itself was not asked for).
    std::uint64_t phases = 0;
    for (const Observable& o : kObservables)
        if (o.value == Value::dispersion && has(requested, o.bit)) phases |= bit_of(dispersion_phase(o));
    Solution sol;
    sol.n_angles = n_angles();
    sol.n_wavs = n_wavs();
    sol.real.reserve(static_cast<std::size_t>(std::popcount(requested & real_mask())));
    sol.complex.reserve(static_cast<std::size_t>(std::popcount(requested & complex_mask())));
    std::array<vec<double>, 4> scratch_phases;
    std::size_t n_scratch = 0;
    DeriveOutputs out;
    for (const Observable& o : kObservables) {
        if (!has(requested | phases, o.bit)) continue;
        if (o.value == Value::real && has(requested, o.bit)) {
            auto& entry = sol.real.emplace_back(std::string(o.key), core::uninit_vec<double>(n_points));
            out.real[o.bit] = entry.second.data();
        } else if (o.value == Value::real) {
            scratch_phases[n_scratch] = core::uninit_vec<double>(n_points);
            out.real[o.bit] = scratch_phases[n_scratch++].data();
        } else if (o.value == Value::complex) {
            auto& entry = sol.complex.emplace_back(std::string(o.key), core::uninit_vec<cplx>(n_points));
            out.complex[o.bit] = entry.second.data();
        }
    }

    // A large grid takes seconds: the caller's poll is asked before each
    // block, and a stopped call leaves its remaining blocks.
    const std::size_t group = n_points >= kGroupedFrom ? kGroupPoints : block::kBatch;
    core::interrupt::parallel_chunks((n_points + group - 1) / group, 2, [&](std::size_t g0, std::size_t g1) {
        const std::size_t end = std::min(g1 * group, n_points);
        // Raw storage (48 KiB on this thread's stack): the states are plain
        // data that the cascade writes before anything reads them.
        alignas(OpticalState) std::byte storage[sizeof(OpticalState) * kBlockPoints];
        OpticalState* states = reinterpret_cast<OpticalState*>(storage);
        for (std::size_t b = g0 * group; b < end; b += kBlockPoints) {
            if (core::interrupt::requested()) return;
            const std::size_t e = std::min(b + kBlockPoints, end);
            cascade_points(*this, plan, b, e, states);
            derive_block(std::span<const OpticalState>(states, e - b), b, out);
        }
    });
    if (core::interrupt::stopped()) return core::fail(core::interrupt::kInterrupted);

    if (phases != 0) {
        vec<double> omega(n_wavs());
        for (std::size_t k = 0; k < n_wavs(); ++k) omega[k] = optics::kOmegaPerInvNm / wavelengths_[k];
        for (const Observable& o : kObservables) {
            if (o.value != Value::dispersion || !has(requested, o.bit)) continue;
            const std::span<const double> phase(out.real[dispersion_phase(o).bit], n_points);
            auto d = dispersion_channel(phase, omega, n_angles(), n_wavs());
            sol.dispersion.push_back(
                {std::string(o.key), std::move(d.gd), std::move(d.gdd), std::move(d.tod), std::move(d.fod)});
        }
    }
    return sol;
}

}  // namespace orvenna::smatrix::solver
