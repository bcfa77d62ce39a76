"""Running a call on a fresh thread, for the tests of thread-bound objects."""

import gc
import threading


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
