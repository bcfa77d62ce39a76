"""Dispersion models, tables and effective-medium mixing rules of `_materials`.

References are independent of the implementation: published coefficients,
closed forms written out here in NumPy, and identities of the mixing rules.
"""

import os
import pickle
import re
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kk_quadpack_cases
import kramers_kronig_reference as kk_ref

from orvenna._orvenna import _materials as m

HC = 1239.8419843320028  # eV nm

REGISTRATION_ORDER = [
    "cauchy_nk", "cauchy_urbach_nk", "sellmeier_nk", "sellmeier_urbach_nk", "lorentz_nk", "drude_nk",
    "drude_lorentz_nk", "cody_lorentz_nk", "fb_interband_nk", "fb_metal_nk", "ema_lichtenecker", "ema_looyenga",
    "ema_maxwell_garnett", "ema_bruggeman", "ema_mori_tanaka", "ema_power_law", "ema_roughness", "eps_to_nk",
    "ubf_nk", "tauc_lorentz_nk", "konstant_nk", "table_nk",
]

# Malitson, J. Opt. Soc. Am. 55, 1205 (1965): fused silica at 20 °C.
SILICA = dict(b1=0.6961663, c1=0.0684043**2, b2=0.4079426, c2=0.1162414**2, b3=0.8974794, c3=9.896161**2)

TL_OSC = np.array([[100.0, 4.0, 2.0]])
CL_OSC = np.array([[4.0, 10.0, 1.0, 1.0]])
UBF_OSC = np.array([[3.0, 4.0, 2.0, 10.0, 1.0, 1.0]])
LORENTZ_OSC = np.array([[3.0, 0.1, 1.0], [5.0, 0.2, 2.0]])
FB_IB = np.array([[2.0, 0.1, 7.0, 13.0], [4.0, 0.05, 9.0, 21.0]])


def raises_internal(match=None):
    """The internal-error exception: a BaseException that is not an Exception."""
    return pytest.raises(BaseException, match=match)


def assert_internal(excinfo):
    assert type(excinfo.value).__name__ == "InternalError"
    assert not isinstance(excinfo.value, Exception)


def wavelengths(n, lo=300.0, hi=1200.0):
    return np.linspace(lo, hi, n)


def complex_array(*values):
    return np.array(values, dtype=np.complex128)


# ---- the submodule ----


def test_registration_order_and_all():
    assert m.__all__ == REGISTRATION_ORDER
    for name in REGISTRATION_ORDER:
        assert getattr(m, name).__doc__.startswith(name + "(")


@pytest.mark.parametrize(
    "name, doc",
    [
        ("cauchy_nk", "Cauchy n(lam) = A + B/lam_um^2 + C/lam_um^4, k = 0."),
        ("ema_bruggeman", "Bruggeman symmetric-medium permittivity (Newton-Raphson per point)."),
        ("eps_to_nk", "\u221a\u03b5 for an array of permittivities (the EMA composition's final step)."),
        ("table_nk", "Linear table lookup of (n, k) over a wavelength grid, clamped ends, optional scale factors."),
    ],
)
def test_docstrings(name, doc):
    # the fixed text is the paragraph after the signature line
    assert getattr(m, name).__doc__.split("\n\n")[1] == doc


KK_CALLS = {
    "tauc_lorentz_nk": lambda wl: m.tauc_lorentz_nk(wl, 3.2, TL_OSC, 1.0),
    "cody_lorentz_nk": lambda wl: m.cody_lorentz_nk(wl, 3.2, 3.4, 0.05, CL_OSC, 1.0),
    "ubf_nk": lambda wl: m.ubf_nk(wl, UBF_OSC, 1.0),
}


@pytest.mark.parametrize("name", sorted(KK_CALLS))
def test_docstring_wavelength_limits_are_those_refused(name):
    # The figures as the docstring states them: the grid's energies, the
    # wavelengths in nm and the upper one in um, and the refusal's grid.
    doc = " ".join(getattr(m, name).__doc__.split())
    (e_lo, e_hi), = re.findall(r"photon energies from ([\d.]+) to ([\d.]+) eV", doc)
    (nm_lo, nm_hi, um_hi, hc_hi, hc_lo), = re.findall(
        r"a wavelength must lie between ([\d.]+) nm and ([\d,]+) nm \((\d+) um\): hc/([\d.]+) eV and hc/([\d.]+) eV",
        doc)
    (grid_lo, grid_hi), = re.findall(r"exceed KK grid \[([\d.]+), ([\d.]+)\] eV", doc)
    e_lo, e_hi, nm_lo, nm_hi = float(e_lo), float(e_hi), float(nm_lo), float(nm_hi.replace(",", ""))
    assert (float(hc_lo), float(hc_hi), float(grid_lo), float(grid_hi)) == (e_lo, e_hi, e_lo, e_hi)
    assert (round(HC / e_hi, 1), int(HC / e_lo), round(nm_hi / 1000)) == (nm_lo, nm_hi, int(um_hi))
    assert np.isfinite(KK_CALLS[name](np.array([nm_lo, nm_hi]))).all()
    for outside in (nm_lo - 0.1, nm_hi + 1.0):
        with pytest.raises(ValueError, match=re.escape(f"exceed KK grid [{e_lo:.4f}, {e_hi:.4f}] eV")):
            KK_CALLS[name](np.array([outside]))


# ---- closed-form models ----


def test_sellmeier_fused_silica_matches_malitson():
    # n_d of fused silica at the helium d line is 1.4585 (Malitson's table).
    n = m.sellmeier_nk(np.array([587.56]), **SILICA)
    assert n.dtype == np.complex128
    assert n[0].real == pytest.approx(1.4585, abs=5e-5)
    assert n[0].imag == 0.0


def test_sellmeier_b3_zero_ignores_c3():
    # L = 1 at 1000 nm; c3 = 1 would be a pole if the third term were evaluated.
    n = m.sellmeier_nk(np.array([1000.0]), 0.5, 0.01, 0.0, 0.0, 0.0, 1.0)
    assert np.isfinite(n[0].real)
    assert n[0].real == pytest.approx(np.sqrt(0.5 / 0.99 + 1.0), rel=1e-15)


def test_cauchy_at_one_micron_is_the_coefficient_sum():
    n = m.cauchy_nk(np.array([1000.0]), 1.5, 0.01, 0.001)
    assert n[0] == complex(1.5 + 0.01 + 0.001, 0.0)


@pytest.mark.parametrize("model", ["cauchy", "sellmeier"])
def test_urbach_tail_only_below_the_gap(model):
    lambda_g, alpha0, eu = 400.0, 1e5, 0.1
    wl = np.array([350.0, 399.0, 400.0, 401.0, 600.0])
    if model == "cauchy":
        n = m.cauchy_urbach_nk(wl, 1.5, 0.0, 0.0, alpha0, eu, lambda_g)
    else:
        n = m.sellmeier_urbach_nk(wl, **SILICA, alpha0=alpha0, eu=eu, lambda_g=lambda_g)
    e, eg = HC / wl, HC / lambda_g
    k_ref = np.where(e < eg, wl * 1e-9 * alpha0 * np.exp((e - eg) / eu) / (4 * np.pi), 0.0)
    assert list(n.imag[:3]) == [0.0, 0.0, 0.0]
    assert n.imag[3] > 0
    np.testing.assert_allclose(n.imag, k_ref, rtol=1e-13, atol=0)


def test_urbach_zero_energy_width_has_no_tail():
    n = m.cauchy_urbach_nk(np.array([500.0, 800.0]), 1.5, 0.0, 0.0, 1e5, 0.0, 400.0)
    assert list(n.imag) == [0.0, 0.0]


def test_lorentz_at_resonance():
    # At E = E0 the oscillator term is f·E0²/(−iΓE0) = i·f·E0/Γ.
    e0, gamma, f, eps_inf = 2.0, 0.1, 1.5, 2.25
    n = m.lorentz_nk(np.array([HC / e0]), np.array([[e0, gamma, f]]), eps_inf)
    assert n[0] == pytest.approx(np.sqrt(eps_inf + 1j * f * e0 / gamma), rel=1e-12)


