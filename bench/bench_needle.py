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
import subprocess
import sys
import time

import numpy as np

from orvenna import _orvenna

sm = _orvenna._smatrix

N_FILMS = 100
N_WAVS = 1000
N_ANGLES = 10
N_DEPTHS = 200
REPEATS = 5
SOLVE_REQUEST = 15  # Rs, Rp, Ts, Tp


def stack():
    nh, nl = 2.3 + 0.001j, 1.46
    n = np.array([1.0] + [nh if i % 2 == 0 else nl for i in range(N_FILMS)] + [1.52], dtype=complex)
    d = np.array([0.0] + [550.0 / (4 * (nh.real if i % 2 == 0 else nl)) for i in range(N_FILMS)] + [0.0])
    wl = np.linspace(400.0, 900.0, N_WAVS)
    ang = np.linspace(0.0, 60.0, N_ANGLES)
    return n, d, wl, ang


def best_time(fn, repeats=REPEATS):
    fn()  # warm-up: thread pool, flat index cache
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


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
    if _orvenna.build_profile() != "release":
        sys.exit("refusing to benchmark a debug build")
    if len(sys.argv) > 1 and sys.argv[1] == "--one-core":
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        print(json.dumps(timings()))
        return
    child = subprocess.run([sys.executable, __file__, "--one-core"], capture_output=True, text=True, check=True,
                           env=dict(os.environ, OMP_NUM_THREADS="1"))
    one = json.loads(child.stdout)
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
