"""Design runs from evaluated arrays: `run_design` and `assemble_design`, the
film dictionaries and seed triples they read, the callback protocol and the
warnings; the broadband antireflection design checked against a
characteristic-matrix solver written independently of the library."""

import json
import re
import warnings

import numpy as np
import pytest

from orvenna import _orvenna
from thin_film_reference import characteristic_matrix_rt

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # colour warns at import that matplotlib is missing
    import colour

sm = _orvenna._smatrix
st = _orvenna._structure
WL = np.linspace(420.0, 680.0, 27)
ANGLES = np.array([0.0])
N_H, N_L, N_SUB = 2.35, 1.46, 1.52
SEEDS = [("L", "H", [complex(N_H)] * WL.size), ("H", "L", [complex(N_L)] * WL.size)]


def film(name, n, d, **kw):
    f = dict(name=name, nk=np.full(WL.size, complex(n)), d_nm=d, coherent=True, roughness=0.0, rough_type=0,
             inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True, needle=True)
    f.update(kw)
    return f


def ar_spec():
    """Rs and Rp at 0 deg, target 0 with tolerance 0.01, linear normalisation."""
    spec = sm.MeritSpec()
    for curve in ("Rs", "Rp"):
        k = spec.add_key(0.0, curve)
        spec.add_target(k, WL, np.zeros(WL.size), np.full(WL.size, 0.01), "e", "linear", 1.0)
    return spec


def design(films, seeds=SEEDS, ambient=1.0, **kw):
    return sm.run_design([complex(ambient)] * WL.size, "air", [complex(N_SUB)] * WL.size, "glass", films, {}, seeds,
                         WL, ANGLES, ar_spec(), **kw)


def assemble(films, seeds=SEEDS, ambient=1.0, wavelengths=WL):
    return sm.assemble_design([complex(ambient)] * WL.size, "air", [complex(N_SUB)] * WL.size, "glass", films, {},
                              seeds, wavelengths)


def oracle_merit(ns, ds):
    """Rs + Rp merit of ambient | films | glass by characteristic matrices."""
    rs, rp, _, _ = characteristic_matrix_rt(np.array([1.0, *ns, N_SUB]), np.array([0.0, *ds, 0.0]), WL, 0.0)
    return float(np.sum((rs / 0.01) ** 2) + np.sum((rp / 0.01) ** 2))


@pytest.fixture(scope="module")
def thick_start():
    """The broadband antireflection from one L film of 500 nm with every default."""
    calls = []
    report = design([film("L", N_L, 500.0)], callback=lambda k, phase: calls.append((k, phase)))
    return report, calls


# ---- the broadband antireflection design ----

def test_the_single_layer_optimum_admits_no_needle():
    """One L film of 100 nm refines to the single-layer optimum; there the H
    needle function is positive at every depth, so with every default the run
    inserts nothing and ends on that optimum."""
    report = design([film("L", N_L, 100.0)])
    (only,) = report["stack"].films()
    d = only["thickness"]
    assert [r["best_p"] for p in report["phases"] for r in p["needle_results"]] == [None] * len(report["phases"])
    # An H film of 1e-3 nm inserted anywhere (interfaces included) raises the
    # merit, as the characteristic matrices show.
    base, h = oracle_merit([N_L], [d]), 1e-3
    for z in np.linspace(0.0, d, 9):
        assert oracle_merit([N_L, N_H, N_L], [z, h, d - z]) > base
    assert report["final_mf"] == pytest.approx(base, rel=1e-9)


def test_broadband_ar_from_a_thick_start(thick_start):
    report, calls = thick_start
    assert report["final_mf"] <= 2.0 and report["final_layer_count"] <= 12
    assert [k for k, _ in calls] == [p["macro_cycle"] for p in report["phases"]] == list(range(1, len(calls) + 1))
    assert all(given == kept and given is not kept for (_, given), kept in zip(calls, report["phases"]))
    films = report["stack"].films()
    ns = [f["nk"][0].real for f in films]
    assert set(ns) == {N_H, N_L}
    assert report["final_mf"] == pytest.approx(oracle_merit(ns, [f["thickness"] for f in films]), rel=1e-9)


