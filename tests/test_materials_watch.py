"""The closed-form dispersion models and mixing rules of `_materials` answer
Ctrl-C while they run from the size on which their work makes them long, and
leave it alone below it.

A call of `cost` steps per point is long from LONG_WORK steps of work on: it
then runs under the watch, which puts its own SIGINT handler in front of the
interpreter's for the length of the call (and asks the poll every so many
points); a shorter call runs with the lock released and no watch. Whether
the watch is in place is read from the process's SIGINT disposition by
another Python thread, which can run only once the call has let go of the
interpreter lock: no clock decides anything, and a try in which that thread
came only after the call had returned is made again.

Whichever way a call runs, each point gives the same bits: NaN results
included, whose sign and payload IEEE 754 leaves to the code that forms them.
"""

import contextlib
import ctypes
import dis
import functools
import gc
import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

from other_thread import ctrl_c_raises

from orvenna._orvenna import _materials as m

if os.name != "posix":
    pytest.skip("reads the SIGINT disposition through sigaction", allow_module_level=True)

# A call is long from this much work (native/materials/common.hpp,
# LONG_ROW_WORK), counted in steps of a few arithmetic operations each.
LONG_WORK = 10**6
# The steps of one point (cost:: in native/materials/common.hpp): a few
# products, quotients or a real square root; the same with an exponential; a
# permittivity's square root in polar form; two complex logarithms and an
# exponential; three complex powers.
ARITHMETIC, EXPONENTIAL, POLAR_ROOT, LOG_EXP, POWERS = 1, 4, 8, 12, 24
# A table lookup: a step per halving of the grid and one more, for n and for k.
TABLE_POINTS = 100
TABLE_WITH_K = (TABLE_POINTS.bit_length() + 1) * 2


def first_long(cost):
    """The fewest points of `cost` steps each that make a long call."""
    return -(-LONG_WORK // cost)


def wl(n):
    return np.linspace(300.0, 1200.0, n)


def complex_points(n, lo, hi):
    return np.linspace(lo, hi, n) + 0.1j


def mix(rule, *params):
    # The host one point longer than the inclusion: the shorter array makes the work.
    return lambda n: functools.partial(rule, complex_points(n, 1.5, 2.5), complex_points(n + 1, 1.2, 1.4), 0.3,
                                       *params)


TABLE_GRID = np.linspace(200.0, 1300.0, TABLE_POINTS)
SILICA = (0.6961663, 0.0684043**2, 0.4079426, 0.1162414**2, 0.8974794, 9.896161**2)

# (id, steps per point, the call on n points)
CASES = [
    ("eps_to_nk", POLAR_ROOT, lambda n: functools.partial(m.eps_to_nk, complex_points(n, -2.0, 3.0))),
    ("cauchy_nk", ARITHMETIC, lambda n: functools.partial(m.cauchy_nk, wl(n), 1.45, 3600.0, 0.0)),
    ("cauchy_urbach_nk", EXPONENTIAL,
     lambda n: functools.partial(m.cauchy_urbach_nk, wl(n), 1.45, 3600.0, 0.0, 1e4, 0.1, 400.0)),
    ("sellmeier_nk", ARITHMETIC, lambda n: functools.partial(m.sellmeier_nk, wl(n), *SILICA)),
    ("sellmeier_urbach_nk", EXPONENTIAL,
     lambda n: functools.partial(m.sellmeier_urbach_nk, wl(n), *SILICA, 1e4, 0.1, 400.0)),
    ("drude_nk", POLAR_ROOT, lambda n: functools.partial(m.drude_nk, wl(n), 9.0, 0.07, 1.0)),
    ("konstant_nk", ARITHMETIC, lambda n: functools.partial(m.konstant_nk, wl(n), 1.5, 0.01)),
    ("table_nk", TABLE_WITH_K, lambda n: functools.partial(
        m.table_nk, wl(n), TABLE_GRID, np.linspace(1.4, 1.6, TABLE_POINTS), np.linspace(0.0, 0.1, TABLE_POINTS))),
    ("ema_lichtenecker", LOG_EXP, mix(m.ema_lichtenecker)),
    ("ema_mori_tanaka", ARITHMETIC, mix(m.ema_mori_tanaka, 0.25)),
    ("ema_power_law", POWERS, mix(m.ema_power_law, 0.5)),
    # Its logarithmic limit is Lichtenecker's rule, at Lichtenecker's cost.
    ("ema_power_law-logarithmic", LOG_EXP, mix(m.ema_power_law, 1e-7)),
    ("ema_roughness", POWERS, lambda n: functools.partial(
        m.ema_roughness, complex_points(n, 1.5, 2.5), complex_points(n + 1, 1.0, 1.0))),
    ("ema_looyenga", POWERS, mix(m.ema_looyenga)),
    ("ema_maxwell_garnett", ARITHMETIC, mix(m.ema_maxwell_garnett)),
]

_libc = ctypes.CDLL(None, use_errno=True)
_libc.sigaction.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]


