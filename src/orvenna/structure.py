"""The thin-film stack model: layers, groups and their error laws, material
providers, program documents, configuration records and saved states.

Re-exports the classes and functions of the native submodule
``orvenna._orvenna._structure``. Each name is bound on its own line, so a
type checker sees it with its stub; ``tests/test_public_modules.py`` fails
when the extension gains a name that ``__all__`` lacks.
"""

from ._orvenna import _structure

Architect = _structure.Architect
BlockConfig = _structure.BlockConfig
DictProvider = _structure.DictProvider
Group = _structure.Group
GroupConfig = _structure.GroupConfig
Layer = _structure.Layer
LayerConfig = _structure.LayerConfig
MaterialDefinition = _structure.MaterialDefinition
NamedStructureConfig = _structure.NamedStructureConfig
SolverArrays = _structure.SolverArrays
SpecProvider = _structure.SpecProvider
Structure = _structure.Structure
WeaverProvider = _structure.WeaverProvider
apply_error = _structure.apply_error
assert_provider_grid = _structure.assert_provider_grid
check_schema_version = _structure.check_schema_version
gate_document = _structure.gate_document
grids_equal = _structure.grids_equal
load_architect_section = _structure.load_architect_section
load_groups_section = _structure.load_groups_section
load_materials_section = _structure.load_materials_section
load_named_structures_section = _structure.load_named_structures_section
load_program = _structure.load_program
load_program_file = _structure.load_program_file
load_structure_section = _structure.load_structure_section
solve_arrays_fn = _structure.solve_arrays_fn
validate_targets = _structure.validate_targets

# In the extension's order.
__all__ = [
    "apply_error",
    "solve_arrays_fn",
    "Layer",
    "Group",
    "DictProvider",
    "SpecProvider",
    "load_program",
    "load_program_file",
    "load_materials_section",
    "load_groups_section",
    "load_structure_section",
    "load_architect_section",
    "load_named_structures_section",
    "check_schema_version",
    "grids_equal",
    "assert_provider_grid",
    "WeaverProvider",
    "MaterialDefinition",
    "LayerConfig",
    "GroupConfig",
    "BlockConfig",
    "NamedStructureConfig",
    "validate_targets",
    "gate_document",
    "SolverArrays",
    "Structure",
    "Architect",
]
