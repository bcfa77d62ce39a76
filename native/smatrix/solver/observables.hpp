// The observables of a solve: one table of every observable (its request
// bit, result key, value type and what it is derived from), from which the
// request masks, the result order and the request builders follow; the
// derivation from the per-point states, the dispersion of a phase over
// angular frequency, and the energy conservation check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "smatrix/solver/optical_state.hpp"

namespace orvenna::smatrix::solver {

using core::cplx;

enum class Value : std::uint8_t { real, complex, dispersion };
// The family an observable belongs to, for the request builders.
enum class Family : std::uint8_t {
    power, absorption, ellipsometry, diattenuation, stokes, phase, amplitude, cross, dispersion
};
// Reflection or transmission, front (R, T) or back (Rb, Tb) side.
enum class Side : std::uint8_t { none, R, T, Rb, Tb };
// The polarisation an observable is of (none: both or neither).
enum class ObsPol : std::uint8_t { none, s, p };
// The passes it reads: s, p, both, or the s/p cross terms (both passes and
// the front block's amplitudes).
enum class Needs : std::uint8_t { s, p, both, cross };

struct Observable {
    unsigned bit;
    std::string_view key;
    Value value;
    Family family;
    Side side;
    ObsPol pol;
    Needs needs;
    bool amplitudes;  // reads the front block's amplitudes
};

inline constexpr unsigned kNumObservables = 49;

// Every observable, in result order: the real ones, then the complex ones,
// then the dispersion channels (each giving GD_, GDD_, TOD_ and FOD_ arrays).
inline constexpr std::array<Observable, kNumObservables> kObservables{{
    {0, "Rs", Value::real, Family::power, Side::R, ObsPol::s, Needs::s, false},
    {1, "Rp", Value::real, Family::power, Side::R, ObsPol::p, Needs::p, false},
    {2, "Ts", Value::real, Family::power, Side::T, ObsPol::s, Needs::s, false},
    {3, "Tp", Value::real, Family::power, Side::T, ObsPol::p, Needs::p, false},
    {4, "R_avg", Value::real, Family::power, Side::R, ObsPol::none, Needs::both, false},
    {5, "T_avg", Value::real, Family::power, Side::T, ObsPol::none, Needs::both, false},
    {6, "A_s", Value::real, Family::absorption, Side::none, ObsPol::s, Needs::s, false},
    {7, "A_p", Value::real, Family::absorption, Side::none, ObsPol::p, Needs::p, false},
    {8, "A_avg", Value::real, Family::absorption, Side::none, ObsPol::none, Needs::both, false},
    {9, "Psi_R", Value::real, Family::ellipsometry, Side::R, ObsPol::none, Needs::both, false},
    {10, "Psi_T", Value::real, Family::ellipsometry, Side::T, ObsPol::none, Needs::both, false},
    {11, "Delta_R", Value::real, Family::ellipsometry, Side::R, ObsPol::none, Needs::cross, false},
    {12, "Delta_T", Value::real, Family::ellipsometry, Side::T, ObsPol::none, Needs::cross, false},
    {13, "DOP_R", Value::real, Family::ellipsometry, Side::R, ObsPol::none, Needs::cross, false},
    {14, "DOP_T", Value::real, Family::ellipsometry, Side::T, ObsPol::none, Needs::cross, false},
    {15, "Diattenuation_R", Value::real, Family::diattenuation, Side::R, ObsPol::none, Needs::both, false},
    {16, "Diattenuation_T", Value::real, Family::diattenuation, Side::T, ObsPol::none, Needs::both, false},
    {17, "S0_R", Value::real, Family::stokes, Side::R, ObsPol::none, Needs::both, false},
    {18, "S1_R", Value::real, Family::stokes, Side::R, ObsPol::none, Needs::both, false},
    {19, "S2_R", Value::real, Family::stokes, Side::R, ObsPol::none, Needs::cross, false},
    {20, "S3_R", Value::real, Family::stokes, Side::R, ObsPol::none, Needs::cross, false},
    {21, "S0_T", Value::real, Family::stokes, Side::T, ObsPol::none, Needs::both, false},
    {22, "S1_T", Value::real, Family::stokes, Side::T, ObsPol::none, Needs::both, false},
    {23, "S2_T", Value::real, Family::stokes, Side::T, ObsPol::none, Needs::cross, false},
    {24, "S3_T", Value::real, Family::stokes, Side::T, ObsPol::none, Needs::cross, false},
    {35, "Retardance_R", Value::real, Family::cross, Side::R, ObsPol::none, Needs::cross, false},
    {36, "Retardance_T", Value::real, Family::cross, Side::T, ObsPol::none, Needs::cross, false},
    {25, "phi_rs", Value::real, Family::phase, Side::R, ObsPol::s, Needs::s, true},
    {26, "phi_rp", Value::real, Family::phase, Side::R, ObsPol::p, Needs::p, true},
    {27, "phi_ts", Value::real, Family::phase, Side::T, ObsPol::s, Needs::s, true},
    {28, "phi_tp", Value::real, Family::phase, Side::T, ObsPol::p, Needs::p, true},
    {41, "phi_rbs", Value::real, Family::phase, Side::Rb, ObsPol::s, Needs::s, true},
    {42, "phi_rbp", Value::real, Family::phase, Side::Rb, ObsPol::p, Needs::p, true},
    {43, "phi_tbs", Value::real, Family::phase, Side::Tb, ObsPol::s, Needs::s, true},
    {44, "phi_tbp", Value::real, Family::phase, Side::Tb, ObsPol::p, Needs::p, true},
    {29, "rs_c", Value::complex, Family::amplitude, Side::R, ObsPol::s, Needs::s, true},
    {30, "rp_c", Value::complex, Family::amplitude, Side::R, ObsPol::p, Needs::p, true},
    {31, "ts_c", Value::complex, Family::amplitude, Side::T, ObsPol::s, Needs::s, true},
    {32, "tp_c", Value::complex, Family::amplitude, Side::T, ObsPol::p, Needs::p, true},
    {45, "rbs_c", Value::complex, Family::amplitude, Side::Rb, ObsPol::s, Needs::s, true},
    {46, "rbp_c", Value::complex, Family::amplitude, Side::Rb, ObsPol::p, Needs::p, true},
    {47, "tbs_c", Value::complex, Family::amplitude, Side::Tb, ObsPol::s, Needs::s, true},
    {48, "tbp_c", Value::complex, Family::amplitude, Side::Tb, ObsPol::p, Needs::p, true},
    {33, "cross_R", Value::complex, Family::cross, Side::R, ObsPol::none, Needs::cross, false},
    {34, "cross_T", Value::complex, Family::cross, Side::T, ObsPol::none, Needs::cross, false},
    // The group delay and its derivatives come from the phase of the same
    // side and polarisation (phi_rs .. phi_tp).
    {37, "R_s", Value::dispersion, Family::dispersion, Side::R, ObsPol::s, Needs::s, true},
    {38, "R_p", Value::dispersion, Family::dispersion, Side::R, ObsPol::p, Needs::p, true},
    {39, "T_s", Value::dispersion, Family::dispersion, Side::T, ObsPol::s, Needs::s, true},
    {40, "T_p", Value::dispersion, Family::dispersion, Side::T, ObsPol::p, Needs::p, true},
}};

constexpr std::uint64_t bit_of(const Observable& o) { return std::uint64_t{1} << o.bit; }

// The mask of every observable `pred` accepts.
template <class Pred>
constexpr std::uint64_t mask_where(Pred pred) {
    std::uint64_t m = 0;
    for (const Observable& o : kObservables)
        if (pred(o)) m |= bit_of(o);
    return m;
}

// The row of a request bit.
constexpr const Observable& observable(unsigned bit) {
    for (const Observable& o : kObservables)
        if (o.bit == bit) return o;
    return kObservables[0];  // unreachable for bits below kNumObservables
}

// The request bit of a key, at compile time.
consteval unsigned bit_named(std::string_view key) {
    for (const Observable& o : kObservables)
        if (o.key == key) return o.bit;
    throw "no observable of this key";
}

// The bits of one family in table order.
template <Family F>
consteval auto family_bits() {
    constexpr std::size_t n = [] {
        std::size_t k = 0;
        for (const Observable& o : kObservables) k += o.family == F;
        return k;
    }();
    std::array<unsigned, n> out{};
    std::size_t k = 0;
    for (const Observable& o : kObservables)
        if (o.family == F) out[k++] = o.bit;
    return out;
}

// The masks the request builders return.
constexpr std::uint64_t rt_mask(ObsPol pol) {  // ObsPol::none: both polarisations
    return mask_where([pol](const Observable& o) {
        return o.family == Family::power && (pol == ObsPol::none || o.pol == pol || o.pol == ObsPol::none);
    });
}
constexpr std::uint64_t ellipsometry_mask(bool transmission) {
    return mask_where([transmission](const Observable& o) {
        return (o.family == Family::power || o.family == Family::ellipsometry) &&
               (o.side == Side::R || (transmission && o.side == Side::T));
    });
}
constexpr std::uint64_t absorption_mask() {
    return mask_where([](const Observable& o) { return o.family == Family::absorption; });
}
constexpr std::uint64_t amplitudes_mask() {
    return mask_where([](const Observable& o) {
        return o.family == Family::amplitude && (o.side == Side::R || o.side == Side::T);
    });
}
constexpr std::uint64_t stokes_mask(bool reflection, bool transmission) {
    return mask_where([=](const Observable& o) {
        return o.family == Family::stokes && ((reflection && o.side == Side::R) || (transmission && o.side == Side::T));
    });
}
constexpr std::uint64_t dispersion_mask(bool reflection, bool transmission, bool s_pol, bool p_pol) {
    return mask_where([=](const Observable& o) {
        return o.family == Family::dispersion && ((reflection && o.side == Side::R) || (transmission && o.side == Side::T)) &&
               ((s_pol && o.pol == ObsPol::s) || (p_pol && o.pol == ObsPol::p));
    });
}

// The phase observable a dispersion channel differentiates.
constexpr const Observable& dispersion_phase(const Observable& channel) {
    for (const Observable& o : kObservables)
        if (o.family == Family::phase && o.side == channel.side && o.pol == channel.pol) return o;
    return channel;
}

// Output arrays indexed by request bit (nullptr: not requested). Each present
// array has one value per point of the grid, real or complex as its observable.
struct DeriveOutputs {
    std::array<double*, kNumObservables> real{};
    std::array<cplx*, kNumObservables> complex{};
};

// Fills every present output at points [offset, offset + states.size()) from
// the states of those points; only the present outputs are computed.
void derive_block(std::span<const OpticalState> states, std::size_t offset, const DeriveOutputs& out);

// Group delay (fs) and its next three derivatives over omega (fs^2, fs^3,
// fs^4) of every angle row of `phase` (n_angles x n_wavs, angle-major);
// `omega` holds the n_wavs angular frequencies (rad/fs) of the grid.
struct Dispersion {
    core::vec<double> gd, gdd, tod, fod;
};
Dispersion dispersion_channel(std::span<const double> phase, std::span<const double> omega, std::size_t n_angles,
                              std::size_t n_wavs);

// Per element, the larger of |1 - Rs - Ts| and |1 - Rp - Tp|.
core::Result<core::vec<double>> energy_conservation(std::span<const double> rs, std::span<const double> rp,
                                                    std::span<const double> ts, std::span<const double> tp);

}  // namespace orvenna::smatrix::solver
