"""
Native home of the thin-film stack model: layers, groups with their error laws, material providers, the
two-phase expansion into SolverArrays, Structure and Architect. The package's `orvenna.structure`
module re-exports its classes.
"""

from collections.abc import Iterator, Sequence
from typing import Any

import numpy
import numpy.typing
import orvenna._orvenna

__all__: list = ['apply_error', 'solve_arrays_fn', 'Layer', 'Group', 'DictProvider', 'SpecProvider', 'load_program', 'load_program_file', 'load_materials_section', 'load_groups_section', 'load_structure_section', 'load_architect_section', 'load_named_structures_section', 'check_schema_version', 'grids_equal', 'assert_provider_grid', 'WeaverProvider', 'MaterialDefinition', 'LayerConfig', 'GroupConfig', 'BlockConfig', 'NamedStructureConfig', 'validate_targets', 'gate_document', 'SolverArrays', 'Structure', 'Architect']

def apply_error(value: float, error_type: int, params: dict[str, float], seed: int | None = None) -> float:
    """
    `value` perturbed once under an error law: `error_type` 0 Gaussian, 1 uniform, 2 both, with the
    eight error parameters in `params`. Seeded draws are reproducible; without a seed the calling
    thread's generator is used. The result is not floored.
    """

def solve_arrays_fn(sa: SolverArrays, wavelengths: numpy.typing.NDArray[numpy.float64], angles: numpy.typing.NDArray[numpy.float64], requested: int, radians: bool = False, coherence_mode: int = 0) -> tuple[dict[str, numpy.typing.NDArray[numpy.float64] | numpy.typing.NDArray[numpy.complex128]], list[str]]:
    """
    Solves expanded rows at every angle and wavelength: (result dict, list of warning texts).
    """

class Layer:
    """
    Layer(thickness=1.0, material_name="", coherent=True, roughness=0.0, rough_type=0, inhomogen=False, inh_delta=0.1, interface=False, interface_thickness=0.0, optimize=True, needle=True, layer_type=1, inh_mode=None, gradient=None)

    One layer of a stack: thickness (nm), material, coherence, roughness, interface, inhomogeneity and an
    optional mixture gradient. Blocking property issues refuse a value with ValueError; the others are
    passed on as warnings.
    """

    def __init__(self, thickness: float = 1.0, material_name: str = "", coherent: bool = True, roughness: float = 0.0, rough_type: int = 0, inhomogen: bool = False, inh_delta: float = 0.1, interface: bool = False, interface_thickness: float = 0.0, optimize: bool = True, needle: bool = True, layer_type: int = 1, inh_mode: str | dict[str, dict[str, float]] | None = None, gradient: dict[str, Any] | None = None) -> None: ...

    @property
    def thickness(self) -> float: ...

    @thickness.setter
    def thickness(self, v: float) -> None: ...

    @property
    def material(self) -> str: ...

    @material.setter
    def material(self, v: str) -> None: ...

    @property
    def coherent(self) -> bool: ...

    @coherent.setter
    def coherent(self, v: bool) -> None: ...

    @property
    def inhomogen(self) -> bool: ...

    @inhomogen.setter
    def inhomogen(self, v: bool) -> None: ...

    @property
    def rough_type(self) -> int: ...

    @rough_type.setter
    def rough_type(self, v: int) -> None: ...

    @property
    def inh_delta(self) -> float: ...

    @inh_delta.setter
    def inh_delta(self, v: float) -> None: ...

    @property
    def roughness(self) -> float: ...

    @roughness.setter
    def roughness(self, v: float) -> None: ...

    @property
    def interface(self) -> bool: ...

    @interface.setter
    def interface(self, v: bool) -> None: ...

    @property
    def interface_thickness(self) -> float: ...

    @interface_thickness.setter
    def interface_thickness(self, v: float) -> None: ...

    @property
    def optimize(self) -> bool: ...

    @optimize.setter
    def optimize(self, v: bool) -> None: ...

    @property
    def needle(self) -> bool: ...

    @needle.setter
    def needle(self, v: bool) -> None: ...

    @property
    def layer_type(self) -> int: ...

    @layer_type.setter
    def layer_type(self, v: int) -> None: ...

    @property
    def sub_layer_count(self) -> int: ...

    @property
    def inh_mode(self, /) -> dict[str, dict[str, float]] | None: ...

    @property
    def mask(self) -> list[int]: ...

    @property
    def gradient(self) -> dict[str, Any] | None: ...

    @gradient.setter
    def gradient(self, v: dict[str, Any] | None) -> None: ...

    def as_pair(self) -> tuple[str, float]: ...

    def __call__(self) -> tuple[str, float]: ...

    def __repr__(self) -> str: ...

    def clone_layer(self) -> Layer: ...

    def get_properties(self) -> dict[str, Any]: ...

    def get_state(self) -> dict[str, Any]: ...

    def set_properties(self, props: dict[str, Any]) -> None: ...

    @staticmethod
    def from_state(state: dict[str, Any]) -> Layer: ...

