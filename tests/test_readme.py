"""The README's Python blocks run as written, in order, in one namespace, and
compute what their comments say.

The blocks are executed statement by statement, like an interactive session:
the value of each bare expression (`res["R_avg"].shape`, `spec.merit(...)`) is
kept by its source text, so the claims next to them are checked. They run in a
temporary working directory holding a copy of examples/, as from the root of a
clone, so nothing is written into the repository.
"""

import ast
import concurrent.futures
import fractions
import gc
import importlib
import json
import multiprocessing
import pathlib
import re
import shutil
import warnings
from types import SimpleNamespace

import numpy as np
import pytest

import kramers_kronig_reference as kkref
import pool_workers
from orvenna import _materials as materials
from orvenna import _spectralweave as sw
from orvenna import _structure as st
from other_thread import in_thread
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
    assert ('nk_600["SiO2"], nk_600["porous_SiO2"], nk_600["metal"] # 1.458, 1.316, 1.819 + 1.790i'
            in section_text("Material models"))
    assert [round(si.real, 3), round(porous.real, 3), round(metal.real, 3), round(metal.imag, 3)] == \
        [1.458, 1.316, 1.819, 1.790]


# ---- the formulas of "Material models" ----
#
# Each formula the README gives (a row of the model table, the
# Forouhi-Bloomer guards, a mixing rule) is written out here again in NumPy,
# in the README's own terms, and must reproduce the model's values to 1e-12
# (relative) on a grid from 200 to 20,000 nm (shorter where a model refuses
# part of it). The README text it transcribes is quoted beside it and must
# appear in the section word for word, so the README cannot change without
# this table. A planted error in any transcription (the self-check below)
# fails the comparison. The figures elsewhere in the section are quoted and
# checked likewise by the tests after it.

HC = 1239.8419843320028  # eV nm, as the README states
FORMULA_WL = np.geomspace(200.0, 20000.0, 1001)  # nm
E_PHOTON = HC / FORMULA_WL  # eV


def section_text(title):
    """The README section under `## title`, its whitespace collapsed to single spaces."""
    body = README.read_text().split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]
    return " ".join(body.split())


def lorentz_terms(osc, e):
    return sum(f * E0**2 / (E0**2 - e**2 - 1j * Gamma * e) for E0, Gamma, f in osc)


def drude_term(omega_p, gamma, e):
    return -(omega_p**2) / (e**2 + 1j * gamma * e)


def fb_nk(n_inf, rows, e, swap=False, q_at=1e-12, q_or_less=True, d_below=1e-15):
    """n + ik of Forouhi-Bloomer rows, each with the README's two guards (a planted slip varies them)."""
    n, k = np.full(e.shape, float(n_inf)), np.zeros(e.shape)
    for Eg, A, B, C in rows:
        s = 4 * C - B**2
        Q = 1e-6 if (s <= q_at if q_or_less else s < q_at) else np.sqrt(s) / 2
        B0 = (A / Q) * (C + Eg * B - B**2 / 2 - Eg**2)
        C0 = (A / Q) * ((Eg**2 + C) * B / 2 - 2 * Eg * C)
        if swap:
            B0, C0 = C0, B0
        d = e**2 - B * e + C
        d = np.where(np.abs(d) < d_below, 1e-15, d)
        n = n + (B0 * e + C0) / d  # over all rows
        k = k + np.where(e >= Eg, A * (e - Eg) ** 2 / d, 0.0)  # over the rows with E >= Eg
    return n + 1j * k


def fb_metal_nk(p, e):
    A_fe, B_fe, C_fe = p["fe"]
    nk = fb_nk(p["n_inf"], p["ib"], e)
    if A_fe > 0:  # the free-electron row, only when A_fe > 0
        Q = np.sqrt(4 * C_fe - B_fe**2) / 2
        B0, C0 = (A_fe / Q) * (C_fe - B_fe**2 / 2), (A_fe / Q) * B_fe * C_fe / 2
        d = e**2 - B_fe * e + C_fe
        nk = nk + (B0 * e + C0) / d + 1j * A_fe * e**2 / d
    return nk


def tauc_lorentz_eps2(p, e):
    Eg = p["Eg"]
    total = sum(A * E0 * C * (e - Eg) ** 2 / (e * ((e**2 - E0**2) ** 2 + C**2 * e**2)) for A, E0, C in p["osc"])
    return np.where(e > Eg, total, 0.0)


def cody_lorentz_eps2(p, e, e0_factor=False):
    Eg, Et, Eu = p["Eg"], p["Et"], p["Eu"]

    def oscillators(x):
        G = (x - Eg) ** 2 / ((x - Eg) ** 2 + np.array([r[3] for r in p["osc"]])[:, None] ** 2)
        rows = [A * (E0 if e0_factor else 1.0) * Gamma * x * g / ((x**2 - E0**2) ** 2 + Gamma**2 * x**2)
                for (E0, A, Gamma, Ep), g in zip(p["osc"], G)]
        return np.where(x <= Eg, 0.0, sum(rows))

    tail = oscillators(np.array([Et]))[0] * (Et / e) * np.exp((e - Et) / Eu) if Et > Eg else 0.0 * e
    return np.where(e >= Et, oscillators(e), tail)


def ubf_eps2(p, e, edge_power=True):
    total = 0.0
    for r in p["osc"]:
        edge = np.log(1 + np.exp((e - r["Eg"]) / r["Eu"]))
        total = total + r["A"] * r["Ec"] * r["Gamma"] * edge ** (r["gamma"] if edge_power else 1.0) / (
            (e**2 - r["Ec"] ** 2) ** 2 + r["Gamma"] ** 2 * e**2)
    return total


def urbach_k(p, lam_nm, at_gap=False, lam_scale=1e-9):
    lam_m = lam_nm * lam_scale
    E, Eg = HC / lam_nm, HC / p["lambda_g"]
    side = lam_nm >= p["lambda_g"] if at_gap else lam_nm > p["lambda_g"]
    return np.where(side, p["alpha0"] * lam_m * np.exp((E - Eg) / p["Eu"]) / (4 * np.pi), 0.0)


def nk_of(eps):
    return np.sqrt(eps)  # the principal root, n >= 0


def eps2_of(nk):
    return (nk**2).imag


def cauchy_n(p, lam_nm, power=4):
    lam = lam_nm / 1000.0  # µm
    return p["A"] + p["B"] / lam**2 + p["C"] / lam**power


def sellmeier_n(p, lam_nm, one=1.0, drop_zero=True):
    lam2 = (lam_nm / 1000.0) ** 2  # µm²
    terms = [j for j in (1, 2, 3) if p[f"B{j}"] != 0.0 or not drop_zero]  # B3 = 0 drops the third term
    with np.errstate(divide="ignore", invalid="ignore"):  # 0·∞ where a term is kept on its pole
        return np.sqrt(one + sum(p[f"B{j}"] * lam2 / (lam2 - p[f"C{j}"]) for j in terms))


def table_nk(p, lam_nm, held=True):
    (lam, n), (_, k) = p["n_data"], p["k_data"]
    if held:  # np.interp holds the end values outside the table
        return p["n_factor"] * np.interp(lam_nm, lam, n) + 1j * p["k_factor"] * np.interp(lam_nm, lam, k)
    return p["n_factor"] * np.polyval(np.polyfit(lam[:2], n[:2], 1), lam_nm) + 0j


def nk_on(entry, lam_nm):
    return st.SpecProvider({"m": entry}, lam_nm).get_nk("m", lam_nm)


def mixed(p, lam_nm):
    """(εi, εh, f): the squares of the inclusion's and the host's n + ik, and the fraction."""
    return nk_on(p["inclusion"], lam_nm) ** 2, nk_on(p["host"], lam_nm) ** 2, p["fraction"]


def bruggeman_eps(p, lam_nm, other_root=False):
    ei, eh, f = mixed(p, lam_nm)

    def roots(ei, eh):
        # The README's equation g(ε) = 0 is a quadratic: its coefficients from g at 0 and ±1.
        def g(x):
            return f * (ei - x) * (eh + 2 * x) + (1 - f) * (eh - x) * (ei + 2 * x)
        c0, c1, c2 = g(0.0), (g(1.0) - g(-1.0)) / 2, (g(1.0) + g(-1.0)) / 2 - g(0.0)
        d = np.sqrt(c1**2 - 4 * c2 * c0)
        return (-c1 + d) / (2 * c2), (-c1 - d) / (2 * c2)

    r1, r2 = roots(ei, eh)
    # the larger imaginary part once a small loss is added to both (the same root when they absorb)
    delta = 1e-7j * np.maximum(np.abs(ei), np.abs(eh))
    s1, s2 = roots(ei + delta, eh + delta)
    target = np.where(s1.imag >= s2.imag, s1, s2)
    first = np.abs(r1 - target) <= np.abs(r2 - target)
    return np.where(first != other_root, r1, r2)


def maxwell_garnett_eps(p, lam_nm, f_sign=1.0):
    ei, eh, f = mixed(p, lam_nm)
    return eh * (ei + 2 * eh + 2 * f * (ei - eh)) / (ei + 2 * eh - f_sign * f * (ei - eh))


def mori_tanaka_eps(p, lam_nm, L=None):
    ei, eh, f = mixed(p, lam_nm)
    L = p.get("L", 1 / 3) if L is None else L
    return eh + f * eh * (ei - eh) / (eh + (1 - f) * L * (ei - eh))


