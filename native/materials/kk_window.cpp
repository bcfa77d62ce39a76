#include "materials/kk_window.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <mutex>
#include <numbers>

#include "core/interp.hpp"
#include "materials/kk.hpp"

namespace orvenna::materials::kk {

namespace {

constexpr std::size_t M = FineWindows::FINE_STEPS;
// The circular product holds offsets of ±2M without wrapping.
constexpr std::size_t NF = 4 * M;
constexpr std::size_t NF_BINS = NF / 2 + 1;
// The near zone, |E − c| < NEAR·ρ, is read from fine nodes i = −(3/4)M − 2 …
// (7/4)M + 2 (offsets within ±2M); beyond it the moment series converges at
// least as fast as (1/NEAR)^k.
constexpr double NEAR = 2.5;
constexpr std::size_t NEAR_FIRST = 3 * M / 4 + 2;
constexpr std::size_t NEAR_LEN = 5 * M / 2 + 5;

// A window's core, where it takes all of eps2, spans the feature ± (CORE_BASE
// + CORE_PER_WIDTH·width); a taper of TAPER on either side hands eps2 back to
// the global grid over some two hundred grid steps, slowly enough that the
// grid's rule and its cubic lookup stay exact to their fourth order there
// even where eps2 runs to hundreds. Near zero energy (ρ ≤ c/2) both shrink,
// down to a taper of TAPER_MIN.
constexpr double CORE_BASE = 0.05;
constexpr double CORE_PER_WIDTH = 5.0;
constexpr double TAPER = 1.0;
constexpr double TAPER_MIN = 0.1;

struct FftwFree {
    void operator()(void* p) const noexcept { fftw_free(p); }
};

struct FinePlan {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    core::vec<cplx> kernel;  // spectrum of −2/d for odd d = i − j (0 for even d), stored at d mod NF
};

// Built once, like the grid plan: FFTW plans under the planner lock.
const FinePlan& fine_plan() {
    static FinePlan shared;
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<double[], FftwFree> x(fftw_alloc_real(NF));
        std::unique_ptr<fftw_complex[], FftwFree> X(fftw_alloc_complex(NF_BINS));
        ORVENNA_INVARIANT(x != nullptr && X != nullptr, msg::KK_PLAN);
        {
            std::lock_guard<std::mutex> lock(fftw_planner_mutex());
            const int n = static_cast<int>(NF);
            shared.forward = fftw_plan_dft_r2c_1d(n, x.get(), X.get(), FFTW_ESTIMATE);
            shared.inverse = fftw_plan_dft_c2r_1d(n, X.get(), x.get(), FFTW_ESTIMATE);
        }
        ORVENNA_INVARIANT(shared.forward != nullptr && shared.inverse != nullptr, msg::KK_PLAN);
        std::fill(x.get(), x.get() + NF, 0.0);
        for (std::size_t d = 1; d < NF / 2; d += 2) {
            x[d] = -2.0 / static_cast<double>(d);
            x[NF - d] = 2.0 / static_cast<double>(d);
        }
        fftw_execute_dft_r2c(shared.forward, x.get(), X.get());
        shared.kernel.resize(NF_BINS);
        for (std::size_t m = 0; m < NF_BINS; ++m) shared.kernel[m] = cplx(X[m][0], X[m][1]);
    });
    return shared;
}

// The step from 0 at t = 0 to 1 at t = 1 with three continuous derivatives,
// 35t⁴ − 84t⁵ + 70t⁶ − 20t⁷: among such steps the one whose fourth
// derivative, which sets the grid's error in the taper, stays smallest.
double smooth_step(double t) {
    if (t <= 0.0) return 0.0;
    if (t >= 1.0) return 1.0;
    const double t2 = t * t;
    return t2 * t2 * (35.0 + t * (-84.0 + t * (70.0 - 20.0 * t)));
}

}  // namespace

