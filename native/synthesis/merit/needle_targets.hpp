// The needle pass's fold: a merit definition, optionally linearised
// around a simulation, becomes per-point target and weight arrays for each
// simulated quantity, for each S-matrix phase channel, and two colour
// gradient buckets, in the form the needle function of the S-matrix engine
// takes. Grid points are angle-major: p = a * n_wavs + w.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "synthesis/merit/merit.hpp"

namespace orvenna::synthesis::merit {

struct Bucket {
    core::vec<double> targets;
    core::vec<double> weights;
};

struct PhaseChannel {
    core::vec<double> targets;
    core::vec<double> weights;
    double gain_shift = 0.0;
};

struct NeedleTargets {
    Bucket r, t, a, rb, tb, ab;
    // 0 front reflection, 1 back transmission, 2 front transmission, 3 back reflection.
    std::array<PhaseChannel, 4> phi;
    core::vec<double> grads_r, grads_t;
};

core::Result<NeedleTargets> build_needle_targets(const MeritSpec& spec, std::span<const double> angles,
                                                 std::span<const double> wavelengths,
                                                 const SimCurves* sim);

}  // namespace orvenna::synthesis::merit