class Group:
    """
    Group(group_name, thick_factor=1.0, thick_summand=0.0, n_factor=1.0, k_factor=1.0, inh_delta_summand=0.0, roughness_summand=0.0, interface_summand=0.0)

    Systematic factors and summands for the layers of one material, an error mask, an optimisation
    mask and one random-error law per channel (thickness, n, k, inh_delta, roughness, interface).
    """

    def __init__(self, group_name: str, thick_factor: float = 1.0, thick_summand: float = 0.0, n_factor: float = 1.0, k_factor: float = 1.0, inh_delta_summand: float = 0.0, roughness_summand: float = 0.0, interface_summand: float = 0.0) -> None: ...

    def __repr__(self) -> str: ...

    @property
    def group_name(self) -> str: ...

    @property
    def thick_factor(self) -> float: ...

    @thick_factor.setter
    def thick_factor(self, v: float) -> None: ...

    @property
    def thick_summand(self) -> float: ...

    @thick_summand.setter
    def thick_summand(self, v: float) -> None: ...

    @property
    def n_factor(self) -> float: ...

    @n_factor.setter
    def n_factor(self, v: float) -> None: ...

    @property
    def k_factor(self) -> float: ...

    @k_factor.setter
    def k_factor(self, v: float) -> None: ...

    @property
    def inh_delta_summand(self) -> float: ...

    @inh_delta_summand.setter
    def inh_delta_summand(self, v: float) -> None: ...

    @property
    def roughness_summand(self) -> float: ...

    @roughness_summand.setter
    def roughness_summand(self, v: float) -> None: ...

    @property
    def interface_summand(self) -> float: ...

    @interface_summand.setter
    def interface_summand(self, v: float) -> None: ...

    @property
    def nk_factor(self) -> complex: ...

    @property
    def error_mask(self) -> list[int]: ...

    @error_mask.setter
    def error_mask(self, v: Sequence[int]) -> None: ...

    @property
    def optimization_mask(self) -> list[int]: ...

    @optimization_mask.setter
    def optimization_mask(self, v: Sequence[int]) -> None: ...

    @property
    def thickness_error_type(self) -> int: ...

    @thickness_error_type.setter
    def thickness_error_type(self, v: int) -> None: ...

    @property
    def thickness_error_params(self) -> dict[str, float]: ...

    @property
    def n_error_type(self) -> int: ...

    @n_error_type.setter
    def n_error_type(self, v: int) -> None: ...

    @property
    def n_error_params(self) -> dict[str, float]: ...

    @property
    def k_error_type(self) -> int: ...

    @k_error_type.setter
    def k_error_type(self, v: int) -> None: ...

    @property
    def k_error_params(self) -> dict[str, float]: ...

    @property
    def inh_delta_error_type(self) -> int: ...

    @inh_delta_error_type.setter
    def inh_delta_error_type(self, v: int) -> None: ...

    @property
    def inh_delta_error_params(self) -> dict[str, float]: ...

    @property
    def roughness_error_type(self) -> int: ...

    @roughness_error_type.setter
    def roughness_error_type(self, v: int) -> None: ...

    @property
    def roughness_error_params(self) -> dict[str, float]: ...

    @property
    def interface_error_type(self) -> int: ...

    @interface_error_type.setter
    def interface_error_type(self, v: int) -> None: ...

    @property
    def interface_error_params(self) -> dict[str, float]: ...

    def error_type_get(self, channel: str) -> int: ...

    def set_error_type(self, channel: str, value: int) -> None: ...

    def set_error_params(self, channel: str, params: dict[str, float]) -> None: ...

    def params_dict(self, channel: str) -> dict[str, float]: ...

    def error_type(self, channel: str) -> int: ...

    def error_params(self, channel: str) -> dict[str, float]: ...

    def validate(self) -> list[str]: ...

    def get_state(self) -> dict[str, Any]: ...

    @staticmethod
    def from_state(state: dict[str, Any]) -> Group: ...

    def set_properties(self, props: dict[str, Any]) -> None: ...

    def get_properties(self) -> dict[str, Any]: ...

    def thickness_error(self, value: float, seed: int | None = None) -> float: ...

    def inh_delta_error(self, value: float, seed: int | None = None) -> float: ...

    def sr_roughness_error(self, value: float, seed: int | None = None) -> float: ...

    def interface_error(self, value: float, seed: int | None = None) -> float: ...

    def nk_error(self, nk_value: complex | tuple[float, float], seed: int | None = None) -> complex: ...

    def clone_group(self) -> Group: ...

