"""The `_structure` frame and the conventions its classes share: registration order, warnings,
object access rules, thread binding, Python <-> JSON conversion and the saved-state version gate."""

import collections
import gc
import json
import re
import struct
import warnings

import numpy as np
import pytest

import orvenna
from orvenna import _orvenna
from other_thread import in_thread
from signatures import untyped_signature

st = _orvenna._structure

# The full registration order; names of classes and functions not built yet are absent and the
# others keep this relative order.
ORDER = [
    "apply_error", "solve_arrays_fn", "Layer", "Group", "DictProvider", "SpecProvider", "load_program",
    "load_program_file", "load_materials_section", "load_groups_section", "load_structure_section",
    "load_architect_section", "load_named_structures_section", "check_schema_version", "grids_equal",
    "assert_provider_grid", "WeaverProvider", "MaterialDefinition", "LayerConfig", "GroupConfig", "BlockConfig",
    "NamedStructureConfig", "validate_targets", "gate_document", "SolverArrays", "Structure", "Architect",
]


def test_registration_order_and_public_names():
    names = st.__all__
    assert len(ORDER) == 27
    assert names == [n for n in ORDER if n in names]
    assert {"apply_error", "Layer", "Group", "check_schema_version"} <= set(names)
    public = {n for n in vars(st) if not n.startswith("_")}
    assert public == set(names)


def test_module_docstring_and_package_reexport():
    assert "thin-film stack model" in st.__doc__
    import orvenna.structure as structure

    assert structure.__all__ == st.__all__
    assert structure.Layer is st.Layer and structure.apply_error is st.apply_error


# ---- warnings: one helper, labelled or as they stand, stack level 3 ----


def _outer(call):
    return _middle(call)  # the line warnings point to: two frames above the binding's caller


def _middle(call):
    return call()


OUTER_LINE = _outer.__code__.co_firstlineno + 1


def test_warnings_carry_text_category_and_caller_line():
    g = st.Group("A")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        _outer(lambda: g.set_properties({"zzz": 1, "colour": "red"}))
    assert [str(w.message) for w in seen] == [
        "Group: warning: Group.set_properties: ignoring unknown attribute 'colour'.",
        "Group: warning: Group.set_properties: ignoring unknown attribute 'zzz'.",
    ]
    assert all(w.category is UserWarning for w in seen)
    assert {(w.filename, w.lineno) for w in seen} == {(__file__, OUTER_LINE)}


def test_a_warning_filter_that_raises_stops_the_rest():
    g = st.Group("A")
    hooked = []
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^Group: warning: Group.set_properties: ignoring unknown attribute 'a'"):
            g.set_properties({"a": 1, "b": 2, "thick_factor": 3.0})
        hooked.append(1)
    # the change made before emitting stays
    assert g.thick_factor == 3.0


def test_no_texts_touch_no_warnings_machinery(monkeypatch):
    calls = []
    monkeypatch.setattr(warnings, "warn", lambda *a, **k: calls.append(a))
    st.Group("A").set_properties({"thick_factor": 2.0})
    st.Layer(thickness=10.0)
    assert calls == []
    st.Group("A").set_properties({"bogus": 2.0})
    assert len(calls) == 1


# ---- access rules ----


def test_a_warning_hook_reading_the_object_meets_the_exclusive_access():
    g = st.Group("A")
    seen = []

    def hook(message, *args, **kwargs):
        try:
            g.thick_factor
        except RuntimeError as e:
            seen.append(str(e))

    with warnings.catch_warnings():
        warnings.showwarning = hook
        warnings.simplefilter("always")
        g.set_properties({"bogus": 1})
    assert len(seen) == 1


def test_layer_setter_warning_hook_meets_the_exclusive_access():
    layer = st.Layer(thickness=10.0, interface=True, interface_thickness=1.0)
    seen = []

    def hook(message, *args, **kwargs):
        try:
            layer.thickness
        except RuntimeError as e:
            seen.append("refused")

    with warnings.catch_warnings():
        warnings.showwarning = hook
        warnings.simplefilter("always")
        layer.thickness = 0.5  # interface thicker than the layer: a warning while the layer is held
    assert seen == ["refused"] and layer.thickness == 0.5


