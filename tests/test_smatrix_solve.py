"""Solving a stack: physics against closed forms and `tmm`, determinism, the
request builders, the result dictionary, `core_engine` and the energy check."""

import cmath
import os
import pickle
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import Phase, given, settings, strategies as st

from orvenna import _orvenna
from array_layouts import misaligned
from signatures import untyped_signature

sm = _orvenna._smatrix
Solver = sm.Solver

C_NM_PER_FS = 299.792458
ALL_BITS = (1 << 49) - 1
RT = 15  # Rs, Rp, Ts, Tp

REAL_KEYS = [
    "Rs", "Rp", "Ts", "Tp", "R_avg", "T_avg", "A_s", "A_p", "A_avg", "Psi_R", "Psi_T", "Delta_R", "Delta_T",
    "DOP_R", "DOP_T", "Diattenuation_R", "Diattenuation_T", "S0_R", "S1_R", "S2_R", "S3_R", "S0_T", "S1_T",
    "S2_T", "S3_T", "Retardance_R", "Retardance_T", "phi_rs", "phi_rp", "phi_ts", "phi_tp", "phi_rbs", "phi_rbp",
    "phi_tbs", "phi_tbp"]
COMPLEX_KEYS = ["rs_c", "rp_c", "ts_c", "tp_c", "rbs_c", "rbp_c", "tbs_c", "tbp_c", "cross_R", "cross_T"]
DISPERSION_KEYS = [f"{q}_{c}" for c in ("R_s", "R_p", "T_s", "T_p") for q in ("GD", "GDD", "TOD", "FOD")]


def solve(n, d=None, wl=(550.0,), ang=(0.0,), mask=RT, **kw):
    n = np.ascontiguousarray(n, dtype=complex)
    d = np.zeros(len(n)) if d is None else np.ascontiguousarray(d, dtype=float)
    s = Solver(np.asarray(wl, float), np.asarray(ang, float), n, len(n), thicknesses=d, **kw)
    return s.solve(mask)


def random_stack(rng, n_films, absorbing=True):
    n = [1.0] + list(rng.uniform(1.3, 2.4, n_films) + 1j * (rng.uniform(0, 0.05, n_films) if absorbing else 0))
    d = [0.0] + list(rng.uniform(20, 300, n_films)) + [0.0]
    return np.array(n + [1.52 + 0j]), np.array(d)


# ---------------------------------------------------------------- physics


def fresnel(n1, n2, theta):
    ci = np.cos(theta)
    ct = np.sqrt(1 - (n1 / n2 * np.sin(theta)) ** 2 + 0j)
    rs = (n1 * ci - n2 * ct) / (n1 * ci + n2 * ct)
    rp = (n2 * ci - n1 * ct) / (n2 * ci + n1 * ct)
    return abs(rs) ** 2, abs(rp) ** 2


def test_single_interface_matches_fresnel_at_45_degrees_and_brewster():
    n2 = 1.5
    brewster = np.degrees(np.arctan(n2))
    angles = np.array([0.0, 20.0, 45.0, brewster, 70.0])
    r = solve([1.0, n2], ang=angles)
    want_s, want_p = fresnel(1.0, n2, np.radians(angles))
    np.testing.assert_allclose(r["Rs"][:, 0], want_s, rtol=0, atol=1e-15)
    np.testing.assert_allclose(r["Rp"][:, 0], want_p, rtol=0, atol=1e-15)
    np.testing.assert_allclose(r["Rs"] + r["Ts"], 1.0, rtol=0, atol=1e-15)
    # At 45 degrees Rp = Rs^2 for any pair of dielectrics; at Brewster's angle Rp vanishes.
    assert r["Rp"][2, 0] == pytest.approx(r["Rs"][2, 0] ** 2, abs=1e-16)
    assert r["Rp"][3, 0] < 1e-30
    assert r["Rs"][0, 0] == pytest.approx(0.04, abs=1e-16)


def test_quarter_wave_antireflection_layer_matches_closed_form():
    n0, ns, lam0 = 1.0, 1.52, 550.0
    n1 = np.sqrt(n0 * ns)
    d1 = lam0 / (4 * n1)
    wl = np.linspace(400.0, 800.0, 41)
    r = solve([n0, n1, ns], [0.0, d1, 0.0], wl=wl)
    r01, r12 = (n0 - n1) / (n0 + n1), (n1 - ns) / (n1 + ns)
    ph = np.exp(2j * 2 * np.pi * n1 * d1 / wl)
    want = abs((r01 + r12 * ph) / (1 + r01 * r12 * ph)) ** 2
    np.testing.assert_allclose(r["Rs"][0], want, rtol=0, atol=1e-15)
    assert r["Rs"][0, 15] < 1e-30  # 550 nm
    np.testing.assert_allclose(r["Rs"] + r["Ts"], 1.0, atol=1e-15)


@pytest.mark.parametrize("pairs", [1, 4, 10])
def test_quarter_wave_mirror_peak_matches_closed_form(pairs):
    n0, nh, nl, ns, lam0 = 1.0, 2.3, 1.46, 1.52, 550.0
    n = [n0] + [nh, nl] * pairs + [nh, ns]
    d = [0.0] + [lam0 / (4 * nh), lam0 / (4 * nl)] * pairs + [lam0 / (4 * nh), 0.0]
    r = solve(n, d, wl=[lam0])
    y = (nh / nl) ** (2 * pairs) * nh**2 / ns
    assert r["Rs"][0, 0] == pytest.approx(((n0 - y) / (n0 + y)) ** 2, abs=1e-14)
    assert r["Rp"][0, 0] == r["Rs"][0, 0]


def test_deep_stop_band_of_ten_thousand_films_stays_finite():
    """Amplitudes decay through thousands of orders of magnitude and are flushed
    to zero below the smallest normal number: the mirror reflects everything and
    transmits nothing, with finite phases."""
    nh, nl, ns, lam0 = 2.3, 1.46, 1.52, 550.0
    wl = np.linspace(530.0, 570.0, 11)
    ang = [0.0, 20.0]
    n = [1.0] + [nh, nl] * 5000 + [ns]
    d = [0.0] + [lam0 / (4 * nh), lam0 / (4 * nl)] * 5000 + [0.0]
    mask = RT | (1 << 25) | (1 << 26) | (1 << 29)
    r = solve(n, d, wl=wl, ang=ang, mask=mask)
    for key in r:
        assert np.all(np.isfinite(r[key])), key
    np.testing.assert_allclose(r["Rs"], 1.0, rtol=0, atol=2e-15)
    np.testing.assert_allclose(r["Rp"], 1.0, rtol=0, atol=2e-15)
    assert np.all(r["Ts"] == 0.0) and np.all(r["Tp"] == 0.0)


def test_incoherent_lossless_slab_gives_two_r_over_one_plus_r():
    n = 1.5
    r0 = ((n - 1) / (n + 1)) ** 2
    for mode in (0, 1):
        r = solve([1.0, n, 1.0], [0.0, 1e6, 0.0], wl=[500.0, 633.0], incoherent_flags=np.array([0, 1, 0], np.int32),
                  coherence_mode=mode)
        np.testing.assert_allclose(r["Rs"], 2 * r0 / (1 + r0), rtol=0, atol=1e-15)
        np.testing.assert_allclose(r["Ts"], (1 - r0) / (1 + r0), rtol=0, atol=1e-15)


def test_total_internal_reflection_phases_match_textbook():
    n1, n2 = 1.5, 1.0
    angles = np.array([45.0, 60.0, 80.0])
    r = solve([n1, n2], ang=angles, mask=RT | (1 << 25) | (1 << 26))
    th = np.radians(angles)
    rel = n2 / n1
    root = np.sqrt(np.sin(th) ** 2 - rel**2)
    np.testing.assert_allclose(r["Rs"][:, 0], 1.0, atol=1e-15)
    np.testing.assert_allclose(r["Rp"][:, 0], 1.0, atol=1e-15)
    assert np.all(r["Ts"] == 0.0) and np.all(r["Tp"] == 0.0)
    # exp(-i omega t): the evanescent wave has Im cos > 0, so rs turns clockwise.
    np.testing.assert_allclose(r["phi_rs"][:, 0], -2 * np.arctan(root / np.cos(th)), atol=1e-14)
    np.testing.assert_allclose(r["phi_rp"][:, 0], np.pi - 2 * np.arctan(root / (rel**2 * np.cos(th))), atol=1e-14)


def test_lossless_stacks_conserve_energy():
    rng = np.random.default_rng(3)
    for _ in range(5):
        n, d = random_stack(rng, 12, absorbing=False)
        r = solve(n, d, wl=np.linspace(380, 900, 53), ang=[0.0, 25.0, 50.0, 75.0])
        np.testing.assert_allclose(r["Rs"] + r["Ts"], 1.0, rtol=0, atol=1e-14)
        np.testing.assert_allclose(r["Rp"] + r["Tp"], 1.0, rtol=0, atol=1e-14)


