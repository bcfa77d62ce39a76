"""Resources: large structures and documents under an address-space cap.

Each case runs in a child interpreter whose address space is capped a fixed
amount above what it holds after the imports and the set-up, so a call that
needs the whole of a large expansion or document at once runs out, while one
that works piece by piece fits. The child must end normally (no abort from an
allocation failure escaping a destructor)."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import orvenna
from child_process import IN_USE, RECLAIM_SETTLED

# AddressSanitizer keeps its own books on every allocation (redzones, a
# quarantine of freed blocks) and ends the process when one fails, so a cap
# measures nothing there.
pytestmark = [
    pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status"),
    pytest.mark.skipif("address" in os.environ.get("ORVENNA_SANITIZERS", ""),
                       reason="address-space caps mean nothing under AddressSanitizer"),
]

# The child finds the package under test wherever it runs.
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(orvenna.__file__)))

PRELUDE = textwrap.dedent(
    """
    import json, resource
    import numpy as np
    from orvenna import _structure as st

    def kib(field):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

    def cap(extra_mb):
        limit = kib("VmSize") * 1024 + (extra_mb << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    """
)


def run_capped(body, tmp_path=None):
    code = PRELUDE + textwrap.dedent(body)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([PACKAGE_ROOT, os.environ.get("PYTHONPATH", "")]))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, env=env,
                          cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr[-2000:]
    return proc.stdout.split()


def test_total_sub_layers_counts_a_million_rows_without_holding_them():
    # The rows of 1e6 films on 100 wavelengths take 1.6 GB; the count, which
    # still lists the million logical entries, fits in 900 MB.
    out = run_capped(
        """
        wl = np.linspace(400.0, 800.0, 100)
        provider = st.DictProvider({"H": np.full(100, 2.3 + 0j), "L": np.full(100, 1.46 + 0j)}, wl)
        a = st.Architect(materials=provider)
        a.add_structure(st.Structure([st.Layer(100.0, "H"), st.Layer(150.0, "L")]), repeat=500_000)
        cap(900)
        print(a.total_sub_layers())
        """
    )
    assert out == ["1000000"]


@pytest.mark.parametrize("call, expected", [
    ("s.validate()", ["Nominal expansion produced n < 0 (check provider data / group n_factor)."]),
    ("s.total_sub_layers()", 100_000),
], ids=["validate", "total_sub_layers"])
def test_a_large_structure_is_checked_and_counted_without_holding_its_rows(call, expected):
    # 1e5 films on 2000 wavelengths expand to 3.2 GB of n + ik.
    out = run_capped(
        f"""
        wl = np.linspace(400.0, 800.0, 2000)
        provider = st.DictProvider({{"H": np.full(2000, 2.3 + 0j), "L": np.full(2000, -1.0 + 0j)}}, wl)
        s = st.Structure([st.Layer(100.0, "HL"[i % 2]) for i in range(100_000)], materials=provider)
        cap(300)
        print(json.dumps({call}))
        """
    )
    assert json.loads(" ".join(out)) == expected


def big_program(path, n_layers):
    materials = [{"name": n, "model": "Konstant", "params": {"n": v}}
                 for n, v in (("air", 1.0), ("H", 2.3), ("L", 1.46), ("glass", 1.52))]
    layers = [["air", 0]] + [{"material_code": "HL"[i % 2], "thickness_nm": 100.0 + (i % 1000) * 0.125}
                             for i in range(n_layers)] + [["glass", 0]]
    doc = {"kind": "program", "schema_version": 1,
           "sections": {"materials": materials, "structures": [{"label": "s", "layers": layers}]}}
    path.write_text(json.dumps(doc))


@pytest.mark.parametrize("extra_mb", [10, 25, 45], ids=["cap+10MB", "cap+25MB", "cap+45MB"])
def test_running_out_of_memory_while_loading_is_memory_error(tmp_path, extra_mb):
    """A 25 MB document under a cap it cannot load in: MemoryError, and the process goes on."""
    big_program(tmp_path / "big.json", 500_000)
    small = {"kind": "program", "schema_version": 1,
             "sections": {"materials": [{"name": "H", "model": "Konstant", "params": {"n": 2.3}}]}}
    out = run_capped(
        f"""
        wl = np.linspace(400.0, 800.0, 4)
        text = open("big.json").read()
        cap({extra_mb})
        outcome = []
        for load in (lambda: st.load_program_file("big.json", wl), lambda: st.load_program(text, wl)):
            try:
                load()
                outcome.append("loaded")
            except MemoryError:
                outcome.append("MemoryError")
        # Nothing is left broken: small documents load, odd values are refused.
        assert st.load_program({json.dumps(json.dumps(small))}, wl)["materials"].contains("H")
        d = {{}}
        d["self"] = d
        try:
            st.Group.from_state({{"schema_version": 2, "x": d}})
        except ValueError:
            outcome.append("refused")
        print(*outcome)
        """,
        tmp_path,
    )
    assert out[-1] == "refused"
    assert "MemoryError" in out[:2]


def test_running_out_of_memory_while_converting_is_memory_error():
    out = run_capped(
        """
        value = [[float(i)] * 1000 for i in range(5000)]  # 5e6 numbers: 80 MB converted
        cap(40)
        try:
            st.load_materials_section([{"name": "T", "model": "Konstant", "params": {"n": 1.5, "x": value}}],
                                      np.ones(2))
            print("converted")
        except (MemoryError, ValueError) as e:
            print(type(e).__name__)
        d = {}
        d["self"] = d
        try:
            st.apply_error(1.0, 0, {"x": d})
        except ValueError:
            print("refused")
        """
    )
    assert out == ["MemoryError", "refused"]


@pytest.mark.parametrize("load", ["st.load_program(text, wl)", 'st.load_program_file("big.json", wl)'],
                         ids=["text", "file"])
def test_loading_a_large_document_takes_at_most_six_times_its_text(tmp_path, load):
    """The peak resident memory a load adds, over the text's size (json.loads takes about 5x)."""
    if not os.access("/proc/self/clear_refs", os.W_OK):
        pytest.skip("the peak resident set cannot be reset here")
    big_program(tmp_path / "big.json", 300_000)
    out = run_capped(
        f"""
        wl = np.linspace(400.0, 800.0, 41)
        text = open("big.json").read()
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = kib("VmRSS")
        doc = {load}
        assert len(doc["structures"]["s"]) == 300_002
        print((kib("VmHWM") - before) * 1024 / len(text))
        """,
        tmp_path,
    )
    assert float(out[-1]) <= 6.0


# Room left under the cap at the first parallel solve, in MiB, from the
# number of workers: none for the workers' stacks (4 MiB each), part of it,
# the stacks and one malloc arena's 128 MiB mapping (where workers that started
# first took the room of the last ones' stacks, and the process ended), and
# room for every worker's stack and arena.
POOL_ROOMS = [
    ("1MB", lambda w: 1),
    ("half-the-stacks", lambda w: 1 + 2 * w),
    ("stacks-and-an-arena", lambda w: 4 * w + 128 + 1),
    ("stacks-and-an-arena+4", lambda w: 4 * w + 128 + 5),
    ("stacks-and-an-arena+8", lambda w: 4 * w + 128 + 9),
    ("every-worker", lambda w: 140 * w + 64),
]


@pytest.mark.parametrize("room", [r[1] for r in POOL_ROOMS], ids=[r[0] for r in POOL_ROOMS])
def test_the_pool_starts_under_a_cap_with_the_workers_that_fit(room):
    """A first parallel solve under an address-space cap solves, with as many workers as the cap leaves
    room for, or raises MemoryError when its own arrays do not fit; it never ends the process. Lifting
    the cap, the solve is right. With room for every worker, all of them start."""
    workers = len(os.sched_getaffinity(0)) - 1
    if workers < 1:
        pytest.skip("one CPU: the pool runs no workers")
    out = run_capped(
        f"""
        import os, time
        from orvenna import _smatrix as sm
        wl = np.linspace(400.0, 800.0, 16000)
        solver = sm.Solver(wl, np.zeros(8), np.array([1.0, 1.5, 1.52], dtype=complex), 3,
                           thicknesses=np.array([0.0, 100.0, 0.0]))
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        threads = len(os.listdir("/proc/self/task"))  # NumPy's BLAS threads among them
        resource.setrlimit(resource.RLIMIT_AS, (kib("VmSize") * 1024 + ({room(workers)} << 20), hard))
        outcomes = set()
        for _ in range(3):
            try:
                solver.solve(15)
                outcomes.add("solved")
            except MemoryError:
                outcomes.add("MemoryError")
        # The workers start on their own threads, after the solves may have
        # returned: with room for all of them, they are counted once all have
        # started (or after half a minute).
        started = lambda: len(os.listdir("/proc/self/task")) - threads
        deadline = time.monotonic() + 30.0
        while {room(workers) >= 140 * workers} and started() < {workers} and time.monotonic() < deadline:
            time.sleep(0.01)
        print(*sorted(outcomes), "workers", started())
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        r = solver.solve(15)["Rs"]
        # a single interface of 1.5 on 1.52 at 100 nm: R stays below the bare 1.5 surface's 4 %
        print(bool(np.all(np.isfinite(r)) and np.all((r > 0) & (r < 0.05))))
        """
    )
    *outcomes, _, started, right = out
    assert right == "True" and set(outcomes) <= {"solved", "MemoryError"}
    if room(workers) >= 140 * workers:
        assert outcomes == ["solved"] and int(started) == workers


def test_results_do_not_depend_on_the_workers_a_cap_leaves():
    """The same solve and design run, bit for bit, with the pool the cap sized to no worker, to one, and
    with no cap (the design's difference-Jacobian columns each solve on the pool, and the run polls for
    Ctrl-C while the workers finish)."""
    workers = len(os.sched_getaffinity(0)) - 1
    if workers < 2:
        pytest.skip("fewer than three CPUs: nothing between no worker and all of them")
    body = """
        import hashlib
        from orvenna import _smatrix as sm
        wl = np.linspace(400.0, 800.0, 16000)
        solver = sm.Solver(wl, np.zeros(8), np.array([1.0, 1.5, 1.52], dtype=complex), 3,
                           thicknesses=np.array([0.0, 100.0, 0.0]))
        swl = np.linspace(420.0, 680.0, 27)
        spec = sm.MeritSpec()
        spec.add_target(spec.add_key(0.0, "Ru"), swl, np.zeros(swl.size), np.full(swl.size, 0.01), "e", "linear",
                        1.0)
        film = dict(name="L", nk=np.full(swl.size, 1.46 + 0j), d_nm=500.0, coherent=True, roughness=0.0,
                    rough_type=0, inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0,
                    optimize=True, needle=True)
        {cap}
        digest = hashlib.sha256(solver.solve(15)["Rs"].tobytes())
        report = sm.run_design([1.0 + 0j] * swl.size, "air", [1.52 + 0j] * swl.size, "glass", [film], {{}},
                               [("L", "H", [2.35 + 0j] * swl.size)], swl, np.zeros(1), spec,
                               lm=sm.LmConfig(jacobian="fd"))
        digest.update(np.array([report["final_mf"]] + [f["thickness"] for f in report["stack"].films()]).tobytes())
        print(digest.hexdigest())
        """
    rooms = {"none": 64, "one": 4 * workers + 129}
    digests = {name: run_capped(body.format(cap=f"cap({room})")) for name, room in rooms.items()}
    digests["all"] = run_capped(body.format(cap=""))
    assert digests["none"] == digests["one"] == digests["all"]


# The peak resident memory a read of an oscillator table adds, over the bytes
# the model keeps once it is read (the heap in use, settled): rows in a list
# read at 1.08, each held once while its row is converted in place. Rows in an
# outer deque were each taken as a container of their own, the places of
# their items held beside them (1.72 to 1.87 for a million rows).
PEAK_READ = textwrap.dedent(IN_USE + RECLAIM_SETTLED) + textwrap.dedent(
    """
    import collections

    def settle():
        # the reclaim threads let go of what the read took after the answer
        reclaim_settled()
        return in_use()

    inner = {"lists": list, "tuples": tuple, "deques": collections.deque}[FORM]
    rows = collections.deque(inner([4.5, 1.0 + 1e-7 * i, 0.5]) for i in range(300_000))
    wl = np.linspace(400.0, 900.0, 50)
    base = settle()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = kib("VmRSS")
    kept = st.SpecProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows}}}, wl)
    peak = (kib("VmHWM") - before) * 1024
    print(peak / (settle() - base))
    """
)


@pytest.mark.parametrize("form", ["lists", "tuples", "deques"])
def test_rows_in_an_outer_deque_peak_as_rows_in_a_list_do(form):
    """Measured 1.08 for each form (a million rows, bench/bench_reclaim.py); 1.7 to 1.9 when each row was
    taken as a container. The peak is of this process's own pages, whatever else the machine runs."""
    if not os.access("/proc/self/clear_refs", os.W_OK):
        pytest.skip("the peak resident set cannot be reset here")
    out = run_capped(f"FORM = {form!r}\n" + PEAK_READ)
    assert float(out[-1]) < 1.3
