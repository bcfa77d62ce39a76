"""The evaluator context `SmatrixContext`: simulation against a
characteristic-matrix solver written independently of the library, merit
evaluation, and thickness refinement with both least-squares backends against
the closed-form optimum and against `scipy.optimize.least_squares` on the same
oracle.
"""

import _thread
import dis
import json
import math
import signal
import threading
import time
import warnings

import numpy as np
import pytest
from scipy.optimize import least_squares

from orvenna import _orvenna
from thin_film_reference import characteristic_matrix_rt

sm = _orvenna._smatrix
LayerSpec, DesignStack, SmatrixContext = sm.LayerSpec, sm.DesignStack, sm.SmatrixContext
MeritSpec = sm.MeritSpec


# ---- the oracle: Abeles characteristic matrices ----

def oracle(n_list, d_list, wl, angle_deg):
    """Rs, Rp, Ts, Tp of ambient | films | substrate (indices n_list as n + ik,
    film thicknesses d_list in nm) at one wavelength."""
    curves = characteristic_matrix_rt(np.asarray(n_list, complex), np.array([0.0, *d_list, 0.0]), np.array([wl]),
                                      angle_deg)
    return {name: c[0] for name, c in zip(("Rs", "Rp", "Ts", "Tp"), curves)}


def curves(ctx_spec_keys, ctx, stack):
    """Values of the merit's curves read back as residuals of zero targets with unit tolerance."""
    return np.asarray(ctx_spec_keys.residuals(ctx.simulate(stack)))


WL = np.array([450.0, 550.0, 650.0])


def film_stack(n_film, d, n_sub=1.52, n_amb=1.0, wl=WL):
    size = wl.size
    amb = LayerSpec("air", np.full(size, complex(n_amb)), 0.0)
    sub = LayerSpec("sub", np.full(size, complex(n_sub)), 0.0)
    films = [LayerSpec(f"F{i}", np.full(size, complex(nf)), di) for i, (nf, di) in enumerate(zip(n_film, d))]
    return DesignStack(amb, sub, films)


def probe_spec(angle, names, wl=WL):
    spec = MeritSpec()
    for name in names:
        k = spec.add_key(angle, name)
        spec.add_target(k, wl, np.zeros(wl.size), np.ones(wl.size), "e", "linear", 1.0)
    return spec


NAMES = ["Rs", "Rp", "Ts", "Tp", "As", "Ap", "Ru", "Tu", "Au"]
BREWSTER = math.degrees(math.atan(1.52))


@pytest.mark.parametrize(
    "n_film, d, angle",
    [
        ([2.0], [100.0], 45.0),
        ([2.0], [100.0], 30.0),
        ([2.0 + 0.05j], [100.0], 45.0),
        ([2.0 + 0.05j], [100.0], 30.0),
        ([], [], 45.0),
        ([], [], BREWSTER),
    ],
    ids=["film-45", "film-30", "absorbing-45", "absorbing-30", "bare-45", "bare-brewster"],
)
def test_simulation_matches_characteristic_matrices(n_film, d, angle):
    spec = probe_spec(angle, NAMES)
    ctx = SmatrixContext(spec, np.array([0.0, angle]), WL)
    got = curves(spec, ctx, film_stack(n_film, d)).reshape(len(NAMES), WL.size)
    ref = [oracle([1.0, *n_film, 1.52], d, wl, angle) for wl in WL]
    want = {k: np.array([r[k] for r in ref]) for k in ("Rs", "Rp", "Ts", "Tp")}
    want["As"] = 1 - want["Rs"] - want["Ts"]
    want["Ap"] = 1 - want["Rp"] - want["Tp"]
    want["Ru"] = (want["Rs"] + want["Rp"]) / 2
    want["Tu"] = (want["Ts"] + want["Tp"]) / 2
    want["Au"] = 1 - want["Ru"] - want["Tu"]
    for i, name in enumerate(NAMES):
        np.testing.assert_allclose(got[i], want[name], rtol=0, atol=1e-10, err_msg=name)
    if angle == BREWSTER:
        assert got[1] == pytest.approx(np.zeros(WL.size), abs=1e-12)


