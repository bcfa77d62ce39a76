"""Throughput of Solver.solve against tmm-faster and tmm.

Stack: 100 quarter-wave films at 550 nm alternating 2.3+0.001i and 1.46 on
glass (1.52) in air; 1000 wavelengths x 10 angles; Rs, Rp, Ts, Tp. Prints ns
per layer-point (one point = one wavelength and angle, both polarisations)
and the ratios. The one-core runs happen in a subprocess pinned to one CPU
before anything is imported, so every thread pool sizes itself to that CPU.
"""

import json
import os
import sys
import time

import numpy as np

from common import (N_ANGLES, N_FILMS, N_WAVS, best_time, in_one_core_child, reference_stack,
                    require_release_build, run_one_core_child)

REPEATS = 9
stack = reference_stack


def time_orvenna():
    from orvenna import _orvenna

    require_release_build()
    n, d, wl, ang = stack()
    solver = _orvenna._smatrix.Solver(wl, ang, n, len(n), thicknesses=d)
    return best_time(lambda: solver.solve(15), REPEATS), solver.solve(15)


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


def one_core_child():
    t_orv, _ = time_orvenna()
    try:
        t_tf, _ = time_tmm_faster()
    except ImportError:
        t_tf = None
    print(json.dumps({"orvenna": t_orv, "tmm_faster": t_tf}))


def main():
    if in_one_core_child():
        one_core_child()
        return
    one = run_one_core_child(__file__)

    n_cores = len(os.sched_getaffinity(0))
    t_all, res = time_orvenna()
    points = N_WAVS * N_ANGLES
    n_layers = N_FILMS + 2
    per = points * n_layers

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

    def ns(t):
        return t / per * 1e9

    print(f"stack: {N_FILMS} films + ambient + substrate, {N_WAVS} wavelengths x {N_ANGLES} angles, Rs/Rp/Ts/Tp")
    print(f"{'':28s}{'s/solve':>12s}{'ns/layer-pt':>14s}")
    print(f"{'orvenna, 1 core':28s}{one['orvenna']:12.4f}{ns(one['orvenna']):14.2f}")
    print(f"{f'orvenna, {n_cores} cores':28s}{t_all:12.4f}{ns(t_all):14.2f}")
    if one["tmm_faster"] is not None:
        print(f"{'tmm-faster, 1 core':28s}{one['tmm_faster']:12.4f}{ns(one['tmm_faster']):14.2f}")
        print(f"{f'tmm-faster, {n_cores} cores':28s}{t_tf_all:12.4f}{ns(t_tf_all):14.2f}")
    t_tmm = t_tmm_point * points
    print(f"{'tmm (extrapolated)':28s}{t_tmm:12.2f}{ns(t_tmm):14.2f}")
    print()
    speedup = one["orvenna"] / t_all
    print(f"parallel speed-up {speedup:.2f} on {n_cores} cores, efficiency {speedup / n_cores:.2f}")
    if one["tmm_faster"] is not None:
        print(f"orvenna vs tmm-faster, 1 core: {one['tmm_faster'] / one['orvenna']:.2f}x faster")
        print(f"orvenna vs tmm-faster, all cores: {t_tf_all / t_all:.2f}x faster")
        print(f"max |difference| against tmm-faster (Rs, Tp): {max_diff:.2e}")
    else:
        print("tmm-faster not installed: no comparison")
    print(f"orvenna vs tmm: {t_tmm / one['orvenna']:.0f}x faster on 1 core, {t_tmm / t_all:.0f}x on {n_cores} cores; "
          f"max |dRs| {tmm_diff:.2e}")


if __name__ == "__main__":
    main()
