#include "materials/kk.hpp"

#include <limits>
#include <memory>

#include "core/format.hpp"
#include "materials/messages.hpp"

namespace orvenna::materials::kk {

namespace {

constexpr std::size_t N = 4 * GRID_N;
constexpr std::size_t BINS = N / 2 + 1;

struct FftwFree {
    void operator()(void* p) const noexcept { fftw_free(p); }
};
using RealBuf = std::unique_ptr<double[], FftwFree>;
using BinBuf = std::unique_ptr<fftw_complex[], FftwFree>;

RealBuf real_buffer() {
    RealBuf b(fftw_alloc_real(N));
    ORVENNA_INVARIANT(b != nullptr, msg::KK_PLAN);
    return b;
}
BinBuf bin_buffer() {
    BinBuf b(fftw_alloc_complex(BINS));
    ORVENNA_INVARIANT(b != nullptr, msg::KK_PLAN);
    return b;
}

}  // namespace

std::mutex& fftw_planner_mutex() {
    static std::mutex m;
    return m;
}

// The plans are made exactly once, under call_once and the planner lock;
// executing a plan on new arrays (fftw_execute_dft_*) is thread-safe. The
// estimate planner keeps the chosen algorithm, and so every rounding, the same
// from one process to the next. Buffers come from fftw_alloc so every call's
// arrays have the alignment the plans were made with.
const KkPlan& plan() {
    static KkPlan shared;
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        RealBuf x = real_buffer();
        BinBuf X = bin_buffer();
        const int n = static_cast<int>(N);
        shared.forward = fftw_plan_dft_r2c_1d(n, x.get(), X.get(), FFTW_ESTIMATE);
        shared.inverse = fftw_plan_dft_c2r_1d(n, X.get(), x.get(), FFTW_ESTIMATE);
        ORVENNA_INVARIANT(shared.forward != nullptr && shared.inverse != nullptr, msg::KK_PLAN);
        shared.n = N;
    });
    return shared;
}

core::vec<double> energy_grid() {
    core::vec<double> grid(GRID_N);
    const double h = (GRID_MAX - GRID_MIN) / static_cast<double>(GRID_N - 1);
    for (std::size_t j = 0; j + 1 < GRID_N; ++j) grid[j] = GRID_MIN + static_cast<double>(j) * h;
    grid[GRID_N - 1] = GRID_MAX;
    return grid;
}

core::vec<double> kk_fft(View<double> eps2, double eps_inf) {
    ORVENNA_INVARIANT(eps2.size() == GRID_N, msg::KK_GRID_SIZE);
    const KkPlan& p = plan();

    RealBuf x = real_buffer();
    BinBuf X = bin_buffer();
    std::fill(x.get(), x.get() + N, 0.0);
    // Odd extension about zero energy: -eps2 mirrored below, eps2 above.
    for (std::size_t j = 0; j < GRID_N; ++j) {
        x[GRID_N - j] = -eps2[j];
        x[GRID_N + 1 + j] = eps2[j];
    }
    fftw_execute_dft_r2c(p.forward, x.get(), X.get());

    // Multiply the positive frequencies by −i; the zero and Nyquist bins must
    // be real for the inverse real transform.
    X[0][0] = 0.0;
    X[0][1] = 0.0;
    for (std::size_t m = 1; m < BINS; ++m) {
        const double re = X[m][0], im = X[m][1];
        X[m][0] = im;
        X[m][1] = -re;
    }
    X[0][1] = 0.0;
    X[BINS - 1][1] = 0.0;
    fftw_execute_dft_c2r(p.inverse, X.get(), x.get());

    const double inv_n = 1.0 / static_cast<double>(N);
    core::vec<double> eps1(GRID_N);
    for (std::size_t j = 0; j < GRID_N; ++j) eps1[j] = eps_inf - inv_n * x[GRID_N + 1 + j];
    return eps1;
}

double interp(View<double> xs, View<double> ys, double x) {
    const std::size_t m = xs.size();
    ORVENNA_INVARIANT(m >= 1 && ys.size() >= m, msg::INTERP_SHORT);
    if (x <= xs[0]) return ys[0];
    if (x >= xs[m - 1]) return ys[m - 1];
    // i = the number of abscissae <= x (the first one greater than x), by
    // bisection over the whole grid.
    std::size_t lo = 0, hi = m;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (xs[mid] <= x)
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::size_t i = lo;
    // No bracket (a NaN x, or NaN in the grid): the value is undefined, and
    // reading past either end of the table would be worse than saying so.
    if (i < 1 || i > m - 1) return std::numeric_limits<double>::quiet_NaN();
    return ys[i - 1] + (x - xs[i - 1]) * (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1]);
}

core::Status check_range(const core::vec<double>& energies) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (double e : energies) {
        if (std::isnan(e)) continue;
        if (e < lo) lo = e;
        if (e > hi) hi = e;
    }
    if (lo < GRID_MIN || hi > GRID_MAX)
        return core::fail(core::fmt::format(msg::KK_RANGE, core::fmt::fixed(lo, 4), core::fmt::fixed(hi, 4),
                                            core::fmt::fixed(GRID_MIN, 4), core::fmt::fixed(GRID_MAX, 4)));
    return {};
}

}  // namespace orvenna::materials::kk
