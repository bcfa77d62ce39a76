"""Register the S-matrix engine submodule (`orvenna._orvenna._smatrix`)."""

from collections.abc import Callable, Mapping, Sequence
from typing import Any

import numpy
import numpy.typing
import orvenna._orvenna

__all__: list = ['w_function', 'redheffer_product_complex_field', 'redheffer_product_real', 'redheffer_product_cross', 'solve_coherent_block_fields', 'core_engine', 'scan_landscape', 'find_local_minima', 'nelder_mead', 'field_profile', 'needle_engine', 'SimCurves', 'MeritSpec', 'build_needle_targets', 'reference_rotation', 'compile_merit_spec', 'rotate_rows', 'run_design', 'assemble_design', 'LayerSpec', 'DesignStack', 'SmatrixContext', 'LmConfig', 'available_optimizers', 'PipelineConfig', 'NeedleCycleConfig', 'NeedlePipeline', 'Solver', 'solver_rt_request', 'solver_ellipsometry_request', 'solver_absorption_request', 'solver_amplitudes_request', 'solver_stokes_request', 'solver_dispersion_request', 'solver_energy_conservation', 'NREQ_P', 'NREQ_P_MB', 'NREQ_P_T', 'NREQ_P_A', 'NREQ_P_PHI', 'NREQ_P_MB_T', 'NREQ_P_MB_A', 'NREQ_P_TB', 'NREQ_P_RB', 'NREQ_P_AB', 'NREQ_P_MB_TB', 'NREQ_P_MB_RB', 'NREQ_P_MB_AB', 'NREQ_DPHI', 'NREQ_DGD', 'NREQ_DGDD', 'NREQ_DTOD', 'NREQ_DFOD']

def w_function(q, rough_type): ...

def redheffer_product_complex_field(r_a_front, t_a_back, t_a_fwd, r_a_back, r_b_front, t_b_back, t_b_fwd, r_b_back): ...

def redheffer_product_real(ra_rf, ra_tb, ra_tf, ra_rb, rb_rf, rb_tb, rb_tf, rb_rb): ...

def redheffer_product_cross(a_cf, a_db, a_df, a_cb, b_cf, b_db, b_df, b_cb): ...

def solve_coherent_block_fields(start_idx, end_idx, n_stack, d_stack, rough_vals, rough_types, lam, nsin_fi, pol): ...

def core_engine(wavls, sin_theta_arr, n_layers, n_stack_cache, thicknesses, incoherent_flags, rough_types, rough_vals, coherence_mode, requested):
    """
    Build a solver from wavelength-major (re, im) index pairs and solve it for the request bitmask.
    """

def scan_landscape(n_stack, thicknesses, rough_types, rough_vals, lam, pol, real_min, real_max, imag_min, imag_max, points_real, points_imag): ...

def find_local_minima(landscape, real_vals, imag_vals, median_factor): ...

def nelder_mead(n_stack, thicknesses, rough_types, rough_vals, lam, pol, x0, step, tol, max_iter): ...

def field_profile(n_stack, thicknesses, rough_types, rough_vals, lam, n_eff, pol, points_per_layer): ...

def needle_engine(wavls, sin_theta_arr, n_layers, n_stack_cache, thicknesses, rough_types, rough_vals, needle_n_per_wav, z_grid, requested, incoherent_flags=None, targets_r=None, weights_r=None, targets_t=None, weights_t=None, targets_a=None, weights_a=None, targets_phi=None, weights_phi=None, targets_tb=None, weights_tb=None, targets_rb=None, weights_rb=None, targets_ab=None, weights_ab=None, grads_r=None, grads_t=None, start_idx=0, end_idx=None, channel=0, calc_s=True, calc_p=True, host_mask=None): ...

