#include "materials/kk_window.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <limits>
#include <mutex>
#include <numbers>
#include <unordered_map>

#include "core/interp.hpp"
#include "core/interrupt.hpp"
#include "core/math.hpp"
#include "materials/fft_buffer.hpp"
#include "materials/kk.hpp"

namespace orvenna::materials::kk {

namespace {

constexpr std::size_t M = FineWindows::FINE_STEPS;
// A window over eps2 smooth on the global grid's own scale takes M/COARSE
// steps (see coarsen_smooth).
constexpr std::size_t COARSE = 4;
// The near zone, |E − c| < NEAR·ρ, is read from fine nodes i = −(3/4)m − 2 …
// (7/4)m + 2 of a window of m steps; beyond it the moment series converges
// at least as fast as (1/NEAR)^k.
constexpr double NEAR = 2.5;
constexpr std::size_t near_first(std::size_t m) { return 3 * m / 4 + 2; }
constexpr std::size_t near_len(std::size_t m) { return 5 * m / 2 + 5; }
// The circular product: inputs at nodes 1 … m − 1, outputs at the near
// zone's nodes −near_first … near_len − near_first − 1, so offsets i − j
// within ±(7/4)m + 1; the kernel is kept for offsets below NF/2, and
// NF = 2^6·3^2·5^2 (for M steps; NF/COARSE = 2^4·3^2·5^2 for M/COARSE) is a
// size FFTW does fast just above twice that reach.
constexpr std::size_t NF = 14400;
constexpr bool holds_reach(std::size_t m, std::size_t nf) {
    return nf / 2 > near_first(m) + m - 1 && nf / 2 > near_len(m) - near_first(m) - 2 && nf > near_len(m);
}
static_assert(holds_reach(M, NF) && holds_reach(M / COARSE, NF / COARSE) && NF % COARSE == 0);
// Fine values are read between nodes by a polynomial through this many: a
// peak a few tens of fine steps wide is then read to 1e-8 of its height.
constexpr std::size_t LOOKUP = 8;

// A window's core, where it takes all of eps2, spans the feature ± (CORE_BASE
// + CORE_PER_WIDTH·width), the second part at most CORE_CAP (a feature that
// wide is smooth at the grid's scale beyond it); a taper of TAPER on either side hands eps2 back to
// the global grid over some two hundred grid steps, slowly enough that the
// grid's rule and its cubic lookup stay exact to their fourth order there
// even where eps2 runs to hundreds. Near zero energy the lower taper
// shrinks, down to TAPER_MIN (with the core), so that the window ends no
// lower than LOW_END of its core's lower end.
constexpr double CORE_BASE = 0.05;
constexpr double CORE_PER_WIDTH = 5.0;
constexpr double CORE_CAP = 0.3;
constexpr double TAPER = 1.0;
constexpr double TAPER_MIN = 0.1;
constexpr double LOW_TAPER_SHARE = 0.25;
constexpr double LOW_END = 1.0 / 3.0;
constexpr double TAPER_HEIGHT = 300.0;
// Up to eight times: eps2 of 3e5 (an oscillator of a few eV width just above
// a gap of a tenth of an eV) needs a taper of about 5.6 eV; one of 2 eV left
// errors of 1e-3 in eps1 over it.
constexpr double TAPER_GROWTH = 8.0;
// The h/T⁴ law holds while eps2 changes little across the taper. A taper grown
// beyond FOURTH_ROOT_TAPERS times its width spans eV, over which eps2 itself
// changes (a peak a few eV wide); its slope and curvature there, times the
// taper's third and second derivatives, then set the grid's error, which falls
// nearer T⁻³ than T⁻⁴. So beyond that (eps2 above 4800) the taper grows as the
// cube root of height/TAPER_HEIGHT instead, up to CUBE_ROOT_GROWTH times (eps2
// of 3e5): with eps2 of 1.4e5 over 0.7-6 eV the grid's error over tapers of
// 4.6 eV reached 2.2e-4 in eps1 (a tall broad UBF row just above an edge of
// 0.69 eV, where eps1 crosses zero at 4 eV), with the shared one 7.8 eV
// 5.1e-5. Only in a shared window, which hands the grid all of eps2: a row's
// own window hands it that row's share alone, which the height of all rows may
// overstate many times (with 128 broad UBF rows of eps2 up to 8000 together,
// their windows grown so, a call took 10-17% longer, eps1 the same to 3e-5 of
// the tolerance). And only where the window's lower taper, cut near zero
// energy, still spans COARSE_TAPER_STEPS of the longer window's steps: a
// longer window takes longer steps, and the window over a gap of 0.094 eV just
// below a towering broad Tauc-Lorentz peak, its lower taper of 0.029 eV
// crossed in 13 of them (22 before), was off by 1.9 times the tolerance at 1.1
// eV.
constexpr double FOURTH_ROOT_TAPERS = 2.0;
constexpr double CUBE_ROOT_GROWTH = 10.0;
// A window takes M/COARSE steps only where its lower taper, cut near zero
// energy to twice the window's distance from it or less, still spans
// COARSE_TAPER_STEPS of them: eps2 changes there on the scale of E, and on
// fewer steps the taper's bend and the mirrored half's 1/(x + E) leave
// errors of up to a tenth of the tolerance at 70 steps and far beyond it
// at 20 (a tall broad UBF row just above an edge of a few hundredths of an
// eV: 6e-3 in eps1 at 0.04 eV over a taper of 15 steps).
constexpr double COARSE_TAPER_STEPS = 80.0;
// A row's window cut near zero energy takes its lower taper T on steps set
// by its whole width; where eps2 of height h there gives h·(step/T)⁴ above
// LOW_END_ERROR, a window nested from its lower end takes it on finer steps,
// handing it back over LOW_END_STEPS outer steps or more (nest_low_ends).
constexpr double LOW_END_ERROR = 3e-5;
constexpr double LOW_END_STEPS = 128.0;
// The height of eps2 from which the low band's taper is covered by a window.
constexpr double LOW_BAND_HEIGHT = 50.0;
// The low band hands eps2 to the grid over LOW_TAPER (1 eV). A taper of
// width T over eps2 of height h costs the grid about h/T⁴: a window over the
// low band's taper is taken while the error of its own upper taper stays
// under COVER_SLACK times the error the band's taper would leave.
constexpr double LOW_TAPER = LogWindow::LOW_TOP - LogWindow::LOW_CORE;
constexpr double COVER_SLACK = 2.0;
// A feature narrower than NEST_STEPS steps of the window that takes it (a
// peak a few ten-thousandths of an eV wide on a band edge, whose term could
// not be settled) gets a window of its own inside that one, which it takes
// from it (the outer one keeps f·w·(1 − b) of its share f·w): a core of
// NEST_CORE widths and NEST_TAPER outer steps, and a taper of NEST_TAPER
// outer steps, over which the outer window's rule still holds to its order.
constexpr double NEST_STEPS = 16.0;
constexpr double NEST_CORE = 10.0;
constexpr double NEST_TAPER = 64.0;
// The levels of nesting a narrow feature, or a band edge beside a narrow
// peak, may take: windows nested in the same one split what they share, so
// each must be fine enough for all of it.
constexpr std::size_t NEST_LEVELS = 2;
// Moments summed per sweep of a window's nodes.
constexpr std::size_t MOMENT_BLOCK = 4;
// Slack in eV for a core that holds another up to the rounding of its ends.
constexpr double HELD_SLACK = 1e-9;

// A circular product by a fixed kernel: the r2c and c2r plans of n points
// and the kernel's spectrum. Built once per kernel, FFTW plans under the
// planner lock; executing them on new buffers needs no lock.
struct KernelPlan {
    std::size_t n = 0;
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    core::vec<cplx> kernel;

