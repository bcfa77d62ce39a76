/*
 * Turns each solved point's record of doubles into the requested observables, measures how far
 * reflectance and transmittance miss energy balance, and differentiates phase spectra into
 * dispersion. The derivation halves its index range recursively on the worker pool; the halves
 * share the read-only records and write disjoint indices of the same output arrays, so they need
 * no locks. The energy check and the dispersion work run serially and return new arrays.
 */
#include "smatrix/observables.hpp"

#include <algorithm>
#include <cmath>

#include "core/pool.hpp"
#include "core/error.hpp"
#include "smatrix/optics_core.hpp"

namespace orvenna::smatrix::solver {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
// Added to the total power S0 in the denominators, so a point with no power gives 0 instead of
// 0/0.
constexpr double kStokesEps = 1e-20;
// Below these s-polarised powers the ratio rp/rs or tp/ts is not formed: the ratio angle becomes
// pi/2 and the phase difference 0.
constexpr double kReflectanceFloor = 1e-12;
constexpr double kTransmittanceFloor = 1e-20;
// Above this many points the derivation splits into halves run side by side.
constexpr std::size_t kSplitAbove = 512;

constexpr const char* kMsgLength = "energy_conservation: R/T slices must share length";
constexpr const char* kMsgEmpty = "energy_conservation: empty input";

// The argument v is evaluated before the null test; entries written with an explicit if skip their
// square roots and arctangents when not requested.
inline void put(double* a, std::size_t i, double v) {
    if (a) a[i] = v;
}

// Reads each record as eight amplitudes in (re, im) pairs at v[0..15], two complex s-p cross terms
// at v[16..19] and the powers rs, rp, ts, tp at v[20..23]. Only indices in [begin, end) are
// written.
void derive_range(const core_engine::OpticalState* st, std::size_t begin, std::size_t end,
                  const DeriveOutputs& o) {
    const auto& re = o.real;
    const auto& cx = o.complex;
    for (std::size_t i = begin; i < end; ++i) {
        const double* v = st[i].v;
        const double rs = v[20], rp = v[21], ts = v[22], tp = v[23];
        const cplx xr{v[16], v[17]}, xt{v[18], v[19]};
        const double r_avg = (rs + rp) * 0.5, t_avg = (ts + tp) * 0.5;
        put(re[0], i, rs);
        put(re[1], i, rp);
        put(re[2], i, ts);
        put(re[3], i, tp);
        put(re[4], i, r_avg);
        put(re[5], i, t_avg);
        put(re[6], i, (1.0 - rs) - ts);
        // Absorptance is the remainder: rs = 0.3 and ts = 0.6 leave 0.1. It is not clamped, so
        // rounding or gain can make it negative.
        put(re[7], i, (1.0 - rp) - tp);
        put(re[8], i, (1.0 - r_avg) - t_avg);

        // Stokes parameters; the signs of S2 and S3 differ between reflection
        // and transmission, and the added zero keeps them off negative zero.
        const double s0r = rs + rp, s1r = rp - rs, s2r = 0.0 - 2.0 * xr.real(), s3r = 0.0 - 2.0 * xr.imag();
        const double s0t = ts + tp, s1t = tp - ts, s2t = 2.0 * xt.real() + 0.0, s3t = 2.0 * xt.imag() + 0.0;
        // With rs = 0.04 and rp = 0.01 this is atan(0.5), about 0.464 rad.
        put(re[9], i, rs < kReflectanceFloor ? kHalfPi : std::atan(std::sqrt(rp / rs)));
        put(re[10], i, ts < kTransmittanceFloor ? kHalfPi : std::atan(std::sqrt(tp / ts)));
        // A zero S3 is positive zero here, so a negative S2 gives +pi and not -pi.
        put(re[11], i, rs < kReflectanceFloor ? 0.0 : std::atan2(s3r, s2r));
        put(re[12], i, ts < kTransmittanceFloor ? 0.0 : std::atan2(s3t, s2t));
        // For fully coherent light the root equals S0: rs = 0.04, rp = 0.01 and |xr| = 0.02 give
        // sqrt(0.0009 + 0.0016) = 0.05 over 0.05. The cap stops rounding from lifting the ratio
        // above 1.
        if (re[13]) re[13][i] = std::fmin(std::sqrt((s1r * s1r + s2r * s2r) + s3r * s3r) / (s0r + kStokesEps), 1.0);
        if (re[14]) re[14][i] = std::fmin(std::sqrt((s1t * s1t + s2t * s2t) + s3t * s3t) / (s0t + kStokesEps), 1.0);
        put(re[15], i, s1r / (s0r + kStokesEps));
        put(re[16], i, s1t / (s0t + kStokesEps));
        put(re[17], i, s0r);
        put(re[18], i, s1r);
        put(re[19], i, s2r);
        put(re[20], i, s3r);
        put(re[21], i, s0t);
        put(re[22], i, s1t);
        put(re[23], i, s2t);
        put(re[24], i, s3t);
        if (re[35]) re[35][i] = std::atan2(xr.imag(), xr.real());
        if (re[36]) re[36][i] = std::atan2(xt.imag(), xt.real());

        // Amplitudes rs, rp, ts, tp (bits 25-28 / 29-32) and rbs, rbp, tbs,
        // tbp (bits 41-44 / 45-48) at positions 0, 2, ..., 14.
        for (int k = 0; k < 8; ++k) {
            // For example k = 5 takes v[10] and v[11] to real slot 42 and complex slot 46.
            const int phase_bit = k < 4 ? 25 + k : 37 + k;
            const int value_bit = k < 4 ? 29 + k : 41 + k;
            const double a = v[2 * k], b = v[2 * k + 1];
            if (re[phase_bit]) re[phase_bit][i] = std::atan2(b, a);
            if (cx[value_bit]) cx[value_bit][i] = {a, b};
        }
        if (cx[33]) cx[33][i] = xr;
        if (cx[34]) cx[34][i] = xt;
    }
}

// A range of 2000 points splits into 1000 + 1000 and then into four leaves of 500, each handled by
// derive_range.
void derive_split(const core_engine::OpticalState* st, std::size_t begin, std::size_t end, const DeriveOutputs& o) {
    const std::size_t n = end - begin;
    if (n <= kSplitAbove) {
        derive_range(st, begin, end, o);
        return;
    }
    const std::size_t mid = begin + n / 2;
    // Both lambdas capture this frame by reference, so the code relies on join returning only
    // after both halves are done.
    core::pool::join([&] { derive_split(st, begin, mid, o); }, [&] { derive_split(st, mid, end, o); });
}

}  // namespace

