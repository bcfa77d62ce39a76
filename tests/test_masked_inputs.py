"""Masked arrays given where an array is read: grids of the providers and of
`get_nk`, the `_materials` functions, `Solver`, the interpolator, the colour
functions, the weaving store and the sequence arguments.

A masked entry has no value: the data under it is whatever the array held (a
measured file's -999 "no reading" would read as n = -999). An array argument
with a masked entry is refused with a ValueError naming the function, the
argument, the count of masked entries and the first; one with none masked is
read as its data, bit for bit."""

import subprocess
import sys
import time
import warnings

import numpy as np
import pytest

import orvenna
from orvenna._orvenna import _color as col
from orvenna._orvenna import _materials as mat
from orvenna._orvenna import _smatrix as sm
from orvenna._orvenna import _spectralweave as sw
from orvenna._orvenna import _structure as st

MASKED_TAIL = "a masked entry has no value to read: fill it (numpy.ma.filled) or leave it out"

WL = np.array([400.0, 500.0, 600.0, 700.0])
N_TABLE = np.array([1.52, 1.50, 1.49, 1.48])
NK = np.array([1.5 + 0.01j, 1.6 + 0j, 1.7 + 0j, 1.8 + 0j])
STACK = np.array([1.0, 1.46, 1.52], dtype=complex)
D = np.array([0.0, 100.0, 0.0])
XYZ = np.array([[0.2, 0.3, 0.4], [0.5, 0.5, 0.5]])
PROGRAM = ('{"kind": "program", "schema_version": 1, "sections": {"materials": '
           '[{"name": "H", "model": "Konstant", "params": {"n": 2.3}}]}}')
LANDSCAPE = np.array([[3.0, 2.0, 3.0], [2.0, 0.5, 2.0], [3.0, 2.0, 3.0]])


def solve_r(wavelengths=WL, thicknesses=D, indices=STACK):
    solver = sm.Solver(wavelengths, np.array([0.0]), indices, 3, thicknesses=thicknesses)
    return solver.solve(sm.solver_rt_request("u"))["R_avg"]


def woven(values):
    weaver = sw.OpticalWeaver()
    weaver.set_data((0.0, "R", "s"), values, WL)
    return weaver.get_weaved((0.0, "R", "s"))


