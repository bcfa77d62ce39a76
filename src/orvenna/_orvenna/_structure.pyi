"""
Native home of the thin-film stack model: layers, groups with their error laws, material providers, the
two-phase expansion into SolverArrays, Structure and Architect. The package's `orvenna.structure`
module re-exports its classes.
"""

from collections.abc import Iterator

__all__: list = ['apply_error', 'solve_arrays_fn', 'Layer', 'Group', 'DictProvider', 'SpecProvider', 'load_program', 'load_program_file', 'load_materials_section', 'load_groups_section', 'load_structure_section', 'load_architect_section', 'load_named_structures_section', 'check_schema_version', 'grids_equal', 'assert_provider_grid', 'WeaverProvider', 'MaterialDefinition', 'LayerConfig', 'GroupConfig', 'BlockConfig', 'NamedStructureConfig', 'validate_targets', 'gate_document', 'SolverArrays', 'Structure', 'Architect']

def apply_error(value, error_type, params, seed=None):
    """
    `value` perturbed once under an error law: `error_type` 0 Gaussian, 1 uniform, 2 both, with the
    eight error parameters in `params`. Seeded draws are reproducible; without a seed the calling
    thread's generator is used. The result is not floored.
    """

def solve_arrays_fn(sa, wavelengths, angles, requested, radians=False, coherence_mode=0):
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

    def __init__(self, thickness=1.0, material_name="", coherent=True, roughness=0.0, rough_type=0, inhomogen=False, inh_delta=0.1, interface=False, interface_thickness=0.0, optimize=True, needle=True, layer_type=1, inh_mode=None, gradient=None): ...

    @property
    def thickness(self) -> float: ...

    @thickness.setter
    def thickness(self, v: object | None) -> None: ...

    @property
    def material(self) -> str: ...

    @material.setter
    def material(self, v: object | None) -> None: ...

    @property
    def coherent(self) -> bool: ...

    @coherent.setter
    def coherent(self, v: object | None) -> None: ...

    @property
    def inhomogen(self) -> bool: ...

    @inhomogen.setter
    def inhomogen(self, v: object | None) -> None: ...

    @property
    def rough_type(self) -> int: ...

    @rough_type.setter
    def rough_type(self, v: object | None) -> None: ...

    @property
    def inh_delta(self) -> float: ...

    @inh_delta.setter
    def inh_delta(self, v: object | None) -> None: ...

    @property
    def roughness(self) -> float: ...

    @roughness.setter
    def roughness(self, v: object | None) -> None: ...

    @property
    def interface(self) -> bool: ...

    @interface.setter
    def interface(self, v: object | None) -> None: ...

    @property
    def interface_thickness(self) -> float: ...

    @interface_thickness.setter
    def interface_thickness(self, v: object | None) -> None: ...

    @property
    def optimize(self) -> bool: ...

    @optimize.setter
    def optimize(self, v: object | None) -> None: ...

    @property
    def needle(self) -> bool: ...

    @needle.setter
    def needle(self, v: object | None) -> None: ...

    @property
    def layer_type(self) -> int: ...

    @layer_type.setter
    def layer_type(self, v: object | None) -> None: ...

    @property
    def sub_layer_count(self) -> int: ...

    @property
    def inh_mode(self) -> object: ...

    @property
    def mask(self) -> list[int]: ...

    @property
    def gradient(self) -> object: ...

    @gradient.setter
    def gradient(self, v: object | None) -> None: ...

    def as_pair(self): ...

    def __call__(self): ...

    def __repr__(self): ...

    def clone_layer(self): ...

    def get_properties(self): ...

    def get_state(self): ...

    def set_properties(self, props): ...

    @staticmethod
    def from_state(state): ...

