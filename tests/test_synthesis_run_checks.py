"""Requests a design run or an evaluator context cannot honour as written: targets at angles that are
not simulated or at wavelengths outside the grid, needle seeds whose hosts
name no film, start films above the thickness ceiling, and seed rows that do
not cover the grid. Each is refused or warned about, naming the value and the
limit; messages are spelled out literally."""

import json
import pathlib
import warnings

import numpy as np
import pytest

from orvenna import _orvenna

sm = _orvenna._smatrix
WL = np.linspace(420.0, 680.0, 27)
ANGLES = np.array([0.0])
N_H, N_L, N_SUB = 2.35, 1.46, 1.52
SEEDS = [("L", "H", [complex(N_H)] * WL.size), ("H", "L", [complex(N_L)] * WL.size)]
ONE_CYCLE = sm.PipelineConfig(max_macro_cycles=0)


def film(name, n, d):
    return dict(name=name, nk=np.full(WL.size, complex(n)), d_nm=d, coherent=True, roughness=0.0, rough_type=0,
                inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True, needle=True)


def spec_of(*targets, color=()):
    """A compiled target set; each target is (angle, wavelengths) on Rs, values 0, tolerance 0.01; each colour
    target (angle, wavelength_range or None) on Rs under D65."""
    spectral = [dict(wavelengths=list(wl), values=[0.0] * len(wl), tolerances=[0.01] * len(wl), angle=angle,
                     polarization="s", spectral="R", normalization_mode="linear") for angle, wl in targets]
    colour = [dict(curve="Rs", angle=angle, illuminant="D65", observer="1931_2deg", quantity="Lab",
                   reference=[50, 0, 0], distance="Channels", wavelength_range=span) for angle, span in color]
    return sm.compile_merit_spec(json.dumps({"spectral": spectral, "color": colour}))


def run(spec, films=None, seeds=SEEDS, angles=ANGLES, config=ONE_CYCLE):
    return sm.run_design([1.0] * WL.size, "air", [N_SUB] * WL.size, "glass", films or [film("L", N_L, 100.0)], {},
                         seeds, WL, angles, spec, pipeline_config=config)


def layer(name, n, d, size=WL.size):
    return sm.LayerSpec(name, np.full(size, complex(n)), d)


def l_film_stack(d):
    """Air | one L film of d nm | glass."""
    return sm.DesignStack(layer("air", 1.0, 0.0), layer("glass", N_SUB, 0.0), [layer("L", N_L, d)])


def pipeline(spec, angles=ANGLES, stack=None):
    stack = stack or l_film_stack(100.0)
    return sm.NeedlePipeline(stack, spec, angles, WL, {"L": layer("H", N_H, 0.0)}, pipeline_config=ONE_CYCLE)


def warned(call):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in seen]


def context(spec, angles=ANGLES):
    """Every method of an evaluator context: the check comes once, when the context is made."""
    ctx = sm.SmatrixContext(spec, angles, WL)
    stack = l_film_stack(100.0)
    ctx.simulate(stack)
    ctx.evaluate_merit(stack)
    ctx.optimize_thicknesses(stack)
    return ctx.optimize_thicknesses_report(stack)


RUNNERS = [lambda spec, angles=ANGLES: run(spec, angles=angles), pipeline, context]
RUNNER_IDS = ["run_design", "NeedlePipeline", "SmatrixContext"]

# ---- targets against the simulated grid ----

GRID = WL.tolist()


