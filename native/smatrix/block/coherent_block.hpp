// Scattering matrix of one coherent block of layers at one wavelength and one
// angle of incidence: interfaces joined front to back by the Redheffer star
// product, with the phase and loss of every interior layer and the roughness
// factor of every interface. Conventions and kernels: optics/kernels.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/alloc.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::block {

using core::cplx;
using optics::Pol;

// The block's amplitudes and its reflectances and transmittances.
struct BlockResult {
    cplx r, tb, tf, rb;
    double R, Tb, Tf, Rb;
};

struct DualBlockResult {
    BlockResult s, p;
};

// The rows of one block and the stack it belongs to at one wavelength and
// invariant: layers start..end (both included; neither end medium gets a
// phase). `index_row`/`inv_index_row` hold n_j and 1/n_j of every layer;
// roughness entry j describes the interface on the front side of layer j.
// `lam` in nm; `s` = n_0 sin(theta_0).
struct BlockInput {
    std::size_t start, end;
    std::span<const cplx> index_row;
    std::span<const cplx> inv_index_row;
    std::span<const double> thicknesses;
    std::span<const std::int32_t> roughness_types;
    std::span<const double> roughness_values;
    double lam;
    cplx s;
    // cos(theta) of row `start` when the caller knows it better than s and
    // 1/n do (the incident medium at a real angle: optics::incident_cos).
    std::optional<cplx> entrance_cos = std::nullopt;
    // The root of the rows `start` (without entrance_cos) and `end`.
    optics::BoundingRoot bounding = optics::BoundingRoot::outgoing;
};

// The result of a block from its amplitudes and the real parts of the
// admittances of its entrance and exit media (an empty block, start >= end,
// keeps the identity and transmits fully into a propagating medium).
BlockResult block_result(const optics::SMat<optics::Cx<double>>& st, double e_in, double e_out, bool empty);

// Both polarisations in one pass.
DualBlockResult solve_block_dual(const BlockInput& in);

// One polarisation: the same formulas in the same order as the corresponding
// half of the two-polarisation pass.
BlockResult solve_block(const BlockInput& in, Pol pol);

}  // namespace orvenna::smatrix::block