def test_lorentz_and_drude_lorentz_against_numpy():
    wl = wavelengths(50)
    e = HC / wl
    eps = 2.0 + sum(f * e0**2 / (e0**2 - e**2 - 1j * g * e) for e0, g, f in LORENTZ_OSC)
    np.testing.assert_allclose(m.lorentz_nk(wl, LORENTZ_OSC, 2.0), np.sqrt(eps), rtol=1e-12)
    ed = e + 1e-12
    eps = 1.5 - 9.0**2 / (ed**2 + 1j * 0.05 * ed) + sum(
        f * e0**2 / (e0**2 - ed**2 - 1j * g * ed) for e0, g, f in LORENTZ_OSC
    )
    np.testing.assert_allclose(m.drude_lorentz_nk(wl, 9.0, 0.05, 1.5, LORENTZ_OSC), np.sqrt(eps), rtol=1e-12)


@pytest.mark.parametrize("wl", [np.inf, 1e15], ids=["infinite", "1e15nm"])
def test_drude_models_offset_the_photon_energy_by_1e_12_ev(wl):
    # As their docstrings say: E = hc / lambda + 1e-12 eV in the Drude term (and in drude_lorentz_nk's
    # oscillators, where it does not show here); at 1e15 nm (hc / lambda = 1.24e-12 eV) it shrinks n by a
    # quarter, at infinity it is all of E.
    e = HC / wl + 1e-12
    drude = -(9.0**2) / (e**2 + 1j * 0.05 * e)
    oscillators = sum(f * e0**2 / (e0**2 - e**2 - 1j * g * e) for e0, g, f in LORENTZ_OSC)
    np.testing.assert_allclose(m.drude_nk(np.array([wl]), 9.0, 0.05, 1.5), np.sqrt(1.5 + drude), rtol=1e-12)
    np.testing.assert_allclose(m.drude_lorentz_nk(np.array([wl]), 9.0, 0.05, 1.5, LORENTZ_OSC),
                               np.sqrt(1.5 + drude + oscillators), rtol=1e-12)


@pytest.mark.parametrize("eps_inf, want", [(-4.0, 2j), (4.0, 2 + 0j)], ids=["negative", "positive"])
def test_lorentz_without_rows_is_sqrt_eps_inf(eps_inf, want):
    n = m.lorentz_nk(wavelengths(4), np.zeros((0, 3)), eps_inf)
    assert list(n) == [want] * 4


def test_drude_values():
    # Gold-like free electrons: eps = eps_inf − ωp²/(E² + iγE).
    wl = wavelengths(40, 400, 2000)
    e = HC / wl + 1e-12
    want = np.sqrt(1.0 - 9.0**2 / (e**2 + 1j * 0.07 * e))
    got = m.drude_nk(wl, 9.0, 0.07, 1.0)
    np.testing.assert_allclose(got, want, rtol=1e-12)
    assert np.all(got.imag > 0)


def test_drude_without_damping_below_plasma_is_purely_imaginary():
    wl = np.array([1000.0])
    e = HC / wl[0] + 1e-12
    n = m.drude_nk(wl, 9.0, 0.0, 1.0)
    assert n[0].real == 0.0
    assert n[0].imag == pytest.approx(np.sqrt(81.0 / e**2 - 1.0), rel=1e-14)


def fb_reference(e, n_inf, rows, free=None):
    n, k = np.full_like(e, n_inf), np.zeros_like(e)
    terms = [(0.0, *free)] if free is not None else []
    for eg, a, b, c in terms + [tuple(r) for r in rows]:
        q = 0.5 * np.sqrt(4 * c - b * b)
        d = e * e - b * e + c
        b0 = a / q * (c + eg * b - b * b / 2 - eg * eg)
        c0 = a / q * (b / 2 * (eg * eg + c) - 2 * eg * c)
        n += (b0 * e + c0) / d
        k += np.where(e >= eg, a * (e - eg) ** 2 / d, 0.0)
    return n + 1j * k


def test_forouhi_bloomer_against_closed_form():
    wl = wavelengths(60, 200, 1500)
    e = HC / wl
    np.testing.assert_allclose(m.fb_interband_nk(wl, 1.6, FB_IB), fb_reference(e, 1.6, FB_IB), rtol=1e-12)
    fe = np.array([0.02, 1.0, 4.0])
    np.testing.assert_allclose(m.fb_metal_nk(wl, 1.6, fe, FB_IB), fb_reference(e, 1.6, FB_IB, fe), rtol=1e-12)


def test_forouhi_bloomer_metal_without_free_electrons_is_interband():
    wl = wavelengths(30)
    fe = np.array([0.0, 1.0, 4.0, 99.0])
    assert np.array_equal(m.fb_metal_nk(wl, 1.6, fe, FB_IB), m.fb_interband_nk(wl, 1.6, FB_IB))


def test_forouhi_bloomer_degenerate_rows_stay_finite():
    # 4C = B² floors Q at 1e-6; at E = 2 eV, E² − BE + C vanishes and floors at 1e-15.
    e = 2.0
    n = m.fb_interband_nk(np.array([HC / e]), 1.0, np.array([[1.0, 0.1, 4.0, 4.0]]))
    assert np.isfinite(n[0].real) and np.isfinite(n[0].imag)
    assert n[0].imag == pytest.approx(0.1 * (e - 1.0) ** 2 / 1e-15, rel=1e-12)


# ---- Sellmeier domain check ----

TAIL = (
    ". Restrict the grid to one side of the nearest resonance, or use coefficients fitted for this range -- a "
    "non-finite index propagates as NaN through every layer of the stack with nothing left to say where it started."
)


@pytest.mark.parametrize(
    "wl, coeffs, message",
    [
        (
            1000.0, (1.0, 1.0, 0.0, 0.0, 0.0, 0.0),
            "Sellmeier: wavelength 1000.000000 nm (lambda^2 = 1.000000 um^2) sits exactly on a pole "
            "(lambda^2 == C), so n^2 is infinite, and its poles are C1=1 um^2 (resonance at 1000.0000 nm)",
        ),
        (
            100.0, (5.0, 0.04, 0.0, 0.0, 0.0, 0.0),
            "Sellmeier: wavelength 100.000000 nm (lambda^2 = 0.010000 um^2) is on the short side of a "
            "resonance, where n^2 < 0 and sqrt gives NaN, and its poles are C1=0.04 um^2 (resonance at "
            "200.0000 nm)",
        ),
        (
            float("nan"), (1.0, -0.5, 0.3, 0.0, 0.0, 2.0),
            "Sellmeier: wavelength NaN nm (lambda^2 = NaN um^2) is on the short side of a resonance, where "
            "n^2 < 0 and sqrt gives NaN, and none of its C coefficients are positive, so it has no real resonance",
        ),
        (
            100.0, (5.0, 0.04, 0.1, 0.0001, 2.0, 9.0),
            "Sellmeier: wavelength 100.000000 nm (lambda^2 = 0.010000 um^2) is on the short side of a "
            "resonance, where n^2 < 0 and sqrt gives NaN, and its poles are C1=0.04 um^2 (resonance at "
            "200.0000 nm), C2=0.0001 um^2 (resonance at 10.0000 nm), C3=9 um^2 (resonance at 3000.0000 nm)",
        ),
        (
            # 1e300 / (L − c1) with L − c1 = 1e-10 overflows: an infinite n, not on the pole itself.
            1000.0, (1e300, 0.9999999999, 0.0, 0.0, 0.0, 0.0),
            "Sellmeier: wavelength 1000.000000 nm (lambda^2 = 1.000000 um^2) makes n^2 non-finite, and its poles "
            "are C1=0.9999999999 um^2 (resonance at 1000.0000 nm)",
        ),
    ],
    ids=["on-pole", "short-side", "no-poles", "three-poles", "infinite"],
)
@pytest.mark.parametrize("urbach", [False, True], ids=["plain", "urbach"])
def test_sellmeier_domain_messages(wl, coeffs, message, urbach):
    grid = np.array([1500.0, wl, 2000.0])
    with pytest.raises(ValueError) as err:
        if urbach:
            m.sellmeier_urbach_nk(grid, *coeffs, 1e3, 0.1, 300.0)
        else:
            m.sellmeier_nk(grid, *coeffs)
    assert str(err.value) == message + TAIL


COEFFICIENT_TAIL = (
    " is not a finite number, so n is not finite at any wavelength. Give finite coefficients -- a non-finite index "
    "propagates as NaN through every layer of the stack with nothing left to say where it started."
)