def test_transmission_amplitudes_are_reciprocal():
    """t_forward / t_backward = eta_in / eta_out for each polarisation, whatever the interior absorbs."""
    rng = np.random.default_rng(5)
    n, d = random_stack(rng, 7)
    ang = np.array([0.0, 35.0, 65.0])
    r = solve(n, d, wl=[450.0, 700.0], ang=ang, mask=(0xF << 29) | (0xF << 45))
    sin0 = np.sin(np.radians(ang))[:, None]
    c_in = np.sqrt(1 - sin0**2)
    c_out = np.sqrt(1 - (sin0 / n[-1]) ** 2)
    np.testing.assert_allclose(r["ts_c"] / r["tbs_c"], (n[0] * c_in) / (n[-1] * c_out) + 0 * r["ts_c"], rtol=1e-13)
    np.testing.assert_allclose(r["tp_c"] / r["tbp_c"], (n[0] / c_in) / (n[-1] / c_out) + 0 * r["tp_c"], rtol=1e-13)


def test_back_reflection_equals_reversed_stack():
    rng = np.random.default_rng(9)
    n, d = random_stack(rng, 6)
    fwd = solve(n, d, wl=[520.0], ang=[30.0], mask=(1 << 45) | (1 << 46))
    theta_back = np.degrees(np.arcsin(np.sin(np.radians(30.0)) / n[-1].real))
    rev = solve(n[::-1], d[::-1], wl=[520.0], ang=[theta_back], mask=(1 << 29) | (1 << 30))
    np.testing.assert_allclose(fwd["rbs_c"], rev["rs_c"], rtol=1e-13)
    np.testing.assert_allclose(fwd["rbp_c"], rev["rp_c"], rtol=1e-13)


def test_index_matched_slab_group_delay_is_n_d_over_c():
    n, thick = 1.5, 20000.0
    wl = np.linspace(700.0, 900.0, 401)
    r = solve([n, n, n], [0.0, thick, 0.0], wl=wl, mask=sm.solver_dispersion_request(False, True, True, True))
    np.testing.assert_allclose(r["GD_T_s"], n * thick / C_NM_PER_FS, rtol=1e-9)
    np.testing.assert_allclose(r["GD_T_p"], n * thick / C_NM_PER_FS, rtol=1e-9)
    assert np.max(np.abs(r["GDD_T_s"])) < 1e-6


def test_bare_substrate_ellipsometry():
    """tan(Psi) = |rp/rs|; Delta is pi below Brewster's angle and 0 above it for a dielectric."""
    ang = np.array([30.0, 50.0, 65.0, 80.0])
    r = solve([1.0, 1.5], ang=ang, mask=sm.solver_ellipsometry_request(False) | sm.solver_amplitudes_request())
    np.testing.assert_allclose(np.tan(r["Psi_R"]), np.abs(r["rp_c"] / r["rs_c"]), rtol=1e-13)
    np.testing.assert_allclose(r["Delta_R"][:, 0], [np.pi, np.pi, 0.0, 0.0], atol=1e-15)
    np.testing.assert_allclose(r["DOP_R"], 1.0, atol=1e-15)


def test_ellipsometric_phases_are_arguments_of_the_amplitude_ratios():
    """Delta_R = arg(-rp_c / rs_c) and Delta_T = arg(tp_c / ts_c); rp_c equals
    rs_c at normal incidence, so Delta_R is pi there."""
    n, d = random_stack(np.random.default_rng(5), 5)
    mask = sm.solver_ellipsometry_request(True) | sm.solver_amplitudes_request()
    r = solve(n, d, wl=np.linspace(450.0, 650.0, 9), ang=[0.0, 35.0, 70.0], mask=mask)
    np.testing.assert_allclose(np.exp(1j * r["Delta_R"]), -r["rp_c"] / r["rs_c"] / np.abs(r["rp_c"] / r["rs_c"]),
                               atol=1e-12)
    np.testing.assert_allclose(np.exp(1j * r["Delta_T"]), r["tp_c"] / r["ts_c"] / np.abs(r["tp_c"] / r["ts_c"]),
                               atol=1e-12)
    np.testing.assert_allclose(r["rp_c"][0], r["rs_c"][0], rtol=1e-14)


def test_grazing_incidence_carries_no_s_power_and_stays_finite_for_p():
    r = solve([1.0, 1.5], ang=[90.0], mask=RT | (1 << 30))
    assert r["Ts"][0, 0] == 0.0
    assert r["Rs"][0, 0] == pytest.approx(1.0, abs=1e-15)
    # The p cosine is floored at 1e-12: a huge but finite admittance, almost no power.
    assert np.isfinite(r["rp_c"][0, 0]) and 0.0 <= r["Tp"][0, 0] < 1e-10


def fresnel_lossy_ambient(n0, n1, theta):
    """Rs, Rp of an interface from an absorbing ambient at a real angle: cos(theta_0) = cos(theta), real.
    The transmitted wave leaves the interface: Re kz1 >= 0 where Re(kz1^2) >= 0, else Im kz1 >= 0."""
    s = n0 * np.sin(theta)
    kz0 = n0 * np.cos(theta)
    q2 = n1**2 - s**2 + 0j
    kz1 = np.sqrt(q2)
    kz1 = np.where(np.where(q2.real >= 0, kz1.real, kz1.imag) < 0, -kz1, kz1)
    rs = (kz0 - kz1) / (kz0 + kz1)
    rp = (n1**2 * kz0 - n0**2 * kz1) / (n1**2 * kz0 + n0**2 * kz1)
    return abs(rs) ** 2, abs(rp) ** 2


@pytest.mark.parametrize("n0, n1", [(1.33 + 1e-9j, 1.52 + 0.4j), (2.0 + 0.3j, 1.5 + 0j), (1.5 + 0.01j, 2.4 + 0.1j)],
                         ids=["weak-loss", "strong-loss", "film-on-lossy"])
def test_absorbing_ambient_reflectance_uses_the_real_incident_cosine(n0, n1):
    # The ambient's cosine once came from s (1/n_0), whose rounding noise in
    # the imaginary part flipped the incident wave at scattered angles.
    ang = np.arange(0.0, 90.0)
    r = solve([n0, n1], ang=ang)
    want_s, want_p = fresnel_lossy_ambient(n0, n1, np.radians(ang))
    np.testing.assert_allclose(r["Rs"][:, 0], want_s, rtol=1e-12)
    np.testing.assert_allclose(r["Rp"][:, 0], want_p, rtol=1e-12)


def test_absorbing_ambient_example_matches_its_peer_value():
    r = solve([1.33 + 1e-9j, 1.52 + 0.4j], wl=[600.0], ang=[1.0])
    assert r["Rs"][0, 0] == pytest.approx(0.023688, rel=2e-5)  # PyMoosh


@pytest.mark.parametrize("angle", [89.9, 89.9999, 89.999999])
def test_grazing_incidence_matches_airy_formula(angle):
    """Near 90 degrees sqrt(1 - sin^2) cancels: the ambient's cosine comes from the angle.

    The oracle is the Airy formula of one film with cos(theta_0) = cos(theta) (tmm recovers the angle by
    arcsin(sin theta) and shares the cancellation)."""
    n0, n1, n2, d, lam = 1.0, 2.1 + 0.01j, 1.52, 80.0, 600.0
    r = solve([n0, n1, n2], [0.0, d, 0.0], wl=[lam], ang=[angle])
    theta = np.radians(angle)
    s = n0 * np.sin(theta)
    c0, c1, c2 = np.cos(theta) + 0j, layer_cos(n1, s), layer_cos(n2, s)
    p = np.exp(2j * np.pi / lam * d * n1 * c1)
    for pol in "sp":
        e0, e1, e2 = admittance(n0, c0, pol), admittance(n1, c1, pol), admittance(n2, c2, pol)
        r01, t01 = (e0 - e1) / (e0 + e1), 2 * e0 / (e0 + e1)
        r12, t12 = (e1 - e2) / (e1 + e2), 2 * e1 / (e1 + e2)
        den = 1 + r01 * r12 * p * p
        assert r["T" + pol][0, 0] == pytest.approx(abs(t01 * t12 * p / den) ** 2 * e2.real / e0.real, rel=1e-9)
        assert r["R" + pol][0, 0] == pytest.approx(abs((r01 + r12 * p * p) / den) ** 2, rel=1e-12)


# Thicknesses that describe no film: each spoils the points it touches.
NO_FILM = [pytest.param(v, id=i) for v, i in ((np.nan, "nan"), (-np.inf, "minus-inf"), (np.inf, "inf"),
                                              (-5.0, "negative"), (-1e-13, "negative-below-thin-layer"))]