def test_merit_penalises_missing_curves_and_leaves_the_stack():
    spec = probe_spec(0.0, ["Rs"])
    for name in ["RBs", "TBu", "ABp"]:
        spec.add_target(spec.add_key(0.0, name), WL, np.zeros(3), np.ones(3), "e", "linear", 1.0)
    stack = film_stack([2.0], [100.0])
    ctx = SmatrixContext(spec, np.array([0.0]), WL)
    rs = oracle([1.0, 2.0, 1.52], [100.0], 550.0, 0.0)["Rs"]
    merit = ctx.evaluate_merit(stack)
    assert merit == pytest.approx(3e6 + sum(oracle([1.0, 2.0, 1.52], [100.0], w, 0.0)["Rs"] ** 2 for w in WL),
                                  rel=0, abs=1e-8)
    assert rs > 0 and stack.films()[0]["thickness"] == 100.0
    assert SmatrixContext(MeritSpec(), np.array([0.0]), WL).evaluate_merit(stack) == 0.0


# ---- construction ----

@pytest.mark.parametrize(
    "kwargs, text",
    [
        (dict(angles_deg=np.zeros(0)), "angles/wavelengths must be non-empty"),
        (dict(wavelengths=np.zeros(0)), "angles/wavelengths must be non-empty"),
        (dict(clamp_min=5.0, clamp_max=5.0), "need 0 <= clamp_min < clamp_max"),
        (dict(clamp_min=-1.0), "need 0 <= clamp_min < clamp_max"),
        (dict(clamp_max=math.nan), "need 0 <= clamp_min < clamp_max"),
        (dict(thin_layer_policy="Remove"),
         "thin_layer_policy must be 'remove', 'clamp_up_final' or 'clamp_up_always', got \"Remove\""),
    ],
    ids=["no-angles", "no-wavelengths", "equal-bounds", "negative-min", "nan-max", "policy"],
)
def test_context_refusals(kwargs, text):
    args = dict(spec=MeritSpec(), angles_deg=np.array([0.0]), wavelengths=WL) | kwargs
    with pytest.raises(ValueError) as e:
        SmatrixContext(**args)
    assert str(e.value) == text


def test_context_types():
    with pytest.raises(TypeError):
        SmatrixContext(MeritSpec(), np.arange(4.0)[::2], WL)
    with pytest.raises(TypeError):
        SmatrixContext(MeritSpec(), np.array([0.0]), WL, lm=1)
    SmatrixContext(MeritSpec(), np.array([0.0]), WL, clamp_min=0.0)


def test_context_keeps_its_own_spec():
    spec = probe_spec(0.0, ["Rs"])
    ctx = SmatrixContext(spec, np.array([0.0]), WL)
    stack = film_stack([2.0], [100.0])
    before = ctx.evaluate_merit(stack)
    spec.add_target(spec.add_key(0.0, "RBs"), WL, np.zeros(3), np.ones(3), "e", "linear", 1.0)
    assert ctx.evaluate_merit(stack) == before


@pytest.mark.parametrize("method", ["simulate", "evaluate_merit", "optimize_thicknesses",
                                    "optimize_thicknesses_report"])
def test_stack_on_another_grid_is_refused(method):
    ctx = SmatrixContext(probe_spec(0.0, ["Rs"]), np.array([0.0]), WL)
    stack = film_stack([2.0], [100.0], wl=np.array([500.0, 600.0]))
    with pytest.raises(ValueError, match=r"^stack grid 2 != 3 wavelengths$"):
        getattr(ctx, method)(stack)


# ---- refinement ----

def ar_spec(curve="Rs", angle=0.0, wl=np.array([550.0])):
    spec = MeritSpec()
    spec.add_target(spec.add_key(angle, curve), wl, np.zeros(wl.size), np.full(wl.size, 0.01), "e", "linear", 1.0)
    return spec


