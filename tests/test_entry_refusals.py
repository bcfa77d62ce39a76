"""Values an entry point would misread are refused where they enter, with a ValueError that names the
argument or field and gives the value.

The residual pass finds a target's points on the simulated grid with a cursor that only moves forward,
and the needle fold finds them by bisection, so a wavelength grid that steps down was scored at the
wrong points without a word (a repeated wavelength is read as its neighbour and passes). A NaN or an
infinite value in a grid, an n + ik or a thickness, and an angle whose sine folds it back onto another,
turned every merit into NaN or into the merit of another problem. Messages are spelled out literally.
"""

import json
import math

import numpy as np
import pytest

from orvenna import _orvenna

sm = _orvenna._smatrix
sw = _orvenna._spectralweave
mat = _orvenna._materials
st = _orvenna._structure

# The broadband antireflection problem of the README: 27 wavelengths from 420 to 680 nm, Rs and Rp towards 0.
WL = np.linspace(420.0, 680.0, 27)
DESCENDING = WL[::-1].copy()
SHUFFLED = np.random.default_rng(7).permutation(WL)
N_H, N_L, N_SUB = 2.35, 1.46, 1.52
NO_CYCLES = sm.PipelineConfig(max_macro_cycles=0)


def ar_spec(wl=WL):
    spec = sm.MeritSpec()
    for curve in ("Rs", "Rp"):
        spec.add_target(spec.add_key(0.0, curve), wl, np.zeros(wl.size), np.full(wl.size, 0.01), "e", "linear", 1.0)
    return spec


def film(name="L", n=N_L, d=500.0, size=WL.size, **kw):
    f = dict(name=name, nk=np.full(size, complex(n)), d_nm=d, coherent=True, roughness=0.0, rough_type=0,
             inhomogen=False, inh_delta=0.0, interface=False, interface_thickness=0.0, optimize=True, needle=True)
    return f | kw


def seeds(size=WL.size):
    return [("L", "H", [complex(N_H)] * size), ("H", "L", [complex(N_L)] * size)]


def run(wl=WL, angles=(0.0,), films=None, seed_list=None, ambient=None, spec=None, config=NO_CYCLES):
    size = wl.size
    return sm.run_design(ambient if ambient is not None else [1.0] * size, "air", [N_SUB] * size, "glass",
                         films if films is not None else [film(size=size)], {},
                         seed_list if seed_list is not None else seeds(size), wl, np.array(angles, float),
                         spec if spec is not None else ar_spec(WL), pipeline_config=config)


def row(name, n, d, size=WL.size):
    return sm.LayerSpec(name, np.full(size, complex(n)), d)


def stack(size=WL.size, d=500.0):
    return sm.DesignStack(row("air", 1.0, 0.0, size), row("glass", N_SUB, 0.0, size), [row("L", N_L, d, size)])


def context(wl=WL, angles=(0.0,), spec=None):
    return sm.SmatrixContext(spec if spec is not None else ar_spec(WL), np.array(angles, float), wl)


def pipeline(wl=WL, angles=(0.0,)):
    return sm.NeedlePipeline(stack(), ar_spec(WL), np.array(angles, float), wl, {"L": row("H", N_H, 0.0)},
                             pipeline_config=NO_CYCLES)


def add_target(wl=WL, **kw):
    spec = sm.MeritSpec()
    spec.add_key(0.0, "Rs")
    args = dict(key_idx=0, wavelengths=wl, normalized=np.zeros(wl.size), tolerances=np.full(wl.size, 0.01),
                kind="e", transform="linear", norm_factor=1.0) | kw
    spec.add_target(**args)
    return spec


def target_doc(spectral=(), angular=(), color=(), **settings):
    return json.dumps(dict(spectral=list(spectral), angular=list(angular), color=list(color)) | settings)


def spectral_target(angle=0.0, **kw):
    return dict(wavelengths=[500.0, 600.0], values=[0.1, 0.1], tolerances=[0.0, 0.01], angle=angle,
                polarization="s", spectral="R", normalization_mode="linear") | kw


def angular_target(angles=(0.0, 30.0), **kw):
    return dict(wavelength=550.0, angles=list(angles), values=[0.1] * len(angles),
                tolerances=[0.01] * len(angles), polarization="s", spectral="R", normalization_mode="linear") | kw


def color_target(angle=0.0):
    return dict(curve="Ru", angle=angle, illuminant="D65", observer="1931_2deg", quantity="Lab",
                reference=[20.0, 0.0, 0.0], distance="DeltaE2000")


