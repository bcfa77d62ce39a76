"""Merit definitions and simulated curves (`MeritSpec`, `SimCurves`), the
needle-target fold and the two rotation helpers of `_smatrix`.

Oracles: a single film's reflectance from the characteristic (Abeles)
matrices of thin_film_reference; `numpy.interp` for frames off the simulated
grid; the residual formulas of each kind written out in NumPy."""

import json
import math

import numpy as np
import pytest

from orvenna._orvenna import _smatrix as sm
from thin_film_reference import characteristic_matrix_rt

MeritSpec, SimCurves = sm.MeritSpec, sm.SimCurves


def sim_of(angles, wavelengths, **rows):
    sim = SimCurves(np.asarray(angles, float), np.asarray(wavelengths, float))
    for name, values in rows.items():
        values = np.asarray(values)
        (sim.set_complex if values.dtype == complex else sim.set_curve)(name, values)
    return sim


def one_target(curve, wl, targets, tols, angle=0.0, **kw):
    spec = MeritSpec()
    k = spec.add_key(angle, curve)
    kw.setdefault("kind", "e")
    kw.setdefault("transform", "linear")
    kw.setdefault("norm_factor", 1.0)
    spec.add_target(k, np.asarray(wl, float), np.asarray(targets, float), np.asarray(tols, float), **kw)
    return spec


# ---- the quarter-wave antireflection film ----


@pytest.mark.parametrize("curves, expected", [(["Rs"], 1.5877991), (["Rs", "Rp"], 3.1755983)], ids=["Rs", "Rs+Rp"])
def test_quarter_wave_film_against_zero_reflectance(curves, expected):
    # MgF2-like film (n = 1.38, a quarter wave at 550 nm) on glass (1.52), at 0 degrees.
    rs, rp, _, _ = characteristic_matrix_rt(np.array([1.0, 1.38, 1.52]), np.array([0.0, 99.6377, 0.0]),
                                            np.array([550.0]), 0.0)
    Rs, Rp = float(rs[0]), float(rp[0])
    doc = {"spectral": [{"wavelengths": [550.0], "values": [0.0], "tolerances": [0.01], "angle": 0.0,
                         "polarization": c[1], "spectral": "R", "normalization_mode": "linear"} for c in curves]}
    spec = sm.compile_merit_spec(json.dumps(doc))
    sim = sim_of([0.0], [550.0], Rs=[Rs], Rp=[Rp])
    assert spec.merit(sim, 1e6) == pytest.approx(expected, rel=1e-6)
    np.testing.assert_allclose(spec.residuals(sim), [Rs / 0.01, Rp / 0.01][: len(curves)], rtol=1e-12)


# ---- residual pass ----


def test_frame_off_the_grid_is_interpolated_like_numpy_interp():
    g = np.linspace(400.0, 700.0, 301)
    angles = np.array([0.0, 30.0, 60.0])
    rng = np.random.default_rng(7)
    rows = rng.uniform(0.0, 1.0, (3, g.size))
    wl = g[:-1] + 0.5  # every frame point halfway between two simulated points
    t = rng.uniform(0.0, 1.0, wl.size)
    tol = rng.uniform(0.01, 0.1, wl.size)
    spec = one_target("Ts", wl, t, tol, angle=29.0, norm_factor=1.7)  # nearest simulated angle: 30
    sim = sim_of(angles, g, Ts=rows.ravel())
    expected = (np.interp(wl, g, rows[1]) * 1.7 - t) / tol
    np.testing.assert_allclose(spec.residuals(sim), expected, rtol=0, atol=1e-14)


def test_aligned_frame_is_read_without_interpolation():
    g = np.linspace(400.0, 700.0, 31)
    row = np.linspace(0.1, 0.9, 31) ** 2
    wl = g[5:12].copy()
    spec = one_target("Rs", wl, np.zeros(7), np.ones(7))
    assert spec.residuals(sim_of([0.0], g, Rs=row)).tobytes() == row[5:12].tobytes()


