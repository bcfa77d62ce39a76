"""Loops whose length the caller chooses: the Bruggeman rule's Newton
iteration, reached from `ema_bruggeman`, from graded layers expanded by
`solver_inputs()` / `error_inputs()` and from `DesignStack.design_from_config`,
and the count of many films in `total_sub_layers()`.

An iterate that a Newton step leaves unchanged repeats to the end of any
budget, so a budget of 2**64 - 1 ends as soon as the iteration is stuck there,
with exactly the value a finite budget gives. An iteration that wanders for
its whole budget answers Ctrl-C instead, sent from outside or from another
Python thread, which runs while the structure and design calls work.
"""

import functools
import json
import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

from child_process import line, python_child
from timing_report import within
from other_thread import noted_during_the_call

from orvenna._orvenna import _materials as m
from orvenna._orvenna import _smatrix as sm
from orvenna._orvenna import _structure as st

ENDLESS = 2**64 - 1
WL = np.array([400.0, 550.0, 700.0])

# A metal-like inclusion in glass: from the midpoint start, Newton's method
# wanders for as long as it is allowed to (the rule then answers with the
# root of the Bruggeman quadratic).
METAL, GLASS = 0.1 + 4.0j, 1.5 + 0.0j


def c128(*values):
    return np.array(values, dtype=np.complex128)


def graded(ema, f_start=0.2, f_end=0.6):
    return {"material_a": "H", "material_b": "L", "ema": ema,
            "mode": {"FixedSpan": {"f_start": f_start, "f_end": f_end}}}


def bruggeman(max_iter, tol=0):
    return {"Bruggeman": {"max_iter": max_iter, "tol": tol}}


def program(gradient, h=2.3 + 0j, l=1.45 + 0j):
    def konstant(name, n):
        return {"name": name, "model": "Konstant", "params": {"n": n.real, "k": n.imag}}
    return json.dumps({"kind": "program", "schema_version": 1, "sections": {
        "materials": [konstant("air", 1 + 0j), konstant("H", h), konstant("L", l), konstant("glass", 1.5 + 0j)],
        "structures": [{"label": "graded", "layers": [
            {"material_code": "air", "thickness_nm": 0, "layer_type": 0},
            {"material_code": "H", "thickness_nm": 100.0, "gradient": gradient},
            {"material_code": "L", "thickness_nm": 80.0},
            {"material_code": "glass", "thickness_nm": 0, "layer_type": 2}]}]}})


def design_request(gradient, h=2.3 + 0j, l=1.45 + 0j):
    def konstant(name, n):
        return {"name": name, "model": "Konstant", "params": {"n": n.real, "k": n.imag}}
    return json.dumps({
        "structure": {"label": "s", "layers": [
            {"material_code": "H", "thickness_nm": 100.0, "gradient": gradient, "optimize": False,
             "needle": False},
            {"material_code": "L", "thickness_nm": 80.0}]},
        "library": [konstant("H", h), konstant("L", l)]})


def film_dict(gradient, n=2.3 + 0j, n_b=1.45 + 0j):
    """A pinned graded film as `assemble_design` and `run_design` read it."""
    gradient = dict(gradient, nk_b=[(n_b.real, n_b.imag)] * WL.size, sublayers=None)
    return dict(name="H", nk=np.full(WL.size, n), d_nm=100.0, coherent=True, roughness=0.0, rough_type=0,
                inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=False,
                needle=False, gradient=gradient)


def design_layers(gradient):
    """A pinned graded layer over an L layer, as `DesignStack.from_design` reads them."""
    return [st.Layer(thickness=100.0, material_name="H", optimize=False, needle=False, gradient=gradient),
            st.Layer(thickness=80.0, material_name="L")]


def structure_of(text):
    return st.load_program(text, WL)["structures"]["graded"]


