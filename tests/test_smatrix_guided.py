"""Stack functions and guided-mode tools of `_smatrix`.

Oracles: the textbook eigenvalue equations of a symmetric slab waveguide
(solved with SciPy's brentq), the Airy formula of a single film, a
characteristic-matrix field computation written here, and the algebra of the
Redheffer star product (identity element, associativity); tmm for the p
field along the films.
"""

import cmath
import math
import signal
import time

import numpy as np
import pytest
import tmm

from child_process import python_child
from timing_report import within
from scipy.optimize import brentq, fsolve

from orvenna import _orvenna
from array_layouts import misaligned
from signatures import untyped_signature

sm = _orvenna._smatrix
Solver = sm.Solver

IDENTITY = (0j, 1 + 0j, 1 + 0j, 0j)

# Symmetric slab: cladding 1.45 | film 2.0, 500 nm | cladding 1.45 at 1000 nm.
N_CORE, N_CLAD, D_CORE, LAM = 2.0, 1.45, 500.0, 1000.0


def bare_stack(indices, thicknesses=None, rough_types=None, rough_vals=None):
    n = np.asarray(indices, dtype=complex)
    k = len(n)
    return (n,
            np.zeros(k) if thicknesses is None else np.asarray(thicknesses, dtype=float),
            np.zeros(k, np.int32) if rough_types is None else np.asarray(rough_types, dtype=np.int32),
            np.zeros(k) if rough_vals is None else np.asarray(rough_vals, dtype=float))


SLAB = bare_stack([N_CLAD, N_CORE, N_CLAD], [0.0, D_CORE, 0.0])


def slab_mode_indices(tm):
    """n_eff of the modes m = 0, 1 of the symmetric slab: k d = m pi + 2 atan(rho g / k)."""
    k0 = 2 * math.pi / LAM
    rho = (N_CORE / N_CLAD) ** 2 if tm else 1.0

    def f(ne, m):
        kappa = k0 * math.sqrt(N_CORE ** 2 - ne ** 2)
        gamma = k0 * math.sqrt(ne ** 2 - N_CLAD ** 2)
        return kappa * D_CORE - m * math.pi - 2 * math.atan(rho * gamma / kappa)

    lo, hi = N_CLAD + 1e-12, N_CORE - 1e-12
    return sorted(brentq(f, lo, hi, args=(m,), xtol=1e-15, rtol=1e-15) for m in (0, 1))


def slab_solver():
    n, d, _, _ = SLAB
    return Solver(np.array([LAM]), np.array([0.0]), n, 3, thicknesses=d)


def random_matrix(rng, scale=0.6):
    return tuple(complex(*(scale * rng.uniform(-1, 1, 2))) for _ in range(4))


def assert_matrices_close(a, b, tol=1e-12):
    assert np.allclose(np.asarray(a), np.asarray(b), rtol=tol, atol=tol)


# ---------------------------------------------------------------- guided modes

@pytest.mark.parametrize("pol", [0, 1], ids=["TE", "TM"])
def test_slab_modes_by_scan_minima_and_nelder_mead(pol):
    expected = slab_mode_indices(tm=pol)
    xs, ys, values = sm.scan_landscape(*SLAB, LAM, pol, 1.46, 1.99, 0.0, 0.01, 531, 3)
    assert values.shape == (3, 531)
    minima = sm.find_local_minima(values, xs, ys, 0.1)
    assert len(minima) == 2
    refined = sorted(sm.nelder_mead(*SLAB, LAM, pol, guess, 1e-3, 1e-9, 200) for guess in minima)
    for (x, y, value), ne in zip(refined, expected):
        assert abs(x - ne) < 1e-6
        assert abs(y) < 1e-6
        assert value < 1e-12


@pytest.mark.parametrize("pol", [0, 1], ids=["TE", "TM"])
def test_find_eigenmodes_matches_slab_equations(pol):
    modes = slab_solver().find_eigenmodes((1.46, 1.99), (0.0, 0.01), points=(531, 3), pol=pol)
    assert len(modes) == 2 and all(isinstance(m, complex) for m in modes)
    for mode, ne in zip(sorted(modes, key=lambda z: z.real), slab_mode_indices(tm=pol)):
        assert abs(mode - ne) < 1e-6


# Asymmetric lossy slab: air | 2.2 + 0.03i, 800 nm | 1.45 at 1000 nm.
LOSSY_FILM, LOSSY_D, LOSSY_SUB = 2.2 + 0.03j, 800.0, 1.45


def lossy_slab_te_mode(guess):
    """A TE mode of the lossy slab: tan(kappa d) (kappa^2 - g_c g_s) = kappa (g_c + g_s), solved by fsolve."""
    k0 = 2 * math.pi / LAM

    def f(v):
        ne = complex(*v)
        kappa = k0 * cmath.sqrt(LOSSY_FILM**2 - ne**2)
        g_c, g_s = k0 * cmath.sqrt(ne**2 - 1.0), k0 * cmath.sqrt(ne**2 - LOSSY_SUB**2)
        r = cmath.tan(kappa * LOSSY_D) * (kappa**2 - g_c * g_s) - kappa * (g_c + g_s)
        return [r.real, r.imag]

    root, *_ = fsolve(f, [guess.real, guess.imag], xtol=1e-13, full_output=True)
    return complex(*root)


def test_lossy_slab_modes_are_true_poles():
    # With a complex effective index the film's Im(n cos) is negative: the
    # phase of the chosen root must grow there too, or the pole moves off.
    solver = Solver(np.array([LAM]), np.array([0.0]), np.array([1.0, LOSSY_FILM, LOSSY_SUB]), 3,
                    thicknesses=np.array([0.0, LOSSY_D, 0.0]))
    te0 = lossy_slab_te_mode(2.14 + 0.03j)
    assert te0 == pytest.approx(2.1400109 + 0.0303617j, abs=1e-7)
    n_eff, value = solver.refine_mode(2.14 + 0.03j, 0)
    assert abs(n_eff - te0) < 1e-9 and value < 1e-12
    _, _, at_pole = solver.landscape((te0.real, te0.real + 1e-9), (te0.imag, te0.imag + 1e-9), 2, 2, 0)
    assert at_pole[0] < 1e-20  # 1/|r|^2 vanishes at a pole
    modes = solver.find_eigenmodes((1.46, 2.19), (0.0, 0.05), points=(200, 20), pol=0)
    assert len(modes) == 3
    for mode in modes:
        assert abs(mode - lossy_slab_te_mode(mode)) < 1e-8


