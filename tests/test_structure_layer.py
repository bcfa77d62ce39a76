"""`Layer`: construction, the property gate, setters, variant arguments, saved state and
property dictionaries."""

import json
import math
import warnings

import numpy as np
import pytest

from orvenna import _orvenna

st = _orvenna._structure
Layer = st.Layer

NAN, INF = math.nan, math.inf


def test_defaults_and_repr():
    layer = Layer()
    assert (layer.thickness, layer.material, layer.coherent, layer.inhomogen) == (1.0, "", True, False)
    assert (layer.inh_delta, layer.layer_type, layer.rough_type, layer.optimize, layer.needle) == (0.1, 1, 0, True, True)
    assert layer.inh_mode is None and layer.gradient is None
    assert repr(layer) == "Layer(mat='', d=1.00nm, rough=0.00nm, opt=True)"
    assert repr(Layer(100, "SiO2", roughness=0.456, optimize=False)) == "Layer(mat='SiO2', d=100.00nm, rough=0.46nm, opt=False)"


# ---- the property gate: (arguments, exception, message) ----

REFUSED = [
    ("negative-thickness", dict(thickness=-1), "Layer: Negative thickness -1 nm."),
    ("nan-thickness", dict(thickness=NAN, interface=True), "Layer: Non-finite thickness NaN nm."),
    ("two-at-once", dict(thickness=-1, roughness=-2),
     "Layer: Negative thickness -1 nm. Layer: Negative roughness -2 nm."),
    ("inf-roughness", dict(roughness=INF), "Layer: Non-finite roughness inf nm."),
    ("negative-interface", dict(interface_thickness=-0.5), "Layer: Negative interface thickness -0.5 nm."),
    ("nan-inh-delta", dict(inh_delta=NAN), "Layer: Non-finite inh_delta NaN."),
    ("negative-inh-delta", dict(inh_delta=-0.5),
     "Layer: Negative inh_delta -0.5. Grading strength is a magnitude, not a direction: a negative value collapses "
     "the sub-layer count to 1, so the profile is dropped and the film solves as homogeneous."),
    ("inh-delta-2", dict(inh_delta=2),
     "Layer: inh_delta 2 is outside [0, 2). The profile scales the complex index by 1 - d/2 ..= 1 + d/2, so d >= 2 "
     "drives Re(n) through zero and flips the sign of k -- which is optical gain, not a graded film."),
    ("rate-capped-bad", dict(inh_mode={"RateCapped": {"rate": 1.0, "ref_thickness": 0, "cap": 1.5}}, inhomogen=True),
     "Layer: inh ref_thickness 0 must be > 0. Layer: inh cap 1.5 is outside [0, 1]."),
    ("rate-capped-inf-rate", dict(inh_mode={"RateCapped": {"rate": INF}}, inhomogen=True),
     "Layer: inh rate inf is not finite."),
    ("gradient-same-materials",
     dict(gradient={"material_a": "A", "material_b": "A", "ema": "Looyenga", "mode": {"FixedSpan": {"f_start": 0, "f_end": 1}}}),
     "Layer: gradient materials are identical ('A'): a gradient of a material with itself is a spec bug; "
     "single-material drift is inhomogen."),
    ("gradient-and-inhomogen",
     dict(inhomogen=True,
          gradient={"material_a": "A", "material_b": "B", "ema": "Looyenga", "mode": {"FixedSpan": {"f_start": 0.3, "f_end": 0.3}}}),
     "Layer: gradient f_start == f_end (0.3): a constant profile - the span is degenerate and merges away; use a "
     "plain layer. Layer: gradient and inhomogen are both set: two profile engines on one layer. Single-material "
     "drift = inhomogen alone; a mixture profile = gradient alone - set one."),
    ("layer-type-7", dict(layer_type=7, thickness=-1), "LayerType: invalid discriminant 7 (valid: 0, 1, 2)."),
    ("rough-type-6", dict(rough_type=6), "RoughnessType: invalid discriminant 6 (valid: 0, 1, 2, 3, 4, 5)."),
]


