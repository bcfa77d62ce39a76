"""`_smatrix.Solver` construction: argument conversion and validation."""

import numpy as np
import pytest

from orvenna import _orvenna
from array_layouts import misaligned

Solver = _orvenna._smatrix.Solver

WL = np.array([500.0, 600.0])
ANG = np.array([0.0, 30.0])
IDX3 = np.array([1.0, 1.5, 1.52], dtype=complex)


def stack(**overrides):
    kw = dict(wavelengths=WL, angles=ANG, indices=IDX3, n_layers=3)
    kw.update(overrides)
    return kw


CONSTRUCTOR_ERRORS = [
    # (id, arguments, exception type, message or None for "any")
    ("empty-wavelengths", stack(wavelengths=np.array([])), ValueError, "`wavelengths` must be non-empty."),
    ("empty-angles", stack(angles=np.array([])), ValueError, "`angles` must be non-empty."),
    ("indices-bad-length", stack(indices=np.ones(4, complex)), ValueError,
     "`indices` must be per-layer or (n_layers, n_wavs)."),
    ("one-layer", stack(indices=np.ones(1, complex), n_layers=1), ValueError,
     "need at least 2 layers (ambient + substrate)"),
    ("thicknesses-short", stack(thicknesses=np.zeros(2)), ValueError, "thicknesses length 2 must equal n_layers 3"),
    ("thicknesses-reported-first", stack(thicknesses=np.zeros(2), roughness_values=np.zeros(5)), ValueError,
     "thicknesses length 2 must equal n_layers 3"),
    ("flags-long", stack(incoherent_flags=np.zeros(4, np.int32)), ValueError,
     "incoherent_flags length 4 must equal n_layers 3"),
    ("rough-types", stack(roughness_types=np.zeros(1, np.int32)), ValueError,
     "roughness_types length 1 must equal n_layers 3"),
    ("rough-values", stack(roughness_values=np.zeros(2)), ValueError,
     "roughness_values length 2 must equal n_layers 3"),
    ("mode-3", stack(coherence_mode=3), ValueError,
     "coherence_mode must be 0 (front_block), 1 (coherency_matrix), or 2 (fully_coherent)."),
    ("mode-minus-1", stack(coherence_mode=-1), ValueError,
     "coherence_mode must be 0 (front_block), 1 (coherency_matrix), or 2 (fully_coherent)."),
    ("mode-5", stack(coherence_mode=5), ValueError,
     "coherence_mode must be 0 (front_block), 1 (coherency_matrix), or 2 (fully_coherent)."),
    ("indices-float64", stack(indices=np.ones(3)), TypeError, None),
    ("indices-2d", stack(indices=np.ones((3, 1), complex)), TypeError, None),
    ("indices-list", stack(indices=[1.0, 1.5, 1.52]), TypeError, None),
    ("wavelengths-float32", stack(wavelengths=WL.astype(np.float32)), TypeError, None),
    ("thicknesses-strided", stack(thicknesses=np.zeros(6)[::2]), TypeError, None),
    ("flags-int64", stack(incoherent_flags=np.zeros(3, np.int64)), TypeError, None),
    ("n_layers-negative", stack(n_layers=-1), OverflowError, None),
    ("n_layers-beyond-64-bits", stack(n_layers=2**64), OverflowError, None),
    ("n_layers-float", stack(n_layers=3.0), TypeError, None),
    ("mode-beyond-32-bits", stack(coherence_mode=2**31), OverflowError, None),
    ("radians-int", stack(angles_in_radians=1), TypeError, None),
    ("radians-str", stack(angles_in_radians="yes"), TypeError, None),
    # Every argument converts before contiguity is checked: the int's OverflowError wins.
    ("strided-then-n_layers-negative", stack(wavelengths=np.zeros(4)[::2], n_layers=-1), OverflowError, None),
    ("strided-then-mode-beyond-32-bits", stack(thicknesses=np.zeros(6)[::2], coherence_mode=2**31), OverflowError,
     None),
]


@pytest.mark.parametrize("kwargs,exc,message", [c[1:] for c in CONSTRUCTOR_ERRORS],
                         ids=[c[0] for c in CONSTRUCTOR_ERRORS])
def test_constructor_errors(kwargs, exc, message):
    with pytest.raises(exc) as info:
        Solver(**kwargs)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message


def test_type_errors_name_the_argument():
    with pytest.raises(TypeError, match="indices"):
        Solver(**stack(indices=np.ones(3)))
    with pytest.raises(TypeError, match="angles_in_radians"):
        Solver(**stack(angles_in_radians=1))


@pytest.mark.parametrize("value", [np.array(3.0), np.array([3]), np.array(True)],
                         ids=["0-d-float-array", "1-element-int-array", "0-d-bool-array"])
def test_array_refusing_index_is_a_type_error_naming_the_int_argument(value):
    with pytest.raises(TypeError, match=r"^Solver\(\): argument 'n_layers' must be an int$"):
        Solver(**stack(n_layers=value))
    with pytest.raises(TypeError, match=r"^Solver\(\): argument 'coherence_mode' must be an int$"):
        Solver(**stack(coherence_mode=value))
    with pytest.raises(TypeError, match=r"^solve\(\): argument 'requested' must be an int$"):
        Solver(**stack()).solve(value)


