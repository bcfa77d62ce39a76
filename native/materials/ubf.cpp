#include "materials/ubf.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/math.hpp"
#include "materials/kk.hpp"

namespace orvenna::materials::ubf {

namespace {
// A row's edge factor b = ln(exp((E − Eg)·s) + 1)^gamma, taken as its
// asymptotes far from the gap. Inlined: formed per row and energy, a call
// costs about as much as the arithmetic beside it.
//
// The asymptotes hold from |x| = ASYMPTOTE on, where the logarithm and the
// exponential give them exactly, so that taking them changes no value:
// below −37, exp(x) < e^−37 ≈ 8.5e−17 is below 2^−53 ≈ 1.11e−16 with 30% to
// spare, exp(x) + 1 rounds to 1 and ln 1 is +0 (the exact limit lies at
// −36.74); above 37, exp(x) + 1 lies within 2^−51 of e^x relatively, so its
// logarithm lies within 6e−16 of x, a tenth of x's spacing there (2^−47 ≈
// 7.1e−15), and a logarithm good to within 0.9 of a spacing gives x itself.
constexpr double ASYMPTOTE = 37.0;
[[gnu::always_inline]] inline double softplus(double e, double eg, double s) {
    const double x = (e - eg) * s;
    return x > ASYMPTOTE ? x : x < -ASYMPTOTE ? 0.0 : std::log(std::exp(x) + 1.0);
}
// b^gamma, the common exponents without pow, for a double or a vector of
// them: a vector's square is each lane's, the other exponents go lane by
// lane, so every lane holds the double's value. A block tests gamma once per
// row, not once per energy.
template <class B>
[[gnu::always_inline]] inline void raise(B& b, double expo) {
    if (expo == 2.0) {
        b = b * b;
    } else if constexpr (std::is_same_v<B, double>) {
        if (expo == 0.5)
            b = std::sqrt(b);
        else if (expo != 1.0)
            b = std::pow(b, expo);
    } else if (expo != 1.0) {
        for (std::size_t l = 0; l < sizeof(B) / sizeof(double); ++l) {
            double bl = b[l];
            raise(bl, expo);
            b[l] = bl;
        }
    }
}
[[gnu::always_inline]] inline double edge_factor(double e, double eg, double s, double expo) {
    double b = softplus(e, eg, s);
    raise(b, expo);
    return b;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Rows often share one band edge (Eg, s, gamma): whether each row's edge is
// the row before's, bit for bit, so that it takes that row's factor, the same
// value without its logarithm and exponential (empty where no row's is).
core::vec<unsigned char> edges_shared(const Table& osc) {
    core::vec<unsigned char> same;
    if (osc.cols < 6) return same;
    for (std::size_t r = 1; r < osc.rows; ++r)
        if (same_bits(osc(r, 0), osc(r - 1, 0)) && same_bits(osc(r, 2), osc(r - 1, 2)) &&
            same_bits(osc(r, 5), osc(r - 1, 5))) {
            if (same.empty()) same.assign(osc.rows, 0);
            same[r] = 1;
        }
    return same;
}

// Energies per block: two vectors of two, whose divisions overlap.
using core::v2d;
constexpr std::size_t BLOCK = 4;

// Σ over the rows at the energies of a block, each lane's sum formed as
// eps2_at forms it (the same operations in the same order, the rows in
// order); `same_edge` as edges_shared gives it (read only with `Share`). The
// edge factors go straight into two vectors: read back as pairs from an array
// written one double at a time, every row waited on the stores.
template <bool Share>
void sum_block(const Table& osc, v2d x01, v2d x23, const unsigned char* same_edge, double (&out)[BLOCK]) {
    const v2d xx01 = x01 * x01, xx23 = x23 * x23;
    v2d s01 = {0.0, 0.0}, s23 = s01, b01 = s01, b23 = s01;
    for (std::size_t r = 0; r < osc.rows; ++r) {
        const double eg = osc(r, 0), ec = osc(r, 1), s = osc(r, 2), a = osc(r, 3), gamma = osc(r, 4),
                     expo = osc(r, 5);
        if (!Share || !same_edge[r]) {
            b01 = v2d{softplus(x01[0], eg, s), softplus(x01[1], eg, s)};
            b23 = v2d{softplus(x23[0], eg, s), softplus(x23[1], eg, s)};
            raise(b01, expo);
            raise(b23, expo);
        }
        const double ecsq = ec * ec;
        const v2d g01 = x01 * gamma, g23 = x23 * gamma;
        const v2d t01 = xx01 - ecsq, t23 = xx23 - ecsq;
        s01 += (ec * g01 / (t01 * t01 + g01 * g01)) * ((a / x01) * b01);
        s23 += (ec * g23 / (t23 * t23 + g23 * g23)) * ((a / x23) * b23);
    }
    out[0] = s01[0];
    out[1] = s01[1];
    out[2] = s23[0];
    out[3] = s23[1];
}
}  // namespace

double eps2_at(const Table& osc, double e) {
    if (e < 1e-9 || osc.rows == 0) return 0.0;
    require_columns(osc, 6, "ubf_nk", "osc");
    double sum = 0.0;
    for (std::size_t r = 0; r < osc.rows; ++r) {
        const double eg = osc(r, 0), ec = osc(r, 1), s = osc(r, 2), a = osc(r, 3), gamma = osc(r, 4),
                     expo = osc(r, 5);
        const double b = edge_factor(e, eg, s, expo);
        const double eg_ = e * gamma;
        const double t = e * e - ec * ec;
        sum += (ec * eg_ / (t * t + eg_ * eg_)) * ((a / e) * b);
    }
    return sum;
}

core::vec<double> eps2_monolog(View<double> energies, const Table& osc) {
    const core::vec<unsigned char> same_edge = edges_shared(osc);
    const std::size_t n = energies.size(), blocks = (n + BLOCK - 1) / BLOCK;
    core::vec<double> out(n);
    // eps2_at's values, four energies at once; parallel from PARALLEL_FROM
    // energies on, as one by one.
    const auto each = [&](auto share) {
        parallel_for_rows(osc.rows, blocks, n < PARALLEL_FROM ? blocks + 1 : 0, [&](std::size_t k) {
            const std::size_t first = k * BLOCK, count = std::min(BLOCK, n - first);
            // A stopped call's values are not used.
            double sums[BLOCK] = {};
            bool taking[BLOCK] = {};
            std::size_t some = BLOCK;
            if (!stop_requested(osc.rows))
                for (std::size_t l = 0; l < count; ++l) {
                    taking[l] = !(energies[first + l] < 1e-9) && osc.rows > 0;
                    if (taking[l]) some = l;
                }
            if (some < BLOCK) {
                require_columns(osc, 6, "ubf_nk", "osc");
                // The other lanes repeat one that takes the sum; the vectors
                // are built from the energies themselves, not from an array
                // of lanes written one at a time.
                const auto x = [&](std::size_t l) { return energies[first + (taking[l] ? l : some)]; };
                sum_block<share()>(osc, v2d{x(0), x(1)}, v2d{x(2), x(3)}, same_edge.data(), sums);
            }
            for (std::size_t l = 0; l < count; ++l) out[first + l] = taking[l] ? sums[l] : 0.0;
        });
    };
    if (same_edge.empty())
        each(std::false_type{});
    else
        each(std::true_type{});
    return out;
}

namespace {
// Below Eg − 50/s a row's softplus edge is taken as 0 exactly, and with it
// the row's eps2 (a finite Lorentz factor times 0^gamma, gamma > 0); the
// lowest such energy over the rows, with a step's margin for the rounding of
// x, or 0 where a row's parameters do not promise it.
double zero_below(const Table& osc) {
    if (osc.cols < 6) return 0.0;
    double below = std::numeric_limits<double>::infinity();
    for (std::size_t r = 0; r < osc.rows; ++r) {
        const double eg = osc(r, 0), ec = osc(r, 1), s = osc(r, 2), a = osc(r, 3), gamma = osc(r, 4), expo = osc(r, 5);
        const bool finite = std::isfinite(eg) && std::isfinite(ec) && std::isfinite(a) && std::isfinite(gamma);
        if (!finite || !(s > 0.0 && std::isfinite(s)) || !(expo > 0.0) || gamma == 0.0) return 0.0;
        below = std::min(below, eg - 51.0 / s);
    }
    return below;
}
}  // namespace

core::Result<core::vec<cplx>> ubf_nk(View<double> wavelength_nm, const Table& osc, double eps_inf) {
    // The softplus edge is smooth, no bend to take out, but it rises over 1/s:
    // a feature of that row alone.
    core::vec<kk::Feature> features;
    if (osc.cols >= 6)
        for (std::size_t r = 0; r < osc.rows; ++r) features.push_back({osc(r, 0), 1.0 / osc(r, 2), kk::NARROW_RISE, r});
    return kk::evaluate(wavelength_nm, eps_inf, zero_below(osc), std::span<const double>(), features,
                        kk::peaks_of(osc, 1, 4),
                        [&](const core::vec<double>& e) { return eps2_monolog(e, osc); },
                        [&](std::size_t k, const core::vec<double>& e) { return eps2_monolog(e, osc.row(k)); });
}

}  // namespace orvenna::materials::ubf
