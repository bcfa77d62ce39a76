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

from child_process import HANDED, IN_USE, LANE_CLOCK, RECLAIM_SETTLED
from timing_report import each_within, within

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc, forks")

SANITIZED = os.environ.get("ORVENNA_SANITIZERS", "") != ""
# The most of the interpreter lane's CPU time that may fall within one step
# of the main thread's loop while that thread could run (MAIN_STEPS): one
# turn, about 1 ms of work and the slice that ends it (measured 4.0 to 5.8 ms
# with turns of 4 ms, quiet, beside 12 CPU burners and on one CPU shared
# with 4).
LANE_STEP = 0.015

# A read cut by a ValueError (the last parameter cannot be converted) after
# its count took every row: the rows (of type `table`, then made rows of
# 3 floats each) and the objects of `extra` come from Handed sequences, so
# the read holds the last reference to each, and they go to the interpreter
# lane.
PRELUDE = HANDED + """
import os, sys, time, threading, warnings
import numpy as np
from orvenna._orvenna import _structure as st
warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a process with threads

def cut_read(rows, extra=None, table=list):
    made = table([4.5, 1.0 + 1e-7 * i, 0.5] for i in range(rows))
    params = {"Eg": 3.0, "osc": Handed(made)}
    del made
    if extra is not None:
        params["extra"] = Handed(extra)
        del extra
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


def run_child(code, *args, timeout=600, first="", env=None):
    """The child `python -c first + PRELUDE + code args...` run to its end, with `env` added to the
    environment: (exit status, stdout, stderr)."""
    proc = subprocess.run([sys.executable, "-c", first + PRELUDE + textwrap.dedent(code), *args],
                          capture_output=True, text=True, timeout=timeout, env={**os.environ, **(env or {})})
    return proc.returncode, proc.stdout, proc.stderr


# ---- fork ----

# Children forked while the lane waits for the lock inside a turn (the main
# thread runs bytecode with a switch interval of 10 s): two leave through
# sys.exit, two are sent SIGINT in a sleep and leave from their except
# clause. Each child first makes a cut read of its own, whose references its
# own lane lets go of (an object among them tells when it is freed; the
# child gives up after 30 s with status 4). The parent waits up to a minute
# for each.
FORK_CHILD = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)  # ignored when started as a background job
sys.setswitchinterval(10.0)
outcomes = []

class Freed:
    def __init__(self, seen):
        self.seen = seen
    def __del__(self):
        self.seen.append(True)

def own_cut_read():
    seen = []
    cut_read(20_000, [Freed(seen)])
    deadline = time.monotonic() + 30
    while not seen:
        if time.monotonic() > deadline:
            os._exit(4)
        time.sleep(0.01)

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
    # The pipe is made before the loop: its system call lets go of the
    # lock, and made after it, the lane was in its pause at the fork, not
    # waiting inside a turn.
    ready_r, ready_w = os.pipe()
    hold_the_lock(0.1)
    pid = os.fork()
    if pid == 0:
        sys.setswitchinterval(0.005)
        own_cut_read()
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
    the child as it was, the child's exit waited for a turn that would never end, for ever. Each child also
    has a cut read of its own let go of, by a lane of its own: with the lane's mutex left as the fork found
    it (held by the fork's handler), the child's hand-over waited for it for ever, 4 children of 4."""
    status, out, err = run_child(FORK_CHILD)
    assert status == 0, err[-3000:]
    assert out.split() == ["exit:0", "ctrl-c:0", "exit:0", "ctrl-c:0"], (out, err[-3000:])


