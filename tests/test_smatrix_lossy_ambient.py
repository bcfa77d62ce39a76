"""Stacks behind an absorbing ambient.

An absorbing ambient makes the invariant s = n0 sin(theta0) complex, and the
exit medium then has two candidate waves, q = +-sqrt(n^2 - s^2). The physical
one leaves the stack: it carries power away (Re q >= 0) where Re(q^2) >= 0
and decays away (Im q >= 0) otherwise. The oracle here is an Abeles
characteristic-matrix computation (H. A. Macleod, "Thin-Film Optical
Filters", ch. 2, written for the exp(-i omega t) convention) with the ambient's
cosine taken from the real angle and that outgoing root in the exit medium;
PyMoosh (an independent scattering-matrix code) checks the oracle wherever its
principal root is the outgoing one. Transmittances follow the engine's flux
convention T = |t|^2 Re(eta_exit) / Re(eta_0) with tangential-field amplitudes
(no power where Re(eta) vanishes); no energy balance is asserted, since with
an absorbing ambient R + T = 1 does not hold for this normalisation.
"""

import cmath
import math
import warnings

import numpy as np
import pytest

from orvenna import _orvenna

sm = _orvenna._smatrix
st = _orvenna._structure
RT = sm.solver_rt_request("u")
LAM = 600.0
NO_POWER = 1e-15


def outgoing_q(n, s):
    """q = sqrt(n^2 - s^2) of the wave leaving the stack through a medium of index n."""
    q2 = complex(n) ** 2 - complex(s) ** 2
    q = cmath.sqrt(q2)
    if q2.real >= 0.0:
        return q if q.real >= 0.0 else -q
    return q if q.imag >= 0.0 else -q


def eta(n, q, pol):
    """Tilted admittance from q = n cos(theta): q for s, n^2 / q for p."""
    return q if pol == "s" else complex(n) ** 2 / q


def layer_matrix(n, d, s, pol, lam=LAM):
    """Characteristic matrix of one film; even in q, so either root serves."""
    q = cmath.sqrt(complex(n) ** 2 - complex(s) ** 2)
    e, delta = eta(n, q, pol), 2 * math.pi / lam * q * d
    return np.array([[cmath.cos(delta), -1j * cmath.sin(delta) / e], [-1j * e * cmath.sin(delta), cmath.cos(delta)]])


def oracle(ns, ds, theta_deg, pol, lam=LAM):
    """r, t, R, T of a stack lit from row 0 at the real angle theta_deg."""
    th = math.radians(theta_deg)
    s = ns[0] * math.sin(th)
    m = np.eye(2, dtype=complex)
    for n, d in zip(ns[1:-1], ds[1:-1]):
        m = m @ layer_matrix(n, d, s, pol, lam)
    e0 = eta(ns[0], ns[0] * math.cos(th), pol)
    en = eta(ns[-1], outgoing_q(ns[-1], s), pol)
    b, c = m[0, 0] + m[0, 1] * en, m[1, 0] + m[1, 1] * en
    r, t = (e0 * b - c) / (e0 * b + c), 2 * e0 / (e0 * b + c)
    power = en.real if en.real > NO_POWER else 0.0
    return r, t, abs(r) ** 2, abs(t) ** 2 * power / e0.real


def oracle_field(ns, ds, theta_deg, pol, points, lam=LAM):
    """|E_t(z)| sampled through the films, peak 1, as `field_profile` samples it."""
    th = math.radians(theta_deg)
    s = ns[0] * math.sin(th)
    r, *_ = oracle(ns, ds, theta_deg, pol, lam)
    e0 = eta(ns[0], ns[0] * math.cos(th), pol)
    v = np.array([1 + r, e0 * (1 - r)])  # tangential E and H at the top of the first film
    out = []
    for n, d in zip(ns[1:-1], ds[1:-1]):
        for i in range(points + 1):
            z = d * i / points
            # The inverse of the matrix over depth z carries (E, H) down.
            m = layer_matrix(n, -z, s, pol, lam)
            out.append(abs((m @ v)[0]))
        v = np.linalg.inv(layer_matrix(n, d, s, pol, lam)) @ v
    out = np.array(out)
    return out / out.max()


def moosh(ns, ds, theta_deg, pol):
    """PyMoosh's r, t, R of the same stack (TE: s, TM: p)."""
    pm = pytest.importorskip("PyMoosh")
    structure = pm.Structure([complex(n) ** 2 for n in ns], list(range(len(ns))), list(ds), verbose=False)
    r, t, big_r, _ = pm.coefficient(structure, LAM, math.radians(theta_deg), 0 if pol == "s" else 1)
    return r, t, big_r


AMBIENTS = {"weak-loss": 1.5 + 0.001j, "strong-loss": 2.0 + 0.3j, "water-like": 1.33 + 0.05j}
# A lossless, a weakly lossy and a metal-like exit, and a low-index one that is
# propagating at small angles and evanescent beyond its critical angle.
EXITS = {"lossless": 1.52 + 0j, "weakly-lossy": 1.5 + 1e-6j, "metal": 0.15 + 3.2j, "low-index": 1.0 + 0j}
ANGLES = np.array([0.0, 1e-6, 1.0, 30.0, 60.0, 75.0])
FILMS = ([2.1 + 0.005j, 1.46 + 0j], [110.0, 85.0])


def film_stack(n0, n_exit):
    ns = np.array([n0, *FILMS[0], n_exit], complex)
    ds = np.array([0.0, *FILMS[1], 0.0])
    return ns, ds


CASES = [pytest.param(a, e, id=f"{ka}-{ke}") for ka, a in AMBIENTS.items() for ke, e in EXITS.items()]


@pytest.mark.parametrize("n0, n_exit", CASES)
def test_lossy_ambient_reflectance_and_transmittance_match_the_oracle(n0, n_exit):
    ns, ds = film_stack(n0, n_exit)
    wl = np.array([LAM, 750.0])  # twelve points: the batched passes
    r = sm.Solver(wl, ANGLES, ns, len(ns), thicknesses=ds).solve(RT)
    for k, lam in enumerate(wl):
        for pol in "sp":
            want = np.array([oracle(ns, ds, a, pol, lam)[2:] for a in ANGLES])
            msg = f"{pol} at {lam} nm"
            np.testing.assert_allclose(r[f"R{pol}"][:, k], want[:, 0], rtol=1e-9, atol=1e-15, err_msg="R" + msg)
            np.testing.assert_allclose(r[f"T{pol}"][:, k], want[:, 1], rtol=1e-9, atol=1e-15, err_msg="T" + msg)


def test_batched_points_behind_a_lossy_ambient_give_the_one_point_bits():
    """Repeated materials share their admittances across a batch; the media bounding
    each block (the exit, and the incoherent slab on both of its sides) take roots
    of their own, which must not leak into the shared ones."""
    h, l = 2.1 + 0.005j, 1.46 + 0j
    ns = np.array([1.5 + 0.01j, h, l, h, l, h, l, 1.52 + 0j])
    ds = np.array([0.0, 70.0, 95.0, 70.0, 1e5, 70.0, 95.0, 0.0])
    flags = np.array([0, 0, 0, 0, 1, 0, 0, 0], np.int32)
    wl, ang = np.array([500.0, 600.0, 700.0]), np.array([0.0, 20.0, 45.0, 70.0])
    mask = ((1 << 49) - 1) & ~(0xF << 37)  # dispersion depends on the neighbouring wavelengths
    whole = sm.Solver(wl, ang, ns, len(ns), thicknesses=ds, incoherent_flags=flags, coherence_mode=1).solve(mask)
    for i, a in enumerate(ang):
        for k, lam in enumerate(wl):
            one = sm.Solver(wl[k:k + 1], ang[i:i + 1], ns, len(ns), thicknesses=ds, incoherent_flags=flags,
                            coherence_mode=1).solve(mask)
            assert list(one) == list(whole)
            for key in one:
                assert whole[key][i, k].tobytes() == one[key][0, 0].tobytes(), (key, a, lam)


@pytest.mark.parametrize("n0, n_exit", CASES)
def test_oracle_agrees_with_pymoosh_where_its_root_is_the_outgoing_one(n0, n_exit):
    ns, ds = film_stack(n0, n_exit)
    checked = 0
    for a in ANGLES:
        s = n0 * math.sin(math.radians(a))
        if cmath.sqrt(complex(n_exit) ** 2 - s**2) != outgoing_q(n_exit, s):
            continue  # PyMoosh keeps the principal root, a growing wave here
        checked += 1
        for pol in "sp":
            r_o, t_o, big_r, big_t = oracle(ns, ds, a, pol)
            r_m, t_m, big_r_m = moosh(ns, ds, a, pol)
            assert big_r == pytest.approx(big_r_m, rel=1e-9, abs=1e-15)
            if pol == "s":  # TE amplitudes are the tangential electric field, as here
                assert abs(t_o) == pytest.approx(abs(t_m), rel=1e-9, abs=1e-15)
    assert checked > 0


# ---- the reported examples ----

