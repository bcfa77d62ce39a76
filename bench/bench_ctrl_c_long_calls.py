"""How soon long calls answer Ctrl-C, and what they take undisturbed.

For each call a fresh process builds the input, makes the call once (its
undisturbed time) and makes it again; a SIGINT is sent at a random moment
within the first 80 % of that time, and the time from the signal to the
KeyboardInterrupt is noted (a call that answers only once it has ended notes
what it had left). The processes of the builds alternate, ROUNDS per build and
call; medians and worst cases are printed.

`bench_ctrl_c_long_calls.py [PACKAGE_ROOT ...] [--calls NAME,...] [--load N]`
measures each package root (a directory holding another build's `orvenna`)
beside the build under test; with --load, N processes spinning on a CPU each
run beside the calls for the whole run, to see how the answers fare on a
loaded machine.

The inputs:
- Structure.total_sub_layers: 1e6 layers, a SpecProvider on 60 wavelengths.
- Structure.solver_inputs: 1e5 layers on 200 wavelengths.
- Architect.total_sub_layers / solver_inputs / error_inputs: a two-layer
  block repeated 499999 times, 60 wavelengths.
- load_program: a document of one structure of 1e6 layers.
- unweave_collection: 4000 frames of 50 points, 800 keys that the frames
  hold; "new keys": the same keys on a weaver whose frames do not hold them;
  "beside others": new keys to frames that hold 800 other keys.
- scan_landscape: a 200-layer stack on a 2000 x 2000 grid.
- UniInterpolator: Floater-Hormann on 1000 knots at 1e6 targets.
- calculate_merit: 50 keys of 200000 points against targets between them,
  on the log scale.
- WeaverProvider.get_nk: n and k woven on 200 points, brought onto 2e6
  wavelengths by Floater-Hormann interpolation (the memo cleared each call).
- ema_bruggeman: 1e7 points of a metal-like inclusion in glass, whose Newton
  steps wander for the whole finite budget of 100.
- field_profile / Solver.field_profile: a 200-layer stack sampled at the
  limit of 2^23 samples.
- DesignStack.from_design: 3e5 layers of two materials on 4 wavelengths.
- compile_merit_spec / validate_targets: a target-set document of 8e6
  numbers, one spectral target of 2,666,666 points (120 MB of text).
- OpticalWeaver.set_data: a curve of 6e7 points on the grid of the curve it
  replaces; "new grid": into a fresh weaver, so the grid is checked and
  copied too.
"""

import os
import random
import signal
import statistics
import subprocess
import sys
import time

ROUNDS = 6
CHILD_FLAG = "--child"


