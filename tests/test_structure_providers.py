"""Material providers: `DictProvider` and `SpecProvider` (entries, exact
grids, the memo), the entry forms, and the grid comparisons."""

import collections.abc
import datetime
import os
import warnings
from types import SimpleNamespace

import numpy as np
import pytest

from orvenna import _orvenna
from orvenna import _structure as st
from child_process import reclaim_settled
from other_thread import in_thread

G3 = np.array([400.0, 500.0, 600.0])
KONST = {"model": "Konstant", "params": {"n": 1.5}}


def next_up(x):
    return np.nextafter(x, np.inf)


# ---- DictProvider ----

def test_gridless_dict_provider_returns_stored_arrays_whatever_their_length():
    p = st.DictProvider({"A": np.array([1.5, 1.6])})
    np.testing.assert_array_equal(p.get_nk("A", G3), [1.5 + 0j, 1.6 + 0j])
    assert p.get_nk("A", G3).dtype == np.complex128
    assert p.grid is None


def test_dict_provider_with_grid_checks_lengths_and_bits():
    p = st.DictProvider({"A": np.array([1.5, 1.6])}, G3)
    with pytest.raises(ValueError) as e:
        p.get_nk("A", G3)
    assert str(e.value) == "DictProvider: 'A' has 2 points, provider grid has 3."
    with pytest.raises(ValueError) as e:
        p.insert("A", np.array([1.5, 1.6]))
    assert str(e.value) == "DictProvider: 'A' has 2 points, grid has 3."
    off = G3.copy()
    off[-1] = next_up(off[-1])
    with pytest.raises(ValueError) as e:
        p.get_nk("A", off)
    assert str(e.value) == ("DictProvider: 'A' lives on a 3-point grid, requested 3 points; resample first "
                            "(exact-grid providers never interpolate silently).")
    # The lookup comes first: a name not held is missing whatever the grid.
    with pytest.raises(ValueError, match=r"^DictProvider: unknown material 'B'\.$"):
        p.get_nk("B", off)


def test_signed_zero_makes_grids_differ():
    p = st.DictProvider({"A": np.array([1.5, 1.6])}, np.array([0.0, 1.0]))
    with pytest.raises(ValueError, match="lives on a 2-point grid"):
        p.get_nk("A", np.array([-0.0, 1.0]))
    s = st.SpecProvider({"A": KONST}, np.array([0.0, 1.0]))
    with pytest.raises(ValueError, match=r"solve grid \(2 points\) != provider grid \(2 points\)"):
        s.get_nk("A", np.array([-0.0, 1.0]))


def test_dict_provider_edits_and_export():
    p = st.DictProvider({"A": np.array([1.5 + 0.1j, 1.6, 1.7]), "S": KONST | {"note": 1}})
    assert p.contains("A") and not p.contains("a")
    np.testing.assert_array_equal(p.get_nk("S", G3), np.full(3, 1.5 + 0j))
    exported = p.export_entry("S")
    assert list(exported) == ["model", "params"] and exported == KONST
    a = p.export_entry("A")
    a[0] = 0
    assert p.export_entry("A")[0] == 1.5 + 0.1j
    with pytest.raises(ValueError, match=r"^unknown material 'Z'$"):
        p.export_entry("Z")
    p.set_grid(G3)
    p.set_grid(G3[:2])
    np.testing.assert_array_equal(p.grid, G3[:2])
    g = p.grid
    g[0] = 0
    assert p.grid[0] == 400.0
    p.refresh({"B": np.array([2.0])}, None)
    assert p.grid is None and not p.contains("A")
    with pytest.raises(TypeError):
        p.refresh({1: np.array([2.0])}, None)
    assert p.contains("B")  # a failed refresh changes nothing


# ---- entry forms ----

def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


class NkHolder:
    def __init__(self, nk):
        self.nk = nk


class Endless(collections.abc.Sequence):
    """A sequence whose one item is another such sequence, without end (in Python, as a NumPy matrix is)."""

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i:
            raise IndexError(i)
        return Endless()


with warnings.catch_warnings():
    warnings.simplefilter("ignore", PendingDeprecationWarning)  # NumPy's note that matrix will go
    MATRIX = np.matrix([[4.5, 1.0, 0.5]])
    EMPTY_MATRIX = np.matrix(np.zeros((0, 3)))
MATRIX_TEXT = ("numpy.matrix of shape (1, 3) cannot be read as a sequence: each of its rows is a matrix again, "
               "without end; give it as an array (numpy.asarray) or as lists (.tolist())")


@pytest.mark.parametrize("value, error, message", [
    ({"model": "konstant", "params": {"n": 1.5}}, ValueError,
     "provider value for 'A' must be an nk array, spec, or .nk object"),
    ({"model": "Konstant"}, ValueError, "provider value for 'A' must be an nk array, spec, or .nk object"),
    ([1.5, 1.6], ValueError, "provider value for 'A' must be an nk array, spec, or .nk object"),
    (np.array([1.5, 1.6], dtype=np.float32), ValueError,
     "provider value for 'A' must be an nk array, spec, or .nk object"),
    (np.arange(6.0)[::2], ValueError, "provider value for 'A' must be an nk array, spec, or .nk object"),
    (NkHolder([1.5, 1.6]), ValueError, "material 'A': expected a complex nk array"),
    (NkHolder(np.arange(6.0)[::2]), TypeError, None),
    (SimpleNamespace(model=5, params={}), TypeError, None),
    (SimpleNamespace(model="Konstant", params=[1]), ValueError, "invalid type: sequence, expected a map"),
    ({"model": "Konstant", "params": {"n": 1.5, "deep": nested(100_000)}}, ValueError,
     "provider value for 'A' must be an nk array, spec, or .nk object"),
    # A matrix with rows, refused before it is listed, where it was met.
    ({"model": "Lorentz", "params": {"epsilon_inf": 1.0, "osc": MATRIX}}, ValueError,
     f"material 'A', params['osc']: {MATRIX_TEXT}"),
    # Nested without end by the sequences' own code: the conversion's nesting uses up the recursion limit, and
    # the RecursionError the sequence's code then raises is the conversion's refusal, not the value's error.
    ({"model": "Lorentz", "params": {"epsilon_inf": 1.0, "osc": Endless()}}, ValueError,
     "provider value for 'A' must be an nk array, spec, or .nk object"),
], ids=["model-case", "no-params", "list", "float32", "strided", "nk-list", "nk-strided", "model-not-str",
        "params-not-map", "nested-too-deep", "matrix-nested-without-end", "sequence-nested-without-end"])
def test_entry_forms_refused(value, error, message):
    with pytest.raises(error) as e:
        st.DictProvider({"A": value})
    if message is not None:
        assert str(e.value) == message


