"""A Python child process for the Ctrl-C tests: a signal can only be sent to a
call from outside the process (a call that keeps the interpreter lock lets no
other thread of it run Python). The child is always ended and its pipes closed."""

import collections
import contextlib
import os
import select
import signal
import subprocess
import sys
import time

# Child code (after `import numpy as np` and `_smatrix as sm`): 300 films on
# 120 wavelengths and a target no design meets, so that refining them runs
# for hours. Defines wl, angles, films, spec and boundaries.
HOPELESS_REFINEMENT = """
wl = np.linspace(400.0, 900.0, 120)
angles = np.array([0.0])
d = np.random.default_rng(1).uniform(20.0, 200.0, 300)
films = [dict(name=("L%d" if i % 2 else "H%d") % i, nk=np.full(wl.size, 1.38 + 0j if i % 2 else 2.35 + 0j),
              d_nm=float(t), coherent=True, roughness=0.0, rough_type=0, inhomogen=False, inh_delta=0.0,
              interface=False, interface_thickness=0.0, optimize=True, needle=True) for i, t in enumerate(d)]
spec = sm.MeritSpec()
spec.add_target(spec.add_key(0.0, "Ru"), wl, np.zeros(wl.size), np.full(wl.size, 0.01), "e", "linear", 1.0)
boundaries = ([1.0 + 0j] * wl.size, "air", [1.52 + 0j] * wl.size, "glass")
"""


# Child code: POSIX timers (timer_create, timer_settime through ctypes) whose
# signal goes to the main thread alone (SIGEV_THREAD_ID), as
# _thread_timer(clock), SIGINT by default.
THREAD_TIMER = """
import _thread, ctypes as _ctypes, signal as _signal, sys as _sys, time as _time

class _Timespec(_ctypes.Structure):
    _fields_ = [("sec", _ctypes.c_long), ("nsec", _ctypes.c_long)]

class _Itimerspec(_ctypes.Structure):
    _fields_ = [("interval", _Timespec), ("value", _Timespec)]

class _Sigevent(_ctypes.Structure):  # Linux's struct sigevent, notifying one thread (SIGEV_THREAD_ID)
    _fields_ = [("value", _ctypes.c_void_p), ("signo", _ctypes.c_int), ("notify", _ctypes.c_int),
                ("tid", _ctypes.c_int), ("pad", _ctypes.c_int * 11)]

_libc = _ctypes.CDLL(None, use_errno=True)

def _thread_timer(clock, signo=_signal.SIGINT):
    timer = _ctypes.c_void_p()
    event = _Sigevent(signo=signo, notify=4, tid=_thread.get_native_id())
    assert _libc.timer_create(clock, _ctypes.byref(event), _ctypes.byref(timer)) == 0, _ctypes.get_errno()
    return timer
"""


