"""Peak memory and constructor cost of Solver.solve for an 'u' request.

Each case runs in its own subprocess: after the inputs exist, the peak
resident set is reset (/proc/self/clear_refs), then the Solver is built and
solved. The rise of the peak (VmHWM) over the resident set before is printed
against the output arrays and against output + 2x the input arrays (the
target is a ratio of at most 1). Constructor and solve wall times are printed
side by side: the constructor should cost little next to the solve, and about
what NumPy takes for 1/n over the same index array (its reciprocals are one of
the constructor's passes; per-wavelength cases only).
"""

import json
import subprocess
import sys
import time

import numpy as np

from common import status_kib

# (name, n_layers, n_wavs, n_angles, indices per wavelength)
CASES = [
    ("200 layers x 1e5 wl x 20 angles, per-layer n", 200, 100_000, 20, False),
    ("200 layers x 1e5 wl x 2 angles, per-layer n", 200, 100_000, 2, False),
    ("20 layers x 1e5 wl x 4 angles, per-wavelength n", 20, 100_000, 4, True),
    ("4 layers x 1e6 wl x 1 angle, per-layer n", 4, 1_000_000, 1, False),
    ("4 layers x 1e6 wl x 1 angle, per-wavelength n", 4, 1_000_000, 1, True),
]


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def inputs(n_layers, n_wavs, n_angles, per_wavelength):
    rng = np.random.default_rng(7)
    films = np.where(np.arange(n_layers - 2) % 2 == 0, 2.3 + 0.001j, 1.46 + 0j)
    n = np.concatenate([[1.0 + 0j], films, [1.52 + 0j]])
    d = np.concatenate([[0.0], rng.uniform(50.0, 150.0, n_layers - 2), [0.0]])
    wl = np.linspace(400.0, 900.0, n_wavs)
    ang = np.linspace(0.0, 60.0, n_angles)
    if per_wavelength:
        n = np.ascontiguousarray((n[:, None] + 1e-6 * np.arange(n_wavs)[None, :]).ravel())
    return n, d, wl, ang


def child(case):
    from orvenna import _orvenna

    _, n_layers, n_wavs, n_angles, per_wavelength = case
    n, d, wl, ang = inputs(n_layers, n_wavs, n_angles, per_wavelength)
    sm = _orvenna._smatrix
    request = sm.solver_rt_request("u")
    # Every pool thread started and its heap in use before the peak is reset.
    sm.Solver(wl[:4096], ang[:1], n[:n_layers], n_layers, thicknesses=d).solve(request)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kib("VmRSS")
    t0 = time.perf_counter()
    solver = sm.Solver(wl, ang, n, n_layers, thicknesses=d)
    t1 = time.perf_counter()
    out = solver.solve(request)
    t2 = time.perf_counter()
    peak = status_kib("VmHWM")
    t_numpy = min(timed(lambda: np.reciprocal(n)) for _ in range(3))
    print(json.dumps({
        "rise": (peak - before) * 1024,
        "output": sum(v.nbytes for v in out.values()),
        "inputs": n.nbytes + d.nbytes + wl.nbytes + ang.nbytes,
        "t_ctor": t1 - t0, "t_solve": t2 - t1, "t_numpy": t_numpy,
    }))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--case":
        child(CASES[int(sys.argv[2])])
        return
    cases = range(len(CASES)) if len(sys.argv) < 2 else [int(a) for a in sys.argv[1:]]
    print(f"{'case':50s}{'rise MB':>9s}{'out MB':>8s}{'in MB':>8s}{'rise/out':>9s}"
          f"{'rise/(out+2in)':>15s}{'ctor s':>9s}{'solve s':>9s}{'ctor/solve':>11s}{'ctor/numpy 1/n':>15s}")
    for i in cases:
        r = json.loads(subprocess.run([sys.executable, __file__, "--case", str(i)], check=True,
                                      capture_output=True, text=True).stdout)
        mb = 1024.0 ** 2
        target = r["output"] + 2 * r["inputs"]
        # Per-layer indices are a few values: only the per-wavelength cases have a NumPy pass worth comparing.
        ctor_vs_numpy = f"{r['t_ctor'] / r['t_numpy']:.2f}" if CASES[i][4] else "-"
        print(f"{CASES[i][0]:50s}{r['rise'] / mb:9.1f}{r['output'] / mb:8.1f}{r['inputs'] / mb:8.1f}"
              f"{r['rise'] / r['output']:9.2f}{r['rise'] / target:15.2f}"
              f"{r['t_ctor']:9.4f}{r['t_solve']:9.3f}{r['t_ctor'] / r['t_solve']:11.3f}"
              f"{ctor_vs_numpy:>15s}")


if __name__ == "__main__":
    main()
