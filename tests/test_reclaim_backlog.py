"""What waits on the interpreter lane stays bounded, calls keep the interpreter lock, and a fork's child
from any thread ends.

A loop that hands the interpreter lane what it has just built (reads failing on a late item, reads cut by
Ctrl-C, reads holding a large list they never entered) makes garbage faster than a lane that takes the
interpreter lock only when the main thread's switch interval lets it: while the lane is behind, each read
first lets go of what waits itself, so resident memory stays flat however long the loop runs. No call lets
go of the interpreter lock for the lane, so another thread's call on the same object is never refused. The
lane pauses after each turn, so the caller's bytecode runs. A child forked from a thread other than the
main one, or from a finaliser the lane runs, ends as its thread does.

Each case runs in a child interpreter of its own. Figures are resident sizes, counts, CPU clocks and exit
statuses: none depends on how busy the machine is."""

import os
import subprocess
import sys
import textwrap

import pytest

from child_process import LANE_CLOCK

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
    # every row, and the lane holds the last reference to each.
    try:
        st.SpecProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows(n), "bad": object()}}}, WL)
    except ValueError:
        return
    raise AssertionError("read")

def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20
"""


def run_child(code, *args, timeout=600):
    proc = subprocess.run([sys.executable, "-c", PRELUDE + LANE_CLOCK + textwrap.dedent(code), *args],
                          capture_output=True, text=True, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


# ---- a loop of reads that hand over what they held ----

# Twenty failing reads of 300,000 rows (each leaves some 40 MB of rows to the
# lane), eight reads of a million rows cut by a timer's KeyboardInterrupt
# 0.15 s of CPU in, or 25 reads failing while they hold a list of a million
# rows they never entered: the resident size after each, over the one after
# the first.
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
for i in range({"failing": 20, "cut": 8, "unentered": 25}[case]):
    if case == "failing":
        failing_read(300_000)
    elif case == "unentered":
        # A list of a million rows, built in C, that the read never enters:
        # it fails on the list that holds itself, just before.
        big = [*map(list, [row] * 1_000_000)]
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
LOOPS = [("failing", 0.005, 150), ("failing", 0.1, 150), ("cut", 0.005, 200), ("unentered", 0.005, 120)]


@pytest.mark.skipif(SANITIZERS != "", reason="the sanitizers' allocator keeps what is freed in quarantine")
@pytest.mark.parametrize("case, switch, bound", LOOPS)
def test_a_loop_of_reads_handing_over_what_they_held_stays_flat(case, switch, bound):
    """A loop of reads that fail on their last parameter (300,000 rows each) or are cut by Ctrl-C (a million
    rows) grows resident memory by at most 150 MB and 200 MB however many times it runs, the failing reads
    also under a switch interval of 0.1 s, with which the lane waits a tenth of a second for the lock at
    each turn while the main thread runs bytecode: measured +13 MB, +50 MB and +0 to +80 MB. When the lane
    took the lock only as the main thread's switch interval let it, working one millisecond in seven,
    twenty failing reads grew it by 750 MB and the growth went on with every read (1.5 GB after forty);
    with turns of 4 ms but no turns given by the reads' polls, the failing reads under the long switch
    interval grew it by 30 MB a read. A loop whose failing reads each held a fresh list of a million rows
    they never entered grows by at most 120 MB over 25 rounds (measured +53 to +62): when such a list
    weighed its items only once the lane had reached it, the loop grew 142 to 217 MB, and when it weighed
    one reference, however many it held, 1.7 GB."""
    status, out, err = run_child(LOOP_CHILD, case, str(switch))
    assert status == 0, err[-3000:]
    grown, sizes = float(out.split()[0]), out.split()[1:]
    assert grown < bound, sizes


# A read leaves a million references to the lane; a thread then calls a long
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


def test_another_threads_call_is_never_refused_while_the_lane_is_behind():
    """A call keeps the interpreter lock from its start to its answer, whatever waits on the interpreter
    lane: a thread's long get_nk on a provider never lets the main thread in between two of its steps, so
    the main thread's inserts into the same provider all go through (when the polls of a call let go of the
    lock for the lane's turns while a million references waited, 600 of 600 inserts were refused with
    "Already borrowed")."""
    status, out, err = run_child(INSERT_CHILD)
    assert status == 0, err[-3000:]
    refused, calls = (int(x) for x in out.split())
    assert calls >= 1 and refused == 0, (refused, calls)


# Objects whose finalisers note the thread they run on. With a switch
# interval of 100 s the lane, waiting for the lock, gets no turn while the
# main thread runs bytecode. A read fails holding a million rows and 50,000
# of them (the lane holds the last reference to each), and a small read
# follows: the finalisers that ran on the main thread by its end. Then the
# lane is let in (the main thread sleeps) until every one has run; a read
# fails holding 8,000 more, below the backlog that makes a reader help, and
# a small read follows at once: those that ran on the main thread.
ASSIST_CHILD = """
sys.setswitchinterval(100.0)
main = threading.get_ident()
ran = {"main": 0, "other": 0}
class Noted:
    def __del__(self):
        ran["main" if threading.get_ident() == main else "other"] += 1