namespace {
// The edge terms' reach inside a window's core, as a share of the core.
constexpr double BEND_IN_CORE = 0.8;
// The edge terms' own reach elsewhere (eV).
constexpr double BEND_WIDTH = 0.5;
}  // namespace

FineWindows::FineWindows(std::span<const Feature> features, std::span<const double> edges) {
    // A window of core half-width `core` and taper `taper` around `at`, both
    // shrunk near zero energy so that ρ ≤ c/2.
    auto add = [&](double at, double core, double taper) {
        const double shrink = std::min(1.0, 0.5 * at / (core + taper));
        core *= shrink;
        taper *= shrink;
        if (!(taper >= TAPER_MIN)) return false;
        const double lo = at - core - taper, hi = at + core + taper;
        if (lo <= GRID_MIN || hi >= GRID_MAX - 1.0) return false;
        windows_.push_back({lo, hi, at, core + taper, (hi - lo) / static_cast<double>(M), taper, {}, {}});
        return true;
    };
    // A window whose core lies well inside another's core adds nothing.
    auto held = [&](double lo, double hi) {
        return std::any_of(windows_.begin(), windows_.end(),
                           [&](const Window& w) { return lo >= w.lo + w.taper && hi <= w.hi - w.taper; });
    };
    for (const Feature& f : features) {
        if (!(f.width > 0.0 && f.width < f.narrow && std::isfinite(f.at))) continue;
        const double core = CORE_BASE + CORE_PER_WIDTH * f.width;
        if (!held(f.at - core, f.at + core)) add(f.at, core, TAPER);
    }
    // An edge whose own window would meet a feature's window gets that
    // window, unless it already lies well inside a window's core.
    const std::size_t feature_windows = windows_.size();
    for (double at : edges) {
        const double lo = at - CORE_BASE - TAPER, hi = at + CORE_BASE + TAPER;
        if (held(at - CORE_BASE, at + CORE_BASE)) continue;
        for (std::size_t k = 0; k < feature_windows; ++k)
            if (lo < windows_[k].hi && hi > windows_[k].lo) {
                add(at, CORE_BASE, TAPER);
                break;
            }
    }
}

core::vec<Bend> FineWindows::bends(std::span<const double> edges) const {
    core::vec<Bend> out;
    for (double at : edges) {
        // Every core takes all of eps2, so the reach may end in any of them.
        double reach = -1.0;
        for (const Window& w : windows_) {
            const double core_hi = w.hi - w.taper;
            if (at >= w.lo + w.taper && at < core_hi) reach = std::max(reach, BEND_IN_CORE * (core_hi - at));
        }
        out.push_back({at, reach < 0.0 ? BEND_WIDTH : std::min(BEND_WIDTH, reach)});
    }
    return out;
}

core::vec<double> FineWindows::sample_energies() const {
    core::vec<double> at;
    at.reserve(windows_.size() * (M + 1));
    for (const Window& w : windows_) {
        for (std::size_t j = 0; j < M; ++j) at.push_back(w.lo + static_cast<double>(j) * w.step);
        at.push_back(w.hi);
    }
    return at;
}

double FineWindows::Window::bump(double e) const {
    if (!(e > lo && e < hi)) return 0.0;
    return std::min(smooth_step((e - lo) / taper), smooth_step((hi - e) / taper));
}

double FineWindows::weight(double e) const {
    double rest = 1.0;
    for (const Window& w : windows_) rest *= 1.0 - w.bump(e);
    return 1.0 - rest;
}

std::pair<std::size_t, std::size_t> FineWindows::grid_span(View<double> grid) const {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Window& w : windows_) {
        lo = std::min(lo, w.lo);
        hi = std::max(hi, w.hi);
    }
    std::size_t first = 0, last = grid.size();
    while (first < last && grid[first] <= lo) ++first;
    while (last > first && grid[last - 1] >= hi) --last;
    return {first, last};
}

