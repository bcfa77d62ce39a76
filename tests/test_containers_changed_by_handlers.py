"""Containers a signal handler changes while a read lists them are read as they were or as they became.

A read of Python values polls for Ctrl-C as it goes, and a poll runs the pending signal handlers, which may
change the caller's containers: a dict of a model's parameters, the outer list of a model's rows, the dict of
materials a provider reads. Each read must give the container as it stood before the change or after it, never
part of each, never an item past its end, never a crash. Each case runs in a child interpreter whose handler,
fired by a timer on the CPU time, makes the change at its first run within a read; the child reads again and
again until enough changes came while a read was under way, and prints what each read gave."""

import json
import subprocess
import sys
import textwrap

import pytest

from child_process import THREAD_TIMER

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="a CPU timer's signal")


def run_child(code, *args):
    """What the child printed, as JSON, once it has ended well."""
    proc = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True,
                          timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout)


# Child code after its `change_now()`: a CPU timer every 2 ms whose handler
# makes the change once a read (`changed`), at its first run while `reading`;
# settle() is a call before each read, where what is pending runs.
CHANGE_AT_A_POLL = """
reading = changed = False
def handler(*_):
    global changed
    if reading and not changed:
        changed = True
        change_now()
    signal.setitimer(signal.ITIMER_PROF, 0.002)

def settle():
    pass  # a call: what is pending runs here, before the read is under way

signal.signal(signal.SIGPROF, handler)
signal.setitimer(signal.ITIMER_PROF, 0.002)
"""


# A dict of 100,000 entries in a model's parameters, read by a DictProvider,
# which the count lists whole before it polls and the conversion reads from
# that listing. The handler replaces its entries (the same keys, in place),
# grows it, halves it or empties it, at its first run within a read. "listed":
# the read is refused by the count, which meets a masked value before any
# conversion (a read of a few milliseconds, most of it spent listing and
# counting the dict): the dict before the change has it last, the dict after
# it first (or none, emptied), and a listing of the entries before the change
# up to some point and of those after it from there holds none, which would
# be read whole. "converted": plain numbers, read whole, so that most changes
# come while the dict's values are converted. A read that took the dict
# before the change reads it as before: those count as changes within a read.
DICT_CHILD = """
import json, signal, sys
import numpy as np
from orvenna._orvenna import _structure as st

change, stage, wanted = sys.argv[1], sys.argv[2], int(sys.argv[3])
N = 100_000
keys = ["k%d" % i for i in range(N)]
masked = np.ma.array([0.5, 1.5], mask=[False, True])
if stage == "listed":
    before = dict(zip(keys, range(N)))
    before[keys[-1]] = masked
    after = {k: i + 0.5 for i, k in enumerate(keys)}
    after[keys[0]] = masked
else:
    before = {k: i + 0.25 for i, k in enumerate(keys)}
    after = {k: i + 0.75 for i, k in enumerate(keys)}
after = {"replaced": after, "grown": {**after, **{"g%d" % i: -i for i in range(N // 2)}},
         "shrunk": dict(list(after.items())[:N // 2]), "emptied": {}}[change]
d = {}

def read():
    try:
        p = st.DictProvider({"H": {"model": "Konstant", "params": {"n": 1.5, "x": d}}}, np.array([500.0]))
    except ValueError as e:
        return str(e)
    except BaseException as e:  # the internal error of a dict whose size changed while walked
        if type(e).__name__ != "InternalError":
            raise
        return INTERNAL
    return p.export_entry("H")["params"]["x"]
INTERNAL = "internal error"

def as_read(state):
    # What a read of the dict as it stood gives: the refusal of its first masked value, or the dict.
    refused = [k for k, v in state.items() if v is masked]
    return "material 'H', params['x']['%s']: masked array" % refused[0] if refused else state

def which(out):
    if out == INTERNAL:
        return "internal error"
    for word, state in (("before", before), ("after", after)):
        want = as_read(state)
        if out.startswith(want) if isinstance(out, str) and isinstance(want, str) else out == want:
            return word
    return out[:300] if isinstance(out, str) else "neither: %d entries" % len(out)

def change_now():
    if change == "replaced":
        d.update(after)
    else:
        d.clear()
        d.update(after)

""" + CHANGE_AT_A_POLL + """inside, reads, outcomes = 0, 0, {}
while inside < wanted and reads < 5000:
    d.clear()
    d.update(before)
    changed = False
    settle()
    reading = True
    out = read()
    reading = False
    word = which(out)
    inside += changed and word == "before"
    reads += 1
    outcomes[word] = outcomes.get(word, 0) + 1
signal.signal(signal.SIGPROF, signal.SIG_IGN)
signal.setitimer(signal.ITIMER_PROF, 0)
print(json.dumps({"inside": inside, "reads": reads, "outcomes": outcomes}), flush=True)
"""