# The same matrix anywhere else a value is converted: a section given as
# Python values, a provider object's params. Refused before its rows are
# listed (listed, each row a matrix again, it ran into the recursion limit),
# naming where it was met as a masked array's refusal does.
MATRIX_SECTION = [{"name": "m", "model": "Lorentz", "params": {"epsilon_inf": 1.0, "osc": MATRIX}}]


@pytest.mark.parametrize("call, place", [
    (lambda: st.load_materials_section(MATRIX_SECTION, G3), "[0]['params']['osc']"),
    (lambda: st.load_groups_section([{"name": "g", "factors": MATRIX}]), "[0]['factors']"),
    (lambda: st.load_groups_section(MATRIX), "value"),
    (lambda: st.load_structure_section({"label": "s", "layers": MATRIX}, st.SpecProvider({}, G3), {}), "layers"),
    (lambda: st.DictProvider({"A": SimpleNamespace(model="Lorentz", params={"osc": MATRIX})}),
     "material 'A', params['osc']"),
    (lambda: st.SpecProvider({}, G3).insert("A", SimpleNamespace(model="Lorentz", params={"osc": MATRIX})),
     "material 'A', params['osc']"),
    (lambda: st.Group.from_state(dict(st.Group("g").get_state(), error_mask=MATRIX)), "error_mask"),
], ids=["load_materials_section", "load_groups_section", "load_groups_section-whole", "load_structure_section",
        "DictProvider-object", "SpecProvider.insert-object", "Group.from_state"])
def test_a_matrix_with_rows_is_refused_naming_where_it_was_met(call, place):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == f"{place}: {MATRIX_TEXT}"


def lorentz_osc(osc):
    return {"model": "Lorentz", "params": {"epsilon_inf": 1.0, "osc": osc}}


def outcome(call):
    """What a call gives: its result's repr, or its error's type and text."""
    try:
        got = call()
        return "ok", repr(got) if isinstance(got, (type(None), int, list, dict, np.ndarray)) else type(got).__name__
    except Exception as e:  # noqa: BLE001 - the error is the outcome compared
        return type(e).__name__, str(e)


# Each reader of a converted value, the matrix placed where a list is read.
EMPTY_MATRIX_READERS = [
    ("load_materials_section", lambda v: st.load_materials_section([{"name": "m", **lorentz_osc(v)}], G3)
     .get_nk("m", G3)),
    ("load_groups_section", lambda v: st.load_groups_section([{"name": "g", "error_mask": v}])),
    ("load_structure_section", lambda v: len(st.load_structure_section({"label": "s", "layers": v},
                                                                       st.SpecProvider({}, G3), {}))),
    ("load_named_structures_section", lambda v: list(st.load_named_structures_section([{"label": "x", "layers": v}],
                                                                                     st.SpecProvider({}, G3), {}))),
    ("load_architect_section", lambda v: st.load_architect_section({"blocks": v}, {}).blocks_info()),
    ("DictProvider", lambda v: st.DictProvider({"A": lorentz_osc(v)}).get_nk("A", G3)),
    ("SpecProvider", lambda v: st.SpecProvider({"A": lorentz_osc(v)}, G3).get_nk("A", G3)),
    ("SpecProvider.insert-object", lambda v: st.SpecProvider({}, G3).insert(
        "A", SimpleNamespace(model="Lorentz", params={"epsilon_inf": 1.0, "osc": v}))),
    ("Layer.from_state", lambda v: st.Layer.from_state(dict(st.Layer(10.0, "H").get_state(), gradient=v))),
    ("Layer.set_properties", lambda v: st.Layer(10.0, "H").set_properties({"gradient": v})),
    ("Group.from_state", lambda v: st.Group.from_state(dict(st.Group("g").get_state(), error_mask=v))),
    ("apply_error", lambda v: st.apply_error(1.0, 0, {"sigma": v}, 1)),
    ("LayerConfig", lambda v: st.LayerConfig({"material_code": "H", "thickness_nm": 10.0, "gradient": v})),
    ("GroupConfig", lambda v: st.GroupConfig({"name": "g", "error_mask": v})),
    ("NamedStructureConfig", lambda v: st.NamedStructureConfig({"label": "x", "layers": v}).to_dict()),
]


@pytest.mark.parametrize("read", [r[1] for r in EMPTY_MATRIX_READERS], ids=[r[0] for r in EMPTY_MATRIX_READERS])
def test_a_matrix_with_no_rows_reads_as_an_empty_list(read):
    """It lists no rows, so nothing makes it endless: whatever the reader makes of [], it makes of it."""
    assert outcome(lambda: read(EMPTY_MATRIX)) == outcome(lambda: read([]))


# A key a model does not read is ignored whatever number, str, list or dict it
# holds; a value with no JSON form at all (a date, an object) is refused
# wherever it sits, the refusal naming the material and the key.
NO_JSON_FORM = datetime.date(2024, 1, 1)
NO_JSON_TEXT = f"cannot convert {NO_JSON_FORM!r} to a material param"


@pytest.mark.parametrize("call, place", [
    (lambda v: st.DictProvider({"A": {"model": "Konstant", "params": {"n": 1.5, "when": v}}}),
     "material 'A', params['when']"),
    (lambda v: st.SpecProvider({"A": {"model": "Konstant", "params": {"n": 1.5, "log": ["x", v]}}}, G3),
     "material 'A', params['log'][1]"),
    (lambda v: st.DictProvider({"A": {"model": "Konstant", "params": {"n": 1.5}, "note": v}}), "material 'A', note"),
    (lambda v: st.DictProvider({"A": SimpleNamespace(model="Konstant", params={"n": 1.5, "when": v})}),
     "material 'A', params['when']"),
    (lambda v: st.load_materials_section([{"name": "A", "model": "Konstant", "params": {"n": 1.5, "when": v}}], G3),
     "[0]['params']['when']"),
], ids=["DictProvider", "SpecProvider-in-a-list", "DictProvider-beside-params", "provider-object",
        "load_materials_section"])
def test_a_value_with_no_json_form_is_refused_naming_material_and_key(call, place):
    call("a note")  # an unread key holding a str is ignored
    with pytest.raises(ValueError) as e:
        call(NO_JSON_FORM)
    assert str(e.value) == f"{place}: {NO_JSON_TEXT}"


def test_a_value_with_no_json_form_at_the_top_keeps_the_bare_refusal():
    with pytest.raises(ValueError) as e:
        st.load_groups_section(NO_JSON_FORM)
    assert str(e.value) == NO_JSON_TEXT


# A dict key that is not a str, wherever it sits in a material, is refused as
# a TypeError with the same place in front as the other refusals: the place of
# the dict holding it.
KEY_TEXT = "dictionary keys must be str to convert to JSON, not {}"