@pytest.mark.parametrize("bad", NO_FILM)
@pytest.mark.parametrize("incoherent", [False, True], ids=["coherent", "incoherent"])
def test_non_finite_or_negative_thickness_gives_nan(bad, incoherent):
    # The thin-layer rule once took NaN, -inf and negative thicknesses for
    # zero: the bare substrate.
    n = np.array([1.0, 2.0 + 0.01j, 1.46, 1.52])
    d = np.array([0.0, 100.0, bad, 0.0])
    flags = np.array([0, 0, 1 if incoherent else 0, 0], np.int32)
    r = solve(n, d, wl=[500.0, 600.0], ang=[0.0, 40.0], incoherent_flags=flags)
    for key in ("Rs", "Rp", "Ts", "Tp"):
        assert np.isnan(r[key]).all(), key


@pytest.mark.parametrize("bad", NO_FILM)
def test_thickness_of_a_splitting_layer_that_adds_no_loss_is_not_read(bad):
    # A flag other than 1 ends a block without a single-pass loss: its
    # thickness is read nowhere.
    n = np.array([1.0, 2.0 + 0.01j, 1.46, 1.52])
    flags = np.array([0, 0, 2, 0], np.int32)
    r = solve(n, [0.0, 100.0, bad, 0.0], wl=[500.0, 600.0], ang=[0.0, 40.0], incoherent_flags=flags)
    ref = solve(n, [0.0, 100.0, 1e6, 0.0], wl=[500.0, 600.0], ang=[0.0, 40.0], incoherent_flags=flags)
    for key in ("Rs", "Rp", "Ts", "Tp"):
        assert r[key].tobytes() == ref[key].tobytes(), key


def test_negative_zero_thickness_is_a_zero():
    n = np.array([1.0, 2.0 + 0.01j, 1.46, 1.52])
    r = solve(n, [0.0, 100.0, -0.0, 0.0], wl=[500.0], ang=[0.0, 40.0], mask=ALL_BITS)
    ref = solve(n, [0.0, 100.0, 0.0, 0.0], wl=[500.0], ang=[0.0, 40.0], mask=ALL_BITS)
    for key in ref:
        assert r[key].tobytes() == ref[key].tobytes(), key


@pytest.mark.parametrize("bad", NO_FILM)
def test_stack_function_with_a_film_of_no_thickness_gives_nan_where_it_is_inside(bad):
    n = np.array([1.0, 2.0 + 0.01j, 1.46, 1.52])
    d = np.array([0.0, 100.0, bad, 0.0])
    rough_t, rough_v = np.zeros(4, np.int32), np.zeros(4)
    inside = sm.solve_coherent_block_fields(0, 3, n, d, rough_v, rough_t, 600.0, 0.3 + 0j, 1)
    assert all(cmath.isnan(complex(v)) for v in inside)
    # As the exit medium of a block the row has no phase, so no thickness.
    assert all(cmath.isfinite(complex(v)) for v in sm.solve_coherent_block_fields(0, 2, n, d, rough_v, rough_t,
                                                                                  600.0, 0.3 + 0j, 1))


@pytest.mark.parametrize("bad", NO_FILM)
def test_field_profile_with_a_film_of_no_thickness_gives_nan(bad):
    n = np.array([1.0, 2.0 + 0.01j, 1.46, 1.7, 1.52])
    d = np.array([0.0, 100.0, bad, 80.0, 0.0])
    _, field, *_ = sm.field_profile(n, d, np.zeros(5, np.int32), np.zeros(5), 600.0, 0.3 + 0j, 0, 4)
    assert len(field) >= 10 and np.isnan(field).all()  # an infinite film is sampled too


# -inf leaves no depth span, which the needle gradient refuses by name.
@pytest.mark.parametrize("bad", [p for p in NO_FILM if p.id != "minus-inf"])
@pytest.mark.parametrize("incoherent", [False, True], ids=["coherent", "incoherent"])
def test_needle_gradient_with_a_layer_of_no_thickness_gives_nan(bad, incoherent):
    n = np.array([1.0, 2.0 + 0.01j, 1.46, 1.7, 1.52])
    d = np.array([0.0, 100.0, bad, 80.0, 0.0])
    flags = np.array([0, 0, 1 if incoherent else 0, 0, 0], np.int32)
    solver = Solver(np.array([500.0, 600.0]), np.array([0.0, 40.0]), n, len(n), thicknesses=d,
                    incoherent_flags=flags)
    mask = sm.NREQ_P_MB if incoherent else sm.NREQ_P
    res = solver.needle_gradient(np.array([1.38 + 0j, 1.38 + 0j]), np.array([10.0, 60.0]), mask,
                                 targets_r=np.zeros(1))
    assert res and all(np.isnan(v).all() for v in res.values())


@pytest.mark.parametrize("code", [0, 6, -1, 4], ids=["code-0", "code-6", "code-minus-1", "code-4-sigma-0"])
def test_roughness_codes_without_effect_match_smooth_interfaces(code):
    n, d = [1.0, 2.0 + 0.01j, 1.52], [0.0, 120.0, 0.0]
    smooth = solve(n, d, wl=[500.0, 700.0], ang=[0.0, 50.0], mask=ALL_BITS)
    rough = solve(n, d, wl=[500.0, 700.0], ang=[0.0, 50.0], mask=ALL_BITS,
                  roughness_types=np.full(3, code, np.int32), roughness_values=np.full(3, 0.0 if code == 4 else 3.0))
    for key in smooth:
        assert smooth[key].tobytes() == rough[key].tobytes(), key


@pytest.mark.parametrize("code", [4, 5], ids=["debye-waller", "nevot-croce"])
def test_rough_interface_reflectance_matches_textbook_factor(code):
    n0, n1, sigma = 1.0, 1.5, 4.0
    wl = np.array([400.0, 600.0, 800.0])
    ang = np.array([0.0, 40.0])
    types, values = np.array([0, code], np.int32), np.array([0.0, sigma])
    rough = solve([n0, n1], wl=wl, ang=ang, roughness_types=types, roughness_values=values)
    smooth = solve([n0, n1], wl=wl, ang=ang)
    th = np.radians(ang)[:, None]
    kz0 = 2 * np.pi / wl * n0 * np.cos(th)
    kz1 = 2 * np.pi / wl * np.sqrt(n1**2 - (n0 * np.sin(th)) ** 2)
    # Debye-Waller: |r|^2 exp(-4 sigma^2 kz0^2); Nevot-Croce: exp(-4 sigma^2 kz0 kz1).
    factor = np.exp(-4 * sigma**2 * kz0**2) if code == 4 else np.exp(-4 * sigma**2 * kz0 * kz1)
    np.testing.assert_allclose(rough["Rs"], smooth["Rs"] * factor, rtol=1e-13)
    np.testing.assert_allclose(rough["Rp"], smooth["Rp"] * factor, rtol=1e-13)


def layer_cos(n, s):
    c = np.sqrt(1 - (s / n) ** 2 + 0j)
    return np.where(c.imag < 0, -c, c)


def admittance(n, c, pol):
    return n * c if pol == "s" else n / c


def profile_w(code, q):
    if code == 1:
        u = 1.73205080757 * q
        return np.sin(u) / u
    return {2: np.cos(q), 3: 1 / (1 + q * q / 2), 4: np.exp(-q * q / 2)}[code]


@pytest.mark.parametrize("code", [1, 2, 3, 4, 5], ids=["linear", "step", "exponential", "erf", "nevot-croce"])
def test_rough_interface_amplitudes_carry_front_back_and_transmission_factors(code):
    """One rough interface: r = W_f r_ab, tf = W_t t_ab, tb = W_t t_ba, rb = W_b r_ba, with W_f taken at
    2 sigma kz_a, W_b at 2 sigma kz_b and W_t at sigma (kz_a - kz_b) (Nevot-Croce: its own closed forms)."""
    na, nb, sigma, lam = 1.0, 2.0 + 0.3j, 3.0, 500.0
    ang = np.array([0.0, 50.0])
    amps = (0xF << 29) | (0xF << 45)
    r = solve([na, nb], wl=[lam], ang=ang, mask=amps, roughness_types=np.array([0, code], np.int32),
              roughness_values=np.array([0.0, sigma]))
    s = na * np.sin(np.radians(ang))
    ca, cb = layer_cos(na, s), layer_cos(nb, s)
    kza, kzb = 2 * np.pi / lam * na * ca, 2 * np.pi / lam * nb * cb
    if code == 5:
        wf = wb = np.exp(-2 * sigma**2 * kza * kzb)
        wt = np.exp((sigma * (kza - kzb)) ** 2 / 2)
    else:
        wf, wb = profile_w(code, 2 * sigma * kza), profile_w(code, 2 * sigma * kzb)
        wt = profile_w(code, sigma * (kza - kzb))
    for pol in "sp":
        ea, eb = admittance(na, ca, pol), admittance(nb, cb, pol)
        want = {"r": wf * (ea - eb) / (ea + eb), "t": wt * 2 * ea / (ea + eb),
                "rb": wb * (eb - ea) / (ea + eb), "tb": wt * 2 * eb / (ea + eb)}
        for key, value in want.items():
            np.testing.assert_allclose(r[f"{key}{pol}_c"][:, 0], value, rtol=1e-13, err_msg=key + pol)