def sigint_disposition():
    """The address of the process's SIGINT handler, as the kernel has it (struct sigaction begins with it)."""
    action = ctypes.create_string_buffer(1024)  # larger than any struct sigaction
    assert _libc.sigaction(signal.SIGINT, None, action) == 0, ctypes.get_errno()
    return ctypes.c_void_p.from_buffer(action).value


def making(call):
    """The frame that makes the call: the main thread stands in it, with no frame above it, while the call runs."""
    return call()


# The code units of making's call instruction (its inline caches included):
# where the frame stands while the call runs.
_ops = list(dis.get_instructions(making))
_call = next(i for i, op in enumerate(_ops) if op.opname == "CALL")
CALLING = range(_ops[_call].offset, _ops[_call + 1].offset)


def disposition_during(call):
    """The SIGINT disposition while `call` runs on this (the main) thread, read by another thread, or None when
    that thread came only after the call had returned.

    The other thread is woken as the call is made and then waits for the interpreter lock, which the main thread
    lets go of only inside the call (a switch interval of minutes keeps it from handing the lock over earlier, and
    the garbage collector is off); it reads the disposition between two looks at the main thread's frame, which
    must show it in the call both times."""
    main, woken, seen = threading.get_ident(), threading.Event(), []

    def in_call():
        frame = sys._current_frames()[main]
        return frame.f_code is making.__code__ and frame.f_lasti in CALLING

    def look():
        woken.wait()
        before = in_call()
        disposition = sigint_disposition()
        seen.append(disposition if before and in_call() else None)

    reader = threading.Thread(target=look)
    reader.start()
    interval, collecting = sys.getswitchinterval(), gc.isenabled()
    sys.setswitchinterval(600.0)
    gc.disable()
    try:
        woken.set()
        making(call)
    finally:
        sys.setswitchinterval(interval)
        if collecting:
            gc.enable()
        reader.join()
    return seen[0]


def watched(call, tries=1000):
    """Whether `call` runs under the watch, from the first of `tries` tries in which it was seen while it ran."""
    with ctrl_c_raises():
        interpreters = sigint_disposition()
        for _ in range(tries):
            during = disposition_during(call)
            # Whatever the call did, the interpreter's handler is in front again.
            assert sigint_disposition() == interpreters
            if during is not None:
                return during != interpreters
    pytest.fail(f"the call had returned before the other thread looked, in each of {tries} tries")


