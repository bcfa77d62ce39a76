"""Target-set documents: the reader (forms, defaults, alternatives, messages
with their positions), compilation into a `MeritSpec`, and the colour merit.

Colour oracles: a constant spectrum, whose colour is the white of any tables
(L* = 50 from the published CIE lightness formula, whiteness 100 and tint 0),
and colour-science on the same inline tables for the other quantities."""

import json
import math
import re
import warnings

import numpy as np
import pytest

from orvenna._orvenna import _smatrix as sm
from orvenna._orvenna import _structure as st

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # colour warns at import that matplotlib is missing
    import colour

S = '"wavelengths":[500],"values":[0.1],"tolerances":[0.1],"angle":0,"polarization":"s","spectral":"R"'
C = ('"curve":"Rs","angle":0,"illuminant":"D65","observer":"1931_2deg","quantity":"Lab","reference":[50,0,0],'
     '"distance":"Channels"')
PREFIX = "compile_merit_spec: invalid request: "


def spectral(**kw):
    t = dict(wavelengths=[500.0, 600.0], values=[0.1, 0.2], tolerances=[0.1, 0.1], angle=0.0, polarization="s",
             spectral="R")
    t.update(kw)
    return t


def color_target(**kw):
    t = dict(curve="Rs", angle=0.0, illuminant="D65", observer="1931_2deg", quantity="Lab", reference=[50, 0, 0],
             distance="Channels")
    t.update(kw)
    return t


def compile_doc(**doc):
    return sm.compile_merit_spec(json.dumps(doc))


# ---- reader ----

READER_CASES = [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("   ", "EOF while parsing a value at line 1 column 3"),
    ("null", "invalid type: null, expected struct TargetSet at line 1 column 4"),
    ('{"targets": []}',
     "unknown field `targets`, expected one of `spectral`, `angular`, `color`, `cache_size`, `tolerance_floor` at line 1 column 11"),
    ('{"cache_size": 1, "cache_size": 2}', "duplicate field `cache_size` at line 1 column 31"),
    ('{"cache_size": 128.0}', "invalid type: floating point `128`, expected u64 at line 1 column 20"),
    ('{"cache_size": -1}', "invalid value: integer `-1`, expected u64 at line 1 column 17"),
    ('{"spectral": [{' + S.replace('"angle":0,', "") + "}]}", "missing field `angle` at line 1 column 103"),
    ('{"spectral": [{"values":[1]}]}', "missing field `wavelengths` at line 1 column 28"),
    ('{"spectral": [[[500],[0.1],[0.1],0,"s"]]}',
     "invalid length 5, expected struct SpectralTarget with 13 elements at line 1 column 38"),
    ('{"spectral": [[[500],[0.1],[0.1],0,"s","R","e","auto",null,false,1,false,false,1]]}',
     "trailing characters at line 1 column 80"),
    ('{"color": [["Rs",0,"D65","1931_2deg","Lab",[50,0,0]]]}',
     "invalid length 6, expected struct ColorTargetJson with 17 elements at line 1 column 51"),
    ('{"spectral": [{' + S + ',"band":"x"}]}', "data did not match any variant of untagged enum Band at line 1 column 123"),
    ('{"spectral": [{' + S + ',"band":true}]}', "data did not match any variant of untagged enum Band at line 1 column 124"),
    ('{"spectral": [{' + S + ',"band":[1,"x"]}]}',
     "data did not match any variant of untagged enum Band at line 1 column 127"),
    ('{"color": [{' + C.replace('"1931_2deg"', '{"wavelengths":[1]}') + "}]}",
     "data did not match any variant of untagged enum CmfJson at line 1 column 84"),
    ('{"color": [{' + C.replace('"1931_2deg"', '{"wavelengths":[1],"xyz":[[1,2]]}') + "}]}",
     "data did not match any variant of untagged enum CmfJson at line 1 column 98"),
    ('{"color": [{' + C.replace('"1931_2deg"', '{"wavelengths":[1],"xyz":[[1,2,3]],"x":1}') + "}]}",
     "data did not match any variant of untagged enum CmfJson at line 1 column 106"),
    ('{"color": [{' + C.replace('"1931_2deg"', '{"wavelengths":[1],"wavelengths":[1],"xyz":[[1,2,3]]}') + "}]}",
     "data did not match any variant of untagged enum CmfJson at line 1 column 118"),
    ('{"color": [{' + C.replace('"1931_2deg"', "5") + "}]}",
     "data did not match any variant of untagged enum CmfJson at line 1 column 66"),
    ('{"color": [{' + C.replace('"1931_2deg"', "null") + "}]}",
     "data did not match any variant of untagged enum CmfJson at line 1 column 69"),
    ('{"color": [{' + C.replace('"D65"', '{"wavelengths":[1]}') + "}]}",
     "data did not match any variant of untagged enum IllumJson at line 1 column 67"),
    ('{"color": [{' + C + ',"weight":null}]}', "invalid type: null, expected f64 at line 1 column 150"),
    ('{"color": [{' + C + ',"wavelength_range":[1]}]}',
     "invalid length 1, expected an array of length 2 at line 1 column 158"),
    ('{"color": [{' + C + ',"wavelength_range":[1,2,3]}]}', "trailing characters at line 1 column 162"),
    ('{"spectral": [{' + S.replace('[0.1],"tol', '["a"],"tol') + "}]}",
     'invalid type: string "a", expected f64 at line 1 column 48'),
    ('{"spectral": [{' + S + ',"phase":1}]}', "invalid type: integer `1`, expected a boolean at line 1 column 122"),
    ('{"spectral": {}}', "invalid type: map, expected a sequence at line 1 column 14"),
    ('{"spectral": [5]}', "invalid type: integer `5`, expected struct SpectralTarget at line 1 column 15"),
    ('{"tolerance_floor": NaN}', "expected value at line 1 column 21"),
    ('{"tolerance_floor": Infinity}', "expected value at line 1 column 21"),
    ('{"tolerance_floor": -Infinity}', "invalid number at line 1 column 22"),
    ('{"tolerance_floor": 1e400}', "number out of range at line 1 column 25"),
    ("{} x", "trailing characters at line 1 column 4"),
    ('{"cache_size": 1,}', "trailing comma at line 1 column 18"),
    ("[[],[],[],1,1e-3,5]", "trailing characters at line 1 column 18"),
    ("[[],[],[],1,1e-3,]", "trailing comma at line 1 column 18"),
    ('{"cache_size" 1}', "expected `:` at line 1 column 15"),
    ('{"cache_size": tru}', "expected ident at line 1 column 19"),
    ('{"spectral": [', "EOF while parsing a list at line 1 column 14"),
    ('{"spectral": "ab', "EOF while parsing a string at line 1 column 16"),
    ("{1: 2}", "key must be a string at line 1 column 2"),
    ('\n  {"spectral": [\n  {"angle": 1}]}', "missing field `wavelengths` at line 3 column 14"),
    ('{"color": [{' + C.replace("[50,0,0]", "[" * 125 + "]" * 125) + "}]}",
     "recursion limit exceeded at line 1 column 231"),
]


