"""Material models: the 23 model names, their parameter readers with
defaults, aliases and messages, composites and their nesting bound. Evaluated
through a grid-less `DictProvider`, which evaluates a material model on the
grid it is asked for."""

import json
from types import SimpleNamespace

import numpy as np
import pytest

from orvenna import _materials as mat
from orvenna import _structure as st

WL = np.array([400.0, 500.0, 633.0, 800.0])
MODELS = [
    "Konstant", "Table", "Cauchy", "CauchyUrbach", "Sellmeier", "SellmeierUrbach", "Lorentz", "Drude",
    "DrudeLorentz", "CodyLorentz", "ForouhiBloomerSingle", "ForouhiBloomerMulti", "ForouhiBloomerMetal",
    "ForouhiBloomerMetal2021", "TaucLorentz", "UBF", "Bruggeman", "MaxwellGarnett", "Looyenga", "Lichtenecker",
    "MoriTanaka", "PowerLaw", "Roughness"]


def spec(model, **params):
    return {"model": model, "params": params}


def nk(entry, wl=WL):
    return st.DictProvider({"m": entry}).get_nk("m", wl)


def konst(n, k=0.0):
    return spec("Konstant", n=n, k=k)


def looyenga_eps(n_i, n_h, f):
    return (f * (n_i**2) ** (1 / 3) + (1 - f) * (n_h**2) ** (1 / 3)) ** 3


# ---- closed forms ----

def test_konstant_cauchy_sellmeier_table_follow_their_formulas():
    lam = WL / 1000.0
    np.testing.assert_array_equal(nk(konst(1.5, 0.01)), np.full(4, 1.5 + 0.01j))
    np.testing.assert_allclose(nk(spec("Cauchy", A=1.45, B=0.004, C=1e-4)).real,
                               1.45 + 0.004 / lam**2 + 1e-4 / lam**4, rtol=1e-15)
    b = (1.03961212, 0.231792344, 1.01046945)
    c = (0.00600069867, 0.0200179144, 103.560653)
    sell = nk(spec("Sellmeier", B1=b[0], C1=c[0], B2=b[1], C2=c[1], B3=b[2], C3=c[2]))
    ref = np.sqrt(1 + sum(bj * lam**2 / (lam**2 - cj) for bj, cj in zip(b, c)))
    np.testing.assert_allclose(sell.real, ref, rtol=1e-14)
    assert not sell.imag.any()
    tab = nk(spec("Table", n_data=[[400, 600, 800], [1.5, 1.7, 1.6]], k_data=[[400, 600, 800], [0.0, 0.01, 0.02]],
                  n_factor=2, k_factor=0.5))
    np.testing.assert_allclose(tab.real, 2 * np.interp(WL, [400, 600, 800], [1.5, 1.7, 1.6]), rtol=1e-15)
    np.testing.assert_allclose(tab.imag, 0.5 * np.interp(WL, [400, 600, 800], [0.0, 0.01, 0.02]), atol=1e-18)