@pytest.mark.parametrize(
    "coeffs, blamed",
    [
        ((np.nan, 0.01, 0.2, 0.02, 0.0, 0.0), "b1=NaN"),
        ((0.6, np.nan, 0.2, 0.02, 0.0, 0.0), "c1=NaN"),
        ((0.6, 0.01, 0.2, np.nan, 0.0, 0.0), "c2=NaN"),
        ((0.6, 0.01, 0.2, 0.02, np.nan, 1.0), "b3=NaN"),
        ((0.6, 0.01, 0.2, 0.02, 0.9, np.nan), "c3=NaN"),
        ((0.6, 0.01, np.inf, 0.02, 0.0, 0.0), "b2=inf"),
        ((-np.inf, 0.01, 0.2, 0.02, 0.0, 0.0), "b1=-inf"),
    ],
    ids=["b1", "c1", "c2", "b3", "c3", "infinite-b2", "negative-infinite-b1"],
)
@pytest.mark.parametrize("urbach", [False, True], ids=["plain", "urbach"])
def test_sellmeier_non_finite_coefficient_is_named(coeffs, blamed, urbach):
    grid = np.array([500.0, 1000.0])
    with pytest.raises(ValueError) as err:
        if urbach:
            m.sellmeier_urbach_nk(grid, *coeffs, 1e3, 0.1, 300.0)
        else:
            m.sellmeier_nk(grid, *coeffs)
    assert str(err.value) == "Sellmeier: coefficient " + blamed + COEFFICIENT_TAIL


def test_sellmeier_unused_or_infinite_c_coefficients_are_not_blamed():
    # c3 is unused with b3 = 0, and an infinite C only sends its term to 0.
    np.testing.assert_array_equal(m.sellmeier_nk(np.array([1000.0]), 0.5, np.inf, 0.0, 0.0, 0.0, np.nan), 1.0)
    with pytest.raises(ValueError, match=r"^Sellmeier: wavelength 100\.000000 nm .* short side"):
        m.sellmeier_nk(np.array([100.0]), 5.0, 0.04, 0.3, np.inf, 0.0, 0.0)


@pytest.mark.parametrize("urbach", [False, True], ids=["plain", "urbach"])
def test_sellmeier_domain_check_names_the_first_bad_wavelength_of_a_parallel_grid(urbach):
    # 5000 wavelengths run on the pool; the two below the 200 nm pole give NaN.
    wl = wavelengths(5000, 250.0, 1600.0)
    wl[[4500, 4700]] = [150.0, 100.0]
    coeffs = (5.0, 0.04, 0.0, 0.0, 0.0, 0.0)
    first = "Sellmeier: wavelength 150.000000 nm (lambda^2 = 0.022500 um^2) is on the short side"
    with pytest.raises(ValueError) as err:
        if urbach:
            m.sellmeier_urbach_nk(wl, *coeffs, 1e3, 0.1, 300.0)
        else:
            m.sellmeier_nk(wl, *coeffs)
    assert str(err.value).startswith(first)
    wl[[4500, 4700]] = 400.0
    assert np.all(np.isfinite(m.sellmeier_nk(wl, *coeffs)))


# ---- Kramers-Kronig models ----


def tauc_lorentz_closed_form(e, a, e0, c, eg, eps_inf):
    """Jellison & Modine, Appl. Phys. Lett. 69, 371 (1996), with the erratum of 69, 2137."""
    alpha = np.sqrt(4 * e0**2 - c**2)
    gamma = np.sqrt(e0**2 - c**2 / 2)
    zeta4 = (e**2 - gamma**2) ** 2 + alpha**2 * c**2 / 4
    a_ln = (eg**2 - e0**2) * e**2 + eg**2 * c**2 - e0**2 * (e0**2 + 3 * eg**2)
    a_atan = (e**2 - e0**2) * (e0**2 + eg**2) + eg**2 * c**2
    pi = np.pi
    eps1 = (
        eps_inf
        + a * c * a_ln / (2 * pi * zeta4 * alpha * e0)
        * np.log((e0**2 + eg**2 + alpha * eg) / (e0**2 + eg**2 - alpha * eg))
        - a * a_atan / (pi * zeta4 * e0) * (pi - np.arctan((2 * eg + alpha) / c) + np.arctan((alpha - 2 * eg) / c))
        + 2 * a * e0 * eg / (pi * zeta4 * alpha) * (e**2 - gamma**2)
        * (pi + 2 * np.arctan(2 * (gamma**2 - eg**2) / (alpha * c)))
        - a * e0 * c * (e**2 + eg**2) / (pi * zeta4 * e) * np.log(np.abs(e - eg) / (e + eg))
        + 2 * a * e0 * c * eg / (pi * zeta4)
        * np.log(np.abs(e - eg) * (e + eg) / np.sqrt((e0**2 - eg**2) ** 2 + eg**2 * c**2))
    )
    eps2 = np.where(e > eg, a * e0 * c * (e - eg) ** 2 / (((e**2 - e0**2) ** 2 + c**2 * e**2) * e), 0.0)
    return np.sqrt(eps1 + 1j * eps2)


# Energies spanning everything the models accept (15.5 nm .. 124 um), with
# points at and around the band edges added per case.
KK_ENERGIES = np.geomspace(0.0101, 79.9, 61)


@pytest.mark.parametrize(
    "a, e0, c, eg, eps_inf",
    [
        (100.0, 4.0, 2.0, 3.0, 1.0), (150.0, 3.5, 1.0, 1.5, 2.0), (60.0, 5.0, 3.0, 4.0, 1.5),
        (100.0, 3.5, 1.5, 1.5, 2.0), (180.0, 2.0, 1.9, 0.5, 1.0), (40.0, 9.0, 4.0, 6.0, 1.0),
        # Peaks far narrower than the grid resolves alone (eps2 up to ~330 and ~1500).
        (100.0, 3.5, 0.1, 1.5, 2.0), (300.0, 6.0, 0.05, 3.0, 1.0),
    ],
    ids=["sio-like", "narrow", "wide-gap", "semiconductor", "small-gap", "uv", "sharp", "sharp-tall"],
)
def test_tauc_lorentz_matches_jellison_modine(a, e0, c, eg, eps_inf):
    e = np.concatenate([KK_ENERGIES, HC / np.linspace(200.0, 2000.0, 91), eg + np.array([-1e-3, 2e-4, 3e-3, 0.05])])
    got = m.tauc_lorentz_nk(HC / e, eg, np.array([[a, e0, c]]), eps_inf) ** 2
    want = tauc_lorentz_closed_form(e, a, e0, c, eg, eps_inf) ** 2
    np.testing.assert_allclose(got.real, want.real, atol=1e-4, rtol=0)
    np.testing.assert_allclose(got.imag, want.imag, atol=1e-12, rtol=1e-10)


@pytest.mark.parametrize("case_id", ["cl-urbach", "cl-two-oscillators", "cl-transition-below-gap", "ubf",
                                     "ubf-two-edges", "cl-sharp", "ubf-sharp"])
def test_kk_models_match_the_kramers_kronig_integral(case_id):
    """Against QUADPACK's principal value (frozen, see kk_quadpack_cases), and
    eps2 against the model's formula."""
    model, args, e = kk_quadpack_cases.case(case_id)
    if model == "cody_lorentz":
        eg, et, eu, osc = args
        got = m.cody_lorentz_nk(HC / e, eg, et, eu, np.array(osc), kk_quadpack_cases.EPS_INF)
    else:
        got = m.ubf_nk(HC / e, np.array(args[0]), kk_quadpack_cases.EPS_INF)
    np.testing.assert_allclose((got**2).real, kk_quadpack_cases.reference(case_id), atol=1e-4, rtol=0)
    np.testing.assert_allclose((got**2).imag, kk_quadpack_cases.eps2_of(model, args)(e), rtol=1e-10, atol=1e-15)


def kk_call(model, wl, **kw):
    if model == "tauc_lorentz":
        return m.tauc_lorentz_nk(wl, kw.get("eg", 3.0), kw.get("osc", TL_OSC), kw.get("eps_inf", 1.0))
    if model == "cody_lorentz":
        return m.cody_lorentz_nk(wl, 3.0, 3.5, 0.1, kw.get("osc", CL_OSC), kw.get("eps_inf", 1.0))
    return m.ubf_nk(wl, kw.get("osc", UBF_OSC), kw.get("eps_inf", 1.0))


KK_MODELS = ["tauc_lorentz", "cody_lorentz", "ubf"]


