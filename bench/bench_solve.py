"""Throughput of Solver.solve against tmm-faster, tmm and a plain reference kernel.

Stack: 100 quarter-wave films at 550 nm alternating 2.3+0.001i and 1.46 on
glass (1.52) in air; 1000 wavelengths x 10 angles; Rs, Rp, Ts, Tp. Prints ns
per interface-point (one point = one wavelength and angle, both
polarisations) and the ratios. The one-core runs happen in a subprocess
pinned to one CPU before anything is imported, so every thread pool sizes
itself to that CPU.

The reference kernel (bench/native/bench_solve_ref.cpp) runs the same
two-polarisation recursion on blocks of 16 points in structure-of-arrays form,
vectorised by the compiler for this host with the project's flags (no fused
multiply-adds, the C library's exp/sin/cos), sharing nothing between layers.
Targets: one core within 1.5x of it and at least 12x faster than tmm-faster;
parallel efficiency at least 0.85. orvenna's times are per solve over runs of
20 back-to-back solves (best of several runs): one solve of this grid takes
about a millisecond on all cores, so a single call also measures how fast the
pool's sleeping workers wake, which the line after the table shows apart. A
quarter-wave mirror of 10,000 films, whose
amplitudes underflow deep in its stop band, should cost no more per interface
there than in a pass band (ratio near 1). The tiny call (3 layers, one point)
follows (bench_solve_tiny.py).

Cold start: a fresh process per run (COLD_RUNS of them) builds the solver and
times its first solve, then calls 2-8 one by one, then the steady single call
(median of STEADY_CALLS single calls after COLD_SETTLE more) and the steady
call back to back (best of STEADY_RUNS runs of BACK_TO_BACK solves). The
figures are medians over the runs, with their ranges, shown side by side with
their ratios to the steady time. Targets: the first call at most 2x the steady
time, each of calls 2-8 at most 1.3x. The runs are made twice: with NumPy's BLAS limited to one thread,
which shows the pool alone, and as a process comes, where NumPy's OpenBLAS
threads spin for about 0.1 s after NumPy is imported (and after each threaded
BLAS call) and share the CPUs with any solve made meanwhile.
`bench_solve.py --cold-start [PACKAGE_ROOT ...]` prints only these tables;
each package root given (a directory holding another build's `orvenna`, such
as an installed wheel's site-packages) is measured beside the build under
test, the runs of the builds alternating, and a last column gives each
figure's ratio to the build under test's.
"""

import json
import os
import subprocess
import sys
import time

import numpy as np

from common import (N_ANGLES, N_FILMS, N_WAVS, best_time, in_one_core_child, native_binary, reference_stack,
                    require_release_build, run_one_core_child)

REF_ENV = "ORVENNA_BENCH_SOLVE_REF"
STOP_BAND_PAIRS = 5000
STOP_BAND_WAVS = 256

REPEATS = 9
BACK_TO_BACK = 20
COLD_FLAG = "--cold"
COLD_TABLES_FLAG = "--cold-start"
ONE_BLAS_THREAD = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
COLD_RUNS = 7
COLD_SETTLE = 40
STEADY_CALLS = 21
STEADY_RUNS = 9
stack = reference_stack


def time_orvenna():
    from orvenna import _orvenna

    require_release_build()
    n, d, wl, ang = stack()
    solver = _orvenna._smatrix.Solver(wl, ang, n, len(n), thicknesses=d)

    def run():
        for _ in range(BACK_TO_BACK):
            solver.solve(15)

    return best_time(run, REPEATS) / BACK_TO_BACK, solver.solve(15), best_time(lambda: solver.solve(15), REPEATS)


def cold_child():
    """In a fresh process: seconds of the first solve, of calls 2-8 and of a steady single call."""
    from orvenna import _orvenna

    n, d, wl, ang = stack()
    solver = _orvenna._smatrix.Solver(wl, ang, n, len(n), thicknesses=d)

    def once():
        t0 = time.perf_counter()
        solver.solve(15)
        return time.perf_counter() - t0

    first = [once() for _ in range(8)]
    for _ in range(COLD_SETTLE):
        once()
    steady = float(np.median([once() for _ in range(STEADY_CALLS)]))

    def back_to_back():
        t0 = time.perf_counter()
        for _ in range(BACK_TO_BACK):
            solver.solve(15)
        return (time.perf_counter() - t0) / BACK_TO_BACK

    steady_runs = min(back_to_back() for _ in range(STEADY_RUNS))
    print(json.dumps({"first": first[0], "calls_2_8": first[1:], "steady": steady, "back_to_back": steady_runs}))