    // `fill(k)` writes the kernel's n values (zeroed before).
    template <class Fill>
    KernelPlan(std::size_t points, Fill&& fill) : n(points), kernel(points / 2 + 1) {
        RealBuf x = real_buffer(n);
        BinBuf X = bin_buffer(n / 2 + 1);
        {
            std::lock_guard<std::mutex> lock(fftw_planner_mutex());
            const int size = static_cast<int>(n);
            forward = fftw_plan_dft_r2c_1d(size, x.get(), X.get(), FFTW_ESTIMATE);
            inverse = fftw_plan_dft_c2r_1d(size, X.get(), x.get(), FFTW_ESTIMATE);
        }
        ORVENNA_INVARIANT(forward != nullptr && inverse != nullptr, msg::KK_PLAN);
        std::fill(x.get(), x.get() + n, 0.0);
        fill(x.get());
        fftw_execute_dft_r2c(forward, x.get(), X.get());
        for (std::size_t m = 0; m < kernel.size(); ++m) kernel[m] = cplx(X[m][0], X[m][1]);
    }

    // A buffer of n values for apply().
    RealBuf buffer() const {
        RealBuf x = real_buffer(n);
        std::fill(x.get(), x.get() + n, 0.0);
        return x;
    }
    // x ← (x ⊛ kernel)/n, in place.
    void apply(double* x) const {
        const std::size_t bins = n / 2 + 1;
        BinBuf X = bin_buffer(bins);
        fftw_execute_dft_r2c(forward, x, X.get());
        for (std::size_t m = 0; m < bins; ++m) {
            const cplx y = cplx(X[m][0], X[m][1]) * kernel[m];
            X[m][0] = y.real();
            X[m][1] = y.imag();
        }
        X[0][1] = 0.0;
        X[bins - 1][1] = 0.0;
        fftw_execute_dft_c2r(inverse, X.get(), x);
        const double inv_n = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) x[i] *= inv_n;
    }
};

// Maclaurin's rule: −2/d for odd d = i − j, 0 for even d, stored at d mod N.
template <std::size_t N>
const KernelPlan& maclaurin_plan() {
    static const KernelPlan plan(N, [](double* k) {
        for (std::size_t d = 1; d < N / 2; d += 2) {
            k[d] = -2.0 / static_cast<double>(d);
            k[N - d] = 2.0 / static_cast<double>(d);
        }
    });
    return plan;
}
// The product for a window of m steps (M or M/COARSE).
const KernelPlan& fine_plan(std::size_t m) { return m == M ? maclaurin_plan<NF>() : maclaurin_plan<NF / COARSE>(); }

// The step from 0 at t = 0 to 1 at t = 1 with three continuous derivatives,
// 35t⁴ − 84t⁵ + 70t⁶ − 20t⁷: among such steps the one whose fourth
// derivative, which sets the grid's error in the taper, stays smallest.
inline double smooth_step(double t) {
    if (t <= 0.0) return 0.0;
    if (t >= 1.0) return 1.0;
    const double t2 = t * t;
    return t2 * t2 * (35.0 + t * (-84.0 + t * (70.0 - 20.0 * t)));
}

// ---- the low band on a logarithmic grid ----

constexpr std::size_t LM = LogWindow::NODES;
// The step in t = ln x, and the outputs beyond the last node up to 2·LOW_TOP.
const double LOG_STEP = std::log(LogWindow::LOW_TOP / LogWindow::LOW_FOOT) / static_cast<double>(LM);
const std::size_t LOG_REACH = static_cast<std::size_t>(std::ceil(std::log(2.0) / LOG_STEP)) + 2;
// Inputs at 0 … LM, outputs at 0 … LM + LOG_REACH: the circular product
// holds offsets from −LM to LM + LOG_REACH without wrapping in LNF points
// (2^7·3^3·5, a size FFTW does fast; LOG_REACH is about 400).
constexpr std::size_t LNF = 17280;
static_assert(LNF > 2 * LM + 800);  // LOG_REACH is about 400

// K_r(u) = 1/(1 − e^(−2u)) − 1/(2u) = (1 + coth u)/2 − 1/(2u), by its series
// near 0, where the two terms of the closed form cancel.
double regular_kernel(double u) {
    if (std::fabs(u) < 0.05) {
        const double u2 = u * u;
        return 0.5 + u * (1.0 / 6.0 + u2 * (-1.0 / 90.0 + u2 * (1.0 / 945.0 - u2 / 9450.0)));
    }
    return -1.0 / std::expm1(-2.0 * u) - 0.5 / u;
}

// out_i = Σ_j f_j κ(j − i) with κ(d) = [d odd]/d + Δ·K_r(d·Δ) for d from
// −(LM + reach) to LM, stored at (i − j) mod LNF = (−d) mod LNF.
const KernelPlan& log_plan() {
    static const KernelPlan plan(LNF, [](double* k) {
        const auto reach = static_cast<std::ptrdiff_t>(LM + LOG_REACH);
        const auto size = static_cast<std::ptrdiff_t>(LNF);
        for (std::ptrdiff_t d = -reach; d <= static_cast<std::ptrdiff_t>(LM); ++d)
            k[static_cast<std::size_t>((size - d) % size)] =
                (d % 2 != 0 ? 1.0 / static_cast<double>(d) : 0.0) +
                LOG_STEP * regular_kernel(static_cast<double>(d) * LOG_STEP);
    });
    return plan;
}

}  // namespace

namespace {
// The edge terms' reach inside a window's core, as a share of the core.
constexpr double BEND_IN_CORE = 0.8;
// The edge terms' own reach elsewhere (eV), and at most this share of the
// edge's energy.
constexpr double BEND_WIDTH = 0.5;
constexpr double BEND_PER_ENERGY = 0.5;

// The lower taper of a window of core half-width `core` around `at` whose
// upper taper is `above`, cut near zero energy as add_window says (before
// its core shrinks).
double cut_below(double at, double core, double above) {
    const double room = 2.0 * at - 4.0 * core;
    if (!(above + 3.0 * above > room)) return above;
    return room >= 2.0 * above ? (room - above) / 3.0 : std::min(above, (1.0 - LOW_END) * (at - core));
}
}  // namespace

