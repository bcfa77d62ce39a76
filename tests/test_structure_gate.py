"""`gate_document` and `validate_targets` of `_structure`: checking a program
document's envelope and a target set before use."""

import json

import pytest

from orvenna._orvenna import _structure as st


def test_legacy_structure_document():
    assert st.gate_document('{"layers": []}') == ("structure", None, '{"groups":[],"label":"stack","layers":[]}')


def test_payload_is_compact_with_sorted_keys():
    text = '{"kind": "structure", "schema_version": 1, "name": "s", "layers": [], "label": "x"}'
    kind, name, payload = st.gate_document(text)
    assert (kind, name) == ("structure", "s")
    assert payload.index('"label"') < payload.index('"layers"')
    assert not {"kind", "name", "schema_version"} & set(json.loads(payload))
    assert " " not in payload


def test_program_document_name():
    doc = {"kind": "program", "schema_version": 1, "name": "ar", "sections": {"b": 1.5, "a": [1, "\u00e9"]}}
    assert st.gate_document(json.dumps(doc)) == ("program", "ar", '{"a":[1,"\u00e9"],"b":1.5}')
    doc["name"] = 5
    assert st.gate_document(json.dumps(doc))[1] is None


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"layers": [],}', "program: invalid JSON: trailing comma at line 1 column 15"),
        ("[]", "document top level must be a mapping."),
        ("{}", "legacy document needs 'materials' or 'layers' at top level."),
    ],
    ids=["syntax", "not-a-mapping", "legacy-empty"],
)
def test_gate_refusals(text, message):
    with pytest.raises(ValueError) as e:
        st.gate_document(text)
    assert str(e.value) == message


def target_set(**kw):
    t = dict(wavelengths=[500.0, 550.0, 600.0], values=[0.1, 0.2, 0.3], tolerances=[0.1, 0.1, 0.1], angle=0.0,
             polarization="s", spectral="R")
    t.update(kw)
    return json.dumps({"spectral": [t]})


@pytest.mark.parametrize(
    "kw, message",
    [
        (dict(values=[0.1, 0.2]), "target shape mismatch."),
        (dict(weight=-1), "weight must be finite and >= 0 (got -1)."),
        (dict(integral=True, normalize_count=True), "integral targets reject normalize_count (the mean already is one)."),
        (dict(kind="E"), "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')."),
        (dict(kind="ee"), "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')."),
        (dict(kind="x"), "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')."),
        (dict(band=[-1]), "band must be >= 0."),
        (dict(band=-0.5), "band must be >= 0."),
        (dict(band=[1, 2]), "band shape mismatch."),
        (dict(band=[1, -2, 3]), "band must be >= 0."),
        (dict(tolerances=[0.1, 0.1, -0.1]), "SpectralTarget 0: tolerances must be >= 0 (got -0.1 at point 2)."),
    ],
    ids=["shape", "weight", "integral-count", "kind-upper", "kind-two", "kind-other", "band-one", "band-scalar",
         "band-shape", "band-entry", "tolerance-negative"],
)
def test_validate_targets_refusals(kw, message):
    with pytest.raises(ValueError) as e:
        st.validate_targets(target_set(**kw))
    assert str(e.value) == message


@pytest.mark.parametrize("kw", [dict(weight=-0.0), dict(kind="e"), dict(band=0.5), dict(band=[1, 2, 3]),
                                dict(band=[0.5]), dict(tolerances=[0, -0.0, 0.1])],
                         ids=["weight-minus-zero", "kind", "band", "band-list", "band-one", "tolerance-zero"])
def test_validate_targets_passes(kw):
    assert st.validate_targets(target_set(**kw)) is None


def test_spectral_targets_are_checked_before_angular_ones():
    doc = json.loads(target_set(weight=-1))
    doc["angular"] = [dict(wavelength=550, angles=[0], values=[1, 2], tolerances=[1], polarization="s", spectral="R")]
    with pytest.raises(ValueError, match=r"^weight must be finite"):
        st.validate_targets(json.dumps(doc))


def test_arguments_must_be_str():
    for f in (st.gate_document, st.validate_targets):
        with pytest.raises(TypeError):
            f(b"{}")
