#include "materials/cody_lorentz.hpp"

#include <array>

#include "core/math.hpp"
#include "materials/kk.hpp"

namespace orvenna::materials::cody_lorentz {

namespace {
// The oscillators' constants, formed once per call rather than per energy:
// E0², Ep², A and Gamma of each row.
struct Rows {
    core::vec<double> e0sq, epsq, a, gamma;
    explicit Rows(const Table& osc) {
        for (std::size_t r = 0; r < osc.rows; ++r) {
            const double e0 = osc(r, 0), ep = osc(r, 3);
            e0sq.push_back(e0 * e0);
            epsq.push_back(ep * ep);
            a.push_back(osc(r, 1));
            gamma.push_back(osc(r, 2));
        }
    }
    std::size_t size() const { return a.size(); }
};

// Σ_r Cody factor × Lorentz oscillator at each x[k], the rows in order; `V`
// is a double or a vector of them (several energies at once, each summed
// alike), K of them side by side so that their divisions overlap.
template <class V, std::size_t K>
[[gnu::always_inline]] inline std::array<V, K> lorentz_sums(const Rows& osc, double eg, const std::array<V, K>& x) {
    std::array<V, K> v, xx, sum{};
    for (std::size_t k = 0; k < K; ++k) {
        v[k] = (x[k] - eg) * (x[k] - eg);
        xx[k] = x[k] * x[k];
    }
    for (std::size_t r = 0; r < osc.size(); ++r) {
        const double epsq = osc.epsq[r], e0sq = osc.e0sq[r], gamma = osc.gamma[r], a = osc.a[r];
        for (std::size_t k = 0; k < K; ++k) {
            const V g = v[k] / (v[k] + epsq);
            const V t = xx[k] - e0sq;
            const V xg = x[k] * gamma;
            sum[k] += xg * (a * g) / (t * t + xg * xg);
        }
    }
    return sum;
}
double lorentz_sum(const Rows& osc, double eg, double x) { return lorentz_sums<double, 1>(osc, eg, {x})[0]; }

// Energies per block: two vectors of two, whose divisions (two per row and
// energy, most of eps2's cost) overlap.
using core::v2d;
constexpr std::size_t BLOCK = 4;
}  // namespace

core::vec<double> eps2_multi(View<double> energies, const Table& osc, double eg, double et, double eu) {
    require_columns(osc, 4, "cody_lorentz_nk", "osc");
    const Rows rows(osc);
    // S joins the Urbach tail continuously to the oscillators at Et.
    const double s = et > eg ? lorentz_sum(rows, eg, et) : 0.0;
    const double inv_eu = 1.0 / eu;
    const auto oscillators = [&](double e) { return e >= et && !(e <= eg); };
    const auto one = [&](double e) {
        if (e >= et) return e <= eg ? 0.0 : lorentz_sum(rows, eg, e);
        if (e <= 1e-9 || std::isnan(e)) return 0.0;
        return std::exp((e - et) * inv_eu) * ((et / e) * s);
    };
    const std::size_t n = energies.size(), blocks = (n + BLOCK - 1) / BLOCK;
    core::vec<double> out(n);
    // A block of energies that all take the oscillators' sum takes it at
    // once; any other energy by itself. Parallel from PARALLEL_FROM
    // energies on.
    parallel_for_rows(osc.rows, blocks, n < PARALLEL_FROM ? blocks + 1 : 0, [&](std::size_t b) {
        const std::size_t first = b * BLOCK, last = std::min(first + BLOCK, n);
        if (stop_requested(osc.rows)) {  // a stopped call's values are not used
            for (std::size_t i = first; i < last; ++i) out[i] = 0.0;
            return;
        }
        if (last - first == BLOCK) {
            const double e[BLOCK] = {energies[first], energies[first + 1], energies[first + 2], energies[first + 3]};
            if (oscillators(e[0]) && oscillators(e[1]) && oscillators(e[2]) && oscillators(e[3])) {
                const auto sum = lorentz_sums<v2d, 2>(rows, eg, {v2d{e[0], e[1]}, v2d{e[2], e[3]}});
                for (std::size_t l = 0; l < BLOCK; ++l) out[first + l] = sum[l / 2][l % 2];
                return;
            }
        }
        for (std::size_t i = first; i < last; ++i) out[i] = one(energies[i]);
    });
    return out;
}

core::Result<core::vec<cplx>> cody_lorentz_nk(View<double> wavelength_nm, double eg, double et, double eu,
                                              const Table& osc, double eps_inf) {
    // The Cody factor starts as (E − Eg)² at the gap, and the Urbach tail
    // meets the oscillators at Et with its own slope and curvature.
    const double edges[] = {eg, et};
    // Short widths without a bend: the Urbach tail below Et falls over eu,
    // and each Cody factor (E − Eg)²/((E − Eg)² + Ep²) rises over Ep.
    core::vec<kk::Feature> features;
    if (et > eg && osc.rows > 0) features.push_back({et, eu, kk::NARROW_RISE});
    if (osc.cols >= 4)
        for (std::size_t r = 0; r < osc.rows; ++r) features.push_back({eg, std::fabs(osc(r, 3)), kk::NARROW_RISE});
    // With the transition at or below the gap the Urbach tail is 0 (S = 0)
    // and so is eps2 up to the gap; otherwise the tail reaches zero energy.
    const double zero_below = std::isfinite(eg) && std::isfinite(et) && et <= eg && eu > 0.0 ? eg : 0.0;
    return kk::evaluate(wavelength_nm, eps_inf, zero_below, edges, features, kk::peaks_of(osc, 0, 2),
                        [&](const core::vec<double>& e) { return eps2_multi(e, osc, eg, et, eu); },
                        [&](std::size_t k, const core::vec<double>& e) {
                            return eps2_multi(e, osc.row(k), eg, et, eu);
                        });
}

}  // namespace orvenna::materials::cody_lorentz
