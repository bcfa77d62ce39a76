"""Ctrl-C during long calls that run without the interpreter lock, in the
cases the single-call tests leave out: a call made from the per-cycle
callback of another (both watching SIGINT on the main thread), and a Python
SIGINT handler of the user's own, which must run while the call goes on and
may stop it by raising, or may meet the objects the call holds. What needs
the interpreter lock and no SIGINT brings (`_thread.interrupt_main()`,
another signal's handler) waits for the call to return: a released call
never waits for the lock otherwise, and another Python thread holding the
lock in long C calls does not slow it down."""

import _thread
import contextlib
import ctypes
import functools
import gc
import itertools
import json
import operator
import os
import select
import shlex
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from child_process import (CALLED_ON_REQUEST, HOPELESS_REFINEMENT, RECLAIM_SETTLED, THREAD_TIMER, TIMER_LATE,
                           late_ctrl_c_answers, line, python_child, run_queue_wait)
from other_thread import ctrl_c_raises, noted_during_the_call, sigint_handled_by
from test_long_loops import architect_of, graded_metal
from timing_report import each_within, one_within, within

from orvenna._orvenna import _materials as m
from orvenna._orvenna import _smatrix as sm
from orvenna._orvenna import _structure as st

# The child's calls: each would run for hours. `ema_bruggeman` wanders through
# Newton steps for its whole budget; `optimize_thicknesses` refines 300 films
# against tolerances no design meets. "nested-*" make the same call from the
# first callback of a short run_design.
CHILD = """
import signal, sys, time
import numpy as np
from orvenna._orvenna import _materials as m
from orvenna._orvenna import _smatrix as sm

n_i, n_h = np.full(3, 0.1 + 4.0j), np.full(3, 1.5 + 0.0j)
""" + HOPELESS_REFINEMENT + """
lm = sm.LmConfig(max_iterations=10**9, max_evals=10**12, ftol=1e-300, xtol=1e-300, gtol=1e-300)
stack, _ = sm.assemble_design(*boundaries, films, {}, [], wl)
context = sm.SmatrixContext(spec, angles, wl, lm=lm)

long_calls = {
    "ema_bruggeman": lambda: m.ema_bruggeman(n_i, n_h, 0.2, 10**13, 0.0),
    "optimize_thicknesses": lambda: context.optimize_thicknesses(stack),
}

def nested(inner):
    # A short design whose first callback makes the long call.
    swl = np.linspace(420.0, 680.0, 27)
    sspec = sm.MeritSpec()
    sspec.add_target(sspec.add_key(0.0, "Ru"), swl, np.zeros(swl.size), np.full(swl.size, 0.01), "e", "linear",
                     1.0)
    sfilms = [dict(name="L", nk=np.full(swl.size, 1.46 + 0j), d_nm=500.0, coherent=True, roughness=0.0,
                   rough_type=0, inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0,
                   optimize=True, needle=True)]
    seeds = [("L", "H", [2.35 + 0j] * swl.size)]
    def callback(k, phase):
        long_calls[inner]()
    sm.run_design([1.0 + 0j] * swl.size, "air", [1.52 + 0j] * swl.size, "glass", sfilms, {}, seeds, swl, angles,
                  sspec, callback=callback)

calls = dict(long_calls)
calls["nested-ema_bruggeman"] = lambda: nested("ema_bruggeman")
calls["nested-optimize_thicknesses"] = lambda: nested("optimize_thicknesses")

if sys.argv[2] == "default":
    # A process started in the background by a shell inherits SIGINT ignored,
    # and Python then installs no KeyboardInterrupt handler: put it back.
    signal.signal(signal.SIGINT, signal.default_int_handler)
else:
    # The user's own handler: the first Ctrl-C is only noted, the second stops.
    seen = []
    def handler(sig, frame):
        seen.append(sig)
        if len(seen) == 1:
            print("noted", flush=True)
        else:
            raise KeyboardInterrupt
    signal.signal(signal.SIGINT, handler)
try:
    # Within the try: a Ctrl-C that comes as soon as "ready" is read is
    # answered too.
    print("ready", flush=True)
    calls[sys.argv[1]]()
    print("returned", flush=True)
except KeyboardInterrupt:
    answered = time.monotonic()
# The interpreter's own handling of Ctrl-C is back once the call has returned.
signal.signal(signal.SIGINT, signal.default_int_handler)
try:
    print("interrupted", answered, flush=True)
    # Short sleeps: a SIGINT the kernel hands to another thread of the process
    # wakes no sleep of this one, and is seen when the next one ends.
    for _ in range(400):
        time.sleep(0.05)
except KeyboardInterrupt:
    print("again", flush=True)
"""


CALLS = ["ema_bruggeman", "optimize_thicknesses", "nested-ema_bruggeman", "nested-optimize_thicknesses"]
HANDLER_CASES = [(call, handler) for handler in ("default", "own") for call in CALLS]


@pytest.mark.parametrize("call, handler", HANDLER_CASES, ids=["-".join(c) for c in HANDLER_CASES])
def test_ctrl_c_reaches_the_python_handler_while_a_released_call_runs(call, handler):
    with python_child(CHILD, call, handler, stderr=True) as proc:
        assert line(proc, 60) == ["ready"]
        time.sleep(1.0)  # the nested calls first run a short design up to its callback
        if handler == "own":
            proc.send_signal(signal.SIGINT)
            # The handler runs while the call goes on, and the call goes on.
            assert line(proc, 20) == ["noted"]
            time.sleep(0.3)
            assert proc.poll() is None and not select.select([proc.stdout], [], [], 0)[0]
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        word, when = line(proc, 20)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=20)
    assert proc.returncode == 0, err
    # Answered within about 0.1 s (bench/bench_signal_watch.py measures it);
    # left alone the calls run for hours, and the bound holds on a loaded
    # machine and under the sanitizers.
    assert word == "interrupted" and within(float(when) - sent, 2.0)
    assert out.split() == ["again"]



