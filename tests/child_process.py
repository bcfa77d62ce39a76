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


# Child code that ends a child's script once it has defined `call`: the call is
# made each time the parent writes a line (until the parent closes the pipe).
# The child prints "calling" as it starts it, then "returned <seconds it
# took> <time.monotonic() when it returned>" once a Ctrl-C came after it, or
# "interrupted <time.monotonic() when KeyboardInterrupt came> <the main
# thread's CPU time (time.thread_time()) when the poll ran the SIGINT handler>
# <and when KeyboardInterrupt came>"; then the interpreter runs on for a
# while, which frees what a stopped call left to be freed after its answer.
# The CPU time at the answer is read first thing in the except clause: the
# interpreter runs its pending calls (the first slices of what is freed after
# the answer) once that read has returned. The call's result is kept until
# then: freed as the call returns, a large one would count as time the call
# took to see a Ctrl-C that came while it was freed.
CALLED_ON_REQUEST = """
import signal as _signal, sys as _sys, time as _time
_handled = []

def _handler(signum, frame):
    _handled.append(_time.thread_time())
    raise KeyboardInterrupt

_signal.signal(_signal.SIGINT, _handler)
while _sys.stdin.readline():
    _word, _handled[:] = None, []
    try:
        print("calling", flush=True)
        _t0 = _time.monotonic()
        _result = call()
        _t1 = _time.monotonic()
        _word, _value = "returned", "%r %r" % (_t1 - _t0, _t1)
        while True:  # for the Ctrl-C that comes after the call
            _time.sleep(0.01)
    except KeyboardInterrupt:
        _c1 = _time.thread_time()
        if _word is None:
            _word, _value = "interrupted", "%r %r %r" % (_time.monotonic(), _handled[0], _c1)
    print(_word, _value, flush=True)
    _result = None
    _t0 = _time.monotonic()
    while _time.monotonic() - _t0 < 0.3:
        pass
"""


# A process started in the background by a shell (`make test &`, a CI runner)
# inherits SIGINT ignored, and the interpreter then installs no
# KeyboardInterrupt handler: the child puts it back before anything else.
CTRL_C_ANSWERED = "import signal as _signal\n_signal.signal(_signal.SIGINT, _signal.default_int_handler)\n"


@contextlib.contextmanager
def python_child(code, *args, stderr=False, stdin=False):
    """The running child `python -c code args...` answering Ctrl-C with KeyboardInterrupt whatever the parent
    ignores, its stdout (and, with stderr, its stderr; with stdin, its stdin) piped as text."""
    proc = subprocess.Popen([sys.executable, "-c", CTRL_C_ANSWERED + code, *args], stdout=subprocess.PIPE,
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


def thread_time_of(pid):
    """The CPU time, in seconds, the scheduler has counted for the main thread of process `pid` (as
    time.thread_time() in that thread)."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) * 1e-9


# An interrupted call of late_ctrl_c_answers: seconds from Ctrl-C to the
# answer; the call's time Ctrl-C was timed by; seconds into the call Ctrl-C was
# sent; CPU seconds of the child's main thread from Ctrl-C to the poll that saw
# it, and from there to the answer; and CPU seconds the call had run on that
# thread when Ctrl-C was sent (the reference taken from the same call).
Answer = collections.namedtuple("Answer", "answer natural sent_after seeing answering ran_cpu")


def late_ctrl_c_answers(proc, natural, share, tries):
    """For each call of a child ending in CALLED_ON_REQUEST that Ctrl-C sent `share` of `natural` seconds into it
    interrupted, of `tries` calls: its Answer. The CPU times do not grow with the machine's load as the seconds
    do, and the bounds take their reference from the same call (the time and CPU time it had run when Ctrl-C
    came), never from an earlier one. A call that returned before Ctrl-C came tells nothing of the answer but
    gives the call's time now (the load may have changed): the next Ctrl-C comes at a smaller share of it. One
    that returned after it fails."""
    for _ in range(tries):
        proc.stdin.write("call\n")
        proc.stdin.flush()
        assert line(proc, 300) == ["calling"]
        called_cpu = thread_time_of(proc.pid)
        send_after = share * natural
        time.sleep(send_after)
        sent, sent_cpu = time.monotonic(), thread_time_of(proc.pid)
        proc.send_signal(signal.SIGINT)
        word, *values = line(proc, 300)
        if word == "returned":
            assert float(values[1]) < sent, "the call returned after Ctrl-C came"
            natural, share = float(values[0]), share * 0.7
            continue
        assert word == "interrupted"
        answered, seen_cpu, answered_cpu = map(float, values)
        yield Answer(answered - sent, natural, send_after, seen_cpu - sent_cpu, answered_cpu - seen_cpu,
                     sent_cpu - called_cpu)
