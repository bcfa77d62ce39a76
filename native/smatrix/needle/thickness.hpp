// Thickness derivatives of a coherent block's amplitudes r and tf, for many
// rows at once, both polarisations, eight points at a time.
//
// The derivative with respect to the thickness of row h is the slope of a
// needle of h's own index at h's top face (needle_slopes4_ddz with depth 0
// and n_N = n_h). There the needle's matrix is the identity with slopes
// dr = 0 and dt = i kz_h, the host's phase above the needle is 1 and below it
// the phase of the whole row, so the slope needs only the partial matrices
// left[h] and right[h] and a handful of products. The batch builds those
// partial matrices once per point (one sweep forward, one backward that keeps
// only the rf and tf the slopes read), then forms each row's slopes. Every
// operation left is one needle_slopes4_ddz performs, in its order, on the same
// operands: only products with exact zeros and ones are skipped, so wherever
// the values are finite they are bit for bit that function's values.
//
// Each point is one lane of the optics kernels' eight-lane vectors (the file
// is compiled for each instruction set and the best present is chosen at run
// time); the square roots, sines and cosines are the C library's, lane by
// lane, so a lane's values do not depend on the lanes beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

inline constexpr std::size_t kThicknessBatch = 8;

// The points of a batch: the block is rows 0..end_idx of the stack, entered
// from the ambient (row 0) at a cosine each lane is given
// (optics::incident_cos).
struct ThicknessBatchInput {
    std::array<const cplx*, kThicknessBatch> index_row;  // each lane's row of indices
    std::span<const double> thicknesses;
    std::span<const std::int32_t> rough_types;
    std::span<const double> rough_vals;
    std::array<double, kThicknessBatch> lam;  // nm
    std::array<cplx, kThicknessBatch> s, entrance_cos;
};

// The storage of a batch, kept from one call to the next.
struct ThicknessBatchScratch {
    using CV = optics::Cx<optics::v8d>;
    using Matrix = optics::SMat<CV>;
    struct Row {
        CV eta[2];    // s, p admittances
        CV kz_raw;    // k0 n cos(theta), as computed
        CV phase;     // exp(i kz d) over the row's thickness, |Im kz| taken
        bool has_phase = false;  // whether the block applies that phase
        bool rough = false;      // an active roughness factor on the row's front face
    };
    core::vec<Row> rows;
    core::vec<optics::RoughFactors> rough;  // kThicknessBatch per row
    core::vec<Matrix> ifc, left;            // s and p per row
    core::vec<CV> below_rf, below_tf;       // s and p per row
};

// One per thread: calls allocate only while a longer stack than before grows
// the storage.
class ThicknessBatch {
public:
    // `rows` lists the rows wanted, each strictly inside the block; lane l of
    // the result holds the block's amplitudes and those rows' slopes at point l.
    const std::array<ThicknessSlopes, kThicknessBatch>& run(const ThicknessBatchInput& in, std::size_t end_idx,
                                                             std::span<const std::size_t> rows);

private:
    ThicknessBatchScratch scratch_;
    std::array<ThicknessSlopes, kThicknessBatch> out_;
};

}  // namespace orvenna::smatrix::needle