@pytest.mark.parametrize("kwargs, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_constructor_refuses_blocking_issues(kwargs, message):
    with pytest.raises(ValueError) as info:
        Layer(**kwargs)
    assert str(info.value) == message


def _outer(call):
    return _middle(call)


def _middle(call):
    return call()


OUTER_LINE = _outer.__code__.co_firstlineno + 1

WARNED = [
    ("interface-clamped", dict(thickness=3, interface=True, interface_thickness=5),
     ["Layer: Interface thickness (5) >= layer thickness (3); clamped at expansion."]),
    ("zero-drift-100nm", dict(thickness=100, inhomogen=True, inh_delta=0),
     ["Layer: Graded layer with inh_delta 0 expands to 8 identical sub-layers; set inhomogen = false instead."]),
    ("zero-drift-0nm", dict(thickness=0, inhomogen=True, inh_delta=0),
     ["Layer: Graded layer with inh_delta 0 expands to 1 identical sub-layers; set inhomogen = false instead."]),
    ("rate-capped-zero-rate", dict(thickness=100, inhomogen=True, inh_delta=0.5,
                                   inh_mode={"RateCapped": {"rate": 0, "ref_thickness": 100, "cap": 0.5}}),
     ["Layer: Graded layer with inh_delta 0 expands to 8 identical sub-layers; set inhomogen = false instead."]),
    ("rate-capped-no-effect", dict(inh_mode={"RateCapped": {"rate": 0.1}}),
     ["Layer: inh_mode RateCapped has no effect while inhomogen is false; set inhomogen = true (or drop the mode)."]),
    ("gradient-sublayers-1",
     dict(gradient={"material_a": "A", "material_b": "B", "ema": "Looyenga", "sublayers": 1,
                    "mode": {"FixedSpan": {"f_start": 0, "f_end": 1}}}),
     ["Layer: gradient sublayers 1 outside [2, 256]; clamped at expansion."]),
]


@pytest.mark.parametrize("kwargs, texts", [c[1:] for c in WARNED], ids=[c[0] for c in WARNED])
def test_constructor_passes_warnings_as_they_stand(kwargs, texts):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        _outer(lambda: Layer(**kwargs))
    assert [str(w.message) for w in seen] == texts
    assert all(w.category is UserWarning and w.lineno == OUTER_LINE and w.filename == __file__ for w in seen)


def test_warning_turned_error_creates_no_layer():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="Interface thickness"):
            Layer(thickness=3, interface=True, interface_thickness=5)


@pytest.mark.parametrize(
    "kwargs",
    [dict(thickness=-0.0, roughness=0, interface_thickness=0), dict(interface=True, interface_thickness=3, thickness=3.5),
     dict(inh_delta=1.999), dict(thickness=3, interface=False, interface_thickness=5)],
    ids=["minus-zero", "interface-thinner", "inh-delta-below-2", "interface-off"],
)
def test_clean_layers_give_no_finding(kwargs):
    Layer(**kwargs)  # warnings are errors in this suite


TYPE_ERRORS = [
    ("coherent-int", dict(coherent=1), "coherent"),
    ("material-int", dict(material_name=3), "material_name"),
    ("thickness-str", dict(thickness="1"), "thickness"),
    ("inh-mode-str-rate", dict(inh_mode={"RateCapped": {"rate": "x"}}), "inh_mode"),
    ("gradient-material-int",
     dict(gradient={"material_a": 1, "material_b": "B", "ema": "Looyenga", "mode": {"FixedSpan": {}}}), "gradient"),
]


@pytest.mark.parametrize("kwargs, argument", [c[1:] for c in TYPE_ERRORS], ids=[c[0] for c in TYPE_ERRORS])
def test_wrong_types_name_the_argument(kwargs, argument):
    with pytest.raises(TypeError, match=f"argument '{argument}'"):
        Layer(**kwargs)


class Params(dict):
    """Mode parameters whose lookup of `name` raises an `error`."""

    def __init__(self, values, name, error):
        super().__init__(values)
        self.name, self.error = name, error

    def __getitem__(self, key):
        if key == self.name:
            raise self.error("not today")
        return super().__getitem__(key)


def inh_mode_of(params):
    return Layer(100.0, "L", inhomogen=True, inh_mode={"RateCapped": params}).inh_mode["RateCapped"]


def gradient_mode_of(params):
    grad = {"material_a": "L", "material_b": "H", "ema": "Looyenga", "mode": {"RateCapped": params}}
    return Layer(100.0, "L", gradient=grad).gradient["mode"]["RateCapped"]


