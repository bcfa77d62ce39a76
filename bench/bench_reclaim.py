"""What freeing after the answer costs: instructions, memory and the main thread's share.

Four figures, for this build and each PACKAGE_ROOT given (a directory holding another build's `orvenna`, or a
venv's site-packages), side by side:

1. Instructions (valgrind's callgrind: the main thread and every thread started after the imports, the
   reclaim threads among them; not the worker pool's, whose spinning varies) of a script doing one thing,
   over the same script's imports alone:
   - "provider": a DictProvider and a SpecProvider of a Lorentz model of 20,000 oscillator rows made, read
     at five wavelengths and dropped, twice;
   - "section": `load_architect_section` of 100,000 blocks given as Python values, twice;
   - "examples": `load_program_file` of every examples/*.json, thirty times (three loads of them all cost
     some 5 M instructions, about what the wait for the reclaim threads to sleep varies by);
   - "architect documents": `load_program` of a program text whose architect lists 100,000 blocks, twice;
     for this one the calling thread's instructions are given too;
   - "compile": `compile_merit_spec` of 20,000 spectral targets, twice (the text made once, in the script).
   Instruction counts repeat for the same binary and input whatever the machine is doing.
2. The peak resident set a read of a model of a million oscillator rows adds (VmHWM, reset before it) over
   the bytes it keeps, for each form of the rows: plain lists, lists also held by another list (`keep =
   list(rows)`), a list subclass and deques, each in a list, and lists, tuples and deques in an outer deque.
3. On one CPU (the child pinned to it), the work a Python loop does in the second after a load of a
   million blocks, over its work in a second before the load, and the main thread's CPU time over that
   second (what the clock's speed changes leave out): medians of five children.
4. After a read of a million rows cut by a ValueError (its value dropped with it), the longest CPU time the
   thread letting go of Python references spends within one step of a loop on the main thread, and its CPU
   time in all (this build's thread names; "-" for a build without them).

`bench_reclaim.py [PACKAGE_ROOT ...]`
"""

import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

from common import idlest_cpu, require_release_build

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"

IMPORTS = """
import json, sys, time
import numpy as np
from orvenna._orvenna import _structure as st
"""

SCRIPTS = {
    "provider": """
rows = [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(20000)]
wl = np.linspace(400.0, 900.0, 5)
for _ in range(2):
    for make in (lambda m: st.DictProvider(m, wl), lambda m: st.SpecProvider(m, wl)):
        p = make({"H": {"model": "Lorentz", "params": {"epsilon_inf": 1.0, "osc": rows}}})
        p.get_nk("H", wl)
        del p
""",
    "section": """
payload = {"blocks": [{"structure": "ab"[i % 2]} for i in range(100000)]}
structures = {"a": st.Structure([st.Layer(10.0, "H")]), "b": st.Structure([])}
for _ in range(2):
    architect = st.load_architect_section(payload, structures)
    del architect
""",
    "examples": f"""
import glob
wl = np.linspace(420.0, 780.0, 361)
for _ in range(30):
    for path in sorted(glob.glob({str(EXAMPLES)!r} + "/*.json")):
        program = st.load_program_file(path, wl)
        del program
""",
    "architect documents": """
text = json.dumps({"kind": "program", "schema_version": 1, "sections": {
    "materials": [{"name": "H", "model": "Konstant", "params": {"n": 2.3}}],
    "structures": [{"label": "a", "layers": [["H", 10.0]]}, {"label": "b", "layers": []}],
    "architect": {"blocks": [{"structure": "ab"[i % 2]} for i in range(100000)]}}})
wl = np.array([500.0])
for _ in range(2):
    program = st.load_program(text, wl)
    del program
""",
    "compile": """
from orvenna._orvenna import _smatrix as sm
text = json.dumps({"spectral": [{"wavelengths": [400.0 + i % 7, 500.0], "values": [0.5, 0.4],
                                 "tolerances": [0.01, 0.01], "angle": 0.0, "polarization": "s",
                                 "spectral": "R"} for i in range(20000)]})
for _ in range(2):
    spec = sm.compile_merit_spec(text)
    del spec
""",
}
# Time for the reclaim threads to finish before the script ends.
SETTLE = "\ntime.sleep(0.5)\n"

PEAK_CHILD = IMPORTS + """
import ctypes
class MallInfo2(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                "fsmblks", "uordblks", "fordblks", "keepcost")]
mallinfo2 = ctypes.CDLL(None).mallinfo2
mallinfo2.restype = MallInfo2
def in_use():
    m = mallinfo2()
    return m.uordblks + m.hblkhd
def settle():
    last, still = in_use(), 0
    while still < 5:
        time.sleep(0.02)
        now = in_use()
        still = still + 1 if now > last - (64 << 10) else 0
        last = min(last, now)
    return in_use()
def kib(field):
    with open("/proc/self/status") as f:
        return next(int(r.split()[1]) for r in f if r.startswith(field + ":"))
import collections
class Row(list):
    pass
form = sys.argv[1]
make = {"plain": list, "shared": list, "list subclass": Row, "deque": collections.deque, "deque of lists": list,
        "deque of tuples": tuple, "deque of deques": collections.deque}[form]
outer = collections.deque if form.startswith("deque of") else list
rows = outer(make([4.5, 1.0 + 1e-7 * i, 0.5]) for i in range(1000000))
keep = list(rows) if form == "shared" else None
wl = np.linspace(400.0, 900.0, 50)
base = settle()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kib("VmRSS")
kept = st.SpecProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows}}}, wl)
peak = (kib("VmHWM") - before) * 1024
print(json.dumps(peak / (settle() - base)))
"""

