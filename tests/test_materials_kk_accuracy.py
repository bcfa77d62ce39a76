"""Accuracy of eps1 of the Kramers-Kronig models (Tauc-Lorentz, Cody-Lorentz, UBF).

eps1 must agree with an accurate principal-value integral of the model's own
eps2 to max(1e-4, 1e-6 |eps1|) at every energy the models accept (0.01 to
80 eV), narrow peaks (C down to 0.01 eV) beside the band gap included. The
references are independent of the implementation: the Jellison-Modine closed
form for Tauc-Lorentz, scipy's QUADPACK with the Cauchy weight (its values
frozen by tests/kk_quadpack_cases.py), and the
graded Gauss-Legendre quadrature of tests/kramers_kronig_reference.py.
"""

import numpy as np
import pytest
import kk_quadpack_cases
import kramers_kronig_reference as ref
from orvenna._orvenna import _materials as m

HC = 1239.8419843320028  # eV nm
ABS_TOL, REL_TOL = 1e-4, 1e-6

WIDE = np.geomspace(0.0101, 79.9, 61)


def energies_around(*points, reach=0.35, step=2.5e-3):
    """The wide grid plus a fine comb over [p - reach, p + reach] for every point, within 0.01..80 eV."""
    combs = [np.arange(p - reach, p + reach, step) for p in points]
    e = np.concatenate([WIDE, *combs])
    return np.unique(e[(e >= 0.0101) & (e <= 79.9)])


def assert_eps1_close(got_nk, want_eps1, energies, label):
    eps1 = (got_nk**2).real
    err = np.abs(eps1 - want_eps1)
    tol = np.maximum(ABS_TOL, REL_TOL * np.abs(want_eps1))
    worst = np.argmax(err / tol)
    assert np.all(err <= tol), (
        f"{label}: |d eps1| = {err[worst]:.3g} at {energies[worst]:.6f} eV (eps1 {want_eps1[worst]:.6g}, "
        f"tolerance {tol[worst]:.3g})"
    )


# ---- Tauc-Lorentz against the closed form ----


@pytest.mark.parametrize(
    "eg, osc, eps_inf",
    [
        (1.394, [(242.1, 1.4186, 0.0143)], 1.0),
        (3.0, [(100.0, 4.0, 2.0)], 1.0),
        (1.5, [(150.0, 3.5, 1.0)], 2.0),
        (0.5, [(180.0, 2.0, 1.9)], 1.0),
        (6.0, [(40.0, 9.0, 4.0)], 1.0),
        (2.0, [(120.0, 2.05, 0.01)], 1.5),
        (2.0, [(80.0, 1.9, 0.01)], 1.5),
        (2.5, [(60.0, 2.8, 0.05), (90.0, 4.5, 1.5)], 1.2),
        (1.0, [(300.0, 1.0 + 1e-3, 0.02)], 1.0),
        (3.0, [(300.0, 6.0, 0.05)], 1.0),
    ],
    ids=["sharp-at-gap", "broad", "narrowish", "small-gap", "uv", "c-0.01-above-gap", "c-0.01-below-gap",
         "sharp-and-broad", "peak-on-gap", "sharp-tall"],
)
def test_tauc_lorentz_eps1_matches_closed_form(eg, osc, eps_inf):
    e = energies_around(eg, *(e0 for _, e0, _ in osc))
    got = m.tauc_lorentz_nk(HC / e, eg, np.array(osc), eps_inf)
    want = eps_inf + sum(ref.tauc_lorentz_eps1(e, a, e0, c, eg) for a, e0, c in osc)
    assert_eps1_close(got, want, e, "tauc_lorentz")


# ---- Cody-Lorentz and UBF against QUADPACK ----


@pytest.mark.parametrize("case_id", ["cl-sharp-at-gap", "cl-sharp-and-broad", "cl-broad", "ubf-sharp-at-edge",
                                     "ubf-sharp-and-broad", "ubf-broad"])
def test_kk_models_eps1_matches_quadpack(case_id):
    model, args, e = kk_quadpack_cases.case(case_id)
    if model == "cody_lorentz":
        eg, et, eu, osc = args
        got = m.cody_lorentz_nk(HC / e, eg, et, eu, np.array(osc), kk_quadpack_cases.EPS_INF)
    else:
        got = m.ubf_nk(HC / e, np.array(args[0]), kk_quadpack_cases.EPS_INF)
    assert_eps1_close(got, kk_quadpack_cases.reference(case_id), e, model)


def test_principal_value_reference_matches_closed_form():
    # The graded quadrature the random sets below use, checked against the closed form.
    for eg, a, e0, c in [(1.394, 242.1, 1.4186, 0.0143), (0.5, 180.0, 2.0, 1.9), (2.0, 50.0, 1.8, 0.01)]:
        e = energies_around(eg, e0)
        got = ref.principal_value_eps1(lambda x: ref.tauc_lorentz_eps2(x, eg, [(a, e0, c)]), e, 0.0,
                                       [(eg, c), (e0, c)])
        np.testing.assert_allclose(got, ref.tauc_lorentz_eps1(e, a, e0, c, eg), rtol=0, atol=1e-6)


# ---- random parameter sets ----


def log_uniform(rng, lo, hi):
    return float(np.exp(rng.uniform(np.log(lo), np.log(hi))))


