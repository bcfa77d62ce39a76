// Every message of the weaving stores and the target store, in one place.
#pragma once

namespace orvenna::spectralweave::msg {

// Frames.
inline constexpr const char* kEmptyGrid = "SpectralDataFrame: wavelength array must be non-empty.";
inline constexpr const char* kGridNotIncreasing =
    "SpectralDataFrame: wavelength array must be strictly monotonically increasing.";
inline constexpr const char* kGridConflict = "SpectralDataFrame(uid={}): wavelength grid conflict.";
inline constexpr const char* kFrameLength = "SpectralDataFrame(uid={}): {} value(s) for a {}-point grid.";

// Collections.
inline constexpr const char* kInvalidSpectralUnit = "Invalid spectral unit";
inline constexpr const char* kInvalidIntensityUnit = "Invalid intensity unit";

// Weaver.
inline constexpr const char* kWeaveKeyNotFound = "Key not found.";
inline constexpr const char* kPartialCover =
    "unweave: the supplied grid carries {} of the {} wavelengths in the frame spanning [{}, {}] nm. A target "
    "curve is distributed by exact wavelength match (1e-12), not by interpolation, so it must contain every point "
    "of each frame it overlaps -- take the grid from get_weaved() rather than building a fresh linspace over the "
    "same range.";
inline constexpr const char* kUnweaveLength =
    "unweave: the curve for key ({}, {}, {}) has {} value(s) for a {}-point grid; a target curve must carry one "
    "value per wavelength.";

// Target store.
inline constexpr const char* kInvalidKind = "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')";
inline constexpr const char* kInvalidWeight = "weight must be finite and >= 0 (got {})";
inline constexpr const char* kIntegralCount = "integral targets reject normalize_count (the mean already is one)";
inline constexpr const char* kBandLength = "band length must match values length";
inline constexpr const char* kTolerancesShort = "tolerances length ({}) must be at least values length ({})";
inline constexpr const char* kValuesShortOfAngles = "values length ({}) must be at least angles length ({})";
inline constexpr const char* kTolerancesShortOfAngles = "tolerances length ({}) must be at least angles length ({})";

// Python face.
inline constexpr const char* kKeyNotFound = "Key not found";
inline constexpr const char* kIndexOutOfRange = "Index out of range";

}  // namespace orvenna::spectralweave::msg