def power_mean_eps(p, lam_nm, alpha):
    ei, eh, f = mixed(p, lam_nm)
    return (f * ei**alpha + (1 - f) * eh**alpha) ** (1 / alpha)


def lichtenecker_eps(p, lam_nm):
    ei, eh, f = mixed(p, lam_nm)
    return np.exp(f * np.log(ei) + (1 - f) * np.log(eh))


E_OFFSET = E_PHOTON + 1e-12  # E' of the Drude terms
CL_PARAMS = dict(Eg=3.2, Et=3.4, Eu=0.05, osc=[[4.5, 60.0, 1.5, 1.0], [7.0, 25.0, 2.5, 0.6]], epsilon_inf=1.5)
CL_LOW_ET = dict(CL_PARAMS, Et=3.0)  # the transition at or below the gap: no tail
UBF_PARAMS = dict(osc=[{"Eg": 3.3, "Ec": 4.5, "Eu": 0.05, "A": 3.0, "Gamma": 1.5, "gamma": 1.0},
                       {"Eg": 2.0, "Ec": 5.5, "Eu": 0.2, "A": 5.0, "Gamma": 2.5, "gamma": 1.7}], epsilon_inf=1.5)
FB_PARAMS = dict(ib=[[2.0, 0.1, 8.0, 17.0], [3.0, 0.05, 9.0, 21.0]], n_inf=1.6)
URBACH_CASE = dict(alpha0=1e7, Eu=0.1, lambda_g=380.0)
URBACH_WL = np.concatenate([np.linspace(300.0, 380.0, 81), np.linspace(380.5, 900.0, 400)])
CAUCHY_PARAMS = dict(A=1.45, B=0.004, C=1e-4)
SELLMEIER_WL = np.geomspace(200.0, 5000.0, 601)  # short of silica's pole at 9.9 µm
B3_ZERO = dict(B1=0.5, C1=0.01, B2=0.3, C2=0.02, B3=0.0, C3=1.0)  # C3 a pole at 1000 nm
B3_ZERO_WL = np.union1d(SELLMEIER_WL, [1000.0])
TABLE_CASE = dict(n_data=[[400.0, 550.0, 800.0], [1.5, 1.7, 1.6]], k_data=[[400.0, 550.0, 800.0], [0.0, 0.01, 0.02]],
                  n_factor=1.1, k_factor=0.5)
# Rows whose 4·C − B² is 1e-12 (exactly), 2e-12 and 5e-13 (B = 0: Q from C alone).
FB_Q_GUARD = dict(ib=[[2.0, 0.5, 0.0, 1e-12 / 4], [2.0, 0.5, 0.0, 2e-12 / 4], [2.0, 0.5, 0.0, 0.5e-12 / 4]], n_inf=1.0)
# Rows whose E² − B·E + C is 5e-16, -5e-16 and 3e-15 at 20,000 nm (the grid's last point).
E_LAST = HC / 20000.0
FB_D_GUARD = dict(ib=[[0.03, 0.5, 0.0, -(E_LAST * E_LAST) + d] for d in (5e-16, -5e-16, 3e-15)], n_inf=1.0)
# Mixtures: a weakly absorbing dielectric host with a Drude metal, and two lossless dielectrics.
MIX_ABSORBING = dict(host=spec("Lorentz", osc=OSC3, epsilon_inf=2.0),
                     inclusion=spec("Drude", omega_p=9.0, gamma=0.1, epsilon_inf=1.5), fraction=0.3)
MIX_LOSSLESS = dict(host=spec("Cauchy", A=1.45, B=0.004, C=0.0), inclusion=spec("Cauchy", A=2.3, B=0.02, C=1e-4),
                    fraction=0.3)
ROUGH = dict(bottom=MIX_ABSORBING["host"], top=MIX_ABSORBING["inclusion"])
MIX_RULES = ("With εi and εh the squares of the inclusion's and the host's n + ik and f the fraction, each gives the "
             "mixture's ε, and n + ik = √ε (powers and logarithms of complex numbers are the principal ones)")
BRUGGEMAN = ("`Bruggeman`: f·(εi − ε)/(εi + 2·ε) + (1 − f)·(εh − ε)/(εh + 2·ε) = 0, solved by Newton steps from "
             "(εi + εh)/2; for two lossless or absorbing materials (ε2 ≥ 0) and f within [0, 1], the root with the "
             "larger imaginary part (both lossless: the one a small loss added to both makes absorbing)")
POWER_LAW = ("`PowerLaw`: ε = (f·εi^alpha + (1 − f)·εh^alpha)^(1/alpha): the exponent acts on ε, not on n + ik, so "
             "alpha = 0.5 averages n + ik itself; for |alpha| < 1e-6 the rule is Lichtenecker's")