@pytest.mark.parametrize("text, message", READER_CASES, ids=[f"{i:02d}" for i in range(len(READER_CASES))])
def test_malformed_target_sets(text, message):
    with pytest.raises(ValueError) as e:
        sm.compile_merit_spec(text)
    assert str(e.value) == PREFIX + message
    with pytest.raises(ValueError) as e:
        st.validate_targets(text)
    assert str(e.value) == "invalid target set: " + message


@pytest.mark.parametrize(
    "text",
    ["{}", "[]", " \n{}\t", "[[], [], [], 64]", "[[], [], [], 64, 1e-3]", '{"cache_size": 0}',
     '{"spectral": [[[500],[0.1],[0.1],0,"s","R"]]}',
     '{"spectral": [[[500],[0.1],[0.1],0,"s","R","e","auto",null,false,1,false,false]]}',
     '{"spectral": [{' + S + ',"band":2}]}', '{"spectral": [{' + S + ',"band":[2]}]}',
     '{"spectral": [{' + S + ',"band":null}]}',
     '{"color": [{' + C + "}]}", '{"color": [["Rs",0,"D65","1931_2deg","Lab",[50,0,0],"Channels"]]}',
     '{"color": [{' + C + ',"yi_cx":null,"wavelength_range":null}]}',
     '{"color": [{' + C.replace('"1931_2deg"', '[[500,600],[[1,1,1],[1,1,1]]]') + "}]}",
     '{"color": [{' + C.replace('"D65"', '{"values":[1,1],"wavelengths":[500,600]}') + "}]}"],
    ids=["empty-object", "empty-array", "whitespace", "array-form", "array-floor", "cache-0", "six-values",
         "thirteen-values", "band-scalar", "band-list", "band-null", "color-required", "color-array",
         "color-nulls", "cmf-array-form", "illuminant-table"],
)
def test_well_formed_target_sets(text):
    assert st.validate_targets(text) is None
    sm.compile_merit_spec(text)


@pytest.mark.parametrize("reference", ["[1,2,3,4]", '"x"', "{}", "null", "[[1],2,3]"])
def test_references_of_any_other_shape_are_refused_by_colour_compilation_only(reference):
    text = '{"color": [{' + C.replace("[50,0,0]", reference) + "}]}"
    with pytest.raises(ValueError) as e:
        sm.compile_merit_spec(text)
    compact = json.dumps(json.loads(reference), separators=(",", ":"))
    assert str(e.value) == ("color: reference must be a [3] triple (scalar for 'Y'|'Yellow', [2] pair for "
                            f"'DomWl'|'White'), got {compact}.")


def test_defaults_of_the_short_array_form():
    # kind "e", normalisation "auto" (linear for these values), weight 1, no band: residual (R - v * f) / tol.
    spec = sm.compile_merit_spec('{"spectral": [[[500, 600],[0.2, 0.4],[0.1, 0.1],0,"s","R"]]}')
    sim = sm.SimCurves(np.array([0.0]), np.array([500.0, 600.0]))
    sim.set_curve("Rs", np.array([0.2, 0.4]))
    assert spec.n_residuals() == 2
    np.testing.assert_allclose(spec.residuals(sim), [0.0, 0.0], atol=1e-12)


# ---- compilation ----


def sim_on(angles, wl, **rows):
    sim = sm.SimCurves(np.asarray(angles, float), np.asarray(wl, float))
    for k, v in rows.items():
        v = np.asarray(v)
        (sim.set_complex if v.dtype == complex else sim.set_curve)(k, v)
    return sim


@pytest.mark.parametrize("mode", ["linear", "log", "auto"])
def test_normalisation_is_undone_by_the_norm_factor(mode):
    # Whatever factor the store picks, a simulation equal to the target scores 0
    # and one off by x scores x / tol in the normalised units.
    values = np.array([0.001, 0.01, 0.5])
    spec = compile_doc(spectral=[spectral(wavelengths=[500, 550, 600], values=list(values),
                                          tolerances=[1.0, 1.0, 1.0], normalization_mode=mode)])
    assert np.abs(spec.residuals(sim_on([0.0], [500, 550, 600], Rs=values))).max() < 1e-12


