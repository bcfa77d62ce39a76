// Compiled once per instruction set (Highway's foreach_target re-includes this
// file); the batch is written on optics::v8d lanes, which each target lowers
// to its own registers. Every lane performs the one-point operations on its
// own point, in the same order: the square roots, sines and cosines lane by
// lane through the C library, the rest as vectors.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "smatrix/needle/thickness_batch.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>
#include <cstring>

#include "core/error.hpp"
#include "smatrix/needle/operator.hpp"
#include "smatrix/needle/thickness.hpp"
#include "smatrix/optics/kernels.hpp"

#if defined(__GNUC__) && !defined(__clang__)
// Eight-lane vectors pass between the always-inlined kernels only.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

HWY_BEFORE_NAMESPACE();
namespace orvenna::smatrix::needle {
namespace HWY_NAMESPACE {
namespace {

using namespace optics;
constexpr int L = static_cast<int>(kThicknessBatch);
using CV = ThicknessBatchScratch::CV;
using Matrix = ThicknessBatchScratch::Matrix;

// Complex values lane by lane, gathered in memory and loaded at once.
struct LaneBuffer {
    alignas(64) double re[L], im[L];
    void put(int l, cplx z) {
        re[l] = z.real();
        im[l] = z.imag();
    }
    CV load() const {
        CV v;
        std::memcpy(&v.re, re, sizeof re);
        std::memcpy(&v.im, im, sizeof im);
        return v;
    }
};
inline cplx at(const CV& v, int l) { return {v.re[l], v.im[l]}; }
inline CV negate(CV z) { return {-z.re, -z.im}; }

[[gnu::always_inline]] inline Matrix star(const Matrix& a, const Matrix& b) {
    return optics::star<kNeedleOrder>(a, b, AmplitudeFactor{});
}

// rf and tf of an interface followed by a partial matrix `b`: all the slopes
// read of the matrices behind a row. The same operations as those two
// elements of star(); they depend on no other element of `b`.
struct FrontPair {
    CV rf, tf;
};
[[gnu::always_inline]] inline FrontPair star_front(const Matrix& a, const FrontPair& b) {
    static_assert(kNeedleOrder.rf == Terms::tb_first);
    const CV g = AmplitudeFactor{}(mul(a.rb, b.rf));
    return {a.rf + mul(mul(mul(a.tb, b.rf), a.tf), g), mul(mul(a.tf, b.tf), g)};
}
[[gnu::always_inline]] inline FrontPair phase_then(const FrontPair& m, CV e) {
    return {mul(m.rf, mul(e, e)), mul(m.tf, e)};
}

// 1/D and d(1/D) = -dD / D^2 with the star product's guard, lane by lane as
// the needle operator forms them: where the guard replaces D, dD is scaled by
// the same ratio.
[[gnu::always_inline]] inline void guarded(CV d, CV dd, CV& inv, CV& d_inv) {
    if (const auto small = norm2(d) < kDenFloor * kDenFloor; any(small)) {
        for (int i = 0; i < L; ++i) {
            const cplx di = at(d, i);
            if (norm2(di) >= kDenFloor * kDenFloor) continue;
            const cplx ddi = mul(at(dd, i), mul(guard_denominator(di), reciprocal(di)));
            dd.re[i] = ddi.real();
            dd.im[i] = ddi.imag();
        }
    }
    inv = inverse_denominator(d);
    d_inv = negate(mul(dd, mul(inv, inv)));
}

// The waves of one material in every lane.
struct Material {
    cplx n[L];
    CV eta_s, eta_p, kz_raw;
};

}  // namespace

void ThicknessBatchStep(const ThicknessBatchInput& in, std::size_t end_idx, std::span<const std::size_t> wanted,
                        ThicknessBatchScratch& sc, ThicknessSlopes* out) {
    const std::size_t n_rows = end_idx + 1;
    sc.rows.resize(n_rows);
    sc.rough.resize(n_rows * L);
    sc.ifc.resize(2 * n_rows);
    sc.left.resize(2 * n_rows);
    sc.below_rf.resize(2 * n_rows);
    sc.below_tf.resize(2 * n_rows);

    double k0[L];
    for (int l = 0; l < L; ++l) k0[l] = kTwoPi / in.lam[l];
    // Angles, admittances and wave vectors as the stack fields take them. Rows
    // whose indices agree in every lane share them (the entrance row, with its
    // own cosine, aside).
    Material seen[4];
    std::size_t count = 0, next = 0;
    // The films' roots as the stack fields take them: with a complex s a run
    // of films may take the decaying root in some lanes (a row that does is
    // built apart and kept out of the shared materials).
    bool complex_s = false;
    for (int l = 0; l < L; ++l) complex_s = complex_s || in.s[l].imag() != 0.0;
    const FilmRoots roots(complex_s, in.thicknesses, 0, end_idx, RoughInterfaces{in.rough_types, in.rough_vals});
    bool reverse[L] = {};
    for (std::size_t j = 0; j <= end_idx; ++j) {
        const Material* m = nullptr;
        // The exit row takes the outgoing root, so it shares nothing either.
        const bool exit_row = j == end_idx;
        for (std::size_t k = 0; j > 0 && !exit_row && k < count && !m; ++k) {
            bool same = true;
            for (int l = 0; l < L && same; ++l) same = seen[k].n[l] == in.index_row[l][j];
            if (same) m = &seen[k];
        }
        Material fresh;
        if (!m) {
            LaneBuffer es, ep, kz;
            for (int l = 0; l < L; ++l) {
                const cplx nj = in.index_row[l][j];
                fresh.n[l] = nj;
                const cplx c = j == 0    ? in.entrance_cos[l]
                               : exit_row ? outgoing_cos(in.s[l], nj, reciprocal(nj))
                                          : cos_theta_in(in.s[l], nj);
                const cplx nc = mul(nj, c);
                es.put(l, nc);
                ep.put(l, admittance(nj, c, Pol::p));
                kz.put(l, {k0[l] * nc.real(), k0[l] * nc.imag()});
            }
            fresh.eta_s = es.load();
            fresh.eta_p = ep.load();
            fresh.kz_raw = kz.load();
            if (j > 0 && !exit_row) seen[count < 4 ? count++ : (next++ % 4)] = fresh;
            m = &fresh;
        }
        Material reversed;
        if (complex_s && j > 0 && !exit_row) {
            bool any_lane = false;
            for (int l = 0; l < L; ++l)
                if (in.s[l].imag() != 0.0 && roots.next(in.index_row[l], k0[l], j, m->eta_s.im[l], reverse[l]))
                    any_lane = true;
            if (any_lane) {
                // The other root, -cos(theta), in the lanes that take it.
                reversed = *m;
                for (int l = 0; l < L; ++l) {
                    if (!reverse[l]) continue;
                    for (CV* v : {&reversed.eta_s, &reversed.eta_p, &reversed.kz_raw}) {
                        v->re[l] = -v->re[l];
                        v->im[l] = -v->im[l];
                    }
                }
                m = &reversed;
            }
        }
        ThicknessBatchScratch::Row& r = sc.rows[j];
        r.eta[0] = m->eta_s;
        r.eta[1] = m->eta_p;
        r.kz_raw = m->kz_raw;
        r.rough = false;
        r.has_phase = false;
        if (j == 0) continue;
        // Codes other than 1 to 5 leave the interface smooth.
        if (in.rough_types[j] >= 1 && in.rough_types[j] <= 5) {
            r.rough = true;
            for (int l = 0; l < L; ++l)
                sc.rough[j * L + l] =
                    rough_factors(in.rough_types[j], in.rough_vals[j], at(sc.rows[j - 1].kz_raw, l), at(r.kz_raw, l));
        }
        if (j < end_idx) {
            LaneBuffer ph;
            for (int l = 0; l < L; ++l) {
                // As the stack fields take it: |Im kz| for a real s, the root's own for a complex one.
                const cplx kz = at(r.kz_raw, l);
                const cplx kz_phase = in.s[l].imag() != 0.0 ? kz : cplx{kz.real(), std::fabs(kz.imag())};
                ph.put(l, propagation_factor(kz_phase, film_thickness(in.thicknesses[j])));
            }
            r.phase = ph.load();
            r.has_phase = has_phase(in.thicknesses[j]);
        }
    }

    // The interface i|i+1 of each polarisation.
    for (std::size_t i = 0; i < end_idx; ++i) {
        const ThicknessBatchScratch::Row& a = sc.rows[i];
        const ThicknessBatchScratch::Row& b = sc.rows[i + 1];
        for (int pol = 0; pol < 2; ++pol) {
            if (!b.rough) {
                sc.ifc[2 * i + pol] = interface_matrix<v8d>(a.eta[pol], b.eta[pol], RoughFactors{});
                continue;
            }
            // Rough: each lane's own factors.
            LaneBuffer rf, tb, tf, rb;
            for (int l = 0; l < L; ++l) {
                const ComplexMatrix f = interface_matrix(at(a.eta[pol], l), at(b.eta[pol], l), sc.rough[(i + 1) * L + l]);
                rf.put(l, f.rf);
                tb.put(l, f.tb);
                tf.put(l, f.tf);
                rb.put(l, f.rb);
            }
            sc.ifc[2 * i + pol] = {rf.load(), tb.load(), tf.load(), rb.load()};
        }
    }

    // Forward (left[j]) and backward (rf and tf behind row j, its phase
    // included) for both polarisations: four independent chains in one loop.
    Matrix fwd[2] = {identity<CV>(), identity<CV>()};
    FrontPair bwd[2] = {{constant<CV>(0.0), constant<CV>(1.0)}, {constant<CV>(0.0), constant<CV>(1.0)}};
    for (std::size_t i = 0, j = end_idx; i < end_idx; ++i, --j) {
        const ThicknessBatchScratch::Row& ri = sc.rows[i];
        const ThicknessBatchScratch::Row& rj = sc.rows[j];
        for (int pol = 0; pol < 2; ++pol) {
            if (i > 0 && ri.has_phase) fwd[pol] = then_layer(fwd[pol], ri.phase);
            fwd[pol] = star(fwd[pol], sc.ifc[2 * i + pol]);
            sc.left[2 * (i + 1) + pol] = fwd[pol];
            if (j < end_idx) {
                // The block skips the phase of a vanishing row; its slope does not.
                const FrontPair b = phase_then(bwd[pol], rj.phase);
                sc.below_rf[2 * j + pol] = b.rf;
                sc.below_tf[2 * j + pol] = b.tf;
                if (rj.has_phase) bwd[pol] = b;
            }
            bwd[pol] = star_front(sc.ifc[2 * (j - 1) + pol], bwd[pol]);
        }
    }

    for (int l = 0; l < L; ++l) out[l].rows.resize(wanted.size());
    for (int pol = 0; pol < 2; ++pol) {
        const Matrix& block = sc.left[2 * end_idx + pol];
        for (int l = 0; l < L; ++l) {
            out[l].r[pol] = at(block.rf, l);
            out[l].tf[pol] = at(block.tf, l);
            const double e_in = clip_admittance(sc.rows[0].eta[pol].re[l]);
            const double e_out = clip_admittance(sc.rows[end_idx].eta[pol].re[l]);
            out[l].flux_tf[pol] = e_in > kNoPropagation ? e_out / e_in : 0.0;
        }
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            const std::size_t h = wanted[k];
            const Matrix& above = sc.left[2 * h + pol];
            const CV below_rf = sc.below_rf[2 * h + pol], below_tf = sc.below_tf[2 * h + pol];
            // The needle of the host's own index: dt = i kz_h, dr = 0.
            const CV kz = sc.rows[h].kz_raw;
            const CV dt{-kz.im, kz.re};
            const CV n_dtb = mul(above.tb, dt);
            const CV n_dtf = mul(above.tf, dt);
            const CV rb_dt = mul(dt, above.rb);
            const CV n_drb = rb_dt + rb_dt;

            const CV d = constant<CV>(1.0) - mul(above.rb, below_rf);
            CV inv_d, d_inv_d;
            guarded(d, negate(mul(n_drb, below_rf)), inv_d, d_inv_d);

            const CV r_num = mul(mul(above.tb, below_rf), above.tf);
            const CV dr_num = mul(mul(n_dtb, below_rf), above.tf) + mul(mul(above.tb, below_rf), n_dtf);
            const CV tf_num = mul(above.tf, below_tf);
            const CV dr = mul(dr_num, inv_d) + mul(r_num, d_inv_d);
            const CV dtf = mul(mul(n_dtf, below_tf), inv_d) + mul(tf_num, d_inv_d);
            for (int l = 0; l < L; ++l) {
                out[l].rows[k].dr[pol] = at(dr, l);
                out[l].rows[k].dtf[pol] = at(dtf, l);
            }
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace orvenna::smatrix::needle
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvenna::smatrix::needle {

HWY_EXPORT(ThicknessBatchStep);

const std::array<ThicknessSlopes, kThicknessBatch>& ThicknessBatch::run(const ThicknessBatchInput& in,
                                                                         std::size_t end_idx,
                                                                         std::span<const std::size_t> rows) {
    ORVENNA_INVARIANT(end_idx >= 1 && end_idx < in.thicknesses.size() && end_idx < in.rough_types.size() &&
                          end_idx < in.rough_vals.size(),
                      "thickness slopes: the block's rows must satisfy 0 < end_idx < n_layers");
    for (std::size_t h : rows)
        ORVENNA_INVARIANT(h > 0 && h < end_idx, "thickness slopes: row outside the block's interior");
    HWY_DYNAMIC_DISPATCH(ThicknessBatchStep)(in, end_idx, rows, scratch_, out_.data());
    return out_;
}

}  // namespace orvenna::smatrix::needle
#endif  // HWY_ONCE
