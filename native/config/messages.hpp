// Every message the program documents produce, in one place.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::config::msg {

// Envelope gate.
inline constexpr const char* NOT_A_MAPPING = "document top level must be a mapping.";
inline constexpr const char* LEGACY_NEEDS = "legacy document needs 'materials' or 'layers' at top level.";
inline constexpr const char* KIND_NOT_STRING = "program kind must be a string.";
// Placeholders are filled from left to right, so the kind that was found must be passed first and
// the list of accepted kinds second.
inline constexpr const char* KIND_UNKNOWN = "program kind {} unknown (expected one of {}).";
// The document's version comes first: arguments 3 and 2 give "program schema_version 3 unsupported
// (code reads 2).".
inline constexpr const char* VERSION_UNSUPPORTED = "program schema_version {} unsupported (code reads {}).";
inline constexpr const char* UNKNOWN_TOP_KEYS = "unknown top-level keys: {}.";
inline constexpr const char* NEEDS_SECTIONS = "program document needs a 'sections' mapping.";

// Layer rows.
inline constexpr const char* ROW_THICKNESS = "thickness_nm must be > 0.";
// Zero is accepted here, unlike the thickness above, which must be strictly positive.
inline constexpr const char* ROW_ROUGHNESS = "roughness_nm must be >= 0.";
// The pattern adds only the prefix, so the argument has to carry the whole explanation.
inline constexpr const char* ROW_ROUGH_TYPE = "rough_type: {}";
inline constexpr const char* ROW_INH_DELTA = "inh_delta must be in [0, 1].";
inline constexpr const char* ROW_INTERFACE = "interface_thickness_nm must be >= 0.";
inline constexpr const char* ROW_LAYER_TYPE = "layer_type must be 0, 1 or 2 (got {}).";

// Group rows.
inline constexpr const char* GROUP_ERROR_MASK = "group {}: error_mask needs 6 entries.";
inline constexpr const char* GROUP_OPT_MASK = "group {}: optimization_mask must be 7 binary entries.";
// Takes the group first and then which error type is meant; with a single argument the second "{}"
// would stay in the text.
inline constexpr const char* GROUP_ERROR_TYPE = "group {}: {} error type must be 0, 1 or 2.";

// Material definitions.
inline constexpr const char* DEF_NUMBER = "{}: '{}' must be a number.";
// The pattern itself puts the second argument in single quotes, so it should be passed without
// any.
inline constexpr const char* DEF_POSITIVE = "{}: '{}' must be > 0.";
inline constexpr const char* DEF_NON_NEGATIVE = "{}: '{}' must be >= 0.";
inline constexpr const char* DEF_TABLE_NEEDS_N = "TableMaterial requires n_data";
inline constexpr const char* DEF_UNKNOWN_MODEL = "Unknown model: {}";

// Structure and block records.
inline constexpr const char* CFG_LAYER_AT = "layers[{}]: {}";
inline constexpr const char* BLOCK_REPEAT = "repeat_count must be >= 1.";
inline constexpr const char* BLOCK_KIND = "kind: {}";

}  // namespace orvenna::config::msg