@pytest.mark.parametrize("model", KK_MODELS)
@pytest.mark.parametrize(
    "wl, message",
    [
        (15.0, "target energies [82.6561, 82.6561] eV exceed KK grid [0.0100, 80.0000] eV"),
        (200000.0, "target energies [0.0062, 0.0062] eV exceed KK grid [0.0100, 80.0000] eV"),
    ],
    ids=["too-short", "too-long"],
)
def test_kk_range_refused(model, wl, message):
    with pytest.raises(ValueError) as err:
        kk_call(model, np.array([wl, np.nan]))
    assert str(err.value) == message


@pytest.mark.parametrize("model", KK_MODELS)
def test_kk_range_ends_accepted_and_empty(model):
    assert np.all(np.isfinite(kk_call(model, np.array([15.5, 123984.0]))))
    out = kk_call(model, np.zeros(0))
    assert out.shape == (0,) and out.dtype == np.complex128


@pytest.mark.parametrize("model", KK_MODELS)
def test_kk_without_rows_is_sqrt_eps_inf(model):
    cols = {"tauc_lorentz": 3, "cody_lorentz": 4, "ubf": 6}[model]
    out = kk_call(model, wavelengths(7), osc=np.zeros((0, cols)), eps_inf=2.25)
    assert list(out) == [1.5 + 0j] * 7


@pytest.mark.parametrize("model", KK_MODELS)
def test_kk_nan_wavelength_gives_nan(model):
    # A NaN wavelength has no place on the energy grid: it yields NaN for its
    # own point and leaves the others untouched (it used to read outside the table).
    wl = np.array([400.0, np.nan, 800.0])
    out = kk_call(model, wl)
    assert np.isnan(out[1].real)
    np.testing.assert_array_equal(out[[0, 2]], kk_call(model, wl[[0, 2]]))


def test_tauc_lorentz_transparent_below_gap():
    out = m.tauc_lorentz_nk(np.array([HC / 2.0, HC / 3.0]), 3.0, TL_OSC, 1.0)
    assert list(out.imag) == [0.0, 0.0]


def test_tauc_lorentz_narrow_oscillator_dispersion_sign():
    e = np.array([2.5, 4.3])
    out = m.tauc_lorentz_nk(HC / e, 1.0, np.array([[50.0, 4.0, 0.2]]), 1.0)
    eps1 = (out**2).real
    assert eps1[0] > 1.0 and eps1[1] < 1.0


def test_cody_lorentz_urbach_tail_joins_at_transition():
    eg, et, eu = 2.0, 2.5, 0.05
    e0, a, g, ep = CL_OSC[0]

    def term(x):
        v = (x - eg) ** 2
        return x * g * a * (v / (v + ep**2)) / ((x * x - e0 * e0) ** 2 + (x * g) ** 2)

    wl = HC / np.array([et, et - 1e-9, et - 0.2])
    out = m.cody_lorentz_nk(wl, eg, et, eu, CL_OSC, 1.0)
    eps2 = (out**2).imag
    assert eps2[0] == pytest.approx(term(et), rel=1e-12)
    assert eps2[1] == pytest.approx(term(et), rel=1e-6)
    assert eps2[2] == pytest.approx(np.exp(-0.2 / eu) * et / (et - 0.2) * term(et), rel=1e-12)


def test_cody_lorentz_transition_below_gap_has_no_tail():
    out = m.cody_lorentz_nk(HC / np.array([0.5, 1.0, 1.9]), 2.0, 1.5, 0.1, CL_OSC, 2.0)
    assert list(out.imag) == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("expo", [2.0, 0.5, 1.0])
def test_ubf_exponent_shortcuts_agree_with_pow(expo):
    wl = wavelengths(20, 200, 1000)
    osc = np.array([[3.0, 4.0, 2.0, 10.0, 1.0, expo]])
    near = osc.copy()
    near[0, 5] = np.nextafter(expo, 10.0)
    np.testing.assert_allclose(m.ubf_nk(wl, osc, 1.0), m.ubf_nk(wl, near, 1.0), rtol=1e-12)


def test_ubf_edge_asymptotes():
    # x = (E − Eg)·s of 60 takes b = x, −60 takes b = 0.
    e, ec, a, g = 3.0, 4.0, 10.0, 1.0
    ref = ec * e * g / ((e * e - ec * ec) ** 2 + (e * g) ** 2) * (a / e)
    hi = m.ubf_nk(np.array([HC / e]), np.array([[0.0, ec, 20.0, a, g, 1.0]]), 1.0)
    lo = m.ubf_nk(np.array([HC / e]), np.array([[6.0, ec, 20.0, a, g, 1.0]]), 1.0)
    assert (hi[0] ** 2).imag == pytest.approx(ref * 60.0, rel=1e-12)
    assert (lo[0] ** 2).imag == 0.0


@pytest.mark.parametrize(
    "change",
    [None, (0, 1.4), (2, 12.0), (5, 2.0)],
    ids=["shared", "eg", "s", "gamma"],
)
def test_ubf_rows_take_their_own_band_edge(change):
    """Rows on one band edge share its factor; a row whose Eg, s or gamma differs from the row
    before's takes its own: eps2 against the model's formula."""
    osc = np.array([[1.0, 3.0, 8.0, 20.0, 0.6, 1.0], [1.0, 4.5, 8.0, 30.0, 1.2, 1.0], [1.0, 6.0, 8.0, 15.0, 2.0, 1.0]])
    if change is not None:
        col, value = change
        osc[1, col] = value
    e = np.linspace(0.05, 9.0, 300)
    want = kk_ref.ubf_eps2(e, osc)
    got = (m.ubf_nk(HC / e, osc, 1.0) ** 2).imag
    np.testing.assert_allclose(got, want, rtol=1e-11, atol=0)


def test_kk_concurrent_first_use_matches_later_calls():
    wl = wavelengths(300)
    results = [None] * 8

    def work(i):
        results[i] = m.tauc_lorentz_nk(wl, 3.0, TL_OSC, 1.0)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    later = m.tauc_lorentz_nk(wl, 3.0, TL_OSC, 1.0)
    for r in results:
        assert np.array_equal(r, later)


# The child evaluates a model of many narrow oscillators on many wavelengths
# (seconds of work) and is sent SIGINT from outside shortly after it starts;
# it reports when KeyboardInterrupt came, how long its main thread had then
# waited for a CPU while runnable (its schedstat), and that the model still
# works afterwards.
KK_CTRL_C_CHILD = """
import signal, sys, time
import numpy as np
from orvenna._orvenna import _materials as m
# A process started in the background by a shell inherits SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
n = 50000
rng = np.random.default_rng(0)
a, e0 = rng.uniform(1.0, 50.0, n), rng.uniform(1.0, 6.0, n)
narrow, ones = np.full(n, 8e-5), np.ones(n)
calls = {
    "tauc_lorentz": lambda wl, r: m.tauc_lorentz_nk(wl, 0.8, np.column_stack([a, e0, narrow])[:r], 1.5),
    "cody_lorentz": lambda wl, r: m.cody_lorentz_nk(wl, 0.8, 0.9, 0.05, np.column_stack([e0, a, narrow, ones])[:r],
                                                    1.5),
    "ubf": lambda wl, r: m.ubf_nk(wl, np.column_stack([0.8 * ones, e0, 10 * ones, a, narrow, ones])[:r], 1.5),
}
call = calls[sys.argv[1]]
try:
    # Within the try: a Ctrl-C that comes as soon as "ready" is read is
    # answered too.
    print("ready", flush=True)
    call(np.linspace(300.0, 2000.0, 20000), n)
    print("finished", flush=True)
except KeyboardInterrupt:
    when = time.monotonic()
    with open("/proc/thread-self/schedstat") as f:
        waited = int(f.read().split()[1]) / 1e9
    ok = np.all(np.isfinite(call(np.array([500.0, 600.0]), 10)))
    print("interrupted", when, ok, waited, flush=True)
"""