class Group:
    """
    Group(group_name, thick_factor=1.0, thick_summand=0.0, n_factor=1.0, k_factor=1.0, inh_delta_summand=0.0, roughness_summand=0.0, interface_summand=0.0)

    Systematic factors and summands for the layers of one material, an error mask, an optimisation
    mask and one random-error law per channel (thickness, n, k, inh_delta, roughness, interface).
    """

    def __init__(self, group_name, thick_factor=1.0, thick_summand=0.0, n_factor=1.0, k_factor=1.0, inh_delta_summand=0.0, roughness_summand=0.0, interface_summand=0.0): ...

    def __repr__(self): ...

    @property
    def group_name(self) -> str: ...

    @property
    def thick_factor(self) -> float: ...

    @thick_factor.setter
    def thick_factor(self, v: object | None) -> None: ...

    @property
    def thick_summand(self) -> float: ...

    @thick_summand.setter
    def thick_summand(self, v: object | None) -> None: ...

    @property
    def n_factor(self) -> float: ...

    @n_factor.setter
    def n_factor(self, v: object | None) -> None: ...

    @property
    def k_factor(self) -> float: ...

    @k_factor.setter
    def k_factor(self, v: object | None) -> None: ...

    @property
    def inh_delta_summand(self) -> float: ...

    @inh_delta_summand.setter
    def inh_delta_summand(self, v: object | None) -> None: ...

    @property
    def roughness_summand(self) -> float: ...

    @roughness_summand.setter
    def roughness_summand(self, v: object | None) -> None: ...

    @property
    def interface_summand(self) -> float: ...

    @interface_summand.setter
    def interface_summand(self, v: object | None) -> None: ...

    @property
    def nk_factor(self) -> object: ...

    @property
    def error_mask(self) -> list[int]: ...

    @error_mask.setter
    def error_mask(self, v: object | None) -> None: ...

    @property
    def optimization_mask(self) -> list[int]: ...

    @optimization_mask.setter
    def optimization_mask(self, v: object | None) -> None: ...

    @property
    def thickness_error_type(self) -> int: ...

    @thickness_error_type.setter
    def thickness_error_type(self, v: object | None) -> None: ...

    @property
    def thickness_error_params(self) -> object: ...

    @property
    def n_error_type(self) -> int: ...

    @n_error_type.setter
    def n_error_type(self, v: object | None) -> None: ...

    @property
    def n_error_params(self) -> object: ...

    @property
    def k_error_type(self) -> int: ...

    @k_error_type.setter
    def k_error_type(self, v: object | None) -> None: ...

    @property
    def k_error_params(self) -> object: ...

    @property
    def inh_delta_error_type(self) -> int: ...

    @inh_delta_error_type.setter
    def inh_delta_error_type(self, v: object | None) -> None: ...

    @property
    def inh_delta_error_params(self) -> object: ...

    @property
    def roughness_error_type(self) -> int: ...

    @roughness_error_type.setter
    def roughness_error_type(self, v: object | None) -> None: ...

    @property
    def roughness_error_params(self) -> object: ...

    @property
    def interface_error_type(self) -> int: ...

    @interface_error_type.setter
    def interface_error_type(self, v: object | None) -> None: ...

    @property
    def interface_error_params(self) -> object: ...

    def error_type_get(self, channel): ...

    def set_error_type(self, channel, value): ...

    def set_error_params(self, channel, params): ...

    def params_dict(self, channel): ...

    def error_type(self, channel): ...

    def error_params(self, channel): ...

    def validate(self): ...

    def get_state(self): ...

    @staticmethod
    def from_state(state): ...

    def set_properties(self, props): ...

    def get_properties(self): ...

    def thickness_error(self, value, seed=None): ...

    def inh_delta_error(self, value, seed=None): ...

    def sr_roughness_error(self, value, seed=None): ...

    def interface_error(self, value, seed=None): ...

    def nk_error(self, nk_value, seed=None): ...

    def clone_group(self): ...

class DictProvider:
    """
    DictProvider(mat_dict, wavelength=None)

    Materials by name: n + ik arrays or material models, with an optional
    exact grid. Never interpolates; evaluates models on every request.
    """

    def __init__(self, mat_dict, wavelength=None): ...

    def get_nk(self, material_name, wavelengths):
        """n + ik of a material on the given wavelengths."""

    def contains(self, material_name): ...

    @property
    def grid(self) -> object:
        """The exact grid (a copy), or None."""

    def export_entry(self, name):
        """
        The entry in Python form: an n + ik array, or {"model": ..., "params": ...}.
        """

    def insert(self, name, value): ...

    def set_grid(self, wavelength): ...

    def refresh(self, mat_dict, wavelength): ...

class SpecProvider:
    """
    SpecProvider(mat_dict, wavelength)

    Materials by name on one exact grid; each is evaluated once and kept.
    """

    def __init__(self, mat_dict, wavelength): ...

    def get_nk(self, material_name, wavelengths):
        """n + ik of a material on the provider grid."""

    def contains(self, material_name): ...

    def has(self, material_name): ...

    def names(self): ...

    @property
    def grid(self) -> object: ...

    def insert(self, name, value): ...

    def invalidate(self, material_name=None): ...

    def set_wavelength(self, wavelength): ...