@pytest.mark.parametrize(
    "spec, angles, message",
    [
        (lambda: spec_of((30.0, GRID)), [0.0],
         "target 0 (Rs at 30 deg, 420 to 680 nm): its angle 30 deg is not simulated (angles_deg = [0]), so it would "
         "be scored at 0 deg; add the angle to angles_deg."),
        (lambda: spec_of((0.0, GRID), (45.0, [550.0])), [0.0, 30.0, 60.0],
         "target 1 (Rs at 45 deg, 550 nm): its angle 45 deg is not simulated (angles_deg = [0, 30, 60]), so it "
         "would be scored at 30 deg; add the angle to angles_deg."),
        (lambda: spec_of((0.0, GRID), color=[(8.0, None)]), [0.0],
         "color target 0 (Rs at 8 deg, 360 to 830 nm): its angle 8 deg is not simulated (angles_deg = [0]), so it "
         "would be scored at 0 deg; add the angle to angles_deg."),
        (lambda: spec_of((0.0, GRID), (0.0, np.linspace(700.0, 900.0, 21))), [0.0],
         "target 1 (Rs at 0 deg, 700 to 900 nm): none of its wavelengths lies in the simulated range 420 to 680 "
         "nm, so it cannot be scored; simulate its wavelengths or leave the target out."),
        (lambda: spec_of((0.0, [400.0, 900.0])), [0.0],
         "target 0 (Rs at 0 deg, 400 to 900 nm): none of its wavelengths lies in the simulated range 420 to 680 "
         "nm, so it cannot be scored; simulate its wavelengths or leave the target out."),
        (lambda: spec_of((0.0, GRID), color=[(0.0, [700.0, 800.0])]), [0.0],
         "color target 0 (Rs at 0 deg, 700 to 800 nm): none of its wavelengths lies in the simulated range 420 to "
         "680 nm, so it cannot be scored; simulate its wavelengths or leave the target out."),
        (lambda: spec_of((0.0, GRID), color=[(0.0, [425.0, 435.0])]), [0.0],
         "color target 0 (Rs at 0 deg, 425 to 435 nm): it cannot be scored on the simulated range 420 to 680 nm: "
         "color: table overlap is a single point (need >= 2)."),
    ],
    ids=["30-deg-on-0", "45-deg-between", "color-angle", "wholly-above-the-grid", "straddling-the-grid",
         "color-above-the-grid", "color-between-two-grid-points"],
)
@pytest.mark.parametrize("runner", RUNNERS, ids=RUNNER_IDS)
def test_targets_the_grid_cannot_score_are_refused(runner, spec, angles, message):
    with pytest.raises(ValueError) as err:
        runner(spec(), angles=np.array(angles))
    assert str(err.value) == message


@pytest.mark.parametrize("runner, label", list(zip(RUNNERS, RUNNER_IDS)), ids=RUNNER_IDS)
def test_a_target_partly_outside_the_grid_is_kept_with_a_warning(runner, label):
    """A colour integral runs over the simulated wavelengths alone, so the part of its observer table (1 nm
    steps, 360 to 830 nm) or of its wavelength_range beyond the grid drops out of it."""
    spec = spec_of((0.0, GRID), (0.0, np.linspace(400.0, 700.0, 31)), (0.0, np.linspace(400.0, 600.0, 21)),
                   color=[(0.0, [430.0, 670.0]), (0.0, [400.0, 700.0]), (0.0, None)])
    _, texts = warned(lambda: runner(spec))
    grid = "the simulated range 420 to 680 nm and are scored against the simulated value at the nearer end of the grid."
    colour = ("the simulated range 420 to 680 nm and are left out of its color integral, while its white is taken "
              "over its whole tables (360 to 830 nm), so even a flat spectrum scores as colored; simulate all of 360 "
              "to 830 nm (a wavelength_range narrower than that biases it the same way).")
    assert texts == [
        f"{label}: warning: target 1 (Rs at 0 deg, 400 to 700 nm): its wavelengths 400 to 410 nm and 690 to 700 nm "
        f"lie outside {grid}",
        f"{label}: warning: target 2 (Rs at 0 deg, 400 to 600 nm): its wavelengths 400 to 410 nm lie outside {grid}",
        f"{label}: warning: color target 1 (Rs at 0 deg, 400 to 700 nm): its wavelengths 400 to 419 nm and 681 to "
        f"700 nm lie outside {colour}",
        f"{label}: warning: color target 2 (Rs at 0 deg, 360 to 830 nm): its wavelengths 360 to 419 nm and 681 to "
        f"830 nm lie outside {colour}",
    ]


def test_simulated_angles_match_within_rounding():
    angles = np.radians(np.array([0.0, 30.0])) * (180.0 / np.pi)  # 30 comes back as 29.999999999999996
    assert angles[1] != 30.0
    _, texts = warned(lambda: run(spec_of((30.0, GRID)), angles=angles))
    assert texts == []


# ---- needle seeds ----

def seed(host, material, n):
    return (host, material, [complex(n)] * WL.size)


def test_seeds_whose_hosts_name_no_film_are_refused():
    with pytest.raises(ValueError) as err:
        run(spec_of((0.0, GRID)), seeds=[seed("l", "H", N_H), seed("Q", "L", N_L)])
    assert str(err.value) == (
        "seeds: no seed's host names a film (hosts \"l\", \"Q\"; films \"L\"), so no needle could ever be inserted; "
        "a seed's host is the name of the films its needles go into.")


@pytest.mark.parametrize(
    "seeds, unused",
    [
        (SEEDS, []),  # H films appear once L receives H needles
        ([], []),  # no seeds: a refinement-only run
        (SEEDS + [seed("Q", "H", N_H)], [2]),
        ([seed("Q", "H", N_H), seed("L", "M", 1.7), seed("H", "L", N_L)], [0, 2]),
    ],
    ids=["reachable-host", "no-seeds", "one-stray-host", "hosts-of-a-material-never-inserted"],
)
def test_each_seed_no_film_can_ever_carry_is_warned_about(seeds, unused):
    report, texts = warned(lambda: run(spec_of((0.0, GRID)), seeds=seeds))
    assert texts == [
        f"run_design: warning: seed {i} (host \"{seeds[i][0]}\", material \"{seeds[i][1]}\"): its host names no "
        "film and no material another seed inserts, so it never receives a needle (films \"L\")." for i in unused]
    assert report["termination"] == "MAX_ITERATIONS_REACHED"


