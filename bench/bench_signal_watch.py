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
- `_thread.interrupt_main()`, which sets the interpreter's Ctrl-C flag
  without a signal, so that only the periodic checks under the lock find it:
  the time from the call in another Python thread to the KeyboardInterrupt
  out of `ema_bruggeman` wandering for hours on 3 points (with and without
  a busy Python thread) and out of the 300-film `optimize_thicknesses`; a
  build that does not answer within GIVE_UP seconds is noted as such (a
  real SIGINT then ends the call). Beside it what the checks cost:
  `ema_bruggeman` wandering for about 2 s on 3 points, alone and beside a
  busy Python thread.
The first three run in this process: run them on two builds to compare, the
ratios are what move. The last runs in fresh processes, ROUNDS of them per
build, the builds alternating, and prints medians and ranges:
`bench_signal_watch.py [PACKAGE_ROOT ...]` measures each package root (a
directory holding another build's `orvenna`) beside the build under test.
"""

import _thread
import contextlib
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

import numpy as np

from common import best_time, require_release_build
from orvenna._orvenna import _materials as m
from orvenna._orvenna import _smatrix as sm

INTERRUPT_MAIN_FLAG = "--interrupt-main-child"
ROUNDS = 7
GIVE_UP = 1.0  # seconds
LONG_STEPS = 25 * 10**6  # Newton steps on each of 3 points: about 2 s


def refinement(lm=None):
    wl = np.linspace(400.0, 900.0, 120)
    angles = np.array([0.0])
    d = np.random.default_rng(1).uniform(20.0, 200.0, 300)
    films = [dict(name=("L%d" if i % 2 else "H%d") % i, nk=np.full(wl.size, 1.38 + 0j if i % 2 else 2.35 + 0j),
                  d_nm=float(t), coherent=True, roughness=0.0, rough_type=0, inhomogen=False, inh_delta=0.0,
                  interface=False, interface_thickness=0.0, optimize=True, needle=True) for i, t in enumerate(d)]
    spec = sm.MeritSpec()
    spec.add_target(spec.add_key(0.0, "Ru"), wl, np.zeros(wl.size), np.full(wl.size, 0.01), "e", "linear", 1.0)
    lm = lm or sm.LmConfig(max_iterations=8)
    context = sm.SmatrixContext(spec, angles, wl, lm=lm)
    boundaries = ([1.0 + 0j] * wl.size, "air", [1.52 + 0j] * wl.size, "glass")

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


def interrupt_main_latency(fn):
    """Seconds from `_thread.interrupt_main()`, called from another Python thread while `fn` runs, to the
    KeyboardInterrupt out of it; None when it is not answered within GIVE_UP seconds (a SIGINT then ends it).

    Sent at a random moment between 0.3 and 0.4 s into the call: a fixed one would always fall at the same
    point between two of the call's periodic checks."""
    sent, answered = [], threading.Event()
    delay = random.uniform(0.3, 0.4)

    def send():
        time.sleep(delay)
        sent.append(time.monotonic())
        _thread.interrupt_main()
        if not answered.wait(GIVE_UP):
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    sender = threading.Thread(target=send)
    sender.start()
    try:
        fn()
    except KeyboardInterrupt:
        wait = time.monotonic() - sent[0]
        answered.set()
        return wait if wait < GIVE_UP else None
    finally:
        sender.join()
    raise RuntimeError("the call ended before Ctrl-C")


def interrupt_main_child():
    """One round of one build: the interrupt_main latencies and the long call's times, as JSON."""
    metal, glass = np.full(3, 0.1 + 4.0j), np.full(3, 1.5 + 0j)

    def long_call():
        t0 = time.perf_counter()
        m.ema_bruggeman(metal, glass, 0.2, LONG_STEPS, 0.0)
        return time.perf_counter() - t0

    def endless():
        m.ema_bruggeman(metal, glass, 0.2, 10**13, 0.0)

    idle = long_call()
    with busy_python_thread():
        busy = long_call()
        endless_busy = interrupt_main_latency(endless)
    endless_refinement = refinement(sm.LmConfig(max_iterations=10**9, max_evals=10**12, ftol=1e-300, xtol=1e-300,
                                                gtol=1e-300))
    print(json.dumps({"long call idle": idle, "long call busy": busy,
                      "ema_bruggeman": interrupt_main_latency(endless),
                      "ema_bruggeman, busy thread": endless_busy,
                      "optimize_thicknesses": interrupt_main_latency(endless_refinement)}))


def print_interrupt_main(package_roots):
    builds = ["this build"] + list(package_roots)
    envs = [dict(os.environ)] + [dict(os.environ, PYTHONPATH=os.pathsep.join([root, os.environ.get("PYTHONPATH", "")]))
                                 for root in package_roots]
    runs = [[] for _ in builds]
    for _ in range(ROUNDS):
        for env, build_runs in zip(envs, runs):
            child = subprocess.run([sys.executable, __file__, INTERRUPT_MAIN_FLAG], capture_output=True, text=True,
                                   check=True, env=env)
            build_runs.append(json.loads(child.stdout))

    def spread(values, digits):
        v = sorted(values)
        return f"median {np.median(v):.{digits}f}  range {v[0]:.{digits}f} .. {v[-1]:.{digits}f}"

    print(f"interrupt_main and the periodic check ({ROUNDS} fresh processes per build, alternating)")
    for build, build_runs in zip(builds, runs):
        print(f"  {build}")
        for case in ("ema_bruggeman", "ema_bruggeman, busy thread", "optimize_thicknesses"):
            waits = [r[case] for r in build_runs]
            answered = [w for w in waits if w is not None]
            line = f"    interrupt_main -> KeyboardInterrupt, {case + ':':28s}"
            if answered:
                line += f" {spread([w * 1e3 for w in answered], 1)} ms"
            if len(answered) < len(waits):
                line += f"  ({len(waits) - len(answered)} of {len(waits)} not answered within {GIVE_UP:.0f} s)"
            print(line)
        idle = [r["long call idle"] for r in build_runs]
        busy = [r["long call busy"] for r in build_runs]
        print(f"    ema_bruggeman 3 x {LONG_STEPS:.0e} steps, alone:       {spread(idle, 3)} s")
        print(f"    ema_bruggeman 3 x {LONG_STEPS:.0e} steps, busy thread: {spread(busy, 3)} s")
        print(f"      ratio busy / alone, per round:               {spread([b / a for a, b in zip(idle, busy)], 3)}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == INTERRUPT_MAIN_FLAG:
        interrupt_main_child()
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

    print_interrupt_main(sys.argv[1:])


if __name__ == "__main__":
    main()
