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
// last two values, both integrated in closed form; what these continuations
// miss of the true eps2 beyond the grid is added from Gauss-Legendre rules
// (EndTerms). Where eps2 bends sharply (a band gap where it starts as
// (E − Eg)², the joint of an Urbach tail) a local polynomial with the same
// jumps in slope, curvature and third derivative is taken out of eps2 and its
// transform added back in closed form; an eps2 growing as 1/E towards zero
// energy is taken out likewise (ZeroPole), and so is the whole narrow part of
// each Lorentz peak (PeakTerms), however narrow. What is still too narrow for
// the grid (a peak beside a gap, a steep edge) is handed to fine windows, and
// everything below half an eV, where eps2 changes on the scale of E itself,
// to a window on a logarithmic grid (kk_window.hpp), through a smooth
// partition of unity. What the grid carries is then smooth, and its eps1 is
// read between grid energies by a cubic.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <span>

#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "materials/common.hpp"
#include "materials/kk_window.hpp"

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

// Grid indices first … last (inclusive; empty when last < first).
struct GridSpan {
    std::size_t first, last;
};
// The photon energies (eV) of the target wavelengths (nm) as the lookups and
// the range test see them: the lowest and highest that are not NaN, and the
// grid indices grid_value reads for those within the grid. One pass over the
// wavelengths, the call's poll asked before each piece of them (a stopped
// pass's range is not used).
struct TargetRange {
    double lo, hi;  // ±infinity for none
    GridSpan span;
};
TargetRange target_range(View<double> wavelength_nm);

// The same transform, without eps_inf and without the term −(2/π)·v0·ln E of
// the continuation's value v0 at zero energy (GridEnds): that term varies on
// the scale of E itself near the first grid energies, where a cubic through
// grid values cannot follow it, so a caller adds it at each energy. Only the
// values in `span` are formed (the others are 0).
core::vec<double> kk_fft_without_zero_log(View<double> eps2, GridSpan span);

// −F(u) = P∫ hat(t)/(t − u) dt for the unit hat on [−1, 1].
double hat_integral(double u);

// How kk_fft continues eps2 beyond the grid: below GRID_MIN a straight line
// from v0 at zero energy to the first value g0 (when either is non-zero);
// above GRID_MAX the power law g_last·(GRID_MAX/E)^decay (when eps2 is
// non-zero there), decay fitted to the last two values when that is faster
// than 1/E, else 2.
struct GridEnds {
    double v0 = 0.0, g0 = 0.0, g_last = 0.0, decay = 0.0;
    bool bottom = false, tail = false;
    double below(double e) const { return v0 + (g0 - v0) * (e / GRID_MIN); }
    double above(double e) const { return g_last * std::pow(GRID_MAX / e, decay); }
};
GridEnds grid_ends(View<double> eps2);

// Where eps2 changes on a short scale, for the rule above the grid: an
// energy and a width (eV).
struct Mark {
    double at, width;
};

// What the continuations miss: the transform of d = eps2 − continuation over
// (0, GRID_MIN) and (GRID_MAX, ∞), by Gauss-Legendre rules in u = √(E/GRID_MIN)
// and t = GRID_MAX/E (an eps2 growing like 1/E towards zero energy, or
// decaying like a power other than the fitted one, is then still integrated
// exactly), with d's linear part at the grid end integrated in closed form.
//
// Where eps2 changes above the grid on a scale the one rule over t ∈ (0, 1]
// does not resolve (a peak or a band edge centred above GRID_MAX, or the wing
// of one just below it), the rule above the grid becomes a composite one of
// panels graded about every such mark, each at most twice as long as its
// distance from the nearest one, marks close together sharing panels
// (refine_top). What eps2 holds there is then the model's own,
// whatever the continuation fitted at the grid's end.
class EndTerms {
public:
    static constexpr std::size_t NODES = 32;
    using Sampler = std::function<core::vec<double>(const core::vec<double>&)>;
    // The energies at which eps2 must be sampled (NODES + 2 per end in use).
    static core::vec<double> sample_energies(const GridEnds& ends);
    // `residual` holds what the grid carries (eps2 less the closed-form
    // terms) at sample_energies(ends), in that order.
    EndTerms(const GridEnds& ends, View<double> residual);
    // The composite rule above the grid where a mark needs it; `residual_at`
    // gives what the grid carries at any energies.
    void refine_top(const GridEnds& ends, std::span<const Mark> marks, const Sampler& residual_at);
    double transform(double e) const;
    bool empty() const { return bottom_.empty() && top_.empty(); }

private:
    struct Node {
        double x, w, d;  // bottom: energy; top: t = GRID_MAX/E
    };
    core::vec<Node> bottom_, top_;
    // The sum over top_ below SMOOTH_TOP·GRID_MAX, as a Chebyshev series in E
    // (empty: summed at each energy).
    static constexpr std::size_t CHEB = 40;
    static constexpr double SMOOTH_TOP = 0.9;
    core::vec<double> top_cheb_;
    double top_nodes(double e) const;
    void fit_top();
    static double clenshaw(const core::vec<double>& c, double e);
    double bottom_slope_ = 0.0, top_slope_ = 0.0;
};

