"""What watching for Ctrl-C costs the calls that run without the interpreter
lock.

- Short calls: `ema_bruggeman` on 3 points (it watches for Ctrl-C) timed
  beside `ema_looyenga` on the same points (it does not); the ratio is the
  watch's share of a call that does almost nothing else.
- A busy Python thread: `ema_bruggeman` wandering for 2e6 Newton steps on
  each of 3 points and a 300-film
  `SmatrixContext.optimize_thicknesses` (both poll for Ctrl-C throughout),
  timed while another Python thread spins and without it; a poll that takes
  the interpreter lock has to wait for the spinning thread, so the ratio
  busy / idle shows what the polls cost.
- Answering Ctrl-C: the time from a SIGINT sent to the process to the
  KeyboardInterrupt out of a 300-film `SmatrixContext.optimize_thicknesses`
  that would run for hours (analytic and finite-difference Jacobians), the
  median and the worst of 7.
- Beside a lock holder: another Python thread calling `sum(range(n))` over
  and over, one C call that keeps the interpreter lock for HOLDS ms (as a
  NumPy operation on a large array does). `ema_bruggeman` wandering for about
  1 s on 3 points and the README's `run_design` demo (whose callback takes
  the lock once in each of its 6 cycles; and without the callback), alone
  and beside the holder; a released call that
  waits for the lock to look for Ctrl-C waits out the holder's calls. For
  scale, `lorentz_nk` on 4000 wavelengths and 80000 oscillators (about 1 s
  on one core), released without watching for Ctrl-C: what entering and
  leaving a call and sharing the processors cost beside the holder.
The first three run in this process: run them on two builds to compare, the
ratios are what move. The last runs in fresh processes, ROUNDS of them per
build, the builds alternating, and prints medians and ranges:
`bench_signal_watch.py [PACKAGE_ROOT ...]` measures each package root (a
directory holding another build's `orvenna`) beside the build under test.
"""

import contextlib
import json
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import numpy as np

from common import best_time, require_release_build
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from child_process import HOPELESS_REFINEMENT  # noqa: E402
from orvenna._orvenna import _materials as m
from orvenna._orvenna import _smatrix as sm

HOLDER_FLAG = "--lock-holder-child"
ROUNDS = 5
HOLDS = (56, 80)  # ms each of the holder's C calls keeps the lock
LONG_STEPS = 12 * 10**6  # Newton steps on each of 3 points: about 1 s


def refinement(lm=None):
    # The Ctrl-C tests' 300-film problem on 120 wavelengths, which no design meets.
    problem = {"np": np, "sm": sm}
    exec(HOPELESS_REFINEMENT, problem)
    wl, angles, films, spec, boundaries = (problem[k] for k in ("wl", "angles", "films", "spec", "boundaries"))
    lm = lm or sm.LmConfig(max_iterations=8)
    context = sm.SmatrixContext(spec, angles, wl, lm=lm)

    def run():
        stack, _ = sm.assemble_design(*boundaries, films, {}, [], wl)
        context.optimize_thicknesses(stack)

    return run


@contextlib.contextmanager
def busy_python_thread():
    """Another Python thread spinning in a pure-Python loop meanwhile."""
    stop = False

    def spin():
        while not stop:
            pass

    t = threading.Thread(target=spin)
    t.start()
    try:
        time.sleep(0.05)
        yield
    finally:
        stop = True
        t.join()


def with_busy_thread(fn, repeats):
    with busy_python_thread():
        return best_time(fn, repeats)


def ctrl_c_latency(fn, delay=0.3):
    """Seconds from a SIGINT sent to this process while `fn` runs to the KeyboardInterrupt out of it."""
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, send)
    timer.start()
    try:
        fn()
    except KeyboardInterrupt:
        return time.monotonic() - sent[0]
    finally:
        timer.join()
    raise RuntimeError("the call ended before Ctrl-C")


