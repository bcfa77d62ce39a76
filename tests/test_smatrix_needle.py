"""Needle functions, the needle gradient and its Python entry points.

Every needle function is checked against a central finite difference of the
observable it differentiates, computed with an independent characteristic-
matrix oracle in which a thin film of the needle's index is inserted
explicitly (thicknesses +-h, h = 1e-3 and 1e-4 nm, Richardson-combined).
"""

import numpy as np
import pytest

from orvenna import _orvenna

sm = _orvenna._smatrix
Solver = sm.Solver

TWO_PI = 2.0 * np.pi

# ---------------------------------------------------------------------------
# Independent oracle: characteristic matrices (exp(-i omega t), n + ik) and
# the incoherent intensity cascade.
# ---------------------------------------------------------------------------


def _cos(s, n):
    c = np.sqrt(1.0 - (s / n) ** 2 + 0j)
    return -c if c.imag < 0 else c


def _eta(s, n, pol):
    c = _cos(s, n)
    return n * c if pol == "s" else n / c


def coherent_amplitudes(ns, ds, s, lam, pol):
    """(r, t, R, T) of entrance ns[0] | films ns[1:-1] of thicknesses ds | exit ns[-1]."""
    k0 = TWO_PI / lam
    m = np.eye(2, dtype=complex)
    for n, d in zip(ns[1:-1], ds):
        e = _eta(s, n, pol)
        delta = k0 * n * _cos(s, n) * d
        m = m @ np.array([[np.cos(delta), -1j * np.sin(delta) / e], [-1j * e * np.sin(delta), np.cos(delta)]])
    e_in, e_out = _eta(s, ns[0], pol), _eta(s, ns[-1], pol)
    b, c = m @ np.array([1.0, e_out])
    r = (e_in * b - c) / (e_in * b + c)
    t = 2.0 * e_in / (e_in * b + c)
    return r, t, abs(r) ** 2, e_out.real / e_in.real * abs(t) ** 2


def block_all(ns, ds, s, lam, pol):
    """Amplitudes (r, tb, tf, rb) and powers (R, Tb, Tf, Rb) of one coherent block."""
    r, tf, big_r, big_tf = coherent_amplitudes(ns, ds, s, lam, pol)
    rb, tb, big_rb, big_tb = coherent_amplitudes(ns[::-1], ds[::-1], s, lam, pol)
    return (r, tb, tf, rb), (big_r, big_tb, big_tf, big_rb)


def stack_powers(ns, ds, flags, s, lam, pol):
    """(R, Tb, Tf, Rb) of a whole stack whose rows flagged non-zero are incoherent."""
    last = len(ns) - 1
    cuts = [0] + [j for j in range(1, last) if flags[j] != 0] + [last]
    total = (0.0, 1.0, 1.0, 0.0)
    for a, e in zip(cuts[:-1], cuts[1:]):
        _, (rn, tbn, tfn, rbn) = block_all(ns[a:e + 1], ds[a + 1:e], s, lam, pol)
        total = _cascade(total, (rn, tbn, tfn, rbn))
        if e < last and flags[e] == 1:
            x = TWO_PI * ds[e] / lam * (ns[e] * _cos(s, ns[e])).imag
            q = np.exp(-2.0 * max(0.0, x))
            total = _cascade(total, (0.0, q, q, 0.0))
    return total


def _cascade(front, back):
    r1, tb1, tf1, rb1 = front
    r2, tb2, tf2, rb2 = back
    g = 1.0 / (1.0 - rb1 * r2)
    return (r1 + tf1 * tb1 * r2 * g, tb1 * tb2 * g, tf1 * tf2 * g, rb2 + tb2 * tf2 * rb1 * g)


def with_needle(ns, ds, host, local, n_needle, delta):
    """The stack with a film of thickness delta inserted at `local` nm inside row `host`."""
    ns, ds = list(ns), list(ds)
    d = ds[host]
    return (ns[:host] + [ns[host], n_needle, ns[host]] + ns[host + 1:],
            ds[:host] + [local, delta, d - local] + ds[host + 1:])


def host_of(ds, first, last, z):
    """Host row and local depth of depth z inside rows first..last."""
    t = 0.0
    for h in range(first, last):
        if z < t + ds[h]:
            return h, z - t
        t += ds[h]
    return last, z - t


def richardson(f):
    """d f / d delta at 0 from central differences with h = 1e-3 and 1e-4 nm."""
    d1 = (f(1e-3) - f(-1e-3)) / 2e-3
    d2 = (f(1e-4) - f(-1e-4)) / 2e-4
    return (100.0 * d2 - d1) / 99.0


def wrap(x):
    return x - TWO_PI * np.round(x / TWO_PI)


# ---------------------------------------------------------------------------
# Stacks
# ---------------------------------------------------------------------------

# air | 2.3+0.001i | 1.46 | 2.3 | 1.38 | 1.52 glass
COH_N = [1.0 + 0j, 2.3 + 0.001j, 1.46 + 0j, 2.3 + 0j, 1.38 + 0j, 1.52 + 0j]
COH_D = [0.0, 80.0, 120.0, 60.0, 95.0, 0.0]
COH_Z = np.array([0.0, 17.5, 80.0, 141.25, 259.9, 300.0, 355.0])
WLS = np.array([450.0, 550.0, 700.0])

NEEDLES = {"dielectric": 1.38 + 0j, "absorbing": 0.15 + 3.2j, "high-index": 2.3 + 0.001j}

# air | 2.1 | 1.46 | thick glass (1 mm, flag 1) | 1.46 | 2.1 | air
MB_N = [1.0 + 0j, 2.1 + 0j, 1.46 + 0j, 1.52 + 2e-7j, 1.46 + 0j, 2.1 + 0.002j, 1.0 + 0j]
MB_D = [0.0, 70.0, 110.0, 1.0e6, 90.0, 65.0, 0.0]
MB_FLAGS = np.array([0, 0, 0, 1, 0, 0, 0], np.int32)


def make_solver(ns, ds, wls, angles, **kw):
    return Solver(np.asarray(wls, float), np.asarray(angles, float), np.array(ns, complex), len(ns),
                  thicknesses=np.array(ds, float), **kw)


def angle_points(wls, angles):
    """(angle index, wavelength, s = n0 sin theta) in point order."""
    return [(a, lam, np.sin(np.radians(th))) for a, th in enumerate(angles) for lam in wls]


COHERENT_CHANNELS = [
    # (bit name, observable index into (R, Tb, Tf, Rb) or absorptance pair)
    ("P", "R"), ("P_T", "T"), ("P_A", "A"), ("P_TB", "TB"), ("P_RB", "RB"), ("P_AB", "AB"),
]