# ---- start films above the thickness ceiling ----

@pytest.mark.parametrize(
    "cycles, clamp_max, capped",
    [(0, 1000.0, 1), (1, 1000.0, 1), (0, 2000.0, 0)],
    ids=["closing-refinement", "first-cycle", "ceiling-raised"],
)
def test_a_start_film_above_the_ceiling_is_warned_about_and_reported_capped(cycles, clamp_max, capped):
    config = sm.PipelineConfig(max_macro_cycles=cycles, clamp_max_nm=clamp_max, needles_per_cycle=0)
    report, texts = warned(lambda: run(spec_of((0.0, GRID)), films=[film("L", N_L, 1500.0)], config=config))
    if not capped:
        assert texts == [] and "clamp_report" not in report
        return
    assert texts == ['run_design: warning: film "L": its start thickness 1500 nm is above clamp_max_nm = 1000 nm, '
                     "so the run cuts it to 1000 nm and keeps it at most that thick; raise clamp_max_nm to keep "
                     "it."]
    where = report["phases"][0] if cycles else report
    assert where["clamp_report"] == {"spans_removed": [], "spans_capped": 1, "rows_removed": 0}


def test_needle_pipeline_warns_about_a_start_above_the_ceiling_too():
    pipe, texts = warned(lambda: pipeline(spec_of((0.0, GRID)), stack=l_film_stack(1500.0)))
    assert texts == ['NeedlePipeline: warning: film "L": its start thickness 1500 nm is above clamp_max_nm = 1000 '
                     "nm, so the run cuts it to 1000 nm and keeps it at most that thick; raise clamp_max_nm to keep "
                     "it."]
    report = pipe.run()
    assert report["stack"].films()[0]["thickness"] <= 1000.0
    assert report["clamp_report"] == {"spans_removed": [], "spans_capped": 1, "rows_removed": 0}


# ---- seed rows and the grid ----

def test_a_needle_seed_must_cover_the_grid():
    """A seed of 3 values on a 27-point grid would be read past its end by
    every later simulation."""
    stack = l_film_stack(100.0)
    with pytest.raises(ValueError) as err:
        stack.insert_needle_seed(0, 40.0, layer("H", N_H, 5.0, size=3))
    assert str(err.value) == "film 1 ('H') nk length 3 != ambient nk length 27"
    assert [(f["material"], f["thickness"]) for f in stack.films()] == [("L", 100.0)]
    stack.insert_needle_seed(0, 40.0, layer("H", N_H, 5.0))
    assert [f["thickness"] for f in stack.films()] == [40.0, 5.0, 60.0]


# ---- the thin-layer policy that cannot take needles ----

def test_the_clamp_up_always_refusal_names_the_default_policy():
    with pytest.raises(ValueError) as err:
        run(spec_of((0.0, GRID)), config=sm.PipelineConfig(thin_layer_policy="clamp_up_always"))
    assert str(err.value) == (
        "NeedlePipeline: thin_layer_policy 'clamp_up_always' conflicts with needles_per_cycle = 3 - with the floor "
        "as a hard LM bound nothing can ever be eliminated, so a rejected seed parks at the floor and the layer "
        "count only ever grows. Use 'remove' (the default) or 'clamp_up_final', or set needles_per_cycle = 0.")


# ---- what the method cannot do ----

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
LIMITS = ["90.38 nm", "STAGNATION_DIVERGENCE", "five equal cycles", "two films", "boundaries between films",
          "about 2 nm", "needles_per_cycle=0", "1000 nm by default", "max_total_thickness_nm", "max_film_layers",
          "max_macro_cycles", "enable_inflate=True", "inflate_max_layers=1", "688 to 0.00032", "14,080 to 0.00024",
          "at 962", "146, 44 and 7.3", "1.1, 0.57 and 9.9"]


def test_run_design_and_the_readme_state_the_same_limits_of_the_method():
    text = README.read_text(encoding="utf-8")
    section = text[text.index("## What orvenna does not do"):text.index("\n## ", text.index("## What orvenna"))]
    readme = " ".join(section.replace("`", "").split())
    doc = " ".join(sm.run_design.__doc__.split("Notes\n-----\n", 1)[1].split())
    for fact in LIMITS:
        assert fact in readme and fact in doc, fact