TWO_DECADES, ONE_AND_A_HALF = np.array([0.001, 0.01, 0.5]), np.array([0.01, 0.1, 0.5])


@pytest.mark.parametrize("mode, values, rule", [
    ("linear", TWO_DECADES, "linear"), ("log", ONE_AND_A_HALF, "log"), ("phase", TWO_DECADES, "raw"),
    ("complex", TWO_DECADES, "raw"), ("auto", TWO_DECADES, "log"), ("Linear", TWO_DECADES, "log"),
    ("auto", ONE_AND_A_HALF, "linear")],
    ids=["linear", "log", "phase", "complex", "auto-log", "other-text-chooses", "auto-linear"])
def test_normalization_mode_texts_scale_as_compile_merit_spec_says(mode, values, rule):
    """The four texts compile_merit_spec's docstring lists, and the store's choice for any other: log when the
    values are positive and span a factor of 100 or more (500 here, 50 in the other set), linear otherwise."""
    wl = [500.0, 550.0, 600.0]
    spec = compile_doc(spectral=[spectral(wavelengths=wl, values=list(values), tolerances=[1.0] * 3,
                                          normalization_mode=mode)])
    sim = 1.1 * values
    want = {"linear": (sim - values) / abs(values.mean()),
            "log": (np.log10(sim) - np.log10(values)) / np.abs(np.log10(values)).mean(),
            "raw": sim - values}[rule]
    np.testing.assert_allclose(spec.residuals(sim_on([0.0], wl, Rs=sim)), want, rtol=1e-12)


def test_phase_target_keeps_raw_values_whatever_the_normalisation():
    # A phase demand rising from 0.02 to 3 rad: positive and spanning two decades, so "auto" would pick log10.
    wl = [500.0, 550.0, 600.0]
    phases = np.array([0.02, 0.5, 3.0])
    for mode in ["auto", "log", "linear"]:
        spec = compile_doc(spectral=[spectral(wavelengths=wl, values=list(phases), tolerances=[1, 1, 1],
                                              normalization_mode=mode, phase=True)])
        r = spec.residuals(sim_on([0.0], wl, Rs=np.exp(1j * phases)))
        np.testing.assert_allclose(r, 0.0, atol=1e-12)
        r = spec.residuals(sim_on([0.0], wl, Rs=np.exp(1j * (phases + 0.1))))
        np.testing.assert_allclose(r, 0.1, rtol=1e-9)


def test_differential_phase_targets():
    wl = [500.0, 600.0]
    spec = compile_doc(spectral=[spectral(wavelengths=wl, values=[0.0, 0.0], tolerances=[1, 1], spectral="PDtp",
                                          polarization="p", phase=True, angle=30.0)])
    sim = sm.SimCurves(np.array([30.0]), np.array(wl), total_d=100.0, n_front=1.0)
    z = np.exp(1j * np.array([0.2, 0.3]))
    sim.set_complex("Tp", z)
    v = np.angle(z) - 100.0 * 2 * np.pi * math.cos(math.radians(30.0)) / np.array(wl)
    np.testing.assert_allclose(spec.residuals(sim), v - np.round(v / (2 * np.pi)) * 2 * np.pi, rtol=1e-12)


def test_keys_are_shared_by_bit_pattern():
    spec = compile_doc(spectral=[spectral(angle=0.0), spectral(angle=-0.0), spectral(angle=0.0, spectral="T")],
                       color=[color_target(angle=0.0)])
    # three frames, one colour demand; Rs at 0.0 and -0.0 are two keys, so a missing Rs costs twice.
    sim = sim_on([0.0], [500.0, 600.0], Ts=[0.1, 0.2])
    assert spec.merit(sim, 1000.0) == pytest.approx(2000.0)
    assert spec.n_residuals() == 7


def test_angular_target_gives_one_frame_per_angle_in_ascending_angle():
    doc = dict(angular=[dict(wavelength=550.0, angles=[40.0, 0.0, 20.0], values=[0.3, 0.1, 0.2],
                             tolerances=[0.1, 0.1, 0.1], polarization="s", spectral="T",
                             normalization_mode="linear", normalize_count=True)])
    spec = compile_doc(**doc)
    rows = np.array([[0.1], [0.25], [0.5]])  # angles 0, 20, 40
    sim = sim_on([0.0, 20.0, 40.0], [550.0], Ts=rows.ravel())
    # Linear normalisation by the mean value (0.2): targets and simulation scale by 5, tolerances do not.
    np.testing.assert_allclose(spec.residuals(sim), 5.0 * np.array([0.0, 0.05, 0.2]) / 0.1 / math.sqrt(3), rtol=1e-12)
    doc["angular"][0].update(integral=True, normalize_count=False)
    assert compile_doc(**doc).n_residuals() == 3


def test_band_expansion():
    wl = [500.0, 550.0, 600.0]
    for band in [0.0, -0.0]:
        spec = compile_doc(spectral=[spectral(wavelengths=wl, values=[0.5] * 3, tolerances=[0.1] * 3, kind="r",
                                              band=band, normalization_mode="linear")])
        r = spec.residuals(sim_on([0.0], wl, Rs=[0.52, 0.5, 0.46]))
        np.testing.assert_allclose(r, [0.0, 0.0, 0.0], atol=1e-12)  # no band: the tolerance is the dead zone