def architect_of(structure):
    """An architect of one block over `structure`, carrying its provider."""
    a = st.Architect(materials=structure.materials)
    a.add_structure(structure)
    return a


def graded_metal(budget):
    """The graded layer of a metal-like inclusion in glass: its Newton steps wander for the whole budget."""
    return structure_of(program(graded(bruggeman(budget), 0.1, 0.4), h=METAL, l=GLASS))


def metal_request(budget):
    return design_request(graded(bruggeman(budget), 0.1, 0.4), h=METAL, l=GLASS)


def costly_films(n_films):
    """Films of a material each evaluation of which takes milliseconds (a Lorentz model of 1000 oscillators on
    1000 wavelengths): counting their rows takes as long as fetching it once per film."""
    wl = np.linspace(400.0, 800.0, 1000)
    oscillators = [[0.01, 4.0 + 0.01 * i, 0.1] for i in range(1000)]
    provider = st.DictProvider({"H": {"model": "Lorentz", "params": {"osc": oscillators, "epsilon_inf": 2.0}},
                                "L": np.full(wl.size, 1.46 + 0j)}, wl)
    return st.Structure([st.Layer(100.0, "HL"[i % 2]) for i in range(n_films)], materials=provider)


def timed(call):
    start = time.monotonic()
    result = call()
    return result, time.monotonic() - start


# ---- a fixed point ends any budget, with the finite budget's value ----

FIXED_POINT_CASES = [
    ("dielectrics", c128(2.0), c128(1.0), 0.5),
    ("absorbers", c128(1.8 + 0.4j, 0.3 + 3.1j), c128(1.46, 2.2 + 0.01j), 0.3),
    ("identical-phases", c128(1.7 + 0.2j), c128(1.7 + 0.2j), 0.4),
    ("outside-unit-fraction", c128(2.4), c128(1.5), 1.5),
    ("nan-inclusion", c128(complex(np.nan, 0.0)), c128(1.5), 0.5),
    ("zero-inclusion", c128(0.0), c128(1.5 + 0.1j), 0.25),
]


@pytest.mark.parametrize("n_i, n_h, f", [c[1:] for c in FIXED_POINT_CASES], ids=[c[0] for c in FIXED_POINT_CASES])
@pytest.mark.parametrize("tol", [0.0, 1e-300], ids=["tol-0", "tol-below-rounding"])
def test_bruggeman_stuck_iterate_ends_an_unbounded_budget_with_the_finite_budgets_value(n_i, n_h, f, tol):
    endless, seconds = timed(lambda: m.ema_bruggeman(n_i, n_h, f, ENDLESS, tol))
    assert within(seconds, 1.0)
    # 10**4 steps are far past the point where each iterate gets stuck; the
    # budget beyond it changes nothing, bit for bit.
    finite = m.ema_bruggeman(n_i, n_h, f, 10**4, tol)
    assert endless.tobytes() == finite.tobytes()


def test_bruggeman_unbounded_budget_gives_the_closed_form_mixture():
    # Permittivities 4 and 1 at f = 0.5: the root of 2e² − 1.5e − 4 = 0.
    eps = m.ema_bruggeman(c128(2.0), c128(1.0), 0.5, ENDLESS, 0)
    assert eps[0] == pytest.approx((5 + np.sqrt(153)) / 8, rel=1e-15)
    assert eps[0].imag == 0.0


def test_program_document_with_an_unbounded_bruggeman_budget_expands_promptly():
    s = structure_of(program(graded(bruggeman(18446744073709551615))))
    reference = structure_of(program(graded(bruggeman(10**4))))
    for method in ("solver_inputs", "error_inputs"):
        rows, seconds = timed(getattr(s, method))
        assert within(seconds, 1.0)
        expected = getattr(reference, method)()
        assert rows.n_rows == expected.n_rows > 4
        assert rows.indices.tobytes() == expected.indices.tobytes()