class SimCurves:
    """
    SimCurves(angles, wavelengths, total_d=0.0, n_front=1.0, n_back=1.0)

    Simulated curves on a grid of angles (degrees) and wavelengths (nm), one row per curve id, angle-major (angle i, wavelength j at i * n_wavs + j). Absorptance rows are never stored: they derive as 1 - R - T.
    """

    def __init__(self, angles: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], total_d: float = 0.0, n_front: float = 1.0, n_back: float = 1.0) -> None: ...

    def set_curve(self, curve_id: str, values: numpy.typing.NDArray[numpy.float64]) -> None:
        """Store the intensity row of a curve (n_angles * n_wavs float64 values)."""

    def set_complex(self, curve_id: str, values: numpy.typing.NDArray[numpy.complex128]) -> None:
        """
        Store the complex amplitude row of an s/p reflection or transmission curve, for phase demands.
        """

class MeritSpec:
    """
    MeritSpec()

    Flat optimization targets (see `MeritSpec` in the core).
    """

    def __init__(self) -> None: ...

    def add_key(self, angle: float, curve_id: str) -> int:
        """Register a key group (angle in degrees, curve id); returns its index."""

    def add_target(self, key_idx: int, wavelengths: numpy.typing.NDArray[numpy.float64], normalized: numpy.typing.NDArray[numpy.float64], tolerances: numpy.typing.NDArray[numpy.float64], kind: str, transform: str, norm_factor: float, band: numpy.typing.NDArray[numpy.float64] | None = None, phase: bool = False, differential_passes: float | None = None, weight: float = 1.0, count_norm: float | None = None, integral: bool = False) -> None:
        """
        Attach a target frame to a key group. kind is 'e', 'a', 'b', 'r' or 'c'; transform 'linear', 'log', 'phase' or 'complex'.
        """

    def merit(self, sim: SimCurves, missing_penalty: float) -> float:
        """
        Sum of squared residuals, plus missing_penalty for each key group whose curve sim lacks. Runs without the interpreter lock.
        """

    def residuals(self, sim: SimCurves) -> numpy.typing.NDArray[numpy.float64]:
        """The residual vector, key group by key group."""

    def n_residuals(self) -> int:
        """
        One residual per frame point (one per integral frame) plus one per colour demand.
        """

def build_needle_targets(spec: MeritSpec, angles: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], sim: SimCurves | None = None) -> dict[str, Any]:
    """
    Fold a MeritSpec into per-point (angle-major) targets and weights of r, t, a, rb, tb, ab, the phase channels phi0..phi3 and the colour gradient buckets grads_r and grads_t. With sim, inequality, band and integral demands are linearised around it. Pass grads_r and grads_t straight to the needle gradient of the solver, and make one phase call per channel in use.
    """

def reference_rotation(wavelengths: numpy.typing.NDArray[numpy.float64], angle_deg: float, n_inc: float = 1.0, total_d: float = 0.0, passes: float = 1.0) -> numpy.typing.NDArray[numpy.complex128]:
    """
    exp(-i 2 pi passes n_inc total_d cos(angle) / lambda) per wavelength: the phase of an equivalent medium that differential-phase demands are referenced to.
    """

def compile_merit_spec(request_json: str) -> MeritSpec:
    """
    Compile a target-set JSON document ({"spectral": [...], "angular": [...], "color": [...], "cache_size": 128, "tolerance_floor": 1e-12}) into a MeritSpec. Each angle of an angular target is a key group of its own, so an angular target gives one frame per angle ("integral" then averages that angle's single point). Colour yellowness defaults yi_cx = 1.3013, yi_cz = 1.1498 are the ASTM E313 coefficients for illuminant D65 with the CIE 1931 2-degree observer.
    """

def rotate_rows(rows: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], rot: Sequence[complex] | numpy.typing.NDArray[numpy.complex128]) -> list[complex]:
    """
    Multiply entry k of rows by rot[k % len(rot)]: rows read as consecutive rows of len(rot) values, wavelength fastest.
    """

