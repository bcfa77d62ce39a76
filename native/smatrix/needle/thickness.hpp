// Thickness derivatives of a coherent block's amplitudes r and tf, for many
// rows at once and both polarisations in one pass over the rows.
//
// The derivative with respect to the thickness of row h is the slope of a
// needle of h's own index at h's top face (needle_slopes4_ddz with depth 0
// and n_N = n_h). There the needle's matrix is the identity with slopes
// dr = 0 and dt = i kz_h, the host's phase above the needle is 1 and below it
// the phase of the whole row, so the slope needs only the partial matrices
// left[h] and right[h] and a handful of products. The pass builds those
// partial matrices once (one sweep forward, one backward, s and p side by
// side in the two lanes of the optics kernels) in storage it keeps from one
// call to the next, then forms each row's slopes. Every operation left is one
// needle_slopes4_ddz performs, in its order, on the same operands: only
// products with exact zeros and ones are skipped, so wherever the values are
// finite they are bit for bit that function's values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/alloc.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::needle {

using core::cplx;

// The block's front amplitudes and the slopes of each requested row; index
// 0 is s, 1 is p.
struct ThicknessSlopes {
    cplx r[2], tf[2];
    // e_out / e_in: |tf|^2 times this is the front transmittance (0 when the
    // entrance medium carries no power).
    double flux_tf[2];
    struct Row {
        cplx dr[2], dtf[2];  // per nm of the row's thickness
    };
    core::vec<Row> rows;
};

// Reusable storage for the pass; one per thread (calls allocate only while a
// longer stack than before grows it).
class ThicknessPass {
public:
    // Rows start_idx..end_idx of the stack form the block (arguments as
    // build_stack_fields_both takes them); `rows` lists the rows wanted, each
    // strictly inside the block.
    const ThicknessSlopes& run(std::size_t start_idx, std::size_t end_idx, std::span<const cplx> n_slice,
                               std::span<const double> thicknesses, std::span<const std::int32_t> rough_types,
                               std::span<const double> rough_vals, double lambda, cplx s,
                               std::optional<cplx> entrance_cos, std::span<const std::size_t> rows);

    using Lanes = optics::Cx<optics::v2d>;
    using Matrix = optics::SMat<Lanes>;
    // rf and tf of a partial matrix: all the slopes read of what lies behind a row.
    struct FrontPair {
        Lanes rf, tf;
    };

private:
    struct RowData {
        Lanes eta;        // s, p admittances
        cplx kz_raw;      // k0 n cos(theta), as computed
        cplx kz;          // the same with |Im|
        cplx phase;       // exp(i kz d) over the row's thickness
        bool has_phase;   // whether the block applies that phase
        optics::RoughFactors rough;  // of the interface on the row's front side
    };
    core::vec<RowData> row_;
    core::vec<Matrix> ifc_, left_;
    core::vec<FrontPair> below_;
    ThicknessSlopes out_;
};

}  // namespace orvenna::smatrix::needle
