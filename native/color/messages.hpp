// Every message the colorimetry produces, in one place. "{}" placeholders
// are filled by core::fmt::format.
#pragma once

namespace orvenna::color::msg {

// Row arrays.
inline constexpr const char* EXPECTED_N3 = "Expected an (N, 3) float64 array";
inline constexpr const char* EXPECTED_N2 = "Expected an (N, 2) float64 array";
// C-contiguous is NumPy's term for row-major storage without gaps; this text adds the remedy that
// NOT_CONTIGUOUS leaves out.
inline constexpr const char* NOT_CONTIGUOUS_HINT = "Input array must be C-contiguous. (Call np.ascontiguousarray() first)";
inline constexpr const char* NOT_CONTIGUOUS = "Input array must be C-contiguous.";
// The first placeholder opens the sentence and the second is the count received; the required 3 is
// part of the text.
inline constexpr const char* WHITE_LENGTH = "{}: expected a sequence of 3 numbers (X, Y, Z), got {} items";

// Colour differences and adaptation.
inline constexpr const char* NOT_BROADCASTABLE = "shapes {} and {} are not broadcastable";
inline constexpr const char* ADAPT_LENGTH = "input and output length mismatch";

// CIE table documents.
inline constexpr const char* TABLE_INVALID_JSON = "CIE table: invalid JSON: {}";
inline constexpr const char* TABLE_NO_DATA = "CIE table: missing 'data' mapping (not a CIE table document).";
// Tells an existing but empty mapping from the absent one of TABLE_NO_DATA.
inline constexpr const char* TABLE_EMPTY_DATA = "CIE table: 'data' mapping is empty.";
inline constexpr const char* TABLE_NO_VALUES = "CIE table: column '{}' has no 'values' array.";
inline constexpr const char* TABLE_NO_ROWS = "CIE table: column '{}' has no rows.";
inline constexpr const char* TABLE_NOT_NUMBER = "CIE table: column '{}' row {} is not a number.";
inline constexpr const char* TABLE_NOT_FINITE = "CIE table: column '{}' row {} is not finite.";
inline constexpr const char* TABLE_ROW_COUNT = "CIE table: column '{}' has {} rows, expected {}.";
inline constexpr const char* TABLE_NO_LAMBDA = "CIE table: no 'lambda' column for the XYZ triplet.";
inline constexpr const char* TABLE_NO_TRIPLET = "CIE table: no XYZ triplet found (columns: {}).";
// The universal character name puts an em dash in the message while the source line stays ASCII.
inline constexpr const char* TABLE_AMBIGUOUS = "CIE table: ambiguous XYZ triplets ({}) \u2014 qualify explicitly.";

// The built-in default tables (never seen with the embedded data).
inline constexpr const char* DEFAULT_CMF_JSON = "embedded CMF default: invalid JSON: {}";
inline constexpr const char* DEFAULT_D65_JSON = "embedded D65 default: invalid JSON: {}";
inline constexpr const char* DEFAULT_CMF_LENGTH = "embedded CMF default: column length mismatch.";
inline constexpr const char* DEFAULT_D65_LENGTH = "embedded D65 default: column length mismatch.";
// The placeholder names the table, so one text can serve several, while the length messages spell
// CMF and D65 out.
inline constexpr const char* DEFAULT_NOT_INCREASING = "embedded {} default: wavelengths not strictly increasing.";
inline constexpr const char* DEFAULT_NON_FINITE_WAVELENGTH = "embedded {} default: non-finite wavelength.";
// No table name is given here; the flat index alone locates the value.
inline constexpr const char* DEFAULT_NON_FINITE_VALUE = "embedded default: non-finite table value at flat index {}.";
inline constexpr const char* DEFAULT_BROKEN = "embedded CIE defaults are sync-checked with the generator: {}";

// Spectra and photometry.
inline constexpr const char* SPD_LENGTH = "SPD length mismatch: spd has {} samples but cmfs has {} rows";
// spectral_to_srgb passes the illuminant's count first, the reverse of SPD_LENGTH, where the
// spectrum leads: 80 illuminant samples against 81 spectrum samples read as illum 80, spd 81.
inline constexpr const char* ILLUMINANT_LENGTH = "Illuminant length mismatch: illum has {} samples but spd has {}";
// Both arguments are counts, so swapping them would still compile and blame the wrong curve;
// Engine::create passes the photopic count first.
inline constexpr const char* CURVE_LENGTHS =
    "Photopic and scotopic curve lengths must match: v_photopic has {} samples, v_scotopic has {}";
// One number stands for both curves, since Engine::create refuses curves of unequal length.
inline constexpr const char* SPECTRUM_LENGTH =
    "SPD length mismatch: spd has {} samples but v_photopic and v_scotopic have {}";
// Receives the lowercased copy made by vision_weights, so Foo is reported as foo.
inline constexpr const char* UNKNOWN_VISION = "unknown vision '{}'";

}  // namespace orvenna::color::msg