QW = 550.0 / (4 * 1.38)  # 99.6377 nm


@pytest.mark.parametrize("backend", ["builtin", "trf"])
@pytest.mark.parametrize("jacobian", ["analytic", "fd"])
def test_quarter_wave_antireflection(backend, jacobian):
    wl = np.array([550.0])
    stack = film_stack([1.38], [80.0], wl=wl)
    ctx = SmatrixContext(ar_spec(), np.array([0.0]), wl, lm=sm.LmConfig(optimizer=backend, jacobian=jacobian))
    merit, report = ctx.optimize_thicknesses_report(stack)
    assert stack.films()[0]["thickness"] == pytest.approx(QW, abs=0.005)
    assert QW == pytest.approx(99.6377, abs=1e-4)
    r_min = ((1.52 - 1.38 ** 2) / (1.52 + 1.38 ** 2)) ** 2
    assert merit == pytest.approx((r_min / 0.01) ** 2, rel=1e-9)
    assert list(report) == ["iterations", "evals", "cost", "termination", "gain_ratio", "analytic_jacobians",
                            "backend"]
    assert report["backend"] == backend
    assert (report["analytic_jacobians"] > 0) == (jacobian == "analytic")
    # scipy on the test's own solver reaches the same thickness
    fit = least_squares(lambda x: [oracle([1.0, 1.38, 1.52], x, 550.0, 0.0)["Rs"] / 0.01], [80.0],
                        bounds=([0.0], [1000.0]), xtol=1e-12, ftol=1e-12, gtol=1e-12)
    assert fit.x[0] == pytest.approx(stack.films()[0]["thickness"], abs=0.005)


@pytest.mark.parametrize("backend", ["builtin", "trf"])
def test_quarter_wave_bounded_above(backend):
    wl = np.array([550.0])
    stack = film_stack([1.38], [80.0], wl=wl)
    ctx = SmatrixContext(ar_spec(), np.array([0.0]), wl, clamp_max=90.0, lm=sm.LmConfig(optimizer=backend))
    ctx.optimize_thicknesses(stack)
    end = stack.films()[0]["thickness"]
    if backend == "builtin":
        assert end == 90.0  # on the bound
    else:
        # strictly inside, where scipy's trust-region reflective method ends on the test's own solver
        fit = least_squares(lambda x: [oracle([1.0, 1.38, 1.52], x, 550.0, 0.0)["Rs"] / 0.01], [80.0],
                            bounds=([0.0], [90.0]), method="trf", ftol=1e-12, xtol=1e-12, gtol=1e-10)
        assert end < 90.0 and end == pytest.approx(fit.x[0], rel=0, abs=1e-12)
        assert 90.0 - end < 1e-11


@pytest.mark.parametrize("backend", ["builtin", "trf"])
@pytest.mark.parametrize("first", [0.0, 0.5])
def test_differences_from_a_film_at_the_lower_bound(backend, first):
    # A broadband antireflection whose outer H film starts at (or near) 0 nm, where a difference probe below
    # the bound would meet a negative thickness: both Jacobians reach scipy's optimum on the test's own solver.
    wl = np.linspace(400.0, 700.0, 31)
    ns, start = [2.35, 1.46, 2.35, 1.46], [first, 30.0, 100.0, 90.0]
    merits = {}
    for jacobian in ("analytic", "fd"):
        ctx = SmatrixContext(ar_spec(wl=wl), np.array([0.0]), wl, clamp_min=0.0,
                             lm=sm.LmConfig(optimizer=backend, jacobian=jacobian))
        merits[jacobian] = ctx.optimize_thicknesses(film_stack(ns, start, wl=wl))
    n_rows = np.array([1.0, *ns, 1.52], complex)
    fit = least_squares(lambda x: characteristic_matrix_rt(n_rows, np.array([0.0, *x, 0.0]), wl, 0.0)[0] / 0.01,
                        start, bounds=(np.zeros(4), np.full(4, 1000.0)), xtol=1e-12, ftol=1e-12, gtol=1e-12)
    assert merits["fd"] == pytest.approx(merits["analytic"], rel=1e-6)
    assert merits["fd"] == pytest.approx(np.sum(fit.fun ** 2), rel=1e-6)


