"""The extension's frame: module layout, registration order, NREQ constants."""

import json
import os
import subprocess
import sys
import textwrap
import types

import numpy as np
import pytest

import orvenna
from orvenna import _orvenna
from signatures import untyped_signature

SUBMODULES = ["_color", "_interpolate", "_smatrix", "_structure", "_spectralweave", "_materials"]

NREQ = [
    ("NREQ_P", 1), ("NREQ_P_MB", 2), ("NREQ_P_T", 128), ("NREQ_P_A", 256), ("NREQ_P_PHI", 512),
    ("NREQ_P_MB_T", 1024), ("NREQ_P_MB_A", 2048), ("NREQ_P_TB", 4096), ("NREQ_P_RB", 8192),
    ("NREQ_P_AB", 16384), ("NREQ_P_MB_TB", 32768), ("NREQ_P_MB_RB", 65536), ("NREQ_P_MB_AB", 131072),
    ("NREQ_DPHI", 4), ("NREQ_DGD", 8), ("NREQ_DGDD", 16), ("NREQ_DTOD", 32), ("NREQ_DFOD", 64),
]

# The full registration order of `_smatrix`; names of subsystems not built yet
# are simply absent, the rest must keep this relative order.
SMATRIX_ORDER = [
    "w_function", "redheffer_product_complex_field", "redheffer_product_real", "redheffer_product_cross",
    "solve_coherent_block_fields", "core_engine", "scan_landscape", "find_local_minima", "nelder_mead",
    "field_profile", "needle_engine", "SimCurves", "MeritSpec", "build_needle_targets", "reference_rotation",
    "compile_merit_spec", "rotate_rows", "run_design", "assemble_design", "LayerSpec", "DesignStack",
    "SmatrixContext", "LmConfig", "available_optimizers", "PipelineConfig", "NeedleCycleConfig",
    "NeedlePipeline", "Solver", "solver_rt_request", "solver_ellipsometry_request",
    "solver_absorption_request", "solver_amplitudes_request", "solver_stokes_request",
    "solver_dispersion_request", "solver_energy_conservation",
] + [name for name, _ in NREQ]


def test_root_module_layout():
    assert _orvenna.__all__ == SUBMODULES + ["build_profile"]
    for name in SUBMODULES:
        sub = getattr(_orvenna, name)
        assert isinstance(sub, types.ModuleType)
        assert sub.__name__ == name
        # The extension enters no submodule in sys.modules under its bare
        # name; the package enters each under its full name, so that the
        # import paths of the stubs work.
        assert name not in sys.modules and sys.modules[f"orvenna._orvenna.{name}"] is sub
    assert orvenna._smatrix is _orvenna._smatrix


def test_internal_error_is_an_attribute_outside_all():
    # The class internal errors are raised as resolves under the name it
    # gives itself, but `from orvenna._orvenna import *` does not bring it.
    cls = _orvenna.InternalError
    assert f"{cls.__module__}.{cls.__qualname__}" == "orvenna._orvenna.InternalError"
    assert issubclass(cls, BaseException) and not issubclass(cls, Exception)
    assert "InternalError" not in _orvenna.__all__
    star = {}
    exec("from orvenna._orvenna import *", star)
    assert set(star) - {"__builtins__"} == set(SUBMODULES + ["build_profile"])
    with pytest.raises(cls):
        _orvenna._materials.ema_bruggeman(np.ones(3, complex), np.ones(2, complex), 0.5)


def test_build_profile_is_release():
    assert _orvenna.build_profile() == "release"
    assert _orvenna.build_profile.__doc__.startswith("build_profile()")


def test_smatrix_registration_order():
    names = _orvenna._smatrix.__all__
    assert len(names) == len(set(names))
    assert names == [n for n in SMATRIX_ORDER if n in names]
    assert names[-18:] == [name for name, _ in NREQ]
    for name in names:
        assert hasattr(_orvenna._smatrix, name)
    assert len(SMATRIX_ORDER) == 53


def test_smatrix_docstring():
    assert _orvenna._smatrix.__doc__ == "Register the S-matrix engine submodule (`orvenna._orvenna._smatrix`)."


@pytest.mark.parametrize("name,value", NREQ, ids=[n for n, _ in NREQ])
def test_nreq_constant(name, value):
    got = getattr(_orvenna._smatrix, name)
    assert type(got) is int and got == value


