#include "smatrix/solver/observables.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/math.hpp"
#include "core/pool.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::solver {

namespace {

using core::kPi;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kStokesEps = 1e-20;
constexpr double kReflectanceFloor = 1e-12;
constexpr double kTransmittanceFloor = 1e-20;
// Above this many points the derivation splits into halves run side by side.
constexpr std::size_t kSplitAbove = 512;

// The phase and value observables of the eight amplitudes, in the order of
// kAmplitudeFields.
constexpr auto kPhaseBits = family_bits<Family::phase>();
constexpr auto kAmplitudeBits = family_bits<Family::amplitude>();
static_assert(kPhaseBits.size() == 8 && kAmplitudeBits.size() == 8);

inline void put(double* a, std::size_t i, double v) {
    if (a) a[i] = v;
}

void derive_range(const OpticalState* st, std::size_t begin, std::size_t end, const DeriveOutputs& o) {
    const auto& re = o.real;
    const auto& cx = o.complex;
    for (std::size_t i = begin; i < end; ++i) {
        const OpticalState& v = st[i];
        const double rs = v.R_s, rp = v.R_p, ts = v.T_s, tp = v.T_p;
        const cplx xr = v.cross_r, xt = v.cross_t;
        const double r_avg = (rs + rp) * 0.5, t_avg = (ts + tp) * 0.5;
        put(re[bit_named("Rs")], i, rs);
        put(re[bit_named("Rp")], i, rp);
        put(re[bit_named("Ts")], i, ts);
        put(re[bit_named("Tp")], i, tp);
        put(re[bit_named("R_avg")], i, r_avg);
        put(re[bit_named("T_avg")], i, t_avg);
        put(re[bit_named("A_s")], i, (1.0 - rs) - ts);
        put(re[bit_named("A_p")], i, (1.0 - rp) - tp);
        put(re[bit_named("A_avg")], i, (1.0 - r_avg) - t_avg);

        // Stokes parameters; the signs of S2 and S3 differ between reflection
        // and transmission, and the added zero keeps them off negative zero.
        const double s0r = rs + rp, s1r = rp - rs, s2r = 0.0 - 2.0 * xr.real(), s3r = 0.0 - 2.0 * xr.imag();
        // The transmitted cross term is an amplitude product; times flux_t it
        // is a flux like Ts and Tp (Delta_T, a ratio, keeps the raw form).
        const double s0t = ts + tp, s1t = tp - ts, s2t = 2.0 * xt.real() + 0.0, s3t = 2.0 * xt.imag() + 0.0;
        const double s2t_flux = s2t * v.flux_t + 0.0, s3t_flux = s3t * v.flux_t + 0.0;
        put(re[bit_named("Psi_R")], i, rs < kReflectanceFloor ? kHalfPi : std::atan(std::sqrt(rp / rs)));
        put(re[bit_named("Psi_T")], i, ts < kTransmittanceFloor ? kHalfPi : std::atan(std::sqrt(tp / ts)));
        put(re[bit_named("Delta_R")], i, rs < kReflectanceFloor ? 0.0 : std::atan2(s3r, s2r));
        put(re[bit_named("Delta_T")], i, ts < kTransmittanceFloor ? 0.0 : std::atan2(s3t, s2t));
        if (double* a = re[bit_named("DOP_R")])
            a[i] = std::fmin(std::sqrt((s1r * s1r + s2r * s2r) + s3r * s3r) / (s0r + kStokesEps), 1.0);
        if (double* a = re[bit_named("DOP_T")])
            a[i] = std::fmin(std::sqrt((s1t * s1t + s2t_flux * s2t_flux) + s3t_flux * s3t_flux) / (s0t + kStokesEps),
                             1.0);
        put(re[bit_named("Diattenuation_R")], i, s1r / (s0r + kStokesEps));
        put(re[bit_named("Diattenuation_T")], i, s1t / (s0t + kStokesEps));
        put(re[bit_named("S0_R")], i, s0r);
        put(re[bit_named("S1_R")], i, s1r);
        put(re[bit_named("S2_R")], i, s2r);
        put(re[bit_named("S3_R")], i, s3r);
        put(re[bit_named("S0_T")], i, s0t);
        put(re[bit_named("S1_T")], i, s1t);
        put(re[bit_named("S2_T")], i, s2t_flux);
        put(re[bit_named("S3_T")], i, s3t_flux);
        if (double* a = re[bit_named("Retardance_R")]) a[i] = std::atan2(xr.imag(), xr.real());
        if (double* a = re[bit_named("Retardance_T")]) a[i] = std::atan2(xt.imag(), xt.real());

        for (std::size_t k = 0; k < 8; ++k) {
            const cplx z = v.*kAmplitudeFields[k];
            if (double* a = re[kPhaseBits[k]]) a[i] = std::atan2(z.imag(), z.real());
            if (cplx* a = cx[kAmplitudeBits[k]]) a[i] = z;
        }
        if (cplx* a = cx[bit_named("cross_R")]) a[i] = xr;
        if (cplx* a = cx[bit_named("cross_T")]) a[i] = xt;
    }
}

void derive_split(const OpticalState* st, std::size_t begin, std::size_t end, const DeriveOutputs& o) {
    const std::size_t n = end - begin;
    if (n <= kSplitAbove) {
        derive_range(st, begin, end, o);
        return;
    }
    const std::size_t mid = begin + n / 2;
    core::pool::join([&] { derive_split(st, begin, mid, o); }, [&] { derive_split(st, mid, end, o); });
}

}  // namespace