def run_design(ambient_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], ambient_name: str, substrate_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], substrate_name: str, films: Sequence[Mapping[str, Any]], groups: dict[str, orvenna._orvenna._structure.Group], seeds: Sequence[tuple[str, str, Sequence[complex] | numpy.typing.NDArray[numpy.complex128]]], wavelengths: numpy.typing.NDArray[numpy.float64], angles_deg: numpy.typing.NDArray[numpy.float64], spec: MeritSpec, pipeline_config: PipelineConfig | None = None, needle_config: NeedleCycleConfig | None = None, lm: LmConfig | None = None, callback: Callable[[int, dict[str, Any]], object] | None = None) -> dict[str, Any]:
    """
    run_design(ambient_nk, ambient_name, substrate_nk, substrate_name, films, groups, seeds, wavelengths, angles_deg, spec, pipeline_config=None, needle_config=None, lm=None, callback=None) -> dict

    Assembles the design from evaluated arrays (film dicts with their own n + ik, groups by material name, (host, material, nk) needle seeds) and runs the needle synthesis to a termination reason; returns the run report. callback(macro_cycle, phase_dict) is called once per recorded macro-cycle; an exception in it ends the run with "USER_ABORT" and is not raised.
    """

def assemble_design(ambient_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], ambient_name: str, substrate_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], substrate_name: str, films: Sequence[Mapping[str, Any]], groups: dict[str, orvenna._orvenna._structure.Group], seeds: Sequence[tuple[str, str, Sequence[complex] | numpy.typing.NDArray[numpy.complex128]]], wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[DesignStack, dict[str, LayerSpec]]:
    """
    assemble_design(ambient_nk, ambient_name, substrate_nk, substrate_name, films, groups, seeds, wavelengths) -> tuple[DesignStack, dict[str, LayerSpec]]

    The design stack run_design would start from, and the contrast map: host material name -> the seed LayerSpec its films receive.
    """

class LayerSpec:
    """
    LayerSpec(material, nk, thickness, coherent=True, rough_type=0, rough_val=0.0, optimize=True, needle=True)

    One row of a design stack: a material name, its n + ik on the simulation grid, a thickness in nm and the row's flags. Immutable.
    """

    def __init__(self, material: str, nk: numpy.typing.NDArray[numpy.complex128], thickness: float, coherent: bool = True, rough_type: int = 0, rough_val: float = 0.0, optimize: bool = True, needle: bool = True) -> None: ...

    @property
    def material(self) -> str: ...

    @property
    def thickness(self) -> float: ...

    @property
    def nk(self) -> numpy.typing.NDArray[numpy.complex128]: ...

    @property
    def coherent(self) -> bool: ...

    @property
    def rough_type(self) -> int: ...

    @property
    def rough_val(self) -> float: ...

    @property
    def optimize(self) -> bool: ...

    @property
    def needle(self) -> bool: ...

    def __repr__(self) -> str: ...