class DictProvider:
    """
    DictProvider(mat_dict, wavelength=None)

    Materials by name: n + ik arrays or material models, with an optional
    exact grid. Never interpolates; evaluates models on every request.
    """

    def __init__(self, mat_dict: dict[str, Any], wavelength: numpy.typing.NDArray[numpy.float64] | None = None) -> None: ...

    def get_nk(self, material_name: str, wavelengths: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
        """n + ik of a material on the given wavelengths."""

    def contains(self, material_name: str) -> bool: ...

    @property
    def grid(self) -> numpy.typing.NDArray[numpy.float64] | None:
        """The exact grid (a copy), or None."""

    def export_entry(self, name: str) -> numpy.typing.NDArray[numpy.complex128] | dict[str, Any]:
        """
        The entry in Python form: an n + ik array, or {"model": ..., "params": ...}.
        """

    def insert(self, name: str, value: Any) -> None: ...

    def set_grid(self, wavelength: numpy.typing.NDArray[numpy.float64]) -> None: ...

    def refresh(self, mat_dict: dict[str, Any], wavelength: numpy.typing.NDArray[numpy.float64] | None) -> None: ...

class SpecProvider:
    """
    SpecProvider(mat_dict, wavelength)

    Materials by name on one exact grid; each is evaluated once and kept.
    """

    def __init__(self, mat_dict: dict[str, Any], wavelength: numpy.typing.NDArray[numpy.float64]) -> None: ...

    def get_nk(self, material_name: str, wavelengths: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
        """n + ik of a material on the provider grid."""

    def contains(self, material_name: str) -> bool: ...

    def has(self, material_name: str) -> bool: ...

    def names(self) -> list[str]: ...

    @property
    def grid(self) -> numpy.typing.NDArray[numpy.float64]: ...

    def insert(self, name: str, value: Any) -> None: ...

    def invalidate(self, material_name: str | None = None) -> None: ...

    def set_wavelength(self, wavelength: numpy.typing.NDArray[numpy.float64]) -> None: ...

def load_program(text: str, wavelengths: numpy.typing.NDArray[numpy.float64], prefix: str | None = None) -> dict[str, Any]:
    """
    Loads a program document from JSON text on the wavelength grid (nm): a dict with "name",
    "materials" (SpecProvider or None), "groups", "structures" and "architect" (or None).
    """

def load_program_file(path: str, wavelengths: numpy.typing.NDArray[numpy.float64], prefix: str | None = None) -> dict[str, Any]:
    """load_program on the UTF-8 text of the file at `path`."""

def load_materials_section(items: Sequence[dict[str, Any]], wavelengths: numpy.typing.NDArray[numpy.float64], prefix: str | None = None) -> SpecProvider:
    """A list of material definitions as a SpecProvider."""

def load_groups_section(items: Sequence[dict[str, Any]], prefix: str | None = None) -> dict[str, Group]:
    """A list of group rows as a dict of name to Group."""

def load_structure_section(payload: dict[str, Any], materials: SpecProvider, library_groups: dict[str, Group], prefix: str | None = None) -> Structure:
    """
    One structure record as a Structure; `materials` resolves its material codes.
    """

def load_architect_section(payload: dict[str, Any], structures: dict[str, Structure], prefix: str | None = None) -> Architect:
    """
    An architect section {"blocks": [...]} over the given Structure objects (shared, not copied).
    """

def load_named_structures_section(items: Sequence[dict[str, Any]], materials: SpecProvider, library_groups: dict[str, Group], prefix: str | None = None) -> dict[str, Structure]:
    """A list of structure records as a dict of label to Structure."""

def check_schema_version(state: dict[str, Any], what: str) -> None:
    """
    None when the saved state `state` may be read ("schema_version" 1 or 2); ValueError naming the
    kind of state `what` otherwise.
    """

def grids_equal(a: Sequence[float] | numpy.typing.NDArray[numpy.float64], b: Sequence[float] | numpy.typing.NDArray[numpy.float64]) -> bool:
    """True when both grids have the same length and bit-identical values."""

def assert_provider_grid(grid: Sequence[float] | numpy.typing.NDArray[numpy.float64] | None, wavelengths: Sequence[float] | numpy.typing.NDArray[numpy.float64], what: str) -> None:
    """ValueError unless `grid` is None or bit-identical to `wavelengths`."""

class WeaverProvider:
    """
    WeaverProvider(weaver, target_wavelength, key_prefix=0.0, n_label="n", k_label="k", method="linear", robust=False, fh_d=3, strict=False)

    n and k curves read live from an OpticalWeaver under the keys (key_prefix, n_label or k_label,
    material), woven and brought onto the target grid; each material is kept until invalidated.
    """

    def __init__(self, weaver: orvenna._orvenna._spectralweave.OpticalWeaver, target_wavelength: numpy.typing.NDArray[numpy.float64], key_prefix: float = 0.0, n_label: str = "n", k_label: str = "k", method: str = "linear", robust: bool = False, fh_d: int = 3, strict: bool = False) -> None: ...

    def get_nk(self, material_name: str, wavelengths: numpy.typing.NDArray[numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
        """n + ik of a material on the target grid."""

    def contains(self, material_name: str) -> bool: ...

    def is_exact(self, material_name: str) -> bool: ...

    @property
    def grid(self) -> numpy.typing.NDArray[numpy.float64]: ...

    @property
    def strict(self) -> bool: ...

    @strict.setter
    def strict(self, arg: bool, /) -> None: ...

    def invalidate(self, material_name: str | None = None) -> None: ...

    def set_target(self, wavelength: numpy.typing.NDArray[numpy.float64]) -> None: ...

class MaterialDefinition:
    """
    MaterialDefinition(d)

    A material definition: "name", "model", and optionally "code",
    "params", "n_data" and "k_data" (tables {"wavelengths": [...], "values": [...]}),
    checked model by model.
    """

    def __init__(self, d: dict[str, Any]) -> None: ...

    def to_dict(self) -> dict[str, Any]:
        """The record with every key, defaults filled in."""

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

class LayerConfig:
    """
    LayerConfig(d)

    A layer row: "material_code" and "thickness_nm" are required; "coherent",
    "roughness_nm", "rough_type", "inhomogen", "inh_delta", "interface",
    "interface_thickness_nm", "optimize", "needle", "layer_type" and "gradient" take their
    defaults.
    """

    def __init__(self, d: dict[str, Any]) -> None: ...

    def to_dict(self) -> dict[str, Any]:
        """The record with every key, defaults filled in."""

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

class GroupConfig:
    """
    GroupConfig(d)

    A group row: "name" is required; factors, summands, masks, error types and
    error parameters take their defaults.
    """

    def __init__(self, d: dict[str, Any]) -> None: ...

    def to_dict(self) -> dict[str, Any]:
        """The record with every key, defaults filled in."""

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

class BlockConfig:
    """
    BlockConfig(d)

    An architect block: "structure" (a structure label) is required; "inverted",
    "repeat_count", "label" and "kind" (0 STACK, 1 FILMS, the default) take their defaults.
    """

    def __init__(self, d: dict[str, Any]) -> None: ...

    def to_dict(self) -> dict[str, Any]:
        """The record with every key, defaults filled in."""

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

class NamedStructureConfig:
    """
    NamedStructureConfig(d)

    A named structure: "label", "layers" (layer rows) and "groups"
    (group rows).
    """

    def __init__(self, d: dict[str, Any]) -> None: ...

    def to_dict(self) -> dict[str, Any]:
        """The record with every key, defaults filled in."""

    def validate(self) -> None:
        """None, or ValueError with the record's first problem."""

def validate_targets(request_json: str) -> None:
    """
    Read a target-set JSON text and check its spectral, angular and colour targets; ValueError with the first problem found. Passing does not promise that compile_merit_spec succeeds.
    """

def gate_document(request_json: str) -> tuple[str, str | None, str]:
    """
    Run the program-document envelope gate on a JSON text: (kind, name or None, payload as compact JSON text with sorted keys).
    """

class SolverArrays:
    """
    SolverArrays()

    The solver rows of an expanded structure: thicknesses, n + ik per row and
    wavelength, incoherence flags and roughness. Made by solver_inputs() and
    error_inputs(), never from Python.
    """

    @property
    def thicknesses(self) -> numpy.typing.NDArray[numpy.float64]: ...

    @property
    def indices(self) -> numpy.typing.NDArray[numpy.complex128]: ...

    @property
    def incoherent_flags(self) -> numpy.typing.NDArray[numpy.bool_]: ...

    @property
    def rough_types(self) -> numpy.typing.NDArray[numpy.int32]: ...

    @property
    def rough_vals(self) -> numpy.typing.NDArray[numpy.float64]: ...

    @property
    def n_rows(self) -> int: ...

class Structure:
    """
    Structure(layer_list=None, group_dict=None, materials=None)

    A layer stack (row 0 the ambient, the last row the substrate), its groups keyed by material name
    (shared records) and the material provider it is solved with.
    """

    def __init__(self, layer_list: Sequence[Layer] | None = None, group_dict: dict[str, Group] | None = None, materials: Any = None) -> None: ...

    def __len__(self) -> int: ...

    def __getitem__(self, idx: int) -> Layer: ...

    def __iter__(self) -> Iterator[Layer]: ...

    @property
    def layer_list(self) -> list[Layer]: ...

    @property
    def group_dict(self) -> dict[str, Group]: ...

    @property
    def materials(self) -> Any: ...

    @materials.setter
    def materials(self, value: Any) -> None: ...

    def set_materials_silent(self, value: Any) -> None: ...

    def validate(self) -> list[str]:
        """The structure's issues; warnings carry the prefix "warning: "."""

    def solver_inputs(self) -> SolverArrays:
        """The nominal solver rows on the provider's grid (SolverArrays)."""

    def error_inputs(self, rng: int | None = None) -> SolverArrays:
        """
        The solver rows with random errors drawn from the groups' laws; `rng` seeds them.
        """

    def total_sub_layers(self) -> int: ...

    def bake_films(self) -> int: ...

    def bake_materials(self, wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[dict[str, str], DictProvider]: ...

    def replace_material(self, old: str, new: str) -> int: ...

    def optimization_entries(self) -> list[int]: ...

    def set_optimization_mask(self, group_name: str, mask: Sequence[int]) -> None: ...

    def get_state(self) -> dict[str, Any]: ...

    @staticmethod
    def from_state(state: dict[str, Any], materials: Any = None) -> Structure: ...

    def clone(self) -> Structure:
        """A new core with copies of the layers; the group records stay shared."""

    def core_id(self) -> int: ...

    def append_layer(self, layer: Layer) -> None: ...

    def insert_layer(self, index: int, layer: Layer) -> None: ...

    def remove_layer(self, index: int) -> Layer: ...

    def replace_layer(self, index: int, layer: Layer) -> None: ...

    def insert_group(self, name: str, group: Group) -> None: ...

    def get_group_for_material(self, material_name: str) -> Group: ...

class Architect:
    """
    Architect(materials=None)

    A coating as a chain of blocks: each lays down a shared Structure `repeat` times in a row,
    forward or inverted, as a STACK block (kind 0, with the ambient and substrate rows) or a FILMS
    block (kind 1). Edits through a global index change the shared structure everywhere it is used.
    """

    def __init__(self, materials: Any = None) -> None: ...

    def __len__(self) -> int: ...

    @property
    def materials(self) -> Any: ...

    @materials.setter
    def materials(self, arg: Any, /) -> None: ...

    def add_structure(self, structure: Structure, inverted: bool = False, repeat: int = 1, label: str = '', kind: int = 0) -> None: ...

    def clone_structure(self, index: int) -> None: ...

    def blocks_info(self) -> list[tuple[int, bool, int, str, int]]:
        """(core identity, inverted, repeat_count, label, kind) per block."""

    def block_core_id(self, index: int) -> int: ...

    def unique_structures(self) -> list[Structure]: ...

    def global_layer_count(self) -> int: ...

    def map_global_index_to_layer(self, global_idx: int) -> tuple[int, int]: ...

    def map_solver_index_to_layer(self, solver_idx: int) -> tuple[int, int]: ...

    def get_layer_at_global(self, global_idx: int) -> Layer: ...

    def insert_layer_at_global(self, global_idx: int, layer: Layer) -> None: ...

    def remove_layer_at_global(self, global_idx: int) -> None: ...

    def duplicate_layer_at_global(self, global_idx: int) -> None: ...

    def split_layer_at_global(self, global_idx: int, split_ratio: float = 0.5) -> None: ...

    def prune_thin_layers(self, min_thickness: float = 0.001) -> int:
        """
        Removes the films thinner than `min_thickness` from every distinct structure (the ambient and
        substrate rows stay); the number removed, each shared layer counted once.
        """

    def validate(self) -> list[str]:
        """The chain's issues; warnings carry the prefix "warning: "."""

    def solver_inputs(self) -> SolverArrays:
        """The nominal solver rows of the whole chain (SolverArrays)."""

    def error_inputs(self, rng: int | None = None) -> SolverArrays:
        """
        The solver rows with random errors drawn from the groups' laws; `rng` seeds them.
        """

    def total_sub_layers(self) -> int: ...

    def bake_films(self) -> int: ...

    def bake_materials(self, wavelengths: numpy.typing.NDArray[numpy.float64]) -> tuple[dict[str, str], DictProvider]: ...

    def optimization_entries(self) -> list[tuple[int, int]]: ...

    def get_optimization_parameters(self) -> list[Layer]: ...

    def set_optimization_mask(self, group_name: str, mask: Sequence[int]) -> None: ...

    def carried_snapshot_unused(self) -> None: ...

    def get_state(self) -> dict[str, Any]: ...

    @staticmethod
    def from_state(state: dict[str, Any], materials: Any = None) -> Architect: ...
