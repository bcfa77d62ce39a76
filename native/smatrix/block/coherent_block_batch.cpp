// Compiled once per instruction set (Highway's foreach_target re-includes this
// file); the batch kernels are written on optics::v8d lanes, which each
// target lowers to its own registers.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "smatrix/block/coherent_block_batch.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "core/error.hpp"
#include "smatrix/block/coherent_block_batch.hpp"
#include "smatrix/optics/kernels.hpp"

#if defined(__GNUC__) && !defined(__clang__)
// Eight-lane vectors pass between the always-inlined kernels only.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif


HWY_BEFORE_NAMESPACE();
namespace orvenna::smatrix::block {
namespace HWY_NAMESPACE {
namespace {

using namespace optics;
using batch::CV;
using batch::Interface;
using batch::Material;
using batch::Phase;
constexpr std::size_t kChunk = 16;

inline void put(CV& v, int l, Cx<double> z) {
    v.re[l] = z.re;
    v.im[l] = z.im;
}
inline Cx<double> at(const CV& v, int l) { return {v.re[l], v.im[l]}; }

// The cosine and admittances of layer j in every lane (as layer_with): from
// the given cosines, or from s and 1/n.
template <bool P>
Material material(const BatchInput& in, std::size_t j, const cplx* cos_given) {
    Material m{};
    for (int l = 0; l < int(kBatch); ++l) {
        const Cx<double> n = cc(in.index_row[l][j]);
        const Cx<double> c = cos_given ? cc(cos_given[l]) : cos_theta(cc(in.s[l]), cc(in.inv_index_row[l][j]));
        put(m.eta_s, l, n * c);
        if constexpr (P) put(m.eta_p, l, admittance_p(n, c));
    }
    return m;
}

// The interface (a | b) at layer j; a rough one takes its factors lane by lane.
template <bool S, bool P>
Interface interface(const BatchInput& in, std::size_t j, const Material& a, const Material& b) {
    Interface f{};
    const std::int32_t code = in.roughness_types[j];
    if (!is_rough(code)) {
        const RoughFactors smooth;
        if constexpr (S) f.s = interface_matrix<v8d>(a.eta_s, b.eta_s, smooth);
        if constexpr (P) f.p = interface_matrix<v8d>(a.eta_p, b.eta_p, smooth);
        return f;
    }
    for (int l = 0; l < int(kBatch); ++l) {
        const double k0 = kTwoPi / in.lam[l];
        const Cx<double> ka = at(a.eta_s, l), kb = at(b.eta_s, l);
        const RoughFactors w =
            rough_factors(code, in.roughness_values[j], {k0 * ka.re, k0 * ka.im}, {k0 * kb.re, k0 * kb.im});
        auto lane = [&](SMat<CV>& m, const CV& ea, const CV& eb) {
            const SMat<Cx<double>> x = interface_matrix<double>(at(ea, l), at(eb, l), w);
            put(m.rf, l, x.rf);
            put(m.tb, l, x.tb);
            put(m.tf, l, x.tf);
            put(m.rb, l, x.rb);
        };
        if constexpr (S) lane(f.s, a.eta_s, b.eta_s);
        if constexpr (P) lane(f.p, a.eta_p, b.eta_p);
    }
    return f;
}

// The phase factor of layer j (material b) in every lane.
Phase phase(const BatchInput& in, std::size_t j, const Material& b) {
    Phase ph{};
    const double d = in.thicknesses[j];
    for (int l = 0; l < int(kBatch); ++l) {
        const double kd = (kTwoPi / in.lam[l]) * d;
        const Cx<double> nc = at(b.eta_s, l);
        const Cx<double> e = layer_phase(kd * nc.re, kd * nc.im, in.s[l].imag() != 0.0);
        put(ph.pv, l, e);
        put(ph.p2, l, e * e);
    }
    return ph;
}

template <bool S, bool P>
struct Kernel {
    const SharePlan& share;
    const BatchInput& in;
    Material* materials;
    Interface* interfaces;
    Phase* phases;