# Child code that ends a child's script once it has defined `call`: the call is
# made each time the parent writes a line, the CPU seconds of the main thread
# into the call at which Ctrl-C is to come (until the parent closes the
# pipe). Ctrl-C is sent by the kernel, from a POSIX timer on the main
# thread's CPU clock that the child arms as it makes the call: how long the
# parent or the child is kept off the CPUs does not change the CPU time at
# which it comes, and the kernel sends it at or after (within a clock tick of)
# that time, so the CPU times counted from it to the answer can only come out
# larger. The child prints "calling <the main thread's CPU time
# (time.thread_time()) at which the signal is due>" as it starts the call, then
# "returned <seconds the call took> <its CPU seconds>" when it returned before
# the signal, or "interrupted <time.monotonic() when KeyboardInterrupt came>
# <and when the call began> <CPU seconds the call had run when the signal was
# due> <CPU seconds from then to the poll that ran the SIGINT handler> <and
# from there to KeyboardInterrupt>"; then the interpreter runs on for a while,
# as the reclaim thread frees what a stopped call left. The CPU time at the
# answer is read first thing in the except clause. The call's result is kept
# until then: freed as the call returns, a large one would count as time the
# call took to see a Ctrl-C that came while it was freed.
#
# A Ctrl-C that comes after the call's last poll, as it ends, is answered by
# the interpreter once the call has returned, with the result still on its
# stack: the KeyboardInterrupt then frees the result here, which is no part of
# the call's answer (320 MB of a dispersion model's took 38 ms of CPU on a
# quiet machine, 45 to 65 ms at load 50). So the return of each C function
# called by `call` (a Python function), by the functions the child lists in
# RETURNING, or by this code (sys.monitoring) is reported to a Python function
# that does nothing: a pending handler runs as it is entered, and a handler
# run there knows the call had returned. Such a call is reported as answered
# when it returned, all it ran after the signal counted as CPU time to see it
# and none as CPU time to answer it.
CALLED_ON_REQUEST = THREAD_TIMER + """
# SIGINT for this (the main) thread, from a timer on its own CPU clock.
_timer = _thread_timer(_time.pthread_getcpuclockid(_thread.get_ident()))

def _set_timer(cpu):
    # Due at the thread's CPU time `cpu` (0: disarmed); whether it had fired.
    sec = int(cpu)
    new, old = _Itimerspec(value=_Timespec(sec, int((cpu - sec) * 1e9))), _Itimerspec()
    assert _libc.timer_settime(_timer, 1, _ctypes.byref(new), _ctypes.byref(old)) == 0, _ctypes.get_errno()
    return old.value.sec == old.value.nsec == 0

_handled = []
_returned_first = []

def _returning(code, offset, function, arg0):
    pass

def _handler(signum, frame):
    _handled.append(_time.thread_time())
    if frame is not None and frame.f_code is _returning.__code__:
        _returned_first.append(_time.monotonic())
    raise KeyboardInterrupt

_signal.signal(_signal.SIGINT, _handler)
_monitoring = _sys.monitoring
_monitoring.use_tool_id(4, "returns")
_monitoring.register_callback(4, _monitoring.events.C_RETURN, _returning)
_codes = {getattr(_f, "__code__", None) for _f in (call, *globals().get("RETURNING", ()))} - {None}
for _code in _codes | {_sys._getframe().f_code}:
    # (C_RETURN comes with C_RAISE and CALL, which have no callback here)
    _monitoring.set_local_events(
        4, _code, _monitoring.events.CALL | _monitoring.events.C_RETURN | _monitoring.events.C_RAISE)
while _request := _sys.stdin.readline():
    _word, _handled[:], _returned_first[:], _t0 = None, [], [], None
    try:
        _due = _time.thread_time() + float(_request)
        print("calling", repr(_due), flush=True)
        _set_timer(_due)
        _t0, _c0 = _time.monotonic(), _time.thread_time()
        _result = call()
        _t1, _c1 = _time.monotonic(), _time.thread_time()
        _word, _value = "returned", "%r %r" % (_t1 - _t0, _c1 - _c0)
        if _set_timer(0):  # came after the call: raised within the try
            while True:
                _time.sleep(0.01)
    except KeyboardInterrupt:
        _c1 = _time.thread_time()
        if _word is None:
            assert _t0 is not None, "Ctrl-C came before the call"
            _word, _value = "interrupted", "%r %r %r %r %r" % (
                (_returned_first or [_time.monotonic()])[0], _t0, _due - _c0, _handled[0] - _due,
                0.0 if _returned_first else _c1 - _handled[0])
    print(_word, _value, flush=True)
    _result = None
    _t0 = _time.monotonic()
    while _time.monotonic() - _t0 < 0.3:
        pass
"""


# Child code: the C allocator's bytes in use (glibc's mallinfo2: the small
# blocks of every arena and the blocks mapped on their own), as in_use().
IN_USE = """
import ctypes
class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                     "fsmblks", "uordblks", "fordblks", "keepcost")]
mallinfo2 = ctypes.CDLL(None).mallinfo2
mallinfo2.restype = MallInfo2
def in_use():
    m = mallinfo2()
    return m.uordblks + m.hblkhd
"""


# Child code: Handed(items), a sequence whose iteration yields `items` (once) and keeps none of them, so
# that a read of it holds the last reference to each. A call lets go of what the caller still holds on the
# spot (a decrement) and hands the interpreter lane only what it alone holds: this is how a test gives the
# lane work (in a program, items a signal handler took out of the caller's container, or rows made by the
# caller's own iterator).
HANDED = """
class Handed(list):
    def __init__(self, items):
        super().__init__()
        self.items = items
    def __iter__(self):
        items, self.items = self.items, None
        return iter(items)
"""


# Child code: the CPU clock of the extension's thread of this name (Linux: a
# thread's clock id from its id), as lane_clock(name).
LANE_CLOCK = """
def lane_clock(name):
    import os
    for tid in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{tid}/comm") as f:
            if f.read().strip() == name:
                return ((~int(tid)) << 3) | 6
    raise AssertionError("no thread " + name)
"""