def test_weakly_lossy_exit_behind_lossy_ambient_is_not_a_mirror():
    r = sm.Solver(np.array([600.0]), np.array([0, 1e-6, 1, 30.0]), np.array([1.5 + 0.001j, 1.5 + 1e-6j]), 2).solve(RT)
    # PyMoosh: 1.10889e-7, 1.10889e-7, 1.10957e-7, 1.97136e-7.
    np.testing.assert_allclose(r["Rs"][:, 0], [1.10889e-7, 1.10889e-7, 1.10957e-7, 1.97136e-7], rtol=1e-5)
    assert np.all(r["Ts"] > 0.99)


def test_reflectance_is_continuous_in_the_angle_behind_a_lossy_ambient():
    r = sm.Solver(np.array([600.0]), np.array([0, 1e-6, 1, 3.0]), np.array([2 + 0.3j, 1.5]), 2).solve(RT)
    # PyMoosh: 0.0275527 at 0 and 1e-6 degrees, 0.0275751 at 1 degree.
    np.testing.assert_allclose(r["Rs"][:3, 0], [0.0275527, 0.0275527, 0.0275751], rtol=1e-5)
    assert r["Rs"][1, 0] == pytest.approx(r["Rs"][0, 0], rel=1e-12)
    assert r["Rs"][3, 0] < 0.03


def test_stack_function_takes_the_ambient_from_the_invariant_as_the_solver_does():
    n = np.array([1.33 + 1e-9j, 1.52 + 0.4j])
    s = complex((1.33 + 1e-9j) * np.sin(np.deg2rad(1.0)))
    res = sm.solve_coherent_block_fields(0, 1, n, np.zeros(2), np.zeros(2), np.zeros(2, np.int32), 600.0, s, 0)
    solved = sm.Solver(np.array([600.0]), np.array([1.0]), n, 2).solve(RT)
    assert res[4] == pytest.approx(0.023688, rel=2e-5)  # PyMoosh
    assert res[4] == pytest.approx(solved["Rs"][0, 0], rel=1e-12)
    assert res[6] == pytest.approx(solved["Ts"][0, 0], rel=1e-12)


# ---- every entry point that takes an ambient ----

ENTRY_ANGLES = np.array([0.0, 1e-6, 20.0, 50.0])
ENTRY_STACK = film_stack(1.5 + 0.01j, 1.52 + 0j)


def flat_cache(ns, n_wavs=1):
    return np.column_stack([np.tile(ns.real, n_wavs), np.tile(ns.imag, n_wavs)]).ravel()


def oracle_table(ns, ds, angles, pol, k=2):
    return np.array([oracle(ns, ds, a, pol)[k] for a in angles])


def test_core_engine_behind_a_lossy_ambient_matches_the_oracle():
    ns, ds = ENTRY_STACK
    zeros = np.zeros(len(ns), np.int32)
    r = sm.core_engine(np.array([LAM]), np.sin(np.radians(ENTRY_ANGLES)), len(ns), flat_cache(ns), ds, zeros,
                       zeros, np.zeros(len(ns)), 0, RT)
    for pol in "sp":
        np.testing.assert_allclose(r[f"R{pol}"][:, 0], oracle_table(ns, ds, ENTRY_ANGLES, pol), rtol=1e-9)
        np.testing.assert_allclose(r[f"T{pol}"][:, 0], oracle_table(ns, ds, ENTRY_ANGLES, pol, 3), rtol=1e-9)


def test_structure_road_behind_a_lossy_ambient_matches_the_oracle():
    ns, ds = ENTRY_STACK
    materials = {f"m{i}": {"model": "Konstant", "params": {"n": n.real, "k": n.imag}} for i, n in enumerate(ns)}
    wl = np.array([LAM])
    layers = [st.Layer(float(d), f"m{i}", layer_type=0 if i == 0 else 2 if i == len(ns) - 1 else 1)
              for i, d in enumerate(ds)]
    structure = st.Structure(layers, {}, st.SpecProvider(materials, wl))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # an absorbing ambient may be worth a warning; not the point here
        sa = structure.solver_inputs()
    r, _ = st.solve_arrays_fn(sa, wl, ENTRY_ANGLES, RT)
    for pol in "sp":
        np.testing.assert_allclose(r[f"R{pol}"][:, 0], oracle_table(ns, ds, ENTRY_ANGLES, pol), rtol=1e-9)


@pytest.mark.parametrize("pol", ["s", "p"])
def test_stack_function_behind_a_lossy_ambient_matches_the_oracle(pol):
    ns, ds = ENTRY_STACK
    last = len(ns) - 1
    for a in ENTRY_ANGLES:
        s = complex(ns[0] * np.sin(np.radians(a)))
        res = sm.solve_coherent_block_fields(0, last, ns, ds, np.zeros(len(ns)), np.zeros(len(ns), np.int32), LAM,
                                             s, 0 if pol == "s" else 1)
        _, _, big_r, big_t = oracle(ns, ds, a, pol)
        assert res[4] == pytest.approx(big_r, rel=1e-9)
        assert res[6] == pytest.approx(big_t, rel=1e-9)


@pytest.mark.parametrize("pol", ["s", "p"])
@pytest.mark.parametrize("angle", [1e-6, 20.0, 50.0])
def test_field_profile_behind_a_lossy_ambient_matches_the_oracle(angle, pol):
    ns, ds = ENTRY_STACK
    s = complex(ns[0] * np.sin(np.radians(angle)))
    _, field, *_ = sm.field_profile(ns, ds, np.zeros(len(ns), np.int32), np.zeros(len(ns)), LAM, s,
                                    0 if pol == "s" else 1, 8)
    np.testing.assert_allclose(field, oracle_field(ns, ds, angle, pol, 8), rtol=1e-9, atol=1e-12)


# ---- needle derivatives ----

NEEDLE_N = 1.8 + 0j
NEEDLE_DEPTHS = np.array([30.0, 95.0, 150.0])  # two in the first film, one in the second


def needle_r(ns, ds, z, delta, angle, pol):
    """The oracle's R with a needle of thickness delta inserted at depth z of the films."""
    top = 0.0
    for j in range(1, len(ns) - 1):
        if z < top + ds[j] or j == len(ns) - 2:
            local = z - top
            ns2 = np.concatenate([ns[:j], [ns[j], NEEDLE_N, ns[j]], ns[j + 1:]])
            ds2 = np.concatenate([ds[:j], [local, delta, ds[j] - local], ds[j + 1:]])
            return oracle(ns2, ds2, angle, pol)[2]
        top += ds[j]
    raise AssertionError("depth outside the films")


def needle_fd(ns, ds, angle, pol, h=1e-3):
    """dR/d(delta) at delta = 0 by the second-order one-sided difference (a needle cannot be thinner than 0)."""
    out = []
    for z in NEEDLE_DEPTHS:
        r0, r1, r2 = (needle_r(ns, ds, z, k * h, angle, pol) for k in range(3))
        out.append((-3 * r0 + 4 * r1 - r2) / (2 * h))
    return np.array(out)


NEEDLE_ANGLES = np.array([0.0, 25.0, 55.0])
NEEDLE_STACKS = {
    "lossless-exit": film_stack(1.5 + 0.01j, 1.52 + 0j),
    "strong-loss-ambient": film_stack(2.0 + 0.3j, 1.5 + 0j),
}


def check_needle(res, ns, ds, pol):
    # With target R - 1 and weight 1, P = 2 (R - target) Re(conj(r) r') is dR/d(delta).
    for i, a in enumerate(NEEDLE_ANGLES):
        np.testing.assert_allclose(res[f"P_{pol}"][i], needle_fd(ns, ds, a, pol), rtol=1e-6, atol=1e-9,
                                   err_msg=f"angle {a}")


@pytest.mark.parametrize("pol", ["s", "p"])
@pytest.mark.parametrize("name", NEEDLE_STACKS)
def test_needle_gradient_behind_a_lossy_ambient_is_the_derivative_of_r(name, pol):
    ns, ds = NEEDLE_STACKS[name]
    targets = np.array([oracle(ns, ds, a, pol)[2] - 1.0 for a in NEEDLE_ANGLES])
    solver = sm.Solver(np.array([LAM]), NEEDLE_ANGLES, ns, len(ns), thicknesses=ds)
    res = solver.needle_gradient(np.array([NEEDLE_N]), NEEDLE_DEPTHS, sm.NREQ_P, targets_r=targets,
                                 calc_s=pol == "s", calc_p=pol == "p")
    check_needle(res, ns, ds, pol)


@pytest.mark.parametrize("pol", ["s", "p"])
def test_needle_engine_behind_a_lossy_ambient_is_the_derivative_of_r(pol):
    ns, ds = NEEDLE_STACKS["strong-loss-ambient"]
    targets = np.array([oracle(ns, ds, a, pol)[2] - 1.0 for a in NEEDLE_ANGLES])
    zeros = np.zeros(len(ns), np.int32)
    res = sm.needle_engine(np.array([LAM]), np.sin(np.radians(NEEDLE_ANGLES)), len(ns), flat_cache(ns), ds, zeros,
                           np.zeros(len(ns)), np.array([NEEDLE_N]), NEEDLE_DEPTHS, sm.NREQ_P, targets_r=targets,
                           calc_s=pol == "s", calc_p=pol == "p")
    check_needle(res, ns, ds, pol)


