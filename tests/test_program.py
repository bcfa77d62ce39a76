"""Program documents loaded from Python: realistic documents that load and
solve (checked against characteristic matrices written in the test), refused
documents with their messages, the section loaders and the configuration
classes."""

import json
import os
import pathlib
import threading

import numpy as np
import pytest

from orvenna import _smatrix as sm
from orvenna import _structure as st
from thin_film_reference import characteristic_matrix_rt

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
WL = np.linspace(420.0, 780.0, 37)
ANGLES = np.array([0.0, 40.0])
RT = sm.solver_rt_request("u")


# ---- an independent evaluation of the documents' materials ----

def model_n(material, wl):
    """n + ik of a material definition from the textbook formulas (wavelength in um for
    Cauchy and Sellmeier)."""
    p, um = material.get("params", {}), wl / 1000.0
    if material["model"] == "Konstant":
        return np.full(wl.shape, p["n"] + 1j * p.get("k", 0.0))
    if material["model"] == "Cauchy":
        return (p["A"] + p["B"] / um**2 + p["C"] / um**4) + 0j
    if material["model"] == "Sellmeier":
        l2 = um**2
        eps = 1 + sum(p[f"B{j}"] * l2 / (l2 - p[f"C{j}"]) for j in (1, 2, 3))
        return np.sqrt(eps) + 0j
    raise AssertionError(material["model"])


def expected_rows(doc, layers):
    """(n rows, d rows) of (material code, thickness) pairs with the document's groups
    applied by hand: d * thick_factor + thick_summand, Re(n) * n_factor, Im(n) * k_factor."""
    sections = doc["sections"]
    by_code = {m.get("code") or m["name"]: m for m in sections["materials"]}
    groups = {g["name"]: g for g in sections.get("groups", [])}
    n_rows, d_rows = [], []
    for i, (code, d) in enumerate(layers):
        n = model_n(by_code[code], WL)
        g = groups.get(code, {})
        n = n.real * g.get("n_factor", 1.0) + 1j * n.imag * g.get("k_factor", 1.0)
        if 0 < i < len(layers) - 1:
            d = d * g.get("thick_factor", 1.0) + g.get("thick_summand", 0.0)
        n_rows.append(n)
        d_rows.append(d)
    return np.array(n_rows), np.array(d_rows)


def row_pairs(rows):
    out = []
    for r in rows:
        if isinstance(r, dict):
            out.append((r["material_code"], r["thickness_nm"]))
        else:
            out.append((r[0], r[1]))
    return out


def check_rt(sa, n_rows, d_rows):
    np.testing.assert_allclose(sa.indices, n_rows, rtol=1e-13)
    np.testing.assert_allclose(sa.thicknesses, d_rows, rtol=1e-13)
    result, _ = st.solve_arrays_fn(sa, WL, ANGLES, RT)
    for i, theta in enumerate(ANGLES):
        rs, rp, ts, tp = characteristic_matrix_rt(n_rows, d_rows, WL, theta)
        for key, ref in (("Rs", rs), ("Rp", rp), ("Ts", ts), ("Tp", tp)):
            np.testing.assert_allclose(result[key][i], ref, rtol=1e-9, atol=1e-12, err_msg=f"{key} at {theta}")
    return result


@pytest.mark.parametrize("name, label", [("ar_coating.json", "AR4"), ("mirror.json", "HL9")], ids=["ar", "mirror"])
def test_example_structures_load_and_solve(name, label):
    path = EXAMPLES / name
    doc = json.loads(path.read_text())
    program = st.load_program_file(str(path), WL)
    assert program["name"] == doc["name"]
    s = program["structures"][label]
    assert s.materials is program["materials"]
    layers = row_pairs(next(x for x in doc["sections"]["structures"] if x["label"] == label)["layers"])
    result = check_rt(s.solver_inputs(), *expected_rows(doc, layers))
    if name == "ar_coating.json":
        # A broadband antireflection coating across the visible.
        assert result["Rs"][0].mean() < 0.005 and result["Rs"][0].max() < 0.015
    else:
        assert result["Rs"][0][WL == 600.0] > 0.95