// eps1 at an energy within the grid, by the cubic through the four nearest
// grid values; NaN for an energy outside it (a NaN energy included).
double grid_value(View<double> on_grid, double e);

// The range test of the target energies: every non-NaN one within the grid.
core::Status check_range(const TargetRange& targets);

// The grid's error on a bend's polynomial (about a tenth of step⁴·max|s⁗|)
// above which its edge gets a shared window.
inline constexpr double BEND_UNRESOLVED = 4e-4;

// The bends of eps2 at a model's band edges. Each candidate energy well
// inside the grid is sampled four times on either side; the one-sided slopes
// curvatures and third derivatives found there give a polynomial
// s(E) = (a1·t + a2·t² + a3·t³)(1 − t/W)⁴, t = E − edge, on [edge, edge + W],
// with the jumps eps2 has at the edge and smooth where it ends. W is 0.5 eV, or less for an edge inside a fine window,
// so that the polynomial ends within the window's core. An edge whose
// polynomial the grid's steps cannot follow gets a shared window over it
// (unresolved).
class EdgeTerms {
public:
    static constexpr std::size_t POLY = 8;  // coefficients of s, degree 7
    // The energies at which eps2 must be sampled (8 per usable candidate).
    static core::vec<double> sample_energies(std::span<const Bend> candidates);
    // `samples` holds eps2 at sample_energies(candidates), in that order.
    EdgeTerms(std::span<const Bend> candidates, View<double> samples);

    // Σ s(E): what is taken out of eps2 on the grid.
    double shape(double e) const;
    // Its Kramers-Kronig transform at E, added back to eps1.
    double transform(double e) const;
    bool empty() const { return edges_.empty(); }
    // The bends outside every shared core whose s varies too fast for the
    // grid's steps (the Taylor terms of a sharp joint, an Urbach tail of
    // a tenth of an eV meeting eps2 of tens, grow as t³ before the cut
    // brings them down over W): each as the stretch from its edge to the
    // end of s, for a shared window over it. `low_band`: the low band takes
    // eps2 below LogWindow::LOW_TOP.
    core::vec<Stretch> unresolved(bool low_band) const;

private:
    struct Edge {
        double at = 0.0, width = 0.0;
        bool held = false;
        std::array<double, POLY> poly{};  // s in powers of t = E − at, constant term first
    };
    core::vec<Edge> edges_;
};

