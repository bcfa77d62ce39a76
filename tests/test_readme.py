"""The README's Python blocks run as written, in order, in one namespace, and
compute what their comments say.

The blocks are executed statement by statement, like an interactive session:
the value of each bare expression (`res["R_avg"].shape`, `spec.merit(...)`) is
kept by its source text, so the claims next to them are checked. They run in a
temporary working directory holding a copy of examples/, as from the root of a
clone, so nothing is written into the repository.
"""

import ast
import fractions
import json
import pathlib
import re
import shutil
from types import SimpleNamespace

import numpy as np
import pytest

from orvenna import _structure as st
from readme_blocks import README, fenced_blocks, python_source

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_every_fenced_block_is_python_or_shell():
    # A Python block fenced under another name would escape both the run and the type check.
    assert {info for info, _ in fenced_blocks()} <= {"python", "sh"}


def test_pip_runs_as_a_module_of_the_environments_python():
    # A bare `pip` is whichever comes first on the PATH, perhaps an older
    # Python's, whose pip refuses the cp312-abi3 wheel.
    text = README.read_text()
    calls = [m.start() for m in re.finditer(r"\bpip (?=install|wheel)", text)]
    assert calls
    assert [text[i - 3:i + 3] for i in calls if text[i - 3:i] != "-m "] == []


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    """(namespace, {expression source: value}) after running every block."""
    workdir = tmp_path_factory.mktemp("readme")
    shutil.copytree(ROOT / "examples", workdir / "examples")
    source = python_source()
    namespace: dict[str, object] = {"__name__": "__readme__"}
    shown: dict[str, object] = {}
    with pytest.MonkeyPatch.context() as mp:
        mp.chdir(workdir)
        for node in ast.parse(source).body:
            if isinstance(node, ast.Expr):
                code = compile(ast.Expression(node.value), "README.md", "eval")
                shown[ast.get_source_segment(source, node)] = eval(code, namespace)
            else:
                exec(compile(ast.Module([node], []), "README.md", "exec"), namespace)
    return namespace, shown


def test_all_blocks_run_in_order(session):
    namespace, _ = session
    for name in ("res", "result", "spec", "curves", "report"):
        assert name in namespace


def test_solver_result_is_angle_major(session):
    _, shown = session
    assert shown['res["R_avg"].shape'] == (2, 401)


@pytest.mark.parametrize("expression", ["sw.calculate_merit(sim, targets)", "spec.merit(curves, 1e6)"],
                         ids=["weaver-merit", "merit-spec"])
def test_merits_score_curves_not_missing_key_penalties(session, expression):
    # A curve on the wrong grid or a key without its curve costs 1e6 each.
    value = session[1][expression]
    assert 0.0 < value < 1e6


def test_program_coating_mean_reflectance(session):
    namespace, _ = session
    assert f"{namespace['result']['R_avg'][0].mean():.4f}" == "0.0035"


def test_needle_design_reaches_the_stated_merit(session):
    namespace, shown = session
    final_mf, layers = shown['report["final_mf"], report["final_layer_count"]']
    assert final_mf == pytest.approx(0.2, abs=0.05)
    assert layers == 11 == len(shown['report["stack"].films()'])
    # The bare-glass merit the comment quotes: Rs = Rp = Fresnel reflectance at
    # normal incidence, tolerance 0.01, on each of the design's wavelengths.
    r_glass = ((1.0 - 1.52) / (1.0 + 1.52)) ** 2
    assert round(2 * namespace["wl_ar"].size * (r_glass / 0.01) ** 2) == 979


# ---- the material-model reference ----
#
# The section "Material models" lists every model name with its required and
# optional parameters (an optional one with its default). The library is the
# oracle: its names come from its refusal of an unknown model, and each
# parameter's role from evaluating an example with the parameter left out.

GRID = np.linspace(400.0, 800.0, 5)  # nm


