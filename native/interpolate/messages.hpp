// Every message the interpolator and its Python class produce, in one place.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::interpolate::msg {

// Construction.
inline constexpr const char* BAD_EXTRAP = "extrap must be 'linear', 'clamp', or 'error'";
// With a single knot the end secants would read x[1] and y[1] past the data, and the unsigned n -
// 2 that bounds the interval walk would wrap.
inline constexpr const char* TOO_FEW_KNOTS = "x must have at least 2 points";
// Equal neighbours would give an interval of width zero, which the linear and Hermite formulas
// divide by.
inline constexpr const char* NOT_INCREASING = "x must be strictly increasing";
inline constexpr const char* Y_NOT_ARRAY = "y must be a 1D or 2D numpy array";
inline constexpr const char* Y_LENGTH = "y length ({}) must match x length ({})";
// The slope code reads signal r from offset r * n of y, so every row needs exactly n samples.
inline constexpr const char* Y_ROW_LENGTH = "y row length ({}) must match x length ({})";
// The window start is capped at n - 6, which is unsigned and would wrap for five knots.
inline constexpr const char* SPRAGUE_KNOTS = "Sprague requires at least 6 points";
inline constexpr const char* UNKNOWN_METHOD = "Unknown method: {}";

// Evaluation.
inline constexpr const char* OUTSIDE_RANGE =
    "extrap='error': target point {} is {}, outside the knot range [{}, {}]. Use extrap='linear' or 'clamp' to "
    "extend past the data, or restrict the query grid.";
inline constexpr const char* TARGET_NOT_CONTIGUOUS = "target_x must be contiguous";
inline constexpr const char* SIGNAL_RANGE = "signal index out of range";

}  // namespace orvenna::interpolate::msg
