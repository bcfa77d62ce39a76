"""A loop of reads stays flat, no code but a call's own runs inside it, and a fork's child from any thread ends.

A read that fails or is cut lets go of what the caller still holds with a decrement, and the caller's own
`del` frees it: a loop of such reads stays flat however long it runs, and no later call pays for it. Only what
a read alone held goes to the interpreter lane, whose finalisers run on the lane's thread: never inside a
call, so a call made under a lock, a Ctrl-C and another thread's call on the same object meet none of them.
The lane pauses after each turn, so the caller's bytecode runs. A child forked from a thread other than the
main one, or from a finaliser the lane runs, ends as its thread does.

Each case runs in a child interpreter of its own. Figures are resident sizes, counts, CPU clocks and exit
statuses: none depends on how busy the machine is."""

import os
import subprocess
import sys
import textwrap

import pytest

from child_process import HANDED, LANE_CLOCK
from timing_report import within

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc, forks")

SANITIZERS = os.environ.get("ORVENNA_SANITIZERS", "")

PRELUDE = """
import os, signal, sys, threading, time, warnings
import numpy as np
from orvenna._orvenna import _structure as st
warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a process with threads
WL = np.array([500.0])

def rows(n):
    return [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(n)]

def failing_read(n):
    # The last parameter cannot be converted: the read fails after taking
    # every row, which the caller still holds: a decrement each.
    try:
        st.SpecProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows(n), "bad": object()}}}, WL)
    except ValueError:
        return
    raise AssertionError("read")

def handed_read(n, extra=()):
    # The same read of rows (and `extra` objects) that only the read holds:
    # once it fails, they go to the lane.
    params = {"Eg": 3.0, "osc": Handed(rows(n)), "extra": Handed(list(extra)), "bad": object()}
    del extra
    try:
        st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, WL)
    except ValueError:
        return
    raise AssertionError("read")

def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20
"""