@pytest.mark.parametrize("read, name", [(inh_mode_of, "cap"), (gradient_mode_of, "f_max")],
                         ids=["inh-mode", "gradient-mode"])
def test_a_mode_parameter_lookup_passes_on_all_but_a_missing_key(read, name):
    """A mode parameter whose lookup says the key is missing (KeyError) or that the parameters cannot be
    indexed by a str (TypeError) is absent and takes its default; any other error of the lookup (the
    mapping's own, Ctrl-C's KeyboardInterrupt) is raised as it came."""
    default = {"cap": 0.3, "f_max": 1.0}[name]
    assert read(Params({"rate": 0.5}, name, KeyError))[name] == default
    assert read(Params({"rate": 0.5}, name, TypeError))[name] == default
    for error in (RuntimeError, KeyboardInterrupt):
        with pytest.raises(error, match="^not today$"):
            read(Params({"rate": 0.5}, name, error))


def test_codes_beyond_32_bits_overflow():
    with pytest.raises(OverflowError):
        Layer(rough_type=2**31)
    Layer(coherent=np.bool_(False), thickness=np.float32(2.5))


# ---- setters ----


def test_gated_setter_keeps_the_old_value_on_refusal():
    layer = Layer(thickness=10)
    with pytest.raises(ValueError, match=r"^Layer: Negative thickness -5 nm\.$"):
        layer.thickness = -5
    assert layer.thickness == 10
    with pytest.raises(TypeError):
        layer.material = 3
    with pytest.raises(TypeError):
        layer.coherent = 1
    with pytest.raises(ValueError, match=r"^RoughnessType: invalid discriminant 9 \(valid: 0, 1, 2, 3, 4, 5\)\.$"):
        layer.rough_type = 9
    layer.rough_type, layer.coherent = 2, False
    assert layer.mask == [1, 0, 0, 1]


def test_setter_warning_filter_refuses_the_change():
    layer = Layer(thickness=10, interface=True, interface_thickness=4)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            layer.thickness = 3
    assert layer.thickness == 10


@pytest.mark.parametrize("name", ["sub_layer_count", "inh_mode", "mask"])
def test_read_only_and_undeletable_properties(name):
    layer = Layer()
    with pytest.raises(AttributeError):
        setattr(layer, name, 1)
    with pytest.raises(AttributeError):
        delattr(layer, "thickness")


@pytest.mark.parametrize(
    "kwargs, count",
    [(dict(thickness=100, inhomogen=True, inh_delta=0.1), 11), (dict(thickness=100), 1),
     (dict(thickness=0, inhomogen=True), 1),
     (dict(thickness=100, inhomogen=True, inh_mode={"RateCapped": {"rate": 0.02, "ref_thickness": 100, "cap": 0.3}}), 8)],
    ids=["inhomogeneous", "plain", "zero-thickness", "rate-capped"],
)
def test_sub_layer_count(kwargs, count):
    # rate-capped: d = min(100 * 0.02 / 100, 0.3) = 0.02, x = 1.1, trunc(7 * 1.1) + 1 = 8
    assert Layer(**kwargs).sub_layer_count == count


def test_call_and_as_pair():
    layer = Layer(2.5, "A")
    assert layer() == layer.as_pair() == ("A", 2.5)
    with pytest.raises(TypeError):
        layer(1)


def test_clone_is_independent():
    a = Layer(5, "A")
    b = a.clone_layer()
    b.thickness = 7
    assert (a.thickness, b.thickness) == (5, 7)


# ---- variant arguments ----

