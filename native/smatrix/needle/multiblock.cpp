// Needle functions of a whole stack with incoherent rows: the slopes of the
// host block carried through the intensity cascade of all blocks.
#include <cmath>

#include "core/error.hpp"
#include "core/format.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/needle/operator.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::needle {

using namespace optics;

namespace {

// The cascade step in place; the rows carry the derivatives of the cascade's
// powers with respect to every earlier block's powers.
void step_in_place(CascadeState& st, const BlockPowers& next, bool add_rows) {
    // Copied by value, because the powers are overwritten below while the row updates still need
    // them as they were before this step.
    const auto [R, Tb, Tf, Rb] = st.powers;
    const auto [Rn, Tbn, Tfn, Rbn] = next;
    // The solver's cascade: undefined only where light from the ambient
    // reaches the junction.
    const CascadeFactor factor{reaches_junction(Tf)};
    const double g = factor(Rb * Rn);
    // Since g behaves as 1 / (1 - Rb Rn), its derivative by Rb Rn is g squared, which is where g2
    // in the rows comes from.
    const double g2 = g * g;
    const RealMatrix p = star<kNeedleOrder>(RealMatrix{R, Tb, Tf, Rb}, RealMatrix{Rn, Tbn, Tfn, Rbn}, factor);
    st.powers = {p.rf, p.tb, p.tf, p.rb};
    // Chain rule with `next` held fixed. A pure loss {0, q, q, 0} gives g = 1 and turns a row into
    // {dR, q dTb, q dTf, q^2 dRb}.
    for (BlockPowers& row : st.rows) {
        const auto [dR, dTb, dTf, dRb] = row;
        row = {dR + Rn * Tf * g * dTb + Rn * Tb * g * dTf + Rn * Rn * Tb * Tf * g2 * dRb,
               Tbn * g * dTb + Rn * Tb * Tbn * g2 * dRb, Tfn * g * dTf + Rn * Tf * Tfn * g2 * dRb,
               Tbn * Tfn * (g + Rb * Rn * g2) * dRb};
    }
    if (!add_rows) return;
    // The derivatives by the new block's own R, Tb, Tf and Rb, in that order. With R = Rb = 0 and
    // Tb = Tf = 1 before the step, these four rows form the identity.
    st.rows.push_back({Tb * Tf * g2, Rb * Tb * Tbn * g2, Rb * Tf * Tfn * g2, Rb * Rb * Tbn * Tfn * g2});
    st.rows.push_back({0.0, Tb * g, 0.0, Rb * Tfn * g});
    st.rows.push_back({0.0, 0.0, Tf * g, Rb * Tbn * g});
    st.rows.push_back({0.0, 0.0, 0.0, 1.0});
}

}  // namespace

// Neighbouring blocks share the row that separates them, and links[i] describes the end of
// blocks[i]. Flags {0, 0, 0, 1, 0, 0} give blocks 0..3 and 3..5, with a thick link at row 3 and a
// plain one at row 5. The flags of the first and last row are not read.
BlockPartition partition_blocks(std::span<const std::int32_t> incoherent_flags) {
    BlockPartition p;
    // Fewer than two rows hold no interface; this also keeps size() - 1 from wrapping on an empty
    // span.
    if (incoherent_flags.size() < 2) return p;
    const std::size_t last = incoherent_flags.size() - 1;
    std::size_t a = 0;
    while (a < last) {
        std::size_t e = a + 1;
        while (e < last && incoherent_flags[e] == 0) ++e;
        p.blocks.push_back({a, e});
        // Any nonzero flag ends a block, but only the value 1 makes the link a thick one with a
        // loss.
        p.links.push_back({e < last && incoherent_flags[e] == 1, e});
        a = e;
    }
    return p;
}

CascadeState cascade_step(const CascadeState& state, const BlockPowers& next, bool add_rows) {
    CascadeState out = state;
    step_in_place(out, next, add_rows);
    return out;
}

// Records follow the order of z. The first depth that cannot be placed fails the whole call.
core::Result<vec<HostRecord>> locate_hosts_multiblock(std::span<const double> thicknesses,
                                                      std::span<const std::int32_t> incoherent_flags,
                                                      std::span<const double> z,
                                                      std::optional<std::span<const bool>> host_mask) {
    const std::size_t n = thicknesses.size();
    const BlockPartition part = partition_blocks(incoherent_flags);
    ORVENNA_INVARIANT(n >= 3, "block has no host layer");
    ORVENNA_INVARIANT(incoherent_flags.size() >= n, "multiblock hosts: incoherent flags shorter than the stack");
    vec<HostRecord> records;
    records.reserve(z.size());
    for (std::size_t i = 0; i < z.size(); ++i) {
        const Host host = locate_host(thicknesses, 0, n - 1, z[i]);
        // Tested before the mask, so a depth in an incoherent row is an error even if the mask
        // excludes that row.
        if (incoherent_flags[host.row] == 1)
            return core::fail(core::fmt::format(msg::NEEDLE_HOST_INCOHERENT, i, host.row));
        if (host_mask && (host.row >= host_mask->size() || !(*host_mask)[host.row])) continue;
        // The block count stands for "not found".
        std::size_t block = part.blocks.size();
        for (std::size_t b = 0; b < part.blocks.size(); ++b) {
            // Strict on both sides: a block's end rows are its outer media, not films that can
            // host a needle.
            if (part.blocks[b].start < host.row && host.row < part.blocks[b].end) {
                block = b;
                break;
            }
        }
        if (block == part.blocks.size())
            return core::fail(core::fmt::format(msg::NEEDLE_HOST_NO_BLOCK, i, host.row));
        // The depth's own index is kept because masked depths leave gaps between records and
        // depths.
        records.push_back({block, host.row, host.local, i});
    }
    return records;
}