def test_group_is_bound_to_its_thread_and_layer_is_not():
    g, layer = st.Group("A"), st.Layer(thickness=5.0)
    kind, err = in_thread(lambda: g.thick_factor)
    assert kind == "raised" and type(err).__name__ == "InternalError" and not isinstance(err, Exception)
    assert in_thread(lambda: layer.thickness) == ("ok", 5.0)
    assert in_thread(lambda: st.Group("B").clone_group().group_name) == ("ok", "B")


def test_group_released_on_another_thread_is_reported_unraisable(monkeypatch):
    gc.collect()  # groups of earlier tests held in cycles go here, on their own thread
    reports = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: reports.append(u.exc_type))
    holder = [st.Group("A")]

    def drop():
        holder.clear()
        gc.collect()

    in_thread(drop)
    assert reports == [RuntimeError]


# ---- Python <-> JSON values ----


def through_group_state(**fields):
    """A state's values as the group reader sees them after conversion."""
    return st.Group.from_state({"schema_version": 2, **fields}).get_state()


CONVERT_CASES = [
    # (id, field, Python value, read back)
    ("numpy-float", "thick_factor", np.float64(0.5), 0.5),
    ("numpy-int", "thick_factor", np.int32(7), 7.0),
    ("int-to-float", "n_factor", 3, 3.0),
    ("big-int-as-float", "k_factor", 2**63, float(2**63)),
    ("tuple", "error_mask", (1, 0, 1, 0, 1, 0), [1, 0, 1, 0, 1, 0]),
    ("int32-array", "error_mask", np.array([1, 2, 3, 4, 5, 6], np.int32), [1, 2, 3, 4, 5, 6]),
    ("range", "optimization_mask", range(7), [0, 1, 2, 3, 4, 5, 6]),
]


@pytest.mark.parametrize("field, value, back", [c[1:] for c in CONVERT_CASES], ids=[c[0] for c in CONVERT_CASES])
def test_values_convert_to_json(field, value, back):
    assert through_group_state(**{field: value})[field] == back


REFUSED_CASES = [
    # (id, field, value, message fragment): the reader sees the converted kind
    ("true-is-no-number", "thick_factor", True, "boolean `true`, expected f64"),
    ("numpy-bool", "thick_factor", np.bool_(True), "boolean `true`, expected f64"),
    ("nan-is-null", "thick_factor", float("nan"), "null, expected f64"),
    ("inf-is-null", "thick_factor", float("inf"), "null, expected f64"),
    ("float-stays-float", "n_error_type", 1.0, "floating point `1`"),
    ("bytes-are-ints", "error_mask", b"ab", "invalid length 2"),
    ("array-2d", "error_mask", np.array([[1.0, 2.0], [3.0, np.nan]]), "sequence"),
]


@pytest.mark.parametrize("field, value, fragment", [c[1:] for c in REFUSED_CASES], ids=[c[0] for c in REFUSED_CASES])
def test_converted_kinds_reach_the_reader(field, value, fragment):
    with pytest.raises(ValueError, match="^Group: malformed state") as info:
        through_group_state(**{field: value})
    assert fragment in str(info.value)


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (10**400, ValueError, "cannot convert " + str(10**400) + " to a material param"),
        ({1, 2}, ValueError, "cannot convert {1, 2} to a material param"),
        (object, ValueError, "cannot convert <class 'object'> to a material param"),
        ("\ud800", ValueError, "to a material param"),
        ({1: 2}, TypeError, "str"),
    ],
    ids=["beyond-double", "set", "class", "lone-surrogate", "int-key"],
)
def test_unconvertible_values(value, exc, message):
    with pytest.raises(exc, match=None) as info:
        st.Group.from_state({"schema_version": 2, "colour": value})
    assert message in str(info.value)