# (case, the array read, where it is masked, the call on it, the argument the refusal names)
CASES = [
    ("cauchy_nk", WL, 1, lambda a: mat.cauchy_nk(a, 1.5, 0.01, 0.0), "cauchy_nk(): argument 'wavelength_nm'"),
    ("table_nk-grid", WL, 2, lambda a: mat.table_nk(WL, a, N_TABLE, None, 1.0, 1.0),
     "table_nk(): argument 'grid_wl'"),
    ("table_nk-n", N_TABLE, 1, lambda a: mat.table_nk(WL, WL, a, None, 1.0, 1.0), "table_nk(): argument 'n_vals'"),
    ("table_nk-k", N_TABLE - 1.0, 3, lambda a: mat.table_nk(WL, WL, N_TABLE, a, 1.0, 1.0),
     "table_nk(): argument 'k_vals'"),
    ("ema_bruggeman", NK, 0, lambda a: mat.ema_bruggeman(a, NK[::-1].copy(), 0.3), "ema_bruggeman(): argument 'n_i'"),
    ("DictProvider-grid", WL, 1, lambda a: st.DictProvider({"A": NK}, a).get_nk("A", WL),
     "DictProvider(): argument 'wavelength'"),
    ("DictProvider.get_nk", WL, 1, lambda a: st.DictProvider({"A": NK}).get_nk("A", a),
     "get_nk(): argument 'wavelengths'"),
    ("SpecProvider-grid", WL, 3, lambda a: st.SpecProvider({"A": NK}, a).get_nk("A", WL),
     "SpecProvider(): argument 'wavelength'"),
    ("SpecProvider.get_nk", WL, 3, lambda a: st.SpecProvider({"A": NK}, WL).get_nk("A", a),
     "get_nk(): argument 'wavelengths'"),
    ("load_program", WL, 0, lambda a: st.load_program(PROGRAM, a)["materials"].get_nk("H", WL),
     "load_program(): argument 'wavelengths'"),
    ("Solver-wavelengths", WL, 2, lambda a: solve_r(wavelengths=a), "Solver(): argument 'wavelengths'"),
    ("Solver-thicknesses", D, 1, lambda a: solve_r(thicknesses=a), "Solver(): argument 'thicknesses'"),
    ("Solver-indices", STACK, 1, lambda a: solve_r(indices=a), "Solver(): argument 'indices'"),
    ("UniInterpolator-x", WL, 1, lambda a: orvenna.UniInterpolator(a, N_TABLE)(np.array([450.0])),
     "UniInterpolator(): argument 'x'"),
    ("UniInterpolator-y", N_TABLE, 1, lambda a: orvenna.UniInterpolator(WL, a)(np.array([450.0, 650.0])),
     "UniInterpolator(): argument 'y'"),
    ("UniInterpolator-target", WL, 1, lambda a: orvenna.UniInterpolator(WL, N_TABLE)(a),
     "__call__(): argument 'target_x'"),
    ("XYZ_to_Lab", XYZ, (1, 2), lambda a: col.XYZ_to_Lab(a), "XYZ_to_Lab(): argument 'xyz'"),
    ("XYZ_to_Lab-white", np.array([0.95, 1.0, 1.09]), 1, lambda a: col.XYZ_to_Lab(XYZ, a),
     "XYZ_to_Lab(): argument 'illuminant'"),
    ("OpticalWeaver.set_data", N_TABLE - 1.4, 2, woven, "set_data(): argument 'value'"),
    ("find_local_minima", np.array([0.0, 1.0, 2.0]), 1,
     lambda a: np.array(sm.find_local_minima(LANDSCAPE, a, [0.0, 1.0, 2.0], 10.0)),
     "find_local_minima(): argument 'real_vals'"),
    ("rotate_rows", NK, 1, lambda a: np.array(sm.rotate_rows(a, [1j])), "rotate_rows(): argument 'rows'"),
    ("grids_equal", WL, 1, lambda a: st.grids_equal(a, WL), "grids_equal(): argument 'a'"),
]
IDS = [c[0] for c in CASES]


def masked_at(values, where):
    mask = np.zeros(values.shape, dtype=bool)
    mask[where] = True
    return np.ma.masked_array(values, mask)


@pytest.mark.parametrize("values, where, call, place", [c[1:] for c in CASES], ids=IDS)
def test_an_array_with_a_masked_entry_is_refused_naming_the_argument(values, where, call, place):
    first = list(where) if isinstance(where, tuple) else [where]
    with pytest.raises(ValueError) as e:
        call(masked_at(values, where))
    assert str(e.value) == f"{place}: masked array with 1 masked entry (the first at {first}); {MASKED_TAIL}"


@pytest.mark.parametrize("values, where, call, place", [c[1:] for c in CASES], ids=IDS)
def test_an_array_with_nothing_masked_reads_as_its_data(values, where, call, place):
    expected = np.asarray(call(values))
    got = np.asarray(call(np.ma.masked_array(values.copy(), mask=False)))
    assert got.shape == expected.shape and got.tobytes() == expected.tobytes()


def test_a_measured_no_reading_masked_out_is_refused_not_read_as_n():
    """A file's -999 "no reading", masked with masked_equal: the table's n is never -999 anywhere."""
    n = np.ma.masked_equal(np.array([1.52, -999.0, 1.49, -999.0]), -999.0)
    with pytest.raises(ValueError) as e:
        mat.table_nk(np.array([450.0]), WL, n, None, 1.0, 1.0)
    assert str(e.value) == f"table_nk(): argument 'n_vals': masked array with 2 masked entries (the first at [1]); " \
                           f"{MASKED_TAIL}"