# id: (README fragments, model, params, what is compared, the README's formula, wavelengths)
FORMULAS = {
    "lorentz": (
        ["ε = epsilon_inf + Σ f·E0²/(E0² − E² − i·Gamma·E)",
         "A model written as a permittivity ε = ε1 + iε2 gives n + ik = √ε, the root with n ≥ 0"],
        "Lorentz", dict(osc=OSC3, epsilon_inf=2.0), "nk",
        lambda p: nk_of(p["epsilon_inf"] + lorentz_terms(p["osc"], E_PHOTON)), FORMULA_WL),
    "drude": (
        ["ε = epsilon_inf − omega_p²/(E'² + i·gamma·E') with E' = E + 1e-12 eV"],
        "Drude", dict(omega_p=9.0, gamma=0.1, epsilon_inf=1.5), "nk",
        lambda p: nk_of(p["epsilon_inf"] + drude_term(p["omega_p"], p["gamma"], E_OFFSET)), FORMULA_WL),
    "drude-lorentz": (
        ["ε = epsilon_inf − omega_p²/(E'² + i·gamma_drude·E') + Σ f·E0²/(E0² − E'² − i·Gamma·E'), "
         "E' = E + 1e-12 eV in both terms"],
        "DrudeLorentz", dict(omega_p=9.0, gamma_drude=0.1, osc=OSC3, epsilon_inf=2.0), "nk",
        lambda p: nk_of(p["epsilon_inf"] + drude_term(p["omega_p"], p["gamma_drude"], E_OFFSET)
                        + lorentz_terms(p["osc"], E_OFFSET)), FORMULA_WL),
    "tauc-lorentz": (
        ["ε2 = Σ A·E0·C·(E − Eg)²/(E·((E² − E0²)² + C²·E²)) for E > Eg, ε2 = 0 for E ≤ Eg"],
        "TaucLorentz", dict(Eg=3.2, osc=[[200.0, 4.5, 1.5], [40.0, 8.0, 3.0]], epsilon_inf=1.2), "eps2",
        lambda p: tauc_lorentz_eps2(p, E_PHOTON), FORMULA_WL),
    "cody-lorentz": (
        ["for E ≥ Et, ε2 = Σ A·Gamma·E·G/((E² − E0²)² + Gamma²·E²) with G = (E − Eg)²/((E − Eg)² + Ep²), "
         "and ε2 = 0 where also E ≤ Eg; for E < Et, ε2 = ε2(Et)·(Et/E)·exp((E − Et)/Eu) when Et > Eg, else 0",
         "The numerator has no E0 factor"],
        "CodyLorentz", CL_PARAMS, "eps2", lambda p: cody_lorentz_eps2(p, E_PHOTON), FORMULA_WL),
    "cody-lorentz-et-below-gap": (
        ["when Et > Eg, else 0"],
        "CodyLorentz", CL_LOW_ET, "eps2", lambda p: cody_lorentz_eps2(p, E_PHOTON), FORMULA_WL),
    "ubf": (
        ["ε2 = Σ A·Ec·Gamma·ln(1 + exp((E − Eg)/Eu))^gamma/((E² − Ec²)² + Gamma²·E²)"],
        "UBF", UBF_PARAMS, "eps2", lambda p: ubf_eps2(p, E_PHOTON), FORMULA_WL),
    "forouhi-bloomer": (
        ["n = n_inf + Σ (B0·E + C0)/(E² − B·E + C) over all rows and k = Σ A·(E − Eg)²/(E² − B·E + C) over the "
         "rows with E ≥ Eg, where Q = √(4·C − B²)/2, B0 = (A/Q)·(C + Eg·B − B²/2 − Eg²), "
         "C0 = (A/Q)·((Eg² + C)·B/2 − 2·Eg·C); n and k directly, no square root",
         "An oscillator table holds one row per oscillator, and Σ sums over its rows."],
        "ForouhiBloomerMulti", FB_PARAMS, "nk", lambda p: fb_nk(p["n_inf"], p["ib"], E_PHOTON), FORMULA_WL),
    "forouhi-bloomer-metal": (
        ["adds (B0·E + C0)/(E² − B_fe·E + C_fe) to n (B0 = (A_fe/Q)·(C_fe − B_fe²/2), C0 = (A_fe/Q)·B_fe·C_fe/2) "
         "and A_fe·E²/(E² − B_fe·E + C_fe) to k, only when A_fe > 0"],
        "ForouhiBloomerMetal", dict(FB_PARAMS, fe=[2.0, 0.3, 0.5], n_inf=1.2), "nk",
        lambda p: fb_metal_nk(p, E_PHOTON), FORMULA_WL),
    "forouhi-bloomer-metal-no-free-electrons": (
        ["only when A_fe > 0"],
        "ForouhiBloomerMetal", dict(FB_PARAMS, fe=[-1.0, 0.3, 0.5], n_inf=1.2), "nk",
        lambda p: fb_metal_nk(p, E_PHOTON), FORMULA_WL),
    "cauchy-urbach": (
        ["k = alpha0·λ·exp((E − Eg)/Eu)/(4π) (λ in m) for λ > lambda_g, with E = hc/λ and Eg = hc/lambda_g; "
         "k = 0 for λ ≤ lambda_g", "0 at 380 nm); n as Cauchy"],
        "CauchyUrbach", dict(CAUCHY_PARAMS, **URBACH_CASE), "nk",
        lambda p: cauchy_n(p, URBACH_WL) + 1j * urbach_k(p, URBACH_WL), URBACH_WL),
    "sellmeier-urbach": (
        ["n as Sellmeier, k as CauchyUrbach (0 for λ ≤ lambda_g)"],
        "SellmeierUrbach", dict(SILICA, **URBACH_CASE), "nk",
        lambda p: sellmeier_n(p, URBACH_WL) + 1j * urbach_k(p, URBACH_WL), URBACH_WL),
    "cauchy": (
        ["`A`, `B` (µm²), `C` (µm⁴): n = A + B/λ² + C/λ⁴, k = 0",
         "the Cauchy and Sellmeier coefficients refer to the wavelength λ in µm"],
        "Cauchy", CAUCHY_PARAMS, "nk", lambda p: cauchy_n(p, FORMULA_WL) + 0j, FORMULA_WL),
    "sellmeier": (
        ["(C in µm²): n² = 1 + Σ Bj·λ²/(λ² − Cj), k = 0"],
        "Sellmeier", SILICA, "nk", lambda p: sellmeier_n(p, SELLMEIER_WL) + 0j, SELLMEIER_WL),
    "sellmeier-b3-zero": (
        ["`B3` = 0 drops the third term"],
        "Sellmeier", B3_ZERO, "nk", lambda p: sellmeier_n(p, B3_ZERO_WL) + 0j, B3_ZERO_WL),
    "table": (
        ["`n_data`: [[λ...], [n...]], λ in nm, increasing, at least 2 points; linear, held at the end values outside",
         "`k_data`: [[λ...], [k...]] on the same λ (none: k = 0); `n_factor` = 1, `k_factor` = 1 (scale n and k)"],
        "Table", TABLE_CASE, "nk", lambda p: table_nk(p, FORMULA_WL), FORMULA_WL),
    "forouhi-bloomer-q-guard": (
        ["A Forouhi-Bloomer term whose 4·C − B² is 1e-12 or less takes Q = 1e-6"],
        "ForouhiBloomerMulti", FB_Q_GUARD, "nk", lambda p: fb_nk(p["n_inf"], p["ib"], E_PHOTON), FORMULA_WL),
    "forouhi-bloomer-denominator-guard": (
        ["and one whose |E² − B·E + C| is below 1e-15 takes 1e-15 for it"],
        "ForouhiBloomerMulti", FB_D_GUARD, "nk", lambda p: fb_nk(p["n_inf"], p["ib"], E_PHOTON), FORMULA_WL),
    "bruggeman": (
        [MIX_RULES, BRUGGEMAN], "Bruggeman", MIX_ABSORBING, "nk",
        lambda p: nk_of(bruggeman_eps(p, FORMULA_WL)), FORMULA_WL),
    "bruggeman-lossless": (
        [MIX_RULES, BRUGGEMAN], "Bruggeman", MIX_LOSSLESS, "nk",
        lambda p: nk_of(bruggeman_eps(p, FORMULA_WL)), FORMULA_WL),
    "maxwell-garnett": (
        [MIX_RULES, "`MaxwellGarnett`: ε = εh·(εi + 2·εh + 2·f·(εi − εh))/(εi + 2·εh − f·(εi − εh))"],
        "MaxwellGarnett", MIX_ABSORBING, "nk", lambda p: nk_of(maxwell_garnett_eps(p, FORMULA_WL)), FORMULA_WL),
    "mori-tanaka": (
        [MIX_RULES, "`MoriTanaka`: ε = εh + f·εh·(εi − εh)/(εh + (1 − f)·L·(εi − εh))"],
        "MoriTanaka", dict(MIX_ABSORBING, L=0.2), "nk", lambda p: nk_of(mori_tanaka_eps(p, FORMULA_WL)), FORMULA_WL),
    "mori-tanaka-is-maxwell-garnett-at-one-third": (
        ["(εh + (1 − f)·L·(εi − εh)), Maxwell Garnett's at L = 1/3", "`L` = 1/3 (depolarisation factor)"],
        "MoriTanaka", MIX_ABSORBING, "nk", lambda p: nk_of(maxwell_garnett_eps(p, FORMULA_WL)), FORMULA_WL),
    "looyenga": (
        [MIX_RULES, "`Looyenga`: ε = (f·εi^(1/3) + (1 − f)·εh^(1/3))³"],
        "Looyenga", MIX_ABSORBING, "nk", lambda p: nk_of(power_mean_eps(p, FORMULA_WL, 1 / 3)), FORMULA_WL),
    "lichtenecker": (
        [MIX_RULES, "`Lichtenecker`: ε = exp(f·ln εi + (1 − f)·ln εh)"],
        "Lichtenecker", MIX_ABSORBING, "nk", lambda p: nk_of(lichtenecker_eps(p, FORMULA_WL)), FORMULA_WL),
    "power-law": (
        [MIX_RULES, POWER_LAW], "PowerLaw", dict(MIX_ABSORBING, alpha=0.4), "nk",
        lambda p: nk_of(power_mean_eps(p, FORMULA_WL, p["alpha"])), FORMULA_WL),
    "power-law-half-averages-nk": (
        [POWER_LAW, "`alpha` = 0.5 (exponent)"], "PowerLaw", MIX_ABSORBING, "nk",
        lambda p: p["fraction"] * nk_on(p["inclusion"], FORMULA_WL)
        + (1 - p["fraction"]) * nk_on(p["host"], FORMULA_WL),
        FORMULA_WL),
    "power-law-logarithmic": (
        [POWER_LAW], "PowerLaw", dict(MIX_ABSORBING, alpha=9e-7), "nk",
        lambda p: nk_of(lichtenecker_eps(p, FORMULA_WL)), FORMULA_WL),
    "power-law-logarithmic-negative": (
        [POWER_LAW], "PowerLaw", dict(MIX_ABSORBING, alpha=-9e-7), "nk",
        lambda p: nk_of(lichtenecker_eps(p, FORMULA_WL)), FORMULA_WL),
    "roughness": (
        ["`Roughness`: the Looyenga ε at f = 1/2 of the ε of `bottom` and of `top`",
         "`bottom`, `top` (material models): their 50:50 Looyenga mixture"],
        "Roughness", ROUGH, "nk",
        lambda p: nk_of(power_mean_eps(dict(inclusion=p["bottom"], host=p["top"], fraction=0.5), FORMULA_WL, 1 / 3)),
        FORMULA_WL),
}


def model_and_formula(case, formula=None):
    """(the model's values, the formula's) of a FORMULAS case, compared as the case says."""
    _, model, params, quantity, own, wl = FORMULAS[case]
    nk = st.SpecProvider({"m": spec(model, **params)}, wl).get_nk("m", wl)
    got = {"nk": nk, "eps2": eps2_of(nk), "k": nk.imag}[quantity]
    return got, (formula or own)(params)


def relative_miss(got, want):
    with np.errstate(divide="ignore", invalid="ignore"):
        miss = np.where(got == want, 0.0, np.abs(got - want) / np.abs(want))
    return float(np.max(np.where(np.isnan(miss), np.inf, miss)))  # a NaN on one side only misses


@pytest.mark.parametrize("case", sorted(FORMULAS))
def test_documented_formula_gives_the_models_values(case):
    fragments = FORMULAS[case][0]
    text = section_text("Material models")
    for fragment in fragments:
        assert fragment in text, f"the README no longer states: {fragment}"
    got, want = model_and_formula(case)
    assert np.isfinite(got).all() and np.any(want != 0)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=0, err_msg=case)