# A child forked from the main thread after the native lane has started
# makes a load that fails after its document was read: the tree goes to the
# native lane, which in the child must be a thread of its own. The child
# waits up to 20 s for the C allocator's bytes in use to come back within
# 4 MB of their level before the load (exit status 0; 5 if they never do);
# the parent waits up to 30 s for the child, then kills it.
NATIVE_FORK_CHILD = IN_USE + """
import json, signal
text = json.dumps({"kind": "program", "schema_version": 1, "sections": {
    "materials": [{"name": "H", "model": "Konstant", "params": {"n": 2.3}}],
    "structures": [{"label": "s", "layers": [["H", 10.0]]}, {"label": "s", "layers": [["H", 10.0]]}],
    "notes": [[[[[0, 1], 1], 1], 1]] * 150000}})
wl = np.array([500.0])
def failed_load():
    try:
        st.load_program(text, wl)
    except ValueError:
        return
    raise AssertionError("loaded")
failed_load()  # the native lane starts in this process
time.sleep(0.5)
pid = os.fork()
if pid == 0:
    level = in_use()
    failed_load()
    held = in_use() - level
    deadline = time.monotonic() + 20
    while in_use() - level > (4 << 20):
        if time.monotonic() > deadline:
            print("held", held >> 20, "MB, still", (in_use() - level) >> 20, "MB", flush=True)
            os._exit(5)
        time.sleep(0.01)
    print("held", held >> 20, "MB, freed", flush=True)
    os._exit(0)
deadline = time.monotonic() + 30
while not (done := os.waitpid(pid, os.WNOHANG))[0]:
    if time.monotonic() > deadline:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        print("hung", flush=True)
        break
    time.sleep(0.01)
else:
    print("status", os.waitstatus_to_exitcode(done[1]), flush=True)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator keeps the C allocator's counts")
def test_a_forks_child_frees_what_it_hands_the_native_lane():
    """A child forked from the main thread after the native lane had started frees the tree of a load that
    failed in it (49 MB at the answer) on a native lane of its own, within 20 s; the child then exits with status 0,
    within 30 s. With the lane's state left as the fork found it, the child's hand-over waited for ever on the
    lane's mutex, which the fork's handler held."""
    status, out, err = run_child(NATIVE_FORK_CHILD)
    assert status == 0, err[-3000:]
    lines = out.splitlines()
    assert lines[-1] == "status 0", (out, err[-3000:])
    assert int(lines[0].split()[1]) > 16, out  # the load held its tree at the answer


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
# whose references set off finalisers; each prints "late" when it runs after
# that handler began, "early" before. The lane has 200,000 rows to let go of
# before them: with 20,000 it could be done with them before the exit.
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
        self.write(1, b"late " if self.late else b"early ")
cut_read(200_000, [Tells() for _ in range(2000)])
sys.exit(0)
"""


def test_no_turn_begins_once_the_interpreter_exits():
    """Once the extension's exit handler has run, the lane begins no turn: what it still holds is left to the
    process's end, and no finaliser runs while the interpreter finalises (a turn asking for the lock then has
    its thread ended, or, once the interpreter is gone, finds no interpreter to run in). A later exit
    handler that lets go of the lock for half a second sees no finaliser of the lane's run, three times out
    of three, with the lane still holding some of the 2,000 objects at the exit (it held all of them). With
    a gate the exit handler left open, all 2,000 ran in that half second."""
    for _ in range(3):
        status, out, err = run_child(LATE_CHILD, first=LATE_HANDLER)
        assert (status, err, out.count("late")) == (0, "", 0), (status, out[:200], err[-3000:])
        assert out.count("early") < 2000, out.count("early")  # the lane still held some at the exit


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