def test_example_mirror_scatters_its_h_films_by_half_a_nanometre():
    """The H group's thickness law is N(0, 0.5 nm) with no relative part: the
    H films move by about 0.5 nm from their nominal thickness times the
    group's factor, the L films not at all."""
    program = st.load_program_file(str(EXAMPLES / "mirror.json"), WL)
    s = program["structures"]["HL9"]
    nominal = s.solver_inputs().thicknesses
    h = np.arange(1, nominal.size - 1, 2)
    moved = np.array([s.error_inputs(rng=seed).thicknesses - nominal for seed in range(200)])
    assert np.all(moved[:, 2::2][:, :-1] == 0.0)  # L films
    assert 0.4 < moved[:, h].std() < 0.6


def test_example_architect_of_repeated_blocks():
    path = EXAMPLES / "bandpass_architect.json"
    doc = json.loads(path.read_text())
    program = st.load_program(path.read_text(), WL)
    a = program["architect"]
    assert a.materials is None
    assert len(a) == 5
    a.materials = program["materials"]
    assert a.validate() == []
    hl = [("H", 59.78), ("L", 94.18)]
    layers = [("air", 0)] + hl * 4 + [("H", 59.78), ("L", 188.36), ("H", 59.78)] + hl[::-1] * 4 + [("glass", 0)]
    assert a.global_layer_count() == len(layers)
    result = check_rt(a.solver_inputs(), *expected_rows(doc, layers))
    # The cavity passes its design wavelength.
    assert result["Ts"][0][np.argmin(abs(WL - 550.0))] > 0.9
    # The two mirrors share one structure with the program's "mirror" structure.
    info = a.blocks_info()
    assert info[1][0] == info[3][0] == program["structures"]["mirror"].core_id()
    assert [b[1:] for b in info] == [(False, 1, "ambient", 0), (False, 4, "front mirror", 1),
                                     (False, 1, "cavity", 1), (True, 4, "back mirror", 1),
                                     (False, 1, "substrate", 0)]


# ---- refused documents ----

MATERIALS = [{"name": "SiO2", "model": "Konstant", "params": {"n": 1.46}}]


def program(**sections):
    return json.dumps({"kind": "program", "schema_version": 1, "sections": sections})


