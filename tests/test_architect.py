"""The Architect class: chains of blocks over shared Structure cores, global
indices, edits seen by every holder, validation, solving, baking and saved
states."""

import warnings

import numpy as np
import pytest

from orvenna import _smatrix as sm
from orvenna import _structure as st
from thin_film_reference import characteristic_matrix_rt

WL = np.linspace(450.0, 750.0, 31)
MATERIALS = {"Air": {"model": "Konstant", "params": {"n": 1.0}},
             "Glass": {"model": "Konstant", "params": {"n": 1.52}},
             "H": {"model": "Konstant", "params": {"n": 2.3}},
             "L": {"model": "Konstant", "params": {"n": 1.46}}}


def film(material, thickness=100.0, layer_type=1):
    return st.Layer(thickness, material, layer_type=layer_type)


def thicknesses(a):
    return [a.get_layer_at_global(g).thickness for g in range(a.global_layer_count())]


@pytest.fixture
def abc():
    """One structure A B C used twice: forward, then inverted twice."""
    s = st.Structure([film("L", 10.0), film("H", 20.0), film("L", 30.0)])
    a = st.Architect()
    a.add_structure(s)
    a.add_structure(s, inverted=True, repeat=2)
    return a, s


def test_global_indices_follow_blocks_repeats_and_inversion(abc):
    a, s = abc
    assert len(a) == 2 and a.global_layer_count() == 9
    assert thicknesses(a) == [10, 20, 30, 30, 20, 10, 30, 20, 10]
    assert a.map_global_index_to_layer(4) == (1, 1)
    assert a.map_global_index_to_layer(3) == (1, 2)
    assert len(a.unique_structures()) == 1
    assert a.blocks_info()[0][0] == a.blocks_info()[1][0] == s.core_id() == a.block_core_id(1)
    with pytest.raises(ValueError, match=r"^Global index 9 out of bounds \(total logical layers: 9\)$"):
        a.get_layer_at_global(9)
    with pytest.raises(OverflowError):
        a.get_layer_at_global(-1)
    with pytest.raises(TypeError):
        a.get_layer_at_global(1.0)


def test_edits_through_any_holder_are_seen_by_all(abc):
    a, s = abc
    a.insert_layer_at_global(3, film("H", 5.0))  # local index 2 of the shared structure
    assert [l.thickness for l in s] == [10, 20, 5, 30]
    assert a.global_layer_count() == 12  # 4 layers x (1 + 2) repetitions
    s.append_layer(film("L", 1.0))
    assert a.global_layer_count() == 15
    a.remove_layer_at_global(4)
    assert [l.thickness for l in s] == [10, 20, 5, 30]
    a.duplicate_layer_at_global(0)
    a.split_layer_at_global(1, 0.25)
    assert [l.thickness for l in s] == [10, 2.5, 7.5, 20, 5, 30]
    # A copy handed out does not change the architect.
    copy = a.get_layer_at_global(0)
    copy.thickness = 99.0
    assert s[0].thickness == 10


def test_split_in_an_inverted_block():
    s = st.Structure([film("L", 100.0), film("H", 50.0)])
    a = st.Architect()
    a.add_structure(s, inverted=True)
    a.split_layer_at_global(1, split_ratio=0.25)
    # In logical order the second part of the split comes first.
    assert thicknesses(a) == [50, 75, 25]


def test_clone_structure_detaches_the_block_but_keeps_group_records():
    g = st.Group("H")
    s = st.Structure([film("H")], {"H": g})
    a = st.Architect()
    a.add_structure(s)
    a.add_structure(s)
    a.clone_structure(1)
    assert a.block_core_id(0) == s.core_id() != a.block_core_id(1)
    a.insert_layer_at_global(1, film("L"))
    assert len(s) == 1 and a.global_layer_count() == 3
    a.set_optimization_mask("H", [0, 1, 1, 1, 1, 1, 1])
    assert g.optimization_mask[0] == 0
    with pytest.raises(ValueError, match="^Block index out of range$"):
        a.clone_structure(2)


def test_add_structure_arguments_and_provider():
    a = st.Architect()
    s = st.Structure([film("H")])
    with pytest.raises(ValueError, match=r"^repeat_count must be >= 1$"):
        a.add_structure(s, repeat=0)
    with pytest.raises(ValueError, match=r"^BlockKind: invalid discriminant 2 \(valid: 0, 1\)\.$"):
        a.add_structure(s, repeat=0, kind=2)
    with pytest.raises(OverflowError):
        a.add_structure(s, repeat=-1)
    with pytest.raises(OverflowError):
        a.add_structure(s, kind=2**31)
    with pytest.raises(TypeError):
        a.add_structure(s, inverted=1)
    assert len(a) == 0
    provider = st.SpecProvider(MATERIALS, WL)
    carried = st.Architect(provider)
    carried.add_structure(s)
    assert s.materials is provider
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        carried.materials = provider
        carried.materials = st.SpecProvider(MATERIALS, WL)
    assert [str(w.message) for w in caught] == [
        "Orvenna_Architect: warning: overwriting the material provider; same names may now resolve differently."]
    # None is carried as an object like any other, as for a Structure.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        carried.materials = None
    assert carried.materials is None and len(caught) == 1