@pytest.mark.parametrize("n1", [1.8 + 0.05j, 1.8 - 0.05j], ids=["absorbing", "gain-counts-as-lossless"])
def test_single_film_matches_airy_formula_with_non_amplifying_phase(n1):
    """The layer phase factor is exp(-|Im delta|) exp(i Re delta): a negative k attenuates like a positive one."""
    n0, n2, d, lam = 1.0, 1.52, 230.0, 600.0
    ang = np.array([0.0, 40.0])
    r = solve([n0, n1, n2], [0.0, d, 0.0], wl=[lam], ang=ang, mask=RT | (0xF << 29))
    s = n0 * np.sin(np.radians(ang))
    c0, c1, c2 = layer_cos(n0, s), layer_cos(n1, s), layer_cos(n2, s)
    delta = 2 * np.pi / lam * d * n1 * c1
    p = np.exp(-np.abs(delta.imag)) * np.exp(1j * delta.real)
    for pol in "sp":
        e0, e1, e2 = admittance(n0, c0, pol), admittance(n1, c1, pol), admittance(n2, c2, pol)
        r01, t01 = (e0 - e1) / (e0 + e1), 2 * e0 / (e0 + e1)
        r12, t12 = (e1 - e2) / (e1 + e2), 2 * e1 / (e1 + e2)
        den = 1 + r01 * r12 * p * p
        np.testing.assert_allclose(r[f"r{pol}_c"][:, 0], (r01 + r12 * p * p) / den, rtol=1e-13)
        np.testing.assert_allclose(r[f"t{pol}_c"][:, 0], t01 * t12 * p / den, rtol=1e-13)
        np.testing.assert_allclose(r[f"T{pol}"][:, 0], abs(t01 * t12 * p / den) ** 2 * e2.real / e0.real, rtol=1e-13)


# ---------------------------------------------------------------- tmm as a second oracle


def test_coherent_stacks_match_tmm():
    tmm = pytest.importorskip("tmm")
    rng = np.random.default_rng(11)
    wl = np.array([400.0, 555.0, 780.0])
    ang = np.array([0.0, 40.0, 70.0])
    for _ in range(3):
        n, d = random_stack(rng, 9)
        r = solve(n, d, wl=wl, ang=ang)
        d_tmm = [np.inf] + list(d[1:-1]) + [np.inf]
        for a, th in enumerate(ang):
            for k, lam in enumerate(wl):
                for pol in "sp":
                    o = tmm.coh_tmm(pol, list(n), d_tmm, np.radians(th), lam)
                    assert r["R" + pol][a, k] == pytest.approx(o["R"], abs=1e-12)
                    assert r["T" + pol][a, k] == pytest.approx(o["T"], abs=1e-12)


def test_incoherent_stacks_match_tmm():
    tmm = pytest.importorskip("tmm")
    # coating | absorbing thick slab (incoherent) | coating | substrate
    n = np.array([1.0, 2.1 + 0.01j, 1.46, 1.5 + 2e-6j, 1.38, 2.0 + 0.02j, 1.52])
    d = np.array([0.0, 70.0, 110.0, 1e6, 95.0, 60.0, 0.0])
    flags = np.array([0, 0, 0, 1, 0, 0, 0], np.int32)
    wl = np.array([450.0, 600.0, 750.0])
    ang = np.array([0.0, 50.0])
    r = solve(n, d, wl=wl, ang=ang, incoherent_flags=flags)
    c_list = ["i", "c", "c", "i", "c", "c", "i"]
    d_tmm = [np.inf] + list(d[1:-1]) + [np.inf]
    for a, th in enumerate(ang):
        for k, lam in enumerate(wl):
            for pol in "sp":
                o = tmm.inc_tmm(pol, list(n), d_tmm, c_list, np.radians(th), lam)
                assert r["R" + pol][a, k] == pytest.approx(o["R"], abs=1e-12)
                assert r["T" + pol][a, k] == pytest.approx(o["T"], abs=1e-12)


# ---------------------------------------------------------------- coherence modes and flags


def test_modes_agree_without_incoherent_layers_and_with_only_end_flags():
    rng = np.random.default_rng(2)
    n, d = random_stack(rng, 5)
    flag_sets = [np.zeros(7, np.int32), np.array([1, 0, 0, 0, 0, 0, 1], np.int32)]
    for flags in flag_sets:
        results = [solve(n, d, wl=[500.0, 610.0], ang=[0.0, 45.0], mask=ALL_BITS, incoherent_flags=flags,
                         coherence_mode=m) for m in (0, 1, 2)]
        for key in results[0]:
            np.testing.assert_array_equal(results[0][key], results[1][key], err_msg=key)
            np.testing.assert_array_equal(results[0][key], results[2][key], err_msg=key)


def test_flag_two_splits_without_loss_and_flag_one_applies_single_pass_loss():
    ns, lam, thick = 1.5 + 1e-4j, 500.0, 5000.0
    flags1, flags2 = np.array([0, 1, 0], np.int32), np.array([0, 2, 0], np.int32)
    flag1 = solve([1.0, ns, 1.0], [0.0, thick, 0.0], wl=[lam], incoherent_flags=flags1)
    flag2 = solve([1.0, ns, 1.0], [0.0, thick, 0.0], wl=[lam], incoherent_flags=flags2)
    lossless = solve([1.0, ns, 1.0], [0.0, 0.0, 0.0], wl=[lam], incoherent_flags=flags1)
    assert flag2["Ts"].tobytes() == lossless["Ts"].tobytes()
    # Incoherent sum with the single-pass loss q of the slab, from the complex Fresnel coefficients.
    r01 = (1 - ns) / (1 + ns)
    t01, t10 = 2 / (1 + ns), 2 * ns / (1 + ns)
    R = abs(r01) ** 2
    T_in, T_out = abs(t01) ** 2 * ns.real, abs(t10) ** 2 / ns.real
    q = np.exp(-2 * 2 * np.pi * thick / lam * ns.imag)
    assert flag1["Ts"][0, 0] == pytest.approx(T_in * q * T_out / (1 - R * R * q * q), abs=1e-15)
    assert flag1["Rs"][0, 0] == pytest.approx(R + T_in * T_out * R * q * q / (1 - R * R * q * q), abs=1e-15)


def test_thick_gain_layer_counts_as_lossless():
    """At normal incidence Im(n) < 0 gives U < 0: a flag of 1 then applies no single-pass factor, exactly like a
    flag of 2. (Obliquely, the Im(cos) >= 0 branch turns the gain layer's admittance around instead.)"""
    n, d = [1.0, 2.0, 1.5 - 1e-4j, 1.4, 1.52], [0.0, 80.0, 5e4, 100.0, 0.0]
    mask = RT | (1 << 33) | (1 << 34)
    for mode in (0, 1):
        one, two = (solve(n, d, wl=[500.0, 600.0], ang=[0.0], mask=mask, coherence_mode=mode,
                          incoherent_flags=np.array([0, 0, flag, 0, 0], np.int32)) for flag in (1, 2))
        for key in one:
            assert one[key].tobytes() == two[key].tobytes(), (mode, key)


def test_front_block_amplitudes_and_cross_terms_by_mode():
    n = np.array([1.0, 2.0, 1.5, 1.45, 1.52])
    d = np.array([0.0, 80.0, 1e5, 120.0, 0.0])
    flags = np.array([0, 0, 1, 0, 0], np.int32)
    mask = RT | (1 << 29) | (1 << 33)
    m0 = solve(n, d, wl=[600.0], ang=[40.0], mask=mask, incoherent_flags=flags, coherence_mode=0)
    m1 = solve(n, d, wl=[600.0], ang=[40.0], mask=mask, incoherent_flags=flags, coherence_mode=1)
    front = solve(n[:3], d[:3], wl=[600.0], ang=[40.0], mask=mask)
    # Amplitudes refer to the front block, intensities to the whole stack.
    assert m0["rs_c"][0, 0] == front["rs_c"][0, 0] == m1["rs_c"][0, 0]
    assert m0["Rs"][0, 0] != front["Rs"][0, 0]
    assert m0["cross_R"][0, 0] == front["cross_R"][0, 0]
    assert m1["cross_R"][0, 0] != front["cross_R"][0, 0]


