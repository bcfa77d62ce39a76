// Dense kernels of bounded least squares: Householder QR (Golub & Van Loan,
// Matrix Computations, 4th ed., 5.2), triangular solves, the damped step
// min |R p + c|^2 + lambda |D p|^2 as a 2n x n least-squares problem (Moré,
// "The Levenberg-Marquardt algorithm: implementation and theory", 1978), the
// normal-equation step with Cholesky and a partial-pivoting fallback, and the
// difference Jacobian on the worker pool.
//
// The cubic kernels ask the caller's interrupt poll once per column (or row)
// and fail with core::interrupt::kInterrupted when it says stop: with
// thousands of parameters one factorisation takes seconds.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/math.hpp"
#include "core/pool.hpp"
#include "lsq/messages.hpp"
#include "lsq/kernels.hpp"
#include "lsq/levenberg_marquardt.hpp"

namespace orvenna::lsq {

core::Status householder_qr_in_place(std::span<double> A, std::span<double> b, std::size_t rows, std::size_t cols) {
    if (rows < cols) return core::fail(msg::QR_SHAPE);
    // v: the Householder vector; dot: v . A(j.., c) for every later column c.
    // Both sweeps run along the rows of the row-major A; every entry still
    // sees the same operations in the same order as column by column.
    core::vec<double> v(rows), dot(cols);
    for (std::size_t j = 0; j < cols; ++j) {
        if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
        double s = 0.0;
        for (std::size_t i = j; i < rows; ++i) s += A[i * cols + j] * A[i * cols + j];
        if (s == 0.0 || !std::isfinite(s)) return core::fail(msg::QR_DEGENERATE);
        const double ajj = A[j * cols + j];
        const double alpha = ajj >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
        v[j] = ajj - alpha;
        for (std::size_t i = j + 1; i < rows; ++i) v[i] = A[i * cols + j];
        double h = 0.0;
        for (std::size_t i = j; i < rows; ++i) h += v[i] * v[i];
        A[j * cols + j] = alpha;
        for (std::size_t i = j + 1; i < rows; ++i) A[i * cols + j] = 0.0;
        if (h > 0.0) {
            std::fill(dot.begin() + j + 1, dot.end(), 0.0);
            for (std::size_t i = j; i < rows; ++i) {
                const double vi = v[i];
                const double* row = &A[i * cols];
                for (std::size_t c = j + 1; c < cols; ++c) dot[c] += vi * row[c];
            }
            for (std::size_t c = j + 1; c < cols; ++c) dot[c] = 2.0 * dot[c] / h;
            for (std::size_t i = j; i < rows; ++i) {
                const double vi = v[i];
                double* row = &A[i * cols];
                for (std::size_t c = j + 1; c < cols; ++c) row[c] -= dot[c] * vi;
            }
            double db = 0.0;
            for (std::size_t i = j; i < rows; ++i) db += v[i] * b[i];
            const double f = 2.0 * db / h;
            for (std::size_t i = j; i < rows; ++i) b[i] -= f * v[i];
        }
    }
    return {};
}

core::Status back_substitute(std::span<const double> R, std::span<const double> b, std::size_t n,
                             std::span<double> x) {
    for (std::size_t i = n; i-- > 0;) {
        double t = b[i];
        for (std::size_t k = i + 1; k < n; ++k) t -= R[i * n + k] * x[k];
        const double rii = R[i * n + i];
        if (std::fabs(rii) < kSingularPivot || !std::isfinite(rii)) return core::fail(msg::BACK_SUBSTITUTE_SINGULAR);
        x[i] = t / rii;
    }
    return {};
}

core::Status solve_damped_step(std::span<const double> R, std::span<const double> c, std::size_t n,
                               std::span<const double> D, double lambda, std::span<double> p) {
    // [R; sqrt(lambda) diag(D)] p = [-c; 0] in the least-squares sense.
    core::vec<double> A(2 * n * n, 0.0), rhs(2 * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = i; k < n; ++k) A[i * n + k] = R[i * n + k];
        A[(n + i) * n + i] = std::sqrt(lambda) * D[i];
        rhs[i] = -c[i];
    }
    if (auto s = householder_qr_in_place(A, rhs, 2 * n, n); !s) return s;
    return back_substitute(A, rhs, n, p);
}

