"""A Python child process for the Ctrl-C tests: a signal can only be sent to a
call from outside the process (a call that keeps the interpreter lock lets no
other thread of it run Python). The child is always ended and its pipes closed."""

import contextlib
import os
import select
import subprocess
import sys


@contextlib.contextmanager
def python_child(code, *args, stderr=False):
    """The running child `python -c code args...`, its stdout (and, with stderr, its stderr) piped as text."""
    proc = subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE if stderr else None, text=True, env=dict(os.environ))
    try:
        yield proc
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()
        if proc.stderr:
            proc.stderr.close()


def line(proc, timeout):
    """The next line the child prints, split into words; fails after `timeout` seconds of silence."""
    assert select.select([proc.stdout], [], [], timeout)[0], f"no answer within {timeout} s"
    return proc.stdout.readline().split()
