"""
Native home of the thin-film stack model: layers, groups with their error laws, material providers, the
two-phase expansion into SolverArrays, Structure and Architect. The package's `orvenna.structure`
module re-exports its classes.
"""

from collections.abc import Iterator, Sequence
from typing import Any

import numpy
import numpy.typing
import orvenna._orvenna._spectralweave
import orvenna.types

__all__: list[str] = ['apply_error', 'solve_arrays_fn', 'Layer', 'Group', 'DictProvider', 'SpecProvider', 'load_program', 'load_program_file', 'load_materials_section', 'load_groups_section', 'load_structure_section', 'load_architect_section', 'load_named_structures_section', 'check_schema_version', 'grids_equal', 'assert_provider_grid', 'WeaverProvider', 'MaterialDefinition', 'LayerConfig', 'GroupConfig', 'BlockConfig', 'NamedStructureConfig', 'validate_targets', 'gate_document', 'SolverArrays', 'Structure', 'Architect']

def apply_error(value: float, error_type: int, params: dict[str, float], seed: int | None = None) -> float:
    """
    `value` perturbed once under an error law: `error_type` 0 Gaussian, 1 uniform, 2 both, with the
    eight error parameters in `params`. Seeded draws are reproducible; without a seed the calling
    thread's generator is used. The result is not floored.

    The law returns value + an absolute term + value * a relative term: type 0 draws
    N(abs_mean_delta_g, abs_std_dev) + value * N(rel_mean_delta_g, rel_std_dev); type 1 draws
    U(abs_variance) + value * U(rel_variance), U(h) uniform on [-h, h]; type 2 adds both pairs.

    Parameters
    ----------
    value : float
        The value to perturb, in its own unit (nm for a thickness or a roughness).
    error_type : int
        0 Gaussian, 1 uniform, 2 Gaussian plus uniform.
    params : dict[str, float]
        The eight error parameters "abs_mean_delta_g", "abs_std_dev", "rel_mean_delta_g",
        "rel_std_dev", "abs_mean_delta_h", "abs_variance", "rel_mean_delta_h" and "rel_variance",
        all required (extra keys are ignored). The absolute terms are in the unit of `value`, the
        relative ones fractions of it; no law reads the two "_h" entries.
    seed : int or None
        0 to 2**64 - 1 for a generator made for this call alone (equal seeds, equal draws);
        None for the calling thread's generator.

    Returns
    -------
    float
        The perturbed value.

    Raises
    ------
    TypeError
        `value` not a real number, `error_type` or `seed` not an integer, `params` not a dict.
    OverflowError
        `seed` negative or above 2**64 - 1; `error_type` outside the signed 32-bit range.
    ValueError
        An `error_type` other than 0, 1 or 2; a missing key or a non-number in `params`.
    """

def solve_arrays_fn(sa: SolverArrays, wavelengths: numpy.typing.NDArray[numpy.float64], angles: numpy.typing.NDArray[numpy.float64], requested: int, radians: bool = False, coherence_mode: int = 0) -> tuple[orvenna.types.SolveResult, list[str]]:
    """
    Solves expanded rows at every angle and wavelength: (result dict, list of warning texts).

    Builds a Solver from the rows of `sa` and solves every (angle, wavelength) point for the
    observables of the request bitmask. The warning texts are returned, never emitted.

    Parameters
    ----------
    sa : SolverArrays
        The rows, from solver_inputs() or error_inputs() of a Structure or an Architect.
    wavelengths : numpy.ndarray of float64, shape (n_wavs,)
        Wavelengths in nm: the grid the rows were expanded on. Contiguous.
    angles : numpy.ndarray of float64, shape (n_angles,)
        Angles of incidence in degrees, or in radians when `radians` is True. Contiguous.
    requested : int
        The request bitmask of the observables to compute (built by the solver_*_request
        functions of _smatrix).
    radians : bool
        True when `angles` are in radians.
    coherence_mode : int
        Passed to the solver unchanged.

    Returns
    -------
    tuple[dict[str, numpy.ndarray], list[str]]
        The solver result dictionary: one new array of shape (n_angles, n_wavs), angle-major, per
        requested observable, float64 for the real ones ("Rs", "Rp", "Ts", "Tp", "R_avg", "T_avg",
        "A_s", "A_p", "A_avg", "Psi_R", "Delta_R", "phi_rs", the Stokes parameters, ...) and
        complex128 for the amplitudes ("rs_c", "rp_c", "ts_c", "tp_c", ...) and "cross_R",
        "cross_T"; a dispersion channel gives "GD_<ch>" in fs, "GDD_<ch>" in fs^2, "TOD_<ch>" in
        fs^3 and "FOD_<ch>" in fs^4, <ch> one of "R_s", "R_p", "T_s", "T_p" (finite differences on
        `wavelengths`, first order at its ends, so their accuracy depends on its step, as
        `Solver.solve` says); NaN where the
        reflections between coherent blocks have no sum, as `Solver.solve` says. Then the warning
        texts: empty, or the one text saying that the first or last row's thickness is not 0
        (those rows are half-spaces).

    Raises
    ------
    TypeError
        `sa` not a SolverArrays; `wavelengths` or `angles` not a 1-D float64 array or not
        contiguous; `requested` not an integer.
    OverflowError
        `requested` negative or above 2**64 - 1.
    ValueError
        "solve_arrays: provider grid mismatch: ..." when `sa` does not hold n_rows * len(wavelengths)
        indices; the solver's own messages (an empty request mask, an invalid stack).
    """

