"""Cost of Solver.needle_gradient relative to a plain Solver.solve.

Stack: 100 quarter-wave films at 550 nm alternating 2.3+0.001i and 1.46 on
glass (1.52) in air; 1000 wavelengths x 10 angles. The needle gradient of a
1.46 needle at 200 depths spread over the whole stack, both polarisations,
is timed for the reflectance function alone ("P") and for reflectance and
transmittance together ("P", "P_T"), and printed as a ratio to
Solver.solve(Rs | Rp | Ts | Tp) of the same solver, run side by side.
"""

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


def main():
    if _orvenna.build_profile() != "release":
        sys.exit("refusing to benchmark a debug build")
    n, d, wl, ang = stack()
    solver = sm.Solver(wl, ang, n, len(n), thicknesses=d)
    z = np.linspace(0.0, d[1:-1].sum(), N_DEPTHS)
    needle = np.full(N_WAVS, 1.46 + 0j)

    t_solve = best_time(lambda: solver.solve(SOLVE_REQUEST))
    print(f"stack: {N_FILMS} films, {N_WAVS} wavelengths x {N_ANGLES} angles; needle at {N_DEPTHS} depths")
    print(f"{'Solver.solve(Rs|Rp|Ts|Tp)':34s} {t_solve * 1e3:9.1f} ms   1.00x")
    for label, request in (("needle_gradient(P)", sm.NREQ_P), ("needle_gradient(P, P_T)", sm.NREQ_P | sm.NREQ_P_T)):
        t = best_time(lambda: solver.needle_gradient(needle, z, request))
        print(f"{label:34s} {t * 1e3:9.1f} ms {t / t_solve:6.2f}x")


if __name__ == "__main__":
    main()
