// Every message the structure model produces, in one place.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::structure::msg {

// Coded enumerations.
inline constexpr const char* INVALID_DISCRIMINANT = "{}: invalid discriminant {} (valid: {}).";

// Issue gate.
inline constexpr const char* GATE = "{}: {} blocking issue(s): {}";

// Saved-state version gate.
inline constexpr const char* VERSION_MISSING = "{}: missing schema_version tag (malformed state).";
// Tells a tag of the wrong type apart from a missing one. Only the leading label is filled in; the
// rejected value is not echoed.
inline constexpr const char* VERSION_NOT_INTEGER = "{}: schema_version must be an integer.";
// Takes the label, the version found and the highest version that can be read, in that order.
// VERSION_NEWER takes the same three.
inline constexpr const char* VERSION_STALE =
    "{}: schema_version {} unsupported (this code reads up to {}); refusing a stale state.";
// Opens with the same words as VERSION_STALE but ends differently, because a state from a newer
// build can be read after an upgrade and a stale one cannot.
inline constexpr const char* VERSION_NEWER =
    "{}: schema_version {} unsupported (this code reads up to {}); refusing a state written by a newer build - "
    "upgrade orvenna to read it.";

// Layer property checks (behind "{label}: ").
inline constexpr const char* LABELLED = "{}: {}";
// NaN compares false with `< 0`, so a negative test alone would let it through; that is why each
// quantity has a non-finite text beside its negative one.
inline constexpr const char* THICKNESS_NON_FINITE = "Non-finite thickness {} nm.";
inline constexpr const char* THICKNESS_NEGATIVE = "Negative thickness {} nm.";
inline constexpr const char* ROUGHNESS_NON_FINITE = "Non-finite roughness {} nm.";
inline constexpr const char* ROUGHNESS_NEGATIVE = "Negative roughness {} nm.";
inline constexpr const char* INTERFACE_NON_FINITE = "Non-finite interface thickness {} nm.";
inline constexpr const char* INTERFACE_NEGATIVE = "Negative interface thickness {} nm.";
// Interface thickness comes first, layer thickness second. Equality is included: an interface of
// 10 on a layer of 10 already fits this text.
inline constexpr const char* INTERFACE_CLAMPED =
    "Interface thickness ({}) >= layer thickness ({}); clamped at expansion.";
inline constexpr const char* INH_DELTA_NON_FINITE = "Non-finite inh_delta {}.";
inline constexpr const char* INH_DELTA_NEGATIVE =
    "Negative inh_delta {}. Grading strength is a magnitude, not a direction: a negative value collapses the "
    "sub-layer count to 1, so the profile is dropped and the film solves as homogeneous.";
// With d = 0.5 the factors run from 0.75 to 1.25. At d = 2 the lower factor is 0, and at d = 3 it
// is -0.5, which turns 2.0 + 0.01i into -1.0 - 0.005i. This is why the upper end 2 is excluded.
inline constexpr const char* INH_DELTA_RANGE =
    "inh_delta {} is outside [0, 2). The profile scales the complex index by 1 - d/2 ..= 1 + d/2, so d >= 2 "
    "drives Re(n) through zero and flips the sign of k -- which is optical gain, not a graded film.";
// The placeholder is the sub-layer count. With d = 0 both scale factors, 1 - d/2 and 1 + d/2, are
// 1, so each sub-layer gets the same index.
inline constexpr const char* INH_DELTA_ZERO =
    "Graded layer with inh_delta 0 expands to {} identical sub-layers; set inhomogen = false instead.";
inline constexpr const char* INH_RATE_NON_FINITE = "inh rate {} is not finite.";
inline constexpr const char* INH_REF_THICKNESS = "inh ref_thickness {} must be > 0.";
// Both ends are valid here, unlike the range of inh_delta, which leaves out its upper end.
inline constexpr const char* INH_CAP_RANGE = "inh cap {} is outside [0, 1].";
inline constexpr const char* INH_MODE_NO_EFFECT =
    "inh_mode RateCapped has no effect while inhomogen is false; set inhomogen = true (or drop the mode).";
