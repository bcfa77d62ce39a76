"""The long synthesis calls and the caller: an exception in the per-cycle
callback ends the run and is reported, a KeyboardInterrupt or SystemExit
raised there stops the call, and Ctrl-C during `run_design`,
`NeedlePipeline.run` or `SmatrixContext.optimize_thicknesses` raises
KeyboardInterrupt at once and leaves their inputs as they were."""

import _thread
import signal
import threading
import time
import warnings

import numpy as np
import pytest

from child_process import HOPELESS_REFINEMENT, line, python_child
from timing_report import within
from other_thread import ctrl_c_raises

from orvenna import _orvenna

sm = _orvenna._smatrix
WL = np.linspace(420.0, 680.0, 27)
ANGLES = np.array([0.0])
N_H, N_L, N_SUB = 2.35, 1.46, 1.52
SEEDS = [("L", "H", [complex(N_H)] * WL.size), ("H", "L", [complex(N_L)] * WL.size)]
FILMS = [dict(name="L", nk=np.full(WL.size, complex(N_L)), d_nm=500.0, coherent=True, roughness=0.0, rough_type=0,
              inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True, needle=True)]


def ar_spec():
    spec = sm.MeritSpec()
    k = spec.add_key(0.0, "Ru")
    spec.add_target(k, WL, np.zeros(WL.size), np.full(WL.size, 0.01), "e", "linear", 1.0)
    return spec


BOUNDARIES = ([1.0 + 0j] * WL.size, "air", [complex(N_SUB)] * WL.size, "glass")


def run_design(callback):
    return sm.run_design(*BOUNDARIES, FILMS, {}, SEEDS, WL, ANGLES, ar_spec(), callback=callback)


def pipeline():
    stack, contrast = sm.assemble_design(*BOUNDARIES, FILMS, {}, SEEDS, WL)
    return sm.NeedlePipeline(stack, ar_spec(), ANGLES, WL, contrast)


def run_pipeline(callback):
    return pipeline().run(callback)


class CallbackFault(Exception):
    pass


def raising(exc, at=1):
    calls = []

    def callback(k, phase):
        calls.append(k)
        if k == at:
            raise exc

    return callback, calls


ENTRY_POINTS = pytest.mark.parametrize("label, call", [("run_design", run_design),
                                                       ("NeedlePipeline.run", run_pipeline)],
                                       ids=["run_design", "pipeline"])


@ENTRY_POINTS
@pytest.mark.parametrize(
    "exc_type, arg, text",
    # The exceptions are made in the test: raised, an exception holds its
    # traceback and with it the run's objects, which a table would keep alive
    # until the interpreter exits.
    [(ZeroDivisionError, "division by zero", "ZeroDivisionError: division by zero"),
     (CallbackFault, "bad phase", "CallbackFault: bad phase"),
     (KeyError, "mf_end", "KeyError: 'mf_end'")],
    ids=["builtin", "own-class", "key-error"],
)
def test_a_callback_exception_ends_the_run_and_is_warned_with_its_traceback(label, call, exc_type, arg, text):
    callback, calls = raising(exc_type(arg), at=2)
    with pytest.warns(RuntimeWarning) as caught:
        report = call(callback)
    assert report["termination"] == "USER_ABORT" and len(report["phases"]) == 2 and calls == [1, 2]
    (w,) = caught.list
    message = str(w.message)
    head, traceback = message.split("\n", 1)
    assert head == f"{label}: the callback raised {text}; the run ended with USER_ABORT."
    assert traceback.startswith("Traceback (most recent call last):")
    assert "in callback\n    raise exc" in traceback and traceback.endswith(text)


