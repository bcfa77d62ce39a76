"""Design requests: `DesignStack.design_from_config(request_json, wavelengths)`
reads a JSON request (structure rows, material library, contrast table, film
flags) and builds a design stack with the contrast map of needle seeds.

Messages are the system's own texts, spelled out literally; the reader's own
descriptions (which end with a line and column) are matched by the field they
name.
"""

import json
import math
import warnings

import numpy as np
import pytest

from orvenna import _orvenna

DesignStack = _orvenna._smatrix.DesignStack

WL = np.linspace(400.0, 800.0, 9)

GLASS = {"name": "glass", "model": "Konstant", "params": {"n": 1.5}}
LIB = [
    {"name": "H", "model": "Konstant", "params": {"n": 2.3}},
    {"name": "L", "model": "Konstant", "params": {"n": 1.45}},
    {"name": "TiO2", "model": "Konstant", "params": {"n": 2.4, "k": 0.001}},
    GLASS,
]
GRADIENT = {"material_a": "H", "material_b": "L", "ema": "Looyenga",
            "mode": {"FixedSpan": {"f_start": 0.2, "f_end": 0.6}}}


def row(code, t=100.0, **kw):
    return {"material_code": code, "thickness_nm": t, **kw}


def request(layers=None, library=None, groups=None, **extra):
    structure = {"label": "s", "layers": [row("H"), row("L")] if layers is None else layers}
    if groups is not None:
        structure["groups"] = groups
    return {"structure": structure, "library": LIB if library is None else library, **extra}


def build(req, wl=WL):
    text = req if isinstance(req, str) else json.dumps(req)
    return DesignStack.design_from_config(text, wl)


def n_of(d):
    return d["nk"].real


# ---- reading ----

S = json.dumps(request()["structure"])
L = json.dumps(LIB)


@pytest.mark.parametrize(
    "text, pattern",
    [
        ('{"structure": ' + S + "}", r"missing field `library`"),
        ('{"library": ' + L + "}", r"missing field `structure`"),
        ('{"structure": ' + S + ', "library": ' + L + ', "extra": 1}', r"unknown field `extra`"),
        ('{"structure": ' + S + ', "library": ' + L + ', "contrast": {}, "contrast": {}}',
         r"duplicate field `contrast`"),
        ('{"structure": ' + S + ', "library": ' + L + ', "contrast": {"H": "L", "H": "TiO2"}}',
         r"duplicate field `H`"),
        ('{"structure": ' + S + ', "library": ' + L + ', "film_flags": {"needle": true, "needle": false}}',
         r"duplicate field `needle`"),
        ('{"structure": ' + S + ', "library": ' + L + ', "contrast": {"H": 5}}', r"invalid type: integer `5`"),
        ('{"structure": ' + S + ', "library": ' + L + ', "contrast": null}', r"invalid type: null"),
        ('{"structure": ' + S + ', "library": ' + L + ', "per_film_flags": {"H": true}}', r"invalid type: boolean"),
        ('{"structure": ' + S + ', "library": ' + L + ', "ambient_name": 1}', r"invalid type: integer `1`"),
        ('{"structure": {"label": "s", "layers": [{"material_code": "H"}]}, "library": []}',
         r"missing field `thickness_nm`"),
        ("[" + S + "]", r"invalid length 1"),
        ("[" + S + ", " + L + ', {}, {}, {}, "a", "b", "c"]', r"trailing characters"),
        ('{"structure": ' + S + ', "library": ' + L + "} x", r"trailing characters"),
        ("5", r"invalid type: integer `5`"),
        ("{", r""),
    ],
    ids=["no-library", "no-structure", "unknown-key", "repeated-key", "repeated-host", "repeated-flag",
         "contrast-not-text", "contrast-null", "film-flags-not-object", "name-not-text", "row-reader",
         "sequence-too-short", "sequence-too-long", "text-after-value", "not-a-record", "malformed"],
)
def test_unreadable_requests(text, pattern):
    with pytest.raises(ValueError, match=r"^design_from_config: invalid request: " + pattern):
        build(text)