inline constexpr const char* GRADIENT_AND_INHOMOGEN =
    "gradient and inhomogen are both set: two profile engines on one layer. Single-material drift = inhomogen "
    "alone; a mixture profile = gradient alone - set one.";

// Gradient checks.
inline constexpr const char* GRADIENT_SAME_MATERIALS =
    "gradient materials are identical ('{}'): a gradient of a material with itself is a spec bug; single-material "
    "drift is inhomogen.";
// Kept apart from the zero-rate text below: NaN is not equal to 0, so a test for zero does not
// catch it.
inline constexpr const char* GRADIENT_RATE_NON_FINITE = "gradient rate {} is not finite.";
inline constexpr const char* GRADIENT_REF_THICKNESS = "gradient ref_thickness {} must be > 0.";
inline constexpr const char* GRADIENT_F_START_RANGE = "gradient f_start {} is outside [0, 1].";
// The first placeholder is the name of the field and the second its value, so one text serves
// several fields: f_min with 1.2 gives "gradient f_min 1.2 is outside [0, 1]."
inline constexpr const char* GRADIENT_FIELD_RANGE = "gradient {} {} is outside [0, 1].";
// f_min 0.8 with f_max 0.3 leaves no fraction that satisfies both bounds. Equal bounds leave
// exactly one, so they do not fit this text.
inline constexpr const char* GRADIENT_EMPTY_WINDOW = "gradient f_min {} > f_max {}: the cap window is empty.";
inline constexpr const char* GRADIENT_RATE_ZERO =
    "gradient rate 0: a constant profile - the span is degenerate and merges away; use a plain layer.";
// The second way to a flat profile, next to a zero rate: with equal ends there is nothing to move
// between. The one placeholder is the value both ends share.
inline constexpr const char* GRADIENT_DEGENERATE_SPAN =
    "gradient f_start == f_end ({}): a constant profile - the span is degenerate and merges away; use a plain "
    "layer.";
// The limits 2 and 256 are written into the text, so a change to the clamp has to be repeated
// here. The placeholder takes the requested count, not the clamped one.
inline constexpr const char* GRADIENT_SUBLAYERS = "gradient sublayers {} outside [2, 256]; clamped at expansion.";

// Layer state.
inline constexpr const char* LAYER_NON_STRING = "Layer: '{}' missing/non-string";
inline constexpr const char* LAYER_NON_NUMERIC = "Layer: '{}' missing/non-numeric";
inline constexpr const char* LAYER_NON_BOOL = "Layer: '{}' missing/non-bool";
inline constexpr const char* LAYER_NON_INTEGER = "Layer: '{}' missing/non-integer";
inline constexpr const char* LAYER_BAD_GRADIENT = "Layer: bad 'gradient': {}";

// Groups.
inline constexpr const char* GROUP_THICK_FACTOR = "Group '{}': thick_factor {} < 0 (NaN counts as invalid).";
inline constexpr const char* GROUP_N_FACTOR = "Group '{}': n_factor {} < 0 (no negative-index media).";
// k is the absorbing part of n + ik, so a negative factor would turn absorption into
// amplification.
inline constexpr const char* GROUP_K_FACTOR = "Group '{}': k_factor {} < 0 (no gain media).";
// The mask length is a literal in this text and does not follow the definition of the mask; keep
// the two in step.
inline constexpr const char* GROUP_OPT_MASK = "Group '{}': optimization_mask must be 7 binary entries (see OptMask).";
inline constexpr const char* GROUP_MALFORMED = "Group: malformed state ({}).";
// The texts that begin with "ignoring" tell the user that the attribute had no effect, so code
// that reports one must leave the old value in place.
inline constexpr const char* PROPERTY_NOT_NUMBER = "ignoring non-numeric '{}'.";
inline constexpr const char* PROPERTY_NAME_NOT_STRING = "ignoring non-string 'group_name'.";
inline constexpr const char* PROPERTY_ERROR_MASK = "ignoring malformed 'error_mask'.";
inline constexpr const char* PROPERTY_OPT_MASK = "ignoring malformed 'optimization_mask'.";
// The text says only "unknown", so the argument has to carry both what kind of thing was unknown
// and its value. PROPERTY_ROUGH_TYPE and PROPERTY_LAYER_TYPE name the kind themselves.
inline constexpr const char* PROPERTY_ERROR_TYPE = "unknown {}; ignoring.";
inline constexpr const char* PROPERTY_PARAMS = "ignoring malformed '{}'.";
inline constexpr const char* PROPERTY_UNKNOWN = "ignoring unknown attribute '{}'.";
inline constexpr const char* PROPERTY_MATERIAL_NOT_STRING = "ignoring non-string 'material'.";
inline constexpr const char* PROPERTY_NOT_BOOL = "ignoring non-bool '{}'.";
inline constexpr const char* PROPERTY_NOT_INTEGER = "ignoring non-integer '{}'.";
inline constexpr const char* PROPERTY_ROUGH_TYPE = "unknown rough_type {}; ignoring.";
inline constexpr const char* PROPERTY_LAYER_TYPE = "unknown layer_type {}; ignoring.";