def test_design_request_with_an_unbounded_bruggeman_budget_builds_promptly():
    (stack, _), seconds = timed(lambda: sm.DesignStack.design_from_config(
        design_request(graded(bruggeman(18446744073709551615))), WL))
    assert within(seconds, 1.0)
    reference, _ = sm.DesignStack.design_from_config(design_request(graded(bruggeman(10**4))), WL)
    films, expected = stack.films(), reference.films()
    assert len(films) == len(expected) > 2
    for a, b in zip(films, expected):
        assert a["nk"].tobytes() == b["nk"].tobytes()


# ---- long calls leave the interpreter to other threads ----

# Each call takes half a second to a second here.
TICKER_CASES = [
    ("Structure.total_sub_layers", lambda: costly_films(400).total_sub_layers),
    ("Architect.total_sub_layers", lambda: architect_of(graded_metal(3 * 10**6)).total_sub_layers),
    ("Architect.solver_inputs", lambda: architect_of(graded_metal(3 * 10**6)).solver_inputs),
    ("Architect.error_inputs", lambda: functools.partial(architect_of(graded_metal(3 * 10**6)).error_inputs, 7)),
    ("design_from_config", lambda: functools.partial(sm.DesignStack.design_from_config, metal_request(3 * 10**6),
                                                     WL)),
]


@pytest.mark.parametrize("make", [c[1] for c in TICKER_CASES], ids=[c[0] for c in TICKER_CASES])
def test_another_python_thread_runs_while_a_long_call_works(make):
    call = make()
    ticks, stop = [], threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        start = time.monotonic()
        call()
        end = time.monotonic()
    finally:
        stop.set()
        thread.join()
    # A call that kept the interpreter lock, or part of it, would let the
    # ticker in only at the ends of that part; a free ticker ticks every
    # millisecond or so, throughout.
    inside = [start] + [t for t in ticks if start < t < end] + [end]
    assert len(inside) >= 12
    assert max(b - a for a, b in zip(inside, inside[1:])) < (end - start) / 3


# ---- a wandering iteration answers Ctrl-C ----