def spectral_store_target(**kw):
    args = dict(wavelengths=np.array([400.0, 500.0, 600.0]), values=np.ones(3), tolerances=np.ones(3), angle=0.0,
                polarization="R", spectral="s", kind="r", norm_mode="linear") | kw
    sw.TargetWeaver().add_spectral_target(**args)


def angular_store_target(**kw):
    args = dict(wavelength=550.0, angles=np.array([0.0, 30.0]), values=np.ones(2), tolerances=np.ones(2),
                polarization="R", spectral="s", kind="r", norm_mode="linear") | kw
    sw.TargetWeaver().add_angular_target(**args)


def set_thickness(t):
    stack().set_thickness(0, t)


def bruggeman(tol):
    mat.ema_bruggeman(np.array([2.0 + 0j]), np.array([1.0 + 0j]), 0.5, 100, tol)


NAN_AT_3 = WL.copy()
NAN_AT_3[3] = math.nan
NAN_NK = np.full(WL.size, complex(N_L))
NAN_NK[2] = complex(math.nan, 0.0)
# The store multiplies values by the inverse of their scale: finite values whose mean or range overflows, or
# whose scale has no finite inverse, left a factor of 0 (every curve scored as on target) or inf.
SCALE = ("values cannot be normalised: the magnitude of their mean or half their range is beyond what a double or "
         "its inverse holds (largest in magnitude: {} at point {})")


def both_readers(doc):
    """The message of compile_merit_spec, checked to be validate_targets' too."""
    with pytest.raises(ValueError) as validated:
        st.validate_targets(doc)
    with pytest.raises(ValueError) as compiled:
        sm.compile_merit_spec(doc)
    assert str(compiled.value) == str(validated.value)
    raise compiled.value