def test_multiblock_needle_behind_a_lossy_ambient_is_the_derivative_of_the_cascade():
    """A lossy ambient, one film, an incoherent slab, one film, the substrate: the
    multiblock needle function against central differences of the solved R over
    the host film's thickness (a needle of the host's own index), with the solved
    R checked against the intensity cascade of the oracle's blocks."""
    n0, film1, slab, film2, sub = 1.5 + 0.01j, 2.1 + 0.005j, 1.46 + 0j, 1.9 + 0j, 1.52 + 0j
    ns = np.array([n0, film1, slab, film2, sub])
    ds = np.array([0.0, 110.0, 2.0e5, 90.0, 0.0])
    flags = np.array([0, 0, 1, 0, 0], np.int32)
    angles = np.array([0.0, 35.0])
    wl = np.array([LAM])

    def solved_rs(d1):
        d = ds.copy()
        d[1] = d1
        return sm.Solver(wl, angles, ns, len(ns), thicknesses=d, incoherent_flags=flags).solve(RT)["Rs"][:, 0]

    # The cascade of the two blocks: front block (ambient | film1 | slab) and
    # back block (slab | film2 | substrate), the slab lossless (Q = 1).
    for i, a in enumerate(angles):
        s = n0 * math.sin(math.radians(a))
        front = oracle(np.array([n0, film1, slab]), np.array([0.0, 110.0, 0.0]), a, "s")
        back_from_slab = oracle_complex_angle([slab, film2, sub], [0.0, 90.0, 0.0], s)
        rb_front = oracle_complex_angle([slab, film1, n0], [0.0, 110.0, 0.0], s)
        tb_front = rb_front[3]
        r_total = front[2] + front[3] * tb_front * back_from_slab[2] / (1 - rb_front[2] * back_from_slab[2])
        assert solved_rs(110.0)[i] == pytest.approx(r_total, rel=1e-9), f"angle {a}"

    targets = solved_rs(110.0) - 1.0
    res = sm.Solver(wl, angles, ns, len(ns), thicknesses=ds, incoherent_flags=flags).needle_gradient(
        np.array([film1]), np.array([0.0]), sm.NREQ_P_MB, targets_r=targets, calc_p=False)
    h = 1e-3
    fd = (solved_rs(110.0 + h) - solved_rs(110.0 - h)) / (2 * h)
    np.testing.assert_allclose(res["Pmb_s"][:, 0], fd, rtol=1e-6, atol=1e-10)


def oracle_complex_angle(ns, ds, s, pol="s"):
    """r, t, R, T of a stack entered from row 0 with the invariant s: the entrance
    takes the wave travelling into the stack and the exit the outgoing one."""
    m = np.eye(2, dtype=complex)
    for n, d in zip(ns[1:-1], ds[1:-1]):
        m = m @ layer_matrix(n, d, s, pol)
    e0 = eta(ns[0], outgoing_q(ns[0], s), pol)
    en = eta(ns[-1], outgoing_q(ns[-1], s), pol)
    b, c = m[0, 0] + m[0, 1] * en, m[1, 0] + m[1, 1] * en
    r, t = (e0 * b - c) / (e0 * b + c), 2 * e0 / (e0 * b + c)
    e_in = e0.real if e0.real > NO_POWER else 0.0
    e_out = en.real if en.real > NO_POWER else 0.0
    return r, t, abs(r) ** 2, abs(t) ** 2 * e_out / e_in if e_in else 0.0


# ---- the incoherent cascade where its series has no sum ----
#
# Between two coherent blocks the multiple reflections sum (Rb R)^k, with Rb
# the back reflectance of the stack in front and R the reflectance of the
# block behind. Against an absorbing medium |r|^2 is no energy ratio and the
# product can exceed 1; where power from the ambient reaches that junction
# the series then has no sum and the powers are NaN. Against an evanescent
# wave (a row beyond its critical angle) the product exceeds 1 as well, but
# the stack in front transmits nothing into it: no power, no series.

def oracle_cascade_junctions(ns, ds, flags, angle, pol):
    """(1 - Rb R, Tf) at every junction of the intensity cascade, from the oracle's block
    powers: the denominator of its series and the power that reaches it from the ambient."""
    s = ns[0] * math.sin(math.radians(angle))
    ends = [i for i in range(1, len(ns) - 1) if flags[i]] + [len(ns) - 1]
    start, rb, tf, junctions = 0, 0.0, 1.0, []
    for e in ends:
        rows, thick = list(ns[start:e + 1]), [0.0, *ds[start + 1:e], 0.0]
        _, _, r_blk, tf_blk = oracle_complex_angle(rows, thick, s, pol)
        _, _, rb_blk, tb_blk = oracle_complex_angle(rows[::-1], thick[::-1], s, pol)
        den = 1.0 - rb * r_blk
        junctions.append((den, tf))
        rb = rb_blk + tb_blk * rb * tf_blk / den
        tf = tf * tf_blk / den
        if e < len(ns) - 1 and flags[e] == 1:
            u = 2 * math.pi / LAM * ds[e] * outgoing_q(ns[e], s).imag
            rb *= math.exp(-2.0 * max(0.0, u)) ** 2
            tf *= math.exp(-2.0 * max(0.0, u))
        start = e
    return junctions


# The reported stack: a lossy ambient, a film and 1 mm of glass before air.
LOSSY_AMBIENT_SLAB = (np.array([1.6 + 0.05j, 1.46, 1.52, 1.0]), np.array([0.0, 100.0, 1e6, 0.0]),
                      np.array([0, 0, 1, 0], np.int32), 70.0)
# A transparent ambient at grazing incidence: an absorbing film splits the
# stack without its loss (flag 2), so the block behind it is lit from an
# absorbing medium.
ABSORBING_SPLIT_ROW = (np.array([1.0, 1.4648 + 0.1701j, 1.7685, 1.6993 + 0.0019j, 2.2744, 1.4324, 0.2 + 3j]),
                       np.array([0.0, 277.0073, 132.6234, 67.9375, 51.3798, 254007.4406, 0.0]),
                       np.array([0, 2, 0, 0, 0, 1, 0], np.int32), 89.0)
# A lossless stack beyond the critical angle (46.24 degrees) of a row that
# splits it without loss: the film behind reflects the evanescent wave with
# |r|^2 > 1, but the ambient's light is totally reflected before it.
EVANESCENT_SPLIT_ROW = (np.array([1.8, 1.3, 2.0, 1.0], complex), np.array([0.0, 5000.0, 300.0, 0.0]),
                        np.array([0, 2, 0, 0], np.int32), 60.0)


@pytest.mark.parametrize("ns, ds, flags, angle, reached", [
    pytest.param(*LOSSY_AMBIENT_SLAB, True, id="lossy-ambient-slab"),
    pytest.param(*ABSORBING_SPLIT_ROW, True, id="absorbing-split-row"),
    pytest.param(*EVANESCENT_SPLIT_ROW, False, id="evanescent-split-row")])
def test_cascade_powers_are_nan_where_the_reflections_between_blocks_have_no_sum(ns, ds, flags, angle, reached):
    junctions = {pol: oracle_cascade_junctions(ns, ds, flags, angle, pol) for pol in "sp"}
    assert any(den < 0 for pol in "sp" for den, _ in junctions[pol])  # a series without a sum in every case
    diverges = {pol: any(den < 0 and tf > 0 for den, tf in junctions[pol]) for pol in "sp"}
    assert any(diverges.values()) == reached
    mask = RT | (1 << 33) | (1 << 34)  # with the cross terms
    for mode in (0, 1):
        r = sm.Solver(np.array([LAM]), np.array([angle]), ns, len(ns), thicknesses=ds, incoherent_flags=flags,
                      coherence_mode=mode).solve(mask)
        for pol in "sp":
            for key in (f"R{pol}", f"T{pol}"):
                assert np.isnan(r[key][0, 0]) == diverges[pol], (mode, key, r[key][0, 0])
            if not reached:  # total internal reflection in front of the junction
                assert r[f"R{pol}"][0, 0] == pytest.approx(1.0, abs=1e-15) and r[f"T{pol}"][0, 0] == 0.0
        # The cross terms pair the two polarisations: undefined with either one's powers, in
        # every mode (mode 1 sums them over the same reflections).
        for key in ("cross_R", "cross_T"):
            assert np.isnan(r[key][0, 0]) == reached, (mode, key)
    whole = sm.Solver(np.array([LAM]), np.array([angle]), ns, len(ns), thicknesses=ds, incoherent_flags=flags,
                      coherence_mode=2).solve(RT)
    assert all(np.isfinite(v).all() for v in whole.values())  # one coherent block: no cascade


ALL_BITS = (1 << 49) - 1


def undefined_with(key):
    """The polarisations whose undefined powers leave the observable `key` undefined: none
    for the front block's amplitudes, their phases and the dispersion of those phases (the
    cascade plays no part in them), one for a polarisation's R, T and A, both for the rest
    (means, ellipsometry, Stokes parameters, cross terms and retardance)."""
    if key.endswith("_c") or key.startswith(("phi_", "GD", "TOD", "FOD")):
        return ""
    if key in ("Rs", "Ts", "A_s"):
        return "s"
    if key in ("Rp", "Tp", "A_p"):
        return "p"
    return "sp"