COMPILE_ERRORS = [
    (dict(spectral=[spectral(weight=-1.0)]), "SpectralTarget: weight must be finite and >= 0 (got -1)."),
    (dict(spectral=[spectral(integral=True, normalize_count=True)]),
     "SpectralTarget: integral targets reject normalize_count (the mean already is one)."),
    (dict(spectral=[spectral(), spectral(values=[0.1])]),
     'SpectralTarget shape mismatch: target 1 has 2 "wavelengths" but 1 "values" and 2 "tolerances".'),
    (dict(spectral=[spectral(band=-1)]), "SpectralTarget: band must be >= 0."),
    (dict(spectral=[spectral(band=[1, 2, 3])]), "SpectralTarget band shape mismatch: 3 != 2."),
    (dict(spectral=[spectral(band=[1, -2])]), "SpectralTarget: band must be >= 0."),
    (dict(spectral=[spectral(kind="x")]), "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')"),
    (dict(spectral=[spectral(), spectral(tolerances=[0.1, -0.1])]),
     "SpectralTarget 1: tolerances must be >= 0 (got -0.1 at point 1)."),
    (dict(angular=[dict(wavelength=550, angles=[0, 10], values=[1, 1], tolerances=[-1, 1], polarization="s",
                        spectral="R")]),
     "AngularTarget 0: tolerances must be >= 0 (got -1 at point 0)."),
    (dict(angular=[dict(wavelength=550, angles=[0, 10], values=[1], tolerances=[1, 1], polarization="s",
                        spectral="R")]),
     'AngularTarget shape mismatch: target 0 has 2 "angles" but 1 "values" and 2 "tolerances".'),
    (dict(spectral=[spectral(wavelengths=[], values=[], tolerances=[])]),
     "SpectralDataFrame: wavelength array must be non-empty."),
    (dict(spectral=[spectral(wavelengths=[600, 500])]),
     "SpectralDataFrame: wavelength array must be strictly monotonically increasing."),
    (dict(angular=[dict(wavelength=550, angles=[0, 10, 0], values=[1, 1, 1], tolerances=[1, 1, 1],
                        polarization="s", spectral="R")]),
     'compile_merit_spec: no exported entries match an angular target (spectral="R", polarization="s", '
     "wavelength=550.0)."),
    (dict(spectral=[spectral(spectral="PDtp", polarization="s", phase=True)]),
     'Cannot convert spectral="PDtp", polarization="s": "PDtp" is p-polarized (label encodes polarization).'),
    (dict(spectral=[spectral(spectral="X")]),
     'Cannot convert spectral="X", polarization="s": "spectral" must be one of "R", "T", "A", "RB", "TB", "AB", '
     '"PDts" (with "s") or "PDtp" (with "p"), and "polarization" one of "s", "p", "u".'),
    (dict(spectral=[spectral(spectral="PDts")]), 'spectral="PDts" is differential-phase: pass phase=True.'),
    (dict(spectral=[spectral(polarization="u", phase=True)]),
     "compile_merit_spec: phase demand on Ru: absorption/unpolarized curves have no phase"),
    (dict(spectral=[spectral()], color=[color_target(observer="CIE")]),
     "color: unknown observer \"CIE\" (supported names: '1931_2deg'; or pass an explicit table)."),
]


@pytest.mark.parametrize("doc, message", COMPILE_ERRORS, ids=[
    "weight", "integral-count", "shape", "band-negative", "band-shape", "band-element", "kind",
    "tolerance-negative", "angular-tolerance-negative", "angular-shape", "empty-grid", "descending", "repeated-angle", "pd-polarization", "convert", "pd-phase", "phase-on-Ru",
    "colour-after-spectral"])
def test_compile_errors(doc, message):
    with pytest.raises(ValueError) as e:
        compile_doc(**doc)
    assert str(e.value) == message


# ---- colour merit ----

WL = np.arange(380.0, 781.0, 5.0)
C18 = 0.18418651851244416  # Y = C18 gives L* = 116 * C18 ** (1/3) - 16 = 50


def colour_residual(spectrum, wl=WL, **target):
    spec = compile_doc(color=[color_target(**target)])
    return spec.residuals(sim_on([0.0], wl, **{target.get("curve", "Rs"): spectrum}))[0]


def flat_tables():
    # A made-up observer and illuminant: a constant spectrum's colour is their white whatever they are.
    cmf = np.stack([np.exp(-((WL - c) / 40.0) ** 2) for c in (600.0, 550.0, 450.0)], axis=1)
    illuminant = 1.0 + 0.5 * np.sin(WL / 50.0)
    return (dict(wavelengths=list(WL), xyz=cmf.tolist()), dict(wavelengths=list(WL), values=list(illuminant)))


@pytest.mark.parametrize("tables", ["default", "inline"])
def test_constant_spectrum_is_mid_grey_and_white(tables):
    # On the illuminant's own grid a constant spectrum's XYZ is c times the demand's white.
    kw = dict(wl=np.arange(300.0, 831.0))  # the built-in D65 grid
    if tables == "inline":
        kw = dict(wl=WL)
        kw["observer"], kw["illuminant"] = flat_tables()
    n = kw["wl"].size
    grey, one = np.full(n, C18), np.ones(n)
    assert colour_residual(grey, reference=[50, 0, 0], **kw) < 1e-9  # L* = 50, a* = b* = 0
    assert colour_residual(one, quantity="White", reference=[100, 0], **kw) < 1e-9
    assert colour_residual(one, quantity="Y", reference=1.0, **kw) < 1e-12
    assert colour_residual(one, quantity="DomWl", reference=[0, 0], **kw) == 0.0