@pytest.mark.parametrize("entry, reference", [
    (spec("Lorentz", osc=[[3.0, 0.1, 1.2]], epsilon_inf=2.0),
     lambda: mat.lorentz_nk(WL, np.array([[3.0, 0.1, 1.2]]), 2.0)),
    (spec("Lorentz", osc=[[3.0, 0.1, 1.2]]), lambda: mat.lorentz_nk(WL, np.array([[3.0, 0.1, 1.2]]), 1.0)),
    (spec("Drude", omega_p=9.0, gamma=0.1, epsilon_inf=1.5), lambda: mat.drude_nk(WL, 9.0, 0.1, 1.5)),
    (spec("DrudeLorentz", wp=9.0, gamma=0.1, osc=[[3.0, 0.1, 1.2]]),
     lambda: mat.drude_lorentz_nk(WL, 9.0, 0.1, 1.0, np.array([[3.0, 0.1, 1.2]]))),
    (spec("DrudeLorentz", omega_p=8.0, wp=9.0, gamma_drude=0.2, gamma=0.1, osc=[[3.0, 0.1, 1.2]]),
     lambda: mat.drude_lorentz_nk(WL, 8.0, 0.2, 1.0, np.array([[3.0, 0.1, 1.2]]))),
    (spec("DrudeLorentz", osc=[[3.0, 0.1, 1.2]]),
     lambda: mat.drude_lorentz_nk(WL, 0.0, 0.0, 1.0, np.array([[3.0, 0.1, 1.2]]))),
    (spec("CodyLorentz", Eg=1.5, Et=1.8, Eu=0.05, osc=[[3.5, 1.0, 60.0, 0.0]]),
     lambda: mat.cody_lorentz_nk(WL, 1.5, 1.8, 0.05, np.array([[3.5, 1.0, 60.0, 0.0]]), 1.0)),
    (spec("TaucLorentz", Eg=3.0, osc=[[4.5, 1.0, 80.0]], epsilon_inf=1.2),
     lambda: mat.tauc_lorentz_nk(WL, 3.0, np.array([[4.5, 1.0, 80.0]]), 1.2)),
    (spec("ForouhiBloomerMulti", ib=[[0.05, 8.0, 17.0, 3.0]], n_inf=1.6),
     lambda: mat.fb_interband_nk(WL, 1.6, np.array([[0.05, 8.0, 17.0, 3.0]]))),
    (spec("ForouhiBloomerMetal2021", ib=[[0.05, 8.0, 17.0, 3.0]], fe=[1, 2, 3]),
     lambda: mat.fb_metal_nk(WL, 1.0, np.array([1.0, 2.0, 3.0]), np.array([[0.05, 8.0, 17.0, 3.0]]))),
    (spec("ForouhiBloomerMetal", ib=[[0.05, 8.0, 17.0, 3.0]], fe=[9, 9, 9], A_fe=1, B_fe=2, C_fe=3),
     lambda: mat.fb_metal_nk(WL, 1.0, np.array([1.0, 2.0, 3.0]), np.array([[0.05, 8.0, 17.0, 3.0]]))),
], ids=["lorentz", "lorentz-default-eps", "drude", "drude-lorentz-aliases", "drude-lorentz-names-win",
        "drude-lorentz-defaults", "cody-lorentz", "tauc-lorentz", "fb-multi", "fb-metal-fe-list", "fb-metal-keys-win"])
def test_models_pass_their_parameters_to_the_dispersion_functions(entry, reference):
    np.testing.assert_array_equal(nk(entry), reference())


def test_effective_medium_models_mix_inclusion_into_host():
    host, inc = konst(1.5, 0.01), konst(2.3, 0.2)
    n_h, n_i = 1.5 + 0.01j, 2.3 + 0.2j
    comp = dict(host=host, inclusion=inc, fraction=0.3)
    np.testing.assert_allclose(nk(spec("Looyenga", **comp)), np.sqrt(looyenga_eps(n_i, n_h, 0.3)), rtol=1e-14)
    np.testing.assert_allclose(nk(spec("Lichtenecker", **comp)),
                               np.sqrt(np.exp(0.3 * np.log(n_i**2) + 0.7 * np.log(n_h**2))), rtol=1e-14)
    eh, ei = n_h**2, n_i**2
    mg = eh * (ei + 2 * eh + 2 * 0.3 * (ei - eh)) / (ei + 2 * eh - 0.3 * (ei - eh))
    np.testing.assert_allclose(nk(spec("MaxwellGarnett", **comp)), np.sqrt(mg), rtol=1e-14)
    a, b = np.full(4, n_i), np.full(4, n_h)
    np.testing.assert_array_equal(nk(spec("MoriTanaka", **comp)), mat.eps_to_nk(mat.ema_mori_tanaka(a, b, 0.3)))
    np.testing.assert_array_equal(nk(spec("PowerLaw", **comp)), mat.eps_to_nk(mat.ema_power_law(a, b, 0.3)))
    np.testing.assert_array_equal(nk(spec("MoriTanaka", L=0.2, **comp)),
                                  mat.eps_to_nk(mat.ema_mori_tanaka(a, b, 0.3, 0.2)))
    # Bruggeman's rule at the end points is the pure material; its own
    # iteration settings are fixed and any given are ignored.
    np.testing.assert_array_equal(nk(spec("Bruggeman", host=host, inclusion=inc, fraction=0, max_iter=1)),
                                  np.full(4, n_h))
    np.testing.assert_array_equal(nk(spec("Bruggeman", **comp)),
                                  mat.eps_to_nk(mat.ema_bruggeman(a, b, 0.3, 100, 1e-9)))
    # A fraction outside [0, 1] is used as given.
    np.testing.assert_allclose(nk(spec("Looyenga", host=host, inclusion=inc, fraction=2)),
                               np.sqrt(looyenga_eps(n_i, n_h, 2.0)), rtol=1e-14)
    rough = nk(spec("Roughness", bottom=inc, top=host))
    np.testing.assert_allclose(rough, np.sqrt(looyenga_eps(n_i, n_h, 0.5)), rtol=1e-14)


