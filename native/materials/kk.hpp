// Kramers-Kronig machinery shared by the amorphous models: the fixed photon
// energy grid, the transform eps2 -> eps1 on it, the lookup of eps1 between
// grid energies, the band edges a model's eps2 bends at, and the evaluation
// sequence of a model given its eps2.
//
// eps1(E) = eps_inf + (2/π) P∫₀^∞ x·eps2(x)/(x² − E²) dx
//         = eps_inf + (1/π) P∫₀^∞ eps2(x)·[1/(x − E) + 1/(x + E)] dx.
// On the grid eps2 is taken piecewise linear through values corrected for the
// curvature within each step (g_j = f_j − δ²f_j/12, so every step keeps the
// integral of the curve, not of its chord), and that function's principal
// value integral is exact: a sum over the grid of hat functions whose
// integrals against 1/(x − E) form one Toeplitz and, for the mirrored half
// 1/(x + E), one Hankel kernel, both applied by one real FFT of N = 2·GRID_N
// points with no wrap-around. Below the first grid energy eps2 continues as a
// straight line to zero energy, above the last one as a power law fitted to the
// last two values, both integrated in closed form. Where eps2 bends sharply (a
// band gap where it starts as (E − Eg)², the joint of an Urbach tail) a local
// polynomial with the same jumps in slope and curvature is taken out of eps2
// and its transform added back in closed form, so that what the grid carries
// is smooth and its eps1 can be read between grid energies by a cubic.
#pragma once

#include <fftw3.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <span>

#include "core/result.hpp"
#include "materials/common.hpp"

namespace orvenna::materials::kk {

inline constexpr std::size_t GRID_N = 16384;
inline constexpr double GRID_MIN = 0.01;  // eV
inline constexpr double GRID_MAX = 80.0;  // eV

// The process-wide transform: r2c of N real points to N/2 + 1 bins and c2r
// back, both unnormalised, and the spectra of the two integration kernels.
// Built once, then only read.
struct KkPlan {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    std::size_t n = 0;
    core::vec<cplx> toeplitz;  // hats against 1/(x − E), by grid offset i − j
    core::vec<cplx> hankel;    // hats against 1/(x + E), by grid offset i + j
};

const KkPlan& plan();

// FFTW's planner is not thread-safe: every FFTW plan made in this process is
// made while holding this lock (executing a plan needs no lock).
std::mutex& fftw_planner_mutex();

// GRID_N energies from 0.01 to 80 eV inclusive in equal steps.
core::vec<double> energy_grid();

// eps1 on the grid from eps2 on the grid (exactly GRID_N values).
core::vec<double> kk_fft(View<double> eps2, double eps_inf);

// eps1 at an energy within the grid, by the cubic through the four nearest
// grid values; NaN for an energy outside it (a NaN energy included).
double grid_value(View<double> on_grid, double e);

// The range test of the target energies: every non-NaN one within the grid.
core::Status check_range(const core::vec<double>& energies);

// The bends of eps2 at a model's band edges. Each candidate energy well
// inside the grid is sampled four times on either side; the one-sided slopes
// and curvatures found there give a polynomial s(E) = (a1·t + a2·t²)(1 − t/W)⁴,
// t = E − edge, on [edge, edge + W], with the jumps eps2 has at the edge and
// smooth where it ends.
class EdgeTerms {
public:
    // The energies at which eps2 must be sampled (8 per usable candidate).
    static core::vec<double> sample_energies(std::span<const double> candidates);
    // `samples` holds eps2 at sample_energies(candidates), in that order.
    EdgeTerms(std::span<const double> candidates, View<double> samples);