// A window of core half-width `core` and taper `taper` around `at`. Above
// it the global grid takes all of eps2, and the grid's error in a taper
// grows as the taper's width to the power −4: the upper taper is always
// whole. Near zero energy the lower one is cut: while that leaves it a third
// of the upper one or more, so that ρ ≤ c/2, i.e. hi ≤ 3·lo (above + 3·below
// ≤ room = 2·at − 4·core), and the moments of the mirrored half converge
// fast at every energy; nearer zero energy so that the window ends no lower
// than LOW_END of its core's lower end (below the window the low band takes
// most of eps2, on logarithmic steps fine at that scale). When that leaves
// it under TAPER_MIN, the core shrinks with it.
void FineWindows::add_window(double at, double core, double taper, std::size_t row) {
    taper = row == SHARED ? grown_taper(at, core, taper) : taper_for(at, core, taper);
    double below = cut_below(at, core, taper);
    const double above = taper;
    // Down in the low band, whose logarithmic steps take the rest of
    // eps2 around the window, the lower taper may shrink with the energy.
    const double taper_min = std::min(TAPER_MIN, LOW_TAPER_SHARE * at);
    if (!(below >= taper_min)) {
        // (1 − LOW_END)·(at − core) ≥ taper·shrink with core shrunk alike.
        const double shrink = std::min(1.0, (1.0 - LOW_END) * at / ((1.0 - LOW_END) * core + taper));
        core *= shrink;
        below = std::min(taper * shrink, (1.0 - LOW_END) * (at - core));
        if (!(below >= taper_min)) return;
    }
    const double lo = at - core - below, hi = at + core + above;
    if (lo <= GRID_MIN || hi >= GRID_MAX - 1.0) return;
    windows_.push_back({lo, hi, 0.5 * (lo + hi), 0.5 * (hi - lo), (hi - lo) / static_cast<double>(M), M, below,
                        above, row, NONE, 0, {}, {}, {}, {}, {}});
    if (row == SHARED) {
        shared_.push_back(windows_.size() - 1);
        return;
    }
    auto [it, fresh] = plan_of_.try_emplace(row, rows_.size());
    if (fresh) rows_.push_back(RowPlan{row, {}, {}});
    rows_[it->second].windows.push_back(windows_.size() - 1);
}

double FineWindows::grid_max(double from, double to) const {
    const double step = (GRID_MAX - GRID_MIN) / static_cast<double>(GRID_N - 1);
    auto index = [&](double e) {
        return static_cast<std::size_t>(std::clamp((e - GRID_MIN) / step, 0.0, static_cast<double>(GRID_N - 1)));
    };
    // Each point's height is formed once (the closed-form terms summed over
    // every row), however many windows' tapers cover it.
    if (height_at_.empty()) height_at_.assign(GRID_N, -1.0);
    double height = 0.0;
    for (std::size_t j = index(from), last = index(to); j <= last; ++j) {
        if (height_at_[j] < 0.0) height_at_[j] = grid_height_(j);
        height = std::max(height, height_at_[j]);
    }
    return height;
}

double FineWindows::taper_height(double at, double core, double taper) const {
    return std::max(grid_max(at - core - taper, at - core), grid_max(at + core, at + core + taper));
}

// The grid's error in a taper of width T over eps2 of height h is about
// h/T⁴ times a fixed small factor, within the tolerance up to TAPER_HEIGHT
// for T = TAPER: a taper where eps2 runs higher (outside the core, on either
// side) grows as (h/TAPER_HEIGHT)^(1/4), up to TAPER_GROWTH times.
double FineWindows::taper_for(double at, double core, double taper) const {
    if (!grid_height_) return taper;
    const double height = taper_height(at, core, taper);
    if (!(height > TAPER_HEIGHT)) return taper;
    return taper * std::min(TAPER_GROWTH, std::sqrt(std::sqrt(height / TAPER_HEIGHT)));
}

// A shared window's taper: taper_for's, and beyond FOURTH_ROOT_TAPERS times
// the taper the cube root of the height where the window allows it.
double FineWindows::grown_taper(double at, double core, double taper) const {
    const double fourth = taper_for(at, core, taper);
    if (!(fourth > FOURTH_ROOT_TAPERS * taper)) return fourth;
    const double cube = taper * std::min(CUBE_ROOT_GROWTH, std::cbrt(taper_height(at, core, taper) / TAPER_HEIGHT));
    const double below = cut_below(at, core, cube);
    const double lo = at - core - below, hi = at + core + cube;
    return below < COARSE_TAPER_STEPS * (hi - lo) / static_cast<double>(M) ? fourth : cube;
}

// A core well inside a shared core, or inside a core of the same row, is
// held by that window, which already takes all of it: the window, or NONE.
// The test allows for the rounding of the cores' ends (a stretch's core
// starts at its band edge less CORE_BASE, as the edge's own would; a shared
// feature's window holds the feature's core).
bool FineWindows::Window::holds(double from, double to) const {
    return from >= core_lo() - HELD_SLACK && to <= core_hi() + HELD_SLACK;
}

std::size_t FineWindows::holder(double lo, double hi, std::size_t row) const {
    auto holds = [&](std::size_t k) { return windows_[k].holds(lo, hi); };
    if (auto k = std::find_if(shared_.begin(), shared_.end(), holds); k != shared_.end()) return *k;
    const auto it = plan_of_.find(row);
    if (it == plan_of_.end()) return NONE;
    const auto& own = rows_[it->second].windows;
    const auto k = std::find_if(own.begin(), own.end(), holds);
    return k != own.end() ? *k : NONE;
}

// Inside window `outer`, a window of its own for a feature too narrow for
// it: a core of NEST_CORE widths and NEST_TAPER outer steps (the feature's
// far wings vary on the scale of their distance from it), and a taper of
// NEST_TAPER outer steps. With `levels` above one, a nested window whose
// steps are still too coarse for the feature (its tapers span many outer
// steps) gets one inside it in turn.
void FineWindows::nest(std::size_t outer, const Feature& f, std::size_t levels) {
    for (std::size_t level = 0; level < levels; ++level) {
        const Window& o = windows_[outer];
        const double taper = NEST_TAPER * o.step;
        double hi = f.at + NEST_CORE * f.width + 2.0 * taper;
        double lo = f.at - NEST_CORE * f.width - 2.0 * taper, below = taper;
        if (!(f.width < NEST_STEPS * o.step) || f.at - NEST_CORE * f.width < o.lo || hi > o.hi) return;
        // Reaching below the outer window's lower end (a window cut near
        // zero energy, whose whole upper taper makes its steps coarse, may
        // start a few hundredths of an eV below a narrow feature), it starts
        // there instead, with no lower taper: it takes all of the outer
        // window's share below its upper taper, a share that vanishes
        // smoothly at that end. The feature's NEST_CORE widths must lie
        // inside the outer window.
        if (lo < o.lo) lo = o.lo, below = 0.0;
        // A band edge within two tapers of its end (an Urbach joint a few
        // hundredths of an eV past a narrow peak's ten widths) would fall
        // into the taper of one nested window and the core of a sibling
        // nested in another outer window of other steps: the outer window
        // would keep a share of the edge's bend on its coarse steps, where the
        // bend's polynomial, ending within the sibling's core, spans only a
        // few of them. Its core reaches one taper past the edge instead.
        for (double e : edges_) {
            if (e > hi - 2.0 * taper && e < hi && e + 2.0 * taper <= o.hi) hi = e + 2.0 * taper;
            if (below > 0.0 && e < lo + 2.0 * taper && e > lo && e - 2.0 * taper >= o.lo) lo = e - 2.0 * taper;
        }
        const std::size_t k = windows_.size(), row = o.row, depth = o.depth + 1;
        windows_.push_back({lo, hi, 0.5 * (lo + hi), 0.5 * (hi - lo), (hi - lo) / static_cast<double>(M), M,
                            below, taper, row, outer, depth, {}, {}, {}, {}, {}});
        windows_[outer].children.push_back(k);
        if (row == SHARED)
            shared_nested_.push_back(k);
        else
            rows_[plan_of_.at(row)].nested.push_back(k);
        outer = k;
    }
}

