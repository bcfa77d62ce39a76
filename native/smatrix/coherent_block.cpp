#include "smatrix/coherent_block.hpp"

// The straight-line vectoriser would pair scalars through the stack here
// (store-forwarding stalls); the two-polarisation lanes below are explicit.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/error.hpp"

namespace orvenna::smatrix::coherent_block {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt3_12 = 1.73205080757;  // twelve-digit rounding, kept as is
constexpr double kPCosFloor = 1e-12;
constexpr double kSumFloor = 1e-100;
constexpr double kDenFloor = 1e-100;
constexpr double kDenOffset = 1e-300;
constexpr double kThinLayer = 1e-12;
constexpr double kNoPropagation = 1e-15;

// Complex arithmetic written out on a lane type V: double for one
// polarisation, a pair of doubles (s, p) for both. Every lane performs the
// same correctly rounded operations as the scalar form, so the two-polarisation
// pass gives bit for bit the values of the single-polarisation passes. The
// library operator* is avoided: it re-checks NaN results through a slow call.
typedef double v2d __attribute__((vector_size(16)));

// The per-layer helpers are forced inline: called, they pass the block state
// through memory at every interface.
#define ORVENNA_HOT inline __attribute__((always_inline))

template <class V>
struct C {
    V re, im;
};

template <class V>
ORVENNA_HOT C<V> operator+(C<V> a, C<V> b) {
    return {a.re + b.re, a.im + b.im};
}
template <class V>
ORVENNA_HOT C<V> operator-(C<V> a, C<V> b) {
    return {a.re - b.re, a.im - b.im};
}
template <class V>
ORVENNA_HOT C<V> operator*(C<V> a, C<V> b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
template <class V>
ORVENNA_HOT V norm2(C<V> a) {
    return a.re * a.re + a.im * a.im;
}
// 1/a as conj(a) times the reciprocal of |a|^2.
template <class V>
ORVENNA_HOT C<V> inverse(C<V> a) {
    const V q = 1.0 / norm2(a);
    return {a.re * q, -a.im * q};
}

inline C<double> cc(cplx z) { return {z.real(), z.imag()}; }
inline cplx to_cplx(C<double> z) { return {z.re, z.im}; }
inline C<v2d> broadcast(C<double> z) { return {v2d{z.re, z.re}, v2d{z.im, z.im}}; }

inline bool any(bool m) { return m; }
inline bool any(decltype(v2d{} < v2d{}) m) { return m[0] || m[1]; }
inline int lanes(double) { return 1; }
inline int lanes(v2d) { return 2; }
inline double get(double x, int) { return x; }
inline double get(v2d x, int i) { return x[i]; }
inline void set(double& x, int, double v) { x = v; }
inline void set(v2d& x, int i, double v) { x[i] = v; }

// Principal square root from the modulus (non-negative real part). A
// non-negative real argument takes the real root directly.
ORVENNA_HOT C<double> principal_sqrt(C<double> w) {
    const double a = w.re, b = w.im;
    if (b == 0.0 && a >= 0.0) return {std::sqrt(a), b};
    const double m = std::sqrt(a * a + b * b);
    if (a >= 0.0) {
        const double t = std::sqrt((m + a) * 0.5);
        return {t, b / (2.0 * t)};
    }
    const double t = std::sqrt((m - a) * 0.5);
    return {std::fabs(b) / (2.0 * t), std::copysign(t, b)};
}

ORVENNA_HOT C<double> cos_of(C<double> s, C<double> inv_n) {
    const C<double> x = s * inv_n;
    C<double> c = principal_sqrt(C<double>{1.0, 0.0} - x * x);
    if (c.im < 0.0) c = {-c.re, -c.im};
    return c;
}

inline C<double> csin(C<double> z) {
    return {std::sin(z.re) * std::cosh(z.im), std::cos(z.re) * std::sinh(z.im)};
}
inline C<double> ccos(C<double> z) {
    return {std::cos(z.re) * std::cosh(z.im), -(std::sin(z.re) * std::sinh(z.im))};
}
inline C<double> cexp(C<double> z) { return cc(std::exp(to_cplx(z))); }

// The polarisations a pass solves.
enum class Pol { s, p, both };

template <Pol P>
using Lane = std::conditional_t<P == Pol::both, v2d, double>;

// The angle-dependent quantities of one layer: the admittance of each solved
// polarisation (lane) and the normal wave-vector component over k0, n cos.
template <Pol P>
struct Layer {
    C<Lane<P>> eta;
    C<double> ncos;
};

template <Pol P>
ORVENNA_HOT Layer<P> layer_at(cplx n_c, cplx inv_n, C<double> s) {
    const C<double> n = cc(n_c);
    const C<double> c = cos_of(s, cc(inv_n));
    const C<double> eta_s = n * c;
    Layer<P> l;
    l.ncos = eta_s;
    if constexpr (P == Pol::s) {
        l.eta = eta_s;
        return l;
    } else {
        const C<double> cg = norm2(c) < kPCosFloor * kPCosFloor ? C<double>{kPCosFloor, 0.0} : c;
        const C<double> eta_p = n * inverse(cg);
        if constexpr (P == Pol::p) {
            l.eta = eta_p;
        } else {
            l.eta = {v2d{eta_s.re, eta_p.re}, v2d{eta_s.im, eta_p.im}};
        }
        return l;
    }
}

// Roughness factors of one interface (front reflection, back reflection,
// transmission), shared by both polarisations.
struct Rough {
    C<double> wf{1.0, 0.0}, wb{1.0, 0.0}, wt{1.0, 0.0};
    bool active = false;
};

inline Rough rough_at(std::int32_t tau, double sigma, C<double> kz_a, C<double> kz_b) {
    Rough w;
    if (tau < 1 || tau > 5) return w;
    w.active = true;
    const C<double> qt{sigma * (kz_a.re - kz_b.re), sigma * (kz_a.im - kz_b.im)};
    if (tau == 5) {
        const C<double> prod = kz_a * kz_b;
        const double f = -2.0 * sigma * sigma;
        w.wf = w.wb = cexp({f * prod.re, f * prod.im});
        const C<double> q2 = qt * qt;
        w.wt = cexp({q2.re / 2.0, q2.im / 2.0});
        return w;
    }
    const double two_sigma = 2.0 * sigma;
    w.wf = cc(roughness_w(tau, {two_sigma * kz_a.re, two_sigma * kz_a.im}));
    w.wb = cc(roughness_w(tau, {two_sigma * kz_b.re, two_sigma * kz_b.im}));
    w.wt = cc(roughness_w(tau, to_cplx(qt)));
    return w;
}

// The block's scattering matrix so far, per lane.
template <class V>
struct State {
    C<V> r{V{} + 0.0, V{} + 0.0}, tb{V{} + 1.0, V{} + 0.0}, tf{V{} + 1.0, V{} + 0.0}, rb{V{} + 0.0, V{} + 0.0};
};

template <class V>
ORVENNA_HOT C<V> lift(C<double> z) {
    if constexpr (std::is_same_v<V, double>) {
        return z;
    } else {
        return broadcast(z);
    }
}

// Fresnel coefficients of the interface of admittances ea | eb with its
// roughness factors: r', r'', t', t''.
template <class V>
struct Interface {
    C<V> r1, r2, t1, t2;
};

template <class V>
ORVENNA_HOT Interface<V> interface_of(C<V> ea, C<V> eb, const Rough& w) {
    C<V> sum = ea + eb;
    if (const auto small = norm2(sum) < kSumFloor * kSumFloor; any(small)) {
        for (int i = 0; i < lanes(sum.re); ++i) {
            if (get(norm2(sum), i) < kSumFloor * kSumFloor) {
                set(sum.re, i, kSumFloor);
                set(sum.im, i, kSumFloor);
            }
        }
    }
    const C<V> inv_sum = inverse(sum);
    Interface<V> f;
    f.r1 = (ea - eb) * inv_sum;
    f.t1 = C<V>{ea.re * 2.0, ea.im * 2.0} * inv_sum;
    f.t2 = C<V>{eb.re * 2.0, eb.im * 2.0} * inv_sum;
    f.r2 = {-f.r1.re, -f.r1.im};
    if (w.active) {
        f.r1 = lift<V>(w.wf) * f.r1;
        f.r2 = lift<V>(w.wb) * f.r2;
        f.t1 = lift<V>(w.wt) * f.t1;
        f.t2 = lift<V>(w.wt) * f.t2;
    }
    return f;
}

// Star product of the block so far with one interface.
template <class V>
ORVENNA_HOT void add_interface(State<V>& st, const Interface<V>& f) {
    C<V> d = C<V>{V{} + 1.0, V{} + 0.0} - st.rb * f.r1;
    C<V> inv_d = inverse(d);
    if (const auto small = norm2(d) < kDenFloor * kDenFloor; any(small)) {
        for (int i = 0; i < lanes(d.re); ++i) {
            const double re = get(d.re, i), im = get(d.im, i);
            if (re * re + im * im < kDenFloor * kDenFloor) {
                const double h = std::hypot(re, im) + kDenOffset;
                const double fre = re / h * kDenFloor + kDenOffset, fim = im / h * kDenFloor;
                // A vanishing D floors to about 1e-300, whose |D|^2 underflows:
                // invert through the modulus so 1/D stays finite (about 1e300).
                const double m = std::hypot(fre, fim);
                set(inv_d.re, i, fre / m / m);
                set(inv_d.im, i, -fim / m / m);
            }
        }
    }
    const C<V> r = st.r + st.tb * f.r1 * st.tf * inv_d;
    const C<V> tf = st.tf * f.t1 * inv_d;
    const C<V> tb = st.tb * f.t2 * inv_d;
    const C<V> rb = f.r2 + f.t2 * st.rb * f.t1 * inv_d;
    st.r = r;
    st.tf = tf;
    st.tb = tb;
    st.rb = rb;
}

// Phase factor of a layer: exp(-|Im delta|) (cos Re delta + i sin Re delta),
// never amplifying. exp(-0) is exactly 1, so a lossless layer skips it.
ORVENNA_HOT C<double> phase(double delta_re, double delta_im) {
    const double c = std::cos(delta_re), s = std::sin(delta_re);
    if (delta_im == 0.0) return {c, s};
    const double a = std::exp(-std::fabs(delta_im));
    return {a * c, a * s};
}

inline double clip_admittance(double e) { return e < kNoPropagation ? 0.0 : e; }

inline void write(double* out, const State<double>& st, double e_in, double e_out) {
    e_in = clip_admittance(e_in);
    e_out = clip_admittance(e_out);
    out[0] = st.r.re;
    out[1] = st.r.im;
    out[2] = st.tb.re;
    out[3] = st.tb.im;
    out[4] = st.tf.re;
    out[5] = st.tf.im;
    out[6] = st.rb.re;
    out[7] = st.rb.im;
    out[8] = norm2(st.r);
    out[9] = e_out > kNoPropagation ? norm2(st.tb) * e_in / e_out : 0.0;
    out[10] = e_in > kNoPropagation ? norm2(st.tf) * e_out / e_in : 0.0;
    out[11] = norm2(st.rb);
}

template <class V>
inline State<double> lane_state(const State<V>& st, int i) {
    State<double> o;
    o.r = {get(st.r.re, i), get(st.r.im, i)};
    o.tb = {get(st.tb.re, i), get(st.tb.im, i)};
    o.tf = {get(st.tf.re, i), get(st.tf.im, i)};
    o.rb = {get(st.rb.re, i), get(st.rb.im, i)};
    return o;
}

inline void check_bounds(std::size_t start, std::size_t end, std::span<const cplx> idx, std::span<const cplx> inv,
                         std::span<const double> thick, std::span<const double> rv,
                         std::span<const std::int32_t> rt) {
    ORVENNA_INVARIANT(start < idx.size() && start < inv.size(), "coherent block: start index outside the rows");
    ORVENNA_INVARIANT(end < idx.size() && end < inv.size() && end < rv.size() && end < rt.size(),
                      "coherent block: end index outside the rows");
    ORVENNA_INVARIANT(end <= start || end - 1 < thick.size(), "coherent block: thicknesses too short");
}

// One pass front to back; `out` receives 12 values per solved polarisation.
// The layers go in chunks: first everything that does not depend on the block
// so far (angles, Fresnel coefficients, phase factors), with no dependency
// from one layer to the next, then the star products, which form one serial
// chain. Split this way the processor overlaps the independent work.
template <Pol P>
inline void solve_block(double* out, std::size_t start, std::size_t end, std::span<const cplx> idx,
                        std::span<const cplx> inv, std::span<const double> thick, double lam, cplx s_c,
                        std::span<const double> rv, std::span<const std::int32_t> rt) {
    using V = Lane<P>;
    constexpr std::size_t kChunk = 16;
    check_bounds(start, end, idx, inv, thick, rv, rt);
    const double k0 = kTwoPi / lam;
    const C<double> s = cc(s_c);
    const Layer<P> first = layer_at<P>(idx[start], inv[start], s);
    Layer<P> a = first;
    State<V> st;
    Interface<V> ifc[kChunk];
    C<double> ph[kChunk];
    bool prop[kChunk];
    for (std::size_t j0 = start + 1; j0 <= end; j0 += kChunk) {
        const std::size_t m = std::min(kChunk, end - j0 + 1);
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t j = j0 + i;
            const Layer<P> b = layer_at<P>(idx[j], inv[j], s);
            Rough w;
            if (rt[j] >= 1 && rt[j] <= 5)
                w = rough_at(rt[j], rv[j], {k0 * a.ncos.re, k0 * a.ncos.im}, {k0 * b.ncos.re, k0 * b.ncos.im});
            ifc[i] = interface_of(a.eta, b.eta, w);
            // Only interior layers thicker than 1e-12 nm get a phase.
            prop[i] = j < end && thick[j] > kThinLayer;
            if (prop[i]) {
                const double kd = k0 * thick[j];
                ph[i] = phase(kd * b.ncos.re, kd * b.ncos.im);
            }
            a = b;
        }
        for (std::size_t i = 0; i < m; ++i) {
            add_interface(st, ifc[i]);
            if (prop[i]) {
                const C<V> pv = lift<V>(ph[i]), p2 = lift<V>(ph[i] * ph[i]);
                st.tf = st.tf * pv;
                st.tb = st.tb * pv;
                st.rb = st.rb * p2;
            }
        }
    }
    // An empty block (start >= end) keeps the identity; its transmittances are
    // 1 when the entrance medium carries a propagating wave.
    for (int i = 0; i < lanes(V{}); ++i) {
        double* o = out + 12 * i;
        const double e_in = get(first.eta.re, i);
        write(o, lane_state(st, i), e_in, end <= start ? e_in : get(a.eta.re, i));
        if (end <= start) o[9] = o[10] = e_in > kNoPropagation ? 1.0 : 0.0;
    }
}

}  // namespace