def failing_with(n_rows, n_noted):
    params = {"Eg": 3.0, "osc": rows(n_rows), "noted": [Noted() for _ in range(n_noted)], "bad": object()}
    try:
        st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, WL)
    except ValueError:
        return
    raise AssertionError("read")
small = {"H": {"model": "Konstant", "params": {"n": 1.5}}}
failing_with(1_000_000, 50_000)
st.SpecProvider(small, WL)
first = ran["main"]
while ran["main"] + ran["other"] < 50_000:
    time.sleep(0.01)
ran["main"] = 0
failing_with(0, 8_000)
st.SpecProvider(small, WL)
second = ran["main"]
print(first, second, flush=True)
"""


def test_a_read_lets_go_of_the_backlog_itself_and_only_while_the_lane_is_behind():
    """Backpressure at a read's start: while more references wait on the interpreter lane than it may hold
    (the lane kept off the interpreter lock), the next read lets go of them itself before it reads anything,
    so at least 10,000 of the 50,000 finalisers run on the reading thread (about 34,000: it stops at half the
    backlog); once the lane has let go of everything, a failing read that leaves it 8,000 references is no
    backlog, and the read after it lets go of none of them. A read that never helped left all 50,000 to
    the lane; a backlog whose count never went down made every later read let go of what it found."""
    status, out, err = run_child(ASSIST_CHILD)
    assert status == 0, err[-3000:]
    first, second = (int(x) for x in out.split())
    assert first >= 10_000 and second == 0, (first, second)


# With a switch interval of 100 s the lane gets no turn; a read fails
# holding two million rows, and the next read begins by letting go of them
# itself, a CPU timer's handler raising KeyboardInterrupt 5 ms of CPU in:
# the process CPU time from the timer's expiry to the handler's run, and
# where the KeyboardInterrupt came from.
CTRL_C_CHILD = """
sys.setswitchinterval(100.0)
failing_read(2_000_000)
ran = []
def cut(*_):
    ran.append(time.process_time())
    raise KeyboardInterrupt
signal.signal(signal.SIGPROF, cut)
armed = time.process_time()
signal.setitimer(signal.ITIMER_PROF, 0.005)
try:
    st.SpecProvider({"H": {"model": "Konstant", "params": {"n": 1.5}}}, WL)
    where = "answered"
except KeyboardInterrupt:
    where = "read"
signal.setitimer(signal.ITIMER_PROF, 0)
print(where, ran[0] - armed - 0.005 if ran else -1, flush=True)
"""


def test_a_read_letting_go_of_the_backlog_answers_ctrl_c():
    """A read that lets go of a backlog of two million references before it reads anything runs the signal
    handlers between its slices: a KeyboardInterrupt 5 ms of CPU into it is raised from the read within 50
    ms of CPU time after the timer expired (measured 6 to 10 ms, most of it the granularity of the kernel's
    CPU timers). Unpolled, it was raised once the whole backlog was let go of, 0.57 to 0.59 s of CPU later."""
    status, out, err = run_child(CTRL_C_CHILD)
    assert status == 0, err[-3000:]
    where, lag = out.split()
    assert where == "read" and 0 <= float(lag) < 0.05, out


# The lane's thread is started by a first read, then a read fails holding
# two million rows, and the main thread runs bytecode for 0.3 s of its own
# CPU time: the lane's CPU time meanwhile, and the main thread's.
PAUSE_CHILD = """
failing_read(20_000)
clock = lane_clock("orvenna-decref")
failing_read(2_000_000)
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
    assert lane < 0.8 * own, (lane, own)


# Two daemon threads read fresh 300,000-row models that fail, without end,
# keeping the lane behind, so that each read begins by letting go of what
# waits; the main thread leaves by sys.exit after a random 0.3 to 1.5 s.
EXIT_CHILD = """
import random
def daemon():
    while True:
        failing_read(300_000)
for _ in range(2):
    threading.Thread(target=daemon, daemon=True).start()
time.sleep(random.uniform(0.3, 1.5))
sys.exit(0)
"""


def test_the_interpreter_exits_cleanly_while_daemon_threads_read():
    """An interpreter that exits while daemon threads read, each read letting go of the lane's backlog
    before it begins, ends with status 0 and prints nothing, six times of six. (When reads let go of the
    interpreter lock at their polls for the lane's turns, a thread that asked for it back once the
    interpreter finalised was ended by an unwind that let go of its read's items without the lock, beside
    the finalising collector: 6 of 12 exits ended in a segmentation fault; a read now keeps the lock.)"""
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
                "Eg": 3.0, "osc": rows(20_000), "extra": [Forks()], "bad": object()}}}, WL)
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