def test_constant_extension_beyond_the_grid_and_frames_outside_it():
    g = np.array([500.0, 510.0, 520.0])
    row = np.array([0.1, 0.2, 0.3])
    spec = MeritSpec()
    k = spec.add_key(0.0, "Rs")
    one = np.ones(3)
    spec.add_target(k, np.array([515.0, 530.0, 540.0]), np.zeros(3), one, "e", "linear", 1.0)  # overlaps by one point
    spec.add_target(k, np.array([600.0, 610.0, 620.0]), np.zeros(3), one, "e", "linear", 1.0)  # beyond the grid
    r = spec.residuals(sim_of([0.0], g, Rs=row))
    np.testing.assert_allclose(r, [0.25, 0.3, 0.3], rtol=1e-15)
    assert spec.n_residuals() == 6


def test_absorptance_derives_from_reflectance_and_transmittance():
    g = np.array([500.0, 600.0])
    spec = one_target("Ap", g, [0.0, 0.0], [1.0, 1.0])
    sim = sim_of([0.0], g, Rp=[0.25, 0.5], Tp=[0.5, 0.25])
    np.testing.assert_allclose(spec.residuals(sim), [0.25, 0.25])


@pytest.mark.parametrize("e, expected", [(math.pi, -math.pi), (-math.pi, math.pi), (0.5, 0.5), (7.0, 7.0 - 2 * math.pi)],
                         ids=["+pi", "-pi", "inside", "beyond"])
def test_phase_difference_wraps_into_minus_pi_to_pi(e, expected):
    # Target 0 rad; the simulated phase is atan2 of the complex amplitude.
    z = np.array([complex(math.cos(e), math.sin(e))])
    phase = math.atan2(z[0].imag, z[0].real)
    spec = one_target("Rs", [550.0], [0.0], [1.0], transform="phase", phase=True)
    r = spec.residuals(sim_of([0.0], [550.0], Rs=z))[0]
    wrapped = phase - round(phase / (2 * math.pi)) * 2 * math.pi if abs(phase) != math.pi else -phase
    assert r == pytest.approx(wrapped, abs=1e-15)
    if abs(e) == math.pi:
        assert r == pytest.approx(expected, abs=1e-15)


def test_differential_phase_reference():
    g = np.array([500.0, 600.0])
    z = np.exp(1j * np.array([0.3, -0.2]))
    sim = SimCurves(np.array([10.0]), g, total_d=250.0, n_front=1.2)
    sim.set_complex("Ts", z)
    spec = one_target("Ts", g, [0.0, 0.0], [1.0, 1.0], angle=10.0, transform="phase", phase=True,
                      differential_passes=2.0)
    v = np.angle(z) - 250.0 * 2.0 * 2 * np.pi * 1.2 * math.cos(math.radians(10.0)) / g
    expected = v - np.round(v / (2 * np.pi)) * 2 * np.pi
    np.testing.assert_allclose(spec.residuals(sim), expected, rtol=1e-12)


def residual_oracle(kind, d, tau, beta):
    if kind == "e":
        return d / tau
    if kind == "a":
        return d / tau if d < 0 else 0.0
    if kind == "b":
        return d / tau if d > 0 else 0.0
    if kind == "r":
        w = beta if beta > 0 else tau
        return 0.0 if abs(d) <= w else (abs(d) - w) / tau
    if beta <= 0:
        return d / tau
    return d / beta if abs(d) <= beta else math.sqrt(((abs(d) - beta) / tau) ** 2 + 1)


@pytest.mark.parametrize("kind", "eabrc")
@pytest.mark.parametrize("band", [None, 0.05], ids=["no-band", "band"])
def test_residual_kinds(kind, band):
    g = np.linspace(500.0, 600.0, 11)
    sim_row = np.linspace(0.2, 0.6, 11)
    t = np.full(11, 0.4)
    tol = np.full(11, 0.02)
    b = None if band is None else np.full(11, band)
    spec = one_target("Rs", g, t, tol, kind=kind, band=b, weight=4.0)
    r = spec.residuals(sim_of([0.0], g, Rs=sim_row))
    expected = [2.0 * residual_oracle(kind, s - 0.4, 0.02, band or 0.0) for s in sim_row]
    np.testing.assert_allclose(r, expected, rtol=1e-12, atol=1e-15)