# Long calls on large inputs that run for a good fraction of a second here and
# for seconds on two cores or under the sanitizers. The child times the call
# once undisturbed, then makes it again and is sent Ctrl-C shortly after the
# call starts; the answer must come within half of the time the call had left
# (and within 2 s), a bound that grows with the machine's load and with the
# sanitizers, and that a call answering only once it has ended never meets.
# The inputs must be as they were after the interrupted call.
LONG_CHILD = """
import json, sys, time
import numpy as np
from orvenna import _color as col
from orvenna import _interpolate as ip
from orvenna import _materials as mat
from orvenna import _smatrix as sm
from orvenna import _spectralweave as sw
from orvenna import _structure as st

MATERIALS = {"H": {"model": "Konstant", "params": {"n": 2.3}}, "L": {"model": "Konstant", "params": {"n": 1.46}}}

def architect():
    # A two-layer block laid down 250000 times.
    a = st.Architect(st.SpecProvider(MATERIALS, np.linspace(400.0, 900.0, 4)))
    a.add_structure(st.Structure([st.Layer(100.0, "H"), st.Layer(150.0, "L")]), repeat=250000)
    return a, lambda: (a.blocks_info(), [(l.thickness, l.material) for l in a.unique_structures()[0]])

class Catalogue:
    # A material provider of the user's own: a grid, contains() and get_nk().
    grid = np.linspace(400.0, 900.0, 4)

    def contains(self, name):
        return name in ("H", "L")

    def get_nk(self, name):
        return np.full(4, 2.3 + 0j if name == "H" else 1.46 + 0j)

def structure():
    # 400000 layers whose materials the user's provider gives, one call per layer.
    s = st.Structure([st.Layer(100.0, "HL"[i % 2]) for i in range(400000)], materials=Catalogue())
    return s, lambda: (len(s), s[0].thickness, s[len(s) - 1].material, s.materials)

def document():
    # A program of one structure of 500000 layers.
    rows = [{"material_code": "HL"[i % 2], "thickness_nm": 100.0 + i % 7} for i in range(500000)]
    materials = [{"name": name, "model": "Konstant", "params": {"n": n, "k": 0.0}} for name, n in (("H", 2.3), ("L", 1.46))]
    return json.dumps({"kind": "program", "schema_version": 1,
                       "sections": {"materials": materials, "structures": [{"label": "s", "layers": rows}]}})

def new_keys_weaver():
    # 200 keys new to each of 8000 frames of 2 points: staging them makes a
    # map of the new keys for each frame and works out how they list the
    # frames. Each call on a weaver of its own, so that its keys are new: a
    # warm-up, the timed call and the interrupted one.
    grids = [400.0 + 0.001 * (2 * i + np.arange(2)) for i in range(8000)]
    full = np.concatenate(grids)
    batch = {(float(k), "R", "p"): np.random.default_rng(k).uniform(size=full.size) for k in range(200)}
    weavers = []
    for _ in range(3):
        w = sw.OpticalWeaver()
        for i, g in enumerate(grids):
            w.set_data((0.0, "T", "s"), np.full(2, float(i)), g)
        weavers.append(w)
    turn = iter(weavers)

    def state(which=-1):
        w = weavers[which]
        return w.generation, sorted(w.keys()), [sorted(f.keys()) for f in w.frames]
    return state, lambda: next(turn).unweave_collection(full, batch)

def beside_others_weaver():
    # 300 keys new to each of 8000 frames of 2 points that hold 20 other
    # curves each: the frames take the new keys into their own maps, a
    # million entries and more, which the store must not be left to do.
    grids = [400.0 + 0.001 * (2 * i + np.arange(2)) for i in range(8000)]
    full = np.concatenate(grids)
    batch = {(float(k), "R", "p"): np.random.default_rng(k).uniform(size=full.size) for k in range(300)}
    others = {(float(k), "T", "p"): np.full(full.size, float(k)) for k in range(20)}
    weavers = []
    for _ in range(3):
        w = sw.OpticalWeaver()
        for i, g in enumerate(grids):
            w.set_data((0.0, "T", "s"), np.full(2, float(i)), g)
        w.unweave_collection(full, others)
        weavers.append(w)
    turn = iter(weavers)

    def state(which=-1):
        w = weavers[which]
        return w.generation, sorted(w.keys()), [(len(f), sorted(f.keys())) for f in w.frames]
    return state, lambda: next(turn).unweave_collection(full, batch)

def weaver():
    # 40 frames of 10000 points; a batch of 200 keys over all of them (of the
    # batches stored in turn, half the keys overwrite the other's with other
    # values, half are new). Each value read back for the comparison of the
    # states costs a Python call: ten thousand, not eighty thousand.
    w = sw.OpticalWeaver()
    grids = [400.0 + 0.001 * (10000 * i + np.arange(10000)) for i in range(40)]
    for i, g in enumerate(grids):
        w.set_data((0.0, "T", "s"), np.full(10000, float(i)), g)
    full = np.concatenate(grids)
    # Curves that differ from one another everywhere, each a window of one
    # random sequence: 201 of their own would take longer to make than the call.
    shifted = np.random.default_rng(1).uniform(size=full.size + 201)
    curves = [shifted[k:k + full.size] for k in range(201)]
    batches = [{(float(k), "R", "p"): curves[k - first + shift] for k in range(first, first + 200)}
               for first, shift in ((0, 0), (100, 1))]
    turn = [0]

    def call():
        turn[0] += 1
        return w.unweave_collection(full, batches[turn[0] % 2])

    def state():
        keys = sorted(w.keys())
        frames = [(f.uid, sorted(f.keys())) for f in w.frames]
        # Reading a value back copies it; its sum shows whether another was
        # stored over it.
        values = [f[k].sum() for f in w.frames for k in sorted(f.keys())]
        return w.generation, keys, frames, values, [[f.uid for f in w.frames_for_key(k)] for k in keys]

    return state, call

def guided():
    # A 200-layer stack scanned over a fine grid of effective indices.
    n = np.array([1.0] + [2.3, 1.46] * 100 + [1.52], dtype=complex)
    d = np.array([0.0] + [100.0] * 200 + [0.0])
    rt, rv = np.zeros(n.size, dtype=np.int32), np.zeros(n.size)
    return n, d, rt, rv, lambda: (n.tobytes(), d.tobytes(), rt.tobytes(), rv.tobytes())

def solver():
    # 2000 layers on 16 angles x 10000 wavelengths.
    n_layers = 2000
    n = np.where(np.arange(n_layers) % 2 == 0, 2.3 + 0j, 1.46 + 0j)
    n[0], n[-1] = 1.0, 1.52
    d = np.full(n_layers, 100.0)
    d[0] = d[-1] = 0.0
    return sm.Solver(np.linspace(400.0, 900.0, 10000), np.linspace(0.0, 1.0, 16), n, n_layers, thicknesses=d)

def merit():
    # 50 keys of 200000 points each, scored against targets between the
    # simulated points (interpolated) on the log scale.
    w, tw = sw.OpticalWeaver(), sw.TargetWeaver()
    grid = 400.0 + 0.001 * np.arange(200000)
    rng = np.random.default_rng(2)
    for k in range(50):
        w.set_data((float(k), "R", "s"), rng.uniform(0.1, 0.9, grid.size), grid)
        tw.add_spectral_target(grid + 0.0003, rng.uniform(0.1, 0.9, grid.size), np.full(grid.size, 0.01), float(k),
                               "R", "s", "e", "log")
    return lambda: (w.generation, sorted(w.keys())), lambda: sw.calculate_merit(w, tw)

def woven_provider():
    # n and k of two materials woven on 2000 points, brought by Floater-Hormann
    # interpolation onto 2e5 wavelengths. Its memo must not keep a curve cut
    # short: each call starts without it, and the state is the curve a
    # complete call gives.
    w = sw.OpticalWeaver()
    g = np.linspace(380.0, 920.0, 2000)
    for name, n0 in (("H", 2.3), ("L", 1.46)):
        w.set_data((0.0, "n", name), n0 + 0.1 * np.sin(g / 40.0), g)
        w.set_data((0.0, "k", name), np.full(g.size, 1e-3), g)
    p = st.WeaverProvider(w, np.linspace(400.0, 900.0, 200000), method="fh")
    return p, lambda: p.get_nk("H", p.grid).tobytes()

def interpolator(signals):
    # Floater-Hormann on 1000 knots: one signal at 1e6 targets (cut into
    # chunks for the pool) or 16 signals at 1e5 (a signal to a task).
    x = np.linspace(400.0, 900.0, 1000)
    y = np.sin(np.outer(np.arange(1, signals + 1), x) / 30.0)
    f = ip.UniInterpolator(x, y if signals > 1 else y[0], method="fh")
    t = np.linspace(390.0, 910.0, 1000000 // signals)
    return lambda: (t.tobytes(), f.get_x().tobytes(), f.get_y().tobytes()), lambda: f(t)

def mixture(points, budget):
    # A metal-like inclusion in glass, whose Newton steps wander for the
    # whole finite budget: on the pool (a million points) or on the calling
    # thread (4000, below the rule's parallel size) with a budget below the
    # few thousand steps between two polls.
    n_i, n_h = np.full(points, 0.1 + 4.0j), np.full(points, 1.5 + 0j)
    return lambda: (n_i.tobytes(), n_h.tobytes()), lambda: mat.ema_bruggeman(n_i, n_h, 0.2, budget, 0.0)

def profile_samples(n):
    # Samples per film that take a 200-layer stack to the profile's limit of 2**23.
    return 2**23 // (n.size - 2) - 1

def colours():
    # Three million sRGB rows.
    rows = np.random.default_rng(0).uniform(0.05, 0.95, (3000000, 3))
    return rows, lambda: rows.tobytes()

def targets():
    # A target-set document of one spectral target of 1.5e6 points.
    n = 1500000
    target = {"wavelengths": list(range(400, 400 + n)), "values": [0.5, 0.25] * (n // 2), "tolerances": [0] * n,
              "angle": 0.0, "polarization": "s", "spectral": "R"}
    text = json.dumps({"spectral": [target]})
    return text, lambda: text

def amorphous(kind):
    # A Kramers-Kronig model of two oscillators on 4e6 wavelengths: the
    # targets' energies, their range and eps2 at each of them came before the
    # first poll, a tenth of the call.
    wl = np.linspace(200.0, 2000.0, 4000000)
    if kind == "ubf_nk":
        osc = np.array([[3.0, 4.5, 2.0, 10.0, 0.5, 1.0], [3.5, 6.0, 2.0, 20.0, 1.0, 1.0]])
        call = lambda: mat.ubf_nk(wl, osc, 1.2)
    elif kind == "tauc_lorentz_nk":
        osc = np.array([[4.5, 1.0, 0.5], [6.0, 50.0, 1.5]])
        call = lambda: mat.tauc_lorentz_nk(wl, 3.0, osc, 1.2)
    else:
        osc = np.array([[4.5, 50.0, 0.5, 1.0], [6.0, 40.0, 1.5, 1.0]])
        call = lambda: mat.cody_lorentz_nk(wl, 3.0, 3.2, 0.05, osc, 1.2)
    return lambda: (wl.tobytes(), osc.tobytes()), call

def oscillators(rows):
    # A Tauc-Lorentz material of many oscillators, as a model dict.
    rng = np.random.default_rng(3)
    osc = np.column_stack([rng.uniform(1.0, 50.0, rows), rng.uniform(4.0, 8.0, rows), rng.uniform(0.5, 2.0, rows)])
    return {"M": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": osc.tolist()}}}

def long_curve():
    # A curve of 3e7 points over one it replaces on the same grid.
    g = np.linspace(300.0, 2500.0, 30000000)
    y = np.random.default_rng(5).uniform(size=g.size)
    w = sw.OpticalWeaver()
    w.set_data((0.0, "T", "s"), np.zeros(g.size), g)
    def state():
        return w.generation, w.frame_count, sorted(w.keys()), w.frames[0][(0.0, "T", "s")].sum(), g.sum(), y.sum()
    return w, g, y, state

kind = sys.argv[1]
if kind == "WeaverProvider.get_nk":
    target, woven_state = woven_provider()
    state = woven_state
    call = lambda: (target.invalidate(), target.get_nk("H", target.grid))
elif kind == "woven Structure.solver_inputs":
    provider, woven_state = woven_provider()
    target = st.Structure([st.Layer(100.0, "H"), st.Layer(120.0, "L")], materials=provider)
    state = lambda: (woven_state(), len(target), target.materials is provider)
    call = lambda: (provider.invalidate(), target.solver_inputs())
elif kind == "Structure(layers)":
    # Two million layers read into a structure (and into a design stack:
    # both read a sequence of layers alike), Ctrl-C answered as they are read.
    layers = [st.Layer(100.0, "HL"[i % 2]) for i in range(2000000)]
    state, call = lambda: (len(layers), layers[-1].material), lambda: st.Structure(layers)
elif kind.startswith("Architect"):
    target, state = architect()
    call = target.solver_inputs if kind.endswith("solver_inputs") else lambda: target.error_inputs(7)
elif kind.startswith("Structure"):
    target, state = structure()
    call = getattr(target, kind.split(".")[1])
elif kind == "load_program":
    text, wavelengths = document(), np.linspace(400.0, 900.0, 60)
    state, call = lambda: (text, wavelengths.tobytes()), lambda: st.load_program(text, wavelengths)
elif kind == "unweave_collection":
    state, call = weaver()
elif kind.startswith("unweave_collection "):
    state, call = new_keys_weaver() if kind.endswith("new keys") else beside_others_weaver()
    # Ctrl-C comes at a share of the timed call: a first call, which also
    # starts the pool and maps the process's first large blocks, would
    # stretch it.
    call()
    # The state of the weaver of the timed call once it has stored its batch.
    completed = lambda: state(1)
elif kind == "scan_landscape":
    n, d, rt, rv, state = guided()
    call = lambda: sm.scan_landscape(n, d, rt, rv, 1550.0, 0, 1.0, 2.2, 0.0, 0.1, 2000, 2000)
elif kind == "Solver.find_eigenmodes":
    n, d, rt, rv, state = guided()
    target = sm.Solver(np.array([1550.0]), np.array([0.0]), n, n.size, thicknesses=d)
    call = lambda: target.find_eigenmodes((1.0, 2.2), (0.0, 0.1), points=(1500, 1500), refine=False)
elif kind == "Solver.solve":
    target = solver()
    state, call = lambda: (target.n_wavs, target.n_angles), lambda: target.solve(15)
elif kind == "calculate_merit":
    state, call = merit()
elif kind.startswith("UniInterpolator"):
    state, call = interpolator(16 if kind.endswith("signals") else 1)
elif kind == "sRGB_to_Lab":
    rows, state = colours()
    call = lambda: col.sRGB_to_Lab(rows)
elif kind == "delta_E_CIE2000":
    # The pairs run on the pool, twice as many as the serial conversion's rows:
    # the call takes a few tenths of a second, and the bound on the answer
    # half of what is left of them.
    pairs = np.tile(colours()[0], (2, 1))
    state, call = lambda: pairs.tobytes(), lambda: col.delta_E_CIE2000(pairs[:1], pairs)
elif kind == "ema_bruggeman":
    state, call = mixture(10**6, 100)
elif kind == "ema_bruggeman-serial":
    state, call = mixture(4000, 4000)
elif kind == "field_profile-films":
    # A million films too thin to be sampled: the profile's passes over the
    # layers are the whole call.
    n = np.where(np.arange(10**6) % 2 == 0, 2.3 + 0j, 1.46 + 0j)
    n[0], n[-1] = 1.0, 1.52
    d, rt, rv = np.zeros(n.size), np.zeros(n.size, dtype=np.int32), np.zeros(n.size)
    state = lambda: (n.tobytes(), d.tobytes(), rt.tobytes(), rv.tobytes())
    call = lambda: sm.field_profile(n, d, rt, rv, 1550.0, 0.3 + 0j, 0, 50)
elif kind.startswith("field_profile"):
    n, d, rt, rv, state = guided()
    call = lambda: sm.field_profile(n, d, rt, rv, 1550.0, 1.5 + 0j, 0, profile_samples(n))
elif kind == "Solver.field_profile":
    n, d, rt, rv, guided_state = guided()
    target = sm.Solver(np.array([1550.0]), np.array([0.0]), n, n.size, thicknesses=d)
    state = lambda: (guided_state(), target.n_wavs, target.n_angles)
    call = lambda: target.field_profile(1.5 + 0j, 0, points_per_layer=profile_samples(n))
elif kind == "validate_targets":
    text, state = targets()
    call = lambda: st.validate_targets(text)
elif kind == "OpticalWeaver.set_data":
    target, g, y, state = long_curve()
    call = lambda: target.set_data((0.0, "T", "s"), y, g)
elif kind == "OpticalWeaver.set_data new grid":
    # A curve of 3e7 points into a weaver of its own: the grid is checked
    # and copied too.
    g = np.linspace(300.0, 2500.0, 30000000)
    y = np.random.default_rng(5).uniform(size=g.size)
    state, call = lambda: (g.sum(), y.sum()), lambda: sw.OpticalWeaver().set_data((0.0, "T", "s"), y, g)
elif kind in ("ubf_nk", "tauc_lorentz_nk", "cody_lorentz_nk"):
    state, call = amorphous(kind)
elif kind == "SpecProvider of many oscillators":
    # 100,000 oscillators read into a provider.
    materials, wavelengths = oscillators(100000), np.linspace(400.0, 900.0, 200)
    state = lambda: (json.dumps(materials), wavelengths.tobytes())
    call = lambda: st.SpecProvider(materials, wavelengths)
elif kind == "many-oscillator Structure.solver_inputs":
    # One layer on 200 wavelengths whose provider evaluates a model of 40,000
    # oscillators as the rows are made: the layers and the grid alone do not
    # show the work.
    materials = oscillators(40000)
    target = st.Structure([st.Layer(100.0, "M")], materials=st.DictProvider(materials, np.linspace(400.0, 900.0, 200)))
    state, call = lambda: (json.dumps(materials), len(target)), target.solver_inputs
elif kind.startswith("ema_"):
    # Closed-form mixing rules on the calling thread: 2e6 points of complex
    # powers, or 1e7 of a few products each.
    points = 2000000 if kind == "ema_looyenga" else 10000000
    n_i = np.linspace(1.5, 2.5, points) + 0.1j
    n_h = np.linspace(1.2, 1.4, points) + 0.01j
    rule = getattr(mat, kind)
    state, call = lambda: (n_i.tobytes(), n_h.tobytes()), lambda: rule(n_i, n_h, 0.3)
before = state()
t0 = time.monotonic()
call()
natural = time.monotonic() - t0
if kind in ("unweave_collection", "OpticalWeaver.set_data"):
    # The call stores its batch or curve: what the interrupted call must
    # leave alone is the state the first one left.
    before = state()
# What a call that came to its end leaves, where it changes its inputs.
after = completed() if "completed" in globals() else before
# Ctrl-C may come at any point from "ready" on: before the call (a child
# kept off the CPUs), during it, or once it has returned, before Ctrl-C is
# ignored; each is answered within the try.
def _waited():
    # Seconds this (the main) thread has waited for a CPU while runnable.
    with open("/proc/thread-self/schedstat") as f:
        return int(f.read().split()[1]) / 1e9
ended = "early"
try:
    print("ready", natural, flush=True)
    ended = "interrupted"
    call()
    ended = ("returned", time.monotonic())
    # A Ctrl-C that comes once the call has ended finds nothing to interrupt.
    _signal.signal(_signal.SIGINT, _signal.SIG_IGN)
except KeyboardInterrupt:
    if not isinstance(ended, tuple):
        ended = (ended, time.monotonic(), _waited())
_signal.signal(_signal.SIGINT, _signal.SIG_IGN)
print(*ended, flush=True)
# A Ctrl-C that comes in the short step that stores a batch, which is never
# cut, is raised as the call returns with the batch stored.
print("unchanged" if state() == before else "completed" if state() == after else "changed", flush=True)
"""

