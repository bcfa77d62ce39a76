"""What a call lets go of (a converted section, a provider's entries, what a
failed or stopped load or expansion built) is given back promptly whatever
the main thread does next: a loop that makes and drops providers stays flat,
a worker's drops are freed while the main thread waits in `join()` or
sleeps, and a later call pays nothing for an earlier one, however deep the
values freed. A failed load hands on what it built alike whatever its size,
a chain reserves room only for blocks that can exist, and a Ctrl-C is still
answered before what the stopped call built is freed.

Each case runs in a child interpreter of its own, so that what one case
holds or leaves to be freed never counts in another's figures. Memory is the
C allocator's count of bytes in use (mallinfo2: the small blocks of every
arena and the blocks mapped on their own) or the resident set (VmRSS,
VmHWM); times are the CPU time of the child's main thread, which does not
grow with the machine's load as seconds do."""

import json
import os
import sys

import pytest

from child_process import IN_USE, LANE_CLOCK, RECLAIM_SETTLED, python_child
from timing_report import each_within, within

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc and glibc's mallinfo2")

# The sanitizers' allocator keeps its own books (redzones, a quarantine of
# freed blocks) and makes a free cost what it marks: neither the C
# allocator's counts nor the share of a call spent freeing mean here what
# they mean in the release build.
SANITIZED = os.environ.get("ORVENNA_SANITIZERS", "") != ""
not_sanitized = pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator keeps the C allocator's counts")

# The children's first lines: the bytes in use, the resident set, a tiny
# call, and waiting for what earlier calls let go of to be freed.
PRELUDE = """
import ctypes, json, os, signal, sys, threading, time
import numpy as np
from orvenna._orvenna import _smatrix as sm
from orvenna._orvenna import _structure as st
""" + IN_USE + """

def kib(field):
    with open("/proc/self/status") as f:
        return next(int(row.split()[1]) for row in f if row.startswith(field + ":"))

# One film at one wavelength: some 15 microseconds of CPU.
solver = sm.Solver(np.array([500.0]), np.array([0.0]), np.array([1.0, 1.5, 1.52], dtype=complex), 3,
                   thicknesses=np.array([0.0, 100.0, 0.0]))
solver.solve(15)

def settle(level=None):
    # Bytecode (which runs the interpreter's pending calls) and short sleeps
    # (other threads' turns) until the bytes in use stop falling, or fall to
    # within a MB of `level` when given: what earlier calls let go of is
    # freed, however it is freed.
    last, still = in_use(), 0
    while still < 5:
        for _ in range(10**4):
            pass
        time.sleep(0.01)
        now = in_use()
        if level is not None and now < level + (1 << 20):
            break
        still = still + 1 if now > last - (64 << 10) else 0
        last = min(last, now)
    return in_use()

kind = sys.argv[1]
""" + LANE_CLOCK

MIB = 1 << 20


def child_figures(code, *args, timeout=900):
    """The numbers the child `PRELUDE + code` (run with `args`) prints on its last line, once it has ended."""
    with python_child(PRELUDE + code, *args, stderr=True) as proc:
        out, err = proc.communicate(timeout=timeout)
    assert proc.returncode == 0, err[-3000:]
    return [float(x) for x in out.split("\n")[-2].split()]


# ---- memory given back whatever the main thread does ----

