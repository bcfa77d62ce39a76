// Observables derived from the per-point records of a solve, and the energy
// conservation check of reflectances and transmittances.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "smatrix/core_engine.hpp"

namespace orvenna::smatrix::solver {

using core::cplx;

// Output arrays indexed by request bit (nullptr: not requested). Real
// observables use bits 0-28, 35, 36 and 41-44; complex ones bits 29-34 and
// 45-48. Each present array has one value per record.
struct DeriveOutputs {
    std::array<double*, 49> real{};
    std::array<cplx*, 49> complex{};
};

// Fills every present output from the records; above 512 points the work is
// split in halves on the worker pool.
void derive_par(std::span<const core_engine::OpticalState> states, const DeriveOutputs& out);

// Per element, the larger of |1 - Rs - Ts| and |1 - Rp - Tp|.
core::Result<core::vec<double>> energy_conservation(std::span<const double> rs, std::span<const double> rp,
                                                    std::span<const double> ts, std::span<const double> tp);

}  // namespace orvenna::smatrix::solver