def make(kind):
    import json

    import numpy as np

    from orvenna import _interpolate as ip
    from orvenna import _materials as mat
    from orvenna import _smatrix as sm
    from orvenna import _spectralweave as sw
    from orvenna import _structure as st

    materials = {"H": {"model": "Konstant", "params": {"n": 2.3}}, "L": {"model": "Konstant", "params": {"n": 1.46}}}

    def structure(n, n_wavs):
        provider = st.SpecProvider(materials, np.linspace(400.0, 900.0, n_wavs))
        return st.Structure([st.Layer(100.0, "HL"[i % 2]) for i in range(n)], materials=provider)

    def architect():
        a = st.Architect(st.SpecProvider(materials, np.linspace(400.0, 900.0, 60)))
        a.add_structure(st.Structure([st.Layer(100.0, "H"), st.Layer(150.0, "L")]), repeat=499999)
        return a

    if kind == "Structure.total_sub_layers":
        return structure(1000000, 60).total_sub_layers
    if kind == "Structure.solver_inputs":
        return structure(100000, 200).solver_inputs
    if kind == "Architect.total_sub_layers":
        return architect().total_sub_layers
    if kind == "Architect.solver_inputs":
        return architect().solver_inputs
    if kind == "Architect.error_inputs":
        a = architect()
        return lambda: a.error_inputs(7)
    if kind == "load_program":
        rows = [{"material_code": "HL"[i % 2], "thickness_nm": 100.0 + i % 7} for i in range(1000000)]
        konstant = [{"name": m, "model": "Konstant", "params": {"n": n, "k": 0.0}} for m, n in (("H", 2.3), ("L", 1.46))]
        text = json.dumps({"kind": "program", "schema_version": 1,
                           "sections": {"materials": konstant, "structures": [{"label": "s", "layers": rows}]}})
        wl = np.linspace(400.0, 900.0, 60)
        return lambda: st.load_program(text, wl)
    if kind.startswith("unweave_collection"):
        grids = [400.0 + 0.01 * (50 * i + np.arange(50)) for i in range(4000)]

        def weaver():
            w = sw.OpticalWeaver()
            for i, g in enumerate(grids):
                w.set_data((0.0, "T", "s"), np.full(50, float(i)), g)
            return w

        full = np.concatenate(grids)
        batch = {(float(k), "R", "p"): np.random.default_rng(k).uniform(size=full.size) for k in range(800)}
        if kind.endswith("new keys") or kind.endswith("beside others"):
            # Each call on a weaver of its own, made beforehand (and kept, so
            # that no weaver is freed within a call): its keys are new to
            # every frame, which holds 800 other keys too for "beside others".
            ready = [weaver() for _ in range(3)]
            if kind.endswith("beside others"):
                others = {(angle, "T", "p"): values for (angle, _, _), values in batch.items()}
                for w in ready:
                    w.unweave_collection(full, others)
            turns = iter(ready)
            return lambda: next(turns).unweave_collection(full, batch)
        w = weaver()
        return lambda: w.unweave_collection(full, batch)
    if kind == "scan_landscape":
        n = np.array([1.0] + [2.3, 1.46] * 100 + [1.52], dtype=complex)
        d = np.array([0.0] + [100.0] * 200 + [0.0])
        rt, rv = np.zeros(n.size, dtype=np.int32), np.zeros(n.size)
        return lambda: sm.scan_landscape(n, d, rt, rv, 1550.0, 0, 1.0, 2.2, 0.0, 0.1, 2000, 2000)
    if kind == "UniInterpolator":
        x = np.linspace(400.0, 900.0, 1000)
        f = ip.UniInterpolator(x, np.sin(x / 30.0), method="fh")
        t = np.linspace(390.0, 910.0, 1000000)
        return lambda: f(t)
    if kind == "calculate_merit":
        w, tw = sw.OpticalWeaver(), sw.TargetWeaver()
        grid = 400.0 + 0.001 * np.arange(200000)
        rng = np.random.default_rng(2)
        for k in range(50):
            w.set_data((float(k), "R", "s"), rng.uniform(0.1, 0.9, grid.size), grid)
            tw.add_spectral_target(grid + 0.0003, rng.uniform(0.1, 0.9, grid.size), np.full(grid.size, 0.01),
                                   float(k), "R", "s", "e", "log")
        return lambda: sw.calculate_merit(w, tw)
    if kind == "WeaverProvider.get_nk":
        w = sw.OpticalWeaver()
        g = np.linspace(380.0, 920.0, 200)
        for name in ("n", "k"):
            w.set_data((0.0, name, "H"), 2.3 + 0.1 * np.sin(g / 40.0), g)
        p = st.WeaverProvider(w, np.linspace(400.0, 900.0, 2000000), method="fh")
        return lambda: (p.invalidate(), p.get_nk("H", p.grid))
    if kind == "ema_bruggeman":
        n_i, n_h = np.full(10**7, 0.1 + 4.0j), np.full(10**7, 1.5 + 0.0j)
        return lambda: mat.ema_bruggeman(n_i, n_h, 0.2, 100, 0.0)
    if kind.endswith("field_profile"):
        n = np.array([1.0] + [2.3, 1.46] * 100 + [1.52], dtype=complex)
        d = np.array([0.0] + [100.0] * 200 + [0.0])
        per = 2**23 // 200 - 1
        if kind.startswith("Solver"):
            solver = sm.Solver(np.array([1550.0]), np.array([0.0]), n, n.size, thicknesses=d)
            return lambda: solver.field_profile(1.5 + 0j, 0, points_per_layer=per)
        rt, rv = np.zeros(n.size, dtype=np.int32), np.zeros(n.size)
        return lambda: sm.field_profile(n, d, rt, rv, 1550.0, 1.5 + 0j, 0, per)
    if kind == "DesignStack.from_design":
        wl = np.linspace(400.0, 900.0, 4)
        layers = [st.Layer(100.0, "HL"[i % 2]) for i in range(300000)]
        nk = {"H": np.full(wl.size, 2.3 + 0j), "L": np.full(wl.size, 1.46 + 0j)}
        ambient = sm.LayerSpec("air", np.ones(wl.size, complex), 0.0)
        substrate = sm.LayerSpec("glass", np.full(wl.size, 1.52 + 0j), 0.0)
        return lambda: sm.DesignStack.from_design(ambient, substrate, layers, nk, {}, wl)
    if kind in ("compile_merit_spec", "validate_targets"):
        n = 8000000 // 3
        rng = np.random.default_rng(3)
        text = json.dumps({"spectral": [{
            "wavelengths": np.linspace(400.0, 900.0, n).tolist(), "values": rng.uniform(0.1, 0.9, n).tolist(),
            "tolerances": np.full(n, 0.01).tolist(), "angle": 0.0, "polarization": "s", "spectral": "R"}]})
        call = sm.compile_merit_spec if kind == "compile_merit_spec" else st.validate_targets
        return lambda: call(text)
    if kind.startswith("OpticalWeaver.set_data"):
        g = np.linspace(300.0, 2500.0, 60000000)
        y = np.random.default_rng(4).uniform(size=g.size)
        if kind.endswith("new grid"):
            return lambda: sw.OpticalWeaver().set_data((0.0, "T", "s"), y, g)
        w = sw.OpticalWeaver()
        return lambda: w.set_data((0.0, "T", "s"), y, g)
    raise KeyError(kind)