def test_kind_edges():
    # "r" with no band: the tolerance is the dead zone; "c" is +-1 at the band edge, just above 1 beyond it.
    g = np.array([500.0])
    for kind, d, band, expected in [("r", 0.25, None, 0.0), ("c", 0.25, 0.25, 1.0), ("c", -0.25, 0.25, -1.0)]:
        spec = one_target("Rs", g, [0.0], [0.25], kind=kind, band=None if band is None else np.array([band]))
        assert spec.residuals(sim_of([0.0], g, Rs=[d]))[0] == expected
    spec = one_target("Rs", g, [0.0], [0.25], kind="c", band=np.array([0.25]))
    assert 1.0 < spec.residuals(sim_of([0.0], g, Rs=[0.2500001]))[0] < 1.0 + 1e-12


def test_integral_frame_gives_one_residual_of_the_means():
    g = np.linspace(500.0, 600.0, 5)
    row = np.array([0.1, 0.3, 0.2, 0.5, 0.4])
    spec = one_target("Rs", g, np.zeros(5), np.full(5, 0.1), integral=True, weight=9.0)
    assert spec.n_residuals() == 1
    assert spec.residuals(sim_of([0.0], g, Rs=row))[0] == pytest.approx(3.0 * row.mean() / 0.1, rel=1e-14)
    zero_tol = one_target("Rs", g, np.zeros(5), np.zeros(5), integral=True)
    assert zero_tol.residuals(sim_of([0.0], g, Rs=row))[0] == pytest.approx(row.mean() / 1e-300, rel=1e-14)


def test_count_norm_scales_residuals():
    g = np.array([500.0, 600.0])
    spec = one_target("Rs", g, [0.0, 0.0], [1.0, 1.0], count_norm=4.0)
    np.testing.assert_allclose(spec.residuals(sim_of([0.0], g, Rs=[0.2, 0.4])), [0.1, 0.2])


def test_groups_in_key_order_targets_in_insertion_order():
    g = np.array([500.0])
    spec = MeritSpec()
    k0, k1 = spec.add_key(0.0, "Ts"), spec.add_key(0.0, "Rs")
    one = np.ones(1)
    spec.add_target(k1, g, np.array([0.0]), one, "e", "linear", 1.0)
    spec.add_target(k0, g, np.array([0.0]), one, "e", "linear", 1.0)
    spec.add_target(k1, g, np.array([1.0]), one, "e", "linear", 1.0)
    r = spec.residuals(sim_of([0.0], g, Rs=[0.25], Ts=[0.5]))
    np.testing.assert_array_equal(r, [0.5, 0.25, -0.75])


def test_missing_curve_costs_the_penalty_once_per_group():
    g = np.array([500.0, 600.0])
    spec = MeritSpec()
    k0, k1 = spec.add_key(0.0, "Rs"), spec.add_key(0.0, "Tp")
    for _ in range(3):
        spec.add_target(k0, g, np.zeros(2), np.full(2, 0.5), "e", "linear", 1.0)
        spec.add_target(k1, g, np.zeros(2), np.ones(2), "e", "linear", 1.0)
    sim = sim_of([0.0], g, Rs=[0.25, 0.5])
    assert spec.merit(sim, 1e6) == pytest.approx(1e6 + 3 * (0.5**2 + 1.0**2))
    assert spec.merit(sim, -2.5) == pytest.approx(-2.5 + 3.75)
    with pytest.raises(ValueError, match="^missing curve for demand Tp$"):
        spec.residuals(sim)


def test_empty_spec():
    sim = sim_of([0.0], [500.0])
    spec = MeritSpec()
    assert spec.merit(sim, 1e6) == 0.0
    assert spec.residuals(sim).shape == (0,)
    assert spec.n_residuals() == 0


