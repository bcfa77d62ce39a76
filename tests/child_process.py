"""A Python child process for the Ctrl-C tests: a signal can only be sent to a
call from outside the process (a call that keeps the interpreter lock lets no
other thread of it run Python). The child is always ended and its pipes closed.

Ctrl-C reaches a child either as a SIGINT ("outside") or, for a child started
with `sender="interrupt_main"`, as a line on its stdin that another Python
thread of it turns into `_thread.interrupt_main()`, which sets the
interpreter's flag without any signal."""

import contextlib
import os
import select
import signal
import subprocess
import sys

# Run before the child's own code when it takes Ctrl-C as stdin lines.
INTERRUPT_MAIN_RELAY = """
import _thread, sys, threading
def _relay():
    for _ in sys.stdin:
        _thread.interrupt_main()
threading.Thread(target=_relay, daemon=True).start()
"""


@contextlib.contextmanager
def python_child(code, *args, stderr=False, sender="outside"):
    """The running child `python -c code args...`, its stdout (and, with stderr, its stderr) piped as text."""
    relay = sender == "interrupt_main"
    proc = subprocess.Popen([sys.executable, "-c", (INTERRUPT_MAIN_RELAY if relay else "") + code, *args],
                            stdin=subprocess.PIPE if relay else None, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE if stderr else None, text=True, env=dict(os.environ))
    try:
        yield proc
    finally:
        proc.kill()
        proc.wait()
        for pipe in (proc.stdin, proc.stdout, proc.stderr):
            if pipe:
                pipe.close()


def ctrl_c(proc, sender):
    """Ctrl-C to the child, from `sender` (the one it was started with)."""
    if sender == "interrupt_main":
        proc.stdin.write("\n")
        proc.stdin.flush()
    else:
        proc.send_signal(signal.SIGINT)


def line(proc, timeout):
    """The next line the child prints, split into words; fails after `timeout` seconds of silence."""
    assert select.select([proc.stdout], [], [], timeout)[0], f"no answer within {timeout} s"
    return proc.stdout.readline().split()