@ENTRY_POINTS
def test_a_callback_warning_turned_into_an_error_ends_the_call(label, call):
    callback, _ = raising(CallbackFault("bad phase"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=f"^{label}: the callback raised CallbackFault: bad phase;"):
            call(callback)


@ENTRY_POINTS
@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit], ids=["keyboard-interrupt", "system-exit"])
def test_a_stop_raised_in_the_callback_ends_the_run_and_is_raised_again(label, call, exc):
    callback, calls = raising(exc("from the callback"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # and nothing is warned
        with pytest.raises(exc, match="from the callback"):
            call(callback)
    assert calls == [1]


def test_a_pipeline_stopped_in_its_callback_keeps_its_stack():
    p = pipeline()
    before = repr(p)
    callback, _ = raising(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        p.run(callback)
    assert repr(p) == before == "NeedlePipeline(DesignStack(films=1, total=500.00nm))"
    assert p.run()["phases"][0]["macro_cycle"] == 1


# ---- Ctrl-C ----

# 300 films on 120 wavelengths with tolerances no refinement can meet: each
# call would run for hours. Ctrl-C comes as a SIGINT from outside. The child
# reports when KeyboardInterrupt reached it and whether the inputs are as they
# were.
CTRL_C_CHILD = """
import signal, sys, time
import numpy as np
from orvenna._orvenna import _smatrix as sm
# A process started in the background by a shell inherits SIGINT ignored, and
# Python then installs no KeyboardInterrupt handler: put it back.
signal.signal(signal.SIGINT, signal.default_int_handler)
""" + HOPELESS_REFINEMENT + """
lm = sm.LmConfig(max_iterations=10**9, max_evals=10**12, ftol=1e-300, xtol=1e-300, gtol=1e-300,
                 jacobian=sys.argv[2], optimizer=sys.argv[3])
stack, contrast = sm.assemble_design(*boundaries, films, {}, [], wl)
context = sm.SmatrixContext(spec, angles, wl, lm=lm)
pipeline = sm.NeedlePipeline(stack, spec, angles, wl, contrast, lm=lm)
calls = {
    "run_design": lambda: sm.run_design(*boundaries, films, {}, [], wl, angles, spec, lm=lm),
    "NeedlePipeline.run": lambda: pipeline.run(),
    "optimize_thicknesses": lambda: context.optimize_thicknesses(stack),
}
state = lambda: (repr(pipeline), [(f["material"], f["thickness"]) for f in stack.films()],
                 [(f["d_nm"], f["nk"].tobytes()) for f in films])
before = state()
try:
    # Within the try: a Ctrl-C that comes as soon as "ready" is read is
    # answered too.
    print("ready", flush=True)
    calls[sys.argv[1]]()
    print("returned", time.monotonic(), flush=True)
except KeyboardInterrupt:
    answered, unchanged = time.monotonic(), state() == before
# The interpreter's own handling of Ctrl-C is back once the call has returned.
try:
    print("interrupted", answered, unchanged, flush=True)
    # Short sleeps: a SIGINT the kernel hands to another thread of the process
    # wakes no sleep of this one, and is seen when the next one ends.
    for _ in range(400):
        time.sleep(0.05)
except KeyboardInterrupt:
    print("again", flush=True)
"""


SOLVERS = {"lm": ("analytic", "builtin"), "trf-fd": ("fd", "trf")}
CTRL_C_CASES = [(call, solver) for call in ("run_design", "NeedlePipeline.run", "optimize_thicknesses")
                for solver in SOLVERS]


@pytest.mark.parametrize("call, solver", CTRL_C_CASES, ids=["-".join(c) for c in CTRL_C_CASES])
def test_ctrl_c_interrupts_a_long_synthesis_call_and_leaves_its_inputs(call, solver):
    with python_child(CTRL_C_CHILD, call, *SOLVERS[solver]) as proc:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        word, when, unchanged = line(proc, 20)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=20)
    # Left alone the call runs for hours, and with "fd" one Jacobian takes
    # seconds on a loaded machine: the answer comes at once, within a bound
    # that holds on a busy machine and under the sanitizers (bench/
    # bench_signal_watch.py measures how soon).
    assert (word, unchanged) == ("interrupted", "True") and within(float(when) - sent, 2.0)
    assert out.split() == ["again"]


@ENTRY_POINTS
def test_interrupt_main_during_a_run_is_answered_in_the_next_callback(label, call):
    # `_thread.interrupt_main()` sets the interpreter's flag without a signal;
    # the run never takes the interpreter lock to look for it, but the
    # callback runs Python code, which answers it. Undisturbed, the run has
    # six cycles.
    cycles, sent_after, first = [], [], threading.Event()

    def callback(k, phase):
        cycles.append(k)
        first.set()

    def send():
        first.wait()
        sent_after.append(len(cycles))
        _thread.interrupt_main()

    sender = threading.Thread(target=send)
    with ctrl_c_raises():
        sender.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                call(callback)
        finally:
            first.set()
            sender.join()
    assert len(cycles) <= sent_after[0] + 1 < 6