@pytest.mark.parametrize("stage, wanted", [pytest.param("listed", 20, id="while listed"),
                                           pytest.param("converted", 5, id="while converted")])
@pytest.mark.parametrize("change", ["replaced", "grown", "shrunk", "emptied"])
def test_a_dict_changed_at_a_poll_reads_as_it_was_or_as_it_became(change, stage, wanted):
    """A dict of 100,000 entries in a model's parameters, whose entries a signal handler replaces, adds to,
    halves or empties while the dict is read: each read gives the dict as it stood before the change or after
    it. Listed across polls (its entries taken with PyDict_Next from the live dict, a poll every 4,096 of
    them), each change failed "while listed" in 10 runs of 10, 25 to 78 of some 150 reads giving entries of
    both. The conversion reads the entries listed; a dict whose size a handler changed while its values were
    converted ends the call with the internal error, as one whose values' own conversion changed it does, and
    is never read as a mixture. Reads until `wanted` changes came within a read (a second or two)."""
    result = run_child(textwrap.dedent(DICT_CHILD), change, stage, wanted)
    # The conversion walks the entries listed, and a dict whose size changed
    # meanwhile ends the call with the internal error, as its own values'
    # conversion changing it would.
    allowed = {"before", "after"} | ({"internal error"} if stage == "converted" and change != "replaced" else set())
    assert set(result["outcomes"]) <= allowed, result
    assert result["inside"] >= wanted, result


# The outer list of 300,000 oscillator rows of a model read by a DictProvider,
# which the count lists in pieces, looking between them for a SIGINT, here
# sent by a timer on the main thread's CPU clock every millisecond (a clock
# tick, in effect). The handler acts at its first run that finds the list being
# listed (its first row held by the reading, its last not yet): it halves the
# list, empties it, or leaves its first row alone. The child reads until the
# handler acted within `wanted` reads, and prints how often it acted and what
# each read gave.
ROWS_CHILD = THREAD_TIMER + """
import json, signal, sys, time
from orvenna._orvenna import _structure as st

change, wanted = sys.argv[1], int(sys.argv[2])
N = 300_000
timer = _thread_timer(time.pthread_getcpuclockid(_thread.get_ident()))

def every(seconds):
    spec = _Itimerspec(interval=_Timespec(0, int(seconds * 1e9)), value=_Timespec(0, int(seconds * 1e9)))
    assert _libc.timer_settime(timer, 0, _ctypes.byref(spec), None) == 0, _ctypes.get_errno()

original = [[4.5, 1e-7 * i, 0.5] for i in range(N)]
after = {"halved": original[:N // 2], "emptied": [], "first row left": original[:1]}[change]
first, last = original[0], original[-1]
rows, counts, acted = [], None, 0

def handler(signum, frame):
    global counts, acted
    if counts and sys.getrefcount(first) > counts[0] and sys.getrefcount(last) == counts[1]:
        counts = None
        acted += 1
        if change == "halved":
            del rows[len(rows) // 2:]
        elif change == "emptied":
            rows.clear()
        else:
            del rows[1:]

signal.signal(signal.SIGINT, handler)
every(1e-3)
reads, outcomes = 0, {}
while acted < wanted and reads < 200:
    rows[:] = original
    counts = sys.getrefcount(first), sys.getrefcount(last)
    p = st.DictProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows}}})
    counts = None
    out = p.export_entry("H")["params"]["osc"]
    word = "before" if out == original else "after" if out == after else "neither: %d rows" % len(out)
    reads += 1
    outcomes[word] = outcomes.get(word, 0) + 1
every(0)
signal.signal(signal.SIGINT, signal.SIG_IGN)
print(json.dumps({"acted": acted, "reads": reads, "outcomes": outcomes}), flush=True)
"""


