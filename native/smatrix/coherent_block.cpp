#include "smatrix/coherent_block.hpp"

#include <cmath>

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

// Complex products written out: the library operator* re-checks NaN results
// through a slow call, and every value here is a plain product anyway.
inline cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline double norm2(cplx a) { return a.real() * a.real() + a.imag() * a.imag(); }
// 1/a as conj(a)/|a|^2.
inline cplx inverse(cplx a) {
    const double d = norm2(a);
    return {a.real() / d, -a.imag() / d};
}

// Principal square root from the modulus (non-negative real part).
inline cplx principal_sqrt(cplx w) {
    const double a = w.real(), b = w.imag();
    const double m = std::sqrt(a * a + b * b);
    if (m == 0.0) return {0.0, b};
    if (a >= 0.0) {
        const double t = std::sqrt((m + a) * 0.5);
        return {t, b / (2.0 * t)};
    }
    const double t = std::sqrt((m - a) * 0.5);
    return {std::fabs(b) / (2.0 * t), std::copysign(t, b)};
}

inline cplx csin(cplx z) {
    return {std::sin(z.real()) * std::cosh(z.imag()), std::cos(z.real()) * std::sinh(z.imag())};
}
inline cplx ccos(cplx z) {
    return {std::cos(z.real()) * std::cosh(z.imag()), -(std::sin(z.real()) * std::sinh(z.imag()))};
}

// The angle-dependent quantities of one layer, shared by both polarisations.
struct Layer {
    cplx cos;    // unguarded cosine
    cplx eta_s;  // n cos
    cplx eta_p;  // n / cos, cos floored
    cplx kz;     // k0 n cos
};

inline Layer layer_at(cplx n, cplx inv_n, cplx s, double k0) {
    Layer l;
    l.cos = cos_theta(s, inv_n);
    l.eta_s = mul(n, l.cos);
    const cplx c = norm2(l.cos) < kPCosFloor * kPCosFloor ? cplx{kPCosFloor, 0.0} : l.cos;
    l.eta_p = mul(n, inverse(c));
    l.kz = {k0 * l.eta_s.real(), k0 * l.eta_s.imag()};
    return l;
}

template <bool IsS>
inline cplx eta_of(const Layer& l) {
    if constexpr (IsS) {
        return l.eta_s;
    } else {
        return l.eta_p;
    }
}

// Roughness factors of one interface (front reflection, back reflection, transmission).
struct Rough {
    cplx wf{1.0, 0.0}, wb{1.0, 0.0}, wt{1.0, 0.0};
    bool active = false;
};

inline Rough rough_at(std::int32_t tau, double sigma, cplx kz_a, cplx kz_b) {
    Rough w;
    if (tau < 1 || tau > 5) return w;
    w.active = true;
    if (tau == 5) {
        const cplx prod = mul(kz_a, kz_b);
        const double f = -2.0 * sigma * sigma;
        w.wf = w.wb = std::exp(cplx{f * prod.real(), f * prod.imag()});
        const cplx qt = sigma * (kz_a - kz_b);
        const cplx q2 = mul(qt, qt);
        w.wt = std::exp(cplx{q2.real() / 2.0, q2.imag() / 2.0});
        return w;
    }
    w.wf = roughness_w(tau, (2.0 * sigma) * kz_a);
    w.wb = roughness_w(tau, (2.0 * sigma) * kz_b);
    w.wt = roughness_w(tau, sigma * (kz_a - kz_b));
    return w;
}

// The block's scattering matrix so far, one polarisation.
struct State {
    cplx r{0.0, 0.0}, tb{1.0, 0.0}, tf{1.0, 0.0}, rb{0.0, 0.0};
};