def observable(powers, which):
    r, tb, tf, rb = powers
    return {"R": r, "T": tf, "A": 1.0 - r - tf, "TB": tb, "RB": rb, "AB": 1.0 - rb - tb}[which]


# ---------------------------------------------------------------------------
# Coherent needle functions
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("angle", [0.0, 40.0], ids=["normal", "oblique"])
@pytest.mark.parametrize("needle", list(NEEDLES), ids=list(NEEDLES))
def test_coherent_needle_functions_match_finite_differences(needle, angle):
    n_needle = NEEDLES[needle]
    solver = make_solver(COH_N, COH_D, WLS, [angle])
    targets = {"r": 0.03, "t": 0.9, "a": 0.01, "tb": 0.8, "rb": 0.1, "ab": 0.2}
    weights = {"r": 1.5, "t": 0.7, "a": 2.0, "tb": 1.0, "rb": 3.0, "ab": 0.5}
    kwargs = {}
    for g in targets:
        kwargs["targets_" + g] = np.array([targets[g]])
        kwargs["weights_" + g] = np.array([weights[g]])
    mask = sum(getattr(sm, "NREQ_" + name) for name, _ in COHERENT_CHANNELS)
    out = solver.needle_gradient(np.full(len(WLS), n_needle), COH_Z, mask, **kwargs)
    group = {"R": "r", "T": "t", "A": "a", "TB": "tb", "RB": "rb", "AB": "ab"}
    for p, (_, lam, s) in enumerate(angle_points(WLS, [angle])):
        for pol in "sp":
            base = observable(block_all(COH_N, COH_D[1:-1], s, lam, pol)[1], "R")
            assert np.isfinite(base)
            for j, z in enumerate(COH_Z):
                host, local = host_of(COH_D, 1, len(COH_N) - 2, z)
                for name, which in COHERENT_CHANNELS:
                    def x_of(delta, which=which):
                        ns, ds = with_needle(COH_N, COH_D, host, local, n_needle, delta)
                        return observable(block_all(ns, ds[1:-1], s, lam, pol)[1], which)
                    g = group[which]
                    expected = weights[g] * (x_of(0.0) - targets[g]) * richardson(x_of)
                    got = out[f"{name}_{pol}"][p, j]
                    assert got == pytest.approx(expected, abs=1e-9, rel=0), (name, pol, lam, z)


@pytest.mark.parametrize("channel", [0, 1, 2, 3], ids=["r", "tb", "tf", "rb"])
def test_phase_needle_matches_finite_difference(channel):
    n_needle = 1.7 + 0.02j
    angles = [0.0, 35.0]
    solver = make_solver(COH_N, COH_D, WLS, angles)
    npts = len(WLS) * len(angles)
    targets = np.linspace(-2.5, 3.0, npts)
    weights = np.linspace(0.5, 2.0, npts)
    out = solver.needle_gradient(np.full(len(WLS), n_needle), COH_Z, sm.NREQ_P_PHI, channel=channel,
                                 targets_phi=targets, weights_phi=weights)
    for p, (_, lam, s) in enumerate(angle_points(WLS, angles)):
        for pol in "sp":
            for j, z in enumerate(COH_Z):
                host, local = host_of(COH_D, 1, len(COH_N) - 2, z)

                def phase(delta):
                    ns, ds = with_needle(COH_N, COH_D, host, local, n_needle, delta)
                    return np.angle(block_all(ns, ds[1:-1], s, lam, pol)[0][channel])

                dphi = richardson(lambda d: wrap(phase(d) - phase(0.0)))
                expected = 2.0 * weights[p] * wrap(phase(0.0) - targets[p]) * dphi
                assert out[f"P_PHI_{pol}"][p, j] == pytest.approx(expected, abs=1e-9, rel=0)


def test_phase_target_a_turn_away_gives_zero_and_gain_shift_lowers_only_phase():
    solver = make_solver(COH_N, COH_D, [550.0], [0.0])
    r = block_all(COH_N, COH_D[1:-1], 0.0, 550.0, "s")[0][0]
    needle = np.array([1.38 + 0j])
    mask = sm.NREQ_P_PHI | sm.NREQ_P
    plain = solver.needle_gradient(needle, COH_Z, mask, targets_phi=np.array([np.angle(r) + TWO_PI]))
    assert np.abs(plain["P_PHI_s"]).max() < 1e-12
    shifted = solver.needle_gradient(needle, COH_Z, mask, targets_phi=np.array([np.angle(r) + TWO_PI]),
                                     gain_shift_phi=0.5)
    np.testing.assert_array_equal(shifted["P_PHI_s"], plain["P_PHI_s"] - 0.5)
    np.testing.assert_array_equal(shifted["P_PHI_p"], plain["P_PHI_p"] - 0.5)
    np.testing.assert_array_equal(shifted["P_s"], plain["P_s"])


def test_index_matched_block_has_no_phase_to_differentiate():
    # r = 0 through an index-matched stack: the phase function and the
    # dispersion base give 0 instead of dividing by |r|^2.
    solver = make_solver([1.5 + 0j] * 4, [0.0, 50.0, 70.0, 0.0], [500.0, 600.0], [0.0, 20.0])
    out = solver.needle_gradient(np.full(2, 2.0 + 0j), np.array([0.0, 60.0, 120.0]), sm.NREQ_P_PHI | sm.NREQ_DGD,
                                 targets_phi=np.array([1.0]))
    for key in ("P_PHI_s", "P_PHI_p", "dphi_s", "dgd_p"):
        np.testing.assert_array_equal(out[key], 0.0)


def test_color_deposits_enter_only_where_non_zero():
    n_needle = 1.46 + 0j
    wls = np.array([480.0, 620.0])
    solver = make_solver(COH_N, COH_D, wls, [0.0])
    grads_r = np.array([0.0, 0.8])
    grads_t = np.array([-1.2, 0.0])
    needle = np.full(2, n_needle)
    mask = sm.NREQ_P | sm.NREQ_P_T
    plain = solver.needle_gradient(needle, COH_Z, mask)
    with_dep = solver.needle_gradient(needle, COH_Z, mask, grads_r=grads_r, grads_t=grads_t)
    np.testing.assert_array_equal(with_dep["P_s"][0], plain["P_s"][0])
    np.testing.assert_array_equal(with_dep["P_T_s"][1], plain["P_T_s"][1])
    lam = wls[1]
    for j, z in enumerate(COH_Z):
        host, local = host_of(COH_D, 1, len(COH_N) - 2, z)

        def refl(delta):
            ns, ds = with_needle(COH_N, COH_D, host, local, n_needle, delta)
            return block_all(ns, ds[1:-1], 0.0, lam, "s")[1][0]

        added = with_dep["P_s"][1, j] - plain["P_s"][1, j]
        assert added == pytest.approx(0.5 * grads_r[1] * richardson(refl), abs=1e-9)


