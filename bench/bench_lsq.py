"""Both least-squares backends against scipy.optimize.least_squares (trf).

The optimisers have no Python entry point of their own yet (they run inside
the thickness refinement), so the native half is a small program
(bench/native/bench_lsq.cpp) built here with CMake and run in the same
session; the problems are written out again below in NumPy for scipy. Both
sides use analytic Jacobians and the same tolerances (ftol 1e-12, xtol 1e-12,
gtol 1e-10, scipy with x_scale=1.0). Printed per problem and backend:
residual evaluations (Jacobians not counted on either side) and their ratio
to scipy's, and scipy's best time over ours.

Problems: Rosenbrock from (-1.2, 1) in [-2, 2]^2 and with x0 <= 0.5; the fit
a exp(-b t) of 20 samples, free and with b <= 0.3; a lower-bound pull
(x0 + 1, x1 - 3) in [0, 10]^2; Broyden's tridiagonal function with 40
parameters (Moré, Garbow & Hillstrom, ACM TOMS 7 (1981), problem 30).
"""

import json
import os
import pathlib
import subprocess
import sys

import numpy as np
from scipy.optimize import least_squares

from common import best_time, require_release_build

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "bench"
REPEATS = 20


def native_results():
    cmake = [str(ROOT / ".venv" / "bin" / "cmake")] if (ROOT / ".venv" / "bin" / "cmake").exists() else ["cmake"]
    subprocess.run(cmake + ["-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja", f"-DPython_EXECUTABLE={sys.executable}",
                            "-DCMAKE_BUILD_TYPE=Release", "-DORVENNA_NATIVE_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(cmake + ["--build", str(BUILD), "--target", "orvenna_bench_lsq", "-j", str(os.cpu_count() or 1)],
                   check=True, stdout=subprocess.DEVNULL)
    out = subprocess.run([str(BUILD / "orvenna_bench_lsq"), str(REPEATS)], check=True, capture_output=True, text=True)
    return [json.loads(line) for line in out.stdout.splitlines()]


T = 0.5 * np.arange(20)
Y = 2.0 * np.exp(-0.5 * T) + 0.01 * np.sin(1.7 * np.arange(20))


def rosenbrock(x):
    return np.array([10.0 * (x[1] - x[0] ** 2), 1.0 - x[0]])


def rosenbrock_jac(x):
    return np.array([[-20.0 * x[0], 10.0], [-1.0, 0.0]])


def exp_fit(x):
    return x[0] * np.exp(-x[1] * T) - Y


def exp_fit_jac(x):
    e = np.exp(-x[1] * T)
    return np.stack([e, -x[0] * T * e], axis=1)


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
    "exp_fit": (exp_fit, exp_fit_jac, [1.0, 0.1], ([0, 0], [10, 10])),
    "exp_fit_b_le_0.3": (exp_fit, exp_fit_jac, [1.0, 0.1], ([0, 0], [10, 0.3])),
    "lower_bound_pull": (lambda x: np.array([x[0] + 1.0, x[1] - 3.0]), lambda x: np.eye(2), [5.0, 5.0],
                         ([0, 0], [10, 10])),
    "broyden_tridiagonal_40": (broyden, broyden_jac, [-1.0] * 40, ([-10] * 40, [10] * 40)),
}


def scipy_run(name):
    fun, jac, x0, bounds = PROBLEMS[name]
    x0 = np.array(x0, dtype=float)

    def solve():
        return least_squares(fun, x0, jac=jac, bounds=bounds, method="trf", ftol=1e-12, xtol=1e-12, gtol=1e-10,
                             x_scale=1.0)

    return solve(), best_time(solve, repeats=REPEATS)


def main():
    require_release_build()
    import scipy

    native = native_results()
    print(f"least squares against scipy {scipy.__version__} least_squares(method='trf'), best of {REPEATS}")
    print(f"{'problem':24s} {'backend':8s} {'evals':>5s} {'scipy':>5s} {'ratio':>6s}  {'time ratio':>10s}  termination")
    reference = {}
    for row in native:
        name = row["problem"]
        if name not in reference:
            reference[name] = scipy_run(name)
        sp, sp_time = reference[name]
        print(f"{name:24s} {row['backend']:8s} {row['evals']:5d} {sp.nfev:5d} {row['evals'] / sp.nfev:6.2f}  "
              f"{sp_time / row['seconds']:9.0f}x  {row['termination']} (scipy status {sp.status})")


if __name__ == "__main__":
    main()