# Code (for a child, and run here for the tests' own process): waits, a
# minute at most, until the reclaim threads started so far have let go of
# what was handed to them before the call, then has glibc merge the small
# blocks they freed, which it does at a large request: what earlier calls let
# go of is then paid for before the next call, not within it (unpolled, 47
# ms after a model of a million rows), as reclaim_settled();
# reclaim_settled("orvenna-reclaim") waits for the native one alone.
#
# Two looks, both needed. The interpreter lane lets go of boxes in the order
# they came: a failing read hands it a box whose first reference is an object
# that sets an event as it is freed, and the event comes once every earlier
# box is let go of (awaited, not timed). Then each thread must sleep: state
# "S", its CPU clock standing still over 10 ms, and neither in a timed wait
# (the interpreter lane pauses between turns, and waits for the interpreter
# lock, which on a loaded machine is longer than 10 ms, with references still
# to let go of) nor in an untimed wait that is not a condition variable's (a
# lock's: a lane waits for work on a condition variable, and for nothing
# else without a timeout). A thread still at work after the minute fails the
# caller: AssertionError, naming it with its state.
RECLAIM_SETTLED = HANDED + """
def reclaim_settled(threads="orvenna-"):
    import ctypes, os, sys, threading, time

    deadline = time.monotonic() + 60
    st = sys.modules.get("orvenna._orvenna._structure")
    if st is not None and "orvenna-decref".startswith(threads):
        freed = threading.Event()

        class Marker:
            def __del__(self):
                freed.set()

        def hand_over():
            # The read holds the marker last and hands it to the lane as it
            # fails on the last item.
            import numpy as np
            params = {"a": Handed([Marker()]), "c": object()}
            try:
                st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, np.array([500.0]))
            except ValueError:
                pass

        hand_over()
        if not freed.wait(60):
            raise AssertionError("the interpreter lane let go of nothing for a minute")

    # nanosleep and clock_nanosleep, and futex, by the machine's system call
    # numbers: the lane's pause and its wait for the interpreter lock are
    # timed waits on a futex (its fourth argument, the timeout, set); its
    # wait for work is an untimed FUTEX_WAIT_BITSET (9, as glibc waits on a
    # condition variable), a lock's wait is FUTEX_WAIT (0)
    machine = os.uname().machine
    timed_sleeps = {"x86_64": ("35", "230"), "aarch64": ("101", "115")}.get(machine, ())
    futex = {"x86_64": "202", "aarch64": "98"}.get(machine)

    def pausing(tid):
        with open(f"/proc/self/task/{tid}/wchan") as f:
            if "nanosleep" in f.read():
                return "in a timed sleep"
        with open(f"/proc/self/task/{tid}/syscall") as f:
            call = f.read().split()
        if not call or call[0] != futex or len(call) < 5:
            return call and call[0] in timed_sleeps and "in a timed sleep"
        if int(call[4], 16) != 0:
            return "in a timed wait"
        if int(call[2], 16) & 0x7F != 9:
            return "waiting on a lock"
        return None

    def awake():
        # The threads not asleep, each as "name (tid): why".
        clocks = {}
        for tid in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{tid}/comm") as f:
                    name = f.read().strip()
                if name.startswith(threads):
                    clocks[tid] = name, time.clock_gettime(((~int(tid)) << 3) | 6)
            except OSError:
                continue
        time.sleep(0.01)
        busy = []
        for tid, (name, cpu) in clocks.items():
            with open(f"/proc/self/task/{tid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if state != "S":
                busy.append(f"{name} ({tid}): state {state}")
            elif why := pausing(tid):
                busy.append(f"{name} ({tid}): {why}")
            elif time.clock_gettime(((~int(tid)) << 3) | 6) != cpu:
                busy.append(f"{name} ({tid}): its clock ran")
        return busy

    while busy := awake():
        if time.monotonic() > deadline:
            raise AssertionError("reclaim threads still at work after a minute: " + "; ".join(busy))
    libc = ctypes.CDLL(None)
    libc.malloc.restype, libc.free.argtypes = ctypes.c_void_p, [ctypes.c_void_p]
    libc.free(libc.malloc(1 << 16))
"""
exec(RECLAIM_SETTLED)


# A process started in the background by a shell (`make test &`, a CI runner)
# inherits SIGINT ignored, and the interpreter then installs no
# KeyboardInterrupt handler: the child puts it back before anything else.
CTRL_C_ANSWERED = "import signal as _signal\n_signal.signal(_signal.SIGINT, _signal.default_int_handler)\n"


