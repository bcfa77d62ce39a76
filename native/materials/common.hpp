// Shared pieces of the dispersion models: strided views of the caller's
// arrays, the photon-energy constant, the principal square root of a
// permittivity and the per-wavelength mapping step every model uses.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "core/alloc.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "core/pool.hpp"
#include "materials/messages.hpp"

namespace orvenna::materials {

using core::cplx;

// hc in eV·nm: photon energy E = HC / lambda.
inline constexpr double HC = 1239.8419843320028;
// Wavelength counts from which a model spreads its points over the pool.
inline constexpr std::size_t PARALLEL_FROM = 4096;

// A read-only one-dimensional view with an element stride (any sign).
template <class T>
struct View {
    const T* ptr = nullptr;
    std::size_t n = 0;
    std::ptrdiff_t stride = 1;

    View() = default;
    View(const T* p, std::size_t len, std::ptrdiff_t s = 1) : ptr(p), n(len), stride(s) {}
    template <class C>
        requires requires(const C& c) { c.data(); c.size(); }
    View(const C& c) : ptr(c.data()), n(c.size()), stride(1) {}

    std::size_t size() const { return n; }
    bool empty() const { return n == 0; }
    bool contiguous() const { return stride == 1 || n <= 1; }
    const T& operator[](std::size_t i) const { return ptr[static_cast<std::ptrdiff_t>(i) * stride]; }
};

// A read-only two-dimensional table: one oscillator or term per row, with
// independent row and column strides (in elements).
struct Table {
    const double* ptr = nullptr;
    std::size_t rows = 0, cols = 0;
    std::ptrdiff_t row_stride = 0, col_stride = 1;

    Table() = default;
    Table(const double* p, std::size_t r, std::size_t c) : ptr(p), rows(r), cols(c), row_stride(c), col_stride(1) {}
    Table(const double* p, std::size_t r, std::size_t c, std::ptrdiff_t rs, std::ptrdiff_t cs)
        : ptr(p), rows(r), cols(c), row_stride(rs), col_stride(cs) {}