def test_cross_terms_cascade_from_the_blocks_own_amplitudes():
    """Two coherent blocks around a thick transparent slab, each solved alone as an oracle: mode 1 sums the
    s/p cross terms over the multiple reflections in the slab, mode 0 keeps the front block's reflection term
    and multiplies the blocks' transmission terms."""
    n = np.array([1.0, 2.1 + 0.02j, 1.5, 1.38, 2.0 + 0.01j, 1.52])
    d = np.array([0.0, 70.0, 1e5, 95.0, 60.0, 0.0])
    flags = np.array([0, 0, 1, 0, 0, 0], np.int32)
    wl, ang = [550.0, 650.0], 35.0
    cross = (1 << 33) | (1 << 34)
    amps = (0xF << 29) | (0xF << 45)
    m0, m1 = (solve(n, d, wl=wl, ang=[ang], mask=cross, incoherent_flags=flags, coherence_mode=m) for m in (0, 1))
    front = solve(n[:3], d[:3], wl=wl, ang=[ang], mask=amps)
    back = solve(n[2:], d[2:], wl=wl, ang=[np.degrees(np.arcsin(np.sin(np.radians(ang)) / 1.5))], mask=amps)

    def x(r, key):
        return r[f"{key}p_c"] * np.conj(r[f"{key}s_c"])

    g = 1 / (1 - x(front, "rb") * x(back, "r"))
    np.testing.assert_allclose(m1["cross_R"], x(front, "r") + x(front, "t") * x(front, "tb") * x(back, "r") * g,
                               rtol=1e-12)
    np.testing.assert_allclose(m1["cross_T"], x(front, "t") * x(back, "t") * g, rtol=1e-12)
    np.testing.assert_allclose(m0["cross_R"], x(front, "r"), rtol=1e-14)
    np.testing.assert_allclose(m0["cross_T"], x(front, "t") * x(back, "t"), rtol=1e-12)


def test_coherency_matrix_cross_terms_equal_intensities_at_normal_incidence():
    """At normal incidence r_p = r_s, so the mode-1 cascade of p conj(s) products is the intensity cascade:
    cross_R = Rs and, between equal end media, cross_T = Ts, single-pass loss of the thick layer included."""
    n = np.array([1.0, 2.1 + 0.02j, 1.5 + 1e-4j, 1.38, 1.0])
    d = np.array([0.0, 70.0, 2e4, 95.0, 0.0])
    flags = np.array([0, 0, 1, 0, 0], np.int32)
    r = solve(n, d, wl=[550.0, 650.0], mask=RT | (1 << 33) | (1 << 34), incoherent_flags=flags, coherence_mode=1)
    clear_slab = np.where(flags == 1, n.real, n)
    lossless = solve(clear_slab, d, wl=[550.0, 650.0], mask=RT, incoherent_flags=flags, coherence_mode=1)
    assert np.all(r["Ts"] < 0.97 * lossless["Ts"])  # the slab's loss is not negligible
    np.testing.assert_allclose(r["cross_R"], r["Rs"], rtol=1e-13, atol=1e-16)
    np.testing.assert_allclose(r["cross_T"], r["Ts"], rtol=1e-13, atol=1e-16)


def test_bare_interface_transmits_fully_polarised_light():
    r = solve([1.0, 1.5], ang=[0.0, 30.0, 60.0], mask=ALL_BITS)
    t = 1 - ((1.5 - 1) / 2.5) ** 2
    assert r["S0_T"][0, 0] == pytest.approx(2 * t, rel=1e-14)
    assert r["S2_T"][0, 0] == pytest.approx(2 * t, rel=1e-14)
    np.testing.assert_allclose(r["S2_T"] ** 2 + r["S3_T"] ** 2, 4 * r["Ts"] * r["Tp"], rtol=1e-13)
    np.testing.assert_allclose(r["DOP_T"], 1.0, atol=1e-14)


def test_two_totally_reflecting_blocks_stop_the_cascade():
    """Beyond the critical angle both blocks reflect everything: the cascade factor is 0, T = 0, R stays 1."""
    r = solve([1.5, 1.0, 1.5], [0.0, 1e6, 0.0], ang=[80.0], incoherent_flags=np.array([0, 2, 0], np.int32))
    assert r["Rs"][0, 0] == pytest.approx(1.0, abs=1e-15)
    assert r["Ts"][0, 0] == 0.0 and r["Tp"][0, 0] == 0.0


# Lossless stacks split by rows (flag 1 or 2 at `split`) and lit from a dense ambient at
# 633 nm. Beyond a row's critical angle it carries an evanescent wave: the block in front
# reflects everything and transmits exactly 0, and the block behind reflects |r|^2 > 1 of
# that wave, so the product of the reflectances at the junction exceeds 1 although no
# power reaches it. (n, d, split rows, critical angle of the first split row or None.)
TIR_STACKS = [
    pytest.param([1.8, 1.3, 2.0, 1.0], [0.0, 5000.0, 300.0, 0.0], [1], 46.24, id="evanescent-row-film-air"),
    pytest.param([1.8, 1.3, 1.5, 1.2, 1.6, 1.0], [0.0, 4000.0, 120.0, 3000.0, 90.0, 0.0], [1, 3], 46.24,
                 id="two-evanescent-rows"),
    pytest.param([1.8, 1.3, 2.0, 1.46, 1.52], [0.0, 4000.0, 1e5, 110.0, 0.0], [1, 2], 46.24,
                 id="evanescent-then-propagating-row"),
    # Light tunnels through a thin gap into a propagating row: power reaches the junction.
    pytest.param([1.8, 1.0, 1.8, 1.3, 1.8], [0.0, 100.0, 1e6, 150.0, 0.0], [2], None, id="frustrated-gap-then-row"),
]
TIR_ANGLES = np.linspace(40.0, 89.9, 500)


def split_flags(n, split, flag):
    flags = np.zeros(len(n), np.int32)
    flags[split] = flag
    return flags


@pytest.mark.parametrize("n, d, split, critical", TIR_STACKS)
def test_lossless_stack_split_by_rows_beyond_their_critical_angle_reflects_everything(n, d, split, critical):
    assert critical is None or np.degrees(np.arcsin(n[split[0]] / n[0])) == pytest.approx(critical, abs=5e-3)
    beyond = np.zeros(len(TIR_ANGLES), bool) if critical is None else TIR_ANGLES > critical
    powers = {}
    for flag in (1, 2):
        for mode in (0, 1):
            r = solve(n, d, wl=[633.0], ang=TIR_ANGLES, mask=ALL_BITS, incoherent_flags=split_flags(n, split, flag),
                      coherence_mode=mode)
            for key, v in r.items():
                assert np.isfinite(v).all(), (flag, mode, key)
            for pol in "sp":
                np.testing.assert_allclose(r[f"A_{pol}"], 0.0, rtol=0, atol=1e-14)  # R + T = 1
                np.testing.assert_allclose(r[f"R{pol}"][beyond], 1.0, rtol=0, atol=1e-15)
                assert np.all(r[f"T{pol}"][beyond] == 0.0)
            if critical is None:
                assert r["Ts"].max() > 0.4 and r["Ts"].min() < 1e-5  # tunnelling, fading towards grazing
            powers[flag, mode] = np.stack([r[k] for k in ("Rs", "Rp", "Ts", "Tp")])
    # The rows are lossless: a flag of 1 weighs only the evanescent wave, which carries no power.
    for mode in (0, 1):
        assert powers[1, mode].tobytes() == powers[2, mode].tobytes() == powers[1, 0].tobytes()


@pytest.mark.parametrize("n, d, split, critical", TIR_STACKS)
def test_lossless_stack_split_by_rows_matches_tmm_where_the_rows_carry_power(n, d, split, critical):
    """tmm's incoherent cascade applies where every split row carries a propagating wave;
    beyond a row's critical angle it sums |r|^2 > 1 of the evanescent wave and returns R < 0."""
    tmm = pytest.importorskip("tmm")
    n0 = n[0]
    ang = TIR_ANGLES[(TIR_ANGLES < 85.0) & np.all([n0 * np.sin(np.radians(TIR_ANGLES)) < n[i] for i in split], 0)]
    assert len(ang) >= 15
    r = solve(n, d, wl=[633.0], ang=ang, incoherent_flags=split_flags(n, split, 2))
    c_list = ["i" if i in (0, len(n) - 1) or i in split else "c" for i in range(len(n))]
    d_tmm = [np.inf] + list(d[1:-1]) + [np.inf]
    for a, th in enumerate(ang):
        for pol in "sp":
            o = tmm.inc_tmm(pol, [complex(x) for x in n], d_tmm, c_list, np.radians(th), 633.0)
            assert r["R" + pol][a, 0] == pytest.approx(o["R"], abs=1e-12), (th, pol)
            assert r["T" + pol][a, 0] == pytest.approx(o["T"], abs=1e-12), (th, pol)