def test_inflating_the_best_film_escapes_the_single_layer_optimum():
    """From the 100 nm film, one film inflated by two quarter waves per
    macro-cycle gives the needles room: the acceptance bounds are met."""
    config = sm.PipelineConfig(enable_inflate=True, inflate_max_layers=1)
    report = design([film("L", N_L, 100.0)], pipeline_config=config)
    assert report["final_mf"] <= 2.0 and report["final_layer_count"] <= 12
    assert report["phases"][0]["inflate"]["total_thickness_after"] > 250.0
    films = report["stack"].films()
    ns, ds = [f["nk"][0].real for f in films], [f["thickness"] for f in films]
    assert report["final_mf"] == pytest.approx(oracle_merit(ns, ds), rel=1e-9)


# ---- colour targets ----

LAB_20 = dict(curve="Ru", angle=0.0, illuminant="D65", observer="1931_2deg", quantity="Lab",
              reference=[20.0, 0.0, 0.0], distance="DeltaE2000", wavelength_range=[420.0, 680.0])


def oracle_delta_e(ns, ds, reference):
    """CIEDE2000 of the reflected colour of ambient | films | glass against the reference Lab: reflectance by
    characteristic matrices, XYZ by rectangles over the grid with colour-science's CIE 1931 observer and D65."""
    rs, rp, _, _ = characteristic_matrix_rt(np.array([1.0, *ns, N_SUB]), np.array([0.0, *ds, 0.0]), WL, 0.0)
    cmf = colour.MSDS_CMFS["CIE 1931 2 Degree Standard Observer"][WL]
    d65 = colour.SDS_ILLUMINANTS["D65"][WL]
    xyz = np.sum(cmf * (d65 * (rs + rp) / 2.0)[:, None], axis=0) / np.sum(cmf[:, 1] * d65)
    d65_xy = colour.CCS_ILLUMINANTS["CIE 1931 2 Degree Standard Observer"]["D65"]
    return float(colour.delta_E(np.array(reference), colour.XYZ_to_Lab(xyz, d65_xy), method="CIE 2000"))


@pytest.mark.parametrize("tolerance", [None, 0.1], ids=["alone", "beside-Ru"])
def test_a_colour_target_is_met(tolerance):
    """A reflected Lab of (20, 0, 0) on its own, and beside Ru towards 0: a colour row has no analytic
    slope, so every refinement differences, also at films driven to their lower bound of 0 nm."""
    doc = {"color": [LAB_20]}
    if tolerance is not None:
        doc["spectral"] = [{"wavelengths": list(WL), "values": [0.0] * WL.size, "tolerances": [tolerance] * WL.size,
                            "angle": 0.0, "polarization": "u", "spectral": "R", "normalization_mode": "linear"}]
    report = sm.run_design([1.0 + 0j] * WL.size, "air", [complex(N_SUB)] * WL.size, "glass", [film("L", N_L, 500.0)],
                           {}, SEEDS, WL, ANGLES, sm.compile_merit_spec(json.dumps(doc)))
    films = report["stack"].films()
    ns, ds = [f["nk"][0].real for f in films], [f["thickness"] for f in films]
    assert oracle_delta_e(ns, ds, LAB_20["reference"]) < 1.0


def test_stagnation_slope_is_the_least_squares_slope_over_the_mean(thick_start):
    report, _ = thick_start
    assert report["termination"] == "STAGNATION_PLATEAU"
    fields = dict(re.findall(r"(\w+)=([^,)]+)", report["stagnation_detail"]))
    history = [p["mf_end"] for p in report["phases"]]
    assert int(fields["samples"]) == len(history)
    window = np.array(history[-5:])
    slope = np.polyfit(np.arange(window.size), window, 1)[0] / abs(window.mean())
    assert float(fields["gradient"]) == float(f"{slope:+.2e}")