def load_program(text, wavelengths, prefix=None):
    """
    Loads a program document from JSON text on the wavelength grid (nm): a dict with "name",
    "materials" (SpecProvider or None), "groups", "structures" and "architect" (or None).
    """

def load_program_file(path, wavelengths, prefix=None):
    """load_program on the UTF-8 text of the file at `path`."""

def load_materials_section(items, wavelengths, prefix=None):
    """A list of material definitions as a SpecProvider."""

def load_groups_section(items, prefix=None):
    """A list of group rows as a dict of name to Group."""

def load_structure_section(payload, materials, library_groups, prefix=None):
    """
    One structure record as a Structure; `materials` resolves its material codes.
    """

def load_architect_section(payload, structures, prefix=None):
    """
    An architect section {"blocks": [...]} over the given Structure objects (shared, not copied).
    """

def load_named_structures_section(items, materials, library_groups, prefix=None):
    """A list of structure records as a dict of label to Structure."""

def check_schema_version(state, what):
    """
    None when the saved state `state` may be read ("schema_version" 1 or 2); ValueError naming the
    kind of state `what` otherwise.
    """

def grids_equal(a, b):
    """True when both grids have the same length and bit-identical values."""

def assert_provider_grid(grid, wavelengths, what):
    """ValueError unless `grid` is None or bit-identical to `wavelengths`."""

class WeaverProvider:
    """
    WeaverProvider(weaver, target_wavelength, key_prefix=0.0, n_label="n", k_label="k", method="linear", robust=False, fh_d=3, strict=False)

    n and k curves read live from an OpticalWeaver under the keys (key_prefix, n_label or k_label,
    material), woven and brought onto the target grid; each material is kept until invalidated.
    """

    def __init__(self, weaver, target_wavelength, key_prefix=0.0, n_label="n", k_label="k", method="linear", robust=False, fh_d=3, strict=False): ...

    def get_nk(self, material_name, wavelengths):
        """n + ik of a material on the target grid."""

    def contains(self, material_name): ...

    def is_exact(self, material_name): ...

    @property
    def grid(self) -> object: ...

    @property
    def strict(self) -> bool: ...

    @strict.setter
    def strict(self, arg: object, /) -> None: ...

    def invalidate(self, material_name=None): ...

    def set_target(self, wavelength): ...

class MaterialDefinition:
    """
    MaterialDefinition(d)

    A material definition: "name", "model", and optionally "code",
    "params", "n_data" and "k_data" (tables {"wavelengths": [...], "values": [...]}),
    checked model by model.
    """

    def __init__(self, d): ...

    def to_dict(self):
        """The record with every key, defaults filled in."""

    def validate(self):
        """None, or ValueError with the record's first problem."""

class LayerConfig:
    """
    LayerConfig(d)

    A layer row: "material_code" and "thickness_nm" are required; "coherent",
    "roughness_nm", "rough_type", "inhomogen", "inh_delta", "interface",
    "interface_thickness_nm", "optimize", "needle", "layer_type" and "gradient" take their
    defaults.
    """

    def __init__(self, d): ...

    def to_dict(self):
        """The record with every key, defaults filled in."""

    def validate(self):
        """None, or ValueError with the record's first problem."""

class GroupConfig:
    """
    GroupConfig(d)

    A group row: "name" is required; factors, summands, masks, error types and
    error parameters take their defaults.
    """

    def __init__(self, d): ...

    def to_dict(self):
        """The record with every key, defaults filled in."""

    def validate(self):
        """None, or ValueError with the record's first problem."""

class BlockConfig:
    """
    BlockConfig(d)

    An architect block: "structure" (a structure label) is required; "inverted",
    "repeat_count", "label" and "kind" (0 STACK, 1 FILMS, the default) take their defaults.
    """

    def __init__(self, d): ...

    def to_dict(self):
        """The record with every key, defaults filled in."""

    def validate(self):
        """None, or ValueError with the record's first problem."""

class NamedStructureConfig:
    """
    NamedStructureConfig(d)

    A named structure: "label", "layers" (layer rows) and "groups"
    (group rows).
    """

    def __init__(self, d): ...

    def to_dict(self):
        """The record with every key, defaults filled in."""

    def validate(self):
        """None, or ValueError with the record's first problem."""