lossless_rows = st.lists(st.tuples(st.floats(1.0, 2.4), st.floats(10.0, 400.0), st.sampled_from([0, 0, 1])),
                         min_size=1, max_size=7)


@settings(max_examples=60, deadline=None, derandomize=True, database=None,
          phases=[Phase.explicit, Phase.generate, Phase.shrink])
@given(st.floats(1.0, 2.4), lossless_rows, st.floats(1.0, 2.4), st.sampled_from([0, 1]))
def test_smooth_lossless_stacks_conserve_energy_whatever_rows_split_them(n0, rows, n_sub, mode):
    """Light reaches a junction only through a propagating row, where the reflectances on
    both sides are energy ratios: a smooth lossless stack never diverges, R + T = 1 at every
    angle up to grazing, and a flag of 1 (single-pass loss) gives the bits of a flag of 2."""
    n = np.array([n0, *(r[0] for r in rows), n_sub], complex)
    d = np.array([0.0, *(2e4 if r[2] else r[1] for r in rows), 0.0])
    split = np.array([0, *(r[2] for r in rows), 0], np.int32)
    ang = np.linspace(0.0, 89.9, 40)
    powers = []
    for flag in (1, 2):
        r = solve(n, d, wl=[500.0, 633.0], ang=ang, incoherent_flags=split * flag, coherence_mode=mode)
        for pol in "sp":
            assert np.isfinite(r[f"R{pol}"]).all() and np.isfinite(r[f"T{pol}"]).all()
            np.testing.assert_allclose(r[f"R{pol}"] + r[f"T{pol}"], 1.0, rtol=0, atol=1e-12)
        powers.append(np.stack([r[k] for k in ("Rs", "Rp", "Ts", "Tp")]).tobytes())
    assert powers[0] == powers[1]


@pytest.mark.parametrize("sub", [1.0, 1.52], ids=["free-standing", "on-glass"])
def test_coherency_matrix_cascade_keeps_stokes_vectors_physical(sub):
    """A coherent stack keeps light fully polarised (DOP = 1); incoherent multiple reflections only depolarise.

    S2_T and S3_T carry the admittance ratios of Ts and Tp (cross_T itself stays the raw amplitude
    product), so the transmitted Stokes vector is a flux between any end media."""
    stokes = sm.solver_stokes_request(True, True)
    n = np.array([1.0, 2.1 + 0.01j, 1.5, 1.38, sub])
    d = np.array([0.0, 70.0, 3e4, 100.0, 0.0])
    ang = np.array([20.0, 55.0, 70.0])
    wl = np.linspace(450.0, 650.0, 7)
    coherent = solve(n, d, wl=wl, ang=ang, mask=stokes, coherence_mode=2)
    flags = np.array([0, 0, 1, 0, 0], np.int32)
    mixed = solve(n, d, wl=wl, ang=ang, mask=stokes, coherence_mode=1, incoherent_flags=flags)
    for side in "RT":
        def dop(r):
            return np.sqrt(r[f"S1_{side}"] ** 2 + r[f"S2_{side}"] ** 2 + r[f"S3_{side}"] ** 2) / r[f"S0_{side}"]
        np.testing.assert_allclose(dop(coherent), 1.0, atol=1e-12)
        assert np.all(dop(mixed) <= 1.0 + 1e-12)
        assert np.any(dop(mixed) < 0.999)


# ---------------------------------------------------------------- determinism

DETERMINISM_SCRIPT = textwrap.dedent("""
    import os, pickle, sys
    os.sched_setaffinity(0, {0})
    import numpy as np
    from orvenna import _orvenna
    args = pickle.loads(sys.stdin.buffer.read())
    out = {}
    for name, (n, d, wl, ang, mask, mode, flags) in args.items():
        s = _orvenna._smatrix.Solver(wl, ang, n, len(n), thicknesses=d, incoherent_flags=flags, coherence_mode=mode)
        out[name] = s.solve(mask)
    sys.stdout.buffer.write(pickle.dumps(out))
""")


def determinism_cases():
    rng = np.random.default_rng(21)
    n, d = random_stack(rng, 15)
    flags = np.zeros(len(n), np.int32)
    flags[8] = 1
    d[8] = 1e5
    return {
        # 480 points go to the pool a batch of eight at a time, 4800 in groups of 16.
        "small": (n, d, np.linspace(400, 800, 160), np.array([0.0, 30.0, 60.0]), ALL_BITS, 1, flags),
        "large": (n, d, np.linspace(400, 800, 1600), np.array([0.0, 30.0, 60.0]), ALL_BITS, 0, flags),
    }


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs CPU affinity control and two cores")
def test_results_are_bitwise_identical_on_one_core_and_all_cores():
    cases = determinism_cases()
    proc = subprocess.run([sys.executable, "-c", DETERMINISM_SCRIPT], input=pickle.dumps(cases),
                          capture_output=True, check=True, env=dict(os.environ))
    single = pickle.loads(proc.stdout)
    for name, (n, d, wl, ang, mask, mode, flags) in cases.items():
        multi = Solver(wl, ang, n, len(n), thicknesses=d, incoherent_flags=flags, coherence_mode=mode).solve(mask)
        assert list(multi) == list(single[name])
        for key in multi:
            assert multi[key].tobytes() == single[name][key].tobytes(), (name, key)


def test_sub_grid_solve_equals_slice_of_larger_solve():
    rng = np.random.default_rng(4)
    n, d = random_stack(rng, 10)
    wl = np.linspace(400, 800, 300)
    ang = np.array([0.0, 20.0, 40.0, 60.0])
    mask = ALL_BITS & ~(0xF << 37)  # dispersion depends on the neighbouring wavelengths
    big = solve(n, d, wl=wl, ang=ang, mask=mask)
    # Thirty wavelengths fill batches of points; three do not and take the one-point passes.
    for cols in (slice(100, 130), slice(100, 103)):
        small = solve(n, d, wl=wl[cols], ang=ang[1:3], mask=mask)
        for key in big:
            assert big[key][1:3, cols].tobytes() == small[key].tobytes(), key


def test_per_layer_indices_equal_the_same_indices_given_per_wavelength():
    rng = np.random.default_rng(8)
    n, d = random_stack(rng, 6)
    wl = np.linspace(450, 750, 5)
    ang = np.array([0.0, 35.0])
    per_layer = Solver(wl, ang, n, len(n), thicknesses=d)
    full = Solver(wl, ang, np.ascontiguousarray(np.repeat(n, len(wl))), len(n), thicknesses=d)
    a, b = per_layer.solve(ALL_BITS), full.solve(ALL_BITS)
    assert list(a) == list(b)
    for key in a:
        assert a[key].tobytes() == b[key].tobytes(), key
    z = np.linspace(0.0, float(np.sum(d)), 5)
    grads = [s.needle_gradient(np.full(len(wl), 1.45 + 0j), z, sm.NREQ_P, targets_r=np.zeros(len(wl) * 2))
             for s in (per_layer, full)]
    for key in grads[0]:
        assert np.asarray(grads[0][key]).tobytes() == np.asarray(grads[1][key]).tobytes(), key
    prof = [s.field_profile(1.3 + 0j, 0, wav_index=3, points_per_layer=5) for s in (per_layer, full)]
    for p, q in zip(*prof):
        assert np.asarray(p).tobytes() == np.asarray(q).tobytes()


def test_layers_equal_at_all_but_one_wavelength_are_solved_as_different_materials():
    """Films of equal indices share their layer work; two films equal everywhere but at the last wavelength
    must not, so each wavelength solved alone gives the bits of the whole grid."""
    wl = np.linspace(450.0, 750.0, 11)
    ang = np.array([0.0, 40.0])
    hi, lo = np.full(len(wl), 2.1 + 0.01j), np.full(len(wl), 1.45 + 0j)
    almost = hi.copy()
    almost[-1] = 2.1 + 0.0100000001j
    rows = np.array([np.ones(len(wl)), hi, lo, almost, lo, hi, np.full(len(wl), 1.52)], dtype=complex)
    d = np.array([0.0, 80.0, 120.0, 80.0, 120.0, 80.0, 0.0])
    whole = Solver(wl, ang, np.ascontiguousarray(rows.ravel()), len(d), thicknesses=d).solve(ALL_BITS & ~(0xF << 37))
    for k in range(len(wl)):
        alone = Solver(wl[k:k + 1], ang, np.ascontiguousarray(rows[:, k]), len(d), thicknesses=d).solve(
            ALL_BITS & ~(0xF << 37))
        for key in alone:
            assert whole[key][:, k].tobytes() == alone[key][:, 0].tobytes(), (k, key)


# ---------------------------------------------------------------- request builders and the dictionary