def test_nreq_constants_cover_bits_0_to_17_once():
    values = [getattr(_orvenna._smatrix, name) for name, _ in NREQ]
    assert all(v & (v - 1) == 0 for v in values)
    assert sum(values) == (1 << 18) - 1


def test_submodules_are_created_once():
    import importlib

    before = _orvenna._smatrix
    del sys.modules["orvenna._orvenna"]
    try:
        again = importlib.import_module("orvenna._orvenna")
        assert again._smatrix is before
    finally:
        sys.modules["orvenna._orvenna"] = _orvenna


def test_extension_is_stable_abi():
    assert _orvenna.__file__.endswith(".abi3.so")


def test_second_interpreter_is_refused():
    si = pytest.importorskip("_xxsubinterpreters")
    for isolated in (True, False):
        iid = si.create(isolated=isolated)
        try:
            with pytest.raises(si.RunFailedError, match="ImportError"):
                si.run_string(iid, "import orvenna._orvenna")
        finally:
            si.destroy(iid)


def test_core_messages_reach_python_whole():
    # A message is raised unchanged even when it carries a NUL character.
    import numpy as np

    with pytest.raises(ValueError) as info:
        orvenna.UniInterpolator(np.arange(4.0), np.arange(4.0), method="linear\x00Z")
    assert str(info.value) == "Unknown method: linear\x00z"


# ---- docstrings: every function begins with its text signature ----

_NEEDLE_COMMON = (
    "needle_n_per_wav, z_grid, requested, incoherent_flags=None, targets_r=None, weights_r=None, targets_t=None, "
    "weights_t=None, targets_a=None, weights_a=None, targets_phi=None, weights_phi=None, targets_tb=None, "
    "weights_tb=None, targets_rb=None, weights_rb=None, targets_ab=None, weights_ab=None, grads_r=None, "
    "grads_t=None, start_idx=0, end_idx=None, channel=0, calc_s=True, calc_p=True, host_mask=None"
)

