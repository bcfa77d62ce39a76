#include "smatrix/block/coherent_block.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/error.hpp"
#include "smatrix/optics/kernels.hpp"

// The straight-line vectoriser would pair scalars through the stack here
// (store-forwarding stalls); the two-polarisation lanes below are explicit.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

namespace orvenna::smatrix::block {

namespace {

using namespace optics;

// The polarisations a pass solves.
enum class Lanes { s, p, both };

template <Lanes L>
using Lane = std::conditional_t<L == Lanes::both, v2d, double>;

// The angle-dependent quantities of one layer: the admittance of each solved
// polarisation (lane) and the normal wave-vector component over k0, n cos.
template <Lanes L>
struct Layer {
    Cx<Lane<L>> eta;
    Cx<double> ncos;
};

template <Lanes L>
ORVENNA_OPTICS_HOT Layer<L> layer_with(cplx n_c, Cx<double> c) {
    const Cx<double> n = cc(n_c);
    const Cx<double> eta_s = n * c;
    Layer<L> l;
    l.ncos = eta_s;
    if constexpr (L == Lanes::s) {
        l.eta = eta_s;
    } else if constexpr (L == Lanes::p) {
        l.eta = admittance_p(n, c);
    } else {
        const Cx<double> eta_p = admittance_p(n, c);
        l.eta = {v2d{eta_s.re, eta_p.re}, v2d{eta_s.im, eta_p.im}};
    }
    return l;
}

template <Lanes L>
ORVENNA_OPTICS_HOT Layer<L> layer_at(cplx n_c, cplx inv_n, Cx<double> s) {
    return layer_with<L>(n_c, cos_theta(s, cc(inv_n)));
}

// A medium bounding the block, with the root the caller asks for.
template <Lanes L>
ORVENNA_OPTICS_HOT Layer<L> bounding_layer(cplx n_c, cplx inv_n, cplx s, BoundingRoot root) {
    return layer_with<L>(n_c, cc(bounding_cos(root, s, n_c, inv_n)));
}

// The layer with the other root, -cos(theta): its admittances and n cos
// negated (exactly what -cos gives).
template <Lanes L>
ORVENNA_OPTICS_HOT Layer<L> reversed(Layer<L> l) {
    l.eta = {-l.eta.re, -l.eta.im};
    l.ncos = {-l.ncos.re, -l.ncos.im};
    return l;
}

template <class V>
inline SMat<Cx<double>> lane_state(const SMat<Cx<V>>& st, int i) {
    auto at = [i](Cx<V> z) { return Cx<double>{get(z.re, i), get(z.im, i)}; };
    return {at(st.rf), at(st.tb), at(st.tf), at(st.rb)};
}

inline void check_bounds(const BlockInput& in) {
    ORVENNA_INVARIANT(in.start < in.index_row.size() && in.start < in.inv_index_row.size(),
                      "coherent block: start index outside the rows");
    ORVENNA_INVARIANT(in.end < in.index_row.size() && in.end < in.inv_index_row.size() &&
                          in.end < in.roughness_values.size() && in.end < in.roughness_types.size(),
                      "coherent block: end index outside the rows");
    ORVENNA_INVARIANT(in.end <= in.start || in.end - 1 < in.thicknesses.size(),
                      "coherent block: thicknesses too short");
}

// One pass front to back; `out` receives one result per solved polarisation.
// The layers go in chunks: first everything that does not depend on the block
// so far (angles, Fresnel coefficients, phase factors), with no dependency
// from one layer to the next, then the star products, which form one serial
// chain. Split this way the processor overlaps the independent work.
template <Lanes L>
inline void solve_pass(BlockResult* out, const BlockInput& in) {
    using V = Lane<L>;
    constexpr std::size_t kChunk = 16;
    check_bounds(in);
    const std::size_t start = in.start, end = in.end;
    const auto idx = in.index_row, inv = in.inv_index_row;
    const auto thick = in.thicknesses;
    const auto rt = in.roughness_types;
    const auto rv = in.roughness_values;
    const double k0 = kTwoPi / in.lam;
    const Cx<double> s = cc(in.s);
    const bool complex_s = in.s.imag() != 0.0;
    const Layer<L> first = in.entrance_cos ? layer_with<L>(idx[start], cc(*in.entrance_cos))
                                           : bounding_layer<L>(idx[start], inv[start], in.s, in.bounding);
    Layer<L> a = first;
    SMat<Cx<V>> st = identity<Cx<V>>();
    SMat<Cx<V>> ifc[kChunk];
    Cx<double> ph[kChunk];
    bool prop[kChunk];
    // Whether the run of films the current layer belongs to takes the
    // decaying root (only a complex s can call for it).
    const FilmRoots roots(complex_s, thick, start, end, RoughInterfaces{rt, rv, in.bounding});
    bool reverse = false;
    for (std::size_t j0 = start + 1; j0 <= end; j0 += kChunk) {
        const std::size_t m = std::min(kChunk, end - j0 + 1);
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t j = j0 + i;
            Layer<L> b =
                j == end ? bounding_layer<L>(idx[j], inv[j], in.s, in.bounding) : layer_at<L>(idx[j], inv[j], s);
            if (j < end && roots.next(idx.data(), k0, j, b.ncos.im, reverse)) b = reversed<L>(b);
            RoughFactors w;
            if (is_rough(rt[j]))
                w = rough_factors(rt[j], rv[j], {k0 * a.ncos.re, k0 * a.ncos.im}, {k0 * b.ncos.re, k0 * b.ncos.im});
            ifc[i] = interface_matrix<V>(a.eta, b.eta, w);
            prop[i] = j < end && has_phase(thick[j]);
            if (prop[i]) {
                const double kd = k0 * film_thickness(thick[j]);
                ph[i] = layer_phase(kd * b.ncos.re, kd * b.ncos.im, complex_s);
            }
            a = b;
        }
        for (std::size_t i = 0; i < m; ++i) {
            st = star<kAmplitudeOrder>(st, ifc[i], AmplitudeFactor{});
            if (prop[i]) {
                const Cx<V> pv = lift<V>(ph[i]), p2 = lift<V>(ph[i] * ph[i]);
                st.tf = st.tf * pv;
                st.tb = st.tb * pv;
                st.rb = st.rb * p2;
            }
        }
    }
    // An empty block (start >= end) keeps the identity; its transmittances are
    // 1 when the entrance medium carries a propagating wave.
    for (int i = 0; i < lanes(V{}); ++i)
        out[i] = block_result(lane_state(st, i), get(first.eta.re, i), get(a.eta.re, i), end <= start);
}

}  // namespace

