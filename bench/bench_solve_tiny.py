"""The cost of a tiny call: a Solver built and solved for Rs, Rp, Ts, Tp on
3 layers at one wavelength and one angle, against tmm-faster on the same
stack, in the same process (microseconds per call, best of several loops)."""

import time

import numpy as np

from common import require_release_build

LOOPS = 20000
REPEATS = 7


def per_call(fn):
    """Best time per call over REPEATS loops of LOOPS calls, in microseconds."""
    for _ in range(LOOPS // 10):
        fn()
    best = float("inf")
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        for _ in range(LOOPS):
            fn()
        best = min(best, (time.perf_counter() - t0) / LOOPS)
    return best * 1e6


def main():
    from orvenna import _orvenna

    require_release_build()
    sm = _orvenna._smatrix
    n = np.array([1.0, 1.46 + 0.001j, 1.52], dtype=complex)
    d = np.array([0.0, 100.0, 0.0])
    wl = np.array([550.0])
    ang = np.array([30.0])
    solver = sm.Solver(wl, ang, n, 3, thicknesses=d)
    t_new = per_call(lambda: sm.Solver(wl, ang, n, 3, thicknesses=d).solve(15))
    t_reuse = per_call(lambda: solver.solve(15))
    t_ctor = per_call(lambda: sm.Solver(wl, ang, n, 3, thicknesses=d))
    print("3 layers, one wavelength, one angle; Rs, Rp, Ts, Tp (us per call)")
    print(f"{'orvenna Solver(...).solve':32s}{t_new:8.2f}")
    print(f"{'orvenna Solver(...) only':32s}{t_ctor:8.2f}")
    print(f"{'orvenna solve, Solver reused':32s}{t_reuse:8.2f}")
    try:
        import tmm_faster
    except ImportError:
        print("tmm-faster not installed: no comparison")
        return
    n_matrix = np.ascontiguousarray(n[None, :])
    d_ends = d.copy()
    d_ends[0] = d_ends[-1] = np.inf
    t_tf = per_call(lambda: tmm_faster.calc_coherent(n_matrix, d_ends, ang, wl))
    r_tf = tmm_faster.calc_coherent(n_matrix, d_ends, ang, wl)
    r_orv = solver.solve(15)
    diff = float(np.max(np.abs(np.asarray(r_tf["R_s"]).T - r_orv["Rs"])))
    print(f"{'tmm-faster calc_coherent':32s}{t_tf:8.2f}")
    print(f"orvenna / tmm-faster: {t_new / t_tf:.2f} (target at most 1.5); max |dRs| {diff:.1e}")


if __name__ == "__main__":
    main()