# One planted error per formula, each a slip the README's wording rules out.
PLANTED = {
    "lorentz": lambda p: nk_of(p["epsilon_inf"] + np.conj(lorentz_terms(p["osc"], E_PHOTON))),  # the other sign of i
    "drude": lambda p: nk_of(p["epsilon_inf"] + drude_term(p["omega_p"], p["gamma"], 1239.84198 / FORMULA_WL + 1e-12)),
    "drude-lorentz": lambda p: nk_of(p["epsilon_inf"] - drude_term(p["omega_p"], p["gamma_drude"], E_OFFSET)
                                     + lorentz_terms(p["osc"], E_OFFSET)),  # the Drude term's sign
    "tauc-lorentz": lambda p: tauc_lorentz_eps2(p, E_PHOTON) * E_PHOTON,  # no E in the denominator
    "cody-lorentz": lambda p: cody_lorentz_eps2(p, E_PHOTON, e0_factor=True),  # the published E0 factor
    "cody-lorentz-et-below-gap": lambda p: cody_lorentz_eps2(dict(p, Et=p["Eg"] + 0.2), E_PHOTON),
    "ubf": lambda p: ubf_eps2(p, E_PHOTON, edge_power=False),  # the edge not raised to gamma
    "forouhi-bloomer": lambda p: fb_nk(p["n_inf"], p["ib"], E_PHOTON, swap=True),  # B0 and C0 swapped
    "forouhi-bloomer-metal": lambda p: fb_nk(p["n_inf"], p["ib"], E_PHOTON),  # the free-electron row left out
    "forouhi-bloomer-metal-no-free-electrons": lambda p: fb_metal_nk(dict(p, fe=[1.0] + p["fe"][1:]), E_PHOTON),
    "cauchy-urbach": lambda p: cauchy_n(p, URBACH_WL) + 1j * urbach_k(p, URBACH_WL, at_gap=True),  # k at lambda_g too
    "sellmeier-urbach": lambda p: sellmeier_n(p, URBACH_WL) + 1j * urbach_k(p, URBACH_WL, lam_scale=1e-6),  # λ in µm
    "cauchy": lambda p: cauchy_n(p, FORMULA_WL, power=3) + 0j,  # C/λ³
    "sellmeier": lambda p: sellmeier_n(p, SELLMEIER_WL, one=2.0) + 0j,  # n² = 2 + Σ
    "sellmeier-b3-zero": lambda p: sellmeier_n(p, B3_ZERO_WL, drop_zero=False) + 0j,  # 0·∞ on the pole
    "table": lambda p: table_nk(p, FORMULA_WL, held=False),  # extended past the ends
    "forouhi-bloomer-q-guard": lambda p: fb_nk(p["n_inf"], p["ib"], E_PHOTON, q_or_less=False),  # 1e-12 itself kept
    "forouhi-bloomer-denominator-guard": lambda p: fb_nk(p["n_inf"], p["ib"], E_PHOTON, d_below=1e-16),
    "bruggeman": lambda p: nk_of(bruggeman_eps(p, FORMULA_WL, other_root=True)),
    "bruggeman-lossless": lambda p: nk_of(bruggeman_eps(p, FORMULA_WL, other_root=True)),
    "maxwell-garnett": lambda p: nk_of(maxwell_garnett_eps(p, FORMULA_WL, f_sign=-1.0)),  # + f·(εi − εh) below
    "mori-tanaka": lambda p: nk_of(mori_tanaka_eps(p, FORMULA_WL, L=1 / 3)),  # L not read
    "mori-tanaka-is-maxwell-garnett-at-one-third": lambda p: nk_of(mori_tanaka_eps(p, FORMULA_WL, L=0.25)),
    "looyenga": lambda p: nk_of(power_mean_eps(p, FORMULA_WL, 1 / 2)),  # square roots
    "lichtenecker": lambda p: nk_of(lichtenecker_eps(dict(p, fraction=1 - p["fraction"]), FORMULA_WL)),  # f swapped
    "power-law": lambda p: (p["fraction"] * nk_on(p["inclusion"], FORMULA_WL) ** p["alpha"]  # the exponent on n + ik
                            + (1 - p["fraction"]) * nk_on(p["host"], FORMULA_WL) ** p["alpha"]) ** (1 / p["alpha"]),
    "power-law-half-averages-nk": lambda p: (1 - p["fraction"]) * nk_on(p["inclusion"], FORMULA_WL)
    + p["fraction"] * nk_on(p["host"], FORMULA_WL),  # f on the host
    "power-law-logarithmic": lambda p: nk_of(power_mean_eps(p, FORMULA_WL, p["alpha"])),  # the power law itself
    "power-law-logarithmic-negative": lambda p: nk_of(power_mean_eps(p, FORMULA_WL, p["alpha"])),
    "roughness": lambda p: nk_of(power_mean_eps(dict(inclusion=p["bottom"], host=p["top"], fraction=0.3), FORMULA_WL,
                                                1 / 3)),  # 30:70
}


@pytest.mark.parametrize("case", sorted(PLANTED))
def test_a_planted_error_in_a_formula_fails_the_comparison(case):
    assert sorted(PLANTED) == sorted(FORMULAS)
    got, want = model_and_formula(case, PLANTED[case])
    assert relative_miss(got, want) > 1e-9, f"{case}: the planted error goes unnoticed"
    with pytest.raises(AssertionError):
        np.testing.assert_allclose(got, want, rtol=1e-12, atol=0)


def test_photon_energy_takes_every_digit_of_hc():
    text = section_text("Material models")
    assert "photon energy in eV as E = hc/λ, λ in nm, with hc = 1239.8419843320028 eV·nm to all its digits" in text
    assert ("the rounded 1239.84198, 3.5e-9 smaller, moves a Drude n + ik by up to 1.2e-8 relative (omega_p = 9 eV, "
            "gamma = 0.1 eV, epsilon_inf = 1.5, 200-20,000 nm)") in text
    assert (HC - 1239.84198) / HC == pytest.approx(3.5e-9, rel=0.02)
    got, _ = model_and_formula("drude")
    rounded = PLANTED["drude"](FORMULAS["drude"][2])
    assert round(float(np.max(np.abs(rounded - got) / np.abs(got))), 9) == 1.2e-8


def test_urbach_tail_lies_on_the_long_side_of_lambda_g_only():
    text = section_text("Material models")
    assert "alpha0 = 1e7, Eu = 0.1, lambda_g = 380: k = 0.134 at 390 nm, 0 at 380 nm" in text
    wl = np.array([379.0, 380.0, 390.0])
    for model, base in (("CauchyUrbach", dict(A=1.45, B=0.0, C=0.0)), ("SellmeierUrbach", SILICA)):
        k = st.SpecProvider({"m": spec(model, **base, **URBACH_CASE)}, wl).get_nk("m", wl).imag
        assert k[0] == k[1] == 0.0 and round(k[2], 3) == 0.134, model


def test_cody_lorentz_amplitude_is_the_published_one_times_e0():
    # The published A'·E0·Gamma·E numerator: the model's A = A'·E0 gives it.
    published = dict(CL_PARAMS, osc=[[E0, A / E0, Gamma, Ep] for E0, A, Gamma, Ep in CL_PARAMS["osc"]])
    got, _ = model_and_formula("cody-lorentz")
    np.testing.assert_allclose(got, cody_lorentz_eps2(published, E_PHOTON, e0_factor=True), rtol=1e-12, atol=0)


def test_lorentz_and_drude_terms_absorb_for_positive_widths_and_strengths():
    assert ("Absorption has ε2 > 0 and k > 0: each Lorentz term f·E0²/(E0² − E² − i·Gamma·E) and the Drude term "
            "−omega_p²/(E² + i·gamma·E) have a positive imaginary part for positive widths and strengths"
            in section_text("Material models"))
    rng = np.random.default_rng(63)
    for _ in range(20):
        e0, gamma, f, omega_p = rng.uniform(0.1, 10.0, 4)
        assert (lorentz_terms([(e0, gamma, f)], E_PHOTON).imag > 0).all()
        assert (drude_term(omega_p, gamma, E_PHOTON).imag > 0).all()
        nk = evaluate(spec("DrudeLorentz", omega_p=omega_p, gamma_drude=gamma, osc=[[e0, gamma, f]]))
        assert (nk.imag > 0).all() and (eps2_of(nk) > 0).all()


def test_sellmeier_refuses_a_wavelength_on_or_just_short_of_a_pole():
    assert ("a wavelength where n² is negative or infinite (at or just short of a pole) is refused"
            in section_text("Material models"))
    pole_at_1000 = dict(B1=0.5, C1=1.0, B2=0.0, C2=0.0, B3=0.0, C3=0.0)  # C1 = 1 µm²
    for lam in (1000.0, 990.0):  # n² infinite, n² = 1 + 0.5·0.9801/(0.9801 − 1) < 0
        with pytest.raises(ValueError, match="Sellmeier"):
            nk_on(spec("Sellmeier", **pole_at_1000), np.array([lam]))
    assert nk_on(spec("Sellmeier", **pole_at_1000), np.array([1010.0]))[0].real > 1.0  # the long side


def test_a_table_takes_two_increasing_points_or_more():
    assert "λ in nm, increasing, at least 2 points" in section_text("Material models")
    two = evaluate(spec("Table", n_data=[[400.0, 800.0], [1.5, 1.7]]))
    np.testing.assert_allclose(two, np.interp(GRID, [400.0, 800.0], [1.5, 1.7]), rtol=1e-15)
    for n_data in ([[600.0], [1.5]], [[800.0, 400.0], [1.5, 1.7]], [[400.0, 400.0], [1.5, 1.7]]):
        with pytest.raises(ValueError):
            evaluate(spec("Table", n_data=n_data))


# ---- Kramers-Kronig: the range and the figures stated ----

KK_WL = np.geomspace(15.6, 123900.0, 400)  # nm, the whole span


def random_tauc_lorentz(rng):
    eg = rng.uniform(0.5, 5.0)
    rows = []
    for _ in range(rng.integers(1, 4)):
        e0 = eg + rng.uniform(0.1, 6.0)
        rows.append((rng.uniform(5.0, 300.0), e0, rng.uniform(0.3, min(5.0, 1.9 * e0))))
    return eg, rows


