"""The `Structure` class: list editing, shared groups and cores, the carried
provider, baking, optimisation entries and saved states."""

import gc
import os
import subprocess
import sys
import textwrap
import weakref

import numpy as np
import pytest

from orvenna import _structure as st
from other_thread import in_thread

WL = np.array([400.0, 500.0, 600.0])
KONST = {"model": "Konstant", "params": {"n": 1.5, "k": 0.01}}


def L(material="A", thickness=100.0, **kw):
    return st.Layer(thickness, material, **kw)


def abc():
    return st.Structure([L("A"), L("B"), L("C")])


def names(s):
    return [layer.material for layer in s]


# ---- list editing ----

def test_empty_structure():
    s = st.Structure()
    assert len(s) == 0 and s.layer_list == [] and s.group_dict == {} and s.materials is None
    assert s.validate() == ["Structure contains no layers."]
    with pytest.raises(ValueError, match="^No material provider set.$"):
        s.solver_inputs()


def test_indexing():
    s = abc()
    assert s[-1].material == "C" and s[0].material == "A"
    for bad in (3, -4):
        with pytest.raises(ValueError, match="^layer index out of range$"):
            s[bad]
    with pytest.raises(TypeError):
        s[0:1]


@pytest.mark.parametrize("index, expected", [
    (-1, ["A", "B", "X", "C"]), (100, ["A", "B", "C", "X"]), (-100, ["X", "A", "B", "C"]), (1, ["A", "X", "B", "C"]),
], ids=["before-last", "appends", "prepends", "middle"])
def test_insert_layer(index, expected):
    s = abc()
    s.insert_layer(index, L("X"))
    assert names(s) == expected


def test_remove_and_replace():
    s = abc()
    for i, message in ((5, "remove_layer: index 5 out of bounds (3 layers)"),
                       (-4, "remove_layer: index -4 out of bounds (3 layers)")):
        with pytest.raises(IndexError) as e:
            s.remove_layer(i)
        assert str(e.value) == message
    with pytest.raises(IndexError, match=r"^replace_layer: index 3 out of bounds \(3 layers\)$"):
        s.replace_layer(3, L("X"))
    with pytest.raises(TypeError):
        s.replace_layer(0, "X")
    assert s.remove_layer(-1).material == "C"
    s.replace_layer(0, L("X"))
    assert names(s) == ["X", "B"]


def test_layers_are_copied_in_and_out():
    lay = L("A")
    s = st.Structure()
    s.append_layer(lay)
    lay.thickness = 5.0
    s[0].thickness = 7.0
    assert s[0].thickness == 100.0
    it = iter(s)
    s.append_layer(L("B"))
    assert [x.material for x in it] == ["A"]


# ---- groups, cores and the provider ----

def test_groups_are_shared_and_copies_are_not():
    g = st.Group("A")
    s = st.Structure([L("A")], {"A": g})
    g.thick_factor = 2.0
    assert s.group_dict["A"].thick_factor == 2.0
    s.group_dict["A"].thick_factor = 3.0
    assert g.thick_factor == 3.0
    copy = s.get_group_for_material("A")
    copy.thick_factor = 9.0
    assert g.thick_factor == 3.0
    default = s.get_group_for_material("Z")
    assert default.group_name == "_default_" and default.optimization_mask == [1] * 7


def test_clone_shares_groups_not_layers():
    g = st.Group("A")
    s = st.Structure([L("A"), L("B")], {"A": g})
    t = s.clone()
    t.remove_layer(0)
    assert len(s) == 2 and s.core_id() != t.core_id()
    t.set_optimization_mask("A", [0, 1, 1, 1, 1, 1, 1])
    assert s.group_dict["A"].optimization_mask[0] == 0
    assert s.optimization_entries() == [1]


def test_set_optimization_mask_checks_in_order():
    s = st.Structure([L("A")], {"A": st.Group("A")})
    for mask, message in (([1, 1, 1], "optimization_mask must have 7 entries."),
                          ([1, 1, 1, 1, 1, 1, 2], "set_optimization_mask: mask must be 7 binary entries (see OptMask).")):
        with pytest.raises(ValueError) as e:
            s.set_optimization_mask("nope", mask)
        assert str(e.value) == message
    with pytest.raises(ValueError, match=r"^set_optimization_mask: unknown group 'nope'\.$"):
        s.set_optimization_mask("nope", [1] * 7)
    with pytest.raises(TypeError):
        s.set_optimization_mask("A", "1111111")


