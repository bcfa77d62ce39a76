"""Design stacks: `LayerSpec` rows, `DesignStack` construction, editing,
clamping, and expansion of design layers with `DesignStack.from_design`.

Messages are the system's own texts, spelled out literally.
"""

import math
import warnings

import numpy as np
import pytest
from hypothesis import Phase, given, settings, strategies as st

from orvenna import _orvenna

sm = _orvenna._smatrix
S = _orvenna._structure
LayerSpec, DesignStack = sm.LayerSpec, sm.DesignStack

N = 5
WL = np.linspace(400.0, 800.0, N)


def nk(n, k=0.0, size=N):
    return np.full(size, complex(n, k))


def air():
    return LayerSpec("air", nk(1.0), 0.0)


def glass():
    return LayerSpec("glass", nk(1.52), 0.0)


def stack(*thicknesses, names=None):
    names = names or [f"F{i}" for i in range(len(thicknesses))]
    films = [LayerSpec(nm, nk(1.4 + 0.1 * i), t) for i, (nm, t) in enumerate(zip(names, thicknesses))]
    return DesignStack(air(), glass(), films)


def thicknesses(s):
    return [f["thickness"] for f in s.films()]


# ---- LayerSpec ----

def test_layer_spec_fields_repr_and_round_trip():
    row = LayerSpec("A", nk(2.0, 0.01), 100.0, coherent=False, rough_type=99, rough_val=1.5, optimize=True,
                    needle=True)
    assert (row.material, row.thickness, row.coherent, row.rough_type, row.rough_val, row.optimize, row.needle) == (
        "A", 100.0, False, 99, 1.5, True, True)
    assert row.nk.dtype == np.complex128 and np.array_equal(row.nk, nk(2.0, 0.01))
    assert row.nk is not row.nk
    assert repr(row) == 'LayerSpec(material="A", d=100.000nm, optimize=true, needle=true)'
    s = DesignStack(air(), glass(), [row, LayerSpec("B", nk(1.4), 20.0, optimize=False)])
    for d in s.films():
        again = DesignStack(air(), glass(), [LayerSpec(**d)]).films()[0]
        assert again.keys() == d.keys()
        assert all(np.array_equal(again[k], d[k]) if k == "nk" else again[k] == d[k] for k in d)
    assert [list(d) for d in s.films()] == [
        ["material", "thickness", "nk", "coherent", "rough_type", "rough_val", "optimize", "needle"]] * 2
    assert LayerSpec("A", nk(1.0), -0.0).thickness == 0.0


@pytest.mark.parametrize(
    "values, thickness, exc, text",
    [
        (np.zeros(0, complex), 1.0, ValueError, "nk must be non-empty"),
        (np.ones(3), 1.0, TypeError, None),
        (np.ones(8, complex)[::2], 1.0, TypeError, None),
        (np.ones((2, 2), complex), 1.0, TypeError, None),
        (nk(1.0), -1.0, ValueError, "thickness must be finite and >= 0 (got -1)"),
        (nk(1.0), math.nan, ValueError, "thickness must be finite and >= 0 (got NaN)"),
        (nk(1.0), math.inf, ValueError, "thickness must be finite and >= 0 (got inf)"),
    ],
    ids=["empty", "float64", "strided", "2d", "negative", "nan", "inf"],
)
def test_layer_spec_refusals(values, thickness, exc, text):
    with pytest.raises(exc) as e:
        LayerSpec("A", values, thickness)
    if text:
        assert str(e.value) == text


# ---- DesignStack construction and reading ----

def test_empty_stack_and_dict_form():
    s = DesignStack(air(), glass(), [])
    assert s.film_count() == 0 and s.films() == [] and s.total_thickness() == 0.0
    d = s.to_dict()
    assert list(d) == ["ambient", "substrate", "films", "num_wavs"]
    assert d["num_wavs"] == N and d["ambient"]["material"] == "air" and d["films"] == []
    assert repr(stack(3.0, 4.0, 2.5)) == "DesignStack(films=3, total=9.50nm)"