# The lane in its turns while memory runs out: a first cut read whose
# objects run a finaliser on the lane (its thread state, its frames and the
# thread-local data of what it calls are made then), then one whose 20,000
# objects each run a finaliser of some 50 microseconds of bytecode that
# allocates nothing and marks its place in a bytearray made beforehand (its
# rows kept elsewhere, so that letting go of them frees no memory).
# Meanwhile the main thread, under an address-space cap 64 MB above the
# process's size, takes every block the C allocator gives (malloc through
# ctypes, which lets go of the interpreter lock at each call), from 64 KB
# down to 24 bytes; the child runs with one allocator arena for all threads
# and no per-thread cache of freed blocks, so what the lane frees the main
# thread takes. Then, memory still exhausted, it waits for the last
# finaliser's mark (awaited: a few minutes at most). Printed: the refused
# requests, the blocks taken, whether the last finaliser was still to come
# when memory ran out, and whether it came.
LANE_EXHAUSTED_CHILD = """
import ctypes, resource
libc = ctypes.CDLL(None)  # its calls let go of the interpreter lock
libc.malloc.restype, libc.free.argtypes = ctypes.c_void_p, [ctypes.c_void_p]
marks = bytearray(20_000)
class Busy:
    def __init__(self, i):
        self.i = i
    def __del__(self):
        x = 0  # bytecode that allocates nothing (small ints are shared)
        while x < 250:
            x += 1
        marks[self.i] = 1
cut_read(1_000, [Busy(i) for i in range(100)])
while not marks[99]:
    time.sleep(0.01)
marks[:100] = bytes(100)
kept = []
def kept_list(rows):
    kept.append(list(rows))
    return kept[-1]
cut_read(100_000, [Busy(i) for i in range(20_000)], table=kept_list)
blocks = (ctypes.c_void_p * 4_000_000)()
with open("/proc/self/status") as f:
    size = next(int(row.split()[1]) for row in f if row.startswith("VmSize:")) * 1024
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), hard))
n = refused = 0
for request in (65536, 4096, 512, 64, 24):
    while n < len(blocks):
        blocks[n] = libc.malloc(request)
        if not blocks[n]:
            refused += 1
            break
        n += 1
to_come = not marks[19_999]
deadline = time.monotonic() + 300
while not marks[19_999] and time.monotonic() < deadline:
    if n < len(blocks):
        blocks[n] = libc.malloc(24)
        if blocks[n]:
            n += 1
        else:
            refused += 1
came = marks[19_999] == 1
for k in range(n):
    libc.free(blocks[k])
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
print(refused, n, int(to_come), int(came), flush=True)
"""


@pytest.mark.skipif("address" in os.environ.get("ORVENNA_SANITIZERS", ""),
                    reason="address-space caps mean nothing under AddressSanitizer")
def test_the_lanes_turns_go_on_while_memory_runs_out():
    """While the main thread holds every block the C allocator can give under an address-space cap, the lane
    goes on taking turns with the thread state it made at its first turn until the last of 20,000 finalisers
    has run (awaited, not timed), and the process ends normally, with nothing on stderr. A thread state made
    and let go of at each turn (PyGILState_Ensure) was an allocation each time, whose failure is a fatal
    error of the interpreter's: the process aborted, 3 times of 3. The finalisers were still to come when
    memory ran out in each try; when not (a machine fast enough to finish them first), the child is run
    again, three times at most."""
    for _ in range(3):
        status, out, err = run_child(LANE_EXHAUSTED_CHILD, env={"MALLOC_ARENA_MAX": "1",
                                                                "GLIBC_TUNABLES": "glibc.malloc.tcache_count=0"})
        assert (status, err) == (0, ""), (status, out, err[-3000:])
        refused, taken, to_come, came = (int(x) for x in out.split())
        assert refused > 0 and came == 1, out  # memory ran out, and the lane went on
        if to_come:
            return
    raise AssertionError("the lane was done before memory ran out, three times: " + out)


# ---- the interpreter lock held in short turns ----