# (qualified name, first docstring line without its annotations); names are
# relative to orvenna._orvenna.
SIGNATURES = [
    ("build_profile", "build_profile()"),
    ("_smatrix.w_function", "w_function(q, rough_type)"),
    ("_smatrix.redheffer_product_complex_field",
     "redheffer_product_complex_field(r_a_front, t_a_back, t_a_fwd, r_a_back, r_b_front, t_b_back, t_b_fwd, "
     "r_b_back)"),
    ("_smatrix.redheffer_product_real",
     "redheffer_product_real(ra_rf, ra_tb, ra_tf, ra_rb, rb_rf, rb_tb, rb_tf, rb_rb)"),
    ("_smatrix.redheffer_product_cross",
     "redheffer_product_cross(a_cf, a_db, a_df, a_cb, b_cf, b_db, b_df, b_cb)"),
    ("_smatrix.solve_coherent_block_fields",
     "solve_coherent_block_fields(start_idx, end_idx, n_stack, d_stack, rough_vals, rough_types, lam, nsin_fi, "
     "pol)"),
    ("_smatrix.core_engine",
     "core_engine(wavls, sin_theta_arr, n_layers, n_stack_cache, thicknesses, incoherent_flags, rough_types, "
     "rough_vals, coherence_mode, requested)"),
    ("_smatrix.scan_landscape",
     "scan_landscape(n_stack, thicknesses, rough_types, rough_vals, lam, pol, real_min, real_max, imag_min, "
     "imag_max, points_real, points_imag)"),
    ("_smatrix.find_local_minima", "find_local_minima(landscape, real_vals, imag_vals, median_factor)"),
    ("_smatrix.nelder_mead",
     "nelder_mead(n_stack, thicknesses, rough_types, rough_vals, lam, pol, x0, step, tol, max_iter)"),
    ("_smatrix.field_profile",
     "field_profile(n_stack, thicknesses, rough_types, rough_vals, lam, n_eff, pol, points_per_layer)"),
    ("_smatrix.needle_engine",
     "needle_engine(wavls, sin_theta_arr, n_layers, n_stack_cache, thicknesses, rough_types, rough_vals, "
     + _NEEDLE_COMMON + ")"),
    ("_smatrix.Solver",
     "Solver(wavelengths, angles, indices, n_layers, thicknesses=None, incoherent_flags=None, "
     "roughness_types=None, roughness_values=None, coherence_mode=0, angles_in_radians=False)"),
    ("_smatrix.Solver.__init__",
     "__init__($self, wavelengths, angles, indices, n_layers, thicknesses=None, incoherent_flags=None, "
     "roughness_types=None, roughness_values=None, coherence_mode=0, angles_in_radians=False)"),
    ("_smatrix.Solver.solve", "solve($self, requested)"),
    ("_smatrix.Solver.landscape",
     "landscape($self, real_range, imag_range, points_real, points_imag, pol, wavelength=None, wav_index=None)"),
    ("_smatrix.Solver.refine_mode",
     "refine_mode($self, guess, pol, wavelength=None, wav_index=None, step=1e-3, tol=1e-9, max_iter=200)"),
    ("_smatrix.Solver.find_eigenmodes",
     "find_eigenmodes($self, real_range, imag_range, points=..., median_factor=0.1, refine=True, pol=0, "
     "wavelength=None, wav_index=None)"),
    ("_smatrix.Solver.field_profile",
     "field_profile($self, n_eff, pol, wavelength=None, wav_index=None, points_per_layer=50)"),
    ("_smatrix.Solver.needle_gradient", "needle_gradient($self, " + _NEEDLE_COMMON + ", gain_shift_phi=0.0)"),
    ("_smatrix.solver_rt_request", "solver_rt_request(pol)"),
    ("_smatrix.solver_ellipsometry_request", "solver_ellipsometry_request(transmission)"),
    ("_smatrix.solver_absorption_request", "solver_absorption_request()"),
    ("_smatrix.solver_amplitudes_request", "solver_amplitudes_request()"),
    ("_smatrix.solver_stokes_request", "solver_stokes_request(reflection, transmission)"),
    ("_smatrix.solver_dispersion_request", "solver_dispersion_request(reflection, transmission, s_pol, p_pol)"),
    ("_smatrix.solver_energy_conservation", "solver_energy_conservation(rs, rp, ts, tp)"),
    ("_materials.cauchy_nk", "cauchy_nk(wavelength_nm, a, b, c)"),
    ("_materials.cauchy_urbach_nk", "cauchy_urbach_nk(wavelength_nm, a, b, c, alpha0, eu, lambda_g)"),
    ("_materials.sellmeier_nk", "sellmeier_nk(wavelength_nm, b1, c1, b2, c2, b3, c3)"),
    ("_materials.sellmeier_urbach_nk",
     "sellmeier_urbach_nk(wavelength_nm, b1, c1, b2, c2, b3, c3, alpha0, eu, lambda_g)"),
    ("_materials.lorentz_nk", "lorentz_nk(wavelength_nm, osc, eps_inf)"),
    ("_materials.drude_nk", "drude_nk(wavelength_nm, omega_p, gamma, eps_inf)"),
    ("_materials.drude_lorentz_nk", "drude_lorentz_nk(wavelength_nm, omega_p, gamma_d, eps_inf, osc)"),
    ("_materials.cody_lorentz_nk", "cody_lorentz_nk(wavelength_nm, eg, et, eu, osc, eps_inf)"),
    ("_materials.fb_interband_nk", "fb_interband_nk(wavelength_nm, n_inf, ib)"),
    ("_materials.fb_metal_nk", "fb_metal_nk(wavelength_nm, n_inf, fe, ib)"),
    ("_materials.ema_lichtenecker", "ema_lichtenecker(n_i, n_h, f)"),
    ("_materials.ema_looyenga", "ema_looyenga(n_i, n_h, f)"),
    ("_materials.ema_maxwell_garnett", "ema_maxwell_garnett(n_i, n_h, f)"),
    ("_materials.ema_bruggeman", "ema_bruggeman(n_i, n_h, f, max_iter=100, tol=1e-9)"),
    ("_materials.ema_mori_tanaka", "ema_mori_tanaka(n_i, n_h, f, l=0.3333333333333333)"),
    ("_materials.ema_power_law", "ema_power_law(n_i, n_h, f, alpha=0.5)"),
    ("_materials.ema_roughness", "ema_roughness(n_bottom, n_top)"),
    ("_materials.eps_to_nk", "eps_to_nk(eps)"),
    ("_materials.ubf_nk", "ubf_nk(wavelength_nm, osc, eps_inf)"),
    ("_materials.tauc_lorentz_nk", "tauc_lorentz_nk(wavelength_nm, eg, osc, eps_inf)"),
    ("_materials.konstant_nk", "konstant_nk(wavelength_nm, n, k)"),
    ("_materials.table_nk", "table_nk(wavelength_nm, grid_wl, n_vals, k_vals=None, n_factor=1.0, k_factor=1.0)"),
    ("_interpolate.UniInterpolator",
     'UniInterpolator(x, y, method="pchip", robust=False, d=3, extrap="linear")'),
    ("_interpolate.UniInterpolator.__init__",
     '__init__($self, x, y, method="pchip", robust=False, d=3, extrap="linear")'),
    ("_interpolate.UniInterpolator.__call__", "__call__($self, target_x, deriv=0, sorted_hint=None)"),
    ("_interpolate.UniInterpolator.eval", "eval($self, target_x)"),
    ("_interpolate.UniInterpolator.derivative", "derivative($self, target_x)"),
    ("_interpolate.UniInterpolator.get_x", "get_x($self)"),
    ("_interpolate.UniInterpolator.get_y", "get_y($self, signal=None)"),
    ("_interpolate.UniInterpolator.get_slopes", "get_slopes($self, signal=None)"),
    ("_interpolate.UniInterpolator.__reduce__", "__reduce__($self)"),
]

