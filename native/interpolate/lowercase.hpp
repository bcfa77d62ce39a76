// Full Unicode lower-casing of UTF-8 text, as used for the method and
// extension names (so "MAKIMA" and "Clamp" are accepted).
#pragma once

#include <string>
#include <string_view>

namespace orvenna::interpolate {

// The default lower-case mapping of every character, with the one
// unconditional multi-character mapping (U+0130 to "i" and U+0307) and the
// final form of capital sigma at the end of a word. Bytes that are not valid
// UTF-8 are kept as they are.
std::string to_lower(std::string_view utf8);

}  // namespace orvenna::interpolate