// One forward pass builds the cascade and its derivative rows; each record then combines its host
// block's slopes with that block's four rows. Hosts must come from the same flags, since the
// partition is rebuilt here.
vec<double> p_multiblock_point(std::span<const cplx> n_row, std::span<const double> thicknesses,
                               std::span<const std::int32_t> incoherent_flags,
                               std::span<const std::int32_t> rough_types, std::span<const double> rough_vals,
                               double lambda, double sin_theta0, cplx cos_theta0, cplx n_N, Channel channel,
                               double target, double weight, std::span<const HostRecord> records, Pol pol) {
    ORVENNA_INVARIANT(!n_row.empty(), "multiblock needle: empty index row");
    const BlockPartition part = partition_blocks(incoherent_flags);
    const cplx s = n_row[0] * sin_theta0;

    // Every block's fields are kept, as the records need them after the cascade is complete.
    vec<StackFields> fields;
    fields.reserve(part.blocks.size());
    CascadeState state;
    state.rows.reserve(4 * part.blocks.size());
    for (std::size_t i = 0; i < part.blocks.size(); ++i) {
        const BlockSpan blk = part.blocks[i];
        fields.push_back(
            build_stack_fields_range(blk.start, blk.end, n_row, thicknesses, rough_types, rough_vals, lambda, s, pol,
                                     blk.start == 0 ? std::optional<cplx>(cos_theta0) : std::nullopt));
        const SMatrix& m = fields.back().left[blk.end];
        const auto f = block_flux_factors(fields.back(), pol);
        // Squared amplitudes times flux factors give the block's powers. Adding rows here, and not
        // for the thick links, keeps block b's derivatives at rows 4b to 4b + 3.
        step_in_place(state, {norm2(m.rf) * f[0], norm2(m.tb) * f[1], norm2(m.tf) * f[2], norm2(m.rb) * f[3]}, true);
        if (part.links[i].thick) {
            const std::size_t u = part.links[i].row;
            ORVENNA_INVARIANT(u < thicknesses.size(), "multiblock needle: incoherent row outside the thicknesses");
            // The loss of one pass, equal in both directions. The step has no reflection because
            // the faces of the thick row belong to the blocks on either side.
            const double q = thick_layer_loss(s, n_row[u], reciprocal(n_row[u]), thicknesses[u], lambda);
            step_in_place(state, {0.0, q, q, 0.0}, false);
        }
    }

    const auto [R, Tb, Tf, Rb] = state.powers;
    double x;
    switch (channel) {
        case Channel::R: x = R; break;
        case Channel::T: x = Tf; break;
        case Channel::A: x = 1.0 - R - Tf; break;
        case Channel::TB: x = Tb; break;
        case Channel::RB: x = Rb; break;
        default: x = 1.0 - Rb - Tb; break;
    }
    // Derivative of weight (x - target)^2 by x, times the 2 from d|m|^2 = 2 Re(conj(m) dm)?
    const double u = 2.0 * weight * (x - target);
    vec<double> out(records.size(), 0.0);
    if (records.empty() || u == 0.0) return out;

    for (std::size_t i = 0; i < records.size(); ++i) {
        const HostRecord& rec = records[i];
        ORVENNA_INVARIANT(rec.block < fields.size(), "multiblock needle: block index outside the partition");
        ORVENNA_INVARIANT(4 * rec.block + 3 < state.rows.size(), "multiblock needle: derivative row outside the cascade");
        const StackFields& fb = fields[rec.block];
        const auto slopes = needle_slopes4_ddz(fb, rec.host, pol, s, rec.local, n_N, lambda);
        const SMatrix& m = fb.left[fb.end_idx];
        const auto f = block_flux_factors(fb, pol);
        double sum = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            const BlockPowers& row = state.rows[4 * rec.block + k];
            double dx;
            switch (channel) {
                case Channel::R: dx = row[0]; break;
                case Channel::T: dx = row[2]; break;
                case Channel::A: dx = -(row[0] + row[2]); break;
                case Channel::TB: dx = row[1]; break;
                case Channel::RB: dx = row[3]; break;
                default: dx = -(row[3] + row[1]); break;
            }
            sum += dx * f[k] * re_conj_mul(element(m, k), slopes[k]);
        }
        out[i] = u * sum;
    }
    return out;
}

}  // namespace orvenna::smatrix::needle