# A loop that makes a provider of a model of 200,000 oscillator rows, reads
# it and drops it, nothing else between. A Lorentz model is evaluated in
# microseconds (a Tauc-Lorentz one of as many rows takes 0.85 s at one
# wavelength: the loop 35 s, growing alike); the rows converted and let go of
# are what counts.
PROVIDER_LOOP_CHILD = """
spec = {"H": {"model": "Lorentz", "params": {"epsilon_inf": 1.0,
                                             "osc": [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(200_000)]}}}
held = []
for i in range(40):
    p = st.SpecProvider(spec, np.array([500.0])); p.get_nk("H", np.array([500.0])); del p
    held.append(in_use())
# The least of five turns running: a turn whose frees the machine's load
# held back a while does not count, a level that keeps rising does.
print(min(held[:5]), min(held[-5:]), flush=True)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator holds freed memory in its quarantine")
def test_a_loop_making_reading_and_dropping_providers_stays_flat():
    """A loop that makes a provider of a model of 200,000 oscillator rows, reads it and drops it, nothing else
    between, holds within 30 MB after its last five turns the bytes it held after its first five (the least of
    each five). Each turn lets go of some 10 MB of converted parameters; freed from the interpreter's pending
    calls, a slice per call, they waited for bytecode the loop hardly runs, and the resident set grew by 340 to
    360 MB over the 35 turns (by 500 MB and more on other machines)."""
    first, last = child_figures(PROVIDER_LOOP_CHILD, "")
    assert within(last - first, 30 * MIB), ((last - first) / MIB, first / MIB)


WORKER_DROPS_CHILD = """
model = {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(100_000)]}}
wl = np.linspace(400.0, 900.0, 50)
held = []
def drops():
    for _ in range(12):
        p = st.DictProvider({"H": model}, wl)
        del p
        held.append(in_use())
    # Then, the main thread still in join(), the bytes in use read every
    # 10 ms until they fall to within 8 MB of those after the first drop, or
    # a minute has passed: how far behind the drops the freeing ran depends
    # on the machine's load, whether it happens at all does not.
    t0 = time.monotonic()
    while in_use() > held[0] + (8 << 20) and time.monotonic() - t0 < 60.0:
        time.sleep(0.01)
    held.append(in_use())
    held.append(time.monotonic() - t0)
worker = threading.Thread(target=drops)
worker.start()
worker.join()
print(held[0], held[-2], held[-1], flush=True)
"""


@not_sanitized
def test_providers_dropped_on_a_worker_are_freed_while_the_main_thread_joins_it():
    """Twelve providers of a model of 100,000 rows made and dropped on a worker thread while the main thread
    waits in `join()` (and so runs no bytecode): the bytes in use fall to within 8 MB of those after the first
    drop before the worker ends, within a minute. Left to the interpreter's pending calls, which run on the
    main thread alone, each drop left 10.6 MB more in use (+117 MB), and nothing fell while the main thread
    waited."""
    first, last, waited = child_figures(WORKER_DROPS_CHILD, "")
    assert last - first < 8 * MIB and within(waited, 60.0), ((last - first) / MIB, first / MIB, waited)


SLEEP_CHILD = """
payload = {"blocks": [{"structure": "ab"[i % 2]} for i in range(1000000)]}
structures = {"a": st.Structure([st.Layer(10.0, "H")]), "b": st.Structure([])}
# The bytes in use once what a load lets go of is freed, the chain it made
# kept: a first load, freed however it is freed (the main thread runs
# bytecode meanwhile).
architect = st.load_architect_section(payload, structures)
settled = settle()
del architect
settle()
# A second load; then the main thread blocks on a lock, running no bytecode
# (nor the interpreter's pending calls, which run on it alone), while a
# thread of its own, started before the load, reads the bytes in use every
# 10 ms until they fall to within 16 MB of that level, or a minute has passed.
fallen, returned, seen = threading.Lock(), None, []
fallen.acquire()
def watch():
    while returned is None:
        time.sleep(0.001)
    while True:
        seen.append(in_use())
        if seen[-1] < settled + (16 << 20) or time.monotonic() > returned + 60.0:
            break
        time.sleep(0.01)
    fallen.release()
