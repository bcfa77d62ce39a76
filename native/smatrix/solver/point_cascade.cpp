// The point cascade: the stack split into coherent blocks at its incoherent
// layers and the blocks cascaded as intensities; the coherent blocks are
// solved for batches of points side by side (block/coherent_block_batch).
#include "smatrix/solver/point_cascade.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/fpenv.hpp"
#include "smatrix/block/coherent_block.hpp"
#include "smatrix/optics/kernels.hpp"
#include "smatrix/solver/observables.hpp"

namespace orvenna::smatrix::solver {

namespace {

using block::BlockResult;
using optics::kIntensityOrder;
using optics::RealMatrix;
using optics::ComplexMatrix;
using optics::star;

constexpr std::uint64_t kCrossBits = mask_where([](const Observable& o) { return o.needs == Needs::cross; });
constexpr std::uint64_t kAmplitudeBits = mask_where([](const Observable& o) { return o.amplitudes; });
constexpr std::uint64_t kSBits =
    mask_where([](const Observable& o) { return o.needs == Needs::s || o.needs == Needs::both; });
constexpr std::uint64_t kPBits =
    mask_where([](const Observable& o) { return o.needs == Needs::p || o.needs == Needs::both; });

// The stack so far, one polarisation, as intensities (R, Tb, Tf, Rb).
struct Intensities {
    RealMatrix m = optics::identity<double>();

    // Where the reflections between two blocks have no sum and light from
    // the ambient reaches them, the powers are NaN from there on.
    void cascade(const BlockResult& b) {
        m = star<kIntensityOrder>(m, {b.R, b.Tb, b.Tf, b.Rb}, optics::CascadeFactor{optics::reaches_junction(m.tf)});
    }
    bool undefined() const { return std::isnan(m.rf) || std::isnan(m.tf); }
    void lose(double q) { m = optics::then_layer(m, q); }
};

// The s/p cross terms cascaded as complex amplitudes (coherency-matrix mode).
struct CrossCascade {
    ComplexMatrix m = optics::identity<cplx>();

    void cascade(const BlockResult& s, const BlockResult& p) {
        const ComplexMatrix x{p.r * std::conj(s.r), p.tb * std::conj(s.tb), p.tf * std::conj(s.tf),
                              p.rb * std::conj(s.rb)};
        m = star<kIntensityOrder>(m, x, optics::CoherencyFactor{});
    }
    void lose(double q) { m = optics::then_layer(m, q); }
};

// One point's cascade over the coherent blocks, fed block by block.
struct PointCascade {
    Intensities acc_s, acc_p;
    CrossCascade cross_m1;
    cplx cross_t{1.0, 0.0};
    BlockResult front_s{}, front_p{};

    void take(const CascadePlan& set, std::size_t blk, const BlockResult& bs, const BlockResult& bp) {
        if (blk == 0) {
            front_s = bs;
            front_p = bp;
        }
        if (set.need_s) acc_s.cascade(bs);
        if (set.need_p) acc_p.cascade(bp);
        if (set.cross) {
            if (set.mode == CoherenceMode::coherency_matrix) {
                cross_m1.cascade(bs, bp);
            } else {
                cross_t = cross_t * (bp.tf * std::conj(bs.tf));
            }
        }
    }

    // Through the thick incoherent layer behind a block.
    void lose(const CascadePlan& set, double q) {
        if (set.need_s) acc_s.lose(q);
        if (set.need_p) acc_p.lose(q);
        if (set.cross) {
            if (set.mode == CoherenceMode::coherency_matrix) {
                cross_m1.lose(q);
            } else {
                cross_t *= q;
            }
        }
    }