# The child runs a call whose iteration never gets stuck (or that counts
# costly films for half a minute); SIGINT comes from outside (the parent) or
# from another thread of the child. The child reports the process's CPU time
# (time.process_time(), all its threads) when the call raised
# KeyboardInterrupt, whether its inputs are unchanged (the same call with a
# small budget works afterwards), and, sent from its own thread, the process's
# CPU time as that thread sent it; then it waits for the parent to close its
# input before it exits.
CTRL_C_CHILD = """
import json, signal, sys, threading, time
import numpy as np
sys.path[:0] = {path!r}
from test_long_loops import *
# A process started in the background by a shell inherits SIGINT ignored, and
# Python then installs no KeyboardInterrupt handler: put it back.
signal.signal(signal.SIGINT, signal.default_int_handler)
BUDGET = 10**13  # hours of Newton steps
n_i, n_h = np.full({points}, METAL), np.full({points}, GLASS)
kept = n_i.copy(), n_h.copy()
text = program(graded(bruggeman(BUDGET), 0.1, 0.4), h=METAL, l=GLASS)
request = design_request(graded(bruggeman(BUDGET), 0.1, 0.4), h=METAL, l=GLASS)
calls = {{
    "ema_bruggeman": lambda budget: m.ema_bruggeman(n_i, n_h, 0.2, budget, 0.0),
    "solver_inputs": lambda budget: structure_of(text.replace(str(BUDGET), str(budget))).solver_inputs(),
    "error_inputs": lambda budget: structure_of(text.replace(str(BUDGET), str(budget))).error_inputs(7),
    "Structure.validate": lambda budget: structure_of(text.replace(str(BUDGET), str(budget))).validate(),
    "design_from_config": lambda budget: sm.DesignStack.design_from_config(
        request.replace(str(BUDGET), str(budget)), WL),
    "assemble_design": lambda budget: sm.assemble_design(
        [1 + 0j] * WL.size, "air", [GLASS] * WL.size, "glass",
        [film_dict(graded(bruggeman(budget), 0.1, 0.4), n=METAL, n_b=GLASS)], {{}}, [], WL),
    "from_design": lambda budget: sm.DesignStack.from_design(
        sm.LayerSpec("air", np.ones(WL.size, complex), 0.0), sm.LayerSpec("glass", np.full(WL.size, GLASS), 0.0),
        design_layers(graded(bruggeman(budget), 0.1, 0.4)), {{"H": np.full(WL.size, METAL),
        "L": np.full(WL.size, GLASS)}}, {{}}, WL, ["H"]),
    "run_design": lambda budget: sm.run_design(
        [1 + 0j] * WL.size, "air", [GLASS] * WL.size, "glass",
        [film_dict(graded(bruggeman(budget), 0.1, 0.4), n=METAL, n_b=GLASS)], {{}}, [], WL, np.zeros(1),
        sm.MeritSpec()),
    "Structure.total_sub_layers": lambda budget: costly_films(min(budget, 20000)).total_sub_layers(),
    "Architect.total_sub_layers": lambda budget: architect_of(graded_metal(budget)).total_sub_layers(),
    "Architect.solver_inputs": lambda budget: architect_of(graded_metal(budget)).solver_inputs(),
    "Architect.error_inputs": lambda budget: architect_of(graded_metal(budget)).error_inputs(7),
}}
call = calls[sys.argv[1]]
sent = []
if sys.argv[2] == "thread":
    def send():
        time.sleep(0.3)
        sent.append(time.process_time())
        # A real SIGINT, delivered to the main thread.
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
try:
    # Within the try: a Ctrl-C that comes as soon as "ready" is read, or the
    # thread is started, is answered too.
    if sys.argv[2] == "thread":
        threading.Thread(target=send, daemon=True).start()
    print("ready", flush=True)
    call(BUDGET)
    print("finished", flush=True)
except KeyboardInterrupt:
    when = time.process_time()
    unchanged = all(np.array_equal(a, b) for a, b in zip((n_i, n_h), kept))
    call(100)
    print("interrupted", when, unchanged, *sent, flush=True)
sys.stdin.read()
"""

CTRL_C_CASES = [
    ("ema_bruggeman-serial", "ema_bruggeman", 3, "outside"),
    ("ema_bruggeman-parallel", "ema_bruggeman", 20000, "outside"),
    ("solver_inputs", "solver_inputs", 0, "outside"),
    ("error_inputs", "error_inputs", 0, "outside"),
    ("Structure.validate", "Structure.validate", 0, "outside"),
    ("design_from_config", "design_from_config", 0, "outside"),
    ("assemble_design", "assemble_design", 0, "outside"),
    ("from_design", "from_design", 0, "outside"),
    ("run_design", "run_design", 0, "outside"),
    ("Structure.total_sub_layers", "Structure.total_sub_layers", 0, "outside"),
    ("Architect.total_sub_layers", "Architect.total_sub_layers", 0, "outside"),
    # From another Python thread: it runs only while the call has let go of
    # the interpreter lock.
    ("thread-Structure.total_sub_layers", "Structure.total_sub_layers", 0, "thread"),
    ("thread-Architect.total_sub_layers", "Architect.total_sub_layers", 0, "thread"),
    ("thread-Architect.solver_inputs", "Architect.solver_inputs", 0, "thread"),
    ("thread-Architect.error_inputs", "Architect.error_inputs", 0, "thread"),
    ("thread-design_from_config", "design_from_config", 0, "thread"),
]