def test_v_coat_reaches_zero_reflectance():
    # R = |r|^2 has a double root at the V-coat's thicknesses, so the residual falls only
    # linearly there: tight tolerances let the run get below 1e-10
    wl = np.array([550.0])
    stack = film_stack([1.38, 2.0], [120.0, 20.0], wl=wl)
    spec = ar_spec(curve="Ru")  # unpolarised reflectance is refinable
    lm = sm.LmConfig(optimizer="trf", ftol=1e-15, xtol=1e-15, gtol=1e-15)
    merit, report = SmatrixContext(spec, np.array([0.0]), wl, lm=lm).optimize_thicknesses_report(stack)
    d = [f["thickness"] for f in stack.films()]
    assert oracle([1.0, 1.38, 2.0, 1.52], d, 550.0, 0.0)["Rs"] < 1e-10
    assert report["analytic_jacobians"] > 0
    fit = least_squares(lambda x: [oracle([1.0, 1.38, 2.0, 1.52], x, 550.0, 0.0)["Rs"] / 0.01], [120.0, 20.0],
                        bounds=([0.0, 0.0], [1000.0, 1000.0]), ftol=1e-15, xtol=1e-15, gtol=1e-15)
    np.testing.assert_allclose(d, fit.x, atol=0.005)


def test_no_free_film_gives_no_report():
    wl = np.array([550.0])
    stack = DesignStack(LayerSpec("air", np.ones(1, complex), 0.0), LayerSpec("sub", np.full(1, 1.52 + 0j), 0.0),
                        [LayerSpec("F", np.full(1, 1.38 + 0j), 80.0, optimize=False)])
    ctx = SmatrixContext(ar_spec(), np.array([0.0]), wl)
    merit, report = ctx.optimize_thicknesses_report(stack)
    assert report is None and merit == ctx.evaluate_merit(stack)
    assert stack.films()[0]["thickness"] == 80.0


@pytest.mark.parametrize(
    "policy, thickness",
    [("remove", None), ("clamp_up_final", None), ("clamp_up_always", 2.0)],
)
def test_thin_film_after_refinement(policy, thickness):
    wl = np.array([550.0])
    amb, sub = LayerSpec("air", np.ones(1, complex), 0.0), LayerSpec("sub", np.full(1, 1.52 + 0j), 0.0)
    films = [LayerSpec("thin", np.full(1, 1.6 + 0j), 1.0, optimize=False), LayerSpec("F", np.full(1, 1.38 + 0j), 80.0)]
    ctx = SmatrixContext(ar_spec(), np.array([0.0]), wl, thin_layer_policy=policy)
    stack = DesignStack(amb, sub, films)
    ctx.optimize_thicknesses(stack)
    got = [(f["material"], f["thickness"]) for f in stack.films()]
    if thickness is None:
        assert [m for m, _ in got] == ["F"]
    else:
        assert got[0] == ("thin", thickness)


def test_start_below_the_floor_starts_on_it():
    # under "clamp_up_always" the lower bound is clamp_min: a thinner film starts there instead of being refused
    wl = np.array([550.0])
    stack = film_stack([1.38], [50.0], wl=wl)
    ctx = SmatrixContext(ar_spec(), np.array([0.0]), wl, clamp_min=60.0, thin_layer_policy="clamp_up_always")
    ctx.optimize_thicknesses(stack)
    assert stack.films()[0]["thickness"] == pytest.approx(QW, abs=0.005)