    OpticalState finish(const CascadePlan& set, std::span<const cplx> idx, std::span<const cplx> inv, cplx s,
                        cplx cos_in) const {
        OpticalState st;
        const double nan = std::nan("");
        for (auto field : kAmplitudeFields) st.*field = set.amplitudes ? cplx{0.0, 0.0} : cplx{nan, nan};
        auto put_amplitudes = [&](const BlockResult& b, optics::Pol pol) {
            const bool p = pol == optics::Pol::p;
            (p ? st.r_p : st.r_s) = b.r;
            (p ? st.tf_p : st.tf_s) = b.tf;
            (p ? st.rb_p : st.rb_s) = b.rb;
            (p ? st.tb_p : st.tb_s) = b.tb;
        };
        if (set.amplitudes) {
            if (set.need_s) put_amplitudes(front_s, optics::Pol::s);
            if (set.need_p) put_amplitudes(front_p, optics::Pol::p);
        }
        st.cross_r = st.cross_t = {0.0, 0.0};
        st.flux_t = 0.0;
        if (set.cross) {
            // The admittance ratios telescope over the blocks: ambient to substrate.
            const std::size_t last = idx.size() - 1;
            const cplx cos_out = optics::outgoing_cos(s, idx[last], inv[last]);
            const auto ratio = [&](optics::Pol pol) {
                const double e_in = optics::clip_admittance(optics::admittance(idx[0], cos_in, pol).real());
                const double e_out = optics::clip_admittance(optics::admittance(idx[last], cos_out, pol).real());
                return e_in > optics::kNoPropagation ? e_out / e_in : 0.0;
            };
            st.flux_t = std::sqrt(ratio(optics::Pol::s) * ratio(optics::Pol::p));
            if (acc_s.undefined() || acc_p.undefined()) {
                // The cross terms pair the two polarisations' light: where
                // the powers of either are undefined (reflections without a
                // sum, a layer of no thickness), so is the polarisation
                // state, in every mode (mode 1 would sum the same
                // reflections; mode 0's terms would pair undefined powers).
                st.cross_r = st.cross_t = cplx{nan, nan};
            } else if (set.mode == CoherenceMode::coherency_matrix) {
                st.cross_r = cross_m1.m.rf;
                st.cross_t = cross_m1.m.tf;
            } else {
                st.cross_r = front_p.r * std::conj(front_s.r);
                st.cross_t = cross_t;
            }
        }
        st.R_s = set.need_s ? acc_s.m.rf : nan;
        st.R_p = set.need_p ? acc_p.m.rf : nan;
        st.T_s = set.need_s ? acc_s.m.tf : nan;
        st.T_p = set.need_p ? acc_p.m.tf : nan;
        return st;
    }
};

block::Pols pols_of(const CascadePlan& set) {
    if (set.need_s && set.need_p) return block::Pols::both;
    return set.need_s ? block::Pols::s : block::Pols::p;
}

// What one point of the grid starts from: its index rows, wavelength,
// invariant and incident cosine.
struct PointInputs {
    std::span<const cplx> idx, inv;
    double lam;
    cplx s, cos_in;
};

PointInputs point_inputs(const Solver& sv, std::size_t point) {
    const std::size_t k = point % sv.n_wavs(), ang = point / sv.n_wavs();
    const auto idx = sv.index_row(k);
    const auto inv = sv.inv_index_row(k);
    const double sin_a = sv.sin_theta()[ang];
    return {idx, inv, sv.wavelengths()[k], {idx[0].real() * sin_a, idx[0].imag() * sin_a},
            optics::incident_cos(idx[0], inv[0], sin_a, sv.cos_theta()[ang])};
}

// One point through the one-point passes, for grids too small to fill a
// batch (a batch's lanes give the same bits).
OpticalState cascade_one(const Solver& sv, const CascadePlan& set, std::size_t point) {
    const PointInputs pt = point_inputs(sv, point);
    const auto thick = sv.thicknesses();
    const auto flags = sv.incoherent_flags();
    block::BlockInput in{0, 0, pt.idx, pt.inv, thick, sv.roughness_types(), sv.roughness_values(), pt.lam, pt.s,
                         pt.cos_in};
    const std::size_t last = sv.n_layers() - 1;
    PointCascade acc;
    for (std::size_t blk = 0; blk < set.block_ends.size(); ++blk) {
        const std::size_t e = set.block_ends[blk];
        in.end = e;
        BlockResult bs{}, bp{};
        if (set.need_s && set.need_p) {
            const auto d = block::solve_block_dual(in);
            bs = d.s;
            bp = d.p;
        } else if (set.need_s) {
            bs = block::solve_block(in, optics::Pol::s);
        } else if (set.need_p) {
            bp = block::solve_block(in, optics::Pol::p);
        }
        acc.take(set, blk, bs, bp);
        if (e == last) break;
        if (flags[e] == 1) acc.lose(set, optics::thick_layer_loss(pt.s, pt.idx[e], pt.inv[e], thick[e], pt.lam));
        in.start = e;
        in.entrance_cos = std::nullopt;
    }
    return acc.finish(set, pt.idx, pt.inv, pt.s, pt.cos_in);
}

// Points p0 .. p0+n-1 (n <= kBatch) as one batch of lanes; lanes past n
// repeat the last point and are dropped.
void cascade_batch(const Solver& sv, const CascadePlan& set, block::BatchSolver& solver, std::size_t p0,
                   std::size_t n, OpticalState* out) {
    constexpr std::size_t W = block::kBatch;
    const auto thick = sv.thicknesses();
    const auto flags = sv.incoherent_flags();
    block::BatchInput in{};
    in.thicknesses = thick;
    in.roughness_types = sv.roughness_types();
    in.roughness_values = sv.roughness_values();
    std::array<PointInputs, W> pt;
    for (std::size_t l = 0; l < W; ++l) {
        pt[l] = point_inputs(sv, p0 + std::min(l, n - 1));
        in.index_row[l] = pt[l].idx.data();
        in.inv_index_row[l] = pt[l].inv.data();
        in.lam[l] = pt[l].lam;
        in.s[l] = pt[l].s;
        in.entrance_cos[l] = pt[l].cos_in;
    }
    std::array<PointCascade, W> acc{};
    const bool any_pol = set.need_s || set.need_p;
    if (any_pol) solver.begin_batch(in);
    const std::size_t last = sv.n_layers() - 1;
    std::size_t start = 0;
    for (std::size_t blk = 0; blk < set.block_ends.size(); ++blk) {
        const std::size_t e = set.block_ends[blk];
        std::array<BlockResult, W> bs{}, bp{};
        if (any_pol) solver.solve_block(start, e, bs.data(), bp.data());
        for (std::size_t l = 0; l < n; ++l) acc[l].take(set, blk, bs[l], bp[l]);
        if (e == last) break;
        if (flags[e] == 1) {
            for (std::size_t l = 0; l < n; ++l)
                acc[l].lose(set, optics::thick_layer_loss(pt[l].s, pt[l].idx[e], pt[l].inv[e], thick[e], pt[l].lam));
        }
        start = e;
    }
    for (std::size_t l = 0; l < n; ++l)
        out[l] = acc[l].finish(set, pt[l].idx, pt[l].inv, pt[l].s, pt[l].cos_in);
}

// Exit layer of every coherent block, front to back: the first incoherent
// layer after the block's entrance, else the substrate.
vec<std::size_t> block_ends(const Solver& sv) {
    vec<std::size_t> ends;
    const std::size_t last = sv.n_layers() - 1;
    const auto flags = sv.incoherent_flags();
    if (sv.coherence_mode() != CoherenceMode::fully_coherent) {
        for (std::size_t i = 1; i < last; ++i)
            if (flags[i] != 0) ends.push_back(i);
    }
    ends.push_back(last);
    return ends;
}

}  // namespace

CascadePlan plan_cascade(const Solver& sv, std::uint64_t requested) {
    CascadePlan plan{};
    plan.cross = (requested & kCrossBits) != 0;
    plan.amplitudes = plan.cross || (requested & kAmplitudeBits) != 0;
    plan.need_s = plan.cross || (requested & kSBits) != 0;
    plan.need_p = plan.cross || (requested & kPBits) != 0;
    plan.mode = sv.coherence_mode();
    plan.block_ends = block_ends(sv);
    // A grid that does not fill one batch takes the one-point passes and
    // shares nothing.
    const std::size_t n_wavs = sv.n_wavs();
    plan.batched = n_wavs * sv.n_angles() >= block::kBatch;
    if (!plan.batched) return plan;
    // One row serves every wavelength when the indices were given per layer.
    const bool one_row = n_wavs == 1 || sv.index_row(0).data() == sv.index_row(n_wavs - 1).data();
    const auto same = block::same_materials(sv.n_layers(), one_row ? 1 : n_wavs,
                                            [&](std::size_t k) { return sv.index_row(k).data(); });
    plan.share = block::plan_sharing(same, sv.thicknesses(), sv.roughness_types());
    return plan;
}

void cascade_points(const Solver& sv, const CascadePlan& plan, std::size_t begin, std::size_t end,
                    OpticalState* out) {
    // Amplitudes deep in a stop band fall below the smallest normal number,
    // where the processor would take a slow path at every operation: they are
    // flushed to zero for the cascade.
    const core::FlushSubnormals flush;
    if (!plan.batched) {
        for (std::size_t p = begin; p < end; ++p) out[p - begin] = cascade_one(sv, plan, p);
        return;
    }
    block::BatchSolver solver(plan.share, pols_of(plan));
    // Batches start at multiples of kBatch of the global point index.
    std::size_t p = begin;
    while (p < end) {
        const std::size_t next = std::min(end, (p / block::kBatch + 1) * block::kBatch);
        cascade_batch(sv, plan, solver, p, next - p, out + (p - begin));
        p = next;
    }
}

}  // namespace orvenna::smatrix::solver