def seconds_of(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


@contextlib.contextmanager
def lock_holder(ms):
    """Another Python thread calling `sum(range(n))` over and over, each call keeping the interpreter lock for
    about `ms` milliseconds; yields the list of the calls' durations (s)."""
    n = 10**5
    while (took := seconds_of(lambda: sum(range(n)))) < 0.05:
        n *= 2
    n = int(n * ms * 1e-3 / took)
    stop, held = False, []

    def hold():
        while not stop:
            held.append(seconds_of(lambda: sum(range(n))))

    t = threading.Thread(target=hold)
    t.start()
    try:
        time.sleep(0.2)
        yield held
    finally:
        stop = True
        t.join()


def readme_demo(callback=lambda k, phase: phase["mf_end"]):
    """The README's broadband antireflection design (`examples/demo.py`), its callback printing nothing."""
    wl_ar = np.linspace(420.0, 680.0, 27)
    ar_spec = sm.MeritSpec()
    for curve in ("Rs", "Rp"):
        ar_spec.add_target(ar_spec.add_key(0.0, curve), wl_ar, np.zeros(wl_ar.size), np.full(wl_ar.size, 0.01),
                           "e", "linear", 1.0)
    start = dict(name="L", nk=np.full(wl_ar.size, 1.46 + 0j), d_nm=500.0, coherent=True, roughness=0.0,
                 rough_type=0, inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0,
                 optimize=True, needle=True)
    seeds = [("L", "H", [2.35] * wl_ar.size), ("H", "L", [1.46] * wl_ar.size)]
    sm.run_design([1.0] * wl_ar.size, "air", [1.52] * wl_ar.size, "glass", [start], {}, seeds, wl_ar,
                  np.array([0.0]), ar_spec, callback=callback)


def holder_child():
    """One round of one build: the released calls alone and beside each lock holder, as JSON."""
    metal, glass = np.full(3, 0.1 + 4.0j), np.full(3, 1.5 + 0j)
    wl = np.linspace(400.0, 800.0, 4000)
    oscillators = np.array([[0.01, 4.0 + 1e-4 * i, 0.1] for i in range(80000)])
    calls = {"ema_bruggeman": lambda: m.ema_bruggeman(metal, glass, 0.2, LONG_STEPS, 0.0), "run_design": readme_demo,
             "run_design, no callback": lambda: readme_demo(None),
             "lorentz_nk": lambda: m.lorentz_nk(wl, oscillators, 2.0)}
    readme_demo()  # the pool and the tables, once
    out = {name: {"alone": seconds_of(call)} for name, call in calls.items()}
    for ms in HOLDS:
        for name, call in calls.items():
            with lock_holder(ms) as held:
                out[name][str(ms)] = seconds_of(call)
            out[name][f"{ms} held"] = float(np.median(held)) if held else None
    print(json.dumps(out))


def print_lock_holder(package_roots):
    builds = ["this build"] + list(package_roots)
    envs = [dict(os.environ)] + [dict(os.environ, PYTHONPATH=os.pathsep.join([root, os.environ.get("PYTHONPATH", "")]))
                                 for root in package_roots]
    runs = [[] for _ in builds]
    for _ in range(ROUNDS):
        for env, build_runs in zip(envs, runs):
            child = subprocess.run([sys.executable, __file__, HOLDER_FLAG], capture_output=True, text=True,
                                   check=True, env=env)
            build_runs.append(json.loads(child.stdout))

    def spread(values, digits):
        v = sorted(values)
        return f"median {np.median(v):.{digits}f}  range {v[0]:.{digits}f} .. {v[-1]:.{digits}f}"

    print(f"released calls beside a Python thread holding the lock in long C calls ({ROUNDS} fresh processes per "
          "build, alternating)")
    for build, build_runs in zip(builds, runs):
        print(f"  {build}")
        for name in build_runs[0]:
            alone = [r[name]["alone"] for r in build_runs]
            print(f"    {name + ',':24s} alone:                {spread(alone, 3)} s")
            for ms in HOLDS:
                beside = [r[name][str(ms)] for r in build_runs]
                held = [r[name][f"{ms} held"] * 1e3 for r in build_runs if r[name][f"{ms} held"]]
                ratios = [b / a for a, b in zip(alone, beside)]
                print(f"    {name + ',':24s} beside {ms:3d} ms holder: {spread(beside, 3)} s  ratio {spread(ratios, 2)}"
                      f"  (holder's calls {spread(held, 0)} ms)")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == HOLDER_FLAG:
        holder_child()
        return
    require_release_build()
    n_i, n_h = np.full(3, 0.1 + 4.0j), np.full(3, 1.5 + 0j)
    tb = best_time(lambda: [m.ema_bruggeman(n_i, n_h, 0.2) for _ in range(1000)], 15)
    tl = best_time(lambda: [m.ema_looyenga(n_i, n_h, 0.2) for _ in range(1000)], 15)
    print(f"3 points: bruggeman {tb * 1e3:.3f} us/call  looyenga {tl * 1e3:.3f} us/call  ratio {tb / tl:.3f}")

    # A metal-like inclusion: Newton's method wanders for its whole budget,
    # polling every 8192 steps.
    metal, glass = np.full(3, 0.1 + 4.0j), np.full(3, 1.5 + 0j)
    for name, fn, repeats in [("ema_bruggeman 3 x 2e6 steps", lambda: m.ema_bruggeman(metal, glass, 0.2, 2 * 10**6, 0.0), 5),
                              ("optimize_thicknesses 300 films", refinement(), 3)]:
        idle = best_time(fn, repeats)
        busy = with_busy_thread(fn, repeats)
        print(f"{name}: idle {idle * 1e3:.1f} ms  busy thread {busy * 1e3:.1f} ms  ratio {busy / idle:.3f}")

    for jacobian, optimizer in [("analytic", "builtin"), ("fd", "trf")]:
        endless = sm.LmConfig(max_iterations=10**9, max_evals=10**12, ftol=1e-300, xtol=1e-300, gtol=1e-300,
                              jacobian=jacobian, optimizer=optimizer)
        run = refinement(endless)
        waits = sorted(ctrl_c_latency(run) for _ in range(7))
        print(f"Ctrl-C in optimize_thicknesses ({jacobian}): median {waits[3] * 1e3:.1f} ms  "
              f"worst {waits[-1] * 1e3:.1f} ms")

    print_lock_holder(sys.argv[1:])


if __name__ == "__main__":
    main()
