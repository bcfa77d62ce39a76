// Compiled once per instruction set (Highway's foreach_target re-includes this
// file); the batch kernels are written on optics::v8d lanes, which each
// target lowers to its own registers.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "smatrix/block/coherent_block_batch.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>
#include <utility>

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

// Complex values lane by lane, gathered in memory and loaded as vectors at
// once (inserting lanes one by one into a vector register would go through
// memory at every lane).
struct LaneBuffer {
    alignas(64) double re[kBatch], im[kBatch];
    void put(int l, Cx<double> z) {
        re[l] = z.re;
        im[l] = z.im;
    }
    CV load() const {
        CV v;
        std::memcpy(&v.re, re, sizeof re);
        std::memcpy(&v.im, im, sizeof im);
        return v;
    }
};
inline Cx<double> at(const CV& v, int l) { return {v.re[l], v.im[l]}; }

namespace hn = hwy::HWY_NAMESPACE;
typedef long long v8l __attribute__((vector_size(64)));
constexpr long long kSignBit = static_cast<long long>(0x8000000000000000ULL);

// The correctly rounded square root of every lane, in this target's widest
// registers (at most eight lanes at a time).
inline v8d vsqrt(v8d x) {
    const hn::CappedTag<double, kBatch> d;
    alignas(64) double buf[kBatch];
    std::memcpy(buf, &x, sizeof buf);
    for (std::size_t i = 0; i < kBatch; i += hn::Lanes(d)) hn::Store(hn::Sqrt(hn::Load(d, buf + i)), d, buf + i);
    std::memcpy(&x, buf, sizeof buf);
    return x;
}
// |x| and copysign(m, s) on the bits, as fabs and copysign do.
inline v8d vabs(v8d x) { return reinterpret_cast<v8d>(reinterpret_cast<v8l>(x) & ~kSignBit); }
inline v8d vcopysign(v8d m, v8d s) {
    return reinterpret_cast<v8d>((reinterpret_cast<v8l>(m) & ~kSignBit) | (reinterpret_cast<v8l>(s) & kSignBit));
}

// optics::principal_sqrt lane by lane, its branches taken as selects: each
// lane's selected value is the one the branch computes. For a < 0, m - a is
// m + |a| exactly, so one root serves both signs of a.
inline CV principal_sqrt(CV w) {
    const v8d a = w.re, b = w.im;
    const auto pos = a >= 0.0;
    const auto direct = (b == 0.0) & pos;
    const v8d m = vsqrt(a * a + b * b);
    const v8d t = vsqrt(direct ? a : (m + vabs(a)) * 0.5);
    CV r;
    r.re = direct ? t : (pos ? t : vabs(b) / (2.0 * t));
    r.im = direct ? b : (pos ? b / (2.0 * t) : vcopysign(t, b));
    return r;
}

// optics::cos_theta lane by lane.
inline CV cos_theta(CV s, CV inv_n) {
    const CV x = s * inv_n;
    const CV xx = x * x;
    CV c = principal_sqrt(CV{splat<v8d>(1.0) - xx.re, splat<v8d>(0.0) - xx.im});
    const auto flip = c.im < 0.0;
    c.re = flip ? -c.re : c.re;
    c.im = flip ? -c.im : c.im;
    return c;
}

// optics::admittance_p lane by lane.
inline CV admittance_p(CV n, CV c) {
    const auto floor = norm2(c) < kPCosFloor * kPCosFloor;
    const CV cg{floor ? splat<v8d>(kPCosFloor) : c.re, floor ? splat<v8d>(0.0) : c.im};
    return n * inverse(cg);
}

// Layer j's index (or reciprocal) in every lane.
inline CV gather(const std::array<const cplx*, kBatch>& rows, std::size_t j) {
    LaneBuffer b;
    for (int l = 0; l < int(kBatch); ++l) b.put(l, cc(rows[l][j]));
    return b.load();
}
inline CV gather(const std::array<cplx, kBatch>& values) {
    LaneBuffer b;
    for (int l = 0; l < int(kBatch); ++l) b.put(l, cc(values[l]));
    return b.load();
}

// The cosine and admittances of layer j in every lane (as layer_with): from
// the entrance cosines, or from s and 1/n.
template <bool P>
Material material(const BatchInput& in, std::size_t j, bool entrance) {
    const CV n = gather(in.index_row, j);
    const CV c = entrance ? gather(in.entrance_cos) : cos_theta(gather(in.s), gather(in.inv_index_row, j));
    Material m{};
    m.eta_s = n * c;
    if constexpr (P) m.eta_p = admittance_p(n, c);
    return m;
}