@pytest.mark.parametrize("call,want", [
    (lambda: sm.solver_rt_request("s"), 53),
    (lambda: sm.solver_rt_request("p"), 58),
    (lambda: sm.solver_rt_request("u"), 63),
    (lambda: sm.solver_rt_request("s") | sm.solver_absorption_request(), 501),
    (lambda: sm.solver_ellipsometry_request(True), 32319),
    (lambda: sm.solver_ellipsometry_request(np.bool_(False)), 10771),
    (lambda: sm.solver_amplitudes_request(), 8053063680),
    (lambda: sm.solver_stokes_request(True, True), 33423360),
    (lambda: sm.solver_stokes_request(True, False), 1966080),
    (lambda: sm.solver_stokes_request(False, True), 31457280),
    (lambda: sm.solver_dispersion_request(True, False, False, True), 274877906944),
    (lambda: sm.solver_dispersion_request(True, True, True, True), 2061584302080),
], ids=["rt-s", "rt-p", "rt-u", "rt-s-or-absorption", "ellips-T", "ellips-R-numpy-bool", "amplitudes",
        "stokes-both", "stokes-R", "stokes-T", "dispersion-Rp", "dispersion-all"])
def test_request_builders(call, want):
    got = call()
    assert type(got) is int and got == want


@pytest.mark.parametrize("call,exc,msg", [
    (lambda: sm.solver_rt_request("S"), ValueError, "pol must be 's', 'p', or 'u'"),
    (lambda: sm.solver_rt_request(""), ValueError, "pol must be 's', 'p', or 'u'"),
    (lambda: sm.solver_rt_request("sp"), ValueError, "pol must be 's', 'p', or 'u'"),
    (lambda: sm.solver_rt_request("\ud800"), ValueError, "pol must be 's', 'p', or 'u'"),
    (lambda: sm.solver_rt_request(b"s"), TypeError, "pol"),
    (lambda: sm.solver_stokes_request(False, False), ValueError, "select reflection and/or transmission"),
    (lambda: sm.solver_stokes_request(1, True), TypeError, "reflection"),
    (lambda: sm.solver_dispersion_request(False, True, False, False), ValueError,
     "select at least one channel for dispersion"),
    (lambda: sm.solver_dispersion_request(True, True, False, False), ValueError,
     "select at least one channel for dispersion"),
    (lambda: sm.solver_ellipsometry_request(), TypeError, None),
], ids=["rt-upper", "rt-empty", "rt-two-chars", "rt-lone-surrogate", "rt-bytes", "stokes-none", "stokes-int-flag",
        "dispersion-no-pol", "dispersion-no-side", "ellips-missing-arg"])
def test_request_builder_errors(call, exc, msg):
    with pytest.raises(exc) as info:
        call()
    if exc is ValueError:
        assert str(info.value) == msg
    elif msg:
        assert f"'{msg}'" in str(info.value)


@pytest.fixture(scope="module")
def two_by_three():
    n = np.array([1.0, 2.1 + 0.02j, 1.46, 1.52])
    d = np.array([0.0, 65.0, 94.0, 0.0])
    return n, d, np.array([480.0, 550.0, 640.0]), np.array([10.0, 55.0])


@pytest.mark.parametrize("mask,keys", [
    (501, ["Rs", "Ts", "R_avg", "T_avg", "A_s", "A_p", "A_avg"]),
    (1 << 37, ["GD_R_s", "GDD_R_s", "TOD_R_s", "FOD_R_s"]),
    ((1 << 37) | (1 << 25), ["phi_rs", "GD_R_s", "GDD_R_s", "TOD_R_s", "FOD_R_s"]),
    (1 << 49, []),
    ((1 << 63) | (1 << 50), []),
    ((1 << 36) | (1 << 25) | (1 << 48) | (1 << 33), ["Retardance_T", "phi_rs", "tbp_c", "cross_R"]),
    (ALL_BITS, REAL_KEYS + COMPLEX_KEYS + DISPERSION_KEYS),
], ids=["rt-s-absorption", "dispersion-only", "dispersion-with-phase", "bit-49", "high-bits", "mixed-order",
        "everything"])
def test_result_keys_order_dtypes_and_shapes(two_by_three, mask, keys):
    n, d, wl, ang = two_by_three
    r = solve(n, d, wl=wl, ang=ang, mask=mask)
    assert list(r) == keys
    for key, arr in r.items():
        assert arr.shape == (2, 3) and arr.flags.c_contiguous and arr.flags.owndata is False
        assert arr.dtype == (np.complex128 if key in COMPLEX_KEYS else np.float64), key


def test_every_bit_gives_61_keys_and_rows_hold_angles(two_by_three):
    n, d, wl, ang = two_by_three
    r = solve(n, d, wl=wl, ang=ang, mask=ALL_BITS)
    assert len(r) == 61
    row1 = solve(n, d, wl=wl, ang=ang[1:], mask=ALL_BITS & ~(0xF << 37))
    for key, arr in row1.items():
        np.testing.assert_array_equal(r[key][1:], arr, err_msg=key)


def test_arrays_are_not_shared(two_by_three):
    n, d, wl, ang = two_by_three
    r = solve(n, d, wl=wl, ang=ang, mask=63)
    arrs = list(r.values())
    assert not any(np.shares_memory(a, b) for i, a in enumerate(arrs) for b in arrs[i + 1:])


def test_one_wavelength_gives_zero_dispersion():
    r = solve([1.0, 2.0, 1.5], [0.0, 100.0, 0.0], wl=[600.0], ang=[0.0, 20.0], mask=0xF << 37)
    assert len(r) == 16
    for arr in r.values():
        assert np.all(arr == 0.0)


def test_two_wavelengths_give_one_sided_group_delay_and_no_higher_orders():
    r = solve([1.0, 2.0, 1.5], [0.0, 100.0, 0.0], wl=[600.0, 610.0], mask=(1 << 39) | (1 << 27))
    omega = 1883.6515673088534 / np.array([600.0, 610.0])
    phi = r["phi_ts"][0]
    np.testing.assert_allclose(r["GD_T_s"][0], (phi[1] - phi[0]) / (omega[1] - omega[0]), rtol=1e-14)
    assert np.all(r["GDD_T_s"] == 0) and np.all(r["FOD_T_s"] == 0)


def chirped_mirror_gdd(step, lo=760.0, hi=840.0):
    """GDD of rs at normal incidence on lo..hi nm in `step` nm of 40 pairs of 2.3 | 1.45 quarter-waves centred
    from 700 to 900 nm on glass 1.52: the chirped mirror of the `Solver.solve` docstring."""
    centres = np.linspace(700.0, 900.0, 40)
    n = [1.0] + [2.3, 1.45] * 40 + [1.52]
    d = [0.0] + [x for c in centres for x in (c / (4 * 2.3), c / (4 * 1.45))] + [0.0]
    wl = lo + step * np.arange(round((hi - lo) / step) + 1)
    return wl, solve(n, d, wl=wl, mask=1 << 37)["GDD_R_s"][0]


@pytest.mark.parametrize("step, inside", [(2.0, 0.79), (0.4, 0.10)], ids=["2nm", "0.4nm"])
def test_dispersion_is_differenced_on_the_grid_as_the_docstring_says(step, inside):
    """Second-order differences inside the grid, first-order ones at its ends, each order differencing the one
    before: the error inside falls with the square of the step, while the one-sided group delay at an end puts
    GDD's last value off by about half the GDD and the one before by about a quarter, whatever the step, where
    the GDD changes little over the last steps, as here. The truth is the same differences on a grid 200 times
    finer reaching 5 nm past both ends."""
    fine_wl, fine = chirped_mirror_gdd(0.01, 755.0, 845.0)
    wl, gdd = chirped_mirror_gdd(step)
    truth = fine[np.rint((wl - 755.0) / 0.01).astype(int)]
    err = gdd - truth
    assert np.abs(err[5:-5]).max() == pytest.approx(inside, abs=0.01)
    for end, before in ((0, 1), (-1, -2)):
        assert err[end] / truth[end] == pytest.approx(-0.5, abs=0.1)
        assert err[before] / truth[before] == pytest.approx(-0.25, abs=0.05)
    assert 91.0 <= abs(err[-1]) <= 104.0 and 41.0 <= abs(err[-2]) <= 44.0


@pytest.mark.parametrize("step, first_err, times, rule", [(2.0, 7543.0, 2.9, 0.1), (0.4, 3039.0, 1.2, 0.01)],
                         ids=["2nm", "0.4nm"])
