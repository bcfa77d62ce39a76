// Every message of the weaving stores and the target store, in one place.
#pragma once

namespace orvenna::spectralweave::msg {

// Frames.
inline constexpr const char* EMPTY_GRID = "SpectralDataFrame: wavelength array must be non-empty.";
// The check is !(w[i] < w[i + 1]), so equal neighbours and a NaN beside another value are refused
// too: 400, 400, 410 fails at its first step.
inline constexpr const char* GRID_NOT_INCREASING =
    "SpectralDataFrame: wavelength array must be strictly monotonically increasing.";
inline constexpr const char* GRID_CONFLICT = "SpectralDataFrame(uid={}): wavelength grid conflict.";
// Arguments in order: uid, the curve's length, the grid's size. Both forms of set_many return this
// before they store anything.
inline constexpr const char* FRAME_LENGTH = "SpectralDataFrame(uid={}): {} value(s) for a {}-point grid.";

// Collections.
inline constexpr const char* INVALID_SPECTRAL_UNIT = "Invalid spectral unit";
inline constexpr const char* INVALID_INTENSITY_UNIT = "Invalid intensity unit";

// Weaver.
inline constexpr const char* WEAVE_KEY_NOT_FOUND = "Key not found.";
// Arguments in order: points matched, points in the frame, then the two ends of the frame's span.
inline constexpr const char* PARTIAL_COVER =
    "unweave: the supplied grid carries {} of the {} wavelengths in the frame spanning [{}, {}] nm. A target "
    "curve is distributed by exact wavelength match (1e-12), not by interpolation, so it must contain every point "
    "of each frame it overlaps -- take the grid from get_weaved() rather than building a fresh linspace over the "
    "same range.";
inline constexpr const char* UNWEAVE_LENGTH =
    "unweave: the curve for key ({}, {}, {}) has {} value(s) for a {}-point grid; a target curve must carry one "
    "value per wavelength.";

// Target store.
inline constexpr const char* INVALID_KIND = "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')";
// score_entry multiplies by the weight, so a negative one would lower the total and a NaN would
// spread to the whole sum.
inline constexpr const char* INVALID_WEIGHT = "weight must be finite and >= 0 (got {})";
// For an integral target score_entry divides the sums by the point count and returns without
// reading count_norm.
inline constexpr const char* INTEGRAL_COUNT = "integral targets reject normalize_count (the mean already is one)";
// score_entry reads 0.0 past the end of a band, so a short one would go unnoticed there.
inline constexpr const char* BAND_LENGTH = "band length must match values length";
// Extra tolerances do no harm, as score_entry reads only one per frame point.
inline constexpr const char* TOLERANCES_SHORT = "tolerances length ({}) must be at least values length ({})";
inline constexpr const char* VALUES_SHORT_OF_ANGLES = "values length ({}) must be at least angles length ({})";
inline constexpr const char* TOLERANCES_SHORT_OF_ANGLES = "tolerances length ({}) must be at least angles length ({})";
inline constexpr const char* VALUE_NOT_FINITE = "values must be finite (got {} at point {})";
// Zero passes: for integral targets score_entry raises the mean tolerance to at least 1e-300.
inline constexpr const char* TOLERANCE_NEGATIVE = "tolerances must be >= 0 (got {} at point {})";
// Where a target lies: a NaN wavelength or angle keys a curve no simulation
// can match, and a band below zero (or NaN) would be read as no band at all.
inline constexpr const char* WAVELENGTH_NOT_FINITE = "wavelength must be finite (got {})";
inline constexpr const char* WAVELENGTHS_NOT_FINITE = "wavelengths must be finite (got {} at point {})";
inline constexpr const char* ANGLE_NOT_FINITE = "angle must be finite (got {})";
inline constexpr const char* ANGLES_NOT_FINITE = "angles must be finite (got {} at point {})";
inline constexpr const char* BAND_NEGATIVE = "band must be >= 0 (got {} at point {})";

}  // namespace orvenna::spectralweave::msg