// Star product of the block so far with the interface of admittances ea | eb.
inline void add_interface(State& st, cplx ea, cplx eb, const Rough& w) {
    cplx sum = ea + eb;
    if (norm2(sum) < kSumFloor * kSumFloor) sum = {kSumFloor, kSumFloor};
    const cplx inv_sum = inverse(sum);
    cplx r1 = mul(ea - eb, inv_sum);  // r'
    cplx t1 = mul(2.0 * ea, inv_sum);  // t'
    cplx t2 = mul(2.0 * eb, inv_sum);  // t''
    cplx r2 = -r1;                      // r''
    if (w.active) {
        r1 = mul(w.wf, r1);
        r2 = mul(w.wb, r2);
        t1 = mul(w.wt, t1);
        t2 = mul(w.wt, t2);
    }
    cplx d = cplx{1.0, 0.0} - mul(st.rb, r1);
    if (norm2(d) < kDenFloor * kDenFloor) {
        const double h = std::hypot(d.real(), d.imag()) + kDenOffset;
        d = {d.real() / h * kDenFloor + kDenOffset, d.imag() / h * kDenFloor};
    }
    const cplx inv_d = inverse(d);
    const cplx r = st.r + mul(mul(mul(st.tb, r1), st.tf), inv_d);
    const cplx tf = mul(mul(st.tf, t1), inv_d);
    const cplx tb = mul(mul(st.tb, t2), inv_d);
    const cplx rb = r2 + mul(mul(mul(t2, st.rb), t1), inv_d);
    st.r = r;
    st.tf = tf;
    st.tb = tb;
    st.rb = rb;
}

inline void propagate(State& st, cplx p, cplx p2) {
    st.tf = mul(st.tf, p);
    st.tb = mul(st.tb, p);
    st.rb = mul(st.rb, p2);
}

// Phase factor of a layer: exp(-|Im delta|) (cos Re delta + i sin Re delta), never amplifying.
inline cplx phase(cplx delta) {
    const double a = std::exp(-std::fabs(delta.imag()));
    return {a * std::cos(delta.real()), a * std::sin(delta.real())};
}

inline double clip_admittance(double e) { return e < kNoPropagation ? 0.0 : e; }

inline void write(double* out, const State& st, double e_in, double e_out) {
    e_in = clip_admittance(e_in);
    e_out = clip_admittance(e_out);
    out[0] = st.r.real();
    out[1] = st.r.imag();
    out[2] = st.tb.real();
    out[3] = st.tb.imag();
    out[4] = st.tf.real();
    out[5] = st.tf.imag();
    out[6] = st.rb.real();
    out[7] = st.rb.imag();
    out[8] = norm2(st.r);
    out[9] = e_out > kNoPropagation ? norm2(st.tb) * e_in / e_out : 0.0;
    out[10] = e_in > kNoPropagation ? norm2(st.tf) * e_out / e_in : 0.0;
    out[11] = norm2(st.rb);
}

inline void check_bounds(std::size_t start, std::size_t end, std::span<const cplx> idx, std::span<const cplx> inv,
                         std::span<const double> thick, std::span<const double> rv,
                         std::span<const std::int32_t> rt) {
    ORVENNA_INVARIANT(start < idx.size() && start < inv.size(), "coherent block: start index outside the rows");
    ORVENNA_INVARIANT(end < idx.size() && end < inv.size() && end < rv.size() && end < rt.size(),
                      "coherent block: end index outside the rows");
    ORVENNA_INVARIANT(end <= start || end - 1 < thick.size(), "coherent block: thicknesses too short");
}

