// The texts the colorimetry bindings add to the messages they raise, in one
// place. The colour core's own messages are in color/messages.hpp.
#pragma once

namespace orvenna::bindings::color::msg {

// Labels that open a conversion error ("<label>(): argument ...").
inline constexpr const char* PHOTOMETRY_CLASS = "PhotometryEngine";

// What a reference-white argument must be.
inline constexpr const char* WHITE_EXPECTED = "a sequence of 3 numbers";

}  // namespace orvenna::bindings::color::msg