// An eps2 that grows as K/E towards zero energy (the Urbach tail of a
// Cody-Lorentz model, (Et/E)·exp((E − Et)/Eu)): the grid cannot follow it
// near its first energy. φ(E) = K/(E·(1 + (E/a)²)) is taken out of eps2 and
// its transform added back in closed form: with
// 1/((x² − E²)(1 + x²/a²)) = a²/(a² + E²)·(1/(x² − E²) − 1/(x² + a²)),
// P∫₀^∞ dx/(x² − E²) = 0 and ∫₀^∞ dx/(x² + a²) = π/(2a),
// (2/π) P∫₀^∞ x·φ(x)/(x² − E²) dx = −K·a/(a² + E²).
// K is read from x·eps2(x) at two energies far below the grid, and kept only
// when those agree (a pole), not when they grow with x (no pole).
class ZeroPole {
public:
    static constexpr std::array<double, 2> SAMPLES{1e-6, 2e-6};  // eV
    static constexpr double WIDTH = 0.1;                           // a, eV
    // `samples` holds eps2 at SAMPLES.
    explicit ZeroPole(View<double> samples);
    bool empty() const { return k_ == 0.0; }
    double shape(double e) const { return k_ / (e * (1.0 + (e / WIDTH) * (e / WIDTH))); }
    double transform(double e) const { return -k_ * WIDTH / (WIDTH * WIDTH + e * e); }

private:
    double k_ = 0.0;
};

// A narrow absorption peak of a model: a Lorentz denominator
// (E² − E0²)² + C²E² in its eps2.
struct Peak {
    double e0, c;
};
// The peaks of an oscillator table whose rows hold E0 and C in the given
// columns, peak k from row k (none when the table lacks a column).
core::vec<Peak> peaks_of(const Table& osc, std::size_t e0_col, std::size_t c_col);
// The marks of a model for the rule above the grid: its band edges (where
// eps2 bends within a thousandth of an eV), its features and its peaks.
core::vec<Mark> marks_of(std::span<const double> edges, std::span<const Feature> features, std::span<const Peak> peaks);

// The narrow peaks of eps2 (C below SHARP_PEAK), which the grid would resolve
// too coarsely. A peak's own share of eps2 is g·Im L with L(E) = 1/(E0² − E²
// − iCE) and g smooth about E0; the narrow part of g·L is that of g(p)·L at
// the pole p = ω − iC/2 of L in the lower half-plane (ω = √(E0² − C²/4)),
// and what is left, (g − g(p))·L, is as smooth as g. With a broad
// M(E) = 1/(E0² − E² − iΓE), Γ = max(2·E0, 1 eV), both analytic in the upper
// half-plane, F(E) = α·L + β·(E²·(L − (C/Γ)·M) + 1 − C/Γ) vanishes at
// infinity (as 1/E³ in its imaginary part, like eps2), so Re F is the
// Kramers-Kronig transform of Im F exactly; α + β·p² = g(p) gives it that
// pole. g(p) is the polynomial through g at E0 + j·C/2, j = −3 … 3, taken at
// p; it is settled when the polynomial through the inner five agrees with
// it, i.e. g is smooth over the samples (no band edge among them). Im F is
// taken out of eps2 on the grid, Re F added back.
inline constexpr double SHARP_PEAK = 1.0;  // eV
// A narrow peak closer than this to a band edge puts both in one window.
inline constexpr double NEAR_EDGE = 0.3;  // eV
// A band edge within this many widths of a narrow peak finds its jumps from
// samples PROBES_PER_WIDTH to the peak's width.
inline constexpr double PROBE_REACH = 20.0;
inline constexpr double PROBES_PER_WIDTH = 100.0;
class PeakTerms {
public:
    static constexpr std::size_t SAMPLES = 7;
    // The energies at which a peak's own share of eps2 must be sampled
    // (SAMPLES, or none for a peak too wide or too close to zero energy).
    static core::vec<double> sample_energies(const Peak& p);
    // `samples[k]` holds peak k's share at sample_energies(peaks[k]).
    PeakTerms(std::span<const Peak> peaks, std::span<const core::vec<double>> samples);

    double shape(double e) const;      // Σ Im F(E)
    double shape_of(std::size_t k, double e) const { return terms_[k].shape(e); }  // Im F of peak k
    double transform(double e) const;  // Σ Re F(E)
    bool empty() const { return packed_.c.empty(); }
    // Whether peak k's term holds its whole narrow part (or it has none).
    bool settled(std::size_t k) const { return !terms_[k].present || terms_[k].settled; }

private:
    struct Term {
        double e0 = 0.0, c = 0.0, gamma = 0.0, alpha = 0.0, beta = 0.0;
        bool present = false, settled = true;
        double shape(double e) const;
    };
    core::vec<Term> terms_;  // one per peak, in order
    // The terms present, field by field, for the sums over many peaks.
    struct Packed {
        core::vec<double> e0sq, csq, gsq, c, alpha, beta, ratio;
    } packed_;
    void pack();
};