def test_sequence_form_takes_the_defaults():
    stack, contrast = build([request()["structure"], LIB])
    d = stack.to_dict()
    assert contrast == {}
    assert (d["ambient"]["material"], d["substrate"]["material"]) == ("air", "sub")
    assert np.array_equal(d["ambient"]["nk"], np.full(WL.size, 1.0 + 0j))
    assert np.array_equal(d["substrate"]["nk"], np.full(WL.size, 1.52 + 0j))
    assert [(f["material"], f["thickness"], f["optimize"], f["needle"]) for f in d["films"]] == [
        ("H", 100.0, True, True), ("L", 100.0, True, True)]
    # The full sequence form reads its values by position.
    stack, contrast = build([request()["structure"], LIB, {"H": "TiO2"}, {"needle": False}, {}, "A", "B"])
    d = stack.to_dict()
    assert (d["ambient"]["material"], d["substrate"]["material"]) == ("A", "B")
    assert list(contrast) == ["H"] and not any(f["needle"] for f in d["films"])


# ---- building: refusals, each the first failing step ----

def gradient_inhomogen():
    return request([row("H", gradient=GRADIENT, inhomogen=True), row("L")])


BUILD_REFUSALS = [
    (request([row("H", layer_type=0), row("H", layer_type=0), row("L", layer_type=3)]),
     "layer_type must be 0, 1 or 2 (got 3)"),
    (request([row("H", layer_type=0), row("L"), row("L", layer_type=0)]), "at most one ambient (layer_type=0) row"),
    (request([row("H", layer_type=2), row("L"), row("glass", layer_type=2)]),
     "at most one substrate (layer_type=2) row"),
    (request([row("air", layer_type=0), row("L")]), 'material code "air" not found in library'),
    (request([row("L"), row("sapphire", layer_type=2)]), 'material code "sapphire" not found in library'),
    (request([row("H"), row("L"), row("H")]), 'duplicate film material code "H" (film names key the nk table)'),
    (request([row("H"), row("Ta2O5")]), 'material code "Ta2O5" not found in library'),
    (request(library=LIB + [{"name": "T", "model": "Table", "params": {}}]), "TableMaterial requires n_data"),
    (request(library=LIB + [{"name": "T", "model": "TableMaterial",
                             "n_data": {"wavelengths": [500.0], "values": [1.5]}}], layers=[row("X")]),
     "table_nk needs at least 2 grid points, got 1"),
    (request(library=LIB + [{"name": "T", "model": "TableMaterial",
                             "n_data": {"wavelengths": [600.0, 500.0], "values": [1.5, 1.6]}}], layers=[row("X")]),
     "table_nk: grid must be strictly increasing, got a descending grid: grid[0] = 600 nm is followed by "
     "grid[1] = 500 nm"),
    (request(film_flags={"foo": 1}), 'unknown film flag "foo"'),
    (request(film_flags={"needle": 1}), 'flag "needle" must be a boolean'),
    (request(per_film_flags={"L": {"rough_type": 2.0}}), 'flag "rough_type" must be an integer'),
    (request([row("H", rough_type=6)]), None),
    (request(contrast={"H": "Nb2O5"}, groups=[{"name": "H", "error_mask": [0]}]),
     'material code "Nb2O5" not found in library'),
    (request(groups=[{"name": "H", "error_mask": [0, 0, 0, 0, 0]}]), 'group "H": error_mask needs 6 entries'),
    (gradient_inhomogen(),
     'build_design: 1 blocking issue(s): film "H": gradient and inhomogen are both set: two profile engines on one '
     "layer. Single-material drift = inhomogen alone; a mixture profile = gradient alone - set one."),
    (request([]), "_LayerExpander.expand: No layers to expand. Empty layer sequence provided."),
    (request([], film_flags={"foo": 1}), "_LayerExpander.expand: No layers to expand. Empty layer sequence provided."),
]


@pytest.mark.parametrize(
    "req, text", BUILD_REFUSALS,
    ids=["layer-type-first", "two-ambients", "two-substrates", "ambient-code", "substrate-code", "duplicate-film",
         "film-code", "table-without-n", "unused-definition-fails", "unused-descending-table", "unknown-flag",
         "flag-type", "per-film-flag-type", "row-rough-type", "contrast-before-groups", "group-mask", "gradient-gate",
         "no-films", "flags-need-films"],
)
def test_build_refusals(req, text):
    with pytest.raises(ValueError) as e:
        build(req)
    if text is None:
        assert str(e.value).startswith("rough_type: ")
    else:
        assert str(e.value) == text