LONG_CALLS = ["Architect.solver_inputs", "Architect.error_inputs", "Solver.solve", "sRGB_to_Lab", "delta_E_CIE2000",
              "Structure.total_sub_layers", "Structure.solver_inputs", "load_program", "unweave_collection",
              "unweave_collection new keys", "unweave_collection beside others",
              "scan_landscape", "Solver.find_eigenmodes", "calculate_merit", "UniInterpolator",
              "UniInterpolator.signals", "WeaverProvider.get_nk", "woven Structure.solver_inputs",
              "ema_bruggeman", "ema_bruggeman-serial", "field_profile", "field_profile-lists",
              "field_profile-films", "Solver.field_profile", "Structure(layers)",
              # Millions of numbers read and checked, or stored as one curve.
              "validate_targets", "OpticalWeaver.set_data", "OpticalWeaver.set_data new grid",
              # Dispersion models: long grids, and many oscillators on a short one.
              "ubf_nk", "tauc_lorentz_nk", "cody_lorentz_nk", "SpecProvider of many oscillators",
              "many-oscillator Structure.solver_inputs",
              # Closed-form mixing rules on many points.
              "ema_looyenga", "ema_maxwell_garnett"]
SEND_AFTER = 0.05  # seconds after the call starts
# unweave_collection stages its batch (answering Ctrl-C) and then stores it,
# a short step that is never cut: Ctrl-C is sent early, while it stages.
SEND_EARLY = {"unweave_collection": 0.01}
# The Kramers-Kronig models and the provider get Ctrl-C early, where their
# first poll once came only after a tenth of the call or at its end; the
# answer must come within a tenth of a second, or a thirtieth of the call
# where load or the sanitizers stretch it.
EARLY_ANSWER_SHARE = {call: 1 / 30 for call in ("ubf_nk", "tauc_lorentz_nk", "cody_lorentz_nk",
                                          "SpecProvider of many oscillators",
                                          "many-oscillator Structure.solver_inputs")}
SEND_EARLY.update(dict.fromkeys(EARLY_ANSWER_SHARE, 0.01))
# field_profile at its sample limit spends the second half of its time making
# two lists of 2**23 floats with the lock held: Ctrl-C sent 0.6 of the way in
# comes while they are made; what was made is freed after the answer (see
# the tests of abandoned lists below). unweave_collection of new keys spends
# the last part of its staging on maps and listings for them, which a Ctrl-C
# then leaves to be freed after the answer too; beside others, most of its
# staging puts them into the frames' own maps, which the store did before.
SEND_LATE_SHARE = {"field_profile-lists": 0.6, "unweave_collection new keys": 0.6,
                   "unweave_collection beside others": 0.6}


@pytest.mark.parametrize("call", LONG_CALLS)
def test_long_calls_answer_ctrl_c_before_they_end_and_leave_their_inputs(call):
    # A call can end before the signal when it runs faster than the timed one
    # (the load fell, or under the sanitizers, where it varies twofold), or
    # reach the step that stores its batch, which is never cut: such a try
    # tells nothing, and the next child is sent it earlier. A child kept
    # off the CPUs while it answers, or before it begins the call, tries
    # again too: load only adds to the time an answer takes.
    share, send_after, answers = SEND_LATE_SHARE.get(call), SEND_EARLY.get(call, SEND_AFTER), []
    for _ in range(3):
        with python_child(LONG_CHILD, call, stderr=True) as proc:
            # One line: the pipe is read a line at a time only while it holds no more.
            word, natural = line(proc, 300)
            natural = float(natural)
            assert word == "ready" and natural > 2 * SEND_EARLY.get(call, SEND_AFTER), (
                "too small an input to tell a late answer")
            if share is not None:
                send_after = share * natural
            time.sleep(send_after)
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            waited = run_queue_wait(proc.pid)
            out, err = proc.communicate(timeout=300)
        assert proc.returncode == 0, err
        (word, when, *answer_waited), kept = [row.split() for row in out.splitlines()]
        if word == "early":  # Ctrl-C came before the call began
            continue
        if word == "returned" and float(when) < sent or kept == ["completed"]:
            share, send_after = share and share * 0.6, send_after * 0.6
            continue
        assert word == "interrupted" and kept == ["unchanged"]
        bound = min(2.0, 0.5 * (natural - send_after))
        if call in EARLY_ANSWER_SHARE:
            bound = max(0.1, EARLY_ANSWER_SHARE[call] * natural)
        # The seconds from the signal to the answer, less those the child's
        # main thread then spent waiting for a CPU (read after the signal
        # was sent, so the figure can only come out larger).
        queued = max(0.0, float(answer_waited[0]) - waited) if waited is not None else 0.0
        answers.append((float(when) - sent - queued, bound))
        if answers[-1][0] < answers[-1][1]:
            break
    assert answers, "the call ended before Ctrl-C came, in every try"
    assert one_within(answers), f"no answer within its bound: {answers}"