    double operator()(std::size_t i, std::size_t j) const {
        return ptr[static_cast<std::ptrdiff_t>(i) * row_stride + static_cast<std::ptrdiff_t>(j) * col_stride];
    }
    // Row i alone, as a table of one row.
    Table row(std::size_t i) const {
        return {ptr + static_cast<std::ptrdiff_t>(i) * row_stride, 1, cols, row_stride, col_stride};
    }
};

// Urbach tail k at wavelength `lambda` (nm): absorption only below the gap
// energy `eg` (eV), k = λ·α(E)/(4π) with α = alpha0·exp((E − Eg)/Eu) per metre.
inline double urbach_k(double lambda, double alpha0, double eu, double eg) {
    const double e = HC / lambda;
    if (!(e < eg)) return 0.0;
    return lambda * 1e-9 * (alpha0 * std::exp((e - eg) / eu)) / 12.566370614359172;
}

// Whether a loop of a stopped call should skip the rest of its elements
// (their values are not used), for an element whose work grows with the
// rows of a table (`rows` of them). From some dozens of rows on it also runs
// the caller's interrupt poll: the thread that polls may otherwise spend a
// long stretch inside one share of a parallel loop without looking. Cheaper
// elements do not look at all.
inline constexpr std::size_t MANY_ROWS = 64;
inline bool stop_requested(std::size_t rows) { return rows >= MANY_ROWS && core::interrupt::requested(); }

// pool::parallel_for over elements whose work grows with `rows`; with many
// rows (long elements, a long loop) core::interrupt::parallel_for, which
// keeps the caller's interrupt poll answered. The lighter loop costs less
// to share out, and is over before a poll would matter.
template <class F>
void parallel_for_rows(std::size_t rows, std::size_t n, std::size_t serial_below, F&& f) {
    if (rows >= MANY_ROWS)
        core::interrupt::parallel_for(n, serial_below, std::forward<F>(f));
    else
        core::pool::parallel_for(n, serial_below, std::forward<F>(f));
}
template <class T, class F>
core::vec<T> parallel_map_rows(std::size_t rows, std::size_t n, std::size_t serial_below, F&& f) {
    core::vec<T> out(n);
    parallel_for_rows(rows, n, serial_below, [&](std::size_t i) { out[i] = f(i); });
    return out;
}

// A table that has rows must have at least `need` columns for its model.
void require_columns(const Table& t, std::size_t need, const char* model, const char* table);

// Principal square root of a permittivity a + ib, with the signed-zero rules
// kept explicit: b = ±0 with a ≥ +0 gives (√a, b); with a's sign bit set it
// gives (0, √(−a)) carrying b's sign; a = 0 gives n = k = √(|b|/2) (k signed
// like b); otherwise the polar form √r·(cos θ/2 + i sin θ/2).
inline cplx sqrt_eps(cplx eps) {
    const double a = eps.real(), b = eps.imag();
    if (b == 0.0) {
        if (!std::signbit(a)) return {std::sqrt(a), b};
        return {0.0, std::copysign(std::sqrt(-a), b)};
    }
    if (a == 0.0) {
        const double n = std::sqrt(std::fabs(b) / 2.0);
        return {n, std::copysign(n, b)};
    }
    const double r = std::hypot(a, b);
    const double half = std::atan2(b, a) / 2.0;
    const double s = std::sqrt(r);
    return {s * std::cos(half), s * std::sin(half)};
}

// Textbook complex quotient (a + ib)/(c + id) = ((ac + bd) + i(bc − ad))/(c² + d²),
// with no rescaling: a zero divisor gives infinities or NaN.
inline cplx cdiv(cplx num, cplx den) {
    const double a = num.real(), b = num.imag(), c = den.real(), d = den.imag();
    const double q = c * c + d * d;
    return {(a * c + b * d) / q, (b * c - a * d) / q};
}

// One stretch [begin, end) of a parallel map, out[i] = f(in[i]), kept out of
// line: inlined into a pool task the formula of a model of many terms loses
// registers to the task's own state and runs slower.
template <class T, class F>
[[gnu::noinline]] void map_range(const F& f, const T* in, cplx* out, std::size_t begin, std::size_t end) {
    // A copy of its own: what it holds by value stays in registers, as the
    // values written through `out` cannot reach it.
    const std::decay_t<F> own = f;
    for (std::size_t i = begin; i < end; ++i) out[i] = own(in[i]);
}

// Applies `f` to every value of `in` and collects the results in index
// order: serially over any stride below PARALLEL_FROM values, otherwise over
// the pool reading the values as one contiguous block.
template <class T, class F>
core::vec<cplx> map_points(View<T> in, const char* contiguity_message, F&& f) {
    const std::size_t n = in.size();
    core::vec<cplx> out = core::uninit_vec<cplx>(n);
    if (n < PARALLEL_FROM) {
        for (std::size_t i = 0; i < n; ++i) out[i] = f(in[i]);
        return out;
    }
    ORVENNA_INVARIANT(in.contiguous(), contiguity_message);
    const T* p = in.ptr;
    cplx* o = out.data();
    core::pool::parallel_chunks(n, PARALLEL_FROM,
                                [&](std::size_t begin, std::size_t end) { map_range(f, p, o, begin, end); });
    return out;
}

// ---- the work of a call, and its polls ----
//
// A model's work is counted in steps of a few arithmetic operations (the
// points of core::interrupt::kPointsPerPoll, some nanoseconds each): a row
// of an oscillator table at one wavelength is about one, and so is the
// closed-form formula of a Cauchy or Sellmeier wavelength; a point that
// takes a square root in polar form, complex powers or a table lookup costs
// several (COST below).
//
// From this much work (some milliseconds) a call can run long enough to
// answer a stop; a shorter one skips the watch, and its loops do not poll.
inline constexpr double LONG_ROW_WORK = 1e6;
inline bool work_runs_long(std::size_t cost_per_point, std::size_t n) {
    return static_cast<double>(cost_per_point) * static_cast<double>(n) >= LONG_ROW_WORK;
}
// A model whose work per wavelength grows with the rows of a table: the
// rows, and one for the wavelength's own formula.
inline bool rows_run_long(std::size_t rows, std::size_t n) { return work_runs_long(rows + 1, n); }

// The cost of one point of a closed-form model or mixing rule.
namespace cost {
// A few products and quotients, a real square root or a stored value:
// Cauchy, Sellmeier, Maxwell Garnett, Mori-Tanaka, a constant, a square.
inline constexpr std::size_t ARITHMETIC = 1;
// The same with an exponential: the Urbach tails.
inline constexpr std::size_t EXPONENTIAL = 4;
// The principal square root of a permittivity in polar form (hypot, atan2,
// cos, sin): Drude, eps_to_nk.
inline constexpr std::size_t POLAR_ROOT = 8;
// Two complex logarithms and an exponential: Lichtenecker.
inline constexpr std::size_t LOG_EXP = 12;
// Three complex powers in polar form: Looyenga, the power law.
inline constexpr std::size_t POWERS = 24;
}  // namespace cost

// Points of `cost` each between two polls of a long call: about
// kPointsPerPoll steps, a fraction of a millisecond.
inline std::size_t points_per_poll(std::size_t cost_per_point) {
    return std::max<std::size_t>(1, core::interrupt::kPointsPerPoll / std::max<std::size_t>(1, cost_per_point));
}

// f(begin, end) over [0, n) for a call of `cost` per point, on the calling
// thread: at once when too short to answer a stop, otherwise in pieces of
// points_per_poll(cost) with the call's poll asked before each; false (the
// rest left) once it has said stop.
template <class F>
bool serial_pieces(std::size_t n, std::size_t cost_per_point, F&& f) {
    if (!work_runs_long(cost_per_point, n)) {
        f(std::size_t{0}, n);
        return true;
    }
    return core::interrupt::in_pieces(0, n, points_per_poll(cost_per_point), f);
}

// map_points asking the call's poll before each piece of `piece` points, on
// the calling thread and the pool's alike; out of line, so that the short
// calls' unpolled loop is compiled as it would be alone.
template <class T, class F>
[[gnu::noinline]] core::vec<cplx> map_points_in_pieces(View<T> in, const char* contiguity_message, std::size_t piece,
                                                       const F& f) {
    const std::size_t n = in.size();
    core::vec<cplx> out = core::uninit_vec<cplx>(n);
    cplx* o = out.data();
    if (n < PARALLEL_FROM) {
        core::interrupt::in_pieces(0, n, piece, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) o[i] = f(in[i]);
        });
        return out;
    }
    ORVENNA_INVARIANT(in.contiguous(), contiguity_message);
    const T* p = in.ptr;
    core::interrupt::parallel_chunks(n, PARALLEL_FROM, [&](std::size_t begin, std::size_t end) {
        core::interrupt::in_pieces(begin, end, piece,
                                   [&](std::size_t b, std::size_t e) { map_range(f, p, o, b, e); });
    });
    return out;
}