@pytest.mark.parametrize(
    "substrate, films, text",
    [
        (("s", 4), [], "substrate nk length 4 != ambient nk length 5"),
        (("glass", 5), [("L", 5), ("H", 4)], "film 1 ('H') nk length 4 != ambient nk length 5"),
    ],
    ids=["substrate", "film"],
)
def test_stack_length_refusals(substrate, films, text):
    rows = [LayerSpec(name, nk(1.5, size=size), 1.0) for name, size in films]
    with pytest.raises(ValueError) as e:
        DesignStack(air(), LayerSpec(substrate[0], nk(1.5, size=substrate[1]), 0.0), rows)
    assert str(e.value) == text


@pytest.mark.parametrize("films", ["abc", iter([]), [1.0]], ids=["str", "iterator", "not-a-row"])
def test_stack_type_refusals(films):
    with pytest.raises(TypeError):
        DesignStack(air(), glass(), films)


def test_absorbing_ambient_is_made_transparent_with_one_warning():
    amb = nk(1.0)
    amb[2] = 1.0 + 0.1j
    with pytest.warns(UserWarning) as w:
        s = DesignStack(LayerSpec("amb", amb, 0.0), glass(), [])
    assert len(w) == 1 and str(w[0].message).startswith("DesignStack: warning: the incident medium (layer 0)")
    assert np.all(s.to_dict()["ambient"]["nk"].imag == 0.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        DesignStack(air(), glass(), [])


# ---- editing ----

def test_set_thickness():
    s = stack(10.0, 20.0)
    s.set_thickness(0, 7.5)
    assert thicknesses(s) == [7.5, 20.0]
    s.set_thickness(1, -0.0)  # zero, as a LayerSpec takes it
    assert thicknesses(s) == [7.5, 0.0]
    with pytest.raises(ValueError, match=r"^film_idx 2 out of range$"):
        s.set_thickness(2, 1.0)
    with pytest.raises(OverflowError):
        s.set_thickness(-1, 1.0)


def test_insert_needle_seed_splits_the_host():
    s = stack(50.0, 100.0)
    seed = LayerSpec("N", nk(2.3), 0.5)
    s.insert_needle_seed(1, 30.0, seed)
    assert [f["material"] for f in s.films()] == ["F0", "F1", "N", "F1"]
    assert thicknesses(s) == [50.0, 30.0, 0.5, 70.0]
    with pytest.raises(ValueError, match=r"^film_idx 4 out of range \(4 films\)$"):
        s.insert_needle_seed(4, 1.0, seed)


def test_remove_film_returns_the_row():
    s = stack(10.0, 20.0)
    first = s.films()[0]
    row = s.remove_film(0)
    assert (row.material, row.thickness) == (first["material"], first["thickness"])
    assert np.array_equal(row.nk, first["nk"])
    assert s.film_count() == 1
    with pytest.raises(ValueError, match=r"^film_idx 1 out of range \(1 films\)$"):
        s.remove_film(1)


def test_merge_adjacent_joins_runs_of_equal_rows():
    a1 = LayerSpec("A", nk(1.4), 10.0, optimize=False)
    a2 = LayerSpec("A", nk(1.4), 20.0)
    b = LayerSpec("B", nk(2.0), 5.0)
    s = DesignStack(air(), glass(), [a1, a2, b, LayerSpec("A", nk(1.4), 7.0)])
    assert s.merge_adjacent() == 1
    assert [(f["material"], f["thickness"], f["optimize"]) for f in s.films()] == [
        ("A", 30.0, False), ("B", 5.0, True), ("A", 7.0, True)]
    assert s.merge_adjacent() == 0
    # same name, other values: not a run
    s = DesignStack(air(), glass(), [a1, LayerSpec("A", nk(1.41), 20.0)])
    assert s.merge_adjacent() == 0 and s.film_count() == 2


def test_clamp_all():
    s = stack(1.0, 50.0, 2000.0)
    assert s.clamp_all(2.0, 1000.0) == (1, 1)
    assert thicknesses(s) == [50.0, 1000.0]
    s = stack(2.0, 1000.0)
    assert s.clamp_all(2.0, 1000.0) == (0, 0)  # exactly at the bounds: unchanged
    assert thicknesses(s) == [2.0, 1000.0]


@pytest.mark.parametrize("lo, hi", [(5.0, 5.0), (-1.0, 10.0), (math.nan, 10.0), (1.0, math.nan)],
                         ids=["equal", "negative", "nan-min", "nan-max"])
def test_clamp_all_bounds(lo, hi):
    with pytest.raises(ValueError, match=r"^need 0 <= min_nm < max_nm$"):
        stack(10.0).clamp_all(lo, hi)


# ---- random edits keep the partition and the thickness books ----
# (the partition is asserted natively after every edit; a break raises the internal error)

edits = st.lists(
    st.one_of(
        st.tuples(st.just("remove"), st.integers(0, 30)),
        st.tuples(st.just("merge"), st.just(0)),
        st.tuples(st.just("insert"), st.integers(0, 30), st.floats(0.0, 1.0), st.sampled_from(["A", "B", "N"])),
        st.tuples(st.just("clamp"), st.floats(0.0, 20.0)),
    ),
    max_size=25,
)


@settings(max_examples=200, deadline=None, derandomize=True, database=None, phases=[Phase.explicit, Phase.generate, Phase.shrink])
@given(st.lists(st.tuples(st.sampled_from(["A", "B"]), st.floats(0.0, 100.0)), max_size=8), edits)
def test_random_edits_conserve_thickness(rows, ops):
    check_edits(rows, ops)


def check_edits(rows, ops):
    values = {"A": nk(1.4), "B": nk(2.1), "N": nk(1.9)}
    s = DesignStack(air(), glass(), [LayerSpec(m, values[m], t) for m, t in rows])
    for op in ops:
        before = thicknesses(s)
        total = math.fsum(before)
        if op[0] == "remove":
            if op[1] >= len(before):
                continue
            row = s.remove_film(op[1])
            assert row.thickness == before[op[1]]
            expected = total - row.thickness
        elif op[0] == "merge":
            merged = s.merge_adjacent()
            assert s.film_count() == len(before) - merged
            expected = total
        elif op[0] == "insert":
            if op[1] >= len(before):
                continue
            host = before[op[1]]
            s.insert_needle_seed(op[1], op[2] * host, LayerSpec(op[3], values[op[3]], 1.0))
            after = thicknesses(s)
            assert after[op[1]] + after[op[1] + 2] == pytest.approx(host, abs=1e-12)
            expected = total + 1.0
        else:
            removed, capped = s.clamp_all(op[1], 1e9)
            assert capped == 0
            kept = [t for t in before if not t < op[1]]
            assert removed == len(before) - len(kept)
            expected = math.fsum(kept)
        assert math.fsum(thicknesses(s)) == pytest.approx(expected, rel=1e-12, abs=1e-9)


# ---- from_design ----

def layer(name, t, **kw):
    return S.Layer(thickness=t, material_name=name, **kw)


def designed(films, table=None, groups=None, background=None, ambient=None):
    ambient = ambient or air()
    table = table if table is not None else {"H": nk(2.1), "L": nk(1.45)}
    return DesignStack.from_design(ambient, glass(), films, table, groups or {}, WL, background)


def test_from_design_plain_layers_and_groups():
    g = S.Group("H", thick_factor=2.0)
    s = designed([layer("H", 50.0), layer("L", 80.0, optimize=False)], groups={"H": g})
    assert thicknesses(s) == [100.0, 80.0]
    assert [(f["material"], f["optimize"]) for f in s.films()] == [("H", True), ("L", False)]


def test_from_design_interface_slice_is_pinned():
    s = designed([layer("L", 80.0), layer("H", 50.0, interface=True, interface_thickness=3.0)])
    f = s.films()
    assert [x["material"] for x in f] == ["L", "H", "H"]
    assert [x["thickness"] for x in f] == [80.0, 3.0, 47.0]
    assert (f[1]["optimize"], f[1]["needle"], f[2]["optimize"], f[2]["needle"]) == (False, False, True, True)


def test_from_design_inhomogeneous_films():
    drift = dict(inhomogen=True, inh_delta=0.2)
    with pytest.warns(UserWarning) as w:
        s = designed([layer("H", 100.0, optimize=False, needle=True, **drift)])
    assert len(w) == 1 and str(w[0].message).startswith("DesignStack::from_design: film 'H' is graded (inhomogen)")
    assert s.film_count() == 1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pinned = designed([layer("H", 100.0, optimize=True, needle=True, **drift)], background=["H"])
        kept = designed([layer("H", 100.0, optimize=True, **drift)])
    assert pinned.film_count() > 1 and not any(f["optimize"] or f["needle"] for f in pinned.films())
    assert kept.film_count() == pinned.film_count() and all(f["optimize"] for f in kept.films())
    assert sum(thicknesses(kept)) == pytest.approx(100.0)


def test_from_design_homogenises_a_graded_film():
    grad = {"material_a": "H", "material_b": "L", "ema": "Looyenga", "mode": {"FixedSpan": {"f_start": 0.2,
                                                                                           "f_end": 0.6}}}
    films = [layer("H", 100.0, optimize=False, needle=True, gradient=grad), layer("H2", 10.0)]
    with pytest.warns(UserWarning) as w:
        s = designed(films, table={"H": nk(2.1), "L": nk(1.45), "H2": nk(1.0)})
    assert str(w[0].message) == (
        "DesignStack::from_design: film 'H' carries a gradient ('H' -> 'L', Looyenga); the pipeline treats it as "
        "homogeneous (EMA at f_mid = 0.400000); pin it (optimize=False, needle=False) to keep the profile as "
        "background.")
    # Looyenga: eps^(1/3) mixes linearly
    eps = (0.4 * 1.45 ** (2 / 3) + 0.6 * 2.1 ** (2 / 3)) ** 3
    assert s.films()[0]["nk"] == pytest.approx(np.full(N, math.sqrt(eps)), rel=1e-12)
    with pytest.raises(ValueError, match=r"^layer 'H': gradient H -> L: the provider does not carry 'L' \(nk_b must "
                                         r"ride the film dict\)$"):
        designed(films[:1], table={"H": nk(2.1)})


@pytest.mark.parametrize("f_start, rate, pure", [(1.0, 0.5, "L"), (0.0, -0.5, "H")], ids=["f_mid-1", "f_mid-0"])
@pytest.mark.parametrize("ema", ["MaxwellGarnett", "Looyenga", "MoriTanaka", "Lichtenecker", "PowerLaw", "Bruggeman"])
def test_from_design_homogenises_a_gradient_held_at_an_end_into_that_material(f_start, rate, pure, ema):
    # A rate-capped profile held at f = 1 (or 0) across the film has f_mid = 1
    # (0): the film is the end material itself, lossless where it is, never
    # a gain medium.
    grad = {"material_a": "H", "material_b": "L", "ema": ema,
            "mode": {"RateCapped": {"f_start": f_start, "rate": rate, "f_min": 0.0, "f_max": 1.0}}}
    table = {"H": nk(2.1, 0.4), "L": nk(1.45)}
    with pytest.warns(UserWarning, match=f"f_mid = {f_start:.6f}"):
        s = designed([layer("H", 100.0, optimize=False, needle=True, gradient=grad)], table=table)
    film, n = np.asarray(s.films()[0]["nk"]), table[pure][0]
    if pure == "L":
        assert film.tolist() == [1.45 + 0j] * N
    else:
        assert film == pytest.approx(np.full(N, n), rel=1e-15) and (film.imag > 0).all()


@pytest.mark.parametrize(
    "kwargs, text",
    [
        (lambda: dict(films=[]), "_LayerExpander.expand: No layers to expand. Empty layer sequence provided."),
        (lambda: dict(films=[layer("X", 10.0)]), "DictProvider: unknown material 'X'."),
        (lambda: dict(films=[layer("H", 10.0)], table={"H": nk(2.0, size=4)}),
         "DictProvider: 'H' has 4 points, grid has 5."),
        (lambda: dict(films=[layer("H", 10.0)], ambient=LayerSpec("a", nk(1.0, size=4), 0.0)),
         "DesignStack::from_design: boundary nk length != grid length."),
    ],
    ids=["no-films", "unknown", "entry-length", "boundary-length"],
)
def test_from_design_refusals(kwargs, text):
    with pytest.raises(ValueError) as e:
        designed(**kwargs())
    assert str(e.value) == text


def test_from_design_ambient_warning_is_unlabelled_and_background_str_refused():
    amb = nk(1.0, 0.01)
    with pytest.warns(UserWarning) as w:
        designed([layer("H", 10.0)], ambient=LayerSpec("a", amb, 0.0))
    assert str(w[0].message).startswith("the incident medium (layer 0) is absorbing at 5 of 5 wavelengths")
    with pytest.raises(TypeError):
        designed([layer("H", 10.0)], background="H")