watcher = threading.Thread(target=watch)
watcher.start()
architect = st.load_architect_section(payload, structures)
returned = time.monotonic()
fallen.acquire()
waited = time.monotonic() - returned
watcher.join()
print(seen[0] - settled, seen[-1] - settled, waited, flush=True)
"""

# Seconds the main thread waits, at most, for what the load let go of to be
# freed: it takes 0.07 to 0.24 s of the reclaim thread's CPU time.
FREED_WITHIN = 60.0


@not_sanitized
def test_a_section_load_is_freed_while_the_main_thread_sleeps():
    """While the main thread waits on a lock after a load of a million blocks given as Python values, the bytes
    in use fall to within 16 MB of those once everything the load let go of is freed (the chain it made, 61 MB,
    kept; the level is taken from a first load), within a minute. Its converted section waited for the main
    thread to run bytecode: 200 MB were still in use 0.8 s into a sleep, and they never fall while it waits."""
    first, last, waited = child_figures(SLEEP_CHILD, "")
    assert last < 16 * MIB and within(waited, FREED_WITHIN), (first / MIB, last / MIB, waited)


# A load of 300,000 blocks given as Python values (its converted tree some
# 65 MB, the reclaim threads started by a first load), on one CPU (the
# child's affinity one of the CPUs it may run on) or on all it may run on:
# the bytes in use as it answers over those once everything is freed, and
# the CPU time the native lane spent meanwhile.
ONE_CPU_CHILD = """
import random
if kind == "one CPU":
    os.sched_setaffinity(0, {random.choice(sorted(os.sched_getaffinity(0)))})
payload = {"blocks": [{"structure": "ab"[i % 2]} for i in range(300000)]}
structures = {"a": st.Structure([st.Layer(10.0, "H")]), "b": st.Structure([])}
architect = st.load_architect_section(payload, structures)
del architect
settle()
clock = lane_clock("orvenna-reclaim")
lane = time.clock_gettime(clock)
architect = st.load_architect_section(payload, structures)
answered = in_use()
settled = settle()
print(answered - settled, time.clock_gettime(clock) - lane, flush=True)
"""


@not_sanitized
@pytest.mark.parametrize("cpus", ["one CPU", "all CPUs"])
def test_a_section_load_on_one_cpu_frees_its_tree_before_it_answers(cpus):
    """On one CPU a load of 300,000 blocks given as Python values answers with its converted tree already
    freed (within 4 MB of the bytes in use once all is freed), and the native lane spends under 10 ms of CPU
    after it: handed over there, the tree was freed in the 80 ms of CPU after the answer on that same CPU,
    taken from what the caller did next (a Python loop did 42 % of its work in the second after a load of a
    million blocks). With more CPUs the tree is freed after the answer, on the lane's."""
    if cpus == "all CPUs" and len(os.sched_getaffinity(0)) < 2:
        pytest.skip("the tests run on one CPU")
    held, lane = child_figures(ONE_CPU_CHILD, cpus)
    if cpus == "one CPU":
        assert held < 4 * MIB and lane < 0.01, (held / MIB, lane)
    else:
        assert lane > 0.01, (held / MIB, lane)


# ---- later calls pay nothing for earlier ones ----

LATER_CALLS_CHILD = """
def tiny_calls():
    # Ten tiny solves, the bytecode between them counted: what runs in the
    # interpreter's pending calls runs within it.
    c0 = time.thread_time()
    for _ in range(10):
        solver.solve(15)
    return time.thread_time() - c0

costs = [tiny_calls()]
if kind == "section loads":
    payload = {"blocks": [{"structure": "ab"[i % 2]} for i in range(1000000)]}
    structures = {"a": st.Structure([st.Layer(10.0, "H")]), "b": st.Structure([])}
    for _ in range(3):
        architect = st.load_architect_section(payload, structures)
        costs.append(tiny_calls())
else:
    rows = [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(1000000)]
    provider = st.SpecProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows}}},
                               np.linspace(400.0, 900.0, 50))
    settle()
    del provider
    costs.append(tiny_calls())
print(*costs, flush=True)
"""


@pytest.mark.parametrize("case", ["section loads", "provider dropped"])
def test_tiny_calls_after_large_ones_pay_nothing_for_them(case):
    """Ten tiny solves (15 microseconds of CPU each) made right after each of three loads of a million blocks
    given as Python values, or right after a provider of a model of a million oscillator rows is dropped, take
    at most 5 ms of the calling thread's CPU together. Freed from the interpreter's pending calls, a slice per
    call, what the load or the provider let go of was paid for by the calls that followed: 52 to 61 ms for the
    ten after each load (47 ms of it in one call, from the second load on), 34 to 45 ms after the drop."""
    alone, *after = child_figures(LATER_CALLS_CHILD, case)
    assert within(alone, 5e-3), alone
    assert each_within((a, 5e-3) for a in after), after