class DesignStack:
    """
    DesignStack(ambient, substrate, films)

    A fixed ambient, films (film 0 next to the ambient) and a fixed substrate, all LayerSpec rows on one grid, with the span partition of the films. Changed in place by its editing methods and by SmatrixContext refinements.
    """

    def __init__(self, ambient: LayerSpec, substrate: LayerSpec, films: Sequence[LayerSpec]) -> None: ...

    def film_count(self) -> int:
        """
        film_count() -> int

        Number of films (ambient and substrate excluded).
        """

    def total_thickness(self) -> float:
        """
        total_thickness() -> float

        Sum of the film thicknesses, nm.
        """

    def films(self) -> list[dict[str, Any]]:
        """
        films() -> list[dict]

        One layer dictionary per film, film 0 first.
        """

    def to_dict(self) -> dict[str, Any]:
        """
        to_dict() -> dict

        The stack as {"ambient", "substrate", "films", "num_wavs"}.
        """

    def set_thickness(self, film_idx: int, thickness: float) -> None:
        """
        set_thickness(film_idx, thickness) -> None

        Sets one film's thickness (nm) as given.
        """

    def insert_needle_seed(self, film_idx: int, depth_into_layer_nm: float, seed: LayerSpec) -> None:
        """
        insert_needle_seed(film_idx, depth_into_layer_nm, seed) -> None

        Splits a film at the depth and inserts the seed row between its two parts.
        """

    def merge_adjacent(self) -> int:
        """
        merge_adjacent() -> int

        Joins runs of consecutive films of one material and equal n + ik; returns the number of rows removed.
        """

    def remove_film(self, film_idx: int) -> LayerSpec:
        """
        remove_film(film_idx) -> LayerSpec

        Removes a film and returns it.
        """

    def clamp_all(self, min_nm: float, max_nm: float) -> tuple[int, int]:
        """
        clamp_all(min_nm, max_nm) -> tuple[int, int]

        Removes spans thinner than min_nm and caps spans thicker than max_nm; returns (rows_removed, spans_capped).
        """

    def __repr__(self) -> str: ...

    @staticmethod
    def from_design(ambient: LayerSpec, substrate: LayerSpec, films: Sequence[orvenna._orvenna._structure.Layer], nk: dict[str, numpy.typing.NDArray[numpy.complex128]], groups: dict[str, orvenna._orvenna._structure.Group], wavelengths: numpy.typing.NDArray[numpy.float64], background: Sequence[str] | None = None) -> DesignStack:
        """
        from_design(ambient, substrate, films, nk, groups, wavelengths, background=None) -> DesignStack

        Expands design layers (by material name) with their groups into a stack; graded films keep their profile when optimised or named in background, and are made homogeneous otherwise.
        """

    @staticmethod
    def design_from_config(request_json: str, wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[DesignStack, dict[str, LayerSpec]]:
        """
        design_from_config(request_json, wavelengths) -> tuple[DesignStack, dict[str, LayerSpec]]

        Builds a stack from a JSON design request (structure rows, material library, contrast table and film flags) on the grid; returns it with the contrast map, host material code -> seed LayerSpec.
        """

class SmatrixContext:
    """
    SmatrixContext(spec, angles_deg, wavelengths, clamp_min=2.0, clamp_max=1000.0, lm=None, thin_layer_policy="remove")

    The pipeline's numeric machinery, usable on any DesignStack: simulates a stack on a fixed grid of angles (degrees) and wavelengths (nm), scores it against a merit definition, and refines its optimisable thicknesses in place within [clamp_min, clamp_max].
    """

    def __init__(self, spec: MeritSpec, angles_deg: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], clamp_min: float = 2.0, clamp_max: float = 1000.0, lm: LmConfig | None = None, thin_layer_policy: str = "remove") -> None: ...

    def simulate(self, stack: DesignStack) -> SimCurves:
        """
        simulate(stack) -> SimCurves

        The stack's Rs, Rp, Ru, Ts, Tp, Tu on every angle and wavelength (angle-major rows).
        """

    def evaluate_merit(self, stack: DesignStack) -> float:
        """
        evaluate_merit(stack) -> float

        Sum of squared residuals over the key groups; 1e6 for each group whose curve the simulation does not provide.
        """

    def optimize_thicknesses(self, stack: DesignStack) -> float:
        """
        optimize_thicknesses(stack) -> float

        Refines the stack's optimisable thicknesses in place, clamps it under the thin-layer policy and returns its merit.
        """

    def optimize_thicknesses_report(self, stack: DesignStack) -> tuple[float, dict[str, Any] | None]:
        """
        optimize_thicknesses_report(stack) -> tuple[float, dict | None]

        As optimize_thicknesses, with the least-squares report ("iterations", "evals", "cost", "termination", "gain_ratio", "analytic_jacobians", "backend"), or None when no thickness was free. Zero analytic Jacobians means the run was differenced throughout, by configuration (jacobian="fd") or because the merit has rows the analytic chain cannot express (colour and phase demands).
        """