def test_a_fully_masked_grid_names_every_entry_and_the_first():
    with pytest.raises(ValueError) as e:
        st.SpecProvider({"A": NK}, np.ma.masked_array(WL, True))
    assert str(e.value) == (f"SpecProvider(): argument 'wavelength': masked array with 4 masked entries (the first "
                            f"at [0]); {MASKED_TAIL}")


def test_a_wrong_dtype_is_still_a_type_error_before_the_mask():
    with pytest.raises(TypeError):
        mat.cauchy_nk(np.ma.masked_array(WL.astype(np.float32), [0, 1, 0, 0]), 1.5, 0.01, 0.0)


# ---- a masked array with nothing masked, read through its buffer ----

class CountingMasked(np.ma.MaskedArray):
    """A masked array counting the element and row reads made through Python (indexing, iteration)."""

    reads = 0

    def __getitem__(self, index):
        CountingMasked.reads += 1
        return super().__getitem__(index)

    def __iter__(self):
        CountingMasked.reads += 1
        return super().__iter__()


OSC_ROWS = np.column_stack([np.full(20_000, 4.5), 1.0 + 1e-7 * np.arange(20_000), np.full(20_000, 0.5)])


def lorentz_nk(osc, wavelengths=WL):
    return st.SpecProvider({"H": {"model": "Lorentz", "params": {"epsilon_inf": 1.0, "osc": osc}}},
                           wavelengths).get_nk("H", wavelengths)


@pytest.mark.parametrize("shape", [(20_000, 3), (3,), (2, 2, 3)], ids=["table", "row", "three-dimensional"])
def test_model_parameters_masked_with_nothing_masked_are_read_through_their_buffer(shape):
    """Not a row or element of the array is read through Python (each read there cost as much as a
    thousand elements read from the buffer), and the parameters convert to the data's own values."""
    data = OSC_ROWS[: int(np.prod(shape[:-1]))].reshape(shape) if len(shape) > 1 else OSC_ROWS[0].copy()
    counting = np.ma.masked_array(data, mask=False).view(CountingMasked)
    CountingMasked.reads = 0
    got = st.SpecProvider({"H": {"model": "Konstant", "params": {"n": 1.5, "table": counting}}}, WL)
    assert CountingMasked.reads == 0
    assert got.get_nk("H", WL).tobytes() == np.full(4, 1.5 + 0j).tobytes()
    if shape == (20_000, 3):
        assert lorentz_nk(counting).tobytes() == lorentz_nk(data.tolist()).tobytes()
        assert CountingMasked.reads == 0


def test_a_masked_table_with_nothing_masked_reads_about_as_fast_as_the_ndarray():
    """A 20,000-row oscillator table as a masked array with nothing masked against the same ndarray, best of
    fifteen each, alternating, in CPU time of this thread: 1.0 to 1.3 measured (read row by row through Python,
    60 to 80 times). A single read may take several times its best while the memory an earlier one let go of
    is given back: the best of many is the read's own cost."""
    masked = np.ma.masked_array(OSC_ROWS, mask=False)
    wl = np.array([500.0])
    best = {"ndarray": float("inf"), "masked": float("inf")}
    for _ in range(15):
        for name, osc in (("ndarray", OSC_ROWS), ("masked", masked)):
            start = time.thread_time()
            lorentz_nk(osc, wl)
            best[name] = min(best[name], time.thread_time() - start)
    assert best["masked"] < 3.0 * best["ndarray"], best


# ---- a masked scalar inside a plain sequence ----

# numpy.ma.masked (or a zero-dimensional masked array with its one entry
# masked) placed in a list, tuple or deque where a sequence of numbers is read
# would convert to NaN, or to 0 where a complex number is read. It is refused
# with the masked-value message, naming the argument and the index.

import collections  # noqa: E402

