"""The edges of the reclaim threads: a child forked while the interpreter lane waits for the interpreter lock
exits and answers Ctrl-C; the interpreter exits cleanly with a turn under way; memory running out while a
value is converted raises MemoryError, not an abort; letting go of a cut read's references never holds the
interpreter lock for long; and a finaliser that waits holds back no native free.

Each case runs in a child interpreter of its own (the outcome of a fork, an exit or an address-space cap is
the child's). Figures are CPU times read from the threads' own clocks, or counts: none depends on how busy
the machine is."""

import os
import subprocess
import sys
import textwrap

import pytest

from child_process import IN_USE, LANE_CLOCK, RECLAIM_SETTLED
from timing_report import within

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc, forks")

SANITIZED = os.environ.get("ORVENNA_SANITIZERS", "") != ""

# A read cut by a ValueError (the last parameter cannot be converted) after
# its count took every row: the snapshot's references go to the interpreter
# lane. The value is a temporary, so once the call has answered the lane
# holds the last reference to every row.
PRELUDE = """
import os, sys, time, threading, warnings
import numpy as np
from orvenna._orvenna import _structure as st
warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a process with threads

def cut_read(rows, extra=None, table=list):
    params = {"Eg": 3.0, "osc": table([4.5, 1.0 + 1e-7 * i, 0.5] for i in range(rows))}
    if extra is not None:
        params["extra"] = extra
    params["bad"] = object()
    try:
        st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, np.array([500.0]))
    except ValueError:
        return
    raise AssertionError("read")

def hold_the_lock(seconds):
    # Bytecode without a switch: the lane, asking for the lock, waits.
    t = time.monotonic()
    while time.monotonic() - t < seconds:
        pass
""" + LANE_CLOCK


def run_child(code, *args, timeout=600, first=""):
    """The child `python -c first + PRELUDE + code args...` run to its end: (exit status, stdout, stderr)."""
    proc = subprocess.run([sys.executable, "-c", first + PRELUDE + textwrap.dedent(code), *args],
                          capture_output=True, text=True, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


# ---- fork ----

# Children forked while the lane waits for the lock inside a turn (the main
# thread runs bytecode with a switch interval of 10 s): two leave through
# sys.exit, two are sent SIGINT in a sleep and leave from their except
# clause. The parent waits up to a minute for each.
FORK_CHILD = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)  # ignored when started as a background job
sys.setswitchinterval(10.0)
outcomes = []

def native_lane_asleep():
    # GCC 12's AddressSanitizer takes no lock of its allocator around fork():
    # a child forked while another thread is inside malloc or free waits for
    # ever on the allocator's lock, whatever the program. Under the sanitizers
    # the fork therefore waits until the native lane has freed the cut read's
    # tree and sleeps: its clock stands still over 50 ms of bytecode and its
    # state reads "S".
    clock = lane_clock("orvenna-reclaim")
    tid = (~(clock >> 3)) & 0xFFFFFFFF
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        before = time.clock_gettime(clock)
        hold_the_lock(0.05)
        if time.clock_gettime(clock) == before:
            with open(f"/proc/self/task/{tid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "S":
                    return
    raise AssertionError("the native lane never slept")

def where_it_waits(pid):
    # For the report: the hung child's system call and kernel wait, and its
    # stacks when gdb is at hand.
    import shutil, subprocess
    seen = []
    for name in ("wchan", "syscall"):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                seen.append(f"{name}: {f.read().strip()}")
        except OSError as e:
            seen.append(f"{name}: {e}")
    if shutil.which("gdb"):
        gdb = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 8"],
                             capture_output=True, text=True, timeout=120)
        seen += [line[:120] for line in gdb.stdout.splitlines() if line.startswith(("#", "Thread"))]
    return "\\n".join(seen)