@pytest.mark.parametrize(
    "settings, termination",
    [
        (dict(), "STAGNATION_DIVERGENCE"),  # equal end merits count as rises
        (dict(stagnation_divergence_count=100), "STAGNATION_PLATEAU"),
        (dict(stagnation_divergence_count=100, stagnation_oscillation_ratio=0.0), "STAGNATION_OSCILLATION"),
    ],
    ids=["divergence", "plateau", "oscillation"],
)
def test_stagnation_verdicts_after_the_fifth_phase(settings, termination):
    """The 100 nm start repeats the same macro-cycle, so the verdict comes
    with the first full window and follows the detector's settings."""
    report = design([film("L", N_L, 100.0)], pipeline_config=sm.PipelineConfig(**settings))
    assert report["termination"] == termination and len(report["phases"]) == 5
    assert report["stagnation_detail"].startswith("StagnationDetector(samples=5, gradient=")


def test_none_configs_are_the_defaults(thick_start):
    report, _ = thick_start
    explicit = design([film("L", N_L, 500.0)], pipeline_config=sm.PipelineConfig(),
                      needle_config=sm.NeedleCycleConfig(), lm=sm.LmConfig())
    assert {k: v for k, v in explicit.items() if k != "stack"} == {k: v for k, v in report.items() if k != "stack"}
    rows = [[(f["material"], f["thickness"]) for f in r["stack"].films()] for r in (explicit, report)]
    assert rows[0] == rows[1]


# ---- the evaluator's thin-layer policy and the optional phases ----

def test_refinements_follow_the_configured_thin_layer_policy():
    """An H film on top of the antireflection layer only raises the merit, so
    the refinements drive it to its lower bound: 0 and removal under the
    policy remove, which NeedlePipeline.run always uses; the floor and a kept
    film under clamp_up_always in run_design."""
    films = [film("H", N_H, 1.0), film("L", N_L, 100.0)]
    rows = lambda report: [(f["material"], f["thickness"]) for f in report["stack"].films()]
    removed = {"spans_removed": ["H (0.0 nm)"], "spans_capped": 0, "rows_removed": 1}
    config = dict(needles_per_cycle=0, max_macro_cycles=1)

    report = design(films, pipeline_config=sm.PipelineConfig(thin_layer_policy="remove", **config))
    assert [m for m, _ in rows(report)] == ["L"] and report["phases"][0]["clamp_report"] == removed

    always = sm.PipelineConfig(thin_layer_policy="clamp_up_always", **config)
    report = design(films, pipeline_config=always)
    (h, d_h), (l, d_l) = rows(report)
    assert (h, d_h, l) == ("H", 2.0, "L")
    assert "clamp_report" not in report["phases"][0] and "clamp_report" not in report
    assert report["final_mf"] == pytest.approx(oracle_merit([N_H, N_L], [d_h, d_l]), rel=1e-9)

    stack, contrast = assemble(films)
    pipeline_report = sm.NeedlePipeline(stack, ar_spec(), ANGLES, WL, contrast, pipeline_config=always).run()
    assert [m for m, _ in rows(pipeline_report)] == ["L"] and pipeline_report["phases"][0]["clamp_report"] == removed


def test_inflation_phase_is_recorded():
    report = design([film("L", N_L, 500.0)], pipeline_config=sm.PipelineConfig(enable_inflate=True,
                                                                              max_macro_cycles=1))
    (phase,) = report["phases"]
    inflate = phase["inflate"]
    assert (inflate["addon_qwot"], inflate["reference_wavelength"]) == (2.0, 550.0)
    assert inflate["merit_before"] == phase["mf_after_cleanup"]
    assert inflate["merit_after"] == phase["mf_after_inflate"] == phase["mf_end"]
    assert inflate["layer_count"] == phase["cleanup"]["layers_after"]
    # two quarter waves at 550 nm added to every film before the refinement
    assert inflate["total_thickness_after"] > inflate["total_thickness_before"]


