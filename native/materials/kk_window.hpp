// Local refinement of the Kramers-Kronig transform around narrow features of
// eps2 (an absorption peak a few hundredths of an eV wide beside a band gap,
// a steep edge, an Urbach tail), which the global energy grid samples too
// coarsely, and in the band near zero energy.
//
// A smooth partition of unity splits the residual f (eps2 less the terms
// added back in closed form; f = Σ_r f_r − Q over the model's rows r, Q the
// shared closed-form terms). Each window k has a bump b_k: 1 over its core
// around the feature, falling to 0 over a taper at either end by a smooth
// step with three continuous derivatives. A shared window (a band edge, a
// feature of every row) takes f; a row's own window (a peak of that row)
// takes only f_r, so that its work does not grow with the number of rows.
// With U_S = 1 − Π(1 − b_s) over the shared windows and U_r likewise over
// row r's windows:
//   shared window s:  f·b_s·U_S/Σ b_s
//   row window k:     f_r·(1 − U_S)·b_k·U_r/Σ_{r's} b
//   low band:         (f − Σ_r f_r·U_r)·(1 − U_S)·b_low
//   global grid:      (f − Σ_r f_r·U_r)·(1 − U_S)·(1 − b_low)
// which add up to f, each smooth at its own scale. A window nested inside
// window k (around a feature too narrow for k's steps) takes b·(k's share)
// from it, k keeping (1 − b)·(its share); one that would reach below k's
// lower end starts there with no lower taper (b = 1 up to its upper taper),
// k's share vanishing smoothly at that end. f·w_k is sampled on a
// fine grid of FINE_STEPS steps across window k (a quarter of them where
// what it takes is smooth on the global grid's scale). Its transform
//   (1/π)[P∫ f·w/(x − E) dx + ∫ f·w/(x + E) dx]
// is taken
// - near the window (|E − c| < 2.5ρ, c the centre, ρ the half-width) at the
//   fine nodes by Maclaurin's rule P∫ f(x)/(x − x_i) dx ≈ Σ_{j − i odd} 2f_j/(j − i)
//   (exact to all orders for a smooth f that vanishes smoothly at both ends,
//   unlike a piecewise-linear f, whose error at the nodes is of third order
//   in step/width), one Toeplitz product by a real FFT, read between fine
//   nodes by a cubic;
// - farther out from the moments of f·w about c:
//   1/(x − E) = −Σ (x − c)^k/(E − c)^(k+1), converging at least as fast as
//   0.4^k there;
// - the mirrored half from the same moments,
//   1/(x + E) = Σ (−1)^k (x − c)^k/(E + c)^(k+1), where they converge at
//   least as fast as 2^−k (E + c ≥ 2ρ: always for a window with ρ ≤ c/2),
//   else, below that in a window reaching nearer zero energy than its
//   half-width, by the trapezoid rule at the fine nodes, 1/(x + E) being
//   smooth there on the scale of the window's lower end.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>

#include "materials/common.hpp"

namespace orvenna::materials::kk {

// A place where eps2 changes on a short scale: its energy and width (eV),
// the width below which the global grid needs a window there, and the row
// whose own share of eps2 changes there (SHARED: the sum of all rows).
inline constexpr std::size_t SHARED = static_cast<std::size_t>(-1);
struct Feature {
    double at, width, narrow;
    std::size_t row = SHARED;
};
// A peak of width C beside a band edge bends eps2 in ways the grid's edge and
// peak terms follow only when C is wide; a steep rise without a peak (an
// Urbach tail, a softplus edge) only when it spans fewer than ten grid steps.
inline constexpr double NARROW_PEAK = 0.35;  // eV
inline constexpr double NARROW_RISE = 0.05;  // eV
// A stretch of eps2 that changes on the scale of its own length (between a
// narrow peak and a band edge): one shared window's core covers it.
struct Stretch {
    double from, to;
};
// A bend of eps2, the width over which the edge terms take it out, and the
// step of the samples that find its jumps (at most 1e-5 eV; less beside a
// narrower peak, whose sides would otherwise enter the one-sided
// derivatives).
// `held`: the width ends inside a shared window's core, whose fine steps
// follow the polynomial however fast it varies.
struct Bend {
    double at, width, probe = 1e-5;
    bool held = false;
};

// The band below LOW_CORE eV, where eps2 changes on the scale of E itself
// (a band gap of a few hundredths of an eV, an Urbach tail, an oscillator
// near zero energy), sampled on a logarithmic grid: in t = ln x,
//   (2/π) P∫₀^∞ x·f(x)/(x² − E²) dx = (2/π) P∫ f(eᵗ)·K(t − s) dt,  s = ln E,
// K(u) = 1/(1 − e^(−2u)) = 1/(2u) + K_r(u), K_r analytic for |Im u| < π: a
// convolution, with the mirrored half inside K. Maclaurin's rule takes the
// 1/(2u) part and the trapezoid rule K_r, one Toeplitz product by a real FFT
// whose outputs run on to 2·LOW_TOP; beyond that, moments of f in x².
// The window takes all of eps2 below LOW_CORE and hands it to the global grid
// by LOW_TOP; at its foot, LOW_FOOT, it ends smoothly over one unit of t,
// and what lies below is taken as flat (its transform, of order
// f·LOW_FOOT²/E², then has a closed form).
class LogWindow {
public:
    static constexpr double LOW_FOOT = 1e-6;  // eV
    static constexpr double LOW_CORE = 0.5;   // eV
    static constexpr double LOW_TOP = 1.5;    // eV
    static constexpr std::size_t NODES = 8192;
    static constexpr std::size_t MOMENTS = 28;

