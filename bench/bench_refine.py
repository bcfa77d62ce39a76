"""One thickness refinement of a 20-film design on 10 angles x 200
wavelengths, three ways, in one process:

- `SmatrixContext.optimize_thicknesses` with the analytic Jacobian chain;
- the same with central-difference Jacobians (`LmConfig(jacobian="fd")`);
- `scipy.optimize.least_squares` (trust-region reflective, its default
  2-point Jacobian) driving our own simulation from Python: every residual
  sets the thicknesses, simulates through the context and reads the residual
  vector of the same merit definition. This is the fastest route from Python
  (a `Solver` built per call costs about the same, 2.2 ms against 2.0 ms per
  residual on one core), so the baseline is not slowed by the binding.

The design: 20 films alternating 2.3 and 1.46 on 1.52, thicknesses scattered
around quarter waves at 550 nm, with targets R_u = 0 (tolerance 0.01) over
450-650 nm at every angle 0-45 degrees. All three stop on the same relative
tolerances (1e-10) or after 30 iterations (scipy: 31 evaluations besides its
Jacobian probes). Each route runs several times (best time kept), on one core
(a child process pinned to the idlest CPU, so the pool has one thread) and on
every core. Printed: times, final merits and the ratios (targets: analytic at
least 5x faster than differences, and at least 20x faster than the scipy
route).

Measured on the shared 8-core machine under load (one core / 8 cores): one
simulation 0.9 / 0.3-0.4 ms; analytic 90 / 50-54 ms, differences 1244-1253 /
487-570 ms (13.8-13.9x / 9.0-11.4x), scipy 601-608 / 270-290 ms (6.7x /
5.0-5.8x); the 8-core figures swing with the other work on the machine, the
one-core ones hardly. Before the Jacobian was reworked (same machine, one
simulation 1.9 ms): analytic 590 / 270-310 ms, differences 3.6-4.4x, scipy
1.7-2.3x.

The 20x target is out of reach while scipy drives the same native
simulation: a scipy iteration costs 21 simulations (the step and 20 forward
differences), an analytic iteration one simulation, one Jacobian and the
optimiser's own step (a QR of the 1360 x 20 system, about 0.2 ms). Even a
free Jacobian would leave 571 simulations against 34 plus 31 steps (about
14x). The analytic Jacobian takes the curves the residual function has just
computed and adds one pass over the rows of each point the residuals read
(here the 2/3 of the grid inside 450-650 nm), all 20 films' derivatives at
once, eight points at a time: 1.3-1.7 times a simulation's cost per point it
covers (a third of it the sines and cosines of the rows' phases), about one
simulation here."""

import json
import os
import time

# scipy's dense steps on one BLAS thread: on a shared machine a threaded SVD of
# this small Jacobian spends its time waiting for its own workers
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from scipy.optimize import least_squares  # noqa: E402

from common import in_one_core_child, require_release_build, run_one_core_child  # noqa: E402
from orvenna._orvenna import _smatrix as sm  # noqa: E402

N_FILMS, N_ANG, N_WL = 20, 10, 200
ANGLES = np.linspace(0.0, 45.0, N_ANG)
WL = np.linspace(400.0, 700.0, N_WL)
TOL = 1e-10
ITERATIONS = 30


def design():
    rng = np.random.default_rng(20)
    n = [2.3 if i % 2 == 0 else 1.46 for i in range(N_FILMS)]
    d = [550.0 / (4 * ni) * rng.uniform(0.6, 1.4) for ni in n]
    return n, d


def stack(n, d):
    row = lambda name, value, t: sm.LayerSpec(name, np.full(N_WL, complex(value)), t)
    films = [row("H" if ni > 2 else "L", ni, di) for ni, di in zip(n, d)]
    return sm.DesignStack(row("air", 1.0, 0.0), row("glass", 1.52, 0.0), films)


def spec():
    s = sm.MeritSpec()
    band = WL[(WL >= 450.0) & (WL <= 650.0)]
    for a in ANGLES:
        s.add_target(s.add_key(float(a), "Ru"), band, np.zeros(band.size), np.full(band.size, 0.01), "e", "linear",
                     1.0)
    return s


