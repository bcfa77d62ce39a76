"""The suite's own rules (tests/conftest.py): a group of tests runs on one
worker of pytest-xdist, and the cyclic garbage collector runs on the main
thread alone, between tests, so that thread-bound objects in reference cycles
are not released on another thread."""

import collections
import os
import re
import subprocess
import sys
import threading

import pytest

from orvenna._orvenna import _structure as st


def test_garbage_is_not_released_on_a_thread_that_allocates():
    unraised = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda u: unraised.append(u.exc_value)
    try:
        cycle = [st.Structure([st.Layer(100.0, "H")])]
        cycle.append(cycle)
        del cycle
        # Enough allocation on another thread to run the collector there, were it left alone.
        worker = threading.Thread(target=lambda: [[[]] for _ in range(100000)])
        worker.start()
        worker.join()
    finally:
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