def run_child(code, *args, timeout=600):
    proc = subprocess.run([sys.executable, "-c", HANDED + PRELUDE + LANE_CLOCK + textwrap.dedent(code), *args],
                          capture_output=True, text=True, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


# ---- a loop of reads that let go of what they held ----

# Twenty failing reads of 300,000 rows (some 40 MB of rows each, which the
# caller frees as it drops them), twenty such reads that each also drop
# 100,000 objects with a finaliser, eight reads of a million rows cut by a
# timer's KeyboardInterrupt 0.15 s of CPU in, or 25 reads failing while they
# hold a list of a million rows they never entered (given as it is, or
# wrapped in a list of one item): the resident size after each, over the one
# after the first.
LOOP_CHILD = """
case = sys.argv[1]
sys.setswitchinterval(float(sys.argv[2]))
armed = False
def cut(*_):
    if armed:  # a timer that fired as the read returned is not the read's
        raise KeyboardInterrupt
signal.signal(signal.SIGVTALRM, cut)
sizes = []
row, loop = [4.5, 1.0, 0.5], []
loop.append(loop)
class Pass:
    def __del__(self):
        pass
for i in range({"failing": 20, "finalisers": 20, "cut": 8, "unentered": 25, "wrapped": 25}[case]):
    if case == "failing":
        failing_read(300_000)
    elif case == "finalisers":
        params = {"Eg": 3.0, "osc": rows(300_000), "x": [Pass() for _ in range(100_000)], "bad": object()}
        try:
            st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, WL)
        except ValueError:
            pass
        del params
    elif case in ("unentered", "wrapped"):
        # A list of a million rows, built in C, that the read never enters:
        # it fails on the list that holds itself, just before.
        big = [*map(list, [row] * 1_000_000)]
        if case == "wrapped":
            big = [big]
        params = {"Eg": 3.0, "osc": rows(10_000), "loop": loop, "big": big}
        del big
        try:
            st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, WL)
        except ValueError:
            pass
        del params
    else:
        model = {"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows(1_000_000)}}}
        try:
            armed = True
            signal.setitimer(signal.ITIMER_VIRTUAL, 0.15)
            st.SpecProvider(model, WL)
        except KeyboardInterrupt:
            pass
        finally:
            armed = False
            signal.setitimer(signal.ITIMER_VIRTUAL, 0)
        del model
    sizes.append(resident_mb())
print(max(sizes) - sizes[0], " ".join("%.0f" % s for s in sizes), flush=True)
"""


# (case, the main thread's switch interval, the bound on the growth in MB)
LOOPS = [("failing", 0.005, 150), ("failing", 0.1, 150), ("finalisers", 0.005, 150), ("cut", 0.005, 200),
         ("unentered", 0.005, 120), ("wrapped", 0.005, 120)]


@pytest.mark.skipif(SANITIZERS != "", reason="the sanitizers' allocator keeps what is freed in quarantine")
@pytest.mark.parametrize("case, switch, bound", LOOPS)
def test_a_loop_of_reads_letting_go_of_what_they_held_stays_flat(case, switch, bound):
    """A loop of reads that fail on their last parameter (300,000 rows each, with or without 100,000 objects
    with a finaliser) or are cut by Ctrl-C (a million rows) grows resident memory by at most 150 MB and 200 MB
    however many times it runs, the failing reads also under a switch interval of 0.1 s: what the reads held
    the caller still holds, and its own `del` frees it (measured +26, +26, +30 and +42 MB). A loop whose
    failing reads each held a fresh list of a million rows they never entered, as it is or wrapped in a list
    of one item, grows by at most 120 MB over 25 rounds (measured +25 and +24). When the lane let go of what
    reads held and readers helped it while it was behind, counting a container's items only one level down,
    the wrapped list grew it by 154 MB; when the lane took the lock only as the main thread's switch
    interval let it, twenty failing reads grew it by 750 MB and the growth went on with every read."""
    status, out, err = run_child(LOOP_CHILD, case, str(switch))
    assert status == 0, err[-3000:]
    grown, sizes = float(out.split()[0]), out.split()[1:]
    assert grown < bound, sizes


# A read fails holding a million rows; a thread then calls a long
# DictProvider.get_nk without end (a read borrow of the provider), and the
# main thread inserts into the same provider 300 times. How many inserts
# were refused, and how many get_nk calls were made.
INSERT_CHILD = """
grid = np.linspace(300.0, 900.0, 1_000_000)
p = st.DictProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": [[4.5, 1.0, 0.5]] * 50}}}, grid)
stop, calls, started = False, 0, threading.Event()
def worker():
    global calls
    started.set()
    while not stop:
        p.get_nk("H", grid)
        calls += 1
failing_read(1_000_000)
t = threading.Thread(target=worker)
t.start()
started.wait()
time.sleep(0.05)
refused = 0
for i in range(300):
    try:
        p.insert("X%d" % (i % 5), {"model": "Konstant", "params": {"n": 1.5}})
    except RuntimeError:
        refused += 1
stop = True
t.join()
print(refused, calls, flush=True)
"""


def test_another_threads_call_is_never_refused_after_a_large_read():
    """A call keeps the interpreter lock from its start to its answer, whatever waits on the interpreter
    lane: a thread's long get_nk on a provider never lets the main thread in between two of its steps, so
    the main thread's inserts into the same provider all go through (when the polls of a call let go of the
    lock for the lane's turns while a million references waited, 600 of 600 inserts were refused with
    "Already borrowed")."""
    status, out, err = run_child(INSERT_CHILD)
    assert status == 0, err[-3000:]
    refused, calls = (int(x) for x in out.split())
    assert calls >= 1 and refused == 0, (refused, calls)


# ---- no code but the call's own runs inside a call ----

# Objects whose finalisers note whether they ran on the main thread inside
# a call (`in_call`, set around each call): 50,000 that a failing read holds
# last (handed to the lane) and 100,000 that the caller drops after a failing
# read, each round beside a million rows the read held last; then a small
# read. With a switch interval of 100 s the lane, waiting for the lock, gets
# no turn while the main thread runs bytecode: the lane's backlog is as
# large as it can be when the next read begins. Printed: the finalisers run
# inside a call on the main thread, those run on the lane, and on the main
# thread outside calls, once all have run (awaited).
INSIDE_CHILD = """
sys.setswitchinterval(100.0)
main = threading.get_ident()
in_call = False
ran = {"inside": 0, "lane": 0, "outside": 0}
class Noted:
    def __del__(self):
        if threading.get_ident() != main:
            ran["lane"] += 1
        else:
            ran["inside" if in_call else "outside"] += 1
small = {"H": {"model": "Konstant", "params": {"n": 1.5}}}
for _ in range(2):
    params = {"Eg": 3.0, "osc": Handed(rows(1_000_000)), "noted": Handed([Noted() for _ in range(50_000)]),
              "dropped": [Noted() for _ in range(100_000)], "bad": object()}
    try:
        in_call = True
        st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, WL)
    except ValueError:
        pass
    finally:
        in_call = False
    del params
    in_call = True
    st.SpecProvider(small, WL)
    in_call = False
deadline = time.monotonic() + 120
while sum(ran.values()) < 300_000 and time.monotonic() < deadline:
    time.sleep(0.01)
print(ran["inside"], ran["lane"], ran["outside"], flush=True)
"""


def test_no_finaliser_runs_inside_a_call():
    """A call runs no Python code but its own: of 300,000 finalisers (objects a failing read held last, and
    objects the caller dropped after it), none runs on the main thread inside a call, with the lane's backlog
    as large as it gets (the lane kept off the lock by a switch interval of 100 s): the 100,000 the read held
    last run on the lane's thread, and so do the others the read took after the first of those (the lane
    holds them when the caller drops them); the rest run on the caller's thread, by its own `del`, outside
    the calls. When the next read let go of the lane's backlog itself, 33,000 to 34,000 of them ran
    inside that read."""
    status, out, err = run_child(INSIDE_CHILD)
    assert status == 0, err[-3000:]
    inside, lane, outside = (int(x) for x in out.split())
    assert inside == 0 and lane >= 100_000 and lane + outside == 300_000, (inside, lane, outside)


# A finaliser that takes a lock the main thread holds while it reads. One
# object is dropped by the caller after a failing read of a million rows,
# another is held last by a failing read: the first runs on the main thread
# before the lock is taken, the second on the lane, which waits for the lock
# (3 s at most) while the main thread reads. Printed: the threads on which a
# finaliser gave up on the lock, and the small read's wall time.
LOCK_CHILD = """
lock = threading.Lock()
stalled = []
class Fin:
    def __del__(self):
        if not lock.acquire(timeout=3):
            stalled.append(threading.current_thread().name)
        else:
            lock.release()
try:
    st.SpecProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "x": [Fin()], "y": Handed([Fin()]),
                     "osc": Handed(rows(1_000_000)), "bad": object()}}}, WL)
except ValueError:
    pass
with lock:
    t = time.perf_counter()
    st.SpecProvider({"K": {"model": "Konstant", "params": {"n": 2.0}}}, WL)
    took = time.perf_counter() - t
time.sleep(0.2)
print(";".join(stalled) or "-", took, flush=True)
"""


def test_a_read_under_a_held_lock_never_waits_for_a_finaliser():
    """A read made while the caller holds a lock never runs a finaliser of what an earlier read dropped,
    which would wait for that lock: no finaliser gives up on the lock on the main thread (the small read
    answered in under 3 s, the finaliser's timeout; measured 0.1 ms). When the read let go of the lane's
    backlog itself, the finaliser stalled on the main thread for its 3 s, 2 of 2 and 5 of 5 runs."""
    status, out, err = run_child(LOCK_CHILD)
    assert status == 0, err[-3000:]
    stalled, took = out.split()
    assert "MainThread" not in stalled and float(took) < 3.0, out


# Twenty rounds: a failing read holds the last reference to 200,000 objects
# whose finaliser does nothing (handed to the lane), then the main thread
# makes small reads one after the other under a CPU timer of 2 ms whose
# handler marks that it ran and raises KeyboardInterrupt. Printed: the rounds
# whose handler ran but whose KeyboardInterrupt never reached the loop (lost
# inside a finaliser, reported as "Exception ignored"), and the rounds cut.
CTRL_C_CHILD = """
class Pass:
    def __del__(self):
        pass
fired = [False]
def cut(*_):
    fired[0] = True
    raise KeyboardInterrupt
signal.signal(signal.SIGPROF, cut)
small = {"H": {"model": "Konstant", "params": {"n": 1.5}}}
lost = cut_rounds = 0
for _ in range(20):
    handed_read(0, [Pass() for _ in range(200_000)])
    fired[0] = False
    try:
        signal.setitimer(signal.ITIMER_PROF, 0.002)
        deadline = time.process_time() + 5
        while time.process_time() < deadline:
            st.SpecProvider(small, WL)
        lost += fired[0]
    except KeyboardInterrupt:
        cut_rounds += 1
    signal.setitimer(signal.ITIMER_PROF, 0)
print(lost, cut_rounds, flush=True)
"""


def test_ctrl_c_is_never_lost_in_a_finaliser_of_what_an_earlier_read_dropped():
    """A KeyboardInterrupt that comes while the main thread reads after a read that dropped 200,000 objects
    with finalisers is raised to the caller, 20 rounds of 20: those finalisers run on the lane's thread, where
    no signal handler runs, never inside a later read, where the handler's exception would be raised inside
    a finaliser, reported as "Exception ignored" and lost (11 and 17 of 20 lost when reads let go of the
    lane's backlog themselves). Decided by counts: each round runs until its handler has run."""
    status, out, err = run_child(CTRL_C_CHILD)
    assert status == 0, err[-3000:]
    lost, cut_rounds = (int(x) for x in out.split())
    assert (lost, cut_rounds) == (0, 20), (out, err[-2000:])
    assert "Exception ignored" not in err, err[-2000:]


# A call that takes an object's write access and then reads Python values
# (a provider's refresh or insert, a layer's or group's set_properties),
# made 300 times on the main thread while another thread reads the same
# object without end, after a failing read held the last reference to 60,000
# objects whose finalisers read the object too (on the lane). Printed: the
# main thread's calls refused, the other thread's reads refused, and the
# finalisers refused.
REFUSED_CHILD = """
call = sys.argv[1]
grid = np.linspace(300.0, 900.0, 200_000)
model = {"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": [[4.5, 1.0, 0.5]] * 20}}}
p = st.DictProvider(model, grid)
layer = st.Layer(100.0, "H")
group = st.Group("g")
target = {"refresh": p, "insert": p, "Layer.set_properties": layer, "Group.set_properties": group}[call]
def read():
    if target is p:
        p.get_nk("H", grid[:1000])
    elif target is layer:
        layer.get_properties()
    else:
        group.get_properties()
refused = {"main": 0, "thread": 0, "finaliser": 0}
class Touches:
    def __del__(self):
        try:
            read()
        except RuntimeError:
            refused["finaliser"] += 1
stop, started = False, threading.Event()
def worker():
    started.set()
    while not stop:
        try:
            read()
        except RuntimeError:
            refused["thread"] += 1
handed_read(100_000, [Touches() for _ in range(60_000)])
t = threading.Thread(target=worker)
t.start()
started.wait()
for i in range(300):
    try:
        if call == "refresh":
            p.refresh(model, grid)
        elif call == "insert":
            p.insert("X%d" % (i % 5), {"model": "Konstant", "params": {"n": 1.5}})
        else:
            target.set_properties({"thickness" if target is layer else "thick_factor": 1.0 + i * 1e-3})
    except RuntimeError:
        refused["main"] += 1
stop = True
t.join()
print(refused["main"], refused["thread"], refused["finaliser"], flush=True)
"""


@pytest.mark.parametrize("call", ["refresh", "insert", "Layer.set_properties", "Group.set_properties"])
def test_no_call_is_refused_by_a_finaliser_backlog(call):
    """Calls that hold an object's write access while they read Python values, beside another thread reading
    the same object and a lane backlog of 60,000 finalisers that read it too: nothing is refused, neither the
    calls, nor the other thread's reads, nor the finalisers (which run on the lane, between calls). When reads
    let go of the lane's backlog themselves, the finalisers ran inside `refresh` while it held the write access:
    60,000 of 60,000 refused, and the other thread's reads refused over a million times."""
    status, out, err = run_child(REFUSED_CHILD, call)
    assert status == 0, err[-3000:]
    assert [int(x) for x in out.split()] == [0, 0, 0], (out, err[-2000:])


# A read of a million rows, whose conversion is done, lets go of the rows it
# held (a decrement each, first to last) in slices with the poll asked
# between them. A CPU timer every half millisecond: its handler raises
# KeyboardInterrupt when it runs with the first row let go of and the last
# still held (inside the let-go), and does nothing elsewhere. Printed: the
# handler's runs inside the let-go, and the reads cut, of five.
LET_GO_CHILD = """
rows_ = rows(1_000_000)
model = {"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows_}}}
first, last = sys.getrefcount(rows_[0]), sys.getrefcount(rows_[-1])
landed, state = [0], {"reading": False, "raised": False}
def handler(*_):
    # Once a read: after a cut, the lane still holds the last rows a while.
    if state["reading"] and not state["raised"] and sys.getrefcount(rows_[0]) == first and \
            sys.getrefcount(rows_[-1]) > last:
        state["raised"] = True
        landed[0] += 1
        raise KeyboardInterrupt
signal.signal(signal.SIGPROF, handler)
cut = 0
for _ in range(5):
    state["raised"], state["reading"] = False, True
    signal.setitimer(signal.ITIMER_PROF, 0.0005, 0.0005)
    try:
        st.SpecProvider(model, WL)
    except KeyboardInterrupt:
        cut += 1
    finally:
        state["reading"] = False
        signal.setitimer(signal.ITIMER_PROF, 0)
print(landed[0], cut, flush=True)
"""


def test_letting_go_of_a_read_answers_ctrl_c_between_slices():
    """A read whose conversion is done lets go of the million rows it held with the pending signal handlers run
    between slices: a handler that raises only while the let-go is under way runs there, and its
    KeyboardInterrupt cuts the read, in at least one of five reads (a timer every half millisecond of CPU,
    the let-go some 5 to 10 ms). Unpolled, no handler ran inside it."""
    status, out, err = run_child(LET_GO_CHILD)
    assert status == 0, err[-3000:]
    landed, cut = (int(x) for x in out.split())
    assert landed >= 1 and cut == landed, out


# The lane's thread is started by a first read, then a read fails holding
# the last reference to two million rows, and the main thread runs bytecode for 0.3 s of its own
# CPU time: the lane's CPU time meanwhile, and the main thread's.
PAUSE_CHILD = """
handed_read(20_000)
clock = lane_clock("orvenna-decref")
handed_read(2_000_000)
lane, own = time.clock_gettime(clock), time.thread_time()
x = 0
while time.thread_time() - own < 0.3:
    x += 1
print(time.clock_gettime(clock) - lane, time.thread_time() - own, flush=True)
"""


def test_the_lane_pauses_after_each_turn_so_the_caller_runs():
    """After each turn the lane pauses as long as the turn worked before it asks for the interpreter lock
    again, so that a thread waiting for the lock gets it between two turns: while two million references
    wait, the lane's CPU time stays below 0.8 of what the main thread's bytecode gets (measured 0.36 to
    0.40 quiet, 0.47 to 0.56 beside 12 CPU burners). Taking the lock back at once, the lane won it again
    and again and took 1.25 to 1.33 of it quiet, 0.94 to 1.23 beside the burners. CPU clocks of the two
    threads."""
    status, out, err = run_child(PAUSE_CHILD)
    assert status == 0, err[-3000:]
    lane, own = (float(x) for x in out.split())
    assert within(lane, 0.8 * own), (lane, own)


# Two daemon threads read fresh 300,000-row models that fail, without end,
# each round dropping 1,000 objects with a finaliser: one thread drops them
# itself, after the read; the other's read holds them last (handed to the
# lane, with its rows). The main thread leaves by sys.exit after a random
# 0.3 to 1.5 s.
EXIT_CHILD = """
import random
class Pass:
    def __del__(self):
        pass
def dropping():
    while True:
        params = {"Eg": 3.0, "osc": rows(300_000), "x": [Pass() for _ in range(1_000)], "bad": object()}
        try:
            st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, WL)
        except ValueError:
            pass
def handing():
    while True:
        handed_read(300_000, [Pass() for _ in range(1_000)])
for target in (dropping, handing):
    threading.Thread(target=target, daemon=True).start()
time.sleep(random.uniform(0.3, 1.5))
sys.exit(0)
"""


def test_the_interpreter_exits_cleanly_while_daemon_threads_read():
    """An interpreter that exits while daemon threads read and drop objects with finalisers (themselves, and
    through the lane) ends with status 0 and prints nothing, six times of six. When a read let go of the
    lane's backlog itself, running those finalisers inside the read, 9 of 16 exits crashed on the reading
    thread; when reads let go of the interpreter lock at their polls for the lane's turns, 6 of 12."""
    for _ in range(6):
        status, out, err = run_child(EXIT_CHILD, timeout=120)
        assert (status, err) == (0, ""), (status, err[-3000:])


# ---- forks from any thread ----

# A child forked from a thread other than the main one reads a model whose
# read fails (handing its rows over), then leaves its thread: by returning
# from the thread's function, after a second's sleep, or through sys.exit.
# Or the lane runs a finaliser that forks, and the child reads such a model
# too, then returns from the finaliser or calls sys.exit in it. The parent waits up to 30 s for each child.
FORK_CHILD = """
case = sys.argv[1]
children = []

def child_reads():
    if case == "thread, waits":
        time.sleep(1.0)
    failing_read(50_000)
    if case == "thread, sys.exit":
        sys.exit(0)

def forked_by_thread():
    pid = os.fork()
    if pid == 0:
        child_reads()
        return
    children.append(pid)

class Forks:
    def __init__(self):
        # held: the module's globals go first
        self.fork, self.exit, self.read, self.children = os.fork, sys.exit, failing_read, children
    def __del__(self):
        pid = self.fork()
        if pid == 0:
            self.read(50_000)
            if case == "finaliser, sys.exit":
                self.exit(0)
            return
        self.children.append(pid)

for _ in range(3):
    if case.startswith("thread"):
        t = threading.Thread(target=forked_by_thread)
        t.start()
        t.join()
    else:
        n = len(children)
        try:
            st.SpecProvider({"H": {"model": "TaucLorentz", "params": {
                "Eg": 3.0, "osc": rows(20_000), "extra": Handed([Forks()]), "bad": object()}}}, WL)
        except ValueError:
            pass
        deadline = time.monotonic() + 30
        while len(children) == n and time.monotonic() < deadline:
            time.sleep(0.01)
outcomes = []
deadline = time.monotonic() + 30
for pid in children:
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            outcomes.append(str(os.waitstatus_to_exitcode(status)))
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            outcomes.append("hung")
            break
        time.sleep(0.01)
print(" ".join(outcomes), flush=True)
"""


# GCC 12's AddressSanitizer takes no lock of its allocator around fork(): a
# child forked while another thread is inside malloc or free (the native
# lane, freeing what the read left) waits for ever, whatever the program. A
# finaliser forks at a moment of its own.
IN_A_FINALISER = pytest.mark.skipif("address" in SANITIZERS, reason="AddressSanitizer's allocator and fork()")


@pytest.mark.parametrize("case", ["thread, returns", "thread, waits", "thread, sys.exit",
                                  pytest.param("finaliser, returns", marks=IN_A_FINALISER),
                                  pytest.param("finaliser, sys.exit", marks=IN_A_FINALISER)])
def test_a_child_forked_from_any_thread_ends_with_its_thread(case):
    """Children forked from a thread other than the main one, or from a finaliser the interpreter lane runs,
    that use the package and then leave their thread end with status 0, three of three. A lane thread
    started in the child kept it alive once its forking thread had ended (it never exited), or made a thread
    state after the interpreter had deleted its last one (a fatal error, status -6); the lane's own copy in
    a child forked from a finaliser went back to a lane loop with nothing to serve."""
    status, out, err = run_child(FORK_CHILD, case, timeout=300)
    assert status == 0, err[-3000:]
    assert out.split() == ["0", "0", "0"], (out, err[-3000:])
