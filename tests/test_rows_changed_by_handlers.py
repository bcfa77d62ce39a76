"""Rows a signal handler changes while a read takes them are read as they were or as they became.

A read of a model's parameters polls for Ctrl-C as it goes, and a poll runs the pending signal handlers,
which may change the rows being read: replace their items (the old ones freed), shorten them or empty
them. Each row read must then be the row as it stood before the change or after it, never an item of
freed memory (another row's number, a crash). Each case runs in a child interpreter, with a 2 ms CPU
timer whose handler changes every row of the table, or a thread that changes them without end."""

import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="a CPU timer's signal")

CHILD = """
import collections, signal, sys, threading
import numpy as np
from orvenna._orvenna import _structure as st

kind, change, by = sys.argv[1], sys.argv[2], sys.argv[3]
N = 100_000

class ListRow(list):
    pass

class TupleRow(tuple):
    pass

make = {"list": list, "tuple": tuple, "deque": collections.deque, "list subclass": ListRow,
        "tuple subclass": TupleRow}[kind]
original = [[i + 0.125, i + 0.25, i + 0.375] for i in range(N)]
changed = {"replace": [[i + 0.125, i + 1e6 + 0.5, i + 0.375] for i in range(N)],
           "shorten": [[i + 0.125, i + 0.25] for i in range(N)],
           "clear": [[] for i in range(N)]}[change]
table = [make(r) for r in original]
mutable = kind not in ("tuple", "tuple subclass")

def change_all():
    for i in range(N):
        if not mutable:  # a row that cannot change is replaced in the table
            table[i] = make(changed[i])
        elif change == "replace":
            table[i][1] = i + 1e6 + 0.5  # the old float is freed
        elif change == "shorten":
            while len(table[i]) > 2:
                table[i].pop()
        else:
            table[i].clear()

def handler(*_):
    change_all()
    signal.setitimer(signal.ITIMER_PROF, 0.002)  # again, once this one is done

stop = threading.Event()
def changer():
    while not stop.is_set():
        change_all()

if by == "handler":
    signal.signal(signal.SIGPROF, handler)
    signal.setitimer(signal.ITIMER_PROF, 0.002)
else:
    # A read that fails holding 300,000 rows leaves them to the interpreter
    # lane: a backlog the next read meets.
    try:
        st.DictProvider({"B": {"model": "TaucLorentz", "params": {
            "Eg": 3.0, "osc": [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(300_000)], "bad": object()}}},
            np.array([500.0]))
    except ValueError:
        pass
    thread = threading.Thread(target=changer)
    thread.start()
try:
    p = st.DictProvider({"H": {"model": "Konstant", "params": {"n": 1.5, "x": table}}}, np.array([500.0]))
    out = p.export_entry("H")["params"]["x"]
finally:
    signal.setitimer(signal.ITIMER_PROF, 0)
    signal.signal(signal.SIGPROF, signal.SIG_IGN)
    stop.set()
    if by == "thread":
        thread.join()
wrong = [(i, r) for i, r in enumerate(out) if r != original[i] and r != changed[i]]
print(len(out), len(wrong), sum(r == changed[i] for i, r in enumerate(out)), wrong[:3], flush=True)
"""

KINDS = ["list", "tuple", "deque", "list subclass", "tuple subclass"]
CHANGES = ["replace", "shorten", "clear"]


@pytest.mark.parametrize("by", ["handler", "thread"])
@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("kind", KINDS)
def test_a_row_changed_at_a_poll_reads_as_it_was_or_as_it_became(kind, change, by):
    """100,000 rows of three floats, each row a list, tuple, deque or subclass, changed by a signal handler
    that runs at the read's polls: every row read is its value before or after the change. When a plain
    row's items were taken borrowed and converted after the poll, a handler replacing them made rows read
    another row's number (13 and 34 of 100,000 in five reads), and one shortening them read freed memory.
    The same changes made by another thread without end, a backlog of 300,000 references waiting on the
    interpreter lane: the read keeps the interpreter lock from its start to its answer, so the thread changes rows only before or after it (when polls let go of the lock for
    the lane's turns, such a thread made reads crash or read freed numbers)."""
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), kind, change, by], capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    n, wrong, *_ = proc.stdout.split(maxsplit=2)
    assert int(n) == 100_000 and int(wrong) == 0, proc.stdout