MIXTURES = [("Bruggeman", {}), ("MaxwellGarnett", {}), ("Looyenga", {}), ("Lichtenecker", {}), ("MoriTanaka", {}),
            ("MoriTanaka", {"L": 0.2}), ("PowerLaw", {}), ("PowerLaw", {"alpha": 0.0})]


def through_every_route(entry, wl=WL):
    """The n + ik of a material spec through a DictProvider, a SpecProvider and a program document."""
    doc = {"kind": "program", "schema_version": 1, "sections": {"materials": [{"name": "m", **entry}]}}
    return {"DictProvider": nk(entry, wl), "SpecProvider": st.SpecProvider({"m": entry}, wl).get_nk("m", wl),
            "document": st.load_program(json.dumps(doc), wl)["materials"].get_nk("m", wl)}


@pytest.mark.parametrize("model, params", MIXTURES, ids=[m + "".join(f"-{k}={v}" for k, v in p.items())
                                                         for m, p in MIXTURES])
def test_a_mixture_at_fraction_0_or_1_is_the_pure_material(model, params):
    # An absorbing metal-like host and a lossless inclusion, and the other way
    # round: the pure end is that material, k never below 0.
    metal, glass = (1.2, 3.4), (1.52, 0.0)
    for host, inclusion in [(metal, glass), (glass, metal)]:
        for f, pure in [(0, host), (0.0, host), (-0.0, host), (1, inclusion), (1.0, inclusion)]:
            entry = spec(model, host=konst(*host), inclusion=konst(*inclusion), fraction=f, **params)
            n = complex(*pure) * np.ones(4)
            for route, got in through_every_route(entry).items():
                np.testing.assert_array_equal(got, mat.eps_to_nk((n.real**2 - n.imag**2) + 2j * n.real * n.imag),
                                              err_msg=f"{route} f={f}")
                if pure == glass:
                    np.testing.assert_array_equal(got, n, err_msg=f"{route} f={f}")
                assert (got.imag >= 0).all()


def test_nested_sequence_form_and_extra_keys_read_like_the_map_form():
    ref = nk(spec("Looyenga", host=konst(2.0), inclusion=konst(1.0), fraction=0.5))
    seq = nk(spec("Looyenga", host=["Konstant", {"n": 2.0}], inclusion={"model": "Konstant", "params": {"n": 1.0},
                                                                        "note": 1}, fraction=0.5))
    np.testing.assert_array_equal(seq, ref)


def nested(depth):
    s = konst(1.5)
    for _ in range(depth):
        s = spec("Roughness", bottom=s, top=konst(1.5))
    return s


def test_composite_nesting_is_bounded():
    np.testing.assert_allclose(nk(nested(64)), 1.5, rtol=1e-12)
    with pytest.raises(ValueError) as e:
        nk(nested(65))
    assert str(e.value) == "Composite material nested more than 64 levels deep; flatten the composite"
    with pytest.raises(ValueError, match="nested more than 64 levels"):
        nk(nested(300))


# ---- messages ----

ALL = "[" + ", ".join(f'"{m}"' for m in MODELS) + "]"
OSC3 = [[3.0, 0.1, 1.0]]


