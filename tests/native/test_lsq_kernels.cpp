// Dense least-squares kernels and the difference Jacobian, against closed
// forms: R^T R = A^T A for the QR reduction, Cramer's rule for the small
// normal equations, exactly known probe points and exact derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <vector>

#include "lsq/kernels.hpp"
#include "lsq/levenberg_marquardt.hpp"

using namespace orvenna;
using namespace orvenna::lsq;
using core::vec;

namespace {

// A box with no bounds: every difference column is central.
struct Box {
    vec<double> lower, upper;
};
Box unbounded(std::size_t n) { return {vec<double>(n, -INFINITY), vec<double>(n, INFINITY)}; }

// x = A^-1 b for a 2 x 2 system by Cramer's rule.
std::pair<double, double> cramer2(double a, double b, double c, double d, double e, double f) {
    const double det = a * d - b * c;
    return {(e * d - b * f) / det, (a * f - e * c) / det};
}

// Solution of the 3 x 3 system M x = y by Cramer's rule.
std::array<double, 3> cramer3(const double M[3][3], const double y[3]) {
    auto det = [](const double A[3][3]) {
        return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
               A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    };
    const double D = det(M);
    std::array<double, 3> x{};
    for (int k = 0; k < 3; ++k) {
        double Mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) Mk[i][j] = j == k ? y[i] : M[i][j];
        x[k] = det(Mk) / D;
    }
    return x;
}

const double kA[5][3] = {{1.0, 2.0, 0.5}, {0.3, -1.0, 2.0}, {4.0, 0.1, -0.7}, {-2.0, 1.5, 1.0}, {0.7, 0.7, 3.0}};
const double kB[5] = {1.0, -2.0, 0.5, 3.0, 0.25};

}  // namespace

TEST(HouseholderQr, FactorsPreserveTheGramMatrixAndSolveLeastSquares) {
    vec<double> A(15), b(kB, kB + 5);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) A[i * 3 + j] = kA[i][j];
    ASSERT_TRUE(householder_qr_in_place(A, b, 5, 3));

    // R^T R = A^T A and |Q^T b| = |b|; entries below the diagonal are zero.
    double AtA[3][3] = {}, Atb[3] = {};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) {
            Atb[j] += kA[i][j] * kB[i];
            for (int k = 0; k < 3; ++k) AtA[j][k] += kA[i][j] * kA[i][k];
        }
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
            double rtr = 0.0;
            for (int i = 0; i <= std::min(j, k); ++i) rtr += A[i * 3 + j] * A[i * 3 + k];
            EXPECT_NEAR(rtr, AtA[j][k], 1e-12 * std::fabs(AtA[j][j]));
        }
    for (int i = 1; i < 5; ++i)
        for (int j = 0; j < std::min(i, 3); ++j) EXPECT_EQ(A[i * 3 + j], 0.0);
    double nb = 0.0, nqb = 0.0;
    for (int i = 0; i < 5; ++i) nb += kB[i] * kB[i], nqb += b[i] * b[i];
    EXPECT_NEAR(nqb, nb, 1e-13 * nb);

    // The least-squares solution equals the normal-equation solution.
    vec<double> x(3);
    ASSERT_TRUE(back_substitute(A, b, 3, x));
    const auto want = cramer3(AtA, Atb);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], want[j], 1e-12 * (1.0 + std::fabs(want[j])));
}

TEST(HouseholderQr, RefusesWideDegenerateAndNonFiniteMatrices) {
    vec<double> wide(6, 1.0), b2(2, 1.0);
    EXPECT_EQ(householder_qr_in_place(wide, b2, 2, 3).error(), "householder_qr: fewer rows than columns");

    // A zero column, and a rank-deficient matrix whose second column is twice
    // the first: after the first reflection nothing of it is left.
    vec<double> zero_col = {1.0, 0.0, 2.0, 0.0, 3.0, 0.0}, b3(3, 1.0);
    EXPECT_EQ(householder_qr_in_place(zero_col, b3, 3, 2).error(), "householder_qr: degenerate or non-finite column");
    vec<double> dependent = {1.0, 2.0, 0.0, 0.0, 0.0, 0.0};
    b3.assign(3, 1.0);
    EXPECT_EQ(householder_qr_in_place(dependent, b3, 3, 2).error(), "householder_qr: degenerate or non-finite column");
    vec<double> nan_col = {1.0, NAN, 2.0, 1.0, 3.0, 1.0};
    b3.assign(3, 1.0);
    EXPECT_EQ(householder_qr_in_place(nan_col, b3, 3, 2).error(), "householder_qr: degenerate or non-finite column");
}

