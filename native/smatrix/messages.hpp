// Every message the S-matrix engine and its Python entry points produce, in
// one place. "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::smatrix::msg {

// Solver construction.
inline constexpr const char* EMPTY_WAVELENGTHS = "wavelengths must be non-empty";
// The same conditions have two wordings: this unquoted form and the RAW_ form with backticks and a
// full stop. The two are separate strings, so a change to one leaves callers of the other with the
// old text.
inline constexpr const char* EMPTY_ANGLES = "angles must be non-empty";
// The Solver constructor checks the grid before the index layout, in its own words.
inline constexpr const char* RAW_EMPTY_WAVELENGTHS = "`wavelengths` must be non-empty.";
inline constexpr const char* RAW_EMPTY_ANGLES = "`angles` must be non-empty.";
inline constexpr const char* RAW_INDEX_LAYOUT = "`indices` must be per-layer or (n_layers, n_wavs).";
inline constexpr const char* TOO_FEW_LAYERS = "need at least 2 layers (ambient + substrate)";
inline constexpr const char* NEGATIVE_LAYERS = "need at least 2 layers (ambient + substrate), got n_layers = {}";
inline constexpr const char* INDEX_LENGTH = "indices length {} must equal n_layers ({}) \u00d7 n_wavs ({})";
// The cache holds two entries per layer and wavelength, so 3 layers on 4 wavelengths need 24.
inline constexpr const char* INDEX_CACHE_LENGTH = "index cache length {} must equal n_layers ({}) x n_wavs ({}) x 2";
inline constexpr const char* PER_LAYER_LENGTH = "{} length {} must equal n_layers {}";
inline constexpr const char* COHERENCE_MODE =
    "coherence_mode must be 0 (front_block), 1 (coherency_matrix), or 2 (fully_coherent).";

// Solving.
inline constexpr const char* EMPTY_REQUEST = "empty request mask: select at least one observable";
inline constexpr const char* ENERGY_LENGTH = "energy_conservation: R/T slices must share length";
inline constexpr const char* ENERGY_EMPTY = "energy_conservation: empty input";
inline constexpr const char* ENERGY_DIMS =
    "energy_conservation: expected 1-D (n,) or 2-D (n_angles, n_wavs) arrays, got rs with shape {}";
inline constexpr const char* ENERGY_SHAPE = "energy_conservation: array shapes must match rs {}, got {} {}";

// Request builders.
inline constexpr const char* REQUEST_POL = "pol must be 's', 'p', or 'u'";
inline constexpr const char* REQUEST_STOKES = "select reflection and/or transmission";
inline constexpr const char* REQUEST_DISPERSION = "select at least one channel for dispersion";

// One coherent block with checked indices.
inline constexpr const char* BLOCK_START_OUT_OF_RANGE = "start_idx {} out of range for {} layers.";
inline constexpr const char* BLOCK_END_OUT_OF_RANGE = "end_idx {} out of range for {} layers.";
// Filled in the order array name, its length, end_idx, smallest length accepted.
inline constexpr const char* BLOCK_ARRAY_TOO_SHORT = "{} has {} entries; end_idx {} needs at least {}.";

// Guided modes.
inline constexpr const char* WAV_INDEX_OUT_OF_RANGE = "wav_index {} out of range.";
// Reached when neither selector is given and the grid does not have exactly one wavelength; a
// one-wavelength grid falls back to its only column.
inline constexpr const char* NEED_COLUMN = "specify wavelength or wav_index (grid has {} wavelengths).";
inline constexpr const char* PROFILE_LAYERS = "field profile needs at least 2 layers";
inline constexpr const char* EMPTY_STACK = "n_stack must not be empty.";
inline constexpr const char* STACK_ARRAY_TOO_SHORT = "{} has {} entries for {} layers.";
inline constexpr const char* SINGLE_POINT_AXIS = "{} must be 0 or at least 2 (got 1).";
// Holding each axis to the limit also bounds the product: two axes of at most 2^28 points multiply
// to at most 2^56, which fits 64 bits, whereas 2^32 x 2^32 would wrap to 0.
inline constexpr const char* AXIS_TOO_LARGE = "{} = {} exceeds the scan limit of {} points.";
// Axes that pass singly can still fail together: 2^15 x 2^14 is 2^29 points, above the 2^28 limit,
// while 2^14 x 2^14 just meets it.
inline constexpr const char* SCAN_TOO_LARGE = "points_real x points_imag = {} x {} exceeds the scan limit of {} points.";
inline constexpr const char* AXIS_LIST_TOO_SHORT = "{} has {} entries for {} {} of the landscape.";
// Every ordered comparison with NaN is false, so a NaN would hide minima beside it and leave the
// median without a proper order.
inline constexpr const char* LANDSCAPE_NAN = "landscape contains NaN; its minima are undefined.";
// Each film takes points_per_layer + 1 samples, and ambient and substrate are not counted: 5
// layers at 100 points give 3 x 101 = 303 samples.
inline constexpr const char* PROFILE_TOO_LARGE =
    "points_per_layer = {} over {} films exceeds the field profile limit of {} samples.";