class LmConfig:
    """
    LmConfig(max_iterations=200, max_evals=100000, ftol=1e-12, xtol=1e-12, gtol=1e-10, lambda_init=1e-3, lambda_up=5.0, lambda_down=3.0, damping="gain_ratio", gtol_scale_invariant=True, jacobian="analytic", optimizer="builtin")

    Settings of the bounded least-squares refinement of film thicknesses.
    """

    def __init__(self, max_iterations: int = 200, max_evals: int = 100000, ftol: float = 1e-12, xtol: float = 1e-12, gtol: float = 1e-10, lambda_init: float = 1e-3, lambda_up: float = 5.0, lambda_down: float = 3.0, damping: str = "gain_ratio", gtol_scale_invariant: bool = True, jacobian: str = "analytic", optimizer: str = "builtin") -> None: ...

    def __repr__(self) -> str: ...

def available_optimizers() -> list[str]:
    """
    The least-squares backends `LmConfig(optimizer=...)` accepts, in code order.
    """

class PipelineConfig:
    """
    PipelineConfig(max_film_layers=40, max_total_thickness_nm=5000.0, max_macro_cycles=50, merit_target=0.0, clamp_min_nm=2.0, clamp_max_nm=1000.0, needles_per_cycle=3, enable_cleanup=True, cleanup_min_nm=None, cleanup_max_removals=None, enable_inflate=False, inflate_addon_qwot=2.0, inflate_reference_wl=550.0, inflate_max_layers=None, stagnation_window=5, stagnation_gradient_tol=1e-4, stagnation_oscillation_ratio=0.75, stagnation_divergence_count=3, thin_layer_policy="remove")

    Settings of the needle-synthesis macro-loop.
    """

    def __init__(self, max_film_layers: int = 40, max_total_thickness_nm: float = 5000.0, max_macro_cycles: int = 50, merit_target: float = 0.0, clamp_min_nm: float = 2.0, clamp_max_nm: float = 1000.0, needles_per_cycle: int = 3, enable_cleanup: bool = True, cleanup_min_nm: float | None = None, cleanup_max_removals: int | None = None, enable_inflate: bool = False, inflate_addon_qwot: float = 2.0, inflate_reference_wl: float = 550.0, inflate_max_layers: int | None = None, stagnation_window: int = 5, stagnation_gradient_tol: float = 1e-4, stagnation_oscillation_ratio: float = 0.75, stagnation_divergence_count: int = 3, thin_layer_policy: str = "remove") -> None: ...

    def __repr__(self) -> str: ...

class NeedleCycleConfig:
    """
    NeedleCycleConfig(max_needles=10, convergence_threshold=1e-4, needle_seed_thickness_nm=5.0, scan_step_nm=2.0, refold_per_cycle=True)

    Settings of the needle-insertion loop.
    """

    def __init__(self, max_needles: int = 10, convergence_threshold: float = 1e-4, needle_seed_thickness_nm: float = 5.0, scan_step_nm: float = 2.0, refold_per_cycle: bool = True) -> None: ...

    def __repr__(self) -> str: ...

class NeedlePipeline:
    """
    NeedlePipeline(stack, spec, angles_deg, wavelengths, contrast, pipeline_config=None, needle_config=None, lm=None)

    The needle synthesis on its own copy of `stack`: `contrast` maps a host material name to the LayerSpec whose material and n + ik a needle inserts into films of that material. run() may be called repeatedly; each run continues from the stack the previous one left.
    """

    def __init__(self, stack: DesignStack, spec: MeritSpec, angles_deg: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], contrast: dict[str, LayerSpec], pipeline_config: PipelineConfig | None = None, needle_config: NeedleCycleConfig | None = None, lm: LmConfig | None = None) -> None: ...

    def run(self, callback: Callable[[int, dict[str, Any]], object] | None = None) -> dict[str, Any]:
        """
        run(callback=None) -> dict

        Runs the macro-loop to a termination reason and returns the run report. callback(macro_cycle, phase_dict) is called once per recorded macro-cycle; an exception in it ends the run with "USER_ABORT" and is not raised.
        """

    def __repr__(self) -> str: ...

