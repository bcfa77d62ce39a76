#include "materials/cody_lorentz.hpp"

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

// Σ_r Cody factor × Lorentz oscillator at x, the rows in order; `V` is a
// double or a vector of them (several energies at once, each summed alike).
template <class V>
V lorentz_sum(const Rows& osc, double eg, V x) {
    const V v = (x - eg) * (x - eg);
    const V xx = x * x;
    V sum{};
    for (std::size_t r = 0; r < osc.size(); ++r) {
        const V g = v / (v + osc.epsq[r]);
        const V t = xx - osc.e0sq[r];
        const V xg = x * osc.gamma[r];
        sum += xg * (osc.a[r] * g) / (t * t + xg * xg);
    }
    return sum;
}

// Energies per block: two vectors of two, whose divisions overlap.
using core::v2d;
constexpr std::size_t BLOCK = 4;
}  // namespace

core::vec<double> eps2_multi(View<double> energies, const Table& osc, double eg, double et, double eu) {
    require_columns(osc, 4, "cody_lorentz_nk", "osc");
    const Rows rows(osc);
    // S joins the Urbach tail continuously to the oscillators at Et.
    const double s = et > eg ? lorentz_sum(rows, eg, et) : 0.0;
    const double inv_eu = 1.0 / eu;
    const std::size_t n = energies.size(), blocks = (n + BLOCK - 1) / BLOCK;
    core::vec<double> out(n);
    // The oscillators' sum for the energies of a block that take it, all
    // at once; the others (below Et, at or below the gap) one by one.
    // Parallel from PARALLEL_FROM energies on, as one by one.
    parallel_for_rows(osc.rows, blocks, n < PARALLEL_FROM ? blocks + 1 : 0, [&](std::size_t b) {
        const std::size_t first = b * BLOCK, count = std::min(BLOCK, n - first);
        if (stop_requested(osc.rows)) {  // a stopped call's values are not used
            for (std::size_t l = 0; l < count; ++l) out[first + l] = 0.0;
            return;
        }
        double x[BLOCK];
        bool oscillators[BLOCK] = {};
        std::size_t taking = BLOCK;
        for (std::size_t l = 0; l < count; ++l) {
            const double e = energies[first + l];
            x[l] = e;
            oscillators[l] = e >= et && !(e <= eg);
            if (oscillators[l]) taking = l;
        }
        if (taking < BLOCK) {
            // The other lanes repeat one that takes the sum.
            for (std::size_t l = 0; l < BLOCK; ++l)
                if (l >= count || !oscillators[l]) x[l] = x[taking];
            const v2d lo = lorentz_sum(rows, eg, v2d{x[0], x[1]}), hi = lorentz_sum(rows, eg, v2d{x[2], x[3]});
            const double sums[BLOCK] = {lo[0], lo[1], hi[0], hi[1]};
            for (std::size_t l = 0; l < count; ++l)
                if (oscillators[l]) out[first + l] = sums[l];
        }
        for (std::size_t l = 0; l < count; ++l) {
            if (oscillators[l]) continue;
            const double e = energies[first + l];
            if (e >= et || e <= 1e-9 || std::isnan(e))
                out[first + l] = 0.0;
            else
                out[first + l] = std::exp((e - et) * inv_eu) * ((et / e) * s);
        }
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