// A bounding medium of a block (row j) with the outgoing root, lane by lane
// as the one-point pass takes it.
template <bool P>
Material outgoing_material(const BatchInput& in, std::size_t j) {
    const CV n = gather(in.index_row, j);
    LaneBuffer c;
    for (int l = 0; l < int(kBatch); ++l)
        c.put(l, outgoing_cos(cc(in.s[l]), cc(in.index_row[l][j]), cc(in.inv_index_row[l][j])));
    const CV cv = c.load();
    Material m{};
    m.eta_s = n * cv;
    if constexpr (P) m.eta_p = admittance_p(n, cv);
    return m;
}

// Whether a block's bounding rows take roots of their own: the outgoing
// rule and some lane with a complex invariant (a real one leaves every
// root as the shared materials hold it).
inline bool own_bounding_roots(const BatchInput& in) {
    if (in.bounding != BoundingRoot::outgoing) return false;
    for (const cplx& s : in.s)
        if (s.imag() != 0.0) return true;
    return false;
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
    LaneBuffer fs[4], fp[4];
    for (int l = 0; l < int(kBatch); ++l) {
        const double k0 = kTwoPi / in.lam[l];
        const Cx<double> ka = at(a.eta_s, l), kb = at(b.eta_s, l);
        const RoughFactors w =
            rough_factors(code, in.roughness_values[j], {k0 * ka.re, k0 * ka.im}, {k0 * kb.re, k0 * kb.im});
        auto lane = [&](LaneBuffer* m, const CV& ea, const CV& eb) {
            const SMat<Cx<double>> x = interface_matrix<double>(at(ea, l), at(eb, l), w);
            m[0].put(l, x.rf);
            m[1].put(l, x.tb);
            m[2].put(l, x.tf);
            m[3].put(l, x.rb);
        };
        if constexpr (S) lane(fs, a.eta_s, b.eta_s);
        if constexpr (P) lane(fp, a.eta_p, b.eta_p);
    }
    if constexpr (S) f.s = {fs[0].load(), fs[1].load(), fs[2].load(), fs[3].load()};
    if constexpr (P) f.p = {fp[0].load(), fp[1].load(), fp[2].load(), fp[3].load()};
    return f;
}

// The phase factor of layer j (material b) in every lane.
Phase phase(const BatchInput& in, std::size_t j, const Material& b) {
    const double d = film_thickness(in.thicknesses[j]);
    LaneBuffer e;
    for (int l = 0; l < int(kBatch); ++l) {
        const double kd = (kTwoPi / in.lam[l]) * d;
        const Cx<double> nc = at(b.eta_s, l);
        e.put(l, layer_phase(kd * nc.re, kd * nc.im, in.s[l].imag() != 0.0));
    }
    Phase ph;
    ph.pv = e.load();
    ph.p2 = ph.pv * ph.pv;
    return ph;
}

// Whether some lane has a complex invariant (only then can a run of films
// take the decaying root).
inline bool any_complex_s(const BatchInput& in) {
    for (const cplx& s : in.s)
        if (s.imag() != 0.0) return true;
    return false;
}

// The material with the other root, -cos(theta), in the lanes of `lanes`:
// admittances negated (exactly what -cos gives).
inline Material reversed_in(const Material& m, const bool (&lanes)[kBatch]) {
    Material r = m;
    for (int l = 0; l < int(kBatch); ++l) {
        if (!lanes[l]) continue;
        r.eta_s.re[l] = -m.eta_s.re[l];
        r.eta_s.im[l] = -m.eta_s.im[l];
        r.eta_p.re[l] = -m.eta_p.re[l];
        r.eta_p.im[l] = -m.eta_p.im[l];
    }
    return r;
}

template <bool S, bool P>
struct Kernel {
    const SharePlan& share;
    const BatchInput& in;
    Material* materials;
    Interface* interfaces;
    Phase* phases;

    // Layer j's material: its shared slot, or computed into `local`.
    const Material* material_at(std::size_t j, Material& local) const {
        const std::int32_t slot = share.material[j];
        if (slot >= 0) return &materials[slot];
        local = material<P>(in, j, false);
        return &local;
    }
    Material material_of(std::size_t j) const {
        Material local;
        return *material_at(j, local);
    }

    void fill_slots() const {
        for (std::size_t k = 0; k < share.material_layer.size(); ++k)
            materials[k] = material<P>(in, share.material_layer[k], false);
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
        const bool complex_s = any_complex_s(in);
        if (own_bounding_roots(in)) {
            solve_with<true, true>(start, end, out_s, out_p);
        } else if (complex_s) {
            solve_with<false, true>(start, end, out_s, out_p);
        } else {
            solve_with<false, false>(start, end, out_s, out_p);
        }
    }