@pytest.mark.parametrize("model", KK_MODELS)
def test_kk_transform_answers_ctrl_c(model):
    """Ctrl-C sent 0.3 s into seconds of work (earlier after a try whose call ended first) is answered within
    half a second, less what the child's main thread then waited for a CPU (read after the signal is sent, so
    the figure can only come out larger), in one of three tries: load only adds to the time an answer takes."""
    from child_process import python_child, run_queue_wait
    from timing_report import one_within

    answers, send_after = [], 0.3
    for _ in range(3):
        with python_child(KK_CTRL_C_CHILD, model, stderr=True) as proc:
            assert proc.stdout.readline().strip() == "ready"
            time.sleep(send_after)
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            waited = run_queue_wait(proc.pid)
            out, err = proc.communicate(timeout=120)
        assert proc.returncode == 0, err
        if out.split()[0] == "finished":  # the call ended before Ctrl-C came: the next comes earlier
            send_after *= 0.5
            continue
        word, when, ok, answer_waited = out.split()
        assert word == "interrupted" and ok == "True"
        queued = max(0.0, float(answer_waited) - waited) if waited is not None else 0.0
        answers.append((float(when) - sent - queued, 0.5))
        if answers[-1][0] < 0.5:
            break
    assert answers, "the call ended before Ctrl-C came, in every try"
    assert one_within(answers), answers


# ---- tables and constants ----

GRID = np.array([400.0, 500.0, 600.0])
NV = np.array([1.4, 1.5, 1.6])


def test_table_lookup_and_clamped_ends():
    wl = np.array([450.0, 300.0, 700.0, 500.0, 400.0, 600.0])
    out = m.table_nk(wl, GRID, NV)
    assert out[0] == pytest.approx(1.45)
    assert list(out[1:]) == [1.4 + 0j, 1.6 + 0j, 1.5 + 0j, 1.4 + 0j, 1.6 + 0j]
    assert np.array_equal(out, m.table_nk(wl, GRID, NV, None, 1.0, 1.0))


def test_table_factors():
    out = m.table_nk(np.array([450.0]), GRID, NV, np.array([0.0, 0.1, 0.2]), 2.0, 0.5)
    assert out[0].real == pytest.approx(2.9) and out[0].imag == pytest.approx(0.025)
    assert m.table_nk(np.array([450.0]), GRID, NV, k_factor=float("nan"))[0].imag == 0.0


def test_table_nan_wavelength_gives_nan():
    out = m.table_nk(np.array([np.nan, 450.0]), GRID, NV, np.array([0.0, 0.1, 0.2]))
    assert np.isnan(out[0].real) and np.isnan(out[0].imag)
    assert out[1].real == pytest.approx(1.45)
    no_k = m.table_nk(np.array([np.nan]), GRID, NV)
    assert np.isnan(no_k[0].real) and no_k[0].imag == 0.0


@pytest.mark.parametrize(
    "grid, message",
    [
        ([600.0, 500.0, 400.0], "a descending grid: grid[0] = 600 nm is followed by grid[1] = 500 nm"),
        ([400.0, 500.0, 500.0], "a repeated wavelength: grid[1] = 500 nm is followed by grid[2] = 500 nm"),
        ([400.0, 600.0, 500.0], "an unordered grid: grid[1] = 600 nm is followed by grid[2] = 500 nm"),
        ([400.0, np.nan, 600.0], "an unordered grid: grid[0] = 400 nm is followed by grid[1] = NaN nm"),
    ],
    ids=["descending", "repeated", "unordered", "nan-inside"],
)
def test_table_refuses_a_grid_that_is_not_strictly_increasing(grid, message):
    """The lookup brackets by bisection, which on any other grid reads the wrong interval."""
    for wl in (np.array([450.0]), np.zeros(0)):
        with pytest.raises(ValueError) as err:
            m.table_nk(wl, np.array(grid), NV, np.array([0.0, 0.1, 0.2]))
        assert str(err.value) == "table_nk: grid must be strictly increasing, got " + message


@pytest.mark.parametrize(
    "grid, n, k, message",
    [
        ([400.0], [1.4], None, "table_nk needs at least 2 grid points, got 1"),
        ([400.0, 500.0, 600.0], [1.4, 1.5, 1.6, 1.7], None, "grid/n length mismatch (3 vs 4)"),
        ([400.0, 500.0, 600.0], [1.4, 1.5, 1.6], [0.0, 0.1], "grid/k length mismatch (3 vs 2)"),
    ],
    ids=["one-point", "n-mismatch", "k-mismatch"],
)
def test_table_preconditions(grid, n, k, message):
    k = None if k is None else np.array(k)
    for wl in (np.array([450.0]), np.zeros(0)):
        with raises_internal() as err:
            m.table_nk(wl, np.array(grid), np.array(n), k)
        assert_internal(err)
        assert str(err.value) == message


def test_konstant():
    assert list(m.konstant_nk(wavelengths(5), 2, 0.1)) == [2 + 0.1j] * 5
    out = m.konstant_nk(np.zeros(0), 2.0, 0.1)
    assert out.shape == (0,) and out.dtype == np.complex128


# ---- mixing rules ----

NI, NH = complex_array(2.0), complex_array(1.0)


@pytest.mark.parametrize(
    "call, want",
    [
        (lambda: m.ema_maxwell_garnett(NI, NH, 0.5), 2.0),
        (lambda: m.ema_mori_tanaka(NI, NH, 0.5), 2.0),
        (lambda: m.ema_lichtenecker(NI, NH, 0.5), 2.0),
        (lambda: m.ema_power_law(NI, NH, 0.5), 2.25),
        (lambda: m.ema_looyenga(NI, NH, 0.5), ((4 ** (1 / 3) + 1) / 2) ** 3),
        (lambda: m.ema_bruggeman(NI, NH, 0.5), (5 + np.sqrt(153)) / 8),
    ],
    ids=["maxwell-garnett", "mori-tanaka", "lichtenecker", "power-law", "looyenga", "bruggeman"],
)
def test_mixing_rules_two_dielectrics(call, want):
    out = call()
    assert out[0].real == pytest.approx(want, rel=1e-13)
    assert out[0].imag == 0.0


def bruggeman_quadratic_root(ni, nh, f):
    """Root of f(ei − e)/(ei + 2e) + (1 − f)(eh − e)/(eh + 2e) = 0 with Im e ≥ 0."""
    ei, eh = ni**2, nh**2
    b = (3 * f - 1) * ei + (2 - 3 * f) * eh
    roots = np.roots([2.0, -b, -ei * eh])
    return max(roots, key=lambda r: (r.imag, r.real))


@pytest.mark.parametrize(
    "ni, nh, f",
    [(1.5 + 0.01j, 1.0 + 0j, 0.3), (2.4 + 0.2j, 1.45 + 0j, 0.7), (1.2 + 0.5j, 1.6 + 0.001j, 0.5)],
    ids=["weak-absorber", "dense", "lossy-host"],
)
def test_bruggeman_matches_quadratic_root(ni, nh, f):
    out = m.ema_bruggeman(complex_array(ni), complex_array(nh), f)
    assert out[0] == pytest.approx(bruggeman_quadratic_root(ni, nh, f), rel=1e-12)


def test_bruggeman_metal_inclusion_converges_to_physical_root():
    # Newton from the midpoint diverges here (to ~5e16); the result must be the
    # physical permittivity root, about 1.0545 + 3.0385i.
    out = m.ema_bruggeman(complex_array(0.2 + 3j), complex_array(1.5), 0.3)
    want = bruggeman_quadratic_root(0.2 + 3j, 1.5, 0.3)
    assert want == pytest.approx(1.0545 + 3.0385j, abs=1e-4)
    assert out[0] == pytest.approx(want, rel=1e-12)


def bruggeman_branch(ni, nh, f, steps=400):
    """The Bruggeman root followed continuously in f from the host (f = 0)."""
    ei, eh = ni**2, nh**2
    e = eh
    for g in np.linspace(0.0, f, steps)[1:]:
        b = (3 * g - 1) * ei + (2 - 3 * g) * eh
        e = min(np.roots([2.0, -b, -ei * eh]), key=lambda r: abs(r - e))
    return e


@pytest.mark.parametrize(
    "ni, nh, f, want",
    [
        (1.0, 3.5, 0.7, 2.443821021708267),
        (1.0, 3.5, 0.75, 2.0628881688099328),
        (1.0, 3.5, 0.8, 1.75),
        (1.49, 0.739 + 3.224j, 0.5, -0.3208892531660693 + 3.8785672968733746j),
    ],
    ids=["air-silicon-0.7", "air-silicon-0.75", "air-silicon-0.8", "dielectric-metal"],
)
def test_bruggeman_converged_to_other_root_returns_physical_root(ni, nh, f, want):
    # Newton converges here, but to the quadratic's other root: a negative
    # permittivity of two dielectrics, or a gain medium of two passive phases.
    out = m.ema_bruggeman(complex_array(ni), complex_array(nh), f)[0]
    assert out == pytest.approx(want, rel=1e-12)
    assert out == pytest.approx(bruggeman_branch(ni, nh, f), rel=1e-9)