@pytest.mark.parametrize("lo, hi, step, delta_e", [
    (360.0, 830.0, 1.0, 0.0), (380.0, 780.0, 1.0, 0.015), (400.0, 800.0, 1.0, 0.21), (420.0, 680.0, 1.0, 3.06),
    (360.0, 830.0, 2.0, 0.00084), (360.0, 830.0, 5.0, 0.0069), (360.0, 830.0, 10.0, 0.063),
    (360.0, 840.0, 20.0, 1.20)],
    ids=["the-tables-span", "380-780", "400-800", "420-680", "2nm", "5nm", "10nm", "20nm"])
def test_a_flat_grey_is_neutral_only_on_a_fine_grid_over_the_whole_tables(lo, hi, step, delta_e):
    """The sample's integral keeps the simulated wavelengths only, in rectangles of the grid's step, while the
    white is integrated over the whole built-in tables on their 1 nm grid (360 to 830 nm where the observer and
    D65 overlap): R = 0.5 is CIEDE2000 from neutral (L* of Y = 0.5, a* = b* = 0) by the figures the README's
    limits give, on a narrower span in 1 nm steps and on the whole span in coarser ones."""
    wl = lo + step * np.arange(round((hi - lo) / step) + 1)
    neutral = [116.0 * 0.5 ** (1.0 / 3.0) - 16.0, 0.0, 0.0]
    got = colour_residual(np.full(wl.size, 0.5), wl=wl, curve="Ru", reference=neutral, distance="DeltaE2000")
    assert got == pytest.approx(delta_e, rel=0.05)
    assert delta_e > 0.0 or got < 1e-9


def lab_by_distances(spectrum, wl):
    """The sample's L*a*b* from its CIE 1976 distances d to the origin and to the unit point of each axis:
    d0^2 - d_i^2 = 2 c_i - 1."""
    d = [colour_residual(spectrum, wl=wl, curve="Ru", reference=r, distance="DeltaE76")
         for r in ([0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1])]
    return [(d[0] ** 2 - d[i] ** 2 + 1.0) / 2.0 for i in (1, 2, 3)]


@pytest.mark.parametrize("step, delta_e", [(2.0, 0.0046), (5.0, 0.36), (10.0, 2.5)], ids=["2nm", "5nm", "10nm"])
def test_a_spectrum_with_steep_edges_needs_a_fine_step_of_its_own(step, delta_e):
    """The README's second example: the reflection of 12 pairs of 2.35 | 1.46 quarter-waves at 650 nm on glass,
    summed on 360-830 nm in coarser steps, is CIEDE2000 this far from its colour in 1 nm steps."""
    n = np.array([1.0] + [2.35, 1.46] * 12 + [1.52], complex)
    d = np.array([0.0] + [650.0 / (4 * 2.35), 650.0 / (4 * 1.46)] * 12 + [0.0])

    def reflectance(wl):
        return sm.Solver(wl, np.array([0.0]), n, n.size, thicknesses=d).solve(sm.solver_rt_request("u"))["R_avg"][0]

    fine = np.arange(360.0, 830.5, 1.0)
    coarse = np.arange(360.0, 830.5, step)
    reference = lab_by_distances(reflectance(fine), fine)
    got = colour_residual(reflectance(coarse), wl=coarse, curve="Ru", reference=reference, distance="DeltaE2000")
    assert got == pytest.approx(delta_e, rel=0.05)


def integrate(spectrum, cmf_t, ill_t):
    """(XYZ, white) on the tables' own 5-nm grid: rectangles, normalised so the perfect reflector has Y = 1."""
    cmf, ill = np.array(cmf_t["xyz"]), np.array(ill_t["values"])
    k = 1.0 / np.sum(ill * cmf[:, 1] * 5.0)
    return (cmf * (5.0 * k * spectrum * ill)[:, None]).sum(axis=0), (cmf * (5.0 * k * ill)[:, None]).sum(axis=0)


def colour_oracle(quantity, xyz, white):
    xy_w = colour.XYZ_to_xy(white)
    if quantity == "Lab":
        return colour.XYZ_to_Lab(xyz, xy_w)
    if quantity == "LCh":
        return colour.Lab_to_LCHab(colour.XYZ_to_Lab(xyz, xy_w))
    if quantity == "Luv":
        return colour.XYZ_to_Luv(xyz, xy_w)
    if quantity == "XyY":
        return colour.XYZ_to_xyY(xyz)
    if quantity == "XYZ":
        return xyz
    if quantity == "Oklab":
        d65 = np.array([0.9504559270516716, 1.0, 1.0890577507598784])
        adapted = colour.adaptation.chromatic_adaptation_VonKries(xyz, white, d65, transform="Bradford")
        return colour.XYZ_to_Oklab(adapted)
    if quantity == "sRGB":
        return colour.XYZ_to_sRGB(xyz, xy_w, chromatic_adaptation_transform="Bradford")
    if quantity == "Din99":
        return colour.Lab_to_DIN99(colour.XYZ_to_Lab(xyz, xy_w))
    raise AssertionError(quantity)


