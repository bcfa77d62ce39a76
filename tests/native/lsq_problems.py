"""The least-squares problems of lsq_problems.hpp in NumPy, for scipy.

Used by scripts/gen_lsq_fixture.py (scipy's reference results the native
tests read) and bench/bench_lsq.py. Keep both files in step: the names here
are the names the native side gives its problems.

PROBLEMS maps a name to (residual, jacobian, x0, (lower, upper)).
"""

import numpy as np

T = 0.5 * np.arange(20)


def exp_y(ripple):
    return 2.0 * np.exp(-0.5 * T) + ripple * np.sin(1.7 * np.arange(20))


def rosenbrock(x):
    return np.array([10.0 * (x[1] - x[0] ** 2), 1.0 - x[0]])


def rosenbrock_jac(x):
    return np.array([[-20.0 * x[0], 10.0], [-1.0, 0.0]])


def exp_fit(ripple):
    y = exp_y(ripple)
    return lambda x: x[0] * np.exp(-x[1] * T) - y


def exp_fit_jac(x):
    e = np.exp(-x[1] * T)
    return np.stack([e, -x[0] * T * e], axis=1)


def lower_bound_pull(x):
    return np.array([x[0] + 1.0, x[1] - 3.0])


def powell_singular(x):
    return np.array([x[0] + 10.0 * x[1], np.sqrt(5.0) * (x[2] - x[3]), (x[1] - 2.0 * x[2]) ** 2,
                     np.sqrt(10.0) * (x[0] - x[3]) ** 2])


def powell_singular_jac(x):
    a, b = 2.0 * (x[1] - 2.0 * x[2]), 2.0 * np.sqrt(10.0) * (x[0] - x[3])
    r5 = np.sqrt(5.0)
    return np.array([[1.0, 10.0, 0.0, 0.0], [0.0, 0.0, r5, -r5], [0.0, a, -2.0 * a, 0.0], [b, 0.0, 0.0, -b]])


def brown_badly_scaled(x):
    return np.array([x[0] - 1e6, x[1] - 2e-6, x[0] * x[1] - 2.0])


def brown_badly_scaled_jac(x):
    return np.array([[1.0, 0.0], [0.0, 1.0], [x[1], x[0]]])


def broyden(x):
    prev = np.concatenate([[0.0], x[:-1]])
    nxt = np.concatenate([x[1:], [0.0]])
    return (3.0 - 2.0 * x) * x - prev - 2.0 * nxt + 1.0


def broyden_jac(x):
    n = x.size
    return np.diag(3.0 - 4.0 * x) - np.eye(n, k=-1) - 2.0 * np.eye(n, k=1)


PROBLEMS = {
    "rosenbrock": (rosenbrock, rosenbrock_jac, [-1.2, 1.0], ([-2, -2], [2, 2])),
    "rosenbrock_x0_le_0.5": (rosenbrock, rosenbrock_jac, [-1.2, 1.0], ([-2, -2], [0.5, 2])),
    "exp_fit": (exp_fit(0.01), exp_fit_jac, [1.0, 0.1], ([0, 0], [10, 10])),
    "exp_fit_b_le_0.3": (exp_fit(0.01), exp_fit_jac, [1.0, 0.1], ([0, 0], [10, 0.3])),
    "lower_bound_pull": (lower_bound_pull, lambda x: np.eye(2), [5.0, 5.0], ([0, 0], [10, 10])),
    "powell_singular": (powell_singular, powell_singular_jac, [3.0, -1.0, 0.0, 1.0], ([-10] * 4, [10] * 4)),
    "brown_badly_scaled": (brown_badly_scaled, brown_badly_scaled_jac, [1.0, 1.0], ([-1e7, -1e7], [1e7, 1e7])),
    "broyden_tridiagonal_40": (broyden, broyden_jac, [-1.0] * 40, ([-10] * 40, [10] * 40)),
}