def test_missing_and_unexpected_arguments():
    with pytest.raises(TypeError):
        Solver(WL, ANG, IDX3)
    with pytest.raises(TypeError):
        Solver(WL, ANG, IDX3, 3, bogus=1)



FLAT_LAYOUT = ("n_layers values (one per layer) or n_layers \u00d7 n_wavs values, layer-major (every wavelength of "
               "layer 0, then of layer 1, ...); pass an (n_layers, n_wavs) table such as SolverArrays.indices as "
               "table.ravel()")
TABLE = np.array([[1.0, 1.0], [1.5 + 0.01j, 1.6], [1.52, 1.52]])


@pytest.mark.parametrize("indices, described", [
    (TABLE, "a 2-D array of shape (3, 2)"),
    (np.asfortranarray(TABLE), "a 2-D array of shape (3, 2)"),
    (TABLE.real.copy(), "a 2-D array of shape (3, 2)"),
    (TABLE[None], "a 3-D array of shape (1, 3, 2)"),
    (np.array(1.5 + 0j), "a 0-D array of shape ()"),
], ids=["table", "fortran-table", "float-table", "3-d", "0-d"])
def test_index_table_is_refused_naming_the_flat_layout(indices, described):
    with pytest.raises(TypeError) as e:
        Solver(WL, ANG, indices, 3)
    assert str(e.value) == ("Solver(): argument 'indices' must be a 1-D numpy.ndarray of dtype complex128, not "
                            f"{described}: {FLAT_LAYOUT}")


def test_flattened_solver_arrays_table_solves_as_solve_arrays_fn():
    """The layout the message names is the one `solve_arrays_fn` hands the solver."""
    st = _orvenna._structure
    wl = np.linspace(400.0, 700.0, 7)
    provider = st.DictProvider({"air": np.ones(7, complex), "H": np.linspace(2.3, 2.1, 7) + 0.01j,
                                "L": np.full(7, 1.46 + 0j), "glass": np.linspace(1.53, 1.51, 7).astype(complex)}, wl)
    layers = [st.Layer(0.0, "air"), st.Layer(80.0, "H"), st.Layer(120.0, "L"), st.Layer(0.0, "glass")]
    sa = st.Structure(layers, None, provider).solver_inputs()
    mask = _orvenna._smatrix.solver_rt_request("u")
    expected, _ = st.solve_arrays_fn(sa, wl, ANG, mask)
    table = sa.indices
    assert table.shape == (sa.n_rows, wl.size)
    got = Solver(wl, ANG, table.ravel(), sa.n_rows, sa.thicknesses, sa.incoherent_flags.astype(np.int32),
                 sa.rough_types, sa.rough_vals).solve(mask)
    assert got.keys() == expected.keys()
    for key in expected:
        np.testing.assert_array_equal(got[key], expected[key])

@pytest.mark.parametrize("indices", [IDX3, np.repeat(IDX3, 2)], ids=["per-layer", "layer-major"])
def test_valid_construction(indices):
    s = Solver(WL, ANG, indices, 3)
    assert (s.n_wavs, s.n_angles) == (2, 2)


def test_optional_none_same_as_omitted_and_bool_kinds():
    Solver(**stack(thicknesses=None, incoherent_flags=None, roughness_types=None, roughness_values=None))
    Solver(**stack(angles_in_radians=np.bool_(True)))
    Solver(**stack(thicknesses=np.zeros(3), incoherent_flags=np.zeros(3, np.int32),
                   roughness_types=np.zeros(3, np.int32), roughness_values=np.zeros(3), coherence_mode=2))


def test_read_only_arrays_accepted():
    wl = WL.copy()
    wl.flags.writeable = False
    assert Solver(wl, ANG, IDX3, 3).n_wavs == 2


def test_class_docstring_begins_with_the_constructor_signature():
    assert Solver.__doc__.startswith(
        "Solver(wavelengths, angles, indices, n_layers, thicknesses=None, incoherent_flags=None, "
        "roughness_types=None, roughness_values=None, coherence_mode=0, angles_in_radians=False)\n\n")


def test_properties_are_read_only():
    s = Solver(WL, ANG, IDX3, 3)
    with pytest.raises(AttributeError):
        s.n_wavs = 3


@pytest.mark.parametrize("mode", [2**31, -2**31 - 1, 2**63, -2**63 - 1, 2**70, -2**70],
                         ids=["2^31", "-2^31-1", "2^63", "-2^63-1", "2^70", "-2^70"])
def test_coherence_mode_out_of_c_int_range_has_one_overflow_message(mode):
    # Past 64 bits the value is still a C int overflow, not a long long one.
    with pytest.raises(OverflowError) as info:
        Solver(**stack(coherence_mode=mode))
    assert str(info.value) == "Python int too large to convert to C int"


def test_misaligned_arrays_give_the_aligned_results():
    wl = np.linspace(400.0, 700.0, 7)
    ang = np.array([0.0, 20.0, 50.0])
    idx = np.repeat(np.array([1.0, 2.1 + 0.01j, 1.52]), 7)
    th = np.array([0.0, 93.0, 0.0])
    mask = _orvenna._smatrix.solver_rt_request("u")
    want = Solver(wl, ang, idx, 3, thicknesses=th).solve(mask)
    got = Solver(misaligned(wl), misaligned(ang), misaligned(idx), 3, thicknesses=misaligned(th)).solve(mask)
    assert list(got) == list(want)
    for key in want:
        assert got[key].tobytes() == want[key].tobytes(), key
