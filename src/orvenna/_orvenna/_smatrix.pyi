"""Register the S-matrix engine submodule (`orvenna._orvenna._smatrix`)."""

from collections.abc import Callable, Mapping, Sequence
from typing import Any

import numpy
import numpy.typing
import orvenna._orvenna

__all__: list = ['w_function', 'redheffer_product_complex_field', 'redheffer_product_real', 'redheffer_product_cross', 'solve_coherent_block_fields', 'core_engine', 'scan_landscape', 'find_local_minima', 'nelder_mead', 'field_profile', 'needle_engine', 'SimCurves', 'MeritSpec', 'build_needle_targets', 'reference_rotation', 'compile_merit_spec', 'rotate_rows', 'run_design', 'assemble_design', 'LayerSpec', 'DesignStack', 'SmatrixContext', 'LmConfig', 'available_optimizers', 'PipelineConfig', 'NeedleCycleConfig', 'NeedlePipeline', 'Solver', 'solver_rt_request', 'solver_ellipsometry_request', 'solver_absorption_request', 'solver_amplitudes_request', 'solver_stokes_request', 'solver_dispersion_request', 'solver_energy_conservation', 'NREQ_P', 'NREQ_P_MB', 'NREQ_P_T', 'NREQ_P_A', 'NREQ_P_PHI', 'NREQ_P_MB_T', 'NREQ_P_MB_A', 'NREQ_P_TB', 'NREQ_P_RB', 'NREQ_P_AB', 'NREQ_P_MB_TB', 'NREQ_P_MB_RB', 'NREQ_P_MB_AB', 'NREQ_DPHI', 'NREQ_DGD', 'NREQ_DGDD', 'NREQ_DTOD', 'NREQ_DFOD']

def w_function(q: complex, rough_type: int) -> complex: ...

def redheffer_product_complex_field(r_a_front: complex, t_a_back: complex, t_a_fwd: complex, r_a_back: complex, r_b_front: complex, t_b_back: complex, t_b_fwd: complex, r_b_back: complex) -> tuple[complex, complex, complex, complex]: ...

def redheffer_product_real(ra_rf: float, ra_tb: float, ra_tf: float, ra_rb: float, rb_rf: float, rb_tb: float, rb_tf: float, rb_rb: float) -> tuple[float, float, float, float]: ...

def redheffer_product_cross(a_cf: complex, a_db: complex, a_df: complex, a_cb: complex, b_cf: complex, b_db: complex, b_df: complex, b_cb: complex) -> tuple[complex, complex, complex, complex]: ...

def solve_coherent_block_fields(start_idx: int, end_idx: int, n_stack: numpy.typing.NDArray[numpy.complex128], d_stack: numpy.typing.NDArray[numpy.float64], rough_vals: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], lam: float, nsin_fi: complex, pol: int) -> tuple[complex, complex, complex, complex, float, float, float, float]: ...

def core_engine(wavls: numpy.typing.NDArray[numpy.float64], sin_theta_arr: numpy.typing.NDArray[numpy.float64], n_layers: int, n_stack_cache: numpy.typing.NDArray[numpy.float64], thicknesses: numpy.typing.NDArray[numpy.float64], incoherent_flags: numpy.typing.NDArray[numpy.int32], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], coherence_mode: int, requested: int) -> dict[str, numpy.typing.NDArray[numpy.float64] | numpy.typing.NDArray[numpy.complex128]]:
    """
    Build a solver from wavelength-major (re, im) index pairs and solve it for the request bitmask.
    """

def scan_landscape(n_stack: numpy.typing.NDArray[numpy.complex128], thicknesses: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], lam: float, pol: int, real_min: float, real_max: float, imag_min: float, imag_max: float, points_real: int, points_imag: int) -> tuple[list[float], list[float], numpy.typing.NDArray[numpy.float64]]: ...

def find_local_minima(landscape: numpy.typing.NDArray[numpy.float64], real_vals: Sequence[float], imag_vals: Sequence[float], median_factor: float) -> list[tuple[float, float]]: ...

def nelder_mead(n_stack: numpy.typing.NDArray[numpy.complex128], thicknesses: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], lam: float, pol: int, x0: tuple[float, float], step: float, tol: float, max_iter: int) -> tuple[float, float, float]: ...

def field_profile(n_stack: numpy.typing.NDArray[numpy.complex128], thicknesses: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], lam: float, n_eff: complex, pol: int, points_per_layer: int) -> tuple[list[float], list[float], list[float], list[float], list[complex]]: ...

def needle_engine(wavls: numpy.typing.NDArray[numpy.float64], sin_theta_arr: numpy.typing.NDArray[numpy.float64], n_layers: int, n_stack_cache: numpy.typing.NDArray[numpy.float64], thicknesses: numpy.typing.NDArray[numpy.float64], rough_types: numpy.typing.NDArray[numpy.int32], rough_vals: numpy.typing.NDArray[numpy.float64], needle_n_per_wav: numpy.typing.NDArray[numpy.complex128], z_grid: numpy.typing.NDArray[numpy.float64], requested: int, incoherent_flags: numpy.typing.NDArray[numpy.int32] | None = None, targets_r: numpy.typing.NDArray[numpy.float64] | None = None, weights_r: numpy.typing.NDArray[numpy.float64] | None = None, targets_t: numpy.typing.NDArray[numpy.float64] | None = None, weights_t: numpy.typing.NDArray[numpy.float64] | None = None, targets_a: numpy.typing.NDArray[numpy.float64] | None = None, weights_a: numpy.typing.NDArray[numpy.float64] | None = None, targets_phi: numpy.typing.NDArray[numpy.float64] | None = None, weights_phi: numpy.typing.NDArray[numpy.float64] | None = None, targets_tb: numpy.typing.NDArray[numpy.float64] | None = None, weights_tb: numpy.typing.NDArray[numpy.float64] | None = None, targets_rb: numpy.typing.NDArray[numpy.float64] | None = None, weights_rb: numpy.typing.NDArray[numpy.float64] | None = None, targets_ab: numpy.typing.NDArray[numpy.float64] | None = None, weights_ab: numpy.typing.NDArray[numpy.float64] | None = None, grads_r: numpy.typing.NDArray[numpy.float64] | None = None, grads_t: numpy.typing.NDArray[numpy.float64] | None = None, start_idx: int = 0, end_idx: int | None = None, channel: int = 0, calc_s: bool = True, calc_p: bool = True, host_mask: numpy.typing.NDArray[numpy.bool_] | None = None) -> dict[str, numpy.typing.NDArray[numpy.float64]]: ...

