"""Running the suite on several CPUs (pytest-xdist, `--dist loadgroup`): the
tests of a group (pytest-xdist's `xdist_group` mark) run one after another on
one worker, the others wherever a worker is free, the tests that run for long
handed out first. And the cyclic garbage collector runs on the main thread
alone, between tests."""

import gc

import pytest

# Groups given to whole files. Only tests that would upset one another run as
# a group: each of the Ctrl-C tests takes the reference of its bound from the
# same try and tries again after one that tells nothing, so that it holds
# beside any load, theirs included.
GROUPS = {
    # One mypy run for the module, not one on each worker its tests reach.
    "test_typing.py": "mypy",
    # Children of a few hundred MB and seconds of CPU each, one after another
    # rather than side by side.
    "test_released_after_answer.py": "released_after_answer",
}

# Tests that run for seconds each (children that build large inputs, Ctrl-C
# sent late into calls of a good fraction of a second, runs of pytest or of
# many random draws), by file and the start of their names, the longest
# first: handed out before the rest, so that none of them starts while the
# other workers are running out of tests.
LONG_FIRST = [
    ("test_signal_watch.py", "test_large_expansions_"),
    ("test_resources.py", "test_results_do_not_depend_on_the_workers_"),
    ("test_signal_watch.py", "test_long_calls_"),
    ("test_many_blocks_and_targets.py", "test_many_blocks_and_targets_are_read_"),
    ("test_suite_rules.py", "test_a_group_runs_on_one_worker"),
    ("test_signal_watch.py", "test_interrupt_main_tests_pass_"),
    ("test_materials.py", "test_bruggeman_random_"),
    ("test_materials_kk_accuracy.py", "test_"),
    ("test_signal_watch.py", "test_a_released_call_is_not_slowed_"),
    ("test_resources.py", "test_running_out_of_memory_"),
    ("test_signal_watch.py", "test_ctrl_c_reaches_"),
    ("test_signal_watch.py", "test_a_signal_handler_"),
    ("test_long_loops.py", "test_long_call_answers_ctrl_c"),
    ("test_synthesis_interrupts.py", "test_ctrl_c_interrupts_"),
]


def file_of(item):
    return item.nodeid.split("::", 1)[0].rsplit("/", 1)[-1]


def long_first_rank(item):
    name = item.nodeid.split("::", 1)[-1]
    for rank, (file, start) in enumerate(LONG_FIRST):
        if file_of(item) == file and name.startswith(start):
            return rank
    return len(LONG_FIRST)


def pytest_collection_modifyitems(config, items):
    for item in items:
        group = GROUPS.get(file_of(item))
        if group is not None:
            item.add_marker(pytest.mark.xdist_group(group))
    # pytest-xdist hands out the groups first (the larger first), then the
    # other tests in the order they have here.
    items.sort(key=long_first_rank)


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