MASKED_SCALAR_TAIL = "masked value (numpy.ma.masked); it has no value to read: give a number or leave it out"
D65 = [0.95047, 1.0, 1.08883]
N_WL = WL.size


def put(values, at, value, kind=list):
    """`values` as a `kind` with `value` at `at`."""
    out = list(values)
    out[at] = value
    return kind(out)


def design_film(**kw):
    return dict(name="L", nk=np.full(N_WL, 1.46 + 0j), d_nm=100.0, coherent=True, roughness=0.0, rough_type=0,
                inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True,
                needle=True) | kw


def assemble(ambient=(1.0,) * N_WL, films=None, seeds=()):
    return sm.assemble_design(list(ambient), "air", [1.52] * N_WL, "glass", films or [design_film()], {},
                              list(seeds), WL)


def gradient_film(nk_b):
    return design_film(gradient=dict(material_a="L", material_b="H", nk_b=nk_b, ema="Looyenga", sublayers=2,
                                     mode={"FixedSpan": {"f_start": 0.0, "f_end": 1.0}}))


# (id, the call with `v` placed in a sequence, the value that reads, the place the refusal names)
MASKED_IN_SEQUENCE = [
    ("XYZ_to_Lab-illuminant-list", lambda v: col.XYZ_to_Lab(XYZ, put(D65, 1, v)), 1.0,
     "XYZ_to_Lab(): argument 'illuminant'[1]"),
    ("XYZ_to_Luv-illuminant-tuple", lambda v: col.XYZ_to_Luv(XYZ, put(D65, 2, v, tuple)), 1.08883,
     "XYZ_to_Luv(): argument 'illuminant'[2]"),
    ("UVW_to_XYZ-illuminant-deque", lambda v: col.UVW_to_XYZ(XYZ, put(D65, 0, v, collections.deque)), 0.95047,
     "UVW_to_XYZ(): argument 'illuminant'[0]"),
    ("white_point_uv1960", lambda v: col.white_point_uv1960(put(D65, 1, v)), 1.0,
     "white_point_uv1960(): argument 'illuminant'[1]"),
    ("rotate_rows-rows", lambda v: sm.rotate_rows(put([1 + 1j, 0, 3 - 1j, 4 + 2j], 1, v), [1j, -1 + 0j]), 2.0,
     "rotate_rows(): argument 'rows'[1]"),
    ("rotate_rows-rot-tuple", lambda v: sm.rotate_rows([1 + 1j, 2.0], put([1j, 0], 1, v, tuple)), -1.0,
     "rotate_rows(): argument 'rot'[1]"),
    ("find_local_minima-real_vals", lambda v: sm.find_local_minima(LANDSCAPE, put([0.0, 0, 2.0], 1, v),
                                                                   [0.0, 1.0, 2.0], 10.0), 1.0,
     "find_local_minima(): argument 'real_vals'[1]"),
    ("find_local_minima-imag_vals", lambda v: sm.find_local_minima(LANDSCAPE, [0.0, 1.0, 2.0],
                                                                   put([0.0, 1.0, 0], 2, v), 10.0), 2.0,
     "find_local_minima(): argument 'imag_vals'[2]"),
    ("grids_equal", lambda v: st.grids_equal(put(WL, 3, v), WL), 700.0, "grids_equal(): argument 'a'[3]"),
    ("assemble_design-ambient_nk", lambda v: assemble(ambient=put([1.0] * N_WL, 3, v)), 1.0,
     "assemble_design(): argument 'ambient_nk'[3]"),
    ("assemble_design-seed-nk", lambda v: assemble(seeds=[("L", "L", put([1.46 + 0j] * N_WL, 2, v))]), 1.46,
     "assemble_design(): argument 'seeds'[0][2][2]"),
    ("assemble_design-gradient-nk_b", lambda v: assemble(films=[gradient_film([(2.3, 0.0)] * 2 + [(2.3, v)] + [(2.3, 0.0)] * (N_WL - 3)),
                                                                design_film(name="H", nk=np.full(N_WL, 2.3 + 0j))]),
     0.0,
     "assemble_design(): argument 'films[0][\"gradient\"]', nk_b[2][1]"),
    ("Group.nk_error-pair", lambda v: st.Group("g").nk_error((1.5, v), seed=1), 0.01,
     "nk_error(): argument 'nk_value'[1]"),
    ("Group.error_mask", lambda v: setattr(st.Group("g"), "error_mask", put([1, 1, 0, 0, 0, 0], 2, v)), 1,
     "error_mask(): argument 'v'[2]"),
    ("Structure.set_optimization_mask",
     lambda v: st.Structure([st.Layer(10.0, "A")], {"A": st.Group("A")}).set_optimization_mask(
         "A", put([0, 1, 1, 1, 1, 1, 1], 4, v, tuple)), 1,
     "set_optimization_mask(): argument 'mask'[4]"),
]