class Rows(list):
    pass


SELF_REFERENCING = [
    ("list", lambda c: c.append(c), []),
    ("dict", lambda c: c.__setitem__("self", c), {}),
    ("dict-through-list", lambda c: c.__setitem__("items", [1, {"back": c}]), {}),
    ("list-subclass", lambda c: c.append(c), Rows()),
    ("deque", lambda c: c.append(c), collections.deque()),
    ("deque-through-list", lambda c: c.append([1.0, c]), collections.deque()),
]


@pytest.mark.parametrize("close, c", [r[1:] for r in SELF_REFERENCING], ids=[r[0] for r in SELF_REFERENCING])
def test_self_referencing_container_is_refused(close, c):
    """A container that holds itself, whatever sequence it is, is refused before anything is built (the kind
    named is dict, list or tuple for those and their subclasses, else the type's name)."""
    close(c)
    kind = next((k.__name__ for k in (dict, list, tuple) if isinstance(c, k)), type(c).__name__)
    expected = f"self-referencing {kind}: a value that contains itself cannot be converted to JSON"
    for convert in (
        lambda: st.Group.from_state({"schema_version": 2, "x": c}),
        lambda: st.Layer().set_properties({"x": c}),
        lambda: st.apply_error(1.0, 0, {"x": c}),
        lambda: st.load_materials_section([{"name": "a", "model": "Konstant", "params": c}], np.ones(2)),
    ):
        with pytest.raises(ValueError) as info:
            convert()
        assert str(info.value) == expected


class SwapsKeys:
    """A number whose conversion drops the first key of the dict it sits in and adds another, so that the dict
    keeps its size."""

    def __init__(self, d):
        self.d = d

    def __float__(self):
        del self.d["a"]
        self.d["q"] = 3.0
        return 0.5


class AddsKey(SwapsKeys):
    def __float__(self):
        self.d["later"] = 1.0
        return 0.5


def test_a_dict_changed_by_the_conversion_of_its_values():
    """A dict is read as it stood when its walk began, never as a mixture of its states (it held "a" or "q",
    never both); one whose size changed meanwhile ends the call with the internal error."""
    params = {"a": 1.0, "m": None, "z": 2.0}
    params["m"] = SwapsKeys(params)
    provider = st.DictProvider({"H": {"model": "Konstant", "params": params}})
    assert provider.export_entry("H")["params"] == {"a": 1.0, "m": 0.5, "z": 2.0}
    grown = {"a": 1.0}
    grown["m"] = AddsKey(grown)
    with pytest.raises(BaseException) as info:
        st.DictProvider({"H": {"model": "Konstant", "params": grown}})
    assert type(info.value).__name__ == "InternalError" and not isinstance(info.value, Exception)


def shared_chain(links, leaf):
    """`links` dicts, each referring to the next twice: 2**links - 1 dicts once expanded."""
    d = leaf
    for _ in range(links):
        d = {"material_a": d, "material_b": d}
    return d


@pytest.mark.parametrize(
    "links, leaf",
    [(24, {"model": "Konstant", "params": {"n": 1.5}}), (40, 1.0)],
    ids=["24-material-specs", "40-links"],
)
def test_conversion_of_shared_containers_is_bounded(links, leaf):
    """Shared dicts count once per reference: the expansion is refused before it is built."""
    value = shared_chain(links, leaf)
    with pytest.raises(ValueError) as info:
        st.Group.from_state({"schema_version": 2, "x": value})
    assert str(info.value).startswith("value too large: ")
    assert str(info.value).endswith("beyond the limit of 16777216 nodes for a value converted to JSON")


def test_shared_containers_within_the_budget_convert():
    row = {"n": 1.5, "k": [0.0, 0.1]}
    layers = [row] * 1000  # one dict referred to 1000 times: 4000 nodes
    state = st.Group.from_state({"schema_version": 2, "x": layers, "y": shared_chain(10, 1.0)})
    assert isinstance(state, st.Group)


