#include "smatrix/solver/observables.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/math.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::smatrix::solver {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kStokesEps = 1e-20;
constexpr double kReflectanceFloor = 1e-12;
constexpr double kTransmittanceFloor = 1e-20;

// The phase and value observables of the eight amplitudes, in the order of
// kAmplitudeFields.
constexpr auto kPhaseBits = family_bits<Family::phase>();
constexpr auto kAmplitudeBits = family_bits<Family::amplitude>();
static_assert(kPhaseBits.size() == 8 && kAmplitudeBits.size() == 8);

// Whether any of the values is NaN. The floors of Psi and Delta give fixed
// values (pi/2, 0) where the s power vanishes, and the degree of
// polarisation is capped at 1; at a point whose powers or cross terms are
// NaN (the cascade had no sum, a layer has no thickness) each is NaN
// instead, as every other observable formed from them.
template <class... D>
bool any_nan(D... x) {
    return (std::isnan(x) || ...);
}
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The degree of polarisation from the Stokes parameters, at most 1.
double degree_of_polarisation(double s0, double s1, double s2, double s3) {
    const double d = std::sqrt((s1 * s1 + s2 * s2) + s3 * s3) / (s0 + kStokesEps);
    return std::isnan(d) ? d : std::fmin(d, 1.0);
}

// a[i] = f(st[i]) over one block.
template <class F>
void fill(double* a, const OpticalState* st, std::size_t n, F f) {
    for (std::size_t i = 0; i < n; ++i) a[i] = f(st[i]);
}

// The real observable of request bit `bit` over one block into `a`.
void derive_real(unsigned bit, double* a, const OpticalState* st, std::size_t n) {
    // Stokes parameters; the signs of S2 and S3 differ between reflection and
    // transmission, and the added zero keeps them off negative zero. The
    // transmitted cross term is an amplitude product; times flux_t it is a
    // flux like Ts and Tp (Delta_T, a ratio, keeps the raw form).
    const auto s0r = [](const OpticalState& v) { return v.R_s + v.R_p; };
    const auto s1r = [](const OpticalState& v) { return v.R_p - v.R_s; };
    const auto s2r = [](const OpticalState& v) { return 0.0 - 2.0 * v.cross_r.real(); };
    const auto s3r = [](const OpticalState& v) { return 0.0 - 2.0 * v.cross_r.imag(); };
    const auto s0t = [](const OpticalState& v) { return v.T_s + v.T_p; };
    const auto s1t = [](const OpticalState& v) { return v.T_p - v.T_s; };
    const auto s2t = [](const OpticalState& v) { return 2.0 * v.cross_t.real() + 0.0; };
    const auto s3t = [](const OpticalState& v) { return 2.0 * v.cross_t.imag() + 0.0; };
    const auto s2t_flux = [=](const OpticalState& v) { return s2t(v) * v.flux_t + 0.0; };
    const auto s3t_flux = [=](const OpticalState& v) { return s3t(v) * v.flux_t + 0.0; };
    const auto r_avg = [](const OpticalState& v) { return (v.R_s + v.R_p) * 0.5; };
    const auto t_avg = [](const OpticalState& v) { return (v.T_s + v.T_p) * 0.5; };
    const auto phase = [](const cplx z) { return std::atan2(z.imag(), z.real()); };

    for (std::size_t k = 0; k < 8; ++k)
        if (bit == kPhaseBits[k]) {
            const auto field = kAmplitudeFields[k];
            fill(a, st, n, [=](const OpticalState& v) { return phase(v.*field); });
            return;
        }
    switch (bit) {
        case bit_named("Rs"): return fill(a, st, n, [](const OpticalState& v) { return v.R_s; });
        case bit_named("Rp"): return fill(a, st, n, [](const OpticalState& v) { return v.R_p; });
        case bit_named("Ts"): return fill(a, st, n, [](const OpticalState& v) { return v.T_s; });
        case bit_named("Tp"): return fill(a, st, n, [](const OpticalState& v) { return v.T_p; });
        case bit_named("R_avg"): return fill(a, st, n, r_avg);
        case bit_named("T_avg"): return fill(a, st, n, t_avg);
        case bit_named("A_s"): return fill(a, st, n, [](const OpticalState& v) { return (1.0 - v.R_s) - v.T_s; });
        case bit_named("A_p"): return fill(a, st, n, [](const OpticalState& v) { return (1.0 - v.R_p) - v.T_p; });
        case bit_named("A_avg"):
            return fill(a, st, n, [=](const OpticalState& v) { return (1.0 - r_avg(v)) - t_avg(v); });
        case bit_named("Psi_R"):
            return fill(a, st, n, [](const OpticalState& v) {
                if (any_nan(v.R_s, v.R_p)) return kNaN;
                return v.R_s < kReflectanceFloor ? kHalfPi : std::atan(std::sqrt(v.R_p / v.R_s));
            });
        case bit_named("Psi_T"):
            return fill(a, st, n, [](const OpticalState& v) {
                if (any_nan(v.T_s, v.T_p)) return kNaN;
                return v.T_s < kTransmittanceFloor ? kHalfPi : std::atan(std::sqrt(v.T_p / v.T_s));
            });
        case bit_named("Delta_R"):
            return fill(a, st, n, [=](const OpticalState& v) {
                const double x2 = s2r(v), x3 = s3r(v);
                if (any_nan(v.R_s, v.R_p, x2, x3)) return kNaN;
                return v.R_s < kReflectanceFloor ? 0.0 : std::atan2(x3, x2);
            });
        case bit_named("Delta_T"):
            return fill(a, st, n, [=](const OpticalState& v) {
                const double x2 = s2t(v), x3 = s3t(v);
                if (any_nan(v.T_s, v.T_p, x2, x3)) return kNaN;
                return v.T_s < kTransmittanceFloor ? 0.0 : std::atan2(x3, x2);
            });
        case bit_named("DOP_R"):
            return fill(a, st, n, [=](const OpticalState& v) {
                return degree_of_polarisation(s0r(v), s1r(v), s2r(v), s3r(v));
            });
        case bit_named("DOP_T"):
            return fill(a, st, n, [=](const OpticalState& v) {
                return degree_of_polarisation(s0t(v), s1t(v), s2t_flux(v), s3t_flux(v));
            });
        case bit_named("Diattenuation_R"):
            return fill(a, st, n, [=](const OpticalState& v) { return s1r(v) / (s0r(v) + kStokesEps); });
        case bit_named("Diattenuation_T"):
            return fill(a, st, n, [=](const OpticalState& v) { return s1t(v) / (s0t(v) + kStokesEps); });
        case bit_named("S0_R"): return fill(a, st, n, s0r);
        case bit_named("S1_R"): return fill(a, st, n, s1r);
        case bit_named("S2_R"): return fill(a, st, n, s2r);
        case bit_named("S3_R"): return fill(a, st, n, s3r);
        case bit_named("S0_T"): return fill(a, st, n, s0t);
        case bit_named("S1_T"): return fill(a, st, n, s1t);
        case bit_named("S2_T"): return fill(a, st, n, s2t_flux);
        case bit_named("S3_T"): return fill(a, st, n, s3t_flux);
        case bit_named("Retardance_R"):
            return fill(a, st, n, [=](const OpticalState& v) { return phase(v.cross_r); });
        case bit_named("Retardance_T"):
            return fill(a, st, n, [=](const OpticalState& v) { return phase(v.cross_t); });
        default: ORVENNA_INVARIANT(false, "derive_block: no real observable of this bit");
    }
}