# Where a docstring opens with a fixed summary: the text right after the
# signature line, which the rest of the docstring (if any) follows after a
# blank line.
DOC_OPENINGS = {
    "_smatrix.Solver.landscape": (
        "Scan `|1/r(n_eff)|^2` over an effective-index box.\n"
        "Returns `(real_vals, imag_vals, flat imag-major values)`."
    ),
    "_smatrix.Solver.refine_mode": "Nelder-Mead refine of one eigenmode guess \u2192 `(n_eff, value)`.",
    "_smatrix.Solver.find_eigenmodes": "Scan, locate minima, optionally refine each \u2192 eigenmode list.",
    "_smatrix.Solver.field_profile": "`|E(z)|` profile dict parts for one eigenmode.",
    "_materials.cauchy_nk": "Cauchy n(lam) = A + B/lam_um^2 + C/lam_um^4, k = 0.",
    "_materials.cauchy_urbach_nk": "Cauchy n plus Urbach absorption tail k (alpha0, Eu, lambda_g).",
    "_materials.sellmeier_nk": "Up-to-three-term Sellmeier n (B3 = 0 drops the third term), k = 0.",
    "_materials.sellmeier_urbach_nk": "Sellmeier n plus Urbach absorption tail k.",
    "_materials.lorentz_nk": "Lorentz oscillators: osc rows are (E0, Gamma, f) in eV; returns sqrt(eps).",
    "_materials.drude_nk": "Drude free-carrier model (omega_p, gamma, eps_inf).",
    "_materials.drude_lorentz_nk": "Combined Drude term plus Lorentz oscillators.",
    "_materials.cody_lorentz_nk": "Cody-Lorentz model with FFT Kramers-Kronig eps1 (may raise on bad params).",
    "_materials.fb_interband_nk": "Forouhi-Bloomer interband terms over n_inf.",
    "_materials.fb_metal_nk": "Forouhi-Bloomer metal: free-electron term plus interband terms.",
    "_materials.ema_bruggeman": "Bruggeman symmetric-medium permittivity (Newton-Raphson per point).",
    "_materials.ema_mori_tanaka": "Mori-Tanaka permittivity for ellipsoidal inclusions (depolarisation l).",
    "_materials.ema_power_law": "Birchak general power-law permittivity with exponent alpha.",
    "_materials.ema_roughness": "50:50 roughness interface (Looyenga at f = 0.5).",
    "_materials.eps_to_nk": "\u221a\u03b5 for an array of permittivities (the EMA composition's final step).",
    "_materials.ubf_nk": "UBF monolog-Lorentz model with FFT-KK eps1 (may raise on bad params).",
    "_materials.tauc_lorentz_nk": "Tauc-Lorentz model with FFT-KK eps1 (may raise on bad params).",
    "_materials.konstant_nk": "Wavelength-independent n + ik.",
    "_materials.table_nk": (
        "Linear table lookup of (n, k) over a wavelength grid, clamped ends, optional scale factors."
    ),
}