namespace {
double core_of(const Feature& f) { return CORE_BASE + std::min(CORE_PER_WIDTH * f.width, CORE_CAP); }
}  // namespace

// Shared windows first, so that a row's feature inside a shared core is seen
// to be held; among them the widest cores first, stretches and shared
// features alike, so that a core another one holds (the stretch from a band
// edge to a narrow peak inside an Urbach joint's core, say) adds no window
// over the same energies.
void FineWindows::add_shared_cores(std::span<const Feature> narrow, std::span<const Stretch> stretches) {
    struct Core {
        double at, half;
    };
    core::vec<Core> shared_cores;
    for (const Stretch& s : stretches) shared_cores.push_back({0.5 * (s.from + s.to), 0.5 * (s.to - s.from) + CORE_BASE});
    for (const Feature& f : narrow)
        if (f.row == SHARED) shared_cores.push_back({f.at, core_of(f)});
    std::stable_sort(shared_cores.begin(), shared_cores.end(), [](const Core& a, const Core& b) { return a.half > b.half; });
    // Each core is tried against the shared windows so far: the call's poll
    // is asked every so many tries (a stopped call's windows are not used).
    core::interrupt::PollCounter poll;
    for (const Core& c : shared_cores) {
        if (poll.requested(shared_.size() + 1)) return;
        if (holder(c.at - c.half, c.at + c.half, SHARED) == NONE) add_window(c.at, c.half, TAPER, SHARED);
    }
}

// Then the rows' features, the widest cores first, so that those they hold
// add nothing; `narrow` is sorted so.
void FineWindows::add_feature_windows(std::span<const Feature> narrow) {
    // A model of many rows has as many features: the call's poll is asked
    // every so many (a stopped call's windows are not used).
    core::interrupt::PollCounter poll;
    for (const Feature& f : narrow) {
        // A window's set-up and its nesting in each shared window: some
        // dozen light visits.
        if (poll.requested(16 + shared_.size())) return;
        const double core = core_of(f);
        std::size_t outer = holder(f.at - core, f.at + core, f.row);
        // A shared feature has its window from add_shared_cores, whose core
        // may have shrunk near zero energy: it gets no second one (which
        // would miss the windows nested in the first).
        if (outer == NONE && f.row != SHARED) {
            const std::size_t before = windows_.size();
            add_window(f.at, core, TAPER, f.row);
            if (windows_.size() > before) outer = before;
        }
        // Every shared window over the feature takes a share of it, even
        // when the feature's own core reaches beyond theirs; the row's own
        // window takes none of it where a shared core does (U_S = 1).
        for (std::size_t s = 0, n = shared_.size(); s < n; ++s) nest(shared_[s], f, NEST_LEVELS);
        const double lo = f.at - NEST_CORE * f.width, hi = f.at + NEST_CORE * f.width;
        const bool covered = std::any_of(shared_.begin(), shared_.end(), [&](std::size_t k) {
            return lo >= windows_[k].core_lo() && hi <= windows_[k].core_hi();
        });
        if (!covered && outer != NONE && windows_[outer].row != SHARED) nest(outer, f, NEST_LEVELS);
    }
}

// An edge whose own window would meet a feature's window gets that window,
// unless it already lies well inside a shared core. Such a window takes all
// of eps2 in its core, the narrow features there included: they get their
// nested windows in it too.
void FineWindows::add_edge_windows(std::span<const double> edges, std::span<const Feature> narrow,
                                   std::span<const Feature> bends_near) {
    const std::size_t feature_windows = windows_.size();
    core::interrupt::PollCounter poll;
    for (double at : edges) {
        if (poll.requested(feature_windows + 1)) return;
        const double lo = at - CORE_BASE - TAPER, hi = at + CORE_BASE + TAPER;
        if (holder(at - CORE_BASE, at + CORE_BASE, SHARED) != NONE) continue;
        for (std::size_t k = 0; k < feature_windows; ++k)
            if (lo < windows_[k].hi && hi > windows_[k].lo) {
                const std::size_t before = windows_.size();
                add_window(at, CORE_BASE, TAPER, SHARED);
                if (windows_.size() == before) break;
                for (const Feature& f : bends_near) nest(before, f, NEST_LEVELS);
                for (const Feature& f : narrow) {
                    if (poll.requested()) return;
                    nest(before, f, NEST_LEVELS);
                }
                break;
            }
    }
}

// Windows nested in the same one split what they share: one nested for a
// band edge may span a narrow feature (or another edge's bend) whose own
// nested windows sit beside it, and take its share of that feature on steps
// too coarse for it. Such a window gets the feature's window nested inside
// it in turn, unless one of its children already holds it.
void FineWindows::nest_in_nested(std::span<const Feature> narrow, std::span<const Feature> bends_near) {
    for (std::size_t k = 0; k < windows_.size(); ++k) {
        if (windows_[k].parent == NONE) continue;
        for (std::span<const Feature> list : {bends_near, narrow})
            for (const Feature& f : list) {
                if (windows_[k].row != SHARED && f.row != windows_[k].row) continue;
                const double lo = f.at - NEST_CORE * f.width, hi = f.at + NEST_CORE * f.width;
                const auto& kids = windows_[k].children;
                if (std::any_of(kids.begin(), kids.end(), [&](std::size_t c) { return windows_[c].holds(lo, hi); }))
                    continue;
                nest(k, f);
            }
    }
}

