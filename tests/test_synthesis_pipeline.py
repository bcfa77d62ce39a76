"""The needle pipeline from Python: termination reasons, the per-cycle
callback, the report dictionaries, repeated runs, and the final merit
recomputed from the reported stack by a characteristic-matrix solver."""

import numpy as np
import pytest

from orvenna import _orvenna
from thin_film_reference import characteristic_matrix_rt

sm = _orvenna._smatrix
WL = np.linspace(420.0, 680.0, 27)
ANGLES = np.array([0.0])


def layer(name, n, d, wl=WL):
    return sm.LayerSpec(name, np.full(wl.size, complex(n)), d)


def ar_problem():
    stack = sm.DesignStack(layer("air", 1.0, 0.0), layer("glass", 1.52, 0.0), [layer("L", 1.46, 100.0)])
    spec = sm.MeritSpec()
    for curve in ("Rs", "Rp"):
        k = spec.add_key(0.0, curve)
        spec.add_target(k, WL, np.zeros(WL.size), np.full(WL.size, 0.01), "e", "linear", 1.0)
    contrast = {"L": layer("H", 2.35, 0.0), "H": layer("L", 1.46, 0.0)}
    return stack, spec, contrast


def pipeline(**kw):
    stack, spec, contrast = ar_problem()
    return sm.NeedlePipeline(stack, spec, ANGLES, WL, contrast, **kw)


PHASE_KEYS = ["macro_cycle", "mf_after_needle", "mf_after_cleanup", "mf_after_inflate", "mf_end", "layer_count",
              "total_thickness_nm", "needle_results", "cleanup", "inflate"]


def test_run_reports_a_design_whose_merit_the_oracle_recomputes():
    calls = []
    report = pipeline(pipeline_config=sm.PipelineConfig(max_macro_cycles=3)).run(
        lambda k, phase: calls.append((k, phase)))
    assert list(report)[:6] == ["termination", "final_mf", "final_layer_count", "final_total_thickness_nm",
                                "stagnation_detail", "phases"]
    assert report["termination"] in {"MAX_ITERATIONS_REACHED", "STAGNATION_PLATEAU", "STAGNATION_DIVERGENCE",
                                     "STAGNATION_OSCILLATION"}
    assert [k for k, _ in calls] == [p["macro_cycle"] for p in report["phases"]] == list(range(1, len(calls) + 1))
    for (_, given), kept in zip(calls, report["phases"]):
        assert given == kept and given is not kept
        assert [key for key in kept if key != "clamp_report"] == PHASE_KEYS
    films = report["stack"].films()
    ns = [1.0] + [f["nk"][0].real for f in films] + [1.52]
    ds = [f["thickness"] for f in films]
    rs, rp, _, _ = characteristic_matrix_rt(np.array(ns, complex), np.array([0.0, *ds, 0.0]), WL, 0.0)
    merit = float(np.sum((rs / 0.01) ** 2) + np.sum((rp / 0.01) ** 2))
    assert report["final_mf"] == pytest.approx(merit, rel=1e-9)
    assert report["final_mf"] < 979.0


@pytest.mark.parametrize(
    "config, termination, n_phases",
    [
        (dict(max_macro_cycles=0), "MAX_ITERATIONS_REACHED", 0),
        (dict(max_film_layers=1), "LAYER_BUDGET_REACHED", 0),
        (dict(max_total_thickness_nm=50.0), "THICKNESS_BUDGET_REACHED", 0),
        (dict(merit_target=1e9), "MERIT_TARGET_REACHED", 0),
    ],
    ids=["zero-cycles", "layer-budget", "thickness-budget", "merit-target"],
)
def test_stops_before_any_phase(config, termination, n_phases):
    calls = []
    report = pipeline(pipeline_config=sm.PipelineConfig(**config)).run(lambda *a: calls.append(a))
    assert report["termination"] == termination
    assert report["phases"] == [] and calls == []
    assert report["stagnation_detail"] is None


def test_callback_raising_at_cycle_two_aborts_after_two_phases():
    def cb(k, phase):
        if k == 2:
            raise RuntimeError("enough")

    with pytest.warns(RuntimeWarning, match="^NeedlePipeline.run: the callback raised RuntimeError: enough;"):
        report = pipeline(pipeline_config=sm.PipelineConfig(max_macro_cycles=10, stagnation_window=20)).run(cb)
    assert report["termination"] == "USER_ABORT"
    assert len(report["phases"]) == 2
    assert report["stagnation_detail"] is None


def test_a_callback_that_cannot_be_called_aborts_after_the_first_phase():
    with pytest.warns(RuntimeWarning, match="the callback raised TypeError: 'int' object is not callable;"):
        report = pipeline().run(5)
    assert report["termination"] == "USER_ABORT"
    assert len(report["phases"]) == 1


def test_second_run_continues_and_numbers_from_one():
    p = pipeline(pipeline_config=sm.PipelineConfig(max_macro_cycles=1))
    assert repr(p) == "NeedlePipeline(DesignStack(films=1, total=100.00nm))"
    first = p.run()
    second = p.run()
    assert second["phases"][0]["macro_cycle"] == 1
    assert repr(p).startswith("NeedlePipeline(DesignStack(films=")
    assert first["stack"] is not second["stack"]


@pytest.mark.parametrize(
    "edit, exc, text",
    [
        (lambda: dict(contrast={"L": 3}), TypeError, None),
        (lambda: dict(contrast={"L": layer("H", 2.35, 0.0, WL[:-1])}), ValueError,
         "contrast 'L': nk length 26 != 27 wavelengths"),
        (lambda: dict(wavelengths=np.linspace(420.0, 680.0, 28)), ValueError, "stack grid 27 != 28 wavelengths"),
        (lambda: dict(wavelengths=np.array([])), ValueError, "angles/wavelengths must be non-empty"),
        (lambda: dict(pipeline_config=sm.PipelineConfig(thin_layer_policy="clamp_up_always")), ValueError,
         "NeedlePipeline: thin_layer_policy 'clamp_up_always' conflicts with needles_per_cycle = 3"),
    ],
    ids=["contrast-type", "contrast-length", "grid", "empty", "clamp-up-always"],
)
def test_construction_refusals(edit, exc, text):
    # The rows build their native objects inside the test: objects held by
    # the parameter table live until the interpreter ends.
    stack, spec, contrast = ar_problem()
    args = dict(stack=stack, spec=spec, angles_deg=ANGLES, wavelengths=WL, contrast=contrast)
    args.update(edit())
    with pytest.raises(exc) as err:
        sm.NeedlePipeline(**args)
    if text:
        assert str(err.value).startswith(text)