def test_keys_are_indexed_in_order_and_not_merged():
    spec = MeritSpec()
    assert [spec.add_key(0.0, "Rs"), spec.add_key(0.0, "Rs"), spec.add_key(5, "ABu")] == [0, 1, 2]


# ---- refusals ----

ONE = np.ones(3)


@pytest.mark.parametrize(
    "curve, kwargs, message",
    [
        ("Rs", dict(wavelengths=np.ones(2)), "MeritTarget length mismatch: wl=2 targets=3 tols=3"),
        ("Rs", dict(band=np.ones(2)), "MeritTarget band mismatch: wl=3 band=2"),
        ("Rs", dict(key_idx=1), "key_idx 1 out of range (1 keys registered)"),
        ("Ru", dict(phase=True), "phase demand on Ru: absorption/unpolarized curves have no phase"),
        ("Rs", dict(transform="phase", norm_factor=1.5), "phase transform needs norm_factor == 1 (got 1.5); pass raw values"),
        ("Rs", dict(differential_passes=1.0), "differential_passes without phase: PD demands are phase-only"),
        ("Rs", dict(differential_passes=-1.0), "differential_passes without phase: PD demands are phase-only"),
        ("Rs", dict(phase=True, differential_passes=math.inf), "differential passes must be finite and >= 0 (got inf)"),
        ("Rs", dict(weight=-1.0), "weight must be finite and >= 0 (got -1)"),
        ("Rs", dict(weight=math.nan), "weight must be finite and >= 0 (got NaN)"),
        ("Rs", dict(count_norm=0.0), "count_norm must be finite and > 0 (got 0)"),
        ("Rs", dict(count_norm=2.0, integral=True), "integral targets reject count_norm (the mean already is one)"),
        ("Rs", dict(kind="E"), "Invalid kind 'E' (use 'e', 'a', 'b', 'r' or 'c')"),
        ("Rs", dict(kind="ee"), "Invalid kind 'ee' (use 'e', 'a', 'b', 'r' or 'c')"),
        ("Rs", dict(transform="Linear"), "Invalid transform 'Linear' (use 'linear', 'log', 'phase' or 'complex')"),
        # Any NaN in a frame would make every merit NaN; a negative tolerance means nothing.
        ("Rs", dict(wavelengths=np.array([1.0, math.nan, 3.0])), "wavelengths must be finite (got NaN at point 1)"),
        ("Rs", dict(normalized=np.array([1.0, 1.0, math.nan])), "values must be finite (got NaN at point 2)"),
        ("Rs", dict(normalized=np.array([-math.inf, 1.0, 1.0])), "values must be finite (got -inf at point 0)"),
        ("Rs", dict(tolerances=np.array([1.0, math.nan, 1.0])), "tolerances must be >= 0 (got NaN at point 1)"),
        ("Rs", dict(tolerances=np.array([1.0, 1.0, -0.01])), "tolerances must be >= 0 (got -0.01 at point 2)"),
        ("Rs", dict(kind="c", band=np.array([0.1, math.nan, 0.1])), "band must not be NaN (at point 1)"),
    ],
    ids=["length", "band", "key", "phase-curve", "phase-factor", "passes-no-phase", "passes-no-phase-first",
         "passes-inf", "weight", "weight-nan", "count-norm", "integral-count", "kind-case", "kind-two", "transform",
         "wavelength-nan", "value-nan", "value-inf", "tolerance-nan", "tolerance-negative", "band-nan"],
)
def test_add_target_refusals(curve, kwargs, message):
    spec = MeritSpec()
    spec.add_key(0.0, curve)
    args = dict(key_idx=0, wavelengths=np.array([1.0, 2.0, 3.0]), normalized=ONE, tolerances=ONE, kind="e",
                transform="linear", norm_factor=1.0)
    args.update(kwargs)
    with pytest.raises(ValueError) as e:
        spec.add_target(**args)
    assert str(e.value) == message
    assert spec.n_residuals() == 0