def test_prune_thin_layers_keeps_the_half_spaces():
    s = st.Structure([film("Air", 0.0, 0), film("H", 0.0005), film("L", 0.0), film("H", 50.0),
                      film("Glass", 0.0, 2)])
    a = st.Architect()
    for _ in range(3):
        a.add_structure(s)
    assert a.prune_thin_layers() == 2
    assert [l.material for l in s] == ["Air", "H", "Glass"]
    assert a.prune_thin_layers(float("nan")) == 1
    assert [l.material for l in s] == ["Air", "Glass"]


def test_validation_and_solving_the_chain():
    a = st.Architect()
    assert a.validate() == ["Orvenna_Architect chain is empty."]
    with pytest.raises(ValueError, match="^No material provider set.$"):
        a.map_solver_index_to_layer(0)
    # End blocks of film rows only pass the STACK checks, as loaded programs do.
    entrance = st.Structure([film("Air", 0.0), film("H", 60.0)])
    pair = st.Structure([film("L", 94.0), film("H", 60.0)])
    exit_ = st.Structure([film("L", 94.0), film("Glass", 0.0)])
    a.materials = st.SpecProvider(MATERIALS, WL)
    a.add_structure(entrance)
    a.add_structure(pair, repeat=3, kind=1)
    a.add_structure(exit_)
    assert a.validate() == []
    sa = a.solver_inputs()
    assert a.total_sub_layers() == sa.n_rows == 10
    n = np.array([1.0, 2.3] + [1.46, 2.3] * 3 + [1.46, 1.52])[:, None] * np.ones(WL.size)
    d = np.array([0, 60] + [94, 60] * 3 + [94, 0], dtype=float)
    result, _ = st.solve_arrays_fn(sa, WL, np.array([0.0]), sm.solver_rt_request("u"))
    rs, rp, ts, tp = characteristic_matrix_rt(n + 0j, d, WL, 0.0)
    np.testing.assert_allclose(result["Rs"][0], rs, rtol=1e-10)
    assert a.map_solver_index_to_layer(4) == (1, 0) and a.map_solver_index_to_layer(5) == (1, 1)
    # Seeded errors are reproducible; the groups' default laws leave thicknesses untouched (mask off).
    np.testing.assert_array_equal(a.error_inputs(rng=7).indices, a.error_inputs(rng=7).indices)
    np.testing.assert_array_equal(a.error_inputs(rng=7).thicknesses, d)
    with pytest.raises(ValueError, match=r"^Solver index 10 out of bounds\.$"):
        a.map_solver_index_to_layer(10)
    # A FILMS block at either end blocks the solve with the architect's gate.
    b = st.Architect(a.materials)
    b.add_structure(pair, kind=1)
    with pytest.raises(ValueError) as e:
        b.solver_inputs()
    assert str(e.value) == ("Orvenna_Architect invalid:\nChain must start with a STACK block.\n"
                            "Chain must end with a STACK block.")


def test_bake_materials_bakes_shared_group_records_once_for_all():
    g = st.Group("H", n_factor=1.1)
    s1 = st.Structure([film("Air", 0.0), film("H", 60.0)], {"H": g})
    s2 = st.Structure([film("H", 30.0), film("Glass", 0.0)], {"H": g})
    a = st.Architect(st.SpecProvider(MATERIALS, WL))
    a.add_structure(s1)
    a.add_structure(s2)
    before = a.solver_inputs().indices
    renamed, baked = a.bake_materials(WL)
    assert renamed == {"H": "H_table"} or renamed == {"H": "H_table2"}
    assert all(l.material != "H" for l in list(s1) + list(s2))
    assert g.n_factor == 1.0
    for name in ("Air", "Glass"):
        baked.insert(name, MATERIALS[name])
    with pytest.warns(UserWarning, match="overwriting the material provider"):
        a.materials = baked
    # Baking moves the factor into the tables without changing the optics.
    np.testing.assert_allclose(a.solver_inputs().indices, before, rtol=1e-15)


def test_optimisation_entries_list_shared_layers_once():
    s = st.Structure([film("H"), film("L")], {"L": st.Group("L")})
    for i in range(2):
        layer = s[i]
        layer.optimize = True
        s.replace_layer(i, layer)
    a = st.Architect()
    ambient = film("Air", 0.0, 0)
    ambient.optimize = False
    a.add_structure(st.Structure([ambient]))
    a.add_structure(s, repeat=4)
    a.add_structure(s, inverted=True)
    assert a.optimization_entries() == [(1, 0), (1, 1)]
    a.set_optimization_mask("L", [0, 1, 1, 1, 1, 1, 1])
    assert a.optimization_entries() == [(1, 0)]
    assert [l.material for l in a.get_optimization_parameters()] == ["H"]
    with pytest.raises(ValueError, match=r"^optimization_mask must have 7 entries\.$"):
        a.set_optimization_mask("L", [1] * 6)
    with pytest.raises(ValueError, match=r"^set_optimization_mask: unknown group 'X'\.$"):
        a.set_optimization_mask("X", [1] * 7)