# sRGB: colour-science derives its matrix and D65 from the primaries' chromaticities (4 decimals here);
# DIN99: its lightness factor is 105.51 where ours is 105.509.
@pytest.mark.parametrize("quantity, rel", [("Lab", 1e-9), ("LCh", 1e-9), ("Luv", 1e-9), ("XyY", 1e-9), ("XYZ", 1e-9),
                                           ("Oklab", 1e-9), ("sRGB", 1e-4), ("Din99", 1e-4)])
def test_colour_quantities_against_colour_science(quantity, rel):
    cmf_t, ill_t = flat_tables()
    spectrum = 0.3 + 0.25 * np.cos(WL / 37.0)
    xyz, white = integrate(spectrum, cmf_t, ill_t)
    ref = [1.0, 2.0, 3.0]
    got = colour_residual(spectrum, quantity=quantity, reference=ref, observer=cmf_t, illuminant=ill_t)
    delta = colour_oracle(quantity, xyz, white) - ref
    if quantity == "LCh":
        delta[2] -= round(delta[2] / 360.0) * 360.0
    assert got == pytest.approx(math.sqrt(np.sum(delta**2)), rel=rel)


@pytest.mark.parametrize("distance, method", [("DeltaE76", "CIE 1976"), ("DeltaE2000", "CIE 2000")])
def test_colour_differences_against_colour_science(distance, method):
    spectrum = 0.3 + 0.25 * np.cos(WL / 37.0)
    cmf_t, ill_t = flat_tables()
    xyz, white = integrate(spectrum, cmf_t, ill_t)
    ref = [60.0, 10.0, -20.0]
    got = colour_residual(spectrum, reference=ref, distance=distance, observer=cmf_t, illuminant=ill_t)
    expected = colour.delta_E(np.array(ref), colour.XYZ_to_Lab(xyz, colour.XYZ_to_xy(white)), method=method)
    assert got == pytest.approx(expected, rel=1e-9)


def test_yellowness_with_its_default_coefficients():
    spectrum = 0.3 + 0.25 * np.cos(WL / 37.0)
    cmf_t, ill_t = flat_tables()
    (X, Y, Z), _ = integrate(spectrum, cmf_t, ill_t)
    got = colour_residual(spectrum, quantity="Yellow", reference=0.0, observer=cmf_t, illuminant=ill_t)
    assert got == pytest.approx(abs((1.3013 * X - 1.1498 * Z) * 100.0 / Y), rel=1e-12)


@pytest.mark.parametrize("level", [1e-8, 5e-7])
def test_nearly_black_spectrum_keeps_its_whiteness_yellowness_and_dominant_wavelength(level):
    # A constant spectrum has the white's chromaticity at any level: W = 100 Y, T = 0, the yellowness
    # of the white and a dominant wavelength and purity of 0. Y lies below one difference step, so a
    # step down would leave the maps' domain (Y > 0, or X + Y + Z > 0); neither the residual nor the
    # needle fold's colour slope may fail there.
    cmf_t, ill_t = flat_tables()
    spectrum = np.full(WL.size, level)
    (Xw, Yw, Zw) = integrate(np.ones(WL.size), cmf_t, ill_t)[1]
    # (quantity, reference, residual, slope checked): the dominant wavelength's slope is not, as the
    # white's own chromaticity gives the ray no direction and the map jumps there
    cases = [("White", [80.0, 1.0], math.hypot(100.0 * level - 80.0, 1.0), True),
             ("Yellow", 5.0, abs((1.3013 * Xw - 1.1498 * Zw) * 100.0 / Yw - 5.0), True),
             ("DomWl", [500.0, 0.5], math.hypot(500.0, 0.5), False)]
    for quantity, reference, expected, slope in cases:
        target = dict(quantity=quantity, reference=reference, observer=cmf_t, illuminant=ill_t)
        assert colour_residual(spectrum, **target) == pytest.approx(expected, rel=1e-9), quantity
        if slope:
            spec = compile_doc(color=[color_target(**target)])
            grads = sm.build_needle_targets(spec, np.array([0.0]), WL, sim_on([0.0], WL, Rs=spectrum))["grads_r"]
            assert np.isfinite(grads).all() and np.any(grads != 0.0), quantity


# (quantity, distance, reference, oracle step floor, tolerance, levels). Maps that see the colour through its
# chromaticity, its cube roots or its hue curve on the scale of the colour, so the oracle steps a point by a
# fraction of its own value; Lab (Channels) and Y are linear in XYZ near black (L* below its knee), where the
# oracle's step has a floor that keeps J's change well above its rounding. Left out: LCh, Luv and CIEDE2000 at
# R ~ 3e-9, whose L*, a* and b* (116 f - 16 and differences of f ~ 16 / 116) keep only about 1e-5 of their
# change over any step short enough for their hue, in the slope and in the oracle alike. CIEDE2000's tolerance:
# its hue terms curve on the scale of the sample's chroma, which for this greyish spectrum is a small part of
# its XYZ, so the slope's steps are long beside that curvature.
ALL_LEVELS = [1.0, 1e-3, 1e-5, 1e-6, 1e-8]
SLOPE_ROWS = [("White", "Channels", [80.0, 1.0], 0.0, 3e-6, ALL_LEVELS),
              ("Yellow", "Channels", 5.0, 0.0, 3e-6, ALL_LEVELS),
              ("DomWl", "Channels", [560.0, 0.3], 0.0, 3e-6, ALL_LEVELS),
              ("XyY", "Channels", [0.3, 0.3, 0.5], 0.0, 3e-6, ALL_LEVELS),
              ("Oklab", "Channels", [0.5, 0.05, 0.02], 0.0, 3e-6, ALL_LEVELS),
              ("LCh", "Channels", [50.0, 20.0, 100.0], 0.0, 3e-6, ALL_LEVELS[:4]),
              ("Luv", "Channels", [50.0, 10.0, 10.0], 0.0, 3e-6, ALL_LEVELS[:4]),
              ("Lab", "DeltaE2000", [50.0, 10.0, -5.0], 0.0, 1e-5, ALL_LEVELS[:4]),
              ("Lab", "Channels", [50.0, 10.0, -5.0], 1e-3, 3e-6, ALL_LEVELS),
              ("Y", "Channels", 0.5, 1e-3, 3e-6, ALL_LEVELS)]