// Both polarisations (Both) or one (IsS selects which). Same formulas, same order.
template <bool Both, bool IsS>
inline void solve_block(double* out, std::size_t start, std::size_t end, std::span<const cplx> idx,
                        std::span<const cplx> inv, std::span<const double> thick, double lam, cplx s,
                        std::span<const double> rv, std::span<const std::int32_t> rt) {
    check_bounds(start, end, idx, inv, thick, rv, rt);
    const double k0 = kTwoPi / lam;
    const Layer first = layer_at(idx[start], inv[start], s, k0);
    State ss, sp;
    if (end <= start) {
        write(out, ss, 1.0, 1.0);
        out[9] = out[10] = clip_admittance(Both || IsS ? first.eta_s.real() : first.eta_p.real()) > 0.0 ? 1.0 : 0.0;
        if constexpr (Both) {
            write(out + 12, sp, 1.0, 1.0);
            out[21] = out[22] = clip_admittance(first.eta_p.real()) > 0.0 ? 1.0 : 0.0;
        }
        return;
    }
    Layer a = first;
    for (std::size_t j = start + 1; j <= end; ++j) {
        const Layer b = layer_at(idx[j], inv[j], s, k0);
        const Rough w = rough_at(rt[j], rv[j], a.kz, b.kz);
        if constexpr (Both) {
            add_interface(ss, a.eta_s, b.eta_s, w);
            add_interface(sp, a.eta_p, b.eta_p, w);
        } else {
            add_interface(ss, eta_of<IsS>(a), eta_of<IsS>(b), w);
        }
        if (j < end) {
            const double d = thick[j];
            if (d > kThinLayer) {
                const double kd = k0 * d;
                const cplx p = phase({kd * b.eta_s.real(), kd * b.eta_s.imag()});
                const cplx p2 = mul(p, p);
                propagate(ss, p, p2);
                if constexpr (Both) propagate(sp, p, p2);
            }
        }
        a = b;
    }
    if constexpr (Both) {
        write(out, ss, first.eta_s.real(), a.eta_s.real());
        write(out + 12, sp, first.eta_p.real(), a.eta_p.real());
    } else {
        write(out, ss, eta_of<IsS>(first).real(), eta_of<IsS>(a).real());
    }
}

}  // namespace

cplx cos_theta(cplx s, cplx inv_n) {
    const cplx x = mul(s, inv_n);
    cplx c = principal_sqrt(cplx{1.0, 0.0} - mul(x, x));
    if (c.imag() < 0.0) c = -c;
    return c;
}

cplx roughness_w(std::int32_t code, cplx q) {
    switch (code) {
        case 1: {
            const cplx u = kSqrt3_12 * q;
            if (std::hypot(u.real(), u.imag()) < 1e-9) return {1.0, 0.0};
            const cplx su = mul(csin(u), std::conj(u));
            const double uu = norm2(u);
            return {su.real() / uu, su.imag() / uu};
        }
        case 2:
            return ccos(q);
        case 3: {
            const cplx q2 = mul(q, q);
            return inverse(cplx{1.0 + q2.real() / 2.0, q2.imag() / 2.0});
        }
        case 4: {
            const cplx q2 = mul(q, q);
            return std::exp(cplx{-q2.real() / 2.0, -q2.imag() / 2.0});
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
    solve_block<true, true>(res.v, start_idx, end_idx, index_row, inv_index_row, thicknesses, lam, s,
                            roughness_values, roughness_types);
    return res;
}

template <bool IsS>
BlockResult solve_pol_specialized(std::size_t start_idx, std::size_t end_idx, std::span<const cplx> index_row,
                                  std::span<const cplx> inv_index_row, std::span<const double> thicknesses,
                                  double lam, cplx s, std::span<const double> roughness_values,
                                  std::span<const std::int32_t> roughness_types) {
    BlockResult res;
    solve_block<false, IsS>(res.v, start_idx, end_idx, index_row, inv_index_row, thicknesses, lam, s,
                            roughness_values, roughness_types);
    return res;
}

template BlockResult solve_pol_specialized<true>(std::size_t, std::size_t, std::span<const cplx>,
                                                 std::span<const cplx>, std::span<const double>, double, cplx,
                                                 std::span<const double>, std::span<const std::int32_t>);
template BlockResult solve_pol_specialized<false>(std::size_t, std::size_t, std::span<const cplx>,
                                                  std::span<const cplx>, std::span<const double>, double, cplx,
                                                  std::span<const double>, std::span<const std::int32_t>);

}  // namespace orvenna::smatrix::coherent_block