def validate_targets(request_json):
    """
    Read a target-set JSON text and check its spectral, angular and colour targets; ValueError with the first problem found. Passing does not promise that compile_merit_spec succeeds.
    """

def gate_document(request_json):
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
    def thicknesses(self) -> object: ...

    @property
    def indices(self) -> object: ...

    @property
    def incoherent_flags(self) -> object: ...

    @property
    def rough_types(self) -> object: ...

    @property
    def rough_vals(self) -> object: ...

    @property
    def n_rows(self) -> int: ...

class Structure:
    """
    Structure(layer_list=None, group_dict=None, materials=None)

    A layer stack (row 0 the ambient, the last row the substrate), its groups keyed by material name
    (shared records) and the material provider it is solved with.
    """

    def __init__(self, layer_list=None, group_dict=None, materials=None): ...

    def __len__(self) -> int: ...

    def __getitem__(self, idx): ...

    def __iter__(self) -> Iterator: ...

    @property
    def layer_list(self) -> list: ...

    @property
    def group_dict(self) -> dict: ...

    @property
    def materials(self) -> object: ...

    @materials.setter
    def materials(self, value: object | None) -> None: ...

    def set_materials_silent(self, value): ...

    def validate(self):
        """The structure's issues; warnings carry the prefix "warning: "."""

    def solver_inputs(self):
        """The nominal solver rows on the provider's grid (SolverArrays)."""

    def error_inputs(self, rng=None):
        """
        The solver rows with random errors drawn from the groups' laws; `rng` seeds them.
        """

    def total_sub_layers(self): ...

    def bake_films(self): ...

    def bake_materials(self, wavelengths): ...

    def replace_material(self, old, new): ...

    def optimization_entries(self): ...

    def set_optimization_mask(self, group_name, mask): ...

    def get_state(self): ...

    @staticmethod
    def from_state(state, materials=None): ...

    def clone(self):
        """A new core with copies of the layers; the group records stay shared."""

    def core_id(self): ...

    def append_layer(self, layer): ...

    def insert_layer(self, index, layer): ...

    def remove_layer(self, index): ...

    def replace_layer(self, index, layer): ...

    def insert_group(self, name, group): ...

    def get_group_for_material(self, material_name): ...

class Architect:
    """
    Architect(materials=None)

    A coating as a chain of blocks: each lays down a shared Structure `repeat` times in a row,
    forward or inverted, as a STACK block (kind 0, with the ambient and substrate rows) or a FILMS
    block (kind 1). Edits through a global index change the shared structure everywhere it is used.
    """

    def __init__(self, materials=None): ...

    def __len__(self) -> int: ...

    @property
    def materials(self) -> object: ...

    @materials.setter
    def materials(self, arg: object, /) -> None: ...

    def add_structure(self, structure, inverted=False, repeat=1, label='', kind=0): ...

    def clone_structure(self, index): ...

    def blocks_info(self):
        """(core identity, inverted, repeat_count, label, kind) per block."""

    def block_core_id(self, index): ...

    def unique_structures(self): ...

    def global_layer_count(self): ...

    def map_global_index_to_layer(self, global_idx): ...

    def map_solver_index_to_layer(self, solver_idx): ...

    def get_layer_at_global(self, global_idx): ...

    def insert_layer_at_global(self, global_idx, layer): ...

    def remove_layer_at_global(self, global_idx): ...

    def duplicate_layer_at_global(self, global_idx): ...

    def split_layer_at_global(self, global_idx, split_ratio=0.5): ...

    def prune_thin_layers(self, min_thickness=0.001):
        """
        Removes the films thinner than `min_thickness` from every distinct structure (the ambient and
        substrate rows stay); the number removed, each shared layer counted once.
        """

    def validate(self):
        """The chain's issues; warnings carry the prefix "warning: "."""

    def solver_inputs(self):
        """The nominal solver rows of the whole chain (SolverArrays)."""

    def error_inputs(self, rng=None):
        """
        The solver rows with random errors drawn from the groups' laws; `rng` seeds them.
        """

    def total_sub_layers(self): ...

    def bake_films(self): ...

    def bake_materials(self, wavelengths): ...

    def optimization_entries(self): ...

    def get_optimization_parameters(self): ...

    def set_optimization_mask(self, group_name, mask): ...

    def carried_snapshot_unused(self): ...

    def get_state(self): ...

    @staticmethod
    def from_state(state, materials=None): ...