// What the planner keeps: every stretch where eps2 (less the closed-form
// terms) changes faster than the steps that take it can follow lies in the
// core of a window with at least NEST_STEPS of its fine steps across the
// change (nested windows where an outer one is too coarse), and every taper
// lies where eps2 is smooth on the taper's own scale, long enough for the
// height it hands on (about height/width⁴ within the tolerance); so what
// each window and the grid take is smooth at their steps, and a bend's
// polynomial ends inside one core that holds it.
FineWindows::FineWindows(std::span<const Feature> features, std::span<const Stretch> stretches,
                         std::span<const Feature> bends_near, std::span<const double> edges, bool low_band,
                         std::function<double(std::size_t)> grid_height)
    : grid_height_(std::move(grid_height)), low_band_(low_band) {
    edges_.assign(edges.begin(), edges.end());
    core::vec<Feature> narrow;
    for (const Feature& f : features)
        if (f.width > 0.0 && f.width < f.narrow && std::isfinite(f.at)) narrow.push_back(f);
    // Where eps2 runs high across the low band's taper, the grid would take
    // it back over that taper's width, too short at such a height: a shared
    // core over the taper takes it, handing it back over a taper of its own,
    // where that taper's error (height/width⁴) is well below the band's.
    core::vec<Stretch> cores(stretches.begin(), stretches.end());
    bool taper_core = false;
    if (low_band_ && grid_height_) {
        const double band = grid_max(LogWindow::LOW_CORE, LogWindow::LOW_TOP);
        const double mid = 0.5 * (LogWindow::LOW_CORE + LogWindow::LOW_TOP);
        const double half = 0.5 * (LogWindow::LOW_TOP - LogWindow::LOW_CORE) + CORE_BASE;
        const double taper = taper_for(mid, half, TAPER), top = mid + half;
        const double cover_error = grid_max(top, top + taper) / (taper * taper * taper * taper);
        const double band_error = band / (LOW_TAPER * LOW_TAPER * LOW_TAPER * LOW_TAPER);
        taper_core = band > LOW_BAND_HEIGHT && cover_error < COVER_SLACK * band_error;
        if (taper_core) cores.push_back({LogWindow::LOW_CORE, LogWindow::LOW_TOP});
    }
    add_shared_cores(narrow, cores);
    if (core::interrupt::stopped()) return;
    // A band edge beside a narrow peak bends on the scale of the peak's
    // distance; shorter than a few steps of the windows over it, that gets a
    // nested window of its own in each (and one inside that where its steps
    // are still too coarse).
    for (const Feature& f : bends_near)
        for (std::size_t k = 0, n = shared_.size(); k < n; ++k) nest(shared_[k], f, NEST_LEVELS);
    std::stable_sort(narrow.begin(), narrow.end(), [](const Feature& a, const Feature& b) {
        return (a.row == SHARED) != (b.row == SHARED) ? a.row == SHARED : a.width > b.width;
    });
    add_feature_windows(narrow);
    if (core::interrupt::stopped()) return;
    add_edge_windows(edges, narrow, bends_near);
    if (core::interrupt::stopped()) return;
    nest_in_nested(narrow, bends_near);
    nest_low_ends();
    coarsen_smooth(narrow, taper_core);
    if (low_band_) low_at_ = LogWindow::sample_energies();
    grid_height_ = nullptr;
    height_at_ = {};
}

// A row's window cut near zero energy (add_window) spans its lower taper,
// about twice its distance from zero energy, with steps set by its whole
// width: an upper taper grown over tall eps2 (taper_for) leaves it a few
// dozen of them. The taper's bend jumps in its fourth derivative at either
// end by 840·f/T⁴ (smooth_step), and the window's rule and the lookup of
// its transform err there by about f·(step/T)⁴, f the eps2 it takes: with
// eps2 of thousands near zero energy (a tall broad UBF row just above an
// edge of a few hundredths of an eV) by up to 60 times the tolerance over
// 24 steps. Where f·(step/T)⁴ exceeds LOW_END_ERROR, a window nested from
// the row window's lower end takes all of its share up to past the taper,
// on steps a dozen or more times finer, and hands it back over a taper of
// LOW_END_STEPS outer steps or more, as many as the height there needs for
// a tenth of that error. Only where that taper ends inside the row window,
// holds no band edge (whose bend the edge terms take out on the steps of
// the windows over it) and no window is nested in the row window yet (a
// narrow feature's, which would split the share with it). A shared window
// reaching as near zero energy holds a band edge, or covers the low band's
// taper from 0.15 eV, whose lower taper of 0.3 eV spans hundreds of steps.
void FineWindows::nest_low_ends() {
    if (!grid_height_) return;
    for (std::size_t k = 0, n = windows_.size(); k < n; ++k) {
        const Window& o = windows_[k];
        if (o.parent != NONE || !o.children.empty() || o.row == SHARED || !(o.taper_lo > 0.0)) continue;
        const double r = o.step / o.taper_lo;
        if (!(grid_max(o.lo, o.core_lo()) * (r * r) * (r * r) > LOW_END_ERROR)) continue;
        // The height where the nested window hands the share back sets its
        // taper, which sets where that is: a few passes settle it.
        double taper = LOW_END_STEPS * o.step;
        for (int pass = 0; pass < 3; ++pass) {
            const double height = grid_max(o.core_lo() + taper, o.core_lo() + 2.0 * taper);
            taper = std::max(LOW_END_STEPS * o.step, o.step * std::sqrt(std::sqrt(height / (0.1 * LOW_END_ERROR))));
        }
        const double lo = o.lo, hi = o.core_lo() + 2.0 * taper;
        if (!(hi < o.hi) || std::any_of(edges_.begin(), edges_.end(), [&](double e) { return e > lo && e < hi; }))
            continue;
        const std::size_t c = windows_.size(), row = o.row, depth = o.depth + 1;
        // No lower taper: it takes the row window's share from its very end,
        // where that share vanishes smoothly.
        windows_.push_back({lo, hi, 0.5 * (lo + hi), 0.5 * (hi - lo), (hi - lo) / static_cast<double>(M), M, 0.0,
                            taper, row, k, depth, {}, {}, {}, {}, {}});
        windows_[k].children.push_back(c);
        rows_[plan_of_.at(row)].nested.push_back(c);
    }
}

// A window over eps2 that is smooth on the grid's own scale takes M/COARSE
// steps where they are still no longer than the grid's (a window up to some
// 5 eV across: tapers of eps2 far above TAPER_HEIGHT make it wider):
// Maclaurin's rule, exact to all orders there, resolves it far inside the
// tolerance, and the rows' eps2 is formed at a quarter of the nodes. Such
// are the shared window over the low band's taper (there to hand a tall
// eps2 back to the grid over a longer taper than the band's) and a row's own
// window (over a peak of that row a few tenths of an eV wide, there because
// it runs tall), where they hold no band edge, whose bend the edge terms
// take out on the window's steps, and where the nesting rule still holds on
// the coarser steps: no window nested in them, no narrow feature under
// NEST_STEPS of their steps; nor where a lower taper cut near zero energy
// would span fewer than COARSE_TAPER_STEPS of them.
void FineWindows::coarsen_smooth(std::span<const Feature> narrow, bool taper_core) {
    for (Window& w : windows_) {
        if (w.parent != NONE || !w.children.empty()) continue;
        if (w.row == SHARED && !(taper_core && w.holds(LogWindow::LOW_CORE, LogWindow::LOW_TOP))) continue;
        const std::size_t steps = M / COARSE;
        const double step = (w.hi - w.lo) / static_cast<double>(steps);
        if (!(step <= (GRID_MAX - GRID_MIN) / static_cast<double>(GRID_N - 1))) continue;
        if (w.taper_lo < COARSE_TAPER_STEPS * step) continue;
        const auto inside = [&](double from, double to) { return from < w.hi && to > w.lo; };
        if (std::any_of(edges_.begin(), edges_.end(), [&](double e) { return inside(e, e); })) continue;
        if (std::any_of(narrow.begin(), narrow.end(), [&](const Feature& f) {
                return (w.row == SHARED || f.row == w.row || f.row == SHARED) && f.width < NEST_STEPS * step &&
                       inside(f.at - NEST_CORE * f.width, f.at + NEST_CORE * f.width);
            }))
            continue;
        w.steps = steps;
        w.step = step;
    }
}

