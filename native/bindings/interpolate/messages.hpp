// The texts the interpolation bindings add to the messages they raise, in one
// place. The interpolator's own messages are in interpolate/messages.hpp.
#pragma once

namespace orvenna::bindings::interpolate::msg {

// Labels that open a conversion error ("<label>(): argument ...").
inline constexpr const char* CLASS_NAME = "UniInterpolator";

}  // namespace orvenna::bindings::interpolate::msg