@pytest.mark.parametrize("mode", [0, 1])
@pytest.mark.parametrize("ns, ds, flags, angles", [
    pytest.param(*LOSSY_AMBIENT_SLAB[:3], [0.0, 70.0], id="lossy-ambient-slab"),
    pytest.param(*ABSORBING_SPLIT_ROW[:3], [0.0, 89.0], id="absorbing-split-row-s-only"),
    pytest.param(np.array([1.0, 2.0 + 0.01j, 1.46, 1.52]), np.array([0.0, 100.0, np.nan, 0.0]),
                 np.array([0, 0, 1, 0], np.int32), [0.0, 40.0], id="slab-of-no-thickness")])
def test_every_observable_formed_from_undefined_powers_is_nan(ns, ds, flags, angles, mode):
    """Every bit of the request mask, asked for alone and all together: where a polarisation's
    powers are NaN, so is everything formed from them (a degree of polarisation of 1 or a
    finite ellipsometric phase there would be a wrong value); the rest keeps its value."""
    wl = np.linspace(590.0, 610.0, 5)
    solver = sm.Solver(wl, np.array(angles), ns, len(ns), thicknesses=ds, incoherent_flags=flags, coherence_mode=mode)
    full = solver.solve(ALL_BITS)
    assert len(full) == 61
    undefined = {pol: np.isnan(full[f"R{pol}"]) for pol in "sp"}
    assert undefined["s"].any()
    for bit in range(49):
        alone = solver.solve(1 << bit)
        assert alone
        for key, v in alone.items():
            want = np.zeros(v.shape, bool)
            for pol in undefined_with(key):
                want |= undefined[pol]
            np.testing.assert_array_equal(np.isnan(v), want, err_msg=f"{key} (bit {bit} alone)")
            np.testing.assert_array_equal(v, full[key], err_msg=key)
    for key, v in full.items():
        want = np.zeros(v.shape, bool)
        for pol in undefined_with(key):
            want |= undefined[pol]
        np.testing.assert_array_equal(np.isnan(v), want, err_msg=key)


@pytest.mark.parametrize("ns, ds, flags, angle, z", [pytest.param(*LOSSY_AMBIENT_SLAB, 50.0, id="lossy-ambient-slab"),
                                                     pytest.param(*EVANESCENT_SPLIT_ROW, 5150.0,
                                                                  id="evanescent-split-row")])
def test_every_road_through_the_cascade_gives_nan_where_it_has_no_sum(ns, ds, flags, angle, z):
    """Normal incidence converges; the oblique angle diverges behind the lossy ambient and is
    totally reflected before the evanescent row, where nothing diverges. Ten points take the
    batched passes, two the one-point passes; the structure's rows take the flag 1, and the
    multiblock needle function differentiates the same cascade (at depth z in a film)."""
    angles = np.array([0.0, angle])
    reached = ns[0].imag > 0
    expected = np.array([False, reached])
    for wl in (np.array([LAM]), np.linspace(500.0, 600.0, 5)):
        roads = {"Solver.solve": sm.Solver(wl, angles, ns, len(ns), thicknesses=ds, incoherent_flags=flags).solve(RT)}
        roads["core_engine"] = sm.core_engine(wl, np.sin(np.radians(angles)), len(ns), flat_cache(ns, len(wl)), ds,
                                              flags, np.zeros(len(ns), np.int32), np.zeros(len(ns)), 0, RT)
        materials = {f"m{i}": {"model": "Konstant", "params": {"n": n.real, "k": n.imag}} for i, n in enumerate(ns)}
        layers = [st.Layer(float(d), f"m{i}", coherent=not flags[i],
                           layer_type=0 if i == 0 else 2 if i == len(ns) - 1 else 1) for i, d in enumerate(ds)]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the absorbing ambient is worth a warning; not the point here
            sa = st.Structure(layers, {}, st.SpecProvider(materials, wl)).solver_inputs()
        roads["solve_arrays_fn"], _ = st.solve_arrays_fn(sa, wl, angles, RT)
        for road, r in roads.items():
            for key in ("Rs", "Rp", "Ts", "Tp"):
                assert r[key].shape == (2, len(wl))
                np.testing.assert_array_equal(np.isnan(r[key]), np.repeat(expected[:, None], len(wl), 1),
                                              err_msg=f"{road} {key}")
            if not reached:
                np.testing.assert_allclose(r["Rs"][1], 1.0, rtol=0, atol=1e-15, err_msg=road)
                assert np.all(r["Ts"][1] == 0.0), road
    res = sm.Solver(np.array([LAM]), angles, ns, len(ns), thicknesses=ds, incoherent_flags=flags).needle_gradient(
        np.array([1.8 + 0j]), np.array([z]), sm.NREQ_P_MB, targets_r=np.zeros(2))
    for key in ("Pmb_s", "Pmb_p"):
        np.testing.assert_array_equal(np.isnan(res[key][:, 0]), expected, err_msg=key)


def test_mirror_against_total_reflection_behind_a_slab_reflects_everything():
    """A lossless quarter-wave mirror deep in its stop band, 1 mm of glass and air
    beyond its critical angle: no power leaves, so R = 1 (energy conservation), though
    the mirror's back reflectance times the total reflection rounds above 1."""
    n0, angle, pairs = 1.6, 60.0, 20
    s = n0 * math.sin(math.radians(angle))
    ns = np.array([n0, *[2.3, 1.46] * pairs, 1.52, 1.0], complex)
    ds = np.array([0.0, *[LAM / (4 * math.sqrt(n ** 2 - s ** 2)) for n in [2.3, 1.46] * pairs], 1e6, 0.0])
    flags = np.zeros(len(ns), np.int32)
    flags[-2] = 1
    wl = np.linspace(560.0, 640.0, 41)
    r = sm.Solver(wl, np.array([55.0, angle, 65.0]), ns, len(ns), thicknesses=ds, incoherent_flags=flags).solve(RT)
    for pol in "sp":
        np.testing.assert_allclose(r[f"R{pol}"], 1.0, rtol=0, atol=1e-12)
        np.testing.assert_allclose(r[f"T{pol}"], 0.0, rtol=0, atol=1e-12)


# ---- opaque films ----
#
# Behind an absorbing ambient the root Im cos >= 0 of a film whose loss tilts
# n^2 less than the ambient's loss tilts s^2 is the wave running back to the
# ambient, and its exp(i k0 q d) grows across the film. A film that its wave
# does not cross (k0 Im(q) d of a few tens already) reflects exactly as the
# film taken as the exit medium, whatever its thickness; that value is checked
# against the textbook Fresnel coefficient of the ambient | film interface
# (real angle in the ambient, the outgoing root in the film).

OPAQUE_N0, OPAQUE_FILM, OPAQUE_EXIT, OPAQUE_LAM = 1.5 + 0.05j, 2.40123 + 0.01j, 1.0 + 0j, 450.0
# Up to about 34 degrees Im(q^2) > 0 in the film: its forward wave decays.
OPAQUE_ANGLES = np.array([0.0, 5.0, 20.0, 26.0])
OPAQUE_WL = np.array([OPAQUE_LAM, 500.0, 600.0])  # twelve points: the batched passes


def opaque_im_q(angle=0.0, lam=OPAQUE_LAM, n0=OPAQUE_N0):
    """k0 Im(q) of the film (per nm) for the wave that decays into it."""
    s = n0 * math.sin(math.radians(angle))
    return 2 * math.pi / lam * abs(cmath.sqrt(OPAQUE_FILM ** 2 - s ** 2).imag)


def fresnel_r(n0, n1, angle, pol):
    """(eta_0 - eta_1) / (eta_0 + eta_1): real angle in the ambient, outgoing root in the film."""
    th = math.radians(angle)
    q1 = outgoing_q(n1, n0 * math.sin(th))
    return (lambda e0, e1: (e0 - e1) / (e0 + e1))(eta(n0, n0 * math.cos(th), pol), eta(n1, q1, pol))


# k0 Im(q) d, the least over the grid: just opaque, either side of the 150 at which a
# run of films changes its root, where R went wrong (~176) and NaN (~355), and
# far beyond. The films: one film; the same film split in two (a run of one
# material, each half below 150, the run above); a thin film of the same
# material in front of the thick one.
OPAQUE_GROWTH = [30.0, 149.0, 151.0, 180.0, 200.0, 356.0, 400.0, 1e3, 1e4, 1e6]
OPAQUE_SPLITS = {"one": [1.0], "halves": [0.5, 0.5], "thin-front": [None, 1.0]}


def opaque_stack(growth, split):
    """The film's thickness gives k0 Im(q) d = growth at the grid point where it is least."""
    d = growth / min(opaque_im_q(a, lam) for a in OPAQUE_ANGLES for lam in OPAQUE_WL)
    films = [50.0 if f is None else f * d for f in OPAQUE_SPLITS[split]]
    ns = np.array([OPAQUE_N0, *[OPAQUE_FILM] * len(films), OPAQUE_EXIT])
    return ns, np.array([0.0, *films, 0.0])


def film_as_exit(wl, angles, mask=RT):
    return sm.Solver(wl, angles, np.array([OPAQUE_N0, OPAQUE_FILM]), 2).solve(mask)


@pytest.mark.parametrize("pol", ["s", "p"])
def test_film_as_exit_is_the_fresnel_reflectance(pol):
    got = film_as_exit(OPAQUE_WL, OPAQUE_ANGLES)[f"R{pol}"]
    want = np.array([[abs(fresnel_r(OPAQUE_N0, OPAQUE_FILM, a, pol)) ** 2] * len(OPAQUE_WL) for a in OPAQUE_ANGLES])
    np.testing.assert_allclose(got, want, rtol=1e-12)
    # The reported values at 450 nm.
    if pol == "s":
        np.testing.assert_allclose(got[1:, 0], [0.0540, 0.0623, 0.0692], atol=5e-5)