@pytest.mark.parametrize("entry, message", [
    (konst("x"), "Konstant param 'n' must be numeric"),
    (spec("Konstant"), "Konstant missing params: [n]"),
    (spec("Cauchy", A=1.45, C="x"), "Cauchy param 'C' must be numeric"),
    (spec("Cauchy", A=1.45), "Cauchy missing params: [B, C]"),
    (spec("Konstant", n=None), "Konstant param 'n' must be numeric"),
    # A dict must name a known model; an object with `model` and `params`
    # is taken as it stands and fails when evaluated.
    (SimpleNamespace(model="cauchy", params={"A": 1}), f'Unknown material model "cauchy". Available: {ALL}'),
    (SimpleNamespace(model='a"b\\', params={}), 'Unknown material model "a\\"b\\\\". Available: ' + ALL),
    (spec("Sellmeier", B1=1, C1=0.01, B2=0, C2=0), "Sellmeier missing params: [B3, C3]"),
    (spec("Drude", omega_p=9, gamma=0.1), "Drude missing params: [epsilon_inf]"),
    (spec("Lorentz", osc=[[2.0, 0.1, 1.0], [3.0, 0.2]]), "Lorentz osc needs an (N, 3) array, got a row of width 2"),
    (spec("Lorentz", osc=[[2.0, 0.1, "x"]]), "Lorentz osc needs an (N, 3) array, got a row of width 0"),
    (spec("Lorentz", osc=[[2.0, 0.1, 1.0], [3.0, np.nan, 1.0]]),
     "Lorentz osc row 1 holds a value that is not a finite number (NaN, inf or null)"),
    (spec("Lorentz", osc=np.array([[2.0, 0.1, np.inf]])),
     "Lorentz osc row 0 holds a value that is not a finite number (NaN, inf or null)"),
    (spec("DrudeLorentz", osc=[[2.0, 0.1, 1.0], [3.0, 0.2, 1.0], [-np.inf, 0.1]]),
     "DrudeLorentz osc row 2 holds a value that is not a finite number (NaN, inf or null)"),
    (spec("ForouhiBloomerSingle", ib=[[3.0, 0.1, None, 17.0]]),
     "ForouhiBloomerSingle ib row 0 holds a value that is not a finite number (NaN, inf or null)"),
    (spec("Lorentz", osc=np.ma.masked_array([[2.0, 0.1, 1.0]], [[0, 1, 0]])),
     "material 'm', params['osc']: masked array with 1 masked entry (the first at [0, 1]); a masked entry has no "
     "value to read: fill it (numpy.ma.filled) or leave it out"),
    (spec("Lorentz", osc=[]), "Lorentz osc needs at least one oscillator"),
    (spec("Lorentz"), "Lorentz osc needs an (N, 3) array, got missing"),
    (spec("DrudeLorentz"), "DrudeLorentz osc needs an (N, 3) array, got missing"),
    (spec("ForouhiBloomerSingle", ib=OSC3), "ForouhiBloomerSingle ib needs an (N, 4) array, got a row of width 3"),
    (spec("ForouhiBloomerMetal2021", ib=[[0.05, 8, 17, 3]], A_fe=1, B_fe=2),
     "ForouhiBloomerMetal needs fe (A_fe, B_fe, C_fe)"),
    (spec("ForouhiBloomerMetal2021", ib=[[0.05, 8, 17, 3]], A_fe=1, B_fe=2, C_fe="x"),
     "ForouhiBloomerMetal param 'C_fe' must be numeric"),
    (spec("TaucLorentz", osc=OSC3), "TaucLorentz missing params: [Eg]"),
], ids=["konstant-non-numeric", "konstant-missing", "non-numeric-wins", "missing-listed", "null-is-non-numeric",
        "unknown-lower-case", "unknown-quoted", "sellmeier-missing", "drude-needs-eps", "osc-width", "osc-non-number", "osc-nan", "osc-inf-array",
        "osc-short-row-with-inf", "ib-null", "osc-masked",
        "osc-empty", "osc-missing", "drude-lorentz-osc", "fb-width", "fb-fe-missing", "fb-fe-non-numeric",
        "tauc-missing-eg"])
def test_parameter_messages(entry, message):
    with pytest.raises(ValueError) as e:
        nk(entry)
    assert str(e.value) == message


def test_kramers_kronig_range_is_prefixed():
    with pytest.raises(ValueError) as e:
        nk(spec("TaucLorentz", Eg=3.0, osc=OSC3), np.array([10.0, 500.0]))
    assert str(e.value).startswith("TaucLorentz: target energies [")
    with pytest.raises(ValueError, match=r"^UBF: target energies \["):
        nk(spec("UBF", osc=[dict(Eg=3, Ec=4, Eu=0.1, A=1, Gamma=1, gamma=0.5)]), np.array([10.0, 500.0]))


def test_empty_grid_is_refused_before_the_model_is_looked_at():
    with pytest.raises(ValueError) as e:
        nk(SimpleNamespace(model="nonsense", params={}), np.array([]))
    assert str(e.value) == "wavelength_nm must be a non-empty 1-D array"


UBF_OK = dict(Eg=3, Ec=4, Eu=0.1, A=1, Gamma=1, gamma=0.5)


@pytest.mark.parametrize("osc, message", [
    (None, "UBF osc needs a list of oscillator dicts, got missing"),
    ([], "UBF osc needs at least one oscillator"),
    ([{k: v for k, v in UBF_OK.items() if k != "gamma"}], "UBF oscillator 0 missing key 'gamma'"),
    ([UBF_OK, UBF_OK | {"Eu": 0}], "UBF oscillator 1: Eu must be > 0"),
    ([5], "UBF oscillator 0 missing key 'Eg'"),
    ([UBF_OK | {"Ec": "x"}], "UBF oscillator 0 missing key 'Ec'"),
], ids=["missing", "empty", "missing-key", "eu-zero", "not-a-dict", "non-numeric"])
def test_ubf_oscillator_messages(osc, message):
    with pytest.raises(ValueError) as e:
        nk(spec("UBF") if osc is None else spec("UBF", osc=osc))
    assert str(e.value) == message