@pytest.mark.parametrize("cost, make", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_closed_form_call_is_watched_from_the_size_that_makes_it_long(cost, make):
    n = first_long(cost)
    assert cost * n >= LONG_WORK > cost * (n - 1)
    assert watched(make(n)), f"{n} points of {cost} steps run unwatched"
    assert not watched(make(n - 1)), f"{n - 1} points of {cost} steps run watched"


# ---- the same bits on either side of the long-call size ----


def nan(payload, negative=False):
    """A quiet NaN with this payload and sign."""
    bits = np.uint64(0x7FF8000000000000 | payload | (1 << 63 if negative else 0))
    return np.array([bits]).view(np.float64)[0]


# Parts of n + ik: NaNs of three payloads and both signs (the last one the
# negative quiet NaN an invalid operation makes), and finite, zero and
# infinite numbers that meet them.
NAN_PARTS = [nan(1), nan(2, negative=True), nan(0x5555), nan(0, negative=True)]
PARTS = NAN_PARTS + [1.5, -0.0, np.inf, -2.0]
POINT_VALUES = np.array([complex(re, im) for re in PARTS for im in PARTS])
# Every inclusion beside every host: both phases NaN (in one part or both,
# payloads alike or not), one of them NaN, neither.
N_I, N_H = np.repeat(POINT_VALUES, POINT_VALUES.size), np.tile(POINT_VALUES, POINT_VALUES.size)
FRACTIONS = {"f=0.3": 0.3, "f=NaN": nan(7), "f=-NaN": nan(9, negative=True), "f=0": 0.0, "f=1": 1.0,
             "f=-0.5": -0.5}

# (id, steps per point, the rule on (n_i, n_h, f)); Bruggeman's budget of 100
# Newton steps makes a call of 10,000 points long, and one of 300 a call of
# 4,000 (both over 1e6 steps). A call of 4,096 points or more spreads them
# over the pool.
RULES = [
    ("ema_maxwell_garnett", ARITHMETIC, m.ema_maxwell_garnett),
    ("ema_mori_tanaka", ARITHMETIC, functools.partial(m.ema_mori_tanaka, l=0.25)),
    ("ema_mori_tanaka-l=NaN", ARITHMETIC, functools.partial(m.ema_mori_tanaka, l=nan(3, negative=True))),
    ("ema_lichtenecker", LOG_EXP, m.ema_lichtenecker),
    ("ema_power_law", POWERS, functools.partial(m.ema_power_law, alpha=0.5)),
    ("ema_power_law-logarithmic", LOG_EXP, functools.partial(m.ema_power_law, alpha=1e-7)),
    ("ema_looyenga", POWERS, m.ema_looyenga),
    ("ema_roughness", POWERS, lambda n_i, n_h, f: m.ema_roughness(n_i, n_h)),
    ("eps_to_nk", POLAR_ROOT, lambda n_i, n_h, f: m.eps_to_nk(n_i)),
    ("ema_bruggeman", 101, functools.partial(m.ema_bruggeman, max_iter=100, tol=1e-9)),
    ("ema_bruggeman-300-steps", 301, functools.partial(m.ema_bruggeman, max_iter=300, tol=1e-9)),
    ("ema_bruggeman-no-tolerance", 301, functools.partial(m.ema_bruggeman, max_iter=300, tol=0.0)),
]
# The fractions that do not apply to a rule.
NO_FRACTION = ("ema_roughness", "eps_to_nk")


def in_short_calls(rule, cost, f, n_i, n_h):
    """The rule at every point, in calls each too short to be long (and too short to run on the pool)."""
    per_call = min(4000, (LONG_WORK - 1) // cost)
    return np.concatenate([rule(n_i[k:k + per_call], n_h[k:k + per_call], f)
                           for k in range(0, n_i.size, per_call)])


RULE_CASES = [(rule_id, f_id) for rule_id, _, _ in RULES for f_id in FRACTIONS
              if rule_id not in NO_FRACTION or f_id == "f=0.3"]


@pytest.mark.parametrize("rule_id, f_id", RULE_CASES, ids=["-".join(c) for c in RULE_CASES])
def test_long_and_short_calls_give_the_same_bits_at_nan_points(rule_id, f_id):
    """A mixing rule at points where NaN meets NaN (or a number, or a NaN fraction) gives, in a call long enough
    to be watched, the bits it gives in short calls: NaN sign and payload included. For Bruggeman at f = 0 or 1
    (the squares of one phase), the same holds."""
    _, cost, rule = next(r for r in RULES if r[0] == rule_id)
    f = FRACTIONS[f_id]
    short = in_short_calls(rule, cost, f, N_I, N_H)
    nan_bits = {int(b) for b in short.view(np.uint64)[np.isnan(short.view(np.float64))]}
    # NaNs of several signs and payloads come out (with a NaN fraction, Bruggeman's are all the fraction's).
    assert len(nan_bits) >= (1 if np.isnan(f) else 3), "too few kinds of NaN in the results to tell paths apart"
    # Calls of the table's points over and over, long enough to be watched;
    # for Bruggeman also a serial one (fewer points than the pool takes)
    # where the budget makes one long, and one short call of all the points
    # on the pool where it does not.
    sizes = [max(first_long(cost), N_I.size)]
    if rule_id.startswith("ema_bruggeman"):
        if f_id in ("f=0", "f=1"):  # the squares of one phase, one step each
            sizes = [first_long(ARITHMETIC)]
        elif cost * 4000 >= LONG_WORK:
            sizes = [4000, 10000]
        else:
            sizes += [N_I.size]
    for n in sizes:
        repeated = np.resize(short, n).view(np.uint64)
        long_call = rule(np.resize(N_I, n), np.resize(N_H, n), f).view(np.uint64)
        mismatch = np.flatnonzero(long_call != repeated)
        assert mismatch.size == 0, (
            f"{mismatch.size} of {2 * n} words differ in a call of {n} points, the first at point "
            f"{mismatch[0] // 2}: {long_call[mismatch[0]]:#018x} against {repeated[mismatch[0]]:#018x} in short calls")


# ---- a SIGINT while a long call copies its arrays ----


class _Sigevent(ctypes.Structure):
    _fields_ = [("sigev_value", ctypes.c_void_p), ("sigev_signo", ctypes.c_int), ("sigev_notify", ctypes.c_int),
                ("_rest", ctypes.c_int * 12)]


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class _Itimerspec(ctypes.Structure):
    _fields_ = [("it_interval", _Timespec), ("it_value", _Timespec)]


@contextlib.contextmanager
def sigint_after(seconds):
    """A SIGINT sent to the process by a kernel timer `seconds` after the block begins: it comes on time whoever
    holds the interpreter lock (a thread of ours would need it to send one)."""
    event = _Sigevent(sigev_signo=signal.SIGINT, sigev_notify=0)  # SIGEV_SIGNAL
    timer = ctypes.c_void_p()
    assert _libc.timer_create(time.CLOCK_MONOTONIC, ctypes.byref(event), ctypes.byref(timer)) == 0, ctypes.get_errno()
    try:
        when = _Itimerspec(it_value=_Timespec(0, int(seconds * 1e9)))
        assert _libc.timer_settime(timer, 0, ctypes.byref(when), None) == 0, ctypes.get_errno()
        yield
    finally:
        _libc.timer_delete(timer)


def test_a_sigint_while_a_long_call_copies_its_arrays_runs_its_handler_before_the_call_computes():
    """A long mixing call copies its arrays with the interpreter lock held and then computes without it; a SIGINT
    that comes while the arrays are copied has its handler run there, not once the call computes (on 1e7 points
    of Maxwell Garnett the copies are a quarter to a third of the call). A handler that writes into an input array
    and returns has the call compute on the array as the handler left it, whole: the copies are made again. A try
    in which the handler ran before the call, or once the call had let go of the lock (another thread, waiting for
    it from before the call, got it first), tells nothing and is made again."""
    n, before, after = 3 * 10**6, 1.5 + 0.1j, 2.5 + 0.2j
    n_i, n_h = np.full(n, before), np.full(n, 1.3 + 0.01j)
    want = {value: m.ema_maxwell_garnett(np.array([value]), n_h[:1], 0.3)[0] for value in (before, after)}
    assert want[before] != want[after]
    seen = []

    def handler(sig, frame):
        seen.append((frame.f_code is making.__code__ and frame.f_lasti in CALLING, bool(released)))
        n_i[:] = after

    previous = signal.signal(signal.SIGINT, handler)
    interval, collecting = sys.getswitchinterval(), gc.isenabled()
    try:
        for _ in range(20):
            n_i[:] = before
            seen.clear()
            released, woken = [], threading.Event()

            def waiting():
                woken.wait()
                released.append(True)  # runs once the main thread lets go of the lock

            other = threading.Thread(target=waiting)
            other.start()
            sys.setswitchinterval(600.0)
            gc.disable()
            try:
                woken.set()
                with sigint_after(0.002):
                    out = making(functools.partial(m.ema_maxwell_garnett, n_i, n_h, 0.3))
            finally:
                sys.setswitchinterval(interval)
                if collecting:
                    gc.enable()
                other.join()
            if seen[:1] == [(True, False)]:
                break
        else:
            pytest.fail(f"the SIGINT never came while the call held the lock: {seen}")
    finally:
        signal.signal(signal.SIGINT, previous)
    assert np.unique(out).tolist() == [want[after]]