def test_bruggeman_random_passive_pairs_follow_physical_branch():
    rng = np.random.default_rng(11)
    n = 300
    ni = rng.uniform(0.1, 5, n) + 1j * rng.choice([0.0, 1.0], n) * rng.uniform(0, 5, n)
    nh = rng.uniform(0.1, 5, n) + 1j * rng.choice([0.0, 1.0], n) * rng.uniform(0, 5, n)
    f = rng.uniform(0.01, 0.99, n)
    out = np.array([m.ema_bruggeman(complex_array(a), complex_array(b), g)[0] for a, b, g in zip(ni, nh, f)])
    assert np.all(out.imag >= 0.0)
    want = np.array([bruggeman_branch(a, b, g) for a, b, g in zip(ni, nh, f)])
    np.testing.assert_allclose(out, want, rtol=1e-9)


def test_bruggeman_lossless_metal_keeps_the_host_limit():
    # Two real roots at small f (1 and 5 at f = 0): the physical one starts at
    # the host's permittivity, not at the larger real root.
    ni, nh = complex_array(1j * np.sqrt(10.0)), complex_array(1.0)
    assert m.ema_bruggeman(ni, nh, 0.01)[0] == pytest.approx(bruggeman_branch(ni[0], nh[0], 0.01), rel=1e-12)


def test_bruggeman_iteration_limits():
    ni, nh = complex_array(1.5 + 0.1j, 2.0), complex_array(1.0, 1.3 + 0.02j)
    assert np.array_equal(m.ema_bruggeman(ni, nh, 0.3, max_iter=0), (ni**2 + nh**2) / 2)
    same = complex_array(1.7 + 0.05j)
    assert m.ema_bruggeman(same, same, 0.4)[0] == same[0] ** 2
    # tol = 0 runs all 5 steps; each is 0, so the common permittivity stays exact.
    assert m.ema_bruggeman(same, same, 0.4, 5, 0.0)[0] == m.ema_bruggeman(same, same, 0.0)[0]
    assert np.array_equal(m.ema_bruggeman(ni, nh, 0.3), m.ema_bruggeman(ni, nh, 0.3, 100, 1e-9))


QUIET = np.uint64(1 << 51)


def quiet(x):
    """x with its NaNs made quiet (sign and payload kept), as any arithmetic on them makes them."""
    bits = np.array(x, dtype=np.float64).view(np.uint64)
    return np.where(np.isnan(x), bits | QUIET, bits).view(np.float64)


def nan_words(rng, n):
    """n doubles: normal draws, signed zeros, infinities, extremes, subnormals, and NaNs of every sign and
    payload (quiet and signalling)."""
    x = rng.normal(0.0, 3.0, n)
    kind = rng.integers(0, 8, n)
    x[kind == 0] = rng.choice([0.0, -0.0, np.inf, -np.inf, 1e308, -1e308, 1e-310, -5e-324], (kind == 0).sum())
    bits = x.view(np.uint64)
    nan = kind == 1
    bits[nan] = ((rng.integers(0, 2, nan.sum(), dtype=np.uint64) << np.uint64(63)) | np.uint64(0x7FF0000000000000)
                 | rng.integers(1, 1 << 52, nan.sum(), dtype=np.uint64))
    return x


def bruggeman_start(ni, nh, f):
    """What a Bruggeman budget of no Newton step gives: the start (eps_i + eps_h)/2, or for passive phases (both
    Im eps >= 0, 0 <= f <= 1) whose start is nearer the quadratic's other root, the physical root, the one of
    larger imaginary part (only approximate here). NaNs: in (n + ik)² a NaN n gives its NaN to both parts, else
    a NaN k its own; in the sum, the host's NaN where both are NaN. Returned with the mask of the points where
    the root is taken and that of those where neither is physical by its imaginary part (two real roots)."""
    def eps(n):
        a, b = n.real, n.imag
        with np.errstate(all="ignore"):
            re, im = a * a - b * b, 2.0 * a * b
        for nan in (b, a):  # n's NaN overrides k's
            re, im = np.where(np.isnan(nan), quiet(nan), re), np.where(np.isnan(nan), quiet(nan), im)
        return re, im
    (ir, ii), (hr, hi) = eps(ni), eps(nh)
    start = np.empty(len(ni), np.complex128)
    with np.errstate(all="ignore"):
        start.real = np.where(np.isnan(hr), hr, ir + hr) / 2.0
        start.imag = np.where(np.isnan(hi), hi, ii + hi) / 2.0
        ei, eh = ir + 1j * ii, hr + 1j * hi
        b = (3 * f - 1) * ei + (2 - 3 * f) * eh
        d = np.sqrt(b * b + 8 * ei * eh)
        r1, r2 = (b + d) / 4, (b - d) / 4
        physical, other = np.where(r1.imag > r2.imag, r1, r2), np.where(r1.imag > r2.imag, r2, r1)
        passive = (ii >= 0) & (hi >= 0) & (0 <= f <= 1)
        replaced = passive & (r1.imag != r2.imag) & (np.abs(start - other) < np.abs(start - physical))
        undecided = passive & (r1.imag == r2.imag)
    return np.where(replaced, physical, start), replaced, undecided, (r1, r2)


def test_bruggeman_without_newton_steps_returns_its_start():
    """`max_iter=0` takes no Newton step: the result is the start (eps_i + eps_h)/2 bit for bit, NaN signs and
    payloads included (n's NaN before k's in each square, the host's before the inclusion's in the sum; every
    NaN out quiet), or the physical root where passive phases start nearer the other root, as after any
    budget. Random draws of every kind of double, on 3 points, on 4,095 (one thread) and on 6,000 (the pool),
    at 40 fractions in and outside [0, 1]; the other budgets still take their steps."""
    rng = np.random.default_rng(20266)
    fractions = np.concatenate([rng.uniform(0.0, 1.0, 28), rng.uniform(-1.0, 2.0, 8), [0.5, 1e-300, 1 - 2**-53, 2.0]])
    ni, nh = nan_words(rng, 12000).view(np.complex128), nan_words(rng, 12000).view(np.complex128)
    nan_pairs = replaced_points = 0
    for f in fractions:
        for n in (3, 4095, 6000):
            a, b = ni[:n], nh[:n]
            out = m.ema_bruggeman(a, b, f, 0, 1e-9)
            want, replaced, undecided, roots = bruggeman_start(a, b, f)
            kept = ~replaced & ~undecided
            differ = out[kept].view(np.uint64) != want[kept].view(np.uint64)
            assert not differ.any(), f"f = {f!r}, {n} points: {differ.sum()} words differ"
            np.testing.assert_allclose(out[replaced], want[replaced], rtol=1e-12)
            # two real roots: the start, or one of them
            start, (r1, r2) = want[undecided], (r[undecided] for r in roots)
            assert np.all((out[undecided].view(np.uint64) == start.view(np.uint64)).reshape(-1, 2).all(axis=1)
                          | np.isclose(out[undecided], r1, rtol=1e-12) | np.isclose(out[undecided], r2, rtol=1e-12))
            nan_pairs += ((np.isnan(a.real) | np.isnan(a.imag)) & (np.isnan(b.real) | np.isnan(b.imag))).sum()
            replaced_points += replaced.sum()
        assert not np.array_equal(m.ema_bruggeman(a, b, f, 1, 1e-9).view(np.uint64), out.view(np.uint64))
    assert nan_pairs > 1000 and replaced_points > 1000, (nan_pairs, replaced_points)


def test_bruggeman_pure_phases_and_lengths():
    ni, nh = complex_array(1.5 + 0.1j), complex_array(1.0, 1.3 + 0.02j, 2.0)
    eps = lambda n: (n.real**2 - n.imag**2) + 2j * n.real * n.imag  # noqa: E731
    assert np.array_equal(m.ema_bruggeman(ni, nh, 0.0), eps(nh))
    assert np.array_equal(m.ema_bruggeman(ni, nh, 1.0), eps(ni))
    with raises_internal() as err:
        m.ema_bruggeman(nh, ni, 0.5)
    assert_internal(err)