# ---- callback protocol ----

def raise_at_first(k, phase):
    raise RuntimeError("stop")


@pytest.mark.parametrize(
    "callback, termination, n_calls, warning",
    [
        (raise_at_first, "USER_ABORT", 1, "RuntimeError: stop"),
        (5, "USER_ABORT", 1, "TypeError: 'int' object is not callable"),
        (lambda k, phase: False, "STAGNATION_DIVERGENCE", 5, None),
    ],
    ids=["raises", "not-callable", "returns-false"],
)
def test_callback_protocol(callback, termination, n_calls, warning):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        report = design([film("L", N_L, 100.0)], callback=callback)
    assert [str(w.message).split(";")[0] for w in caught if w.category is RuntimeWarning] == (
        [] if warning is None else [f"run_design: the callback raised {warning}"])
    assert report["termination"] == termination
    assert len(report["phases"]) == n_calls


def test_the_spec_is_held_for_reading_during_the_run():
    spec, seen = ar_spec(), []

    def change_spec(k, phase):
        try:
            spec.add_key(30.0, "Rs")
        except RuntimeError as err:
            seen.append(err)

    sm.run_design([1.0] * WL.size, "air", [N_SUB] * WL.size, "glass", [film("L", N_L, 100.0)], {}, SEEDS, WL,
                  ANGLES, spec, pipeline_config=sm.PipelineConfig(max_macro_cycles=1), callback=change_spec)
    assert len(seen) == 1
    spec.add_key(30.0, "Rs")  # released when the call returned


@pytest.mark.parametrize("arg", ["pipeline_config", "needle_config", "lm"])
def test_settings_must_be_none_or_their_class(arg):
    with pytest.raises(TypeError, match=arg):
        design([film("L", N_L, 100.0)], **{arg: sm.LmConfig() if arg != "lm" else sm.PipelineConfig()})


def test_zero_macro_cycles_never_call_back():
    calls = []
    report = design([film("L", N_L, 100.0)], pipeline_config=sm.PipelineConfig(max_macro_cycles=0),
                    callback=lambda *a: calls.append(a))
    assert report["termination"] == "MAX_ITERATIONS_REACHED" and report["phases"] == [] and calls == []


# ---- warnings ----

ABSORBING = 1.0 + 0.01j


def test_assembly_warnings_are_labelled_and_emitted_after_the_run():
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        report = design([film("L", N_L, 100.0)], ambient=ABSORBING,
                        pipeline_config=sm.PipelineConfig(max_macro_cycles=0))
    assert len(seen) == 1
    assert str(seen[0].message).startswith("run_design: warning: the incident medium (layer 0) is absorbing")
    assert report["termination"] == "MAX_ITERATIONS_REACHED"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^run_design: warning: the incident medium"):
            design([film("L", N_L, 100.0)], ambient=ABSORBING, pipeline_config=sm.PipelineConfig(max_macro_cycles=0))
        with pytest.raises(UserWarning, match="^assemble_design: warning: the incident medium"):
            assemble([film("L", N_L, 100.0)], ambient=ABSORBING)


def test_a_failing_run_emits_no_warning():
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match="^contrast 'L': nk length 3 != 27 wavelengths$"):
            design([film("L", N_L, 100.0)], seeds=[("L", "H", [2.35] * 3)], ambient=ABSORBING)
    assert seen == []


# ---- assemble_design and the inputs ----

def test_assemble_design_returns_the_stack_and_the_contrast_map():
    seeds = SEEDS + [("L", "M", [1.7] * WL.size), ("Q", "H", [2.35] * WL.size)]
    stack, contrast = assemble([film("L", N_L, 100.0), film("H", N_H, 20.0)], seeds=seeds)
    assert [(f["material"], f["thickness"]) for f in stack.films()] == [("L", 100.0), ("H", 20.0)]
    assert sorted(contrast) == ["H", "L", "Q"]
    assert contrast["L"].material == "M" and contrast["L"].nk[0] == 1.7
    assert all(s.thickness == 0.0 and s.optimize and s.needle for s in contrast.values())