    // OwnRoots: the bounding rows past the ambient, and the interfaces they
    // touch, are computed here rather than shared (they take roots of their
    // own); without, the pass reads the shared slots alone. Complex: some
    // lane has a complex s, so a run of thick films may take the decaying
    // root in some lanes (its rows, their interfaces and phases are then
    // computed here too).
    template <bool OwnRoots, bool Complex>
    void solve_with(std::size_t start, std::size_t end, BlockResult* out_s, BlockResult* out_p) const {
        const Material first = start == 0 ? material<P>(in, 0, true)
                               : OwnRoots ? outgoing_material<P>(in, start)
                                          : material_of(start);
        // Layer j's material and the one before it, computed into alternate
        // halves of `local` when not shared.
        Material local[2]{};
        const Material* a = &first;
        SMat<CV> st_s = identity<CV>(), st_p = identity<CV>();
        Interface fresh_ifc[kChunk];
        Phase fresh_ph[kChunk];
        const Interface* ifc[kChunk];
        const Phase* ph[kChunk];
        // Per lane: whether the current run of films takes the decaying root.
        bool reverse[kBatch] = {};
        bool reversed_before = false;  // the layer in front took it in some lane
        const FilmRoots roots(Complex, in.thicknesses, start, end,
                              RoughInterfaces{in.roughness_types, in.roughness_values, in.bounding});
        v8d k0{};
        for (int l = 0; l < int(kBatch); ++l) k0[l] = kTwoPi / in.lam[l];
        for (std::size_t j0 = start + 1; j0 <= end; j0 += kChunk) {
            const std::size_t m = std::min(kChunk, end - j0 + 1);
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t j = j0 + i;
                bool own = OwnRoots && (j == end || j == start + 1);
                const Material* b;
                if (own && j == end) {
                    local[j & 1] = outgoing_material<P>(in, j);
                    b = &local[j & 1];
                } else {
                    b = material_at(j, local[j & 1]);
                }
                bool reversed_here = false;
                if constexpr (Complex) {
                    if (j < end && !roots.may_reverse(k0, b->eta_s.im)) {
                        std::fill(reverse, reverse + kBatch, false);  // no lane's run reverses
                    } else if (j < end) {
                        // A lane with a real s keeps every root.
                        for (int l = 0; l < int(kBatch); ++l)
                            if (in.s[l].imag() != 0.0 &&
                                roots.next(in.index_row[l], k0[l], j, b->eta_s.im[l], reverse[l]))
                                reversed_here = true;
                    }
                    if (reversed_here) {
                        local[j & 1] = reversed_in(*b, reverse);
                        b = &local[j & 1];
                    }
                    own = own || reversed_here || reversed_before;
                    reversed_before = reversed_here;
                }
                if (const std::int32_t slot = share.interface[j]; slot >= 0 && !own) {
                    ifc[i] = &interfaces[slot];
                } else {
                    fresh_ifc[i] = interface<S, P>(in, j, *a, *b);
                    ifc[i] = &fresh_ifc[i];
                }
                ph[i] = nullptr;
                if (j < end && has_phase(in.thicknesses[j])) {
                    if (const std::int32_t slot = share.phase[j]; slot >= 0 && !reversed_here) {
                        ph[i] = &phases[slot];
                    } else {
                        fresh_ph[i] = phase(in, j, *b);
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
            if constexpr (S) out_s[l] = block_result(lane(st_s, l), first.eta_s.re[l], a->eta_s.re[l], empty);
            if constexpr (P) out_p[l] = block_result(lane(st_p, l), first.eta_p.re[l], a->eta_p.re[l], empty);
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

void solve_block_at_invariants(const SharePlan& share, std::size_t start, std::size_t end,
                               std::span<const cplx> index_row, std::span<const cplx> inv_row,
                               std::span<const double> thicknesses, std::span<const std::int32_t> roughness_types,
                               std::span<const double> roughness_values, double lam, std::span<const cplx> s, Pol pol,
                               BlockResult* out) {
    BatchInput in{};
    in.index_row.fill(index_row.data());
    in.inv_index_row.fill(inv_row.data());
    in.thicknesses = thicknesses;
    in.roughness_types = roughness_types;
    in.roughness_values = roughness_values;
    in.lam.fill(lam);
    in.bounding = optics::BoundingRoot::as_interior;
    BatchSolver solver(share, pol == Pol::s ? Pols::s : Pols::p);
    BlockResult res[kBatch];
    for (std::size_t i0 = 0; i0 < s.size(); i0 += kBatch) {
        const std::size_t n = std::min(kBatch, s.size() - i0);
        for (std::size_t l = 0; l < kBatch; ++l) {
            in.s[l] = s[i0 + std::min(l, n - 1)];
            in.entrance_cos[l] = optics::cos_theta(in.s[l], inv_row[start]);
        }
        solver.begin_batch(in);
        solver.solve_block(start, end, res, res);
        std::copy(res, res + n, out + i0);
    }
}

const char* batch_target_name() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

core::vec<std::size_t> same_materials(std::size_t n, std::size_t rows,
                                      const std::function<const cplx*(std::size_t)>& row) {
    auto bits = [](cplx z, int part) {
        std::uint64_t b;
        const double x = part ? z.imag() : z.real();
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    core::vec<std::uint64_t> hash(n, 0);
    for (std::size_t k = 0; k < rows; ++k) {
        const cplx* r = row(k);
        for (std::size_t j = 0; j < n; ++j) {
            std::uint64_t h = hash[j];
            for (int part = 0; part < 2; ++part) {
                h = (h ^ bits(r[j], part)) * 0x9E3779B97F4A7C15ULL;
                h ^= h >> 29;
            }
            hash[j] = h;
        }
    }
    auto same_column = [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < rows; ++k) {
            const cplx* r = row(k);
            if (bits(r[a], 0) != bits(r[b], 0) || bits(r[a], 1) != bits(r[b], 1)) return false;
        }
        return true;
    };
    // Layers in order of (hash, position): a class's first layer leads its run.
    core::vec<std::size_t> order(n > 0 ? n - 1 : 0);
    for (std::size_t j = 1; j < n; ++j) order[j - 1] = j;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return hash[a] != hash[b] ? hash[a] < hash[b] : a < b; });
    core::vec<std::size_t> same(n);
    for (std::size_t j = 0; j < n; ++j) same[j] = j;
    for (std::size_t i = 0; i < order.size();) {
        std::size_t e = i;
        while (e < order.size() && hash[order[e]] == hash[order[i]]) ++e;
        for (std::size_t a = i; a < e; ++a) {
            const std::size_t j = order[a];
            for (std::size_t b = i; b < a; ++b) {
                const std::size_t r = order[b];
                if (same[r] == r && same_column(r, j)) {
                    same[j] = r;
                    break;
                }
            }
        }
        i = e;
    }
    return same;
}

namespace {

// Gives a slot to every key used at least twice, in the order of first use;
// `keys` holds (key, layer) of every layer that has the quantity, the slot
// goes to each of their layers in `of` and the first layer to `first_layer`.
void assign_slots(core::vec<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>>& keys,
                  core::vec<std::int32_t>& of, core::vec<std::size_t>& first_layer) {
    std::sort(keys.begin(), keys.end());
    core::vec<std::pair<std::size_t, std::size_t>> runs;  // (first layer, run start) of each repeated key
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t e = i + 1;
        while (e < keys.size() && keys[e].first == keys[i].first) ++e;
        if (e - i >= 2) runs.emplace_back(keys[i].second, i);
        i = e;
    }
    std::sort(runs.begin(), runs.end());
    for (const auto& [first, start] : runs) {
        const auto slot = static_cast<std::int32_t>(first_layer.size());
        first_layer.push_back(first);
        for (std::size_t i = start; i < keys.size() && keys[i].first == keys[start].first; ++i)
            of[keys[i].second] = slot;
    }
}

}  // namespace

SharePlan plan_sharing(std::span<const std::size_t> same_as, std::span<const double> thicknesses,
                       std::span<const std::int32_t> roughness_types) {
    const std::size_t n = same_as.size();
    SharePlan p;
    p.material.assign(n, -1);
    p.interface.assign(n, -1);
    p.phase.assign(n, -1);
    core::vec<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>> mats, ifcs, phs;
    mats.reserve(n);
    ifcs.reserve(n);
    phs.reserve(n);
    for (std::size_t j = 1; j < n; ++j) {
        mats.push_back({{same_as[j], 0}, j});
        if (!optics::is_rough(roughness_types[j])) ifcs.push_back({{same_as[j - 1], same_as[j]}, j});
        std::uint64_t bits;
        std::memcpy(&bits, &thicknesses[j], sizeof bits);
        if (optics::has_phase(thicknesses[j])) phs.push_back({{same_as[j], bits}, j});
    }
    assign_slots(mats, p.material, p.material_layer);
    assign_slots(ifcs, p.interface, p.interface_layer);
    assign_slots(phs, p.phase, p.phase_layer);
    return p;
}

}  // namespace orvenna::smatrix::block
#endif
