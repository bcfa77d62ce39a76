// The coherent-block recursion of solve_block on a batch of points at once:
// each point is one lane of a vector (structure of arrays), each lane
// performs the correctly rounded operations of the one-point pass in the same
// order (no contraction into fused multiply-adds; the sines, cosines and
// exponentials of the phase factors are the C library's, lane by lane), so a
// lane's result is bit for bit the one-point pass's whatever the batch, the
// instruction set or the lanes beside it. The code is compiled for each
// instruction set Highway targets and the best one present is chosen at run
// time.
//
// Quantities that only depend on a layer's material and thickness are shared
// across the stack: the cosines and admittances of a material that repeats,
// the interface matrix of a repeated smooth pair of materials and the phase
// factor of a repeated material and thickness are computed once per batch.
// Computed once or each time, they take the same bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/alloc.hpp"
#include "smatrix/block/coherent_block.hpp"

namespace orvenna::smatrix::block {

// Points per batch: the lanes of one optics::v8d.
inline constexpr std::size_t kBatch = 8;

// What the layers of a stack share, as slots (-1: nothing shared, computed
// where used). Materials are the layers whose indices are equal bit for bit at
// every wavelength; the ambient (row 0) never shares, as its cosine may come
// from the angle. Each slot is computed from its first layer.
struct SharePlan {
    // Per layer j: the slot of its cosine and admittances.
    core::vec<std::int32_t> material;
    // Per layer j >= 1: the slot of the interface (j-1 | j), smooth only.
    core::vec<std::int32_t> interface;
    // Per layer j: the slot of its phase factor (material and thickness).
    core::vec<std::int32_t> phase;
    // The first layer of each slot.
    core::vec<std::size_t> material_layer, interface_layer, phase_layer;
};

// For every layer, the first layer whose indices equal its own bit for bit in
// every row (itself when none before it); the ambient (layer 0) is its own
// class. `row(k)` points at the n_layers indices of row k.
core::vec<std::size_t> same_materials(std::size_t n_layers, std::size_t n_rows,
                                      const std::function<const cplx*(std::size_t)>& row);

// Builds the share plan from each layer's material class: `same_as[j]` is the
// first layer with j's indices (j itself when none before it); the ambient is
// its own class.
SharePlan plan_sharing(std::span<const std::size_t> same_as, std::span<const double> thicknesses,
                       std::span<const std::int32_t> roughness_types);

// One batch of points: lane l reads its indices from rows index_row[l] and
// inv_index_row[l], its wavelength lam[l] (nm) and invariant s[l]. Lanes past
// the points of a short batch repeat its last point.
struct BatchInput {
    std::array<const cplx*, kBatch> index_row, inv_index_row;
    std::span<const double> thicknesses;
    std::span<const std::int32_t> roughness_types;
    std::span<const double> roughness_values;
    std::array<double, kBatch> lam;
    std::array<cplx, kBatch> s;
    // cos(theta) of row 0 when the block starts at the ambient.
    std::array<cplx, kBatch> entrance_cos;
    // The root of a block's other bounding rows (its exit, and its entrance
    // past row 0).
    optics::BoundingRoot bounding = optics::BoundingRoot::outgoing;
};

enum class Pols : std::uint8_t { s, p, both };

// The shared records of one batch, one per slot.
namespace batch {
using CV = optics::Cx<optics::v8d>;
struct Material {
    CV eta_s, eta_p;  // eta_s is also n cos(theta), the wave-vector component over k0
};
struct Interface {
    optics::SMat<CV> s, p;
};
struct Phase {
    CV pv, p2;  // the phase factor and its square
};
}  // namespace batch

// The results of one coherent block start..end for every lane: out_s and
// out_p (each kBatch entries) receive those of the solved polarisations.
// Called once per block of the stack after `begin_batch`.
class BatchSolver {
public:
    BatchSolver(const SharePlan& share, Pols pols) : share_(share), pols_(pols) {}

    // Computes the shared quantities of a new batch.
    void begin_batch(const BatchInput& in);
    void solve_block(std::size_t start, std::size_t end, BlockResult* out_s, BlockResult* out_p);

private:
    core::vec<batch::Material> materials_;
    core::vec<batch::Interface> interfaces_;
    core::vec<batch::Phase> phases_;
    const SharePlan& share_;
    Pols pols_;
    const BatchInput* in_ = nullptr;
};

// The coherent block start..end of the stack given by one index row at
// wavelength lam (nm), for each invariant s[i] in turn, in batches: result i
// (polarisation pol) into out[i]. The entrance and exit media take the
// cosine every layer takes (BoundingRoot::as_interior: the guided-mode
// tools' sheet of r(s)). `share` is the plan of the row's materials.
void solve_block_at_invariants(const SharePlan& share, std::size_t start, std::size_t end,
                               std::span<const cplx> index_row, std::span<const cplx> inv_row,
                               std::span<const double> thicknesses, std::span<const std::int32_t> roughness_types,
                               std::span<const double> roughness_values, double lam, std::span<const cplx> s, Pol pol,
                               BlockResult* out);

// The instruction set the batch solver runs on ("AVX3", "AVX2", "SSE4", ...).
const char* batch_target_name();

}  // namespace orvenna::smatrix::block