REFUSED = [
    ("not-json", "{", "program: invalid JSON: EOF while parsing an object at line 1 column 1"),
    ("array", "[]", "document top level must be a mapping."),
    ("legacy-empty", "{}", "legacy document needs 'materials' or 'layers' at top level."),
    ("kind-number", '{"kind": 5}', "program kind must be a string."),
    ("kind-case", '{"kind": "Program"}',
     'program kind "Program" unknown (expected one of materials, groups, structure, architect, program).'),
    # The version is read as an optional unsigned integer: anything that is not one reads as None.
    ("version-float", '{"kind": "groups", "schema_version": 1.0}',
     "program schema_version None unsupported (code reads 1)."),
    ("version-fraction", '{"kind": "groups", "schema_version": 1.5}',
     "program schema_version None unsupported (code reads 1)."),
    ("version-string", '{"kind": "groups", "schema_version": "1"}',
     "program schema_version None unsupported (code reads 1)."),
    ("version-null", '{"kind": "groups", "schema_version": null}',
     "program schema_version None unsupported (code reads 1)."),
    ("version-2", '{"kind": "groups", "schema_version": 2}',
     "program schema_version Some(2) unsupported (code reads 1)."),
    ("extra-keys", '{"kind": "structure", "schema_version": 1, "zeta": 0, "sections": {}, "alpha": 1}',
     'unknown top-level keys: ["alpha", "sections", "zeta"].'),
    # The list of unknown keys stops once it is as long as an echo (120 bytes) and counts the rest.
    ("many-extra-keys", json.dumps({"kind": "groups", "schema_version": 1} | {f"k{i:06d}": 0 for i in range(10**5)}),
     "unknown top-level keys: [" + ", ".join(f'"k{i:06d}"' for i in range(12)) + ", ... (99988 more)]."),
    # Cut at a character boundary: byte 120 of the key falls inside an é.
    ("long-extra-key", json.dumps({"kind": "groups", "schema_version": 1, "a" + "\u00e9" * 10**4: 0},
                                  ensure_ascii=False),
     'unknown top-level keys: ["a' + "\u00e9" * 59 + '..."].'),
    ("sections-list", '{"kind": "program", "schema_version": 1, "sections": []}',
     "program document needs a 'sections' mapping."),
    ("materials-object", program(materials={}), "materials section must be a list."),
    ("material-record", program(materials=[{"name": "a", "model": "Cauchy", "extra": 1}]),
     "material: invalid section: unknown field `extra`, expected one of `name`, `code`, `model`, `params`, "
     "`n_data`, `k_data`"),
    ("table-without-n", program(materials=[{"name": "T", "model": "TableMaterial"}]), "TableMaterial requires n_data"),
    ("group-mask", program(groups=[{"name": "H", "optimization_mask": [1, 1, 1, 1, 1, 1, 2]}]),
     'group "H": optimization_mask must be binary'),
    ("no-provider", program(structures=[{"label": "s", "layers": [["SiO2", 10]]}]),
     "structure section needs materials: no provider given."),
    ("legacy-layers", '{"layers": [["SiO2", 10]]}', "structure section needs materials: no provider given."),
    ("unknown-code", program(materials=MATERIALS, structures=[{"label": "s", "layers": [["TiO2", 10]]}]),
     'material code "TiO2" not found in provider'),
    ("layer-row", program(materials=MATERIALS, structures=[{"label": "s", "layers": [{"material_code": "SiO2"}]}]),
     "structure: invalid section: missing field `thickness_nm`"),
    # Rows are checked where their field falls among the record's keys, all
    # of them before any row is assembled.
    ("row-before-later-key", program(materials=MATERIALS, structures=[
        {"label": "s", "layers": [{"material_code": "SiO2"}], "zz": 1}]),
     "structure: invalid section: missing field `thickness_nm`"),
    ("row-after-unknown-code", program(materials=MATERIALS, structures=[
        {"label": "s", "layers": [["TiO2", 10], {"material_code": "SiO2"}]}]),
     "structure: invalid section: missing field `thickness_nm`"),
    ("rows-syntax", program(materials=MATERIALS, structures=[{"label": "s", "layers": [["SiO2", 10]]}]).replace(
        "10]]", "10],]"), "program: invalid JSON: trailing comma at line 1 column 186"),
    ("architect-row", json.dumps({"kind": "architect", "schema_version": 1, "blocks": [],
                                  "structures": [{"label": "s", "layers": [[1, 2]]}]}),
     "structure: invalid section: invalid type: integer `1`, expected a string"),
    ("duplicate-label", program(materials=MATERIALS, structures=[{"label": "a", "layers": []},
                                                                  {"label": "a", "layers": []}]),
     "duplicate structure label 'a'."),
    ("architect-blocks", program(architect={"blocks": {}}), "architect section needs 'blocks'."),
    ("unknown-structure", program(architect={"blocks": [{"structure": "x"}]}),
     "architect block 0: unknown structure label 'x'."),
    ("repeat-zero", program(materials=MATERIALS, structures=[{"label": "s", "layers": [["SiO2", 1]]}],
                            architect={"blocks": [{"structure": "s"}, {"structure": "s", "repeat_count": 0}]}),
     "architect block 1: repeat_count must be >= 1."),
    ("kind-2", program(materials=MATERIALS, structures=[{"label": "s", "layers": [["SiO2", 1]]}],
                       architect={"blocks": [{"structure": "s", "kind": 2}]}),
     "architect block 0: BlockKind: invalid discriminant 2 (valid: 0, 1)."),
    ("repeat-huge", program(materials=MATERIALS, structures=[{"label": "s", "layers": [["SiO2", 1], ["SiO2", 2]]}],
                            architect={"blocks": [{"structure": "s", "repeat_count": 9223372036854775807}]}),
     "Orvenna_Architect: the chain would lay down 18446744073709551614 logical layers, more than the 1000000 "
     "allowed; lower the repeat counts."),
    ("standalone-architect", '{"kind": "architect", "schema_version": 1, "blocks": []}',
     "standalone architect document needs 'structures' + 'blocks'."),
    # Blocks are read one at a time from the text: a record's failure, the
    # last of a repeated key and a syntax error's place read as in a tree.
    ("block-record", program(materials=MATERIALS, structures=[{"label": "s", "layers": [["SiO2", 1]]}],
                             architect={"blocks": [{"structure": "s"}, {"structure": "s", "inverted": 1}]}),
     "block: invalid section: invalid type: integer `1`, expected a boolean"),
    ("block-repeated-key", program(materials=MATERIALS, structures=[{"label": "s", "layers": [["SiO2", 1]]}],
                                   architect={"blocks": [{"structure": "s"}]}).replace(
        '"structure": "s"}]}', '"structure": "s", "structure": "t"}]}'),
     "architect block 0: unknown structure label 't'."),
    ("blocks-syntax", program(architect={"blocks": [{"structure": "s"}, {"structure": "t"}]}).replace(
        '"t"}', '"t",\n}'), "program: invalid JSON: trailing comma at line 2 column 1"),
    ("standalone-block-record", json.dumps({"kind": "architect", "schema_version": 1, "structures": [],
                                            "blocks": [["s", False, 1, "b", 0, 9]]}),
     "block: invalid section: invalid length 6, expected fewer elements in array"),
]


