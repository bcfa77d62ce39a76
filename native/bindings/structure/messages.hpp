// Every message the `_structure` bindings produce themselves, in one place.
// The structure model's own texts stay in structure/messages.hpp; these are the
// bindings' argument checks, labels and refusals. "{}" placeholders are filled
// by core::fmt::format.
#pragma once

namespace orvenna::bindings::structure::msg {

// Class names: the labels of argument errors, access refusals and release reports.
inline constexpr const char* STRUCTURE = "Structure";
inline constexpr const char* ARCHITECT = "Architect";
inline constexpr const char* LAYER = "Layer";
// Besides naming the class in errors, this label goes to the read hold that library_arg takes on
// each Group before it copies the record.
inline constexpr const char* GROUP = "Group";
inline constexpr const char* DICT_PROVIDER = "DictProvider";
// The two structure section loaders pass this label to the read hold they keep on the provider
// while the load works through a pointer to its core.
inline constexpr const char* SPEC_PROVIDER = "SpecProvider";
inline constexpr const char* WEAVER_PROVIDER = "WeaverProvider";
inline constexpr const char* SOLVER_ARRAYS = "SolverArrays";

// Warning labels and the issue-list prefix.
inline constexpr const char* STRUCTURE_LABEL = "Orvenna_Structure";
inline constexpr const char* ARCHITECT_LABEL = "Orvenna_Architect";
// The trailing space is part of the text, so an issue can be appended directly.
inline constexpr const char* WARNING_PREFIX = "warning: ";

// What an argument should have been (the tail of a TypeError).
inline constexpr const char* EXPECT_DICT = "a dict";
inline constexpr const char* EXPECT_MAP = "a map";
inline constexpr const char* EXPECT_INT = "an int";
inline constexpr const char* EXPECT_INT_SEQUENCE = "a sequence of int";
inline constexpr const char* EXPECT_FLOAT_SEQUENCE = "a sequence of float";
// A slice with a step, such as a[::2] of a longer array, has gaps between its elements and does
// not meet this.
inline constexpr const char* EXPECT_CONTIGUOUS = "a C-contiguous array";
inline constexpr const char* EXPECT_LAYER = "a Layer";
inline constexpr const char* EXPECT_GROUP = "a Group";
inline constexpr const char* EXPECT_STRUCTURE = "a Structure";
inline constexpr const char* EXPECT_SOLVER_ARRAYS = "a SolverArrays";
// None also ends in this text: the bindings let it through with .none(), and spec_provider_arg
// then finds it is no SpecProvider.
inline constexpr const char* EXPECT_SPEC_PROVIDER = "a SpecProvider";
inline constexpr const char* EXPECT_OPTICAL_WEAVER = "an OpticalWeaver";
// One text for three failures in library_arg: the argument is no dict, a key is no str, or a value
// is no Group. An empty dict passes.
inline constexpr const char* EXPECT_GROUP_DICT = "a dict of str to Group";
inline constexpr const char* EXPECT_STRUCTURE_DICT = "a dict of str to Structure";
inline constexpr const char* EXPECT_NK_VALUE = "a complex number or an (n, k) tuple";

// Argument errors written out whole.
inline constexpr const char* ARGUMENT_LABEL = "{}(): argument '{}': ";
inline constexpr const char* LAYER_SEQUENCE = "expected a sequence of Layer objects";
// Carries its own "expected", unlike EXPECT_GROUP_DICT, which is only a tail for raise_type to
// complete.
inline constexpr const char* GROUP_DICT = "expected a dict of str to Group";
// With a 64-bit long long, 2**63 is the first positive value that is too large, while -2**63 still
// fits.
inline constexpr const char* INDEX_TOO_LARGE = "Python int too large to convert to C long long";

// Structure.
inline constexpr const char* INDEX_RANGE = "layer index out of range";
// The refused index comes first and the layer count second. Index 5 on 3 layers reads "index 5 out
// of bounds (3 layers)"; swapped arguments would still format, but mislead.
inline constexpr const char* REMOVE_RANGE = "remove_layer: index {} out of bounds ({} layers)";
inline constexpr const char* REPLACE_RANGE = "replace_layer: index {} out of bounds ({} layers)";
// The 7 is fixed text here and in MASK_BINARY, so a change of mask size has to reach both.
inline constexpr const char* MASK_LENGTH = "optimization_mask must have 7 entries.";
inline constexpr const char* MASK_BINARY = "set_optimization_mask: mask must be 7 binary entries (see OptMask).";
inline constexpr const char* BAKE_NO_PROVIDER = "bake_materials: no material provider set.";

// Layer.
inline constexpr const char* ISSUE_SEPARATOR = " ";  // between the blocking issues of one refusal
inline constexpr const char* LAYER_SET_PROPERTIES = "Layer.set_properties: ";
// The unit is fixed text after d and rough, so both must be passed in nanometres.
inline constexpr const char* LAYER_REPR = "Layer(mat='{}', d={}nm, rough={}nm, opt={})";

// Group and its error draws.
inline constexpr const char* GROUP_SET_PROPERTIES = "Group.set_properties: ";
inline constexpr const char* GROUP_REPR = "Group(name='{}', thick_factor={})";
inline constexpr const char* UNKNOWN_CHANNEL = "unknown error channel '{}'";
// Takes the mask's name, then the required count, where MASK_LENGTH has both written in.
inline constexpr const char* MASK_ENTRIES = "{} must have {} entries.";
inline constexpr const char* MALFORMED_PARAMS = "{}: malformed params ({})";
inline constexpr const char* NK_PAIR = "nk_error: nk_value must be an (n, k) pair";

// Inhomogeneity modes, gradients, gradient modes and mixing rules.
inline constexpr const char* UNKNOWN_INH_MODE = "unknown inh_mode '{}' (one of 'fixed', {'RateCapped': {...}})";
inline constexpr const char* EMPTY_INH_MODE = "empty inh_mode map";
// A map without keys has its own text, EMPTY_INH_MODE, which leaves this one for two keys or more.
inline constexpr const char* INH_MODE_KEYS = "inh_mode map must have exactly one key (the mode name)";
// The placeholder is the missing parameter. The mode is written in because 'RateCapped' is the one
// inhomogeneity mode that takes a map.
inline constexpr const char* INH_MODE_REQUIRES = "inh_mode 'RateCapped' requires '{}'.";
inline constexpr const char* INH_MODE_FORM = "inh_mode must be 'fixed' or a one-key {'RateCapped': params} map";
// The braces are shown to the user as they stand, and the question mark tells that sublayers may
// be left out.
inline constexpr const char* GRADIENT_FORM = "gradient must be a dict {material_a, material_b, ema, mode, sublayers?}";
inline constexpr const char* GRADIENT_REQUIRES = "gradient requires '{}'.";
// A count of 2**32, for example, does not fit, whether the 32 bits are signed or not.
inline constexpr const char* SUBLAYERS_RANGE = "gradient sublayers does not fit 32 bits";
// Unlike inh_mode, which also accepts the bare name 'fixed', a gradient mode has no string form.
inline constexpr const char* MODE_FORM =
    "gradient mode must be a one-key {mode: params} map ('FixedSpan' or 'RateCapped')";
inline constexpr const char* EMPTY_MODE = "empty gradient mode map";
inline constexpr const char* MODE_KEYS = "gradient mode map must have exactly one key (the mode name)";
// Mode first, missing parameter second: both modes take parameters, so the mode cannot be written
// in as in INH_MODE_REQUIRES.
inline constexpr const char* MODE_REQUIRES = "gradient mode '{}' requires '{}'.";
// The mode names are repeated in MODE_FORM, so a new mode means changing both texts.
inline constexpr const char* UNKNOWN_MODE = "unknown gradient mode '{}' (one of FixedSpan, RateCapped)";
inline constexpr const char* UNKNOWN_EMA =
    "unknown mixing rule '{}' (one of Bruggeman, MaxwellGarnett, Looyenga, Lichtenecker, MoriTanaka, PowerLaw)";
inline constexpr const char* EMA_FORM =
    "ema must be a mixing-rule name (e.g. 'Bruggeman') or a one-key {name: params} map";
inline constexpr const char* EMPTY_EMA = "empty ema map";
inline constexpr const char* EMA_KEYS = "ema map must have exactly one key (the rule name)";
// Takes the finished parameter map, then the rule name. With f = 0.5 left over for Bruggeman it
// ends in {"f": 0.5} for 'Bruggeman'.
inline constexpr const char* EMA_LEFTOVER = "unknown ema parameters {} for '{}'";
// The leftover parameters as EMA_LEFTOVER shows them: {"name": value, ...}.
inline constexpr const char* EMA_PARAM_MAP = "{{}}";
// The name must arrive already quoted, since this text adds no quotes of its own.
inline constexpr const char* EMA_PARAM_ENTRY = "{}: {}";
// Belongs between entries only, so a single leftover shows no comma.
inline constexpr const char* EMA_PARAM_SEPARATOR = ", ";
inline constexpr const char* EMA_PARAMS_DICT = "ema parameters must be a dict of str to float";
inline constexpr const char* EMA_PARAM_NAME = "ema parameter names must be str";
inline constexpr const char* VARIANT_KEY = "the variant's key must be a str";

// Material providers and their entries.
inline constexpr const char* PROVIDER_VALUE = "provider value for '{}' must be an nk array, spec, or .nk object";
inline constexpr const char* NK_ARRAY = "material '{}': expected a complex nk array";
// Where a refusal inside a provider entry was met (bindings/common/masked.hpp).
inline constexpr const char* MATERIAL_PLACE = "material '{}'";
inline constexpr const char* UNKNOWN_ENTRY = "unknown material '{}'";
// Order is material, its own point count, then the grid's: "'A' has 3 points, grid has 5."
inline constexpr const char* INSERT_LENGTH = "DictProvider: '{}' has {} points, grid has {}.";
// The space that ends the first literal keeps "the" and "solver" apart once the two are joined.
inline constexpr const char* GRID_MISMATCH =
    "{}: provider grid does not match the solver grid ({} points vs {}); resample the material data onto the "
    "solver wavelengths first.";

// Snapshots and direct solving.
inline constexpr const char* NO_PROVIDER = "No material provider set.";
// Either attribute is enough for a snapshot; the type name tells the caller which object had
// neither.
inline constexpr const char* CANNOT_SNAPSHOT = "cannot snapshot provider of type {}: need _dict or get_nk";
// Layers come before wavelengths. Both are plain counts, so a swap would go unnoticed.
inline constexpr const char* SOLVE_GRID_MISMATCH =
    "solve_arrays: provider grid mismatch: solver arrays vs {} layers x {} wavelengths.";
// A half-space has no far side, so a thickness there has no meaning. With four rows, only rows 1
// and 2 describe layers of finite thickness.
inline constexpr const char* HALF_SPACES =
    "solve_arrays: first/last thickness is not 0 (ambient/substrate convention); the engine treats row 0/last as "
    "half-spaces.";

// Configuration records.
inline constexpr const char* INVALID_CONFIG = "invalid config: {}";

}  // namespace orvenna::bindings::structure::msg