def test_a_long_sequence_counts_by_its_length():
    with pytest.raises(ValueError, match=r"^value too large: at least \d+ nodes, beyond the limit of 16777216 nodes"):
        st.apply_error(1.0, 0, {"x": range(20_000_000)})


class Table:
    """A sequence by __getitem__ and __len__ alone, read through its iteration."""

    def __init__(self, rows):
        self.rows = rows

    def __len__(self):
        return len(self.rows)

    def __getitem__(self, i):
        return self.rows[i]


def wide_row():
    return [1.0] * 1000


# 20,000 references to one row of 1,000 floats: 20,020,001 nodes once expanded, in every sequence the
# conversion reads. Shared rows (and arrays whose elements are never written) keep the test small.
BEYOND_THE_BUDGET = {
    "list": lambda: [wide_row()] * 20_000,
    "list-subclass": lambda: Rows([wide_row()] * 20_000),
    "tuple": lambda: (wide_row(),) * 20_000,
    "deque": lambda: collections.deque([wide_row()] * 20_000),
    "sequence": lambda: Table([wide_row()] * 20_000),
    "rows-in-a-deque": lambda: [collections.deque(wide_row())] * 20_000,
    "object-array": lambda: np.array([None] * 19_999 + [wide_row()], dtype=object)[[-1] * 20_000],
    "float-array": lambda: np.broadcast_to(np.zeros(1), (20_000, 1000)),
    "bool-array-3d": lambda: np.broadcast_to(np.zeros(1, bool), (20, 1000, 1000)),
    "memoryview": lambda: memoryview(np.zeros((20_000, 1000), np.int8)),
}


@pytest.mark.parametrize("make", BEYOND_THE_BUDGET.values(), ids=BEYOND_THE_BUDGET.keys())
def test_the_budget_counts_the_items_of_every_sequence(make):
    """A value of 20 million nodes is refused whichever sequences hold its rows, not only when they are
    exact lists: the count reads every sequence the conversion reads, and an array of real numbers counts
    its rows and elements from its shape."""
    with pytest.raises(ValueError) as info:
        st.apply_error(1.0, 0, {"x": make()})
    assert str(info.value) == ("value too large: at least 16777217 nodes, beyond the limit of 16777216 nodes for "
                               "a value converted to JSON")


class Grows:
    """A number whose conversion grows the containers read after it: the list, the list subclass, the deque
    and the dict of `later`, which the count has already taken."""

    def __init__(self, later):
        self.later = later

    def __float__(self):
        for c in self.later.values():
            if isinstance(c, dict):
                c["added"] = 1.0
            else:
                c.extend([9.0] * 100)
        return 0.5


def test_the_conversion_reads_what_the_count_took():
    """Containers are converted from the items the count took, not taken again: a number's own code run
    between the two (or a signal handler run by a poll) that grows a container read later changes nothing
    converted, so the budget's count is the count of what is built."""
    later = {"list": [1.0, 2.0], "rows": Rows([1.0, 2.0]), "deque": collections.deque([1.0, 2.0]),
             "dict": {"k": 1.0}}
    value = {"a": Grows(later), "b": later}
    provider = st.DictProvider({"H": {"model": "Konstant", "params": value}})
    read = provider.export_entry("H")["params"]
    assert read == {"a": 0.5, "b": {"deque": [1.0, 2.0], "dict": {"k": 1.0}, "list": [1.0, 2.0],
                                    "rows": [1.0, 2.0]}}
    assert len(later["list"]) == 102 and "added" in later["dict"]


def through_json(value):
    """`value` after its conversion to the core's JSON values, as a provider gives its parameters back."""
    provider = st.DictProvider({"H": {"model": "Konstant", "params": {"x": value}}})
    return provider.export_entry("H")["params"]["x"]


class EmptiesItsList:
    """A number whose conversion replaces the items of the list that holds it."""

    def __init__(self):
        self.holder = []

    def __float__(self):
        self.holder[:] = ["x"]
        return 0.5