class SimCurves:
    """
    SimCurves(angles, wavelengths, total_d=0.0, n_front=1.0, n_back=1.0)

    Simulated curves on a grid of angles (degrees) and wavelengths (nm), one row per curve id, angle-major (angle i, wavelength j at i * n_wavs + j). Absorptance rows are never stored: they derive as 1 - R - T.

    Parameters
    ----------
    angles : float64 array, shape (n_angles,)
        Angles of incidence in degrees; at least one.
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths in nm.
    total_d : float
        Total film thickness in nm (read by differential-phase demands).
    n_front, n_back : float
        Indices of the incidence and exit media (read by differential-phase demands).

    Both arrays are copied. A new object has no rows; fill them with set_curve and set_complex, or take a filled one from SmatrixContext.simulate.

    Raises
    ------
    TypeError
        An argument of the wrong type; an array not one-dimensional, float64 and C-contiguous.
    ValueError
        An empty angle array.
    """

    def __init__(self, angles: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], total_d: float = 0.0, n_front: float = 1.0, n_back: float = 1.0) -> None: ...

    def set_curve(self, curve_id: str, values: numpy.typing.NDArray[numpy.float64]) -> None:
        """
        Store the intensity row of a curve (n_angles * n_wavs float64 values).

        Parameters
        ----------
        curve_id : str
            "Rs", "Rp", "Ru", "Ts", "Tp", "Tu" (light from the ambient side) or "RBs", "RBp", "RBu", "TBs", "TBp", "TBu" (light from the substrate side); case-sensitive.
        values : float64 array, shape (n_angles * n_wavs,)
            Angle-major values (fractions, 0..1), copied; they replace an earlier row of the same id.

        Raises
        ------
        TypeError
            A wrong type, dtype or layout.
        ValueError
            An unknown id, an absorptance id (As, Ap, Au, ABs, ABp, ABu: derived, never stored) or a length other than the grid-point count.
        """

    def set_complex(self, curve_id: str, values: numpy.typing.NDArray[numpy.complex128]) -> None:
        """
        Store the complex amplitude row of an s/p reflection or transmission curve, for phase demands.

        Parameters
        ----------
        curve_id : str
            One of "Rs", "Rp", "Ts", "Tp", "RBs", "RBp", "TBs", "TBp".
        values : complex128 array, shape (n_angles * n_wavs,)
            Angle-major complex amplitudes, copied; they replace an earlier complex row of the same id (the intensity row is independent).

        Raises
        ------
        TypeError
            A wrong type, dtype or layout.
        ValueError
            An unknown id, a length other than the grid-point count (checked first), or an unpolarised or absorptance id.
        """

class MeritSpec:
    """
    MeritSpec()

    Flat optimization targets (see `MeritSpec` in the core).

    A merit function as data: key groups (an angle of incidence in degrees and a curve id), target frames attached to them and colour demands. Usually made from a target-set document by compile_merit_spec; add_key and add_target build one by hand. The object only grows, so key indices stay valid. SmatrixContext, NeedlePipeline and run_design copy it: later changes do not reach them.
    """

    def __init__(self) -> None:
        """An empty specification: no key groups, frames or colour demands."""

    def add_key(self, angle: float, curve_id: str) -> int:
        """
        Register a key group (angle in degrees, curve id); returns its index.

        Parameters
        ----------
        angle : float
            Angle of incidence in degrees; matched against the simulated angles.
        curve_id : str
            One of the 18 ids Rs, Rp, Ru, Ts, Tp, Tu, As, Ap, Au and their back-side forms RBs .. ABu; case-sensitive.

        Returns
        -------
        int
            The new group's index, counted from 0 (the same pair twice gives two groups).

        Raises
        ------
        TypeError
            A wrong type.
        ValueError
            An unknown curve id.
        """

    def add_target(self, key_idx: int, wavelengths: numpy.typing.NDArray[numpy.float64], normalized: numpy.typing.NDArray[numpy.float64], tolerances: numpy.typing.NDArray[numpy.float64], kind: str, transform: str, norm_factor: float, band: numpy.typing.NDArray[numpy.float64] | None = None, phase: bool = False, differential_passes: float | None = None, weight: float = 1.0, count_norm: float | None = None, integral: bool = False) -> None:
        """
        Attach a target frame to a key group. kind is 'e', 'a', 'b', 'r' or 'c'; transform 'linear', 'log', 'phase' or 'complex'.

        Parameters
        ----------
        key_idx : int
            Index returned by add_key (unsigned 32-bit).
        wavelengths, normalized, tolerances : float64 arrays, shape (n,)
            The frame's wavelengths (nm), normalised target values and tolerances, of equal length; copied.
        kind : str
            'e' exact; 'a', 'b' one-sided (deviations to one side only); 'r', 'c' use the band.
        transform : str
            'linear', 'log', 'phase' or 'complex'.
        norm_factor : float
            Normalisation factor of the targets; 1 for the 'phase' transform.
        band : float64 array, shape (n,), or None
            Band values of the frame; None or empty for none.
        phase : bool
            A phase demand (s/p R/T curve ids only).
        differential_passes : float or None
            Passes of a differential-phase demand (>= 0; needs phase).
        weight : float
            Weight of the frame (finite, >= 0).
        count_norm : float or None
            Count normalisation (finite, > 0; not on an integral frame).
        integral : bool
            Score the frame's mean as one residual.

        Raises
        ------
        TypeError
            A wrong type, dtype or layout.
        OverflowError
            A negative key_idx or one beyond 32 bits.
        ValueError
            An unknown kind or transform, mismatched lengths, key_idx not registered, or a refused combination; the specification is then unchanged.
        """

    def merit(self, sim: SimCurves, missing_penalty: float) -> float:
        """
        Sum of squared residuals, plus missing_penalty for each key group whose curve sim lacks. Runs without the interpreter lock.

        Parameters
        ----------
        sim : SimCurves
            The simulated curves.
        missing_penalty : float
            Added once per key group whose curve sim cannot provide (taken as given, any value).

        Returns
        -------
        float
            The merit; 0.0 for a specification without key groups.
        """

    def residuals(self, sim: SimCurves) -> numpy.typing.NDArray[numpy.float64]:
        """
        The residual vector, key group by key group.

        Returns
        -------
        float64 array, shape (n_residuals(),)
            Within a group its frames' residuals in the order they were added, then its colour demands; inactive components are 0.

        Raises
        ------
        ValueError
            A key group whose curve sim lacks ("missing curve for demand ...").
        """

    def n_residuals(self) -> int:
        """
        One residual per frame point (one per integral frame) plus one per colour demand.
        """

