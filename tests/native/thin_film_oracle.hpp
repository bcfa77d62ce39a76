// Reflectance and transmittance of a stack of real-index films by the
// characteristic matrix (Macleod, Thin-Film Optical Filters, ch. 2): the
// independent oracle of the needle-synthesis tests.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace thin_film_oracle {

struct RT {
    double R, T;
};

// n and d per row, ambient first and substrate last (their d unused); theta0
// in radians. [B, C] = prod M_j [1, eta_sub], r = (eta0 B - C)/(eta0 B + C),
// t = 2 eta0 / (eta0 B + C), eta = n cos (s) or n / cos (p).
inline RT characteristic(const std::vector<double>& n, const std::vector<double>& d, double lambda, double theta0,
                         bool p_pol) {
    using cplx = std::complex<double>;
    const double s = n[0] * std::sin(theta0);
    auto cos_in = [&](double nj) { return std::sqrt(cplx(1.0 - (s / nj) * (s / nj), 0.0)); };
    auto eta = [&](double nj) { return p_pol ? cplx(nj) / cos_in(nj) : cplx(nj) * cos_in(nj); };
    cplx m11 = 1, m12 = 0, m21 = 0, m22 = 1;
    for (std::size_t j = 1; j + 1 < n.size(); ++j) {
        const cplx delta = 2.0 * M_PI * n[j] * d[j] * cos_in(n[j]) / lambda;
        const cplx e = eta(n[j]);
        const cplx a11 = std::cos(delta), a12 = cplx(0, 1) * std::sin(delta) / e;
        const cplx a21 = cplx(0, 1) * e * std::sin(delta);
        const cplx b11 = m11 * a11 + m12 * a21, b12 = m11 * a12 + m12 * a11;
        const cplx b21 = m21 * a11 + m22 * a21, b22 = m21 * a12 + m22 * a11;
        m11 = b11, m12 = b12, m21 = b21, m22 = b22;
    }
    const cplx e0 = eta(n.front()), es = eta(n.back());
    const cplx B = m11 + m12 * es, C = m21 + m22 * es;
    const cplx r = (e0 * B - C) / (e0 * B + C), t = 2.0 * e0 / (e0 * B + C);
    return {std::norm(r), es.real() / e0.real() * std::norm(t)};
}

}  // namespace thin_film_oracle