@pytest.mark.parametrize("call, key, place", [
    (lambda: st.DictProvider({"A": {"model": "Konstant", "params": {"n": 1.5, "x": {1: 2}}}}), 1,
     "material 'A', params['x']"),
    (lambda: st.DictProvider({"A": {"model": "Konstant", "params": {"n": 1.5, 3: 4}}}), 3, "material 'A', params"),
    (lambda: st.SpecProvider({"A": {"model": "Konstant", "params": {"n": 1.5, "x": [{"a": {(1, 2): 2}}]}}}, G3),
     (1, 2), "material 'A', params['x'][0]['a']"),
    (lambda: st.DictProvider({"A": SimpleNamespace(model="Konstant", params={"n": 1.5, "x": {1: 2}})}), 1,
     "material 'A', params['x']"),
    (lambda: st.load_materials_section([{"name": "A", "model": "Konstant", "params": {"n": 1.5, "x": {1: 2}}}], G3),
     1, "[0]['params']['x']"),
], ids=["DictProvider", "DictProvider-in-params", "SpecProvider-in-a-list", "provider-object",
        "load_materials_section"])
def test_a_key_that_is_not_a_str_is_refused_naming_material_and_place(call, key, place):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == f"{place}: {KEY_TEXT.format(key)}"


def test_a_key_that_is_not_a_str_at_the_top_keeps_the_bare_refusal():
    with pytest.raises(TypeError) as e:
        st.load_groups_section({1: 2})
    assert str(e.value) == KEY_TEXT.format(1)


def test_entry_forms_accepted():
    p = st.DictProvider({
        "obj": SimpleNamespace(model="Nope", params={}),
        "nk": NkHolder(np.array([1.5 + 0.5j])),
        "real": NkHolder(np.array([2.0])),
    })
    np.testing.assert_array_equal(p.get_nk("nk", G3), [1.5 + 0.5j])
    np.testing.assert_array_equal(p.get_nk("real", G3), [2.0 + 0j])
    with pytest.raises(ValueError, match=r'^Unknown material model "Nope"'):
        p.get_nk("obj", G3)


# ---- masked arrays ----
#
# A masked entry has no value: the data under it is whatever the array held
# (a masked 0.0 would read as n = 0). Wherever a provider reads an array, one
# with a masked entry is refused, naming the material, where in it the array
# was met, how many entries are masked and the first; one with none masked is
# read as its data.

NK = np.array([1.5 + 0.01j, 0.0 + 0j, 1.7 + 0j])
OSC = np.array([[3.0, 0.1, 1.2], [4.0, 0.2, 0.5]])
MASKED_TAIL = "a masked entry has no value to read: fill it (numpy.ma.filled) or leave it out"


def masked(values, mask):
    return np.ma.masked_array(values, mask)


def lorentz(osc):
    return {"model": "Lorentz", "params": {"osc": osc}}


def read_through(route, value, name="m"):
    """The n + ik on G3 of `value` read as the entry `name` by `route`."""
    if route == "DictProvider":
        return st.DictProvider({name: value}, G3).get_nk(name, G3)
    if route == "DictProvider.insert":
        p = st.DictProvider({}, G3)
        p.insert(name, value)
        return p.get_nk(name, G3)
    if route == "DictProvider.refresh":
        p = st.DictProvider({})
        p.refresh({name: value}, G3)
        return p.get_nk(name, G3)
    if route == "SpecProvider":
        return st.SpecProvider({name: value}, G3).get_nk(name, G3)
    if route == "SpecProvider.insert":
        p = st.SpecProvider({}, G3)
        p.insert(name, value)
        return p.get_nk(name, G3)
    if route == "provider object":  # a structure's provider of its own, read through its _dict
        provider = SimpleNamespace(_dict={name: value, "air": KONST}, grid=G3)
        layers = [st.Layer(0.0, "air", layer_type=0), st.Layer(50.0, name), st.Layer(0.0, "air", layer_type=2)]
        return st.Structure(layers, {}, provider).solver_inputs().indices[1]
    raise AssertionError(route)


ROUTES = ["DictProvider", "DictProvider.insert", "DictProvider.refresh", "SpecProvider", "SpecProvider.insert",
          "provider object"]

# (case, entry with masked entries, the place and counts the refusal names)
MASKED_ENTRIES = [
    ("nk", masked(NK, [False, True, False]), "material 'm': masked array with 1 masked entry (the first at [1])"),
    ("nk-real", masked(NK.real.copy(), [True, True, False]),
     "material 'm': masked array with 2 masked entries (the first at [0])"),
    ("nk-attribute", NkHolder(masked(NK, [False, False, True])),
     "material 'm': masked array with 1 masked entry (the first at [2])"),
    ("params-array", lorentz(masked(OSC, [[0, 0, 0], [0, 1, 0]])),
     "material 'm', params['osc']: masked array with 1 masked entry (the first at [1, 1])"),
    ("params-row", lorentz([OSC[0], masked(OSC[1], [0, 0, 1])]),
     "material 'm', params['osc'][1]: masked array with 1 masked entry (the first at [2])"),
    ("params-object", SimpleNamespace(model="Lorentz", params={"osc": masked(OSC, True)}),
     "material 'm', params['osc']: masked array with 6 masked entries (the first at [0, 0])"),
    ("nested-model", {"model": "Looyenga", "params": {"host": KONST, "fraction": 0.5,
                                                      "inclusion": lorentz(masked(OSC, [[0, 0, 0], [1, 0, 0]]))}},
     "material 'm', params['inclusion']['params']['osc']: masked array with 1 masked entry (the first at [1, 0])"),
]


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("value, place", [c[1:] for c in MASKED_ENTRIES], ids=[c[0] for c in MASKED_ENTRIES])
def test_a_masked_array_with_a_masked_entry_is_refused_naming_it(route, value, place):
    with pytest.raises(ValueError) as e:
        read_through(route, value)
    assert str(e.value) == f"{place}; {MASKED_TAIL}"


@pytest.mark.parametrize("route", ROUTES)
def test_the_masked_constant_in_a_row_is_refused_naming_it(route):
    with pytest.raises(ValueError) as e:
        read_through(route, lorentz([[3.0, np.ma.masked, 1.2]]))
    assert str(e.value) == ("material 'm', params['osc'][0][1]: masked value (numpy.ma.masked); it has no value to "
                            "read: give a number or leave it out")


@pytest.mark.parametrize("route", ROUTES)
def test_a_masked_array_with_no_masked_entry_reads_as_its_data(route):
    assert np.array_equal(read_through(route, masked(NK, False)), NK)
    assert np.array_equal(read_through(route, masked(NK.real.copy(), [False] * 3)), NK.real + 0j)
    np.testing.assert_array_equal(read_through(route, lorentz(masked(OSC, False))), read_through(route, lorentz(OSC)))