// Every non-null output must hold at least states.size() values; an empty span writes nothing.
void derive_par(std::span<const core_engine::OpticalState> states, const DeriveOutputs& out) {
    derive_split(states.data(), 0, states.size(), out);
}

core::Result<core::vec<double>> energy_conservation(std::span<const double> rs, std::span<const double> rp,
                                                    std::span<const double> ts, std::span<const double> tp) {
    const std::size_t n = rs.size();
    // Lengths are compared first, so the empty-input message appears only when all four spans are
    // empty.
    if (rp.size() != n || ts.size() != n || tp.size() != n) return core::fail(kMsgLength);
    if (n == 0) return core::fail(kMsgEmpty);
    core::vec<double> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::fmax(std::fabs((1.0 - rs[i]) - ts[i]), std::fabs((1.0 - rp[i]) - tp[i]));
    return out;
}

}  // namespace orvenna::smatrix::solver

namespace orvenna::smatrix::core_engine {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

// Phase is angle-major, n_wavs values per angle, and omega may be longer than n_wavs. Each order
// is the numerical derivative of the one before, so noise in the phase grows with the order.
Dispersion dispersion_channel(std::span<const double> phase, std::span<const double> omega, std::size_t n_angles,
                              std::size_t n_wavs) {
    ORVENNA_INVARIANT(phase.size() == n_angles * n_wavs && omega.size() >= n_wavs,
                      "dispersion_channel: phase or omega of the wrong length");
    Dispersion d;
    d.gd.resize(phase.size());
    d.gdd.resize(phase.size());
    d.tod.resize(phase.size());
    d.fod.resize(phase.size());
    // Scratch row reused by every angle; each pass overwrites it completely.
    core::vec<double> u(n_wavs);
    for (std::size_t a = 0; a < n_angles; ++a) {
        const double* phi = phase.data() + a * n_wavs;
        // Unwrap: every step wrapped into [-pi, pi).
        if (n_wavs) u[0] = phi[0];
        for (std::size_t i = 1; i < n_wavs; ++i) {
            // fmod keeps the sign of its first argument, so negative remainders are lifted by one
            // turn. From 3.0 to -3.0 the remainder -2.858 becomes 3.425, the step 0.283 and the
            // unwrapped value 3.283. A true phase change of pi or more between neighbouring
            // wavelengths cannot be recovered.
            double step = std::fmod(phi[i] - phi[i - 1] + kPi, kTwoPi);
            if (step < 0.0) step += kTwoPi;
            u[i] = u[i - 1] + (step - kPi);
        }
        const auto gd = optics_core::grad_nonuniform(u, omega);
        const auto gdd = optics_core::grad_nonuniform(gd, omega);
        const auto tod = optics_core::grad_nonuniform(gdd, omega);
        const auto fod = optics_core::grad_nonuniform(tod, omega);
        const std::size_t off = a * n_wavs;
        std::copy(gd.begin(), gd.end(), d.gd.begin() + off);
        std::copy(gdd.begin(), gdd.end(), d.gdd.begin() + off);
        std::copy(tod.begin(), tod.end(), d.tod.begin() + off);
        std::copy(fod.begin(), fod.end(), d.fod.begin() + off);
    }
    return d;
}

}  // namespace orvenna::smatrix::core_engine