// ---- material models ----
inline constexpr const char* EMPTY_GRID = "wavelength_nm must be a non-empty 1-D array";
// Both arguments bring their own punctuation: the model name arrives quoted and the list already
// has its square brackets.
inline constexpr const char* UNKNOWN_MODEL = "Unknown material model {}. Available: {}";
// For a key that is present but holds no number, null included. An absent key is collected for
// PARAMS_MISSING instead.
inline constexpr const char* PARAM_NOT_NUMERIC = "{} param '{}' must be numeric";
// The square brackets belong to this text, so the caller passes the bare comma-separated names.
inline constexpr const char* PARAMS_MISSING = "{} missing params: [{}]";
// Covers each way the pair can be unusable: absent, not two arrays, a non-number inside, unequal
// lengths or no points at all.
inline constexpr const char* TABLE_PAIR = "Table {} needs a (wavelengths, values) pair";
inline constexpr const char* TABLE_NOT_LINEAR =
    "Table {}={} unsupported: native core is linear-only, resample the table offline";
// Takes the zero-based index of the first point that differs, then the k wavelength there, then
// the n wavelength.
inline constexpr const char* TABLE_K_GRID =
    "Table k_data wavelength {} ({} nm) differs from the n_data grid ({} nm); give k on the n_data wavelengths";
// The label is model and key together, such as "Lorentz osc", followed by the required column
// count. A value that is present but not an array is reported this way too.
inline constexpr const char* OSC_MISSING = "{} needs an (N, {}) array, got missing";
inline constexpr const char* OSC_EMPTY = "{} needs at least one oscillator";
// Required width first, found width last. A row that could not be read as numbers counts as width
// 0.
inline constexpr const char* OSC_WIDTH = "{} needs an (N, {}) array, got a row of width {}";
// The row number is zero-based. null is listed because that is the form in which a NaN or an
// infinity reaches the reader.
inline constexpr const char* OSC_NOT_FINITE = "{} row {} holds a value that is not a finite number (NaN, inf or null)";
inline constexpr const char* FE_MISSING = "ForouhiBloomerMetal needs fe (A_fe, B_fe, C_fe)";
inline constexpr const char* UBF_MISSING = "UBF osc needs a list of oscillator dicts, got missing";
inline constexpr const char* UBF_EMPTY = "UBF osc needs at least one oscillator";
// Also used when the key is there without a numeric value, and when the list entry is not an
// object; then the first key looked up, Eg, is the one named. The index is zero-based.
inline constexpr const char* UBF_KEY = "UBF oscillator {} missing key '{}'";
inline constexpr const char* UBF_EU = "UBF oscillator {}: Eu must be > 0";
inline constexpr const char* COMPOSITE_MISSING = "Composite material missing '{}' spec";
// The bracket takes the error from reading the nested model. An error from evaluating it is passed
// on without this wrapper.
inline constexpr const char* COMPOSITE_MALFORMED = "Composite material '{}' spec malformed ({})";
// The limit is an argument, so the text follows MAX_NESTING when that changes.
inline constexpr const char* COMPOSITE_TOO_DEEP =
    "Composite material nested more than {} levels deep; flatten the composite";

