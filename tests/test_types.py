"""The TypedDicts of orvenna.types against what the native calls return.

Each returned dictionary is walked against its TypedDict's hints: every
required key is present, no key is missing from the type, and each value
has the declared type (arrays their dtype), recursively through nested
TypedDicts, lists, dicts and unions. A key the type marks as always present
but the call leaves out or sets to None fails here, as mypy cannot see it.
"""

import json
import pathlib
import types
import typing
from collections.abc import Mapping, Sequence

import numpy as np
import numpy.typing as npt
import pytest

import orvenna
import orvenna.types as ot
from orvenna import _smatrix as sm
from orvenna import structure

ROOT = pathlib.Path(__file__).resolve().parent.parent
NAMESPACE = {"DesignStack": sm.DesignStack, "SpecProvider": structure.SpecProvider, "Group": structure.Group,
             "Structure": structure.Structure, "Architect": structure.Architect}


def _is_typeddict(tp):
    return isinstance(tp, type) and issubclass(tp, dict) and hasattr(tp, "__required_keys__")


def conform(value, hint, path):
    """Fails with the path of the first value that does not have its declared type."""
    origin = typing.get_origin(hint)
    args = typing.get_args(hint)
    if hint is typing.Any:
        return
    if hint is None or hint is type(None):
        assert value is None, f"{path}: {value!r} is not None"
        return
    if origin in (typing.Union, types.UnionType):
        failures = []
        for option in args:
            try:
                conform(value, option, path)
                return
            except AssertionError as e:
                failures.append(str(e))
        raise AssertionError(f"{path}: {value!r} matches none of {hint}: {failures}")
    if origin is np.ndarray or origin is npt.NDArray:
        assert isinstance(value, np.ndarray), f"{path}: {type(value).__name__} is not an array"
        want = args[0] if origin is npt.NDArray else typing.get_args(args[1])[0]
        assert value.dtype == want, f"{path}: dtype {value.dtype} is not {np.dtype(want)}"
        return
    if _is_typeddict(hint):
        assert isinstance(value, dict), f"{path}: {type(value).__name__} is not a dict"
        hints = typing.get_type_hints(hint, localns=NAMESPACE)
        missing = hint.__required_keys__ - value.keys()
        assert not missing, f"{path}: keys {sorted(missing)} of {hint.__name__} missing"
        extra = value.keys() - hints.keys()
        assert not extra, f"{path}: keys {sorted(extra)} not in {hint.__name__}"
        for key, item in value.items():
            conform(item, hints[key], f"{path}[{key!r}]")
        return
    if origin in (list, Sequence):
        assert isinstance(value, list if origin is list else Sequence), f"{path}: {type(value).__name__}"
        for i, item in enumerate(value):
            conform(item, args[0], f"{path}[{i}]")
        return
    if origin in (dict, Mapping):
        assert isinstance(value, dict), f"{path}: {type(value).__name__} is not a dict"
        for key, item in value.items():
            conform(key, args[0], f"{path} key")
            conform(item, args[1], f"{path}[{key!r}]")
        return
    if origin is tuple:
        assert isinstance(value, tuple) and len(value) == len(args), f"{path}: {value!r}"
        for i, (item, arg) in enumerate(zip(value, args)):
            conform(item, arg, f"{path}[{i}]")
        return
    if hint is float:
        # bool is an int, but no float field of ours carries one
        assert type(value) in (float, int), f"{path}: {type(value).__name__} is not a float"
        return
    if hint is int:
        assert type(value) is int, f"{path}: {type(value).__name__} is not an int"
        return
    assert isinstance(value, hint), f"{path}: {type(value).__name__} is not {hint.__name__}"


# ---- the calls ----

WL = np.linspace(420.0, 680.0, 14)


def _film(name, n, d):
    return ot.Film(name=name, nk=np.full(WL.size, n + 0j), d_nm=d, coherent=True, roughness=0.0, rough_type=0,
                   inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True,
                   needle=True)


def _ar_spec():
    spec = sm.MeritSpec()
    for curve in ("Rs", "Rp"):
        spec.add_target(spec.add_key(0.0, curve), WL, np.zeros(WL.size), np.full(WL.size, 0.01), "e", "linear", 1.0)
    return spec


def _run(**config):
    seeds = [("L", "H", [2.35] * WL.size), ("H", "L", [1.46] * WL.size)]
    return sm.run_design([1.0] * WL.size, "air", [1.52] * WL.size, "glass", [_film("L", 1.46, 500.0)], {}, seeds,
                         WL, np.array([0.0]), _ar_spec(), pipeline_config=sm.PipelineConfig(**config))


def solve_all():
    every_bit = (1 << 49) - 1
    stack = orvenna.Solver(WL, np.array([0.0, 40.0]), np.array([1.0, 1.38, 1.52], dtype=complex), 3,
                           thicknesses=np.array([0.0, 100.0, 0.0]))
    return stack.solve(every_bit)


def refinement_report():
    stack = _run(max_macro_cycles=1)["stack"]
    return sm.SmatrixContext(_ar_spec(), np.array([0.0]), WL).optimize_thicknesses_report(stack)[1]


def program(path):
    return structure.load_program_file(str(ROOT / "examples" / path), np.linspace(420.0, 780.0, 37))


def program_without_materials():
    doc = {"kind": "program", "schema_version": 1, "name": "bare", "sections": {}}
    return structure.load_program(json.dumps(doc), np.linspace(420.0, 780.0, 37))


CASES = [
    ("solve_every_observable", solve_all, ot.SolveResult),
    ("run_design", lambda: _run(max_macro_cycles=2), ot.RunReport),
    ("run_design_inflated_clamped", lambda: _run(max_macro_cycles=2, enable_inflate=True,
                                                 thin_layer_policy="clamp_up_final"), ot.RunReport),
    ("design_films", lambda: _run(max_macro_cycles=1)["stack"].films(), list[ot.DesignFilm]),
    ("refinement_report", refinement_report, ot.RefinementReport),
    ("program_with_architect", lambda: program("bandpass_architect.json"), ot.Program),
    ("program_without_materials", program_without_materials, ot.Program),
]


@pytest.mark.parametrize(("make", "hint"), [(make, hint) for _, make, hint in CASES], ids=[c[0] for c in CASES])
def test_returned_dict_has_its_declared_type(make, hint):
    conform(make(), hint, "result")


def test_every_solve_observable_is_a_typed_key():
    assert set(solve_all()) == set(ot.SolveResult.__optional_keys__)


def test_reports_reach_every_nested_type():
    """The run cases above must carry each nested TypedDict at least once, or they test nothing of it."""
    inflated = _run(max_macro_cycles=2, enable_inflate=True, thin_layer_policy="clamp_up_final")
    phases = inflated["phases"]
    assert any(p["inflate"] is not None for p in phases)
    assert any(p["cleanup"] is not None for p in phases)
    assert any(r["insertion"] is not None for p in phases for r in p["needle_results"])
    assert "clamp_report" in inflated or any("clamp_report" in p for p in phases)