double FineWindows::share(std::size_t k, double e) const {
    const double own = windows_[k].bump(e);
    if (own == 0.0) return 0.0;
    double rest = 1.0, sum = 0.0;
    for (const Window& w : windows_) {
        const double b = w.bump(e);
        rest *= 1.0 - b;
        sum += b;
    }
    return own == sum ? own : own * (1.0 - rest) / sum;
}

void FineWindows::build(View<double> residual) {
    ORVENNA_INVARIANT(residual.size() == windows_.size() * (M + 1), "window samples do not match the windows");
    const FinePlan& p = fine_plan();
    // Windows are independent: each has its own buffers and writes only itself.
    core::pool::parallel_for(windows_.size(), 2, [&](std::size_t k) {
        Window& w = windows_[k];
        std::unique_ptr<double[], FftwFree> x(fftw_alloc_real(NF));
        std::unique_ptr<fftw_complex[], FftwFree> X(fftw_alloc_complex(NF_BINS));
        ORVENNA_INVARIANT(x != nullptr && X != nullptr, msg::KK_PLAN);
        core::vec<double> f(M + 1);
        core::pool::parallel_for(M + 1, PARALLEL_FROM, [&](std::size_t j) {
            const double e = w.lo + static_cast<double>(j) * w.step;
            f[j] = residual[k * (M + 1) + j] * share(k, e);
        });
        f[0] = f[M] = 0.0;
        std::fill(x.get(), x.get() + NF, 0.0);
        for (std::size_t j = 1; j < M; ++j) x[j] = f[j];
        fftw_execute_dft_r2c(p.forward, x.get(), X.get());
        for (std::size_t m = 0; m < NF_BINS; ++m) {
            const cplx y = cplx(X[m][0], X[m][1]) * p.kernel[m];
            X[m][0] = y.real();
            X[m][1] = y.imag();
        }
        X[0][1] = 0.0;
        X[NF_BINS - 1][1] = 0.0;
        fftw_execute_dft_c2r(p.inverse, X.get(), x.get());
        const double inv_n = 1.0 / static_cast<double>(NF);
        w.near.resize(NEAR_LEN);
        for (std::size_t q = 0; q < NEAR_LEN; ++q) {
            // Node i = q − NEAR_FIRST lies at (i mod NF) of the circular product.
            const std::size_t at = (q + NF - NEAR_FIRST) % NF;
            w.near[q] = inv_n * x[at];
        }
        // Moments by the trapezoid rule (f·w vanishes smoothly at both ends):
        // powers advanced in place, each sum in four fixed interleaved parts.
        core::vec<double> xi(M + 1), power(M + 1);
        for (std::size_t j = 0; j <= M; ++j) {
            xi[j] = (static_cast<double>(j) * w.step - w.rho) / w.rho;
            power[j] = w.step * f[j];
        }
        for (std::size_t m = 0; m < MOMENTS; ++m) {
            double part[4] = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t j = 0; j + 4 <= M; j += 4)
                for (std::size_t l = 0; l < 4; ++l) part[l] += power[j + l];
            w.moment[m] = (part[0] + part[1]) + (part[2] + part[3]);
            for (std::size_t j = 0; j <= M; ++j) power[j] *= xi[j];
        }
    });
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

double FineWindows::transform(double e) const {
    double sum = 0.0;
    for (const Window& w : windows_) {
        const double d = e - w.c;
        if (std::fabs(d) < NEAR * w.rho) {
            sum += core::lagrange4_uniform(w.near, NEAR_LEN,
                                           (e - w.lo) / w.step + static_cast<double>(NEAR_FIRST));
        } else {
            sum -= moment_series(w.moment, w.rho / d) / d;
        }
        sum += moment_series(w.moment, -w.rho / (e + w.c)) / (e + w.c);
    }
    return sum / std::numbers::pi;
}

}  // namespace orvenna::materials::kk
