/*
 * Holds the out-of-line optics kernels: reciprocal indices, interface roughness factors and
 * derivatives on uneven grids. rough_factors turns the wave-vector components on both sides of an
 * interface into arguments for roughness_w, except for the Nevot-Croce model, which it evaluates
 * itself. The functions keep no state between calls.
 */
#include "smatrix/optics/kernels.hpp"

#include "core/error.hpp"

namespace orvenna::smatrix::optics {

namespace {

constexpr double kSqrt3_12 = 1.73205080757;  // twelve-digit rounding, kept as is

inline Cx<double> csin(Cx<double> z) {
    return {std::sin(z.re) * std::cosh(z.im), std::cos(z.re) * std::sinh(z.im)};
}
inline Cx<double> ccos(Cx<double> z) {
    return {std::cos(z.re) * std::cosh(z.im), -(std::sin(z.re) * std::sinh(z.im))};
}
inline Cx<double> cexp(Cx<double> z) { return cc(std::exp(to_cplx(z))); }

}  // namespace

core::vec<cplx> reciprocals(std::span<const cplx> n) {
    core::vec<cplx> inv(n.size());
    for (std::size_t j = 0; j < n.size(); ++j) inv[j] = reciprocal(n[j]);
    return inv;
}

cplx roughness_w(std::int32_t code, cplx q_c) {
    const Cx<double> q = cc(q_c);
    switch (static_cast<RoughnessCode>(code)) {
        case RoughnessCode::linear: {
            const Cx<double> u{kSqrt3_12 * q.re, kSqrt3_12 * q.im};
            // Near zero the quotient tends to 1, and returning it avoids 0/0.
            if (std::hypot(u.re, u.im) < 1e-9) return {1.0, 0.0};
            // sin(u)/u as sin(u) conj(u) / |u|^2
            const Cx<double> su = csin(u) * Cx<double>{u.re, -u.im};
            const double uu = norm2(u);
            return {su.re / uu, su.im / uu};
        }
        case RoughnessCode::step:
            return to_cplx(ccos(q));
        case RoughnessCode::exponential: {
            const Cx<double> q2 = q * q;
            return to_cplx(inverse(Cx<double>{1.0 + q2.re / 2.0, q2.im / 2.0}));
        }
        case RoughnessCode::gaussian: {
            const Cx<double> q2 = q * q;
            return to_cplx(cexp({-q2.re / 2.0, -q2.im / 2.0}));
        }
        default:
            return {1.0, 0.0};
    }
}

RoughFactors rough_factors(std::int32_t code, double sigma, cplx kz_a_c, cplx kz_b_c) {
    RoughFactors w;
    if (!is_rough(code)) return w;
    w.active = true;
    const Cx<double> kz_a = cc(kz_a_c), kz_b = cc(kz_b_c);
    const Cx<double> qt{sigma * (kz_a.re - kz_b.re), sigma * (kz_a.im - kz_b.im)};
    // With sigma = 1, kz_a = 0.02 and kz_b = 0.03, both reflections get exp(-0.0012) and the
    // transmission exp(0.00005): its exponent is positive, so for real wave vectors it is never
    // below 1.
    if (static_cast<RoughnessCode>(code) == RoughnessCode::nevot_croce) {
        const Cx<double> prod = kz_a * kz_b;
        const double f = -2.0 * sigma * sigma;
        w.wf = w.wb = to_cplx(cexp({f * prod.re, f * prod.im}));
        const Cx<double> q2 = qt * qt;
        w.wt = to_cplx(cexp({q2.re / 2.0, q2.im / 2.0}));
        return w;
    }
    const double two_sigma = 2.0 * sigma;
    // The argument is sigma times the change in kz: 2 kz for a reflection, which reverses the
    // wave, and kz_a - kz_b for a transmission.
    w.wf = roughness_w(code, {two_sigma * kz_a.re, two_sigma * kz_a.im});
    w.wb = roughness_w(code, {two_sigma * kz_b.re, two_sigma * kz_b.im});
    w.wt = roughness_w(code, to_cplx(qt));
    return w;
}

// The stride applies to y and out but not to x. Neighbouring abscissae must differ, and out must
// not overlap y, since both ends are written before the interior reads y.
void derivative_nonuniform(const double* y, std::size_t n, std::size_t stride, const double* x, double* out) {
    if (n == 0) return;
    if (n == 1) {
        out[0] = 0.0;
        return;
    }
    out[0] = (y[stride] - y[0]) / (x[1] - x[0]);
    out[(n - 1) * stride] = (y[(n - 1) * stride] - y[(n - 2) * stride]) / (x[n - 1] - x[n - 2]);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        // The weights are exact for a parabola: y = x^2 at x = 0, 1, 3 has h0 = 1 and h1 = 2,
        // giving 0.5 - 0 + 9/6 = 2 at x = 1.
        out[i * stride] = ((h1 - h0) / (h0 * h1)) * y[i * stride] - (h1 / ((h0 + h1) * h0)) * y[(i - 1) * stride] +
                          (h0 / (h1 * (h0 + h1))) * y[(i + 1) * stride];
    }
}

core::vec<double> grad_nonuniform(std::span<const double> y, std::span<const double> x) {
    ORVENNA_INVARIANT(x.size() >= y.size(), "grad_nonuniform: fewer abscissae than samples");
    core::vec<double> g(y.size());
    derivative_nonuniform(y.data(), y.size(), 1, x.data(), g.data());
    return g;
}

}  // namespace orvenna::smatrix::optics