// map_points for a call of `cost` per point: once the call is long, its poll
// is asked before each piece of `piece` points. A stopped call's values are
// not used (those not yet formed are left unwritten). A call too short to
// answer a stop maps its points as map_points does, unpolled.
template <class T, class F>
core::vec<cplx> map_points_polled(View<T> in, const char* contiguity_message, std::size_t cost_per_point,
                                  std::size_t piece, F&& f) {
    if (!work_runs_long(cost_per_point, in.size())) return map_points(in, contiguity_message, std::forward<F>(f));
    return map_points_in_pieces(in, contiguity_message, piece, f);
}

// The mapping step of a closed-form dispersion model, n + ik = f(lambda) per
// wavelength, of `cost` per wavelength: a long grid answers within a piece of
// points_per_poll(cost) wavelengths.
template <class F>
core::vec<cplx> map_nk_polled(View<double> wl, std::size_t cost_per_point, F&& f) {
    return map_points_polled(wl, msg::WAVELENGTHS_CONTIGUOUS, cost_per_point, points_per_poll(cost_per_point),
                             std::forward<F>(f));
}

// The mapping step n + ik = f(lambda) per wavelength of a model whose work
// per wavelength grows with the rows of a table (`rows` of them): once the
// call is long, the poll is asked before each piece of wavelengths that
// holds about kVisitsPerPoll rows, so that a table of thousands of rows
// answers within a piece of a few wavelengths.
template <class F>
core::vec<cplx> map_nk_rows(View<double> wl, std::size_t rows, F&& f) {
    return map_points_polled(wl, msg::WAVELENGTHS_CONTIGUOUS, rows + 1,
                             std::max<std::size_t>(1, core::interrupt::kVisitsPerPoll / (rows + 1)),
                             std::forward<F>(f));
}

}  // namespace orvenna::materials
