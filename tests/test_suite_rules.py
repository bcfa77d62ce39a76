"""The suite's own rules (tests/conftest.py): a group of tests runs on one
worker of pytest-xdist, and thread-bound objects left in reference cycles by
earlier tests are collected before a test starts its first thread, on the
thread that starts it, not on the new thread."""

import collections
import gc
import os
import re
import subprocess
import sys
import threading

import pytest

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


def test_a_group_runs_on_one_worker():
    pytest.importorskip("xdist")
    tests = os.path.dirname(os.path.abspath(__file__))
    run = subprocess.run([sys.executable, "-m", "pytest", "-v", "-p", "no:cacheprovider", "-n", "2", "--dist",
                          "loadgroup", "-k", "callback or strays", os.path.join(tests, "test_synthesis_interrupts.py"),
                          os.path.join(tests, "test_layout.py")], capture_output=True, text=True, timeout=600,
                         cwd=os.path.dirname(tests), stdin=subprocess.DEVNULL)
    assert run.returncode == 0, run.stdout + run.stderr
    workers = collections.defaultdict(set)
    for worker, test_file in re.findall(r"\[(gw\d+)\].* PASSED tests/(\w+\.py)::", run.stdout):
        workers[test_file].add(worker)
    assert len(workers["test_synthesis_interrupts.py"]) == 1, run.stdout
    assert len(workers["test_layout.py"]) >= 1
