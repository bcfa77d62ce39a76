"""Writes tests/native/data/lsq_scipy.json: scipy's least_squares on the
problems of tests/native/lsq_problems.{hpp,py}, the independent reference the
native optimiser tests read.

Run once by hand (not by CI; the results are frozen in the committed file):

    .venv/bin/python scripts/gen_lsq_fixture.py

The committed file was made with scipy 1.18.1 and NumPy 2.5.5 (the file
records the versions that made it). Each problem is solved with
least_squares(method="trf") from the problem's start point inside its box,
with the analytic Jacobian, x_scale=1.0 and the optimisers' default
tolerances (ftol 1e-12, xtol 1e-12, gtol 1e-10). Recorded per problem: the
solution x, its sum of squares (not halved, as the native report gives it),
scipy's status, residual and Jacobian evaluation counts, and
`status_before_gradient_test`.

scipy's trf checks its gradient test at the top of every outer iteration,
even after the previous iteration's cost or step test has already set a
status, so a gradient test that holds there overwrites that status with 1.
`status_before_gradient_test` is the status that was overwritten (null when
there was none): it is found by running again without a gradient test
(gtol=None), which takes the same path to the same point and so ends with
the same evaluation count and the cost or step status.
"""

import json
import pathlib
import sys

import numpy as np
import scipy
from scipy.optimize import least_squares

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "native"))
from lsq_problems import PROBLEMS  # noqa: E402

OUT = ROOT / "tests" / "native" / "data" / "lsq_scipy.json"
SETTINGS = {"method": "trf", "ftol": 1e-12, "xtol": 1e-12, "gtol": 1e-10, "x_scale": 1.0}


def solve(name, gtol):
    fun, jac, x0, bounds = PROBLEMS[name]
    kw = dict(SETTINGS, gtol=gtol)
    return least_squares(fun, np.array(x0, dtype=float), jac=jac, bounds=bounds, **kw)


def reference(name):
    res = solve(name, SETTINGS["gtol"])
    before = None
    if res.status == 1:
        again = solve(name, None)
        if again.nfev == res.nfev and np.array_equal(again.x, res.x):
            before = int(again.status)
    return {
        "x": [float(v) for v in res.x],
        "cost": float(np.sum(res.fun ** 2)),
        "status": int(res.status),
        "status_before_gradient_test": before,
        "nfev": int(res.nfev),
        "njev": int(res.njev),
    }


def main():
    fixture = {
        "generator": "scripts/gen_lsq_fixture.py",
        "scipy": scipy.__version__,
        "numpy": np.__version__,
        "settings": {**SETTINGS, "jac": "analytic"},
        "problems": {name: reference(name) for name in PROBLEMS},
    }
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text(json.dumps(fixture, indent=1, sort_keys=True) + "\n")
    for name, r in fixture["problems"].items():
        print(f"{name:24s} status {r['status']} (before gradient test: {r['status_before_gradient_test']}) "
              f"nfev {r['nfev']:3d} x {r['x'][:2]}")


if __name__ == "__main__":
    main()
