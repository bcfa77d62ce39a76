// The solve driver: every (angle, wavelength) point on the worker pool, the
// stack split into coherent blocks at its incoherent layers and the blocks
// cascaded as intensities, then the requested observables.
#include <array>
#include <cmath>

#include "core/pool.hpp"
#include "smatrix/coherent_block.hpp"
#include "smatrix/core_engine.hpp"
#include "smatrix/observables.hpp"
#include "smatrix/solver.hpp"

namespace orvenna::smatrix::solver {

namespace {

using core_engine::OpticalState;
namespace cb = coherent_block;

constexpr const char* kMsgEmptyMask = "empty request mask: select at least one observable";

constexpr double kTwoPi = 6.283185307179586;
constexpr double kCascadeGuard = 2.22e-16;
// omega = 2 pi c / lambda in rad/fs for lambda in nm.
constexpr double kOmegaPerInvNm = 1883.6515673088534;

// Observables that need both polarisations at once with their relative phase: Delta, DOP, S2, S3,
// the cross terms and Retardance. Bit numbers are indices into kNames, so moving a name there
// means rebuilding these masks.
constexpr std::uint64_t kCrossBits = 0x1e01987800ULL;
// Bits 25-32 and 37-48: phases, complex amplitudes and the dispersion channels, which are computed
// from phases.
constexpr std::uint64_t kAmplitudeBits = 0x1ffe1fe000000ULL;
// Observables that read s results, averages and ratios such as R_avg and Psi_R included. The bits
// of kCrossBits are absent from both this mask and kPBits, so solve() has to switch both
// polarisations on for them.
constexpr std::uint64_t kSBits = 0xaaa0aa678775ULL;
constexpr std::uint64_t kPBits = 0x15541546787baULL;
constexpr int kNumBits = 49;

// Key of every request bit; bits 37-40 are the dispersion channels.
constexpr std::array<const char*, kNumBits> kNames = {
    "Rs",      "Rp",      "Ts",      "Tp",      "R_avg",   "T_avg",           "A_s",
    "A_p",     "A_avg",   "Psi_R",   "Psi_T",   "Delta_R", "Delta_T",         "DOP_R",
    "DOP_T",   "Diattenuation_R",    "Diattenuation_T",    "S0_R",            "S1_R",
    "S2_R",    "S3_R",    "S0_T",    "S1_T",    "S2_T",    "S3_T",            "phi_rs",
    "phi_rp",  "phi_ts",  "phi_tp",  "rs_c",    "rp_c",    "ts_c",            "tp_c",
    "cross_R", "cross_T", "Retardance_R",       "Retardance_T",       "R_s",  "R_p",
    "T_s",     "T_p",     "phi_rbs", "phi_rbp", "phi_tbs", "phi_tbp",         "rbs_c",
    "rbp_c",   "tbs_c",   "tbp_c"};

// Result order of the real and complex observables (bits).
constexpr int kRealOrder[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                              18, 19, 20, 21, 22, 23, 24, 35, 36, 25, 26, 27, 28, 41, 42, 43, 44};
constexpr int kComplexOrder[] = {29, 30, 31, 32, 45, 46, 47, 48, 33, 34};
constexpr int kFirstDispersionBit = 37;
constexpr int kFirstPhaseBit = 25;  // phi_rs, phi_rp, phi_ts, phi_tp follow

// Valid for bit 0 to 63; a larger shift of a 64-bit value is undefined.
inline bool has(std::uint64_t mask, int bit) { return (mask >> bit) & 1U; }

// Derived once per solve() from the request mask and then only read by the points. cross implies
// the three other flags.
struct Settings {
    bool cross, amplitudes, need_s, need_p;
    std::int32_t mode;
};

// The stack so far, one polarisation, as intensities.
struct Intensities {
    // R and Tf are seen from the front, Tb and Rb from the back of what has been stacked so far.
    // The start values describe an empty stack: the first cascade() gives den = 1 and yields the
    // block's own values.
    double R = 0.0, Tf = 1.0, Tb = 1.0, Rb = 0.0;