REFUSALS = [
    # Simulation grids.
    ("run_design-wavelength-nan", lambda: run(wl=NAN_AT_3), "wavelengths must be finite (got NaN at point 3)"),
    ("run_design-wavelength-inf", lambda: run(wl=np.append(WL[:-1], math.inf)),
     "wavelengths must be finite (got inf at point 26)"),
    ("run_design-angle-1e308", lambda: run(angles=(1e308,)),
     "angles_deg must lie within [-90, 90] deg (got 1e308 at point 0)"),
    ("run_design-angle-1e23", lambda: run(angles=(1e23,)),  # 24 digits: still written out
     "angles_deg must lie within [-90, 90] deg (got 100000000000000000000000 at point 0)"),
    ("run_design-angle-1e25", lambda: run(angles=(1.5e25,)),
     "angles_deg must lie within [-90, 90] deg (got 1.5e25 at point 0)"),
    ("context-wavelength-nan", lambda: context(wl=NAN_AT_3), "wavelengths must be finite (got NaN at point 3)"),
    ("context-single-nan", lambda: context(wl=np.array([math.nan]), spec=sm.MeritSpec()),
     "wavelengths must be finite (got NaN at point 0)"),
    ("context-angle-nan", lambda: context(angles=(0.0, math.nan)),
     "angles_deg must lie within [-90, 90] deg (got NaN at point 1)"),
    ("context-angle-120", lambda: context(angles=(0.0, 120.0)),
     "angles_deg must lie within [-90, 90] deg (got 120 at point 1)"),
    ("pipeline-wavelength-nan", lambda: pipeline(wl=NAN_AT_3), "wavelengths must be finite (got NaN at point 3)"),
    ("simcurves-wavelength-nan", lambda: sm.SimCurves(np.zeros(1), NAN_AT_3),
     "wavelengths must be finite (got NaN at point 3)"),
    ("needle-targets-wavelength-nan", lambda: sm.build_needle_targets(ar_spec(), np.zeros(1), NAN_AT_3),
     "wavelengths must be finite (got NaN at point 3)"),
    # n + ik rows and thicknesses.
    ("run_design-film-nk-nan", lambda: run(films=[film(nk=NAN_NK)]),
     'film "L": nk must be finite (got n = NaN, k = 0 at point 2)'),
    ("run_design-film-nk-inf-k", lambda: run(films=[film(nk=np.full(WL.size, complex(N_L, math.inf)))]),
     'film "L": nk must be finite (got n = 1.46, k = inf at point 0)'),
    ("run_design-ambient-nan", lambda: run(ambient=[1.0] * 26 + [math.nan]),
     'ambient "air": nk must be finite (got n = NaN, k = 0 at point 26)'),
    ("run_design-seed-nan", lambda: run(seed_list=[("L", "H", [complex(N_H)] * 26 + [complex(math.nan)])]),
     'seed 0 (host "L", material "H"): nk must be finite (got n = NaN, k = 0 at point 26)'),
    ("run_design-second-seed-nan", lambda: run(seed_list=seeds()[:1] + [("H", "L", [complex(math.nan)] * WL.size)]),
     'seed 1 (host "H", material "L"): nk must be finite (got n = NaN, k = 0 at point 0)'),
    ("assemble_design-seed-nan", lambda: sm.assemble_design([1.0] * WL.size, "air", [N_SUB] * WL.size, "glass",
                                                            [film()], {}, [("L", "H", [complex(math.nan)] * WL.size)],
                                                            WL),
     'seed 0 (host "L", material "H"): nk must be finite (got n = NaN, k = 0 at point 0)'),
    ("assemble_design-film-nk-nan", lambda: sm.assemble_design([1.0] * WL.size, "air", [N_SUB] * WL.size, "glass",
                                                               [film(nk=NAN_NK)], {}, [], WL),
     'film "L": nk must be finite (got n = NaN, k = 0 at point 2)'),
    ("layerspec-nk-nan", lambda: sm.LayerSpec("L", NAN_NK, 10.0),
     'LayerSpec "L": nk must be finite (got n = NaN, k = 0 at point 2)'),
    ("from_design-nk-nan", lambda: sm.DesignStack.from_design(row("air", 1.0, 0.0), row("glass", N_SUB, 0.0),
                                                              [st.Layer(thickness=100.0, material_name="L")], {"L": NAN_NK}, {}, WL),
     'material "L": nk must be finite (got n = NaN, k = 0 at point 2)'),
    ("set_thickness-nan", lambda: set_thickness(math.nan), "thickness must be finite and >= 0 (got NaN)"),
    ("set_thickness-negative", lambda: set_thickness(-5.0), "thickness must be finite and >= 0 (got -5)"),
    ("set_thickness-inf", lambda: set_thickness(math.inf), "thickness must be finite and >= 0 (got inf)"),
    # Merit definitions by hand.
    ("add_target-norm-factor-nan", lambda: add_target(norm_factor=math.nan),
     "norm_factor must be finite and non-zero (got NaN)"),
    ("add_target-norm-factor-inf", lambda: add_target(norm_factor=-math.inf),
     "norm_factor must be finite and non-zero (got -inf)"),
    ("add_target-norm-factor-zero", lambda: add_target(norm_factor=0.0),
     "norm_factor must be finite and non-zero (got 0)"),
    # Target sets (compiled and validated alike).
    ("compile-angle-1e308", lambda: sm.compile_merit_spec(target_doc([spectral_target(1e308)])),
     "SpectralTarget 0: angle must lie within [-90, 90] deg (got 1e308)."),
    ("validate-angle-1e308", lambda: st.validate_targets(target_doc([spectral_target(), spectral_target(1e308)])),
     "SpectralTarget 1: angle must lie within [-90, 90] deg (got 1e308)."),
    ("compile-angular-angle-1e300", lambda: both_readers(target_doc(angular=[angular_target((0.0, 1e300))])),
     "AngularTarget 0: angles must lie within [-90, 90] deg (got 1e300 at point 1)."),
    ("compile-color-angle-1e308", lambda: both_readers(target_doc(color=[color_target(-1e308)])),
     "color: angle must lie within [-90, 90] deg (got -1e308)."),
    ("values-1e308", lambda: both_readers(target_doc([spectral_target(values=[1e308, 1e308])])),
     "SpectralTarget 0: " + SCALE.format("1e308", 0) + "."),
    ("values-spread-past-a-double", lambda: both_readers(target_doc([spectral_target(values=[-1e308, 1.7e308])])),
     "SpectralTarget 0: " + SCALE.format("1.7e308", 1) + "."),
    ("values-auto-1e308", lambda: both_readers(target_doc([spectral_target(values=[1e308, 1e308],
                                                                           normalization_mode="auto")])),
     "SpectralTarget 0: " + SCALE.format("1e308", 0) + "."),
    ("values-subnormal", lambda: both_readers(target_doc([spectral_target(values=[1e-320, 2e-320])])),
     "SpectralTarget 0: " + SCALE.format("2e-320", 1) + "."),
    ("angular-values-1e308", lambda: both_readers(target_doc([spectral_target()],
                                                             angular=[angular_target(values=[1e308, 1e308])])),
     "AngularTarget 0: " + SCALE.format("1e308", 0) + "."),
    ("polarization-x", lambda: both_readers(target_doc([spectral_target(polarization="x")])),
     'Cannot convert spectral="R", polarization="x": "spectral" must be one of "R", "T", "A", "RB", "TB", "AB", '
     '"PDts" (with "s") or "PDtp" (with "p"), and "polarization" one of "s", "p", "u".'),
    ("angular-differential-phase-on-p", lambda: both_readers(target_doc(
        angular=[angular_target(spectral="PDts", polarization="p", phase=True)])),
     'Cannot convert spectral="PDts", polarization="p": "PDts" is s-polarized (label encodes polarization).'),
    ("compile-angular-angle", lambda: sm.compile_merit_spec(target_doc(angular=[angular_target((0.0, -91.0))])),
     "AngularTarget 0: angles must lie within [-90, 90] deg (got -91 at point 1)."),
    ("compile-color-angle", lambda: sm.compile_merit_spec(target_doc(color=[color_target(1e3)])),
     "color: angle must lie within [-90, 90] deg (got 1000)."),
    ("compile-tolerance-floor-negative",
     lambda: sm.compile_merit_spec(target_doc([spectral_target()], tolerance_floor=-1.0)),
     "tolerance_floor must be finite and > 0 (got -1); it keeps a zero tolerance from dividing by zero"),
    ("compile-tolerance-floor-zero",
     lambda: sm.compile_merit_spec(target_doc([spectral_target()], tolerance_floor=0.0)),
     "tolerance_floor must be finite and > 0 (got 0); it keeps a zero tolerance from dividing by zero"),
    ("validate-tolerance-floor-negative", lambda: st.validate_targets(target_doc(tolerance_floor=-1e-12)),
     "tolerance_floor must be finite and > 0 (got -0.000000000001); it keeps a zero tolerance from dividing by "
     "zero"),
    # The target store.
    ("spectral-target-angle-nan", lambda: spectral_store_target(angle=math.nan), "angle must be finite (got NaN)"),
    ("spectral-target-wavelength-nan", lambda: spectral_store_target(wavelengths=np.array([math.nan]),
                                                                     values=np.ones(1), tolerances=np.ones(1)),
     "wavelengths must be finite (got NaN at point 0)"),
    ("spectral-target-band-nan", lambda: spectral_store_target(band=np.array([0.1, math.nan, 0.1])),
     "band must be >= 0 (got NaN at point 1)"),
    ("spectral-target-band-negative", lambda: spectral_store_target(band=np.array([0.1, 0.1, -0.5])),
     "band must be >= 0 (got -0.5 at point 2)"),
    ("angular-target-wavelength-nan", lambda: angular_store_target(wavelength=math.nan),
     "wavelength must be finite (got NaN)"),
    ("angular-target-angle-nan", lambda: angular_store_target(angles=np.array([0.0, math.nan])),
     "angles must be finite (got NaN at point 1)"),
    ("angular-target-band-negative", lambda: angular_store_target(band=np.array([-1.0, 0.0])),
     "band must be >= 0 (got -1 at point 0)"),
    # Settings.
    ("pipeline-config-budget-nan", lambda: sm.PipelineConfig(max_total_thickness_nm=math.nan),
     "max_total_thickness_nm must not be NaN; give inf for no thickness budget"),
    ("pipeline-config-clamp-min-nan", lambda: sm.PipelineConfig(clamp_min_nm=math.nan),
     "clamp_min_nm must not be NaN (got NaN); it bounds film thicknesses in nm"),
    ("pipeline-config-clamp-max-nan", lambda: sm.PipelineConfig(clamp_max_nm=math.nan),
     "clamp_max_nm must not be NaN (got NaN); it bounds film thicknesses in nm"),
    ("pipeline-config-cleanup-min-nan", lambda: sm.PipelineConfig(cleanup_min_nm=math.nan),
     "cleanup_min_nm must not be NaN (got NaN); it bounds film thicknesses in nm"),
    ("ema_bruggeman-tol-nan", lambda: bruggeman(math.nan),
     "tol must be >= 0 (got NaN); 0 runs all max_iter Newton steps"),
    ("ema_bruggeman-tol-negative", lambda: bruggeman(-1e-9),
     "tol must be >= 0 (got -0.000000001); 0 runs all max_iter Newton steps"),
]