def test_a_strided_film_nk_is_copied():
    wide = np.repeat(np.linspace(1.40, 1.50, WL.size).astype(complex), 2)
    strided = film("L", N_L, 100.0, nk=wide[::2])
    assert not strided["nk"].flags.c_contiguous
    stack, _ = assemble([strided])
    np.testing.assert_array_equal(stack.films()[0]["nk"], wide[::2])
    assert design([strided], pipeline_config=sm.PipelineConfig(max_macro_cycles=0))["final_mf"] > 0.0


def test_a_gradient_given_as_none_is_no_gradient():
    stack, _ = assemble([film("L", N_L, 100.0, gradient=None)])
    assert len(stack.films()) == 1


def without(key):
    f = film("L", N_L, 100.0)
    del f[key]
    return f


NK_B = [(1.5, 0.01)] * WL.size


@pytest.mark.parametrize(
    "films, seeds, exc, text",
    [
        ([without("needle")], SEEDS, KeyError, "'needle'"),
        ([film("L", N_L, 100.0, gradient={})], SEEDS, TypeError, None),
        ([film("L", N_L, 100.0, gradient=dict(material_a="L", material_b="X", nk_b=[[1.5, 0.01]] * WL.size,
                                              mode={"FixedSpan": {"f_start": 0.0, "f_end": 1.0}},
                                              ema="Bruggeman"))], SEEDS, TypeError, None),
        ([film("L", N_L, 100.0, coherent=1)], SEEDS, TypeError, "films[0][\"coherent\"]"),
        ([film("L", N_L, 100.0, d_nm=[1.0])], SEEDS, TypeError, "films[0][\"d_nm\"]"),
        ([film("L", N_L, 100.0, rough_type=1 << 40)], SEEDS, TypeError, "films[0][\"rough_type\"]"),
        ([film("L", N_L, 100.0, nk=np.full(WL.size, 1.46))], SEEDS, TypeError, "films[0][\"nk\"]"),
        ("L", SEEDS, TypeError, "films"),
        ([film("H", N_H, 10.0), film("H", N_H, 20.0)], SEEDS, ValueError,
         'duplicate film name "H" (film names key the nk table)'),
        ([film("L", N_L, 100.0, nk=np.full(5, 1.46 + 0j))], SEEDS, ValueError, 'film "L": nk length 5 != 27 wavelengths'),
        ([film("L", N_L, 100.0)], [("L", "H")], ValueError, "length 3, got length 2"),
        ([film("L", N_L, 100.0)], [["L", "H", [2.35] * WL.size]], TypeError, "seeds"),
        ([film("L", N_L, 100.0)], "LH", TypeError, "seeds"),
        ([film("L", N_L, 100.0)], [("L", "H", [2.35] * 26)], ValueError, "contrast 'L': nk length 26 != 27 wavelengths"),
    ],
    ids=["missing-key", "empty-gradient", "nk_b-lists", "flag-int", "float-list", "rough-type-range", "nk-dtype",
         "films-str", "duplicate", "nk-length", "seed-pair", "seed-list", "seeds-str", "seed-length"],
)
def test_input_refusals(films, seeds, exc, text):
    for call in (lambda: assemble(films, seeds=seeds), lambda: design(films, seeds=seeds)):
        with pytest.raises(exc) as err:
            call()
        if text:
            assert text in str(err.value)
        if exc is TypeError and films and isinstance(films, list) and "gradient" in films[0]:
            assert err.value.__cause__ is not None


