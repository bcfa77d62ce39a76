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


# A file given a group in conftest.py, and a file of its own whose tests carry
# the documented mark or none, in turn. Each test sleeps, so that the tests
# left to the scheduler spread over both workers.
GROUPED_FILES = {
    "test_typing.py": "import time\nimport pytest\n\n@pytest.mark.parametrize('k', range(2))\n"
                      "def test_file_wide(k):\n    time.sleep(0.1)\n",
    "test_marked.py": "import time\nimport pytest\n\n@pytest.mark.parametrize('k', [\n"
                      "    pytest.param(k, marks=pytest.mark.xdist_group('pair'), id=f'marked{k}') if k % 3 == 0\n"
                      "    else pytest.param(k, id=f'free{k}') for k in range(12)])\n"
                      "def test_mixed(k):\n    time.sleep(0.2)\n",
}


def test_a_group_runs_on_one_worker(tmp_path):
    """The suite's conftest.py with `--dist loadgroup` on two workers: the tests of a file it groups, and the tests
    marked with one `xdist_group`, each run on one worker; the others on both."""
    pytest.importorskip("xdist")
    tests = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(tests, "conftest.py")) as f:
        (tmp_path / "conftest.py").write_text(f.read())
    for name, text in GROUPED_FILES.items():
        (tmp_path / name).write_text(text)
    run = subprocess.run([sys.executable, "-m", "pytest", "-v", "-p", "no:cacheprovider", "-n", "2", "--dist",
                          "loadgroup", str(tmp_path)], capture_output=True, text=True, timeout=600, cwd=tmp_path,
                         stdin=subprocess.DEVNULL)
    assert run.returncode == 0, run.stdout + run.stderr
    workers = collections.defaultdict(set)
    for worker, test, case in re.findall(r"\[(gw\d+)\].* PASSED \S*::(test_\w+)\[([a-z]*)", run.stdout):
        workers[test, case].add(worker)
    assert sorted(workers) == [("test_file_wide", ""), ("test_mixed", "free"), ("test_mixed", "marked")], run.stdout
    assert len(workers["test_file_wide", ""]) == 1, run.stdout
    assert len(workers["test_mixed", "marked"]) == 1, run.stdout
    assert len(workers["test_mixed", "free"]) == 2, run.stdout