def build_needle_targets(spec: MeritSpec, angles: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], sim: SimCurves | None = None) -> dict[str, Any]:
    """
    Fold a MeritSpec into per-point (angle-major) targets and weights of r, t, a, rb, tb, ab, the phase channels phi0..phi3 and the colour gradient buckets grads_r and grads_t. With sim, inequality, band and integral demands are linearised around it. Pass grads_r and grads_t straight to the needle gradient of the solver, and make one phase call per channel in use.

    Parameters
    ----------
    spec : MeritSpec
    angles : float64 array, shape (n_angles,)
        Angles of incidence in degrees.
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths in nm.
    sim : SimCurves or None
        Simulation to linearise around. Runs without the interpreter lock.

    Returns
    -------
    dict
        Always twelve keys; every array is float64 of shape (n_angles * n_wavs,), angle-major, all zeros where no demand applies:
        "r", "t", "a" - {"targets", "weights"} of front reflectance, transmittance, absorptance;
        "rb", "tb", "ab" - the same for light from the substrate side;
        "grads_r", "grads_t" - colour-merit gradient per point of R and T (weights folded in);
        "phi0" .. "phi3" - {"targets", "weights", "gain_shift": float} of the phase channels: front reflection (Rs/Rp), back transmission (TBs/TBp), front transmission (Ts/Tp), back reflection (RBs/RBp).

    Raises
    ------
    TypeError
        A wrong type, dtype or layout.
    ValueError
        The fold's messages.
    """

def reference_rotation(wavelengths: numpy.typing.NDArray[numpy.float64], angle_deg: float, n_inc: float = 1.0, total_d: float = 0.0, passes: float = 1.0) -> numpy.typing.NDArray[numpy.complex128]:
    """
    exp(-i 2 pi passes n_inc total_d cos(angle) / lambda) per wavelength: the phase of an equivalent medium that differential-phase demands are referenced to.

    Parameters
    ----------
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths (lambda) in nm.
    angle_deg : float
        Angle of incidence in degrees.
    n_inc : float
        Index of the equivalent medium.
    total_d : float
        Thickness in nm (0 gives factors of exactly 1).
    passes : float
        Number of passes.

    Returns
    -------
    complex128 array, shape (n_wavs,)
        One unit-modulus factor per wavelength.
    """

def compile_merit_spec(request_json: str) -> MeritSpec:
    """
    Compile a target-set JSON document ({"spectral": [...], "angular": [...], "color": [...], "cache_size": 128, "tolerance_floor": 1e-12}) into a MeritSpec. Each angle of an angular target is a key group of its own, so an angular target gives one frame per angle ("integral" then averages that angle's single point). Colour yellowness defaults yi_cx = 1.3013, yi_cz = 1.1498 are the ASTM E313 coefficients for illuminant D65 with the CIE 1931 2-degree observer.

    Raises
    ------
    TypeError
        request_json not a str.
    ValueError
        Unreadable JSON or a document that does not fit the format ("compile_merit_spec: invalid request: ..."), or a compilation error.
    """

def rotate_rows(rows: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], rot: Sequence[complex] | numpy.typing.NDArray[numpy.complex128]) -> list[complex]:
    """
    Multiply entry k of rows by rot[k % len(rot)]: rows read as consecutive rows of len(rot) values, wavelength fastest.

    rows and rot are lists, tuples or one-dimensional C-contiguous NumPy arrays of numbers complex() accepts (not a str); rot typically comes from reference_rotation. Returns a new list of len(rows) complex numbers.

    Raises
    ------
    TypeError
        A str, a non-sequence, a non-contiguous array or an element that is not a number.
    ValueError
        An empty rot, or len(rows) not a multiple of len(rot).
    """

def run_design(ambient_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], ambient_name: str, substrate_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], substrate_name: str, films: Sequence[Mapping[str, Any]], groups: dict[str, orvenna._orvenna._structure.Group], seeds: Sequence[tuple[str, str, Sequence[complex] | numpy.typing.NDArray[numpy.complex128]]], wavelengths: numpy.typing.NDArray[numpy.float64], angles_deg: numpy.typing.NDArray[numpy.float64], spec: MeritSpec, pipeline_config: PipelineConfig | None = None, needle_config: NeedleCycleConfig | None = None, lm: LmConfig | None = None, callback: Callable[[int, dict[str, Any]], object] | None = None) -> dict[str, Any]:
    """
    Assembles the design from evaluated arrays (film dicts with their own n + ik, groups by material name, (host, material, nk) needle seeds) and runs the needle synthesis to a termination reason; returns the run report. callback(macro_cycle, phase_dict) is called once per recorded macro-cycle; an exception in it ends the run with "USER_ABORT" and is not raised.

    Parameters
    ----------
    ambient_nk, substrate_nk : sequence of complex
        n + ik of the ambient and the substrate, one value per wavelength (a list, tuple or array; not a str). An absorbing ambient is made transparent.
    ambient_name, substrate_name : str
        Their material names.
    films : sequence of mappings
        The films, ambient side first, each with the keys "name" (str, unique; the film's material), "nk" (complex128 array, shape (n_wavs,)), "d_nm" (float, thickness in nm), "coherent" (bool), "roughness" (float, nm), "rough_type" (int), "inhomogen" (bool), "inh_delta" (float), "interface" (bool), "interface_thickness" (float, nm), "optimize" (bool), "needle" (bool) and optionally "gradient": None or {"material_a" (str, the film's own name), "material_b" (str), "nk_b" (sequence of (n, k) tuples, one per wavelength), "mode", "sublayers" (int or None), "ema"}.
    groups : dict of str to Group
        Groups by film name, copied.
    seeds : sequence of (host, material, nk) tuples
        Needle seeds: needles into films named host are layers of material with n + ik nk (one value per wavelength); the last seed of a host wins.
    wavelengths : float64 array, shape (n_wavs,)
        The grid in nm, C-contiguous.
    angles_deg : float64 array, shape (n_angles,)
        Angles of incidence in degrees, C-contiguous.
    spec : MeritSpec
        The merit definition, copied (held for reading until the call returns).
    pipeline_config, needle_config, lm : PipelineConfig, NeedleCycleConfig, LmConfig or None
        Settings; None for the defaults.
    callback : callable or None
        callback(macro_cycle: int, phase_dict: dict).

    Everything is copied before the run, which runs without the interpreter lock. The assembly's warnings are emitted after the run, labelled "run_design".

    Run report keys
    ---------------
    "termination" : str
        LAYER_BUDGET_REACHED, THICKNESS_BUDGET_REACHED, STAGNATION_PLATEAU, STAGNATION_OSCILLATION, STAGNATION_DIVERGENCE, MAX_ITERATIONS_REACHED, MERIT_TARGET_REACHED or USER_ABORT.
    "final_mf" : float
        Merit of the final stack, after the closing refinement and clamping.
    "final_layer_count" : int
        Layers (spans) of the final stack; a graded layer counts once.
    "final_total_thickness_nm" : float
        Sum of the film-row thicknesses, nm.
    "stagnation_detail" : str or None
        The stagnation detector's summary on a STAGNATION_ stop.
    "phases" : list of dict
        One phase dictionary per recorded macro-cycle, in order.
    "clamp_report" : dict, only when something was removed or capped
        What the closing steps removed or capped.
    "stack" : DesignStack
        A new object holding the final stack.

    Phase dictionary (also the callback's second argument, a fresh copy)
        "macro_cycle" (int, from 1), "mf_after_needle" (float), "mf_after_cleanup" and "mf_after_inflate" (float, or None when the step did not run), "mf_end" (float), "layer_count" (int, spans), "total_thickness_nm" (float, nm), "needle_results" (list), "cleanup" and "inflate" (dict or None), "clamp_report" (dict, only when something was removed or capped).
    Needle result: "cycle" (int), "merit_before", "merit_after" (float), "best_p" (float or None: the most negative needle-function value), "predicted_improvement" (float or None), "layer_count" (int, film rows), "insertion": None or {"film_idx" (int, host film row from 0), "depth_into_layer_nm" (float, nm), "material" (str, the seed's)}.
    Clean-up: "merit_before", "merit_after" (float), "layers_before", "layers_after" (int, film rows), "layers_removed_thin", "layers_merged" (int).
    Inflation: "merit_before", "merit_after" (float), "total_thickness_before", "total_thickness_after" (float, nm), "layer_count" (int, film rows), "addon_qwot" (float), "reference_wavelength" (float, nm).
    Clamp report: "spans_removed" (list of str, "<material> (<thickness> nm)"), "spans_capped" (int), "rows_removed" (int).

    The callback is called as callback(macro_cycle, phase_dict) on the calling thread with the interpreter lock held; its return value is ignored. Anything it raises (a non-callable included) is swallowed and ends the run with USER_ABORT after the closing steps.

    Raises
    ------
    TypeError
        A wrong type or array layout (films, gradients, seeds included).
    KeyError
        A film mapping without a required key.
    ValueError
        A seed tuple not of length 3, and every error of the assembly, the fold, the settings and the run (no warning is emitted then).
    """

