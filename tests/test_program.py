"""Program documents loaded from Python: realistic documents that load and
solve (checked against characteristic matrices written in the test), refused
documents with their messages, the section loaders and the configuration
classes."""

import pytest

from orvenna import _structure as st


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