    // Its bump: 1 below LOW_CORE, 0 from LOW_TOP on (the foot is not part of it).
    static double bump(double e);
    // The nodes x_j = LOW_FOOT·exp(j·Δ), j = 0 … NODES (the last at LOW_TOP).
    static const core::vec<double>& sample_energies();
    // `share` holds the window's share of eps2 at sample_energies().
    void build(View<double> share);
    double transform(double e) const;

private:
    core::vec<double> out_;                 // (π/2)·eps1 share at nodes 0 … NODES + reach
    std::array<double, MOMENTS> moment_{};  // Δ·Σ f_j (x_j/LOW_TOP)^(2k+2)
    double foot_ = 0.0;                     // f·μ of what the foot leaves out
};

class FineWindows {
public:
    // Windows for the features narrower than the grid resolves well, and for
    // the stretches. A band edge near such a window gets a shared window of
    // its own, so that no bend of eps2 falls into a taper or into a row's
    // window.
    // Without `low_band` (eps2 vanishes over the whole low band, so what the
    // grid carries there is smooth on its own scale) the global grid keeps
    // that band and no logarithmic window is built.
    // `bends_near` are the band edges beside narrow peaks, each with its
    // nearest peak as a feature at their middle as wide as their distance.
    // `grid_height(j)`, when given, is |f| at the global grid's point j (eps2
    // less the closed-form terms known so far): a taper where it runs higher
    // than TAPER_HEIGHT is lengthened (see taper_for).
    FineWindows(std::span<const Feature> features, std::span<const Stretch> stretches,
                std::span<const Feature> bends_near, std::span<const double> edges, bool low_band = true,
                std::function<double(std::size_t)> grid_height = {});

    // The edges as bends for the edge terms: an edge within a shared core
    // bends over a width that ends inside that core.
    core::vec<Bend> bends(std::span<const double> edges) const;

    // Where f is needed: the shared windows' fine nodes (steps + 1 each,
    // window after window), then the low band's nodes.
    core::vec<double> shared_energies() const;
    // Where a row's own f_r is needed: for each row with windows, their fine
    // nodes, then the low band's nodes and the points of `grid` (ascending)
    // that those windows span. Remembers the grid's points for grid_share.
    struct RowSamples {
        std::size_t row;
        core::vec<double> at;
    };
    core::vec<RowSamples> row_energies(View<double> grid);
    // f at the grid's points becomes the grid's share, in place; `rows`
    // holds f_r at row_energies(grid), in that order.
    void grid_share(View<double> grid, std::span<double> f, std::span<const core::vec<double>> rows) const;
    // Builds every window from f at shared_energies() and the rows' f_r
    // (of a model of `model_rows` rows).
    void build(View<double> shared, std::span<const core::vec<double>> rows, std::size_t model_rows);
    // The transform of the windowed shares at E (E in eV, within the grid).
    double transform(double e) const;

