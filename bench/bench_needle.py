"""Cost of Solver.needle_gradient relative to a plain Solver.solve.

Stack: 100 quarter-wave films at 550 nm alternating 2.3+0.001i and 1.46 on
glass (1.52) in air; 1000 wavelengths x 10 angles. The needle gradient of a
1.46 needle at 200 depths spread over the whole stack, both polarisations,
is timed for the reflectance function alone ("P") and for reflectance and
transmittance together ("P", "P_T"), and printed as a ratio to
Solver.solve(Rs | Rp | Ts | Tp) of the same solver, run side by side: once
in a child process pinned to one CPU before the extension starts its pool,
and once on every core.
"""

import json
import os

import numpy as np

from common import (N_ANGLES, N_FILMS, N_WAVS, best_time, in_one_core_child, reference_stack,
                    require_release_build, run_one_core_child)
from orvenna import _orvenna

sm = _orvenna._smatrix

N_DEPTHS = 200
REPEATS = 5
SOLVE_REQUEST = 15  # Rs, Rp, Ts, Tp
stack = reference_stack


CASES = (("needle_gradient(P)", sm.NREQ_P), ("needle_gradient(P, P_T)", sm.NREQ_P | sm.NREQ_P_T))


def timings():
    """Best times of the solve and of each needle case, taken in turns so that load drifts hit all alike."""
    n, d, wl, ang = stack()
    solver = sm.Solver(wl, ang, n, len(n), thicknesses=d)
    z = np.linspace(0.0, d[1:-1].sum(), N_DEPTHS)
    needle = np.full(N_WAVS, 1.46 + 0j)
    runs = {"solve": lambda: solver.solve(SOLVE_REQUEST)}
    for label, request in CASES:
        runs[label] = lambda request=request: solver.needle_gradient(needle, z, request)
    best = {k: float("inf") for k in runs}
    for _ in range(REPEATS):
        for k, fn in runs.items():
            best[k] = min(best[k], best_time(fn, repeats=1))
    return best


def main():
    require_release_build()
    if in_one_core_child():
        print(json.dumps(timings()))
        return
    one = run_one_core_child(__file__)
    everywhere = timings()
    n_cores = len(os.sched_getaffinity(0))
    print(f"stack: {N_FILMS} films, {N_WAVS} wavelengths x {N_ANGLES} angles; 1.46 needle at {N_DEPTHS} depths, "
          "both polarisations")
    print(f"{'':30s}{'1 core':>18s}{f'{n_cores} cores':>18s}")
    for k in everywhere:
        label = "Solver.solve(Rs|Rp|Ts|Tp)" if k == "solve" else k
        cells = "".join(f"{t[k] * 1e3:10.1f} ms {t[k] / t['solve']:5.2f}x" for t in (one, everywhere))
        print(f"{label:30s}{cells}")


if __name__ == "__main__":
    main()