// The grid's rule errs on a feature of width w and height h (eps2 within
// three widths of it) by about h·(step/w)⁴: the width below which a feature
// needs a window grows as (h/NARROW_HEIGHT)^(1/4), up to four times (a peak a
// few tenths of an eV wide beside a band gap, an Urbach tail or a Cody factor
// where eps2 runs to hundreds). Only from HEIGHT_FROM on: below it the low
// band's logarithmic steps take all of eps2, fine enough for such a feature.
// The rule is linear in eps2, so the error a row's feature adds is set by
// that row's own share: a row's feature is measured by the row's eps2, a
// shared one by the sum of the rows (with many rows the sum would grow with
// their number, and windows with it, for the same error per feature).
inline constexpr double NARROW_HEIGHT = 5.0;
inline constexpr double HEIGHT_FROM = LogWindow::LOW_CORE;  // eV
// The grid points whose eps2 sets a feature's height (empty where its
// threshold does not depend on the height).
GridSpan height_span(const Feature& f);
// The threshold of a feature whose eps2 over height_span(f) peaks at `height` (in modulus).
double narrow_for_height(const Feature& f, double height);
// The largest |v| of the values (0 for none).
double height_of(View<double> values);

// The stages of evaluate that do not call the model.
// The features that may need fine windows: the model's own, and each peak
// whose term could not be settled (for its row's own window), each with the
// base width below which it does.
core::vec<Feature> window_candidates(std::span<const Feature> features, std::span<const Peak> peaks,
                                     const PeakTerms& sharp);
// Beside each band edge, the narrow peaks within NEAR_EDGE of it: the
// stretch from the edge to the farthest (one shared core over them all),
// and the edge's bend on the scale of its distance from the nearest (of that
// peak's width where it sits on the edge), as a feature at their middle.
struct EdgeCompanions {
    core::vec<Stretch> stretches;
    core::vec<Feature> bends_near;
};
EdgeCompanions edge_companions(std::span<const double> edges, std::span<const Peak> peaks);
// The edges as the edge terms take them: their widths from the windows;
// beside a peak narrower than a thousandth of an eV the probes sit a
// hundredth of its width apart.
core::vec<Bend> edge_bends(const FineWindows& windows, std::span<const double> edges, std::span<const Peak> peaks);
// eps1 at an energy from the parts: the grid's transform read there (without
// eps_inf and the zero-energy logarithm), the closed-form terms, the windows
// and the ends beyond the grid, added in that order.
struct Eps1Parts {
    double eps_inf;
    const core::vec<double>& grid;
    const EdgeTerms& bends;
    const PeakTerms& sharp;
    const FineWindows& windows;
    const EndTerms& beyond;
    const ZeroPole& pole;
    double zero_log;  // −(2/π)·v0 of the grid's continuation to zero energy
    double at(double e) const;
};

// The closed-form terms added back, as eps2 they take out of it wherever it
// is sampled (all of them from the sum of the rows).
struct ClosedForm {
    const EdgeTerms& bends;
    const PeakTerms& sharp;
    const ZeroPole& pole;
    bool has_bends = !bends.empty(), has_peaks = !sharp.empty(), has_pole = !pole.empty();
    double shape(double e) const {
        double s = 0.0;
        if (has_bends) s += bends.shape(e);
        if (has_peaks) s += sharp.shape(e);
        if (has_pole) s += pole.shape(e);
        return s;
    }
};
// The targets' cost in eps2 and eps1 grows with the rows of the model: a
// piece of targets between two polls of the call holds about this many
// target-rows (a piece of ubf_nk's two rows runs for a tenth of a
// millisecond, one target of 100,000 rows for about one).
inline constexpr std::size_t TARGET_PIECE = 1024;
// The targets taken a piece at a time: piece p holds targets
// [p·size, min(n, (p + 1)·size)).
struct TargetPieces {
    std::size_t size, count;
    explicit TargetPieces(std::size_t n, std::size_t rows)
        : size(std::max<std::size_t>(1, TARGET_PIECE / (rows + 1))), count((n + size - 1) / size) {}
};