core::vec<Bend> FineWindows::bends(std::span<const double> edges) const {
    core::vec<Bend> out;
    for (double at : edges) {
        // A shared core takes all of eps2, so the reach may end in any of
        // them; but within the core of a window refining one (a narrow peak
        // on the edge, whose steep sides set the bend's jumps), it ends in
        // that core, where the steps are fine enough for it.
        // Of the refining windows, those nested deepest over the edge; a
        // core the edge sits at the very end of, leaving the reach under
        // NEST_STEPS of its steps, is too short for the bend to end in.
        auto reach_in = [&](std::span<const std::size_t> ks) {
            double reach = -1.0;
            std::size_t depth = 0;
            for (std::size_t k : ks) {
                const Window& w = windows_[k];
                if (!(at >= w.core_lo() && at < w.core_hi())) continue;
                if (BEND_IN_CORE * (w.core_hi() - at) < NEST_STEPS * w.step) continue;
                if (w.depth > depth) reach = -1.0, depth = w.depth;
                if (w.depth == depth) reach = std::max(reach, BEND_IN_CORE * (w.core_hi() - at));
            }
            return reach;
        };
        // Past every shared core over the edge the shared windows hand eps2
        // to the grid over their tapers, however far a nested core reaches:
        // the bend ends inside one of those cores too.
        const double nested = reach_in(shared_nested_), top = reach_in(shared_);
        const double reach = nested >= 0.0 && top >= 0.0 ? std::min(nested, top) : nested >= 0.0 ? nested : top;
        // Near zero energy eps2 changes on the scale of E: so does the reach.
        const double own = std::min(BEND_WIDTH, BEND_PER_ENERGY * at);
        Bend bend{at, reach < 0.0 ? own : std::min(own, reach)};
        bend.held = reach >= 0.0;
        out.push_back(bend);
    }
    return out;
}

namespace {
}  // namespace

void FineWindows::Window::append_nodes(core::vec<double>& at) const {
    for (std::size_t j = 0; j < steps; ++j) at.push_back(lo + static_cast<double>(j) * step);
    at.push_back(hi);
}

std::size_t FineWindows::fine_count(std::span<const std::size_t> ks) const {
    std::size_t n = 0;
    for (std::size_t k : ks) n += windows_[k].steps + 1;
    return n;
}

core::vec<double> FineWindows::shared_energies() const {
    core::vec<double> at;
    at.reserve(fine_count(shared_) + fine_count(shared_nested_) + low_at_.size());
    for (std::size_t k : shared_) windows_[k].append_nodes(at);
    for (std::size_t k : shared_nested_) windows_[k].append_nodes(at);
    at.insert(at.end(), low_at_.begin(), low_at_.end());
    return at;
}

core::vec<FineWindows::RowSamples> FineWindows::row_energies(View<double> grid) {
    core::vec<RowSamples> out;
    // Each row reads the grids up to its windows' end: the call's poll is
    // asked every so many energies read (a stopped call's samples are not used).
    core::interrupt::PollCounter poll;
    for (RowPlan& r : rows_) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        RowSamples s{r.row, {}};
        for (std::size_t k : r.windows) {
            const Window& w = windows_[k];
            w.append_nodes(s.at);
            lo = std::min(lo, w.lo);
            hi = std::max(hi, w.hi);
        }
        for (std::size_t k : r.nested) windows_[k].append_nodes(s.at);
        // Where U_r is not 0: strictly inside the windows' span.
        auto inside = [&](auto&& at, std::size_t n, std::size_t& first, std::size_t& last) {
            first = 0;
            while (first < n && at[first] <= lo) ++first;
            last = first;
            while (last < n && at[last] < hi) ++last;
        };
        inside(low_at_, low_at_.size(), r.low_first, r.low_last);
        inside(grid, grid.size(), r.grid_first, r.grid_last);
        s.at.insert(s.at.end(), low_at_.begin() + static_cast<std::ptrdiff_t>(r.low_first),
                    low_at_.begin() + static_cast<std::ptrdiff_t>(r.low_last));
        for (std::size_t j = r.grid_first; j < r.grid_last; ++j) s.at.push_back(grid[j]);
        out.push_back(std::move(s));
        if (poll.requested(out.back().at.size() + r.low_last + r.grid_last)) break;
    }
    return out;
}

// Defined inline: called per node in the partition of unity, and an
// exported member is otherwise called through the PLT, never inlined.
inline double FineWindows::Window::bump(double e) const {
    if (!(e > lo && e < hi)) return 0.0;
    const double up = taper_lo > 0.0 ? smooth_step((e - lo) / taper_lo) : 1.0;
    return std::min(up, smooth_step((hi - e) / taper_hi));
}

inline double FineWindows::union_of(std::span<const std::size_t> ks, double e) const {
    double rest = 1.0;
    for (std::size_t k : ks) rest *= 1.0 - windows_[k].bump(e);
    return 1.0 - rest;
}

inline double FineWindows::share_in(std::span<const std::size_t> ks, std::size_t k, double e) const {
    const double own = windows_[k].bump(e);
    if (own == 0.0) return 0.0;
    // Σ b_j and Π(1 − b_j) in one pass, each bump formed once.
    double sum = 0.0, rest = 1.0;
    for (std::size_t j : ks) {
        const double b = j == k ? own : windows_[j].bump(e);
        sum += b;
        rest *= 1.0 - b;
    }
    return own == sum ? own : own * (1.0 - rest) / sum;
}

double FineWindows::before_children(std::size_t k, const RowPlan* plan, double f, double e) const {
    const Window& w = windows_[k];
    // A window inside another takes its share of that one's part, the
    // other keeps the rest.
    if (w.parent != NONE) return before_children(w.parent, plan, f, e) * share_in(windows_[w.parent].children, k, e);
    return plan == nullptr ? f * share_in(shared_, k, e) : f * (1.0 - shared_union(e)) * share_in(plan->windows, k, e);
}

double FineWindows::weighted(std::size_t k, const RowPlan* plan, double f, double e) const {
    const Window& w = windows_[k];
    const double part = before_children(k, plan, f, e);
    return w.children.empty() ? part : part * (1.0 - union_of(w.children, e));
}

// Where the rows' own shares start in a row's samples: after its windows' nodes.
std::size_t FineWindows::fine_count(const RowPlan& r) const { return fine_count(r.windows) + fine_count(r.nested); }