def test_gdd_end_values_follow_the_gdd_one_step_in_where_it_changes_steeply(step, first_err, times, rule):
    """At the grid's start GDD is (phi_2 - 2 phi_1 + phi_0) / (2 h^2), half the GDD one step in, and the next value
    half its own GDD plus a quarter of the one further in; where the GDD swings by thousands of fs^2 within a
    nanometre (the chirped mirror from 904 nm) that puts the first value off by more than the GDD there, as the
    docstring says. The truth is the same differences on a 0.01 nm grid reaching 5 nm past the start."""
    fine_wl, fine = chirped_mirror_gdd(0.01, 899.0, 929.0)
    wl, gdd = chirped_mirror_gdd(step, 904.0, 924.0)
    truth = fine[np.rint((wl - 899.0) / 0.01).astype(int)]
    err = gdd - truth
    assert err[0] == pytest.approx(first_err, rel=0.01)
    assert truth[0] == pytest.approx(-2594.0, rel=0.01) and err[0] / truth[0] == pytest.approx(-times, abs=0.05)
    scale = np.abs(truth[:3]).max()
    assert abs(gdd[0] - truth[1] / 2) < rule * scale
    assert abs(gdd[1] - (truth[1] / 2 + truth[2] / 4)) < rule * scale


def test_solve_errors():
    s = Solver(np.array([500.0]), np.array([0.0]), np.array([1.0, 1.5], complex), 2)
    with pytest.raises(ValueError) as info:
        s.solve(0)
    assert str(info.value) == "empty request mask: select at least one observable"
    with pytest.raises(OverflowError):
        s.solve(-1)
    with pytest.raises(OverflowError):
        s.solve(1 << 64)
    with pytest.raises(TypeError, match="requested"):
        s.solve(1.0)
    assert untyped_signature(s.solve.__doc__) == "solve($self, requested)"


# ---------------------------------------------------------------- core_engine


def engine_args(n, d, wl, ang, flags, mode, mask):
    cache = np.ascontiguousarray(np.broadcast_to(n, (len(wl), len(n)))).view(np.float64).ravel()
    nl = len(n)
    return (wl, np.sin(np.radians(ang)), nl, cache, d, flags, np.zeros(nl, np.int32), np.zeros(nl), mode, mask)


def test_core_engine_equals_solver_solve(two_by_three):
    n, d, wl, ang = two_by_three
    flags = np.array([0, 0, 1, 0], np.int32)
    got = sm.core_engine(*engine_args(n, d, wl, ang, flags, 1, ALL_BITS))
    want = solve(n, d, wl=wl, ang=ang, mask=ALL_BITS, incoherent_flags=flags, coherence_mode=1)
    assert list(got) == list(want)
    for key in want:
        np.testing.assert_allclose(got[key], want[key], rtol=1e-15, atol=1e-15, err_msg=key)
    assert untyped_signature(sm.core_engine.__doc__).startswith("core_engine(wavls, sin_theta_arr, n_layers, ")


def test_core_engine_errors(two_by_three):
    n, d, wl, ang = two_by_three
    args = list(engine_args(n, d, wl, ang, np.zeros(4, np.int32), 0, 3))
    short = list(args)
    short[3] = args[3][:-1]
    with pytest.raises(ValueError, match="^index cache length"):
        sm.core_engine(*short)
    negative = list(args)
    negative[2] = -4  # named as given, not widened to 18446744073709551612
    with pytest.raises(ValueError, match=r"^need at least 2 layers \(ambient \+ substrate\), got n_layers = -4$"):
        sm.core_engine(*negative)
    negative[2] = -(2**31)
    with pytest.raises(ValueError, match="got n_layers = -2147483648$"):
        sm.core_engine(*negative)
    empty_mask = list(args)
    empty_mask[9] = 0
    with pytest.raises(ValueError, match="^empty request mask"):
        sm.core_engine(*empty_mask)
    strided = list(args)
    strided[4] = np.zeros(8)[::2]
    with pytest.raises(TypeError, match="thicknesses"):
        sm.core_engine(*strided)
    strided[8] = 2**31  # converted before the strided array is refused
    with pytest.raises(OverflowError):
        sm.core_engine(*strided)
    wrong_dtype = list(args)
    wrong_dtype[5] = np.zeros(4, np.int64)
    with pytest.raises(TypeError, match="incoherent_flags"):
        sm.core_engine(*wrong_dtype)


# ---------------------------------------------------------------- energy check


def test_energy_conservation_values_and_shape():
    out = sm.solver_energy_conservation(np.array([0.3, 0.5]), np.array([0.4, np.nan]), np.array([0.6, 0.5]),
                                        np.array([0.5, 0.5]))
    np.testing.assert_allclose(out, [0.1, 0.0], atol=1e-15)
    grid = np.full((2, 3), 0.25)
    assert sm.solver_energy_conservation(grid, grid, grid, grid).shape == (2, 3)


def test_energy_conservation_reads_fortran_ordered_arrays_row_major():
    rs = np.array([[0.1, 0.2, 0.3], [0.4, 0.5, 0.6]])
    zeros = np.zeros((2, 3))
    want = sm.solver_energy_conservation(rs, rs, zeros, zeros)
    np.testing.assert_array_equal(want, 1.0 - rs)
    got = sm.solver_energy_conservation(np.asfortranarray(rs), rs, np.asfortranarray(zeros), zeros)
    assert got.shape == (2, 3) and got.flags.c_contiguous
    np.testing.assert_array_equal(got, want)


def test_energy_conservation_reads_misaligned_arrays_through_copies():
    rs = np.array([[0.1, 0.2, 0.3], [0.4, 0.5, 0.6]])
    zeros = np.zeros((2, 3))
    want = sm.solver_energy_conservation(rs, rs, zeros, zeros)
    got = sm.solver_energy_conservation(misaligned(rs, "F"), misaligned(rs), misaligned(zeros, "F"), zeros)
    np.testing.assert_array_equal(got, want)


OUT_OF_MEMORY_SCRIPT = textwrap.dedent("""
    import resource
    import numpy as np
    from orvenna import _orvenna
    sm = _orvenna._smatrix
    n, d = np.array([1.0, 1.5, 1.6, 1.0], complex), np.array([0.0, 10.0, 10.0, 0.0])
    rt, rv = np.zeros(4, np.int32), np.zeros(4)
    sm.Solver(np.linspace(400, 800, 10), np.array([0.0]), n, 4, thicknesses=d).solve(15)  # the pool is up
    size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (size + 2**28, size + 2**28))
    calls = {
        "profile": lambda: sm.field_profile(n, d, rt, rv, 500.0, 1.2, 0, 2**22 - 1),
        "solve": lambda: sm.Solver(np.linspace(400, 800, 2_000_000), np.linspace(0, 80, 10), n, 4,
                                   thicknesses=d).solve(15),
    }
    for name, call in calls.items():
        try:
            call()
            print(name, "returned")
        except MemoryError as e:
            print(name, str(e))
""")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.skipif("address" in os.environ.get("ORVENNA_SANITIZERS", ""),
                    reason="AddressSanitizer's shadow memory does not fit under an address-space limit")
def test_failed_allocations_are_memory_errors_saying_what_was_asked():
    # Under an address-space limit the largest field profile and a large solve
    # once ended in "std::bad_alloc" or a segmentation fault.
    proc = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_SCRIPT], capture_output=True, text=True,
                          env=dict(os.environ), timeout=120)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert [line.split()[0] for line in lines] == ["profile", "solve"]
    for line in lines:
        # The native buffers or, once they fit, the Python lists of the profile.
        assert re.fullmatch(r"\w+ out of memory: (\d+ bytes could not be allocated|a list of \d+ floats could not be "
                            r"built|an allocation outside the core failed)", line), line
    assert re.fullmatch(r"solve out of memory: \d+ bytes could not be allocated", lines[1])


@pytest.mark.parametrize("args,exc,msg", [
    ((np.zeros((2, 3, 4)),) * 4, ValueError,
     "energy_conservation: expected 1-D (n,) or 2-D (n_angles, n_wavs) arrays, got rs with shape [2, 3, 4]"),
    ((np.zeros(4), np.zeros(3), np.zeros(4), np.zeros(4)), ValueError,
     "energy_conservation: array shapes must match rs [4], got rp [3]"),
    ((np.zeros((2, 3)), np.zeros((2, 3)), np.zeros((3, 2)), np.zeros((2, 3))), ValueError,
     "energy_conservation: array shapes must match rs [2, 3], got ts [3, 2]"),
    ((np.zeros(0),) * 4, ValueError, "energy_conservation: empty input"),
    ((np.zeros(4), np.zeros(4), np.zeros(4), np.zeros(4, np.float32)), TypeError, "tp"),
    ((np.zeros(4), np.zeros(8)[::2], np.zeros(4), np.zeros(4)), TypeError, "rp"),
], ids=["three-dims", "rp-short", "ts-transposed", "empty", "float32", "strided"])
def test_energy_conservation_errors(args, exc, msg):
    with pytest.raises(exc) as info:
        sm.solver_energy_conservation(*args)
    if exc is ValueError:
        assert str(info.value) == msg
    else:
        assert f"'{msg}'" in str(info.value)