# Child code: the main thread runs a loop, each step of which lets go of the
# interpreter lock once at least (in time.sleep(0), and wherever the lane,
# having waited a switch interval for it, asks for it), until done() is true
# (an awaited event: what the child handed over is let go of; AssertionError
# after a minute), as main_steps(clock, done, held), `clock` the interpreter
# lane's CPU clock. A turn holds the lock throughout, so that each falls
# within one step. Each step reads, the lock held:
# - the lane's CPU time, and the time the main thread waited for a CPU (its
#   run queue delay, from the kernel's scheduler statistics). Within a step,
#   the first less the second is the lane's CPU time that kept the main
#   thread from the lock while it could run. For a second turn to fall
#   within a step, the main thread, woken as the first let go of the lock,
#   must still be waiting for a CPU when the lane's pause after that turn (as
#   long as the turn) is over: its delay covers every turn of the step but
#   the last, and the figure is one turn's CPU time (a slice's, when longer)
#   on a loaded machine as on a quiet one. Turns taken back to back while the
#   main thread sleeps on the lock, or a container let go of whole, add up
#   in it. The CPU clocks count what ran, never a wait.
# - with `held`, its reference count, which each marked entry freed lowers
#   by one, and the lane's voluntary context switches, read with no turn
#   between the two (the count is read by an attribute, which never lets go
#   of the lock, right before the call that reads the switches). Each turn
#   ends in the lane's pause, a sleep: of the k turns within a step, the
#   first k - 1 have slept by the time the step reads. So the entries freed
#   within a step over its sleeps plus one is at most the most one turn
#   frees, however many turns a loaded machine lets into one step; what one
#   slice frees (a container let go of whole) is all within one turn.
# Given: the most lane CPU time of a step less the main thread's wait for a
# CPU, the lane's CPU time in all, the most marked entries freed per turn
# within one step (0 without `held`), and the number of steps.
MAIN_STEPS = """
import ctypes
def main_steps(clock, done, held=None):
    pread = ctypes.PyDLL(None).pread  # keeps the lock
    own = os.open("/proc/thread-self/schedstat", os.O_RDONLY)
    lane = os.open(f"/proc/self/task/{(~(clock >> 3)) & 0xFFFFFFFF}/status", os.O_RDONLY)
    sched, status = ctypes.create_string_buffer(128), ctypes.create_string_buffer(8192)
    counted = held is not None
    count = ctypes.c_ssize_t.from_address(id(held if counted else own))
    held = None  # no reference of its own to what it counts: done() sees the caller's count
    field = b"\\nvoluntary_ctxt_switches:"

    def read():
        refs = count.value
        n = pread(lane, status, 8191, 0)
        text = status.raw[:n]
        at = text.index(field) + len(field)
        sleeps = int(text[at:text.index(b"\\n", at)])
        pread(own, sched, 127, 0)
        return refs, sleeps, time.clock_gettime(clock), int(sched.value.split()[1]) * 1e-9

    last = read()
    worst = total = 0.0
    most = steps = 0
    deadline = time.monotonic() + 60
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError(f"not done after a minute, {steps} steps, lane CPU {total} s")
        time.sleep(0)
        now = read()
        steps += 1
        worst, total = max(worst, (now[2] - last[2]) - (now[3] - last[3])), total + now[2] - last[2]
        if counted:
            most = max(most, (last[0] - now[0]) / (now[1] - last[1] + 1))
        last = now
    os.close(own)
    os.close(lane)
    return worst, total, most, steps
"""