SLOPE_CASES = [(*row[:5], level) for row in SLOPE_ROWS for level in row[5]]


@pytest.mark.parametrize("quantity, distance, reference, floor, tol, level", SLOPE_CASES,
                         ids=[f"{c[0]}-{c[1]}-R{c[5]:g}" for c in SLOPE_CASES])
def test_colour_slope_matches_differences_of_the_merit_down_to_nearly_black(quantity, distance, reference, floor, tol,
                                                                             level):
    """The needle fold's colour slope dJ/dR per point against central differences of J = residual ** 2 taken
    here, one spectral point at a time with steps d, d/2, d/4 and two Richardson extrapolations, on a coloured
    spectrum scaled from R ~ 0.3 down to R ~ 3e-9 (X + Y + Z from about 1 down to 1e-8)."""
    spectrum = level * (0.3 + 0.25 * np.cos(WL / 37.0))
    spec = compile_doc(color=[color_target(quantity=quantity, reference=reference, distance=distance)])

    def merit(r):
        return spec.residuals(sim_on([0.0], WL, Rs=r))[0] ** 2

    expected = np.empty(WL.size)
    for p in range(WL.size):
        def central(h):
            e = np.zeros(WL.size)
            e[p] = h
            return (merit(spectrum + e) - merit(spectrum - e)) / (2.0 * h)

        d = 0.05 * max(spectrum[p], floor)
        d1, d2, d4 = central(d), central(d / 2.0), central(d / 4.0)
        r1, r2 = (4.0 * d2 - d1) / 3.0, (4.0 * d4 - d2) / 3.0
        expected[p] = (16.0 * r2 - r1) / 15.0
    got = sm.build_needle_targets(spec, np.array([0.0]), WL, sim_on([0.0], WL, Rs=spectrum))["grads_r"]
    assert np.max(np.abs(got - expected)) <= tol * np.max(np.abs(expected))


def test_lch_hue_difference_wraps():
    cmf_t, ill_t = flat_tables()
    spectrum = 0.3 + 0.25 * np.cos(WL / 37.0)
    xyz, white = integrate(spectrum, cmf_t, ill_t)
    L, Cab, h = colour.Lab_to_LCHab(colour.XYZ_to_Lab(xyz, colour.XYZ_to_xy(white)))
    got = colour_residual(spectrum, quantity="LCh", reference=[L, Cab, (h + 358.0) % 360.0], observer=cmf_t,
                          illuminant=ill_t)
    assert got == pytest.approx(2.0, rel=1e-9)


def test_dominant_wavelength_of_a_narrow_band_and_of_a_purple():
    # A spectrum peaked at 560 nm has its dominant wavelength near 560 nm and a positive purity; a purple
    # (both ends of the spectrum) has a negative purity and a complementary wavelength in the green.
    peak = 0.02 + np.exp(-((WL - 560.0) / 8.0) ** 2)
    spec = compile_doc(color=[color_target(quantity="DomWl", reference=[0.0, 0.0])])
    r = spec.residuals(sim_on([0.0], WL, Rs=peak))[0]
    assert 550.0 < r < 575.0
    purple = 0.02 + np.exp(-((WL - 420.0) / 15.0) ** 2) + np.exp(-((WL - 680.0) / 15.0) ** 2)

    def residual(ref):
        spec = compile_doc(color=[color_target(quantity="DomWl", reference=ref)])
        return spec.residuals(sim_on([0.0], WL, Rs=purple))[0]

    lam = residual([0.0, 0.0])  # sqrt(lambda^2 + p^2) with |p| <= 1
    assert 490.0 < lam < 580.0
    assert residual([lam, -1.0]) < residual([lam, 1.0])  # the purity is negative


def test_colour_residual_is_zero_at_its_reference():
    # A demand whose reference is the sample's own colour scores 0.
    grey = np.full(WL.size, C18)
    assert colour_residual(grey, quantity="XYZ", reference=[C18 * 0.95047, C18, C18 * 1.08883],
                           observer="1931_2deg") < 1e-4


