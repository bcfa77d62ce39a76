"""Accuracy of eps1 of the Kramers-Kronig models (Tauc-Lorentz, Cody-Lorentz, UBF).

eps1 must agree with an accurate principal-value integral of the model's own
eps2 to max(1e-4, 1e-6 |eps1|) at every energy the models accept (0.01 to
80 eV), narrow peaks (C down to 0.01 eV) beside the band gap included. The
references are independent of the implementation: the Jellison-Modine closed
form for Tauc-Lorentz, scipy's QUADPACK with the Cauchy weight (its values
frozen by tests/kk_quadpack_cases.py), and the
graded Gauss-Legendre quadrature of tests/kramers_kronig_reference.py.
"""

import json
import subprocess
import sys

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
    for eg, a, e0, c in [(1.394, 242.1, 1.4186, 0.0143), (0.5, 180.0, 2.0, 1.9), (2.0, 50.0, 1.8, 0.01),
                         (2.236, 3.44, 120.0, 0.688), (0.3, 100.0, 250.0, 0.01)]:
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


# ---- oscillators centred above the grid ----
#
# eps2 of every model is a closed form at any energy: what an oscillator centred above 80 eV
# holds beyond the grid's end is most of its share of eps1 at the wavelengths, and it must come
# from the model itself, not from a continuation fitted to the grid's last values.


@pytest.mark.parametrize("e0", [120.0, 140.0, 200.0, 300.0])
def test_tauc_lorentz_oscillator_centred_above_the_grid_matches_closed_form(e0):
    """Eg 2.236, A 3.44, C 0.688 eV: at 3 eV and E0 = 120 eV the full integral gives eps1 - 1 =
    0.02761; a power law through the grid's last values gave 0.1841, and cutting eps2 at 80 eV
    0.00009."""
    e = np.concatenate([WIDE, [3.0]])
    got = m.tauc_lorentz_nk(HC / e, 2.236, np.array([[3.44, e0, 0.688]]), 1.0)
    assert_eps1_close(got, 1.0 + ref.tauc_lorentz_eps1(e, 3.44, e0, 0.688, 2.236), e, f"E0 {e0}")


def test_tauc_lorentz_oscillators_centred_80_to_300_ev_match_closed_form():
    """One oscillator centred 80-300 eV, 1e-3 to 30 eV wide and 1 to 300 strong, half of the sets
    with a second one beside the gap, over the whole grid."""
    rng = np.random.default_rng(4204)
    e = np.geomspace(0.0101, 79.9, 61)
    for k in range(150):
        eg = log_uniform(rng, 0.05, 6.0)
        osc = [(log_uniform(rng, 1.0, 300.0), rng.uniform(80.0, 300.0), log_uniform(rng, 1e-3, 30.0))]
        if rng.random() < 0.5:
            e0 = eg + rng.uniform(0.1, 6.0)
            osc.append((50.0, e0, rng.uniform(0.3, min(5.0, 1.9 * e0))))
        got = m.tauc_lorentz_nk(HC / e, eg, np.array(osc), 1.0)
        want = 1.0 + sum(ref.tauc_lorentz_eps1(e, a, e0, c, eg) for a, e0, c in osc)
        assert_eps1_close(got, want, e, f"set {k}: eg={eg!r} osc={osc!r}")