# Expansions of the sizes designers meet: a two-layer block laid down about
# half a million times on 60 wavelengths (a gigabyte of rows), 1e5 layers on
# 200 wavelengths, and 3e5 and 1e6 design layers made into a design stack's
# rows. Ctrl-C comes late, when most of the output is built and
# a stopped call has the most to give back, or the call is in the checks that
# follow the expansion. The child warms the call up, times it (the faster of
# two) and then makes it again each time the parent asks
# (CALLED_ON_REQUEST); what a cut call left to be freed goes while the child
# runs on before its next call.
EXPANSION_CHILD = """
import sys, time
import numpy as np
from orvenna import _smatrix as sm
from orvenna import _structure as st

MATERIALS = {"H": {"model": "Konstant", "params": {"n": 2.3}}, "L": {"model": "Konstant", "params": {"n": 1.46}}}
kind = sys.argv[1]
if kind == "lorentz_nk":
    # One oscillator on 2e7 wavelengths: a result of 320 MB and a copy of the
    # grid of 160 MB.
    from orvenna import _materials as mat
    wl, osc = np.linspace(300.0, 2000.0, 20000000), np.array([[4.0, 0.1, 0.5]])
    call = lambda: mat.lorentz_nk(wl, osc, 1.5)
elif kind.startswith("DesignStack.from_design"):
    # 3e5 or 1e6 layers of two materials made into a design stack.
    wl = np.linspace(400.0, 900.0, 4)
    layers = [st.Layer(100.0, "HL"[i % 2]) for i in range(10**6 if kind.endswith("million layers") else 300000)]
    nk = {"H": np.full(wl.size, 2.3 + 0j), "L": np.full(wl.size, 1.46 + 0j)}
    ambient = sm.LayerSpec("air", np.ones(wl.size, complex), 0.0)
    substrate = sm.LayerSpec("glass", np.full(wl.size, 1.52 + 0j), 0.0)
    call = lambda: sm.DesignStack.from_design(ambient, substrate, layers, nk, {}, wl)
else:
    if kind.startswith("Architect"):
        target = st.Architect(st.SpecProvider(MATERIALS, np.linspace(400.0, 900.0, 60)))
        target.add_structure(st.Structure([st.Layer(100.0, "H"), st.Layer(150.0, "L")]), repeat=499999)
    else:
        provider = st.SpecProvider(MATERIALS, np.linspace(400.0, 900.0, 200))
        target = st.Structure([st.Layer(100.0, "HL"[i % 2]) for i in range(100000)], materials=provider)
    call = target.solver_inputs if kind.endswith("solver_inputs") else lambda: target.error_inputs(7)
call()
natural, cpu = [], []
for _ in range(2):
    t0, c0 = time.monotonic(), time.thread_time()
    call()
    natural.append(time.monotonic() - t0)
    cpu.append(time.thread_time() - c0)
print("ready", min(natural), min(cpu), flush=True)
""" + CALLED_ON_REQUEST
# Of the undisturbed call's time: within the expansion of the architects,
# within the checks of the structure's rows that follow its expansion, and
# within the rows a design stack builds from its expansion (of a million
# layers: late among them, where a stopped call has built most of them).
SEND_LATE = {"Architect.solver_inputs": 0.6, "Architect.error_inputs": 0.6, "Structure.solver_inputs": 0.8,
             "DesignStack.from_design": 0.5, "DesignStack.from_design of a million layers": 0.8,
             # and early, while the million films are read
             "DesignStack.from_design, early, of a million layers": 0.1,
             # a dispersion model's result, half made, and its copy of the grid
             "lorentz_nk": 0.5}
# The share of the call's time an answer may take, beyond a tenth of a second.
ANSWER_SHARE = {"DesignStack.from_design of a million layers": 0.1}
# Of the CPU time the call takes on the calling thread, the share it may spend
# there from Ctrl-C to the poll that sees it (a sixth), and from there to the
# answer (as much as the call, unless given): a design stack leaves what it
# built to be freed after the answer (it spent a twentieth and more of the
# call when that was freed before it). They are counted in the child from the
# CPU time at which the kernel sent Ctrl-C (tests/child_process.py), so the
# parent's delays do not enter them, and hold in every call interrupted.
SEE_CPU_SHARE = 1 / 6
ANSWER_CPU_SHARE = {"DesignStack.from_design of a million layers": 0.03,
                    # the films read so far are freed after the answer too (a
                    # hundredth of the call and more when freed before it)
                    "DesignStack.from_design, early, of a million layers": 0.004,
                    # the result and the copies are freed after the answer (a
                    # tenth of the call and more when freed before it)
                    "lorentz_nk": 0.03}
# Under the sanitizers a free costs what their allocator makes of it (the
# memory it marks, the quarantine it recycles), not what the release build's
# allocator does: what a stopped design stack still frees before its answer
# took up to 0.034 of the call there (a few ten-thousandths in the release
# build), so the shares of the answer double.
if os.environ.get("ORVENNA_SANITIZERS"):
    ANSWER_CPU_SHARE = {call: 2 * share for call, share in ANSWER_CPU_SHARE.items()}
# Calls interrupted at least: one that Ctrl-C reaches as it ends tells
# little of where it polls or what it frees.
INTERRUPTED_CALLS = 3
# Calls made until one is interrupted within the bound: on a loaded machine
# the signal may come after the call has returned (the next comes earlier),
# or the child may be kept off the CPUs while it answers; load only adds to
# the time an answer takes.
EXPANSION_TRIES = 6


@pytest.mark.parametrize("call", list(SEND_LATE))
def test_large_expansions_answer_a_late_ctrl_c_within_a_tenth_of_a_second(call):
    """A stopped expansion gives back what it built in a few buffers, not row by row, and the checks of the
    structure's rows after it answer too: the answer comes within 0.1 s here, in under a tenth of the call's
    time (it came after 0.13 to 0.2 s when every entry's rows were freed one by one, or once the checks had
    ended). The calling thread spends well under a sixth of the call's CPU time before a poll sees Ctrl-C (a
    few hundred microseconds in the architects' expansion; without its poll, up to the rest of it). A design
    stack stopped among a million rows leaves them, and the films it read, to be freed after the answer: from
    the poll to the answer the calling thread spends a few thousandths of the call's CPU time (a twentieth and
    more when they were freed before it, the fastest of four answers then coming after 0.16 to 0.23 s). A
    slower machine, load or the sanitizers stretch the call and what it gives back alike, so the bounds grow
    with the call's time beyond a tenth of a second."""
    answers = []
    with python_child(EXPANSION_CHILD, call, stderr=True, stdin=True) as proc:
        word, _, natural = line(proc, 300)
        assert word == "ready"
        # Each bound's reference is the call Ctrl-C stopped: the time and CPU
        # time it had run when Ctrl-C came, at the share of its whole it was
        # sent at (SEND_LATE, or less after a call that returned first).
        for a in late_ctrl_c_answers(proc, float(natural), SEND_LATE[call], EXPANSION_TRIES):
            whole = 1 / a.share
            answers.append((a.answer, max(0.1, whole * a.sent_after * ANSWER_SHARE.get(call, 1 / 6)),
                            a.seeing / (whole * a.ran_cpu), a.answering / (whole * a.ran_cpu)))
            if len(answers) >= INTERRUPTED_CALLS and any(x < bound for x, bound, _, _ in answers):
                break
        _, err = proc.communicate(timeout=300)  # which closes its input: the child ends
    assert proc.returncode == 0, err
    assert len(answers) >= INTERRUPTED_CALLS, answers
    assert each_within((s, SEE_CPU_SHARE) for _, _, s, _ in answers), answers
    assert each_within((a, ANSWER_CPU_SHARE.get(call, 1.0)) for _, _, _, a in answers), answers
    assert one_within((a, bound) for a, bound, _, _ in answers), answers


# A child reading a model of two million oscillator rows (three floats each)
# into a provider, or two such models (Ctrl-C then comes while the second is
# read), each time the parent asks (CALLED_ON_REQUEST), after timing the call
# (the faster of two). Two million rows, so that the bound (a share of the
# call) stands well above what the timer's lateness adds to the time to see
# Ctrl-C (TIMER_LATE). A refresh or an insert replaces the model the last
# call read. What earlier calls let go of (the providers they made, what a
# cut call read, the model a refresh or an insert replaced) is freed by the
# reclaim threads: each call first waits until both sleep (on a loaded
# machine they may take seconds), so that no call shares its memory or the
# allocator with those frees.
MODEL_READ_CHILD = """
import sys, time
import numpy as np
from orvenna import _structure as st
WL = np.linspace(400.0, 900.0, 50)
rows = [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(2000000)]
model = {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows}}
kind = sys.argv[1]
if kind == "SpecProvider":
    read = lambda: st.SpecProvider({"H": model}, WL)
elif kind == "SpecProvider of two models":
    read = lambda: st.SpecProvider({"H": model, "L": model}, WL)
elif kind == "DictProvider":
    read = lambda: st.DictProvider({"H": model}, WL)
elif kind == "DictProvider.refresh":
    provider = st.DictProvider({}, WL)
    read = lambda: provider.refresh({"H": model}, WL)
else:
    provider = st.SpecProvider({}, WL)
    read = lambda: provider.insert("H", model)
RETURNING = (read,)  # the call returns from the read
""" + RECLAIM_SETTLED + """
def call():
    reclaim_settled()
    return read()
read()
natural, cpu = [], []
for _ in range(2):
    reclaim_settled()
    t0, c0 = time.monotonic(), time.thread_time()
    made = read()
    natural.append(time.monotonic() - t0)
    cpu.append(time.thread_time() - c0)
    made = None
reclaim_settled()
print("ready", min(natural), min(cpu), flush=True)
""" + CALLED_ON_REQUEST
# Each call with the share of its time at which Ctrl-C is sent: midway
# through the rows, late among them, and into the second model.
MODEL_READ_CASES = [("SpecProvider", 0.5), ("SpecProvider", 0.7), ("DictProvider", 0.7),
                    ("DictProvider.refresh", 0.7), ("SpecProvider.insert", 0.7), ("SpecProvider of two models", 0.75)]