def test_dispersion_chain_follows_phase_needle_derivative():
    n_needle = 1.38 + 0j
    wls = np.array([500.0, 520.0, 545.0, 560.0, 600.0])
    angles = [0.0, 30.0]
    solver = make_solver(COH_N, COH_D, wls, angles)
    z = COH_Z[:4]
    out = solver.needle_gradient(np.full(len(wls), n_needle), z, sm.NREQ_DGDD, channel=2, calc_s=False)
    assert list(out) == ["dphi_p", "dgd_p", "dgdd_p"]
    base = np.empty((len(angles) * len(wls), len(z)))
    for p, (_, lam, s) in enumerate(angle_points(wls, angles)):
        for j, depth in enumerate(z):
            host, local = host_of(COH_D, 1, len(COH_N) - 2, depth)

            def phase(delta):
                ns, ds = with_needle(COH_N, COH_D, host, local, n_needle, delta)
                return np.angle(block_all(ns, ds[1:-1], s, lam, "p")[0][2])

            base[p, j] = richardson(lambda d: wrap(phase(d) - phase(0.0)))
    np.testing.assert_allclose(out["dphi_p"], base, atol=1e-9, rtol=0)
    omega = 1883.6515673088534 / wls
    level = out["dphi_p"].reshape(len(angles), len(wls), len(z))
    for name in ("dgd_p", "dgdd_p"):
        level = np.gradient(level, omega, axis=1)
        np.testing.assert_allclose(out[name], level.reshape(-1, len(z)), rtol=1e-10, atol=1e-14)


def test_one_wavelength_gives_zero_dispersion_derivatives():
    solver = make_solver(COH_N, COH_D, [550.0], [0.0, 20.0])
    out = solver.needle_gradient(np.array([1.38 + 0j]), COH_Z, sm.NREQ_DGDD)
    assert list(out) == ["dphi_s", "dgd_s", "dgdd_s", "dphi_p", "dgd_p", "dgdd_p"]
    assert not out["dgd_s"].any() and not out["dgdd_p"].any()
    assert out["dphi_s"].any()


def test_sub_block_uses_its_own_entrance_and_exit_rows():
    # Rows 1..4 as the block: entrance 2.3+0.001i is absorbing, so use a
    # transparent entrance row for the oracle's flux normalisation.
    ns = [1.0 + 0j, 1.46 + 0j, 2.3 + 0j, 1.38 + 0j, 2.0 + 0j, 1.6 + 0j, 1.52 + 0j]
    ds = [0.0, 50.0, 70.0, 95.0, 40.0, 30.0, 0.0]
    angle = 25.0
    solver = make_solver(ns, ds, [560.0], [angle])
    z = np.array([0.0, 33.0, 70.0, 120.0, 205.0])
    out = solver.needle_gradient(np.array([1.9 + 0j]), z, sm.NREQ_P | sm.NREQ_P_T, start_idx=1, end_idx=5)
    s = np.sin(np.radians(angle))
    for pol in "sp":
        for j, depth in enumerate(z):
            host, local = host_of(ds, 2, 4, depth)

            def powers(delta):
                n2, d2 = with_needle(ns, ds, host, local, 1.9 + 0j, delta)
                return block_all(n2[1:8], d2[2:7], s, 560.0, pol)[1]

            for name, idx in (("P", 0), ("P_T", 2)):
                x0 = powers(0.0)[idx]
                expected = x0 * richardson(lambda d: powers(d)[idx])
                assert out[f"{name}_{pol}"][0, j] == pytest.approx(expected, abs=1e-9, rel=0)


def test_host_index_needle_is_the_thickness_derivative():
    # A needle of the host's own index at any depth of that film thickens it.
    solver = make_solver(COH_N, COH_D, [530.0], [20.0])
    host = 3
    depths = np.array([200.0, 230.0, 259.0])
    out = solver.needle_gradient(np.array([COH_N[host]]), depths, sm.NREQ_P, targets_r=np.array([0.5]))
    s = np.sin(np.radians(20.0))
    for pol in "sp":
        def refl(dd):
            ds = list(COH_D)
            ds[host] += dd
            return block_all(COH_N, ds[1:-1], s, 530.0, pol)[1][0]
        expected = (refl(0.0) - 0.5) * richardson(refl)
        np.testing.assert_allclose(out[f"P_{pol}"][0], expected, atol=1e-12, rtol=1e-8)


def test_target_equal_to_value_or_zero_weight_gives_zero():
    solver = make_solver(COH_N, COH_D, [550.0], [0.0])
    big_r = block_all(COH_N, COH_D[1:-1], 0.0, 550.0, "s")[1][0]
    needle = np.array([1.38 + 0j])
    out = solver.needle_gradient(needle, COH_Z, sm.NREQ_P, weights_r=np.array([0.0]))
    assert not out["P_s"].any()
    # Relative to the size of P with target 0, a target at the current R leaves rounding only.
    ref = solver.needle_gradient(needle, COH_Z, sm.NREQ_P)["P_s"]
    close = solver.needle_gradient(needle, COH_Z, sm.NREQ_P, targets_r=np.array([big_r]))["P_s"]
    assert np.abs(close).max() < 1e-10 * np.abs(ref).max()


# ---------------------------------------------------------------------------
# Multiblock needle functions
# ---------------------------------------------------------------------------

MB_CHANNELS = [("Pmb", "R", "r"), ("Pmb_T", "T", "t"), ("Pmb_A", "A", "a"), ("Pmb_TB", "TB", "tb"),
               ("Pmb_RB", "RB", "rb"), ("Pmb_AB", "AB", "ab")]
# Depths in the front films (0..180 nm) and the back films (beyond the 1 mm glass).
MB_Z = np.array([0.0, 35.0, 70.0, 179.0, 1.0e6 + 180.0, 1.0e6 + 222.5, 1.0e6 + 300.0, 1.0e6 + 335.0])