def test_thick_film_is_capped():
    wl = np.array([550.0])
    amb, sub = LayerSpec("air", np.ones(1, complex), 0.0), LayerSpec("sub", np.full(1, 1.52 + 0j), 0.0)
    films = [LayerSpec("thick", np.full(1, 1.6 + 0j), 2000.0, optimize=False),
             LayerSpec("F", np.full(1, 1.38 + 0j), 80.0)]
    stack = DesignStack(amb, sub, films)
    SmatrixContext(ar_spec(), np.array([0.0]), wl).optimize_thicknesses(stack)
    assert stack.films()[0]["thickness"] == 1000.0


def test_phase_targets_are_differenced():
    wl = np.array([500.0, 550.0, 600.0])
    spec = ar_spec(wl=wl)
    k = spec.add_key(0.0, "Ts")
    spec.add_target(k, wl, np.full(3, 0.3), np.ones(3), "e", "phase", 1.0, phase=True)
    stack = film_stack([1.38], [80.0], wl=wl)
    ctx = SmatrixContext(spec, np.array([0.0]), wl)
    before = ctx.evaluate_merit(stack)
    merit, report = ctx.optimize_thicknesses_report(stack)
    assert report["analytic_jacobians"] == 0 and merit < before


# ---- colour refinements: what the termination reason claims ----

with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # colour warns at import that matplotlib is missing
    import colour

COLOUR_WL = np.linspace(380.0, 780.0, 81)
HLHL = [2.35, 1.46, 2.35, 1.46]


def colour_merit_oracle(curve, reference, d):
    """Squared CIEDE2000 of the colour of air | H L H L | glass at normal incidence (thicknesses d, nm) against the
    reference Lab: reflectance or transmittance by characteristic matrices, XYZ by sums over the 5 nm grid with
    colour-science's CIE 1931 2-degree observer and D65, the difference by colour-science."""
    rs, rp, ts, tp = characteristic_matrix_rt(np.array([1.0, *HLHL, 1.52], complex), np.array([0.0, *d, 0.0]),
                                              COLOUR_WL, 0.0)
    spectrum = (rs + rp) / 2 if curve == "Ru" else (ts + tp) / 2
    cmf = colour.MSDS_CMFS["CIE 1931 2 Degree Standard Observer"][COLOUR_WL]
    d65 = colour.SDS_ILLUMINANTS["D65"][COLOUR_WL]
    xyz = np.sum(cmf * (d65 * spectrum)[:, None], axis=0) / np.sum(cmf[:, 1] * d65)
    white = colour.CCS_ILLUMINANTS["CIE 1931 2 Degree Standard Observer"]["D65"]
    return float(colour.delta_E(np.array(reference), colour.XYZ_to_Lab(xyz, white), method="CIE 2000")) ** 2


def free_relative_slopes(merit, d):
    """|dS/dd_j| max(d_j, 1 nm) / S of each film by differences of `merit`, leaving out a film on 0 nm that the
    cost pushes below 0 (its bound holds it there)."""
    d = np.asarray(d, float)
    s0 = merit(d)
    slopes = []
    for j in range(d.size):
        h = 1e-4 * max(d[j], 1.0)
        up, down = d.copy(), d.copy()
        up[j] += h
        down[j] = max(d[j] - h, 0.0)
        slope = (merit(up) - merit(down)) / (up[j] - down[j])
        if d[j] == 0.0 and slope > 0.0:
            continue
        slopes.append(abs(slope) * max(d[j], 1.0) / s0)
    return slopes