def test_materials_property_warns_on_a_different_provider():
    a, b = st.DictProvider({}), st.DictProvider({})
    s = st.Structure([L("A")], {}, a)
    s.materials = a
    with pytest.warns(UserWarning) as record:
        s.materials = b
    assert [str(w.message) for w in record] == [
        "Orvenna_Structure: warning: overwriting the material provider; same names may now resolve differently."]
    assert s.materials is b
    s.set_materials_silent(a)
    assert s.materials is a


def test_replace_material_and_total_sub_layers():
    s = st.Structure([L("A"), L("B", inhomogen=True, inh_delta=0.1), L("A", interface=True)],
                     {"A": st.Group("A")})
    assert s.replace_material("Z", "Y") == 0
    assert s.replace_material("A", "Q") == 2
    assert "A" in s.group_dict and "Q" not in s.group_dict
    # Without a provider: 1 + 11 + (1 + 1 interface row).
    assert s.total_sub_layers() == 14


def test_structure_is_bound_to_its_thread():
    s = abc()
    kind, exc = in_thread(lambda: len(s))
    assert kind == "raised" and not isinstance(exc, Exception)



# ---- cyclic garbage collection of the carried provider ----

class Holder:
    """A plain provider object that can refer back to what carries it."""


def cycle_via_set_silent(p):
    s = st.Structure([L("a")])
    s.set_materials_silent(p)
    p.back = s


def cycle_via_setter(p):
    s = st.Structure([L("a")])
    s.materials = p
    p.back = s


def cycle_via_constructor(p):
    p.back = st.Structure([L("a")], None, p)


def cycle_via_from_state(p):
    p.back = st.Structure.from_state(st.Structure([L("a")]).get_state(), p)


def cycle_via_clone(p):
    p.back = st.Structure([L("a")], None, p).clone()


def cycle_via_architect_setter(p):
    a = st.Architect()
    a.materials = p
    p.back = a


def cycle_via_architect_constructor(p):
    p.back = st.Architect(p)


def cycle_via_architect_from_state(p):
    p.back = st.Architect.from_state(st.Architect().get_state(), p)


def cycle_via_architect_structure(p):
    a = st.Architect(p)
    s = st.Structure([L("a", layer_type=0)])
    a.add_structure(s)
    p.back = [a, s]


def cycle_of_a_structure_with_itself(p):
    s = st.Structure([L("a")])
    s.set_materials_silent(s)
    p.back = s
    s.set_materials_silent([s, p])


CYCLES = [cycle_via_set_silent, cycle_via_setter, cycle_via_constructor, cycle_via_from_state, cycle_via_clone,
          cycle_via_architect_setter, cycle_via_architect_constructor, cycle_via_architect_from_state,
          cycle_via_architect_structure, cycle_of_a_structure_with_itself]


@pytest.mark.parametrize("make_cycle", CYCLES, ids=[f.__name__.removeprefix("cycle_") for f in CYCLES])
def test_provider_cycle_is_collected(make_cycle):
    p = Holder()
    make_cycle(p)
    alive = weakref.ref(p)
    del p
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("make", [lambda p: st.Structure([L("a")], None, p), lambda p: st.Architect(p)],
                         ids=["structure", "architect"])
def test_collector_sees_the_carried_provider(make):
    p = Holder()
    obj = make(p)
    assert gc.is_tracked(obj)
    assert any(r is p for r in gc.get_referents(obj))
    assert make(None).materials is None


