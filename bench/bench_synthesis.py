"""Needle synthesis against random-start refinement, same problem, same
process, same wall time.

The problem: broadband antireflection 420-680 nm (27 points) at 0 deg, Rs and
Rp towards 0 with tolerance 0.01 (linear), on glass (1.52), with H = 2.35 and
L = 1.46 (no dispersion); the merit is the sum of squared residuals of Rs and
Rp (bare glass: about 979).

- Needle synthesis: `run_design` with every default from one L film, seeds H
  into L and L into H, timed end to end (best of several runs). Two starts: the
  100 nm film of the acceptance problem, and a 500 nm film.
- The same needle run with a layer budget of 4, 6 and 8 films
  (`max_film_layers`), beside the baseline over as many films.
- Baseline: `scipy.optimize.least_squares` (trust-region reflective) on 4-, 6-
  and 8-layer designs air | L H L H ... | glass from uniformly random
  thicknesses in [5, 250] nm, each residual vector computed by our own
  evaluator (thicknesses set on a DesignStack, `SmatrixContext.simulate`,
  `MeritSpec.residuals`), cycling through the three layer counts until the
  needle run's wall time is spent. Printed: the best merit per layer count
  (and, for scale, the same with ten times that time).

Target: the needle synthesis reaches a lower merit than the baseline's best in
less time.
"""

import os
import time

# scipy's small dense steps on one BLAS thread (see bench_refine.py)
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from scipy.optimize import least_squares  # noqa: E402

from common import require_release_build  # noqa: E402
from orvenna._orvenna import _smatrix as sm  # noqa: E402

WL = np.linspace(420.0, 680.0, 27)
ANGLES = np.array([0.0])
N_H, N_L, N_GLASS = 2.35, 1.46, 1.52
REPEATS = 3


def spec():
    s = sm.MeritSpec()
    for curve in ("Rs", "Rp"):
        s.add_target(s.add_key(0.0, curve), WL, np.zeros(WL.size), np.full(WL.size, 0.01), "e", "linear", 1.0)
    return s


def needle(start_nm, **config):
    """(best wall time, report) of run_design from one L film of start_nm."""
    f = dict(name="L", nk=np.full(WL.size, complex(N_L)), d_nm=start_nm, coherent=True, roughness=0.0,
             rough_type=0, inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True,
             needle=True)
    seeds = [("L", "H", [complex(N_H)] * WL.size), ("H", "L", [complex(N_L)] * WL.size)]
    best, report = float("inf"), None
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        report = sm.run_design([1.0] * WL.size, "air", [N_GLASS] * WL.size, "glass", [f], {}, seeds, WL, ANGLES,
                               spec(), pipeline_config=sm.PipelineConfig(**config))
        best = min(best, time.perf_counter() - t0)
    return best, report


def baseline(budget_s, seed=6):
    """Random-start least squares on 4, 6 and 8 layers for budget_s seconds:
    {layers: (best merit, starts)}."""
    rng = np.random.default_rng(seed)
    merit_spec = spec()
    ctx = sm.SmatrixContext(merit_spec, ANGLES, WL)
    row = lambda name, n, d: sm.LayerSpec(name, np.full(WL.size, complex(n)), d)
    stacks = {}
    for layers in (4, 6, 8):
        films = [row("L", N_L, 100.0) if i % 2 == 0 else row("H", N_H, 100.0) for i in range(layers)]
        stacks[layers] = sm.DesignStack(row("air", 1.0, 0.0), row("glass", N_GLASS, 0.0), films)
    results = {layers: (float("inf"), 0) for layers in stacks}
    t0 = time.perf_counter()
    while True:
        for layers, stack in stacks.items():
            if time.perf_counter() - t0 >= budget_s:
                return results

            def residuals(x, stack=stack):
                for i, xi in enumerate(x):
                    stack.set_thickness(i, float(xi))
                return np.asarray(merit_spec.residuals(ctx.simulate(stack)))

            start = rng.uniform(5.0, 250.0, layers)
            fit = least_squares(residuals, start, bounds=(np.zeros(layers), np.full(layers, 1000.0)), method="trf")
            best, starts = results[layers]
            results[layers] = (min(best, float(np.sum(fit.fun ** 2))), starts + 1)


def main():
    require_release_build()
    runs = {start: needle(start) for start in (100.0, 500.0)}
    for start, (t, r) in runs.items():
        print(f"needle synthesis from one L film of {start:.0f} nm: {t:7.3f} s  merit {r['final_mf']:.4f}  "
              f"{r['final_layer_count']} layers  ({r['termination']}, {len(r['phases'])} macro-cycles)")
    t_needle, r_needle = runs[500.0]
    results = baseline(t_needle)
    for layers, (merit, starts) in results.items():
        print(f"least_squares, {layers} layers, {starts:3d} random starts in {t_needle:.3f} s: best merit {merit:.4f}")
    # For scale: the baseline with ten times the needle run's time.
    long_results = baseline(10 * t_needle)
    for layers, (merit, starts) in long_results.items():
        print(f"least_squares, {layers} layers, {starts:3d} random starts in {10 * t_needle:.3f} s: "
              f"best merit {merit:.4f}")
    # A small layer budget: the run stops at the first insertion that reaches it.
    for layers in results:
        _, r = needle(500.0, max_film_layers=layers)
        print(f"needle with max_film_layers={layers}: merit {r['final_mf']:.4f} with {r['final_layer_count']} "
              f"layers ({r['termination']}); least_squares over {layers} layers in {10 * t_needle:.3f} s: "
              f"{long_results[layers][0]:.4f}")
    best_layers = min(results, key=lambda k: results[k][0])
    best = results[best_layers][0]
    print(f"needle (500 nm start) {r_needle['final_mf']:.4f} with {r_needle['final_layer_count']} layers against "
          f"the baseline's best {best:.4f} with {best_layers} layers in the same {t_needle:.3f} s: "
          f"{'lower' if r_needle['final_mf'] < best else 'NOT lower'} (target: lower)")


if __name__ == "__main__":
    main()