def library_model_names():
    # An object with `model` and `params` is taken without a look at the name,
    # so the evaluation refuses it with the list of the names it knows.
    with pytest.raises(ValueError, match="Unknown material model") as e:
        st.DictProvider({"m": SimpleNamespace(model="?", params={})}).get_nk("m", GRID)
    return re.findall(r'"(\w+)"', str(e.value).split("Available:", 1)[1])


_PARAM = re.compile(r'`(\w+)`(?: \(alias `(\w+)`\))?(?: = ("[^"]*"|[\d.]+(?:/[\d.]+)?))?')


def reference_table():
    """{model: (required names, {optional name: default text or None})} from the README's table."""
    section = README.read_text().split("\n## Material models\n", 1)[-1].split("\n## ", 1)[0]
    rows = {}
    for line in section.splitlines():
        if not line.startswith("| `"):
            continue
        names, required, optional = [cell.strip() for cell in line.strip().strip("|").split("|")]
        opt = {}
        for name, alias, default in _PARAM.findall(optional):
            for key in filter(None, (name, alias)):
                opt[key] = default or None
        for model in re.findall(r"`(\w+)`", names):
            rows[model] = ({m[0] for m in _PARAM.findall(required)}, opt)
    return rows


def spec(model, **params):
    return {"model": model, "params": params}


KONST_A, KONST_B = spec("Konstant", n=1.5, k=0.01), spec("Konstant", n=2.3, k=0.2)
SILICA = dict(B1=0.6961663, C1=0.0046791, B2=0.4079426, C2=0.0135121, B3=0.8974794, C3=97.934)
URBACH = dict(alpha0=1e5, Eu=0.1, lambda_g=450.0)
OSC3 = [[12.0, 0.1, 1.1], [4.0, 0.5, 0.2]]
IB = [[2.0, 0.1, 8.0, 17.0]]
MIX = dict(host=KONST_A, inclusion=KONST_B, fraction=0.3)
TABLE = [[400.0, 600.0, 800.0], [1.5, 1.7, 1.6]]
# One or more valid examples per model, each optional parameter at a value
# other than its default.
EXAMPLES = {
    "Konstant": [dict(n=1.5, k=0.01)],
    "Table": [dict(n_data=TABLE, k_data=[TABLE[0], [0.0, 0.01, 0.02]], n_factor=2.0, k_factor=0.5,
                   interpolation_type_n="linear", interpolation_type_k="linear")],
    "Cauchy": [dict(A=1.45, B=0.004, C=1e-4)],
    "CauchyUrbach": [dict(A=1.45, B=0.004, C=1e-4, **URBACH)],
    "Sellmeier": [SILICA],
    "SellmeierUrbach": [dict(SILICA, **URBACH)],
    "Lorentz": [dict(osc=OSC3, epsilon_inf=2.0)],
    "Drude": [dict(omega_p=9.0, gamma=0.1, epsilon_inf=1.5)],
    "DrudeLorentz": [dict(omega_p=9.0, gamma_drude=0.1, osc=OSC3, epsilon_inf=2.0),
                     dict(wp=9.0, gamma=0.1, osc=OSC3)],
    "CodyLorentz": [dict(Eg=3.2, Et=3.4, Eu=0.05, osc=[[4.5, 60.0, 1.5, 1.0]], epsilon_inf=1.5)],
    "ForouhiBloomerSingle": [dict(ib=IB, n_inf=1.6)],
    "ForouhiBloomerMulti": [dict(ib=IB + [[3.0, 0.05, 9.0, 21.0]], n_inf=1.6)],
    "ForouhiBloomerMetal": [dict(ib=IB, fe=[2.0, 0.0, 0.5], n_inf=1.2), dict(ib=IB, A_fe=2.0, B_fe=0.0, C_fe=0.5)],
    "ForouhiBloomerMetal2021": [dict(ib=IB, fe=[2.0, 0.0, 0.5], n_inf=1.2), dict(ib=IB, A_fe=2.0, B_fe=0.0, C_fe=0.5)],
    "TaucLorentz": [dict(Eg=3.2, osc=[[200.0, 4.5, 1.5]], epsilon_inf=1.2)],
    "UBF": [dict(osc=[{"Eg": 3.3, "Ec": 4.5, "Eu": 0.05, "A": 3.0, "Gamma": 1.5, "gamma": 1.0}], epsilon_inf=1.5)],
    "Bruggeman": [MIX],
    "MaxwellGarnett": [MIX],
    "Looyenga": [MIX],
    "Lichtenecker": [MIX],
    "MoriTanaka": [dict(MIX, L=0.2)],
    "PowerLaw": [dict(MIX, alpha=0.4)],
    "Roughness": [dict(bottom=KONST_B, top=spec("Sellmeier", **SILICA))],
}