# Params that hold 1,000 chains of 800 nested lists each (800,000 lists).
DEEP_PARAMS = """
chain = 0.0
for _ in range(800):
    chain = [chain]
model = {"model": "Lorentz", "params": {"epsilon_inf": 1.0, "osc": [[4.5, 1.0, 0.5]], "notes": [chain] * 1000}}
wl = np.linspace(400.0, 900.0, 5)
"""

DEEP_DROP_CHILD = DEEP_PARAMS + """
provider = st.SpecProvider({"H": model}, wl)
settle()
# The longest CPU time between two bytecodes of a tight loop, the drop
# counted, for a second after it.
last = time.thread_time()
del provider
worst, end = 0.0, time.monotonic() + 1.0
while time.monotonic() < end:
    now = time.thread_time()
    worst = max(worst, now - last)
    last = now
print(worst, flush=True)
"""

# The read of the same params stopped by a KeyboardInterrupt that an alarm
# handler every two milliseconds raises (from the read's polls) once the read
# has run half the CPU time a whole read takes; the first thing in the except
# clause is a tiny solve. A read that returns first (the whole read timed may
# have been slowed by a loaded machine) is made again, stopped at 0.7 times
# the share (four tries at most).
DEEP_CUT_CHILD = DEEP_PARAMS + """
c0 = time.thread_time()
st.SpecProvider({"H": model}, wl)
whole = time.thread_time() - c0
armed, share, cost = False, 0.5, None
def handler(signum, frame):
    global armed
    if armed and time.thread_time() - c0 > share * whole:
        armed = False
        raise KeyboardInterrupt
signal.signal(signal.SIGALRM, handler)
for _ in range(4):
    settle()
    signal.setitimer(signal.ITIMER_REAL, 2e-3, 2e-3)
    try:
        c0, armed = time.thread_time(), True
        st.SpecProvider({"H": model}, wl)
        armed = False
        share *= 0.7
    except KeyboardInterrupt:
        c1 = time.thread_time()
        solver.solve(15)
        cost = time.thread_time() - c1
        break
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
assert cost is not None, "each of four reads returned before its share of its CPU time"
print(cost, whole, flush=True)
"""


def test_dropping_deep_params_never_stops_the_main_thread():
    """Dropping a provider whose model's params hold 1,000 chains of 800 nested lists: no pause of the main
    thread above 50 ms of CPU between two bytecodes of a loop that follows, the drop counted. Freed a slice per
    pending call from the root down for each list, the slices cost their budget times the depth: the longest
    pause took 194 to 354 ms."""
    (worst,) = child_figures(DEEP_DROP_CHILD, "")
    assert within(worst, 0.05), worst


def test_a_tiny_call_after_a_cut_read_of_deep_params_is_tiny():
    """A read of the deep params above stopped by KeyboardInterrupt midway, then a tiny solve: under 50 ms of the
    calling thread's CPU (340 to 368 ms when what the read had converted was freed a slice per pending call from
    the root down)."""
    cost, whole = child_figures(DEEP_CUT_CHILD, "")
    assert within(cost, 0.05), (cost, whole)


# ---- a failed load hands on what it built, whatever its size ----