def test_add_target_acceptances():
    spec = MeritSpec()
    spec.add_key(0.0, "Rs")
    g = np.array([1.0, 2.0, 3.0])
    spec.add_target(0, g, ONE, ONE, "e", "phase", 1.0 + 1e-13, phase=True, differential_passes=0.0)
    spec.add_target(0, g, ONE, ONE, "e", "linear", 1.0, band=np.array([]), weight=-0.0)
    spec.add_target(0, g, ONE, ONE, "c", "log", 2.0, band=None, weight=0.0)
    # A tolerance of 0 (or -0.0) has a meaning: an integral frame divides by 1e-300; +inf turns a point off.
    spec.add_target(0, g, ONE, np.array([0.0, -0.0, math.inf]), "e", "linear", 1.0, integral=True,
                    band=np.array([-1.0, 0.0, 1.0]))
    assert spec.n_residuals() == 10


def test_argument_conversion():
    spec = MeritSpec()
    with pytest.raises(ValueError, match=r"^Invalid curve id 'rs' \(use Rs/Rp/Ru"):
        spec.add_key(0.0, "rs")
    spec.add_key(0.0, "Rs")
    with pytest.raises(OverflowError):
        spec.add_target(-1, ONE, ONE, ONE, "e", "linear", 1.0)
    with pytest.raises(OverflowError):
        spec.add_target(2**32, ONE, ONE, ONE, "e", "linear", 1.0)
    with pytest.raises(TypeError):
        spec.add_target(0, ONE.astype(np.float32), ONE, ONE, "e", "linear", 1.0)
    with pytest.raises(TypeError):
        spec.add_target(0, np.ones(6)[::2], ONE, ONE, "e", "linear", 1.0)
    with pytest.raises(TypeError):
        spec.merit(object(), 1e6)
    with pytest.raises(TypeError):
        spec.add_target(0, ONE, ONE, ONE, "e", "linear", 1.0, phase=1)


@pytest.mark.parametrize(
    "method, curve, n, message",
    [
        ("set_curve", "As", 5, "absorption id 'As': absorptance derives from companions, nothing to store"),
        ("set_curve", "ABu", 6, "absorption id 'ABu': absorptance derives from companions, nothing to store"),
        ("set_curve", "Rs", 5, "curve 'Rs': 5 entries != 6 grid points."),
        ("set_complex", "Ru", 5, "complex curve 'Ru': 5 entries != 6 grid points."),
        ("set_complex", "Ru", 6, "complex row for 'Ru': phase needs s/p R/T keys"),
        ("set_complex", "Au", 6, "complex row for 'Au': phase needs s/p R/T keys"),
        ("set_complex", "TBu", 6, "complex row for 'TBu': back-phase needs s/p keys"),
        ("set_curve", "RS", 6, "Invalid curve id 'RS' (use Rs/Rp/Ru/Ts/Tp/Tu, As/Ap/Au, RBs/RBp/RBu/TBs/TBp/TBu, ABs/ABp/ABu)"),
    ],
    ids=["absorptance", "back-absorptance", "length", "complex-length-first", "complex-front", "complex-abs",
         "complex-back", "unknown"],
)
def test_sim_curves_refusals(method, curve, n, message):
    sim = SimCurves(np.array([0.0, 10.0]), np.array([1.0, 2.0, 3.0]))
    values = np.ones(n, dtype=complex if method == "set_complex" else float)
    with pytest.raises(ValueError) as e:
        getattr(sim, method)(curve, values)
    assert str(e.value) == message


def test_sim_curves_refuse_an_empty_angle_grid():
    # Rows are angle-major: with no angle every row is empty and nothing can be scored.
    with pytest.raises(ValueError, match="^SimCurves: the angle grid is empty"):
        SimCurves(np.array([]), np.array([500.0]))
    sim = SimCurves(np.array([0.0]), np.array([]))  # an empty wavelength grid scores nothing
    sim.set_curve("Rs", np.array([]))
    assert one_target("Rs", [500.0], [0.0], [1.0]).merit(sim, 1e6) == 0.0