@pytest.mark.parametrize("call, share", MODEL_READ_CASES, ids=[f"{c}-{s}" for c, s in MODEL_READ_CASES])
def test_a_provider_reading_a_large_model_answers_ctrl_c_and_frees_what_it_read_afterwards(call, share):
    """A provider reading a model of two million oscillator rows answers a Ctrl-C sent anywhere in the reading
    within a twentieth of the call's CPU time (and the timer's lateness), of which it spends at most a hundredth
    after the poll that saw it: the model converted so far, the rows listed and the entries already read go to
    the reclaim thread (freed before the answer, they took a seventh of the call when cut midway, a fifth when
    cut in the second of two models). Whether the parameters are moved rather than copied is guarded by the
    reading's peak memory, in test_released_after_answer.py. Measured about 0.001 and 0.0003 of the call on a
    quiet machine; the CPU times are counted in the child from the CPU time at which the timer was due, so the
    parent's delays do not enter them."""
    answers = []
    with python_child(MODEL_READ_CHILD, call, stderr=True, stdin=True) as proc:
        word, _, natural = line(proc, 300)
        assert word == "ready"
        for answer in late_ctrl_c_answers(proc, float(natural), share, 4):
            answers.append(answer)
            if len(answers) == 2:
                break
        _, err = proc.communicate(timeout=300)  # which closes its input: the child ends
    assert proc.returncode == 0, err
    assert len(answers) == 2, answers
    # The reference is the call Ctrl-C stopped: the CPU time it had run then,
    # at the share of its whole it was sent at (`share`, or less after a call
    # that returned first: taken as `share`, the bound was that much smaller).
    # The time to see it also holds the timer's own lateness (on a quiet
    # machine the seeing took at most 4 ms of some 15 wherever the signal was
    # sent, a tick's lateness and a poll's few thousand rows).
    assert each_within((a.seeing + a.answering, a.ran_cpu / (20 * a.share) + TIMER_LATE) for a in answers), answers
    assert each_within((a.answering, a.ran_cpu / (100 * a.share)) for a in answers), answers


# A child reading a model whose oscillators are a list of a million rows,
# while a timer sends SIGINT to the main thread every millisecond. The SIGINT
# handler acts at its first run that finds the list being listed (its first
# row held by the reading, its last not yet): it raises KeyboardInterrupt
# ("raise"), or reverses the list and lets the call go on ("reverse"). Prints
# whether it found the list being listed, what the read raised (or "") and,
# when it returned, whether the rows read are in one order, and which.
LISTING_CTRL_C_CHILD = THREAD_TIMER + """
import signal, sys
from orvenna._orvenna import _structure as st

timer = _thread_timer(1)  # CLOCK_MONOTONIC

def every(seconds):
    spec = _Itimerspec(interval=_Timespec(0, int(seconds * 1e9)), value=_Timespec(0, int(seconds * 1e9)))
    assert _libc.timer_settime(timer, 0, _ctypes.byref(spec), None) == 0, _ctypes.get_errno()

rows = [[4.5, 1e-7 * i, 0.5] for i in range(1000000)]
first, last = rows[0], rows[-1]
counts = sys.getrefcount(first), sys.getrefcount(last)
listing = []
def handler(signum, frame):
    if not listing and sys.getrefcount(first) > counts[0] and sys.getrefcount(last) == counts[1]:
        listing.append(True)
        if sys.argv[1] == "raise":
            raise KeyboardInterrupt
        if sys.argv[1] == "recursion":
            raise RecursionError("the handler's own")
        rows.reverse()
signal.signal(signal.SIGINT, handler)
osc = rows
for _ in range(100 if sys.argv[1] == "recursion" else 0):
    osc = [osc]
raised, order = "", ""
every(1e-3)
try:
    provider = st.DictProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": osc}}})
except (KeyboardInterrupt, RecursionError) as e:
    raised = type(e).__name__ + (" of its own" if str(e) == "the handler's own" else "")
every(0)
signal.signal(signal.SIGINT, signal.default_int_handler)
if not raised:
    read = [row[1] for row in provider.export_entry("H")["params"]["osc"]]
    if len(read) == 1000000 and all(a < b for a, b in zip(read, read[1:])):
        order = "as given"
    elif len(read) == 1000000 and all(a > b for a, b in zip(read, read[1:])):
        order = "reversed"
    else:
        order = "mixed"
print(bool(listing), raised or "-", order or "-", flush=True)
"""


@pytest.mark.parametrize("action, outcome", [("raise", "True KeyboardInterrupt -"), ("reverse", "True - reversed"),
                                             ("recursion", "True RecursionError of its own -")])
def test_a_ctrl_c_while_a_long_list_is_listed_is_answered_then(action, outcome):
    """A Ctrl-C that comes while a list of a million rows is listed (which no Python code may interrupt: a
    container's items are read as they stood when its listing began) is looked for between pieces of the
    listing, without running anything, and its handler is run then: a KeyboardInterrupt answers the call there.
    A handler that lets the call go on may have changed the list: it is listed again from its start, and the
    rows read are the list as it then stood, in one order, never half of each. What the handler raises passes
    on as it is, even a RecursionError 100 lists deep, where a container's own is the conversion's refusal. Before, the handler ran only once
    the listing was done (15 to 30 ms of CPU for a million rows, 65 to 95 ms with six reads side by side)."""
    with python_child(LISTING_CTRL_C_CHILD, action, stderr=True) as proc:
        out, err = proc.communicate(timeout=600)
    assert proc.returncode == 0, err
    assert out.strip() == outcome, (out, err)


# ---- the lists of a result that Ctrl-C abandoned ----

# field_profile of a 200-layer stack at 5000 samples a film: two lists of
# 1,000,200 floats each, made with the lock held.
PROFILE_N = np.array([1.0] + [2.3, 1.46] * 100 + [1.52], dtype=complex)
PROFILE_D = np.array([0.0] + [100.0] * 200 + [0.0])
PROFILE_SAMPLES = 200 * 5001
PROFILE_CALLS = {
    "field_profile": lambda: sm.field_profile(PROFILE_N, PROFILE_D, np.zeros(PROFILE_N.size, dtype=np.int32),
                                              np.zeros(PROFILE_N.size), 1550.0, 1.5 + 0j, 0, 5000),
    "Solver.field_profile": lambda: sm.Solver(np.array([1550.0]), np.array([0.0]), PROFILE_N, PROFILE_N.size,
                                              thicknesses=PROFILE_D).field_profile(1.5 + 0j, 0, points_per_layer=5000),
}
# Solver.landscape of one film on a 2000 x 1000 grid: its axes, then a list of
# 2e6 values, made with the lock held.
LANDSCAPE_CALL = functools.partial(
    sm.Solver(np.array([1550.0]), np.array([0.0]), np.array([1.0, 2.3, 1.52], dtype=complex), 3,
              thicknesses=np.array([0.0, 500.0, 0.0])).landscape, (1.0, 2.2), (0.0, 0.1), 2000, 1000, 0)
# Each call with a number of floats that one of its lists holds at least.
LISTING_CALLS = {name: (call, PROFILE_SAMPLES) for name, call in PROFILE_CALLS.items()}
LISTING_CALLS["Solver.landscape"] = (LANDSCAPE_CALL, 10**6)
# Blocks of Python's allocator that count as none left: the handler's and the
# exception's own objects, and what the interpreter keeps in its free lists.
FEW_BLOCKS = 1000

# Whether an object is a list, asked from C.
IS_LIST = functools.partial(type.__instancecheck__, list)
# The type of the interpreter's pending calls, and Py_AddPendingCall.
PENDING_CALL = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
ADD_PENDING_CALL = ctypes.PYFUNCTYPE(ctypes.c_int, PENDING_CALL, ctypes.c_void_p)(
    ("Py_AddPendingCall", ctypes.pythonapi))


def stopped_once_listed(call, listed, before_raising=lambda: None):
    """(held, longest, left): the blocks of Python's allocator in use beyond those before `call`, first thing in
    the except clause of the KeyboardInterrupt raised once the call had made `listed` objects (None if it
    returned), the length of the longest list the garbage collector then sees, and the blocks in use once the
    interpreter has run on for a while.

    An alarm every two milliseconds runs a handler of ours from the call's polls; it raises KeyboardInterrupt
    (after `before_raising()`) the first time it finds the objects made. Where the call was stopped depends on
    what it has made, not on when the alarm came or how loaded the machine is. The main thread then sleeps a
    millisecond at a time, for up to ten seconds, until the blocks are back (the reclaim thread frees them with
    the interpreter lock, in turns)."""
    start = sys.getallocatedblocks()
    raised = []
    # The lengths of the lists the collector sees, read from C once asked
    # for: bytecode between the reads would run the pending calls.
    lengths = map(len, filter(IS_LIST, itertools.chain.from_iterable(map(operator.call, [gc.get_objects]))))

    def handler(signum, frame):
        # An alarm that comes while the handler runs (a slow or busy machine)
        # runs it again within itself: that run returns at once.
        if raised:
            return
        raised.append(False)
        if sys.getallocatedblocks() - start > listed:
            raised[0] = True
            before_raising()
            raise KeyboardInterrupt
        raised.clear()

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 2e-3, 2e-3)
    try:
        call()
        held = longest = None
    except KeyboardInterrupt:
        # Before any bytecode that would run the interpreter's pending calls.
        held = sys.getallocatedblocks() - start
        longest = max(lengths)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    for _ in range(10**4):
        if sys.getallocatedblocks() - start < FEW_BLOCKS:
            break
        time.sleep(1e-3)
    return held, longest, sys.getallocatedblocks() - start