# Loads that fail at a second structure of the label of the first, whose N
# layers are built, for N = 4,095, 4,096 and 4,097 in three turns (each in
# another order); the document also holds 150,000 lists nested four deep (a
# section the load ignores) that its tree keeps. Each load starts once what
# the last one let go of is freed: the native reclaim thread sleeps, waiting
# for work (awaited, however long the machine's load keeps it from a CPU).
# Printed: for each load, in turn and in the order of N, the MB the C
# allocator still held over the level so reached first thing in the except
# clause, then the native reclaim thread's CPU seconds from before the load
# until it sleeps again.
FAILED_LOAD_CHILD = RECLAIM_SETTLED + """
def settled():
    reclaim_settled("orvenna-reclaim")
    return in_use()
def program(n):
    return json.dumps({"kind": "program", "schema_version": 1, "sections": {
        "materials": [{"name": "H", "model": "Konstant", "params": {"n": 2.3}}],
        "structures": [{"label": "s", "layers": [["H", 10.0]] * n}, {"label": "s", "layers": [["H", 10.0]]}],
        "notes": [[[[[0, 1], 1], 1], 1]] * 150000}})
texts = {n: program(n) for n in (4095, 4096, 4097)}
wl = np.array([500.0])
level = clock = None
def failed_load(text):
    settled()
    lane = time.clock_gettime(clock) if clock else 0.0
    try:
        st.load_program(text, wl)
    except ValueError as e:
        held = in_use()
        assert str(e) == "duplicate structure label 's'.", str(e)
    else:
        raise AssertionError("loaded")
    settled()
    return (held - (level or 0)) / 2**20, (time.clock_gettime(clock) - lane if clock else 0.0)
failed_load(texts[4096])
clock = lane_clock("orvenna-reclaim")
level = settled()
order = list(texts)
figures = []
for turn in range(3):
    done = {n: failed_load(texts[n]) for n in order[turn % 3:] + order[:turn % 3]}
    figures += [x for n in sorted(done) for x in done[n]]
print(*figures, flush=True)
"""