def assemble_design(ambient_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], ambient_name: str, substrate_nk: Sequence[complex] | numpy.typing.NDArray[numpy.complex128], substrate_name: str, films: Sequence[Mapping[str, Any]], groups: dict[str, orvenna._orvenna._structure.Group], seeds: Sequence[tuple[str, str, Sequence[complex] | numpy.typing.NDArray[numpy.complex128]]], wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[DesignStack, dict[str, LayerSpec]]:
    """
    The design stack run_design would start from, and the contrast map: host material name -> the seed LayerSpec its films receive.

    Parameters
    ----------
    ambient_nk, substrate_nk : sequence of complex
        n + ik of the ambient and the substrate, one value per wavelength (a list, tuple or array; not a str). An absorbing ambient is made transparent.
    ambient_name, substrate_name : str
        Their material names.
    films : sequence of mappings
        The films, ambient side first, each with the keys "name" (str, unique; the film's material), "nk" (complex128 array, shape (n_wavs,)), "d_nm" (float, thickness in nm), "coherent" (bool), "roughness" (float, nm), "rough_type" (int), "inhomogen" (bool), "inh_delta" (float), "interface" (bool), "interface_thickness" (float, nm), "optimize" (bool), "needle" (bool) and optionally "gradient": None or {"material_a" (str, the film's own name), "material_b" (str), "nk_b" (sequence of (n, k) tuples, one per wavelength), "mode", "sublayers" (int or None), "ema"}.
    groups : dict of str to Group
        Groups by film name, copied.
    seeds : sequence of (host, material, nk) tuples
        Needle seeds: needles into films named host are layers of material with n + ik nk (one value per wavelength); the last seed of a host wins.
    wavelengths : float64 array, shape (n_wavs,)
        The grid in nm, C-contiguous.

    Returns
    -------
    tuple of DesignStack and dict of str to LayerSpec
        The new stack, and per host a seed LayerSpec (thickness 0.0, optimize and needle set). The assembly's warnings are emitted labelled "assemble_design".

    Raises
    ------
    TypeError
        A wrong type or array layout.
    KeyError
        A film mapping without a required key.
    ValueError
        A seed tuple not of length 3, a seed or film whose length differs from the grid, and the assembly's other errors.
    """

class LayerSpec:
    """
    LayerSpec(material, nk, thickness, coherent=True, rough_type=0, rough_val=0.0, optimize=True, needle=True)

    One row of a design stack: a material name, its n + ik on the simulation grid, a thickness in nm and the row's flags. Immutable.

    Parameters
    ----------
    material : str
        Material name.
    nk : complex128 array, shape (n_wavs,)
        n + ik on the grid, one value per wavelength, at least one; C-contiguous and aligned; copied.
    thickness : float
        Thickness in nm, finite and >= 0.
    coherent : bool
        Solve the row coherently.
    rough_type : int
        Roughness law code (signed 32-bit, not validated here).
    rough_val : float
        Roughness in nm, read with rough_type.
    optimize : bool
        The thickness takes part in refinement.
    needle : bool
        The row may host needles.

    LayerSpec(**d) rebuilds a row from a layer dictionary d of DesignStack.films().

    Raises
    ------
    TypeError
        A wrong type, or an nk of another dtype, dimension or layout.
    OverflowError
        A rough_type beyond 32 bits.
    ValueError
        An empty nk, or a negative or non-finite thickness.
    """

    def __init__(self, material: str, nk: numpy.typing.NDArray[numpy.complex128], thickness: float, coherent: bool = True, rough_type: int = 0, rough_val: float = 0.0, optimize: bool = True, needle: bool = True) -> None: ...

    @property
    def material(self) -> str:
        """Material name."""

    @property
    def thickness(self) -> float:
        """Thickness in nm."""

    @property
    def nk(self) -> numpy.typing.NDArray[numpy.complex128]:
        """
        n + ik on the grid: a new complex128 array of shape (n_wavs,) on every access.
        """

    @property
    def coherent(self) -> bool:
        """Whether the row is solved coherently."""

    @property
    def rough_type(self) -> int:
        """Roughness law code."""

    @property
    def rough_val(self) -> float:
        """Roughness in nm."""

    @property
    def optimize(self) -> bool:
        """Whether the thickness takes part in refinement."""

    @property
    def needle(self) -> bool:
        """Whether the row may host needles."""

    def __repr__(self) -> str:
        """
        LayerSpec(material="name", d=<thickness, 3 decimals>nm, optimize=true|false, needle=true|false).
        """