def test_a_provider_objects_masked_get_nk_is_refused_naming_the_material():
    def solve(values):
        provider = SimpleNamespace(get_nk=lambda name: values if name == "m" else np.ones(3, complex), grid=G3)
        layers = [st.Layer(0.0, "air", layer_type=0), st.Layer(50.0, "m"), st.Layer(0.0, "air", layer_type=2)]
        return st.Structure(layers, {}, provider).solver_inputs().indices[1]

    with pytest.raises(ValueError) as e:
        solve(masked(NK, [True, False, True]))
    assert str(e.value) == f"material 'm': masked array with 2 masked entries (the first at [0]); {MASKED_TAIL}"
    assert np.array_equal(solve(masked(NK, False)), NK)


def test_a_masked_array_in_a_materials_section_is_refused():
    items = [{"name": "m", **lorentz(masked(OSC, [[0, 1, 0], [0, 0, 0]]))}]
    with pytest.raises(ValueError) as e:
        st.load_materials_section(items, G3)
    assert str(e.value) == f"[0]['params']['osc']: masked array with 1 masked entry (the first at [0, 1]); {MASKED_TAIL}"


# ---- attribute lookups ----

def raising(error):
    """A property whose reading raises an `error` (a new one each time: one kept in a table would keep the
    frames it was raised through, and their objects, alive to the end)."""

    def read(self):
        raise error("not today")

    return property(read)


def holder(**attributes):
    return type("Holder", (), attributes)()


ATTRIBUTE_FAULTS = [
    ("model", holder(model=raising(RuntimeError), params={}), RuntimeError),
    ("params", holder(model="Konstant", params=raising(RuntimeError)), RuntimeError),
    ("nk", holder(nk=raising(RuntimeError)), RuntimeError),
    ("interrupted", holder(model=raising(KeyboardInterrupt), params={}), KeyboardInterrupt),
]


@pytest.mark.parametrize("value, error", [c[1:] for c in ATTRIBUTE_FAULTS], ids=[c[0] for c in ATTRIBUTE_FAULTS])
def test_an_attribute_lookup_that_raises_passes_its_error_on(value, error):
    """Reading a provider value's `model`, `params` or `nk` that raises anything but AttributeError (a
    property's own error, Ctrl-C's KeyboardInterrupt) makes the reading raise it as it came, not claim that
    the value has no such attribute ("provider value for 'A' must be an nk array, spec, or .nk object")."""
    for read in (lambda: st.DictProvider({"A": value}), lambda: st.SpecProvider({}, G3).insert("A", value)):
        with pytest.raises(error, match="^not today$"):
            read()


def test_an_attribute_lookup_that_raises_attribute_error_finds_none():
    """A property raising AttributeError is an attribute the value lacks: the next form is tried."""
    value = holder(model=raising(AttributeError), params={}, nk=np.array([1.5 + 0.5j]))
    np.testing.assert_array_equal(st.DictProvider({"A": value}).get_nk("A", G3), [1.5 + 0.5j])


# ---- a number's own error ----

class FloatRaising:
    def __float__(self):
        raise RuntimeError("no number today")


class IndexRaising:
    def __index__(self):
        raise RuntimeError("no number today")


class PartsRaising:
    @property
    def real(self):
        raise RuntimeError("no number today")

    imag = 0.0


class ComplexRaising:
    def __complex__(self):
        raise RuntimeError("no number today")


class FloatRecursing:
    def __float__(self):
        raise RecursionError("no number today")


class LengthRaising:
    def __getitem__(self, i):
        return 1.0

    def __len__(self):
        raise RuntimeError("no number today")


