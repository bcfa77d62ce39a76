"""Small calls: what checks and the signal watch add to calls that do little work.

A one-key, 31-point `calculate_merit`; a `LayerSpec` of 200 points; a `SmatrixContext` and a `SimCurves`
on 20,001 wavelengths; `ema_bruggeman` on 3 points; a one-key `unweave_collection` of 31 points; a 3 x 3
`scan_landscape`; `MeritSpec.add_target` of 201 points; `solver_inputs`, `error_inputs`, `total_sub_layers`
and `validate` of a two-layer `Structure` and of an `Architect` of one block of it, on 3 wavelengths;
`set_data` of 31 points over the curve it replaces; `validate_targets` and `compile_merit_spec` of a
one-target, 31-point document. Each is timed by CPU time per call (best of REPEATS loops), on one CPU.

`bench_small_calls.py [PACKAGE_ROOT ...]` runs ROUNDS fresh processes per build on the same (idlest)
CPU, this build and each package root (a directory holding another build's `orvenna`, or a venv's
site-packages) alternating, and prints each call's best time per build and its ratio to this build's.
Within a process, `ema_bruggeman` is also timed beside `ema_looyenga` on the same points (a mixing rule
without a budget and without a watch): the ratio shows what the call adds to its own work.
"""

import json
import os
import subprocess
import sys
import time

import numpy as np

from common import idlest_cpu, require_release_build

ROUNDS = 3
REPEATS = 15
CHILD_FLAG = "--small-calls-child"


def per_call_us(fn, loops):
    for _ in range(max(loops // 10, 1)):
        fn()
    best = float("inf")
    for _ in range(REPEATS):
        t0 = time.process_time()
        for _ in range(loops):
            fn()
        best = min(best, (time.process_time() - t0) / loops)
    return best * 1e6


def calls():
    from orvenna import _orvenna

    sw, sm, m, st = _orvenna._spectralweave, _orvenna._smatrix, _orvenna._materials, _orvenna._structure
    wl31 = np.linspace(400.0, 700.0, 31)
    sim, targets = sw.OpticalWeaver(), sw.TargetWeaver()
    sim.set_data((0.0, "R", "s"), np.full(31, 0.5), wl31)
    targets.add_spectral_target(wl31, np.full(31, 0.4), np.full(31, 0.1), 0.0, "R", "s", "e", "linear")
    nk = np.full(200, 1.5 + 0.01j)
    wl = np.linspace(400.0, 900.0, 20001)
    spec = sm.MeritSpec()
    spec.add_target(spec.add_key(0.0, "Rs"), wl[::100].copy(), np.zeros(201), np.full(201, 0.01), "e", "linear", 1.0)
    angle = np.array([0.0])
    n_i, n_h = np.full(3, 2.0 + 0.01j), np.full(3, 1.5 + 0j)
    store = sw.OpticalWeaver()
    store.set_data((0.0, "R", "s"), np.zeros(31), wl31)
    batch = {(0.0, "R", "s"): np.full(31, 0.3)}
    n3, d3 = np.array([1.0, 1.46 + 0.001j, 1.52]), np.array([0.0, 100.0, 0.0])
    rt, rv = np.zeros(3, np.int32), np.zeros(3)
    w201, z201, t201 = wl[::100].copy(), np.zeros(201), np.full(201, 0.01)

    materials = {"H": {"model": "Konstant", "params": {"n": 2.3}}, "L": {"model": "Konstant", "params": {"n": 1.46}}}
    structure = st.Structure([st.Layer(100.0, "H"), st.Layer(150.0, "L")],
                             materials=st.SpecProvider(materials, np.linspace(400.0, 900.0, 3)))
    architect = st.Architect(materials=structure.materials)
    architect.add_structure(structure)

    doc31 = json.dumps({"spectral": [{"wavelengths": wl31.tolist(), "values": [0.4] * 31, "tolerances": [0.1] * 31,
                                      "angle": 0.0, "polarization": "s", "spectral": "R"}]})
    y31 = np.full(31, 0.25)

    def add_target():
        s = sm.MeritSpec()
        s.add_target(s.add_key(0.0, "Rs"), w201, z201, t201, "e", "linear", 1.0)

    return {
        "calculate_merit, 1 key x 31": (lambda: sw.calculate_merit(sim, targets), 20000),
        "LayerSpec, 200 points": (lambda: sm.LayerSpec("H", nk, 100.0, True, 0, 0.0, True, True), 20000),
        "SmatrixContext, 20001 wl": (lambda: sm.SmatrixContext(spec, angle, wl), 300),
        "SimCurves, 20001 wl": (lambda: sm.SimCurves(angle, wl), 300),
        "ema_bruggeman, 3 points": (lambda: m.ema_bruggeman(n_i, n_h, 0.2), 20000),
        "ema_looyenga, 3 points": (lambda: m.ema_looyenga(n_i, n_h, 0.2), 20000),
        "unweave_collection, 1 x 31": (lambda: store.unweave_collection(wl31, batch), 5000),
        "scan_landscape, 3 x 3": (lambda: sm.scan_landscape(n3, d3, rt, rv, 550.0, 0, 1.0, 2.0, 0.0, 0.1, 3, 3), 3000),
        "MeritSpec.add_target, 201": (add_target, 5000),
        "Structure.solver_inputs, 2 x 3": (structure.solver_inputs, 3000),
        "Structure.error_inputs, 2 x 3": (lambda: structure.error_inputs(7), 3000),
        "Structure.total_sub_layers, 2 x 3": (structure.total_sub_layers, 3000),
        "Structure.validate, 2 x 3": (structure.validate, 3000),
        "Architect.solver_inputs, 2 x 3": (architect.solver_inputs, 3000),
        "Architect.error_inputs, 2 x 3": (lambda: architect.error_inputs(7), 3000),
        "Architect.total_sub_layers, 2 x 3": (architect.total_sub_layers, 3000),
        "Architect.validate, 2 x 3": (architect.validate, 3000),
        "set_data, 31": (lambda: store.set_data((1.0, "R", "s"), y31, wl31), 20000),
        "validate_targets, 31": (lambda: st.validate_targets(doc31), 5000),
        "compile_merit_spec, 31": (lambda: sm.compile_merit_spec(doc31), 3000),
    }


def child():
    print(json.dumps({name: per_call_us(fn, loops) for name, (fn, loops) in calls().items()}))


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
            for name, us in json.loads(out.stdout).items():
                b[name] = min(b.get(name, float("inf")), us)
    print(f"small calls, CPU time per call in us (best of {ROUNDS} processes x {REPEATS} loops, CPU {cpu})")
    header = "".join(f"{b[:22]:>24s}" for b in builds)
    print(f"{'':36s}{header}")
    for name in best[0]:
        cells = f"{best[0][name]:24.3f}"
        for b in best[1:]:
            cells += f"{b[name]:14.3f} ({b[name] / best[0][name]:5.2f}x)" if name in b else f"{'-':>24s}"
        print(f"{name:36s}{cells}")
    print("ratios: the other build's time over this build's")
    bl = best[0]
    print(f"ema_bruggeman / ema_looyenga in this build: "
          f"{bl['ema_bruggeman, 3 points'] / bl['ema_looyenga, 3 points']:.3f}")


if __name__ == "__main__":
    main()