def random_cody_lorentz(rng):
    eg = rng.uniform(0.5, 4.0)
    rows = [(eg + rng.uniform(0.5, 6.0), rng.uniform(5.0, 100.0), rng.uniform(0.5, 4.0), rng.uniform(0.2, 2.0))
            for _ in range(rng.integers(1, 3))]
    return eg, eg + rng.uniform(0.0, 0.5), rng.uniform(0.02, 0.2), rows


def random_ubf(rng):
    rows = []
    for _ in range(rng.integers(1, 3)):
        eg = rng.uniform(0.5, 4.0)
        rows.append((eg, eg + rng.uniform(0.5, 5.0), rng.uniform(2.0, 30.0), rng.uniform(1.0, 20.0),
                     rng.uniform(0.5, 4.0), float(rng.choice([0.5, 1.0, 1.5, 2.0]))))
    return rows


def kk_misses(nk, eps1):
    """(the largest |d eps1| / max(1, |eps1|), the largest |d(n + ik)|) against an eps1 over all energies."""
    d_eps1 = np.abs((nk**2).real - eps1) / np.maximum(1.0, np.abs(eps1))
    return float(d_eps1.max()), float(np.abs(nk - np.sqrt(eps1 + 1j * (nk**2).imag)).max())


KK_MODELS = {  # the raw functions at epsilon_inf = eps_inf
    "TaucLorentz": lambda wl, eps_inf: materials.tauc_lorentz_nk(wl, 3.2, np.array([[200.0, 4.5, 1.5]]), eps_inf),
    "CodyLorentz": lambda wl, eps_inf: materials.cody_lorentz_nk(wl, 3.2, 3.4, 0.05, np.array([[4.5, 60.0, 1.5, 1.0]]),
                                                                 eps_inf),
    "UBF": lambda wl, eps_inf: materials.ubf_nk(wl, np.array([[3.3, 4.5, 20.0, 3.0, 1.5, 1.0]]), eps_inf),
}


def test_kk_transform_as_the_readme_writes_it():
    # The quadratures of kramers_kronig_reference compute this integral; here
    # the constant term: epsilon_inf adds to ε1 and leaves ε2 as it is.
    text = section_text("Material models")
    assert ("`TaucLorentz`, `CodyLorentz` and `UBF` give ε2 by their formulas and ε1 = epsilon_inf + "
            "(2/π)·P∫ x·ε2(x)/(x² − E²) dx over all photon energies x from 0 to ∞, the Kramers-Kronig transform of "
            "ε2") in text
    assert "ε2 at each wavelength is the formula's value; ε1 carries the transform's error" in text
    assert ("Measured on random draws of one to three oscillators (gaps 0.5-5 eV, wavelengths over that whole span)"
            in text)
    for model, nk in KK_MODELS.items():
        base, raised = nk(KK_WL, 1.0) ** 2, nk(KK_WL, 2.7) ** 2
        np.testing.assert_allclose(raised.real - base.real, 1.7, rtol=0, atol=1e-9 * np.abs(raised).max(),
                                   err_msg=model)
        np.testing.assert_allclose(raised.imag, base.imag, rtol=1e-12, atol=1e-300, err_msg=model)


def test_kk_range_bounds_the_wavelengths_not_the_integral():
    text = section_text("Material models")
    assert ("nothing is cut off: the grid bounds only the wavelengths these models evaluate, 15.5 nm to 123,984 nm"
            in text)
    assert ("The transform samples ε2 on a grid of 0.01-80 eV and takes it from the formula itself below and above "
            "the grid") in text
    assert ("15.5 nm to 123,984 nm (hc/80 eV to hc/0.01 eV); a wavelength outside them is refused with a "
            "ValueError") in text
    osc = np.array([[200.0, 4.5, 1.5]])
    assert np.isfinite(materials.tauc_lorentz_nk(np.array([15.5, 123984.0]), 3.2, osc, 1.0)).all()
    for outside in (15.4, 123985.0):
        with pytest.raises(ValueError, match="exceed KK grid"):
            materials.tauc_lorentz_nk(np.array([outside]), 3.2, osc, 1.0)
    assert [round(HC / 80.0, 1), int(HC / 0.01)] == [15.5, 123984]


def test_tauc_lorentz_matches_the_closed_form_to_the_stated_figure():
    assert ("Tauc-Lorentz ε1 is within 1e-5·max(1, |ε1|) of the Jellison-Modine closed form (n + ik within 1e-6)"
            in section_text("Material models"))
    rng = np.random.default_rng(20260301)
    e = HC / KK_WL
    for _ in range(12):
        eg, rows = random_tauc_lorentz(rng)
        nk = materials.tauc_lorentz_nk(KK_WL, eg, np.array(rows), 1.0)
        d_eps1, d_nk = kk_misses(nk, 1.0 + sum(kkref.tauc_lorentz_eps1(e, a, e0, c, eg) for a, e0, c in rows))
        assert d_eps1 <= 1e-5 and d_nk <= 1e-6, (eg, rows, d_eps1, d_nk)


@pytest.mark.parametrize("model", ["cody-lorentz", "ubf"])
def test_cody_lorentz_and_ubf_match_a_quadrature_to_the_stated_figure(model):
    assert ("Cody-Lorentz and UBF ε1 within 2e-5·max(1, |ε1|) of a quadrature of their ε2 over all energies "
            "(n + ik within 1e-5)") in section_text("Material models")
    rng = np.random.default_rng(20260302 + (model == "ubf"))
    e = HC / KK_WL
    for _ in range(3):
        if model == "ubf":
            rows = random_ubf(rng)
            nk = materials.ubf_nk(KK_WL, np.array(rows), 1.0)
            eps2 = lambda x, rows=rows: kkref.ubf_eps2(x, rows)
            features = [(r[0], 0.25 / r[2]) for r in rows] + [(r[1], r[4] / 2) for r in rows]
        else:
            eg, et, eu, rows = random_cody_lorentz(rng)
            nk = materials.cody_lorentz_nk(KK_WL, eg, et, eu, np.array(rows), 1.0)
            eps2 = lambda x, a=(eg, et, eu, rows): kkref.cody_lorentz_eps2(x, *a)
            features = [(eg, 0.01), (et, eu / 4)] + [(e0, min(g, ep) / 2) for e0, _, g, ep in rows]
        d_eps1, d_nk = kk_misses(nk, kkref.principal_value_eps1(eps2, e, 1.0, features))
        assert d_eps1 <= 2e-5 and d_nk <= 1e-5, (rows, d_eps1, d_nk)


# ---- the raw model functions ----
#
# `_materials` takes arrays as given: a shape mistake raises InternalError,
# which `except Exception` misses; a provider refuses the same mistake with a
# ValueError. `ubf_nk` reads 1/Eu where the UBF model reads Eu, and the
# mixing functions return ε where the mixing models give n + ik.

WL5 = np.linspace(400.0, 800.0, 5)
C5, C3 = np.ones(5, dtype=complex), np.full(3, 2.0 + 0j)
RAW_SHAPE_MISTAKES = {
    "lorentz-2-columns": (lambda: materials.lorentz_nk(WL5, np.ones((1, 2)), 1.0),
                          ("Lorentz", dict(osc=[[1.0, 2.0]]))),
    "drude-lorentz-2-columns": (lambda: materials.drude_lorentz_nk(WL5, 9.0, 0.1, 1.0, np.ones((1, 2))),
                                ("DrudeLorentz", dict(osc=[[1.0, 2.0]]))),
    "tauc-lorentz-2-columns": (lambda: materials.tauc_lorentz_nk(WL5, 3.2, np.ones((1, 2)), 1.0),
                               ("TaucLorentz", dict(Eg=3.2, osc=[[1.0, 2.0]]))),
    "cody-lorentz-3-columns": (lambda: materials.cody_lorentz_nk(WL5, 3.2, 3.4, 0.05, np.ones((1, 3)), 1.0),
                               ("CodyLorentz", dict(Eg=3.2, Et=3.4, Eu=0.05, osc=[[4.5, 60.0, 1.5]]))),
    "ubf-5-columns": (lambda: materials.ubf_nk(WL5, np.ones((1, 5)), 1.0),
                      ("UBF", dict(osc=[{"Eg": 3.3, "Ec": 4.5, "Eu": 0.05, "A": 3.0, "Gamma": 1.5}]))),
    "fb-interband-3-columns": (lambda: materials.fb_interband_nk(WL5, 1.0, np.ones((2, 3))),
                               ("ForouhiBloomerSingle", dict(ib=[[2.0, 0.1, 8.0]]))),
    "fb-metal-fe-2-values": (lambda: materials.fb_metal_nk(WL5, 1.0, np.ones(2), np.ones((1, 4))),
                             ("ForouhiBloomerMetal", dict(ib=IB, fe=[2.0, 0.0]))),
    "table-lengths-differ": (lambda: materials.table_nk(WL5, np.array([400.0, 800.0]), np.array([1.5, 1.6, 1.7])),
                             ("Table", dict(n_data=[[400.0, 800.0], [1.5, 1.6, 1.7]]))),
    "table-single-point": (lambda: materials.table_nk(WL5, np.array([400.0]), np.array([1.5])),
                           ("Table", dict(n_data=[[400.0], [1.5]]))),
    "bruggeman-host-shorter": (lambda: materials.ema_bruggeman(C5, C3, 0.3), None),
}