# ---- building: boundary rows, flags, contrast ----

def test_boundary_rows_from_library_rows():
    glass_n = np.full(WL.size, 1.5 + 0j)
    req = request([row("glass", layer_type=0), row("glass"), row("H", layer_type=2)])
    stack, _ = build(req)
    d = stack.to_dict()
    # Named by the request (defaults air/sub) but carrying the library material.
    assert (d["ambient"]["material"], d["substrate"]["material"]) == ("air", "sub")
    assert np.array_equal(d["ambient"]["nk"], glass_n)
    assert np.array_equal(d["substrate"]["nk"], np.full(WL.size, 2.3 + 0j))
    # An ambient row and a film row may share a code.
    assert [f["material"] for f in d["films"]] == ["glass"]
    assert np.array_equal(d["films"][0]["nk"], glass_n)
    d = build(dict(req, ambient_name="medium", substrate_name="base"))[0].to_dict()
    assert (d["ambient"]["material"], d["substrate"]["material"]) == ("medium", "base")


def test_later_definitions_and_groups_replace_earlier_ones():
    lib = LIB + [{"name": "other", "code": "H", "model": "Konstant", "params": {"n": 2.0}}]
    groups = [{"name": "H", "thick_factor": 3.0}, {"name": "H", "thick_factor": 2.0}]
    d = build(request(library=lib, groups=groups))[0].to_dict()
    assert np.array_equal(d["films"][0]["nk"], np.full(WL.size, 2.0 + 0j))
    assert [f["thickness"] for f in d["films"]] == [200.0, 100.0]


def test_flags_apply_row_then_request_then_film():
    layers = [row("H", optimize=True, needle=False), row("SiO2"), row("L", rough_type=1)]
    lib = LIB + [{"name": "SiO2", "model": "Konstant", "params": {"n": 1.46}}]
    req = request(layers, library=lib, film_flags={"optimize": False, "needle": True, "roughness": 1.5},
                  per_film_flags={"SiO2": {"optimize": True, "rough_val": 2.0, "roughness": 0.5},
                                  "nowhere": {"foo": 1}})
    films = build(req)[0].films()
    assert [(f["material"], f["optimize"], f["needle"]) for f in films] == [
        ("H", False, True), ("SiO2", True, True), ("L", False, True)]
    # "rough_val" sorts before "roughness", so the latter wins.
    assert [(f["rough_val"], f["rough_type"]) for f in films] == [(1.5, 0), (0.5, 0), (1.5, 1)]


def test_contrast_map_holds_seed_rows():
    stack, contrast = build(request(contrast={"L": "TiO2", "H": "L", "absent_host": "H"}))
    assert sorted(contrast) == ["H", "L", "absent_host"]
    seed = contrast["L"]
    assert type(seed).__name__ == "LayerSpec"
    assert (seed.material, seed.thickness, seed.coherent, seed.rough_type, seed.rough_val, seed.optimize,
            seed.needle) == ("L_seed", 0.0, True, 0, 0.0, True, True)
    assert np.array_equal(seed.nk, np.full(WL.size, 2.4 + 0.001j))
    assert contrast["H"].material == "H_seed" and np.array_equal(contrast["H"].nk, np.full(WL.size, 1.45 + 0j))
    assert stack.film_count() == 2


# ---- graded films: pinned background, homogenised with a labelled warning ----

def test_graded_films():
    lib = LIB
    pinned = request([row("H", gradient=GRADIENT, optimize=False, needle=False), row("L")], library=lib)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        films = build(pinned)[0].films()
    graded = [f for f in films if f["material"] != "L"]
    assert len(graded) > 1 and not any(f["optimize"] or f["needle"] for f in graded)
    assert math.fsum(f["thickness"] for f in graded) == pytest.approx(100.0, rel=1e-12)

    homogenised = request([row("H", gradient=GRADIENT, optimize=False), row("L")], library=lib)
    with pytest.warns(UserWarning) as w:
        films = build(homogenised)[0].films()
    assert [str(x.message) for x in w] == [
        "design_from_config: warning: DesignStack::from_design: film 'H' carries a gradient ('H' -> 'L', Looyenga); "
        "the pipeline treats it as homogeneous (EMA at f_mid = 0.400000); pin it (optimize=False, needle=False) to "
        "keep the profile as background."]
    assert len(films) == 2


