"""`Group`: construction, properties, per-channel laws, validation, saved state, property
dictionaries and `apply_error` arguments (the draws themselves: test_structure_draws.py)."""

import json
import math
import warnings

import numpy as np
import pytest

from orvenna import _orvenna

st = _orvenna._structure
Group = st.Group

KEYS = ["abs_mean_delta_g", "abs_std_dev", "rel_mean_delta_g", "rel_std_dev",
        "abs_mean_delta_h", "abs_variance", "rel_mean_delta_h", "rel_variance"]
CHANNELS = ["thickness", "n", "k", "inh_delta", "roughness", "interface"]


def default_params(roughness=False):
    d = 0.001 if roughness else 0.01
    return dict(zip(KEYS, [0.0, d, 0.0, 1.0, 0.0, d, 0.0, 1.0]))


def test_new_group_defaults():
    g = Group("Ta")
    assert (g.group_name, g.thick_factor, g.nk_factor) == ("Ta", 1.0, 1 + 1j)
    assert g.error_mask == [0] * 6 and g.optimization_mask == [1] * 7
    for c in CHANNELS:
        assert g.error_type(c) == 0 == getattr(g, f"{c}_error_type")
        assert g.params_dict(c) == default_params(c == "roughness") == getattr(g, f"{c}_error_params")
    assert list(g.thickness_error_params) == sorted(KEYS)
    assert g.validate() == []
    assert repr(Group("A", 0.5)) == "Group(name='A', thick_factor=0.500)"
    assert repr(Group("A")) == "Group(name='A', thick_factor=1.000)"


VALIDATE_CASES = [
    ("thick-factor", dict(thick_factor=-1.0), [], ["Group 'x': thick_factor -1 < 0 (NaN counts as invalid)."]),
    ("k-nan", dict(k_factor=math.nan), [], ["Group 'x': k_factor NaN < 0 (no gain media)."]),
    ("n-negative", dict(n_factor=-0.25), [], ["Group 'x': n_factor -0.25 < 0 (no negative-index media)."]),
    ("n-zero-passes", dict(n_factor=0.0), [], []),
    ("all-in-order", dict(thick_factor=-1.0, k_factor=math.nan), [1, 1, 1, 1, 1, 1, 2],
     ["Group 'x': thick_factor -1 < 0 (NaN counts as invalid).", "Group 'x': k_factor NaN < 0 (no gain media).",
      "Group 'x': optimization_mask must be 7 binary entries (see OptMask)."]),
]


@pytest.mark.parametrize("kwargs, mask, issues", [c[1:] for c in VALIDATE_CASES], ids=[c[0] for c in VALIDATE_CASES])
def test_validate(kwargs, mask, issues):
    g = Group("x", **kwargs)
    if mask:
        g.optimization_mask = mask
    assert g.validate() == issues


def test_masks():
    g = Group("x")
    g.error_mask = (1, 0, -3, 0, 1, 0)
    assert g.error_mask == [1, 0, -3, 0, 1, 0]
    with pytest.raises(ValueError, match=r"^error_mask must have 6 entries\.$"):
        g.error_mask = [1, 1, 1]
    with pytest.raises(ValueError, match=r"^optimization_mask must have 7 entries\.$"):
        g.optimization_mask = [1] * 6
    with pytest.raises(TypeError):
        g.error_mask = "111111"
    with pytest.raises(OverflowError):
        g.error_mask = [2**31, 0, 0, 0, 0, 0]
    assert g.error_mask == [1, 0, -3, 0, 1, 0]
    returned = g.error_mask
    returned[0] = 9
    assert g.error_mask[0] == 1  # reads are copies


CHANNEL_ERRORS = [
    ("type-3", lambda g: g.set_error_type("n", 3), ValueError, "ErrorType: invalid discriminant 3 (valid: 0, 1, 2)."),
    ("bad-channel", lambda g: g.set_error_type("N", 1), ValueError, "unknown error channel 'N'"),
    ("value-checked-first", lambda g: g.set_error_type("N", 3), ValueError,
     "ErrorType: invalid discriminant 3 (valid: 0, 1, 2)."),
    ("params-missing-key", lambda g: g.set_error_params("k", {k: 0.0 for k in KEYS[:-1]}), ValueError,
     "set_error_params: malformed params (missing field `rel_variance`)"),
    ("params-bool", lambda g: g.set_error_params("k", {**default_params(), "abs_std_dev": True}), ValueError,
     "set_error_params: malformed params (invalid type: boolean `true`, expected f64)"),
    ("params-not-dict", lambda g: g.set_error_params("k", [0.0] * 8), TypeError, "params"),
    ("channel-not-str", lambda g: g.params_dict(1), TypeError, "channel"),
    ("type-property", lambda g: setattr(g, "k_error_type", 5), ValueError,
     "ErrorType: invalid discriminant 5 (valid: 0, 1, 2)."),
    ("type-overflow", lambda g: g.set_error_type("n", 2**31), OverflowError, None),
]