@pytest.mark.parametrize("angle", [0.0, 50.0], ids=["normal", "oblique"])
@pytest.mark.parametrize("needle", ["dielectric", "absorbing"])
def test_multiblock_needle_functions_match_finite_differences(needle, angle):
    n_needle = NEEDLES[needle]
    wls = [480.0, 650.0]
    solver = make_solver(MB_N, MB_D, wls, [angle], incoherent_flags=MB_FLAGS)
    targets = {"r": 0.05, "t": 0.8, "a": 0.0, "tb": 0.7, "rb": 0.2, "ab": 0.1}
    weights = {"r": 1.0, "t": 2.0, "a": 0.5, "tb": 1.5, "rb": 1.0, "ab": 3.0}
    kwargs = {}
    for g in targets:
        kwargs["targets_" + g] = np.array([targets[g]])
        kwargs["weights_" + g] = np.array([weights[g]])
    mask = sum(getattr(sm, "NREQ_P_MB" + name[3:]) for name, _, _ in MB_CHANNELS)
    out = solver.needle_gradient(np.full(2, n_needle), MB_Z, mask, **kwargs)
    for p, (_, lam, s) in enumerate(angle_points(wls, [angle])):
        for pol in "sp":
            for j, z in enumerate(MB_Z):
                host, local = host_of(MB_D, 1, len(MB_N) - 2, z)

                def powers(delta):
                    ns, ds = with_needle(MB_N, MB_D, host, local, n_needle, delta)
                    flags = list(MB_FLAGS[:host]) + [0, 0, 0] + list(MB_FLAGS[host + 1:])
                    return stack_powers(ns, ds, flags, s, lam, pol)

                for name, which, g in MB_CHANNELS:
                    def x_of(delta, which=which):
                        return observable(powers(delta), which)
                    expected = weights[g] * (x_of(0.0) - targets[g]) * richardson(x_of)
                    got = out[f"{name}_{pol}"][p, j]
                    assert got == pytest.approx(expected, abs=1e-9, rel=0), (name, pol, lam, z)


def test_multiblock_without_incoherent_rows_equals_coherent():
    solver = make_solver(COH_N, COH_D, WLS, [0.0, 45.0], incoherent_flags=np.zeros(len(COH_N), np.int32))
    pairs = [("P", "Pmb"), ("P_T", "Pmb_T"), ("P_A", "Pmb_A"), ("P_TB", "Pmb_TB"), ("P_RB", "Pmb_RB"),
             ("P_AB", "Pmb_AB")]
    mask = sum(getattr(sm, "NREQ_" + a) | getattr(sm, "NREQ_" + b.replace("Pmb", "P_MB")) for a, b in pairs)
    out = solver.needle_gradient(np.full(3, 0.15 + 3.2j), COH_Z, mask, targets_t=np.array([0.5]))
    for a, b in pairs:
        for pol in "sp":
            np.testing.assert_allclose(out[f"{b}_{pol}"], out[f"{a}_{pol}"], rtol=1e-12, atol=1e-15)


def test_flag_two_splits_without_loss_and_flag_one_row_cannot_host():
    flags = MB_FLAGS.copy()
    flags[3] = 2
    lossy = make_solver(MB_N, MB_D, [500.0], [0.0], incoherent_flags=MB_FLAGS)
    split = make_solver(MB_N, MB_D, [500.0], [0.0], incoherent_flags=flags)
    z = np.array([10.0, 1.0e6 + 200.0])
    a = lossy.needle_gradient(np.array([1.38 + 0j]), z, sm.NREQ_P_MB_T)["Pmb_T_s"]
    b = split.needle_gradient(np.array([1.38 + 0j]), z, sm.NREQ_P_MB_T)["Pmb_T_s"]
    assert np.all(np.abs(b) > np.abs(a))  # no single-pass loss in the glass with flag 2
    with pytest.raises(ValueError) as info:
        lossy.needle_gradient(np.array([1.38 + 0j]), np.array([10.0, 5000.0]), sm.NREQ_P_MB,
                              host_mask=np.zeros(len(MB_N), bool))
    assert str(info.value) == ("z_grid[1]: host layer 3 is incoherent-flagged; needles inside spacers are "
                               "not supported")
    with pytest.raises(ValueError) as info:
        split.needle_gradient(np.array([1.38 + 0j]), np.array([10.0, 5000.0]), sm.NREQ_P_MB)
    assert str(info.value) == "z_grid[1]: host layer 3 lies in no coherent block"
    mask = np.ones(len(MB_N), bool)
    mask[3] = False
    out = split.needle_gradient(np.array([1.38 + 0j]), np.array([10.0, 5000.0]), sm.NREQ_P_MB, host_mask=mask)
    assert np.isnan(out["Pmb_s"][0, 1]) and np.isfinite(out["Pmb_s"][0, 0])


def test_host_mask_excluded_depths_are_nan_and_keep_the_shape():
    solver = make_solver(MB_N, MB_D, [500.0, 600.0], [0.0, 30.0], incoherent_flags=MB_FLAGS)
    needle = np.full(2, 1.38 + 0j)
    mask_bits = sm.NREQ_P_MB | sm.NREQ_P_MB_AB | sm.NREQ_P
    host_mask = np.ones(len(MB_N), bool)
    host_mask[2] = False  # second front film
    host_mask[5] = False  # last back film
    full = solver.needle_gradient(needle, MB_Z[:4], mask_bits)
    masked = solver.needle_gradient(needle, MB_Z, mask_bits, host_mask=host_mask)
    excluded = np.array([host_of(MB_D, 1, len(MB_N) - 2, z)[0] in (2, 5) for z in MB_Z])
    assert excluded.any() and not excluded.all()
    for key in ("Pmb_s", "Pmb_p", "Pmb_AB_s", "Pmb_AB_p"):
        assert masked[key].shape == (4, len(MB_Z))
        assert np.isnan(masked[key][:, excluded]).all()
        assert np.isfinite(masked[key][:, ~excluded]).all()
        np.testing.assert_array_equal(masked[key][:, :4][:, ~excluded[:4]], full[key][:, ~excluded[:4]])
    # The coherent family does not consult the mask.
    for key in ("P_s", "P_p"):
        np.testing.assert_array_equal(masked[key][:, :4], full[key])
        assert np.isfinite(masked[key]).all()


# ---------------------------------------------------------------------------
# Entry points: needle_engine against Solver.needle_gradient, layout and errors
# ---------------------------------------------------------------------------


def engine_args(ns, ds, wls, angles, n_layers=None):
    ns = np.array(ns, complex)
    cache = np.empty(2 * len(wls) * len(ns))
    cache[0::2] = np.tile(ns.real, len(wls))
    cache[1::2] = np.tile(ns.imag, len(wls))
    return dict(wavls=np.asarray(wls, float), sin_theta_arr=np.sin(np.radians(angles)),
                n_layers=len(ns) if n_layers is None else n_layers, n_stack_cache=cache,
                thicknesses=np.array(ds, float), rough_types=np.zeros(len(ns), np.int32),
                rough_vals=np.zeros(len(ns)))


