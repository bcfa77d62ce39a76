"""The suite's own rule for thread-bound objects left in reference cycles by
earlier tests (tests/conftest.py): they are collected before a test starts its
first thread, on the thread that starts it, not on the new thread."""

import gc
import sys
import threading

from orvenna._orvenna import _structure as st


def test_garbage_left_before_a_thread_starts_is_not_released_on_that_thread():
    unraised = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda u: unraised.append(u.exc_value)
    gc.disable()  # nothing collects the cycle before the thread starts, as when a test ran just before
    try:
        cycle = [st.Structure([st.Layer(100.0, "H")])]
        cycle.append(cycle)
        del cycle
        worker = threading.Thread(target=gc.collect)  # the collector running on the new thread
        worker.start()
        worker.join()
    finally:
        gc.enable()
        sys.unraisablehook = previous
    assert unraised == []
