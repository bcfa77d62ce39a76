"""What waits on the interpreter lane while a caller's loop keeps handing it over.

For this build and each PACKAGE_ROOT given (a directory holding another build's `orvenna`), side by side,
each figure from a child interpreter of its own:

1. "failing": forty reads of a TaucLorentz model of 300,000 oscillator rows that fail on their last
   parameter, each model built just before its read and dropped with it: resident MB after the first
   read, the most after any later one, and 3 s after the loop; the loop's wall time; and, after each read,
   the longest pause of a pure-Python loop of 0.2 s (median and worst over the forty).
2. "cut": fifteen reads of a million rows cut by a KeyboardInterrupt 0.15 s in (wall time): the same
   resident figures.
3. "dict": a read holding a dict of two million entries in its parameters, failing before it reads it:
   the longest pause of a pure-Python loop over the 1.5 s after it (median of three).
4. "native": fifteen `load_architect_section` calls of a million blocks (the payload built anew for each)
   and fifteen `compile_merit_spec` calls of 200,000 targets, each cut by a KeyboardInterrupt after 0.3 s
   of the process's CPU: resident MB after the first call and the most after any later one.
5. "exit": a daemon thread makes failing reads of 100,000 rows while the main thread sleeps 1 s and then
   leaves by sys.exit: the wall time from the sleep's end to the process's end (median of five).
6. "forks": children forked at random moments (0-30 ms after a failing read, from the main thread or a
   thread of its own), each reading a failing model and leaving by returning, sys.exit or os._exit:
   how many of 100 ended with status 0, and how many hung (killed after 20 s) or ended otherwise.
7. "threads": four threads each making ten failing reads of 300,000 rows at once: resident MB before,
   the most seen (sampled every 10 ms and after each read), and 3 s after; the wall time.
8. "unentered": 25 rounds of a read refused before it is entered (a TaucLorentz model whose `osc` has
   10,000 rows and whose parameters also hold a self-holding list and a million rows built in C, dropped
   by the caller before the read): resident MB after round 1, the most after any round, and the growth.
9. "inserts": after a read that fails holding a million rows, a thread loops `get_nk` of a 200-oscillator
   model on two million wavelengths while, 0.05 s in, the main thread makes 600 `insert` calls on the same
   provider: how many raise RuntimeError.
10. "spinning": with a switch interval of 1 s and a daemon pure-Python thread that never sleeps, (a) a
   failing read of 300,000 rows followed at once by a valid one: the valid read's wall time; (b) ten
   failing reads of 300,000 rows: the loop's wall time (and the reads' own). Each part from a child of its
   own, killed after 300 s.
11. "documents": the program documents of examples/ read again and again (load_program of their text on
   401 wavelengths) until 185 reads are done, while a second thread makes failing reads of a million rows
   in a loop: the wall time of the 185 reads from the thread's start; from the end of each of its first
   eleven failing reads (median and worst); and alone before the thread starts (median of five).

`BURNERS=n` runs n CPU-bound processes beside the whole benchmark; `CASES=a,b` runs only the cases named.

`bench_backlog.py [PACKAGE_ROOT ...]`
"""

import os
import statistics
import subprocess
import sys
import textwrap

PRELUDE = """
import os, random, signal, statistics, sys, threading, time, warnings
import numpy as np
from orvenna._orvenna import _structure as st
warnings.simplefilter("ignore", DeprecationWarning)
WL = np.array([500.0])
def rows(n):
    return [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(n)]
def failing(n, extra=None):
    params = {"Eg": 3.0, "osc": rows(n), "bad": object()}
    if extra is not None:
        params["extra"] = extra
    try:
        st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, WL)
    except ValueError:
        pass
def mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096 / 2**20
def longest_pause(seconds):
    worst, last = 0.0, time.perf_counter()
    end = last + seconds
    while last < end:
        now = time.perf_counter()
        worst, last = max(worst, now - last), now
    return worst * 1e3
"""