@pytest.mark.parametrize("masked_scalar", [np.ma.masked, np.ma.masked_array(1.0, mask=True)],
                         ids=["ma.masked", "zero-dimensional"])
@pytest.mark.parametrize("call, plain, place", [c[1:] for c in MASKED_IN_SEQUENCE],
                         ids=[c[0] for c in MASKED_IN_SEQUENCE])
def test_a_masked_scalar_in_a_sequence_is_refused_naming_argument_and_index(call, plain, place, masked_scalar):
    call(plain)  # the same sequence with a number there reads
    with pytest.raises(ValueError) as e:
        call(masked_scalar)
    assert str(e.value) == f"{place}: {MASKED_SCALAR_TAIL}"


def test_a_zero_dimensional_masked_array_with_nothing_masked_reads_as_its_value():
    got = col.XYZ_to_Lab(XYZ, [0.95047, np.ma.masked_array(1.0, mask=False), 1.08883])
    assert got.tobytes() == col.XYZ_to_Lab(XYZ, D65).tobytes()


# ---- while another thread imports numpy.ma ----

# NumPy 2 imports numpy.ma on first use (np.percentile does). While a thread
# imports it, the module is in sys.modules before it has bound MaskedArray;
# the array readers, which look the class up there, must read a correct call
# as they always do. The child holds the import there (a finder asked for
# numpy.ma.core waits) until each reader has been called in that state, so
# the window is the same on a busy machine as on a quiet one.
HALF_IMPORTED = r"""
import importlib.abc, sys, threading
import numpy as np
import orvenna
from orvenna import structure

assert "numpy.ma" not in sys.modules, "numpy.ma imported before the test"
half_made, done = threading.Event(), threading.Event()

class HoldAtCore(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == "numpy.ma.core":
            half_made.set()
            assert done.wait(120), "the readers did not finish"
        return None

sys.meta_path.insert(0, HoldAtCore())
importer = threading.Thread(target=lambda: np.percentile([1.0, 2.0], 50))
importer.start()
assert half_made.wait(120), "numpy.ma was not imported"
ma = sys.modules["numpy.ma"]
assert not hasattr(ma, "MaskedArray")

x = np.linspace(400.0, 700.0, 201)
a = np.full(201, 1.5 + 0j)
provider = structure.DictProvider({})
READERS = {
    "DictProvider.insert": lambda: provider.insert("A", a),
    "DictProvider": lambda: structure.DictProvider({"A": a}),
    "UniInterpolator": lambda: orvenna.UniInterpolator(x, x.copy()),
    "grids_equal-numpy-items": lambda: structure.grids_equal([np.float64(1.0), np.float64(2.0)], [1.0, 2.0]),
}
failures = {name: 0 for name in READERS}

def call_each(name, read):
    for _ in range(50):
        try:
            read()
        except Exception:
            failures[name] += 1

callers = [threading.Thread(target=call_each, args=item) for item in READERS.items()]
for t in callers:
    t.start()
for t in callers:
    t.join()
done.set()
importer.join()
assert hasattr(sys.modules["numpy.ma"], "MaskedArray")
print(failures)
"""