void derive_par(std::span<const OpticalState> states, const DeriveOutputs& out) {
    derive_split(states.data(), 0, states.size(), out);
}

Dispersion dispersion_channel(std::span<const double> phase, std::span<const double> omega, std::size_t n_angles,
                              std::size_t n_wavs) {
    ORVENNA_INVARIANT(phase.size() == n_angles * n_wavs && omega.size() >= n_wavs,
                      "dispersion_channel: phase or omega of the wrong length");
    Dispersion d;
    d.gd.resize(phase.size());
    d.gdd.resize(phase.size());
    d.tod.resize(phase.size());
    d.fod.resize(phase.size());
    core::vec<double> u(n_wavs);
    for (std::size_t a = 0; a < n_angles; ++a) {
        const double* phi = phase.data() + a * n_wavs;
        // Unwrap: every step wrapped into [-pi, pi).
        if (n_wavs) u[0] = phi[0];
        for (std::size_t i = 1; i < n_wavs; ++i) {
            double step = std::fmod(phi[i] - phi[i - 1] + kPi, optics::kTwoPi);
            if (step < 0.0) step += optics::kTwoPi;
            u[i] = u[i - 1] + (step - kPi);
        }
        const std::size_t off = a * n_wavs;
        optics::derivative_nonuniform(u.data(), n_wavs, 1, omega.data(), d.gd.data() + off);
        optics::derivative_nonuniform(d.gd.data() + off, n_wavs, 1, omega.data(), d.gdd.data() + off);
        optics::derivative_nonuniform(d.gdd.data() + off, n_wavs, 1, omega.data(), d.tod.data() + off);
        optics::derivative_nonuniform(d.tod.data() + off, n_wavs, 1, omega.data(), d.fod.data() + off);
    }
    return d;
}

core::Result<core::vec<double>> energy_conservation(std::span<const double> rs, std::span<const double> rp,
                                                    std::span<const double> ts, std::span<const double> tp) {
    const std::size_t n = rs.size();
    if (rp.size() != n || ts.size() != n || tp.size() != n) return core::fail(msg::ENERGY_LENGTH);
    if (n == 0) return core::fail(msg::ENERGY_EMPTY);
    core::vec<double> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::fmax(std::fabs((1.0 - rs[i]) - ts[i]), std::fabs((1.0 - rp[i]) - tp[i]));
    return out;
}

}  // namespace orvenna::smatrix::solver