@pytest.mark.parametrize("change", ["halved", "emptied", "first row left"])
def test_a_list_shortened_while_listed_reads_as_it_was_or_as_it_became(change):
    """The outer list of 300,000 rows that a SIGINT handler shortens while the list is listed (it runs between
    two pieces of the listing, which then begins again): each read gives the rows as they stood before or
    after, none past the list's new end. A listing that went on to the length it first had held the NULL that
    PyList_GetItem gives past the end: the child crashed in 10 runs of 10 of each change."""
    result = run_child(ROWS_CHILD, change, 3)
    assert set(result["outcomes"]) <= {"before", "after"}, result
    assert result["acted"] >= 3, result


# A provider reading 60 materials from the caller's dict, each a model with
# 3,000 rows among its parameters (the reading polls within each). The
# handler, at its first run within a read, removes the even ones, replaces the
# odd ones by others (another n and k) and adds one. The materials a provider
# holds are compared, by contains() and get_nk(), with those of providers read
# from the dict as it stood before and after, with no handler.
PROVIDER_CHILD = """
import json, signal, sys
import numpy as np
from orvenna._orvenna import _structure as st

how, wanted = sys.argv[1], int(sys.argv[2])
M, R = 60, 3000
grid = np.array([450.0, 650.0])

def model(i, scale):
    return {"model": "Konstant", "params": {"n": 1.0 + 0.01 * i * scale, "k": 0.001 * scale,
                                            "rows": [[4.5, 1.0 + 1e-6 * r, 0.5] for r in range(R)]}}

names = ["m%d" % i for i in range(M)] + ["added"]
before = {"m%d" % i: model(i, 1.0) for i in range(M)}
after = {"m%d" % i: model(i, 2.0) for i in range(1, M, 2)}
after["added"] = model(M, 3.0)

def provider(mats):
    if how == "SpecProvider":
        return st.SpecProvider(mats, grid)
    if how == "DictProvider.refresh":
        p = st.DictProvider({"old": np.ones(grid.size)}, grid)
        p.refresh(mats, grid)
        return p
    return st.DictProvider(mats, grid)

def held(p):
    return {name: p.get_nk(name, grid).tolist() for name in names if p.contains(name)}

states = {"before": held(provider(before)), "after": held(provider(after))}
mat_dict = {}

def change_now():
    for name in [n for n in mat_dict if n not in after]:
        del mat_dict[name]
    mat_dict.update(after)

""" + CHANGE_AT_A_POLL + """inside, reads, outcomes = 0, 0, {}
while inside < wanted and reads < 200:
    mat_dict.clear()
    mat_dict.update(before)
    changed = False
    settle()
    reading = True
    p = provider(mat_dict)
    reading = False
    got = held(p)
    word = [w for w, state in states.items() if got == state]
    word = word[0] if word else "neither: %d materials" % len(got)
    inside += changed and word == "before"
    reads += 1
    outcomes[word] = outcomes.get(word, 0) + 1
signal.signal(signal.SIGPROF, signal.SIG_IGN)
signal.setitimer(signal.ITIMER_PROF, 0)
print(json.dumps({"inside": inside, "reads": reads, "outcomes": outcomes}), flush=True)
"""


@pytest.mark.parametrize("how", ["DictProvider", "SpecProvider", "DictProvider.refresh"])
def test_a_material_dict_changed_while_a_provider_reads_it(how):
    """A provider reading 60 materials of 3,000 rows each from a dict whose materials a signal handler
    removes, replaces and adds to while they are read: the provider holds the materials as they stood before
    (or after), each name present or absent, and its n and k, as one of the two. Read from the caller's dict at
    each material (its entries walked with PyDict_Next as they were read), each case failed in 10 runs of 10,
    nearly every read holding materials of both. Reads until 10 changes came within a read (a second or two)."""
    result = run_child(textwrap.dedent(PROVIDER_CHILD), how, 10)
    assert set(result["outcomes"]) <= {"before", "after"}, result
    assert result["inside"] >= 10, result