ONE_CPU_CHILD = IMPORTS + """
def loop_work(seconds):
    n, end = 0, time.monotonic() + seconds
    while time.monotonic() < end:
        n += 1
    return n
payload = {"blocks": [{"structure": "ab"[i % 2]} for i in range(1000000)]}
structures = {"a": st.Structure([st.Layer(10.0, "H")]), "b": st.Structure([])}
normal = loop_work(1.0)
architect = st.load_architect_section(payload, structures)
cpu, wall = time.thread_time(), time.monotonic()
work = loop_work(1.0)
print(json.dumps([work / normal, (time.thread_time() - cpu) / (time.monotonic() - wall)]))
"""

GAP_CHILD = IMPORTS + """
import os
def lane_clock(name):
    for tid in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{tid}/comm") as f:
            if f.read().strip() == name:
                return ((~int(tid)) << 3) | 6
    return None
try:
    st.SpecProvider({"H": {"model": "TaucLorentz", "params": {
        "Eg": 3.0, "osc": [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(1000000)], "bad": object()}}},
        np.array([500.0]))
except ValueError:
    pass
clock = lane_clock("orvenna-decref")
if clock is None:
    print(json.dumps(None))
else:
    last = time.clock_gettime(clock)
    worst = total = 0.0
    idle_since = time.monotonic()
    while time.monotonic() - idle_since < 0.5:
        now = time.clock_gettime(clock)
        worst, total = max(worst, now - last), total + now - last
        if now > last:
            idle_since = time.monotonic()
        last = now
    print(json.dumps([worst, total]))
"""


# The row forms of the peak measurement.
ROW_FORMS = ("plain", "shared", "list subclass", "deque", "deque of lists", "deque of tuples", "deque of deques")


def run(env, code, cpu=None, args=()):
    out = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, check=True, env=env,
                         preexec_fn=(lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None)
    return json.loads(out.stdout.splitlines()[-1])


def instructions(env, code):
    """{thread: instructions} of `python -c code`, by callgrind (thread 1 the main thread, the others by the
    order they were started in)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes", f"--callgrind-out-file={out}",
                        sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
        totals = {}
        for name in os.listdir(tmp):
            text = pathlib.Path(tmp, name).read_text(errors="replace")
            thread = re.search(r"^thread:\s+(\d+)", text, re.M)
            found = re.search(r"^totals:\s+(\d+)", text, re.M)
            if thread and found:
                totals[int(thread.group(1))] = int(found.group(1))
        return totals


def counted(totals, started):
    """The instructions of the main thread and of the threads started after the `started` threads the
    imports start (the worker pool's, whose spinning while they wait for work varies from run to run): the
    reclaim threads among them."""
    return totals.get(1, 0) + sum(n for t, n in totals.items() if t > started)


def main():
    require_release_build()
    roots = sys.argv[1:]
    builds = ["this build"] + roots
    envs = [dict(os.environ)] + [dict(os.environ, PYTHONPATH=os.pathsep.join([r, os.environ.get("PYTHONPATH", "")]))
                                 for r in roots]
    print("instructions (callgrind, millions) of each script over its imports alone: the main and the reclaim "
          "threads / the main thread")
    print(f"{'':22s}" + "".join(f"{b[-28:]:>30s}" for b in builds))
    bases = [instructions(env, IMPORTS + SETTLE) for env in envs]
    for name, script in SCRIPTS.items():
        cells = ""
        figures = []
        for env, base in zip(envs, bases):
            totals = instructions(env, IMPORTS + script + SETTLE)
            figures.append((counted(totals, len(base)) - counted(base, len(base)), totals[1] - base[1]))
            cell = f"{figures[-1][0] / 1e6:9.1f} / {figures[-1][1] / 1e6:8.1f}"
            if len(figures) > 1:
                cell += f" ({figures[0][0] / figures[-1][0]:4.2f}x)"
            cells += f"{cell:>30s}"
        print(f"{name:22s}{cells}")
    if roots:
        print("(Nx): this build's instructions in all threads over that build's")

    print("\npeak resident set of a 1e6-row model read over the bytes it keeps, by the form of its rows")
    print(f"{'':40s}" + "".join(f"{form:>15s}" for form in ROW_FORMS))
    for build, env in zip(builds, envs):
        peaks = [run(env, PEAK_CHILD, args=[form]) for form in ROW_FORMS]
        print(f"{build[-40:]:40s}" + "".join(f"{peak:15.3f}" for peak in peaks))

    cpu = idlest_cpu(os.sched_getaffinity(0))
    print(f"\non CPU {cpu}, a loop's work in "
          "the second after a 1e6-block section load over a second before it (the main thread's CPU share of that "
          "second); lane CPU within one main-thread "
          "step after a cut 1e6-row read (ms), and in all")
    for build, env in zip(builds, envs):
        shares = [run(env, ONE_CPU_CHILD, cpu) for _ in range(5)]
        work, held = (sorted(column)[2] for column in zip(*shares))
        gap = run(env, GAP_CHILD)
        gap_text = "-" if gap is None else f"{gap[0] * 1e3:.1f} ms of {gap[1] * 1e3:.0f} ms"
        print(f"{build[-40:]:40s} one-CPU loop {work:5.2f} (CPU {held:4.2f})   lane {gap_text}")


if __name__ == "__main__":
    main()