void FineWindows::grid_share(View<double> grid, std::span<double> f, std::span<const core::vec<double>> rows) const {
    ORVENNA_INVARIANT(rows.size() == rows_.size(), "row samples do not match the rows");
    // f − Σ_r f_r·U_r, row after row (a row touches only its own span).
    for (std::size_t p = 0; p < rows_.size(); ++p) {
        const RowPlan& r = rows_[p];
        const std::size_t at = fine_count(r) + (r.low_last - r.low_first);
        ORVENNA_INVARIANT(rows[p].size() == at + (r.grid_last - r.grid_first), "row samples do not match the rows");
        for (std::size_t j = r.grid_first; j < r.grid_last; ++j)
            f[j] -= rows[p][at + (j - r.grid_first)] * row_union(r, grid[j]);
    }
    // Then the grid's share of it. Only points below LOW_TOP or inside a
    // shared window change (elsewhere the factor is 1 exactly): the loop
    // runs over those alone.
    double top = low_band_ ? LogWindow::LOW_TOP : 0.0, bottom = top;
    for (std::size_t k : shared_) {
        top = std::max(top, windows_[k].hi);
        bottom = std::min(bottom, windows_[k].lo);
    }
    if (!low_band_) bottom = shared_.empty() ? top : bottom;
    std::size_t first = low_band_ ? 0 : std::lower_bound(grid.ptr, grid.ptr + grid.size(), bottom) - grid.ptr;
    const std::size_t last = std::lower_bound(grid.ptr + first, grid.ptr + grid.size(), top) - grid.ptr;
    core::pool::parallel_for(last - first, PARALLEL_FROM, [&](std::size_t q) {
        const std::size_t j = first + q;
        const double e = grid[j];
        if (!low_band_) {
            f[j] *= 1.0 - shared_union(e);
            return;
        }
        if (e >= LogWindow::LOW_TOP && shared_.empty()) return;
        f[j] *= (1.0 - shared_union(e)) * (1.0 - LogWindow::bump(e));
    });
}

void FineWindows::build(View<double> shared, std::span<const core::vec<double>> rows, std::size_t model_rows) {
    ORVENNA_INVARIANT(shared.size() == fine_count(shared_) + fine_count(shared_nested_) + low_at_.size(),
                      "window samples do not match the windows");
    ORVENNA_INVARIANT(rows.size() == rows_.size(), "row samples do not match the rows");
    // The low band: (f − Σ_r f_r·U_r)·(1 − U_S)·b_low.
    if (low_band_) {
        const std::size_t first = fine_count(shared_) + fine_count(shared_nested_);
        core::vec<double> f(low_at_.size());
        for (std::size_t j = 0; j < f.size(); ++j) f[j] = shared[first + j];
        for (std::size_t p = 0; p < rows_.size(); ++p) {
            const RowPlan& r = rows_[p];
            const std::size_t at = fine_count(r);
            for (std::size_t j = r.low_first; j < r.low_last; ++j)
                f[j] -= rows[p][at + (j - r.low_first)] * row_union(r, low_at_[j]);
        }
        for (std::size_t j = 0; j < f.size(); ++j) f[j] *= (1.0 - shared_union(low_at_[j])) * LogWindow::bump(low_at_[j]);
        low_.build(f);
    }
    // Each window from its own samples: independent, each with its own
    // buffers, writing only itself.
    core::vec<const RowPlan*> plan_of(windows_.size(), nullptr);
    core::vec<std::size_t> offset(windows_.size(), 0), source(windows_.size(), 0);
    // Each window's nodes follow those of the windows before it in the samples.
    std::size_t next = 0;
    for (std::span<const std::size_t> ks : {std::span<const std::size_t>(shared_), std::span<const std::size_t>(shared_nested_)})
        for (std::size_t k : ks) offset[k] = std::exchange(next, next + windows_[k].steps + 1);
    for (std::size_t p = 0; p < rows_.size(); ++p) {
        const RowPlan& r = rows_[p];
        next = 0;
        for (std::size_t i = 0; i < r.windows.size() + r.nested.size(); ++i) {
            const std::size_t k = i < r.windows.size() ? r.windows[i] : r.nested[i - r.windows.size()];
            plan_of[k] = &r;
            offset[k] = std::exchange(next, next + windows_[k].steps + 1);
            source[k] = p;
        }
    }
    parallel_for_rows(model_rows, windows_.size(), 2, [&](std::size_t k) {
        if (core::interrupt::stopped()) return;
        Window& w = windows_[k];
        core::vec<double> f(w.steps + 1);
        for (std::size_t j = 1; j < w.steps; ++j) {
            const double e = w.lo + static_cast<double>(j) * w.step;
            const double v = plan_of[k] == nullptr ? shared[offset[k] + j] : rows[source[k]][offset[k] + j];
            f[j] = weighted(k, plan_of[k], v, e);
        }
        fill(w, f);
    });
}

void FineWindows::fill(Window& w, core::vec<double>& f) {
    const std::size_t m = w.steps, first = near_first(m), len = near_len(m);
    const KernelPlan& p = fine_plan(m);
    f[0] = f[m] = 0.0;
    RealBuf x = p.buffer();
    for (std::size_t j = 1; j < m; ++j) x[j] = f[j];
    p.apply(x.get());
    // Node i = q − first lies at (i mod n) of the circular product: the
    // nodes below 0 at its end, then those from 0 at its start.
    w.near.resize(len);
    std::copy(x.get() + (p.n - first), x.get() + p.n, w.near.begin());
    std::copy(x.get(), x.get() + (len - first), w.near.begin() + static_cast<std::ptrdiff_t>(first));
    if (w.low()) {
        w.mirror.resize(m + 1);
        w.mirror_at.resize(m + 1);
        for (std::size_t j = 0; j <= m; ++j) {
            w.mirror[j] = w.step * f[j];
            w.mirror_at[j] = w.lo + static_cast<double>(j) * w.step;
        }
    }
    // Moments by the trapezoid rule (f·w vanishes smoothly at both ends):
    // powers advanced in place, each sum in four fixed interleaved parts.
    core::vec<double> xi(m + 1), power(m + 1);
    for (std::size_t j = 0; j <= m; ++j) {
        xi[j] = (static_cast<double>(j) * w.step - w.rho) / w.rho;
        power[j] = w.step * f[j];
    }
    // Each sweep of memory sums and advances the powers of MOMENT_BLOCK
    // moments, their sums in registers; every sum still takes its terms in
    // the same order (four fixed interleaved parts, nodes in order).
    // The four parts as two vectors of two (parts 0, 1 and 2, 3).
    static_assert(MOMENTS % MOMENT_BLOCK == 0 && M % 4 == 0 && (M / COARSE) % 4 == 0);
    for (std::size_t m0 = 0; m0 < MOMENTS; m0 += MOMENT_BLOCK) {
        core::v2d part[MOMENT_BLOCK][2] = {};
        for (std::size_t j = 0; j < m; j += 4)
            for (std::size_t h = 0; h < 2; ++h) {
                core::v2d p, q;
                std::memcpy(&p, &power[j + 2 * h], sizeof p);
                std::memcpy(&q, &xi[j + 2 * h], sizeof q);
                for (std::size_t b = 0; b < MOMENT_BLOCK; ++b) {
                    part[b][h] += p;
                    p *= q;
                }
                std::memcpy(&power[j + 2 * h], &p, sizeof p);
            }
        for (std::size_t b = 0; b < MOMENT_BLOCK; ++b)
            w.moment[m0 + b] = (part[b][0][0] + part[b][0][1]) + (part[b][1][0] + part[b][1][1]);
    }
}