class Raising(dict):
    """A film or gradient mapping whose lookup of `name` raises an `error` (a new one each time: one kept in a
    table would keep the frames it was raised through, and their objects, alive to the end)."""

    def __init__(self, values, name, error):
        super().__init__(values)
        self.name, self.error = name, error

    def __getitem__(self, key):
        if key == self.name:
            raise self.error("not today")
        return super().__getitem__(key)


GRADIENT = dict(material_a="L", material_b="H", nk_b=NK_B, mode={"FixedSpan": {"f_start": 0.0, "f_end": 1.0}},
                ema="Looyenga", sublayers=4)


def film_with_gradient_lookup(error):
    return Raising(film("L", N_L, 100.0, gradient=GRADIENT), "gradient", error)


def film_with_sublayers_lookup(error):
    return film("L", N_L, 100.0, gradient=Raising(GRADIENT, "sublayers", error))


# (id, film, the error raised or None, its cause's type or None)
LOOKUP_FAULTS = [
    ("gradient-missing", film_with_gradient_lookup(KeyError), None, None),
    ("sublayers-missing", film_with_sublayers_lookup(KeyError), None, None),
    ("gradient-raises", film_with_gradient_lookup(RuntimeError), RuntimeError, None),
    ("sublayers-raises", film_with_sublayers_lookup(RuntimeError), TypeError, RuntimeError),
    ("gradient-interrupted", film_with_gradient_lookup(KeyboardInterrupt), KeyboardInterrupt, None),
    ("sublayers-interrupted", film_with_sublayers_lookup(KeyboardInterrupt), KeyboardInterrupt, None),
]


@pytest.mark.parametrize("f, error, cause", [c[1:] for c in LOOKUP_FAULTS], ids=[c[0] for c in LOOKUP_FAULTS])
def test_the_gradient_and_sublayers_lookups_pass_on_all_but_a_missing_key(f, error, cause):
    """A film's "gradient" and a gradient's "sublayers" whose lookup says the key is missing are absent (no
    gradient; the expansion's own count); any other error of the lookup is raised: the film's as it came,
    the gradient's as the TypeError of a gradient record with that error as its cause, Ctrl-C's
    KeyboardInterrupt as it came from either."""
    calls = (lambda: assemble([f]), lambda: design([f], pipeline_config=sm.PipelineConfig(max_macro_cycles=0)))
    for call in calls:
        if error is None:
            call()
            continue
        with pytest.raises(error) as info:
            call()
        if cause is not None:
            assert isinstance(info.value.__cause__, cause)


def test_seed_and_film_faults_are_reported_in_each_functions_order():
    films = [film("L", N_L, 100.0, nk=np.full(5, 1.46 + 0j))]
    seeds = [("L", "H", [2.35] * 3)]
    with pytest.raises(ValueError, match="^contrast 'L'"):
        assemble(films, seeds=seeds)
    with pytest.raises(ValueError, match='^film "L"'):
        design(films, seeds=seeds)


@pytest.mark.parametrize("arg", ["wavelengths", "angles_deg"])
def test_strided_grids_are_refused(arg):
    args = dict(wavelengths=WL, angles_deg=np.array([0.0, 10.0]))
    args[arg] = np.repeat(args[arg], 2)[::2]
    with pytest.raises(TypeError, match=arg):
        sm.run_design([1.0] * WL.size, "air", [N_SUB] * WL.size, "glass", [film("L", N_L, 100.0)], {}, SEEDS,
                      spec=ar_spec(), **args)


def test_groups_must_map_names_to_groups():
    with pytest.raises(TypeError):
        sm.assemble_design([1.0] * WL.size, "air", [N_SUB] * WL.size, "glass", [film("L", N_L, 100.0)],
                           {"L": 3}, SEEDS, WL)


def test_empty_grid_is_refused():
    empty = np.array([])
    with pytest.raises(ValueError, match="^angles/wavelengths must be non-empty$"):
        sm.run_design([], "air", [], "glass", [film("L", N_L, 100.0, nk=empty.astype(complex))], {}, [], empty,
                      ANGLES, ar_spec())