class Layer:
    """
    Layer(thickness=1.0, material_name="", coherent=True, roughness=0.0, rough_type=0, inhomogen=False, inh_delta=0.1, interface=False, interface_thickness=0.0, optimize=True, needle=True, layer_type=1, inh_mode=None, gradient=None)

    One layer of a stack: thickness (nm), material, coherence, roughness, interface, inhomogeneity and an
    optional mixture gradient. Blocking property issues refuse a value with ValueError; the others are
    passed on as warnings.

    A Layer owns its record: a Structure, an Architect or a design stack keeps a copy of it, and a
    layer read out of them is a new object, so editing it changes nothing there.
    """

    def __init__(self, thickness: float = 1.0, material_name: str = "", coherent: bool = True, roughness: float = 0.0, rough_type: int = 0, inhomogen: bool = False, inh_delta: float = 0.1, interface: bool = False, interface_thickness: float = 0.0, optimize: bool = True, needle: bool = True, layer_type: int = 1, inh_mode: str | dict[str, dict[str, float]] | None = None, gradient: dict[str, Any] | None = None) -> None:
        """
        Build a layer and run its property check.

        Parameters
        ----------
        thickness : float
            Thickness in nm.
        material_name : str
            Name of the material, looked up in the material provider.
        coherent : bool
            False marks the layer's rows incoherent for the solver.
        roughness : float
            RMS roughness in nm of the interface in front of the layer.
        rough_type : int
            Roughness law of that interface: 0 smooth, 1 linear, 2 step, 3 exponential, 4 Gaussian,
            5 Nevot-Croce.
        inhomogen : bool
            True for a layer whose index drifts across its thickness (expanded into sub-layers).
        inh_delta : float
            Drift strength d: the index runs from (1 - d/2) to (1 + d/2) of itself; 0 <= d < 2.
        interface : bool
            True for an interface row of `interface_thickness` nm, a mixture of this material and the
            one before, cut from the layer on that side.
        interface_thickness : float
            Thickness of the interface row in nm.
        optimize : bool
            True when an optimiser may change the thickness.
        needle : bool
            True when the needle synthesis may insert into this layer.
        layer_type : int
            0 ambient, 1 film, 2 substrate.
        inh_mode : str, dict or None
            None or "fixed" for a drift of `inh_delta`; {"RateCapped": {"rate": r, "ref_thickness": t,
            "cap": c}} for d = min(thickness * r / t, c), ref_thickness (nm) defaulting to 100.0 and cap
            to 0.3.
        gradient : dict or None
            A mixture gradient {"material_a": str, "material_b": str, "ema": rule, "mode": mode,
            "sublayers": int or None}: material_b (the inclusion) mixed into material_a (the host) at
            the volume fraction f that "mode" sets.
            "ema" is a mixing-rule name ("Bruggeman", "MaxwellGarnett", "Looyenga", "Lichtenecker",
            "MoriTanaka", "PowerLaw"), which takes the rule's defaults, or a one-key {name: params}
            dict, params None or a dict of "max_iter" (100) and "tol" (1e-9) for Bruggeman, "l"
            (lower case, 1/3) for MoriTanaka, "alpha" (0.5) for PowerLaw and no key for the others;
            another key raises ValueError. A program document's gradient needs every parameter and
            refuses {} and the bare name of a rule with parameters; a MoriTanaka material reads "L"
            and ignores "l".
            "mode" is {"FixedSpan": {"f_start", "f_end"}} or {"RateCapped": {"rate", "f_start" (0),
            "ref_thickness" (100, nm), "f_min" (0), "f_max" (1)}}. A constant profile is refused
            (ValueError, "the span is degenerate"): FixedSpan with f_end equal to f_start, RateCapped
            with rate 0; a sweep of f_end must step around f_start, and a uniform mixture is a plain
            layer.
            The thickness t is cut into N sublayers of t/N (the last takes what rounding leaves);
            sublayer k = 0 ... N - 1, the first on the ambient side, takes
            f = f_start + (f_end - f_start) k/(N - 1) under FixedSpan (the first and last sublayers
            are f_start and f_end exactly), f = f_start + rate (t k/(N - 1))/ref_thickness held
            within [f_min, f_max] under RateCapped. N is "sublayers" held within [2, 256]; without
            it N = ceil(t/s) held within [3, 64], with s = min(lambda_min/(10 n_max), 20 nm),
            lambda_min the shortest wavelength of the grid and n_max the largest n of the two
            materials on it (400 nm with n up to 2.3 on a grid from 400 nm: s = 17.4 nm, N = 23).

        Raises
        ------
        TypeError
            A value of the wrong type (an int for a flag included).
        OverflowError
            `rough_type` or `layer_type` outside the signed 32-bit range.
        ValueError
            An invalid code, a malformed `inh_mode` or `gradient`, or blocking property issues
            (negative or non-finite thickness, roughness or interface thickness, inh_delta outside
            [0, 2), a gradient together with inhomogen, ...), joined into one message.
        """

    @property
    def thickness(self) -> float:
        """
        Thickness in nm. Checked when set: a negative or non-finite value raises ValueError and the old one stays.
        """

    @thickness.setter
    def thickness(self, v: float) -> None: ...

    @property
    def material(self) -> str:
        """
        Material name, looked up in the material provider (the constructor and saved state call it material_name).
        """

    @material.setter
    def material(self, v: str) -> None: ...

    @property
    def coherent(self) -> bool:
        """False marks the layer's rows incoherent for the solver."""

    @coherent.setter
    def coherent(self, v: bool) -> None: ...

    @property
    def inhomogen(self) -> bool:
        """
        True for a layer whose index drifts across its thickness; checked when set (not with a gradient).
        """

    @inhomogen.setter
    def inhomogen(self, v: bool) -> None: ...

    @property
    def rough_type(self) -> int:
        """
        Roughness law of the interface in front of the layer: 0 smooth, 1 linear, 2 step, 3 exponential,
        4 Gaussian, 5 Nevot-Croce. Another code raises ValueError.
        """

    @rough_type.setter
    def rough_type(self, v: int) -> None: ...

    @property
    def inh_delta(self) -> float:
        """
        Drift strength d: the index runs from (1 - d/2) to (1 + d/2) of itself; checked when set (0 <= d < 2).
        """

    @inh_delta.setter
    def inh_delta(self, v: float) -> None: ...

    @property
    def roughness(self) -> float:
        """
        RMS roughness in nm of the interface in front of the layer; checked when set (finite, >= 0).
        """

    @roughness.setter
    def roughness(self, v: float) -> None: ...

    @property
    def interface(self) -> bool:
        """
        True for an interface row (a mixture with the material before) cut from the layer on that side.
        """

    @interface.setter
    def interface(self, v: bool) -> None: ...

    @property
    def interface_thickness(self) -> float:
        """Thickness of the interface row in nm; checked when set (finite, >= 0)."""

    @interface_thickness.setter
    def interface_thickness(self, v: float) -> None: ...

    @property
    def optimize(self) -> bool:
        """True when an optimiser may change the thickness."""

    @optimize.setter
    def optimize(self, v: bool) -> None: ...

    @property
    def needle(self) -> bool:
        """True when the needle synthesis may insert into this layer."""

    @needle.setter
    def needle(self, v: bool) -> None: ...

    @property
    def layer_type(self) -> int:
        """0 ambient, 1 film, 2 substrate. Another code raises ValueError."""

    @layer_type.setter
    def layer_type(self, v: int) -> None: ...

    @property
    def sub_layer_count(self) -> int:
        """
        Rows the inhomogeneity profile gives the layer at expansion (1 unless inhomogen and thicker than 0);
        interface and gradient rows not counted.
        """

    @property
    def inh_mode(self) -> dict[str, dict[str, float]] | None:
        """
        None for no mode or the fixed one; {"RateCapped": {"cap": c, "rate": r, "ref_thickness": t}} otherwise.
        """

    @property
    def mask(self) -> list[int]:
        """[1, coherent, inhomogen, rough_type != 0], each entry 1 or 0."""

    @property
    def gradient(self) -> dict[str, Any] | None:
        """
        None, or the mixture gradient as a dict with the keys "ema", "material_a", "material_b", "mode",
        "shape" ("Linear") and "sublayers" (int or None); the setter takes this form back (None removes
        the gradient) and runs the property check.
        """

    @gradient.setter
    def gradient(self, v: dict[str, Any] | None) -> None: ...

    def as_pair(self) -> tuple[str, float]:
        """The tuple (material, thickness in nm)."""

    def __call__(self) -> tuple[str, float]:
        """The tuple (material, thickness in nm), as as_pair()."""

    def __repr__(self) -> str:
        """
        Layer(mat='...', d=...nm, rough=...nm, opt=...), numbers with two decimals.
        """

    def clone_layer(self) -> Layer:
        """A new, independent Layer with a copy of the record."""

    def get_properties(self) -> dict[str, Any]:
        """
        The same dict as get_state() (its keys "material_name", "schema_version", "gradient" and "inh_mode"
        are not keys of set_properties).
        """

    def get_state(self) -> dict[str, Any]:
        """
        The layer's saved state, a new dict with sorted keys.

        Returns
        -------
        dict[str, Any]
            "schema_version" (2), "material_name" (str), "thickness", "roughness" and
            "interface_thickness" (float, nm), "inh_delta" (float), "coherent", "inhomogen",
            "interface", "optimize" and "needle" (bool), "rough_type" and "layer_type" (int); "gradient"
            (the gradient property's dict) only with a gradient and "inh_mode" ("Fixed" or
            {"RateCapped": {...}}) only with a mode. Layer.from_state reads it back.
        """

    def set_properties(self, props: dict[str, Any]) -> None:
        """
        Apply a dict of values, then run the property check.

        Parameters
        ----------
        props : dict[str, Any]
            Any of "material" (str), "thickness", "inh_delta", "roughness", "interface_thickness"
            (numbers, nm where a length), "coherent", "inhomogen", "interface", "optimize", "needle"
            (bool), "rough_type", "layer_type" (int codes). A value of the wrong kind and an unknown
            key are skipped, each with a warning "Layer: warning: Layer.set_properties: ...", emitted
            after the change is stored.

        Raises
        ------
        TypeError
            `props` not a dict, or a key not a str.
        ValueError
            Blocking property issues after the change (the layer then stays as it was), or a value
            that cannot become a JSON value.
        """

    @staticmethod
    def from_state(state: dict[str, Any]) -> Layer:
        """
        A new Layer from a saved state (the dict of get_state()).

        Parameters
        ----------
        state : dict[str, Any]
            "schema_version" 1 or 2 and the keys get_state() writes; other keys are ignored.

        Raises
        ------
        TypeError
            `state` not a dict.
        ValueError
            A missing or unreadable "schema_version", a missing key or one of the wrong kind
            ("Layer: 'thickness' missing/non-numeric", ...), an invalid code or blocking property
            issues.
        """