namespace {
// Σ_k m_k z^k for |z| ≤ 1/2, with terms up to where |z|^k has fallen below
// about 1e−17, and all of them from |z| = 0.3 on (0.5^40 ≈ 1e−12).
double moment_series(const std::array<double, FineWindows::MOMENTS>& m, double z) {
    const double az = std::fabs(z);
    const std::size_t n = az < 0.1 ? 18 : az < 0.2 ? 25 : az < 0.3 ? 33 : FineWindows::MOMENTS;
    double s = 0.0;
    for (std::size_t k = n; k-- > 0;) s = s * z + m[k];
    return s;
}
}  // namespace

double FineWindows::Window::mirrored(double e) const {
    // Four fixed interleaved parts, the nodes taken in order within each;
    // the parts in registers, the nodes' energies formed once in fill().
    const double* f = mirror.data();
    const double* x = mirror_at.data();
    double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
    std::size_t j = 0;
    for (; j + 4 <= steps + 1; j += 4) {
        p0 += f[j] / (x[j] + e);
        p1 += f[j + 1] / (x[j + 1] + e);
        p2 += f[j + 2] / (x[j + 2] + e);
        p3 += f[j + 3] / (x[j + 3] + e);
    }
    for (; j <= steps; ++j) p0 += f[j] / (x[j] + e);
    return (p0 + p1) + (p2 + p3);
}

double FineWindows::transform(double e) const {
    double sum = 0.0;
    for (const Window& w : windows_) {
        const double d = e - w.c;
        if (std::fabs(d) < NEAR * w.rho) {
            sum += core::lagrange_uniform<LOOKUP>(w.near, near_len(w.steps),
                                                  (e - w.lo) / w.step + static_cast<double>(near_first(w.steps)));
        } else {
            sum -= moment_series(w.moment, w.rho / d) / d;
        }
        // The mirrored half: by the moments where they converge at least as
        // fast as 2^−k, else by the trapezoid rule at the fine nodes (f·w
        // vanishes smoothly at both ends, and 1/(x + E) is smooth there on
        // the scale of lo + E, tens of fine steps or more).
        if (e + w.c >= 2.0 * w.rho)
            sum += moment_series(w.moment, -w.rho / (e + w.c)) / (e + w.c);
        else
            sum += w.mirrored(e);
    }
    return low_band_ ? sum / std::numbers::pi + low_.transform(e) : sum / std::numbers::pi;
}


// ---- the low band ----

double LogWindow::bump(double e) {
    if (!(e < LOW_TOP)) return 0.0;
    return smooth_step((LOW_TOP - e) / (LOW_TOP - LOW_CORE));
}

const core::vec<double>& LogWindow::sample_energies() {
    static const core::vec<double> at = [] {
        core::vec<double> x(LM + 1);
        for (std::size_t j = 0; j < LM; ++j) x[j] = LOW_FOOT * std::exp(static_cast<double>(j) * LOG_STEP);
        x[LM] = LOW_TOP;
        return x;
    }();
    return at;
}

void LogWindow::build(View<double> share) {
    ORVENNA_INVARIANT(share.size() == LM + 1, "low-band samples do not match the window");
    const KernelPlan& p = log_plan();
    RealBuf x = p.buffer();
    // The foot: f ends over one unit of t above LOW_FOOT. What it leaves
    // out, f·(1 − S) there and f below, lies so far below every target that
    // only its first moment counts: with f flat there (its value at the
    // foot), μ = ∫ (1 − S)·x dx, and its transform is −(2/π)·f·μ/E².
    const double foot_nodes = 1.0 / LOG_STEP;
    double mu = 0.5 * (1.0 + LOG_STEP) * LOW_FOOT * LOW_FOOT;  // below the foot, and node 0
    const core::vec<double>& at = sample_energies();
    // Past the foot the step is 1 exactly.
    std::size_t j = 1;
    for (; j < LM && static_cast<double>(j) < foot_nodes; ++j) {
        const double step = smooth_step(static_cast<double>(j) / foot_nodes);
        x[j] = share[j] * step;
        if (step < 1.0) mu += LOG_STEP * (1.0 - step) * at[j] * at[j];
    }
    for (; j < LM; ++j) x[j] = share[j];
    foot_ = share[0] * mu;
    moment_.fill(0.0);
    // Two nodes at a time: their chains of powers are independent, and each
    // moment still takes the nodes in order.
    auto first_power = [&](std::size_t j, double& power, double& r2) {
        const double r = at[j] / LOW_TOP;
        r2 = r * r;
        power = LOG_STEP * x[j] * r2;
    };
    for (j = 1; j + 1 < LM; j += 2) {
        const bool a = x[j] != 0.0, b = x[j + 1] != 0.0;
        double pa = 0.0, ra = 0.0, pb = 0.0, rb = 0.0;
        if (a) first_power(j, pa, ra);
        if (b) first_power(j + 1, pb, rb);
        if (a && b) {
            for (std::size_t k = 0; k < MOMENTS; ++k, pa *= ra, pb *= rb) {
                moment_[k] += pa;
                moment_[k] += pb;
            }
        } else if (a || b) {
            const double r2 = a ? ra : rb;
            double power = a ? pa : pb;
            for (std::size_t k = 0; k < MOMENTS; ++k, power *= r2) moment_[k] += power;
        }
    }
    for (; j < LM; ++j) {
        if (x[j] == 0.0) continue;
        double power = 0.0, r2 = 0.0;
        first_power(j, power, r2);
        for (std::size_t k = 0; k < MOMENTS; ++k, power *= r2) moment_[k] += power;
    }
    p.apply(x.get());
    out_.assign(x.get(), x.get() + LM + LOG_REACH + 1);
}

double LogWindow::transform(double e) const {
    const double below = -foot_ / (e * e);
    const double at = std::log(e / LOW_FOOT) / LOG_STEP;
    if (at <= static_cast<double>(out_.size() - 2))
        return (2.0 / std::numbers::pi) * (core::lagrange_uniform<LOOKUP>(out_, out_.size(), at) + below);
    const double q2 = (LOW_TOP / e) * (LOW_TOP / e);
    double sum = 0.0;
    for (std::size_t k = MOMENTS; k-- > 0;) sum = sum * q2 + moment_[k];
    return -(2.0 / std::numbers::pi) * (q2 * sum - below);
}

}  // namespace orvenna::materials::kk