def model_of(number):
    return {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": [[4.5, 1.0, 0.5], [4.5, number, 0.5]]}}


NUMBER_READERS = {
    "SpecProvider": lambda number: st.SpecProvider({"A": model_of(number)}, G3),
    "DictProvider": lambda number: st.DictProvider({"A": model_of(number)}),
    "DictProvider.refresh": lambda number: st.DictProvider({}).refresh({"A": model_of(number)}, None),
    "DictProvider.insert": lambda number: st.DictProvider({}).insert("A", model_of(number)),
    "SpecProvider.insert": lambda number: st.SpecProvider({}, G3).insert("A", model_of(number)),
    "model-attributes": lambda number: st.DictProvider({"A": SimpleNamespace(model="TaucLorentz",
                                                                              params=model_of(number)["params"])}),
}
NUMBER_CASES = [(reader, number) for reader in NUMBER_READERS for number in (FloatRaising, IndexRaising,
                                                                              FloatRecursing)]


@pytest.mark.parametrize("reader, number", NUMBER_CASES, ids=[f"{r}-{n.__name__}" for r, n in NUMBER_CASES])
def test_a_numbers_own_error_in_a_model_reaches_the_caller(reader, number):
    """A parameter whose own __float__ or __index__ raises makes the reading raise that error, as it came: not
    "cannot convert ... to a material param", nor the claim that the value is no model ("provider value for 'A'
    must be an nk array, spec, or .nk object"). A RecursionError of the number's own is such an error too,
    told apart from the conversion's refusal of a value nested too deep."""
    with pytest.raises(RuntimeError, match="^no number today$") as info:
        NUMBER_READERS[reader](number())
    assert type(info.value) is (RecursionError if number is FloatRecursing else RuntimeError)


NUMBER_ARGUMENTS = {
    "check_schema_version": lambda: st.check_schema_version({"schema_version": IndexRaising()}, "Layer"),
    "Group.nk_error": lambda: st.Group("Ta").nk_error(PartsRaising(), seed=1),
    "w_function": lambda: _orvenna._smatrix.w_function(ComplexRaising(), 0),
    "find_local_minima": lambda: _orvenna._smatrix.find_local_minima(np.zeros((2, 2)), LengthRaising(), [0.0, 1.0],
                                                                      2.0),
}


@pytest.mark.parametrize("call", NUMBER_ARGUMENTS)
def test_a_numbers_own_error_in_an_argument_reaches_the_caller(call):
    """An argument read as a number (a schema version through __index__, an nk value through .real and .imag, a
    complex number through __complex__, a sequence of numbers through its length) whose own code raises makes
    the call raise that error, not the argument's "must be an integer" or "must be a ..." refusal."""
    with pytest.raises(RuntimeError, match="^no number today$"):
        NUMBER_ARGUMENTS[call]()


# ---- what the docstrings say the reading raises ----

class NumberRaising:
    """A number whose __float__ raises the given error."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


def nested(depth):
    # deeper than any recursion limit of the interpreter (the C-level one included)
    value = []
    for _ in range(depth):
        value = [value]
    return value


# An example of each kind of error DictProvider's docstring lists, raised by the constructor.
DICT_PROVIDER_RAISES = {
    TypeError: [lambda: st.DictProvider([]), lambda: st.DictProvider({1: KONST}),
                lambda: st.DictProvider({"A": KONST}, [400.0]),
                lambda: st.DictProvider({"A": SimpleNamespace(model="Konstant", params={1: 1.5})}),
                lambda: st.DictProvider({"A": NkHolder(np.arange(6.0)[::2])})],
    ValueError: [lambda: st.DictProvider({"A": 3}),
                 lambda: st.DictProvider({"A": SimpleNamespace(model="Konstant", params={"n": object()})})],
    RecursionError: [lambda: st.DictProvider({"A": SimpleNamespace(model="Konstant", params={"n": nested(100000)})})],
    KeyboardInterrupt: [lambda: st.DictProvider({"A": model_of(NumberRaising(KeyboardInterrupt()))})],
    MemoryError: [lambda: st.DictProvider({"A": model_of(NumberRaising(MemoryError()))})],
    Exception: [lambda: st.DictProvider({"A": model_of(NumberRaising(ZeroDivisionError("own")))})],
}


def raises_section(doc):
    """The exception names of a numpydoc Raises section."""
    section = doc.split("Raises\n------\n", 1)[1].split("\n\n", 1)[0]
    return [line for line in section.splitlines() if line and not line.startswith(" ")]


def test_dict_provider_raises_what_its_docstring_lists():
    listed = raises_section(st.DictProvider.__init__.__doc__)
    assert listed == [error.__name__ for error in DICT_PROVIDER_RAISES]
    for error, calls in DICT_PROVIDER_RAISES.items():
        for call in calls:
            with pytest.raises(error) as e:
                call()
            if error is Exception:  # the number's own error, not one of the listed kinds
                assert type(e.value) is ZeroDivisionError and str(e.value) == "own"
    # What the docstring leaves to get_nk.
    assert ("A model is not evaluated here: a missing or wrong parameter, or a wavelength the model refuses, fails "
            "at get_nk, and so does an unknown model name given as an object's `model` (in a dict it makes an entry "
            "of no known form)") in " ".join(st.DictProvider.__init__.__doc__.split())
    pole_at_600 = dict(B1=1.0, C1=0.36, B2=0.0, C2=0.0, B3=0.0, C3=0.0)
    p = st.DictProvider({"missing": {"model": "Konstant", "params": {}},
                         "refused": {"model": "Sellmeier", "params": pole_at_600},
                         "unknown": SimpleNamespace(model="Nope", params={})})
    for name in ("missing", "refused", "unknown"):
        with pytest.raises(ValueError):
            p.get_nk(name, G3)
    with pytest.raises(ValueError, match="provider value for 'A' must be an nk array, spec, or .nk object"):
        st.DictProvider({"A": {"model": "Nope", "params": {}}})


def test_load_materials_section_leaves_a_failing_model_to_get_nk():
    doc = " ".join(st.load_materials_section.__doc__.split())
    assert raises_section(st.load_materials_section.__doc__) == ["TypeError", "ValueError"]
    assert ("The models are not evaluated here: one that fails on the grid (an unknown model name, a missing or "
            "wrong parameter, a wavelength it refuses) raises ValueError from the provider's get_nk") in doc
    failing = {"unknown": ("Nope", {}), "missing": ("Konstant", {}),
               "refused": ("Sellmeier", dict(B1=1.0, C1=0.36, B2=0.0, C2=0.0, B3=0.0, C3=0.0))}  # a pole at 600 nm
    provider = st.load_materials_section([{"name": name, "model": model, "params": params}
                                          for name, (model, params) in failing.items()], G3)
    for name in failing:
        with pytest.raises(ValueError):
            provider.get_nk(name, G3)
    for items, wavelengths, error in (([], [400.0], TypeError), ([{1: 2}], G3, TypeError), ({}, G3, ValueError),
                                      ([{"name": "x", "model": "Konstant", "params": {}, "other": 1}], G3, ValueError)):
        with pytest.raises(error):
            st.load_materials_section(items, wavelengths)


# ---- SpecProvider ----

def test_spec_provider_checks_arrays_at_construction_not_at_insert():
    with pytest.raises(ValueError) as e:
        st.SpecProvider({"A": np.ones(3)}, np.arange(5.0))
    assert str(e.value) == "SpecProvider: 'A' has 3 points, grid has 5."
    p = st.SpecProvider({}, np.arange(5.0))
    p.insert("A", np.ones(3))
    with pytest.raises(ValueError) as e:
        p.get_nk("A", np.arange(5.0))
    assert str(e.value) == "SpecProvider: 'A' has 3 points, grid has 5."


def test_spec_provider_grid_check_comes_before_lookup():
    p = st.SpecProvider({}, G3)
    with pytest.raises(ValueError) as e:
        p.get_nk("Z", G3[:2])
    assert str(e.value) == ("SpecProvider: solve grid (2 points) != provider grid (3 points); point the provider "
                            "at the solve grid.")
    with pytest.raises(ValueError, match=r"^SpecProvider: unknown material 'Z'\.$"):
        p.get_nk("Z", G3)
    assert not p.contains("Z") and p.names() == []


def test_spec_provider_memo_follows_insert_invalidate_and_grid():
    p = st.SpecProvider({"A": KONST}, G3)
    np.testing.assert_array_equal(p.get_nk("A", G3), np.full(3, 1.5 + 0j))
    # The memo answers until the entry is replaced through insert.
    p.insert("A", {"model": "Konstant", "params": {"n": 2.0}})
    np.testing.assert_array_equal(p.get_nk("A", G3), np.full(3, 2.0 + 0j))
    p.set_wavelength(G3.copy())  # identical: memo kept
    np.testing.assert_array_equal(p.get_nk("A", G3), np.full(3, 2.0 + 0j))
    p.set_wavelength(G3[:2])
    with pytest.raises(ValueError, match="solve grid"):
        p.get_nk("A", G3)
    np.testing.assert_array_equal(p.get_nk("A", G3[:2]), np.full(2, 2.0 + 0j))
    assert p.has("A") and p.contains("A") and p.names() == ["A"]
    p.invalidate("A")
    p.invalidate("never")
    p.invalidate()
    np.testing.assert_array_equal(p.grid, G3[:2])


def test_spec_provider_answers_copies_and_remembers_no_failure():
    p = st.SpecProvider({"A": {"model": "Konstant", "params": {"n": 1.5}}}, G3)
    first = p.get_nk("A", G3)
    first[0] = 0  # answers are copies
    np.testing.assert_array_equal(p.get_nk("A", G3), np.full(3, 1.5 + 0j))
    # A failed evaluation leaves no trace: the next call evaluates again.
    p.insert("B", {"model": "Konstant", "params": {"n": "x"}})
    for _ in range(2):
        with pytest.raises(ValueError, match="must be numeric"):
            p.get_nk("B", G3)


def test_spec_provider_is_bound_to_its_thread():
    p = st.SpecProvider({"A": KONST}, G3)
    d = st.DictProvider({"A": KONST})
    kind, exc = in_thread(lambda: p.get_nk("A", G3))
    assert kind == "raised" and not isinstance(exc, Exception)
    kind, nk = in_thread(lambda: d.get_nk("A", G3))
    assert kind == "ok"
    np.testing.assert_array_equal(nk, np.full(3, 1.5 + 0j))


# ---- grid comparisons ----

@pytest.mark.parametrize("a, b, equal", [
    ([0.0], [-0.0], False),
    ([float("nan")], [float("nan")], True),
    (np.array([1.0, 2.0]), (1.0, 2.0), True),
    ([1.0, 2.0], [1.0], False),
    ([1.0, 2.0], [1.0, next_up(2.0)], False),
], ids=["signed-zero", "same-nan", "array-and-tuple", "length", "last-bit"])
def test_grids_equal(a, b, equal):
    assert st.grids_equal(a, b) is equal


def test_grids_equal_refuses_strings():
    with pytest.raises(TypeError):
        st.grids_equal("ab", [1.0])


def test_assert_provider_grid():
    assert st.assert_provider_grid(None, [1.0, 2.0], "x") is None
    assert st.assert_provider_grid([1.0, 2.0], np.array([1.0, 2.0]), "x") is None
    with pytest.raises(ValueError) as e:
        st.assert_provider_grid([1.0, 2.0, 3.0], [1.0, 2.0, 3.0, 4.0], "Film")
    assert str(e.value) == ("Film: provider grid does not match the solver grid (3 points vs 4); resample the "
                            "material data onto the solver wavelengths first.")


# ---- WeaverProvider ----

from orvenna import _spectralweave as sw  # noqa: E402

TARGET = np.array([400.0, 450.0, 500.0])


def woven(curves):
    """An OpticalWeaver holding {(angle, label, material): (grid, values)}."""
    w = sw.OpticalWeaver()
    for key, (grid, values) in curves.items():
        w.set_data(key, np.asarray(values, float), np.asarray(grid, float))
    return w


def test_weaver_provider_missing_k_is_zero_and_resamples_linearly():
    w = woven({(0.0, "n", "M"): ([380.0, 420.0, 460.0, 520.0], [1.5, 1.6, 1.7, 1.8])})
    p = st.WeaverProvider(w, TARGET)
    got = p.get_nk("M", TARGET)
    np.testing.assert_allclose(got.real, np.interp(TARGET, [380, 420, 460, 520], [1.5, 1.6, 1.7, 1.8]), rtol=1e-15)
    assert not got.imag.any()
    assert p.contains("M") and not p.is_exact("M")
    # Outside the woven range the line through the end samples continues.
    far = st.WeaverProvider(w, np.array([540.0]))
    np.testing.assert_allclose(far.get_nk("M", np.array([540.0])).real, [1.8 + 20 * 0.1 / 60], rtol=1e-14)


def test_weaver_provider_on_the_target_grid_and_strict_mode():
    w = woven({(0.0, "n", "M"): (TARGET, [1.5, 1.6, 1.7]), (0.0, "k", "M"): (TARGET, [0.1, 0.2, 0.3]),
               (0.0, "n", "R"): ([400.0, 500.0], [2.0, 2.2])})
    p = st.WeaverProvider(w, TARGET, strict=True, method="nonsense")
    np.testing.assert_array_equal(p.get_nk("M", TARGET), [1.5 + 0.1j, 1.6 + 0.2j, 1.7 + 0.3j])
    assert p.is_exact("M")
    with pytest.raises(ValueError) as e:
        p.get_nk("R", TARGET)
    assert str(e.value) == ("WeaverMaterialProvider(strict): weave (0, 'n', 'R') is not on the target grid (2 vs 3 "
                            "points); re-weave onto the target grid or disable strict mode.")
    p.strict = False
    with pytest.raises(ValueError, match=r"^WeaverMaterialProvider: resample \(0, 'n', 'R'\): Unknown method: "):
        p.get_nk("R", TARGET)
    off = TARGET.copy()
    off[0] = -0.0 if off[0] == 0 else np.nextafter(off[0], 0)
    with pytest.raises(ValueError) as e:
        p.get_nk("M", off)
    assert str(e.value) == ("WeaverMaterialProvider: solve grid (3 points) != provider target grid (3 points); "
                            "re-weave onto the solve grid or set target_wavelength first.")


def test_weaver_provider_keys_and_memo():
    w = woven({(30.0, "n", "M"): (TARGET, [1.5, 1.6, 1.7]), (0.0, "n", "Z"): (TARGET, [1.1, 1.2, 1.3])})
    assert not st.WeaverProvider(w, TARGET).contains("M")
    assert st.WeaverProvider(w, TARGET, key_prefix=30).contains("M")
    assert st.WeaverProvider(w, TARGET, key_prefix=-0.0).contains("Z")
    nan = st.WeaverProvider(w, TARGET, key_prefix=float("nan"))
    assert not nan.contains("Z")
    with pytest.raises(ValueError, match=r"^WeaverMaterialProvider: material 'Z' not found\.$"):
        nan.get_nk("Z", TARGET)
    p = st.WeaverProvider(w, TARGET)
    first = p.get_nk("Z", TARGET)
    w.set_data((0.0, "n", "Z"), np.array([2.0, 2.0, 2.0]), TARGET)
    p.strict = True
    np.testing.assert_array_equal(p.get_nk("Z", TARGET), first)  # memo kept
    p.invalidate("Z")
    np.testing.assert_array_equal(p.get_nk("Z", TARGET), np.full(3, 2.0 + 0j))
    p.set_target(TARGET[:2])
    np.testing.assert_array_equal(p.grid, TARGET[:2])
    with pytest.raises(OverflowError):
        st.WeaverProvider(w, TARGET, fh_d=-1)
    with pytest.raises(TypeError):
        st.WeaverProvider(object(), TARGET)


def test_structure_solves_with_a_weaver_provider():
    w = woven({(0.0, "n", "Air"): (TARGET, [1.0] * 3), (0.0, "n", "F"): ([380.0, 520.0], [2.0, 2.1]),
               (0.0, "k", "F"): ([380.0, 520.0], [0.0, 0.01]), (0.0, "n", "Sub"): (TARGET, [1.5] * 3)})
    p = st.WeaverProvider(w, TARGET)
    s = st.Structure([st.Layer(0.0, "Air", layer_type=0), st.Layer(100.0, "F"), st.Layer(0.0, "Sub", layer_type=2)],
                     {}, p)
    sa = s.solver_inputs()
    np.testing.assert_array_equal(sa.indices[1], p.get_nk("F", TARGET))


# ---- snapshots hold every material the expansion asks for ----
# A graded layer also asks for its gradient's other material, which no layer
# names; every provider kind must hand it over.

GRADED_INDICES = {"air": 1.0, "L": 1.46, "H": 2.3, "glass": 1.52}
GRADED_GRID = np.linspace(400.0, 700.0, 4)


def graded_document():
    grad = {"material_a": "L", "material_b": "H", "ema": "Looyenga", "mode": {"FixedSpan": {"f_start": 0, "f_end": 1}}}
    return {"kind": "program", "schema_version": 1, "sections": {
        "materials": [{"name": n, "model": "Konstant", "params": {"n": v}} for n, v in GRADED_INDICES.items()],
        "structures": [{"label": "s", "layers": [["air", 0], {"material_code": "L", "thickness_nm": 100,
                                                               "gradient": grad}, ["glass", 0]]}]}}


def loaded_graded():
    import json
    return st.load_program(json.dumps(graded_document()), GRADED_GRID)


class DuckProvider:
    """A provider of no class of ours: `grid`, `contains` and `get_nk`."""

    def __init__(self, indices):
        self.indices = dict(indices)
        self.grid = GRADED_GRID

    def contains(self, name):
        return name in self.indices

    def get_nk(self, name):
        return np.full(GRADED_GRID.size, complex(self.indices[name]))


class GetNkOnly:
    """Only `wavelength` and `get_nk`, which raises for what it lacks."""

    def __init__(self, indices):
        self.indices = dict(indices)
        self.wavelength = GRADED_GRID

    def get_nk(self, name):
        return np.full(GRADED_GRID.size, complex(self.indices[name]))


def weaver_provider(indices):
    w = sw.OpticalWeaver()
    for name, n in indices.items():
        w.set_data((0.0, "n", name), np.full(GRADED_GRID.size, n), GRADED_GRID)
    return st.WeaverProvider(w, GRADED_GRID)


def without_h():
    return {k: v for k, v in GRADED_INDICES.items() if k != "H"}


GRADED_PROVIDERS = [
    ("spec-provider", lambda: loaded_graded()["materials"], lambda: None, "SpecProvider"),
    ("weaver-provider", lambda: weaver_provider(GRADED_INDICES), lambda: weaver_provider(without_h()),
     "WeaverProvider"),
    ("duck-typed", lambda: DuckProvider(GRADED_INDICES), lambda: DuckProvider(without_h()), "DuckProvider"),
    ("get-nk-only", lambda: GetNkOnly(GRADED_INDICES), lambda: GetNkOnly(without_h()), "GetNkOnly"),
    ("dict-provider", lambda: st.DictProvider({k: np.full(4, complex(v)) for k, v in GRADED_INDICES.items()},
                                              GRADED_GRID),
     lambda: st.DictProvider({k: np.full(4, complex(v)) for k, v in without_h().items()}, GRADED_GRID),
     "DictProvider"),
]


def looyenga_graded_rows(n_sub):
    """Looyenga: eps^(1/3) mixes linearly in the volume fraction f of H."""
    f = np.arange(n_sub) / (n_sub - 1)
    eps = ((1 - f) * GRADED_INDICES["L"] ** (2 / 3) + f * GRADED_INDICES["H"] ** (2 / 3)) ** 3
    return np.sqrt(eps)


def graded_holders(provider):
    s = loaded_graded()["structures"]["s"]
    s.set_materials_silent(provider)
    a = st.Architect(provider)
    a.add_structure(s)
    return {"structure": s, "architect": a}


@pytest.mark.parametrize("holder", ["structure", "architect"])
@pytest.mark.parametrize("make, _missing, _label", [p[1:] for p in GRADED_PROVIDERS],
                         ids=[p[0] for p in GRADED_PROVIDERS])
def test_graded_layer_solves_through_every_provider_kind(make, _missing, _label, holder):
    obj = graded_holders(make())[holder]
    assert obj.validate() == []
    sa = obj.solver_inputs()
    # min(400 / (2.3 * 10), 20) nm steps over 100 nm: 6 graded rows between the half-spaces.
    assert sa.n_rows == obj.total_sub_layers() == 8
    rows = sa.indices
    np.testing.assert_allclose(rows[1:-1, 0].real, looyenga_graded_rows(6), rtol=1e-13)
    np.testing.assert_array_equal(rows[:, 0], rows[:, -1])
    assert rows[0, 0] == 1.0 and rows[-1, 0] == 1.52


@pytest.mark.parametrize("holder", ["structure", "architect"])
@pytest.mark.parametrize("_make, missing, label", [p[1:] for p in GRADED_PROVIDERS[1:]],
                         ids=[p[0] for p in GRADED_PROVIDERS[1:]])
def test_missing_gradient_material_is_reported_under_the_given_provider(_make, missing, label, holder):
    obj = graded_holders(missing())[holder]
    text = f"Nominal expansion failed: layer 'L': gradient L -> H: {label}: unknown material 'H'."
    assert obj.validate() == [text]
    with pytest.raises(ValueError) as e:
        obj.solver_inputs()
    assert str(e.value).endswith("invalid:\n" + text)


def test_spec_provider_lacking_a_gradient_material_names_itself():
    import json
    doc = graded_document()
    doc["sections"]["materials"] = [m for m in doc["sections"]["materials"] if m["name"] != "H"]
    s = st.load_program(json.dumps(doc), GRADED_GRID)["structures"]["s"]
    assert s.validate() == ["Nominal expansion failed: layer 'L': gradient L -> H: SpecProvider: unknown material 'H'."]


class GridLookup(DuckProvider):
    """A duck-typed provider whose `grid` raises an `error` and whose `wavelength` is the grid."""

    def __init__(self, indices, error):
        super().__init__(indices)
        self.error = error
        self.wavelength = GRADED_GRID

    @property
    def grid(self):
        raise self.error("not today")

    @grid.setter
    def grid(self, value):
        pass


@pytest.mark.parametrize("error", [AttributeError, RuntimeError, ValueError])
def test_a_providers_grid_lookup_that_fails_falls_back_to_its_wavelength(error):
    """A provider object whose `grid` fails with any error has no grid there: its `wavelength` gives it."""
    s = loaded_graded()["structures"]["s"]
    s.set_materials_silent(GridLookup(GRADED_INDICES, error))
    assert s.solver_inputs().indices.shape[-1] == GRADED_GRID.size


def test_a_providers_grid_lookup_passes_ctrl_c_on():
    """What a signal handler raises while `grid` is read (Ctrl-C's KeyboardInterrupt) is no failure to read
    it: the snapshot raises it as it came."""
    s = loaded_graded()["structures"]["s"]
    s.set_materials_silent(GridLookup(GRADED_INDICES, KeyboardInterrupt))
    with pytest.raises(KeyboardInterrupt, match="^not today$"):
        s.solver_inputs()


class Interrupted(BaseException):
    """What a signal handler may raise besides KeyboardInterrupt: no Exception."""


class AttributeLookup(DuckProvider):
    """A duck-typed provider whose attribute `faulty` (`_dict`, `contains` or `get_nk`) raises an `error` when
    read."""

    def __init__(self, indices, faulty, error):
        super().__init__(indices)
        self.faulty, self.error = faulty, error

    def __getattribute__(self, name):
        if name == object.__getattribute__(self, "faulty"):
            raise object.__getattribute__(self, "error")("not today")
        return object.__getattribute__(self, name)


CANNOT_SNAPSHOT = "^cannot snapshot provider of type AttributeLookup: need _dict or get_nk$"

# (the attribute, the error its reading raises, what the calls then do: the
# exception and message they raise, or None when they answer as without it)
LOOKUP_ERRORS = [
    ("_dict", AttributeError, None), ("_dict", RuntimeError, None),
    ("contains", AttributeError, None), ("contains", RuntimeError, None),
    ("get_nk", AttributeError, (ValueError, CANNOT_SNAPSHOT)), ("get_nk", RuntimeError, (ValueError, CANNOT_SNAPSHOT)),
] + [(name, error, (error, "^not today$")) for name in ("_dict", "contains", "get_nk")
     for error in (KeyboardInterrupt, Interrupted)]
CALLS = {"solver_inputs": lambda h: h.solver_inputs(), "error_inputs": lambda h: h.error_inputs(7),
         "validate": lambda h: h.validate(), "total_sub_layers": lambda h: h.total_sub_layers(),
         "bake_materials": lambda h: h.bake_materials(GRADED_GRID)}


@pytest.mark.parametrize("holder", ["structure", "architect"])
@pytest.mark.parametrize("name, error, raised", LOOKUP_ERRORS,
                         ids=[f"{name}-{error.__name__}" for name, error, _ in LOOKUP_ERRORS])
def test_a_providers_attribute_lookups_pass_ctrl_c_on(name, error, raised, holder):
    """Whether a provider object has `_dict`, `contains` or `get_nk` is found by reading them: one missing or
    failing with an error (any Exception) is absent, but what a signal handler raises while it is read
    (Ctrl-C's KeyboardInterrupt, or anything else that is no Exception) is raised as it came, by every call
    that takes a snapshot of the provider."""
    for call_name, call in CALLS.items():
        obj = graded_holders(AttributeLookup(GRADED_INDICES, name, error))[holder]
        if raised is None:
            call(obj)
        else:
            with pytest.raises(raised[0], match=raised[1]):
                call(obj)
    if raised is None:
        obj = graded_holders(AttributeLookup(GRADED_INDICES, name, error))[holder]
        assert obj.validate() == [] and obj.solver_inputs().indices.shape[-1] == GRADED_GRID.size


def test_gradient_materials_are_asked_once_after_the_layers():
    asked = []

    class Recording(DuckProvider):
        def get_nk(self, name):
            asked.append(name)
            return super().get_nk(name)

    s = loaded_graded()["structures"]["s"]
    s.insert_layer(2, st.Layer(50.0, "L"))
    s.set_materials_silent(Recording(GRADED_INDICES))
    s.solver_inputs()
    assert asked == ["air", "L", "L", "glass", "H"]


# ---- the cost of reading a model ----

@pytest.mark.skipif(os.environ.get("ORVENNA_SANITIZERS", "") != "",
                    reason="the sanitizers slow the conversion, not NumPy's reading")
def test_reading_a_model_of_many_rows_costs_a_few_times_numpys_reading_of_them():
    """A model dict of 100,000 oscillator rows (lists of three floats) is read into a provider at a few times
    the CPU time NumPy takes to read the same rows into an array: the reading goes straight to the walk of a
    list, where asking it for NumPy's attributes first raised and cleared an AttributeError per row (about ten
    times NumPy's time). The reference is taken beside each try, in the same process; the best of five of
    each is compared."""
    import time

    rows = [[4.5, 1.0 + 1e-7 * i, 0.5] for i in range(100_000)]
    model = {"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": rows}}}

    def cpu(f):
        start = time.thread_time()
        f()
        return time.thread_time() - start

    # Measured 3.2 to 3.3 times, quiet or loaded alike: the bound keeps twice
    # that, below the ten times of the per-row error.
    bound = 6.5
    ratios = []
    for _ in range(3):
        numpy_s, provider_s = [], []
        for _ in range(5):
            numpy_s.append(cpu(lambda: np.asarray(rows, dtype=float)))
            provider_s.append(cpu(lambda: st.DictProvider(model)))
        ratios.append(min(provider_s) / min(numpy_s))
        if ratios[-1] < bound:
            break
    assert ratios[-1] < bound, ratios


def array_model(table):
    return {"H": {"model": "TaucLorentz", "params": {"Eg": 3.0, "osc": table}}}


@pytest.mark.skipif(os.environ.get("ORVENNA_SANITIZERS", "") != "",
                    reason="the sanitizers slow the conversion, not NumPy's reading")
def test_a_model_table_given_as_an_array_is_read_faster_than_as_lists():
    """A (100,000, 3) float64 oscillator table given as a NumPy array is read into a provider at a fraction
    of the CPU time of the same rows given as lists (its tolist()): the array is read through its buffer,
    not element by element as NumPy scalars (eight to ten times the lists' time). The reference is taken
    beside each try, in the same process; the best of five of each is compared."""
    import time

    table = np.column_stack([np.full(100_000, 4.5), 1.0 + 1e-7 * np.arange(100_000), np.full(100_000, 0.5)])
    as_array, as_lists = array_model(table), array_model(table.tolist())

    def cpu(f):
        # The providers read before are freed by the reclaim threads once a
        # call has answered: here, not within the call timed next, which
        # would also pay for glibc merging the small blocks they freed (at
        # its first large request).
        reclaim_settled()
        start = time.thread_time()
        kept = f()  # dropped once the time is read
        return time.thread_time() - start, kept

    # Measured 0.27 to 0.28 at loads of 16 to 20, and up to 0.79 beside ten
    # CPU burners and a CI run (load 40 to 50, where this machine's CPU times
    # of the same work vary 2.2 to 2.6 times); read element by element as
    # NumPy scalars it took 8 to 10 times the lists' time. The bound keeps
    # 2.5 times the highest and a fourth of the fault.
    bound = 2.0
    ratios = []
    for _ in range(3):
        array_s, lists_s = [], []
        for _ in range(5):
            array_s.append(cpu(lambda: st.DictProvider(as_array))[0])
            lists_s.append(cpu(lambda: st.DictProvider(as_lists))[0])
        ratios.append(min(array_s) / min(lists_s))
        if ratios[-1] < bound:
            break
    assert ratios[-1] < bound, ratios


def test_a_model_table_given_as_an_array_is_read_without_a_python_copy():
    """Reading an array table takes its copy (against a signal handler writing into the array meanwhile) as
    native memory through the buffer: the interpreter's allocations while a provider reads a 2.4 MB table
    stay far below the table's size (NumPy's own copy, and the NumPy scalars of an element-by-element
    reading, are traced by tracemalloc)."""
    import tracemalloc

    table = np.random.default_rng(3).uniform(0.1, 5.0, (100_000, 3))
    model = array_model(table)
    st.DictProvider(model)
    tracemalloc.start()
    try:
        provider = st.DictProvider(model)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < table.nbytes / 100, peak
    assert provider.export_entry("H")["params"]["osc"] == table.tolist()