class DesignStack:
    """
    DesignStack(ambient, substrate, films)

    A fixed ambient, films (film 0 next to the ambient) and a fixed substrate, all LayerSpec rows on one grid, with the span partition of the films. Changed in place by its editing methods and by SmatrixContext refinements.

    Parameters
    ----------
    ambient, substrate : LayerSpec
        The half-spaces; every row must have as many nk values as the ambient.
    films : list or tuple of LayerSpec
        The films, ambient side first; may be empty. Each becomes a span of its own.

    An absorbing ambient is made transparent (imaginary parts set to 0) with one Python warning labelled "DesignStack". The rows are copied.

    Raises
    ------
    TypeError
        A row that is not a LayerSpec, or films not a list or tuple.
    ValueError
        A substrate or film whose nk length differs from the ambient's.
    """

    def __init__(self, ambient: LayerSpec, substrate: LayerSpec, films: Sequence[LayerSpec]) -> None: ...

    def film_count(self) -> int:
        """Number of films (ambient and substrate excluded)."""

    def total_thickness(self) -> float:
        """Sum of the film thicknesses, nm."""

    def films(self) -> list[dict[str, Any]]:
        """
        One layer dictionary per film, film 0 first.

        Each dictionary has the keys of LayerSpec's parameters, in this order: "material" (str), "thickness" (float, nm), "nk" (new complex128 array, shape (n_wavs,)), "coherent" (bool), "rough_type" (int), "rough_val" (float, nm), "optimize" (bool), "needle" (bool).
        """

    def to_dict(self) -> dict[str, Any]:
        """
        The stack as {"ambient", "substrate", "films", "num_wavs"}.

        "ambient" and "substrate" are layer dictionaries (see films()), "films" the list films() returns and "num_wavs" the grid size (int).
        """

    def set_thickness(self, film_idx: int, thickness: float) -> None:
        """
        Sets one film's thickness (nm) as given.

        film_idx counts films from 0 (next to the ambient). The value is not validated.

        Raises
        ------
        OverflowError
            A negative film_idx.
        ValueError
            film_idx not below film_count().
        """

    def insert_needle_seed(self, film_idx: int, depth_into_layer_nm: float, seed: LayerSpec) -> None:
        """
        Splits a film at the depth and inserts the seed row between its two parts.

        The host keeps depth_into_layer_nm (nm), the seed follows with its own thickness and flags, then the rest of the host (host thickness - depth). The film count grows by two; the depth is not validated.

        Raises
        ------
        TypeError
            seed not a LayerSpec.
        OverflowError
            A negative film_idx.
        ValueError
            film_idx out of range, or a host in a multi-row (graded or sub-layered) span.
        """

    def merge_adjacent(self) -> int:
        """
        Joins runs of consecutive films of one material and equal n + ik; returns the number of rows removed.

        Each run becomes its first film with the summed thickness.
        """

    def remove_film(self, film_idx: int) -> LayerSpec:
        """
        Removes a film and returns it.

        Raises
        ------
        OverflowError
            A negative film_idx.
        ValueError
            film_idx not below film_count().
        """

    def clamp_all(self, min_nm: float, max_nm: float) -> tuple[int, int]:
        """
        Removes spans thinner than min_nm and caps spans thicker than max_nm; returns (rows_removed, spans_capped).

        Bounds in nm. A multi-row span above max_nm is scaled down when its rows may be rescaled.

        Raises
        ------
        ValueError
            Unless 0 <= min_nm < max_nm; or a multi-row span above max_nm that may not be rescaled (nothing is changed then).
        """

    def __repr__(self) -> str:
        """
        DesignStack(films=<film count>, total=<total thickness, 2 decimals>nm).
        """

    @staticmethod
    def from_design(ambient: LayerSpec, substrate: LayerSpec, films: Sequence[orvenna._orvenna._structure.Layer], nk: dict[str, numpy.typing.NDArray[numpy.complex128]], groups: dict[str, orvenna._orvenna._structure.Group], wavelengths: numpy.typing.NDArray[numpy.float64], background: Sequence[str] | None = None) -> DesignStack:
        """
        Expands design layers (by material name) with their groups into a stack; graded films keep their profile when optimised or named in background, and are made homogeneous otherwise.

        Parameters
        ----------
        ambient, substrate : LayerSpec
            Boundary rows, one nk value per wavelength.
        films : sequence of Layer
            The design films, ambient side first.
        nk : dict of str to complex128 array, shape (n_wavs,)
            n + ik per material name.
        groups : dict of str to Group
            Groups per material name.
        wavelengths : float64 array, shape (n_wavs,)
            The grid in nm.
        background : sequence of str or None
            Materials whose films are pinned (optimize and needle cleared) and keep their profile.

        Each graded film made homogeneous, and an absorbing ambient, gives one Python warning (no label).

        Raises
        ------
        TypeError
            A wrong type (a str as background included).
        ValueError
            The expansion's messages, e.g. a boundary row whose length differs from the grid.
        """

    @staticmethod
    def design_from_config(request_json: str, wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[DesignStack, dict[str, LayerSpec]]:
        """
        Builds a stack from a JSON design request (structure rows, material library, contrast table and film flags) on the grid; returns it with the contrast map, host material code -> seed LayerSpec.

        wavelengths is the float64 grid in nm. Each seed LayerSpec is named "<host>_seed", carries the contrast material's n + ik, thickness 0 and the optimize and needle flags set. Warnings are labelled "design_from_config".

        Raises
        ------
        TypeError
            A wrong type.
        ValueError
            An unreadable request ("design_from_config: invalid request: ...") or a construction error.
        """

class SmatrixContext:
    """
    SmatrixContext(spec, angles_deg, wavelengths, clamp_min=2.0, clamp_max=1000.0, lm=None, thin_layer_policy="remove")

    The pipeline's numeric machinery, usable on any DesignStack: simulates a stack on a fixed grid of angles (degrees) and wavelengths (nm), scores it against a merit definition, and refines its optimisable thicknesses in place within [clamp_min, clamp_max].

    Parameters
    ----------
    spec : MeritSpec
        The merit definition, copied (later changes are not seen).
    angles_deg : float64 array, shape (n_angles,)
        Angles of incidence in degrees, C-contiguous, non-empty.
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths in nm, C-contiguous, non-empty; a stack must have one nk value per wavelength.
    clamp_min, clamp_max : float
        Thickness bounds of the refinement in nm, 0 <= clamp_min < clamp_max.
    lm : LmConfig or None
        Least-squares settings; None for LmConfig().
    thin_layer_policy : str
        What clamping after a refinement does with a span thinner than clamp_min: "remove" and "clamp_up_final" remove it, "clamp_up_always" raises it to clamp_min.

    Raises
    ------
    TypeError
        A wrong type, or an array not one-dimensional, float64 and C-contiguous.
    ValueError
        An empty grid, bounds outside 0 <= clamp_min < clamp_max, or an unknown policy.
    """

    def __init__(self, spec: MeritSpec, angles_deg: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], clamp_min: float = 2.0, clamp_max: float = 1000.0, lm: LmConfig | None = None, thin_layer_policy: str = "remove") -> None: ...

    def simulate(self, stack: DesignStack) -> SimCurves:
        """
        The stack's Rs, Rp, Ru, Ts, Tp, Tu on every angle and wavelength (angle-major rows).

        Returns a new SimCurves on the context's grid (rows of n_angles * n_wavs values) with the stack's total thickness (nm) and boundary indices. The stack is only read; runs without the interpreter lock.

        Raises
        ------
        TypeError
            stack not a DesignStack.
        ValueError
            The simulation's messages.
        """

    def evaluate_merit(self, stack: DesignStack) -> float:
        """
        Sum of squared residuals over the key groups; 1e6 for each group whose curve the simulation does not provide.

        The stack is only read; runs without the interpreter lock.

        Raises
        ------
        TypeError
            stack not a DesignStack.
        ValueError
            The simulation's messages.
        """

    def optimize_thicknesses(self, stack: DesignStack) -> float:
        """
        Refines the stack's optimisable thicknesses in place, clamps it under the thin-layer policy and returns its merit.

        The free parameters are the optimize-flagged films, bounded by [clamp_min, clamp_max] nm; with none the stack is only evaluated. Runs without the interpreter lock.

        Raises
        ------
        TypeError
            stack not a DesignStack.
        ValueError
            The refinement's messages (the stack keeps what was already changed).
        RuntimeError
            The context or the stack in use by another call.
        """

    def optimize_thicknesses_report(self, stack: DesignStack) -> tuple[float, dict[str, Any] | None]:
        """
        As optimize_thicknesses, with the least-squares report ("iterations", "evals", "cost", "termination", "gain_ratio", "analytic_jacobians", "backend"), or None when no thickness was free. Zero analytic Jacobians means the run was differenced throughout, by configuration (jacobian="fd") or because the merit has rows the analytic chain cannot express (colour and phase demands).

        Report keys
        -----------
        "iterations" : int
            Iterations of the least-squares run.
        "evals" : int
            Residual evaluations, Jacobian probes included.
        "cost" : float
            Sum of squared residuals at the optimum.
        "termination" : str
            "Gradient", "Step", "Cost", "MaxIterations" or "Stalled".
        "gain_ratio" : float
            Gain ratio of the last accepted step; NaN when none was accepted.
        "analytic_jacobians" : int
            Jacobians taken from the analytic chain.
        "backend" : str
            "builtin" or "trf".
        """