def test_merit_runs_without_the_lock_and_refuses_concurrent_edits():
    import threading

    g = np.linspace(400.0, 800.0, 200001)
    spec = one_target("Rs", g[:-1] + 1e-3, np.zeros(g.size - 1), np.ones(g.size - 1))
    sim = sim_of([0.0], g, Rs=np.full(g.size, 0.1))
    results, errors = [], []

    def work():
        for _ in range(20):
            results.append(spec.merit(sim, 1e6))

    th = threading.Thread(target=work)
    th.start()
    while th.is_alive():
        try:
            spec.add_key(0.0, "Rs")
        except RuntimeError as e:
            errors.append(e)
    th.join()
    assert len(results) == 20 and len(set(results)) == 1


# ---- needle targets ----


def test_needle_targets_fold():
    angles = np.array([0.0, 45.0])
    g = np.array([500.0, 550.0, 600.0])
    spec = MeritSpec()
    ks, kp = spec.add_key(0.0, "Rs"), spec.add_key(0.0, "Rp")
    spec.add_target(ks, np.array([550.0]), np.array([0.2]), np.array([0.1]), "e", "linear", 1.0)
    spec.add_target(kp, np.array([551.0]), np.array([0.4]), np.array([0.2]), "e", "linear", 1.0, weight=2.0)
    d = sm.build_needle_targets(spec, angles, g)
    assert list(d) == ["r", "t", "a", "rb", "tb", "ab", "grads_r", "grads_t", "phi0", "phi1", "phi2", "phi3"]
    w1, w2 = 1 / 0.1**2, 2 / 0.2**2
    np.testing.assert_allclose(d["r"]["weights"], [0, w1 + w2, 0, 0, 0, 0])
    np.testing.assert_allclose(d["r"]["targets"], [0, (0.2 * w1 + 0.4 * w2) / (w1 + w2), 0, 0, 0, 0])
    for key in ["t", "a", "rb", "tb", "ab"]:
        assert not d[key]["weights"].any() and not d[key]["targets"].any()
    for key in ["phi0", "phi1", "phi2", "phi3"]:
        assert d[key]["gain_shift"] == 0.0 and not d[key]["weights"].any()
    assert not d["grads_r"].any() and not d["grads_t"].any()


def test_needle_targets_one_sided_demand_with_and_without_simulation():
    g = np.array([500.0, 600.0])
    spec = one_target("Tp", g, [0.5, 0.5], [0.1, 0.1], kind="b", angle=45.0)
    without = sm.build_needle_targets(spec, np.array([45.0]), g)
    np.testing.assert_allclose(without["t"]["weights"], [100.0, 100.0])
    sim = sim_of([45.0], g, Tp=[0.4, 0.6])  # below the target at 500 nm: a "b" demand is met there
    with_sim = sm.build_needle_targets(spec, np.array([45.0]), g, sim)
    np.testing.assert_allclose(with_sim["t"]["weights"], [0.0, 100.0])


def test_needle_targets_read_a_simulation_grid_with_a_repeated_wavelength_in_bounds():
    # A repeated wavelength is the one disorder a simulation grid may hold; the fold's searches still read
    # inside the rows (a step down is refused by SimCurves itself).
    g = np.array([400.0, 500.0, 500.0, 600.0])
    spec = one_target("Rs", [450.0, 550.0, 650.0, 900.0], [0.1] * 4, [0.1] * 4, kind="r")
    phase = one_target("Rs", [450.0, 550.0, 650.0], [0.1] * 3, [0.1] * 3, transform="phase", phase=True)
    sim = sim_of([0.0], g, Rs=np.full(4, 0.5))
    sim.set_complex("Rs", np.exp(1j * np.arange(4.0)))
    for s in (spec, phase):
        d = sm.build_needle_targets(s, np.array([0.0]), g, sim)
        assert d["r"]["weights"].shape == (4,)