@not_sanitized
def test_a_failed_load_answers_alike_whatever_the_size_of_its_first_structure():
    """A load that fails after building a first structure of 4,096 layers hands what it built and the document's
    tree to the reclaim thread, as those of 4,095 and 4,097 layers do: the reclaim thread then spends on each load
    of 4,096 layers at least 0.3 times the median CPU time it spends on the others (0.87 to 1.20 times measured,
    quiet and beside 10 CPU burners, and at least 0.64 in twenty full runs beside them). When a first slice of 4,096
    entries freed the structure's 4,096 layers exactly, its budget wrapped and the whole tree was freed on the
    calling thread before the answer: the reclaim thread then spends nothing on those loads, and the C allocator
    holds nothing over the settled level at the answer, against some 50 MB. (The calling thread's CPU times,
    compared before, vary too much under load: the least ratio came out at 1.24 against a bound of 1.3 beside 10 CPU
    burners.)"""
    figures = child_figures(FAILED_LOAD_CHILD, "")
    loads = [dict(zip(("n", "held", "lane"), (n, *figures[2 * i:2 * i + 2])))
             for i, n in enumerate([4095, 4096, 4097] * (len(figures) // 6))]
    others = sorted(load["lane"] for load in loads if load["n"] != 4096)
    median = others[len(others) // 2]
    assert each_within((0.3 * median / load["lane"] if load["lane"] > 0 else float("inf"), 1.0)
                       for load in loads if load["n"] == 4096), loads


# ---- room reserved for blocks that can exist ----

CAPPED_CHILD = """
import resource
def program(blocks):
    return ('{"kind": "program", "schema_version": 1, "sections": {"materials": [{"name": "H", "model": "Konstant", '
            '"params": {"n": 2.3}}], "structures": [{"label": "a", "layers": [["H", 10.0]]}], "architect": '
            '{"blocks": [' + blocks + ']}}}')
wl = np.array([500.0])
def outcome(text):
    try:
        st.load_program(text, wl)
        return "loaded"
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
expected = outcome(program("0"))
text = program(",".join(["0"] * 8000000))
limit = kib("VmSize") * 1024 + (300 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
got = outcome(text)
print(json.dumps([expected, got]))
"""


@pytest.mark.skipif("address" in os.environ.get("ORVENNA_SANITIZERS", ""),
                    reason="address-space caps mean nothing under AddressSanitizer")
def test_a_chain_of_eight_million_refused_blocks_is_refused_under_an_address_space_cap():
    """A program whose architect lists 8 million blocks that are all `0` (16 MB of text), loaded under an
    address-space cap 300 MB above the process's size, is refused at its first block as one such block is:
    ValueError. Room made for a chain of 8 million blocks before the first was read raised MemoryError."""
    with python_child(PRELUDE + CAPPED_CHILD, "", stderr=True) as proc:
        out, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, err[-3000:]
    expected, got = json.loads(out.split("\n")[-2])
    assert expected.startswith("ValueError: "), expected
    assert got == expected


# ---- what a stopped expansion built, a read's parameters, a chain's room ----

# A child making a design stack of a million layers, stopped by a
# KeyboardInterrupt that an alarm handler every millisecond raises (from the
# call's polls) once the call has run a share of the CPU time a whole call
# takes (the fastest of three, its result kept until the time is read). It
# prints, for each of three stopped calls, the CPU time of the calling thread
# from the handler's raise to the except clause, over the whole call's.
DESIGN_STACK_CHILD = """
wl = np.linspace(400.0, 900.0, 4)
layers = [st.Layer(100.0, "HL"[i % 2]) for i in range(10**6)]
nk = {"H": np.full(wl.size, 2.3 + 0j), "L": np.full(wl.size, 1.46 + 0j)}
ambient = sm.LayerSpec("air", np.ones(wl.size, complex), 0.0)
substrate = sm.LayerSpec("glass", np.full(wl.size, 1.52 + 0j), 0.0)
call = lambda: sm.DesignStack.from_design(ambient, substrate, layers, nk, {}, wl)
call()
calls = []
for _ in range(3):
    settle()
    c0 = time.thread_time()
    made = call()
    calls.append(time.thread_time() - c0)
    made = None
whole = min(calls)
share = float(sys.argv[2])
armed, raised = False, []
def handler(signum, frame):
    global armed
    if armed and time.thread_time() - c0 > share * whole:
        armed = False
        raised.append(time.thread_time())
        raise KeyboardInterrupt
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 1e-3, 1e-3)
answering = []
for _ in range(6):
    settle()
    try:
        c0, armed = time.thread_time(), True
        made = call()
    except KeyboardInterrupt:
        answering.append((time.thread_time() - raised[-1]) / whole)
    armed, made = False, None
    if len(answering) == 3:
        break
signal.setitimer(signal.ITIMER_REAL, 0)
print(*answering, flush=True)
"""
# The share of the call at which the stop comes: among the stack's rows,
# made from the whole expansion (from about 0.55 to 0.75 of the call).
DESIGN_STOP_AT = 0.65
# Of the call's CPU time on the calling thread, the share it may spend from
# the poll that saw Ctrl-C to the answer. Freeing the expansion's arrays
# (some 64 MB) whole before the answer took 0.006 to 0.013 of the call;
# handing them on, 0.0001 to 0.0002.
DESIGN_ANSWER_CPU_SHARE = 0.002


@not_sanitized
def test_a_stopped_design_stack_answers_before_freeing_its_expansion():
    """A design stack of a million layers stopped by KeyboardInterrupt (as by Ctrl-C) while it makes its rows
    from the whole expansion spends at most 0.002 of the call's CPU time on the calling thread from the poll that
    raised it to the answer, in each of three calls stopped: the expansion's arrays are freed after the answer,
    not whole on the way to it."""
    answering = child_figures(DESIGN_STACK_CHILD, "", str(DESIGN_STOP_AT))
    assert len(answering) == 3, f"only {len(answering)} of 6 calls were stopped: {answering}"
    assert each_within((a, DESIGN_ANSWER_CPU_SHARE) for a in answering), answering


# A child reading a model of a million oscillator rows into a provider, its
# first such read: the peak resident set the read adds (VmHWM, reset just
# before it) over the bytes it leaves in use once everything it let go of is
# freed. Memory an earlier read freed would be used again without raising
# the resident set.
PARAMS_PEAK_CHILD = """
wl = np.linspace(400.0, 900.0, 50)
rows = [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(1000000)]
model = {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows}}
if kind == "SpecProvider":
    call = lambda: st.SpecProvider({"H": model}, wl)
elif kind == "DictProvider":
    call = lambda: st.DictProvider({"H": model}, wl)
else:
    provider = st.SpecProvider({}, wl)
    call = lambda: provider.insert("H", model)
base = settle()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kib("VmRSS")
kept = call()
peak = (kib("VmHWM") - before) * 1024
print(peak, settle() - base, flush=True)
"""


@pytest.mark.skipif(not os.access("/proc/self/clear_refs", os.W_OK), reason="the peak resident set cannot be reset")
@not_sanitized
@pytest.mark.parametrize("call", ["SpecProvider", "DictProvider", "SpecProvider.insert"])
def test_a_provider_keeps_the_parameters_it_converted(call):
    """A provider reading a model of a million oscillator rows raises the resident set at its peak at most 1.15
    times the bytes it keeps (measured 1.08): the parameters it keeps are moved out of the converted model,
    and the count converts each row of plain numbers itself, so the conversion's snapshot holds the rows, not
    their items. Copied, both were held for a while: 2.00 to 2.01 times what it keeps; with every row's items
    held and each row taken as a container of its own, 1.64."""
    peak, held = child_figures(PARAMS_PEAK_CHILD, call)
    assert within(peak, 1.15 * held), (peak / held, peak / MIB, held / MIB)


# The same read with rows that are not plain lists, or lists held elsewhere
# too: a list subclass, deques, rows also held by a list the caller keeps,
# and rows shared between two models of one provider (the bytes kept are
# then both models').
ROW_FORM_PEAK_CHILD = """
import collections
class Row(list):
    pass
wl = np.linspace(400.0, 900.0, 50)
make = {"list-subclass": Row, "deque": collections.deque}.get(kind, list)
rows = [make([4.5, 1.0 + 1e-7 * i, 0.5]) for i in range(1000000)]
keep = list(rows)
models = {"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows}}}
if kind == "two-models":
    models["L"] = {"model": "TaucLorentz", "params": {"Eg": 3.5, "osc": keep}}
base = settle()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kib("VmRSS")
kept = st.SpecProvider(models, wl)
peak = (kib("VmHWM") - before) * 1024
print(peak, settle() - base, flush=True)
"""


@pytest.mark.skipif(not os.access("/proc/self/clear_refs", os.W_OK), reason="the peak resident set cannot be reset")
@not_sanitized
@pytest.mark.parametrize("form", ["list-subclass", "deque", "kept-by-caller", "two-models"])
def test_rows_of_every_form_are_held_as_rows_alone(form):
    """The bound of plain rows holds for rows of any form whose reading runs no Python code: a list subclass
    (1.077 measured), deques (1.078), lists the caller also holds (1.077) and rows shared by two models (1.037,
    the second model read with the first kept).
    Taken as containers of their own, with their items held, they peaked at 1.72 times the bytes kept."""
    peak, held = child_figures(ROW_FORM_PEAK_CHILD, form)
    assert within(peak, 1.15 * held), (peak / held, peak / MIB, held / MIB)


# A child loading chains of 2**19 and 2**19 + 1 blocks in turn, both kept:
# the bytes in use each load leaves, once everything it let go of is freed.
CHAIN_ROOM_CHILD = """
def program(n):
    return json.dumps({"kind": "program", "schema_version": 1, "sections": {
        "materials": [{"name": "H", "model": "Konstant", "params": {"n": 2.3}}],
        "structures": [{"label": "a", "layers": [["H", 10.0]]}, {"label": "b", "layers": []}],
        "architect": {"blocks": [{"structure": "ab"[i % 2]} for i in range(n)]}}})
wl = np.array([500.0])
kept, held = [], []
for n in (2**19, 2**19 + 1):
    text = program(n)
    base = settle()
    kept.append(st.load_program(text, wl))
    held.append(settle() - base)
print(*held, flush=True)
"""


@not_sanitized
def test_a_loaded_chain_makes_room_for_its_blocks_once():
    """A chain of 2**19 + 1 blocks loaded from a program leaves in use within 1.2 times what one of 2**19 blocks
    leaves (measured 1.000): room is made once for the blocks the document lists. Grown as the blocks are
    laid down, its room doubled past the 2**19th block: twice as much."""
    held, held_one_more = child_figures(CHAIN_ROOM_CHILD, "")
    assert within(held_one_more, 1.2 * held), (held_one_more / held, held / MIB)