// The candidates with the width below which they need a window set by their
// height: a shared feature's from `eps2_grid` (eps2 on `grid`), a row's from
// that row's own share of eps2 (`eps2_of_peak`) at the same grid points.
template <class PeakEps2>
core::vec<Feature> window_features(std::span<const Feature> features, std::span<const Peak> peaks,
                                   const PeakTerms& sharp, const core::vec<double>& grid, View<double> eps2_grid,
                                   PeakEps2& eps2_of_peak) {
    core::vec<Feature> narrow = window_candidates(features, peaks, sharp);
    // Many rows take a while: the call's poll is asked every so many grid
    // points read (a stopped call's features are not used).
    core::interrupt::PollCounter poll;
    for (Feature& f : narrow) {
        const GridSpan s = height_span(f);
        if (s.last < s.first) continue;
        const std::size_t n = s.last - s.first + 1;
        if (poll.requested(n)) break;
        double height = 0.0;
        if (f.row == SHARED) {
            height = height_of(View<double>(&eps2_grid[s.first], n, eps2_grid.stride));
        } else {
            const auto from = grid.begin() + static_cast<std::ptrdiff_t>(s.first);
            height = height_of(eps2_of_peak(f.row, core::vec<double>(from, from + static_cast<std::ptrdiff_t>(n))));
        }
        f.narrow = narrow_for_height(f, height);
    }
    return narrow;
}

// Each peak's term, fitted to its own row's share of eps2 (`eps2_of_peak`).
// The call's poll is asked every so many samples; a stopped call gets no
// terms (and must not read them).
template <class PeakEps2>
PeakTerms peak_terms(std::span<const Peak> peaks, PeakEps2& eps2_of_peak) {
    core::vec<core::vec<double>> peak_samples(peaks.size());
    core::interrupt::PollCounter poll;
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        if (poll.requested(PeakTerms::SAMPLES)) return PeakTerms({}, {});
        const core::vec<double> at = PeakTerms::sample_energies(peaks[k]);
        if (!at.empty()) peak_samples[k] = eps2_of_peak(k, at);
    }
    return PeakTerms(peaks, peak_samples);
}

// The rows' own residuals where their windows need them: a row's share of
// eps2 less its own peak term, at windows.row_energies(grid).
template <class PeakEps2>
core::vec<core::vec<double>> row_residuals_of(FineWindows& windows, const core::vec<double>& grid,
                                              const PeakTerms& sharp, std::size_t rows, PeakEps2& eps2_of_peak) {
    const auto row_requests = windows.row_energies(grid);
    core::vec<core::vec<double>> out(row_requests.size());
    parallel_for_rows(rows, row_requests.size(), 2, [&](std::size_t i) {
        // A row's window is some hundreds of energies: the poll is asked
        // before each (a stopped call's residuals are not used).
        if (core::interrupt::requested()) return;
        const auto& [row, at] = row_requests[i];
        core::vec<double> r = eps2_of_peak(row, at);
        for (std::size_t j = 0; j < at.size(); ++j) r[j] -= sharp.shape_of(row, at[j]);
        out[i] = std::move(r);
    });
    return out;
}