    void cascade(const cb::BlockResult& b, bool last_block) {
        // Sum of the geometric series of bounces between the stack's back (Rb) and the block's
        // front (b.R()). With R = 0.2, Tf = Tb = 0.8, Rb = 0.2 and a block with R = Tf = 0.5, den
        // is 0.9, R becomes 0.2 + 0.32 / 0.9 = 0.556 and Tf 0.4 / 0.9 = 0.444, still adding up to
        // 1.
        const double den = 1.0 - Rb * b.R();
        // A vanishing denominator drops the block's contribution instead of dividing by zero: R
        // keeps its value and Tf becomes 0.
        const double g = std::fabs(den) < kCascadeGuard ? 0.0 : 1.0 / den;
        const double R_new = R + Tf * Tb * b.R() * g;
        const double Tf_new = Tf * b.Tf() * g;
        // Tb and Rb serve only a following block, so after the last one they keep their previous
        // values and must not be read as results.
        if (!last_block) {
            const double Tb_new = Tb * b.Tb() * g;
            Rb = b.Rb() + b.Tb() * Rb * b.Tf() * g;
            Tb = Tb_new;
        }
        // Assigned last, because the formulas above need the old R, Tf and Tb.
        R = R_new;
        Tf = Tf_new;
    }
    // q is the intensity factor of one crossing. Light returning through Rb crosses the layer
    // twice, hence q * q: q = 0.5 turns Rb = 0.2 into 0.05. R stays, since that light has already
    // left at the front.
    void lose(double q) {
        Tf *= q;
        Tb *= q;
        Rb *= q * q;
    }
};

// The s/p cross terms cascaded as complex amplitudes (coherency-matrix mode).
struct CrossCascade {
    cplx Xr{0.0, 0.0}, Xtf{1.0, 0.0}, Xtb{1.0, 0.0}, Xrb{0.0, 0.0};

