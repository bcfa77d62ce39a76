"""Running the suite on several CPUs (pytest-xdist, `--dist loadgroup`): the
tests of a group run one after another on one worker, the others wherever a
worker is free. And the cyclic garbage collector runs on the main thread
alone, between tests."""

import gc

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
# released on a thread other than the one that made it. Garbage held in
# reference cycles is released wherever the collector runs, which left alone
# is whichever thread allocates when it is due: a thread a later test starts,
# or the thread on which a pytest-xdist worker receives its next tests. So the
# collector runs on the main thread alone, between tests: the young
# generations after each test, every generation after every 50th.
FULL_COLLECTION_EVERY = 50
_tests_since_full_collection = [0]


def pytest_configure(config):
    gc.disable()


def pytest_unconfigure(config):
    gc.enable()


@pytest.hookimpl(wrapper=True)
def pytest_runtest_teardown(item, nextitem):
    try:
        return (yield)
    finally:
        _tests_since_full_collection[0] += 1
        if _tests_since_full_collection[0] >= FULL_COLLECTION_EVERY:
            _tests_since_full_collection[0] = 0
            gc.collect()
        else:
            gc.collect(1)