TEST(BackSubstitute, SolvesUpperTriangleAndRefusesSingularOrNonFinitePivots) {
    const vec<double> R = {2.0, 1.0, 0.0, 4.0};
    const vec<double> b = {5.0, 8.0};
    vec<double> x(2);
    ASSERT_TRUE(back_substitute(R, b, 2, x));
    EXPECT_EQ(x[1], 2.0);
    EXPECT_EQ(x[0], 1.5);
    for (double pivot : {0.0, 1e-301, HUGE_VAL, std::nan("")}) {
        const vec<double> S = {2.0, 1.0, 0.0, pivot};
        EXPECT_EQ(back_substitute(S, b, 2, x).error(), "back_substitute: singular triangular factor") << pivot;
    }
}

TEST(DampedStep, MinimisesTheDampedLinearModel) {
    // (R^T R + lambda D^2) p = -R^T c, solved by Cramer's rule.
    const vec<double> R = {3.0, -1.0, 0.0, 0.5};
    const vec<double> c = {1.0, 2.0}, D = {2.0, 0.25};
    const double lambda = 0.7;
    vec<double> p(2);
    ASSERT_TRUE(solve_damped_step(R, c, 2, D, lambda, p));
    const double a = 9.0 + lambda * 4.0, off = -3.0, d = 1.0 + 0.25 + lambda * 0.0625;
    const double e = -(3.0 * 1.0), f = -(-1.0 * 1.0 + 0.5 * 2.0);
    const auto [p0, p1] = cramer2(a, off, off, d, e, f);
    EXPECT_NEAR(p[0], p0, 1e-14);
    EXPECT_NEAR(p[1], p1, 1e-14);

    // Undamped with a singular R: the reduction's message passes on.
    const vec<double> S = {1.0, 1.0, 0.0, 0.0};
    EXPECT_EQ(solve_damped_step(S, c, 2, D, 0.0, p).error(), "householder_qr: degenerate or non-finite column");
}

TEST(NormalEquationStep, CholeskyEliminationFallbackAndSingularSystem) {
    // J^T J + lambda D^2 positive definite: the Cholesky path.
    const vec<double> J = {1.0, 2.0, 0.0, 1.0, 3.0, -1.0};  // 3 x 2
    const vec<double> g = {0.5, -1.5}, D = {1.0, 2.0};
    vec<double> p(2);
    ASSERT_TRUE(normal_equation_step(J, g, D, 3, 2, 0.1, p));
    const auto [p0, p1] = cramer2(10.0 + 0.1, -1.0, -1.0, 6.0 + 0.4, 0.5 * -1.0, 1.5);
    EXPECT_NEAR(p[0], p0, 1e-14);
    EXPECT_NEAR(p[1], p1, 1e-14);

    // An indefinite matrix (negative damping) has a negative Cholesky pivot;
    // elimination with pivoting still solves it: (I - 2 I) p = -g gives p = g.
    const vec<double> I = {1.0, 0.0, 0.0, 1.0};
    const vec<double> ones = {1.0, 1.0};
    ASSERT_TRUE(normal_equation_step(I, g, ones, 2, 2, -2.0, p));
    EXPECT_EQ(p[0], g[0]);
    EXPECT_EQ(p[1], g[1]);

    // Pivoting matters: [[0, 1], [1, 0]] (from J^T J - D^2 with J = [[1, 1]] / sqrt-free rows).
    const vec<double> J1 = {1.0, 1.0};  // J^T J = [[1, 1], [1, 1]]
    EXPECT_EQ(normal_equation_step(J1, g, ones, 1, 2, 0.0, p).error(), "singular normal-equation system");
    ASSERT_TRUE(normal_equation_step(J1, g, ones, 1, 2, -1.0, p));  // [[0, 1], [1, 0]] p = -g
    EXPECT_EQ(p[0], -g[1]);
    EXPECT_EQ(p[1], -g[0]);
}