SCRIPTS = {
    "failing": """
sizes, pauses = [], []
t0 = time.perf_counter()
for _ in range(40):
    failing(300_000)
    sizes.append(mb())
    pauses.append(longest_pause(0.2))
wall = time.perf_counter() - t0
time.sleep(3)
print(f"{sizes[0]:.0f} -> {max(sizes[1:]):.0f} MB, {mb():.0f} 3 s later; {wall:.1f} s;"
      f" pause median {statistics.median(pauses):.1f} ms, worst {max(pauses):.1f} ms")
""",
    "cut": """
armed = False
def cut(*_):
    if armed:  # a timer that fired as the call returned is not the call's
        raise KeyboardInterrupt
signal.signal(signal.SIGALRM, cut)
sizes, n_cut = [], 0
t0 = time.perf_counter()
for _ in range(15):
    model = {"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows(1_000_000)}}}
    try:
        armed = True
        signal.setitimer(signal.ITIMER_REAL, 0.15)
        st.SpecProvider(model, WL)
    except KeyboardInterrupt:
        n_cut += 1
    finally:
        armed = False
        signal.setitimer(signal.ITIMER_REAL, 0)
    del model
    sizes.append(mb())
wall = time.perf_counter() - t0
time.sleep(3)
print(f"{sizes[0]:.0f} -> {max(sizes[1:]):.0f} MB, {mb():.0f} 3 s later; {wall:.1f} s; {n_cut} of 15 cut")
""",
    "dict": """
pauses = []
for _ in range(3):
    failing(10_000, {str(i): 1.0 + i for i in range(2_000_000)})
    pauses.append(longest_pause(1.5))
print(f"longest pause median {statistics.median(pauses):.1f} ms ({', '.join('%.1f' % p for p in pauses)})")
""",
    "native": """
import json
from orvenna._orvenna import _smatrix as sm
armed = False
def cut(*_):
    if armed:
        raise KeyboardInterrupt
signal.signal(signal.SIGVTALRM, cut)
structures = {"a": st.Structure([st.Layer(10.0, "H")]), "b": st.Structure([])}
def section():
    st.load_architect_section({"blocks": [{"structure": "ab"[i % 2]} for i in range(1_000_000)]}, structures)
text = json.dumps({"spectral": [{"wavelengths": [400.0 + i % 7, 500.0], "values": [0.5, 0.4],
                                 "tolerances": [0.01, 0.01], "angle": 0.0, "polarization": "s",
                                 "spectral": "R"} for i in range(200_000)]})
out = []
for name, call in (("section", section), ("compile", lambda: sm.compile_merit_spec(text))):
    sizes, n_cut = [], 0
    for _ in range(15):
        try:
            armed = True
            signal.setitimer(signal.ITIMER_VIRTUAL, 0.3)
            call()
        except KeyboardInterrupt:
            n_cut += 1
        finally:
            armed = False
            signal.setitimer(signal.ITIMER_VIRTUAL, 0)
        sizes.append(mb())
    out.append(f"{name} {sizes[0]:.0f} -> {max(sizes[1:]):.0f} MB ({n_cut} of 15 cut)")
print("; ".join(out))
""",
    "exit": "",
    "forks": """
random.seed(1)
outcomes = {}
def child(how):
    failing(20_000)
    if how == "sys.exit":
        sys.exit(0)
    if how == "os._exit":
        os._exit(0)
def fork_one(how, pids):
    pid = os.fork()
    if pid == 0:
        child(how)
        if threading.current_thread() is threading.main_thread():
            os._exit(0)  # the main thread's child: its loop is the parent's
        return
    pids.append(pid)
for i in range(100):
    failing(50_000)  # both lanes with work
    time.sleep(random.uniform(0, 0.03))
    how = random.choice(["return", "sys.exit", "os._exit"])
    pids = []
    if random.random() < 0.5:
        t = threading.Thread(target=fork_one, args=(how, pids))
        t.start(); t.join()
    else:
        fork_one(how, pids)
    deadline = time.monotonic() + 20
    while True:
        done, status = os.waitpid(pids[0], os.WNOHANG)
        if done:
            code = os.waitstatus_to_exitcode(status)
            break
        if time.monotonic() > deadline:
            os.kill(pids[0], signal.SIGKILL); os.waitpid(pids[0], 0); code = "hung"
            break
        time.sleep(0.005)
    outcomes[code] = outcomes.get(code, 0) + 1
print(f"{outcomes.get(0, 0)} of 100 status 0; others {dict((k, v) for k, v in outcomes.items() if k != 0)}")
""",
    "threads": """
sizes = [mb()]
t0 = time.perf_counter()
def worker():
    for _ in range(10):
        failing(300_000)
        sizes.append(mb())
workers = [threading.Thread(target=worker) for _ in range(4)]
for w in workers:
    w.start()
while any(w.is_alive() for w in workers):
    sizes.append(mb())
    time.sleep(0.01)
for w in workers:
    w.join()
wall = time.perf_counter() - t0
time.sleep(3)
print(f"{sizes[0]:.0f} -> most {max(sizes):.0f} MB, {mb():.0f} 3 s later; {wall:.1f} s")
""",
    "unentered": """
row = [4.5, 1.0, 0.5]
loop = []
loop.append(loop)
sizes = []
for r in range(25):
    big = [*map(list, [row] * 1_000_000)]  # rows built in C
    params = {"Eg": 3.0, "osc": [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(10_000)], "loop": loop, "big": big}
    del big
    try:
        st.SpecProvider({"H": {"model": "TaucLorentz", "params": params}}, WL)
    except ValueError:
        pass
    del params
    sizes.append(mb())
print(f"round 1 {sizes[0]:.0f} MB, most {max(sizes):.0f} MB, last {sizes[-1]:.0f} MB;"
      f" growth {max(sizes) - sizes[0]:.0f} MB over 25 rounds")
""",
    "inserts": """
failing(1_000_000)
grid = np.linspace(300.0, 900.0, 2_000_000)
p = st.DictProvider({"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": [[4.5, 1.0, 0.5]] * 200}}}, grid)
stop, reads = False, [0]
def reader():
    while not stop:
        p.get_nk("H", grid)
        reads[0] += 1
t = threading.Thread(target=reader, daemon=True)
t.start()
time.sleep(0.05)
refused, first = 0, ""
t0 = time.perf_counter()
for i in range(600):
    try:
        p.insert("X%d" % (i % 5), {"model": "Konstant", "params": {"n": 1.5}})
    except RuntimeError as e:
        refused += 1
        first = first or str(e)
wall = time.perf_counter() - t0
stop = True
t.join()
print(f"{refused} of 600 refused; inserts {wall:.2f} s beside {reads[0]} reads"
      + (f"; first: {first[:120]}" if first else ""))
""",
    "spinning": "",
    "documents": """
import glob
texts = [open(f).read() for f in sorted(glob.glob(os.path.join(EXAMPLES, "*.json")))]
grid = np.linspace(400.0, 800.0, 401)
def documents():
    t0 = time.perf_counter()
    for i in range(185):
        st.load_program(texts[i % len(texts)], grid)
    return time.perf_counter() - t0
alone = statistics.median(documents() for _ in range(5))
stop, done = False, [0]
def churn():
    while not stop:
        failing(1_000_000)
        done[0] += 1
t = threading.Thread(target=churn, daemon=True)
t.start()
at_once = documents()
after = []
for k in range(1, 12):
    while done[0] < k:
        time.sleep(0.001)
    after.append(documents())
stop = True
t.join()
print(f"185 reads of {len(texts)} documents: {at_once:.3f} s from the thread's start; right after each of its"
      f" first eleven failing reads median {statistics.median(after):.3f} s, worst {max(after):.3f} s;"
      f" alone {alone:.3f} s")
""",
}


