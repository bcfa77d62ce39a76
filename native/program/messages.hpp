// Every message the program documents produce, in one place.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::program::msg {

// Envelope gate.
inline constexpr const char* NOT_A_MAPPING = "document top level must be a mapping.";
inline constexpr const char* LEGACY_NEEDS = "legacy document needs 'materials' or 'layers' at top level.";
inline constexpr const char* KIND_NOT_STRING = "program kind must be a string.";
inline constexpr const char* KIND_UNKNOWN = "program kind {} unknown (expected one of {}).";
inline constexpr const char* VERSION_UNSUPPORTED = "program schema_version {} unsupported (code reads {}).";
inline constexpr const char* VERSION_SOME = "Some({})";
inline constexpr const char* UNKNOWN_TOP_KEYS = "unknown top-level keys: {}.";
// Closes a list of unknown keys cut to the length of an echo.
inline constexpr const char* UNKNOWN_TOP_KEYS_MORE = ", ... ({} more)";
inline constexpr const char* NEEDS_SECTIONS = "program document needs a 'sections' mapping.";

// Layer rows.
inline constexpr const char* ROW_THICKNESS = "thickness_nm must be > 0.";
inline constexpr const char* ROW_ROUGHNESS = "roughness_nm must be >= 0.";
// Filled with the enum conversion's own error text, whereas ROW_LAYER_TYPE drops that text and
// prints the refused number.
inline constexpr const char* ROW_ROUGH_TYPE = "rough_type: {}";
inline constexpr const char* ROW_INH_DELTA = "inh_delta must be in [0, 1].";
inline constexpr const char* ROW_INTERFACE = "interface_thickness_nm must be >= 0.";
inline constexpr const char* ROW_LAYER_TYPE = "layer_type must be 0, 1 or 2 (got {}).";

// Group rows.
inline constexpr const char* GROUP_ERROR_MASK = "group {}: error_mask needs 6 entries.";
// One text for a wrong length and for an entry other than 0 or 1; the BUILD_OPT_MASK pair tells
// the two apart. GroupRow::validate passes the name already quoted, so no quotes stand here.
inline constexpr const char* GROUP_OPT_MASK = "group {}: optimization_mask must be 7 binary entries.";
inline constexpr const char* GROUP_ERROR_TYPE = "group {}: {} error type must be 0, 1 or 2.";

// Material definitions.
inline constexpr const char* DEF_NUMBER = "{}: '{}' must be a number.";
// Takes the model, then the key. A missing or non-numeric parameter gets DEF_NUMBER instead, so
// this one means a number was given.
inline constexpr const char* DEF_POSITIVE = "{}: '{}' must be > 0.";
inline constexpr const char* DEF_NON_NEGATIVE = "{}: '{}' must be >= 0.";
inline constexpr const char* DEF_TABLE_NEEDS_N = "TableMaterial requires n_data";
inline constexpr const char* DEF_UNKNOWN_MODEL = "Unknown model: {}";

// Structure and block records.
inline constexpr const char* CFG_LAYER_AT = "layers[{}]: {}";
// For a block checked alone; the loader knows the block's position and uses BLOCK_REPEAT_AT.
inline constexpr const char* BLOCK_REPEAT = "repeat_count must be >= 1.";
inline constexpr const char* BLOCK_KIND = "kind: {}";

// Building structure-model objects from records.
inline constexpr const char* BUILD_ERROR_MASK = "group {}: error_mask needs 6 entries";
inline constexpr const char* BUILD_OPT_MASK_LENGTH = "group {}: optimization_mask needs 7 binary entries";
inline constexpr const char* BUILD_OPT_MASK_BINARY = "group {}: optimization_mask must be binary";
inline constexpr const char* BUILD_GROUP_PREFIXED = "group {}: {}";
inline constexpr const char* FLAG_UNKNOWN = "unknown film flag {}";
inline constexpr const char* FLAG_BOOLEAN = "flag {} must be a boolean";
inline constexpr const char* FLAG_NUMBER = "flag {} must be a number";
inline constexpr const char* FLAG_INTEGER = "flag {} must be an integer";
inline constexpr const char* FLAG_PREFIXED = "flag {}: {}";

// Program loading.
inline constexpr const char* INVALID_JSON = "program: invalid JSON: {}";
// The second placeholder takes a reason: the system's error text or one of the four messages
// below, which are therefore fragments with no prefix of their own.
inline constexpr const char* CANNOT_READ = "program: cannot read {}: {}";
inline constexpr const char* PATH_NUL = "the path holds a NUL byte";
inline constexpr const char* NOT_UTF8 = "not valid UTF-8 (byte {})";
inline constexpr const char* NOT_REGULAR_FILE = "not a regular file (a pipe, device or socket is not read)";
// Takes the size, then the limit. For a file that outgrows the limit while being read, the size is
// the full buffer's, 1073741825 against 1073741824, not the file's.
inline constexpr const char* FILE_TOO_LARGE = "size {} bytes exceeds the limit of {} bytes";
inline constexpr const char* INVALID_SECTION = "{}: invalid section: {}";
inline constexpr const char* MATERIALS_NOT_LIST = "materials section must be a list.";
inline constexpr const char* GROUPS_NOT_LIST = "groups section must be a list.";
inline constexpr const char* STRUCTURES_NOT_LIST = "structures section must be a list.";
// Comes after the structure's rows have been read once, so a malformed row is reported first. A
// structure without rows needs a provider too.
inline constexpr const char* NO_PROVIDER = "structure section needs materials: no provider given.";
// Shows the prefixed code, quoted by the caller, although the bare code was also tried and missed.
inline constexpr const char* CODE_NOT_FOUND = "material code {} not found in provider";
// Takes the label unquoted and with its prefix, since that is the key the structures are stored
// under.
inline constexpr const char* DUPLICATE_LABEL = "duplicate structure label '{}'.";
inline constexpr const char* ARCHITECT_NEEDS_BLOCKS = "architect section needs 'blocks'.";
// The block number counts from 0, here and in the two messages below.
inline constexpr const char* BLOCK_UNKNOWN_STRUCTURE = "architect block {}: unknown structure label '{}'.";
inline constexpr const char* BLOCK_REPEAT_AT = "architect block {}: repeat_count must be >= 1.";
inline constexpr const char* BLOCK_PREFIXED = "architect block {}: {}";
// Returned when "structures" is missing; if only "blocks" is missing, ARCHITECT_NEEDS_BLOCKS is
// returned instead.
inline constexpr const char* STANDALONE_ARCHITECT = "standalone architect document needs 'structures' + 'blocks'.";

}  // namespace orvenna::program::msg