@pytest.mark.parametrize(
    "curve, kwargs, message",
    [
        ("Rs", dict(transform="log"),
         'needle pass requires linear-normalized targets; got Log for target 0 (Rs at 0 deg, 500 nm); normalise '
         'the target "linear" ("normalization_mode": "linear" in a target set, transform="linear" in '
         'MeritSpec.add_target).'),
        ("Rs", dict(phase=True, transform="complex"), "phase demands need linear/phase normalization; got Complex"),
    ],
    ids=["log", "phase-complex"],
)
def test_needle_targets_refusals(curve, kwargs, message):
    spec = one_target(curve, [500.0], [0.1], [0.1], **kwargs)
    with pytest.raises(ValueError) as e:
        sm.build_needle_targets(spec, np.array([0.0]), np.array([500.0]))
    assert str(e.value) == message


LOG_FOLD = "needle pass requires linear-normalized targets; got Log for target 1 (Ts at 10 deg, 400 to 700 nm)"


@pytest.mark.parametrize(
    "mode, message",
    [
        ("auto", LOG_FOLD + ': its "normalization_mode" "auto" chose log because its values are positive and span '
                            'a factor of 100 or more; give the target "normalization_mode": "linear" to keep it '
                            'linear.'),
        ("log", LOG_FOLD + '; normalise the target "linear" ("normalization_mode": "linear" in a target set, '
                           'transform="linear" in MeritSpec.add_target).'),
    ],
    ids=["auto-chose-log", "log-asked-for"],
)
def test_the_log_refusal_of_the_fold_names_the_target_and_the_way_out(mode, message):
    """Values from 0.001 to 0.5 make "auto" normalise logarithmically, which
    the needle function cannot take: the refusal names the compiled target
    (the second: a linear one comes first) and says how to keep it linear."""
    doc = {"spectral": [
        dict(wavelengths=[400.0, 700.0], values=[0.1, 0.2], tolerances=[0.1, 0.1], angle=0.0, polarization="s",
             spectral="R"),
        dict(wavelengths=[400.0, 550.0, 700.0], values=[0.001, 0.01, 0.5], tolerances=[0.1] * 3, angle=10.0,
             polarization="s", spectral="T", normalization_mode=mode),
    ]}
    spec = sm.compile_merit_spec(json.dumps(doc))
    with pytest.raises(ValueError) as e:
        sm.build_needle_targets(spec, np.array([0.0, 10.0]), np.array([400.0, 550.0, 700.0]))
    assert str(e.value) == message


# ---- rotations ----


def test_rotate_rows():
    rows = [1, 2j, 3, 4, 5 + 1j, 6.5]
    rot = np.array([1j, 2.0, -1.0])
    out = sm.rotate_rows(rows, rot)
    assert out == [1j, 4j, -3, 4j, 10 + 2j, -6.5]
    assert sm.rotate_rows([], [1.0]) == []
    for bad_rows, bad_rot in [([1, 2, 3, 4, 5], [1, 2, 3]), ([1, 2], [])]:
        with pytest.raises(ValueError, match=rf"^rotate_rows: {len(bad_rows)} entries not a multiple of {len(bad_rot)} wavelengths\.$"):
            sm.rotate_rows(bad_rows, bad_rot)
    assert sm.rotate_rows(np.arange(3.0), np.array([1j])) == [0j, 1j, 2j]
    for bad in ["abc", [1, "x"], np.arange(6.0)[::2]]:
        with pytest.raises(TypeError):
            sm.rotate_rows(bad, [1.0])


def test_reference_rotation():
    wl = np.array([400.0, 550.0, 700.0])
    assert np.array_equal(sm.reference_rotation(wl, 30.0), np.ones(3, complex))
    got = sm.reference_rotation(wl, 20.0, n_inc=1.5, total_d=300.0, passes=2.0)
    np.testing.assert_allclose(got, np.exp(-1j * 2 * np.pi * 2.0 * 1.5 * 300.0 * np.cos(np.radians(20.0)) / wl), rtol=1e-14)
    at90 = sm.reference_rotation(wl, 90.0, total_d=500.0)
    assert not np.array_equal(at90, np.ones(3)) and np.allclose(at90, 1.0, atol=1e-12)
    assert sm.reference_rotation(np.array([]), 0.0).shape == (0,)