# Classes and functions of the design synthesis, registered in `_smatrix` by
# their own bindings and not covered by the tables above.
SYNTHESIS_NAMES = set(SMATRIX_ORDER[SMATRIX_ORDER.index("SimCurves"):SMATRIX_ORDER.index("Solver")])


def _lookup(qualname):
    obj = _orvenna
    for part in qualname.split("."):
        obj = getattr(obj, part)
    return obj


@pytest.mark.parametrize("qualname, first_line", SIGNATURES, ids=[q for q, _ in SIGNATURES])
def test_docstring_begins_with_text_signature(qualname, first_line):
    doc = _lookup(qualname).__doc__
    # A typed signature line reads, without its annotations, as the text signature.
    assert untyped_signature(doc) == first_line
    line = doc.split("\n", 1)[0]
    if qualname in DOC_OPENINGS:
        opening = line + "\n\n" + DOC_OPENINGS[qualname]
        assert doc == opening or doc.startswith(opening + "\n\n")
    else:
        # a free text, if any, is set off from the signature by a blank line
        assert doc == line or doc.startswith(line + "\n\n")


def test_build_profile_docstring_says_why_it_exists():
    assert "benchmark can refuse to run against an\nunoptimised build" in _orvenna.build_profile.__doc__


def test_signature_table_covers_every_registered_function():
    registered = {"build_profile"}
    for mod_name in ("_smatrix", "_materials", "_interpolate"):
        mod = getattr(_orvenna, mod_name)
        for name in mod.__all__:
            if name in SYNTHESIS_NAMES or name.startswith("NREQ_"):
                continue
            obj = getattr(mod, name)
            registered.add(f"{mod_name}.{name}")
            if isinstance(obj, type):
                registered.update(
                    f"{mod_name}.{name}.{attr}" for attr, value in vars(obj).items()
                    if type(value).__name__ in ("nb_func", "nb_method")
                )
    assert registered == {q for q, _ in SIGNATURES}
    assert set(DOC_OPENINGS) <= registered


# ---- None for an argument that takes no None names that argument ----


@pytest.fixture(scope="module")
def args():
    import numpy as np

    wl, ang = np.array([500.0, 600.0]), np.array([0.0])
    idx = np.array([1.0, 1.5, 1.52], complex)
    f3, i3 = np.zeros(3), np.zeros(3, np.int32)
    cache = np.ascontiguousarray(np.broadcast_to(idx, (2, 3))).view(np.float64).ravel()
    return types.SimpleNamespace(
        wl=wl, ang=ang, idx=idx, x=np.arange(4.0), f3=f3, i3=i3, cache=cache,
        solver=_orvenna._smatrix.Solver(wl, ang, idx, 3),
        engine=[wl, np.sin(ang), 3, cache, f3, i3, i3, f3, 0, 1],
        needle=[np.array([2.0, 2.0], complex), np.array([10.0]), _orvenna._smatrix.NREQ_P],
    )


sm, mat, interp = _orvenna._smatrix, _orvenna._materials, _orvenna._interpolate