// The complex observable of request bit `bit` over one block into `a`.
void derive_complex(unsigned bit, cplx* a, const OpticalState* st, std::size_t n) {
    cplx OpticalState::* field = nullptr;
    for (std::size_t k = 0; k < 8; ++k)
        if (bit == kAmplitudeBits[k]) field = kAmplitudeFields[k];
    if (bit == bit_named("cross_R")) field = &OpticalState::cross_r;
    if (bit == bit_named("cross_T")) field = &OpticalState::cross_t;
    ORVENNA_INVARIANT(field != nullptr, "derive_block: no complex observable of this bit");
    for (std::size_t i = 0; i < n; ++i) a[i] = st[i].*field;
}

}  // namespace

void derive_block(std::span<const OpticalState> states, std::size_t offset, const DeriveOutputs& out) {
    const std::size_t n = states.size();
    for (unsigned bit = 0; bit < kNumObservables; ++bit) {
        if (double* a = out.real[bit]) derive_real(bit, a + offset, states.data(), n);
        if (cplx* a = out.complex[bit]) derive_complex(bit, a + offset, states.data(), n);
    }
}

Dispersion dispersion_channel(std::span<const double> phase, std::span<const double> omega, std::size_t n_angles,
                              std::size_t n_wavs) {
    ORVENNA_INVARIANT(phase.size() == n_angles * n_wavs && omega.size() >= n_wavs,
                      "dispersion_channel: phase or omega of the wrong length");
    // Every row of every derivative is written below.
    Dispersion d{core::uninit_vec<double>(phase.size()), core::uninit_vec<double>(phase.size()),
                 core::uninit_vec<double>(phase.size()), core::uninit_vec<double>(phase.size())};
    auto u = core::uninit_vec<double>(n_wavs);
    for (std::size_t a = 0; a < n_angles; ++a) {
        const double* phi = phase.data() + a * n_wavs;
        // Unwrap: every step wrapped into [-pi, pi).
        if (n_wavs) u[0] = phi[0];
        for (std::size_t i = 1; i < n_wavs; ++i) {
            u[i] = u[i - 1] + core::wrap_phase_half_open(phi[i] - phi[i - 1]);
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