@pytest.mark.parametrize("call", list(LISTING_CALLS))
def test_a_result_stopped_while_its_lists_are_made_frees_them_after_keyboard_interrupt(call):
    """Ctrl-C while a field profile's or a landscape's lists of millions of floats are made (the lock held)
    raises KeyboardInterrupt at once: the floats made so far (for a profile the whole list of depths and half
    the field's) are freed after it, by the reclaim thread, not while it unwinds, where
    they took about a tenth of a second per ten million floats before the answer came. Soon after,
    all of them are freed while the main thread sleeps. Meanwhile no Python code can reach the lists (the one cut short holds entries never
    set): the garbage collector does not list them."""
    run, made = LISTING_CALLS[call]
    held, longest, left = stopped_once_listed(run, 1.5 * made)
    assert held is not None, "the call returned before the alarm's handler raised"
    assert held > made, held
    assert longest < made, longest
    assert left < FEW_BLOCKS, left


def test_lists_abandoned_while_no_pending_call_can_be_added_are_freed_after_keyboard_interrupt():
    """With the interpreter's queue of pending calls full when Ctrl-C stops a profile's lists, the answer still
    comes first and the lists are still freed after it: their freeing depends on no pending call. The queue is
    filled with calls that add themselves again as they run (the bytecode the handler runs after filling it runs
    some of them), so that it is full whenever the call looks."""
    added, refilling = [], [True]

    def refill(arg):
        if refilling:
            ADD_PENDING_CALL(REFILL, None)
        return 0

    REFILL = PENDING_CALL(refill)

    def fill_pending_calls():
        # From C (map), as bytecode between two calls would run what was added.
        added.extend(map(ADD_PENDING_CALL, itertools.repeat(REFILL, 1000), itertools.repeat(None, 1000)))

    try:
        held, _, left = stopped_once_listed(PROFILE_CALLS["field_profile"], 1.5 * PROFILE_SAMPLES, fill_pending_calls)
    finally:
        refilling.clear()
        for _ in range(1000):  # the last refills run and add nothing
            pass
    assert held is not None, "the call returned before the alarm's handler raised"
    assert -1 in added, "the queue of pending calls never filled"
    assert held > PROFILE_SAMPLES, held
    assert left < FEW_BLOCKS, left


# A child whose alarm handler, once a call has made half a list of floats,
# reads the last entry of every long list the garbage collector lists, as a
# debugging handler or a sampling profiler walking gc.get_objects() does. A
# list whose entries are still being set would hand it a NULL entry (the
# process dies of SIGSEGV). The call goes on; the child reports how many walks
# came while the lists were being made, and that the result is whole.
LIST_WALKER_CHILD = """
import gc, signal, sys
sys.path[:0] = {path!r}
from test_signal_watch import LISTING_CALLS
run, made = LISTING_CALLS[sys.argv[1]]
walks, busy = [], []
def handler(signum, frame):
    # An alarm that comes during a walk runs the handler within it: that run
    # returns at once.
    if busy:
        return
    busy.append(True)
    listed = sys.getallocatedblocks() - start
    if made // 2 < listed < 3 * made // 2 and len(walks) < 8:
        for o in gc.get_objects():
            if type(o) is list and len(o) > 4096:
                o[-1]
        walks.append(listed)
    busy.clear()
signal.signal(signal.SIGALRM, handler)
for _ in range(5):
    start = sys.getallocatedblocks()
    signal.setitimer(signal.ITIMER_REAL, 1e-3, 1e-3)
    result = run()
    signal.setitimer(signal.ITIMER_REAL, 0)
    whole = all(len(part) > 0 and None not in part[-3:] for part in result[:3])
    del result
    if walks:
        break
signal.signal(signal.SIGALRM, signal.SIG_IGN)
print(len(walks), whole, flush=True)
"""


# A child reading a model of many oscillators into a provider (the reading
# answers Ctrl-C) while an alarm handler every millisecond halves the list of
# rows being read, and at its third run drops the material from the dict
# being read: the reading goes on with what the value holds now.
SHRINKING_MODEL_CHILD = """
import signal
import numpy as np
from orvenna._orvenna import _structure as st
rows = [[0.01, 4.0 + 1e-6 * i, 0.1] for i in range(300000)]
materials = {"H": {"model": "Lorentz", "params": {"osc": rows, "epsilon_inf": 2.0}}}
seen = []
def handler(signum, frame):
    seen.append(len(rows))
    del rows[len(rows) // 2:]
    if len(seen) == 3:
        materials.clear()
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 1e-3, 1e-3)
try:
    st.SpecProvider(materials, np.linspace(400.0, 800.0, 5))
    outcome = "made"
except Exception as e:
    outcome = type(e).__name__
signal.setitimer(signal.ITIMER_REAL, 0)
print(outcome, seen[0] if seen else 0, flush=True)
"""


def test_a_signal_handler_changing_a_model_being_read_leaves_the_reading_whole():
    """A model dict of 300,000 oscillator rows is read into a provider with the pending signal handlers run
    every few thousand values (so that Ctrl-C is answered): a handler that shrinks the list of rows meanwhile
    or drops the material from the dict being read never makes the reading step past the list's end or read an
    entry freed under it (a NULL row killed the process with SIGSEGV)."""
    with python_child(SHRINKING_MODEL_CHILD, stderr=True) as proc:
        out, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, (proc.returncode, err)
    outcome, first = out.split()
    assert int(first) == 300000, "no handler ran"
    assert outcome in ("made", "ValueError"), outcome


# A child reading a model of many oscillator rows into a provider while an
# alarm handler runs every millisecond (the reading runs the pending signal
# handlers every few thousand values, so that Ctrl-C is answered). Once the
# reading has built a few MB of the converted value (the walk is then among
# the rows), the handler changes, once, what is being read: the outer dict
# (drops ten entries already read, adds a hundred), the model's parameters
# (drops one already read, adds another) or the order of the rows, held in a
# list, a list subclass or a deque (reversed, reversed, rotated). Or, at its
# fifth run, it raises as a time-out's handler does. Or the rows hold
# Fractions, each read through its own Python __float__, and the handler,
# once it runs within one, raises there as a time-out's handler does, or sends
# SIGINT, whose handler raises KeyboardInterrupt once it runs within one too.
# The child prints, as JSON, what the provider holds or the exception's type.
CHANGING_READ_CHILD = """
import collections, fractions, json, signal, sys
import numpy as np
from orvenna._orvenna import _structure as st
maker, change = sys.argv[1], sys.argv[2]
WL = np.linspace(400.0, 900.0, 5)
class Rows(list):
    pass
if change.endswith("in-number"):
    numbers = fractions.Fraction(9, 2), fractions.Fraction(1), fractions.Fraction(1, 2)
    rows = [list(numbers) for i in range(200000)]
else:
    rows = [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(200000)]
original = [list(r) for r in rows]
if change == "rows-list-subclass":
    rows = Rows(rows)
elif change == "rows-deque":
    rows = collections.deque(rows)
params = {"Eg": 3.0, "osc": rows, "x0": 1.0}
model = {"model": "TaucLorentz", "params": params}
materials = {f"d{i}": np.full(WL.size, 1.5) for i in range(10)}
materials["H"] = model
materials.update({f"k{i}": np.full(WL.size, 1.7) for i in range(10)})
names = sorted(materials)
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
runs, changed, busy = [0], [], []
def within_number(frame):
    while frame is not None:
        if frame.f_code.co_name == "__float__":
            return True
        frame = frame.f_back
    return False
def on_sigint(signum, frame):
    if within_number(frame):
        signal.default_int_handler(signum, frame)
    signal.raise_signal(signal.SIGINT)  # for the next run, within a number
signal.signal(signal.SIGINT, on_sigint)
def handler(signum, frame):
    # An alarm that comes while the handler runs runs it within itself: that
    # run returns at once.
    runs[0] += 1
    if change == "raise":
        if runs[0] == 5:
            raise TimeoutError("time is up")
        return
    if change.endswith("in-number"):
        if within_number(frame) and not changed:
            changed.append(True)
            if change == "raise-in-number":
                raise TimeoutError("time is up")
            signal.raise_signal(signal.SIGINT)
        return
    if busy or changed:
        return
    busy.append(True)
    if resident() - start < 4 << 20:
        busy.clear()
        return
    changed.append(True)
    if change == "outer":
        for i in range(10):
            del materials[f"d{i}"]
        for i in range(100):
            materials[f"z{i}"] = np.full(WL.size, 2.0)
    elif change == "params":
        del params["Eg"]
        params["x1"] = 2.0
    elif change in ("rows", "rows-list-subclass"):
        rows.reverse()
    elif change == "rows-deque":
        rows.rotate(12345)
    busy.clear()
def inserted(provider):
    provider.insert("H", model)
    return provider
def refreshed(provider):
    provider.refresh(materials, WL)
    return provider
makers = {
    "SpecProvider": lambda: st.SpecProvider(materials, WL),
    "DictProvider": lambda: st.DictProvider(materials, WL),
    "DictProvider.refresh": lambda: refreshed(st.DictProvider({})),
    "DictProvider.insert": lambda: inserted(st.DictProvider({})),
    "SpecProvider.insert": lambda: inserted(st.SpecProvider({}, WL)),
}
signal.signal(signal.SIGALRM, handler)
start = resident()
signal.setitimer(signal.ITIMER_REAL, 1e-3, 1e-3)
try:
    provider = makers[maker]()
except BaseException as e:
    provider, outcome = None, type(e).__name__
signal.setitimer(signal.ITIMER_REAL, 0)
if provider is None:
    print(json.dumps({"raised": outcome, "runs": runs[0]}))
else:
    held = [n for n in names + [f"z{i}" for i in range(100)] if provider.contains(n)]
    out = {"changed": bool(changed), "held_as_before": held == (["H"] if maker.endswith("insert") else names)}
    if maker.startswith("DictProvider"):
        read = provider.export_entry("H")["params"]
        out["params"] = sorted(read)
        out["rows_as_before"] = read["osc"] == original
    print(json.dumps(out))
"""