# ---- saved states ----

def test_state_round_trip_keeps_shared_structures_shared():
    s = st.Structure([film("H", 60.0), film("L", 90.0)])
    twin = st.Structure([film("H", 60.0), film("L", 90.0)])
    a = st.Architect()
    a.add_structure(s, label="front", repeat=2)
    a.add_structure(twin, kind=1)
    a.add_structure(s, inverted=True, label="back")
    state = a.get_state()
    assert list(state) == ["blocks", "schema_version", "structures"]
    assert len(state["structures"]) == 2
    assert list(state["blocks"][0]) == ["inverted", "kind", "label", "repeat_count", "structure_ref"]
    assert [b["structure_ref"] for b in state["blocks"]] == [0, 1, 0]
    provider = object()
    b = st.Architect.from_state(state, provider)
    assert b.materials is provider and b.get_state() == state
    info = b.blocks_info()
    assert info[0][0] == info[2][0] != info[1][0]
    b.insert_layer_at_global(0, film("H", 1.0))
    assert b.global_layer_count() == a.global_layer_count() + 3
    assert st.Architect().get_state() == {"blocks": [], "schema_version": 2, "structures": []}


STATE_REFUSALS = [
    ("no-version", {"blocks": []}, "Orvenna_Architect: missing schema_version tag (malformed state)."),
    ("blocks-missing", {"schema_version": 2}, "Orvenna_Architect: 'blocks' must be an array."),
    ("structures-object", {"schema_version": 2, "structures": {}, "blocks": []},
     "Orvenna_Architect: 'structures' must be an array."),
    ("ref-out-of-range", {"schema_version": 2, "blocks": [{}]},
     "from_state: block 0 has out-of-range structure_ref 0."),
    ("kind-2", {"schema_version": 2, "structures": [None], "blocks": [{"kind": 2}]}, None),
    ("kind-beyond-32-bits", {"schema_version": 2, "structures": [None], "blocks": [{"kind": 2**32 + 1}]},
     "BlockKind: invalid discriminant 4294967297 (valid: 0, 1)."),
    ("kind-fraction", {"schema_version": 2, "structures": [None], "blocks": [{"kind": 1.5}]},
     "from_state: block 0 has invalid 'kind' (1.5); expected an integer block kind."),
    ("repeat-negative", {"schema_version": 2, "structures": [None], "blocks": [{"repeat_count": -3}]},
     "from_state: block 0 has invalid 'repeat_count' (-3); expected a positive integer."),
    ("repeat-zero", {"schema_version": 2, "structures": [None], "blocks": [{"repeat_count": 0}]},
     "repeat_count must be >= 1"),
    ("repeat-huge", {"schema_version": 2, "structures": [None], "blocks": [{"repeat_count": 2**62}]},
     "Orvenna_Architect: the chain would lay down 4611686018427387904 logical layers, more than the 1000000 "
     "allowed; lower the repeat counts."),
    ("block-number", {"schema_version": 2, "structures": [None], "blocks": [5]},
     "from_state: block 0 must be an object, got 5."),
]


@pytest.mark.parametrize("kind, expected", [(1.0, 0), (0.0, 0), (-1.0, 0), (2.0, 0), (1e300, 0), (1, 1), (0, 0)],
                         ids=["float-one", "float-zero", "float-negative", "float-two", "float-huge", "int-one",
                              "int-zero"])
def test_state_float_kind_counts_as_absent(kind, expected):
    """A float `kind` is no block-kind code: the block reads as STACK, as without the key."""
    state = {"schema_version": 2, "structures": [st.Structure([film("H")]).get_state()],
             "blocks": [{"structure_ref": 0, "kind": kind}]}
    assert st.Architect.from_state(state).get_state()["blocks"][0]["kind"] == expected


@pytest.mark.parametrize("state, message", [r[1:] for r in STATE_REFUSALS], ids=[r[0] for r in STATE_REFUSALS])
def test_state_refusals(state, message):
    structure_state = st.Structure([film("H")]).get_state()
    state = dict(state)
    if "structures" in state and isinstance(state["structures"], list):
        state["structures"] = [structure_state for _ in state["structures"]]
    with pytest.raises(ValueError) as e:
        st.Architect.from_state(state)
    assert str(e.value) == (message or "BlockKind: invalid discriminant 2 (valid: 0, 1).")
    with pytest.raises(TypeError):
        st.Architect.from_state([])