cplx cos_theta(cplx s, cplx inv_n) { return to_cplx(cos_of(cc(s), cc(inv_n))); }

RoughFactors rough_factors(std::int32_t code, double sigma, cplx kz_a, cplx kz_b) {
    const Rough w = rough_at(code, sigma, cc(kz_a), cc(kz_b));
    return {to_cplx(w.wf), to_cplx(w.wb), to_cplx(w.wt), w.active};
}

cplx layer_phase(cplx delta) { return to_cplx(phase(delta.real(), delta.imag())); }

cplx roughness_w(std::int32_t code, cplx q_c) {
    const C<double> q = cc(q_c);
    switch (code) {
        case 1: {
            const C<double> u{kSqrt3_12 * q.re, kSqrt3_12 * q.im};
            if (std::hypot(u.re, u.im) < 1e-9) return {1.0, 0.0};
            // sin(u)/u as sin(u) conj(u) / |u|^2
            const C<double> su = csin(u) * C<double>{u.re, -u.im};
            const double uu = norm2(u);
            return {su.re / uu, su.im / uu};
        }
        case 2:
            return to_cplx(ccos(q));
        case 3: {
            const C<double> q2 = q * q;
            return to_cplx(inverse(C<double>{1.0 + q2.re / 2.0, q2.im / 2.0}));
        }
        case 4: {
            const C<double> q2 = q * q;
            return to_cplx(cexp({-q2.re / 2.0, -q2.im / 2.0}));
        }
        default:
            return {1.0, 0.0};
    }
}