def test_peak_narrower_than_the_rounding_of_t_above_the_grid_is_reached_and_matches_closed_form():
    """A peak 1e-17 eV wide at 150 eV: the panel ends above the grid close in on it in t = 80/E by
    steps that end below t's rounding, and must then go to it rather than step in place for ever.
    The call runs in a child process, which a hang would hold past a limit no loaded machine
    reaches (the call takes milliseconds)."""
    e = [HC / 500.0, 3.0, 10.0, 60.0]
    code = (
        "import json, sys, numpy as np\n"
        "from orvenna._orvenna import _materials as m\n"
        "e = np.array(json.loads(sys.argv[1]))\n"
        f"print(json.dumps(list((m.tauc_lorentz_nk({HC!r} / e, 2.0, np.array([[10.0, 150.0, 1e-17]]), 1.0) ** 2).real)))"
    )
    child = subprocess.run([sys.executable, "-c", code, json.dumps(e)], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    e = np.array(e)
    got = np.sqrt(np.array(json.loads(child.stdout)) + 0j)
    assert_eps1_close(got, 1.0 + ref.tauc_lorentz_eps1(e, 10.0, 150.0, 1e-17, 2.0), e, "C 1e-17 at 150 eV")


def test_tauc_lorentz_without_rows_to_read_above_a_gap_beyond_the_grid_is_eps_inf():
    """A gap at 100 eV with rows too narrow to read: no energy reads them, beyond the grid either."""
    out = m.tauc_lorentz_nk(np.array([20.0, 500.0]), 100.0, np.ones((1, 2)), 4.0)
    assert list(out) == [2 + 0j, 2 + 0j]


def test_tauc_lorentz_gap_above_the_grid_takes_eps2_beyond_it():
    """Every grid energy below the gap, eps2 = 0 on the grid: eps1 comes from beyond it alone."""
    e = np.geomspace(0.0101, 79.9, 31)
    got = m.tauc_lorentz_nk(HC / e, 100.0, np.array([[50.0, 120.0, 5.0]]), 1.0)
    assert_eps1_close(got, 1.0 + ref.tauc_lorentz_eps1(e, 50.0, 120.0, 5.0, 100.0), e, "gap at 100 eV")


def far_cody_lorentz(rng):
    eg = rng.uniform(0.5, 4.0)
    et = eg + rng.uniform(0.0, 0.5)
    eu = rng.uniform(0.02, 0.2)
    rows = [(rng.uniform(80.0, 300.0), 1.0, log_uniform(rng, 1e-3, 30.0), rng.uniform(0.2, 2.0))]
    if rng.random() < 0.5:
        rows.append((eg + rng.uniform(0.5, 6.0), 1.0, rng.uniform(0.5, 4.0), rng.uniform(0.2, 2.0)))
    rows = [(e0, log_uniform(rng, 1.0, 300.0), gam, ep) for e0, _, gam, ep in rows]
    features = [(eg, 0.01), (et, eu / 4)] + [(e0, min(gam, ep) / 2) for e0, _, gam, ep in rows]
    return (lambda e, eps_inf: m.cody_lorentz_nk(HC / e, eg, et, eu, np.array(rows), eps_inf),
            lambda x: ref.cody_lorentz_eps2(x, eg, et, eu, rows), features, f"eg={eg!r} et={et!r} eu={eu!r} osc={rows!r}")


def far_ubf(rng):
    """The edge of the far row anywhere from 0.5 eV up to above its peak."""
    rows = [(log_uniform(rng, 0.5, 300.0), rng.uniform(80.0, 300.0), log_uniform(rng, 0.1, 30.0),
             log_uniform(rng, 1.0, 300.0), log_uniform(rng, 1e-3, 30.0), float(rng.choice([0.5, 1, 1.5, 2])))]
    if rng.random() < 0.5:
        eg = rng.uniform(0.5, 4.0)
        rows.append((eg, eg + rng.uniform(0.5, 5.0), rng.uniform(2.0, 30.0), 10.0, rng.uniform(0.5, 4.0), 1.0))
    features = [(eg, 0.25 / s) for eg, _, s, *_ in rows] + [(ec, gam / 2) for _, ec, _, _, gam, _ in rows]
    return (lambda e, eps_inf: m.ubf_nk(HC / e, np.array(rows), eps_inf), lambda x: ref.ubf_eps2(x, rows), features,
            f"osc={rows!r}")


@pytest.mark.parametrize("draw", [far_cody_lorentz, far_ubf], ids=["cody_lorentz", "ubf"])
def test_oscillators_centred_80_to_300_ev_match_principal_value(draw):
    rng = np.random.default_rng(4205)
    e = np.geomspace(0.0101, 79.9, 41)
    for k in range(60):
        model, eps2, features, label = draw(rng)
        want = ref.principal_value_eps1(eps2, e, 1.5, features)
        assert_eps1_close(model(e, 1.5), want, e, f"set {k}: {label}")


def test_narrow_tauc_lorentz_peak_just_above_the_grid_matches_closed_form():
    """A peak 0.026 eV wide 0.1 eV above the grid's end: its rising wing inside the grid, a few
    steps wide, is taken out in closed form as for a peak within the grid."""
    e = np.concatenate([WIDE, np.linspace(79.0, 80.0, 21)])
    got = m.tauc_lorentz_nk(HC / e, 4.861, np.array([[60.6, 80.099, 0.02577]]), 1.0)
    assert_eps1_close(got, 1.0 + ref.tauc_lorentz_eps1(e, 60.6, 80.099, 0.02577, 4.861), e, "peak at 80.099 eV")


@pytest.mark.parametrize("c", [1.01, 1.3376, 2.0], ids=["c-1.01", "c-1.34", "c-2"])
def test_tauc_lorentz_peak_falling_steeply_at_the_grid_end_matches_closed_form(c):
    """A peak at 79.25 eV a little too broad for a closed-form peak term: eps2 falls at the grid's end
    as a power of E near 50, which the continuation's closed form cannot follow; eps1 was off by
    1e-3 at every energy."""
    e = np.geomspace(0.0101, 60.0, 41)
    got = m.tauc_lorentz_nk(HC / e, 0.107, np.array([[8.49, 79.2485, c]]), 1.0)
    assert_eps1_close(got, 1.0 + ref.tauc_lorentz_eps1(e, 8.49, 79.2485, c, 0.107), e, f"C {c}")


@pytest.mark.parametrize("e0, c", [(79.5, 1.2), (79.0, 2.0), (75.31, 14.24)],
                         ids=["79.5-c1.2", "79-c2", "75.3-c14"])
def test_tauc_lorentz_broad_peak_near_the_grid_end_matches_closed_form_up_to_it(e0, c):
    """A peak too broad for a closed-form term, at or below the grid's end: eps2 falls there as a steep
    power (p up to 16), whose closed form beyond the grid bends sharply beside its pole at 72-80 eV
    (eps1 was off by up to 0.013 at 79.46 eV for E0 79.5, C 1.2)."""
    e = np.concatenate([np.geomspace(0.0101, 72.0, 21), np.linspace(72.0, 79.99, 41)])
    got = m.tauc_lorentz_nk(HC / e, 1.038, np.array([[129.4, e0, c]]), 1.0)
    assert_eps1_close(got, 1.0 + ref.tauc_lorentz_eps1(e, 129.4, e0, c, 1.038), e, f"E0 {e0} C {c}")


def test_towering_cody_lorentz_peak_just_above_a_small_gap_matches_quadpack():
    """Eg 0.061925, Et 0.247988, Eu 0.00846045 eV and a peak 3.5 meV above the gap, 9.8 eV wide, eps2
    up to 1.4e5: the window over the low band's taper hands eps2 of that height to the grid over a
    taper of some five eV (two left eps1 = -310.98444 at 3.27 eV). The value is QUADPACK's
    (tests/kk_quad_oracle.py, error bound far below the tolerance)."""
    e = np.array([3.27])
    osc = np.array([[0.065443, 3.055978e6, 9.845553, 1.01248]])
    got = m.cody_lorentz_nk(HC / e, 0.061925, 0.247988, 0.00846045, osc, 1.0)
    assert_eps1_close(got, np.array([-310.9855393373801]), e, "cody_lorentz")


def test_tall_broad_ubf_row_just_above_a_small_edge_matches_quadpack():
    """Eg 0.0419 eV rising over 0.038 eV, a peak 0.083 eV above it, 7.4 eV wide, eps2 of thousands near
    zero energy: the row's window over its edge starts 0.013 eV above zero energy, its lower taper cut to
    0.025 eV, which a quarter of its steps crossed in 15 (eps1 = -20.57907 at 0.0707392 eV, off by 5.5
    times the tolerance, and 60 times at 0.04 eV). The values are QUADPACK's (tests/kk_quad_oracle.py,
    panels graded down to zero energy, error bounds below 3e-11)."""
    e = np.array([0.0283, 0.04, 0.0565, 0.0707392, 0.1125])
    want = np.array([-310.75219781529125, -144.61456351607572, -53.74730737774281, -20.579614085077452,
                     8.973144374082429])
    osc = np.array([[0.041905865152434295, 0.1250965264999023, 26.052621408705694, 42.48496480329429,
                     7.383048223570803, 1.0]])
    assert_eps1_close(m.ubf_nk(HC / e, osc, 1.0), want, e, "ubf")