namespace {

// Gaussian elimination with partial pivoting of [A | b] (n x n, destroyed).
core::Status solve_by_elimination(core::vec<double>& A, core::vec<double>& b, std::size_t n, std::span<double> p) {
    for (std::size_t k = 0; k < n; ++k) {
        if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
        std::size_t piv = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::fabs(A[i * n + k]) > std::fabs(A[piv * n + k])) piv = i;
        if (!(std::fabs(A[piv * n + k]) >= kSingularPivot)) return core::fail(msg::NORMAL_EQUATIONS_SINGULAR);
        if (piv != k) {
            for (std::size_t c = 0; c < n; ++c) std::swap(A[piv * n + c], A[k * n + c]);
            std::swap(b[piv], b[k]);
        }
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = A[i * n + k] / A[k * n + k];
            if (f == 0.0) continue;
            for (std::size_t c = k; c < n; ++c) A[i * n + c] -= f * A[k * n + c];
            b[i] -= f * b[k];
        }
    }
    for (std::size_t k = n; k-- > 0;) {
        double t = b[k];
        for (std::size_t j = k + 1; j < n; ++j) t -= A[k * n + j] * p[j];
        p[k] = t / A[k * n + k];
    }
    return {};
}

}  // namespace

core::Status normal_equation_step(std::span<const double> J, std::span<const double> g, std::span<const double> D,
                                  std::size_t m, std::size_t n, double lambda, std::span<double> p) {
    core::vec<double> A(n * n, 0.0), b(n);
    for (std::size_t i = 0; i < m; ++i) {
        if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
        const double* row = &J[i * n];
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t c = a; c < n; ++c) A[a * n + c] += row[a] * row[c];
    }
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t c = a + 1; c < n; ++c) A[c * n + a] = A[a * n + c];
        A[a * n + a] += D[a] * (lambda * D[a]);
        b[a] = -g[a];
    }

    // Cholesky A = L L^T, column by column; L in its own buffer so the
    // elimination fallback still sees the unfactorised A.
    core::vec<double> L(n * n, 0.0);
    bool positive = true;
    for (std::size_t k = 0; k < n && positive; ++k) {
        if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
        double d = A[k * n + k];
        for (std::size_t i = 0; i < k; ++i) d -= L[k * n + i] * L[k * n + i];
        if (d <= kSingularPivot || !std::isfinite(d)) {
            positive = false;
            break;
        }
        const double lkk = std::sqrt(d);
        L[k * n + k] = lkk;
        for (std::size_t i = k + 1; i < n; ++i) {
            double t = A[i * n + k];
            for (std::size_t l = 0; l < k; ++l) t -= L[i * n + l] * L[k * n + l];
            L[i * n + k] = t / lkk;
        }
    }
    if (!positive) return solve_by_elimination(A, b, n, p);

    core::vec<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        double t = b[i];
        for (std::size_t k = 0; k < i; ++k) t -= L[i * n + k] * y[k];
        y[i] = t / L[i * n + i];
    }
    for (std::size_t i = n; i-- > 0;) {
        double t = y[i];
        for (std::size_t k = i + 1; k < n; ++k) t -= L[k * n + i] * p[k];
        p[i] = t / L[i * n + i];
    }
    return {};
}

double difference_step(double x) {
    // cbrt(2^-52): balances truncation (O(h^2)) against rounding (O(eps/h)).
    constexpr double h0 = 6.0554544523933395e-06;
    return h0 * std::max(std::fabs(x), 1.0);
}

namespace {

// Where the two probes of one difference column go: x -+ h when both stay in
// the box; otherwise x + s and x + 2s on the side with more room, the one-
// sided difference that keeps the central one's second-order accuracy. The
// residual function need not be defined outside the box (a film thickness
// below 0 is not).
struct Stencil {
    double step;  // h (central) or s (one-sided, signed; 0 in a box of no width)
    bool central;
};

Stencil stencil(double x, double lower, double upper) {
    const double h = difference_step(x);
    if (x - h >= lower && x + h <= upper) return {h, true};
    const double up = upper - x, down = x - lower;
    return up >= down ? Stencil{std::min(h, 0.5 * up), false} : Stencil{-std::min(h, 0.5 * down), false};
}

}  // namespace