    Material material_of(std::size_t j) const {
        const std::int32_t slot = share.material[j];
        if (slot >= 0) return materials[slot];
        return material<P>(in, j, nullptr);
    }

    void fill_slots() const {
        for (std::size_t k = 0; k < share.material_layer.size(); ++k)
            materials[k] = material<P>(in, share.material_layer[k], nullptr);
        for (std::size_t k = 0; k < share.interface_layer.size(); ++k) {
            const std::size_t j = share.interface_layer[k];
            interfaces[k] = interface<S, P>(in, j, material_of(j - 1), material_of(j));
        }
        for (std::size_t k = 0; k < share.phase_layer.size(); ++k) {
            const std::size_t j = share.phase_layer[k];
            phases[k] = phase(in, j, material_of(j));
        }
    }

    // The block's pass front to back as solve_block's: the independent work of
    // a chunk of layers first, then its chain of star products.
    void solve(std::size_t start, std::size_t end, BlockResult* out_s, BlockResult* out_p) const {
        const Material first = start == 0 ? material<P>(in, 0, in.entrance_cos.data()) : material_of(start);
        Material a = first;
        SMat<CV> st_s = identity<CV>(), st_p = identity<CV>();
        Interface fresh_ifc[kChunk];
        Phase fresh_ph[kChunk];
        const Interface* ifc[kChunk];
        const Phase* ph[kChunk];
        for (std::size_t j0 = start + 1; j0 <= end; j0 += kChunk) {
            const std::size_t m = std::min(kChunk, end - j0 + 1);
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t j = j0 + i;
                const Material b = material_of(j);
                if (const std::int32_t slot = share.interface[j]; slot >= 0) {
                    ifc[i] = &interfaces[slot];
                } else {
                    fresh_ifc[i] = interface<S, P>(in, j, a, b);
                    ifc[i] = &fresh_ifc[i];
                }
                ph[i] = nullptr;
                if (j < end && has_phase(in.thicknesses[j])) {
                    if (const std::int32_t slot = share.phase[j]; slot >= 0) {
                        ph[i] = &phases[slot];
                    } else {
                        fresh_ph[i] = phase(in, j, b);
                        ph[i] = &fresh_ph[i];
                    }
                }
                a = b;
            }
            for (std::size_t i = 0; i < m; ++i) {
                if constexpr (S) st_s = star<kAmplitudeOrder>(st_s, ifc[i]->s, AmplitudeFactor{});
                if constexpr (P) st_p = star<kAmplitudeOrder>(st_p, ifc[i]->p, AmplitudeFactor{});
                if (ph[i]) {
                    const CV pv = ph[i]->pv, p2 = ph[i]->p2;
                    if constexpr (S) {
                        st_s.tf = st_s.tf * pv;
                        st_s.tb = st_s.tb * pv;
                        st_s.rb = st_s.rb * p2;
                    }
                    if constexpr (P) {
                        st_p.tf = st_p.tf * pv;
                        st_p.tb = st_p.tb * pv;
                        st_p.rb = st_p.rb * p2;
                    }
                }
            }
        }
        const bool empty = end <= start;
        auto lane = [](const SMat<CV>& st, int l) {
            return SMat<Cx<double>>{at(st.rf, l), at(st.tb, l), at(st.tf, l), at(st.rb, l)};
        };
        for (int l = 0; l < int(kBatch); ++l) {
            if constexpr (S) out_s[l] = block_result(lane(st_s, l), first.eta_s.re[l], a.eta_s.re[l], empty);
            if constexpr (P) out_p[l] = block_result(lane(st_p, l), first.eta_p.re[l], a.eta_p.re[l], empty);
        }
    }
};

template <bool S, bool P>
void run(const SharePlan& share, const BatchInput& in, Material* materials, Interface* interfaces, Phase* phases,
         bool fill, std::size_t start, std::size_t end, BlockResult* out_s, BlockResult* out_p) {
    const Kernel<S, P> k{share, in, materials, interfaces, phases};
    if (fill) {
        k.fill_slots();
    } else {
        k.solve(start, end, out_s, out_p);
    }
}

}  // namespace

// fill: compute the shared slots of a new batch; otherwise solve block start..end.
void BatchStep(const SharePlan& share, const BatchInput& in, Pols pols, batch::Material* materials,
               batch::Interface* interfaces, batch::Phase* phases, bool fill, std::size_t start, std::size_t end, BlockResult* out_s,
               BlockResult* out_p) {
    switch (pols) {
        case Pols::s:
            return run<true, false>(share, in, materials, interfaces, phases, fill, start, end, out_s, out_p);
        case Pols::p:
            return run<false, true>(share, in, materials, interfaces, phases, fill, start, end, out_s, out_p);
        case Pols::both:
            return run<true, true>(share, in, materials, interfaces, phases, fill, start, end, out_s, out_p);
    }
}

const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace orvenna::smatrix::block
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvenna::smatrix::block {

HWY_EXPORT(BatchStep);
HWY_EXPORT(TargetName);

void BatchSolver::begin_batch(const BatchInput& in) {
    in_ = &in;
    materials_.resize(share_.material_layer.size());
    interfaces_.resize(share_.interface_layer.size());
    phases_.resize(share_.phase_layer.size());
    HWY_DYNAMIC_DISPATCH(BatchStep)(share_, in, pols_, materials_.data(), interfaces_.data(), phases_.data(), true, 0, 0,
                                    nullptr, nullptr);
}

void BatchSolver::solve_block(std::size_t start, std::size_t end, BlockResult* out_s, BlockResult* out_p) {
    ORVENNA_INVARIANT(in_ != nullptr, "batch solver: no batch begun");
    ORVENNA_INVARIANT(end < in_->thicknesses.size() && end < in_->roughness_types.size() &&
                          end < in_->roughness_values.size() && end < share_.material.size(),
                      "batch solver: block end outside the rows");
    HWY_DYNAMIC_DISPATCH(BatchStep)(share_, *in_, pols_, materials_.data(), interfaces_.data(), phases_.data(), false,
                                    start, end, out_s, out_p);
}

const char* batch_target_name() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

SharePlan plan_sharing(std::span<const std::size_t> same_as, std::span<const double> thicknesses,
                       std::span<const std::int32_t> roughness_types) {
    const std::size_t n = same_as.size();
    SharePlan p;
    p.material.assign(n, -1);
    p.interface.assign(n, -1);
    p.phase.assign(n, -1);
    // A key gets a slot on its second use; its first layer computes it.
    auto assign = [](auto& slots, core::vec<std::int32_t>& of, core::vec<std::size_t>& first_layer, const auto& key,
                     std::size_t j) {
        auto [it, fresh] = slots.try_emplace(key, std::pair<std::size_t, std::int32_t>{j, -1});
        if (fresh) return;
        auto& [first, slot] = it->second;
        if (slot < 0) {
            slot = static_cast<std::int32_t>(first_layer.size());
            first_layer.push_back(first);
            of[first] = slot;
        }
        of[j] = slot;
    };
    std::map<std::size_t, std::pair<std::size_t, std::int32_t>> mats;
    std::map<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::int32_t>> ifcs;
    std::map<std::pair<std::size_t, std::uint64_t>, std::pair<std::size_t, std::int32_t>> phs;
    for (std::size_t j = 1; j < n; ++j) {
        assign(mats, p.material, p.material_layer, same_as[j], j);
        if (!optics::is_rough(roughness_types[j]))
            assign(ifcs, p.interface, p.interface_layer, std::pair{same_as[j - 1], same_as[j]}, j);
        std::uint64_t bits;
        std::memcpy(&bits, &thicknesses[j], sizeof bits);
        if (optics::has_phase(thicknesses[j])) assign(phs, p.phase, p.phase_layer, std::pair{same_as[j], bits}, j);
    }
    return p;
}

}  // namespace orvenna::smatrix::block
#endif