TEST(BuildJacobian, CentralDifferencesWithRelativeSteps) {
    const double h0 = std::cbrt(std::ldexp(1.0, -52));
    EXPECT_EQ(h0, 6.0554544523933395e-06);
    EXPECT_EQ(difference_step(0.0), h0);
    EXPECT_EQ(difference_step(5000.0), 5000.0 * h0);
    EXPECT_EQ(difference_step(-0.5), h0);

    // The probes of x = (0, 5000) are x -+ h0 e_0 and x -+ 5000 h0 e_1.
    std::mutex lock;
    std::set<std::pair<double, double>> probes;
    ResidualFn r = [&](std::span<const double> x, vec<double>& out) -> core::Status {
        {
            std::lock_guard<std::mutex> g(lock);
            probes.insert({x[0], x[1]});
        }
        out.assign({std::sin(x[0]) * x[1], x[1] * x[1] * 1e-3, std::exp(x[0])});
        return {};
    };
    const vec<double> x = {0.0, 5000.0};
    vec<double> J = {42.0};
    const Box box = unbounded(2);
    auto evals = build_jacobian(r, x, {}, box.lower, box.upper, J);
    ASSERT_TRUE(evals);
    EXPECT_EQ(*evals, 4u);
    const std::set<std::pair<double, double>> want = {
        {h0, 5000.0}, {-h0, 5000.0}, {0.0, 5000.0 + 5000.0 * h0}, {0.0, 5000.0 - 5000.0 * h0}};
    EXPECT_EQ(probes, want);
    ASSERT_EQ(J.size(), 6u);
    const double exact[6] = {5000.0, 0.0, 0.0, 2e-3 * 5000.0, 1.0, 0.0};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(J[k], exact[k], 1e-8 * std::max(1.0, std::fabs(exact[k]))) << k;
}

TEST(BuildJacobian, ManyColumnsOnThePoolMatchTheSerialFormula) {
    // Column j of a separable function: (r(x + h e_j) - r(x - h e_j)) / 2h,
    // written into its own column whatever the schedule.
    const std::size_t n = 37, m = 5;
    ResidualFn r = [&](std::span<const double> x, vec<double>& out) -> core::Status {
        out.assign(m, 0.0);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) out[i] += std::cos(x[j] * static_cast<double>(i + 1)) * (j + 1.0);
        return {};
    };
    vec<double> x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = 0.1 * j - 1.0;
    vec<double> J;
    const Box box = unbounded(n);
    ASSERT_EQ(*build_jacobian(r, x, {}, box.lower, box.upper, J), 2 * n);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double w = static_cast<double>(i + 1);
            EXPECT_NEAR(J[i * n + j], -w * std::sin(x[j] * w) * (j + 1.0), 1e-7 * (j + 1.0) * w * w);
        }
}