    static constexpr std::size_t FINE_STEPS = 4096;
    static constexpr std::size_t MOMENTS = 40;

private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    struct Window {
        // taper_lo is 0 for a nested window starting at its outer one's
        // lower end: its bump is 1 from there on.
        double lo, hi, c, rho, step;
        std::size_t steps;  // step = (hi − lo)/steps
        double taper_lo, taper_hi;
        std::size_t row;
        std::size_t parent = NONE;              // the window it refines, if any
        std::size_t depth = 0;                  // windows above it (0: none)
        core::vec<std::size_t> children;         // the windows refining it
        double bump(double e) const;
        double core_lo() const { return lo + taper_lo; }
        double core_hi() const { return hi - taper_hi; }
        // Whether [lo, hi] lies within the core, allowing for the rounding
        // of the cores' ends.
        bool holds(double lo, double hi) const;
        core::vec<double> near;               // P∫ f·w/(x − E) at fine nodes −(3/4)steps − 2 ...
        std::array<double, MOMENTS> moment{};  // ∫ f·w·((x − c)/ρ)^k dx
        // f·w·step at the fine nodes, for a window reaching nearer zero
        // energy than its half-width (ρ > c/2), where the moment series of
        // the mirrored half converges too slowly at the lowest energies.
        core::vec<double> mirror;
        core::vec<double> mirror_at;  // lo + j·step: the fine nodes' energies, for mirrored()
        bool low() const { return 2.0 * rho > c; }
        double mirrored(double e) const;  // ∫ f·w/(x + E) dx
        void append_nodes(core::vec<double>& at) const;  // its steps + 1 fine nodes
    };
    // A row with windows: which (those refining them apart), and the
    // low-band nodes and grid points they span.
    struct RowPlan {
        std::size_t row;
        core::vec<std::size_t> windows, nested;
        std::size_t low_first = 0, low_last = 0, grid_first = 0, grid_last = 0;
    };
    // The stages of the constructor: windows, and windows nested in them.
    void add_window(double at, double core, double taper, std::size_t row);
    std::size_t holder(double lo, double hi, std::size_t row) const;
    void nest(std::size_t outer, const Feature& f, std::size_t levels = 1);
    void add_shared_cores(std::span<const Feature> narrow, std::span<const Stretch> stretches);
    void add_feature_windows(std::span<const Feature> narrow);
    void add_edge_windows(std::span<const double> edges, std::span<const Feature> narrow,
                          std::span<const Feature> bends_near);
    void nest_in_nested(std::span<const Feature> narrow, std::span<const Feature> bends_near);
    void nest_low_ends();
    void coarsen_smooth(std::span<const Feature> narrow, bool taper_core);

    // The taper of a window of core half-width `core` around `at`, from the
    // given one and eps2 on the grid over where the tapers lie.
    double taper_for(double at, double core, double taper) const;
    // The same for a shared window, where a long taper over tall eps2 grows
    // faster (add_window's).
    double grown_taper(double at, double core, double taper) const;
    // The largest grid_height over the two tapers of such a window.
    double taper_height(double at, double core, double taper) const;
    // The largest grid_height over the grid's points from `from` to `to` (eV).
    double grid_max(double from, double to) const;

    std::function<double(std::size_t)> grid_height_;  // during construction only
    mutable core::vec<double> height_at_;              // its values formed so far (−1: not yet)
    core::vec<Window> windows_;
    core::vec<double> edges_;               // the band edges, which nested cores reach past
    core::vec<std::size_t> shared_;         // indices of the shared windows
    core::vec<std::size_t> shared_nested_;  // and of the windows refining them
    core::vec<RowPlan> rows_;
    std::unordered_map<std::size_t, std::size_t> plan_of_;  // rows_ index of each row with windows
    core::vec<double> low_at_;       // the low band's nodes (none without it)
    bool low_band_ = true;
    LogWindow low_;

    // 1 − Π(1 − b_j) and b_k·(that)/Σ b_j over the windows `ks`.
    double union_of(std::span<const std::size_t> ks, double e) const;
    double share_in(std::span<const std::size_t> ks, std::size_t k, double e) const;
    double shared_union(double e) const { return union_of(shared_, e); }  // U_S
    double row_union(const RowPlan& r, double e) const { return union_of(r.windows, e); }  // U_r
    // Window k's part at E of f there (f_r for a window of row `plan`).
    double weighted(std::size_t k, const RowPlan* plan, double f, double e) const;
    // The same before the windows refining k take theirs.
    double before_children(std::size_t k, const RowPlan* plan, double f, double e) const;
    // The fine nodes of the windows `ks`, and of a row's windows and those
    // refining them.
    std::size_t fine_count(std::span<const std::size_t> ks) const;
    std::size_t fine_count(const RowPlan& r) const;
    // Window w from its share f·w at its fine nodes.
    static void fill(Window& w, core::vec<double>& f);
};

}  // namespace orvenna::materials::kk