for how in ("exit", "ctrl-c", "exit", "ctrl-c"):
    cut_read(100_000)
    if os.environ.get("ORVENNA_SANITIZERS"):
        native_lane_asleep()
    hold_the_lock(0.1)
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        if how == "exit":
            sys.exit(0)
        try:
            os.write(ready_w, b"r")
            # Short sleeps: a SIGINT that comes after the write but before a
            # sleep's system call only runs its handler, and one sleep of a
            # minute would then end with the parent's deadline.
            for _ in range(6000):
                time.sleep(0.01)
            os._exit(3)
        except KeyboardInterrupt:
            sys.exit(0)
    if how == "ctrl-c":
        os.read(ready_r, 1)
        os.kill(pid, signal.SIGINT)
    deadline = time.monotonic() + 60
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            outcomes.append("%s:%d" % (how, os.waitstatus_to_exitcode(status)))
            break
        if time.monotonic() > deadline:
            print(how, "child hung:", where_it_waits(pid), file=sys.stderr, flush=True)
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            outcomes.append(how + ":hung")
            break
        time.sleep(0.01)
print(" ".join(outcomes), flush=True)
"""


def test_a_child_forked_while_the_lane_waits_for_the_lock_exits_and_answers_ctrl_c():
    """Children forked while the interpreter lane waits for the interpreter lock inside a turn leave through
    sys.exit and through a Ctrl-C's except clause with status 0, each within a minute. A fork's child has no
    lane thread: when the turn's bookkeeping (a flag, or a mutex held while the lock is awaited) came into
    the child as it was, the child's exit waited for a turn that would never end, for ever."""
    status, out, err = run_child(FORK_CHILD)
    assert status == 0, err[-3000:]
    assert out.split() == ["exit:0", "ctrl-c:0", "exit:0", "ctrl-c:0"], (out, err[-3000:])


# ---- exit ----

# An exit with the lane in a turn: in a finaliser that sleeps (the snapshot
# held the last reference to its object), waiting for the lock while the main
# thread runs bytecode, or with hundreds of turns still to come.
EXIT_CHILD = """
class Sleeps:
    def __init__(self, seconds):
        self.seconds, self.sleep = seconds, time.sleep  # held: the module's globals go before it
    def __del__(self):
        self.sleep(self.seconds)
case = sys.argv[1]
if case == "in a finaliser":
    cut_read(20_000, [Sleeps(0.3) for _ in range(4)])
    time.sleep(0.05)
elif case == "waiting for the lock":
    sys.setswitchinterval(10.0)
    cut_read(100_000)
    hold_the_lock(0.05)
else:
    cut_read(1_000_000)
sys.exit(0)
"""


@pytest.mark.parametrize("case", ["in a finaliser", "waiting for the lock", "with turns to come"])
def test_the_interpreter_exits_cleanly_with_a_turn_under_way(case):
    """An interpreter that exits while the lane is in a turn, or about to take one, ends with status 0 and
    prints nothing, three times out of three. A turn that asked for the lock while the interpreter finalised
    had its thread ended by an unwind through code declared never to throw: the process aborted."""
    for _ in range(3):
        status, out, err = run_child(EXIT_CHILD, case)
        assert (status, err) == (0, ""), (status, err[-3000:])


# An exit handler registered before the extension's own, and so run after
# it, lets go of the lock for half a second while the lane has turns to come
# whose references set off finalisers; each prints when it runs after that
# handler began.
LATE_HANDLER = """
import atexit, time
late = []
def late_handler():
    late.append(True)
    time.sleep(0.5)
atexit.register(late_handler)
"""
LATE_CHILD = """
class Tells:
    def __init__(self):
        self.late, self.write = late, os.write  # held: the module's globals go before it
    def __del__(self):
        if self.late:
            self.write(1, b"late ")
cut_read(20_000, [Tells() for _ in range(2000)])
sys.exit(0)
"""


def test_no_turn_begins_once_the_interpreter_exits():
    """Once the extension's exit handler has run, the lane begins no turn: what it still holds is left to the
    process's end, and no finaliser runs while the interpreter finalises (a turn asking for the lock then has
    its thread ended, or, once the interpreter is gone, finds no interpreter to run in). A later exit
    handler that lets go of the lock for half a second sees no finaliser of the lane's run."""
    status, out, err = run_child(LATE_CHILD, first=LATE_HANDLER)
    assert (status, out, err) == (0, "", ""), (status, out[:200], err[-3000:])