def test_needle_engine_matches_solver_and_layout():
    wls, angles = [500.0, 550.0, 610.0], [0.0, 30.0]
    solver = make_solver(COH_N, COH_D, wls, angles)
    z = np.linspace(0.0, 300.0, 5)
    needle = np.full(3, 1.38 + 0j)
    mask = sm.NREQ_P_T | sm.NREQ_P | sm.NREQ_DGD
    a = solver.needle_gradient(needle, z, mask)
    b = sm.needle_engine(**engine_args(COH_N, COH_D, wls, angles), needle_n_per_wav=needle, z_grid=z,
                         requested=mask)
    assert list(a) == ["P_s", "P_p", "P_T_s", "P_T_p", "dphi_s", "dgd_s", "dphi_p", "dgd_p"]
    assert list(b) == list(a)
    for k in a:
        assert a[k].shape == (6, 5) and a[k].dtype == np.float64
        np.testing.assert_array_equal(a[k], b[k])
    # Row 4 is the second angle at the second wavelength.
    one = make_solver(COH_N, COH_D, [550.0], [30.0]).needle_gradient(needle[:1], z, mask)
    np.testing.assert_array_equal(a["P_T_p"][4], one["P_T_p"][0])
    again = solver.needle_gradient(needle, z, mask)
    for k in a:
        np.testing.assert_array_equal(a[k], again[k])


def test_calc_p_only_and_high_bits():
    solver = make_solver(COH_N, COH_D, [550.0], [0.0])
    out = solver.needle_gradient(np.array([1.38 + 0j]), COH_Z, sm.NREQ_P | sm.NREQ_P_A, calc_s=False)
    assert list(out) == ["P_p", "P_A_p"]
    assert solver.needle_gradient(np.array([1.38 + 0j]), np.array([1e9]), 1 << 18 | 1 << 63) == {}


def test_solver_flags_are_used_when_omitted_but_needle_engine_needs_them():
    solver = make_solver(MB_N, MB_D, [500.0], [0.0], incoherent_flags=MB_FLAGS)
    needle = np.array([1.38 + 0j])
    z = np.array([10.0, 1.0e6 + 200.0])
    own = solver.needle_gradient(needle, z, sm.NREQ_P_MB)
    given = solver.needle_gradient(needle, z, sm.NREQ_P_MB, incoherent_flags=MB_FLAGS)
    np.testing.assert_array_equal(own["Pmb_s"], given["Pmb_s"])
    args = engine_args(MB_N, MB_D, [500.0], [0.0])
    with pytest.raises(ValueError) as info:
        sm.needle_engine(**args, needle_n_per_wav=needle, z_grid=z, requested=sm.NREQ_P_MB)
    assert str(info.value) == "NREQ_P_MB requires incoherent_flags"
    via_engine = sm.needle_engine(**args, needle_n_per_wav=needle, z_grid=z, requested=sm.NREQ_P_MB,
                                  incoherent_flags=MB_FLAGS)
    np.testing.assert_array_equal(via_engine["Pmb_s"], own["Pmb_s"])


@pytest.mark.parametrize("name,dtype", [("thicknesses", float), ("rough_types", np.int32), ("rough_vals", float)])
@pytest.mark.parametrize("length", [4, 7], ids=["short", "long"])
def test_needle_engine_refuses_per_row_arrays_of_the_wrong_length(name, dtype, length):
    args = engine_args(COH_N, COH_D, [550.0], [0.0])
    args[name] = np.zeros(length, dtype)
    with pytest.raises(ValueError) as info:
        sm.needle_engine(**args, needle_n_per_wav=np.array([1.38 + 0j]), z_grid=np.array([1.0]),
                         requested=sm.NREQ_P)
    assert str(info.value) == f"{name} length {length} must equal n_layers 6"


def _grad(**kw):
    solver = kw.pop("solver", None) or make_solver(COH_N, COH_D, [500.0, 600.0], [0.0])
    args = dict(needle_n_per_wav=np.array([1.38 + 0j, 1.38 + 0j]), z_grid=np.array([10.0]), requested=sm.NREQ_P)
    args.update(kw)
    return solver.needle_gradient(**args)


MB_SOLVER = make_solver(MB_N, MB_D, [500.0, 600.0], [0.0], incoherent_flags=MB_FLAGS)
SPAN = sum(COH_D[1:-1])

CORE_ERRORS = [
    ("empty-mask-before-empty-grid", dict(requested=0, z_grid=np.array([])), "empty request mask"),
    ("start-out-of-range", dict(start_idx=6), "start_idx out of range"),
    ("end-too-close", dict(start_idx=3, end_idx=4),
     "end_idx must leave at least one host layer inside [start_idx, end_idx]"),
    ("end-beyond-stack", dict(end_idx=6), "end_idx must leave at least one host layer inside [start_idx, end_idx]"),
    ("start-leaves-no-host", dict(start_idx=4), "end_idx must leave at least one host layer inside [start_idx, end_idx]"),
    ("empty-z", dict(z_grid=np.array([])), "empty grid"),
    ("needle-length", dict(needle_n_per_wav=np.array([1.38 + 0j])),
     "needle_n_per_wav must have one complex index per wavelength"),
    ("no-branch", dict(calc_s=False, calc_p=False), "no polarization branch enabled"),
    ("channel", dict(channel=4), "channel must be 0..=3"),
    ("z-nan", dict(z_grid=np.array([1.0, np.nan])), "z_grid[1] is not finite (NaN)"),
    ("z-inf-high-bits", dict(z_grid=np.array([-np.inf]), requested=1 << 20), "z_grid[0] is not finite (-inf)"),
    ("z-negative", dict(z_grid=np.array([-2e-9])),
     "z_grid[0] = -0.000000002 lies outside the needle-eligible depth span [0, 355] of the coherent block; "
     "depth is absolute, measured from the top of the first eligible layer"),
    ("z-beyond", dict(z_grid=np.array([0.0, SPAN + 1e-6])),
     f"z_grid[1] = {SPAN + 1e-6!r} lies outside the needle-eligible depth span [0, 355] of the coherent block; "
     "depth is absolute, measured from the top of the first eligible layer"),
    ("needle-nan", dict(needle_n_per_wav=np.array([1.38 + 0j, complex(1.0, np.nan)])),
     "needle_n_per_wav[1] is not finite (1+NaNi); a NaN needle index makes the whole gradient NaN with nothing "
     "naming the point"),
    ("targets-length", dict(targets_phi=np.zeros(3)),
     "targets_phi must be a scalar or have num_angles*num_wavs entries (angle-major)"),
    ("empty-list-is-present", dict(weights_ab=np.array([])),
     "weights_ab must be a scalar or have num_angles*num_wavs entries (angle-major)"),
    ("grads-t-length", dict(grads_t=np.zeros(5)),
     "grads_t must be a scalar or have num_angles*num_wavs entries (angle-major)"),
    ("grads-r-unrequested", dict(requested=sm.NREQ_P_T, grads_r=np.array([0.0, np.nan])),
     "grads_r carries non-zero color deposits but NREQ_P was not requested; the R-channel gradient they belong "
     "to is not being computed"),
    ("grads-t-unrequested", dict(grads_t=np.array([0.5])),
     "grads_t carries non-zero color deposits but NREQ_P_T was not requested; the T-channel gradient they belong "
     "to is not being computed"),
    ("grads-r-nan", dict(grads_r=np.array([0.0, np.nan])), "grads_r[1] is not finite (NaN)"),
    ("flags-length", dict(requested=sm.NREQ_P_MB_A, incoherent_flags=np.zeros(3, np.int32)),
     "incoherent_flags must have n_layers entries"),
    ("host-mask-length", dict(host_mask=np.ones(2, bool)), "host_mask must have n_layers entries"),
]