// `eps2_of(energies)` is the model's eps2; `eps2_of_peak(k, energies)` the
// share of it that row k brings (its own oscillator, and peak k), so that the
// other rows do not enter the fit of that peak nor that row's windows.
//
// `edges` are where eps2 bends (a jump in slope or curvature); `features`
// where it changes over a short width without a bend (a steep band edge, an
// Urbach tail); the peaks are features of width C as well. eps2 is exactly 0
// at every energy below `zero_below` (0 when the model cannot tell).
template <class Eps2, class PeakEps2>
core::Result<core::vec<cplx>> evaluate(View<double> wavelength_nm, double eps_inf, double zero_below,
                                       std::span<const double> edges,
                                       std::span<const Feature> features, std::span<const Peak> peaks,
                                       Eps2&& eps2_of, PeakEps2&& eps2_of_peak) {
    const auto interrupted = [] { return core::fail(std::string(core::interrupt::kInterrupted)); };
    const core::vec<double> grid = energy_grid();
    core::vec<double> eps2_grid = eps2_of(grid);
    if (core::interrupt::stopped()) return interrupted();
    const ZeroPole pole(eps2_of(core::vec<double>(ZeroPole::SAMPLES.begin(), ZeroPole::SAMPLES.end())));
    const PeakTerms sharp = peak_terms(peaks, eps2_of_peak);
    if (core::interrupt::stopped()) return interrupted();
    // Narrow features, and the band edges beside them, go to fine windows: a
    // peak whose term could not be settled to one of its row's own, a
    // settled narrow peak near a band edge (where eps2 changes on the scale
    // of their distance) to a shared window over both.
    const core::vec<Feature> narrow = window_features(features, peaks, sharp, grid, eps2_grid, eps2_of_peak);
    if (core::interrupt::stopped()) return interrupted();
    const EdgeCompanions beside = edge_companions(edges, peaks);
    // The band near zero energy needs a window of its own only where eps2
    // lives in it.
    const auto grid_height = [&](std::size_t j) {
        // Each height sums every peak's term: with many peaks the call's
        // poll is asked with each (a stopped call's windows are not used).
        if (stop_requested(peaks.size())) return 0.0;
        double f = eps2_grid[j];
        if (!sharp.empty()) f -= sharp.shape(grid[j]);
        if (!pole.empty()) f -= pole.shape(grid[j]);
        return std::fabs(f);
    };
    const bool low_band = !(zero_below >= LogWindow::LOW_TOP);
    FineWindows windows(narrow, beside.stretches, beside.bends_near, edges, low_band, grid_height);
    if (core::interrupt::stopped()) return interrupted();
    core::vec<Bend> grid_edges = edge_bends(windows, edges, peaks);
    core::vec<double> probes = EdgeTerms::sample_energies(grid_edges);
    core::vec<double> probe_eps2 = probes.empty() ? core::vec<double>() : eps2_of(probes);
    EdgeTerms bends(grid_edges, probe_eps2);
    // A bend whose polynomial the grid cannot follow gets a shared core over
    // it, and the edges their widths anew from the windows.
    if (const core::vec<Stretch> rough = bends.unresolved(low_band); !rough.empty()) {
        core::vec<Stretch> stretches = beside.stretches;
        stretches.insert(stretches.end(), rough.begin(), rough.end());
        windows = FineWindows(narrow, stretches, beside.bends_near, edges, low_band, grid_height);
        if (core::interrupt::stopped()) return interrupted();
        grid_edges = edge_bends(windows, edges, peaks);
        if (core::vec<double> again = EdgeTerms::sample_energies(grid_edges); again != probes) {
            probes = std::move(again);
            probe_eps2 = probes.empty() ? core::vec<double>() : eps2_of(probes);
        }
        bends = EdgeTerms(grid_edges, probe_eps2);
    }
    // The terms added back in closed form, taken out of eps2 wherever it is
    // sampled: all of them from the sum of the rows, a row's own peak term
    // from that row's share.
    const ClosedForm closed{bends, sharp, pole};
    // Those sums are worth sharing out only when there are many peaks.
    const std::size_t rows = peaks.size();
    const std::size_t shared_from = rows >= 16 ? PARALLEL_FROM : static_cast<std::size_t>(-1);
    auto residual_at = [&](const core::vec<double>& at) {
        core::vec<double> r = eps2_of(at);
        parallel_for_rows(rows, at.size(), shared_from, [&](std::size_t i) {
            if (!stop_requested(rows)) r[i] -= closed.shape(at[i]);
        });
        return r;
    };
    const core::vec<core::vec<double>> row_residuals = row_residuals_of(windows, grid, sharp, rows, eps2_of_peak);
    if (core::interrupt::stopped()) return interrupted();
    // What the grid carries: its share of the residual.
    parallel_for_rows(rows, GRID_N, shared_from, [&](std::size_t j) {
        if (!stop_requested(rows)) eps2_grid[j] -= closed.shape(grid[j]);
    });
    windows.grid_share(grid, eps2_grid, row_residuals);
    if (core::interrupt::stopped()) return interrupted();
    const GridEnds ends = grid_ends(eps2_grid);
    const core::vec<double> end_at = EndTerms::sample_energies(ends);
    EndTerms beyond(ends, end_at.empty() ? core::vec<double>() : residual_at(end_at));
    beyond.refine_top(ends, marks_of(edges, features, peaks), residual_at);
    // The transform alone is read between grid energies (eps_inf added after),
    // so that eps2 = 0 gives eps_inf exactly. The windows' own transforms are
    // independent of it and run beside it.
    // The target energies are known before the transform: only the grid
    // values their lookups read are finished.
    const std::size_t n = wavelength_nm.size();
    const TargetRange targets = target_range(wavelength_nm);
    if (core::interrupt::stopped()) return interrupted();
    core::vec<double> transform_grid;
    auto grid_part = [&] { transform_grid = kk_fft_without_zero_log(eps2_grid, targets.span); };
    auto window_part = [&] { windows.build(residual_at(windows.shared_energies()), row_residuals, rows); };
    if (rows >= MANY_ROWS)
        core::interrupt::join(grid_part, window_part);
    else
        core::pool::join(grid_part, window_part);
    if (core::interrupt::stopped()) return interrupted();
    const double zero_log = ends.bottom ? -2.0 * ends.v0 / std::numbers::pi : 0.0;

    if (auto ok = check_range(targets); !ok) return core::fail(std::move(ok.error()));

    const Eps1Parts parts{eps_inf, transform_grid, bends, sharp, windows, beyond, pole, zero_log};
    // eps2 at the targets a piece at a time, the call's poll asked before
    // each: the piece's energies and the model's eps2 at them alone (each
    // energy's value is its own, whatever energies share the call). From
    // PARALLEL_FROM targets on the pieces are shared out over the pool, below
    // it they run on the calling thread. The buffers' pages are first written
    // here, piece by piece.
    const TargetPieces pieces(n, rows);
    core::vec<double> eps2 = core::uninit_vec<double>(n);
    const std::size_t serial_below = n < PARALLEL_FROM ? static_cast<std::size_t>(-1) : 2;
    core::interrupt::parallel_chunks(pieces.count, serial_below, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) {
            if (core::interrupt::requested()) return;
            const std::size_t from = p * pieces.size, to = std::min(n, from + pieces.size);
            core::vec<double> energies(to - from);
            for (std::size_t i = from; i < to; ++i) energies[i - from] = HC / wavelength_nm[i];
            const core::vec<double> piece = eps2_of(energies);
            std::copy(piece.begin(), piece.end(), eps2.begin() + static_cast<std::ptrdiff_t>(from));
        }
    });
    if (core::interrupt::stopped()) return interrupted();
    // eps1 and n + ik per target on the calling thread, the poll asked before
    // each piece of targets as above (a target's eps1 sums the windows' and
    // closed-form terms: some microseconds).
    core::vec<cplx> out = core::uninit_vec<cplx>(n);
    core::interrupt::in_pieces(0, n, pieces.size, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const double e = HC / wavelength_nm[i];
            // A NaN energy gives a NaN eps1 of one sign (the sign of a NaN
            // sum is the compiler's choice, and sqrt_eps reads it).
            if (std::isnan(e)) {
                out[i] = sqrt_eps(cplx(std::numeric_limits<double>::quiet_NaN(), eps2[i]));
                continue;
            }
            out[i] = sqrt_eps(cplx(parts.at(e), eps2[i]));
        }
    });
    // eps2 at millions of targets takes milliseconds to give back: before
    // the call's last poll.
    core::vec<double>().swap(eps2);
    if (core::interrupt::requested()) return interrupted();
    return out;
}

}  // namespace orvenna::materials::kk
