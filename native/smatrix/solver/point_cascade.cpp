// The point cascade: the stack split into coherent blocks at its incoherent
// layers and the blocks cascaded as intensities, one point at a time.
#include "smatrix/solver/point_cascade.hpp"

#include <cmath>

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

    void cascade(const BlockResult& b) { m = star<kIntensityOrder>(m, {b.R, b.Tb, b.Tf, b.Rb}, optics::IntensityFactor{}); }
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

OpticalState solve_point(const Solver& sv, const CascadePlan& set, std::size_t point) {
    const std::span<const std::size_t> block_ends = set.block_ends;
    const std::size_t n_wavs = sv.n_wavs();
    const std::size_t k = point % n_wavs, ang = point / n_wavs;
    const auto idx = sv.index_row(k);
    const auto inv = sv.inv_index_row(k);
    const auto thick = sv.thicknesses();
    const auto flags = sv.incoherent_flags();
    const double lam = sv.wavelengths()[k];
    const double sin_a = sv.sin_theta()[ang];
    const cplx s{idx[0].real() * sin_a, idx[0].imag() * sin_a};
    const cplx cos_in = optics::incident_cos(idx[0], inv[0], sin_a, sv.cos_theta()[ang]);

    Intensities acc_s, acc_p;
    CrossCascade cross_m1;
    cplx cross_t{1.0, 0.0};
    BlockResult front_s{}, front_p{};
    block::BlockInput in{0, 0, idx, inv, thick, sv.roughness_types(), sv.roughness_values(), lam, s, cos_in};
    const std::size_t last = sv.n_layers() - 1;
    const bool coherency = set.mode == CoherenceMode::coherency_matrix;
    for (std::size_t blk = 0; blk < block_ends.size(); ++blk) {
        in.end = block_ends[blk];
        const std::size_t e = in.end;
        const bool last_block = e == last;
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
        if (blk == 0) {
            front_s = bs;
            front_p = bp;
        }
        if (set.need_s) acc_s.cascade(bs);
        if (set.need_p) acc_p.cascade(bp);
        if (set.cross) {
            if (coherency) {
                cross_m1.cascade(bs, bp);
            } else {
                cross_t = cross_t * (bp.tf * std::conj(bs.tf));
            }
        }
        if (last_block) break;
        if (flags[e] == 1) {
            const double q = optics::thick_layer_loss(s, idx[e], inv[e], thick[e], lam);
            if (set.need_s) acc_s.lose(q);
            if (set.need_p) acc_p.lose(q);
            if (set.cross) {
                if (coherency) {
                    cross_m1.lose(q);
                } else {
                    cross_t *= q;
                }
            }
        }
        in.start = e;
        in.entrance_cos = std::nullopt;
    }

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
        const cplx cos_out = optics::cos_theta(s, inv[last]);
        const auto ratio = [&](optics::Pol pol) {
            const double e_in = optics::clip_admittance(optics::admittance(idx[0], cos_in, pol).real());
            const double e_out = optics::clip_admittance(optics::admittance(idx[last], cos_out, pol).real());
            return e_in > optics::kNoPropagation ? e_out / e_in : 0.0;
        };
        st.flux_t = std::sqrt(ratio(optics::Pol::s) * ratio(optics::Pol::p));
        if (coherency) {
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
    return plan;
}

void cascade_points(const Solver& sv, const CascadePlan& plan, std::size_t begin, std::size_t end,
                    OpticalState* out) {
    for (std::size_t p = begin; p < end; ++p) out[p - begin] = solve_point(sv, plan, p);
}

}  // namespace orvenna::smatrix::solver