VARIANT_ERRORS = [
    ("inh-capital-fixed", dict(inh_mode="Fixed"), "unknown inh_mode 'Fixed' (one of 'fixed', {'RateCapped': {...}})"),
    ("inh-empty-params", dict(inh_mode={"RateCapped": {}}), "inh_mode 'RateCapped' requires 'rate'."),
    ("inh-none-rate", dict(inh_mode={"RateCapped": {"rate": None}}), "inh_mode 'RateCapped' requires 'rate'."),
    ("inh-number-params", dict(inh_mode={"RateCapped": 3}), "inh_mode 'RateCapped' requires 'rate'."),
    ("inh-empty", dict(inh_mode={}), "empty inh_mode map"),
    ("inh-two-keys", dict(inh_mode={"RateCapped": {}, "x": 1}), "inh_mode map must have exactly one key (the mode name)"),
    ("inh-list", dict(inh_mode=[1]), "inh_mode must be 'fixed' or a one-key {'RateCapped': params} map"),
    ("inh-unknown-key", dict(inh_mode={"Linear": {}}), "unknown inh_mode 'Linear' (one of 'fixed', {'RateCapped': {...}})"),
    ("gradient-list", dict(gradient=[1]), "gradient must be a dict {material_a, material_b, ema, mode, sublayers?}"),
    ("gradient-no-material-a", dict(gradient={"ema": "Looyenga"}), "gradient requires 'material_a'."),
    ("gradient-no-ema", dict(gradient={"material_a": "A", "material_b": "B"}), "gradient requires 'ema'."),
    ("gradient-no-mode", dict(gradient={"material_a": "A", "material_b": "B", "ema": "Looyenga"}),
     "gradient requires 'mode'."),
    ("ema-lower-case", dict(gradient={"material_a": "A", "material_b": "B", "ema": "bruggeman", "mode": {}}),
     "unknown mixing rule 'bruggeman' (one of Bruggeman, MaxwellGarnett, Looyenga, Lichtenecker, MoriTanaka, PowerLaw)"),
    ("ema-leftover", dict(gradient={"material_a": "A", "material_b": "B", "ema": {"Looyenga": {"alpha": 0.3, "b": 2}},
                                    "mode": {}}), "unknown ema parameters {\"alpha\": 0.3, \"b\": 2.0} for 'Looyenga'"),
    ("ema-number", dict(gradient={"material_a": "A", "material_b": "B", "ema": 3, "mode": {}}),
     "ema must be a mixing-rule name (e.g. 'Bruggeman') or a one-key {name: params} map"),
    ("ema-empty", dict(gradient={"material_a": "A", "material_b": "B", "ema": {}, "mode": {}}), "empty ema map"),
    ("mode-missing-f-end", dict(gradient={"material_a": "A", "material_b": "B", "ema": "Looyenga",
                                          "mode": {"FixedSpan": {"f_start": 0.2}}}),
     "gradient mode 'FixedSpan' requires 'f_end'."),
    ("mode-unknown", dict(gradient={"material_a": "A", "material_b": "B", "ema": "Looyenga", "mode": {"Step": {}}}),
     "unknown gradient mode 'Step' (one of FixedSpan, RateCapped)"),
    ("mode-string", dict(gradient={"material_a": "A", "material_b": "B", "ema": "Looyenga", "mode": "FixedSpan"}),
     "gradient mode must be a one-key {mode: params} map ('FixedSpan' or 'RateCapped')"),
    ("mode-empty", dict(gradient={"material_a": "A", "material_b": "B", "ema": "Looyenga", "mode": {}}),
     "empty gradient mode map"),
]


@pytest.mark.parametrize("kwargs, message", [c[1:] for c in VARIANT_ERRORS], ids=[c[0] for c in VARIANT_ERRORS])
def test_variant_argument_errors(kwargs, message):
    with pytest.raises(ValueError) as info:
        Layer(**kwargs)
    assert str(info.value) == message


def gradient(**kw):
    g = {"material_a": "A", "material_b": "B", "ema": "Looyenga", "mode": {"FixedSpan": {"f_start": 0.2, "f_end": 0.8}}}
    g.update(kw)
    return g


VARIANT_FORMS = [
    ("bruggeman-defaults", dict(ema={"Bruggeman": None}), {"Bruggeman": {"max_iter": 100, "tol": 1e-9}}),
    ("bruggeman-truncated", dict(ema={"Bruggeman": {"max_iter": 50.7}}), {"Bruggeman": {"max_iter": 50, "tol": 1e-9}}),
    ("bruggeman-negative", dict(ema={"Bruggeman": {"max_iter": -3}}), {"Bruggeman": {"max_iter": 0, "tol": 1e-9}}),
    ("mori-tanaka", dict(ema="MoriTanaka"), {"MoriTanaka": {"l": 1 / 3}}),
    ("power-law", dict(ema={"PowerLaw": {"alpha": 0.25}}), {"PowerLaw": {"alpha": 0.25}}),
    ("maxwell-garnett", dict(ema={"MaxwellGarnett": None}), "MaxwellGarnett"),
]


