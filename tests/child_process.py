"""A Python child process for the Ctrl-C tests: a signal can only be sent to a
call from outside the process (a call that keeps the interpreter lock lets no
other thread of it run Python). The child is always ended and its pipes closed."""

import contextlib
import os
import select
import subprocess
import sys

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