def random_tauc_lorentz(rng, sharp):
    eg = rng.uniform(0.5, 5.0)
    rows = []
    for _ in range(rng.integers(1, 3)):
        if sharp:
            c = log_uniform(rng, 0.01, 0.3)
            e0 = max(eg + rng.uniform(-0.3, 0.3), 0.2)
            a = log_uniform(rng, 10.0, 300.0)
        else:
            e0 = eg + rng.uniform(0.1, 6.0)
            c = rng.uniform(0.3, min(5.0, 1.9 * e0))
            a = rng.uniform(5.0, 300.0)
        rows.append((a, e0, c))
    return eg, rows


def scaled_to_peak(rng, eps2, rows, a_col, feature_energies):
    """`rows` with column `a_col` scaled so that max eps2 is log-uniform in [1, 100] (n up to about 10)."""
    x = np.concatenate([np.geomspace(0.01, 80.0, 4000), *(np.linspace(f - 0.3, f + 0.3, 2401) for f in feature_energies)])
    top = np.max(eps2(x[x > 0], rows))
    scale = log_uniform(rng, 1.0, 100.0) / top
    return [tuple(v * scale if i == a_col else v for i, v in enumerate(r)) for r in rows]


def random_cody_lorentz(rng):
    eg = rng.uniform(0.5, 4.0)
    et = eg + rng.uniform(0.0, 0.5)
    eu = rng.uniform(0.02, 0.2)
    rows = []
    for _ in range(rng.integers(1, 3)):
        sharp = rng.random() < 0.5
        e0 = eg + (rng.uniform(-0.3, 0.3) if sharp else rng.uniform(0.5, 6.0))
        gam = log_uniform(rng, 0.01, 0.3) if sharp else rng.uniform(0.5, 4.0)
        rows.append((e0, rng.uniform(5.0, 100.0), gam, rng.uniform(0.2, 2.0)))
    rows = scaled_to_peak(rng, lambda x, r: ref.cody_lorentz_eps2(x, eg, et, eu, r), rows, 1,
                          [eg, et, *(r[0] for r in rows)])
    return eg, et, eu, rows


def random_ubf(rng):
    rows = []
    for _ in range(rng.integers(1, 3)):
        sharp = rng.random() < 0.5
        eg = rng.uniform(0.5, 4.0)
        ec = eg + (rng.uniform(-0.3, 0.3) if sharp else rng.uniform(0.5, 5.0))
        gam = log_uniform(rng, 0.01, 0.3) if sharp else rng.uniform(0.5, 4.0)
        rows.append((eg, ec, rng.uniform(2.0, 30.0), 1.0, gam, float(rng.choice([0.5, 1, 1.5, 2]))))
    for k in range(len(rows)):  # relative strengths of the rows
        rows[k] = rows[k][:3] + (rng.uniform(0.2, 1.0),) + rows[k][4:]
    return scaled_to_peak(rng, ref.ubf_eps2, rows, 3, [r[1] for r in rows] + [r[0] for r in rows])


@pytest.mark.parametrize("sharp", [False, True], ids=["broad", "sharp-near-gap"])
def test_tauc_lorentz_random_sets_match_closed_form(sharp):
    rng = np.random.default_rng(26 + sharp)
    for k in range(150):
        eg, osc = random_tauc_lorentz(rng, sharp)
        eps_inf = rng.uniform(1.0, 3.0)
        e = energies_around(eg, *(e0 for _, e0, _ in osc), reach=0.3, step=5e-3)
        got = m.tauc_lorentz_nk(HC / e, eg, np.array(osc), eps_inf)
        want = eps_inf + sum(ref.tauc_lorentz_eps1(e, a, e0, c, eg) for a, e0, c in osc)
        assert_eps1_close(got, want, e, f"set {k}: eg={eg!r} osc={osc!r}")


def test_cody_lorentz_random_sets_match_principal_value():
    rng = np.random.default_rng(2602)
    for k in range(100):
        eg, et, eu, osc = random_cody_lorentz(rng)
        e = energies_around(eg, et, *(r[0] for r in osc), reach=0.3, step=5e-3)
        got = m.cody_lorentz_nk(HC / e, eg, et, eu, np.array(osc), 1.5)
        features = [(eg, 0.01), (et, eu / 4)] + [(e0, min(gam, ep) / 2) for e0, _, gam, ep in osc]
        want = ref.principal_value_eps1(lambda x: ref.cody_lorentz_eps2(x, eg, et, eu, osc), e, 1.5, features)
        assert_eps1_close(got, want, e, f"set {k}: eg={eg!r} et={et!r} eu={eu!r} osc={osc!r}")


def test_ubf_random_sets_match_principal_value():
    rng = np.random.default_rng(2603)
    for k in range(100):
        osc = random_ubf(rng)
        e = energies_around(*(r[0] for r in osc), *(r[1] for r in osc), reach=0.3, step=5e-3)
        got = m.ubf_nk(HC / e, np.array(osc), 1.5)
        features = [(eg, 0.25 / s) for eg, _, s, *_ in osc] + [(ec, gam / 2) for _, ec, _, _, gam, _ in osc]
        want = ref.principal_value_eps1(lambda x: ref.ubf_eps2(x, osc), e, 1.5, features)
        assert_eps1_close(got, want, e, f"set {k}: osc={osc!r}")