@pytest.mark.parametrize("kw, ema", [c[1:] for c in VARIANT_FORMS], ids=[c[0] for c in VARIANT_FORMS])
def test_mixing_rule_forms(kw, ema):
    assert Layer(gradient=gradient(**kw)).gradient["ema"] == ema


def test_gradient_getter_form_round_trips_through_the_setter():
    layer = Layer(gradient=gradient(mode={"RateCapped": {"rate": 0.01}}, shape="ignored"))
    g = layer.gradient
    assert list(g) == ["ema", "material_a", "material_b", "mode", "shape", "sublayers"]
    assert g["mode"] == {"RateCapped": {"f_max": 1.0, "f_min": 0.0, "f_start": 0.0, "rate": 0.01, "ref_thickness": 100.0}}
    assert (g["shape"], g["sublayers"]) == ("Linear", None)
    layer.gradient = g
    assert layer.gradient == g
    layer.gradient = None
    assert layer.gradient is None


def test_inh_mode_forms():
    assert Layer(inh_mode="fixed").inh_mode is None
    rc = Layer(inh_mode={"RateCapped": {"rate": 1.0}}, inhomogen=True)
    assert rc.inh_mode == {"RateCapped": {"cap": 0.3, "rate": 1.0, "ref_thickness": 100.0}}


def test_gradient_sublayers_range():
    with pytest.raises(OverflowError):
        Layer(gradient=gradient(sublayers=-1))
    with pytest.raises(OverflowError):
        Layer(gradient=gradient(sublayers=2**32))
    assert Layer(gradient=gradient(sublayers=256)).gradient["sublayers"] == 256


# ---- saved state ----


def test_default_state():
    s = Layer().get_state()
    assert s == {"coherent": True, "inh_delta": 0.1, "inhomogen": False, "interface": False,
                 "interface_thickness": 0.0, "layer_type": 1, "material_name": "", "needle": True, "optimize": True,
                 "rough_type": 0, "roughness": 0.0, "schema_version": 2, "thickness": 1.0}
    assert list(s) == sorted(s)
    assert Layer().get_properties() == s


@pytest.mark.parametrize(
    "kwargs",
    [dict(thickness=120.5, material_name="TiO2", rough_type=3, roughness=1.5, coherent=False, needle=False),
     dict(inhomogen=True, inh_mode={"RateCapped": {"rate": 0.05, "ref_thickness": 50, "cap": 0.2}}, thickness=80),
     dict(inh_mode="fixed"),
     dict(gradient=gradient(ema={"Bruggeman": {"max_iter": 20, "tol": 1e-6}}, sublayers=12), layer_type=1)],
    ids=["plain", "rate-capped", "fixed-mode", "gradient"],
)
def test_state_round_trips_through_json(kwargs):
    layer = Layer(**kwargs)
    state = json.loads(json.dumps(layer.get_state()))
    again = Layer.from_state(state)
    assert again.get_state() == layer.get_state()
    assert again.inh_mode == layer.inh_mode and again.gradient == layer.gradient


def test_fixed_mode_is_written_with_a_capital_f():
    assert Layer(inh_mode="fixed").get_state()["inh_mode"] == "Fixed"
    assert "inh_mode" not in Layer().get_state()


def state(**changes):
    s = Layer().get_state()
    s.update(changes)
    return s


STATE_ERRORS = [
    ("coherent-int", dict(coherent=1), "Layer: 'coherent' missing/non-bool"),
    ("thickness-str", dict(thickness="5"), "Layer: 'thickness' missing/non-numeric"),
    ("thickness-nan", dict(thickness=NAN), "Layer: 'thickness' missing/non-numeric"),
    ("material-int", dict(material_name=1), "Layer: 'material_name' missing/non-string"),
    ("rough-type-float", dict(rough_type=2.0), "Layer: 'rough_type' missing/non-integer"),
    ("rough-type-9", dict(rough_type=9), "RoughnessType: invalid discriminant 9 (valid: 0, 1, 2, 3, 4, 5)."),
    ("layer-type-beyond-i64", dict(layer_type=2**63), "Layer: 'layer_type' missing/non-integer"),
    ("bad-gradient", dict(gradient={"material_a": "A"}), "Layer: bad 'gradient': missing field `material_b`"),
    ("bad-inh-mode", dict(inh_mode="RateCapped"), "invalid type: unit variant, expected struct variant"),
    ("negative-thickness", dict(thickness=-1), "Layer: Negative thickness -1 nm."),
]