def test_ubf_rows_hold_the_reciprocal_of_eu():
    got = nk(spec("UBF", osc=[UBF_OK], epsilon_inf=1.1))
    ref = mat.ubf_nk(WL, np.array([[3.0, 4.0, 10.0, 1.0, 1.0, 0.5]]), 1.1)
    np.testing.assert_array_equal(got, ref)


N3 = [[400, 500, 600], [1.5, 1.6, 1.7]]


@pytest.mark.parametrize("params, message", [
    (dict(n_data=N3, k_data=[[400, 500], [0.01, 0.02]]), "grid/k length mismatch (3 vs 2)"),
    (dict(n_data=[[400], [1.5]]), "table_nk needs at least 2 grid points, got 1"),
    (dict(n_data=N3, k_data=None), "Table k_data needs a (wavelengths, values) pair"),
    (dict(), "Table n_data needs a (wavelengths, values) pair"),
    (dict(n_data=[[400, 500], [1.5]]), "Table n_data needs a (wavelengths, values) pair"),
    (dict(n_data=[[], []]), "Table n_data needs a (wavelengths, values) pair"),
    (dict(n_data=[[400, 500], [1.5, "x"]]), "Table n_data needs a (wavelengths, values) pair"),
    (dict(n_data=N3, interpolation_type_k="cubic"),
     'Table interpolation_type_k="cubic" unsupported: native core is linear-only, resample the table offline'),
    # k sampled on its own wavelengths would be read off the n grid's points.
    (dict(n_data=N3, k_data=[[1, 2, 3], [0.01, 0.02, 0.03]]),
     "Table k_data wavelength 0 (1 nm) differs from the n_data grid (400 nm); give k on the n_data wavelengths"),
], ids=["k-length", "short-grid", "k-null", "n-missing", "unequal", "empty", "non-number", "not-linear",
        "k-own-grid"])
def test_table_messages(params, message):
    with pytest.raises(ValueError) as e:
        nk(spec("Table", **params))
    assert str(e.value) == message


def test_table_interpolation_type_linear_or_non_string_passes_and_k_defaults_to_zero():
    got = nk(spec("Table", n_data=N3, interpolation_type_n="linear", interpolation_type_k=3))
    np.testing.assert_array_equal(got, np.interp(WL, N3[0], N3[1]) + 0j)


@pytest.mark.parametrize("params, message", [
    (dict(host=konst(1.5), fraction=0.5), "Composite material missing 'inclusion' spec"),
    (dict(host=None, inclusion=konst(1.5), fraction=0.5), "Composite material missing 'host' spec"),
    (dict(host=5, inclusion=konst(1.5), fraction=0.5),
     "Composite material 'host' spec malformed (invalid type: integer `5`, expected struct MaterialSpec)"),
    (dict(host=["Konstant"], inclusion=konst(1.5), fraction=0.5),
     "Composite material 'host' spec malformed (invalid length 1, expected struct MaterialSpec with 2 elements)"),
    (dict(host={"model": "Konstant"}, inclusion=konst(1.5), fraction=0.5),
     "Composite material 'host' spec malformed (missing field `params`)"),
    (dict(host=konst(1.5), inclusion=spec("Nope"), fraction=0.5),
     f'Unknown material model "Nope". Available: {ALL}'),
    (dict(host=konst(1.5), inclusion=konst("x"), fraction=0.5), "Konstant param 'n' must be numeric"),
    (dict(host=konst(1.5), inclusion=konst(1.5)), "Bruggeman missing params: [fraction]"),
], ids=["no-inclusion", "null-host", "host-number", "short-sequence", "no-params", "nested-unknown",
        "nested-error-unprefixed", "no-fraction"])
def test_composite_messages(params, message):
    with pytest.raises(ValueError) as e:
        nk(spec("Bruggeman", **params))
    assert str(e.value) == message


def test_sellmeier_on_a_pole_names_the_wavelength():
    with pytest.raises(ValueError) as e:
        nk(spec("Sellmeier", B1=1.0, C1=0.25, B2=0, C2=0, B3=0, C3=0), np.array([500.0, 600.0]))
    assert str(e.value).startswith("Sellmeier: wavelength 500.000000 nm (lambda^2 = 0.250000 um^2) sits exactly")
    ok = nk(spec("Sellmeier", B1=1.0, C1=0.01, B2=0, C2=0, B3=0, C3=0), np.array([400.0, 500.0]))
    assert np.isfinite(ok).all()