class LmConfig:
    """
    LmConfig(max_iterations=200, max_evals=100000, ftol=1e-12, xtol=1e-12, gtol=1e-10, lambda_init=1e-3, lambda_up=5.0, lambda_down=3.0, damping="gain_ratio", gtol_scale_invariant=True, jacobian="analytic", optimizer="builtin")

    Settings of the bounded least-squares refinement of film thicknesses.

    Parameters
    ----------
    max_iterations : int
        Iteration budget of one refinement (> 0).
    max_evals : int
        Budget of residual evaluations (> 0).
    ftol, xtol, gtol : float
        Tolerances of the cost-reduction, step-size and gradient tests (finite, > 0).
    lambda_init : float
        Initial damping parameter (finite, > 0).
    lambda_up : float
        Damping increase; also drives the retry after a failed step (finite, > 0).
    lambda_down : float
        Damping decrease, fixed ladder only (finite, > 0).
    damping : str
        "gain_ratio" (damping follows the gain ratio) or "fixed" (fixed ladder).
    gtol_scale_invariant : bool
        Make the gradient test scale-invariant.
    jacobian : str
        "analytic" or "fd" (central differences).
    optimizer : str
        A backend of available_optimizers(): "builtin" (bounded Levenberg-Marquardt) or "trf" (trust-region reflective; ignores damping and the lambda settings).

    Immutable; no attributes besides repr().

    Raises
    ------
    TypeError
        A wrong type (a float or str for a count, a non-bool flag).
    OverflowError
        A negative count, or one beyond 64 bits.
    ValueError
        A value outside the ranges above, an unknown text, or a recognised backend this build does not provide.
    """

    def __init__(self, max_iterations: int = 200, max_evals: int = 100000, ftol: float = 1e-12, xtol: float = 1e-12, gtol: float = 1e-10, lambda_init: float = 1e-3, lambda_up: float = 5.0, lambda_down: float = 3.0, damping: str = "gain_ratio", gtol_scale_invariant: bool = True, jacobian: str = "analytic", optimizer: str = "builtin") -> None: ...

    def __repr__(self) -> str:
        """
        LmConfig(max_iterations=..., ftol=..., damping=..., jacobian=..., optimizer="...").
        """

def available_optimizers() -> list[str]:
    """
    The least-squares backends `LmConfig(optimizer=...)` accepts, in code order.

    A new list of str: "builtin", "trf".
    """