def test_maxwell_garnett_satisfies_clausius_mossotti():
    # (e − eh)/(e + 2eh) = f (ei − eh)/(ei + 2eh)
    ni = complex_array(1.5 + 0.1j, 0.3 + 4j, 2.5)
    nh = complex_array(1.0, 1.45, 1.33 + 0.01j)
    f = 0.27
    e = m.ema_maxwell_garnett(ni, nh, f)
    ei, eh = ni**2, nh**2
    np.testing.assert_allclose((e - eh) / (e + 2 * eh), f * (ei - eh) / (ei + 2 * eh), rtol=1e-12)
    np.testing.assert_allclose(m.ema_mori_tanaka(ni, nh, f), e, rtol=1e-13)


def test_power_law_limits():
    ni = complex_array(1.5 + 0.1j, 0.3 + 4j)
    nh = complex_array(1.0, 1.45)
    assert np.array_equal(m.ema_power_law(ni, nh, 0.3, 5e-7), m.ema_lichtenecker(ni, nh, 0.3))
    assert not np.array_equal(m.ema_power_law(ni, nh, 0.3, 1e-6), m.ema_lichtenecker(ni, nh, 0.3))
    np.testing.assert_allclose(m.ema_power_law(ni, nh, 0.3, 1 / 3), m.ema_looyenga(ni, nh, 0.3), rtol=1e-13)


@pytest.mark.parametrize("rule", ["maxwell_garnett", "looyenga", "lichtenecker", "power_law", "mori_tanaka"])
def test_pointwise_rules_take_the_shorter_length(rule):
    fn = getattr(m, "ema_" + rule)
    ni, nh = complex_array(*([1.5 + 0.1j] * 5)), complex_array(1.0, 1.1, 1.2)
    assert fn(ni, nh, 0.4).shape == (3,)
    assert fn(nh, ni, 0.4).shape == (3,)
    assert fn(complex_array(), complex_array(), 0.4).shape == (0,)


# Every rule as (n_i, n_h, f) -> eps, with its own parameters.
EVERY_RULE = {
    "bruggeman": lambda ni, nh, f: m.ema_bruggeman(ni, nh, f),
    "bruggeman-no-steps": lambda ni, nh, f: m.ema_bruggeman(ni, nh, f, max_iter=0),
    "maxwell-garnett": m.ema_maxwell_garnett,
    "looyenga": m.ema_looyenga,
    "lichtenecker": m.ema_lichtenecker,
    "mori-tanaka": lambda ni, nh, f: m.ema_mori_tanaka(ni, nh, f, 0.2),
    "power-law": lambda ni, nh, f: m.ema_power_law(ni, nh, f, 0.4),
    "power-law-logarithmic": lambda ni, nh, f: m.ema_power_law(ni, nh, f, 0.0),
}


def eps_of(n):
    """(n + ik)² as (n² − k²) + i·2nk, each part rounded once."""
    return (n.real * n.real - n.imag * n.imag) + 2j * n.real * n.imag


def phase_pairs(count, seed):
    """Inclusion and host n + ik: lossless, absorbing and metal-like values, and
    a NaN in either phase at a few points."""
    rng = np.random.default_rng(seed)
    n = lambda: rng.uniform(0.05, 5.0, count) + 1j * rng.choice([0.0, 1e-6, 0.3, 4.0], count) * rng.random(count)
    ni, nh = n(), n()
    ni[::97] = np.nan
    nh[13::89] = complex(np.nan, 0.0)
    return ni, nh


@pytest.mark.parametrize("rule", sorted(EVERY_RULE))
@pytest.mark.parametrize("f, phase", [(0.0, "host"), (-0.0, "host"), (1.0, "inclusion")], ids=["0", "-0", "1"])
@pytest.mark.parametrize("count", [7, 5000], ids=["short", "long"])
def test_pure_fractions_give_the_phase_exactly(rule, f, phase, count):
    # f = 0 is the host and f = 1 the inclusion, bit for bit, whatever the
    # other phase holds (a NaN there too): a graded layer's end sublayers are
    # its end materials.
    ni, nh = phase_pairs(count, 67 + count)
    out = EVERY_RULE[rule](ni, nh, f)
    want = eps_of(nh if phase == "host" else ni)
    assert out.dtype == np.complex128 and np.array_equal(out, want, equal_nan=True)
    assert np.array_equal(np.signbit(out.imag), np.signbit(want.imag))
    # A lossless phase comes back as itself through the root, exactly.
    pure = nh if phase == "host" else ni
    lossless = (pure.imag == 0.0) & np.isfinite(pure.real)
    assert np.array_equal(m.eps_to_nk(out)[lossless], pure[lossless])


@pytest.mark.parametrize("rule", sorted(EVERY_RULE))
def test_fractions_next_to_the_ends_run_the_formula(rule):
    # The ends alone are taken as the phases: a fraction one step inside
    # [0, 1] (or outside it) mixes, within a few ulps of its neighbour end.
    ni, nh = complex_array(1.5 + 0.1j, 2.2), complex_array(1.3 + 0.02j, 1.0)
    for f, end in [(5e-324, 0.0), (np.nextafter(1.0, 0.0), 1.0), (-5e-324, 0.0), (np.nextafter(1.0, 2.0), 1.0)]:
        out, pure = EVERY_RULE[rule](ni, nh, f), EVERY_RULE[rule](ni, nh, end)
        if rule == "bruggeman-no-steps":  # its start value is the midpoint whatever f
            np.testing.assert_array_equal(out, (eps_of(ni) + eps_of(nh)) / 2)
            continue
        np.testing.assert_allclose(out, pure, rtol=1e-14)


def test_roughness_is_looyenga_at_half():
    a, b = complex_array(1.5 + 0.1j, 2.0), complex_array(1.0, 1.3 + 0.02j)
    assert np.array_equal(m.ema_roughness(a, b), m.ema_looyenga(a, b, 0.5))


@pytest.mark.parametrize(
    "eps, want",
    [(4 + 0j, 2 + 0j), (complex(-4, 0.0), 2j), (complex(-4, -0.0), -2j), (2j, 1 + 1j), (-2j, 1 - 1j),
     (3 + 4j, 2 + 1j)],
    ids=["positive", "negative+0", "negative-0", "imag+", "imag-", "3+4i"],
)
def test_eps_to_nk(eps, want):
    out = m.eps_to_nk(complex_array(eps))[0]
    assert out == pytest.approx(want, rel=1e-15)
    assert np.signbit(out.imag) == np.signbit(want.imag)


# ---- serial and parallel paths ----


def model_calls():
    osc2 = np.array([[3.0, 0.1, 1.0]])
    return {
        "cauchy": lambda wl: m.cauchy_nk(wl, 1.5, 0.004, 1e-4),
        "cauchy_urbach": lambda wl: m.cauchy_urbach_nk(wl, 1.5, 0.004, 1e-4, 1e4, 0.2, 600.0),
        "sellmeier": lambda wl: m.sellmeier_nk(wl, **SILICA),
        "sellmeier_urbach": lambda wl: m.sellmeier_urbach_nk(wl, **SILICA, alpha0=1e4, eu=0.2, lambda_g=600.0),
        "lorentz": lambda wl: m.lorentz_nk(wl, LORENTZ_OSC, 2.0),
        "drude": lambda wl: m.drude_nk(wl, 9.0, 0.07, 1.0),
        "drude_lorentz": lambda wl: m.drude_lorentz_nk(wl, 9.0, 0.07, 1.0, osc2),
        "fb_interband": lambda wl: m.fb_interband_nk(wl, 1.6, FB_IB),
        "fb_metal": lambda wl: m.fb_metal_nk(wl, 1.6, np.array([0.02, 1.0, 4.0]), FB_IB),
        "tauc_lorentz": lambda wl: m.tauc_lorentz_nk(wl, 3.0, TL_OSC, 1.0),
        "cody_lorentz": lambda wl: m.cody_lorentz_nk(wl, 3.0, 3.5, 0.1, CL_OSC, 1.0),
        "ubf": lambda wl: m.ubf_nk(wl, UBF_OSC, 1.0),
        "table": lambda wl: m.table_nk(wl, GRID, NV, np.array([0.0, 0.1, 0.2])),
        "konstant": lambda wl: m.konstant_nk(wl, 2.0, 0.1),
    }


@pytest.mark.parametrize("name", list(model_calls()))
def test_models_on_an_empty_grid(name):
    out = model_calls()[name](np.zeros(0))
    assert out.shape == (0,) and out.dtype == np.complex128