def case_function(case):
    """The `_materials` function a RAW_SHAPE_MISTAKES case calls."""
    return {"lorentz": "lorentz_nk", "drude": "drude_lorentz_nk", "tauc": "tauc_lorentz_nk",
            "cody": "cody_lorentz_nk", "ubf": "ubf_nk", "table": "table_nk", "bruggeman": "ema_bruggeman",
            "fb": "fb_metal_nk" if "metal" in case else "fb_interband_nk"}[case.split("-")[0]]


def readme_internal_error():
    """The class the README names for the raw functions' shape mistakes, resolved from its dotted name."""
    (dotted,) = re.findall(r"raise `(orvenna\.[\w.]+)`", section_text("Material models"))
    module, _, name = dotted.rpartition(".")
    return getattr(importlib.import_module(module), name)


@pytest.mark.parametrize("case", sorted(RAW_SHAPE_MISTAKES))
def test_raw_functions_raise_internal_error_where_providers_raise_value_error(case):
    raw, through_provider = RAW_SHAPE_MISTAKES[case]
    text = section_text("Material models")
    name = case_function(case)
    assert f"`{name}`" in text and callable(getattr(materials, name))
    internal_error = readme_internal_error()
    try:  # the name resolves and catches the error while it is in flight
        raw()
    except internal_error as e:
        caught = e
    assert type(caught).__name__ == "InternalError" and not isinstance(caught, Exception)
    assert ("derives from `BaseException` and not from `Exception`, so `except Exception` does not catch it "
            "(`except orvenna._orvenna.InternalError` does)") in text
    if through_provider:
        model, params = through_provider
        with pytest.raises(ValueError):
            evaluate(spec(model, **params))


def test_internal_error_in_a_process_pool_does_what_the_readme_says():
    text = section_text("Material models")
    assert ("Raised in a worker of a `multiprocessing.Pool`, `InternalError` ends the worker's process (the pool "
            "catches `Exception` only): the pool starts another, but the task's result never comes, so `Pool.map` "
            "never returns (`concurrent.futures.ProcessPoolExecutor` hands the error back from `result()`). In a "
            "pool, give the raw functions checked input through a provider, or catch "
            "`orvenna._orvenna.InternalError` in the worker's function and return something the parent can read."
            ) in text
    internal_error = readme_internal_error()
    assert issubclass(internal_error, BaseException) and not issubclass(internal_error, Exception)
    context = multiprocessing.get_context("spawn")
    with context.Pool(1) as pool:
        first = pool.apply(pool_workers.pid)
        lost = pool.apply_async(pool_workers.shape_mistake)
        # The one worker ran the mistake and died; the next task runs in the
        # worker that replaced it, and the lost task never has a result.
        assert pool.apply(pool_workers.pid) != first
        assert not lost.ready()
        # Caught in the worker, the error comes back as a value.
        assert pool.map(pool_workers.caught_shape_mistake, range(2)) == [
            "InternalError: bruggeman: host array (2 values) is shorter than the inclusion array (3 values)"] * 2
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as executor:
        with pytest.raises(internal_error):
            executor.submit(pool_workers.shape_mistake).result()


def test_raw_functions_read_the_columns_the_readme_gives():
    text = section_text("Material models")
    (names, counts), = re.findall(r"((?:`\w+_nk`,? (?:and )?)+)given oscillator rows of fewer columns than the model "
                                  r"reads \(([\d, ]+):", text)
    names, counts = re.findall(r"`(\w+)`", names), [int(c) for c in counts.split(", ")]
    assert len(names) == len(counts) == 6
    rows = {3: [[4.5, 0.5, 1.0]], 4: [[2.0, 0.1, 8.0, 17.0]], 6: [[3.3, 4.5, 20.0, 3.0, 1.5, 1.0]]}
    calls = {"lorentz_nk": lambda osc: materials.lorentz_nk(WL5, osc, 1.0),
             "drude_lorentz_nk": lambda osc: materials.drude_lorentz_nk(WL5, 9.0, 0.1, 1.0, osc),
             "tauc_lorentz_nk": lambda osc: materials.tauc_lorentz_nk(WL5, 3.2, osc, 1.0),
             "cody_lorentz_nk": lambda osc: materials.cody_lorentz_nk(WL5, 3.2, 3.4, 0.05, osc, 1.0),
             "ubf_nk": lambda osc: materials.ubf_nk(WL5, osc, 1.0),
             "fb_interband_nk": lambda osc: materials.fb_interband_nk(WL5, 1.0, osc)}
    internal_error = readme_internal_error()
    for name, count in zip(names, counts):
        full = np.array(rows[count])
        assert np.isfinite(calls[name](full)).all(), name
        with pytest.raises(internal_error):
            calls[name](full[:, :-1])
    (fe,), = re.findall(r"`fb_metal_nk` given `fe` of fewer than (\d+) values", text)
    assert np.isfinite(materials.fb_metal_nk(WL5, 1.0, np.ones(int(fe)), np.array(IB))).all()
    with pytest.raises(internal_error):
        materials.fb_metal_nk(WL5, 1.0, np.ones(int(fe) - 1), np.array(IB))


# (model, its parameters without host and inclusion, the raw function with those parameters)
RAW_MIXING = [
    ("Bruggeman", {}, lambda ni, nh, f: materials.ema_bruggeman(ni, nh, f)),
    ("MaxwellGarnett", {}, materials.ema_maxwell_garnett),
    ("Looyenga", {}, materials.ema_looyenga),
    ("Lichtenecker", {}, materials.ema_lichtenecker),
    ("MoriTanaka", {"L": 0.2}, lambda ni, nh, f: materials.ema_mori_tanaka(ni, nh, f, 0.2)),
    ("PowerLaw", {"alpha": 0.4}, lambda ni, nh, f: materials.ema_power_law(ni, nh, f, 0.4)),
]


def test_raw_ubf_takes_one_over_eu_and_raw_mixing_rules_give_eps():
    text = section_text("Material models")
    assert ("Two read their numbers otherwise than the models: the third column of `ubf_nk`'s rows is the edge "
            "steepness 1/Eu (in 1/eV), where the `UBF` model takes Eu itself, and the `ema_*` functions take n + ik "
            "arrays (`ema_bruggeman(n_i, n_h, f)`: the inclusion's, then the host's) and return the mixture's ε, not "
            "its n + ik (`eps_to_nk` takes the root)") in text
    model = evaluate(spec("UBF", **UBF_PARAMS))
    keys = ("Eg", "Ec", "Eu", "A", "Gamma", "gamma")
    rows = np.array([[r[key] for key in keys] for r in UBF_PARAMS["osc"]])
    as_eu = materials.ubf_nk(GRID, rows, UBF_PARAMS["epsilon_inf"])
    rows[:, 2] = 1.0 / rows[:, 2]
    np.testing.assert_array_equal(materials.ubf_nk(GRID, rows, UBF_PARAMS["epsilon_inf"]), model)
    assert relative_miss(as_eu, model) > 0.1
    ni, nh, f = evaluate(MIX_ABSORBING["inclusion"]), evaluate(MIX_ABSORBING["host"]), MIX_ABSORBING["fraction"]
    for name, params, raw in RAW_MIXING:
        eps, model = raw(ni, nh, f), evaluate(spec(name, **MIX_ABSORBING, **params))
        np.testing.assert_array_equal(materials.eps_to_nk(eps), model, err_msg=name)
        np.testing.assert_allclose(eps, model**2, rtol=1e-12, err_msg=name)
        assert relative_miss(eps, model) > 0.1, name
    rough = materials.ema_roughness(evaluate(ROUGH["bottom"]), evaluate(ROUGH["top"]))
    np.testing.assert_array_equal(materials.eps_to_nk(rough), evaluate(spec("Roughness", **ROUGH)))


def test_a_bruggeman_material_takes_the_stated_newton_budget():
    assert "| Bruggeman | none (100 Newton steps, tolerance 1e-9) |" in README.read_text()
    ni, nh, f = evaluate(MIX_ABSORBING["inclusion"]), evaluate(MIX_ABSORBING["host"]), MIX_ABSORBING["fraction"]
    np.testing.assert_array_equal(materials.eps_to_nk(materials.ema_bruggeman(ni, nh, f, max_iter=100, tol=1e-9)),
                                  evaluate(spec("Bruggeman", **MIX_ABSORBING)))


MIXING_MODELS = ["Bruggeman", "MaxwellGarnett", "Looyenga", "Lichtenecker", "MoriTanaka", "PowerLaw"]