# A refinement that never converges (tol = 0) and a huge iteration budget:
# the loop holds the interpreter lock, so Ctrl-C is noticed only by polling.
CTRL_C_CHILD = """
import signal, sys, time
import numpy as np
from orvenna._orvenna import _smatrix as sm
# A process started in the background by a shell inherits SIGINT ignored, and
# Python then installs no KeyboardInterrupt handler: put it back.
signal.signal(signal.SIGINT, signal.default_int_handler)
n, d = np.array([1.0, 1.98 + 1e-4j, 1.46], complex), np.array([0.0, 400.0, 0.0])
calls = {
    "nelder_mead": lambda: sm.nelder_mead(n, d, np.zeros(3, np.int32), np.zeros(3), 633.0, 0, (1.8, 0.0), 1e-3, 0.0,
                                          2**62),
    "refine_mode": lambda: sm.Solver(np.array([633.0]), np.array([0.0]), n, 3, thicknesses=d).refine_mode(
        1.8 + 0.001j, 0, tol=0.0, max_iter=2**62),
}
try:
    # Within the try: a Ctrl-C that comes as soon as "ready" is read is
    # answered too.
    print("ready", flush=True)
    calls[sys.argv[1]]()
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""


@pytest.mark.parametrize("name", ["nelder_mead", "refine_mode"])
def test_endless_refinement_answers_ctrl_c_within_a_second(name):
    with python_child(CTRL_C_CHILD, name) as proc:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(0.3)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=5)
    word, when = out.split()
    assert word == "interrupted" and within(float(when) - sent, 1.0)


def test_find_local_minima_reads_a_misaligned_landscape_through_a_copy():
    grid = np.ones((5, 7))
    grid[2, 3] = 0.01
    shifted = misaligned(grid)
    xs, ys = list(np.linspace(0, 1, 7)), list(np.linspace(0, 1, 5))
    assert sm.find_local_minima(shifted, xs, ys, 0.5) == sm.find_local_minima(grid, xs, ys, 0.5) == [(0.5, 0.5)]


@pytest.mark.parametrize("points_imag, modes", [(10, 0), (11, 2)], ids=["even-rows", "odd-rows"])
def test_lossless_modes_need_a_row_on_the_real_axis(points_imag, modes):
    """The modes of a lossless guide lie on the real axis: an even row count
    over a range symmetric about 0 has no row there and finds none."""
    found = slab_solver().find_eigenmodes((N_CLAD + 0.01, N_CORE - 0.01), (-0.01, 0.01), (100, points_imag))
    assert len(found) == modes
    if modes:
        np.testing.assert_allclose([m.real for m in found], slab_mode_indices(False), rtol=1e-6)


@pytest.mark.parametrize("refine", [True, False])
def test_find_eigenmodes_of_a_box_without_modes_is_empty(refine):
    # Below the cladding index the slab has no guided mode; the scan is smooth there.
    assert slab_solver().find_eigenmodes((1.0, 1.4), (0.0, 0.01), points=(41, 3), refine=refine) == []


def test_refine_mode_from_rough_guess():
    te0 = slab_mode_indices(tm=False)[1]
    n_eff, value = slab_solver().refine_mode(complex(round(te0, 2), 0.001), 0)
    assert abs(n_eff - te0) < 1e-6 and value < 1e-12


def test_landscape_axes_and_layout():
    s = Solver(np.array([500.0, 600.0]), np.array([0.0]), np.array([1.0, 2.0, 1.5], complex), 3,
               thicknesses=np.array([0.0, 120.0, 0.0]))
    xs, ys, values = s.landscape((1.0, 2.0), (0.0, 0.1), 3, 2, 0, wav_index=0)
    assert xs == [1.0, 1.5, 2.0] and ys == [0.0, 0.1]
    assert isinstance(values, list) and len(values) == 6
    sx, sy, grid = sm.scan_landscape(np.array([1.0, 2.0, 1.5], complex), np.array([0.0, 120.0, 0.0]),
                                     np.zeros(3, np.int32), np.zeros(3), 500.0, 0, 1.0, 2.0, 0.0, 0.1, 3, 2)
    assert (sx, sy) == (xs, ys)
    assert grid.dtype == np.float64 and grid.shape == (2, 3)
    assert grid.ravel().tolist() == values
    # Row 0 is y = 0: 1/|r|^2 at real s, 1e30 where r is not finite (s = 2.0 grazes the film).
    for ix, x in enumerate(xs):
        r = sm.solve_coherent_block_fields(0, 2, np.array([1.0, 2.0, 1.5], complex), np.array([0.0, 120.0, 0.0]),
                                           np.zeros(3), np.zeros(3, np.int32), 500.0, complex(x, 0.0), 0)[0]
        expected = 1 / abs(r) ** 2 if cmath.isfinite(r) else 1e30
        assert grid[0, ix] == pytest.approx(expected, rel=1e-14)


def test_landscape_of_uniform_stack_is_degenerate_everywhere():
    _, _, values = sm.scan_landscape(*bare_stack([1.5, 1.5]), 500.0, 0, 0.0, 2.0, 0.0, 1.0, 4, 3)
    assert (values == 1e30).all()


def test_zero_counts_give_empty_scan():
    xs, ys, values = sm.scan_landscape(*SLAB, LAM, 0, 1.0, 2.0, 0.0, 1.0, 0, 0)
    assert xs == [] and ys == [] and values.shape == (0, 0)


def test_find_local_minima_agrees_with_find_eigenmodes_unrefined():
    xs, ys, values = sm.scan_landscape(*SLAB, LAM, 0, 1.46, 1.99, -0.01, 0.01, 107, 5)
    pairs = sm.find_local_minima(values, xs, ys, 0.1)
    modes = slab_solver().find_eigenmodes((1.46, 1.99), (-0.01, 0.01), points=(107, 5), refine=False)
    assert pairs and [complex(x, y) for x, y in pairs] == modes


MINIMA_CASES = [
    # (id, grid rows, median_factor, expected (column, row) positions)
    ("interior", [[9, 9, 9, 9], [9, 1, 9, 9], [9, 9, 9, 9]], 1.0, [(1, 1)]),
    ("first-and-last-row", [[9, 1, 9, 9], [9, 9, 9, 9], [9, 9, 2, 9]], 1.0, [(1, 0), (2, 2)]),
    ("edge-columns-never", [[1, 9, 9, 1], [9, 9, 9, 9]], 1.0, []),
    ("plateau", [[9, 9, 9, 9], [9, 1, 1, 9], [9, 9, 9, 9]], 1.0, []),
    ("above-threshold", [[9, 9, 9, 9], [9, 8, 9, 9], [9, 9, 9, 9]], 0.5, []),
    ("zero-factor", [[9, 9, 9, 9], [9, 1, 9, 9], [9, 9, 9, 9]], 0.0, []),
    ("single-row", [[5, 1, 5, 0.5, 5]], 1.0, [(1, 0), (3, 0)]),
    ("two-columns", [[5, 1], [5, 5]], 1.0, []),
    # Six values: the median is the mean of the two middle ones, (5 + 9) / 2 = 7.
    ("even-count-median-not-lower", [[9, 5, 9, 1, 3, 9]], 1.0, [(1, 0), (3, 0)]),
    ("even-count-median-not-upper", [[9, 5, 9, 1, 3, 9]], 0.6, [(3, 0)]),
]


@pytest.mark.parametrize("rows,factor,expected", [c[1:] for c in MINIMA_CASES], ids=[c[0] for c in MINIMA_CASES])
def test_find_local_minima_rules(rows, factor, expected):
    grid = np.array(rows, dtype=float)
    xs = [10.0 + c for c in range(grid.shape[1])]
    ys = [0.5 * r for r in range(grid.shape[0])]
    assert sm.find_local_minima(grid, xs, ys, factor) == [(xs[c], ys[r]) for c, r in expected]


def test_find_local_minima_reads_any_layout():
    grid = np.array([[9, 9, 9, 9], [9, 9, 1, 9], [9, 9, 9, 9]], dtype=float)
    xs, ys = [0.0, 1.0, 2.0, 3.0], (0.0, 1.0, 2.0)
    expected = [(2.0, 1.0)]
    assert sm.find_local_minima(np.asfortranarray(grid), xs, ys, 1.0) == expected
    assert sm.find_local_minima(grid[::-1, ::-1][::-1, ::-1], np.array(xs), ys, 1.0) == expected
    strided = np.zeros((3, 8))
    strided[:, ::2] = grid
    assert sm.find_local_minima(strided[:, ::2], xs, ys, 1.0) == expected


def test_nelder_mead_start_rules():
    # A NaN start coordinate is clipped to 0; a start beyond 3 max|n| = 6 starts on the bound.
    x, y, value = sm.nelder_mead(*SLAB, LAM, 0, (math.nan, math.nan), 1e-3, 1e-9, 5)
    assert math.isfinite(x) and math.isfinite(y) and abs(x) <= 6 and abs(y) <= 6 and math.isfinite(value)
    assert sm.nelder_mead(*SLAB, LAM, 0, (100.0, 2.0), 1e-3, 1e-9, 5) == \
        sm.nelder_mead(*SLAB, LAM, 0, (6.0, 2.0), 1e-3, 1e-9, 5)
    # max_iter 0 still runs one iteration, like max_iter 1.
    zero = sm.nelder_mead(*SLAB, LAM, 0, (1.8, 0.0), 1e-3, 1e-9, 0)
    assert zero == sm.nelder_mead(*SLAB, LAM, 0, (1.8, 0.0), 1e-3, 1e-9, 1)
    assert zero != sm.nelder_mead(*SLAB, LAM, 0, (1.8, 0.0), 1e-3, 1e-9, 2)


def test_nelder_mead_value_degenerate_when_r_vanishes_everywhere():
    # Two equal indices reflect nothing at any s.
    assert sm.nelder_mead(*bare_stack([1.5, 1.5]), 500.0, 0, (1.0, 0.0), 1e-3, 1e-9, 10)[2] == 1e30


# -------------------------------------------------------------- column choice

GRID3 = np.array([500.0, 550.0, 600.0])


def three_wavelength_solver():
    n = np.array([1.0, 1.0, 1.0, 2.0, 2.2, 2.4, 1.5, 1.5, 1.5], complex)  # layer-major
    return Solver(GRID3, np.array([0.0]), n, 3, thicknesses=np.array([0.0, 150.0, 0.0]))


def test_column_choice():
    s = three_wavelength_solver()
    box = ((1.0, 1.4), (0.0, 0.1), 3, 2, 0)
    by_index = [s.landscape(*box, wav_index=k)[2] for k in range(3)]
    assert len({tuple(v) for v in by_index}) == 3
    assert s.landscape(*box, wavelength=560.0)[2] == by_index[1]
    assert s.landscape(*box, wavelength=525.0)[2] == by_index[0]  # half-way: lower index
    assert s.landscape(*box, wavelength=550.4)[2] == by_index[1]  # evaluated at the grid wavelength
    assert s.landscape(*box, wavelength=599.0, wav_index=0)[2] == by_index[0]  # wav_index wins
    assert s.landscape(*box, wavelength=math.nan)[2] == by_index[0]


COLUMN_ERRORS = [
    ("refine-no-column", lambda s: s.refine_mode(1.2, 0), "specify wavelength or wav_index (grid has 3 wavelengths)."),
    ("landscape-no-column", lambda s: s.landscape((1.0, 2.0), (0.0, 0.1), 3, 2, 0),
     "specify wavelength or wav_index (grid has 3 wavelengths)."),
    ("profile-index-5", lambda s: s.field_profile(1.2, 0, wav_index=5), "wav_index 5 out of range."),
    ("index-beats-wavelength", lambda s: s.refine_mode(1.2, 0, wavelength=500.0, wav_index=3),
     "wav_index 3 out of range."),
    ("eigenmodes-index", lambda s: s.find_eigenmodes((1.0, 2.0), (0.0, 0.1), wav_index=9), "wav_index 9 out of range."),
]


@pytest.mark.parametrize("call,message", [c[1:] for c in COLUMN_ERRORS], ids=[c[0] for c in COLUMN_ERRORS])
def test_column_errors(call, message):
    with pytest.raises(ValueError) as info:
        call(three_wavelength_solver())
    assert str(info.value) == message


def test_two_wavelength_grid_needs_a_column():
    s = Solver(np.array([500.0, 600.0]), np.array([0.0]), np.array([1.0, 2.0, 1.5], complex), 3)
    with pytest.raises(ValueError, match=r"^specify wavelength or wav_index \(grid has 2 wavelengths\)\.$"):
        s.refine_mode(1.2, 0)


# ---------------------------------------------------------------- field profile

def characteristic_field(n, d, lam, s, pol, depths_per_film):
    """|E_tan| in each film for unit incidence, from the substrate upwards (E, H continuous)."""
    n = np.asarray(n, complex)
    cos = np.sqrt(1 - (s / n) ** 2)
    cos = np.where(cos.imag < 0, -cos, cos)
    eta = n * cos if pol == 0 else n / cos
    kz = 2 * np.pi / lam * n * cos
    e, h = 1.0 + 0j, eta[-1]
    amplitudes = {}
    for j in range(len(n) - 2, 0, -1):
        a = (e + h / eta[j]) / 2 * np.exp(-1j * kz[j] * d[j])
        b = (e - h / eta[j]) / 2 * np.exp(1j * kz[j] * d[j])
        amplitudes[j] = (a, b)
        e, h = a + b, eta[j] * (a - b)
    incident = (e + h / eta[0]) / 2
    out = []
    for j, z in depths_per_film:
        a, b = amplitudes[j]
        out.append(abs((a * np.exp(1j * kz[j] * z) + b * np.exp(-1j * kz[j] * z)) / incident))
    return np.array(out)


@pytest.mark.parametrize("pol", [0, 1], ids=["s", "p"])
@pytest.mark.parametrize("s_inv", [0.0, 0.6 + 0.0j, 0.3 - 0.02j], ids=["normal", "oblique", "complex-s"])
def test_field_profile_matches_characteristic_matrices(pol, s_inv):
    n = [1.0, 2.1 + 0.05j, 1.46, 2.3, 1.52]
    d = [0.0, 80.0, 130.0, 55.0, 0.0]
    z, field, tops, bottoms, film_n = sm.field_profile(*bare_stack(n, d), 633.0, s_inv, pol, 20)
    assert tops == [0.0, 80.0, 210.0] and bottoms == [80.0, 210.0, 265.0]
    assert film_n == [complex(v) for v in n[1:4]]
    assert len(z) == len(field) == 3 * 21
    samples = [(1 + i // 21, z[i] - tops[i // 21]) for i in range(len(z))]
    ref = characteristic_field(n, d, 633.0, s_inv, pol, samples)
    assert max(field) == 1.0
    assert np.allclose(field, ref / ref.max(), rtol=1e-10, atol=1e-12)


def test_p_field_profile_is_the_tangential_field():
    """For p the profile is |E_x|, the field along the films, as tmm's
    position-resolved Ex; the whole |E| (with E_z) differs."""
    n, d, theta = [1.0, 2.1, 1.46, 2.3, 1.52], [0.0, 80.0, 130.0, 55.0, 0.0], math.radians(50.0)
    z, field, _, _, _ = sm.field_profile(*bare_stack(n, d), 633.0, math.sin(theta), 1, 10)
    d_tmm = [np.inf, *d[1:-1], np.inf]
    coh = tmm.coh_tmm("p", n, d_tmm, theta, 633.0)
    ex, e_abs = [], []
    for depth in z:
        fields = tmm.position_resolved(*tmm.find_in_structure_with_inf(d_tmm, min(depth, sum(d) - 1e-9)), coh)
        ex.append(abs(fields["Ex"]))
        e_abs.append(math.hypot(abs(fields["Ex"]), abs(fields["Ez"])))
    ex, e_abs = np.array(ex), np.array(e_abs)
    np.testing.assert_allclose(field, ex / ex.max(), atol=1e-12)
    assert np.max(np.abs(np.array(field) - e_abs / e_abs.max())) > 0.1


@pytest.mark.parametrize("pol", [0, 1], ids=["s", "p"])
def test_field_profile_continuous_across_interfaces(pol):
    n = [1.0, 1.8, 1.38, 2.35 + 0.01j, 1.6]
    d = [0.0, 100.0, 70.0, 45.0, 0.0]
    z, field, tops, bottoms, _ = sm.field_profile(*bare_stack(n, d), 550.0, 0.4, pol, 7)
    for film in range(2):
        last, first = 8 * film + 7, 8 * (film + 1)
        assert z[last] == pytest.approx(z[first], abs=1e-12) == bottoms[film] == tops[film + 1]
        assert field[last] == pytest.approx(field[first], rel=1e-12)


def test_te0_mode_profile_is_a_cosine_in_the_core():
    te0 = slab_mode_indices(tm=False)[1]
    z, field, tops, bottoms, _ = slab_solver().field_profile(te0, 0, points_per_layer=40)
    kappa = 2 * math.pi / LAM * math.sqrt(N_CORE ** 2 - te0 ** 2)
    assert tops == [0.0] and bottoms == [D_CORE]
    assert np.allclose(field, np.abs(np.cos(kappa * (np.array(z) - D_CORE / 2))), atol=1e-7)


def block_solver_field(n, d, rt, rv, lam, s, pol, per):
    """|E| in each film from block solutions: the stack above the film and the reflection below it.
    The film bounds both blocks, so its waves are the ones a bounding medium takes: q = n cos(theta)
    with Re q >= 0 where Re(q^2) >= 0, else Im q >= 0."""
    n = np.asarray(n, complex)
    last, k0, out = len(n) - 1, 2 * math.pi / lam, []
    for j in range(1, last):
        above = sm.solve_coherent_block_fields(0, j, n, d, rv, rt, lam, s, pol)
        below = sm.solve_coherent_block_fields(j, last, n, d, rv, rt, lam, s, pol)[0]
        q2 = n[j] ** 2 - s**2
        q = cmath.sqrt(q2)
        q = -q if (q.real if q2.real >= 0 else q.imag) < 0 else q
        delta = k0 * d[j] * q  # a complex s keeps the root's own exp(i delta)
        p2 = cmath.exp(2j * delta)
        a = above[2] / (1 - above[3] * p2 * below)
        b = p2 * below * a
        out += [abs(a * cmath.exp(1j * delta * i / per) + b * cmath.exp(-1j * delta * i / per)) for i in range(per + 1)]
    return np.array(out)


PROFILE_N = [1.0, 2.05 + 0.02j, 1.47, 2.28, 1.52]
PROFILE_D = [0.0, 95.0, 140.0, 60.0, 0.0]


@pytest.mark.parametrize("pol", [0, 1], ids=["s", "p"])
@pytest.mark.parametrize("code", [1, 2, 3, 4, 5])
def test_field_profile_of_rough_interfaces_matches_block_solutions(code, pol):
    # At this invariant Im(n^2 - s^2) >= 0 in every film, so a film's root
    # inside the stack is also the one it takes bounding a block: with
    # roughness the transmission factor depends on which root its media take.
    s = 0.45 - 0.01j
    stack = bare_stack(PROFILE_N, PROFILE_D, [code] * 5, [0.0, 4.0, 2.5, 6.0, 3.0])
    _, field, *_ = sm.field_profile(*stack, 600.0, s, pol, 6)
    ref = block_solver_field(*stack, 600.0, s, pol, 6)
    assert np.allclose(field, ref / ref.max(), rtol=1e-10, atol=1e-12)
    smooth = sm.field_profile(*bare_stack(PROFILE_N, PROFILE_D), 600.0, s, pol, 6)[1]
    assert not np.allclose(field, smooth, rtol=1e-6)


@pytest.mark.parametrize("pol", [0, 1], ids=["s", "p"])
@pytest.mark.parametrize("s", [0.45 + 0.01j, 0.45 - 0.01j, 0.45 + 0j])
def test_field_profile_of_smooth_interfaces_matches_block_solutions(s, pol):
    # Smooth interfaces do not depend on which root a film takes.
    stack = bare_stack(PROFILE_N, PROFILE_D)
    _, field, *_ = sm.field_profile(*stack, 600.0, s, pol, 6)
    ref = block_solver_field(*stack, 600.0, s, pol, 6)
    assert np.allclose(field, ref / ref.max(), rtol=1e-10, atol=1e-12)


def test_negative_roughness_is_smooth_in_the_profile_but_not_in_the_scan():
    n, d = [1.0, 2.05, 1.47, 1.52], [0.0, 95.0, 140.0, 0.0]
    rough, smooth = bare_stack(n, d, [4] * 4, [-5.0] * 4), bare_stack(n, d)
    assert sm.field_profile(*rough, 600.0, 0.3, 0, 5) == sm.field_profile(*smooth, 600.0, 0.3, 0, 5)
    box = (600.0, 0, 0.2, 1.4, 0.0, 0.1, 5, 2)
    assert not np.array_equal(sm.scan_landscape(*rough, *box)[2], sm.scan_landscape(*smooth, *box)[2])


def test_field_profile_films_and_samples():
    n = [1.0, 1.7, 1.9, 1.45, 1.5]
    d = [0.0, 50.0, 1e-13, 60.0, 0.0]
    z, field, tops, bottoms, film_n = sm.field_profile(*bare_stack(n, d), 600.0, 0.2, 0, 4)
    assert tops == [0.0, 50.0] and bottoms == [50.0, 110.0] and film_n == [1.7 + 0j, 1.45 + 0j]  # thin film absent
    assert len(z) == 10
    assert sm.field_profile(*bare_stack([1.0, 1.5]), 600.0, 0.0, 0, 10) == ([], [], [], [], [])
    z0, f0, *_ = sm.field_profile(*bare_stack([1.0, 1.7, 1.5], [0, 80, 0]), 600.0, 0.0, 0, 0)
    assert len(z0) == len(f0) == 1 and math.isnan(z0[0]) and math.isnan(f0[0])


@pytest.mark.parametrize("stack", [bare_stack([1.0, 1.5]), bare_stack([1.0, 1.7, 1.5], [0.0, 1e-13, 0.0])],
                         ids=["two-layers", "thin-film-only"])
def test_field_profile_without_sampled_films_is_empty_at_any_count(stack):
    assert sm.field_profile(*stack, 600.0, 0.0, 0, 2 ** 62) == ([], [], [], [], [])


# ------------------------------------------------------------- stack functions

def test_w_function():
    q = 0.3 - 0.2j
    assert sm.w_function(0, 1) == 1 + 0j
    for code in (0, 5, 9, -1):
        assert sm.w_function(q, code) == 1 + 0j
    u = 1.73205080757 * q
    assert sm.w_function(q, 1) == pytest.approx(cmath.sin(u) / u, rel=1e-14)
    assert sm.w_function(q, 2) == pytest.approx(cmath.cos(q), rel=1e-14)
    assert sm.w_function(q, 3) == pytest.approx(1 / (1 + q * q / 2), rel=1e-14)
    assert sm.w_function(q, 4) == pytest.approx(cmath.exp(-q * q / 2), rel=1e-14)
    assert sm.w_function(2, 4) == pytest.approx(math.exp(-2))  # an int converts to complex


def complex_star(a, b):
    return sm.redheffer_product_complex_field(*a, *b)


def cross_star(a, b):
    return sm.redheffer_product_cross(*a, *b)


def real_star(a, b):
    return sm.redheffer_product_real(*a, *b)


@pytest.mark.parametrize("star", [complex_star, cross_star], ids=["complex-field", "cross"])
def test_complex_star_products_identity_and_associativity(star):
    rng = np.random.default_rng(7)
    for _ in range(20):
        a, b, c = (random_matrix(rng) for _ in range(3))
        assert_matrices_close(star(IDENTITY, a), a, tol=1e-15)
        assert_matrices_close(star(a, IDENTITY), a, tol=1e-15)
        assert_matrices_close(star(star(a, b), c), star(a, star(b, c)))


def test_real_star_product_identity_and_associativity():
    rng = np.random.default_rng(11)
    ident = (0.0, 1.0, 1.0, 0.0)
    for _ in range(20):
        a, b, c = (tuple(rng.uniform(0, 0.9, 4)) for _ in range(3))
        assert real_star(ident, a) == pytest.approx(a, rel=1e-15)
        assert real_star(a, ident) == pytest.approx(a, rel=1e-15)
        assert real_star(real_star(a, b), c) == pytest.approx(real_star(a, real_star(b, c)), rel=1e-12)


def test_star_product_guards():
    # Two perfect mirrors facing each other: no transmission, front reflection of a.
    assert real_star((0.3, 0.5, 0.5, 1.0), (1.0, 0.2, 0.2, 0.4)) == (0.3, 0.0, 0.0, 0.4)
    assert cross_star((0.3j, 0.5, 0.5, 1.0), (1.0, 0.2, 0.2, 0.4j)) == (0.3j, 0j, 0j, 0.4j)
    # The amplitude product rescales a vanishing denominator instead of dropping it.
    out = complex_star((0.3, 0.5, 0.5, 1.0), (1.0, 0.2, 0.2, 0.4))
    assert all(cmath.isfinite(v) for v in out) and abs(out[2]) > 1e90


def test_star_product_joins_blocks_like_the_block_solver():
    n, d, rt, rv = bare_stack([1.0, 2.2 + 0.1j, 1.46, 1.52], [0.0, 90.0, 140.0, 0.0])
    lam, s = 580.0, 0.35 + 0.0j
    for pol in (0, 1):
        whole = sm.solve_coherent_block_fields(0, 3, n, d, rv, rt, lam, s, pol)[:4]
        front = sm.solve_coherent_block_fields(0, 2, n, d, rv, rt, lam, s, pol)[:4]
        back = sm.solve_coherent_block_fields(2, 3, n, d, rv, rt, lam, s, pol)[:4]
        # Carry the front block through layer 2, which is interior only in the whole stack.
        p = cmath.exp(2j * math.pi / lam * d[2] * cmath.sqrt(n[2] ** 2 - s ** 2))
        front = (front[0], front[1] * p, front[2] * p, front[3] * p * p)
        assert_matrices_close(complex_star(front, back), whole)


def test_block_of_one_film_matches_airy_formula():
    n0, n1, n2, d, lam = 1.0, 2.0 + 0.05j, 1.5, 123.0, 600.0
    r01, r12 = (n0 - n1) / (n0 + n1), (n1 - n2) / (n1 + n2)
    ph = cmath.exp(2j * 2 * math.pi / lam * n1 * d)
    airy = (r01 + r12 * ph) / (1 + r01 * r12 * ph)
    for pol in (0, 1):
        r, tb, tf, rb, R, Tb, Tf, Rb = sm.solve_coherent_block_fields(
            0, 2, *bare_stack([n0, n1, n2], [0, d, 0])[:2], np.zeros(3), np.zeros(3, np.int32), lam, 0j, pol)
        assert r == pytest.approx(airy, rel=1e-13)
        assert R == pytest.approx(abs(airy) ** 2, rel=1e-13)
        assert Tf == pytest.approx(Tb, rel=1e-12) and R + Tf < 1


@pytest.mark.parametrize("pol", [0, 1], ids=["s", "p"])
def test_block_of_one_interface(pol):
    n, d, rt, rv = bare_stack([1.0, 1.5])
    r, tb, tf, rb, R, Tb, Tf, Rb = sm.solve_coherent_block_fields(0, 1, n, d, rv, rt, 500.0, 0j, pol)
    assert r == pytest.approx(-0.2) and rb == pytest.approx(0.2)
    assert R + Tf == pytest.approx(1.0, abs=1e-15) and Tf == pytest.approx(Tb)
    assert sm.solve_coherent_block_fields(1, 1, n, d, rv, rt, 500.0, 0j, pol) == \
        (0j, 1 + 0j, 1 + 0j, 0j, 0.0, 1.0, 1.0, 0.0)
    assert sm.solve_coherent_block_fields(1, 0, n, d, rv, rt, 500.0, 0j, pol)[5:7] == (1.0, 1.0)


# ------------------------------------------------------------ refused input

N2 = np.array([1.0, 1.5], complex)
Z2, R2 = np.zeros(2), np.zeros(2, np.int32)


def block(start, end, n=N2, d=Z2, rv=Z2, rt=R2):
    return sm.solve_coherent_block_fields(start, end, n, d, rv, rt, 500.0, 0j, 0)


BLOCK_INDEX_ERRORS = [
    ("start-negative", lambda: block(-1, 1), "start_idx -1 out of range for 2 layers."),
    ("start-past-end", lambda: block(2, 1), "start_idx 2 out of range for 2 layers."),
    ("end-negative", lambda: block(0, -1), "end_idx -1 out of range for 2 layers."),
    ("end-past-end", lambda: block(0, 2), "end_idx 2 out of range for 2 layers."),
    ("empty-stack", lambda: block(0, 0, n=np.zeros(0, complex)), "start_idx 0 out of range for 0 layers."),
    ("rough-vals-short", lambda: block(0, 1, rv=np.zeros(1)), "rough_vals has 1 entries; end_idx 1 needs at least 2."),
    ("rough-types-short", lambda: block(0, 1, rt=np.zeros(1, np.int32)),
     "rough_types has 1 entries; end_idx 1 needs at least 2."),
    ("d-stack-short", lambda: sm.solve_coherent_block_fields(0, 2, np.ones(3, complex), np.zeros(1), np.zeros(3),
                                                             np.zeros(3, np.int32), 500.0, 0j, 0),
     "d_stack has 1 entries; end_idx 2 needs at least 2."),
]


@pytest.mark.parametrize("call,message", [c[1:] for c in BLOCK_INDEX_ERRORS], ids=[c[0] for c in BLOCK_INDEX_ERRORS])
def test_block_indices_refused(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


EMPTY = bare_stack([])
SHORT_D = (SLAB[0], np.zeros(2), SLAB[2], SLAB[3])
SHORT_RT = (SLAB[0], SLAB[1], np.zeros(1, np.int32), SLAB[3])
SHORT_RV = (SLAB[0], SLAB[1], SLAB[2], np.zeros(0))
LIMIT = 2 ** 28  # scans returned as arrays or only searched
LISTED_LIMIT = 2 ** 24  # Solver.landscape returns Python lists
PROFILE_LIMIT = 2 ** 23  # two lists of floats

GUIDED_ERRORS = [
    ("scan-empty-stack", lambda: sm.scan_landscape(*EMPTY, LAM, 0, 1, 2, 0, 1, 3, 3), "n_stack must not be empty."),
    ("nelder-empty-stack", lambda: sm.nelder_mead(*EMPTY, LAM, 0, (1.5, 0.0), 1e-3, 1e-9, 10),
     "n_stack must not be empty."),
    ("profile-one-layer", lambda: sm.field_profile(*bare_stack([1.5]), LAM, 1.2, 0, 10),
     "field profile needs at least 2 layers"),
    ("profile-empty", lambda: sm.field_profile(*EMPTY, LAM, 1.2, 0, 10), "field profile needs at least 2 layers"),
    ("scan-short-thicknesses", lambda: sm.scan_landscape(*SHORT_D, LAM, 0, 1, 2, 0, 1, 3, 3),
     "thicknesses has 2 entries for 3 layers."),
    ("nelder-short-types", lambda: sm.nelder_mead(*SHORT_RT, LAM, 0, (1.5, 0.0), 1e-3, 1e-9, 10),
     "rough_types has 1 entries for 3 layers."),
    ("profile-short-values", lambda: sm.field_profile(*SHORT_RV, LAM, 1.2, 0, 10),
     "rough_vals has 0 entries for 3 layers."),
    ("scan-one-real-point", lambda: sm.scan_landscape(*SLAB, LAM, 0, 1, 2, 0, 1, 1, 3),
     "points_real must be 0 or at least 2 (got 1)."),
    ("landscape-one-imag-point", lambda: slab_solver().landscape((1.0, 2.0), (0.0, 0.1), 3, 1, 0),
     "points_imag must be 0 or at least 2 (got 1)."),
    ("scan-huge-product", lambda: sm.scan_landscape(*SLAB, LAM, 0, 1, 2, 0, 1, 2 ** 20, 2 ** 20),
     f"points_real x points_imag = 1048576 x 1048576 exceeds the scan limit of {LIMIT} points."),
    ("scan-wrapping-product", lambda: sm.scan_landscape(*SLAB, LAM, 0, 1, 2, 0, 1, 2 ** 32, 2 ** 32),
     f"points_real = 4294967296 exceeds the scan limit of {LIMIT} points."),
    ("scan-huge-axis-empty-other", lambda: sm.scan_landscape(*SLAB, LAM, 0, 1, 2, 0, 1, 0, 2 ** 40),
     f"points_imag = 1099511627776 exceeds the scan limit of {LIMIT} points."),
    ("eigenmodes-huge", lambda: slab_solver().find_eigenmodes((1.0, 2.0), (0.0, 0.1), points=(2 ** 15, 2 ** 15)),
     f"points_real x points_imag = 32768 x 32768 exceeds the scan limit of {LIMIT} points."),
    ("profile-huge", lambda: sm.field_profile(*SLAB, LAM, 1.2, 0, 2 ** 62),
     f"points_per_layer = 4611686018427387904 over 1 films exceeds the field profile limit of {PROFILE_LIMIT} samples."),
    # Two films of 2^22 samples each: more than the lists of floats the profile may return.
    ("profile-over-list-limit", lambda: sm.field_profile(*bare_stack([1.0, 1.5, 1.6, 1.0], [0, 10.0, 10.0, 0]),
                                                         LAM, 1.2, 0, 2 ** 22),
     f"points_per_layer = 4194304 over 2 films exceeds the field profile limit of {PROFILE_LIMIT} samples."),
    ("landscape-over-list-limit", lambda: slab_solver().landscape((1.0, 2.0), (0.0, 0.1), 2 ** 12, 2 ** 12 + 1, 0),
     f"points_real x points_imag = 4096 x 4097 exceeds the scan limit of {LISTED_LIMIT} points."),
    ("minima-short-real", lambda: sm.find_local_minima(np.ones((2, 3)), [0.0, 1.0], [0.0, 1.0], 0.1),
     "real_vals has 2 entries for 3 columns of the landscape."),
    ("minima-short-imag", lambda: sm.find_local_minima(np.ones((2, 3)), [0.0, 1.0, 2.0], [0.0], 0.1),
     "imag_vals has 1 entries for 2 rows of the landscape."),
    ("minima-nan", lambda: sm.find_local_minima(np.array([[1.0, math.nan, 2.0]]), [0, 1, 2], [0], 0.1),
     "landscape contains NaN; its minima are undefined."),
]


@pytest.mark.parametrize("call,message", [c[1:] for c in GUIDED_ERRORS], ids=[c[0] for c in GUIDED_ERRORS])
def test_guided_input_refused(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


ARGUMENT_ERRORS = [
    ("points-list", lambda: slab_solver().find_eigenmodes((1.0, 2.0), (0.0, 0.1), points=[10, 10]), TypeError),
    ("points-three", lambda: slab_solver().find_eigenmodes((1.0, 2.0), (0.0, 0.1), points=(10, 10, 10)), ValueError),
    ("refine-int", lambda: slab_solver().find_eigenmodes((1.0, 2.0), (0.0, 0.1), refine=1), TypeError),
    ("range-list", lambda: slab_solver().landscape([1.0, 2.0], (0.0, 0.1), 3, 2, 0), TypeError),
    ("range-three", lambda: slab_solver().landscape((1.0, 1.5, 2.0), (0.0, 0.1), 3, 2, 0), TypeError),
    ("step-none", lambda: slab_solver().refine_mode(1.8, 0, step=None), TypeError),
    ("guess-str", lambda: slab_solver().refine_mode("1.8", 0), TypeError),
    ("count-negative", lambda: slab_solver().landscape((1.0, 2.0), (0.0, 0.1), -3, 2, 0), OverflowError),
    ("pol-beyond-32-bits", lambda: sm.nelder_mead(*SLAB, LAM, 2 ** 31, (1.8, 0.0), 1e-3, 1e-9, 5), OverflowError),
    ("x0-list", lambda: sm.nelder_mead(*SLAB, LAM, 0, [1.8, 0.0], 1e-3, 1e-9, 5), TypeError),
    ("real-vals-str", lambda: sm.find_local_minima(np.ones((1, 3)), "abc", [0.0], 0.1), TypeError),
    ("landscape-1d", lambda: sm.find_local_minima(np.ones(3), [0, 1, 2], [0.0], 0.1), TypeError),
    ("n-stack-strided", lambda: sm.scan_landscape(np.ones(6, complex)[::2], *SLAB[1:], LAM, 0, 1, 2, 0, 1, 3, 3),
     TypeError),
    ("n-stack-float", lambda: sm.field_profile(np.ones(3), *SLAB[1:], LAM, 1.2, 0, 5), TypeError),
    ("rough-types-int64", lambda: block(0, 1, rt=np.zeros(2, np.int64)), TypeError),
    ("start-beyond-32-bits", lambda: block(2 ** 31, 1), OverflowError),
    ("w-code-float", lambda: sm.w_function(0.1, 1.0), TypeError),
    ("star-str", lambda: sm.redheffer_product_real("0", 1, 1, 0, 0, 1, 1, 0), TypeError),
]


@pytest.mark.parametrize("call,exc", [c[1:] for c in ARGUMENT_ERRORS], ids=[c[0] for c in ARGUMENT_ERRORS])
def test_argument_errors(call, exc):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc


def test_type_errors_name_the_argument():
    with pytest.raises(TypeError, match="'refine'"):
        slab_solver().find_eigenmodes((1.0, 2.0), (0.0, 0.1), refine=1)
    with pytest.raises(TypeError, match="'n_stack'"):
        sm.field_profile(np.ones(3), *SLAB[1:], LAM, 1.2, 0, 5)


NONE_ARGUMENTS = [
    ("guess", lambda: slab_solver().refine_mode(None, 0)),
    ("step", lambda: slab_solver().refine_mode(1.8, 0, step=None)),
    ("max_iter", lambda: slab_solver().refine_mode(1.8, 0, max_iter=None)),
    ("points", lambda: slab_solver().find_eigenmodes((1.0, 2.0), (0.0, 0.1), points=None)),
    ("refine", lambda: slab_solver().find_eigenmodes((1.0, 2.0), (0.0, 0.1), refine=None)),
    ("q", lambda: sm.w_function(None, 1)),
    ("rough_vals", lambda: sm.field_profile(*SLAB[:3], None, LAM, 1.2, 0, 5)),
    ("imag_vals", lambda: sm.find_local_minima(np.ones((2, 3)), [0.0, 1.0, 2.0], None, 0.1)),
]


@pytest.mark.parametrize("name,call", NONE_ARGUMENTS, ids=[c[0] for c in NONE_ARGUMENTS])
def test_none_is_a_type_error_naming_the_argument(name, call):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        call()


def test_docstrings_begin_with_signatures():
    # the fixed summary opens the text after the signature line
    assert Solver.landscape.__doc__.split("\n\n", 1)[1].startswith(
        "Scan `|1/r(n_eff)|^2` over an effective-index box.\nReturns `(real_vals, imag_vals, flat imag-major values)`.")
    assert Solver.refine_mode.__doc__.split("\n\n", 1)[1].startswith(
        "Nelder-Mead refine of one eigenmode guess \u2192 `(n_eff, value)`.")
    assert "points=..." in untyped_signature(Solver.find_eigenmodes.__doc__)
    for name in ("w_function", "redheffer_product_real", "solve_coherent_block_fields", "scan_landscape",
                 "find_local_minima", "nelder_mead", "field_profile"):
        assert getattr(sm, name).__doc__.startswith(name + "(")


def test_find_local_minima_of_empty_grids():
    assert sm.find_local_minima(np.zeros((4, 0)), [], [0.0, 1.0, 2.0, 3.0], 0.1) == []
    assert sm.find_local_minima(np.zeros((0, 0)), [], [], 0.1) == []