DualBlockResult solve_coherent_block_fields_dual(std::size_t start_idx, std::size_t end_idx,
                                                 std::span<const cplx> index_row,
                                                 std::span<const cplx> inv_index_row,
                                                 std::span<const double> thicknesses, double lam, cplx s,
                                                 std::span<const double> roughness_values,
                                                 std::span<const std::int32_t> roughness_types) {
    DualBlockResult res;
    solve_block<Pol::both>(res.v, start_idx, end_idx, index_row, inv_index_row, thicknesses, lam, s,
                           roughness_values, roughness_types);
    return res;
}

template <bool IsS>
BlockResult solve_pol_specialized(std::size_t start_idx, std::size_t end_idx, std::span<const cplx> index_row,
                                  std::span<const cplx> inv_index_row, std::span<const double> thicknesses,
                                  double lam, cplx s, std::span<const double> roughness_values,
                                  std::span<const std::int32_t> roughness_types) {
    BlockResult res;
    solve_block<IsS ? Pol::s : Pol::p>(res.v, start_idx, end_idx, index_row, inv_index_row, thicknesses, lam, s,
                                       roughness_values, roughness_types);
    return res;
}

template BlockResult solve_pol_specialized<true>(std::size_t, std::size_t, std::span<const cplx>,
                                                 std::span<const cplx>, std::span<const double>, double, cplx,
                                                 std::span<const double>, std::span<const std::int32_t>);
template BlockResult solve_pol_specialized<false>(std::size_t, std::size_t, std::span<const cplx>,
                                                  std::span<const cplx>, std::span<const double>, double, cplx,
                                                  std::span<const double>, std::span<const std::int32_t>);

#undef ORVENNA_HOT

}  // namespace orvenna::smatrix::coherent_block