@pytest.mark.parametrize("kwargs,message", [c[1:] for c in CORE_ERRORS], ids=[c[0] for c in CORE_ERRORS])
def test_needle_gradient_errors(kwargs, message):
    with pytest.raises(ValueError) as info:
        _grad(**kwargs)
    assert type(info.value) is ValueError
    assert str(info.value) == message


def test_depth_tolerances_and_span_order():
    _grad(z_grid=np.array([-1e-9, SPAN + 1e-9]))
    wrong_length_flags = np.zeros(2, np.int32)
    _grad(incoherent_flags=wrong_length_flags)  # ignored without a multiblock quantity
    # With both families, a depth inside the multiblock span but beyond the coherent block fails.
    with pytest.raises(ValueError, match="of the coherent block;"):
        _grad(solver=MB_SOLVER, requested=sm.NREQ_P | sm.NREQ_P_MB, end_idx=3, z_grid=np.array([200.0]))
    with pytest.raises(ValueError, match=r"span \[0, 1000335\] of the multiblock cascade;"):
        _grad(solver=MB_SOLVER, requested=sm.NREQ_P_MB, z_grid=np.array([1.0e6 + 400.0]))


def _engine(**kw):
    args = engine_args(COH_N, COH_D, [500.0, 600.0], [0.0])
    args.update(needle_n_per_wav=np.array([1.38 + 0j, 1.38 + 0j]), z_grid=np.array([10.0]), requested=sm.NREQ_P)
    args.update(kw)
    return sm.needle_engine(**args)


_NAN2 = np.array([1.38 + 0j, complex(1.38, np.nan)])
_SHORT = dict(thicknesses=np.zeros(5), rough_types=np.zeros(5, np.int32), rough_vals=np.zeros(5))
_FLAGGED_ROW_2 = np.array([0, 0, 1, 0, 0, 0], np.int32)
_SPAN_MSG = ("z_grid[{}] = {} lies outside the needle-eligible depth span [0, 355] of the coherent block; depth is "
             "absolute, measured from the top of the first eligible layer")

# Each row breaks two checks at once; the earlier check's message must win.
VALIDATION_ORDER = [
    ("mask-before-start", dict(requested=0, start_idx=9), "empty request mask"),
    ("start-before-end", dict(start_idx=6, end_idx=1), "start_idx out of range"),
    ("end-before-grid", dict(end_idx=6, z_grid=np.array([])),
     "end_idx must leave at least one host layer inside [start_idx, end_idx]"),
    ("grid-before-needle-length", dict(z_grid=np.array([]), needle_n_per_wav=np.array([1.38 + 0j])), "empty grid"),
    ("needle-length-before-cache", dict(needle_n_per_wav=np.array([1.38 + 0j]), n_stack_cache=np.zeros(4)),
     "needle_n_per_wav must have one complex index per wavelength"),
    ("cache-before-branch", dict(n_stack_cache=np.zeros(4), calc_s=False, calc_p=False),
     "n_stack_cache layout mismatch"),
    ("branch-before-channel", dict(calc_s=False, calc_p=False, channel=4), "no polarization branch enabled"),
    ("channel-before-row-lengths", dict(channel=4, **_SHORT), "channel must be 0..=3"),
    ("thicknesses-before-roughness", dict(_SHORT), "thicknesses length 5 must equal n_layers 6"),
    ("rough-types-before-rough-vals", dict(rough_types=np.zeros(7, np.int32), rough_vals=np.zeros(2)),
     "rough_types length 7 must equal n_layers 6"),
    ("row-lengths-before-depths", dict(rough_vals=np.zeros(2), z_grid=np.array([np.nan])),
     "rough_vals length 2 must equal n_layers 6"),
    ("depths-in-order", dict(z_grid=np.array([400.0, np.nan])), _SPAN_MSG.format(0, 400)),
    ("negative-depth-before-later-nan", dict(z_grid=np.array([-1.0, np.nan])), _SPAN_MSG.format(0, -1)),
    ("depths-before-needle-index", dict(z_grid=np.array([np.inf]), needle_n_per_wav=_NAN2),
     "z_grid[0] is not finite (inf)"),
    ("needle-index-before-lists", dict(needle_n_per_wav=_NAN2, targets_r=np.zeros(3)),
     "needle_n_per_wav[1] is not finite (1.38+NaNi); a NaN needle index makes the whole gradient NaN with nothing "
     "naming the point"),
    ("lists-in-order", dict(targets_t=np.zeros(3), weights_r=np.zeros(3)),
     "weights_r must be a scalar or have num_angles*num_wavs entries (angle-major)"),
    ("weights-ab-before-grads", dict(weights_ab=np.zeros(3), grads_r=np.zeros(3)),
     "weights_ab must be a scalar or have num_angles*num_wavs entries (angle-major)"),
    ("list-lengths-before-deposits", dict(requested=sm.NREQ_P_T, grads_r=np.ones(3)),
     "grads_r must be a scalar or have num_angles*num_wavs entries (angle-major)"),
    ("deposit-r-before-deposit-t", dict(requested=sm.NREQ_P_A, grads_r=np.ones(1), grads_t=np.ones(1)),
     "grads_r carries non-zero color deposits but NREQ_P was not requested; the R-channel gradient they belong "
     "to is not being computed"),
    ("deposit-requests-before-finiteness", dict(grads_r=np.array([np.nan]), grads_t=np.array([np.nan])),
     "grads_t carries non-zero color deposits but NREQ_P_T was not requested; the T-channel gradient they belong "
     "to is not being computed"),
    ("finite-r-before-finite-t",
     dict(requested=sm.NREQ_P | sm.NREQ_P_T, grads_r=np.array([0.0, -np.inf]), grads_t=np.array([np.nan])),
     "grads_r[1] is not finite (-inf)"),
    ("finiteness-before-flags", dict(requested=sm.NREQ_P | sm.NREQ_P_MB, grads_r=np.array([np.inf])),
     "grads_r[0] is not finite (inf)"),
    ("missing-flags-before-host-mask", dict(requested=sm.NREQ_P_MB, host_mask=np.ones(2, bool)),
     "NREQ_P_MB requires incoherent_flags"),
    ("flags-length-before-host-mask",
     dict(requested=sm.NREQ_P_MB_RB, incoherent_flags=np.zeros(2, np.int32), host_mask=np.ones(2, bool)),
     "incoherent_flags must have n_layers entries"),
    ("host-mask-before-hosts",
     dict(requested=sm.NREQ_P_MB, incoherent_flags=_FLAGGED_ROW_2, z_grid=np.array([100.0]),
          host_mask=np.ones(7, bool)),
     "host_mask must have n_layers entries"),
]


