"""Both least-squares backends against scipy.optimize.least_squares (trf).

The optimisers have no Python entry point of their own yet (they run inside
the thickness refinement), so the native half is a small program
(bench/native/bench_lsq.cpp) built here with CMake and run in the same
session; scipy runs the same problems written in NumPy
(tests/native/lsq_problems.py, beside their C++ form). Both
sides use analytic Jacobians and the same tolerances (ftol 1e-12, xtol 1e-12,
gtol 1e-10, scipy with x_scale=1.0). Printed per problem and backend:
residual evaluations (Jacobians not counted on either side) and their ratio
to scipy's, and scipy's best time over ours.

Problems: Rosenbrock from (-1.2, 1) in [-2, 2]^2 and with x0 <= 0.5; the fit
a exp(-b t) of 20 samples, free and with b <= 0.3; a lower-bound pull
(x0 + 1, x1 - 3) in [0, 10]^2; Powell's singular and Brown's badly scaled
functions; Broyden's tridiagonal function with 40 parameters (Moré, Garbow &
Hillstrom, ACM TOMS 7 (1981), problems 13, 4 and 30).
"""

import json
import pathlib
import subprocess
import sys

import numpy as np
from scipy.optimize import least_squares

from common import best_time, native_binary, require_release_build

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "native"))
from lsq_problems import PROBLEMS  # noqa: E402

REPEATS = 20


def native_results():
    out = subprocess.run([str(native_binary("orvenna_bench_lsq")), str(REPEATS)], check=True, capture_output=True,
                         text=True)
    return [json.loads(line) for line in out.stdout.splitlines()]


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
