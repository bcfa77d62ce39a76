"""Running a call on a fresh thread, for the tests of thread-bound objects, and
a call of the main thread during which another thread sends it Ctrl-C or
another signal."""

import _thread
import contextlib
import gc
import signal
import threading
import time


def in_thread(f):
    """("ok", f()) or ("raised", exception) of `f` run on a new thread.

    BaseException is caught too: the internal error of a thread-bound object
    derives from it. Garbage is collected here first, so that thread-bound
    objects of earlier tests held in cycles are not released on the worker."""
    gc.collect()
    out = []

    def run():
        try:
            out.append(("ok", f()))
        except BaseException as exc:  # noqa: BLE001
            out.append(("raised", exc))

    t = threading.Thread(target=run)
    t.start()
    t.join()
    return out[0]


def noted_during(call, send=_thread.interrupt_main, signum=signal.SIGINT, delay=0.2):
    """(call's result, how often the handler of `signum` had run when it returned, whether `send()` came before it
    returned) of `call` run on this (the main) thread while another Python thread calls `send()` `delay` seconds
    into it (by default Ctrl-C as `_thread.interrupt_main()`, which sets the interpreter's flag without a signal).
    A sender kept off the CPUs may come only after the call; such a try tells nothing of the call.

    The handler, a user's own that only notes the signal, is in place for the call alone."""
    notes, sent = [], []

    def send_now():
        sent.append(time.monotonic())
        send()

    previous = signal.signal(signum, lambda sig, frame: notes.append(sig))
    sender = threading.Timer(delay, send_now)
    try:
        sender.start()
        result = call()
        returned = time.monotonic()
        seen = len(notes)
    finally:
        sender.join()
        signal.signal(signum, previous)
    return result, seen, sent[0] < returned


def noted_during_the_call(call, delays=(0.05, 0.02, 0.01), **how):
    """noted_during's (result, seen) of the first of the tries with `delays` in which the signal came before the
    call returned."""
    for delay in delays:
        result, seen, in_time = noted_during(call, delay=delay, **how)
        if in_time:
            return result, seen
    raise AssertionError(f"the call returned before the signal came, in each of {len(delays)} tries")


@contextlib.contextmanager
def sigint_handled_by(handler):
    """SIGINT handled by `handler` (a function, signal.SIG_IGN or signal.SIG_DFL) within the block; the handling
    found is put back after it."""
    previous = signal.signal(signal.SIGINT, handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def ctrl_c_raises():
    """Ctrl-C (a SIGINT or `_thread.interrupt_main()`) raises KeyboardInterrupt on the main thread within the block,
    whatever SIGINT handling the process started with; the handling found is put back after it.

    A process started in the background by a shell (a script's `pytest &`, a CI runner) inherits SIGINT ignored,
    and the interpreter then installs no KeyboardInterrupt handler: `_thread.interrupt_main()` does nothing where
    SIGINT is ignored."""
    return sigint_handled_by(signal.default_int_handler)