def test_the_fraction_is_unchecked_and_extrapolates_as_the_readme_says(session):
    text = section_text("Material models")
    assert ("`fraction` (the inclusion's volume fraction, not checked: see below)") in text
    assert ("At f = 0 every rule gives the host's ε and at f = 1 the inclusion's, exactly. The fraction is not "
            "checked: outside [0, 1] each rule extrapolates its formula, which describes no mixture. With the `silica` "
            "below as the host and the `titania` as the inclusion, f = −0.1 gives an n below both materials at every "
            "wavelength and, below 388 nm, where titania absorbs, a k below 0 (−0.073 at 250 nm by Bruggeman, −0.17 "
            "by Looyenga): a gain medium, which a structure refuses; at f = −0.2 Bruggeman's root jumps from one "
            "wavelength to the next, n + ik = 1.30 at 393 nm and 0 + 2.08i at 394 nm. Keep the fraction within "
            "[0, 1].") in text
    silica, titania = session[0]["silica"], session[0]["titania"]
    wl = np.arange(250.0, 801.0, 1.0)

    def mixed(model, f):
        entries = {"m": spec(model, host=silica, inclusion=titania, fraction=f), "SiO2": silica, "TiO2": titania}
        return st.SpecProvider(entries, wl).get_nk("m", wl)

    pure = st.SpecProvider({"SiO2": silica, "TiO2": titania}, wl)
    host, inclusion = pure.get_nk("SiO2", wl), pure.get_nk("TiO2", wl)
    assert wl[inclusion.imag > 0].max() == 387.0 and (inclusion.imag[wl >= 388.0] == 0).all()
    square = lambda n: (n.real * n.real - n.imag * n.imag) + 2j * n.real * n.imag  # noqa: E731
    for model in MIXING_MODELS:
        np.testing.assert_array_equal(mixed(model, 0.0), materials.eps_to_nk(square(host)), err_msg=model)
        np.testing.assert_array_equal(mixed(model, 1.0), materials.eps_to_nk(square(inclusion)), err_msg=model)
        below = mixed(model, -0.1)
        assert (below.real < np.minimum(host.real, inclusion.real)).all(), model
        np.testing.assert_array_equal(below.imag < 0, inclusion.imag > 0, err_msg=model)
    assert round(mixed("Bruggeman", -0.1)[0].imag, 3) == -0.073 and round(mixed("Looyenga", -0.1)[0].imag, 2) == -0.17
    gain = st.Structure([st.Layer(0.0, "air", layer_type=0), st.Layer(100.0, "m"), st.Layer(0.0, "air", layer_type=2)],
                        {}, st.SpecProvider({"m": spec("Looyenga", host=silica, inclusion=titania, fraction=-0.1),
                                             "air": spec("Konstant", n=1.0)}, wl))
    with pytest.raises(ValueError, match=r"k < 0"):
        gain.solver_inputs()
    jumps = mixed("Bruggeman", -0.2)[(wl == 393.0) | (wl == 394.0)]
    assert [round(z.real, 2) for z in jumps] == [1.30, 0.0] and jumps[0].imag == 0.0
    assert jumps[1].real == 0.0 and round(jumps[1].imag, 2) == 2.08


def test_other_mixing_functions_take_the_shorter_array():
    assert "the other `ema_*` functions use the shorter of their two arrays" in section_text("Material models")
    for rule in (materials.ema_maxwell_garnett, materials.ema_looyenga, materials.ema_lichtenecker):
        assert rule(C5, C3, 0.3).shape == rule(C3, C5, 0.3).shape == (3,)


# ---- graded layers ----

GRADED_NK = {"air": 1.0, "L": 1.46, "H": 2.3, "glass": 1.52}


def graded_structure(gradient, thickness=400.0, wl=GRID, nk=GRADED_NK):
    provider = st.SpecProvider({name: spec("Konstant", n=n) for name, n in nk.items()}, wl)
    layers = [st.Layer(0.0, "air", layer_type=0), st.Layer(thickness, "L", gradient=gradient),
              st.Layer(0.0, "glass", layer_type=2)]
    return st.Structure(layers, {}, provider)


def lichtenecker_fractions(rows, host, inclusion):
    # Lichtenecker mixes ln eps linearly in f: the fraction of each row, read back.
    return np.log(rows**2 / host**2).real / np.log(inclusion**2 / host**2).real


def documented_count(t, lam_min, n_max):
    s = min(lam_min / (10 * n_max), 20.0)
    return min(max(int(np.ceil(t / s)), 3), 64)


