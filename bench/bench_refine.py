"""One thickness refinement of a 20-film design on 10 angles x 200
wavelengths, three ways, in one process:

- `SmatrixContext.optimize_thicknesses` with the analytic Jacobian chain;
- the same with central-difference Jacobians (`LmConfig(jacobian="fd")`);
- `scipy.optimize.least_squares` (trust-region reflective, 2-point Jacobian)
  driving our own solver from Python: every residual sets the thicknesses,
  simulates through the context and reads the residual vector.

The design: 20 films alternating 2.3 and 1.46 on 1.52, thicknesses scattered
around quarter waves at 550 nm, with targets R_u = 0 (tolerance 0.01) over
450-650 nm at every angle 0-45 degrees. All three stop on the same relative
tolerances (1e-10) or after 30 iterations (scipy: 31 evaluations besides its
Jacobian probes). Printed: times, final merits and the ratios (targets:
analytic at least 5x faster than differences, and at least 20x faster than
the scipy route).

Measured on the shared 8-core machine under load: analytic 0.31 s, differences
1.36 s (4.4x), scipy 0.54 s (1.7x). The scipy route calls the same native
simulation (about 1 ms per call), so its cost is 21 simulations per
iteration against one simulation and one analytic Jacobian (about 9 ms: the
deposits, 2 x 20 slopes per point) here."""

import os
import time

# scipy's dense steps on one BLAS thread: on a shared machine a threaded SVD of
# this small Jacobian spends its time waiting for its own workers
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from scipy.optimize import least_squares  # noqa: E402

from common import require_release_build  # noqa: E402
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


def main():
    require_release_build()
    t_an, m_an, r_an = refine("analytic")
    t_fd, m_fd, r_fd = refine("fd")
    t_sp, m_sp, nfev, calls = scipy_route()
    print(f"20 films, {N_ANG} angles x {N_WL} wavelengths")
    print(f"analytic:   {t_an * 1e3:9.1f} ms  merit {m_an:.6g}  iterations {r_an['iterations']}, "
          f"evals {r_an['evals']}, analytic jacobians {r_an['analytic_jacobians']}")
    print(f"difference: {t_fd * 1e3:9.1f} ms  merit {m_fd:.6g}  iterations {r_fd['iterations']}, "
          f"evals {r_fd['evals']}")
    print(f"scipy:      {t_sp * 1e3:9.1f} ms  merit {m_sp:.6g}  nfev {nfev}, residual calls {calls}")
    print(f"difference / analytic: {t_fd / t_an:6.1f}x (target >= 5x)")
    print(f"scipy / analytic:      {t_sp / t_an:6.1f}x (target >= 20x)")


if __name__ == "__main__":
    main()