# ---- memory running out ----

# A sequence that grows as it is read (each item read appends one more),
# given as a model's rows under an address-space cap 400 MB above the
# process's size: the conversion runs out of memory while it lists it.
EXHAUSTION_CHILD = """
import collections.abc, resource
class Growing(collections.abc.Sequence):
    def __init__(self):
        self.items = [[12.0, 0.1, 1.1]]
    def __len__(self):
        return len(self.items)
    def __getitem__(self, i):
        self.items.append([12.0, 0.1, 1.1])
        return self.items[i]
if sys.argv[1] == "threads running":
    cut_read(20_000)
with open("/proc/self/status") as f:
    size = next(int(row.split()[1]) for row in f if row.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (400 << 20), size + (400 << 20)))
try:
    st.DictProvider({"m": {"model": "Lorentz", "params": {"osc": Growing(), "epsilon_inf": 1.0}}})
    print("read", flush=True)
except MemoryError:
    print("MemoryError", flush=True)
"""


@pytest.mark.skipif("address" in os.environ.get("ORVENNA_SANITIZERS", ""),
                    reason="address-space caps mean nothing under AddressSanitizer")
@pytest.mark.parametrize("case", ["fresh", "threads running"])
def test_memory_running_out_in_a_conversion_raises_memory_error(case):
    """A conversion that runs out of memory under an address-space cap raises MemoryError and the process
    ends normally, in a fresh process (nothing handed over yet) and after a cut read. The reclaim queue was
    allocated at the first hand-over, in code that may not throw: the process aborted."""
    status, out, err = run_child(EXHAUSTION_CHILD, case)
    assert (status, out.split()) == (0, ["MemoryError"]), (status, out, err[-3000:])


# ---- the interpreter lock held in short turns ----