@pytest.mark.parametrize("call, exc, message", [c[1:] for c in CHANNEL_ERRORS], ids=[c[0] for c in CHANNEL_ERRORS])
def test_channel_method_errors(call, exc, message):
    g = Group("x")
    before = g.get_state()
    with pytest.raises(exc) as info:
        call(g)
    if message and exc is ValueError:
        assert str(info.value) == message
    elif message:
        assert message in str(info.value)
    assert g.get_state() == before


def test_channel_setters():
    g = Group("x")
    g.set_error_type("interface", 2)
    g.set_error_params("k", {**default_params(), "rel_variance": 0.5, "extra": "ignored"})
    g.roughness_error_type = 1
    assert (g.interface_error_type, g.error_type_get("interface"), g.roughness_error_type) == (2, 2, 1)
    assert g.error_params("k")["rel_variance"] == 0.5


def test_properties_are_read_write_and_undeletable():
    g = Group("x")
    g.thick_factor, g.interface_summand = 0.9, np.float64(2.0)
    assert (g.thick_factor, g.interface_summand) == (0.9, 2.0)
    for name in ("group_name", "nk_factor", "thickness_error_params"):
        with pytest.raises(AttributeError):
            setattr(g, name, 1)
    with pytest.raises(AttributeError):
        del g.thick_factor
    with pytest.raises(TypeError):
        g.thick_factor = "1"


def test_identity_equality_and_clone():
    a = Group("x")
    b = a.clone_group()
    assert a != b and a == a and hash(a) != hash(b)
    b.thick_factor = 3.0
    assert a.thick_factor == 1.0


# ---- saved state ----


def test_state_has_23_keys_and_round_trips_through_json():
    g = Group("Ta", 0.98, 1.5, 1.01, 0.9, 0.01, 0.2, 0.3)
    g.error_mask = [1, 1, 0, 0, 1, 1]
    g.optimization_mask = [1, 0, 1, 0, 1, 0, 1]
    g.set_error_type("k", 2)
    g.set_error_params("interface", dict(zip(KEYS, [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8])))
    state = g.get_state()
    assert len(state) == 23 and state["schema_version"] == 2 and list(state) == sorted(state)
    again = Group.from_state(json.loads(json.dumps(state)))
    assert again.get_state() == state and again is not g
    assert g.get_properties() == state


def test_state_of_non_finite_factor_does_not_read_back():
    state = Group("x", thick_factor=math.inf).get_state()
    assert state["thick_factor"] is None
    with pytest.raises(ValueError, match=r"^Group: malformed state \(invalid type: null, expected f64\)\.$"):
        Group.from_state(state)


FROM_STATE = [
    ("defaults", {}, {"group_name": "default", "thick_factor": 1.0}),
    ("named-extra-key", {"group_name": "Ta", "colour": "blue"}, {"group_name": "Ta"}),
    ("params-as-array", {"n_error_params": [1, 2, 3, 4, 5, 6, 7, 8]},
     {"n_error_params": dict(zip(KEYS, map(float, range(1, 9))))}),
]


@pytest.mark.parametrize("fields, expect", [c[1:] for c in FROM_STATE], ids=[c[0] for c in FROM_STATE])
def test_from_state_reads(fields, expect):
    state = Group.from_state({"schema_version": 2, **fields}).get_state()
    for k, v in expect.items():
        assert state[k] == v


FROM_STATE_ERRORS = [
    ("mask-6", {"optimization_mask": [1] * 6}, "invalid length 6, expected an array of length 7"),
    ("type-3", {"n_error_type": 3}, "ErrorType: invalid discriminant 3 (valid: 0, 1, 2)."),
    ("type-float", {"n_error_type": 1.0}, "invalid type: floating point `1`, expected i32"),
    ("params-missing", {"k_error_params": {k: 0 for k in KEYS[:-1]}}, "missing field `rel_variance`"),
    ("params-seven", {"k_error_params": [0] * 7}, "invalid length 7, expected struct ErrorParams with 8 elements"),
    ("name-null", {"group_name": None}, "invalid type: null, expected a string"),
    ("mask-beyond-i32", {"error_mask": [2**31, 0, 0, 0, 0, 0]}, "expected i32"),
]


@pytest.mark.parametrize("fields, inner", [c[1:] for c in FROM_STATE_ERRORS], ids=[c[0] for c in FROM_STATE_ERRORS])
def test_from_state_malformed(fields, inner):
    with pytest.raises(ValueError) as info:
        Group.from_state({"schema_version": 2, **fields})
    assert str(info.value).startswith("Group: malformed state (") and str(info.value).endswith(").")
    assert inner in str(info.value)


def test_from_state_arguments():
    with pytest.raises(ValueError, match=r"^Group: missing schema_version tag \(malformed state\)\.$"):
        Group.from_state({})
    with pytest.raises(TypeError, match="state"):
        Group.from_state("{}")


# ---- property dictionaries ----


def collect(call):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        call()
    return [str(w.message).removeprefix("Group: warning: Group.set_properties: ") for w in seen]