def test_provider_cycles_leave_no_leaked_instances_at_exit():
    """nanobind lists the instances still alive when the interpreter ends."""
    script = textwrap.dedent("""
        import gc
        from orvenna import _structure as st
        class P: pass
        for _ in range(3):
            s = st.Structure([st.Layer(0, "a")]); p = P(); p.s = s; s.set_materials_silent(p)
            a = st.Architect(); q = P(); q.a = a; a.materials = q; a.add_structure(s)
            del s, p, a, q
        gc.collect()
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=os.environ.copy())
    assert done.returncode == 0, done.stderr
    assert "leaked" not in done.stderr


# ---- baking ----

def test_bake_films():
    g = st.Group("A", thick_factor=2.0, thick_summand=-300.0, roughness_summand=1.0, interface_summand=0.5,
                 inh_delta_summand=0.1)
    s = st.Structure([L("A", roughness=1.0), L("B")], {"A": g})
    assert s.bake_films() == 1
    a = s[0]
    assert (a.thickness, a.roughness, a.interface_thickness, a.inh_delta) == (0.0, 2.0, 0.5, 0.2)
    assert (g.thick_factor, g.thick_summand, g.roughness_summand) == (1.0, 0.0, 0.0)
    scaled = st.Structure([L("A")], {"A": st.Group("GA", k_factor=1.5)})
    with pytest.raises(ValueError) as e:
        scaled.bake_films()
    assert str(e.value) == "bake_films: group 'GA' has n/k scaling (1, 1.5); run bake_materials() first."
    assert st.Structure().bake_films() == 0


def test_bake_materials_tabulates_scaled_curves_under_new_names():
    ga = st.Group("A", n_factor=2.0, k_factor=0.5)
    gb = st.Group("B", n_factor=1.5)
    provider = st.DictProvider({"A": KONST, "B": KONST, "A_table": KONST}, WL)
    s = st.Structure([L("B"), L("A"), L("A")], {"A": ga, "B": gb}, provider)
    before = s.solver_inputs().indices
    renamed, baked = s.bake_materials(WL)
    assert renamed == {"A": "A_table2", "B": "B_table"}
    assert names(s) == ["B_table", "A_table2", "A_table2"]
    assert set(s.group_dict) == {"A_table2", "B_table"}
    assert ga.group_name == "A_table2" and ga.nk_factor == 1 + 1j
    np.testing.assert_array_equal(baked.get_nk("A_table2", WL), np.full(3, 3.0 + 0.005j))
    np.testing.assert_array_equal(baked.grid, WL)
    assert baked.export_entry("B_table") == {"model": "Table", "params": {
        "k_data": [[400.0, 500.0, 600.0], [0.01, 0.01, 0.01]], "n_data": [[400.0, 500.0, 600.0], [2.25, 2.25, 2.25]]}}
    # The baked materials give the rows the groups gave before.
    s.set_materials_silent(baked)
    np.testing.assert_array_equal(s.solver_inputs().indices, before)
    with pytest.raises(ValueError, match=r"^bake_materials: wavelengths must be non-empty\.$"):
        s.bake_materials(np.array([]))
    with pytest.raises(ValueError, match=r"^bake_materials: no material provider set\.$"):
        st.Structure([L("A")]).bake_materials(WL)


def test_bake_materials_name_sequence():
    provider = st.DictProvider({"MyTABLE": KONST, "Xtable007": KONST, "123": KONST}, WL)
    groups = {n: st.Group(n, n_factor=2.0) for n in ("MyTABLE", "Xtable007", "123")}
    s = st.Structure([L("MyTABLE"), L("Xtable007"), L("123")], groups, provider)
    assert s.bake_materials(WL)[0] == {"123": "123_table", "MyTABLE": "Mytable2", "Xtable007": "Xtable8"}


# ---- saved states ----

def test_state_round_trip():
    g = st.Group("A", thick_factor=1.1)
    s = st.Structure([L("A"), L("B", rough_type=2, roughness=1.0)], {"A": g, "A2": g})
    state = s.get_state()
    assert list(state) == ["groups", "layers", "schema_version"] and state["schema_version"] == 2
    p = st.DictProvider({})
    t = st.Structure.from_state(state, p)
    assert t.materials is p and t.get_state() == state
    # One record under two keys is written twice and read back as two.
    t.group_dict["A"].thick_factor = 5.0
    assert t.group_dict["A2"].thick_factor == 1.1
    assert st.Structure.from_state({"schema_version": 2}).layer_list == []
    assert st.Structure.from_state({"schema_version": 1, "groups": []}).group_dict == {}
    assert st.Structure.from_state({"schema_version": 1, "groups": None}).group_dict == {}
    # Groups in any other form would be lost silently.
    for groups, found in (([st.Group("H").get_state()], "sequence"), ("H", 'string "H"')):
        with pytest.raises(ValueError) as info:
            st.Structure.from_state({"schema_version": 1, "groups": groups})
        assert str(info.value) == f"Orvenna_Structure: malformed groups (invalid type: {found}, expected a map)"


@pytest.mark.parametrize("state, message", [
    ({"schema_version": 2, "layers": None},
     "Orvenna_Structure: malformed layers (invalid type: null, expected a sequence)"),
    ({}, "Orvenna_Structure: missing schema_version tag (malformed state)."),
    ({"schema_version": 3}, "Orvenna_Structure: schema_version 3 unsupported (this code reads up to 2); refusing a "
                            "state written by a newer build - upgrade orvenna to read it."),
], ids=["layers-null", "no-version", "newer"])
def test_state_errors(state, message):
    with pytest.raises(ValueError) as e:
        st.Structure.from_state(state)
    assert str(e.value) == message


def test_state_second_layer_without_thickness():
    state = abc().get_state()
    del state["layers"][1]["thickness"]
    with pytest.raises(ValueError) as e:
        st.Structure.from_state(state)
    assert str(e.value) == "Orvenna_Structure: malformed layers (Layer: 'thickness' missing/non-numeric)"
    with pytest.raises(TypeError):
        st.Structure.from_state([])