inline constexpr const char* POINTS_TUPLE_SIZE = "{}(): argument 'points' must be a tuple of two ints (got {} items)";

// The needle gradient, in the order its checks run.
inline constexpr const char* NEEDLE_EMPTY_REQUEST = "empty request mask";
inline constexpr const char* NEEDLE_START = "start_idx out of range";
inline constexpr const char* NEEDLE_END = "end_idx must leave at least one host layer inside [start_idx, end_idx]";
inline constexpr const char* NEEDLE_EMPTY_GRID = "empty grid";
inline constexpr const char* NEEDLE_INDEX_PER_WAV = "needle_n_per_wav must have one complex index per wavelength";
inline constexpr const char* NEEDLE_CACHE_LAYOUT = "n_stack_cache layout mismatch";
inline constexpr const char* NEEDLE_NO_POLARIZATION = "no polarization branch enabled";
// The range includes both ends, so 0, 1, 2 and 3 are accepted.
inline constexpr const char* NEEDLE_CHANNEL = "channel must be 0..=3";
// The adjacent literals join into one string, so the space ending the first piece keeps the words
// apart. Depth does not restart at each layer.
inline constexpr const char* NEEDLE_DEPTH_OUTSIDE =
    "z_grid[{}] = {} lies outside the needle-eligible depth span [0, {}] of the {}; depth is absolute, measured "
    "from the top of the first eligible layer";
// NaN is neither below 0 nor above the span, so a plain range comparison would not catch it.
inline constexpr const char* NEEDLE_DEPTH_NOT_FINITE = "z_grid[{}] is not finite ({})";
inline constexpr const char* NEEDLE_INDEX_NOT_FINITE =
    "needle_n_per_wav[{}] is not finite ({}); a NaN needle index makes the whole gradient NaN with nothing naming "
    "the point";
// Angle-major means entry angle * num_wavs + wavelength: with 4 wavelengths, angle 2 and
// wavelength 1 sit at index 9.
inline constexpr const char* NEEDLE_LIST_LENGTH =
    "{} must be a scalar or have num_angles*num_wavs entries (angle-major)";
inline constexpr const char* NEEDLE_GRADS_R_UNREQUESTED =
    "grads_r carries non-zero color deposits but NREQ_P was not requested; the R-channel gradient they belong to "
    "is not being computed";
inline constexpr const char* NEEDLE_GRADS_T_UNREQUESTED =
    "grads_t carries non-zero color deposits but NREQ_P_T was not requested; the T-channel gradient they belong to "
    "is not being computed";
// The first placeholder names the list, so one text serves several inputs.
inline constexpr const char* NEEDLE_LIST_NOT_FINITE = "{}[{}] is not finite ({})";
inline constexpr const char* NEEDLE_NEEDS_FLAGS = "NREQ_P_MB requires incoherent_flags";
inline constexpr const char* NEEDLE_FLAGS_LENGTH = "incoherent_flags must have n_layers entries";
inline constexpr const char* NEEDLE_HOST_MASK_LENGTH = "host_mask must have n_layers entries";
inline constexpr const char* NEEDLE_HOST_INCOHERENT =
    "z_grid[{}]: host layer {} is incoherent-flagged; needles inside spacers are not supported";
inline constexpr const char* NEEDLE_HOST_NO_BLOCK = "z_grid[{}]: host layer {} lies in no coherent block";

}  // namespace orvenna::smatrix::msg