@pytest.mark.parametrize("call, message", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_a_value_that_would_be_misread_is_refused_naming_it(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


# ---- grids that step down ----

ORDER_MESSAGES = {
    "descending": "wavelengths must be in ascending order, got a descending grid: wavelengths[0] = 680 nm is "
                  "followed by wavelengths[1] = 670 nm",
    "shuffled": "wavelengths must be in ascending order, got an unordered grid: wavelengths[{j}] = {a} nm is "
                "followed by wavelengths[{k}] = {b} nm",
}
GRIDS = {"descending": DESCENDING, "shuffled": SHUFFLED}


def order_message(kind):
    g = GRIDS[kind]
    j = int(np.flatnonzero(g[:-1] > g[1:])[0])
    return ORDER_MESSAGES[kind].format(j=j, a=f"{g[j]:g}", k=j + 1, b=f"{g[j + 1]:g}")


ENTRY_POINTS = {
    "run_design": lambda g: run(wl=g),
    "SmatrixContext": lambda g: context(wl=g),
    "NeedlePipeline": lambda g: pipeline(wl=g),
    "SimCurves": lambda g: sm.SimCurves(np.zeros(1), g),
    "MeritSpec.add_target": lambda g: add_target(wl=g),
    "build_needle_targets": lambda g: sm.build_needle_targets(ar_spec(), np.zeros(1), g),
}


@pytest.mark.parametrize("kind", GRIDS)
@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_a_wavelength_grid_that_steps_down_is_refused(entry, kind):
    with pytest.raises(ValueError) as e:
        ENTRY_POINTS[entry](GRIDS[kind])
    assert str(e.value) == order_message(kind)


def test_the_readme_problem_on_its_ascending_grid_still_runs():
    # The grid the refusals above reorder: the same problem in ascending order keeps its bare-glass merit.
    report = run()
    assert report["termination"] == "MAX_ITERATIONS_REACHED"
    assert np.isfinite(report["final_mf"])


# ---- what the checks let through ----

ACCEPTED = [
    ("single-wavelength-run", lambda: run(wl=np.array([550.0]), spec=ar_spec(np.array([550.0])))),
    ("single-wavelength-context", lambda: context(wl=np.array([550.0]), spec=ar_spec(np.array([550.0])))),
    ("repeated-wavelength-simcurves", lambda: sm.SimCurves(np.zeros(1), np.array([500.0, 500.0, 600.0]))),
    ("repeated-wavelength-target", lambda: add_target(wl=np.array([500.0, 500.0, 600.0]))),
    ("empty-grid-simcurves", lambda: sm.SimCurves(np.zeros(1), np.zeros(0))),
    ("angles-plus-minus-90", lambda: context(angles=(0.0, -90.0, 90.0))),
    ("lossless-film-k-zero", lambda: run(films=[film(nk=np.full(WL.size, complex(N_L, 0.0)))])),
    ("absorbing-film", lambda: run(films=[film(nk=np.full(WL.size, complex(N_L, 0.01)))])),
    ("set-thickness-zero", lambda: set_thickness(0.0)),
    ("set-thickness-negative-zero", lambda: set_thickness(-0.0)),
    ("norm-factor-negative", lambda: add_target(norm_factor=-2.0)),
    ("norm-factor-tiny", lambda: add_target(norm_factor=5e-324)),
    ("compile-angle-90-and-minus-0", lambda: sm.compile_merit_spec(
        target_doc([spectral_target(90.0), spectral_target(-0.0)], angular=[angular_target((-90.0, 90.0))]))),
    ("compile-tiny-tolerance-floor", lambda: sm.compile_merit_spec(target_doc([spectral_target()],
                                                                              tolerance_floor=5e-324))),
    ("store-band-zero-and-negative-zero", lambda: spectral_store_target(band=np.array([0.0, -0.0, 0.2]))),
    ("store-angle-near-grazing", lambda: spectral_store_target(angle=89.5)),
    ("pipeline-config-budget-inf", lambda: sm.PipelineConfig(max_total_thickness_nm=math.inf)),
    ("ema_bruggeman-tol-zero", lambda: bruggeman(0.0)),
    ("ema_bruggeman-tol-inf", lambda: bruggeman(math.inf)),
]


@pytest.mark.parametrize("call", [a[1] for a in ACCEPTED], ids=[a[0] for a in ACCEPTED])
def test_legitimate_values_still_pass(call):
    call()


# ---- checks made in the pass that copies: every length, every place ----
#
# The checks above run as one pass over the whole array, a few values at a time, and look for the value to
# name only when that pass finds one. A bad value must be found wherever it sits: in the first or last
# values, in the part of the array that does not fill a whole group of values, and in arrays too short to
# fill one.

def shown(x):
    """A number as the messages print it: the shortest text that reads back as it, without a ".0"."""
    if not math.isfinite(x):
        return {"nan": "NaN", "inf": "inf", "-inf": "-inf"}[repr(x)]
    x = float(x)
    return str(int(x)) if x.is_integer() else repr(x)


def bad_rows():
    for n in (1, 2, 3, 4, 5, 7, 8, 9, 17):
        for i in sorted({0, 1 % n, n // 2, n - 2 if n > 1 else 0, n - 1}):
            for part, bad in (("n-nan", complex(math.nan, 0.01)), ("k-inf", complex(N_L, math.inf)),
                              ("n-minus-inf", complex(-math.inf, 0.0))):
                yield pytest.param(n, i, bad, id=f"{n}-points-{part}-at-{i}")


@pytest.mark.parametrize("n, i, bad", list(bad_rows()))
def test_layer_spec_names_the_non_finite_point_wherever_it_lies(n, i, bad):
    nk = np.full(n, complex(N_L, 0.01))
    nk[i] = bad
    with pytest.raises(ValueError) as e:
        sm.LayerSpec("L", nk, 10.0)
    assert str(e.value) == (f'LayerSpec "L": nk must be finite (got n = {shown(bad.real)}, k = {shown(bad.imag)} '
                            f"at point {i})")
    # A film's row, read by assemble_design, is checked alike.
    with pytest.raises(ValueError) as e:
        sm.assemble_design([1.0] * n, "air", [N_SUB] * n, "glass", [film(nk=nk, size=n)], {}, [], WL[:n])
    assert str(e.value) == f'film "L": nk must be finite (got n = {shown(bad.real)}, k = {shown(bad.imag)} at point {i})'


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 7, 8, 9, 17, 200])
def test_layer_spec_keeps_every_bit_of_its_row(n):
    rng = np.random.default_rng(n)
    nk = rng.uniform(-3.0, 3.0, n) + 1j * rng.uniform(0.0, 1.0, n)
    nk[0] = complex(-0.0, 5e-324)  # the sign of a zero and a subnormal survive the copy
    assert sm.LayerSpec("L", nk, 10.0).nk.tobytes() == nk.tobytes()


def bad_grids():
    for n in (1, 2, 3, 4, 5, 6, 9, 17):
        for i in sorted({0, 1 % n, n // 2, n - 2 if n > 1 else 0, n - 1}):
            for name, bad in (("nan", math.nan), ("inf", math.inf), ("minus-inf", -math.inf)):
                yield pytest.param(n, i, bad, None, id=f"{n}-points-{name}-at-{i}")
            if i + 1 < n:
                # wavelengths[i + 1] below wavelengths[i]: a descending grid only when there are two.
                yield pytest.param(n, i, None, "a descending grid" if n == 2 else "an unordered grid",
                                   id=f"{n}-points-step-down-at-{i}")


GRID_CHECKS = {
    "SimCurves": lambda g: sm.SimCurves(np.zeros(1), g),
    "SmatrixContext": lambda g: context(wl=g),
    "MeritSpec.add_target": lambda g: add_target(wl=g),
}


@pytest.mark.parametrize("entry", GRID_CHECKS)
@pytest.mark.parametrize("n, i, bad, order", list(bad_grids()))
def test_a_bad_wavelength_is_named_wherever_it_lies(entry, n, i, bad, order):
    g = np.linspace(500.0, 600.0, n)
    if bad is not None:
        g[i] = bad
        expected = f"wavelengths must be finite (got {shown(bad)} at point {i})"
    else:
        g[i + 1] = g[i] - 1.0
        expected = (f"wavelengths must be in ascending order, got {order}: wavelengths[{i}] = {shown(g[i])} nm is "
                    f"followed by wavelengths[{i + 1}] = {shown(g[i + 1])} nm")
    with pytest.raises(ValueError) as e:
        GRID_CHECKS[entry](g)
    assert str(e.value) == expected