@pytest.mark.parametrize("backend", ["builtin", "trf"])
@pytest.mark.parametrize(
    "curve, reference, start",
    [
        ("Ru", [40.0, 20.0, -30.0], [0.001, 84.5, 131.6, 245.6]),
        ("Tu", [90.0, -5.0, 10.0], [0.001, 214.2, 110.3, 133.4]),
    ],
    ids=["reflected", "transmitted"],
)
def test_colour_refinement_claims_convergence_only_where_the_merit_is_flat(curve, reference, start, backend):
    """One colour row (CIEDE2000 against a Lab reference) and four films, the first at 0.001 nm: neither
    backend gets far (least squares on the same residuals reaches 1e-8 on the reflected case), and
    the termination reason must not say otherwise. "Cost", "Step" and "Gradient" claim a stationary merit:
    there no free film may change the independently computed merit by more than 1 % to first order when its
    thickness changes by 1 % (of at least 1 nm). Elsewhere the run must say it stalled or ran out of
    iterations."""
    doc = {"color": [dict(curve=curve, angle=0.0, illuminant="D65", observer="1931_2deg", quantity="Lab",
                          reference=reference, distance="DeltaE2000", wavelength_range=[380.0, 780.0])]}
    ctx = SmatrixContext(sm.compile_merit_spec(json.dumps(doc)), np.array([0.0]), COLOUR_WL, clamp_min=0.0,
                         lm=sm.LmConfig(optimizer=backend))
    stack = film_stack(HLHL, start, wl=COLOUR_WL)
    merit, report = ctx.optimize_thicknesses_report(stack)
    d = [f["thickness"] for f in stack.films()]
    oracle_merit = lambda x: colour_merit_oracle(curve, reference, x)
    assert merit == pytest.approx(oracle_merit(d), rel=1e-2)
    assert merit < colour_merit_oracle(curve, reference, start)
    steepest = max(free_relative_slopes(oracle_merit, d))
    if report["termination"] in ("Cost", "Step", "Gradient"):
        assert steepest < 1e-2, report
    else:
        assert report["termination"] in ("Stalled", "MaxIterations"), report


def refined_in_place(context, stack):
    context.optimize_thicknesses(stack)


# The offset of refined_in_place's call of the refinement: a handler the
# interpreter runs there was run as the call returned (or from within it).
REFINEMENT_CALL = next(i.offset for i in dis.get_instructions(refined_in_place) if i.opname == "CALL")


def test_interrupt_main_lets_an_in_place_refinement_finish_before_keyboard_interrupt():
    """`_thread.interrupt_main()` sets the interpreter's flag without a signal, which a released call never looks
    at: the refinement runs to its end, leaves its result in the stack, and KeyboardInterrupt comes as it
    returns. A SIGINT handler of the test's own is put in place first (a script's background job starts with
    SIGINT ignored, and then interrupt_main does nothing); it notes where the interpreter ran it. A main thread
    kept off the CPUs until the timer has sent the interrupt runs it before the call begins: such a try tells
    nothing, and the next one is made with a new stack."""
    wl = np.linspace(400.0, 800.0, 801)
    start = np.random.default_rng(1).uniform(50.0, 150.0, 40)
    doc = {"spectral": [dict(wavelengths=list(wl), values=[0.0] * wl.size, tolerances=[0.01] * wl.size, angle=0.0,
                             polarization="s", spectral="R", normalization_mode="linear")]}
    ctx = SmatrixContext(sm.compile_merit_spec(json.dumps(doc)), np.array([0.0]), wl)
    refined = film_stack([1.46, 2.35] * 20, start, wl=wl)
    ctx.optimize_thicknesses(refined)
    want = [f["thickness"] for f in refined.films()]
    assert want != list(start)

    where = []

    def handler(signum, frame):
        where.append("at the call" if frame.f_code is refined_in_place.__code__ and frame.f_lasti == REFINEMENT_CALL
                     else "after the call" if where else "before the call")
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, handler)
    try:
        for _ in range(5):
            stack, where[:] = film_stack([1.46, 2.35] * 20, start, wl=wl), []
            sender = threading.Timer(0.02, _thread.interrupt_main)
            try:
                with pytest.raises(KeyboardInterrupt):
                    sender.start()
                    refined_in_place(ctx, stack)
                    # Reached only when a slow timer thread sent the interrupt after the call: it is raised here.
                    where.append("returned")
                    sender.join()
                    time.sleep(1.0)
            finally:
                sender.join()
            if where != ["before the call"]:
                break
    finally:
        signal.signal(signal.SIGINT, previous)
    assert where in (["at the call"], ["returned", "after the call"]), where
    assert [f["thickness"] for f in stack.films()] == want