class Solver:
    """
    Solver(wavelengths, angles, indices, n_layers, thicknesses=None, incoherent_flags=None, roughness_types=None, roughness_values=None, coherence_mode=0, angles_in_radians=False)
    """

    def __init__(self, wavelengths, angles, indices, n_layers, thicknesses=None, incoherent_flags=None, roughness_types=None, roughness_values=None, coherence_mode=0, angles_in_radians=False): ...

    @property
    def n_wavs(self) -> int:
        """Number of wavelengths of the grid."""

    @property
    def n_angles(self) -> int:
        """Number of angles of incidence."""

    def solve(self, requested):
        """
        Solve every (angle, wavelength) point for the observables of the request bitmask.

        Returns a dict of arrays of shape (n_angles, n_wavs), one per requested observable.
        """

    def needle_gradient(self, needle_n_per_wav, z_grid, requested, incoherent_flags=None, targets_r=None, weights_r=None, targets_t=None, weights_t=None, targets_a=None, weights_a=None, targets_phi=None, weights_phi=None, targets_tb=None, weights_tb=None, targets_rb=None, weights_rb=None, targets_ab=None, weights_ab=None, grads_r=None, grads_t=None, start_idx=0, end_idx=None, channel=0, calc_s=True, calc_p=True, host_mask=None, gain_shift_phi=0.0): ...

    def landscape(self, real_range, imag_range, points_real, points_imag, pol, wavelength=None, wav_index=None):
        """
        Scan `|1/r(n_eff)|^2` over an effective-index box.
        Returns `(real_vals, imag_vals, flat imag-major values)`.
        """

    def refine_mode(self, guess, pol, wavelength=None, wav_index=None, step=1e-3, tol=1e-9, max_iter=200):
        """Nelder-Mead refine of one eigenmode guess → `(n_eff, value)`."""

    def find_eigenmodes(self, real_range, imag_range, points=..., median_factor=0.1, refine=True, pol=0, wavelength=None, wav_index=None):
        """Scan, locate minima, optionally refine each → eigenmode list."""

    def field_profile(self, n_eff, pol, wavelength=None, wav_index=None, points_per_layer=50):
        """`|E(z)|` profile dict parts for one eigenmode."""

def solver_rt_request(pol):
    """Mask of Rs/Ts ('s'), Rp/Tp ('p') or both ('u'), with R_avg and T_avg."""

def solver_ellipsometry_request(transmission):
    """
    Mask of the ellipsometric observables, in reflection or in reflection and transmission.
    """

def solver_absorption_request():
    """Mask of A_s, A_p and A_avg."""

def solver_amplitudes_request():
    """Mask of the complex amplitudes rs, rp, ts, tp."""

def solver_stokes_request(reflection, transmission):
    """Mask of the Stokes parameters in reflection and/or transmission."""

def solver_dispersion_request(reflection, transmission, s_pol, p_pol):
    """
    Mask of the group delay and its derivatives of the selected sides and polarisations.
    """

def solver_energy_conservation(rs, rp, ts, tp):
    """Per point, the larger of |1 - Rs - Ts| and |1 - Rp - Tp|."""

NREQ_P: int = 1

NREQ_P_MB: int = 2

NREQ_P_T: int = 128

NREQ_P_A: int = 256

NREQ_P_PHI: int = 512

NREQ_P_MB_T: int = 1024

NREQ_P_MB_A: int = 2048

NREQ_P_TB: int = 4096

NREQ_P_RB: int = 8192

NREQ_P_AB: int = 16384

NREQ_P_MB_TB: int = 32768

NREQ_P_MB_RB: int = 65536

NREQ_P_MB_AB: int = 131072

NREQ_DPHI: int = 4

NREQ_DGD: int = 8

NREQ_DGDD: int = 16

NREQ_DTOD: int = 32

NREQ_DFOD: int = 64