@pytest.mark.parametrize("text, message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refused_documents(text, message):
    with pytest.raises(ValueError) as e:
        st.load_program(text, WL)
    assert str(e.value) == message


def test_accepted_documents_without_structures():
    p = st.load_program(program(structure={"label": "ignored"}), WL)
    assert p == {"name": None, "materials": None, "groups": {}, "structures": {}, "architect": None}
    a = st.load_program('{"kind": "architect", "schema_version": 1, "structures": [], "blocks": []}', WL)["architect"]
    assert len(a) == 0 and a.validate() == ["Orvenna_Architect chain is empty."]
    m = st.load_program('{"kind": "materials", "schema_version": 1, "materials": '
                        '[{"name": "x", "model": "NoSuchModel"}]}', WL)["materials"]
    with pytest.raises(ValueError, match='Unknown material model "NoSuchModel"'):
        m.get_nk("x", WL)


@pytest.mark.parametrize("n_data, message", [
    ({"wavelengths": [500.0], "values": [1.5]}, "table_nk needs at least 2 grid points, got 1"),
    ({"wavelengths": [800.0, 600.0, 400.0], "values": [1.40, 1.45, 1.50]},
     "table_nk: grid must be strictly increasing, got a descending grid: grid[0] = 800 nm is followed by "
     "grid[1] = 600 nm"),
], ids=["too-short", "descending"])
def test_table_that_cannot_be_looked_up_loads_and_is_refused_where_it_is_evaluated(n_data, message):
    table = {"name": "T", "model": "TableMaterial", "n_data": n_data}
    p = st.load_program(program(materials=MATERIALS + [table],
                                structures=[{"label": "s", "layers": [["SiO2", 0], ["T", 100], ["SiO2", 0]]}]), WL)
    for evaluate in (lambda: p["materials"].get_nk("T", WL), p["structures"]["s"].solver_inputs):
        with pytest.raises(ValueError) as e:
            evaluate()
        assert str(e.value) == message


def test_prefix_names_everything_a_document_defines():
    text = program(materials=MATERIALS + [{"name": "silica", "code": "L", "model": "Konstant", "params": {"n": 1.45}}],
                   groups=[{"name": "L", "thick_factor": 2.0}],
                   structures=[{"label": "s", "layers": [["SiO2", 10], ["L", 20]]}],
                   architect={"blocks": [{"structure": "s", "label": "b"}, {"structure": "s"}]})
    p = st.load_program(text, WL, prefix="p_")
    assert set(p["groups"]) == {"p_L"} and set(p["structures"]) == {"p_s"}
    s = p["structures"]["p_s"]
    assert [l.material for l in s] == ["p_SiO2", "p_L"]
    assert s.group_dict["p_L"].thick_factor == 2.0
    assert [b[3] for b in p["architect"].blocks_info()] == ["p_b", ""]
    # The library groups are not the structure's records.
    p["groups"]["p_L"].thick_factor = 5.0
    assert s.group_dict["p_L"].thick_factor == 2.0


def test_edits_through_one_holder_are_seen_by_the_architect():
    text = program(materials=MATERIALS, structures=[{"label": "s", "layers": [["SiO2", 10], ["SiO2", 20]]}],
                   architect={"blocks": [{"structure": "s", "repeat_count": 3, "kind": 0},
                                         {"structure": "s", "inverted": True, "kind": 0}]})
    p = st.load_program(text, WL)
    s, a = p["structures"]["s"], p["architect"]
    assert a.global_layer_count() == 8
    s.append_layer(st.Layer(30.0, "SiO2"))
    assert a.global_layer_count() == 12
    a.insert_layer_at_global(11, st.Layer(5.0, "SiO2"))  # the inverted block's last entry: local index 0
    assert [l.thickness for l in s] == [5.0, 10.0, 20.0, 30.0]


# ---- files and section loaders ----

def test_load_program_file_opens_the_callers_path(tmp_path):
    path = tmp_path / "doc.json"
    path.write_text(program(materials=MATERIALS))
    assert st.load_program_file(str(path), WL)["materials"].get_nk("SiO2", WL)[0] == 1.46
    missing = str(tmp_path / "missing.json")
    with pytest.raises(ValueError) as e:
        st.load_program_file(missing, WL)
    assert str(e.value).startswith(f"program: cannot read {missing}: ")
    path.write_bytes(b'{"kind": "\xff"}')
    with pytest.raises(ValueError, match="not valid UTF-8"):
        st.load_program_file(str(path), WL)
    with pytest.raises(TypeError):
        st.load_program_file(missing, np.linspace(400, 800, 10)[::2])  # before the file is touched
    with pytest.raises(TypeError):
        st.load_program("{}", WL.astype(np.float32))


def _open_writer_when_stuck(path):
    """Releases a reader blocked on opening the FIFO at `path`."""
    fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    os.close(fd)


@pytest.mark.parametrize("kind", ["fifo", "dev_zero"], ids=["fifo_without_writer", "dev_zero"])
def test_load_program_file_refuses_what_is_not_a_regular_file(tmp_path, kind):
    if kind == "fifo":
        path = str(tmp_path / "doc.fifo")
        os.mkfifo(path)
    else:
        path = "/dev/zero"
    outcome = {}

    def load():
        try:
            st.load_program_file(path, WL)
        except ValueError as e:
            outcome["error"] = str(e)

    worker = threading.Thread(target=load)
    worker.start()
    worker.join(10.0)
    if worker.is_alive() and kind == "fifo":
        _open_writer_when_stuck(path)
        worker.join(10.0)
    assert not worker.is_alive(), "the read did not end"
    assert outcome.get("error") == (
        f"program: cannot read {path}: not a regular file (a pipe, device or socket is not read)")


def test_load_program_file_refuses_a_file_beyond_one_gibibyte(tmp_path):
    path = tmp_path / "huge.json"
    with open(path, "wb") as f:
        f.truncate((1 << 30) + 1)  # sparse: the hole takes no disk space
    with pytest.raises(ValueError) as e:
        st.load_program_file(str(path), WL)
    assert str(e.value) == (
        f"program: cannot read {path}: size 1073741825 bytes exceeds the limit of 1073741824 bytes")


def test_section_loaders():
    mats = st.load_materials_section(MATERIALS, WL, prefix="p_")
    assert isinstance(mats, st.SpecProvider) and mats.contains("p_SiO2")
    groups = st.load_groups_section([{"name": "SiO2", "n_factor": 1.1}])
    assert groups["SiO2"].n_factor == 1.1
    s = st.load_structure_section({"label": "x", "layers": [["SiO2", 12.0]]}, mats, groups, prefix="p_")
    assert s.materials is None and s[0].material == "p_SiO2"
    assert s.group_dict["SiO2"].n_factor == 1.1
    named = st.load_named_structures_section([{"label": "x", "layers": [["SiO2", 12.0]]}], mats, {}, prefix="p_")
    assert list(named) == ["p_x"]
    a = st.load_architect_section({"blocks": [{"structure": "x"}, {"structure": "x"}]}, named, prefix="p_")
    assert a.materials is None and a.blocks_info()[0][0] == named["p_x"].core_id()
    with pytest.raises(ValueError, match=r"architect block 0: unknown structure label 'x'\."):
        st.load_architect_section({"blocks": [{"structure": "x"}]}, {})
    with pytest.raises(TypeError):
        st.load_architect_section({"blocks": []}, {"x": 1})
    with pytest.raises(TypeError):
        st.load_structure_section({}, st.DictProvider({}), {})


# ---- configuration classes ----

def test_layer_config_fills_defaults_and_round_trips():
    d = st.LayerConfig({"material_code": "H", "thickness_nm": 100}).to_dict()
    assert list(d) == sorted(d) and len(d) == 13
    assert d["thickness_nm"] == 100.0 and isinstance(d["thickness_nm"], float)
    assert d["gradient"] is None and d["inh_delta"] == 0.1 and d["layer_type"] == 1
    assert st.LayerConfig(d).to_dict() == d
    assert st.LayerConfig(d).validate() is None


def test_group_config_lists_its_keys():
    d = st.GroupConfig({"name": "H"}).to_dict()
    assert list(d) == sorted(d) and len(d) == 22
    assert d["k_error_params"] == {"abs_mean_delta_g": 0.0, "abs_mean_delta_h": 0.0, "abs_std_dev": 0.01,
                                   "abs_variance": 0.01, "rel_mean_delta_g": 0.0, "rel_mean_delta_h": 0.0,
                                   "rel_std_dev": 1.0, "rel_variance": 0.0}


CONFIG_REFUSALS = [
    ("layer-extra", st.LayerConfig, {"material_code": "H", "thickness_nm": 1, "colour": 1},
     "invalid config: unknown field `colour`"),
    ("layer-zero", st.LayerConfig, {"material_code": "H", "thickness_nm": 0}, "thickness_nm must be > 0."),
    ("layer-nan", st.LayerConfig, {"material_code": "H", "thickness_nm": float("nan")},
     "invalid config: invalid type: null, expected f64"),
    ("layer-float-code", st.LayerConfig, {"material_code": "H", "thickness_nm": 1, "rough_type": 1.0},
     "invalid config: invalid type: floating point `1`, expected i32"),
    ("structure-layer", st.NamedStructureConfig,
     {"label": "s", "layers": [["a", 1], {"material_code": "b", "thickness_nm": 1, "roughness_nm": -1}]},
     "layers[1]: roughness_nm must be >= 0."),
    ("material-model", st.MaterialDefinition, {"name": "m", "model": "Drude"}, "Unknown model: Drude"),
    ("block-repeat", st.BlockConfig, {"structure": "s", "repeat_count": 0}, "repeat_count must be >= 1."),
    ("group-type", st.GroupConfig, {"name": "H", "k_error_type": 3}, 'group "H": k error type must be 0, 1 or 2.'),
]


@pytest.mark.parametrize("cls, d, message", [r[1:] for r in CONFIG_REFUSALS], ids=[r[0] for r in CONFIG_REFUSALS])
def test_configuration_refusals(cls, d, message):
    with pytest.raises(ValueError) as e:
        cls(d)
    assert str(e.value).startswith(message)


def test_configuration_argument_types():
    with pytest.raises(TypeError):
        st.BlockConfig([("structure", "s")])
    with pytest.raises(TypeError):
        st.BlockConfig({1: "s"})
    assert st.BlockConfig({"structure": "s"}).to_dict() == {"inverted": False, "kind": 1, "label": "",
                                                           "repeat_count": 1, "structure": "s"}
    m = st.MaterialDefinition({"name": "a", "model": "Konstant", "params": {"n": 1.5}})
    assert m.to_dict() == {"code": None, "k_data": None, "model": "Konstant", "n_data": None, "name": "a",
                           "params": {"n": 1.5}}