# (id, argument named by the error, call with that argument None)
NONE_CASES = [
    ("Solver.wavelengths", "wavelengths", lambda a: sm.Solver(None, a.ang, a.idx, 3)),
    ("Solver.n_layers", "n_layers", lambda a: sm.Solver(a.wl, a.ang, a.idx, None)),
    ("Solver.coherence_mode", "coherence_mode", lambda a: sm.Solver(a.wl, a.ang, a.idx, 3, coherence_mode=None)),
    ("Solver.solve", "requested", lambda a: a.solver.solve(None)),
    ("core_engine.wavls", "wavls", lambda a: sm.core_engine(None, *a.engine[1:])),
    ("core_engine.requested", "requested", lambda a: sm.core_engine(*a.engine[:-1], None)),
    ("solver_rt_request", "pol", lambda a: sm.solver_rt_request(None)),
    ("solver_stokes_request", "transmission", lambda a: sm.solver_stokes_request(True, None)),
    ("solver_energy_conservation", "ts", lambda a: sm.solver_energy_conservation(a.wl, a.wl, None, a.wl)),
    ("needle_engine.z_grid", "z_grid",
     lambda a: sm.needle_engine(*a.engine[:4], a.f3, a.i3, a.f3, a.needle[0], None, a.needle[2])),
    ("needle_gradient.requested", "requested", lambda a: a.solver.needle_gradient(*a.needle[:2], None)),
    ("needle_gradient.start_idx", "start_idx", lambda a: a.solver.needle_gradient(*a.needle, start_idx=None)),
    ("needle_gradient.gain_shift_phi", "gain_shift_phi",
     lambda a: a.solver.needle_gradient(*a.needle, gain_shift_phi=None)),
    ("cauchy_nk.wavelength_nm", "wavelength_nm", lambda a: mat.cauchy_nk(None, 1.5, 0.0, 0.0)),
    ("ema_looyenga.f", "f", lambda a: mat.ema_looyenga(a.idx, a.idx, None)),
    ("ema_bruggeman.max_iter", "max_iter", lambda a: mat.ema_bruggeman(a.idx, a.idx, 0.3, max_iter=None)),
    ("table_nk.n_factor", "n_factor", lambda a: mat.table_nk(a.x, a.x, a.x, n_factor=None)),
    ("UniInterpolator.x", "x", lambda a: interp.UniInterpolator(None, a.x)),
    ("UniInterpolator.eval", "target_x", lambda a: interp.UniInterpolator(a.x, a.x).eval(None)),
    ("w_function.q", "q", lambda a: sm.w_function(None, 1)),
]


@pytest.mark.parametrize("argument, call", [c[1:] for c in NONE_CASES], ids=[c[0] for c in NONE_CASES])
def test_none_for_an_argument_is_a_type_error_naming_it(args, argument, call):
    with pytest.raises(TypeError, match=f"argument '{argument}' must be"):
        call(args)


def test_internal_error_class_is_made_at_import():
    # Made on the importing thread, never lazily by the first call that fails.
    import subprocess

    script = (
        "import orvenna._orvenna\n"
        "print([c.__name__ for c in BaseException.__subclasses__() if c.__module__ == 'orvenna._orvenna'])\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "['InternalError']"


def test_import_starts_no_thread():
    # The worker pool is created by the first parallel call, not by the
    # import. NumPy's BLAS threads are kept out of the count.
    code = textwrap.dedent("""
        import os, time
        import numpy
        before = len(os.listdir("/proc/self/task"))
        import orvenna
        time.sleep(0.2)
        assert len(os.listdir("/proc/self/task")) == before
    """)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    subprocess.run([sys.executable, "-c", code], env=env, check=True, timeout=60)


@pytest.mark.parametrize("cpus", [None, 2], ids=["whole-set", "two-cpus"])
def test_pool_workers_keep_the_process_cpu_set(cpus):
    # The operating system places the workers: none is bound to a narrower
    # set of CPUs than the process has, whether that is the whole machine or
    # a set the process was started on.
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 2:
        pytest.skip("one CPU: no workers")
    start_on = set(allowed[:cpus]) if cpus else None
    code = textwrap.dedent("""
        import json, os
        import numpy as np
        from orvenna import _orvenna
        wl = np.linspace(400.0, 800.0, 4000)
        n = np.array([1.0, 1.5, 1.52], dtype=complex)
        solver = _orvenna._smatrix.Solver(wl, np.zeros(4), n, 3, thicknesses=np.array([0.0, 100.0, 0.0]))
        for _ in range(50):  # enough loops for workers to join on a busy machine
            solver.solve(15)
        def cpus_of(status):
            with open(status) as f:
                return next(line.split()[1] for line in f if line.startswith("Cpus_allowed_list:"))
        tasks = os.listdir("/proc/self/task")
        print(json.dumps({"process": cpus_of("/proc/self/status"),
                          "threads": [cpus_of(f"/proc/self/task/{t}/status") for t in tasks]}))
    """)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", code], env=env, check=True, timeout=120, capture_output=True,
                         text=True, preexec_fn=(lambda: os.sched_setaffinity(0, start_on)) if start_on else None)
    got = json.loads(out.stdout)
    assert len(got["threads"]) >= 2, got  # the pool started
    assert set(got["threads"]) == {got["process"]}, got