# (mode, sublayers, thickness nm, grid nm, the fraction of sublayer k of n, n)
SUBLAYER_CASES = {
    "fixed-span-default-count": ({"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}, None, 400.0, GRID,
                                 lambda k, n: 0.0 + (1.0 - 0.0) * k / (n - 1), 23),
    "fixed-span-descending": ({"FixedSpan": {"f_start": 0.9, "f_end": 0.2}}, 7, 100.0, GRID,
                              lambda k, n: 0.9 + (0.2 - 0.9) * k / (n - 1), 7),
    "rate-capped": ({"RateCapped": {"f_start": 0.1, "rate": 0.3, "ref_thickness": 50.0, "f_min": 0.05,
                                    "f_max": 0.8}}, 9, 240.0, GRID,
                    lambda k, n: min(max(0.1 + 0.3 * (240.0 * k / (n - 1)) / 50.0, 0.05), 0.8), 9),
    "sublayers-1-held-at-2": ({"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}, 1, 100.0, GRID,
                              lambda k, n: k / (n - 1), 2),
    "sublayers-300-held-at-256": ({"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}, 300, 100.0, GRID,
                                  lambda k, n: k / (n - 1), 256),
    "thin-held-at-3": ({"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}, None, 20.0, GRID,
                       lambda k, n: k / (n - 1), 3),
    "thick-held-at-64": ({"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}, None, 2000.0, GRID,
                         lambda k, n: k / (n - 1), 64),
    "step-capped-at-20-nm": ({"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}, None, 410.0,
                             np.linspace(1000.0, 1600.0, 4), lambda k, n: k / (n - 1), 21),
}


@pytest.mark.parametrize("case", sorted(SUBLAYER_CASES))
def test_graded_sublayers_follow_the_documented_rule(case):
    mode, sublayers, t, wl, fraction, n = SUBLAYER_CASES[case]
    gradient = {"material_a": "L", "material_b": "H", "ema": "Lichtenecker", "mode": mode, "sublayers": sublayers}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a count outside 2-256 is warned of
        rows = graded_structure(gradient, t, wl).solver_inputs()
    if sublayers is None:
        assert n == documented_count(t, wl.min(), max(GRADED_NK["L"], GRADED_NK["H"]))
    assert rows.n_rows == n + 2
    f = lichtenecker_fractions(rows.indices[1:-1, 0], GRADED_NK["L"], GRADED_NK["H"])
    np.testing.assert_allclose(f, [fraction(k, n) for k in range(n)], rtol=0, atol=1e-13)
    np.testing.assert_allclose(rows.thicknesses[1:-1], t / n, rtol=1e-12)
    assert rows.thicknesses[1:-1].sum() == pytest.approx(t, rel=1e-14)
    if "FixedSpan" in mode:  # the end sublayers are f_start and f_end exactly
        assert (f[0], f[-1]) == pytest.approx((mode["FixedSpan"]["f_start"], mode["FixedSpan"]["f_end"]), abs=1e-15)


def test_graded_layer_statements_and_the_readme_example(session):
    text = section_text("Graded layers")
    for fragment in ["f = f_start + (f_end − f_start)·k/(N − 1), so the first and last sublayers are f_start and "
                     "f_end exactly",
                     "f = f_start + rate·(t·k/(N − 1))/ref_thickness, held within [f_min, f_max]",
                     "N is `sublayers` held within 2-256",
                     "N = ceil(t/s) held within 3-64, with the step s = min(λmin/(10·nmax), 20 nm)",
                     "has s = 17.4 nm and N = 23",
                     "Its thickness t is cut into N sublayers of t/N each (the last takes what rounding leaves), and "
                     "sublayer k = 0 ... N − 1, the first on the ambient side",
                     "graded_rows.n_rows # 25: the ambient, 23 sublayers, the substrate"]:
        assert fragment in text, fragment
    assert round(min(400.0 / (10 * 2.3), 20.0), 1) == 17.4 and documented_count(400.0, 400.0, 2.3) == 23
    assert session[1]["graded_rows.n_rows"] == 25


# (form, place, None when accepted, else the ValueError's words)
EMA_FORMS = [
    ("Bruggeman", "layer", None), ("Bruggeman", "program", "invalid type: unit variant, expected struct variant"),
    ({"Bruggeman": None}, "layer", None), ({"Bruggeman": {"max_iter": 100}}, "layer", None),
    ({"Bruggeman": {"max_iter": 100}}, "program", "missing field `tol`"),
    ({"Bruggeman": {"max_iter": 100, "tol": 1e-9}}, "program", None),
    ("Looyenga", "program", None), ({"Looyenga": None}, "program", None), ({"Looyenga": {}}, "layer", None),
    ({"Looyenga": {}}, "program", "invalid type: map, expected unit"),
    ("MoriTanaka", "layer", None), ("MoriTanaka", "program", "invalid type: unit variant, expected struct variant"),
    ({"MoriTanaka": {"l": 0.25}}, "layer", None), ({"MoriTanaka": {"l": 0.25}}, "program", None),
    ({"MoriTanaka": {"L": 0.25}}, "layer", "unknown ema parameters {\"L\": 0.25} for 'MoriTanaka'"),
    ({"MoriTanaka": {"L": 0.25}}, "program", "unknown field `L`, expected `l`"),
    ("PowerLaw", "layer", None), ({"PowerLaw": {}}, "program", "missing field"),
    ({"MoriTanaka": {}}, "program", "missing field"),
    ({"PowerLaw": {"alpha": 0.4}}, "program", None),
]


def program_gradient_rows(gradient):
    doc = {"kind": "program", "schema_version": 1, "sections": {
        "materials": [{"name": n, "model": "Konstant", "params": {"n": v}} for n, v in GRADED_NK.items()],
        "structures": [{"label": "s", "layers": [["air", 0], {"material_code": "L", "thickness_nm": 100,
                                                               "gradient": gradient}, ["glass", 0]]}]}}
    return st.load_program(json.dumps(doc), GRID)["structures"]["s"].solver_inputs()


@pytest.mark.parametrize("form, place, refusal", EMA_FORMS,
                         ids=[f"{place}-{json.dumps(form)}" for form, place, _ in EMA_FORMS])
def test_mixing_rule_forms_by_place(form, place, refusal):
    gradient = {"material_a": "L", "material_b": "H", "ema": form, "mode": {"FixedSpan": {"f_start": 0.0,
                                                                                          "f_end": 1.0}}}
    text = section_text("Graded layers")
    if refusal:
        assert refusal.replace('"', "") in text.replace('"', "")
        with pytest.raises(ValueError, match=re.escape(refusal)):
            if place == "layer":
                st.Layer(100.0, "L", gradient=gradient)
            else:
                program_gradient_rows(gradient)
        return
    if place == "layer":
        assert graded_structure(gradient, 100.0).solver_inputs().n_rows > 2
    else:
        assert program_gradient_rows(gradient).n_rows > 2


RULE_NAMES = {"Bruggeman", "MaxwellGarnett", "Looyenga", "Lichtenecker", "MoriTanaka", "PowerLaw"}


def readme_rule_rows():
    """{rule cell: (material cell, [layer forms], [program forms])} of the README's table of rule forms."""
    rows = {}
    for line in README.read_text().split("\n## Graded layers\n", 1)[1].split("\n## ", 1)[0].splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("| ") else []
        if cells and set(cells[0].split(", ")) <= RULE_NAMES:
            rows[cells[0]] = (cells[1], re.findall(r"`([^`]+)`", cells[2]), re.findall(r"`([^`]+)`", cells[3]))
    return rows


def test_every_form_the_readme_lists_is_accepted_where_it_is_listed():
    rows = readme_rule_rows()
    assert {name for cell in rows for name in cell.split(", ")} == RULE_NAMES
    assert "`L` = 1/3" in rows["MoriTanaka"][0] and "`alpha` = 0.5" in rows["PowerLaw"][0]
    mode = {"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}
    for rule, (_, layer_forms, program_forms) in rows.items():
        assert layer_forms and program_forms, rule
        for form in layer_forms:
            gradient = {"material_a": "L", "material_b": "H", "ema": ast.literal_eval(form), "mode": mode}
            assert graded_structure(gradient, 100.0).solver_inputs().n_rows > 2, form
        for form in program_forms:
            gradient = {"material_a": "L", "material_b": "H", "ema": json.loads(form), "mode": mode}
            assert program_gradient_rows(gradient).n_rows > 2, form


def test_a_layers_rate_capped_mode_has_defaults_a_documents_has_none():
    assert ("a layer's `RateCapped` needs only `rate` (f_start 0, ref_thickness 100 nm, f_min 0, f_max 1 when left "
            "out), a program document's needs all five keys") in section_text("Graded layers")

    def rate_capped(**mode):
        return {"material_a": "L", "material_b": "H", "ema": "Lichtenecker", "mode": {"RateCapped": mode},
                "sublayers": 6}
    short = graded_structure(rate_capped(rate=0.3)).solver_inputs().indices
    full = rate_capped(rate=0.3, f_start=0.0, ref_thickness=100.0, f_min=0.0, f_max=1.0)
    np.testing.assert_array_equal(short, graded_structure(full).solver_inputs().indices)
    with pytest.raises(ValueError, match="missing field `f_start`"):
        program_gradient_rows(rate_capped(rate=0.3))
    np.testing.assert_array_equal(program_gradient_rows(full).indices,
                                  graded_structure(full, 100.0).solver_inputs().indices)


def test_a_lower_case_l_in_a_mori_tanaka_material_is_ignored():
    assert ("a lower-case `l` in a MoriTanaka material leaves L = 1/3, the Maxwell Garnett result"
            in section_text("Graded layers"))
    ignored = evaluate(spec("MoriTanaka", l=0.25, **MIX))
    np.testing.assert_array_equal(ignored, evaluate(spec("MoriTanaka", **MIX)))
    np.testing.assert_allclose(ignored, evaluate(spec("MaxwellGarnett", **MIX)), rtol=1e-15)
    assert not np.allclose(evaluate(spec("MoriTanaka", L=0.25, **MIX)), ignored)


def test_help_layer_says_what_the_readme_says():
    doc = " ".join((st.Layer.__doc__ + st.Layer.__init__.__doc__).split())  # what help(Layer) shows
    readme = section_text("Graded layers")
    # (the README's words, help(Layer)'s)
    pairs = [("f = f_start + (f_end − f_start)·k/(N − 1)", "f = f_start + (f_end - f_start) k/(N - 1)"),
             ("f = f_start + rate·(t·k/(N − 1))/ref_thickness, held within [f_min, f_max]",
              "f = f_start + rate (t k/(N - 1))/ref_thickness held within [f_min, f_max]"),
             ("the first on the ambient side", "the first on the ambient side"),
             ("N is `sublayers` held within 2-256", 'N is "sublayers" held within [2, 256]'),
             ("N = ceil(t/s) held within 3-64, with the step s = min(λmin/(10·nmax), 20 nm)",
              "N = ceil(t/s) held within [3, 64], with s = min(lambda_min/(10 n_max), 20 nm)"),
             ("s = 17.4 nm and N = 23", "s = 17.4 nm, N = 23"),
             ('{"MoriTanaka": {"l": 0.25}}` (lower case, 1/3 when left out)', '"l" (lower case, 1/3) for MoriTanaka'),
             ("`{\"Bruggeman\": {\"max_iter\": 100, \"tol\": 1e-9}}`, each key optional", '"max_iter" (100) and "tol" '
              "(1e-9) for Bruggeman"),
             ("`alpha` = 0.5", '"alpha" (0.5) for PowerLaw'),
             ("ValueError: unknown ema parameters", "another key raises ValueError"),
             ("a layer's `RateCapped` needs only `rate` (f_start 0, ref_thickness 100 nm, f_min 0, f_max 1",
              '{"RateCapped": {"rate", "f_start" (0), "ref_thickness" (100, nm), "f_min" (0), "f_max" (1)}}')]
    for in_readme, in_doc in pairs:
        assert in_readme in readme, in_readme
        assert in_doc in doc, in_doc


# ---- building on a shared machine ----

# (kind, a new object of it made on the calling thread, whether it belongs to that thread)
THREAD_KINDS = [
    ("Structure", lambda: st.Structure([st.Layer(10.0, "m")], {}, st.DictProvider({})), True),
    ("Architect", lambda: st.Architect(), True),
    ("Group", lambda: st.Group("m"), True),
    ("SpecProvider", lambda: st.SpecProvider({"m": spec("Konstant", n=1.5)}, GRID), True),
    ("WeaverProvider", lambda: st.WeaverProvider(sw.OpticalWeaver(), GRID), True),
    ("DictProvider", lambda: st.DictProvider({"m": spec("Konstant", n=1.5)}, GRID), False),
    ("Layer", lambda: st.Layer(10.0, "m"), False),
]


@pytest.mark.parametrize("kind, make, bound", THREAD_KINDS, ids=[k[0] for k in THREAD_KINDS])
def test_an_object_dropped_on_another_thread_does_what_the_readme_says(monkeypatch, kind, make, bound):
    text = section_text("What orvenna does not do")
    assert ("A `DictProvider` or `Layer` may be let go of on any thread; a `Structure`, `Architect`, `Group`, "
            "`SpecProvider` or `WeaverProvider` only on the thread that created it: dropped on another thread, its "
            "native value (a provider's models and curves, a structure's layers and groups) is kept until the process "
            "ends, and Python reports an unraisable RuntimeError (\"SpecProvider was released on a thread other than "
            "the one that created it; its native value is kept\"). Drop such an object on its own thread (make it on "
            "the thread that uses it, and let it go there), or use a `DictProvider`, which belongs to no thread."
            ) in text
    free, rest = text.split(" may be let go of on any thread; a ", 1)
    listed = rest.split(" only on the thread that created it")[0] if bound else free.rsplit(". A ", 1)[1]
    assert f"`{kind}`" in listed
    gc.collect()  # objects of earlier tests held in cycles go now, on their own thread
    reports = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: reports.append((u.exc_type, str(u.exc_value))))
    holder = [make()]

    def drop():
        holder.clear()
        gc.collect()

    in_thread(drop)
    message = f"{kind} was released on a thread other than the one that created it; its native value is kept"
    assert reports == ([(RuntimeError, message)] if bound else [])
    # Made and dropped on the same other thread, as the README says to: nothing to report.
    in_thread(lambda: make() is None)
    assert len(reports) == (1 if bound else 0)


def test_jobs_caps_the_builds_and_the_test_workers():
    makefile = (ROOT / "Makefile").read_text()
    assert "JOBS ?= $(shell nproc)" in makefile
    assert "PYTEST_JOBS = -n $(JOBS)" in makefile
    assert makefile.count("--build $(BUILD) -j $(JOBS)") >= 2 and "ctest) --output-on-failure -j $(JOBS)" in makefile
    text = " ".join(README.read_text().split())
    assert "`JOBS`, by default `nproc`" in text and "`make test JOBS=2`" in text and "`make demo JOBS=2`" in text