// ---- material providers ----
// The provider's label first: "DictProvider", or the class of the provider a
// snapshot was taken from.
inline constexpr const char* DICT_UNKNOWN = "{}: unknown material '{}'.";
// The two counts can be equal, because the grids are compared bit by bit: five points against five
// others still fails, and the reader has to look at the values rather than the lengths.
inline constexpr const char* DICT_GRID =
    "DictProvider: '{}' lives on a {}-point grid, requested {} points; resample first (exact-grid providers never "
    "interpolate silently).";
// Shared by DictProvider::nk and check_lengths; takes the name, the length of the stored array and
// the length of the grid.
inline constexpr const char* DICT_LENGTH = "DictProvider: '{}' has {} points, provider grid has {}.";
inline constexpr const char* EMPTY_PROVIDER = "provider is empty; nothing to resolve.";
inline constexpr const char* SPECS_WITHOUT_GRID =
    "provider grid unknown and spec entries present: attach the grid (wavelength=) to evaluate specs.";
inline constexpr const char* SPEC_LENGTH = "SpecProvider: '{}' has {} points, grid has {}.";
// Requested grid first, own grid second, the reverse of DICT_GRID. As there, equal counts mean
// that the wavelengths themselves differ.
inline constexpr const char* SPEC_GRID =
    "SpecProvider: solve grid ({} points) != provider grid ({} points); point the provider at the solve grid.";
inline constexpr const char* SPEC_UNKNOWN = "SpecProvider: unknown material '{}'.";

// ---- woven provider ----
inline constexpr const char* WEAVER_KEY = "({}, '{}', '{}')";
inline constexpr const char* WEAVER_STRICT =
    "WeaverMaterialProvider(strict): weave {} is not on the target grid ({} vs {} points); re-weave onto the target "
    "grid or disable strict mode.";
inline constexpr const char* WEAVER_FRAGMENT_SHAPE = "WeaverMaterialProvider: fragment shape: {}";
inline constexpr const char* WEAVER_SHAPE_COUNTS = "{} values for {} wavelengths";
inline constexpr const char* WEAVER_RESAMPLE = "WeaverMaterialProvider: resample {}: {}";
inline constexpr const char* WEAVER_SOLVE_GRID =
    "WeaverMaterialProvider: solve grid ({} points) != provider target grid ({} points); re-weave onto the solve "
    "grid or set target_wavelength first.";
inline constexpr const char* WEAVER_NOT_FOUND = "WeaverMaterialProvider: material '{}' not found.";

// ---- expansion ----
inline constexpr const char* NO_LAYERS = "_LayerExpander.expand: No layers to expand. Empty layer sequence provided.";
inline constexpr const char* LAYER_PREFIXED = "layer '{}': {}";
inline constexpr const char* GRADIENT_FETCH = "layer '{}': gradient {} -> {}: {}";
// The sub-layer limit is the last argument rather than a literal, so this text needs no edit when
// the limit moves.
inline constexpr const char* INH_TOO_MANY =
    "layer '{}': an inhomogeneous layer of {} nm with drift {} needs more than {} sub-layers; reduce the thickness "
    "or the drift";

// ---- structures ----
inline constexpr const char* STRUCTURE_EMPTY = "Structure contains no layers.";
inline constexpr const char* LAYER_LABEL = "Layer {} ({})";
inline constexpr const char* MATERIAL_NOT_FOUND = "Layer {}: Material '{}' not found in material provider.";
inline constexpr const char* GROUP_UNUSED =
    "Group '{}' governs no layer material (lookup is by material name; silent _DEFAULT_GROUP applies).";
inline constexpr const char* NOMINAL_FAILED = "Nominal expansion failed: {}";
// NaN is not below zero, so the n < 0 and k < 0 texts that follow cannot stand in for this one.
inline constexpr const char* NOMINAL_NON_FINITE = "Nominal expansion produced NaN/inf (check group factors).";
inline constexpr const char* NOMINAL_N_NEGATIVE =
    "Nominal expansion produced n < 0 (check provider data / group n_factor).";
inline constexpr const char* NOMINAL_K_NEGATIVE =
    "Nominal expansion produced k < 0 (check provider data / group k_factor).";
