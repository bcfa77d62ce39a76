"""Chains of many blocks and target sets of many targets: an architect loaded
from a program document, an architect grown one `add_structure` at a time,
and `compile_merit_spec`.

Each is one pass over its blocks or targets: the length of a chain is summed
per distinct structure, the loader keeps it as it appends, and compilation
finds each target's frame among the frames of its own texts, angle and
length. Results are those of the chain or set built in small steps (the
counts against sums taken here, the messages spelt out).

The sizes of the child-process cases load in about a second and answer
Ctrl-C as they go; counting every block again per block (or searching every
frame per target) takes minutes on them, which the children's 60 s bound
catches with room for a loaded one-CPU machine.
"""

import json
import os

import numpy as np
import pytest

from child_process import CALLED_ON_REQUEST, IN_USE, RECLAIM_SETTLED, late_ctrl_c_answers, line, python_child
from timing_report import each_within, one_within, within

from orvenna._orvenna import _smatrix as sm
from orvenna._orvenna import _structure as st

WL = np.linspace(400.0, 800.0, 5)
MATERIALS = [{"name": "H", "model": "Konstant", "params": {"n": 2.3}},
             {"name": "L", "model": "Konstant", "params": {"n": 1.46}}]
LIMIT = 1_000_000  # logical layers a chain may lay down


def layers(n, first=10.0):
    return [["HL"[k % 2], first + k] for k in range(n)]


def program(structures, blocks):
    return json.dumps({"kind": "program", "schema_version": 1, "sections": {
        "materials": MATERIALS, "structures": structures, "architect": {"blocks": blocks}}})


def too_long(total):
    return (f"Orvenna_Architect: the chain would lay down {total} logical layers, more than the {LIMIT} allowed; "
            "lower the repeat counts.")


# ---- a loaded chain ----

def test_a_loaded_chain_of_many_blocks_is_the_chain_added_block_by_block():
    rng = np.random.default_rng(3)
    sizes = [0, 1, 3, 7]
    structures = [{"label": f"s{j}", "layers": layers(n)} for j, n in enumerate(sizes)]
    blocks = [{"structure": f"s{int(j)}", "repeat_count": int(r), "inverted": bool(i), "kind": int(k),
               "label": f"b{n}"}
              for n, (j, r, i, k) in enumerate(zip(rng.integers(0, 4, 3000), rng.integers(1, 4, 3000),
                                                   rng.random(3000) < 0.3, rng.integers(0, 2, 3000)))]
    loaded = st.load_program(program(structures, blocks), WL)
    a = loaded["architect"]
    assert a.global_layer_count() == sum(sizes[int(b["structure"][1:])] * b["repeat_count"] for b in blocks)
    by_hand = st.Architect()
    for b in blocks:
        by_hand.add_structure(loaded["structures"][b["structure"]], inverted=b["inverted"], repeat=b["repeat_count"],
                              label=b["label"], kind=b["kind"])
    assert a.blocks_info() == by_hand.blocks_info()
    assert a.get_state() == by_hand.get_state()
    assert [b[0] for b in a.blocks_info()] == [loaded["structures"][b["structure"]].core_id() for b in blocks]


