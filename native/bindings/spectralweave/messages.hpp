// Every message of the weaving classes' bindings, in one place. The store's
// own texts live with the core in spectralweave/messages.hpp. "{}"
// placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::bindings::spectralweave::msg {

// Key arguments: what a key must be, and a tuple of the wrong length.
inline constexpr const char* EXPECTED_KEY = "a tuple (angle, type, polarisation)";
inline constexpr const char* KEY_LENGTH =
    "{}(): argument '{}' must be a tuple of 3 items (angle, type, polarisation), not {}";

// Lookups of a key or a frame index that the store does not hold.
inline constexpr const char* KEY_NOT_FOUND = "Key not found";
inline constexpr const char* INDEX_OUT_OF_RANGE = "Index out of range";

// Other arguments: what they must be.
inline constexpr const char* EXPECTED_DICT = "a dict";
inline constexpr const char* EXPECTED_ALIGNED_ARRAY = "an aligned array";

// repr of a frame: uid, curve count, grid points, wl_min and wl_max (two decimals).
inline constexpr const char* FRAME_REPR = "SpectralDataFrame(uid={}, keys={}, wl_points={}, range=[{}, {}])";

}  // namespace orvenna::bindings::spectralweave::msg