@pytest.mark.parametrize("kwargs,message", [c[1:] for c in VALIDATION_ORDER], ids=[c[0] for c in VALIDATION_ORDER])
def test_needle_engine_validation_order(kwargs, message):
    with pytest.raises(ValueError) as info:
        _engine(**kwargs)
    assert str(info.value) == message


def test_all_zero_deposits_are_accepted_without_their_quantity():
    zeros = np.zeros(2)
    plain = _engine(requested=sm.NREQ_P_A)
    out = _engine(requested=sm.NREQ_P_A, grads_r=zeros, grads_t=np.zeros(1))
    np.testing.assert_array_equal(out["P_A_s"], plain["P_A_s"])


def test_coherent_family_ignores_the_incoherent_flags():
    # Without end_idx the whole stack is one coherent block, whatever the flags say.
    needle = np.full(2, 1.38 + 0j)
    z = np.array([10.0, 150.0, 1.0e6 + 300.0])
    flagged = MB_SOLVER.needle_gradient(needle, z, sm.NREQ_P | sm.NREQ_P_T | sm.NREQ_DGD)
    plain = make_solver(MB_N, MB_D, [500.0, 600.0], [0.0]).needle_gradient(
        needle, z, sm.NREQ_P | sm.NREQ_P_T | sm.NREQ_DGD)
    for k in plain:
        np.testing.assert_array_equal(flagged[k], plain[k])


def test_layout_mismatch_of_the_index_cache():
    args = engine_args(COH_N, COH_D, [550.0], [0.0])
    args["n_stack_cache"] = args["n_stack_cache"][:-2].copy()
    with pytest.raises(ValueError, match="^n_stack_cache layout mismatch$"):
        sm.needle_engine(**args, needle_n_per_wav=np.array([1.38 + 0j]), z_grid=np.array([1.0]),
                         requested=sm.NREQ_P)


BINDING_ERRORS = [
    ("needle-float64", dict(needle_n_per_wav=np.array([1.38, 1.38])), TypeError, "needle_n_per_wav"),
    ("z-list", dict(z_grid=[1.0]), TypeError, "z_grid"),
    ("z-2d", dict(z_grid=np.zeros((1, 1))), TypeError, "z_grid"),
    ("requested-float", dict(requested=1.0), TypeError, "requested"),
    ("requested-negative", dict(requested=-1), OverflowError, None),
    ("requested-too-big", dict(requested=2**64), OverflowError, None),
    ("start-none", dict(start_idx=None), TypeError, "start_idx"),
    ("start-negative", dict(start_idx=-1), OverflowError, None),
    ("channel-none", dict(channel=None), TypeError, "channel"),
    ("calc-s-int", dict(calc_s=1), TypeError, "calc_s"),
    ("shift-none", dict(gain_shift_phi=None), TypeError, "gain_shift_phi"),
    ("flags-int64", dict(incoherent_flags=np.zeros(6, np.int64)), TypeError, "incoherent_flags"),
    ("mask-int", dict(host_mask=np.ones(6, np.int32)), TypeError, "host_mask"),
    ("targets-strided", dict(targets_r=np.zeros(4)[::2]), TypeError, "targets_r"),
    ("z-strided", dict(z_grid=np.zeros(4)[::2]), TypeError, "z_grid"),
    ("weights-misaligned", dict(weights_t=np.frombuffer(bytearray(9), np.float64, 1, 1)), TypeError, "weights_t"),
    ("unexpected-keyword", dict(bogus=1), TypeError, None),
]


@pytest.mark.parametrize("kwargs,exc,names", [c[1:] for c in BINDING_ERRORS], ids=[c[0] for c in BINDING_ERRORS])
def test_argument_errors(kwargs, exc, names):
    with pytest.raises(exc) as info:
        _grad(**kwargs)
    assert type(info.value) is exc
    if names:
        assert names in str(info.value)


def test_conversion_errors_come_before_contiguity_errors():
    with pytest.raises(TypeError, match="calc_p"):
        _grad(z_grid=np.zeros(4)[::2], calc_p="no")
    with pytest.raises(TypeError, match="z_grid"):  # z_grid is copied before targets_r
        _grad(z_grid=np.zeros(4)[::2], targets_r=np.zeros(4)[::2])


def test_end_idx_none_equals_omitted_and_fortran_order_accepted():
    a = _grad(end_idx=None)
    b = _grad()
    np.testing.assert_array_equal(a["P_s"], b["P_s"])
    c = _grad(z_grid=np.asfortranarray(np.array([10.0])))
    np.testing.assert_array_equal(c["P_s"], b["P_s"])


def test_needle_engine_argument_errors():
    args = engine_args(COH_N, COH_D, [550.0], [0.0])
    rest = dict(needle_n_per_wav=np.array([1.38 + 0j]), z_grid=np.array([1.0]), requested=sm.NREQ_P)
    with pytest.raises(OverflowError):
        sm.needle_engine(**{**args, "n_layers": 2**31}, **rest)
    with pytest.raises(TypeError, match="rough_types"):
        sm.needle_engine(**{**args, "rough_types": np.zeros(6, np.int64)}, **rest)
    with pytest.raises(TypeError):
        sm.needle_engine(*args.values())
    with pytest.raises(ValueError, match=r"^need at least 2 layers \(ambient \+ substrate\), got n_layers = -1$"):
        sm.needle_engine(**{**args, "n_layers": -1}, **rest)
    assert "gain_shift_phi" not in sm.needle_engine.__doc__
    assert sm.needle_engine.__doc__.startswith("needle_engine(wavls")
    assert "needle_engine" in sm.__all__


# ---------------------------------------------------------------------------
# Against Solver.solve: roughness and the incoherent cascade
# ---------------------------------------------------------------------------