class PipelineConfig:
    """
    PipelineConfig(max_film_layers=40, max_total_thickness_nm=5000.0, max_macro_cycles=50, merit_target=0.0, clamp_min_nm=2.0, clamp_max_nm=1000.0, needles_per_cycle=3, enable_cleanup=True, cleanup_min_nm=None, cleanup_max_removals=None, enable_inflate=False, inflate_addon_qwot=2.0, inflate_reference_wl=550.0, inflate_max_layers=None, stagnation_window=5, stagnation_gradient_tol=1e-4, stagnation_oscillation_ratio=0.75, stagnation_divergence_count=3, thin_layer_policy="remove")

    Settings of the needle-synthesis macro-loop.

    Parameters
    ----------
    max_film_layers : int
        Layer budget: the run stops when the stack has this many layers (spans).
    max_total_thickness_nm : float
        Thickness budget in nm: the run stops when the films' total reaches it.
    max_macro_cycles : int
        Number of macro-cycles.
    merit_target : float
        When positive, the run stops once the merit is at or below it.
    clamp_min_nm, clamp_max_nm : float
        Thickness bounds of refinement and clamping in nm (0 <= clamp_min_nm < clamp_max_nm).
    needles_per_cycle : int
        Needles inserted per macro-cycle (replaces NeedleCycleConfig.max_needles in a run).
    enable_cleanup : bool
        Run the clean-up (and a clamp) in every macro-cycle.
    cleanup_min_nm : float or None
        Films thinner than this (nm) are clean-up candidates; None means clamp_min_nm.
    cleanup_max_removals : int or None
        Limit on films one clean-up removes; None for no limit.
    enable_inflate : bool
        Run the inflation (and a clamp) in every macro-cycle.
    inflate_addon_qwot : float
        Quarter-wave optical thicknesses the inflation adds.
    inflate_reference_wl : float
        Reference wavelength of the quarter-wave in nm.
    inflate_max_layers : int or None
        Limit on the films inflated in one pass; None for no limit.
    stagnation_window : int
        Merit samples the stagnation test looks at (>= 2).
    stagnation_gradient_tol : float
        Plateau threshold of the stagnation test.
    stagnation_oscillation_ratio : float
        Oscillation threshold of the stagnation test.
    stagnation_divergence_count : int
        Consecutive merit rises that count as divergence.
    thin_layer_policy : str
        What clamping does with a span thinner than clamp_min_nm: "remove", "clamp_up_final" (removed, raised only in the final pass) or "clamp_up_always" (raised to clamp_min_nm; needs needles_per_cycle=0).

    Only thin_layer_policy is checked here; the rest when a pipeline is built from the settings (NeedlePipeline, run_design), with ValueError.

    Raises
    ------
    TypeError
        A wrong type.
    OverflowError
        A negative count, or one beyond 64 bits.
    ValueError
        An unknown thin_layer_policy.
    """

    def __init__(self, max_film_layers: int = 40, max_total_thickness_nm: float = 5000.0, max_macro_cycles: int = 50, merit_target: float = 0.0, clamp_min_nm: float = 2.0, clamp_max_nm: float = 1000.0, needles_per_cycle: int = 3, enable_cleanup: bool = True, cleanup_min_nm: float | None = None, cleanup_max_removals: int | None = None, enable_inflate: bool = False, inflate_addon_qwot: float = 2.0, inflate_reference_wl: float = 550.0, inflate_max_layers: int | None = None, stagnation_window: int = 5, stagnation_gradient_tol: float = 1e-4, stagnation_oscillation_ratio: float = 0.75, stagnation_divergence_count: int = 3, thin_layer_policy: str = "remove") -> None: ...

    def __repr__(self) -> str:
        """
        PipelineConfig(cycles=..., needles_per_cycle=..., cleanup=..., inflate=..., policy=...).
        """

class NeedleCycleConfig:
    """
    NeedleCycleConfig(max_needles=10, convergence_threshold=1e-4, needle_seed_thickness_nm=5.0, scan_step_nm=2.0, refold_per_cycle=True)

    Settings of the needle-insertion loop.

    Parameters
    ----------
    max_needles : int
        Needles per call of the needle loop; a pipeline run replaces it with PipelineConfig.needles_per_cycle.
    convergence_threshold : float
        The loop stops when the best needle's predicted merit improvement falls below it.
    needle_seed_thickness_nm : float
        Thickness of an inserted needle in nm (finite, > 0).
    scan_step_nm : float
        Spacing of the candidate insertion depths inside a host film in nm (finite, > 0).
    refold_per_cycle : bool
        Re-fold the merit targets into needle inputs at every cycle.

    Raises
    ------
    TypeError
        A wrong type.
    OverflowError
        A negative max_needles, or one beyond 64 bits.
    ValueError
        scan_step_nm or needle_seed_thickness_nm not finite and > 0.
    """

    def __init__(self, max_needles: int = 10, convergence_threshold: float = 1e-4, needle_seed_thickness_nm: float = 5.0, scan_step_nm: float = 2.0, refold_per_cycle: bool = True) -> None: ...

    def __repr__(self) -> str:
        """
        NeedleCycleConfig(max_needles=..., seed=...nm, step=...nm, refold=...).
        """

class NeedlePipeline:
    """
    NeedlePipeline(stack, spec, angles_deg, wavelengths, contrast, pipeline_config=None, needle_config=None, lm=None)

    The needle synthesis on its own copy of `stack`: `contrast` maps a host material name to the LayerSpec whose material and n + ik a needle inserts into films of that material. run() may be called repeatedly; each run continues from the stack the previous one left.

    Parameters
    ----------
    stack : DesignStack
        The start design, copied.
    spec : MeritSpec
        The merit definition, copied.
    angles_deg : float64 array, shape (n_angles,)
        Angles of incidence in degrees, C-contiguous, non-empty.
    wavelengths : float64 array, shape (n_wavs,)
        Wavelengths in nm, C-contiguous, as many as the stack's grid.
    contrast : dict of str to LayerSpec
        Needle seed per host material; only the seed's material and nk (one value per wavelength) are used.
    pipeline_config, needle_config, lm : PipelineConfig, NeedleCycleConfig, LmConfig or None
        Settings; None for the defaults.

    Raises
    ------
    TypeError
        A wrong type or array layout.
    ValueError
        An empty grid, a grid that does not match the stack or a seed, or settings the pipeline refuses (see PipelineConfig).
    """

    def __init__(self, stack: DesignStack, spec: MeritSpec, angles_deg: numpy.typing.NDArray[numpy.float64], wavelengths: numpy.typing.NDArray[numpy.float64], contrast: dict[str, LayerSpec], pipeline_config: PipelineConfig | None = None, needle_config: NeedleCycleConfig | None = None, lm: LmConfig | None = None) -> None: ...

    def run(self, callback: Callable[[int, dict[str, Any]], object] | None = None) -> dict[str, Any]:
        """
        Runs the macro-loop to a termination reason and returns the run report. callback(macro_cycle, phase_dict) is called once per recorded macro-cycle; an exception in it ends the run with "USER_ABORT" and is not raised.

        Runs without the interpreter lock (re-taken for each callback). The macro-cycles of each run count from 1.

        Run report keys
        ---------------
        "termination" : str
            LAYER_BUDGET_REACHED, THICKNESS_BUDGET_REACHED, STAGNATION_PLATEAU, STAGNATION_OSCILLATION, STAGNATION_DIVERGENCE, MAX_ITERATIONS_REACHED, MERIT_TARGET_REACHED or USER_ABORT.
        "final_mf" : float
            Merit of the final stack, after the closing refinement and clamping.
        "final_layer_count" : int
            Layers (spans) of the final stack; a graded layer counts once.
        "final_total_thickness_nm" : float
            Sum of the film-row thicknesses, nm.
        "stagnation_detail" : str or None
            The stagnation detector's summary on a STAGNATION_ stop.
        "phases" : list of dict
            One phase dictionary per recorded macro-cycle, in order.
        "clamp_report" : dict, only when something was removed or capped
            What the closing steps removed or capped.
        "stack" : DesignStack
            A new object holding the final stack.

        Phase dictionary (also the callback's second argument, a fresh copy)
            "macro_cycle" (int, from 1), "mf_after_needle" (float), "mf_after_cleanup" and "mf_after_inflate" (float, or None when the step did not run), "mf_end" (float), "layer_count" (int, spans), "total_thickness_nm" (float, nm), "needle_results" (list), "cleanup" and "inflate" (dict or None), "clamp_report" (dict, only when something was removed or capped).
        Needle result: "cycle" (int), "merit_before", "merit_after" (float), "best_p" (float or None: the most negative needle-function value), "predicted_improvement" (float or None), "layer_count" (int, film rows), "insertion": None or {"film_idx" (int, host film row from 0), "depth_into_layer_nm" (float, nm), "material" (str, the seed's)}.
        Clean-up: "merit_before", "merit_after" (float), "layers_before", "layers_after" (int, film rows), "layers_removed_thin", "layers_merged" (int).
        Inflation: "merit_before", "merit_after" (float), "total_thickness_before", "total_thickness_after" (float, nm), "layer_count" (int, film rows), "addon_qwot" (float), "reference_wavelength" (float, nm).
        Clamp report: "spans_removed" (list of str, "<material> (<thickness> nm)"), "spans_capped" (int), "rows_removed" (int).

        The callback is called as callback(macro_cycle, phase_dict) on the calling thread with the interpreter lock held; its return value is ignored. Anything it raises (a non-callable included) is swallowed and ends the run with USER_ABORT after the closing steps.

        Raises
        ------
        ValueError
            A step of the loop failed (the pipeline's stack keeps the changes made before).
        RuntimeError
            The pipeline in use by another call.
        """

    def __repr__(self) -> str:
        """
        NeedlePipeline(DesignStack(films=<film count>, total=<total thickness>nm)).
        """