def refine(jacobian):
    n, d = design()
    s = stack(n, d)
    lm = sm.LmConfig(max_iterations=ITERATIONS, ftol=TOL, xtol=TOL, jacobian=jacobian, optimizer="trf")
    ctx = sm.SmatrixContext(spec(), ANGLES, WL, lm=lm)
    t0 = time.perf_counter()
    merit, report = ctx.optimize_thicknesses_report(s)
    return time.perf_counter() - t0, merit, report


def scipy_route():
    n, d = design()
    s = stack(n, d)
    merit_spec = spec()
    ctx = sm.SmatrixContext(merit_spec, ANGLES, WL)

    calls = 0

    def residuals(x):
        nonlocal calls
        calls += 1
        for i, xi in enumerate(x):
            s.set_thickness(i, float(xi))
        return np.asarray(merit_spec.residuals(ctx.simulate(s)))

    t0 = time.perf_counter()
    fit = least_squares(residuals, d, bounds=(np.zeros(N_FILMS), np.full(N_FILMS, 1000.0)), method="trf",
                        ftol=TOL, xtol=TOL, gtol=TOL, max_nfev=ITERATIONS + 1)  # scipy counts no Jacobian probes
    return time.perf_counter() - t0, float(np.sum(fit.fun ** 2)), fit.nfev, calls


def simulation():
    n, d = design()
    s = stack(n, d)
    ctx = sm.SmatrixContext(spec(), ANGLES, WL)
    t0 = time.perf_counter()
    ctx.simulate(s)
    return (time.perf_counter() - t0,)


def best(route, repeats):
    """Best time of `repeats` runs after a warm-up run, with the last run's results."""
    route()
    runs = [route() for _ in range(repeats)]
    return (min(r[0] for r in runs),) + runs[-1][1:]


def timings():
    t_an, m_an, r_an = best(lambda: refine("analytic"), 5)
    t_fd, m_fd, r_fd = best(lambda: refine("fd"), 2)
    t_sp, m_sp, nfev, calls = best(scipy_route, 3)
    (t_sim,) = best(simulation, 20)
    return {"analytic": t_an, "fd": t_fd, "scipy": t_sp, "simulation": t_sim,
            "merits": [m_an, m_fd, m_sp], "iterations": [r_an["iterations"], r_fd["iterations"]],
            "evals": [r_an["evals"], r_fd["evals"], nfev, calls], "analytic_jacobians": r_an["analytic_jacobians"]}


def main():
    require_release_build()
    if in_one_core_child():
        print(json.dumps(timings()))
        return
    one = run_one_core_child(__file__)
    every = timings()
    m_an, m_fd, m_sp = every["merits"]
    it_an, it_fd = every["iterations"]
    ev_an, ev_fd, nfev, calls = every["evals"]
    print(f"{N_FILMS} films, {N_ANG} angles x {N_WL} wavelengths; best of several runs")
    print(f"analytic:   merit {m_an:.6g}  iterations {it_an}, evals {ev_an}, "
          f"analytic jacobians {every['analytic_jacobians']}")
    print(f"difference: merit {m_fd:.6g}  iterations {it_fd}, evals {ev_fd}")
    print(f"scipy:      merit {m_sp:.6g}  nfev {nfev}, residual calls {calls}")
    print(f"{'':24}{'one core':>12}{f'{len(os.sched_getaffinity(0))} cores':>12}")
    for key, label in (("simulation", "one simulation"), ("analytic", "analytic"), ("fd", "difference"),
                       ("scipy", "scipy")):
        print(f"{label + ' [ms]':24}{one[key] * 1e3:12.1f}{every[key] * 1e3:12.1f}")
    for key, label, target in (("fd", "difference / analytic", 5), ("scipy", "scipy / analytic", 20)):
        print(f"{label:24}{one[key] / one['analytic']:11.1f}x{every[key] / every['analytic']:11.1f}x"
              f"  (target >= {target}x)")


if __name__ == "__main__":
    main()