@pytest.mark.parametrize("changes, message", [c[1:] for c in STATE_ERRORS], ids=[c[0] for c in STATE_ERRORS])
def test_from_state_errors(changes, message):
    with pytest.raises(ValueError) as info:
        Layer.from_state(state(**changes))
    assert str(info.value) == message


def test_from_state_missing_key_and_reading_order():
    s = state()
    del s["needle"]
    with pytest.raises(ValueError, match=r"^Layer: 'needle' missing/non-bool$"):
        Layer.from_state(s)
    # the first failing key in reading order wins
    with pytest.raises(ValueError, match="material_name"):
        Layer.from_state(state(material_name=None, thickness=None))


def test_from_state_accepts_what_the_state_allows():
    assert Layer.from_state(state(thickness=5)).thickness == 5.0
    assert Layer.from_state(state(schema_version=1, colour="blue")).thickness == 1.0
    assert Layer.from_state(state(rough_type=2**32 + 2)).rough_type == 2  # low 32 bits of a code
    assert Layer.from_state(state(inh_mode=None, gradient=None)).gradient is None
    assert Layer.from_state(state(inh_mode="Fixed")).inh_mode is None
    with pytest.raises(TypeError, match="state"):
        Layer.from_state([])


# ---- property dictionaries ----


def test_set_properties_applies_and_warns_in_key_order():
    layer = Layer(thickness=10)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        layer.set_properties({"thickness": 50, "coherent": "yes", "zeta": 1, "rough_type": 8, "layer_type": 1.0})
    assert layer.thickness == 50.0 and layer.coherent is True
    assert [str(w.message) for w in seen] == [
        "Layer: warning: Layer.set_properties: ignoring non-bool 'coherent'.",
        "Layer: warning: Layer.set_properties: ignoring non-integer 'layer_type'.",
        "Layer: warning: Layer.set_properties: unknown rough_type 8; ignoring.",
        "Layer: warning: Layer.set_properties: ignoring unknown attribute 'zeta'.",
    ]


def test_set_properties_of_own_state_changes_nothing():
    layer = Layer(7, "A", inh_mode="fixed")
    before = layer.get_state()
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        layer.set_properties(layer.get_properties())
    assert layer.get_state() == before
    assert [str(w.message).rsplit(" ", 1)[1] for w in seen] == ["'inh_mode'.", "'material_name'.", "'schema_version'."]


def test_set_properties_gate_refuses_everything():
    layer = Layer(thickness=10)
    with pytest.raises(ValueError, match="Negative thickness"):
        layer.set_properties({"thickness": -1, "material": "B"})
    assert (layer.thickness, layer.material) == (10, "")
    with pytest.raises(TypeError, match="props"):
        layer.set_properties([("thickness", 1)])
    layer.set_properties({"rough_type": 2**32 + 1})  # low 32 bits
    assert layer.rough_type == 1


def test_layer_is_usable_from_any_thread():
    import threading

    layer = Layer(5, "A")
    out = []
    t = threading.Thread(target=lambda: out.append(layer.get_state()))
    t.start()
    t.join()
    assert out[0]["thickness"] == 5


@pytest.mark.parametrize("mode", [{"FixedSpan": {"f_start": 0.3, "f_end": 0.3}}, {"RateCapped": {"rate": 0.0}}],
                         ids=["FixedSpan-equal-fractions", "RateCapped-rate-0"])
def test_a_constant_profile_is_refused_as_help_says(mode):
    """A sweep of f_end through f_start fails at that point: help(Layer) says so beside the modes."""
    gradient = {"material_a": "L", "material_b": "H", "ema": "Looyenga", "mode": mode}
    with pytest.raises(ValueError, match="the span is degenerate"):
        st.Layer(400.0, "L", gradient=gradient)
    doc = " ".join(st.Layer.__init__.__doc__.split())
    assert 'A constant profile is refused (ValueError, "the span is degenerate"): FixedSpan with f_end equal to ' \
           "f_start, RateCapped with rate 0" in doc
