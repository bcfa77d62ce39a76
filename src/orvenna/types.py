"""Typed shapes of the dictionaries orvenna takes and returns.

The native calls build and read plain dicts; these TypedDicts give a type
checker their keys and value types, so a misspelt key or a missing film field
is caught before the run. At run time they are ordinary dicts:
``Film(name="L", ...)`` builds a dict.
"""

from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, NotRequired, TypedDict

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from ._orvenna._smatrix import DesignStack
    from ._orvenna._structure import Architect, Group, SpecProvider, Structure

__all__: list[str] = [
    "SolveResult", "Film", "Gradient", "DesignFilm", "RunReport", "Phase", "NeedleResult", "Insertion", "Cleanup", "Inflation",
    "ClampReport", "RefinementReport", "Program",
]

F64 = npt.NDArray[np.float64]
C128 = npt.NDArray[np.complex128]


class SolveResult(TypedDict, total=False):
    """The observables of one solve, each of shape (n_angles, n_wavs); only the
    requested keys are present."""

    Rs: F64
    Rp: F64
    Ts: F64
    Tp: F64
    R_avg: F64
    T_avg: F64
    A_s: F64
    A_p: F64
    A_avg: F64
    Psi_R: F64
    Psi_T: F64
    Delta_R: F64
    Delta_T: F64
    DOP_R: F64
    DOP_T: F64
    Diattenuation_R: F64
    Diattenuation_T: F64
    S0_R: F64
    S1_R: F64
    S2_R: F64
    S3_R: F64
    S0_T: F64
    S1_T: F64
    S2_T: F64
    S3_T: F64
    Retardance_R: F64
    Retardance_T: F64
    phi_rs: F64
    phi_rp: F64
    phi_ts: F64
    phi_tp: F64
    phi_rbs: F64
    phi_rbp: F64
    phi_tbs: F64
    phi_tbp: F64
    rs_c: C128
    rp_c: C128
    ts_c: C128
    tp_c: C128
    rbs_c: C128
    rbp_c: C128
    tbs_c: C128
    tbp_c: C128
    cross_R: C128
    cross_T: C128
    GD_R_s: F64
    GDD_R_s: F64
    TOD_R_s: F64
    FOD_R_s: F64
    GD_R_p: F64
    GDD_R_p: F64
    TOD_R_p: F64
    FOD_R_p: F64
    GD_T_s: F64
    GDD_T_s: F64
    TOD_T_s: F64
    FOD_T_s: F64
    GD_T_p: F64
    GDD_T_p: F64
    TOD_T_p: F64
    FOD_T_p: F64


class Gradient(TypedDict):
    """A graded film of `run_design`: `material_a` (the film's own name)
    mixed with `material_b`, whose (n, k) per wavelength is `nk_b`."""

    material_a: str
    material_b: str
    nk_b: Sequence[tuple[float, float]]
    mode: Any
    sublayers: NotRequired[int | None]
    ema: Any


class Film(TypedDict):
    """One film of `run_design` and `assemble_design`, its n + ik on the grid;
    thicknesses and roughness in nm."""

    name: str
    nk: C128
    d_nm: float
    coherent: bool
    roughness: float
    rough_type: int
    inhomogen: bool
    inh_delta: float
    interface: bool
    interface_thickness: float
    optimize: bool
    needle: bool
    gradient: NotRequired[Gradient | Mapping[str, Any] | None]


class DesignFilm(TypedDict):
    """One film of `DesignStack.films()`; thicknesses in nm."""

    material: str
    thickness: float
    nk: C128
    coherent: bool
    rough_type: int
    rough_val: float
    optimize: bool
    needle: bool


class Insertion(TypedDict):
    film_idx: int
    depth_into_layer_nm: float
    material: str


class NeedleResult(TypedDict):
    cycle: int
    merit_before: float
    merit_after: float
    best_p: float | None
    predicted_improvement: float | None
    layer_count: int
    insertion: Insertion | None


class Cleanup(TypedDict):
    merit_before: float
    merit_after: float
    layers_before: int
    layers_after: int
    layers_removed_thin: int
    layers_merged: int


class Inflation(TypedDict):
    merit_before: float
    merit_after: float
    total_thickness_before: float
    total_thickness_after: float
    layer_count: int
    addon_qwot: float
    reference_wavelength: float


class ClampReport(TypedDict):
    spans_removed: list[str]
    spans_capped: int
    rows_removed: int


class Phase(TypedDict):
    """One macro-cycle of a synthesis run (also the callback's argument)."""

    macro_cycle: int
    mf_after_needle: float
    mf_after_cleanup: float | None
    mf_after_inflate: float | None
    mf_end: float
    layer_count: int
    total_thickness_nm: float
    needle_results: list[NeedleResult]
    cleanup: Cleanup | None
    inflate: Inflation | None
    clamp_report: NotRequired[ClampReport]


class RunReport(TypedDict):
    """The report of `run_design` and `NeedlePipeline.run`."""

    termination: str
    final_mf: float
    final_layer_count: int
    final_total_thickness_nm: float
    stagnation_detail: str | None
    phases: list[Phase]
    clamp_report: NotRequired[ClampReport]
    stack: "DesignStack"


class RefinementReport(TypedDict):
    """The report of `SmatrixContext.optimize_thicknesses_report`."""

    iterations: int
    evals: int
    cost: float
    termination: str
    gain_ratio: float
    analytic_jacobians: int
    backend: str


class Program(TypedDict):
    """What `load_program` and `load_program_file` return."""

    name: str | None
    materials: "SpecProvider | None"
    groups: dict[str, "Group"]
    structures: dict[str, "Structure"]
    architect: "Architect | None"