@pytest.mark.parametrize("split", OPAQUE_SPLITS)
@pytest.mark.parametrize("growth", OPAQUE_GROWTH, ids=[f"k0Imqd={g:g}" for g in OPAQUE_GROWTH])
def test_opaque_film_reflects_as_the_film_taken_as_exit(growth, split):
    ns, ds = opaque_stack(growth, split)
    want = film_as_exit(OPAQUE_WL, OPAQUE_ANGLES)
    for wl, angles in ((OPAQUE_WL, OPAQUE_ANGLES), (OPAQUE_WL[:1], OPAQUE_ANGLES[2:3])):  # batched, one point
        r = sm.Solver(wl, angles, ns, len(ns), thicknesses=ds).solve(RT)
        rows = slice(2, 3) if len(angles) == 1 else slice(None)
        for pol in "sp":
            np.testing.assert_allclose(r[f"R{pol}"], want[f"R{pol}"][rows, :len(wl)], rtol=1e-12, err_msg=pol)
            assert np.all(r[f"T{pol}"] >= 0.0) and np.all(r[f"T{pol}"] < 1e-24), pol


@pytest.mark.parametrize("growth", [180.0, 1e3, 1e6], ids=["k0Imqd=180", "k0Imqd=1e3", "k0Imqd=1e6"])
def test_opaque_film_reflects_as_the_film_taken_as_exit_at_every_entry_point(growth):
    ns, ds = opaque_stack(growth, "one")
    n = len(ns)
    zeros = np.zeros(n, np.int32)
    want = film_as_exit(OPAQUE_WL, OPAQUE_ANGLES, (1 << 49) - 1)
    # core_engine, and the solve with the film's own incoherent back row in each mode.
    r = sm.core_engine(OPAQUE_WL, np.sin(np.radians(OPAQUE_ANGLES)), n, flat_cache(ns, len(OPAQUE_WL)), ds, zeros,
                       zeros, np.zeros(n), 0, RT)
    for pol in "sp":
        np.testing.assert_allclose(r[f"R{pol}"], want[f"R{pol}"], rtol=1e-12, err_msg=f"core_engine {pol}")
    for mode in (0, 1, 2):
        r = sm.Solver(OPAQUE_WL, OPAQUE_ANGLES, ns, n, thicknesses=ds, coherence_mode=mode).solve((1 << 49) - 1)
        for key in ("Rs", "Rp", "rs_c", "rp_c", "phi_rs", "phi_rp", "Psi_R", "Delta_R"):
            np.testing.assert_allclose(r[key], want[key], rtol=1e-11, atol=1e-13, err_msg=f"mode {mode} {key}")
        assert all(np.isfinite(v).all() for v in r.values()), mode
    # The stack function: the whole block r and its back side stay finite.
    for a in OPAQUE_ANGLES:
        s = complex(OPAQUE_N0 * math.sin(math.radians(a)))
        for pol in (0, 1):
            got = sm.solve_coherent_block_fields(0, n - 1, ns, ds, np.zeros(n), zeros, OPAQUE_LAM, s, pol)
            exit_ = sm.solve_coherent_block_fields(0, 1, ns[:2], ds[:2], np.zeros(2), zeros[:2], OPAQUE_LAM, s, pol)
            assert got[0] == pytest.approx(exit_[0], rel=1e-12, abs=1e-15)
            assert got[4] == pytest.approx(exit_[4], rel=1e-12)
            assert np.all(np.isfinite(np.array(got, complex)))


def opaque_needle_r(z, delta, angle, pol):
    """R with a needle of thickness delta at depth z of the opaque film: the film
    in front of the needle, the needle, and the film as exit medium behind it."""
    ns = np.array([OPAQUE_N0, OPAQUE_FILM, NEEDLE_N, OPAQUE_FILM])
    r = sm.Solver(np.array([OPAQUE_LAM]), np.array([angle]), ns, 4, thicknesses=np.array([0.0, z, delta, 0.0]))
    return r.solve(RT)[f"R{pol}"][0, 0]


@pytest.mark.parametrize("pol", ["s", "p"])
@pytest.mark.parametrize("growth", [180.0, 1e3, 1e6], ids=["k0Imqd=180", "k0Imqd=1e3", "k0Imqd=1e6"])
def test_needle_functions_in_an_opaque_film_are_the_derivatives_of_r(growth, pol):
    ns, ds = opaque_stack(growth, "one")
    angles = OPAQUE_ANGLES[1:]
    depths = np.array([1.0, 40.0, 200.0])  # near the front face: the needle still shows
    targets = film_as_exit(np.array([OPAQUE_LAM]), angles)[f"R{pol}"][:, 0] - 1.0
    h = 1e-3
    fd = np.array([[(-3 * opaque_needle_r(z, 0.0, a, pol) + 4 * opaque_needle_r(z, h, a, pol)
                     - opaque_needle_r(z, 2 * h, a, pol)) / (2 * h) for z in depths] for a in angles])
    kw = dict(targets_r=targets, calc_s=pol == "s", calc_p=pol == "p")
    solver = sm.Solver(np.array([OPAQUE_LAM]), angles, ns, len(ns), thicknesses=ds)
    res = solver.needle_gradient(np.array([NEEDLE_N]), depths, sm.NREQ_P | sm.NREQ_P_MB, **kw)
    zeros = np.zeros(len(ns), np.int32)
    eng = sm.needle_engine(np.array([OPAQUE_LAM]), np.sin(np.radians(angles)), len(ns), flat_cache(ns), ds, zeros,
                           np.zeros(len(ns)), np.array([NEEDLE_N]), depths, sm.NREQ_P, **kw)
    for name, got in (("needle_gradient", res[f"P_{pol}"]), ("multiblock", res[f"Pmb_{pol}"]),
                      ("needle_engine", eng[f"P_{pol}"])):
        np.testing.assert_allclose(got, fd, rtol=1e-6, atol=1e-9, err_msg=name)
    # Half way down (e^-180 of the round trip at least) and at the back face a
    # needle hardly shows in front.
    deep = solver.needle_gradient(np.array([NEEDLE_N]), ds[1] * np.array([0.5, 1.0]), sm.NREQ_P, **kw)
    assert np.all(np.abs(deep[f"P_{pol}"]) < 1e-70)


@pytest.mark.parametrize("pol", [0, 1])
@pytest.mark.parametrize("n0", [OPAQUE_N0, OPAQUE_N0.real], ids=["lossy-ambient", "transparent-ambient"])
def test_field_in_an_opaque_film_decays_as_its_wave(n0, pol):
    ns, ds = opaque_stack(400.0, "one")
    ns[0] = n0
    angle, points = 20.0, 8
    s = complex(n0 * math.sin(math.radians(angle)))
    z, field, *_ = sm.field_profile(ns, ds, np.zeros(3, np.int32), np.zeros(3), OPAQUE_LAM, s, pol, points)
    assert np.all(np.isfinite(field)) and field[0] == 1.0
    # The wave reflected at the back face is down by e^-800 until the last sample.
    want = np.exp(-opaque_im_q(angle, n0=n0) * np.array(z[:points]))
    np.testing.assert_allclose(field[:points], want, rtol=1e-9)


def test_landscape_over_an_opaque_film_is_that_of_its_front_interface():
    """The guided-mode scan solves the block at complex invariants, every row on
    the sheet Im cos >= 0; behind an opaque film r(s) is the Fresnel coefficient
    of the first interface with the wave that decays into the film."""
    ns, ds = opaque_stack(1e3, "one")
    ds[1] = 1e7  # k0 Im(q) d above 1000 over the whole box
    solver = sm.Solver(np.array([OPAQUE_LAM]), np.array([0.0]), ns, 3, thicknesses=ds)
    re_vals, im_vals, values = solver.landscape((0.2, 1.2), (0.0, 0.005), 11, 3, 0)
    want = []
    for y in im_vals:
        for x in re_vals:
            s = complex(x, y)
            c0 = cmath.sqrt(1 - (s / OPAQUE_N0) ** 2)
            c0 = -c0 if c0.imag < 0 else c0
            q1 = cmath.sqrt(OPAQUE_FILM ** 2 - s ** 2)
            q1 = -q1 if q1.imag < 0 else q1
            r = (OPAQUE_N0 * c0 - q1) / (OPAQUE_N0 * c0 + q1)
            want.append(1 / abs(r) ** 2)
    np.testing.assert_allclose(values, want, rtol=1e-9)