class Solver:
    """
    Solver(wavelengths, angles, indices, n_layers, thicknesses=None, incoherent_flags=None, roughness_types=None, roughness_values=None, coherence_mode=0, angles_in_radians=False)
    """

    def __init__(self, wavelengths: numpy.typing.NDArray[numpy.float64], angles: numpy.typing.NDArray[numpy.float64], indices: numpy.typing.NDArray[numpy.complex128], n_layers: int, thicknesses: numpy.typing.NDArray[numpy.float64] | None = None, incoherent_flags: numpy.typing.NDArray[numpy.int32] | None = None, roughness_types: numpy.typing.NDArray[numpy.int32] | None = None, roughness_values: numpy.typing.NDArray[numpy.float64] | None = None, coherence_mode: int = 0, angles_in_radians: bool = False) -> None: ...

    @property
    def n_wavs(self) -> int:
        """Number of wavelengths of the grid."""

    @property
    def n_angles(self) -> int:
        """Number of angles of incidence."""

    def solve(self, requested: int) -> dict[str, numpy.typing.NDArray[numpy.float64] | numpy.typing.NDArray[numpy.complex128]]:
        """
        Solve every (angle, wavelength) point for the observables of the request bitmask.

        Returns a dict of arrays of shape (n_angles, n_wavs), one per requested observable.
        """

    def needle_gradient(self, needle_n_per_wav: numpy.typing.NDArray[numpy.complex128], z_grid: numpy.typing.NDArray[numpy.float64], requested: int, incoherent_flags: numpy.typing.NDArray[numpy.int32] | None = None, targets_r: numpy.typing.NDArray[numpy.float64] | None = None, weights_r: numpy.typing.NDArray[numpy.float64] | None = None, targets_t: numpy.typing.NDArray[numpy.float64] | None = None, weights_t: numpy.typing.NDArray[numpy.float64] | None = None, targets_a: numpy.typing.NDArray[numpy.float64] | None = None, weights_a: numpy.typing.NDArray[numpy.float64] | None = None, targets_phi: numpy.typing.NDArray[numpy.float64] | None = None, weights_phi: numpy.typing.NDArray[numpy.float64] | None = None, targets_tb: numpy.typing.NDArray[numpy.float64] | None = None, weights_tb: numpy.typing.NDArray[numpy.float64] | None = None, targets_rb: numpy.typing.NDArray[numpy.float64] | None = None, weights_rb: numpy.typing.NDArray[numpy.float64] | None = None, targets_ab: numpy.typing.NDArray[numpy.float64] | None = None, weights_ab: numpy.typing.NDArray[numpy.float64] | None = None, grads_r: numpy.typing.NDArray[numpy.float64] | None = None, grads_t: numpy.typing.NDArray[numpy.float64] | None = None, start_idx: int = 0, end_idx: int | None = None, channel: int = 0, calc_s: bool = True, calc_p: bool = True, host_mask: numpy.typing.NDArray[numpy.bool_] | None = None, gain_shift_phi: float = 0.0) -> dict[str, numpy.typing.NDArray[numpy.float64]]: ...

    def landscape(self, real_range: tuple[float, float], imag_range: tuple[float, float], points_real: int, points_imag: int, pol: int, wavelength: float | None = None, wav_index: int | None = None) -> tuple[list[float], list[float], list[float]]:
        """
        Scan `|1/r(n_eff)|^2` over an effective-index box.
        Returns `(real_vals, imag_vals, flat imag-major values)`.
        """

    def refine_mode(self, guess: complex, pol: int, wavelength: float | None = None, wav_index: int | None = None, step: float = 1e-3, tol: float = 1e-9, max_iter: int = 200) -> tuple[complex, float]:
        """Nelder-Mead refine of one eigenmode guess → `(n_eff, value)`."""

    def find_eigenmodes(self, real_range: tuple[float, float], imag_range: tuple[float, float], points: tuple[int, int] = ..., median_factor: float = 0.1, refine: bool = True, pol: int = 0, wavelength: float | None = None, wav_index: int | None = None) -> list[complex]:
        """Scan, locate minima, optionally refine each → eigenmode list."""

    def field_profile(self, n_eff: complex, pol: int, wavelength: float | None = None, wav_index: int | None = None, points_per_layer: int = 50) -> tuple[list[float], list[float], list[float], list[float], list[complex]]:
        """`|E(z)|` profile dict parts for one eigenmode."""

def solver_rt_request(pol: str) -> int:
    """Mask of Rs/Ts ('s'), Rp/Tp ('p') or both ('u'), with R_avg and T_avg."""

def solver_ellipsometry_request(transmission: bool) -> int:
    """
    Mask of the ellipsometric observables, in reflection or in reflection and transmission.
    """

def solver_absorption_request() -> int:
    """Mask of A_s, A_p and A_avg."""

def solver_amplitudes_request() -> int:
    """Mask of the complex amplitudes rs, rp, ts, tp."""

def solver_stokes_request(reflection: bool, transmission: bool) -> int:
    """Mask of the Stokes parameters in reflection and/or transmission."""

def solver_dispersion_request(reflection: bool, transmission: bool, s_pol: bool, p_pol: bool) -> int:
    """
    Mask of the group delay and its derivatives of the selected sides and polarisations.
    """

def solver_energy_conservation(rs: numpy.typing.NDArray[numpy.float64], rp: numpy.typing.NDArray[numpy.float64], ts: numpy.typing.NDArray[numpy.float64], tp: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.float64]:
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