@pytest.mark.parametrize(
    "target, message",
    [
        (dict(curve="As"), 'color: color needs a front R/T intensity curve, got "As".'),
        (dict(curve="rs"), 'color: color needs a front R/T intensity curve, got "rs".'),
        (dict(curve="RBs"), 'color: back-incidence color is not supported yet (got "RBs").'),
        (dict(curve="ABs"), 'color: back-incidence color is not supported yet (got "ABs").'),
        (dict(kind="Min"), "color: only kind 'Exact' in v1, got \"Min\"."),
        (dict(transform="log"), "color: only transform 'linear' in v1, got \"log\"."),
        (dict(integral=True), "color: 'integral' is refused (a color demand already is integral)."),
        (dict(count_norm=2), "color: 'count_norm' is refused (no double counting)."),
        (dict(phase=True), "color: 'phase' is refused (intensity curves only)."),
        (dict(band=0), "color: 'band' is refused (no sub-range in a demand)."),
        (dict(weight=-1), "ColorTarget: weight must be finite and >= 0 (got -1)."),
        (dict(quantity="lab"), "color: unknown quantity \"lab\" (one of 'Lab'|'XyY'|'LCh'|'Oklab'|'Y'|'DomWl'|"
                               "'sRGB'|'Luv'|'XYZ'|'Din99'|'White'|'Yellow')."),
        (dict(distance="dE"), "color: unknown distance \"dE\" (one of 'DeltaE2000'|'DeltaE76'|'Channels')."),
        (dict(illuminant="A"), "color: unknown illuminant \"A\" (supported names: 'D65'; or pass an explicit table)."),
        (dict(quantity="XyY", distance="DeltaE76"),
         "color: quantity 'XyY' with distance 'DeltaE76' refused (DeltaE is Lab-space; use Channels)."),
        (dict(quantity="Oklab", distance="DeltaE2000"),
         "color: quantity 'Oklab' with distance 'DeltaE2000' refused (use equal-tol Channels)."),
        (dict(quantity="sRGB", distance="DeltaE76"),
         "color: quantity 'Srgb' with distance 'DeltaE76' refused (display/coordinate quantities take Channels)."),
        (dict(quantity="Din99", distance="DeltaE76"),
         "color: quantity 'Din99' with distance 'DeltaE76' refused (DIN99 is already euclidean; whiteness/yellowness "
         "are scalar-or-pair indices \u2014 use Channels)."),
        (dict(quantity="Y"), "color: quantity 'Y' needs a scalar reference."),
        (dict(quantity="DomWl", reference=1), "color: quantity 'DomWl' needs a [2] [wavelength_nm, purity] reference."),
        (dict(quantity="White"), "color: quantity 'White' needs a [2] [whiteness, tint] reference."),
        (dict(quantity="Yellow", reference=[1, 2]), "color: quantity 'Yellow' needs a scalar reference."),
        (dict(quantity="DomWl", reference=[1, 2], distance="DeltaE76"),
         "color: quantity 'DomWl' with distance 'DeltaE76' refused (pair demand takes Channels)."),
        (dict(quantity="Lab", reference=[1, 2]), "color: [2] pair reference needs quantity 'DomWl'|'White'."),
        (dict(quantity="Y", reference=1, distance="DeltaE2000"),
         "color: quantity 'Y' with distance 'DeltaE2000' refused (scalar demand takes Channels)."),
        (dict(quantity="Lab", reference=1), "color: scalar reference needs quantity 'Y'."),
        (dict(observer=dict(wavelengths=[], xyz=[])), "color: CMF wavelength grid is empty."),
        (dict(observer=dict(wavelengths=[500, 500], xyz=[[1, 1, 1]] * 2)), "color: CMF wavelengths not strictly increasing."),
        (dict(illuminant=dict(wavelengths=[600, 500], values=[1, 1])),
         "color: illuminant wavelengths not strictly increasing."),
        (dict(observer=dict(wavelengths=[500, 600], xyz=[[1, 1, 1]])), "color: table values length != grid length."),
        (dict(wavelength_range=[600, 500]), "color: wavelength_range must be [lo, hi] with lo < hi, got [600, 500]."),
        (dict(quantity="DomWl", reference=[1, 2], observer=dict(wavelengths=[500, 600], xyz=[[1, 1, 1], [0, 0, 0]])),
         "color: degenerate CMF locus (need >= 2 chromatic points)."),
        (dict(illuminant=dict(wavelengths=[900, 950], values=[1, 1])),
         "color: no overlap between sim grid and CMF/illuminant tables."),
    ],
    ids=lambda x: None if isinstance(x, str) else "-".join(f"{k}" for k in x),
)
def test_colour_target_refusals(target, message):
    doc = json.dumps(dict(color=[color_target(**target)]))
    for call in (sm.compile_merit_spec, st.validate_targets):
        with pytest.raises(ValueError) as e:
            call(doc)
        assert str(e.value) == message


@pytest.mark.parametrize(
    "wl, rng, reason",
    [
        (WL, [900.0, 950.0], "no overlap"),
        (WL, [500.0, 504.0], "single point"),
        (np.array([500.0, 510.0, 510.0, 520.0]), None, "repeated"),
    ],
    ids=["range-outside", "range-one-point", "repeated-wavelength"],
)
def test_colour_evaluation_errors_count_as_a_missing_curve(wl, rng, reason):
    target = color_target() if rng is None else color_target(wavelength_range=rng)
    spec = compile_doc(color=[target])
    sim = sim_on([0.0], wl, Rs=np.full(wl.size, 0.5))
    assert spec.merit(sim, 123.0) == 123.0
    with pytest.raises(ValueError, match="^missing curve for demand Rs$"):
        spec.residuals(sim)


@pytest.mark.parametrize("section", ["spectral", "angular", "color"])
def test_docstring_lists_the_fields_of_each_entry(section):
    with pytest.raises(ValueError) as refused:
        sm.compile_merit_spec(json.dumps({section: [{"no_such_field": 1}]}))
    fields = re.search(r"expected one of (.*) at line", str(refused.value)).group(1)
    listed = ", ".join(f'"{f}"' for f in re.findall(r"`(\w+)`", fields))
    assert f"{section}: {listed}.\n" in sm.compile_merit_spec.__doc__