def test_set_properties_of_own_state_warns_only_for_the_version():
    g = Group("x", 0.5)
    before = g.get_state()
    assert collect(lambda: g.set_properties(g.get_properties())) == ["ignoring unknown attribute 'schema_version'."]
    assert g.get_state() == before


SET_PROPERTIES = [
    ("type-one-channel", {"interface_error_type": 1}, [], lambda g: (g.interface_error_type, g.roughness_error_type) == (1, 0)),
    ("nan-factor", {"thick_factor": math.nan}, ["ignoring non-numeric 'thick_factor'."], lambda g: g.thick_factor == 1.0),
    ("bool-factor", {"thick_factor": True}, ["ignoring non-numeric 'thick_factor'."], lambda g: g.thick_factor == 1.0),
    ("float-in-mask", {"error_mask": [0, 0, 0, 0, 0, 1.0]}, ["ignoring malformed 'error_mask'."],
     lambda g: g.error_mask == [0] * 6),
    ("mask-low-32-bits", {"error_mask": [2**32 + 1, 0, 0, 0, 0, 0]}, [], lambda g: g.error_mask[0] == 1),
    ("bad-type", {"k_error_type": 7}, ["unknown k_error_type; ignoring."], lambda g: g.k_error_type == 0),
    ("params-list", {"n_error_params": list(range(8))}, [], lambda g: g.n_error_params["rel_variance"] == 7.0),
    ("params-bad", {"n_error_params": [1, 2]}, ["ignoring malformed 'n_error_params'."],
     lambda g: g.n_error_params == default_params()),
    ("name", {"group_name": 3}, ["ignoring non-string 'group_name'."], lambda g: g.group_name == "x"),
    ("several-in-key-order", {"zz": 1, "n_factor": 2, "aa": None},
     ["ignoring unknown attribute 'aa'.", "ignoring unknown attribute 'zz'."], lambda g: g.n_factor == 2.0),
]


@pytest.mark.parametrize("props, texts, check", [c[1:] for c in SET_PROPERTIES], ids=[c[0] for c in SET_PROPERTIES])
def test_set_properties(props, texts, check):
    g = Group("x")
    assert collect(lambda: g.set_properties(props)) == texts
    assert check(g)


def test_set_properties_refuses_a_non_dict():
    with pytest.raises(TypeError, match="props"):
        Group("x").set_properties([("thick_factor", 1.0)])


# ---- draw arguments ----

DRAW_ERRORS = [
    ("seed-negative", lambda g: g.thickness_error(1.0, seed=-1), OverflowError),
    ("seed-too-big", lambda g: g.thickness_error(1.0, seed=2**64), OverflowError),
    ("seed-float", lambda g: g.thickness_error(1.0, seed=1.0), TypeError),
    ("value-str", lambda g: g.inh_delta_error("1"), TypeError),
    ("nk-list", lambda g: g.nk_error([1.5, 0.01]), TypeError),
    ("nk-triple", lambda g: g.nk_error((1.5, 0.01, 0.0)), ValueError),
    ("apply-type-3", lambda g: st.apply_error(1.0, 3, default_params()), ValueError),
    ("apply-params-list", lambda g: st.apply_error(1.0, 0, [0.0] * 8), TypeError),
    ("apply-type-float", lambda g: st.apply_error(1.0, 0.0, default_params()), TypeError),
]


@pytest.mark.parametrize("call, exc", [c[1:] for c in DRAW_ERRORS], ids=[c[0] for c in DRAW_ERRORS])
def test_draw_argument_errors(call, exc):
    with pytest.raises(exc):
        call(Group("x"))


def test_apply_error_messages():
    with pytest.raises(ValueError, match=r"^ErrorType: invalid discriminant 3 \(valid: 0, 1, 2\)\.$"):
        st.apply_error(1.0, 3, default_params())
    p = default_params()
    del p["abs_std_dev"]
    with pytest.raises(ValueError, match=r"^apply_error: malformed params \(missing field `abs_std_dev`\)$"):
        st.apply_error(1.0, 0, p)


def test_draws_accept_their_value_forms():
    g = Group("x")
    assert g.thickness_error(1.0, seed=2**64 - 1) == g.thickness_error(1, seed=2**64 - 1)
    assert g.nk_error(1.5 + 0.01j, seed=4) == g.nk_error((1.5, 0.01), seed=4) == g.nk_error(np.complex128(1.5 + 0.01j), seed=4)


def test_zero_spread_draws_and_flooring():
    g = Group("x")
    zero = dict.fromkeys(KEYS, 0.0)
    for c in CHANNELS:
        g.set_error_params(c, zero)
    assert g.thickness_error(12.5) == 12.5
    assert g.thickness_error(-5.0) == 0.0
    assert g.inh_delta_error(-5.0) == -5.0
    assert g.thickness_error(math.nan) == 0.0
    assert math.isnan(g.inh_delta_error(math.nan))
    assert g.nk_error(complex(-1.0, -0.5)) == complex(0.0, -0.5)


def test_apply_error_is_not_floored():
    p = {**default_params(), "rel_std_dev": 50.0}
    assert min(st.apply_error(1.0, 0, p, seed=s) for s in range(50)) < 0