ROUGH_N = np.array([1.0, 2.1 + 0.002j, 1.46, 2.3, 1.38, 1.52 + 1e-7j, 1.46, 1.0], complex)
ROUGH_D = np.array([0.0, 70.0, 110.0, 55.0, 90.0, 2.0e5, 80.0, 0.0])
ROUGH_TYPES = np.array([0, 1, 2, 3, 4, 5, 4, 1], np.int32)
ROUGH_VALS = np.array([0.0, 1.2, 0.8, 2.0, 1.5, 0.6, 1.1, 0.9])


@pytest.mark.parametrize("flags", [np.zeros(8, np.int32), np.array([0, 0, 0, 0, 0, 1, 0, 0], np.int32)],
                         ids=["coherent", "thick-glass"])
def test_host_index_needle_is_the_thickness_derivative_of_solve_with_roughness(flags):
    # A needle of the host's own index thickens its host: P of a target of 0
    # and weight 1 is X dX/dd, with X from Solver.solve differentiated in d.
    wls, angles = np.array([480.0, 560.0]), np.array([0.0, 35.0])
    kw = dict(incoherent_flags=flags, roughness_types=ROUGH_TYPES, roughness_values=ROUGH_VALS)
    hosts = [1, 3, 6] if flags.any() else [1, 3, 4]
    quantities = [("R", "Rs", "Rp", "NREQ_P_MB"), ("T", "Ts", "Tp", "NREQ_P_MB_T")]
    for host in hosts:
        z = np.array([ROUGH_D[1:host].sum() + 0.3 * ROUGH_D[host]])
        solver = Solver(wls, angles, ROUGH_N, len(ROUGH_N), thicknesses=ROUGH_D, **kw)
        mask = sm.NREQ_P_MB | sm.NREQ_P_MB_T
        out = solver.needle_gradient(np.full(2, ROUGH_N[host]), z, mask)

        def solve(dd):
            d = ROUGH_D.copy()
            d[host] += dd
            return Solver(wls, angles, ROUGH_N, len(ROUGH_N), thicknesses=d, **kw).solve(15)

        base = solve(0.0)
        for _, s_key, p_key, bit in quantities:
            name = "Pmb" + bit[len("NREQ_P_MB"):]
            for pol, key in (("s", s_key), ("p", p_key)):
                deriv = richardson(lambda dd: solve(dd)[key]).reshape(-1)
                expected = base[key].reshape(-1) * deriv
                np.testing.assert_allclose(out[f"{name}_{pol}"][:, 0], expected, rtol=0, atol=1e-9,
                                           err_msg=f"{name}_{pol} host {host}")
        if not flags.any():
            coherent = solver.needle_gradient(np.full(2, ROUGH_N[host]), z, sm.NREQ_P | sm.NREQ_P_T)
            np.testing.assert_allclose(coherent["P_s"], out["Pmb_s"], rtol=1e-12, atol=1e-15)
            np.testing.assert_allclose(coherent["P_T_p"], out["Pmb_T_p"], rtol=1e-12, atol=1e-15)


# A lossy ambient at oblique incidence (its cosine once came from s (1/n_0),
# whose rounding noise flipped the incident wave at scattered angles) and
# grazing incidence (sqrt(1 - sin^2) cancels there). The film's own index as
# needle thickens it: P_T of target 0 and weight 1 is T dT/dd, P is R dR/dd.
# At grazing incidence R is within 1e-7 of 1, too close for a finite
# difference of R; T (of order cos theta) carries the cosine there.
AMBIENT_CASES = [
    ("lossy-ambient", [1.33 + 0.02j, 1.7 + 0.05j, 1.46 + 0.03j, 1.52 + 0.4j], np.arange(3.0, 89.0, 5.0), "RT", 1e-9),
    ("grazing", [1.0 + 0j, 2.1 + 0.01j, 1.46, 1.52], np.array([89.9999, 89.999999]), "T", 1e-30),
]


@pytest.mark.parametrize("flags", [np.zeros(4, np.int32), np.array([0, 0, 2, 0], np.int32)],
                         ids=["coherent", "multiblock"])
@pytest.mark.parametrize("ns, angles, keys, atol", [c[1:] for c in AMBIENT_CASES], ids=[c[0] for c in AMBIENT_CASES])
def test_needle_gradient_takes_the_incident_cosine_of_the_solver(ns, angles, keys, atol, flags):
    ns, ds, wls = np.array(ns, complex), np.array([0.0, 85.0, 120.0, 0.0]), np.array([520.0, 640.0])
    multiblock = bool(flags.any())
    bits = (sm.NREQ_P_MB, sm.NREQ_P_MB_T) if multiblock else (sm.NREQ_P, sm.NREQ_P_T)
    names = ("Pmb", "Pmb_T") if multiblock else ("P", "P_T")
    z = np.array([0.4 * ds[1]])
    out = Solver(wls, angles, ns, 4, thicknesses=ds, incoherent_flags=flags).needle_gradient(
        np.full(2, ns[1]), z, bits[0] | bits[1])

    def solve(dd):
        d = ds.copy()
        d[1] += dd
        return Solver(wls, angles, ns, 4, thicknesses=d, incoherent_flags=flags).solve(15)

    base = solve(0.0)
    for name, key in zip(names, "RT"):
        for pol in "sp" if key in keys else "":
            x = key + pol
            expected = base[x].reshape(-1) * richardson(lambda dd: solve(dd)[x]).reshape(-1)
            np.testing.assert_allclose(out[f"{name}_{pol}"][:, 0], expected, rtol=1e-6, atol=atol,
                                       err_msg=f"{name}_{pol}")
    if not multiblock:
        # Given only sines, the engine still keeps a lossy ambient's cosine real
        # (and near grazing incidence takes it from the sine).
        engine = sm.needle_engine(**engine_args(ns, ds, wls, angles), needle_n_per_wav=np.full(2, ns[1]), z_grid=z,
                                  requested=bits[1])
        if ns[0].imag != 0.0:
            np.testing.assert_allclose(engine["P_T_s"], out["P_T_s"], rtol=1e-9)


def test_concurrent_calls_on_one_solver_agree():
    import threading

    solver = make_solver(COH_N, COH_D, np.linspace(450.0, 700.0, 40), [0.0, 30.0])
    needle = np.full(40, 1.38 + 0j)
    z = np.linspace(0.0, 355.0, 30)
    results = [None] * 4

    def run(i):
        results[i] = solver.needle_gradient(needle, z, sm.NREQ_P | sm.NREQ_DGD)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results[1:]:
        for k in results[0]:
            np.testing.assert_array_equal(r[k], results[0][k])