CHANGING_READ_CASES = (
    [(maker, "raise") for maker in ("SpecProvider", "DictProvider", "DictProvider.refresh", "DictProvider.insert",
                                    "SpecProvider.insert")]
    + [(maker, "outer") for maker in ("SpecProvider", "DictProvider", "DictProvider.refresh")]
    + [(maker, change) for change in ("params", "rows", "rows-list-subclass", "rows-deque")
       for maker in ("DictProvider", "DictProvider.insert")]
    + [(maker, change) for change in ("raise-in-number", "interrupt-in-number")
       for maker in ("SpecProvider", "DictProvider", "DictProvider.refresh", "DictProvider.insert", "SpecProvider.insert")]
)
# What the reading raises where the handler raises.
CHANGING_READ_RAISED = {"raise": "TimeoutError", "raise-in-number": "TimeoutError",
                        "interrupt-in-number": "KeyboardInterrupt"}


@pytest.mark.parametrize("maker, change", CHANGING_READ_CASES, ids=["-".join(c) for c in CHANGING_READ_CASES])
def test_a_signal_handler_run_while_a_model_is_read_raises_through_and_changes_nothing_read(maker, change):
    """A provider reading a model dict of 200,000 oscillator rows runs the pending signal handlers every few
    thousand values. What a handler raises there (a time-out's TimeoutError), or within a number's own Python
    code (TimeoutError, Ctrl-C's KeyboardInterrupt), reaches the caller unchanged, not as a claim that the value
    is no model ("provider value for 'H' must be an nk array, spec, or .nk object") nor as "cannot convert
    Fraction(9, 2) to a material param"; and a handler that changes the dict, the model's parameters or its rows
    (a list, a list subclass or a deque) while they are read leaves the provider holding them as they stood when
    their reading began, never a mixture of the two states nor a claim that the deque is no model."""
    with python_child(CHANGING_READ_CHILD, maker, change, stderr=True) as proc:
        out, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, (proc.returncode, err)
    got = json.loads(out)
    if change in CHANGING_READ_RAISED:
        assert got["raised"] == CHANGING_READ_RAISED[change], got  # an alarm may come again as it unwinds
        return
    assert got.get("changed"), got
    assert got["held_as_before"]
    if maker.startswith("DictProvider"):
        assert got["params"] == ["Eg", "osc", "x0"]
        assert got["rows_as_before"]


# A child reading a list of 300,000 layers into a Structure or a design stack
# (the reading runs the pending signal handlers every few thousand layers)
# while an alarm handler, at its first run, drops the later half of the list
# or puts other layers in place of every one. It prints how many layers were
# read and how many of them are the originals.
CHANGING_LAYERS_CHILD = """
import signal, sys
import numpy as np
from orvenna._orvenna import _smatrix as sm
from orvenna._orvenna import _structure as st
maker, change = sys.argv[1], sys.argv[2]
layers = [st.Layer(100.0, "HL"[i % 2]) for i in range(300000)]
if change == "tuple-like":
    class Layers(list):  # a sequence read through its own iteration
        pass
    layers = Layers(layers)
wl = np.linspace(400.0, 900.0, 4)
nk = {"H": np.full(wl.size, 2.3 + 0j), "L": np.full(wl.size, 1.46 + 0j), "X": np.full(wl.size, 1.8 + 0j)}
air = sm.LayerSpec("air", np.ones(wl.size, complex), 0.0)
glass = sm.LayerSpec("glass", np.full(wl.size, 1.52 + 0j), 0.0)
# The handler changes the list only once the call has begun: an alarm that
# comes before it (a slow machine, a sanitizer's build) finds it not yet set.
# Setting it is a store, and from there to the call's first poll no bytecode
# runs a handler (a call's own bytecode runs them once it has returned).
calling, changed = False, []
def handler(signum, frame):
    if changed or not calling:
        return
    changed.append(True)
    if change == "shrink":
        del layers[len(layers) // 2:]
    else:
        layers[:] = [st.Layer(50.0, "X") for _ in range(len(layers))]
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 1e-3, 1e-3)
groups = {}
if maker == "Structure":
    calling = True
    s = st.Structure(layers)
    signal.setitimer(signal.ITIMER_REAL, 0)
    read = [layer.material for layer in s.layer_list]
else:
    calling = True
    stack = sm.DesignStack.from_design(air, glass, layers, nk, groups, wl)
    signal.setitimer(signal.ITIMER_REAL, 0)
    read = [f["material"] for f in stack.films()]
print(bool(changed), len(read), sum(name != "X" for name in read), flush=True)
"""

CHANGING_LAYERS_CASES = [(maker, change) for maker in ("Structure", "DesignStack.from_design")
                         for change in ("shrink", "replace", "tuple-like")]


@pytest.mark.parametrize("maker, change", CHANGING_LAYERS_CASES, ids=["-".join(c) for c in CHANGING_LAYERS_CASES])
def test_a_signal_handler_changing_a_layer_list_being_read_leaves_the_reading_as_the_list_stood(maker, change):
    """A list of 300,000 layers is read with the pending signal handlers run every few thousand layers: a
    handler that shortens the list or replaces its layers meanwhile leaves the structure or design stack holding
    the layers as the list stood before the reading began (the walk stopped at the list's new end, or read the
    new layers after the old ones), whatever kind of sequence holds them."""
    with python_child(CHANGING_LAYERS_CHILD, maker, change, stderr=True) as proc:
        out, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, (proc.returncode, err)
    changed, read, originals = out.split()
    assert changed == "True", "no handler ran"
    assert (int(read), int(originals)) == (300000, 300000)


@pytest.mark.parametrize("call", list(LISTING_CALLS))
def test_a_signal_handler_walking_the_collectors_objects_never_meets_a_list_being_filled(call):
    """A field profile's or a landscape's lists of millions of floats are filled with the lock held while the
    pending signal handlers run every few thousand entries (so that Ctrl-C is answered): a handler that walks
    gc.get_objects() meanwhile never meets a list whose later entries are not yet set (it read a NULL entry and
    the process died of SIGSEGV), and the result comes back whole."""
    code = LIST_WALKER_CHILD.format(path=[os.path.dirname(__file__)] + sys.path)
    with python_child(code, call, stderr=True) as proc:
        out, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, (proc.returncode, err)
    walks, whole = out.split()
    assert int(walks) > 0, "no handler ran while the lists were made"
    assert whole == "True"


# A child that loads nothing that loads threading (NumPy does not) and makes
# calls long enough to watch for Ctrl-C: a solve of ten million point-layers
# and Newton steps wandering for a while.
WATCHED_WITHOUT_THREADING = """
import sys
import numpy as np
from orvenna._orvenna import _materials as m
from orvenna._orvenna import _smatrix as sm

before = "threading" in sys.modules
n = np.array([1.0] + [2.3, 1.46] * 50 + [1.52], dtype=complex)
d = np.array([0.0] + [60.0, 94.0] * 50 + [0.0])
sm.Solver(np.linspace(400.0, 900.0, 10000), np.linspace(0.0, 60.0, 10), n, n.size, thicknesses=d).solve(15)
m.ema_bruggeman(np.full(3, 0.1 + 4.0j), np.full(3, 1.5 + 0j), 0.2, 10**5, 0.0)
print(before, "threading" in sys.modules)
"""


def test_watching_for_ctrl_c_does_not_load_threading():
    """A watch asks which thread is the main one without loading threading, which would cost the first watched
    call of a process most of a millisecond (more than a solve of a thousand points takes); the Ctrl-C tests,
    whose children do not load it either, show that the main thread is still found."""
    with python_child(WATCHED_WITHOUT_THREADING) as proc:
        out, _ = proc.communicate(timeout=300)
    assert proc.returncode == 0
    loaded_by_imports, loaded_after = out.split()
    if loaded_by_imports == "True":
        pytest.skip("the imports load threading themselves")
    assert loaded_after == "False"


def test_child_lines_that_arrive_together_are_read_one_by_one():
    """The tests' reader gives each line as soon as it is there, also a second one sent with the first,
    and leaves what follows to communicate()."""
    code = "import sys, time\nsys.stdout.write('first 1\\nsecond 2\\n'); sys.stdout.flush(); time.sleep(60)"
    with python_child(code) as proc:
        start = time.monotonic()
        assert line(proc, 30) == ["first", "1"]
        assert line(proc, 30) == ["second", "2"]
        assert time.monotonic() - start < 20.0
    code = "print('ready'); print('rest of it')"
    with python_child(code) as proc:
        assert line(proc, 30) == ["ready"]
        out, _ = proc.communicate(timeout=30)
    assert out == "rest of it\n"


# ---- interrupt_main, other signals, and other threads holding the lock ----

METAL, GLASS = np.full(3, 0.1 + 4.0j), np.full(3, 1.5 + 0j)
N_STEPS = 10**7  # Newton steps on each of 3 points, wandering: about a second


def ema(steps=N_STEPS):
    return m.ema_bruggeman(METAL, GLASS, 0.2, steps, 0.0).tobytes()


