"""Running the suite on several CPUs (pytest-xdist, `--dist loadgroup`): the
tests of a group run one after another on one worker, the others wherever a
worker is free. And garbage of earlier tests is collected before a test starts
its first thread."""

import gc
import threading

import pytest

GROUPS = {
    # How soon calls answer Ctrl-C, and what a call does beside another thread:
    # they time calls of a good fraction of a second and run children that
    # build gigabytes, and never load one another.
    "test_signal_watch.py": "ctrl-c",
    "test_long_loops.py": "ctrl-c",
    "test_synthesis_interrupts.py": "ctrl-c",
    # One mypy run for the module, not one on each worker its tests reach.
    "test_typing.py": "mypy",
}


@pytest.hookimpl(optionalhook=True)  # a hook of pytest-xdist, which a run without it does not know
def pytest_xdist_make_scheduler(config, log):
    """With `--dist loadgroup`, the scheduler that keeps each group on one worker. pytest-xdist's own groups
    tests by a suffix it gives their node ids, which pytest 9.2 no longer reads back, so that every test went to
    whichever worker was free."""
    if config.getvalue("dist") != "loadgroup":
        return None
    from xdist.scheduler import LoadScopeScheduling

    class GroupScheduling(LoadScopeScheduling):
        # The larger groups are handed out first (the scheduler orders them by
        # their number of tests), then the other tests one by one.
        def _split_scope(self, nodeid):
            return GROUPS.get(nodeid.split("::", 1)[0].rsplit("/", 1)[-1], nodeid)

    return GroupScheduling(config, log)


# A thread-bound object (a Structure, a material provider) refuses to be
# released on a thread other than the one that made it. Garbage of earlier
# tests held in reference cycles is released wherever the collector next runs,
# and a new thread allocates enough as it starts to run it there: which tests
# ran before depends on how the tests are shared out among the workers. The
# first thread a test starts collects it first, on the starting thread; later
# ones start at once, so that threads meant to race still do.
_start = threading.Thread.start
_collect_before_a_start = [True]


def _start_after_collecting(self):
    if _collect_before_a_start[0]:
        _collect_before_a_start[0] = False
        gc.collect()
    _start(self)


threading.Thread.start = _start_after_collecting


def pytest_runtest_setup(item):
    _collect_before_a_start[0] = True