def process_cpu_of(pid):
    """The CPU seconds process `pid` has run, all its threads, those ended too (its user and system time in
    /proc/<pid>/stat, counted down to a clock tick: at most the time.process_time() it would read)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.parametrize("name, points, sender", [c[1:] for c in CTRL_C_CASES], ids=[c[0] for c in CTRL_C_CASES])
def test_long_call_answers_ctrl_c(name, points, sender):
    code = CTRL_C_CHILD.format(path=[os.path.dirname(__file__)] + sys.path, points=max(points, 1))
    with python_child(code, name, sender, stderr=True, stdin=True) as proc:
        # Read a byte at a time, never past the line: the child's next line is
        # already there when the parent comes late (its thread sends Ctrl-C on
        # its own), and a text stream's buffer would take it in where
        # communicate() no longer sees it. The child waits for its input to
        # close before it exits.
        assert line(proc, 300) == ["ready"]
        if sender == "outside":
            time.sleep(0.3)  # into the call (which runs for hours), however late
            sent = process_cpu_of(proc.pid)
            proc.send_signal(signal.SIGINT)
        answer = line(proc, 300)
        out, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, err
    assert answer[:1] == ["interrupted"] and answer[2:3] == ["True"], (answer, out, err[-3000:])
    _, when, _, *sent_by_thread = answer
    if sent_by_thread:
        sent = float(sent_by_thread[0])
    # Ctrl-C is polled every few hundred microseconds of Newton steps, and
    # after every film counted; left alone the calls run for hours. The
    # figure is the child's CPU time, all threads, from the signal (or from
    # before it: the parent's reading) to the answer, which the machine's load
    # does not stretch; it holds under the sanitizers too.
    assert within(float(when) - sent, 2.0)


# `_thread.interrupt_main()` from another Python thread sets the
# interpreter's flag without a signal: a look under the interpreter lock
# would find it, which the calls never take for it (another thread may hold
# the lock for long). The user's handler runs as the call returns, the call
# having given its whole result. Each call takes about a quarter of a second
# here, and the flag is set 0.05 s into it (earlier again after a try in which
# the sender came only once the call had returned).
INTERRUPT_MAIN_CASES = [
    ("ema_bruggeman-serial", lambda: functools.partial(m.ema_bruggeman, np.full(3, METAL), np.full(3, GLASS), 0.2,
                                                       25 * 10**5, 0.0)),
    ("ema_bruggeman-parallel", lambda: functools.partial(m.ema_bruggeman, np.full(20000, METAL),
                                                         np.full(20000, GLASS), 0.2, 2000, 0.0)),
    ("Architect.solver_inputs", lambda: architect_of(graded_metal(75 * 10**4)).solver_inputs),
    ("design_from_config", lambda: functools.partial(sm.DesignStack.design_from_config, metal_request(15 * 10**5),
                                                     WL)),
    ("run_design", lambda: functools.partial(
        sm.run_design, [1 + 0j] * WL.size, "air", [GLASS] * WL.size, "glass",
        [film_dict(graded(bruggeman(15 * 10**5), 0.1, 0.4), n=METAL, n_b=GLASS)], {}, [], WL, np.zeros(1),
        sm.MeritSpec())),
]


def outcome(value):
    """What a call gave, comparable bit for bit."""
    if isinstance(value, np.ndarray):
        return value.tobytes()
    if isinstance(value, tuple):  # design_from_config: (stack, warnings)
        return [f["nk"].tobytes() for f in value[0].films()], value[1]
    if isinstance(value, dict):  # run_design's report
        return value["final_mf"], value["termination"], [f["nk"].tobytes() for f in value["stack"].films()]
    return value.n_rows, value.indices.tobytes(), value.thicknesses.tobytes()


@pytest.mark.parametrize("make", [c[1] for c in INTERRUPT_MAIN_CASES], ids=[c[0] for c in INTERRUPT_MAIN_CASES])
def test_interrupt_main_is_answered_as_a_long_call_returns(make):
    call = make()
    undisturbed = outcome(call())
    result, seen = noted_during_the_call(call)
    assert seen == 1 and outcome(result) == undisturbed
