// Precomputed data of the interpolation methods: Hermite slopes per signal
// and the Floater-Hormann barycentric weights.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/pool.hpp"
#include "interpolate/uni_interpolator.hpp"

namespace orvenna::interpolate {

namespace {

// Interval widths and secant slopes of one signal.
void secants(std::span<const double> x, std::span<const double> y, core::vec<double>& h, core::vec<double>& delta) {
    const std::size_t n = x.size();
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = x[k + 1] - x[k];
        delta[k] = h[k] == 0.0 ? 0.0 : (y[k + 1] - y[k]) / h[k];
    }
}

// Sign comparison by the sign bit (+0 positive, -0 negative); a NaN has no
// sign and differs from every sign, its own included.
bool signs_differ(double a, double b) {
    return std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b);
}

// The three-point end slope, kept monotone with the end interval.
double pchip_end_slope(double a, double b, double p, double q) {
    if (std::isnan(p)) return 0.0;
    const double e = ((2.0 * a + b) * p - a * q) / (a + b);
    if (signs_differ(e, p)) return 0.0;
    if (signs_differ(p, q) && std::fabs(e) > 3.0 * std::fabs(p)) return 3.0 * p;
    return e;
}

// Runs `per_signal(row, slopes_row, h, delta)` for every signal on the pool,
// each with its own buffers; two knots give both the secant.
template <class F>
core::vec<double> hermite_slopes(std::span<const double> x, std::span<const double> y, std::size_t n_signals,
                                 F per_signal) {
    const std::size_t n = x.size();
    core::vec<double> s(n_signals * n, 0.0);
    if (n == 2) {
        for (std::size_t r = 0; r < n_signals; ++r) {
            const double m = (y[r * n + 1] - y[r * n]) / (x[1] - x[0]);
            s[r * n] = m;
            s[r * n + 1] = m;
        }
        return s;
    }
    core::pool::parallel_for(n_signals, 2, [&](std::size_t r) {
        core::vec<double> h(n - 1), delta(n - 1);
        const auto row = y.subspan(r * n, n);
        secants(x, row, h, delta);
        per_signal(std::span<double>(s).subspan(r * n, n), h, delta);
    });
    return s;
}

}  // namespace

core::vec<double> calc_pchip_slopes(std::span<const double> x, std::span<const double> y, std::size_t n_signals) {
    return hermite_slopes(x, y, n_signals, [](std::span<double> s, const core::vec<double>& h,
                                              const core::vec<double>& delta) {
        const std::size_t n = s.size();
        for (std::size_t k = 1; k + 1 < n; ++k) {
            const double dm = delta[k - 1], dk = delta[k];
            const double hm = h[k - 1], hk = h[k];
            s[k] = dm * dk > 0.0 ? 3.0 * (hm + hk) * dm * dk / ((2.0 * hk + hm) * dk + (hk + 2.0 * hm) * dm) : 0.0;
        }
        s[0] = pchip_end_slope(h[0], h[1], delta[0], delta[1]);
        s[n - 1] = pchip_end_slope(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3]);
    });
}

core::vec<double> calc_makima_slopes(std::span<const double> x, std::span<const double> y, std::size_t n_signals) {
    return hermite_slopes(x, y, n_signals, [](std::span<double> s, const core::vec<double>& /*h*/,
                                              const core::vec<double>& delta) {
        const std::size_t n = s.size();
        // m[k + 2] is the secant slope m_k, extended by two on each side.
        core::vec<double> m(n + 3);
        for (std::size_t k = 0; k + 1 < n; ++k) m[k + 2] = delta[k];
        m[1] = 2.0 * delta[0] - delta[1];
        m[0] = 2.0 * m[1] - delta[0];
        m[n + 1] = 2.0 * delta[n - 2] - delta[n - 3];
        m[n + 2] = 2.0 * m[n + 1] - delta[n - 2];
        for (std::size_t i = 0; i < n; ++i) {
            const double mm2 = m[i], mm1 = m[i + 1], m0 = m[i + 2], mp1 = m[i + 3];
            const double w1 = std::fabs(mp1 - m0) + std::fabs(mp1 + m0) / 2.0;
            const double w2 = std::fabs(mm1 - mm2) + std::fabs(mm1 + mm2) / 2.0;
            s[i] = w1 + w2 == 0.0 ? (mm1 + m0) / 2.0 : (w1 * mm1 + w2 * m0) / (w1 + w2);
        }
    });
}

namespace {

// The weights as mantissas with one binary exponent shared by all of them:
// each product and each sum is carried as (mantissa, exponent) so that no
// factor underflows or overflows, and the common exponent is the largest
// one, which leaves the quotients of the barycentric form unchanged.
core::vec<double> fh_weights_scaled(std::span<const double> x, std::size_t d) {
    const std::size_t n = x.size();
    core::vec<double> mant(n);
    core::vec<long> expo(n);
    long top = std::numeric_limits<long>::min();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k_first = i >= d ? i - d : 0;
        const std::size_t k_last = std::min(i, n - 1 - d);
        double sum = 0.0;
        long sum_e = std::numeric_limits<long>::min();
        for (std::size_t k = k_first; k <= k_last; ++k) {
            double prod = 1.0;
            long prod_e = 0;
            for (std::size_t j = k; j <= k + d; ++j) {
                if (j == i) continue;
                int e = 0;
                prod = std::frexp(prod / std::fabs(x[i] - x[j]), &e);
                prod_e += e;
            }
            if (prod == 0.0) continue;
            if (sum == 0.0) {
                sum = prod;
                sum_e = prod_e;
            } else if (prod_e > sum_e) {
                sum = std::ldexp(sum, static_cast<int>(std::max<long>(sum_e - prod_e, -2000))) + prod;
                sum_e = prod_e;
            } else {
                sum += std::ldexp(prod, static_cast<int>(std::max<long>(prod_e - sum_e, -2000)));
            }
        }
        mant[i] = i % 2 == 0 ? sum : -sum;
        expo[i] = sum_e;
        if (sum != 0.0) top = std::max(top, sum_e);
    }
    core::vec<double> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = mant[i] == 0.0 ? 0.0 : std::ldexp(mant[i], static_cast<int>(std::max<long>(expo[i] - top, -2000)));
    return w;
}

}  // namespace

core::vec<double> calc_fh_weights(std::span<const double> x, std::size_t d) {
    const std::size_t n = x.size();
    core::vec<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k_first = i >= d ? i - d : 0;
        const std::size_t k_last = std::min(i, n - 1 - d);
        double sum = 0.0;
        for (std::size_t k = k_first; k <= k_last; ++k) {
            double prod = 1.0;
            for (std::size_t j = k; j <= k + d; ++j)
                if (j != i) prod *= 1.0 / std::fabs(x[i] - x[j]);
            sum += prod;
        }
        w[i] = i % 2 == 0 ? sum : -sum;
    }
    // A high order multiplies many reciprocal distances: the products can
    // leave the double range (weights of 0 or inf). The weights matter only
    // up to a common factor, so they are then formed with a shared scale.
    const bool in_range = std::all_of(w.begin(), w.end(), [](double v) { return std::isnormal(v); });
    return in_range ? w : fh_weights_scaled(x, d);
}

}  // namespace orvenna::interpolate