def test_array_calls_read_while_another_thread_imports_numpy_ma():
    run = subprocess.run([sys.executable, "-c", HALF_IMPORTED], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str({"DictProvider.insert": 0, "DictProvider": 0, "UniInterpolator": 0,
                                      "grids_equal-numpy-items": 0})


# ---- a NumPy matrix given as a sequence of numbers ----

# Its rows are matrices again, never numbers: a matrix with rows, whatever its
# shape, is refused naming the argument and the matrix, as the conversion of
# values names where it met one. One with no rows lists nothing and reads as
# an empty list does.
MATRIX_TAIL = ("cannot be read as a sequence: each of its rows is a matrix again, without end; give it as an array "
               "(numpy.asarray) or as lists (.tolist())")

# (id, the call with `v` as the sequence, the place the refusal names)
MATRIX_AS_SEQUENCE = [
    ("grids_equal", lambda v: st.grids_equal(v, WL), "grids_equal(): argument 'a'"),
    ("rotate_rows", lambda v: sm.rotate_rows(v, [1j]), "rotate_rows(): argument 'rows'"),
    ("find_local_minima", lambda v: sm.find_local_minima(LANDSCAPE, v, [0.0, 1.0, 2.0], 10.0),
     "find_local_minima(): argument 'real_vals'"),
    ("XYZ_to_Lab-illuminant", lambda v: col.XYZ_to_Lab(XYZ, v), "XYZ_to_Lab(): argument 'illuminant'"),
    ("assemble_design-ambient_nk", lambda v: sm.assemble_design(v, "air", [1.52] * N_WL, "glass", [design_film()], {},
                                                                [], WL), "assemble_design(): argument 'ambient_nk'"),
    ("assemble_design-gradient-nk_b", lambda v: assemble(films=[gradient_film(v), design_film(
        name="H", nk=np.full(N_WL, 2.3 + 0j))]), "assemble_design(): argument 'films[0][\"gradient\"]', nk_b"),
    ("Group.error_mask", lambda v: setattr(st.Group("g"), "error_mask", v), "error_mask(): argument 'v'"),
    ("Structure.set_optimization_mask",
     lambda v: st.Structure([st.Layer(10.0, "A")], {"A": st.Group("A")}).set_optimization_mask("A", v),
     "set_optimization_mask(): argument 'mask'"),
]


def matrix(rows):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)  # NumPy's note that matrix will go
        return np.matrix(rows)


@pytest.mark.parametrize("rows, shape", [([], "(1, 0)"), ([[1.0, 2.0, 3.0]], "(1, 3)"), ([[1.0], [2.0]], "(2, 1)"),
                                         (np.zeros((2, 0)), "(2, 0)")],
                         ids=["empty-row", "one-row", "column", "rows-of-nothing"])
@pytest.mark.parametrize("call, place", [c[1:] for c in MATRIX_AS_SEQUENCE], ids=[c[0] for c in MATRIX_AS_SEQUENCE])
def test_a_matrix_with_rows_given_as_a_sequence_names_the_argument_and_the_matrix(call, place, rows, shape):
    with pytest.raises(ValueError) as e:
        call(matrix(rows))
    assert str(e.value) == f"{place}: numpy.matrix of shape {shape} {MATRIX_TAIL}"


@pytest.mark.parametrize("call", [c[1] for c in MATRIX_AS_SEQUENCE], ids=[c[0] for c in MATRIX_AS_SEQUENCE])
def test_a_matrix_with_no_rows_given_as_a_sequence_reads_as_an_empty_list(call):
    def outcome(v):
        try:
            return "ok", repr(call(v))
        except Exception as e:  # noqa: BLE001 - the error is the outcome compared
            return type(e).__name__, str(e)

    assert outcome(matrix(np.zeros((0, 3)))) == outcome([])