@pytest.mark.parametrize("sizes, repeats, total", [
    # 999,990 layers, then a block of 11: the limit is passed by one.
    ([9, 11], [111110, 1], LIMIT + 1),
    # An empty structure repeated without end lays down nothing; the next block counts.
    ([0, 2], [2**63 - 1, LIMIT // 2 + 1], LIMIT + 2),
], ids=["by-one", "after-an-empty-structure"])
def test_a_loaded_chain_is_refused_at_the_block_that_passes_the_layer_limit(sizes, repeats, total):
    structures = [{"label": f"s{j}", "layers": layers(n)} for j, n in enumerate(sizes)]
    blocks = [{"structure": f"s{j}", "repeat_count": r} for j, r in enumerate(repeats)]
    with pytest.raises(ValueError) as e:
        st.load_program(program(structures, blocks), WL)
    assert str(e.value) == too_long(total)
    # One block less loads.
    assert st.load_program(program(structures, blocks[:-1]), WL)["architect"].global_layer_count() == total - (
        sizes[-1] * repeats[-1])


# ---- a chain grown one block at a time ----

def test_the_layer_limit_counts_shared_structures_as_they_stand_now():
    """The chain's length sums each distinct structure's layers, read at the time, times the repeat counts of
    its blocks: an edit through the structure itself, through the chain or through a clone is seen at once."""
    film = lambda t=10.0: st.Layer(t, "H")
    s, t = st.Structure([film(), film()]), st.Structure([film()])
    a = st.Architect()
    a.add_structure(s, repeat=200000)
    a.add_structure(t, repeat=100000)
    a.add_structure(s, repeat=99999)
    assert a.global_layer_count() == 2 * 299999 + 100000
    s.append_layer(film())  # 3 layers x 299,999 repetitions
    assert a.global_layer_count() == 3 * 299999 + 100000
    with pytest.raises(ValueError) as e:
        a.add_structure(t, repeat=4)
    assert str(e.value) == too_long(3 * 299999 + 100000 + 4)
    a.add_structure(t)
    assert a.global_layer_count() == LIMIT - 2
    # The third block gets a structure of its own: its repetitions leave s's count.
    a.clone_structure(2)
    s.append_layer(film())  # unchecked, as any edit of the structure itself
    assert a.global_layer_count() == 4 * 200000 + 100000 + 3 * 99999 + 1
    a.remove_layer_at_global(0)
    assert a.global_layer_count() == LIMIT - 2
    with pytest.raises(ValueError) as e:
        a.insert_layer_at_global(0, film())
    assert str(e.value) == too_long(LIMIT - 2 + 200000)
    a.remove_layer_at_global(700000)  # the clone's first layer: 99,999 fewer
    assert a.global_layer_count() == LIMIT - 2 - 99999
    a.insert_layer_at_global(700000, film())
    assert a.global_layer_count() == LIMIT - 2
    assert st.Architect.from_state(a.get_state()).global_layer_count() == a.global_layer_count()


# ---- target sets ----

def spectral(wavelengths, angle=0.0, spectral="R", polarization="s"):
    n = len(wavelengths)
    return {"wavelengths": list(wavelengths), "values": [0.5] * n, "tolerances": [0.01] * n, "angle": angle,
            "polarization": polarization, "spectral": spectral}


def test_each_of_many_alike_targets_is_scored_on_its_own_points():
    """Thousands of targets on one key and one length of grid: each keeps its wavelengths and values, in order."""
    rng = np.random.default_rng(8)
    targets = []
    for i in range(3000):
        t = spectral(400.0 + np.sort(rng.choice(400, 4, replace=False)).astype(float), angle=[0.0, -0.0, 30.0][i % 3])
        t["values"] = rng.uniform(0.1, 0.9, 4).tolist()
        targets.append(t)
    spec = sm.compile_merit_spec(json.dumps({"spectral": targets}))
    wl = np.arange(380.0, 820.0, 1.0)
    sim = sm.SimCurves(np.array([0.0, 30.0]), wl)
    curve = rng.uniform(0.0, 1.0, (2, wl.size))
    sim.set_curve("Rs", curve.ravel())
    # The residual of a point: (curve - value) / mean(values) / tolerance (linear normalisation), the targets of
    # each key together, keys (0, -0 and 30 degrees) in order of first use.
    expected = {}
    for t in targets:
        v = np.asarray(t["values"])
        row = curve[0 if t["angle"] == 0.0 else 1]
        expected.setdefault(np.float64(t["angle"]).tobytes(), []).append(
            (row[np.searchsorted(wl, t["wavelengths"])] - v) / v.mean() / 0.01)
    assert len(expected) == 3
    np.testing.assert_allclose(spec.residuals(sim), np.concatenate(sum(expected.values(), [])), rtol=1e-12)


def angular(angles, wavelength=550.0):
    n = len(angles)
    return {"wavelength": wavelength, "angles": list(angles), "values": [0.5] * n, "tolerances": [0.01] * n,
            "polarization": "s", "spectral": "R"}


def test_a_target_whose_own_frame_it_cannot_match_takes_the_first_untaken_frame_that_it_matches():
    """An angular target that names one angle twice stores one point (one key), so its own frame is a point
    short of it: it takes the first frame, in order of the targets, that no target before it took and whose
    wavelength and angles are close to its own. Here each alike target's wavelength is close to the next one's,
    so each takes the next one's frame, and the last finds none."""
    k = 2000
    alike = [angular([10.0, 10.0 + 1e-6 * i], wavelength=550.0 + i / 1024) for i in range(1, k + 1)]
    assert sm.compile_merit_spec(json.dumps({"angular": alike})).n_residuals() == 2 * k
    with pytest.raises(ValueError) as e:
        sm.compile_merit_spec(json.dumps({"angular": [angular([10.0, 10.0])] + alike}))
    assert str(e.value) == ('compile_merit_spec: no exported entries match an angular target (spectral="R", '
                            f'polarization="s", wavelength={550.0 + k / 1024!r}).')


# ---- sizes that take minutes when every block or frame is searched again ----

CHILD = """
import json, sys, time
import numpy as np
from orvenna._orvenna import _smatrix as sm
from orvenna._orvenna import _structure as st

kind = sys.argv[1]
N = 1000000
if kind == "load_program":
    materials = [{"name": "H", "model": "Konstant", "params": {"n": 2.3}}]
    structures = [{"label": "a", "layers": [["H", 10.0]]}, {"label": "b", "layers": []}]
    text = json.dumps({"kind": "program", "schema_version": 1, "sections": {
        "materials": materials, "structures": structures,
        "architect": {"blocks": [{"structure": "ab"[i % 2]} for i in range(N)]}}})
    call = lambda: st.load_program(text, np.array([500.0]))
elif kind.startswith("load_architect_section"):
    # The same chain given as Python values: converted, then laid down. On
    # one CPU (one of those the child may run on) the converted tree is
    # freed before the load answers, in the last sixth or so of its CPU time.
    if kind.endswith("-one-cpu"):
        import os, random
        os.sched_setaffinity(0, {random.choice(sorted(os.sched_getaffinity(0)))})
    payload = {"blocks": [{"structure": "ab"[i % 2]} for i in range(N)]}
    structures = {"a": st.Structure([st.Layer(10.0, "H")]), "b": st.Structure([])}
    call = lambda: st.load_architect_section(payload, structures)
elif kind == "compile_merit_spec":
    text = json.dumps({"spectral": [{"wavelengths": [400.0 + i % 7, 500.0], "values": [0.5, 0.4],
                                     "tolerances": [0.01, 0.01], "angle": 0.0, "polarization": "s",
                                     "spectral": "R"} for i in range(N // 10)]})
    call = lambda: sm.compile_merit_spec(text)
    # The first exception a process unwinds through the extension reads its
    # unwind tables for the first time (milliseconds, more beside other
    # processes): a refused compilation unwinds once before the Ctrl-C's do.
    try:
        sm.compile_merit_spec(text[:-2] + ', {"spectral": "R"}]}')
    except ValueError:
        pass
    else:
        raise AssertionError("compiled")
elif kind == "add_structure":
    s, a = st.Structure([st.Layer(10.0, "H")]), st.Architect()
    def call():
        for _ in range(N // 2):
            a.add_structure(s)
elif kind.startswith("add_structure-"):
    distinct = [st.Structure([st.Layer(10.0, "H")]) for _ in range(N // 5)]
    written = kind == "add_structure-written"  # each structure written after it is added
    def call():
        a = st.Architect()
        for s in distinct:
            a.add_structure(s)
            if written:
                s.append_layer(st.Layer(20.0, "L"))
        assert a.global_layer_count() == (1 + written) * len(distinct)
elif kind == "validate":
    a = st.Architect(materials=st.DictProvider({}))
    a.add_structure(st.Structure([st.Layer(10.0, f"M{i % 7}") for i in range(N // 2)]), kind=1)
    def call():
        assert len(a.validate()) == N // 2 + 2
else:
    from orvenna._orvenna import _spectralweave as sw
    grids = [np.array([400.0 + i, 400.5 + i]) for i in range(N // 2)]
    full = np.arange(400.0, 400.0 + N // 2, 0.5)
    def call():
        w = sw.OpticalWeaver()
        for g in grids:
            w.set_data((0.0, "R", "s"), np.ones(2), g)
        assert w.unweave((0.0, "T", "s"), full, np.zeros(full.size)) == N // 2
        assert len(w.frames_for_key((0.0, "T", "s"))) == len(w.frames_for_key((0.0, "R", "s"))) == N // 2
call()
print("ready", flush=True)
if kind.startswith("add_structure") or kind == "unweave":
    sys.exit(0)
# The call's CPU time on this (the main) thread once the process has first
# used its memory (when the first Ctrl-C is sent; the bounds take their
# reference from the call it stops).
c0 = time.thread_time()
call()
print("timed", time.thread_time() - c0, flush=True)
""" + CALLED_ON_REQUEST
# The first Ctrl-C comes at this share of the timed call's CPU time (later
# ones, after a call that returned first, at a smaller share of that call's).
SEND_AT = 0.4
# Of the CPU time the call had run on the child's main thread when the signal
# was due, the share within which it is answered, counted on the same clock
# from then to the except clause (a call sent Ctrl-C at 0.4 of its time,
# unanswered, would answer at its end, 1.5 times that later; the loops ask the
# poll, and the freeing of what was built and, after a validation's checks,
# the list of issues are short). The seconds it took, which the machine's load
# stretches for the child and for the parent watching it, are reported, not
# judged.
ANSWER_WITHIN = 0.75
# Calls made until one is answered within the bound: a signal that comes late
# (TIMER_LATE) only adds to the CPU time counted to see it.
TRIES = 4
# A load of a million blocks is also sent Ctrl-C late, among the last blocks
# (where the chain built is largest and the load's end is near).
LOAD_SEND_AT = (SEND_AT, 0.8)
# On one CPU, also while the converted tree is freed (the last sixth or so of
# the load's CPU time).
ONE_CPU_SEND_AT = (SEND_AT, 0.8, 0.9)
# Of the CPU time the load had run on the calling thread when Ctrl-C was sent,
# the share it may take from the signal to the answer, and from the poll that
# saw it to the answer. The blocks stay in the text until each is read, so no
# tree of millions of nodes is freed, and the chain laid down so far is freed
# after the answer. When the document's tree was freed before the answer these
# took 0.12 to 0.6 of it (a Ctrl-C during the teardown that ended every load
# was seen only after it) and 0.016 to 0.5.
LOAD_CPU_SHARE = 0.075
LOAD_ANSWER_CPU_SHARE = 0.0125
# The same chain given as Python values: its conversion answers Ctrl-C too
# (unpolled, it was seen only once the chain was laid down, a second of CPU
# later), and what it converted is freed after the answer. The process's
# first answer takes some 5 ms more in unwinding the conversion's nested
# frames for the first time: measured within 0.034 and 0.016 of it.
SECTION_CPU_SHARE = 0.15
SECTION_ANSWER_CPU_SHARE = 0.1
# A compilation cut short leaves the targets it read and the store it built
# to be freed after the answer: from the poll to the answer, 0.1 to 0.2 ms
# of CPU of the some 64 ms the call had run (a share of 0.002 to 0.003; when
# they were freed first, 5 to 17 ms, 0.08 and more). At 0.01 the bound failed
# once in a few full runs of the suite on eight workers, where the answer's
# unwinding and exception met pages other processes had taken.
COMPILE_ANSWER_CPU_SHARE = 0.03


@pytest.mark.parametrize("call", ["load_program", "load_architect_section", "load_architect_section-one-cpu",
                                  "compile_merit_spec", "add_structure",
                                  "add_structure-distinct", "add_structure-written", "validate", "unweave"])
def test_many_blocks_and_targets_are_read_in_one_pass_and_answer_ctrl_c(call):
    """A million blocks load (from a document or as Python values), 100,000 targets compile, 500,000 blocks of
    one structure or 200,000 of as many structures are added one by one (also with each structure written after
    it is added), an architect's 500,000 distinct issues are listed once each, and a curve is stored in 500,000
    frames one by one and spread over all of them in one call, in about a second each (in many minutes when
    every block, issue or frame is looked at again per block, issue or frame), and a Ctrl-C during a load,
    compilation or validation is answered before its end; the loops ask the poll every few thousand blocks or target points
    (tests/native/test_interrupt.cpp). A load answers Ctrl-C, early or late, without first freeing what it read
    or built: its blocks are read from the text one at a time (freeing the tree of a million blocks' document
    took about a third of the load's time, before the answer and unpolled at the end of every load), and the
    chain laid down so far is freed after the answer; a compilation frees the targets it read and the store it
    built after its answer too. On one CPU a load of Python values frees its converted tree before it answers,
    asking the poll as it goes: a Ctrl-C then is answered as promptly."""
    answers = []
    with python_child(CHILD, call, stderr=True, stdin=True) as proc:
        # A first call and then a timed one; on a loaded machine the first
        # call (with the imports) took up to half a minute.
        assert line(proc, 120) == ["ready"]
        if call.startswith("add_structure") or call == "unweave":
            return
        word, natural = line(proc, 120)
        assert word == "timed"
        shares = LOAD_SEND_AT if call.startswith("load_") else (SEND_AT,)
        for share in ONE_CPU_SEND_AT if call.endswith("-one-cpu") else shares:
            for a in late_ctrl_c_answers(proc, float(natural), share, TRIES):
                answers.append((a.seeing + a.answering, ANSWER_WITHIN * a.ran_cpu, a.seeing / a.ran_cpu,
                                a.answering / a.ran_cpu, a.answer))
                if answers[-1][0] < answers[-1][1]:
                    break
        _, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, err
    assert answers, f"each of {TRIES} calls had returned before Ctrl-C came"
    assert one_within((cpu, bound) for cpu, bound, *_ in answers), answers
    if call.startswith("load_"):
        program = call == "load_program"
        bound = LOAD_CPU_SHARE if program else SECTION_CPU_SHARE
        assert each_within((seeing + answering, bound) for _, _, seeing, answering, _ in answers), answers
        bound = LOAD_ANSWER_CPU_SHARE if program else SECTION_ANSWER_CPU_SHARE
        assert each_within((answering, bound) for _, _, _, answering, _ in answers), answers
    if call == "compile_merit_spec":
        assert each_within((answering, COMPILE_ANSWER_CPU_SHARE) for _, _, _, answering, _ in answers), answers


# A child loading a program of a million blocks, stopped by a KeyboardInterrupt
# that an alarm handler every two milliseconds raises (from the load's polls)
# once the load has run three quarters of the CPU time a whole load takes:
# among the last blocks, with the chain laid down so far and the room made
# for the rest (some 80 MB) held. A load that returns first (a loaded machine
# may have slowed the loads timed) is made again, stopped at 0.7 times the
# share. Each load begins once the reclaim threads sleep. It prints the bytes
# the C allocator holds beyond what it held before, first thing in the except
# clause, and, once the reclaim threads sleep again, what is then held.
STOPPED_LOAD_CHILD = """
import json, signal, time
import numpy as np
from orvenna._orvenna import _structure as st
""" + IN_USE + RECLAIM_SETTLED + """text = json.dumps({"kind": "program", "schema_version": 1, "sections": {
    "materials": [{"name": "H", "model": "Konstant", "params": {"n": 2.3}}],
    "structures": [{"label": "a", "layers": [["H", 10.0]]}, {"label": "b", "layers": []}],
    "architect": {"blocks": [{"structure": "ab"[i % 2]} for i in range(1000000)]}}})
wl = np.array([500.0])
# The load's CPU time, the least of three: the first load also faults in its
# pages, which later ones find freed and warm.
whole = 1e9
for _ in range(3):
    reclaim_settled()
    c0 = time.thread_time()
    st.load_program(text, wl)
    whole = min(whole, time.thread_time() - c0)
armed, raised, share = False, None, 0.75
def handler(signum, frame):
    global armed, raised
    if armed and time.thread_time() - c0 > share * whole:
        armed = False  # once
        raised = time.thread_time()
        raise KeyboardInterrupt
signal.signal(signal.SIGALRM, handler)
held = answering = None
for _ in range(4):
    reclaim_settled()
    start = in_use()
    signal.setitimer(signal.ITIMER_REAL, 2e-3, 2e-3)
    try:
        c0, armed = time.thread_time(), True
        st.load_program(text, wl)
        armed = False
        share *= 0.7
    except KeyboardInterrupt:
        # first thing after the answer, as a share of the CPU the stopped
        # load itself ran: a reference from this very load
        answering = (time.thread_time() - raised) / (raised - c0)
        m = mallinfo2()
        held = m.uordblks + m.hblkhd - start
        break
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
reclaim_settled()
print(held, in_use() - start, answering, flush=True)
"""


@pytest.mark.skipif(os.environ.get("ORVENNA_SANITIZERS", "") != "",
                    reason="the sanitizers' allocator keeps the C allocator's counts")
def test_a_load_stopped_among_a_million_blocks_frees_the_chain_after_keyboard_interrupt():
    """A load stopped among a million blocks raises KeyboardInterrupt with the chain laid down so far (and the
    room made for the rest: some 80 MB) still unfreed by the calling thread, which spends at most 0.005 of the
    stopped load's CPU time from the raise to the except clause (0.00013-0.00018 measured; some hundredths when
    the holder is freed there):
    the reclaim thread frees it after the answer, and while the main thread sleeps the C allocator comes back to
    what it held before the load (within a MB) by the time the reclaim threads sleep."""
    with python_child(STOPPED_LOAD_CHILD, stderr=True) as proc:
        out, err = proc.communicate(timeout=300)
    assert proc.returncode == 0, err
    held, left, answering = out.split()
    assert held != "None", "each of four loads returned before its share of its CPU time"
    # The calling thread's CPU from the handler's raise to the except clause,
    # as a share of the CPU the load ran before it: freeing the chain and the
    # document there took some hundredths of it. What is held then depends on
    # how far the reclaim thread has got, which load may change.
    assert within(float(answering), 0.005), (answering, held)
    assert int(left) < 1 << 20, (held, left)