@pytest.mark.parametrize("growth", [180.0, 1e6], ids=["k0Imqd=180", "k0Imqd=1e6"])
def test_synthesis_simulation_of_an_opaque_film_is_that_of_the_film_as_substrate(growth):
    """The synthesis drops the ambient's absorption (with a warning); against that
    transparent ambient an opaque film still reflects as the film taken as substrate."""
    wl = OPAQUE_WL
    spec = sm.MeritSpec()
    for name in ("Rs", "Rp"):
        spec.add_target(spec.add_key(20.0, name), wl, np.zeros(wl.size), np.ones(wl.size), "e", "linear", 1.0)
    ctx = sm.SmatrixContext(spec, np.array([20.0]), wl)
    amb = sm.LayerSpec("amb", np.full(wl.size, OPAQUE_N0), 0.0)
    film = sm.LayerSpec("F", np.full(wl.size, OPAQUE_FILM), 0.0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        d = opaque_stack(growth, "one")[1][1]
        stack = sm.DesignStack(amb, sm.LayerSpec("air", np.full(wl.size, OPAQUE_EXIT), 0.0),
                               [sm.LayerSpec("F", np.full(wl.size, OPAQUE_FILM), d)])
        got = np.asarray(spec.residuals(ctx.simulate(stack)))
        want = np.asarray(spec.residuals(ctx.simulate(sm.DesignStack(amb, film, []))))
    np.testing.assert_allclose(got, want, rtol=1e-12)
    for i, pol in enumerate("sp"):
        fresnel = [abs(fresnel_r(OPAQUE_N0.real, OPAQUE_FILM, 20.0, pol)) ** 2] * wl.size
        np.testing.assert_allclose(want[i * wl.size:(i + 1) * wl.size], fresnel, rtol=1e-12)


@pytest.mark.parametrize("pol", ["s", "p"])
def test_needle_functions_beside_and_inside_an_opaque_run_are_the_derivatives_of_r(pol):
    """A thin film, an opaque film given as two halves (one run of one material),
    a thin lossy film and glass: needles in the thin film in front of the run and
    in the run's first half (which a needle splits into a thin part in front of
    it and a thick run behind it) against differences of the solved R."""
    thin, lossy = 1.46 + 0j, 1.9 + 0.002j
    half = 2e6
    ns = np.array([OPAQUE_N0, thin, OPAQUE_FILM, OPAQUE_FILM, lossy, 1.52 + 0j])
    ds = np.array([0.0, 120.0, half, half, 80.0, 0.0])
    angles = np.array([0.0, 15.0, 30.0])
    depths = np.array([10.0, 119.0, 125.0, 300.0])

    def solved_r(z, delta):
        at = 1 if z < ds[1] else 2
        local = z - (0.0 if at == 1 else ds[1])
        n2 = np.concatenate([ns[:at + 1], [NEEDLE_N, ns[at]], ns[at + 1:]])
        d2 = np.concatenate([ds[:at], [local, delta, ds[at] - local], ds[at + 1:]])
        return sm.Solver(np.array([OPAQUE_LAM]), angles, n2, len(n2), thicknesses=d2).solve(RT)[f"R{pol}"][:, 0]

    h = 1e-3
    fd = np.array([(-3 * solved_r(z, 0.0) + 4 * solved_r(z, h) - solved_r(z, 2 * h)) / (2 * h) for z in depths]).T
    solver = sm.Solver(np.array([OPAQUE_LAM]), angles, ns, len(ns), thicknesses=ds)
    targets = solver.solve(RT)[f"R{pol}"][:, 0] - 1.0
    res = solver.needle_gradient(np.array([NEEDLE_N]), depths, sm.NREQ_P, targets_r=targets, calc_s=pol == "s",
                                 calc_p=pol == "p")
    assert np.all(np.isfinite(fd)) and np.all(np.isfinite(res[f"P_{pol}"]))
    np.testing.assert_allclose(res[f"P_{pol}"], fd, rtol=1e-6, atol=1e-9)


# ---- rough films ----
#
# A rough interface a|b multiplies its Fresnel coefficients by factors of the
# normal wave vectors kz = k0 q on its two sides: the front reflection by
# W(2 sigma kz_a), the back reflection by W(2 sigma kz_b), both transmissions
# by W(sigma (kz_a - kz_b)), with W the profile's transform (linear:
# sin(sqrt(3) x) / (sqrt(3) x), step: cos x, exponential: 1 / (1 + x^2/2),
# error function: exp(-x^2/2)); Nevot-Croce takes exp(-2 sigma^2 kz_a kz_b)
# on both reflections and exp(sigma^2 (kz_a - kz_b)^2 / 2) on transmission.
# The factors are not even in the root of a film: which of its two waves is
# the forward one shows in R. With a transparent ambient the forward wave of
# every film decays into it (Im q >= 0); the oracle below keeps that wave
# behind an absorbing ambient too, so a rough film's R does not depend on
# whether its wave would grow across it, and an opaque rough film reflects
# as the film taken as the exit medium with the same roughness. The oracle
# chains the transfer matrices of the rough interfaces (amplitudes of the
# two waves on each side; a form independent of the engine's star products).

ROUGH_CODES = {1: "linear", 2: "step", 3: "exponential", 4: "erf", 5: "nevot-croce"}


def profile_transform(code, x):
    if code == 1:
        u = math.sqrt(3.0) * x
        return 1.0 if u == 0 else cmath.sin(u) / u
    return {2: cmath.cos, 3: lambda v: 1 / (1 + v * v / 2), 4: lambda v: cmath.exp(-v * v / 2)}[code](x)


def roughness_factors(code, sigma, kza, kzb):
    """(front reflection, back reflection, transmission) factors of a rough interface."""
    if code not in ROUGH_CODES:
        return 1.0, 1.0, 1.0
    if code == 5:
        w = cmath.exp(-2 * sigma**2 * kza * kzb)
        return w, w, cmath.exp((sigma * (kza - kzb)) ** 2 / 2)
    return (profile_transform(code, 2 * sigma * kza), profile_transform(code, 2 * sigma * kzb),
            profile_transform(code, sigma * (kza - kzb)))


def decaying_q(n, s):
    """q = n cos(theta) of the wave that decays into a film (Im q >= 0)."""
    q = cmath.sqrt(complex(n) ** 2 - complex(s) ** 2)
    return q if q.imag >= 0 else -q


def sheet_q(n, s):
    """q = n cos(theta) with Im cos(theta) >= 0: the sheet of the guided-mode scan."""
    q = cmath.sqrt(complex(n) ** 2 - complex(s) ** 2)
    return q if (q / n).imag >= 0 else -q


def rough_chain(ns, ds, codes, sigmas, qs, pol, lam):
    """Transfer matrices of the rough interfaces and the films' phases, front to back: the
    amplitudes (forward, backward) in row 0 from those in the last row; and the matrix at
    the top of each film (amplitudes in that film at its top face from those in the last row)."""
    k0 = 2 * math.pi / lam
    m, tops = np.eye(2, dtype=complex), []
    for j in range(len(ns) - 1):
        ea, eb = eta(ns[j], qs[j], pol), eta(ns[j + 1], qs[j + 1], pol)
        r, t_ab, t_ba = (ea - eb) / (ea + eb), 2 * ea / (ea + eb), 2 * eb / (ea + eb)
        wf, wb, wt = roughness_factors(codes[j + 1], sigmas[j + 1], k0 * qs[j], k0 * qs[j + 1])
        rf, rb, tf, tb = wf * r, -wb * r, wt * t_ab, wt * t_ba
        m = m @ (np.array([[1, -rb], [rf, tf * tb - rf * rb]]) / tf)
        if j + 1 < len(ns) - 1:
            tops.append(m)
            delta = k0 * qs[j + 1] * ds[j + 1]
            m = m @ np.diag([cmath.exp(-1j * delta), cmath.exp(1j * delta)])
    return m, tops


def rough_qs(ns, s, q0, film_q=decaying_q, exit_q=outgoing_q):
    return [q0, *[film_q(n, s) for n in ns[1:-1]], exit_q(ns[-1], s)]


def rough_oracle(ns, ds, codes, sigmas, theta_deg, pol, lam):
    """r, t, R, T of a stack with rough interfaces, lit from row 0 at the real angle theta_deg."""
    th = math.radians(theta_deg)
    s = ns[0] * math.sin(th)
    qs = rough_qs(ns, s, ns[0] * math.cos(th))
    m, _ = rough_chain(ns, ds, codes, sigmas, qs, pol, lam)
    r, t = m[1, 0] / m[0, 0], 1 / m[0, 0]
    e0, en = eta(ns[0], qs[0], pol), eta(ns[-1], qs[-1], pol)
    power = en.real if en.real > NO_POWER else 0.0
    return r, t, abs(r) ** 2, abs(t) ** 2 * power / e0.real


def rough_oracle_field(ns, ds, codes, sigmas, s, pol, points, lam):
    """|E_t(z)| through the films for the invariant s, peak 1, as `field_profile` samples it:
    the forward and backward amplitudes at each film's top from the ambient's (1, r)."""
    qs = rough_qs(ns, s, outgoing_q(ns[0], s))
    m, tops = rough_chain(ns, ds, codes, sigmas, qs, pol, lam)
    k0, out = 2 * math.pi / lam, []
    for j, top in enumerate(tops, start=1):
        a, b = np.linalg.solve(top, np.array([1.0, m[1, 0] / m[0, 0]]))
        for i in range(points + 1):
            phase = cmath.exp(1j * k0 * qs[j] * ds[j] * i / points)
            out.append(abs(a * phase + b / phase))
    out = np.array(out)
    return out / out.max()


ROUGH_WL = np.array([450.0, 520.0, 600.0])
ROUGH_ANGLES = np.array([0.0, 5.0, 20.0, 45.0])  # with ROUGH_WL twelve points: the batched passes


def rough_draw(seed, n0):
    """A few films (some weakly lossy, whose root Im cos >= 0 grows behind the absorbing
    ambient), runs of one material among them, and a roughness law on most interfaces."""
    rng = np.random.default_rng(seed)
    materials = [OPAQUE_FILM, 1.46 + 0j, 1.9 + 0.004j, 2.2 + 0.3j]
    films = [materials[i] for i in rng.integers(0, len(materials), int(rng.integers(1, 5)))]
    ns = np.array([n0, *films, [1.0, 1.52 + 0j, 0.2 + 3j][int(rng.integers(0, 3))]], complex)
    ds = np.array([0.0, *rng.uniform(0.0, 400.0, len(films)), 0.0])
    codes = np.where(rng.random(len(ns)) < 0.8, rng.integers(0, 6, len(ns)), 0).astype(np.int32)
    sigmas = rng.uniform(0.5, 4.0, len(ns))
    codes[0] = 0
    return ns, ds, codes, sigmas


def rough_solve(ns, ds, codes, sigmas, wl=ROUGH_WL, angles=ROUGH_ANGLES, mask=RT, **kw):
    return sm.Solver(wl, angles, ns, len(ns), thicknesses=ds, roughness_types=codes, roughness_values=sigmas,
                     **kw).solve(mask)


@pytest.mark.parametrize("n0", [OPAQUE_N0, OPAQUE_N0.real, 1.33 + 0.2j], ids=["lossy", "transparent", "strong-loss"])
def test_rough_films_match_the_transfer_matrix_oracle(n0):
    """Seeded draws of rough stacks: R and T of both polarisations on the batched and the
    one-point passes. With a transparent ambient the engine's root is the oracle's in every
    film, which checks the oracle; behind an absorbing one it checks the root of rough films."""
    for seed in range(40):
        ns, ds, codes, sigmas = rough_draw(seed, n0)
        batched = rough_solve(ns, ds, codes, sigmas)
        for i, a in enumerate(ROUGH_ANGLES):
            for k, lam in enumerate(ROUGH_WL):
                one = rough_solve(ns, ds, codes, sigmas, ROUGH_WL[k:k + 1], ROUGH_ANGLES[i:i + 1]) if i == k else None
                for pol in "sp":
                    _, _, big_r, big_t = rough_oracle(ns, ds, codes, sigmas, a, pol, lam)
                    for got in (batched, one) if one else (batched,):
                        row, col = (0, 0) if got is one else (i, k)
                        msg = f"seed {seed} {pol} at {a} deg, {lam} nm"
                        assert got[f"R{pol}"][row, col] == pytest.approx(big_r, rel=1e-9, abs=1e-15), msg
                        assert got[f"T{pol}"][row, col] == pytest.approx(big_t, rel=1e-9, abs=1e-15), msg


def switch_thickness(angle=5.0, lam=OPAQUE_LAM):
    """The thickness at which the opaque film's wave grows by e^150 at one grid point."""
    return 150.0 / opaque_im_q(angle, lam)


def film_as_exit_rough(code, sigma, wl=OPAQUE_WL, angles=OPAQUE_ANGLES, mask=RT):
    return sm.Solver(wl, angles, np.array([OPAQUE_N0, OPAQUE_FILM]), 2, roughness_types=np.array([0, code], np.int32),
                     roughness_values=np.array([0.0, sigma])).solve(mask)


ROUGH_FACES = {"front": (1, 0), "back": (0, 1), "both": (1, 1)}


def rough_opaque_stack(d, split, code, faces, sigma=3.0):
    """The opaque film of total thickness d given as one film, two halves or behind a thin film
    of its own index, with the roughness law on its front face, its back face or both."""
    films = [50.0 if f is None else f * d for f in OPAQUE_SPLITS[split]]
    ns = np.array([OPAQUE_N0, *[OPAQUE_FILM] * len(films), OPAQUE_EXIT])
    codes, sigmas = np.zeros(len(ns), np.int32), np.zeros(len(ns))
    front, back = ROUGH_FACES[faces]
    codes[1], codes[-1] = code * front, code * back
    sigmas[1], sigmas[-1] = sigma * front, sigma * back
    return ns, np.array([0.0, *films, 0.0]), codes, sigmas


@pytest.mark.parametrize("faces", ROUGH_FACES)
@pytest.mark.parametrize("split", OPAQUE_SPLITS)
@pytest.mark.parametrize("code", ROUGH_CODES, ids=ROUGH_CODES.values())
def test_rough_opaque_film_is_continuous_across_the_root_switch(code, split, faces):
    """The film behind the absorbing ambient from 0.9 to 10 times the thickness at which its
    wave grows by e^150 at 450 nm and 5 degrees (it passes e^-135 already at 0.9): R of the
    one point and of the batched grid does not step at that thickness, and is the film taken
    as the exit medium with its front roughness."""
    d_switch = switch_thickness()
    front_code = code * ROUGH_FACES[faces][0]
    want = film_as_exit_rough(front_code, 3.0)
    for f in (0.9, 0.999, 1.001, 1.1, 10.0):
        ns, ds, codes, sigmas = rough_opaque_stack(f * d_switch, split, code, faces)
        one = rough_solve(ns, ds, codes, sigmas, OPAQUE_WL[:1], OPAQUE_ANGLES[1:2])
        grid = rough_solve(ns, ds, codes, sigmas, OPAQUE_WL, OPAQUE_ANGLES)
        for pol in "sp":
            msg = f"{pol} at {f} of the switch"
            assert one[f"R{pol}"][0, 0] == pytest.approx(want[f"R{pol}"][1, 0], rel=1e-12), msg
            np.testing.assert_allclose(grid[f"R{pol}"], want[f"R{pol}"], rtol=1e-12, err_msg=msg)


@pytest.mark.parametrize("code", ROUGH_CODES, ids=ROUGH_CODES.values())
def test_rough_film_as_exit_is_the_fresnel_reflectance_with_its_front_factor(code):
    """|W_f r|^2 of the ambient | film interface, the outgoing root in the film."""
    got = film_as_exit_rough(code, 3.0)
    for i, a in enumerate(OPAQUE_ANGLES):
        s = OPAQUE_N0 * math.sin(math.radians(a))
        for k, lam in enumerate(OPAQUE_WL):
            k0 = 2 * math.pi / lam
            wf = roughness_factors(code, 3.0, k0 * OPAQUE_N0 * math.cos(math.radians(a)),
                                   k0 * outgoing_q(OPAQUE_FILM, s))[0]
            for pol in "sp":
                want = abs(wf * fresnel_r(OPAQUE_N0, OPAQUE_FILM, a, pol)) ** 2
                assert got[f"R{pol}"][i, k] == pytest.approx(want, rel=1e-11), (pol, a, lam)
    # The reported value: s at 450 nm and 5 degrees behind the linear profile.
    if code == 1:
        assert got["Rs"][1, 0] == pytest.approx(0.053131, abs=5e-7)


@pytest.mark.parametrize("f", [0.999, 1.001], ids=["below-switch", "above-switch"])
def test_rough_opaque_film_reflects_as_the_rough_film_taken_as_exit_at_every_entry_point(f):
    """core_engine, the three coherence modes with every observable of the front block and
    the stack function, either side of the switch."""
    ns, ds, codes, sigmas = rough_opaque_stack(f * switch_thickness(), "one", 4, "both")
    n = len(ns)
    want = film_as_exit_rough(4, 3.0, mask=(1 << 49) - 1)
    r = sm.core_engine(OPAQUE_WL, np.sin(np.radians(OPAQUE_ANGLES)), n, flat_cache(ns, len(OPAQUE_WL)), ds,
                       np.zeros(n, np.int32), codes, sigmas, 0, RT)
    for pol in "sp":
        np.testing.assert_allclose(r[f"R{pol}"], want[f"R{pol}"], rtol=1e-12, err_msg=f"core_engine {pol}")
    for mode in (0, 1, 2):
        r = rough_solve(ns, ds, codes, sigmas, OPAQUE_WL, OPAQUE_ANGLES, (1 << 49) - 1, coherence_mode=mode)
        for key in ("Rs", "Rp", "rs_c", "rp_c", "phi_rs", "phi_rp", "Psi_R", "Delta_R"):
            np.testing.assert_allclose(r[key], want[key], rtol=1e-11, atol=1e-13, err_msg=f"mode {mode} {key}")
    for a in OPAQUE_ANGLES:
        s = complex(OPAQUE_N0 * math.sin(math.radians(a)))
        for pol in (0, 1):
            got = sm.solve_coherent_block_fields(0, n - 1, ns, ds, sigmas, codes, OPAQUE_LAM, s, pol)
            exit_ = sm.solve_coherent_block_fields(0, 1, ns[:2], ds[:2], sigmas[:2], codes[:2], OPAQUE_LAM, s, pol)
            assert got[0] == pytest.approx(exit_[0], rel=1e-12, abs=1e-15)


def rough_needle_r(ns, ds, codes, sigmas, z, delta, angle, pol):
    """The solved R with a needle of thickness delta at depth z of film 1: the film's front
    part keeps its front roughness, the needle's faces are smooth, its back part keeps the
    film's back face."""
    n2 = np.concatenate([ns[:2], [NEEDLE_N, ns[1]], ns[2:]])
    d2 = np.concatenate([ds[:1], [z, delta, ds[1] - z], ds[2:]])
    c2 = np.concatenate([codes[:2], [0, 0], codes[2:]]).astype(np.int32)
    s2 = np.concatenate([sigmas[:2], [0.0, 0.0], sigmas[2:]])
    return rough_solve(n2, d2, c2, s2, np.array([OPAQUE_LAM]), np.array([angle]))[f"R{pol}"][0, 0]


@pytest.mark.parametrize("pol", ["s", "p"])
@pytest.mark.parametrize("d", [300.0, 0.9, 1.1], ids=["thin", "below-switch", "above-switch"])
def test_needle_functions_in_a_rough_film_behind_a_lossy_ambient_are_the_derivatives_of_r(d, pol):
    """Needles in a rough film whose wave would grow across it: the coherent and multiblock
    needle functions and needle_engine against differences of the solved R (the thin film
    against the transfer-matrix oracle too)."""
    d = d if d > 10 else d * switch_thickness()
    ns, ds, codes, sigmas = rough_opaque_stack(d, "one", 3, "both", sigma=2.0)
    angles = OPAQUE_ANGLES[1:]
    depths = np.array([1.0, 40.0, 150.0])
    h = 1e-3
    fd = np.array([[(-3 * rough_needle_r(ns, ds, codes, sigmas, z, 0.0, a, pol)
                     + 4 * rough_needle_r(ns, ds, codes, sigmas, z, h, a, pol)
                     - rough_needle_r(ns, ds, codes, sigmas, z, 2 * h, a, pol)) / (2 * h) for z in depths]
                   for a in angles])
    solved = rough_solve(ns, ds, codes, sigmas, np.array([OPAQUE_LAM]), angles)[f"R{pol}"][:, 0]
    if d < 1e3:
        want = [rough_oracle(ns, ds, codes, sigmas, a, pol, OPAQUE_LAM)[2] for a in angles]
        np.testing.assert_allclose(solved, want, rtol=1e-9)
    kw = dict(targets_r=solved - 1.0, calc_s=pol == "s", calc_p=pol == "p")
    solver = sm.Solver(np.array([OPAQUE_LAM]), angles, ns, len(ns), thicknesses=ds, roughness_types=codes,
                       roughness_values=sigmas)
    res = solver.needle_gradient(np.array([NEEDLE_N]), depths, sm.NREQ_P | sm.NREQ_P_MB, **kw)
    eng = sm.needle_engine(np.array([OPAQUE_LAM]), np.sin(np.radians(angles)), len(ns), flat_cache(ns), ds, codes,
                           sigmas, np.array([NEEDLE_N]), depths, sm.NREQ_P, **kw)
    for name, got in (("needle_gradient", res[f"P_{pol}"]), ("multiblock", res[f"Pmb_{pol}"]),
                      ("needle_engine", eng[f"P_{pol}"])):
        np.testing.assert_allclose(got, fd, rtol=1e-6, atol=1e-9, err_msg=name)


@pytest.mark.parametrize("pol", [0, 1])
@pytest.mark.parametrize("code", ROUGH_CODES, ids=ROUGH_CODES.values())
def test_field_profile_of_rough_films_behind_a_lossy_ambient_matches_the_oracle(code, pol):
    """A film whose wave would grow across it and a lossy film, every interface rough. The
    profile's shape below an interface depends on the roots behind it alone (the interface
    sets the scale), so the film's back face must be rough for its root to show."""
    ns = np.array([OPAQUE_N0, OPAQUE_FILM, 2.2 + 0.3j, 1.52 + 0j])
    ds = np.array([0.0, 180.0, 40.0, 0.0])
    codes = np.array([0, code, code, code], np.int32)
    sigmas = np.array([0.0, 3.0, 1.5, 2.0])
    for angle in (5.0, 30.0):
        s = complex(OPAQUE_N0 * math.sin(math.radians(angle)))
        assert sheet_q(OPAQUE_FILM, s).imag < 0  # the root Im cos >= 0 grows across the film
        _, field, *_ = sm.field_profile(ns, ds, codes, sigmas, OPAQUE_LAM, s, pol, 8)
        want = rough_oracle_field(ns, ds, codes, sigmas, s, "sp"[pol], 8, OPAQUE_LAM)
        np.testing.assert_allclose(field, want, rtol=1e-9, atol=1e-12, err_msg=f"{angle} deg")


def test_negative_sigma_leaves_the_field_profile_of_a_growing_film_smooth():
    """The profile applies roughness only for a positive sigma: a film whose wave would grow
    keeps the root of a film between smooth faces (the profile of the smooth stack, bit for bit)."""
    ns = np.array([1.0, OPAQUE_FILM, 1.47 + 0j, 1.52 + 0j])
    ds = np.array([0.0, 180.0, 140.0, 0.0])
    s = 0.3 + 0.01j
    assert sheet_q(OPAQUE_FILM, s).imag < 0
    for pol in (0, 1):
        rough = sm.field_profile(ns, ds, np.full(4, 4, np.int32), np.full(4, -3.0), 600.0, s, pol, 5)
        assert rough == sm.field_profile(ns, ds, np.zeros(4, np.int32), np.zeros(4), 600.0, s, pol, 5)


def test_rough_codes_at_sigma_zero_leave_a_growing_film_bitwise_smooth():
    """A roughness law of sigma 0 multiplies by exactly 1: behind an absorbing ambient the film
    whose wave would grow keeps its root, so every observable is that of the smooth stack."""
    ns = np.array([OPAQUE_N0, OPAQUE_FILM, 1.46 + 0j, OPAQUE_FILM, 1.0 + 0j])
    ds = np.array([0.0, 180.0, 90.0, 250.0, 0.0])
    smooth = rough_solve(ns, ds, np.zeros(5, np.int32), np.zeros(5), mask=(1 << 49) - 1)
    for code in ROUGH_CODES:
        rough = rough_solve(ns, ds, np.full(5, code, np.int32), np.zeros(5), mask=(1 << 49) - 1)
        for key in smooth:
            assert rough[key].tobytes() == smooth[key].tobytes(), (code, key)


@pytest.mark.parametrize("pol", [0, 1])
def test_landscape_of_rough_films_keeps_every_root_on_its_sheet(pol):
    """The guided-mode scan evaluates r(s) on the sheet Im cos >= 0 in every row, half-spaces
    too: roughness chooses no root there, though the film's wave grows over part of the box
    (where the decaying root would give other values)."""
    ns = np.array([1.0, OPAQUE_FILM, 1.46 + 0j], complex)
    ds = np.array([0.0, 400.0, 0.0])
    codes, sigmas = np.array([0, 4, 5], np.int32), np.array([0.0, 3.0, 2.0])
    xs, ys, values = sm.scan_landscape(ns, ds, codes, sigmas, 600.0, pol, 0.2, 2.3, 0.0, 0.05, 12, 4)
    want, grows, differs = [], 0, 0
    for y in ys:
        for x in xs:
            s = complex(x, y)
            on_sheet = rough_chain(ns, ds, codes, sigmas, [sheet_q(n, s) for n in ns], "sp"[pol], 600.0)[0]
            want.append(1 / abs(on_sheet[1, 0] / on_sheet[0, 0]) ** 2)
            decaying = rough_chain(ns, ds, codes, sigmas, rough_qs(ns, s, sheet_q(ns[0], s), exit_q=sheet_q),
                                   "sp"[pol], 600.0)[0]
            grows += sheet_q(OPAQUE_FILM, s).imag < 0
            differs += abs(1 / abs(decaying[1, 0] / decaying[0, 0]) ** 2 / want[-1] - 1) > 1e-6
    assert grows > 0 and differs > 0
    np.testing.assert_allclose(np.asarray(values).ravel(), want, rtol=1e-9)


def test_synthesis_simulation_of_rough_films_behind_an_absorbing_ambient_is_the_transparent_ambient_solve():
    """The synthesis drops the ambient's absorption (with a warning), so no film changes its
    root there, rough or not: its curves are the solver's with the ambient Re(n0)."""
    wl, angle = OPAQUE_WL, 5.0
    ns, ds, codes, sigmas = rough_opaque_stack(600.0, "halves", 4, "both")
    spec = sm.MeritSpec()
    for name in ("Rs", "Rp", "Ts", "Tp"):
        spec.add_target(spec.add_key(angle, name), wl, np.zeros(wl.size), np.ones(wl.size), "e", "linear", 1.0)
    ctx = sm.SmatrixContext(spec, np.array([angle]), wl)
    films = [sm.LayerSpec(f"F{j}", np.full(wl.size, ns[j]), float(ds[j]), rough_type=int(codes[j]),
                          rough_val=float(sigmas[j])) for j in range(1, len(ns) - 1)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stack = sm.DesignStack(sm.LayerSpec("amb", np.full(wl.size, OPAQUE_N0), 0.0),
                               sm.LayerSpec("air", np.full(wl.size, OPAQUE_EXIT), 0.0, rough_type=int(codes[-1]),
                                            rough_val=float(sigmas[-1])), films)
        got = np.asarray(spec.residuals(ctx.simulate(stack)))
    clear = ns.copy()
    clear[0] = OPAQUE_N0.real
    r = rough_solve(clear, ds, codes, sigmas, wl, np.array([angle]))
    want = np.concatenate([r[key][0] for key in ("Rs", "Rp", "Ts", "Tp")])
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-15)
