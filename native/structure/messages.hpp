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
inline constexpr const char* VERSION_NOT_INTEGER = "{}: schema_version must be an integer.";
inline constexpr const char* VERSION_STALE =
    "{}: schema_version {} unsupported (this code reads up to {}); refusing a stale state.";
inline constexpr const char* VERSION_NEWER =
    "{}: schema_version {} unsupported (this code reads up to {}); refusing a state written by a newer build - "
    "upgrade orvenna to read it.";

// Layer property checks (behind "{label}: ").
inline constexpr const char* LABELLED = "{}: {}";
inline constexpr const char* THICKNESS_NON_FINITE = "Non-finite thickness {} nm.";
inline constexpr const char* THICKNESS_NEGATIVE = "Negative thickness {} nm.";
inline constexpr const char* ROUGHNESS_NON_FINITE = "Non-finite roughness {} nm.";
inline constexpr const char* ROUGHNESS_NEGATIVE = "Negative roughness {} nm.";
inline constexpr const char* INTERFACE_NON_FINITE = "Non-finite interface thickness {} nm.";
inline constexpr const char* INTERFACE_NEGATIVE = "Negative interface thickness {} nm.";
inline constexpr const char* INTERFACE_CLAMPED =
    "Interface thickness ({}) >= layer thickness ({}); clamped at expansion.";
inline constexpr const char* INH_DELTA_NON_FINITE = "Non-finite inh_delta {}.";
inline constexpr const char* INH_DELTA_NEGATIVE =
    "Negative inh_delta {}. Grading strength is a magnitude, not a direction: a negative value collapses the "
    "sub-layer count to 1, so the profile is dropped and the film solves as homogeneous.";
inline constexpr const char* INH_DELTA_RANGE =
    "inh_delta {} is outside [0, 2). The profile scales the complex index by 1 - d/2 ..= 1 + d/2, so d >= 2 "
    "drives Re(n) through zero and flips the sign of k -- which is optical gain, not a graded film.";
inline constexpr const char* INH_DELTA_ZERO =
    "Graded layer with inh_delta 0 expands to {} identical sub-layers; set inhomogen = false instead.";
inline constexpr const char* INH_RATE_NON_FINITE = "inh rate {} is not finite.";
inline constexpr const char* INH_REF_THICKNESS = "inh ref_thickness {} must be > 0.";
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
inline constexpr const char* GRADIENT_RATE_NON_FINITE = "gradient rate {} is not finite.";
inline constexpr const char* GRADIENT_REF_THICKNESS = "gradient ref_thickness {} must be > 0.";
inline constexpr const char* GRADIENT_F_START_RANGE = "gradient f_start {} is outside [0, 1].";
inline constexpr const char* GRADIENT_FIELD_RANGE = "gradient {} {} is outside [0, 1].";
inline constexpr const char* GRADIENT_EMPTY_WINDOW = "gradient f_min {} > f_max {}: the cap window is empty.";
inline constexpr const char* GRADIENT_RATE_ZERO =
    "gradient rate 0: a constant profile - the span is degenerate and merges away; use a plain layer.";
inline constexpr const char* GRADIENT_DEGENERATE_SPAN =
    "gradient f_start == f_end ({}): a constant profile - the span is degenerate and merges away; use a plain "
    "layer.";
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
inline constexpr const char* GROUP_K_FACTOR = "Group '{}': k_factor {} < 0 (no gain media).";
inline constexpr const char* GROUP_OPT_MASK = "Group '{}': optimization_mask must be 7 binary entries (see OptMask).";
inline constexpr const char* GROUP_MALFORMED = "Group: malformed state ({}).";

}  // namespace orvenna::structure::msg
