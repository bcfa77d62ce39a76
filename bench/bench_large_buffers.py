"""Large core buffers over their whole life: filled, used and given back.

A buffer of tens of megabytes costs its first writes (the system maps its
pages then), its use and its release; the page size the memory comes in moves
the three in opposite directions, so each case times them together. Each case
runs in a fresh process (memory the system has not handed to it yet), and
prints the wall time and the system time of the timed part:

- set_data of 6e7 points (480 MB of values and as much of grid), the second
  and third call on one key (each replaces the one before);
- 40 set_data of 2e6 points, each on a key of its own;
- the first solve of a process: 2e6 points (200,000 wavelengths x 10 angles)
  through 8 layers, Rs, Rp, Ts, Tp;
- a solve whose result takes a gigabyte (2.2e6 wavelengths x 10 angles, four
  layers, 'u': six arrays), made and dropped, three times;
- the expansion of a gigabyte of rows (a two-layer structure repeated
  499,999 times on 60 wavelengths), made and dropped, three times;
- needle_gradient of the benchmark stack at 2,000 depths (160 MB a channel),
  three times.

`bench_large_buffers.py [PACKAGE_ROOT ...]` measures each package root (a
directory holding another build's `orvenna`, such as an installed wheel's
site-packages) beside the build under test, the builds alternating round by
round; medians and ranges over ROUNDS rounds, and each build's median over the
first's.
"""

import json
import os
import subprocess
import sys

import numpy as np

ROUNDS = 5
CHILD_FLAG = "--case"

PRELUDE = """
import json, resource, sys, time
import numpy as np
from orvenna import _orvenna

def clocks():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return time.perf_counter(), r.ru_stime

def timed(fn, calls=1):
    fn_out = None
    w0, s0 = clocks()
    for _ in range(calls):
        fn_out = fn()
        del fn_out
    w1, s1 = clocks()
    return {"wall": (w1 - w0) / calls, "sys": (s1 - s0) / calls}
"""

CASES = {
    "set_data 6e7 points": """
sw = _orvenna._spectralweave
g = np.linspace(300.0, 2500.0, 60_000_000); y = np.zeros(g.size)
w = sw.OpticalWeaver()
w.set_data((0.0, "T", "s"), y, g)
result = timed(lambda: w.set_data((0.0, "T", "s"), y, g), calls=2)
""",
    "40 set_data of 2e6 points": """
sw = _orvenna._spectralweave
g = np.linspace(300.0, 2500.0, 2_000_000); y = np.zeros(g.size)
w = sw.OpticalWeaver()
result = timed(lambda: [w.set_data((float(i), "T", "s"), y, g) for i in range(40)])
""",
    "first solve, 2e6 points x 8 layers": """
n = np.array([1.0] + [2.3 + 0.001j, 1.46] * 3 + [1.52], dtype=complex)
d = np.array([0.0] + [60.0, 94.0] * 3 + [0.0])
solver = _orvenna._smatrix.Solver(np.linspace(400.0, 900.0, 200_000), np.linspace(0.0, 60.0, 10), n, n.size,
                                  thicknesses=d)
result = timed(lambda: solver.solve(15))
""",
    "1 GB solve result, made and dropped": """
n = np.array([1.0, 2.3 + 0.001j, 1.46, 1.52], dtype=complex)
d = np.array([0.0, 60.0, 94.0, 0.0])
solver = _orvenna._smatrix.Solver(np.linspace(400.0, 900.0, 2_200_000), np.linspace(0.0, 60.0, 10), n, n.size,
                                  thicknesses=d)
result = timed(lambda: solver.solve(_orvenna._smatrix.solver_rt_request("u")), calls=3)
""",
    "1 GB of expanded rows, made and dropped": """
st = _orvenna._structure
materials = {"H": {"model": "Konstant", "params": {"n": 2.3}}, "L": {"model": "Konstant", "params": {"n": 1.46}}}
a = st.Architect(st.SpecProvider(materials, np.linspace(400.0, 900.0, 60)))
a.add_structure(st.Structure([st.Layer(100.0, "H"), st.Layer(150.0, "L")]), repeat=499999)
result = timed(a.solver_inputs, calls=3)
""",
    "needle_gradient at 2000 depths": """
sys.path.insert(0, BENCH_DIR)
from common import reference_stack
n, d, wl, ang = reference_stack()
solver = _orvenna._smatrix.Solver(wl, ang, n, len(n), thicknesses=d)
z = np.linspace(0.0, d[1:-1].sum(), 2000)
needle = np.full(wl.size, 1.46 + 0j)
result = timed(lambda: solver.needle_gradient(needle, z, _orvenna._smatrix.NREQ_P), calls=3)
""",
}


def child(case):
    scope = {"BENCH_DIR": os.path.dirname(os.path.abspath(__file__))}
    exec(PRELUDE + CASES[case], scope)
    print(json.dumps(scope["result"]))


def run(case, root):
    env = dict(os.environ)
    if root is not None:
        env["PYTHONPATH"] = os.pathsep.join([root, env.get("PYTHONPATH", "")])
    out = subprocess.run([sys.executable, __file__, CHILD_FLAG, case], capture_output=True, text=True, check=True,
                         env=env)
    return json.loads(out.stdout)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == CHILD_FLAG:
        child(sys.argv[2])
        return
    from common import require_release_build

    require_release_build()
    roots = [None] + sys.argv[1:]
    labels = ["this build"] + sys.argv[1:]
    runs = {(case, i): [] for case in CASES for i in range(len(roots))}
    for _ in range(ROUNDS):
        for case in CASES:
            for i, root in enumerate(roots):
                runs[(case, i)].append(run(case, root))
    print(f"fresh process per case and build, medians [ranges] of {ROUNDS} rounds; seconds per call")
    for case in CASES:
        print(case)
        base = {k: float(np.median([r[k] for r in runs[(case, 0)]])) for k in ("wall", "sys")}
        for i, label in enumerate(labels):
            cells = []
            for k in ("wall", "sys"):
                v = [r[k] for r in runs[(case, i)]]
                med = float(np.median(v))
                ratio = f" {med / base[k]:5.2f}x" if i and base[k] > 0 else " " * 7
                cells.append(f"{k} {med:8.4f} [{min(v):.4f}-{max(v):.4f}]{ratio}")
            print(f"  {label[-40:]:40s} " + "   ".join(cells))


if __name__ == "__main__":
    main()