def time_cold_start(extra_env, package_roots=()):
    """Medians and ranges over COLD_RUNS fresh processes: first call, worst of calls 2-8, mean of calls
    2-8, steady single call, steady back to back.

    One dictionary per build, of (median, lowest, highest): the build under test first, then one per
    package root, whose children run with that root first on PYTHONPATH; each round runs every build
    once.
    """
    envs = [dict(os.environ, **extra_env)]
    envs += [dict(os.environ, **extra_env, PYTHONPATH=os.pathsep.join([root, os.environ.get("PYTHONPATH", "")]))
             for root in package_roots]
    runs = [[] for _ in envs]
    for _ in range(COLD_RUNS):
        for env, build_runs in zip(envs, runs):
            child = subprocess.run([sys.executable, __file__, COLD_FLAG], capture_output=True, text=True, check=True,
                                   env=env)
            build_runs.append(json.loads(child.stdout))
    figures = {"first": lambda r: r["first"], "calls_2_8_worst": lambda r: max(r["calls_2_8"]),
               "calls_2_8_mean": lambda r: float(np.mean(r["calls_2_8"])), "steady": lambda r: r["steady"],
               "back_to_back": lambda r: r["back_to_back"]}

    def spread(values):
        return float(np.median(values)), float(min(values)), float(max(values))

    return [{key: spread([figure(r) for r in build_runs]) for key, figure in figures.items()} for build_runs in runs]


def time_tmm_faster():
    import tmm_faster

    n, d, wl, ang = stack()
    n_matrix = np.ascontiguousarray(np.broadcast_to(n, (len(wl), len(n))))
    d_ends = d.copy()
    d_ends[0] = d_ends[-1] = np.inf
    return best_time(lambda: tmm_faster.calc_coherent(n_matrix, d_ends, ang, wl), repeats=3), \
        tmm_faster.calc_coherent(n_matrix, d_ends, ang, wl)