BlockResult block_result(const SMat<Cx<double>>& st, double e_in, double e_out, bool empty) {
    if (empty) e_out = e_in;
    e_in = clip_admittance(e_in);
    e_out = clip_admittance(e_out);
    BlockResult out;
    out.r = to_cplx(st.rf);
    out.tb = to_cplx(st.tb);
    out.tf = to_cplx(st.tf);
    out.rb = to_cplx(st.rb);
    out.R = norm2(st.rf);
    out.Tb = e_out > kNoPropagation ? norm2(st.tb) * e_in / e_out : 0.0;
    out.Tf = e_in > kNoPropagation ? norm2(st.tf) * e_out / e_in : 0.0;
    out.Rb = norm2(st.rb);
    if (empty) out.Tb = out.Tf = e_in > kNoPropagation ? 1.0 : 0.0;
    return out;
}

DualBlockResult solve_block_dual(const BlockInput& in) {
    BlockResult res[2];
    solve_pass<Lanes::both>(res, in);
    return {res[0], res[1]};
}

BlockResult solve_block(const BlockInput& in, Pol pol) {
    BlockResult res;
    if (pol == Pol::s) {
        solve_pass<Lanes::s>(&res, in);
    } else {
        solve_pass<Lanes::p>(&res, in);
    }
    return res;
}

}  // namespace orvenna::smatrix::block