def test_warnings_are_labelled_and_can_be_raised():
    req = request([row("TiO2", layer_type=0), row("H")])
    with pytest.warns(UserWarning) as w:
        stack, _ = build(req)
    assert len(w) == 1 and str(w[0].message).startswith("design_from_config: warning: ")
    assert not np.any(stack.to_dict()["ambient"]["nk"].imag)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=r"^design_from_config: warning: "):
            build(req)


def test_argument_types():
    with pytest.raises(TypeError):
        DesignStack.design_from_config(json.dumps(request()).encode(), WL)
    with pytest.raises(TypeError):
        DesignStack.design_from_config(json.dumps(request()), WL.astype(np.float32))
    with pytest.raises(TypeError):
        DesignStack.design_from_config(json.dumps(request()), np.linspace(400.0, 800.0, 18)[::2])


# ---- a real design: rows against the request ----

def cauchy(wl, a, b, c):
    um = wl * 1e-3
    return a + b / um**2 + c / um**4


def sellmeier(wl, *bc):
    um2 = (wl * 1e-3) ** 2
    return np.sqrt(1.0 + sum(b * um2 / (um2 - c) for b, c in zip(bc[0::2], bc[1::2])))


def looyenga_half(n1, n2):
    return np.sqrt((0.5 * n1 ** (2 / 3) + 0.5 * n2 ** (2 / 3)) ** 3)


SILICA = dict(B1=0.6961663, C1=0.0684043 ** 2, B2=0.4079426, C2=0.1162414 ** 2, B3=0.8974794, C3=9.896161 ** 2)


def test_design_rows_follow_the_request():
    library = [
        {"name": "titania", "code": "H", "model": "Cauchy", "params": {"A": 2.2, "B": 0.02, "C": 0.001}},
        {"name": "L", "model": "Sellmeier", "params": SILICA},
        {"name": "BK7", "model": "TableMaterial", "n_data": {"wavelengths": [300.0, 1000.0], "values": [1.53, 1.50]},
         "k_data": {"wavelengths": [300.0, 1000.0], "values": [2e-5, 0.0]}},
    ]
    layers = [
        row("L", 90.0, roughness_nm=0.7, rough_type=2),
        row("H", 50.0, interface=True, interface_thickness_nm=3.0),
        row("BK7", 1.0, layer_type=2),
    ]
    groups = [{"name": "H", "thick_factor": 1.1, "n_factor": 1.02}]
    stack, _ = build(request(layers, library=library, groups=groups, substrate_name="bk7"))
    d = stack.to_dict()

    n_h = 1.02 * cauchy(WL, 2.2, 0.02, 0.001)
    n_l = sellmeier(WL, *SILICA.values())
    assert [f["material"] for f in d["films"]] == ["L", "H", "H"]
    assert [f["thickness"] for f in d["films"]] == pytest.approx([90.0, 3.0, 1.1 * 50.0 - 3.0], rel=1e-15)
    assert [(f["rough_type"], f["rough_val"]) for f in d["films"]] == [(2, 0.7), (0, 0.0), (0, 0.0)]
    np.testing.assert_allclose(n_of(d["films"][0]), n_l, rtol=1e-14)
    np.testing.assert_allclose(n_of(d["films"][1]), looyenga_half(n_h, n_l), rtol=1e-13)
    np.testing.assert_allclose(n_of(d["films"][2]), n_h, rtol=1e-14)
    # The interface slice is fixed; the bulk is the refinable part.
    assert [(f["optimize"], f["needle"]) for f in d["films"]] == [(True, True), (False, False), (True, True)]
    assert d["substrate"]["material"] == "bk7"
    np.testing.assert_allclose(d["substrate"]["nk"].real, np.interp(WL, [300.0, 1000.0], [1.53, 1.50]), rtol=1e-14)
    np.testing.assert_allclose(d["substrate"]["nk"].imag, np.interp(WL, [300.0, 1000.0], [2e-5, 0.0]),
                               rtol=1e-12, atol=1e-20)
    assert np.array_equal(d["ambient"]["nk"], np.ones(WL.size, complex))
    assert stack.total_thickness() == pytest.approx(90.0 + 55.0, rel=1e-15)