core::Result<std::uint64_t> build_jacobian(const ResidualFn& r, std::span<const double> x,
                                           std::span<const double> r0, std::span<const double> lower,
                                           std::span<const double> upper, core::vec<double>& J) {
    const std::size_t n = x.size();
    if (n == 0) {
        J.clear();
        return std::uint64_t{0};
    }
    // The two probes of column j (rp at x + step, rq at x - h or x + 2s);
    // their common length, which must equal `expect` when given, and that of
    // r0 when the column is one-sided.
    auto probe = [&](std::size_t j, const Stencil& st, core::vec<double>& xp, core::vec<double>& rp,
                     core::vec<double>& rq, std::optional<std::size_t> expect) -> core::Result<std::size_t> {
        xp.assign(x.begin(), x.end());
        xp[j] = x[j] + st.step;
        if (auto s = r(xp, rp); !s) return core::fail(std::move(s.error()));
        xp[j] = st.central ? x[j] - st.step : std::clamp(x[j] + 2.0 * st.step, lower[j], upper[j]);
        if (auto s = r(xp, rq); !s) return core::fail(std::move(s.error()));
        if (rp.size() != rq.size() || (expect && rp.size() != *expect) || (!st.central && r0.size() != rp.size()))
            return core::fail(msg::JACOBIAN_RESIDUAL_LENGTH);
        return rp.size();
    };
    // Column j of J (m rows) from its probes; a box of no width leaves it 0.
    auto write_column = [&](std::size_t j, const Stencil& st, std::size_t m, const core::vec<double>& rp,
                            const core::vec<double>& rq) {
        if (st.central) {
            const double two_step = 2.0 * st.step;
            for (std::size_t i = 0; i < m; ++i) J[i * n + j] = (rp[i] - rq[i]) / two_step;
        } else if (st.step != 0.0) {
            for (std::size_t i = 0; i < m; ++i)
                J[i * n + j] = core::one_sided_difference(r0[i], rp[i], rq[i], st.step);
        }
    };

    core::vec<double> xp, rp, rq;
    const Stencil first_stencil = stencil(x[0], lower[0], upper[0]);
    auto first = probe(0, first_stencil, xp, rp, rq, std::nullopt);
    if (!first) return core::fail(std::move(first.error()));
    const std::size_t m = *first;
    J.assign(m * n, 0.0);
    write_column(0, first_stencil, m, rp, rq);

    // The first failing column records its message; later failures and
    // columns not yet started give way.
    enum : int { kNone, kWriting, kWritten };
    std::atomic<int> failure{kNone};
    std::string failure_message;
    core::pool::parallel_for(n - 1, 2, [&](std::size_t k) {
        if (failure.load(std::memory_order_acquire) != kNone) return;
        const std::size_t j = k + 1;
        const Stencil st = stencil(x[j], lower[j], upper[j]);
        core::vec<double> xq, ra, rb;
        // Only the calling thread, which runs columns too, has a poll: once it
        // says stop, the columns not yet started give way.
        core::Result<std::size_t> s = core::fail(core::interrupt::kInterrupted);
        if (!core::interrupt::requested()) s = probe(j, st, xq, ra, rb, m);
        if (!s) {
            int expected = kNone;
            if (failure.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
                failure_message = std::move(s.error());
                failure.store(kWritten, std::memory_order_release);
            }
            return;
        }
        write_column(j, st, m, ra, rb);
    });
    if (failure.load(std::memory_order_acquire) != kNone) return core::fail(std::move(failure_message));
    return std::uint64_t{2 * n};
}

core::vec<double> jt_times(std::span<const double> J, std::span<const double> f, std::size_t m, std::size_t n) {
    core::vec<double> g(n, 0.0);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) g[j] += J[i * n + j] * f[i];
    return g;
}

core::vec<double> mat_vec(std::span<const double> A, std::span<const double> v, std::size_t rows, std::size_t cols) {
    core::vec<double> out(rows, 0.0);
    for (std::size_t i = 0; i < rows; ++i) {
        double t = 0.0;
        for (std::size_t j = 0; j < cols; ++j) t += A[i * cols + j] * v[j];
        out[i] = t;
    }
    return out;
}

core::Status request_jacobian(const ResidualFn& r, JacobianSource& source, std::span<const double> x,
                              std::span<const double> r0, std::span<const double> lower,
                              std::span<const double> upper, core::vec<double>& J, std::uint64_t& evals,
                              std::uint64_t& analytic_jacobians, const JacobianMessages& messages) {
    const std::size_t n = x.size();
    const std::size_t m = r0.size();
    auto filled = source.fill(x, J);
    if (!filled) return core::fail(std::move(filled.error()));
    if (*filled) {
        const std::size_t rows = **filled;
        if (rows != m || J.size() != m * n) return core::fail(messages.shape(rows, J.size(), m));
        ++analytic_jacobians;
        return {};
    }
    auto spent = build_jacobian(r, x, r0, lower, upper, J);
    if (!spent) return core::fail(std::move(spent.error()));
    evals += *spent;
    if (n != 0 && J.size() != m * n) return core::fail(messages.length(m, J.size() / n));
    if (n == 0) J.clear();
    return {};
}

}  // namespace orvenna::lsq