TEST(BuildJacobian, ProbesStayInsideTheBox) {
    // r(x) = (x^2, 2x + 1): the central and the one-sided three-point
    // differences are exact for it up to rounding, so every column must give
    // (2x, 2); every probe must lie in the box, where the model below 0 (a
    // negative thickness) gives NaN.
    const double h0 = difference_step(0.0);
    struct Case {
        const char* name;
        double x, lower, upper;
        std::set<double> probes;
    };
    const Case cases[] = {
        {"inside", 500.0, 0.0, 1000.0, {500.0 + 500.0 * h0, 500.0 - 500.0 * h0}},
        {"on the lower bound", 0.0, 0.0, 1000.0, {h0, 2.0 * h0}},
        {"closer to the lower bound than a step", 3e-6, 0.0, 1000.0, {3e-6 + h0, 3e-6 + 2.0 * h0}},
        {"on the upper bound", 1000.0, 0.0, 1000.0, {1000.0 - 1000.0 * h0, 1000.0 - 2000.0 * h0}},
        // both probes on the roomier side, x + s and x + 2s within 3e-7 (not exact in binary)
        {"box narrower than a step", 0.5, 0.5 - 1e-7, 0.5 + 3e-7, {}},
    };
    for (const Case& c : cases) {
        std::mutex lock;
        std::set<double> probes;
        ResidualFn r = [&](std::span<const double> x, vec<double>& out) -> core::Status {
            {
                std::lock_guard<std::mutex> g(lock);
                probes.insert(x[0]);
            }
            if (x[0] < 0.0) return core::fail("negative");
            out.assign({x[0] * x[0], 2.0 * x[0] + 1.0});
            return {};
        };
        const vec<double> x = {c.x}, lo = {c.lower}, hi = {c.upper};
        const vec<double> r0 = {c.x * c.x, 2.0 * c.x + 1.0};
        vec<double> J;
        ASSERT_EQ(*build_jacobian(r, x, r0, lo, hi, J), 2u) << c.name;
        for (double p : probes) EXPECT_TRUE(c.lower <= p && p <= c.upper) << c.name << " " << p;
        if (!c.probes.empty()) {
            EXPECT_EQ(probes, c.probes) << c.name;
        }
        EXPECT_EQ(probes.size(), 2u) << c.name;
        ASSERT_EQ(J.size(), 2u);
        EXPECT_NEAR(J[0], 2.0 * c.x, 1e-8 * std::max(1.0, 2.0 * c.x)) << c.name;
        EXPECT_NEAR(J[1], 2.0, 1e-8) << c.name;
    }
    // A box of no width leaves no room to move: a zero column.
    ResidualFn line = [](std::span<const double> x, vec<double>& out) -> core::Status {
        out.assign({3.0 * x[0] + x[1]});
        return {};
    };
    const vec<double> x = {2.0, 1.0}, lo = {2.0, 0.0}, hi = {2.0, 5.0}, r0 = {7.0};
    vec<double> J;
    ASSERT_TRUE(build_jacobian(line, x, r0, lo, hi, J));
    ASSERT_EQ(J.size(), 2u);
    EXPECT_EQ(J[0], 0.0);
    EXPECT_NEAR(J[1], 1.0, 1e-9);
}

TEST(BuildJacobian, ResidualErrorsAndLengthChanges) {
    const vec<double> x = {1.0, 2.0, 3.0};
    const Box box = unbounded(3);
    vec<double> J;
    // The two probes of a column disagree in length.
    ResidualFn flip = [](std::span<const double> x, vec<double>& out) -> core::Status {
        out.assign(x[0] > 1.0 ? 2 : 3, 0.0);
        return {};
    };
    EXPECT_EQ(build_jacobian(flip, x, {}, box.lower, box.upper, J).error(),
              "levenberg_marquardt: inconsistent residual length");
    // A later column gives another length than column 0.
    ResidualFn later = [](std::span<const double> x, vec<double>& out) -> core::Status {
        out.assign(x[2] != 3.0 ? 2 : 3, 0.0);
        return {};
    };
    EXPECT_EQ(build_jacobian(later, x, {}, box.lower, box.upper, J).error(),
              "levenberg_marquardt: inconsistent residual length");
    // A one-sided column reads residuals at x of another length than its probes.
    ResidualFn two = [](std::span<const double>, vec<double>& out) -> core::Status {
        out.assign(2, 0.0);
        return {};
    };
    const vec<double> at_bound = {1.0, 2.0, 3.0}, lo = {0.0, 2.0, 0.0}, hi = {9.0, 9.0, 9.0}, r0 = {0.0};
    EXPECT_EQ(build_jacobian(two, at_bound, r0, lo, hi, J).error(),
              "levenberg_marquardt: inconsistent residual length");
    // A residual's own message ends the call, from column 0 or a pool column.
    for (std::size_t bad : {0u, 2u}) {
        ResidualFn fails = [bad](std::span<const double> x, vec<double>& out) -> core::Status {
            if (x[bad] != 1.0 + bad) return core::fail("no residuals here");
            out.assign(2, 0.0);
            return {};
        };
        EXPECT_EQ(build_jacobian(fails, x, {}, box.lower, box.upper, J).error(), "no residuals here") << bad;
    }
    // No parameters: no probes, an empty Jacobian.
    ASSERT_EQ(*build_jacobian(flip, {}, {}, {}, {}, J), 0u);
    EXPECT_TRUE(J.empty());
}