def short_ema():
    return ema(N_STEPS // 4)


def refinement(n_films, iterations):
    """(context, new_stack): a refinement of `n_films` films against a target no design meets, stopped after
    `iterations`, and a maker of the stack it starts from."""
    wl = np.linspace(400.0, 900.0, 120)
    d = np.random.default_rng(1).uniform(20.0, 200.0, n_films)
    films = [dict(name=("L%d" if i % 2 else "H%d") % i, nk=np.full(wl.size, 1.38 + 0j if i % 2 else 2.35 + 0j),
                  d_nm=float(t), coherent=True, roughness=0.0, rough_type=0, inhomogen=False, inh_delta=0.0,
                  interface=False, interface_thickness=0.0, optimize=True, needle=True) for i, t in enumerate(d)]
    spec = sm.MeritSpec()
    spec.add_target(spec.add_key(0.0, "Ru"), wl, np.zeros(wl.size), np.full(wl.size, 0.01), "e", "linear", 1.0)
    lm = sm.LmConfig(max_iterations=iterations, max_evals=10**12, ftol=1e-300, xtol=1e-300, gtol=1e-300)
    context = sm.SmatrixContext(spec, np.array([0.0]), wl, lm=lm)
    boundaries = ([1.0 + 0j] * wl.size, "air", [1.52 + 0j] * wl.size, "glass")
    return context, lambda: sm.assemble_design(*boundaries, films, {}, [], wl)[0]


def refined(n_films, iterations):
    context, new_stack = refinement(n_films, iterations)

    def run():
        stack = new_stack()
        merit = context.optimize_thicknesses(stack)
        return merit, [f["thickness"] for f in stack.films()]

    return run


def nested(inner):
    """`inner()` made from the first callback of a short design; its result."""
    wl = np.linspace(420.0, 680.0, 27)
    spec = sm.MeritSpec()
    spec.add_target(spec.add_key(0.0, "Ru"), wl, np.zeros(wl.size), np.full(wl.size, 0.01), "e", "linear", 1.0)
    films = [dict(name="L", nk=np.full(wl.size, 1.46 + 0j), d_nm=500.0, coherent=True, roughness=0.0, rough_type=0,
                  inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True,
                  needle=True)]
    out = []

    def callback(k, phase):
        if not out:
            out.append(inner())

    sm.run_design([1.0 + 0j] * wl.size, "air", [1.52 + 0j] * wl.size, "glass", films, {},
                  [("L", "H", [2.35 + 0j] * wl.size)], wl, np.array([0.0]), spec,
                  pipeline_config=sm.PipelineConfig(max_macro_cycles=1), callback=callback)
    return out[0]


# Calls that end after a few tenths of a second here (each several times as
# long under the sanitizers): the signal comes 0.05 s into them (earlier
# again after a try in which it came only once the call had returned).
FINITE_CALLS = {
    "ema_bruggeman": lambda: short_ema,
    "optimize_thicknesses": lambda: refined(300, 25),
    "nested-ema_bruggeman": lambda: functools.partial(nested, short_ema),
    "nested-optimize_thicknesses": lambda: functools.partial(nested, refined(300, 25)),
}


def sigint_ignored():
    return sigint_handled_by(signal.SIG_IGN)


# What sets the interpreter's flags without a SIGINT our handler sees: Ctrl-C
# as `_thread.interrupt_main()`, and, with SIGINT ignored (so that no handler
# can be put in front of the interpreter's), another signal with a handler.
SENDERS = {
    "interrupt_main": (contextlib.nullcontext, {}),
    "sigint-ignored-alarm": (sigint_ignored, dict(
        send=lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGALRM), signum=signal.SIGALRM)),
}


@pytest.mark.parametrize("sender", list(SENDERS))
@pytest.mark.parametrize("call", list(FINITE_CALLS))
def test_a_handler_no_sigint_calls_for_runs_as_a_released_call_returns_and_stops_nothing(call, sender):
    run = FINITE_CALLS[call]()
    undisturbed = run()
    setting, how = SENDERS[sender]
    with setting():
        # The user's handler runs as the call returns (or in the per-cycle
        # callback after it): it is not lost, and the call has given its
        # whole result.
        result, seen = noted_during_the_call(run, **how)
    assert seen == 1 and result == undisturbed


def test_interrupt_main_during_a_released_call_raises_keyboard_interrupt_as_it_returns():
    sender = threading.Timer(0.2, _thread.interrupt_main)
    with ctrl_c_raises():
        sender.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                ema()
        finally:
            sender.join()


def test_ctrl_c_raises_in_a_process_that_ignores_sigint_and_the_handling_found_comes_back():
    with sigint_ignored():
        with ctrl_c_raises():
            assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
            with pytest.raises(KeyboardInterrupt):
                _thread.interrupt_main()
                for _ in range(1000):
                    time.sleep(0.001)
        assert signal.getsignal(signal.SIGINT) is signal.SIG_IGN


# The tests in this process that need Ctrl-C to raise KeyboardInterrupt (the
# others install a handler of their own, or run a child that does).
NEEDS_CTRL_C_RAISING = [
    "test_signal_watch.py::test_interrupt_main_during_a_released_call_raises_keyboard_interrupt_as_it_returns",
    "test_synthesis_interrupts.py::test_interrupt_main_during_a_run_is_answered_in_the_next_callback",
]


def test_interrupt_main_tests_pass_in_a_process_started_with_sigint_ignored():
    """As a script's background job (`make test &`, a CI runner) starts it: with SIGINT ignored the interpreter
    installs no KeyboardInterrupt handler, and `_thread.interrupt_main()` does nothing unless the test puts one in
    place itself."""
    tests = os.path.dirname(os.path.abspath(__file__))
    command = shlex.join([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "no:xdist",
                          *(os.path.join(tests, t) for t in NEEDS_CTRL_C_RAISING)])
    run = subprocess.run(["bash", "-c", "trap '' INT; exec " + command], capture_output=True, text=True,
                         timeout=600, cwd=os.path.dirname(tests), stdin=subprocess.DEVNULL)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "3 passed" in run.stdout


def seconds_of(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


@contextlib.contextmanager
def lock_holding_thread(seconds):
    """Another Python thread calling `sum(range(n))` over and over, one C call that keeps the interpreter lock for
    about `seconds` each time (as a NumPy operation on a large array does)."""
    n = 10**5
    while (took := seconds_of(lambda: sum(range(n)))) < 0.02:
        n *= 4
    n = int(n * seconds / took)
    stop = threading.Event()

    def hold():
        while not stop.is_set():
            sum(range(n))

    holder = threading.Thread(target=hold)
    holder.start()
    try:
        yield
    finally:
        stop.set()
        holder.join()


def scheduler_seconds():
    """(seconds on a CPU, seconds ready to run but waiting for one) of this thread so far, as the scheduler
    counts them."""
    try:
        with open("/proc/thread-self/schedstat") as f:
            on_cpu, ready, _ = (int(v) * 1e-9 for v in f.read().split())
    except OSError:
        pytest.skip("the kernel gives no scheduler statistics of a thread")
    return on_cpu, ready


def lock_wait_of(call):
    """(seconds this thread spent neither running nor ready to run, seconds it ran) while `call()` ran. For a
    serial call that reads no file, the first is the time it waited for the interpreter lock: neither the CPUs
    that are free nor other processes' load come into it."""
    (cpu0, ready0), start = scheduler_seconds(), time.perf_counter()
    call()
    elapsed, (cpu1, ready1) = time.perf_counter() - start, scheduler_seconds()
    return elapsed - (cpu1 - cpu0) - (ready1 - ready0), cpu1 - cpu0


def test_a_released_call_is_not_slowed_by_another_thread_holding_the_lock_in_long_c_calls():
    with lock_holding_thread(0.08):
        waited, ran = min(lock_wait_of(ema) for _ in range(2))
    # The call waits for the lock only to return (one holder's call at most,
    # stretched by the load); a call that took the lock to look for Ctrl-C
    # every few tens of milliseconds waited for the holder almost all the
    # time, several times as long as it ran.
    assert within(waited, 0.5 * ran)


# ---- a signal handler meets the objects a released call holds ----

def conflict_objects():
    """A structure whose graded layer's mixing rule wanders for hours, an architect sharing it, and a design
    stack with a refinement that runs for hours."""
    s = graded_metal(10**13)
    context, new_stack = refinement(300, 10**9)
    return dict(s=s, a=architect_of(s), stack=new_stack(), context=context)


def state(o):
    return len(o["s"]), o["a"].global_layer_count(), [f["thickness"] for f in o["stack"].films()]


# (call holding the object, the handler's change, the message). A change
# through another object that shares the held record (a structure in an
# architect) fails as one through the object itself.
CONFLICT_CASES = [
    ("shared-structure", lambda o: o["s"].solver_inputs,
     lambda o: o["a"].insert_layer_at_global(1, st.Layer(50.0, "L")), "Already borrowed"),
    ("shared-structure-errors", lambda o: functools.partial(o["s"].error_inputs, 7),
     lambda o: o["a"].remove_layer_at_global(1), "Already borrowed"),
    ("structure-itself", lambda o: o["s"].solver_inputs, lambda o: o["s"].append_layer(st.Layer(50.0, "L")),
     "Already borrowed"),
    ("design-stack-read", lambda o: functools.partial(o["context"].optimize_thicknesses, o["stack"]),
     lambda o: o["stack"].films(), "Already mutably borrowed"),
    ("design-stack-change", lambda o: functools.partial(o["context"].optimize_thicknesses, o["stack"]),
     lambda o: o["stack"].set_thickness(0, 100.0), "Already borrowed"),
]


@pytest.mark.parametrize("call, change, message", [c[1:] for c in CONFLICT_CASES], ids=[c[0] for c in CONFLICT_CASES])
def test_a_signal_handler_changing_what_a_released_call_holds_fails_with_runtime_error(call, change, message):
    o = conflict_objects()
    call, change = call(o), functools.partial(change, o)
    before = state(o)
    met, running, done = [], threading.Event(), threading.Event()

    def handler(sig, frame):
        if not running.is_set():
            return
        try:
            change()
            met.append(None)
        except Exception as e:  # noqa: BLE001
            met.append((type(e), str(e)))
        raise KeyboardInterrupt  # and the call, which would run for hours, stops

    def send():
        # A real SIGINT, which the call answers at once; sent again until it
        # has come while the call runs.
        while not done.wait(0.3):
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    previous = signal.signal(signal.SIGINT, handler)
    sender = threading.Thread(target=send)
    sender.start()
    try:
        running.set()
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        running.clear()
        done.set()
        sender.join()
        signal.signal(signal.SIGINT, previous)
    assert met == [(RuntimeError, message)]
    assert state(o) == before