inline constexpr const char* NOMINAL_ZERO_ROWS =
    "Nominal expansion produced interior zero-thickness rows (group factors floored a film away; ambient/substrate "
    "may be 0).";
inline constexpr const char* NOMINAL_NEGATIVE_INTERFACE =
    "Nominal expansion produced an interface row of negative thickness {} nm at layer {} ({}) (check group "
    "interface_summand).";
// The line break sets the second argument off from the heading, so it can be a list that runs over
// several lines. ARCH_INVALID has the same layout.
inline constexpr const char* STRUCTURE_INVALID = "{} invalid:\n{}";
inline constexpr const char* BAKE_FILMS_NK = "bake_films: group '{}' has n/k scaling ({}, {}); run bake_materials() first.";
inline constexpr const char* STRUCTURE_MALFORMED_LAYERS = "Orvenna_Structure: malformed layers ({})";
inline constexpr const char* STRUCTURE_MALFORMED_GROUPS = "Orvenna_Structure: malformed groups ({})";
inline constexpr const char* BAKE_LENGTH = "bake_materials: '{}' has {} points, grid has {}.";
inline constexpr const char* BAKE_EMPTY = "bake_materials: wavelengths must be non-empty.";
inline constexpr const char* MASK_GROUP = "set_optimization_mask: unknown group '{}'.";
inline constexpr const char* PROVIDER_OVERWRITE =
    "overwriting the material provider; same names may now resolve differently.";

// ---- architects ----
inline constexpr const char* ARCH_REPEAT = "repeat_count must be >= 1";
// The required total comes first and the allowed maximum second. Repeats multiply: 10 layers
// repeated 1000 times are already 10000 logical layers.
inline constexpr const char* ARCH_TOO_LONG =
    "Orvenna_Architect: the chain would lay down {} logical layers, more than the {} allowed; lower the repeat "
    "counts.";
inline constexpr const char* ARCH_GROUP_CONFLICT =
    "Group name '{}' defined differently in two structures. Cannot merge automatically. Use unique group names or "
    "ensure consistency.";
inline constexpr const char* ARCH_OUT_OF_BOUNDS = "Global index {} out of bounds (total logical layers: {})";
inline constexpr const char* ARCH_CHAIN_EMPTY = "Orvenna_Architect chain is empty.";
inline constexpr const char* ARCH_CHAIN_START = "Chain must start with a STACK block.";
inline constexpr const char* ARCH_CHAIN_END = "Chain must end with a STACK block.";
inline constexpr const char* ARCH_BLOCK_EMPTY = "Block {} ('{}'): empty structure.";
inline constexpr const char* ARCH_BLOCK_FILMS = "Block {} ('{}'): FILMS block must hold FILM rows only.";
inline constexpr const char* ARCH_BLOCK_OPEN = "Block {} ('{}'): STACK must open with an AMBIENT row.";
inline constexpr const char* ARCH_BLOCK_CLOSE = "Block {} ('{}'): STACK must close with a SUBSTRATE row.";
inline constexpr const char* ARCH_BLOCK_MARKERS = "Block {} ('{}'): half-space markers inside the film sequence.";
inline constexpr const char* ARCH_STATE_STRUCTURES = "Orvenna_Architect: 'structures' must be an array.";
inline constexpr const char* ARCH_STATE_BLOCKS = "Orvenna_Architect: 'blocks' must be an array.";
inline constexpr const char* ARCH_STATE_REF_RANGE = "from_state: block {} has out-of-range structure_ref {}.";
inline constexpr const char* ARCH_STATE_BLOCK_NOT_OBJECT = "from_state: block {} must be an object, got {}.";
// In order: the block index, the name of the field, what was found there and what was expected.
inline constexpr const char* ARCH_STATE_BLOCK_FIELD = "from_state: block {} has invalid '{}' ({}); expected {}.";
inline constexpr const char* ARCH_BLOCK_RANGE = "Block index out of range";
inline constexpr const char* ARCH_SOLVER_RANGE = "Solver index {} out of bounds.";
inline constexpr const char* ARCH_INVALID = "Orvenna_Architect invalid:\n{}";

}  // namespace orvenna::structure::msg