@pytest.mark.parametrize("name", list(model_calls()))
def test_models_serial_and_parallel_agree(name):
    call = model_calls()[name]
    wl = wavelengths(4096, 250.0, 1600.0)
    whole = call(wl)  # parallel
    parts = np.concatenate([call(wl[:4095].copy()), call(wl[4095:].copy())])  # serial
    assert np.array_equal(whole, parts, equal_nan=True)
    assert np.array_equal(call(wl[:4095].copy()), whole[:4095])


@pytest.mark.parametrize("name", ["bruggeman", "eps_to_nk"])
def test_pool_rules_serial_and_parallel_agree(name):
    rng = np.random.default_rng(7)
    ni = (rng.uniform(0.2, 3, 4096) + 1j * rng.uniform(0, 4, 4096)).astype(np.complex128)
    nh = (rng.uniform(1, 2.5, 4096) + 1j * rng.uniform(0, 0.1, 4096)).astype(np.complex128)
    if name == "bruggeman":
        call = lambda a, b: m.ema_bruggeman(a, b, 0.35)  # noqa: E731
    else:
        call = lambda a, b: m.eps_to_nk(a * b)  # noqa: E731
    whole = call(ni, nh)
    parts = np.concatenate([call(ni[:4095].copy(), nh[:4095].copy()), call(ni[4095:].copy(), nh[4095:].copy())])
    assert np.array_equal(whole, parts)


# Run in a fresh process pinned to one core (the worker pool sizes itself when
# it starts), where eight threads make the first use of the transform plan at once.
FRESH_PROCESS_SCRIPT = """
import os, pickle, sys, threading
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
sys.path.insert(0, sys.argv[1])
import numpy as np
import test_materials as t
m = t.m
wl = t.wavelengths(300)
first = [None] * 8
threads = [threading.Thread(target=lambda i=i: first.__setitem__(i, m.tauc_lorentz_nk(wl, 3.0, t.TL_OSC, 1.0)))
           for i in range(8)]
for th in threads:
    th.start()
for th in threads:
    th.join()
out = {"first": first, "later": m.tauc_lorentz_nk(wl, 3.0, t.TL_OSC, 1.0)}
out.update(t.pool_results())
pickle.dump(out, sys.stdout.buffer)
"""


def pool_results():
    """Every model on 5000 wavelengths and the pooled mixing rules on 5000 points."""
    wl = wavelengths(5000, 250.0, 1600.0)
    out = {name: call(wl) for name, call in model_calls().items()}
    rng = np.random.default_rng(11)
    ni = rng.uniform(0.2, 3, 5000) + 1j * rng.uniform(0, 4, 5000)
    nh = rng.uniform(1, 2.5, 5000) + 1j * rng.uniform(0, 0.1, 5000)
    out["bruggeman"] = m.ema_bruggeman(ni, nh, 0.35)
    out["eps_to_nk"] = m.eps_to_nk(ni * nh)
    return out


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs CPU affinity control and two cores")
def test_first_transform_plan_and_pool_results_bitwise_on_one_core_and_all_cores():
    proc = subprocess.run([sys.executable, "-c", FRESH_PROCESS_SCRIPT, os.path.dirname(__file__)],
                          capture_output=True, check=True, env=dict(os.environ))
    one_core = pickle.loads(proc.stdout)
    for r in one_core.pop("first"):
        assert r.tobytes() == one_core["later"].tobytes()
    del one_core["later"]
    all_cores = pool_results()
    assert list(one_core) == list(all_cores)
    for name, values in all_cores.items():
        assert values.tobytes() == one_core[name].tobytes(), name


# ---- argument conversion and contiguity ----


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: m.cauchy_nk(np.ones(3, np.float32), 1, 0, 0), "wavelength_nm"),
        (lambda: m.cauchy_nk([500.0], 1, 0, 0), "wavelength_nm"),
        (lambda: m.cauchy_nk(np.ones((2, 2)), 1, 0, 0), "wavelength_nm"),
        (lambda: m.lorentz_nk(np.ones(3), np.ones(3), 1.0), "osc"),
        (lambda: m.drude_nk(np.ones(3), "9", 0.1, 1.0), "omega_p"),
        (lambda: m.eps_to_nk(np.ones(3, np.complex64)), "eps"),
        (lambda: m.ema_bruggeman(NI, NH, 0.5, 2.5), "max_iter"),
        (lambda: m.table_nk(np.ones(3), GRID, NV, [0.0, 0.1, 0.2]), "k_vals"),
    ],
    ids=["float32", "list", "2-d", "osc-1-d", "str-float", "complex64", "float-max-iter", "list-k"],
)
def test_conversion_type_errors_name_the_argument(call, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        call()


def test_conversion_overflow_and_ints():
    with pytest.raises(OverflowError):
        m.ema_bruggeman(NI, NH, 0.5, -1)
    with pytest.raises(OverflowError):
        m.konstant_nk(np.ones(2), 10**400, 0.0)
    assert list(m.lorentz_nk(np.ones(2), np.zeros((0, 3)), 4)) == [2 + 0j, 2 + 0j]


@pytest.mark.parametrize(
    "call",
    [
        lambda a: m.cauchy_nk(a, 1.5, 0.0, 0.0),
        lambda a: m.lorentz_nk(np.ones(2), np.ones((3, 6))[:, ::2], 1.0),
        lambda a: m.eps_to_nk(a.astype(np.complex128)[::2]),
    ],
    ids=["1-d", "2-d", "complex"],
)
def test_non_contiguous_arrays_are_type_errors(call):
    # A strided view is an ordinary user mistake: TypeError, which `except Exception` catches.
    a = np.arange(1.0, 13.0)[::2]
    with pytest.raises(TypeError, match="^array must be contiguous$"):
        call(a)


def test_unaligned_array_is_named_as_such():
    raw = np.zeros(8 * 3 + 1, dtype=np.uint8)
    unaligned = np.frombuffer(raw.data, dtype=np.float64, count=3, offset=1)
    assert not unaligned.flags.aligned and unaligned.flags.c_contiguous
    with pytest.raises(TypeError, match="^array must be aligned: its data address leaves remainder 1 modulo 8$"):
        m.cauchy_nk(unaligned, 1.5, 0.0, 0.0)
    assert m.cauchy_nk(np.zeros(0)[::2], 1.5, 0.0, 0.0).shape == (0,)


def test_fortran_ordered_table_matches_c_order():
    wl = wavelengths(9)
    assert np.array_equal(m.lorentz_nk(wl, np.asfortranarray(LORENTZ_OSC), 2.0), m.lorentz_nk(wl, LORENTZ_OSC, 2.0))
    assert np.array_equal(m.fb_interband_nk(wl, 1.6, np.asfortranarray(FB_IB)), m.fb_interband_nk(wl, 1.6, FB_IB))


@pytest.mark.parametrize(
    "call",
    [
        lambda: m.lorentz_nk(np.ones(3), np.ones((2, 2)), 1.0),
        lambda: m.drude_lorentz_nk(np.ones(3), 9.0, 0.1, 1.0, np.ones((1, 2))),
        lambda: m.fb_interband_nk(np.ones(3), 1.0, np.ones((1, 3))),
        lambda: m.fb_metal_nk(np.zeros(0), 1.0, np.ones(2), np.zeros((0, 4))),
        lambda: m.tauc_lorentz_nk(np.array([500.0]), 1.0, np.ones((1, 2)), 1.0),
        lambda: m.cody_lorentz_nk(np.array([500.0]), 1.0, 2.0, 0.1, np.ones((1, 3)), 1.0),
        lambda: m.ubf_nk(np.array([500.0]), np.ones((1, 5)), 1.0),
    ],
    ids=["lorentz", "drude-lorentz", "fb-interband", "fb-metal-fe", "tauc-lorentz", "cody-lorentz", "ubf"],
)
def test_narrow_parameter_tables_are_internal_errors(call):
    with raises_internal() as err:
        call()
    assert_internal(err)


def test_narrow_tables_that_are_never_read_pass():
    assert m.lorentz_nk(np.zeros(0), np.ones((2, 2)), 1.0).shape == (0,)
    out = m.tauc_lorentz_nk(np.array([500.0]), 100.0, np.ones((1, 2)), 4.0)
    assert list(out) == [2 + 0j]


def test_arguments_are_not_written():
    wl = wavelengths(5)
    keep = wl.copy()
    m.sellmeier_nk(wl, **SILICA)
    m.tauc_lorentz_nk(wl, 3.0, TL_OSC, 1.0)
    assert np.array_equal(wl, keep)
