"""What a synthesis run hands back: the best design it held within its
budgets, every film inside the clamp bounds, never two neighbouring films of
one material, and every merit it reports recomputed by a characteristic-matrix
solver written independently of the library (tests/thin_film_reference.py)."""

import numpy as np
import pytest

from orvenna import _orvenna
from thin_film_reference import characteristic_matrix_rt

sm = _orvenna._smatrix
WL = np.linspace(400.0, 700.0, 31)
ANGLES = np.array([0.0])
N_H, N_L, N_SUB = 2.35, 1.38, 1.52
SEEDS = [("L", "H", [complex(N_H)] * WL.size), ("H", "L", [complex(N_L)] * WL.size)]
TOL = 0.01


def film(name, n, d, wl=WL, optimize=True, needle=True):
    return dict(name=name, nk=np.full(wl.size, complex(n)), d_nm=d, coherent=True, roughness=0.0, rough_type=0,
                inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=optimize,
                needle=needle)


def ar_spec(wl=WL):
    """Unpolarised reflectance at normal incidence, target 0, tolerance 0.01."""
    spec = sm.MeritSpec()
    k = spec.add_key(0.0, "Ru")
    spec.add_target(k, wl, np.zeros(wl.size), np.full(wl.size, TOL), "e", "linear", 1.0)
    return spec


def oracle_merit(films, wl=WL, n_sub=N_SUB):
    """The Ru merit of air | films | substrate by characteristic matrices."""
    ns = [f["nk"][0].real for f in films]
    ds = [f["thickness"] for f in films]
    rs, rp, _, _ = characteristic_matrix_rt(np.array([1.0, *ns, n_sub]), np.array([0.0, *ds, 0.0]), wl, 0.0)
    return float(np.sum(((rs + rp) / 2 / TOL) ** 2))


def run(start_nm=500.0, **config):
    return sm.run_design([1.0 + 0j] * WL.size, "air", [complex(N_SUB)] * WL.size, "glass", [film("L", N_L, start_nm)],
                         {}, SEEDS, WL, ANGLES, ar_spec(), pipeline_config=sm.PipelineConfig(**config))


def reported_merits(report):
    """Every merit the phases report, needle cycles included."""
    merits = []
    for p in report["phases"]:
        merits += [p["mf_after_needle"], p["mf_end"]]
        merits += [p[k] for k in ("mf_after_cleanup", "mf_after_inflate") if p[k] is not None]
        merits += [m for r in p["needle_results"] for m in (r["merit_before"], r["merit_after"])]
    return merits


def check_describes_stack(report, wl=WL, n_sub=N_SUB):
    films = report["stack"].films()
    assert report["final_mf"] == pytest.approx(oracle_merit(films, wl, n_sub), rel=1e-9)
    assert report["final_layer_count"] == len(films)
    assert report["final_total_thickness_nm"] == pytest.approx(sum(f["thickness"] for f in films), rel=1e-12)
    return films


def test_an_inflated_run_returns_the_best_design_it_held():
    """Broadband AR from one 500 nm L film with inflation: the needles of the
    first macro-cycle reach a merit near 0.8, every inflation then makes it
    worse until the thickness budget stops the run far above bare glass."""
    report = run(enable_inflate=True)
    assert report["termination"] == "THICKNESS_BUDGET_REACHED" and len(report["phases"]) == 3
    films = check_describes_stack(report)
    bare_glass = oracle_merit([])
    assert report["final_mf"] <= min(reported_merits(report)) < bare_glass
    assert report["final_total_thickness_nm"] <= 5000.0 and len(films) <= 40


@pytest.mark.parametrize(
    "config",
    [dict(enable_inflate=True, max_film_layers=5), dict(max_film_layers=7), dict(max_film_layers=5), dict()],
    ids=["inflate-budget-5", "budget-7", "budget-5", "defaults"],
)
def test_the_returned_design_keeps_the_layer_budget_and_alternates(config):
    report = run(**config)
    films = check_describes_stack(report)
    assert len(films) <= config.get("max_film_layers", 40)
    materials = [f["material"] for f in films]
    assert all(a != b for a, b in zip(materials, materials[1:])), materials
    assert report["final_mf"] < oracle_merit([])


def test_the_closing_design_is_returned_when_nothing_held_was_better():
    """From the single-layer optimum no needle enters: the run repeats one
    macro-cycle and returns its closing design."""
    report = run(start_nm=100.0)
    (only,) = check_describes_stack(report)
    assert report["final_mf"] <= min(reported_merits(report))
    assert only["material"] == "L"


def test_a_pipeline_continues_from_the_design_it_returned():
    stack, contrast = sm.assemble_design([1.0 + 0j] * WL.size, "air", [complex(N_SUB)] * WL.size, "glass",
                                         [film("L", N_L, 500.0)], {}, SEEDS, WL)
    pipeline = sm.NeedlePipeline(stack, ar_spec(), ANGLES, WL, contrast,
                                 pipeline_config=sm.PipelineConfig(enable_inflate=True))
    report = pipeline.run()
    films = check_describes_stack(report)
    assert report["final_mf"] <= min(reported_merits(report))
    assert repr(pipeline) == f"NeedlePipeline({report['stack']!r})"
    assert repr(report["stack"]) == f"DesignStack(films={len(films)}, total={sum(f['thickness'] for f in films):.2f}nm)"


IR = np.linspace(8000.0, 12000.0, 41)
N_ZNS, N_GE = 2.2, 4.0
BOUNDED_RUNS = {
    # Nothing refines, cleans or clamps the 0.4 nm film inside the loop, so
    # only the final pass lifts it to the floor.
    "clamp-up-final-thin-film": (WL, N_SUB, [film("H", N_H, 0.4, optimize=False, needle=False)],
                                 [("H", "L", N_L)], dict(thin_layer_policy="clamp_up_final", enable_cleanup=False,
                                                         max_macro_cycles=2)),
    # Ge needles split the 1000 nm ZnS and are refined away again, leaving
    # two ZnS films side by side that add up to more than the ceiling.
    "ge-infrared-ar-defaults": (IR, N_GE, [film("ZnS", N_ZNS, 1000.0, IR)], [("ZnS", "Ge", N_GE)], {}),
}


@pytest.mark.parametrize("through", ["run_design", "NeedlePipeline"])
@pytest.mark.parametrize("case", BOUNDED_RUNS.values(), ids=BOUNDED_RUNS.keys())
def test_the_returned_design_keeps_the_clamp_bounds(case, through):
    wl, n_sub, films, seeds, settings = case
    config = sm.PipelineConfig(**settings)
    boundary = ([1.0 + 0j] * wl.size, "air", [complex(n_sub)] * wl.size, "substrate")
    seeds = [(host, seed, [complex(n)] * wl.size) for host, seed, n in seeds]
    if through == "run_design":
        report = sm.run_design(*boundary, films, {}, seeds, wl, ANGLES, ar_spec(wl), pipeline_config=config)
    else:
        stack, contrast = sm.assemble_design(*boundary, films, {}, seeds, wl)
        report = sm.NeedlePipeline(stack, ar_spec(wl), ANGLES, wl, contrast, pipeline_config=config).run()
    returned = check_describes_stack(report, wl, n_sub)
    thicknesses = [f["thickness"] for f in returned]
    assert all(2.0 <= d <= 1000.0 for d in thicknesses), thicknesses  # the default clamp bounds
    materials = [f["material"] for f in returned]
    assert all(a != b for a, b in zip(materials, materials[1:])), materials