# After a read of two million rows cut by a ValueError, the value a temporary
# (the lane holds the last reference to every row, list and float), the main
# thread runs a loop until the lane has been idle for half a second: for each
# step of the loop, the lane's CPU time within it, less the time the main
# thread waited for a CPU meanwhile (its run queue delay, from the kernel's
# scheduler statistics), in which the lane may run without keeping it from
# anything. A step that waits for the lock waits while the lane holds it.
GAP_CHILD = """
cut_read(10_000)  # starts the lane, whose clock is then read from the first step on
clock = lane_clock("orvenna-decref")
sched = os.open("/proc/thread-self/schedstat", os.O_RDONLY)
def queued():
    return int(os.pread(sched, 100, 0).split()[1]) * 1e-9
time.sleep(0.5)
cut_read(2_000_000, table={"list": list, "tuple": tuple}[sys.argv[1]])
last, last_queued = time.clock_gettime(clock), queued()
worst = total = 0.0
idle_since = time.monotonic()
while time.monotonic() - idle_since < 0.5:
    now, now_queued = time.clock_gettime(clock), queued()
    worst, total = max(worst, (now - last) - (now_queued - last_queued)), total + now - last
    if now > last:
        idle_since = time.monotonic()
    last, last_queued = now, now_queued
print(worst, total, flush=True)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator makes a free cost what it marks")
@pytest.mark.parametrize("table", ["list", "tuple"])
def test_letting_go_of_a_cut_read_never_holds_the_lock_long(table):
    """Letting go of what a cut read of two million rows (in a list or a tuple) held, once the caller has
    dropped the rows, takes the lane's CPU time of many turns (a third of a second), but at most 15 ms of it
    falls within one step of a loop on the main thread while that thread could run (measured 1.6 to 3.2 ms
    for the list, 1.8 to 3.5 ms for the tuple, shortened as its items are let go of; 6.9 to 8.8 ms when the
    tuple's items were replaced by None and its end read its two million places). The last reference to the
    rows' list freed every row in one step (100 to 250 ms a million rows); turns taken back to back kept the
    waiting thread from the lock for many turns (30 to 180 ms); the last reference to the list or tuple let go
    of at once let go of every row in one step (29 to 33 ms, each row still held)."""
    status, out, err = run_child(GAP_CHILD, table)
    assert status == 0, err[-3000:]
    worst, total = (float(x) for x in out.split())
    assert total > 0.02, total  # the lane let go of the rows while the loop ran
    assert within(worst, 0.015), (worst, total)


# A cut read of 200,000 rows in a list or a tuple, many slices of the lane's:
# the interpreter's blocks in use after the lane has let go of the rows, less
# those before the read, waiting a minute at most for them to come back while
# the main thread sleeps, or runs bytecode that never lets go of the lock but
# when the lane asks for it (a switch interval later).
FREED_CHILD = """
blocks = sys.getallocatedblocks()
cut_read(200_000, table={"list": list, "tuple": tuple}[sys.argv[1]])
deadline = time.monotonic() + 60
while sys.getallocatedblocks() - blocks > 10_000 and time.monotonic() < deadline:
    if sys.argv[2] == "sleeps":
        time.sleep(0.05)
print(sys.getallocatedblocks() - blocks, flush=True)
"""


@pytest.mark.parametrize("main", ["sleeps", "runs bytecode"])
@pytest.mark.parametrize("table", ["list", "tuple"])
def test_a_cut_read_taken_apart_in_turns_frees_every_row(table, main):
    """The list or tuple of a cut read's rows, taken apart from its end in the lane's turns, lets go of every
    row, whether the main thread sleeps or runs bytecode all along: the interpreter's blocks come back to
    their count before the read. A tuple shortened without letting go of the items it no longer holds left
    589,860 blocks in use (three a row). A turn whose millisecond counted its wait for the lock did no work
    once that wait was a switch interval: with the main thread running bytecode, nothing came back."""
    status, out, err = run_child(FREED_CHILD, table, main)
    assert status == 0, err[-3000:]
    assert int(out) < 10_000, int(out)


# ---- a finaliser that waits ----

# The snapshot of a cut read held the last reference to an object whose
# finaliser waits: on a lock the main thread holds, or in a 2 s sleep; it
# runs on the lane. Meanwhile the main thread makes and drops six providers
# of a million rows. The bytes in use once the native reclaim thread sleeps
# (the finaliser still waiting), over those before: a thread kept off the
# CPUs by load is waited for, however long, not taken for one that is done.
FINALISER_CHILD = IN_USE + RECLAIM_SETTLED + """
lock = threading.Lock()
ran_on = []
class Waits:
    def __del__(self):
        with open("/proc/self/task/%d/comm" % threading.get_native_id()) as f:
            ran_on.append(f.read().strip())
        if sys.argv[1] == "on a lock":
            with lock:
                pass
        else:
            time.sleep(2.0)
def settle():
    reclaim_settled("orvenna-reclaim")
    return in_use()
rows = [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(1_000_000)]
wl = np.linspace(400.0, 900.0, 5)
model = {"H": {"model": "Lorentz", "params": {"epsilon_inf": 1.0, "osc": rows}}}
st.DictProvider(model, wl)
base = settle()
with lock:
    cut_read(20_000, [Waits()])
    for _ in range(6):
        provider = st.DictProvider(model, wl)
        del provider
    grown = settle() - base
while not ran_on:
    time.sleep(0.01)
print(ran_on[0], grown, flush=True)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator keeps the C allocator's counts")
@pytest.mark.parametrize("case", ["on a lock", "in a sleep"])
def test_a_finaliser_that_waits_holds_back_no_native_free(case):
    """Six providers of a million rows made and dropped while a finaliser run by the interpreter lane (the
    thread "orvenna-decref", as the README says) waits, on a lock the main thread holds or in a 2 s sleep,
    leave at most 60 MB more in use: native frees never wait behind Python code. With one thread for both,
    every provider's 107 MB waited: +540 MB."""
    status, out, err = run_child(FINALISER_CHILD, case)
    assert status == 0, err[-3000:]
    thread, grown = out.split()[-2], float(out.split()[-1])
    assert thread == "orvenna-decref", thread
    assert within(grown, 60 << 20), grown / (1 << 20)