EXIT_CHILD = PRELUDE + """
def daemon():
    for _ in range(300):
        failing(100_000)
threading.Thread(target=daemon, daemon=True).start()
time.sleep(1.0)
print(time.time(), flush=True)
sys.exit(0)
"""


def exit_time(root):
    import time
    took = []
    for _ in range(5):
        proc = subprocess.run([sys.executable, "-c", EXIT_CHILD], env=dict(os.environ, PYTHONPATH=root),
                              capture_output=True, text=True, timeout=600)
        took.append(time.time() - float(proc.stdout.split()[0]))
    return f"{statistics.median(took):.2f} s from sys.exit to the end (median of five)"


SPIN_CHILD = PRELUDE + """
sys.setswitchinterval(1.0)
def spin():
    x = 0
    while True:
        x += 1
threading.Thread(target=spin, daemon=True).start()
def model(n, bad):
    params = {"Eg": 3.0, "osc": rows(n)}
    if bad:
        params["bad"] = object()
    return {"H": {"model": "TaucLorentz", "params": params}}
def read(m):
    t0 = time.perf_counter()
    try:
        st.SpecProvider(m, WL)
    except ValueError:
        pass
    return time.perf_counter() - t0
if PART == "a":
    read(model(300_000, True))
    valid = model(300_000, False)
    print(f"(a) valid read {read(valid):.2f} s")
else:
    own, t0 = 0.0, time.perf_counter()
    for _ in range(10):
        own += read(model(300_000, True))
    print(f"(b) ten failing reads {time.perf_counter() - t0:.2f} s (the reads themselves {own:.2f} s)")
"""


def spinning(root):
    out = []
    for part in "ab":
        try:
            proc = subprocess.run([sys.executable, "-c", f"PART = {part!r}\n" + SPIN_CHILD],
                                  env=dict(os.environ, PYTHONPATH=root), capture_output=True, text=True,
                                  timeout=300)
            out.append(proc.stdout.strip() or ("failed: " + proc.stderr.strip()[-300:]))
        except subprocess.TimeoutExpired:
            out.append(f"({part}) > 300 s")
    return "; ".join(out)


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def run(root, name):
    if name == "exit":
        return exit_time(root)
    if name == "spinning":
        return spinning(root)
    env = dict(os.environ, PYTHONPATH=root)
    script = PRELUDE + f"EXAMPLES = {os.path.normpath(EXAMPLES)!r}\n" + textwrap.dedent(SCRIPTS[name])
    try:
        proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                              timeout=1800)
    except subprocess.TimeoutExpired:
        return "> 1800 s"
    return proc.stdout.strip() or ("failed: " + proc.stderr.strip()[-300:])


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release", "pkg")
    roots = [os.environ.get("PYTHONPATH", here).split(os.pathsep)[0]] + sys.argv[1:]
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
               for _ in range(int(os.environ.get("BURNERS", "0")))]
    try:
        cases = os.environ.get("CASES")
        for name in (cases.split(",") if cases else SCRIPTS):
            for i, root in enumerate(roots):
                print(f"{name:9} {'this build' if i == 0 else root}: {run(root, name)}", flush=True)
    finally:
        for b in burners:
            b.kill()


if __name__ == "__main__":
    main()
