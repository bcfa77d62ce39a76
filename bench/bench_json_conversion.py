"""Python values to the core's JSON values: a model's oscillator table in its forms.

A `(ROWS, 3)` float64 oscillator table of a Lorentz model is handed to `DictProvider` as rows of lists
(`.tolist()`, the reference form), as a list subclass and a deque of those rows, as tuples, and as NumPy
arrays: C-contiguous float64, the same reversed (negative strides), Fortran order, every other row, float32,
float16, int64 and bool, and as a 2-D memoryview. Each form is timed by CPU time per construction (best
of REPEATS), on one CPU, and shown beside its ratio to the list form timed in the same process. A
`numpy.copy` of the float64 table is timed too: what a memcpy of the array costs.

`bench_json_conversion.py [PACKAGE_ROOT ...]` runs ROUNDS fresh processes per build on the same (idlest)
CPU, this build and each package root (a directory holding another build's `orvenna`, or a venv's
site-packages) alternating, and prints each form's best time per build, its ratio to the list form of the
same build and, for the other builds, this build's time over theirs.
"""

import collections
import json
import os
import subprocess
import sys
import time

import numpy as np

from common import idlest_cpu, require_release_build

ROUNDS = 3
REPEATS = 7
ROWS = int(os.environ.get("BENCH_ROWS", "100000"))
CHILD_FLAG = "--json-conversion-child"


class Rows(list):
    pass


def forms():
    rng = np.random.default_rng(7)
    table = np.column_stack([rng.uniform(0.01, 1.0, ROWS), rng.uniform(1.0, 10.0, ROWS), rng.uniform(0.01, 0.5, ROWS)])
    rows = table.tolist()
    return {
        "list of lists (.tolist())": rows,
        "list subclass of lists": Rows(rows),
        "deque of lists": collections.deque(rows),
        "list of tuples": [tuple(r) for r in rows],
        "ndarray float64": table,
        "ndarray float64 reversed": table[::-1, ::-1],
        "ndarray float64 Fortran": np.asfortranarray(table),
        "ndarray float64 every 2nd row": np.repeat(table, 2, axis=0)[::2],
        "ndarray float32": table.astype(np.float32),
        "ndarray float16": table.astype(np.float16),
        "ndarray int64": (table * 1000).astype(np.int64),
        "ndarray bool": table > 0.25,
        "memoryview 2-D float64": memoryview(table),
    }


def seconds(fn):
    """Best CPU time of fn() over REPEATS calls after a warm-up. What a call returns is held until the clock
    is read: the time is that of the conversion, not of freeing its result (which a build may defer past the
    call's return), which runs before the next call: the interpreter runs the pending calls that free it
    while it loops."""
    held = [fn()]
    best = float("inf")
    for _ in range(REPEATS):
        held.clear()
        for _ in range(200_000):
            pass
        t0 = time.process_time()
        held.append(fn())
        best = min(best, time.process_time() - t0)
    return best


def child():
    from orvenna import _structure as st

    out = {}
    for name, table in forms().items():
        model = {"model": "Lorentz", "params": {"osc": table, "epsilon_inf": 2.0}}
        try:
            out[name] = seconds(lambda: st.DictProvider({"A": model}))
        except Exception as e:  # a form an older build refuses
            out[name] = type(e).__name__
    table = forms()["ndarray float64"]
    out["numpy.copy of the float64 table"] = seconds(lambda: np.copy(table))
    print(json.dumps(out))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == CHILD_FLAG:
        child()
        return
    require_release_build()
    roots = sys.argv[1:]
    builds = ["this build"] + roots
    envs = [dict(os.environ)] + [dict(os.environ, PYTHONPATH=os.pathsep.join([r, os.environ.get("PYTHONPATH", "")]))
                                 for r in roots]
    cpu = idlest_cpu(os.sched_getaffinity(0))
    best = [{} for _ in builds]
    for _ in range(ROUNDS):
        for env, b in zip(envs, best):
            out = subprocess.run([sys.executable, __file__, CHILD_FLAG], capture_output=True, text=True, check=True,
                                 env=dict(env, OMP_NUM_THREADS="1"), preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
            for name, s in json.loads(out.stdout).items():
                b[name] = min(b.get(name, float("inf")), s) if isinstance(s, float) else s
    print(f"DictProvider with a ({ROWS}, 3) oscillator table, CPU time in ms (best of {ROUNDS} processes x "
          f"{REPEATS} calls, CPU {cpu}); (x list): over the list form of the same build")
    print(f"{'':34s}" + "".join(f"{b[-30:]:>34s}" for b in builds))
    reference = "list of lists (.tolist())"
    for name in best[0]:
        cells = ""
        for i, b in enumerate(best):
            s = b.get(name, "-")
            if not isinstance(s, float):
                cells += f"{s:>34s}"
                continue
            cell = f"{s * 1e3:9.2f} ({s / b[reference]:6.3f}x list)"
            if i > 0 and isinstance(best[0].get(name), float):
                cell += f" {best[0][name] / s:5.2f}"
            cells += f"{cell:>34s}"
        print(f"{name:34s}{cells}")
    if roots:
        print("last figure of another build's column: this build's time over that build's")


if __name__ == "__main__":
    main()
