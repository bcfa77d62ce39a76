"""Running the suite on several CPUs (pytest-xdist, `--dist loadgroup`): the
tests of a group run one after another on one worker, the others wherever a
worker is free."""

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


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(config, items):
    if not config.pluginmanager.hasplugin("xdist"):
        return
    for item in items:
        if item.path.name in GROUPS:
            item.add_marker(pytest.mark.xdist_group(GROUPS[item.path.name]))