class Group:
    """
    Group(group_name, thick_factor=1.0, thick_summand=0.0, n_factor=1.0, k_factor=1.0, inh_delta_summand=0.0, roughness_summand=0.0, interface_summand=0.0)

    Systematic factors and summands for the layers of one material, an error mask, an optimisation
    mask and one random-error law per channel (thickness, n, k, inh_delta, roughness, interface).

    At expansion a layer of the group's material gets the thickness t * thick_factor +
    thick_summand, n * n_factor + i k * k_factor, and the summands added to its inh_delta,
    roughness and interface thickness. A Structure finds a group by the material name it is
    stored under, not by group_name. The six channels are named "thickness", "n", "k",
    "inh_delta", "roughness" and "interface"; an error law is an error type (0 Gaussian,
    1 uniform, 2 both) with eight parameters (see apply_error).

    Every law starts as Gaussian with abs_std_dev 0.01 (0.001 for roughness) and rel_std_dev 1.0,
    and rel_variance 1.0 for the uniform part. A relative standard deviation of 1 scatters a value
    by its own size (a 60 nm film by about 60 nm): where errors are switched on in error_mask, set
    the relative parameters to the spread meant (0 for an absolute spread alone).
    """

    def __init__(self, group_name: str, thick_factor: float = 1.0, thick_summand: float = 0.0, n_factor: float = 1.0, k_factor: float = 1.0, inh_delta_summand: float = 0.0, roughness_summand: float = 0.0, interface_summand: float = 0.0) -> None:
        """
        Build a group; no value is checked (validate() reports bad ones).

        Parameters
        ----------
        group_name : str
            The group's name.
        thick_factor, thick_summand : float
            Thickness factor and summand (nm).
        n_factor, k_factor : float
            Factors on n and on k.
        inh_delta_summand : float
            Added to the inh_delta of inhomogeneous layers.
        roughness_summand, interface_summand : float
            Added to the roughness and the interface thickness (nm).

        Raises
        ------
        TypeError
            `group_name` not a str, or a number argument not a real number.
        """

    def __repr__(self) -> str:
        """Group(name='...', thick_factor=...), the factor with three decimals."""

    @property
    def group_name(self) -> str:
        """The group's name."""

    @property
    def thick_factor(self) -> float:
        """Factor on the thickness of the group's layers."""

    @thick_factor.setter
    def thick_factor(self, v: float) -> None: ...

    @property
    def thick_summand(self) -> float:
        """Added to the thickness of the group's layers (nm), after the factor."""

    @thick_summand.setter
    def thick_summand(self, v: float) -> None: ...

    @property
    def n_factor(self) -> float:
        """Factor on n of the group's material."""

    @n_factor.setter
    def n_factor(self, v: float) -> None: ...

    @property
    def k_factor(self) -> float:
        """Factor on k of the group's material."""

    @k_factor.setter
    def k_factor(self, v: float) -> None: ...

    @property
    def inh_delta_summand(self) -> float:
        """Added to the inh_delta of the group's inhomogeneous layers."""

    @inh_delta_summand.setter
    def inh_delta_summand(self, v: float) -> None: ...

    @property
    def roughness_summand(self) -> float:
        """Added to the roughness of the group's layers (nm)."""

    @roughness_summand.setter
    def roughness_summand(self, v: float) -> None: ...

    @property
    def interface_summand(self) -> float:
        """Added to the interface thickness of the group's layers (nm)."""

    @interface_summand.setter
    def interface_summand(self, v: float) -> None: ...

    @property
    def nk_factor(self) -> complex:
        """complex(n_factor, k_factor)."""

    @property
    def error_mask(self) -> list[int]:
        """
        Six int switches of the random errors at expansion, in the order thickness, n, k, roughness,
        inh_delta, interface. The setter takes a sequence of 6 int (ValueError for another length).
        """

    @error_mask.setter
    def error_mask(self, v: Sequence[int]) -> None: ...

    @property
    def optimization_mask(self) -> list[int]:
        """
        Seven int entries, each 0 or 1 to pass validate(); entry 0 lets an optimiser change the thicknesses
        of the group's layers. The setter takes a sequence of 7 int (ValueError for another length).
        """

    @optimization_mask.setter
    def optimization_mask(self, v: Sequence[int]) -> None: ...

    @property
    def thickness_error_type(self) -> int:
        """
        Error law of the channel: 0 Gaussian, 1 uniform, 2 both; another code raises ValueError.
        """

    @thickness_error_type.setter
    def thickness_error_type(self, v: int) -> None: ...

    @property
    def thickness_error_params(self) -> dict[str, float]:
        """
        The channel's eight error parameters (see apply_error), a new dict with sorted keys.
        """

    @property
    def n_error_type(self) -> int:
        """
        Error law of the channel: 0 Gaussian, 1 uniform, 2 both; another code raises ValueError.
        """

    @n_error_type.setter
    def n_error_type(self, v: int) -> None: ...

    @property
    def n_error_params(self) -> dict[str, float]:
        """
        The channel's eight error parameters (see apply_error), a new dict with sorted keys.
        """

    @property
    def k_error_type(self) -> int:
        """
        Error law of the channel: 0 Gaussian, 1 uniform, 2 both; another code raises ValueError.
        """

    @k_error_type.setter
    def k_error_type(self, v: int) -> None: ...

    @property
    def k_error_params(self) -> dict[str, float]:
        """
        The channel's eight error parameters (see apply_error), a new dict with sorted keys.
        """

    @property
    def inh_delta_error_type(self) -> int:
        """
        Error law of the channel: 0 Gaussian, 1 uniform, 2 both; another code raises ValueError.
        """

    @inh_delta_error_type.setter
    def inh_delta_error_type(self, v: int) -> None: ...

    @property
    def inh_delta_error_params(self) -> dict[str, float]:
        """
        The channel's eight error parameters (see apply_error), a new dict with sorted keys.
        """

    @property
    def roughness_error_type(self) -> int:
        """
        Error law of the channel: 0 Gaussian, 1 uniform, 2 both; another code raises ValueError.
        """

    @roughness_error_type.setter
    def roughness_error_type(self, v: int) -> None: ...

    @property
    def roughness_error_params(self) -> dict[str, float]:
        """
        The channel's eight error parameters (see apply_error), a new dict with sorted keys.
        """

    @property
    def interface_error_type(self) -> int:
        """
        Error law of the channel: 0 Gaussian, 1 uniform, 2 both; another code raises ValueError.
        """

    @interface_error_type.setter
    def interface_error_type(self, v: int) -> None: ...

    @property
    def interface_error_params(self) -> dict[str, float]:
        """
        The channel's eight error parameters (see apply_error), a new dict with sorted keys.
        """

    def error_type_get(self, channel: str) -> int:
        """
        The error type code of a channel (0 Gaussian, 1 uniform, 2 both).

        Parameters
        ----------
        channel : str
            "thickness", "n", "k", "inh_delta", "roughness" or "interface" (ValueError otherwise).
        """

    def set_error_type(self, channel: str, value: int) -> None:
        """
        Set the error type of a channel.

        Parameters
        ----------
        channel : str
            "thickness", "n", "k", "inh_delta", "roughness" or "interface".
        value : int
            0 Gaussian, 1 uniform, 2 both.

        Raises
        ------
        ValueError
            An invalid code (checked first) or an unknown channel.
        """

    def set_error_params(self, channel: str, params: dict[str, float]) -> None:
        """
        Replace the eight error parameters of a channel.

        Parameters
        ----------
        channel : str
            "thickness", "n", "k", "inh_delta", "roughness" or "interface".
        params : dict[str, float]
            All eight keys of apply_error's `params` (extra keys ignored).

        Raises
        ------
        TypeError
            `params` not a dict.
        ValueError
            A missing key or non-number ("set_error_params: malformed params (...)", checked first) or an
            unknown channel.
        """

    def params_dict(self, channel: str) -> dict[str, float]:
        """
        The eight error parameters of a channel, a new dict with sorted keys.

        Parameters
        ----------
        channel : str
            "thickness", "n", "k", "inh_delta", "roughness" or "interface" (ValueError otherwise).
        """

    def error_type(self, channel: str) -> int:
        """The error type code of a channel, as error_type_get()."""

    def error_params(self, channel: str) -> dict[str, float]:
        """The error parameters of a channel, as params_dict()."""

    def validate(self) -> list[str]:
        """
        The group's issues as messages (thick_factor, n_factor or k_factor not >= 0, an optimization_mask entry
        other than 0 or 1); an empty list for a valid group.
        """

    def get_state(self) -> dict[str, Any]:
        """
        The group's saved state, a new dict with sorted keys.

        Returns
        -------
        dict[str, Any]
            "schema_version" (2), "group_name", the seven factors and summands (float), "error_mask"
            (6 int), "optimization_mask" (7 int), and per channel "<channel>_error_type" (int) and
            "<channel>_error_params" (dict of the eight parameters). Group.from_state reads it back.
        """

    @staticmethod
    def from_state(state: dict[str, Any]) -> Group:
        """
        A new Group (a record of its own) from a saved state.

        Parameters
        ----------
        state : dict[str, Any]
            "schema_version" 1 or 2 and the keys get_state() writes.

        Raises
        ------
        TypeError
            `state` not a dict.
        ValueError
            An unreadable "schema_version" or a missing or malformed key.
        """

    def set_properties(self, props: dict[str, Any]) -> None:
        """
        Apply a dict of values key by key.

        Parameters
        ----------
        props : dict[str, Any]
            Any key of get_state() but "schema_version": "group_name" (str), the factors and summands
            (numbers), "error_mask" (6 int), "optimization_mask" (7 int), the error types (int codes)
            and the error parameters (a dict of the eight keys or a list of eight numbers). A malformed
            value and an unknown key are skipped, each with a warning
            "Group: warning: Group.set_properties: ..." emitted after the changes.

        Raises
        ------
        TypeError
            `props` not a dict, or a key not a str.
        """

    def get_properties(self) -> dict[str, Any]:
        """The same dict as get_state()."""

    def thickness_error(self, value: float, seed: int | None = None) -> float:
        """
        A thickness (nm) perturbed once under the "thickness" law (see apply_error), floored at 0.

        Parameters
        ----------
        value : float
            The value to perturb, nm for a thickness, roughness or interface thickness.
        seed : int or None
            0 to 2**64 - 1 for a reproducible draw; None for the calling thread's generator.

        Returns
        -------
        float
            The drawn value; thickness, roughness and interface draws are floored at 0 (NaN gives 0.0),
            inh_delta draws are not.

        Raises
        ------
        TypeError
            `value` not a real number, or `seed` not an integer.
        OverflowError
            `seed` negative or above 2**64 - 1.
        """

    def inh_delta_error(self, value: float, seed: int | None = None) -> float:
        """
        An inh_delta perturbed once under the "inh_delta" law (see apply_error), not floored.

        Parameters
        ----------
        value : float
            The value to perturb, nm for a thickness, roughness or interface thickness.
        seed : int or None
            0 to 2**64 - 1 for a reproducible draw; None for the calling thread's generator.

        Returns
        -------
        float
            The drawn value; thickness, roughness and interface draws are floored at 0 (NaN gives 0.0),
            inh_delta draws are not.

        Raises
        ------
        TypeError
            `value` not a real number, or `seed` not an integer.
        OverflowError
            `seed` negative or above 2**64 - 1.
        """

    def sr_roughness_error(self, value: float, seed: int | None = None) -> float:
        """
        A roughness (nm) perturbed once under the "roughness" law (see apply_error), floored at 0.

        Parameters
        ----------
        value : float
            The value to perturb, nm for a thickness, roughness or interface thickness.
        seed : int or None
            0 to 2**64 - 1 for a reproducible draw; None for the calling thread's generator.

        Returns
        -------
        float
            The drawn value; thickness, roughness and interface draws are floored at 0 (NaN gives 0.0),
            inh_delta draws are not.

        Raises
        ------
        TypeError
            `value` not a real number, or `seed` not an integer.
        OverflowError
            `seed` negative or above 2**64 - 1.
        """

    def interface_error(self, value: float, seed: int | None = None) -> float:
        """
        An interface thickness (nm) perturbed once under the "interface" law (see apply_error), floored at 0.

        Parameters
        ----------
        value : float
            The value to perturb, nm for a thickness, roughness or interface thickness.
        seed : int or None
            0 to 2**64 - 1 for a reproducible draw; None for the calling thread's generator.

        Returns
        -------
        float
            The drawn value; thickness, roughness and interface draws are floored at 0 (NaN gives 0.0),
            inh_delta draws are not.

        Raises
        ------
        TypeError
            `value` not a real number, or `seed` not an integer.
        OverflowError
            `seed` negative or above 2**64 - 1.
        """

    def nk_error(self, nk_value: complex | tuple[float, float], seed: int | None = None) -> complex:
        """
        n + ik perturbed once: the "n" law on n, then the "k" law on k, from one random source.

        Parameters
        ----------
        nk_value : complex or tuple[float, float]
            A complex number (anything with .real and .imag) or an (n, k) tuple; a list is refused.
        seed : int or None
            0 to 2**64 - 1 for a reproducible draw; None for the calling thread's generator.

        Returns
        -------
        complex
            The drawn n (floored at 0) + i times the drawn k (not floored).

        Raises
        ------
        TypeError
            `nk_value` of another kind, or `seed` not an integer.
        OverflowError
            `seed` negative or above 2**64 - 1.
        ValueError
            A tuple of another length than 2.
        """

    def clone_group(self) -> Group:
        """A new Group with a record of its own holding a copy of every field."""

