"""Masked arrays given where an array is read: grids of the providers and of
`get_nk`, the `_materials` functions, `Solver`, the interpolator, the colour
functions, the weaving store and the sequence arguments.

A masked entry has no value: the data under it is whatever the array held (a
measured file's -999 "no reading" would read as n = -999). An array argument
with a masked entry is refused with a ValueError naming the function, the
argument, the count of masked entries and the first; one with none masked is
read as its data, bit for bit."""

import time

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