CALLS = ["Structure.total_sub_layers", "Structure.solver_inputs", "Architect.total_sub_layers",
         "Architect.solver_inputs", "Architect.error_inputs", "load_program", "unweave_collection",
         "unweave_collection new keys", "unweave_collection beside others", "scan_landscape",
         "UniInterpolator", "calculate_merit", "WeaverProvider.get_nk",
         "ema_bruggeman", "field_profile", "Solver.field_profile", "DesignStack.from_design",
         "compile_merit_spec", "validate_targets", "OpticalWeaver.set_data", "OpticalWeaver.set_data new grid"]


def child(kind):
    signal.signal(signal.SIGINT, signal.default_int_handler)
    call = make(kind)
    call()  # warm-up: pools, caches, the weaver's first store
    t0 = time.monotonic()
    call()
    print("natural", time.monotonic() - t0, flush=True)
    sys.stdin.readline()
    print("start", time.monotonic(), flush=True)
    try:
        # The result is kept: freeing a result of millions of floats is the
        # interpreter's work once the call has returned, not the call's.
        result = call()  # noqa: F841
        print("returned", time.monotonic(), flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)


def one_round(root, kind):
    env = dict(os.environ, PYTHONPATH=root)
    proc = subprocess.Popen([sys.executable, __file__, CHILD_FLAG, kind], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env)
    natural = float(proc.stdout.readline().split()[1])
    proc.stdin.write("go\n")
    proc.stdin.flush()
    proc.stdout.readline()
    time.sleep(random.uniform(0.03, max(0.04, 0.8 * natural)))
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    word, when = proc.stdout.readline().split()
    proc.wait()
    return natural, (float(when) - sent) if word == "interrupted" else None


def spinners(n):
    """n processes that each keep a CPU busy until they are killed."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(n)]


def main(argv):
    calls = CALLS
    if "--calls" in argv:
        i = argv.index("--calls")
        calls = argv[i + 1].split(",")
        argv = argv[:i] + argv[i + 2:]
    load = []
    if "--load" in argv:
        i = argv.index("--load")
        load = spinners(int(argv[i + 1]))
        argv = argv[:i] + argv[i + 2:]
    try:
        run(calls, argv)
    finally:
        for p in load:
            p.kill()
            p.wait()


def run(calls, argv):
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release", "pkg")
    roots = [os.environ.get("PYTHONPATH", here)] + argv
    for kind in calls:
        seen = {root: ([], []) for root in roots}
        for _ in range(ROUNDS):
            for root in roots:
                natural, delay = one_round(root, kind)
                seen[root][0].append(natural)
                if delay is not None:
                    seen[root][1].append(delay)
        for root in roots:
            naturals, delays = seen[root]
            answer = (f"answer median {statistics.median(delays) * 1e3:5.0f} ms, worst {max(delays) * 1e3:5.0f} ms"
                      if delays else "never answered")
            print(f"{kind:28s} {root[-40:]:40s} call {statistics.median(naturals):6.3f} s  {answer}  "
                  f"({len(delays)}/{ROUNDS} interrupted)", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == CHILD_FLAG:
        child(sys.argv[2])
    else:
        main(sys.argv[1:])