class DictProvider:
    """
    DictProvider(mat_dict, wavelength=None)

    Materials by name: n + ik arrays or material models, with an optional
    exact grid. Never interpolates; evaluates models on every request.

    An entry is given as a 1-D complex128 array of n + ik (or a float64 array of n, k = 0), a
    model dict {"model": name, "params": {...}}, an object with attributes `model` and `params`,
    or an object with an `nk` array. Arrays are copied in and out.

    The model names and their parameters: README.md, section "Material models".
    """

    def __init__(self, mat_dict: dict[str, Any], wavelength: numpy.typing.NDArray[numpy.float64] | None = None) -> None:
        """
        Build the provider; no length is checked.

        Parameters
        ----------
        mat_dict : dict[str, Any]
            Material name to entry (see the class).
        wavelength : numpy.ndarray of float64 or None
            The exact grid in nm, shape (n_wavs,), or None for none.

        Raises
        ------
        TypeError
            `mat_dict` not a dict, a name not a str, `wavelength` not a 1-D float64 array, an
            object's `model` not a str, a key of its `params` not a str, or an `nk` array that is
            not C-contiguous.
        ValueError
            An entry of no known form, or an object's `params` holding a value that does not convert
            (not a number, str, bool, None, sequence or dict) or too large to convert.
        RecursionError
            An object's `params` nested deeper than the interpreter's recursion limit.
        KeyboardInterrupt
            Ctrl-C while the entries are read (or whatever else a signal handler raises then).
        MemoryError
            No memory for the copy of an entry.
        Exception
            An error a number's own Python code raises while it is read (its __float__ or __index__)
            passes through as it is, unless it is the TypeError, ValueError or OverflowError that
            says the value is no number.

        A model is not evaluated here: a missing or wrong parameter, or a wavelength the model
        refuses, fails at get_nk, and so does an unknown model name given as an object's `model` (in
        a dict it makes an entry of no known form).
        """

    def get_nk(self, material_name: str, wavelengths: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
        """
        n + ik of a material on the given wavelengths.

        Parameters
        ----------
        material_name : str
            The material.
        wavelengths : numpy.ndarray of float64, shape (n_wavs,)
            Wavelengths in nm.

        Returns
        -------
        numpy.ndarray of complex128, shape (n_wavs,)
            n + ik, a new array.

        Raises
        ------
        TypeError
            `material_name` not a str, `wavelengths` not a contiguous 1-D float64 array.
        ValueError
            An unknown material, wavelengths other than the provider's grid, or a model that fails.
        """

    def contains(self, material_name: str) -> bool:
        """True when an entry of that name exists."""

    @property
    def grid(self) -> numpy.typing.NDArray[numpy.float64] | None:
        """The exact grid (a copy), or None."""

    def export_entry(self, name: str) -> numpy.typing.NDArray[numpy.complex128] | dict[str, Any]:
        """
        The entry in Python form: an n + ik array, or {"model": ..., "params": ...}.

        Raises
        ------
        ValueError
            "unknown material '...'".
        """

    def insert(self, name: str, value: Any) -> None:
        """
        Add or replace an entry.

        Parameters
        ----------
        name : str
            The material.
        value : Any
            An entry (see the class); with a grid, an array must have the grid's length.

        Raises
        ------
        ValueError
            An entry of no known form, or an array of another length than the grid; and the other
            errors of reading an entry, as the constructor lists them.
        """

    def set_grid(self, wavelength: numpy.typing.NDArray[numpy.float64]) -> None:
        """
        Set the exact grid (nm, 1-D float64), replacing any; stored arrays are not checked against it.
        """

    def refresh(self, mat_dict: dict[str, Any], wavelength: numpy.typing.NDArray[numpy.float64] | None) -> None:
        """
        Replace all entries and the grid at once.

        Parameters
        ----------
        mat_dict : dict[str, Any]
            The new entries, read as the constructor reads them.
        wavelength : numpy.ndarray of float64 or None
            The new grid in nm, or None for none.
        """

class SpecProvider:
    """
    SpecProvider(mat_dict, wavelength)

    Materials by name on one exact grid; each is evaluated once and kept.

    Entries take the forms of DictProvider. get_nk fills a memo per material, dropped by
    insert, invalidate and a new grid.

    The model names and their parameters: README.md, section "Material models".
    """

    def __init__(self, mat_dict: dict[str, Any], wavelength: numpy.typing.NDArray[numpy.float64]) -> None:
        """
        Build the provider on its grid.

        Parameters
        ----------
        mat_dict : dict[str, Any]
            Material name to entry (see DictProvider).
        wavelength : numpy.ndarray of float64, shape (n_wavs,)
            The grid in nm.

        Raises
        ------
        TypeError
            `mat_dict` not a dict, a name not a str, `wavelength` not a 1-D float64 array.
        ValueError
            An entry of no known form, or an array of another length than the grid.
        """

    def get_nk(self, material_name: str, wavelengths: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
        """
        n + ik of a material on the provider grid.

        Parameters
        ----------
        material_name : str
            The material.
        wavelengths : numpy.ndarray of float64, shape (n_wavs,)
            Wavelengths in nm.

        Returns
        -------
        numpy.ndarray of complex128, shape (n_wavs,)
            n + ik, a new array.

        Raises
        ------
        TypeError
            `material_name` not a str, `wavelengths` not a contiguous 1-D float64 array.
        ValueError
            An unknown material, wavelengths other than the provider's grid, or a model that fails.
        """

    def contains(self, material_name: str) -> bool:
        """True when an entry of that name exists (the memo is not consulted)."""

    def has(self, material_name: str) -> bool:
        """True when an entry of that name exists (the memo is not consulted)."""

    def names(self) -> list[str]:
        """The entry names, in no defined order."""

    @property
    def grid(self) -> numpy.typing.NDArray[numpy.float64]:
        """The grid in nm (a copy)."""

    def insert(self, name: str, value: Any) -> None:
        """
        Add or replace the entry `name` (any DictProvider form, no length check) and drop its memo.
        """

    def invalidate(self, material_name: str | None = None) -> None:
        """Drop the memo of `material_name`, or of every material when None."""

    def set_wavelength(self, wavelength: numpy.typing.NDArray[numpy.float64]) -> None:
        """
        Point the provider at a new grid (nm, 1-D float64); a different grid empties the memo, the same grid keeps it.
        """

def load_program(text: str, wavelengths: numpy.typing.NDArray[numpy.float64], prefix: str | None = None) -> orvenna.types.Program:
    """
    Loads a program document from JSON text on the wavelength grid (nm): a dict with "name",
    "materials" (SpecProvider or None), "groups", "structures" and "architect" (or None).

    Parameters
    ----------
    text : str
        The JSON text of the document.
    wavelengths : numpy.ndarray of float64, shape (n_wavs,)
        The grid in nm the materials are evaluated on; contiguous.
    prefix : str or None
        Put in front of the names and labels the document defines and of the references it resolves.

    Returns
    -------
    dict[str, Any]
        "name": the document's name (str) or None;
        "materials": a SpecProvider of the materials section, or None without one;
        "groups": dict of group name to Group (the document's library records; changing one changes
        no structure);
        "structures": dict of label to Structure, each carrying the object under "materials" as its
        provider;
        "architect": an Architect over the same structure cores (no provider attached), or None.

    Notes
    -----
    The model names of the materials and their parameters: README.md, section "Material models".

    A group's error-parameter record takes defaults for the keys it leaves out: abs_std_dev 0.01,
    rel_std_dev 1.0, abs_variance 0.01, the rest 0. The relative deviation of 1 scatters a value by
    its own size, so a row with {"abs_std_dev": 0.5} alone scatters a 60 nm film by about 60 nm, not
    0.5 nm, and nothing warns of it: give "rel_std_dev": 0.0 for an absolute spread alone.

    Raises
    ------
    TypeError
        `text` not a str, `wavelengths` not a contiguous 1-D float64 array, `prefix` not a str.
    ValueError
        Invalid JSON, a refused envelope or section, an unknown reference.
    """

def load_program_file(path: str, wavelengths: numpy.typing.NDArray[numpy.float64], prefix: str | None = None) -> orvenna.types.Program:
    """
    load_program on the UTF-8 text of the file at `path`.

    The file is read without the interpreter lock. Only a regular file of at most
    1 GiB (1073741824 bytes) is read: a pipe, device, socket or directory, or a
    larger file, is refused before its contents are read.

    Parameters
    ----------
    path : str
        A regular file of at most 1 GiB, relative to the working directory unless absolute.
    wavelengths : numpy.ndarray of float64, shape (n_wavs,)
        The grid in nm; contiguous (checked before the file is read).
    prefix : str or None
        As for load_program.

    Returns
    -------
    dict[str, Any]
        The dict of load_program: "name", "materials", "groups", "structures", "architect".

    Raises
    ------
    ValueError
        "program: cannot read <path>: <reason>" (the file cannot be opened or read, is
        not a regular file, is larger than 1 GiB with its size and the limit in bytes,
        or is not valid UTF-8), or the errors of load_program.
    """

def load_materials_section(items: Sequence[dict[str, Any]], wavelengths: numpy.typing.NDArray[numpy.float64], prefix: str | None = None) -> SpecProvider:
    """
    A list of material definitions as a SpecProvider.

    Parameters
    ----------
    items : sequence of dict
        The material definitions of a materials section (see MaterialDefinition).
    wavelengths : numpy.ndarray of float64, shape (n_wavs,)
        The provider's grid in nm; contiguous.
    prefix : str or None
        Put in front of the material names.

    Raises
    ------
    TypeError
        `wavelengths` not a C-contiguous 1-D float64 array, `prefix` not a str, or a dict key in
        `items` not a str.
    ValueError
        `items` not a list, or a definition refused as it is read: a missing or unknown field, a
        field of the wrong type, or a value that does not convert. RecursionError, KeyboardInterrupt,
        MemoryError and the errors of a number's own code pass as for DictProvider.

    The models are not evaluated here: one that fails on the grid (an unknown model name, a
    missing or wrong parameter, a wavelength it refuses) raises ValueError from the provider's
    get_nk.
    """

def load_groups_section(items: Sequence[dict[str, Any]], prefix: str | None = None) -> dict[str, Group]:
    """
    A list of group rows as a dict of name to Group.

    Parameters
    ----------
    items : sequence of dict
        The group rows of a groups section (see GroupConfig).
    prefix : str or None
        Put in front of the group names.

    Returns
    -------
    dict[str, Group]
        Group name to a new Group.
    """

def load_structure_section(payload: dict[str, Any], materials: SpecProvider, library_groups: dict[str, Group], prefix: str | None = None) -> Structure:
    """
    One structure record as a Structure; `materials` resolves its material codes.

    Parameters
    ----------
    payload : dict[str, Any]
        The structure record (see NamedStructureConfig).
    materials : SpecProvider
        Resolves the layers' material codes while loading.
    library_groups : dict[str, Group]
        Groups the record may refer to; their current records are copied.
    prefix : str or None
        Put in front of the names the record defines and resolves.

    Returns
    -------
    Structure
        A new Structure with a core of its own and no material provider.
    """

def load_architect_section(payload: dict[str, Any], structures: dict[str, Structure], prefix: str | None = None) -> Architect:
    """
    An architect section {"blocks": [...]} over the given Structure objects (shared, not copied).

    Parameters
    ----------
    payload : dict[str, Any]
        The section: {"blocks": [block, ...]}, each block as BlockConfig describes it.
    structures : dict[str, Structure]
        Label to Structure; a block's structure label (with the prefix) is looked up here.
    prefix : str or None
        Put in front of each block's structure reference.

    Returns
    -------
    Architect
        A new Architect whose blocks share the cores of the given structures, with no provider.

    Raises
    ------
    ValueError
        A refused block or an unknown structure label.
    """

def load_named_structures_section(items: Sequence[dict[str, Any]], materials: SpecProvider, library_groups: dict[str, Group], prefix: str | None = None) -> dict[str, Structure]:
    """
    A list of structure records as a dict of label to Structure.

    Parameters
    ----------
    items : sequence of dict
        The structure records (see NamedStructureConfig).
    materials : SpecProvider
        Resolves the material codes while loading.
    library_groups : dict[str, Group]
        Groups the records may refer to; copied.
    prefix : str or None
        Put in front of the labels and names.

    Returns
    -------
    dict[str, Structure]
        Label to a new Structure with a core of its own and no material provider.
    """

def check_schema_version(state: dict[str, Any], what: str) -> None:
    """
    None when the saved state `state` may be read ("schema_version" 1 or 2); ValueError naming the
    kind of state `what` otherwise.

    Parameters
    ----------
    state : dict[str, Any]
        A saved state (get_state() of a Layer, Group, Structure or Architect).
    what : str
        The label the messages begin with.

    Raises
    ------
    TypeError
        `state` not a dict, `what` not a str.
    ValueError
        A missing or None "schema_version", one that is not an integer from 0 to 2**32 - 1, 0 (a
        stale state) or 3 and above (written by a newer build).
    """

def grids_equal(a: Sequence[float] | numpy.typing.NDArray[numpy.float64], b: Sequence[float] | numpy.typing.NDArray[numpy.float64]) -> bool:
    """
    True when both grids have the same length and bit-identical values.

    Parameters
    ----------
    a, b : sequence of float or numpy.ndarray of float64
        Wavelength grids in nm (0.0 and -0.0 differ; a NaN equals the same NaN).

    Raises
    ------
    TypeError
        An argument that is a str or not a sequence of numbers.
    """

def assert_provider_grid(grid: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None, wavelengths: Sequence[float] | numpy.typing.NDArray[numpy.float64], what: str) -> None:
    """
    ValueError unless `grid` is None or bit-identical to `wavelengths`.

    Parameters
    ----------
    grid : sequence of float, numpy.ndarray of float64 or None
        A provider's grid in nm.
    wavelengths : sequence of float or numpy.ndarray of float64
        The solver's wavelengths in nm.
    what : str
        Names the provider in the message.

    Raises
    ------
    ValueError
        "<what>: provider grid does not match the solver grid (... points vs ...); ...".
    """

class WeaverProvider:
    """
    WeaverProvider(weaver, target_wavelength, key_prefix=0.0, n_label="n", k_label="k", method="linear", robust=False, fh_d=3, strict=False)

    n and k curves read live from an OpticalWeaver under the keys (key_prefix, n_label or k_label,
    material), woven and brought onto the target grid; each material is kept until invalidated.
    """

    def __init__(self, weaver: orvenna._orvenna._spectralweave.OpticalWeaver, target_wavelength: numpy.typing.NDArray[numpy.float64], key_prefix: float = 0.0, n_label: str = "n", k_label: str = "k", method: str = "linear", robust: bool = False, fh_d: int = 3, strict: bool = False) -> None:
        """
        Build the provider over the weaver's store (shared, not copied); nothing is validated here.

        Parameters
        ----------
        weaver : OpticalWeaver
            The store holding the n and k curves.
        target_wavelength : numpy.ndarray of float64, shape (n_wavs,)
            The target grid in nm.
        key_prefix : float
            The angle part of the curve keys.
        n_label, k_label : str
            The curve types of the n and k curves; a material without a k curve gets k = 0.
        method : str
            Interpolation method for resampling a curve onto the target grid: "linear", "pchip",
            "makima", "sprague", or "fh" (Floater-Hormann); checked when a curve is first resampled.
        robust : bool
            True for the barycentric form of the "sprague" method.
        fh_d : int
            Degree d of the Floater-Hormann method (non-negative).
        strict : bool
            True refuses a curve that is not on the target grid instead of resampling it.

        Raises
        ------
        TypeError
            `weaver` not an OpticalWeaver, or an argument of the wrong type.
        OverflowError
            A negative `fh_d`.
        """

    def get_nk(self, material_name: str, wavelengths: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
        """
        n + ik of a material on the target grid.

        Parameters
        ----------
        material_name : str
            The material.
        wavelengths : numpy.ndarray of float64, shape (n_wavs,)
            Wavelengths in nm.

        Returns
        -------
        numpy.ndarray of complex128, shape (n_wavs,)
            n + ik, a new array.

        Raises
        ------
        TypeError
            `material_name` not a str, `wavelengths` not a contiguous 1-D float64 array.
        ValueError
            An unknown material, wavelengths other than the provider's grid, or a model that fails.
        """

    def contains(self, material_name: str) -> bool:
        """True when the weaver holds a non-empty n curve of that material."""

    def is_exact(self, material_name: str) -> bool:
        """
        True when that n curve exists and lies on the target grid (same length, equal values).
        """

    @property
    def grid(self) -> numpy.typing.NDArray[numpy.float64]:
        """The target grid in nm (a copy)."""

    @property
    def strict(self) -> bool:
        """
        True refuses curves off the target grid instead of resampling them; setting it keeps the memo.
        """

    @strict.setter
    def strict(self, arg: bool, /) -> None: ...

    def invalidate(self, material_name: str | None = None) -> None:
        """Drop the memo of `material_name`, or of every material when None."""

    def set_target(self, wavelength: numpy.typing.NDArray[numpy.float64]) -> None:
        """
        Point the provider at a new target grid (nm, 1-D float64); a different grid empties the memo.
        """

class MaterialDefinition:
    """
    MaterialDefinition(d)

    A material definition: "name", "model", and optionally "code",
    "params", "n_data" and "k_data" (tables {"wavelengths": [...], "values": [...]}),
    checked model by model.

    to_dict() keys: "code" (str or None), "k_data" (table or None), "model" (str), "n_data"
    (table or None), "name" (str), "params" (dict).
    """

    def __init__(self, d: dict[str, Any]) -> None:
        """
        Read the record from a dict and check it.

        Parameters
        ----------
        d : dict[str, Any]
            The record's keys (see the class); absent optional keys take their defaults.

        Raises
        ------
        TypeError
            `d` not a dict, or a key not a str.
        ValueError
            "invalid config: ..." for an unknown or missing key or a value of the wrong type; the
            validator's message for a record that breaks a rule.
        """

    def to_dict(self) -> dict[str, Any]:
        """
        The record with every key, defaults filled in.

        Returns
        -------
        dict[str, Any]
            A new dict with every key of the record in sorted order; absent optional values are None.
        """

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

class LayerConfig:
    """
    LayerConfig(d)

    A layer row: "material_code" and "thickness_nm" are required; "coherent",
    "roughness_nm", "rough_type", "inhomogen", "inh_delta", "interface",
    "interface_thickness_nm", "optimize", "needle", "layer_type" and "gradient" take their
    defaults.

    Lengths are in nm. to_dict() gives all 13 keys, "gradient" None when absent.
    """

    def __init__(self, d: dict[str, Any]) -> None:
        """
        Read the record from a dict and check it.

        Parameters
        ----------
        d : dict[str, Any]
            The record's keys (see the class); absent optional keys take their defaults.

        Raises
        ------
        TypeError
            `d` not a dict, or a key not a str.
        ValueError
            "invalid config: ..." for an unknown or missing key or a value of the wrong type; the
            validator's message for a record that breaks a rule.
        """

    def to_dict(self) -> dict[str, Any]:
        """
        The record with every key, defaults filled in.

        Returns
        -------
        dict[str, Any]
            A new dict with every key of the record in sorted order; absent optional values are None.
        """

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

class GroupConfig:
    """
    GroupConfig(d)

    A group row: "name" is required; factors, summands, masks, error types and
    error parameters take their defaults.

    to_dict() gives 22 keys: "name", "thick_factor", "thick_summand", "n_factor", "k_factor",
    "inh_delta_summand", "roughness_summand", "interface_summand", "error_mask",
    "optimization_mask", and "<channel>_error_type" and "<channel>_error_params" per channel.

    An error-parameter record given with some keys takes the defaults for the others: abs_std_dev
    0.01, rel_std_dev 1.0, abs_variance 0.01, the rest 0. A relative standard deviation of 1
    scatters a value by its own size, so {"abs_std_dev": 0.5} alone scatters a 60 nm film by about
    60 nm, not 0.5 nm: give "rel_std_dev": 0.0 for an absolute spread alone.
    """

    def __init__(self, d: dict[str, Any]) -> None:
        """
        Read the record from a dict and check it.

        Parameters
        ----------
        d : dict[str, Any]
            The record's keys (see the class); absent optional keys take their defaults.

        Raises
        ------
        TypeError
            `d` not a dict, or a key not a str.
        ValueError
            "invalid config: ..." for an unknown or missing key or a value of the wrong type; the
            validator's message for a record that breaks a rule.
        """

    def to_dict(self) -> dict[str, Any]:
        """
        The record with every key, defaults filled in.

        Returns
        -------
        dict[str, Any]
            A new dict with every key of the record in sorted order; absent optional values are None.
        """

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

class BlockConfig:
    """
    BlockConfig(d)

    An architect block: "structure" (a structure label) is required; "inverted",
    "repeat_count", "label" and "kind" (0 STACK, 1 FILMS, the default) take their defaults.

    to_dict() keys: "inverted", "kind", "label", "repeat_count", "structure".
    """

    def __init__(self, d: dict[str, Any]) -> None:
        """
        Read the record from a dict and check it.

        Parameters
        ----------
        d : dict[str, Any]
            The record's keys (see the class); absent optional keys take their defaults.

        Raises
        ------
        TypeError
            `d` not a dict, or a key not a str.
        ValueError
            "invalid config: ..." for an unknown or missing key or a value of the wrong type; the
            validator's message for a record that breaks a rule.
        """

    def to_dict(self) -> dict[str, Any]:
        """
        The record with every key, defaults filled in.

        Returns
        -------
        dict[str, Any]
            A new dict with every key of the record in sorted order; absent optional values are None.
        """

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

class NamedStructureConfig:
    """
    NamedStructureConfig(d)

    A named structure: "label", "layers" (layer rows) and "groups"
    (group rows).

    to_dict() keys: "groups" (complete group-row dicts), "label", "layers" (complete layer-row dicts).
    """

    def __init__(self, d: dict[str, Any]) -> None:
        """
        Read the record from a dict and check it.

        Parameters
        ----------
        d : dict[str, Any]
            The record's keys (see the class); absent optional keys take their defaults.

        Raises
        ------
        TypeError
            `d` not a dict, or a key not a str.
        ValueError
            "invalid config: ..." for an unknown or missing key or a value of the wrong type; the
            validator's message for a record that breaks a rule.
        """

    def to_dict(self) -> dict[str, Any]:
        """
        The record with every key, defaults filled in.

        Returns
        -------
        dict[str, Any]
            A new dict with every key of the record in sorted order; absent optional values are None.
        """

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

def validate_targets(request_json: str) -> None:
    """
    Read a target-set JSON text and check its spectral, angular and colour targets; ValueError with the
    first problem found. Passing does not promise that compile_merit_spec succeeds.

    Parameters
    ----------
    request_json : str
        The target-set document.

    Raises
    ------
    TypeError
        `request_json` not a str.
    ValueError
        "invalid target set: ..." for a text that does not read, or the first target that fails its
        checks (tolerance_floor not above 0; lengths, weight, kind, band, values whose scale the normalisation
        cannot invert, a "spectral" and "polarization" pair that names no curve, an angle outside [-90, 90]
        degrees, colour demand).
    """

def gate_document(request_json: str) -> tuple[str, str | None, str]:
    """
    Run the program-document envelope gate on a JSON text: (kind, name or None, payload as compact JSON
    text with sorted keys).

    Parameters
    ----------
    request_json : str
        The program document, or a legacy document without "kind".

    Returns
    -------
    tuple[str, str | None, str]
        The kind ("materials", "groups", "structure", "architect" or "program"), the document's name
        (None for a legacy document or a non-string name) and the payload as compact JSON text.

    Raises
    ------
    TypeError
        `request_json` not a str.
    ValueError
        "program: invalid JSON: ..." or the gate's message (unknown kind, version, keys).
    """

class SolverArrays:
    """
    SolverArrays()

    The solver rows of an expanded structure: thicknesses, n + ik per row and
    wavelength, incoherence flags and roughness. Made by solver_inputs() and
    error_inputs(), never from Python.

    Row 0 is the ambient and the last row the substrate. Every property returns a new array
    that owns its data; changing it changes nothing here. Hand the object to solve_arrays_fn
    to solve it.
    """

    @property
    def thicknesses(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        Row thicknesses in nm, float64 of shape (n_rows,); the first and last rows are half-spaces.
        """

    @property
    def indices(self) -> numpy.typing.NDArray[numpy.complex128]:
        """
        n + ik of every row at every wavelength of the solve grid, complex128 of shape (n_rows, n_wavs).
        """

    @property
    def incoherent_flags(self) -> numpy.typing.NDArray[numpy.bool_]:
        """
        True for the rows the solver treats incoherently, bool of shape (n_rows,).
        """

    @property
    def rough_types(self) -> numpy.typing.NDArray[numpy.int32]:
        """
        Roughness law of each row's front interface (0 smooth, 1 linear, 2 step, 3 exponential, 4 Gaussian,
        5 Nevot-Croce), int32 of shape (n_rows,).
        """

    @property
    def rough_vals(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        RMS roughness of each row's front interface in nm, float64 of shape (n_rows,).
        """

    @property
    def n_rows(self) -> int:
        """The number of rows."""

class Structure:
    """
    Structure(layer_list=None, group_dict=None, materials=None)

    A layer stack (row 0 the ambient, the last row the substrate), its groups keyed by material name
    (shared records) and the material provider it is solved with.

    Layers go in and out as copies: s[i], iteration and layer_list give new Layer objects, and
    editing one changes nothing here (replace_layer changes a layer). Groups are shared: a Group
    given to the constructor or insert_group, and those group_dict returns, are the records the
    structure uses. The core may be shared with Architect blocks and other Structure objects.
    Bound to the thread that made it.
    """

    def __init__(self, layer_list: Sequence[Layer] | None = None, group_dict: dict[str, Group] | None = None, materials: Any = None) -> None:
        """
        Build a structure over a new core; nothing is validated.

        Parameters
        ----------
        layer_list : sequence of Layer or None
            The layers, copied, in order (row 0 the ambient, the last row the substrate).
        group_dict : dict[str, Group] or None
            Material name to Group; the records are shared, not copied.
        materials : Any
            The material provider, held as it is: a DictProvider, SpecProvider, WeaverProvider, a dict
            of name to entry, or any object with `_dict`, or `get_nk(name)` (and optionally
            `contains(name)`) and a `grid` or `wavelength` array. None for none.

        Raises
        ------
        TypeError
            `layer_list` a str, not a sequence, or holding a non-Layer; `group_dict` not a dict of str
            to Group.
        """

    def __len__(self) -> int:
        """The number of layers."""

    def __getitem__(self, idx: int) -> Layer:
        """
        A copy of layer `idx`: editing it changes nothing in the structure (replace_layer does).

        Parameters
        ----------
        idx : int
            The layer index; a negative one counts from the end. Slices are refused (TypeError).

        Raises
        ------
        ValueError
            "layer index out of range".
        """

    def __iter__(self) -> Iterator[Layer]:
        """An iterator over copies of the layers, taken when it is called."""

    @property
    def layer_list(self) -> list[Layer]:
        """Copies of the layers in order, a new list of Layer."""

    @property
    def group_dict(self) -> dict[str, Group]:
        """
        Material name to Group, a new dict whose Group objects share the structure's records.
        """

    @property
    def materials(self) -> DictProvider | SpecProvider | WeaverProvider | None:
        """
        The material provider object itself, or None. Replacing a provider with a different object warns
        ("Orvenna_Structure: warning: overwriting the material provider; ...").
        """

    @materials.setter
    def materials(self, value: DictProvider | SpecProvider | WeaverProvider | None) -> None: ...

    def set_materials_silent(self, value: Any) -> None:
        """Replace the material provider without the warning."""

    def validate(self) -> list[str]:
        """
        The structure's issues; warnings carry the prefix "warning: ".

        With a provider, its snapshot for the layers' materials and their gradients' materials is
        validated too (a failing snapshot raises ValueError). Nothing is raised for the issues and
        nothing is emitted.

        Returns
        -------
        list[str]
            One message per issue in order: blocking ones as they are, warnings after "warning: ".
        """

    def solver_inputs(self) -> SolverArrays:
        """
        The nominal solver rows on the provider's grid (SolverArrays).

        The provider is frozen into a snapshot for the layers' materials and their gradients'
        materials, the structure is validated against it and its warnings are emitted
        ("Orvenna_Structure: warning: ..."); then the layers are expanded with the groups' systematic
        factors, without random errors, on the snapshot's grid (the provider's grid in nm; sample
        indices 0, 1, 2, ... for a grid-less provider of arrays).

        Raises
        ------
        ValueError
            "No material provider set.", a snapshot or grid error, "Orvenna_Structure invalid: ..." for
            blocking issues (nothing is emitted then), or an expansion error.
        """

    def error_inputs(self, rng: int | None = None) -> SolverArrays:
        """
        The solver rows with random errors drawn from the groups' laws; `rng` seeds them.

        As solver_inputs, with each group's error laws applied where its error_mask allows.

        Parameters
        ----------
        rng : int or None
            Seed 0 to 2**64 - 1 (the same seed gives the same rows); None for the calling thread's
            generator.

        Raises
        ------
        TypeError
            `rng` not an integer (a NumPy generator is refused).
        OverflowError
            `rng` negative or above 2**64 - 1.
        ValueError
            As solver_inputs.
        """

    def total_sub_layers(self) -> int:
        """
        The number of solver rows the structure expands to (ambient and substrate included); without a
        provider or when the expansion fails, the count of the layers' sub-layer and interface rows.
        """

    def bake_films(self) -> int:
        """
        Move the groups' thickness factor and summands into the layers; the number of layers changed.

        The groups so applied are reset to thick_factor 1 and zero summands (the records are shared).

        Raises
        ------
        ValueError
            A layer whose group has n_factor or k_factor other than 1 (run bake_materials first);
            nothing changes then.
        """

    def bake_materials(self, wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[dict[str, str], DictProvider]:
        """
        Bake the groups' n and k factors into new table materials on `wavelengths`.

        The layers take the new material names and each baked group moves to its new name with its n
        and k factors reset to 1. The carried provider is not changed: add the returned materials to
        it.

        Parameters
        ----------
        wavelengths : numpy.ndarray of float64, shape (n_wavs,)
            The grid of the new tables in nm; non-empty, contiguous.

        Returns
        -------
        tuple[dict[str, str], DictProvider]
            Old material name to new name, and a new DictProvider holding the new tables on
            `wavelengths`.

        Raises
        ------
        ValueError
            "bake_materials: wavelengths must be non-empty.", no provider, a snapshot error, or a
            material that cannot be baked.
        """

    def replace_material(self, old: str, new: str) -> int:
        """
        Give every layer of material `old` the material `new`; groups, gradients and the provider stay.
        Returns the number of layers changed.
        """

    def optimization_entries(self) -> list[int]:
        """
        Indices (ascending) of the layers whose thickness an optimiser may change: optimize set, and no group
        or a group whose optimization_mask[0] is not 0.
        """

    def set_optimization_mask(self, group_name: str, mask: Sequence[int]) -> None:
        """
        Set the optimization_mask of a group (its shared record).

        Parameters
        ----------
        group_name : str
            The key the group is stored under (a material name).
        mask : sequence of int
            Seven entries, each 0 or 1.

        Raises
        ------
        TypeError
            `mask` a str or not a sequence of int.
        ValueError
            "optimization_mask must have 7 entries.", "set_optimization_mask: mask must be 7 binary
            entries (see OptMask).", or "set_optimization_mask: unknown group '...'.".
        """

    def get_state(self) -> dict[str, Any]:
        """
        The structure's saved state, a new dict with sorted keys; the provider is not saved.

        Returns
        -------
        dict[str, Any]
            "schema_version" (2); "layers": the layers' saved states in order (the keys of
            Layer.get_state, a fixed inh_mode left out); "groups": material name to the group's saved
            state (the keys of Group.get_state). Structure.from_state reads it back.
        """

    @staticmethod
    def from_state(state: dict[str, Any], materials: Any = None) -> Structure:
        """
        A new Structure over a new core from a saved state.

        Parameters
        ----------
        state : dict[str, Any]
            A dict of get_state() ("schema_version" 1 or 2).
        materials : Any
            The provider to carry, or None for none.

        Raises
        ------
        TypeError
            `state` not a dict.
        ValueError
            An unreadable "schema_version" or malformed layers or groups.
        """

    def clone(self) -> Structure:
        """A new core with copies of the layers; the group records stay shared."""

    def core_id(self) -> int:
        """
        The identity of the core, shared by every object over it and constant while it lives.
        """

    def append_layer(self, layer: Layer) -> None:
        """Append a copy of `layer` (TypeError for a non-Layer)."""

    def insert_layer(self, index: int, layer: Layer) -> None:
        """
        Insert a copy of `layer` before position `index`, as list.insert does (negative counts from the
        end, beyond the end appends).
        """

    def remove_layer(self, index: int) -> Layer:
        """
        Remove layer `index` and return it.

        Parameters
        ----------
        index : int
            The layer index; a negative one counts from the end.

        Raises
        ------
        IndexError
            "remove_layer: index ... out of bounds (... layers)".
        """

    def replace_layer(self, index: int, layer: Layer) -> None:
        """
        Put a copy of `layer` in place of layer `index`; this is how a layer of the structure is changed.

        Parameters
        ----------
        index : int
            The layer index; a negative one counts from the end.
        layer : Layer
            The new layer.

        Raises
        ------
        TypeError
            `layer` not a Layer.
        IndexError
            "replace_layer: index ... out of bounds (... layers)".
        """

    def insert_group(self, name: str, group: Group) -> None:
        """
        Store `group` under the material name `name`, sharing its record; replaces an entry of that name.
        """

    def get_group_for_material(self, material_name: str) -> Group:
        """
        A new Group holding a copy of the group stored under `material_name` (edits do not reach the
        structure), or a default group named "_default_" when there is none.
        """

class Architect:
    """
    Architect(materials=None)

    A coating as a chain of blocks: each lays down a shared Structure `repeat` times in a row,
    forward or inverted, as a STACK block (kind 0, with the ambient and substrate rows) or a FILMS
    block (kind 1). Edits through a global index change the shared structure everywhere it is used.

    A global index counts the layers of the chain as laid down: each block's layers repeat_count
    times, last to first in an inverted block. A method given one not below global_layer_count()
    raises ValueError "Global index ... out of bounds (total logical layers: ...)"; a non-integer
    index raises TypeError and a negative one OverflowError. Bound to the thread that made it.
    """

    def __init__(self, materials: Any = None) -> None:
        """
        An empty chain carrying `materials` as its provider (any provider form of Structure; None for none).
        """

    def __len__(self) -> int:
        """The number of blocks (not of layers)."""

    @property
    def materials(self) -> DictProvider | SpecProvider | WeaverProvider | None:
        """
        The material provider object itself, or None. Replacing a provider with a different object warns
        ("Orvenna_Architect: warning: overwriting the material provider; ...").
        """

    @materials.setter
    def materials(self, value: DictProvider | SpecProvider | WeaverProvider | None) -> None: ...

    def add_structure(self, structure: Structure, inverted: bool = False, repeat: int = 1, label: str = '', kind: int = 0) -> None:
        """
        Append a block over `structure`'s core (shared, not copied).

        When the architect carries a provider, it becomes the provider of `structure` too.

        Parameters
        ----------
        structure : Structure
            The block's structure.
        inverted : bool
            Lay the layers down last to first.
        repeat : int
            Repeat count, at least 1.
        label : str
            Free text.
        kind : int
            0 STACK (with the ambient and substrate rows), 1 FILMS (film rows only).

        Raises
        ------
        TypeError
            `structure` not a Structure, or another argument of the wrong type.
        OverflowError
            A negative `repeat`, a `kind` outside the signed 32-bit range.
        ValueError
            An invalid kind, or "repeat_count must be >= 1".
        """

    def clone_structure(self, index: int) -> None:
        """
        Give block `index` a new core with copies of its layers (group records stay shared); other blocks
        and Structure objects keep the old one. ValueError "Block index out of range".
        """

    def blocks_info(self) -> list[tuple[int, bool, int, str, int]]:
        """(core identity, inverted, repeat_count, label, kind) per block."""

    def block_core_id(self, index: int) -> int:
        """
        The core identity of block `index` (Structure.core_id() of the objects over it).
        """

    def unique_structures(self) -> list[Structure]:
        """
        One new Structure (no provider) per distinct core of the chain, in order of first use, sharing it.
        """

    def global_layer_count(self) -> int:
        """
        The number of layers of the chain as laid down (sum of repeat_count times layer count).
        """

    def map_global_index_to_layer(self, global_idx: int) -> tuple[int, int]:
        """
        (block index, layer index in the block's structure) of global index `global_idx`; ValueError out of
        bounds.
        """

    def map_solver_index_to_layer(self, solver_idx: int) -> tuple[int, int]:
        """
        (block index, layer index) of the layer that produced solver row `solver_idx` of the nominal
        expansion; needs a provider. ValueError "Solver index ... out of bounds.".
        """

    def get_layer_at_global(self, global_idx: int) -> Layer:
        """
        A copy of the layer at `global_idx`: editing it changes nothing in the architect.
        """

    def insert_layer_at_global(self, global_idx: int, layer: Layer) -> None:
        """
        Insert a copy of `layer` into the shared structure before the layer at `global_idx` (in the
        structure's own order); every block over that structure sees it.
        """

    def remove_layer_at_global(self, global_idx: int) -> None:
        """Remove the layer at `global_idx` from its shared structure."""

    def duplicate_layer_at_global(self, global_idx: int) -> None:
        """
        Put a copy of the layer at `global_idx` beside it in its shared structure.
        """

    def split_layer_at_global(self, global_idx: int, split_ratio: float = 0.5) -> None:
        """
        Split the layer at `global_idx` in two: it keeps thickness * split_ratio and a copy with
        thickness * (1 - split_ratio) follows it in the structure's order (no range check on split_ratio).
        """

    def prune_thin_layers(self, min_thickness: float = 0.001) -> int:
        """
        Removes the films thinner than `min_thickness` from every distinct structure (the ambient and
        substrate rows stay); the number removed, each shared layer counted once.

        Parameters
        ----------
        min_thickness : float
            The bound in nm; a NaN thickness counts as thinner.
        """

    def validate(self) -> list[str]:
        """
        The chain's issues; warnings carry the prefix "warning: ".

        Returns
        -------
        list[str]
            One message per issue in order: blocking ones as they are, warnings after "warning: ".
        """

    def solver_inputs(self) -> SolverArrays:
        """
        The nominal solver rows of the whole chain (SolverArrays).

        As Structure.solver_inputs over the chain as laid down, with the groups of its distinct
        structures merged; warnings are emitted as "Orvenna_Architect: warning: ...".

        Raises
        ------
        ValueError
            "No material provider set.", a snapshot or grid error, "Orvenna_Architect invalid: ..." for
            blocking issues or conflicting groups, or an expansion error.
        """

    def error_inputs(self, rng: int | None = None) -> SolverArrays:
        """
        The solver rows with random errors drawn from the groups' laws; `rng` seeds them.

        As solver_inputs, with each group's error laws applied where its error_mask allows.

        Parameters
        ----------
        rng : int or None
            Seed 0 to 2**64 - 1 (the same seed gives the same rows); None for the calling thread's
            generator.

        Raises
        ------
        TypeError
            `rng` not an integer (a NumPy generator is refused).
        OverflowError
            `rng` negative or above 2**64 - 1.
        ValueError
            As solver_inputs.
        """

    def total_sub_layers(self) -> int:
        """The number of solver rows the chain expands to."""

    def bake_films(self) -> int:
        """
        Structure.bake_films on every distinct structure; the total number of layers changed. The first
        refusal raises ValueError; structures baked before it stay baked.
        """

    def bake_materials(self, wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[dict[str, str], DictProvider]:
        """
        Bake the groups' n and k factors into new table materials on `wavelengths`.

        The layers take the new material names and each baked group moves to its new name with its n
        and k factors reset to 1. The carried provider is not changed: add the returned materials to
        it.

        Parameters
        ----------
        wavelengths : numpy.ndarray of float64, shape (n_wavs,)
            The grid of the new tables in nm; non-empty, contiguous.

        Returns
        -------
        tuple[dict[str, str], DictProvider]
            Old material name to new name, and a new DictProvider holding the new tables on
            `wavelengths`.

        Raises
        ------
        ValueError
            "bake_materials: wavelengths must be non-empty.", no provider, a snapshot error, or a
            material that cannot be baked.
        """

    def optimization_entries(self) -> list[tuple[int, int]]:
        """
        (block index, layer index) of the layers an optimiser may change, each distinct structure once under
        its first block.
        """

    def get_optimization_parameters(self) -> list[Layer]:
        """
        Copies of the layers named by optimization_entries(), in the same order.
        """

    def set_optimization_mask(self, group_name: str, mask: Sequence[int]) -> None:
        """
        Set the optimization_mask of a group (its shared record).

        Parameters
        ----------
        group_name : str
            The key the group is stored under (a material name).
        mask : sequence of int
            Seven entries, each 0 or 1.

        Raises
        ------
        TypeError
            `mask` a str or not a sequence of int.
        ValueError
            "optimization_mask must have 7 entries.", "set_optimization_mask: mask must be 7 binary
            entries (see OptMask).", or "set_optimization_mask: unknown group '...'.".
        """

    def carried_snapshot_unused(self) -> None:
        """Does nothing; returns None."""

    def get_state(self) -> dict[str, Any]:
        """
        The architect's saved state, a new dict with sorted keys; the provider is not saved.

        Returns
        -------
        dict[str, Any]
            "schema_version" (2); "structures": the saved state of each distinct structure, in order of
            first use; "blocks": per block {"inverted": bool, "kind": int, "label": str,
            "repeat_count": int, "structure_ref": index into "structures"}.
        """

    @staticmethod
    def from_state(state: dict[str, Any], materials: Any = None) -> Architect:
        """
        A new Architect from a saved state; blocks naming the same structure share one core again.

        Parameters
        ----------
        state : dict[str, Any]
            A dict of get_state() ("schema_version" 1 or 2).
        materials : Any
            The provider to carry, or None for none.

        Raises
        ------
        TypeError
            `state` not a dict.
        ValueError
            An unreadable "schema_version", malformed "structures" or "blocks", an out-of-range
            "structure_ref", an invalid kind or a zero repeat_count.
        """