def time_tmm(n_wavs=20, n_angles=2):
    """tmm on a subset of the grid; returns seconds per point (both polarisations) and its R values."""
    import tmm

    n, d, wl, ang = stack()
    wl, ang = wl[:: N_WAVS // n_wavs][:n_wavs], ang[:n_angles]
    d_list = [np.inf] + list(d[1:-1]) + [np.inf]
    n_list = list(n)

    def run():
        return [[(tmm.coh_tmm("s", n_list, d_list, np.radians(a), w)["R"],
                  tmm.coh_tmm("p", n_list, d_list, np.radians(a), w)["R"]) for w in wl] for a in ang]

    t0 = time.perf_counter()
    out = run()
    return (time.perf_counter() - t0) / (len(wl) * len(ang)), np.array(out), wl, ang


def time_reference_kernel(path):
    """Best seconds of the reference kernel on the benchmark stack, with its Rs and Tp at the first angle."""
    n, d, wl, ang = stack()
    lines = [f"{len(n)} {len(wl)} {len(ang)}"] + [f"{float(x.real)!r} {float(x.imag)!r} {float(t)!r}" for x, t in zip(n, d)]
    lines += [" ".join(repr(float(w)) for w in wl), " ".join(repr(float(a)) for a in ang)]
    out = subprocess.run([path, "5"], input="\n".join(lines), capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def time_mirror(lam_lo, lam_hi):
    """Seconds per interface-point of a 10,000-film quarter-wave mirror (550 nm) on STOP_BAND_WAVS wavelengths."""
    from orvenna import _orvenna

    nh, nl, lam0 = 2.3 + 0.001j, 1.46, 550.0
    n = np.array([1.0] + [nh, nl] * STOP_BAND_PAIRS + [1.52], dtype=complex)
    d = np.array([0.0] + [lam0 / (4 * nh.real), lam0 / (4 * nl)] * STOP_BAND_PAIRS + [0.0])
    wl = np.linspace(lam_lo, lam_hi, STOP_BAND_WAVS)
    solver = _orvenna._smatrix.Solver(wl, np.array([0.0]), n, len(n), thicknesses=d)
    return best_time(lambda: solver.solve(15), 3) / (STOP_BAND_WAVS * (len(n) - 1))


def one_core_child():
    t_orv, _, _ = time_orvenna()
    try:
        t_tf, _ = time_tmm_faster()
    except ImportError:
        t_tf = None
    ref = time_reference_kernel(os.environ[REF_ENV])
    print(json.dumps({"orvenna": t_orv, "tmm_faster": t_tf, "reference": ref["seconds"], "reference_Rs": ref["Rs"],
                      "target": ref["orvenna_target"],
                      "stop_band": time_mirror(540.0, 560.0), "pass_band": time_mirror(700.0, 720.0)}))


def print_cold_start(package_roots=()):
    n_cores = len(os.sched_getaffinity(0))
    labels = ["this build"] + list(package_roots)
    for title, extra_env, targets in (("NumPy's BLAS on one thread", ONE_BLAS_THREAD, True),
                                      ("as the process comes, NumPy's BLAS threads spinning", {}, False)):
        cold = time_cold_start(extra_env, package_roots)
        print(f"cold start, {n_cores} cores, {title} (fresh processes, medians of {COLD_RUNS}; a single call each)")
        for label, build in zip(labels, cold):
            if len(cold) > 1:
                print(f"  {label}")
            print(f"{'':30s}{'s/solve':>12s}{'range':>22s}{'/ steady':>10s}{'target':>10s}"
                  + (f"{'/ this build':>14s}" if len(cold) > 1 else ""))
            for row, key, target in (("first call", "first", "<= 2"), ("calls 2-8, worst", "calls_2_8_worst", "<= 1.3"),
                                     ("calls 2-8, mean", "calls_2_8_mean", ""), ("steady", "steady", ""),
                                     (f"steady, {BACK_TO_BACK} back to back", "back_to_back", "")):
                median, low, high = build[key]
                versus = f"{median / cold[0][key][0]:14.2f}" if len(cold) > 1 else ""
                print(f"{row:30s}{median:12.5f}{f'{low:.5f}-{high:.5f}':>22s}{median / build['steady'][0]:10.2f}"
                      f"{target if targets else '':>10s}{versus}")
        print()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == COLD_FLAG:
        cold_child()
        return
    if len(sys.argv) > 1 and sys.argv[1] == COLD_TABLES_FLAG:
        require_release_build()
        print_cold_start(sys.argv[2:])
        return
    if in_one_core_child():
        one_core_child()
        return
    os.environ[REF_ENV] = str(native_binary("orvenna_bench_solve_ref"))
    one = run_one_core_child(__file__)

    n_cores = len(os.sched_getaffinity(0))
    t_all, res, t_all_single = time_orvenna()
    points = N_WAVS * N_ANGLES
    per = points * (N_FILMS + 1)  # interfaces x points

    try:
        t_tf_all, res_tf = time_tmm_faster()
        max_diff = max(float(np.max(np.abs(res["Rs"] - np.asarray(res_tf["R_s"]).T))),
                       float(np.max(np.abs(res["Tp"] - np.asarray(res_tf["T_p"]).T))))
    except ImportError:
        t_tf_all, max_diff = None, None

    t_tmm_point, r_tmm, wl_sub, ang_sub = time_tmm()
    n, d, wl, ang = stack()
    cols = [int(np.argmin(np.abs(wl - w))) for w in wl_sub]
    tmm_diff = float(np.max(np.abs(res["Rs"][: len(ang_sub)][:, cols] - r_tmm[:, :, 0])))
    ref_diff = float(np.max(np.abs(res["Rs"][0] - np.asarray(one["reference_Rs"]))))

    def ns(t):
        return t / per * 1e9

    print(f"stack: {N_FILMS} films + ambient + substrate, {N_WAVS} wavelengths x {N_ANGLES} angles, Rs/Rp/Ts/Tp; "
          f"orvenna's batch solver runs on {one['target']}")
    print(f"{'':30s}{'s/solve':>12s}{'ns/interface-pt':>18s}")
    print(f"{'orvenna, 1 core':30s}{one['orvenna']:12.4f}{ns(one['orvenna']):18.2f}")
    print(f"{f'orvenna, {n_cores} cores':30s}{t_all:12.4f}{ns(t_all):18.2f}")
    print(f"{f'  one call alone, {n_cores} cores':30s}{t_all_single:12.4f}{ns(t_all_single):18.2f}")
    print(f"{'reference kernel, 1 core':30s}{one['reference']:12.4f}{ns(one['reference']):18.2f}")
    if one["tmm_faster"] is not None:
        print(f"{'tmm-faster, 1 core':30s}{one['tmm_faster']:12.4f}{ns(one['tmm_faster']):18.2f}")
        print(f"{f'tmm-faster, {n_cores} cores':30s}{t_tf_all:12.4f}{ns(t_tf_all):18.2f}")
    t_tmm = t_tmm_point * points
    print(f"{'tmm (extrapolated)':30s}{t_tmm:12.2f}{ns(t_tmm):18.2f}")
    print(f"{'10,000-film mirror, stop band':30s}{'':12s}{one['stop_band'] * 1e9:18.2f}")
    print(f"{'10,000-film mirror, pass band':30s}{'':12s}{one['pass_band'] * 1e9:18.2f}")
    print()
    speedup = one["orvenna"] / t_all
    print(f"orvenna / reference kernel, 1 core: {one['orvenna'] / one['reference']:.2f} (target at most 1.5); "
          f"max |dRs| {ref_diff:.1e}")
    if one["tmm_faster"] is not None:
        print(f"orvenna vs tmm-faster, 1 core: {one['tmm_faster'] / one['orvenna']:.2f}x faster (target at least 12)")
        print(f"orvenna vs tmm-faster, all cores: {t_tf_all / t_all:.2f}x faster")
        print(f"max |difference| against tmm-faster (Rs, Tp): {max_diff:.2e}")
    else:
        print("tmm-faster not installed: no comparison")
    print(f"parallel speed-up {speedup:.2f} on {n_cores} cores, efficiency {speedup / n_cores:.2f} (target at least 0.85;"
          f" other work on the machine lowers it)")
    print(f"mirror per interface, stop band / pass band: {one['stop_band'] / one['pass_band']:.2f} (target about 1)")
    print(f"orvenna vs tmm: {t_tmm / one['orvenna']:.0f}x faster on 1 core, {t_tmm / t_all:.0f}x on {n_cores} cores; "
          f"max |dRs| {tmm_diff:.2e}")
    print()
    print_cold_start()
    import bench_solve_tiny

    bench_solve_tiny.main()


if __name__ == "__main__":
    main()