@pytest.mark.parametrize("kind", [list, Rows], ids=["list", "list-subclass"])
def test_a_list_changed_by_the_conversion_of_its_own_item_converts_as_counted(kind):
    """A list (or list subclass) whose first item's conversion replaces the list's items converts to the items
    the count took: the conversion reads them, not the list as it then stands (one item, a str)."""
    item = EmptiesItsList()
    row = kind([item, 1.0, 2.0])
    item.holder = row
    assert through_json([row, [3.0]]) == [[0.5, 1.0, 2.0], [3.0]]
    assert row == ["x"]


def same_bits(a, b):
    """Equal nested values of the same types, floats compared by their bits (NaN never reaches here: the
    conversion makes it None)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same_bits(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    return a == b


def table_of(dtype):
    """A (6, 4) table of `dtype`, in its byte order, holding its extreme and special values."""
    dtype = np.dtype(dtype)
    rng = np.random.default_rng(5)
    if dtype.kind == "f":
        info = np.finfo(dtype)
        special = [0.0, -0.0, np.nan, np.inf, -np.inf, info.max, -info.max, info.tiny, info.smallest_subnormal,
                   -info.smallest_subnormal, 1 / 3, 65504.0]
        values = np.concatenate([np.array(special, dtype=dtype), rng.normal(0, 1e3, 12).astype(dtype)])
    elif dtype.kind in "iu":
        info = np.iinfo(dtype)
        special = np.array([info.min, info.max, 0, 1, info.max - 1, info.min + 1], dtype=dtype)
        drawn = rng.integers(info.min, info.max, 18, dtype=dtype.newbyteorder("="), endpoint=True)
        values = np.concatenate([special, drawn.astype(dtype)])
    else:  # bool, with bytes other than 0 and 1 among them
        return np.array([0, 1, 2, 255] * 6, dtype=np.uint8).view(bool).reshape(6, 4)
    # np.concatenate gives the native byte order whatever its inputs': the
    # table is made of `dtype` again.
    return values.astype(dtype).reshape(6, 4)


LAYOUTS = {
    "c": lambda t: t,
    "fortran": np.asfortranarray,
    "reversed": lambda t: t[::-1, ::-1],
    "every-other-row": lambda t: t[::2],
    "columns": lambda t: t[:, 1:3],
    "1-d": lambda t: t.ravel(),
    "strided-1-d": lambda t: t.ravel()[::-3],
    "3-d": lambda t: t.reshape(2, 3, 4).transpose(2, 0, 1),
    "no-rows": lambda t: t[:0],
    "empty-rows": lambda t: t[:, :0],
    "scalar": lambda t: t[1, 2],  # a NumPy scalar, of the native byte order whatever the array's
}
DTYPES = ["f8", "f4", "f2", "g", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "?", ">f8", ">f2", ">i8", ">u4",
          "<f4"]


@pytest.mark.parametrize("dtype", DTYPES)
def test_an_array_of_real_numbers_converts_as_its_tolist(dtype):
    """A NumPy array of bools, integers or floating-point numbers of any byte order and any layout (strided,
    reversed, Fortran, n-d, empty) and its elements convert to what the same array's tolist() converts to, bit for
    bit: integers stay integers (an unsigned one beyond 2**63 - 1 becomes the nearest float, as the Python
    int does), floats become doubles (NaN and infinities None, -0.0 and subnormals kept), bools stay bools.
    A memoryview of the array, of any number of dimensions, converts the same."""
    table = table_of(dtype)
    for name, layout in LAYOUTS.items():
        a = layout(table)
        if isinstance(a, np.ndarray):
            assert a.dtype == np.dtype(dtype) and (a.dtype.byteorder == ">") == dtype.startswith(">"), name
        expected = through_json(a.tolist())
        assert same_bits(through_json(a), expected), name
        if a.ndim:
            assert same_bits(through_json(memoryview(a)), expected), name


def test_arrays_of_other_kinds_keep_their_reading():
    """Arrays of other kinds are read element by element as before: objects as what they hold, complex
    numbers through their float conversion (the real part, with NumPy's warning), datetimes refused."""
    objects = np.array([[1.5, "x"], [None, [2, 3]]], dtype=object)
    assert through_json(objects) == [[1.5, "x"], [None, [2, 3]]]
    with pytest.warns(np.exceptions.ComplexWarning):
        assert through_json(np.array([[1.5 + 2j, -1j]])) == [[1.5, -0.0]]
    datetime = np.array([1], "M8[s]")
    refusal = f"material 'H', params['x'][0]: cannot convert {datetime[0]!r} to a material param"
    with pytest.raises(ValueError, match=f"^{re.escape(refusal)}$"):
        through_json(datetime)


def test_deep_but_finite_nesting_converts():
    deep = []
    for _ in range(100):
        deep = [deep]
    st.Group.from_state({"schema_version": 2, "x": deep})


def test_returned_dicts_have_sorted_keys_and_survive_json():
    state = st.Group("Z").get_state()
    assert list(state) == sorted(state)
    assert json.loads(json.dumps(state)) == state


# ---- the version gate ----

GATE_CASES = [
    # (id, state, message or None)
    ("v2", {"schema_version": 2}, None),
    ("v1", {"schema_version": 1}, None),
    ("true-is-1", {"schema_version": True}, None),
    ("numpy-int", {"schema_version": np.int64(2)}, None),
    ("stale", {"schema_version": 0}, "Layer: schema_version 0 unsupported (this code reads up to 2); refusing a stale state."),
    ("newer", {"schema_version": 7}, "Layer: schema_version 7 unsupported (this code reads up to 2); refusing a state "
     "written by a newer build - upgrade orvenna to read it."),
    ("empty", {}, "Layer: missing schema_version tag (malformed state)."),
    ("none", {"schema_version": None}, "Layer: missing schema_version tag (malformed state)."),
    ("string", {"schema_version": "2"}, "Layer: schema_version must be an integer."),
    ("float", {"schema_version": 2.0}, "Layer: schema_version must be an integer."),
    ("negative", {"schema_version": -1}, "Layer: schema_version must be an integer."),
    ("beyond-32-bits", {"schema_version": 2**32}, "Layer: schema_version must be an integer."),
]


@pytest.mark.parametrize("state, message", [c[1:] for c in GATE_CASES], ids=[c[0] for c in GATE_CASES])
def test_check_schema_version(state, message):
    if message is None:
        assert st.check_schema_version(state, "Layer") is None
    else:
        with pytest.raises(ValueError) as info:
            st.check_schema_version(state, "Layer")
        assert str(info.value) == message


def test_check_schema_version_arguments():
    class Missing(dict):
        def __missing__(self, key):
            return 2

    with pytest.raises(ValueError, match="^: missing schema_version tag"):
        st.check_schema_version(Missing(), "")
    with pytest.raises(TypeError, match="state"):
        st.check_schema_version([("schema_version", 2)], "Layer")
    with pytest.raises(TypeError, match="what"):
        st.check_schema_version({"schema_version": 2}, 3)


STATE_GATE_CASES = [
    # the gate inside the readers: a float or a boolean is a missing tag, not a bad integer
    ("float", 2.0, "{}: missing schema_version tag (malformed state)."),
    ("bool", True, "{}: missing schema_version tag (malformed state)."),
    ("string", "2", "{}: missing schema_version tag (malformed state)."),
    ("negative", -1, "{}: missing schema_version tag (malformed state)."),
    ("stale", 0, "{}: schema_version 0 unsupported (this code reads up to 2); refusing a stale state."),
    ("newer", 3, "{}: schema_version 3 unsupported (this code reads up to 2); refusing a state written by a newer "
     "build - upgrade orvenna to read it."),
]


@pytest.mark.parametrize("version, message", [c[1:] for c in STATE_GATE_CASES], ids=[c[0] for c in STATE_GATE_CASES])
@pytest.mark.parametrize("cls, label", [(st.Group, "Group"), (st.Layer, "Layer")], ids=["group", "layer"])
def test_state_readers_gate_the_version(cls, label, version, message):
    with pytest.raises(ValueError) as info:
        cls.from_state({"schema_version": version})
    assert str(info.value) == message.format(label)


def test_state_gate_reads_the_low_32_bits():
    assert st.Group.from_state({"schema_version": 2**32 + 2}).group_name == "default"


# ---- docstrings begin with the text signature ----

# Names, order and defaults of the signatures (the stub test checks that every
# parameter and return carries a type).
SIGNATURES = {
    "apply_error": "apply_error(value, error_type, params, seed=None)",
    "check_schema_version": "check_schema_version(state, what)",
    "solve_arrays_fn": "solve_arrays_fn(sa, wavelengths, angles, requested, radians=False, coherence_mode=0)",
    "grids_equal": "grids_equal(a, b)",
    "assert_provider_grid": "assert_provider_grid(grid, wavelengths, what)",
    "load_program": "load_program(text, wavelengths, prefix=None)",
    "load_program_file": "load_program_file(path, wavelengths, prefix=None)",
    "load_materials_section": "load_materials_section(items, wavelengths, prefix=None)",
    "load_groups_section": "load_groups_section(items, prefix=None)",
    "load_structure_section": "load_structure_section(payload, materials, library_groups, prefix=None)",
    "load_named_structures_section": "load_named_structures_section(items, materials, library_groups, prefix=None)",
    "load_architect_section": "load_architect_section(payload, structures, prefix=None)",
    "Architect.add_structure": "add_structure($self, structure, inverted=False, repeat=1, label='', kind=0)",
    "Architect.from_state": "from_state(state, materials=None)",
    "LayerConfig.__init__": "__init__($self, d)",
    "Structure.error_inputs": "error_inputs($self, rng=None)",
    "Structure.from_state": "from_state(state, materials=None)",
    "validate_targets": "validate_targets(request_json)",
    "gate_document": "gate_document(request_json)",
    "Group.__init__": "__init__($self, group_name, thick_factor=1.0, thick_summand=0.0, n_factor=1.0, k_factor=1.0, "
                      "inh_delta_summand=0.0, roughness_summand=0.0, interface_summand=0.0)",
    "Group.nk_error": "nk_error($self, nk_value, seed=None)",
    "Group.from_state": "from_state(state)",
    "Layer.set_properties": "set_properties($self, props)",
    "Layer.from_state": "from_state(state)",
}


def test_every_function_and_method_starts_with_its_signature():
    for name in st.__all__:
        obj = getattr(st, name)
        if not isinstance(obj, type):
            first = obj.__doc__.split("\n")[0]
            assert untyped_signature(first) == SIGNATURES[name]
            continue
        assert obj.__doc__.startswith(f"{name}(")
        for attr, value in vars(obj).items():
            if type(value).__name__ not in ("nb_func", "nb_method"):
                continue
            first = value.__doc__.split("\n")[0]
            assert first.startswith(f"{attr}("), (name, attr)
            if f"{name}.{attr}" in SIGNATURES:
                assert untyped_signature(first) == SIGNATURES[f"{name}.{attr}"]


def _members():
    for name in st.__all__:
        obj = getattr(st, name)
        yield name, obj
        if isinstance(obj, type):
            for attr, value in vars(obj).items():
                if type(value).__name__ in ("nb_func", "nb_method") or isinstance(value, property):
                    yield f"{name}.{attr}", value


def test_every_class_function_method_and_property_says_what_it_does():
    # A function's docstring is its text signature, a blank line, then the text;
    # a class's is its constructor signature, then the text; a property's is the text.
    undocumented = []
    for qualname, obj in _members():
        doc = obj.__doc__ or ""
        text = doc if isinstance(obj, property) else doc.partition("\n\n")[2]
        if not text.strip():
            undocumented.append(qualname)
    assert undocumented == []