    void cascade(const cb::BlockResult& s, const cb::BlockResult& p, bool last_block) {
        // Each term is p times conjugate s, so its phase is the p phase minus the s phase.
        // Swapping the factors would flip the sign of every phase difference. The recursion then
        // mirrors Intensities::cascade.
        const cplx xr = p.r() * std::conj(s.r()), xtf = p.tf() * std::conj(s.tf());
        const cplx xtb = p.tb() * std::conj(s.tb()), xrb = p.rb() * std::conj(s.rb());
        const cplx den = 1.0 - Xrb * xr;
        const cplx G = std::abs(den) < kCascadeGuard ? cplx{0.0, 0.0} : 1.0 / den;
        const cplx Xr_new = Xr + Xtf * Xtb * xr * G;
        const cplx Xtf_new = Xtf * xtf * G;
        if (!last_block) {
            const cplx Xtb_new = Xtb * xtb * G;
            Xrb = xrb + xtb * Xrb * xtf * G;
            Xtb = Xtb_new;
        }
        Xr = Xr_new;
        Xtf = Xtf_new;
    }
    void lose(double q) {
        Xtf *= q;
        Xtb *= q;
        Xrb *= q * q;
    }
};

inline void put(double* v, int pos, cplx z) {
    v[pos] = z.real();
    v[pos + 1] = z.imag();
}

// Amplitudes r, tf, rb, tb of one polarisation at their record positions
// (s at offset 0, p at offset 2).
inline void put_amplitudes(double* v, int offset, const cb::BlockResult& b) {
    // Every amplitude takes two doubles, so s and p interleave: r at 0 and 2, tf at 4 and 6, rb at
    // 8 and 10, tb at 12 and 14.
    put(v, offset, b.r());
    put(v, 4 + offset, b.tf());
    put(v, 8 + offset, b.rb());
    put(v, 12 + offset, b.tb());
}

OpticalState solve_point(const Solver& sv, std::span<const std::size_t> block_ends, const Settings& set,
                         std::size_t point) {
    const std::size_t n_wavs = sv.n_wavs();
    // Wavelength runs fastest: with 100 wavelengths, point 250 is angle 2, wavelength 50.
    const std::size_t k = point % n_wavs, ang = point / n_wavs;
    const auto idx = sv.index_row(k);
    const auto inv = sv.inv_index_row(k);
    const auto thick = sv.thicknesses();
    const auto rv = sv.roughness_values();
    const auto rt = sv.roughness_types();
    const auto flags = sv.incoherent_flags();
    const double lam = sv.wavelengths()[k];
    const double sin_a = sv.sin_theta()[ang];
    // The ambient index times sin(theta), which Snell's law keeps constant through all layers, so
    // one value serves every block.
    const cplx s{idx[0].real() * sin_a, idx[0].imag() * sin_a};

    Intensities acc_s, acc_p;
    CrossCascade cross_m1;
    cplx cross_t{1.0, 0.0};
    cb::BlockResult front_s{}, front_p{};
    std::size_t a = 0;
    const std::size_t last = sv.n_layers() - 1;
    for (std::size_t blk = 0; blk < block_ends.size(); ++blk) {
        const std::size_t e = block_ends[blk];
        const bool last_block = e == last;
        cb::BlockResult bs{}, bp{};
        // When both polarisations are needed, one dual call delivers them together; otherwise the
        // unused result stays default-constructed.
        if (set.need_s && set.need_p) {
            const auto d = cb::solve_coherent_block_fields_dual(a, e, idx, inv, thick, lam, s, rv, rt);
            bs = d.s();
            bp = d.p();
        } else if (set.need_s) {
            bs = cb::solve_pol_specialized<true>(a, e, idx, inv, thick, lam, s, rv, rt);
        } else if (set.need_p) {
            bp = cb::solve_pol_specialized<false>(a, e, idx, inv, thick, lam, s, rv, rt);
        }
        // Only the first block's amplitudes are kept, because phase is not carried across an
        // incoherent layer. In a fully coherent solve this block is the whole stack.
        if (blk == 0) {
            front_s = bs;
            front_p = bp;
        }
        if (set.need_s) acc_s.cascade(bs, last_block);
        if (set.need_p) acc_p.cascade(bp, last_block);
        if (set.cross) {
            if (set.mode == coherency_matrix) {
                cross_m1.cascade(bs, bp, last_block);
            } else {
                // Outside coherency-matrix mode only the direct transmission is multiplied up,
                // without bounces between blocks; the reflected cross term comes from the front
                // block alone.
                cross_t = cross_t * (bp.tf() * std::conj(bs.tf()));
            }
        }
        // Leaves before the loss step, so the substrate never attenuates the result.
        if (last_block) break;
        // Any other nonzero flag still splits the stack in block_ends(), but applies no loss.
        if (flags[e] == 1) {
            // Single-pass loss of a thick incoherent layer; a gain medium counts as lossless.
            const cplx c = cb::cos_theta(s, inv[e]);
            // Amplitude decay exponent of one crossing; q doubles it for intensity. A thickness of
            // 1000 at wavelength 500 with an imaginary part of 0.01 gives u = 0.126 and q = 0.778.
            const double u = (kTwoPi * thick[e] / lam) * (idx[e] * c).imag();
            const double q = std::exp(-2.0 * std::fmax(0.0, u));
            if (set.need_s) acc_s.lose(q);
            if (set.need_p) acc_p.lose(q);
            if (set.cross) {
                if (set.mode == coherency_matrix) {
                    cross_m1.lose(q);
                } else {
                    cross_t *= q;
                }
            }
        }
        // The exit layer of this block is the entrance of the next, so neighbouring blocks share
        // it.
        a = e;
    }

    OpticalState st;
    double* v = st.v;
    const double nan = std::nan("");
    // With amplitudes on, a polarisation that was not solved reads 0; with amplitudes off, all 16
    // slots are NaN. The intensities below use NaN for an unsolved polarisation.
    if (set.amplitudes) {
        for (int i = 0; i < 16; ++i) v[i] = 0.0;
        if (set.need_s) put_amplitudes(v, 0, front_s);
        if (set.need_p) put_amplitudes(v, 2, front_p);
    } else {
        for (int i = 0; i < 16; ++i) v[i] = nan;
    }
    cplx xr{0.0, 0.0}, xt{0.0, 0.0};
    if (set.cross) {
        if (set.mode == coherency_matrix) {
            xr = cross_m1.Xr;
            xt = cross_m1.Xtf;
        } else {
            xr = front_p.r() * std::conj(front_s.r());
            xt = cross_t;
        }
    }
    // Record tail: reflected cross term at 16-17, transmitted at 18-19, then R for s and p, then
    // Tf for s and p. Cross terms that were not requested are 0, not NaN.
    put(v, 16, xr);
    put(v, 18, xt);
    v[20] = set.need_s ? acc_s.R : nan;
    v[21] = set.need_p ? acc_p.R : nan;
    v[22] = set.need_s ? acc_s.Tf : nan;
    v[23] = set.need_p ? acc_p.Tf : nan;
    return st;
}

// Exit layer of every coherent block, front to back: the first incoherent
// layer after the block's entrance, else the substrate.
vec<std::size_t> block_ends(const Solver& sv) {
    vec<std::size_t> ends;
    const std::size_t last = sv.n_layers() - 1;
    const auto flags = sv.incoherent_flags();
    // Five layers with layer 2 flagged give {2, 4}. The scan skips the ambient and the substrate,
    // whose flags have no effect, and the substrate is appended exactly once, so solve_point()
    // always meets its last block.
    if (sv.coherence_mode() != fully_coherent) {
        for (std::size_t i = 1; i < last; ++i)
            if (flags[i] != 0) ends.push_back(i);
    }
    ends.push_back(last);
    return ends;
}

}  // namespace

core::Result<Solution> Solver::solve(std::uint64_t requested) const {
    if (requested == 0) return core::fail(kMsgEmptyMask);
    Settings set{};
    set.cross = (requested & kCrossBits) != 0;
    set.amplitudes = set.cross || (requested & kAmplitudeBits) != 0;
    // Cross terms multiply p by conjugate s, so both must be solved even if no plain s or p
    // observable is requested.
    set.need_s = set.cross || (requested & kSBits) != 0;
    set.need_p = set.cross || (requested & kPBits) != 0;
    set.mode = coherence_mode_;

    const std::size_t n_points = n_angles() * n_wavs();
    const auto ends = block_ends(*this);
    const auto states = core::pool::parallel_map<OpticalState>(
        n_points, 2, [&](std::size_t p) { return solve_point(*this, ends, set, p); });

    // One array per requested observable; a phase is also computed for its
    // dispersion channel.
    std::array<vec<double>, kNumBits> real;
    std::array<vec<cplx>, kNumBits> complex;
    DeriveOutputs out;
    // Phase bit 25 + c feeds dispersion bit 37 + c: a request for R_p (38) alone also allocates
    // phi_rp (26).
    for (int bit : kRealOrder) {
        const bool for_dispersion = bit >= kFirstPhaseBit && bit < kFirstPhaseBit + 4 &&
                                    has(requested, bit - kFirstPhaseBit + kFirstDispersionBit);
        if (has(requested, bit) || for_dispersion) {
            real[bit].assign(n_points, 0.0);
            // derive_par() writes through these raw pointers, so the arrays must not be resized or
            // moved before it has run.
            out.real[bit] = real[bit].data();
        }
    }
    for (int bit : kComplexOrder) {
        if (has(requested, bit)) {
            complex[bit].assign(n_points, cplx{0.0, 0.0});
            out.complex[bit] = complex[bit].data();
        }
    }
    derive_par(states, out);

    Solution sol;
    sol.n_angles = n_angles();
    sol.n_wavs = n_wavs();
    bool any_dispersion = false;
    for (int c = 0; c < 4; ++c) any_dispersion |= has(requested, kFirstDispersionBit + c);
    if (any_dispersion) {
        vec<double> omega(n_wavs());
        // Angular frequency falls as wavelength grows: 500 nm gives 3.767 rad/fs.
        for (std::size_t k = 0; k < n_wavs(); ++k) omega[k] = kOmegaPerInvNm / wavelengths_[k];
        for (int c = 0; c < 4; ++c) {
            const int bit = kFirstDispersionBit + c;
            if (!has(requested, bit)) continue;
            // Has to run before the loop below moves the phase arrays into the solution.
            auto d = core_engine::dispersion_channel(real[kFirstPhaseBit + c], omega, n_angles(), n_wavs());
            sol.dispersion.push_back(
                {kNames[bit], std::move(d.gd), std::move(d.gdd), std::move(d.tod), std::move(d.fod)});
        }
    }
    for (int bit : kRealOrder)
        if (has(requested, bit)) sol.real.emplace_back(kNames[bit], std::move(real[bit]));
    for (int bit : kComplexOrder)
        if (has(requested, bit)) sol.complex.emplace_back(kNames[bit], std::move(complex[bit]));
    return sol;
}

}  // namespace orvenna::smatrix::solver