def evaluate(entry):
    return st.SpecProvider({"m": entry}, GRID).get_nk("m", GRID)


def evaluate_in_program(entries):
    """n + ik of each model dict through a program document's materials section."""
    materials = []
    for name, entry in entries.items():
        definition = {"name": name, "model": entry["model"], "params": dict(entry["params"])}
        if entry["model"] == "Table":  # a document's tables sit beside the parameters
            for key in ("n_data", "k_data"):
                if key in definition["params"]:
                    definition[key] = definition["params"].pop(key)
        materials.append(definition)
    doc = {"kind": "program", "schema_version": 1, "sections": {"materials": materials}}
    provider = st.load_program(json.dumps(doc), GRID)["materials"]
    return {name: provider.get_nk(name, GRID) for name in entries}


def test_reference_lists_every_model_the_library_knows():
    names = library_model_names()
    assert len(names) == 23
    assert sorted(reference_table()) == sorted(names)
    assert sorted(EXAMPLES) == sorted(names)


@pytest.mark.parametrize("model", sorted(EXAMPLES))
def test_reference_parameters_are_those_the_model_reads(model):
    required, optional = reference_table().get(model, (set(), {}))
    used = set()
    for params in EXAMPLES[model]:
        base = evaluate(spec(model, **params))
        assert np.isfinite(base).all()
        used |= params.keys()
        assert params.keys() <= required | optional.keys(), f"{model}: not in the README's row"
        for key in params:
            rest = {k: v for k, v in params.items() if k != key}
            if key in required:
                with pytest.raises(ValueError):
                    evaluate(spec(model, **rest))
                continue
            dropped = evaluate(spec(model, **rest))
            default = optional[key]
            if default is None:
                continue
            if default.startswith('"'):  # a fixed choice: the only value taken
                with pytest.raises(ValueError):
                    evaluate(spec(model, **rest, **{key: default.strip('"') + "_other"}))
                continue
            value = float(fractions.Fraction(default))
            np.testing.assert_array_equal(dropped, evaluate(spec(model, **rest, **{key: value})),
                                          err_msg=f"{model}: {key} default {default}")
            assert not np.array_equal(dropped, base), f"{model}: {key} is not read"
    assert used == required | optional.keys(), f"{model}: the README lists parameters no example uses"


def test_every_model_evaluates_alike_through_a_program_document():
    entries = {f"{model}_{i}": spec(model, **params)
               for model, examples in EXAMPLES.items() for i, params in enumerate(examples)}
    through_program = evaluate_in_program(entries)
    for name, entry in entries.items():
        np.testing.assert_array_equal(through_program[name], evaluate(entry), err_msg=name)


def test_reference_examples_evaluate_finite_alike_through_both_paths(session):
    namespace, shown = session
    models = namespace["models"]
    assert len(models) >= 6
    through_program = evaluate_in_program(models)
    for name, entry in models.items():
        nk = evaluate(entry)
        assert np.isfinite(nk).all(), name
        np.testing.assert_array_equal(through_program[name], nk, err_msg=name)
    si, porous, metal = shown['nk_600["SiO2"], nk_600["porous_SiO2"], nk_600["metal"]']
    assert [round(si.real, 3), round(porous.real, 3), round(metal.real, 3), round(metal.imag, 3)] == \
        [1.458, 1.316, 1.819, 1.790]