@contextlib.contextmanager
def python_child(code, *args, stderr=False, stdin=False, python=sys.executable):
    """The running child `python -c code args...` answering Ctrl-C with KeyboardInterrupt whatever the parent
    ignores, its stdout (and, with stderr, its stderr; with stdin, its stdin) piped as text; `python` is the
    interpreter, this one by default."""
    proc = subprocess.Popen([python, "-c", CTRL_C_ANSWERED + code, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE if stderr else None, stdin=subprocess.PIPE if stdin else None,
                            text=True, env=dict(os.environ))
    try:
        yield proc
    finally:
        proc.kill()
        proc.wait()
        for pipe in (proc.stdin, proc.stdout, proc.stderr):
            if pipe:
                pipe.close()


def line(proc, timeout):
    """The next line the child prints, split into words; fails after `timeout` seconds of silence.

    Reads the pipe's descriptor a byte at a time, never past the line: the text
    stream's buffer would take in a second line that came with the first,
    where select() no longer sees it, and communicate() and select() after
    this see all that follows."""
    fd = proc.stdout.fileno()
    data = b""
    while not data.endswith(b"\n"):
        assert select.select([fd], [], [], timeout)[0], f"no answer within {timeout} s"
        byte = os.read(fd, 1)
        if not byte:  # the child closed its output
            break
        data += byte
    return data.decode().split()


def run_queue_wait(pid):
    """Seconds the main thread of process `pid` has waited for a CPU while runnable (its schedstat), or None."""
    try:
        with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
            return int(f.read().split()[1]) / 1e9
    except (OSError, IndexError, ValueError):
        return None


def thread_time_of(pid):
    """The CPU time, in seconds, the scheduler has counted for the main thread of process `pid` (as
    time.thread_time() in that thread, or less by what it ran since the scheduler last counted)."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) * 1e-9


# An interrupted call of late_ctrl_c_answers: seconds from Ctrl-C to the
# answer; the call's CPU time Ctrl-C was timed by; seconds into the call Ctrl-C
# was sent; CPU seconds of the child's main thread from Ctrl-C to the poll that
# saw it, and from there to the answer; CPU seconds the call had run on that
# thread when Ctrl-C was sent (the reference taken from the same call); and
# the share of `natural` at which it was sent (smaller than asked after a call
# that returned first).
Answer = collections.namedtuple("Answer", "answer natural sent_after seeing answering ran_cpu share")

# CPU seconds by which the timer's signal may come late, counted in `seeing`:
# the kernel checks a thread's CPU timer at the clock ticks that find the
# thread running (4 ms apart at 250 Hz), and beside other work a thread's
# turns on a CPU can be shorter than a tick and miss some. In a pure-Python
# loop, which sees a signal within a few bytecodes, it came up to 2.9 ms
# late on a quiet machine and 6.1 ms beside 10 CPU burners (1,800 signals);
# twice that.
TIMER_LATE = 0.012


def late_ctrl_c_answers(proc, natural, share, tries):
    """For each call of a child ending in CALLED_ON_REQUEST that Ctrl-C sent `share` of `natural` CPU seconds of
    its main thread into it interrupted, of `tries` calls: its Answer. The CPU times are the child's own, counted
    from the CPU time at which the signal was due, which the parent's delays do not move; the kernel sends it at
    that time or a clock tick later, which can only add to them. The seconds are counted from the last time
    the parent saw the child's main thread short of that CPU time (the signal had not come then), which its
    delays can only make earlier. The bounds take their reference from the same call (the time and CPU time
    it had run when Ctrl-C came), never from an earlier one. A call that returned before Ctrl-C came tells
    nothing of the answer but gives the call's CPU time now: the next Ctrl-C comes at a smaller share of it. One
    that runs on past the signal without seeing it is answered as it returns, all that it ran after the signal
    counted as CPU time to see it (and none to answer it: what the KeyboardInterrupt then frees in the child
    is the call's result, not what the call left)."""
    fd = proc.stdout.fileno()
    for _ in range(tries):
        asked = time.monotonic()
        proc.stdin.write(f"{share * natural!r}\n")
        proc.stdin.flush()
        word, due = line(proc, 300)
        assert word == "calling"
        due, before = float(due), asked
        while True:
            now = time.monotonic()
            left = due - thread_time_of(proc.pid)
            if left <= 0:
                break
            before = now
            # The thread runs at most a CPU second a second (counted up to a
            # clock tick late): the signal is not due before `left` has passed.
            if select.select([fd], [], [], max(0.001, left - 0.02))[0]:
                break  # the child has answered
        word, *values = line(proc, 300)
        if word == "returned":
            natural, share = float(values[1]), share * 0.7
            continue
        assert word == "interrupted", [word, *values]
        answered, began, ran_cpu, seeing, answering = map(float, values)
        yield Answer(answered - before, natural, before - began, seeing, answering, ran_cpu, share)