# After a read of two million rows cut by a ValueError, the value a temporary
# (the lane holds the last reference to every row, list and float), the main
# thread runs MAIN_STEPS's loop until the lane has let go of an object the
# read held after the rows, which tells as it is freed.
GAP_CHILD = MAIN_STEPS + """
class Tells:
    def __init__(self, freed):
        self.freed = freed
    def __del__(self):
        self.freed.append(True)
cut_read(10_000)  # starts the lane, whose clock is then read from the first step on
clock = lane_clock("orvenna-decref")
time.sleep(0.5)
freed = []
cut_read(2_000_000, [Tells(freed)], table={"list": list, "tuple": tuple}[sys.argv[1]])
worst, total, _, steps = main_steps(clock, lambda: freed)
print(worst, total, steps, flush=True)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator makes a free cost what it marks")
@pytest.mark.parametrize("table", ["list", "tuple"])
def test_letting_go_of_a_cut_read_never_holds_the_lock_long(table):
    """Letting go of what a cut read of two million rows (in a list or a tuple) held, once the caller has dropped
    the rows, takes the lane's CPU time of many turns (a third of a second), but at most LANE_STEP of it falls
    within one step of a loop on the main thread while that thread could run, in each of three tries (measured 4.0
    to 5.8 ms, quiet, beside 12 CPU burners and on one CPU shared with 4: one turn of 4 ms; 6.9 to 8.8 ms when the
    tuple's items were replaced by None and its end read its two million places). The last reference to the rows'
    list freed every row in one step (100 to 250 ms a million rows); turns taken back to back kept the waiting
    thread from the lock for many turns (30 to 180 ms); the last reference to the list or tuple let go of at once
    let go of every row in one step (29 to 33 ms, each row still held); without the lane's pause after each turn the
    lane took the lock back at once turn after turn while the main thread slept on it, which blocked it 38 to 93 ms
    in one step (in 5 tries of 6 on a quiet machine), the lane's turns back to back. The figure is CPU time, which
    the machine's load does not stretch: the lane's within a step, less the main thread's wait for a CPU
    meanwhile."""
    results = []
    for _ in range(3):
        status, out, err = run_child(GAP_CHILD, table)
        assert status == 0, err[-3000:]
        worst, total, steps = (float(x) for x in out.split())
        results.append((worst, total, steps))
        assert total > 0.02, results  # the lane let go of the rows while the loop ran
    assert each_within((r[0], LANE_STEP) for r in results), results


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
def test_a_cut_reads_rows_are_all_freed_in_the_lanes_turns(table, main):
    """The rows of a cut read (made in a list or a tuple) that the lane holds last are let go of in its turns,
    every one, whether the main thread sleeps or runs bytecode all along: the interpreter's blocks come back to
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


# A child forked from a thread (no lane thread starts there: what it hands
# over is let go of on the spot) builds field profiles of 200,000 points
# under a timer whose handler raises KeyboardInterrupt: the
# lists cut short are let go of where they are handed over, with the
# KeyboardInterrupt already set. How many calls were cut and how many
# answered; the child's exit status.
CUT_IN_THREADLESS_CHILD = """
import random, signal
from orvenna._orvenna import _smatrix as sm

def in_child():
    armed = [False]
    def cut(*_):
        if armed[0]:  # a timer that fires once the call is done is not the call's
            raise KeyboardInterrupt
    signal.signal(signal.SIGALRM, cut)
    stack = (np.array([1.0, 1.5, 2.1, 1.52], dtype=complex), np.array([0.0, 100.0, 200.0, 0.0]),
             np.zeros(4, np.int32), np.zeros(4))
    counts = [0, 0]
    rng = random.Random(7)
    for _ in range(60):
        # A call takes some 40 ms quiet, about half of it filling the lists:
        # the timer fires at a point drawn over its length.
        try:
            armed[0] = True
            signal.setitimer(signal.ITIMER_REAL, rng.uniform(0.0005, 0.05))
            sm.field_profile(*stack, 633.0, 0.3, 0, 100_000)
            armed[0] = False
            counts[1] += 1
        except KeyboardInterrupt:
            counts[0] += 1
        armed[0] = False
        signal.setitimer(signal.ITIMER_REAL, 0)
    print(*counts, flush=True)
    os._exit(0)

def fork():
    pid = os.fork()
    if pid == 0:
        in_child()
    _, status = os.waitpid(pid, 0)
    print(os.waitstatus_to_exitcode(status), flush=True)

t = threading.Thread(target=fork)
t.start()
t.join()
"""


def test_a_result_cut_in_a_threadless_child_raises_its_own_interrupt():
    """Where no lane thread can start (a child forked from a thread), a result list cut short by Ctrl-C is
    let go of at once, the KeyboardInterrupt already raised: it is kept aside while the lists' entries are
    freed, so every cut call raises KeyboardInterrupt and the child ends normally. Freed with the exception
    left in place, the child aborted ("Critical nanobind error") 4 times in 4."""
    status, out, err = run_child(CUT_IN_THREADLESS_CHILD)
    assert status == 0, err[-3000:]
    lines = out.split("\n")
    cut, answered = (int(x) for x in lines[0].split())
    assert lines[1] == "0" and cut + answered == 60 and cut >= 1, (out, err[-2000:])
