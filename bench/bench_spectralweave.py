"""Spectral weaving against the same work written plainly in NumPy.

50 frames cover a 22,001-point grid (300-2500 nm at 0.1 nm). Timed side by
side in one process, best of several runs, printed as ratios (NumPy time /
orvenna time), on all cores and again in a child pinned to one core:

- unweave_collection of 80, 180 and 600 keys, first call (plan computed) and
  cached (plan reused); NumPy finds each frame's run with searchsorted and
  copies the slices into a dict;
- get_weaved_collections over the 600 keys; NumPy concatenates each key's
  fragments in wavelength order and groups by grid bytes;
- calculate_merit with 180 spectral targets on the exact path (target grids
  are runs of the simulated grid) and the interpolated one (shifted by
  0.03 nm); NumPy weaves, takes the run or np.interp, and sums the residuals.
"""

import sys

import numpy as np

from common import best_time, in_one_core_child, require_release_build, run_one_core_child
from orvenna import _spectralweave as sw

N_FRAMES = 50
GRID = 300.0 + 0.1 * np.arange(22001)
KEY_COUNTS = [80, 180, 600]
N_TARGETS = 180
REPEATS = 5


def frame_grids():
    return np.array_split(GRID, N_FRAMES)


def new_weaver():
    w = sw.OpticalWeaver()
    for i, g in enumerate(frame_grids()):
        w.set_data((0.0, "frame", str(i)), np.zeros(g.size), g)
    return w


def batch_of(n, rng):
    return {(float(i % 90), "R" if i % 2 else "T", f"p{i // 90}"): rng.random(GRID.size) for i in range(n)}


# ---- NumPy references ----


def numpy_plan(full, grids):
    plan = []
    for g in grids:
        a = int(np.searchsorted(full, g[0]))
        b = int(np.searchsorted(full, g[-1], side="right"))
        if b - a == g.size and np.array_equal(full[a:b], g):
            plan.append((g, a, b))
    return plan


def numpy_unweave(store, full, grids, batch, plan=None):
    plan = numpy_plan(full, grids) if plan is None else plan
    for key, values in batch.items():
        for i, (_, a, b) in enumerate(plan):
            store[(key, i)] = values[a:b].copy()
    return plan


def numpy_weave_groups(store, grids, keys):
    groups = {}
    order = np.argsort([g[0] for g in grids])
    for key in keys:
        parts = [(grids[i], store[(key, i)]) for i in order if (key, i) in store]
        x = np.concatenate([p[0] for p in parts])
        y = np.concatenate([p[1] for p in parts])
        groups.setdefault(x.tobytes(), (x, {}))[1][key] = y
    return list(groups.values())


def numpy_merit(store, grids, keys, targets):
    woven = {}
    order = np.argsort([g[0] for g in grids])
    for key in keys:
        parts = [(grids[i], store[(key, i)]) for i in order]
        woven[key] = (np.concatenate([p[0] for p in parts]), np.concatenate([p[1] for p in parts]))
    total = 0.0
    for key, w, t, tol in targets:
        x, y = woven[key]
        p = int(np.searchsorted(x, w[0]))
        if p + w.size <= x.size and np.array_equal(x[p:p + w.size], w):
            s = y[p:p + w.size]
        else:
            s = np.interp(w, x, y)
        total += float(np.sum(((s - t) / tol) ** 2))
    return total


def target_set(rng, keys, shift):
    targets = []
    for i in range(N_TARGETS):
        lo = int(rng.integers(0, GRID.size - 2000))
        w = GRID[lo:lo + 1000] + shift
        targets.append((keys[i % len(keys)], w, rng.random(w.size), np.full(w.size, 0.05)))
    return targets


def target_weaver(targets):
    tw = sw.TargetWeaver()
    for (angle, pol, spec), w, t, tol in targets:
        tw.add_spectral_target(w, t, tol, angle, pol, spec, "e", "complex")
    return tw


# ---- runs ----


def measure():
    rng = np.random.default_rng(0)
    grids = frame_grids()
    rows = []
    for n in KEY_COUNTS:
        batch = batch_of(n, rng)
        w = new_weaver()

        def first():
            w.invalidate_cache()
            w.unweave_collection(GRID, batch)

        store = {}
        plan = numpy_unweave(store, GRID, grids, batch)
        rows.append((f"unweave_collection {n} keys, first", best_time(first, REPEATS),
                     best_time(lambda: numpy_unweave({}, GRID, grids, batch), REPEATS)))
        rows.append((f"unweave_collection {n} keys, cached", best_time(lambda: w.unweave_collection(GRID, batch), REPEATS),
                     best_time(lambda: numpy_unweave({}, GRID, grids, batch, plan), REPEATS)))

    keys = list(batch)
    x, y = w.get_weaved(keys[0])
    assert np.array_equal(x, GRID) and np.array_equal(y, batch[keys[0]])
    rows.append(("get_weaved_collections 600 keys", best_time(w.get_weaved_collections, REPEATS),
                 best_time(lambda: numpy_weave_groups(store, grids, keys), REPEATS)))

    for label, shift in (("exact", 0.0), ("interpolated", 0.03)):
        targets = target_set(rng, keys, shift)
        tw = target_weaver(targets)
        ours, ref = sw.calculate_merit(w, tw), numpy_merit(store, grids, keys, targets)
        assert abs(ours - ref) <= 1e-9 * abs(ref), (ours, ref)
        rows.append((f"calculate_merit 180 targets, {label}", best_time(lambda: sw.calculate_merit(w, tw), REPEATS),
                     best_time(lambda: numpy_merit(store, grids, keys, targets), REPEATS)))
    return rows


def main():
    require_release_build()
    if in_one_core_child():
        import json

        print(json.dumps(measure()))
        return
    all_cores = measure()
    one_core = run_one_core_child(__file__)
    print(f"Spectral weaving: {N_FRAMES} frames over {GRID.size} points (best of {REPEATS}); ratio = NumPy / orvenna")
    print(f"{'case':<44}{'1 core [ms]':>12}{'numpy [ms]':>12}{'ratio':>8}{'all [ms]':>12}{'numpy [ms]':>12}{'ratio':>8}")
    for (name, a1, b1), (_, a, b) in zip(one_core, all_cores):
        print(f"{name:<44}{a1 * 1e3:>12.2f}{b1 * 1e3:>12.2f}{b1 / a1:>7.1f}x{a * 1e3:>12.2f}{b * 1e3:>12.2f}{b / a:>7.1f}x")


if __name__ == "__main__":
    sys.exit(main())