    // Σ s(E): what is taken out of eps2 on the grid.
    double shape(double e) const;
    // Its Kramers-Kronig transform at E, added back to eps1.
    double transform(double e) const;
    bool empty() const { return edges_.empty(); }

private:
    struct Edge {
        double at = 0.0;
        std::array<double, 7> poly{};  // s in powers of t = E − at, constant term first
    };
    core::vec<Edge> edges_;
};

// A narrow absorption peak of a model: a Lorentz denominator
// (E² − E0²)² + C²E² in its eps2.
struct Peak {
    double e0, c;
};
// The peaks of an oscillator table whose rows hold E0 and C in the given
// columns, peak k from row k (none when the table lacks a column).
core::vec<Peak> peaks_of(const Table& osc, std::size_t e0_col, std::size_t c_col);

// The narrow peaks of eps2 (C below SHARP_PEAK), which the grid would resolve
// too coarsely. With L(E) = 1/(E0² − E² − iCE) and a broad M(E) = 1/(E0² −
// E² − iΓE), Γ = max(2·E0, 1 eV), both analytic in the upper half-plane,
// F(E) = α·L + β·(E²·(L − (C/Γ)·M) + 1 − C/Γ) vanishes at infinity (as 1/E³
// in its imaginary part, like eps2), so Re F is the Kramers-Kronig transform
// of Im F exactly. α and β match the peak's own share of eps2 divided by
// Im L, a smooth function near E0, in value and slope there (two samples);
// Im F is taken out of eps2 on the grid, leaving what varies slowly, and
// Re F is added back.
inline constexpr double SHARP_PEAK = 1.0;  // eV
class PeakTerms {
public:
    // The energies at which eps2 must be sampled (2 per usable peak).
    static core::vec<double> sample_energies(std::span<const Peak> peaks);
    // `samples` holds eps2 at sample_energies(peaks), in that order.
    PeakTerms(std::span<const Peak> peaks, View<double> samples);

    double shape(double e) const;      // Σ Im F(E)
    double transform(double e) const;  // Σ Re F(E)
    bool empty() const { return terms_.empty(); }

private:
    struct Term {
        double e0, c, gamma, alpha, beta;
    };
    core::vec<Term> terms_;
};

// `eps2_of(energies)` is the model's eps2; `eps2_of_peak(k, energies)` the
// share of it that peak k brings (its own oscillator), so that the other
// oscillators do not enter the fit of that peak.
template <class Eps2, class PeakEps2>
core::Result<core::vec<cplx>> evaluate(View<double> wavelength_nm, double eps_inf, std::span<const double> edges,
                                       std::span<const Peak> peaks, Eps2&& eps2_of, PeakEps2&& eps2_of_peak) {
    const core::vec<double> grid = energy_grid();
    core::vec<double> eps2_grid = eps2_of(grid);
    const core::vec<double> probes = EdgeTerms::sample_energies(edges);
    const EdgeTerms bends(edges, probes.empty() ? core::vec<double>() : eps2_of(probes));
    if (!bends.empty())
        for (std::size_t j = 0; j < GRID_N; ++j) eps2_grid[j] -= bends.shape(grid[j]);
    core::vec<double> peak_samples;
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        const core::vec<double> at = PeakTerms::sample_energies(peaks.subspan(k, 1));
        if (at.empty()) continue;
        const core::vec<double> v = eps2_of_peak(k, at);
        peak_samples.insert(peak_samples.end(), v.begin(), v.end());
    }
    const PeakTerms sharp(peaks, peak_samples);
    if (!sharp.empty())
        for (std::size_t j = 0; j < GRID_N; ++j) eps2_grid[j] -= sharp.shape(grid[j]);
    // The transform alone is read between grid energies (eps_inf added after),
    // so that eps2 = 0 gives eps_inf exactly.
    const core::vec<double> transform_grid = kk_fft(eps2_grid, 0.0);

    const std::size_t n = wavelength_nm.size();
    core::vec<double> energies(n);
    for (std::size_t i = 0; i < n; ++i) energies[i] = HC / wavelength_nm[i];
    if (auto ok = check_range(energies); !ok) return core::fail(std::move(ok.error()));

    const core::vec<double> eps2 = eps2_of(energies);
    core::vec<cplx> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double e = energies[i];
        // A NaN energy gives a NaN eps1 of one sign (the sign of a NaN sum
        // is the compiler's choice, and sqrt_eps reads it).
        if (std::isnan(e)) {
            out[i] = sqrt_eps(cplx(std::numeric_limits<double>::quiet_NaN(), eps2[i]));
            continue;
        }
        double eps1 = eps_inf + (grid_value(transform_grid, e) + (bends.empty() ? 0.0 : bends.transform(e)));
        if (!sharp.empty()) eps1 += sharp.transform(e);
        out[i] = sqrt_eps(cplx(eps1, eps2[i]));
    }
    return out;
}

}  // namespace orvenna::materials::kk
