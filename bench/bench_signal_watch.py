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
Run it on two builds to compare: the ratios are what move.
"""

import os
import signal
import threading
import time

import numpy as np

from common import best_time, require_release_build
from orvenna._orvenna import _materials as m
from orvenna._orvenna import _smatrix as sm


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


def with_busy_thread(fn, repeats):
    stop = False

    def spin():
        while not stop:
            pass

    t = threading.Thread(target=spin)
    t.start()
    try:
        time.sleep(0.05)
        return best_time(fn, repeats)
    finally:
        stop = True
        t.join()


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


def main():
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


if __name__ == "__main__":
    main()
