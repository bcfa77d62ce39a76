// Full Unicode lower-casing of UTF-8 text, for names compared without case
// (interpolation methods "MAKIMA", "Clamp"; later table and key names).
#pragma once

#include <string>
#include <string_view>

namespace orvenna::core::unicode {

// The default lower-case mapping of every character, with the one
// unconditional multi-character mapping (U+0130 to "i" and U+0307) and the
// final form of capital sigma at the end of a word. Bytes that are not valid
// UTF-8 are kept as they are.
std::string to_lower(std::string_view utf8);

}  // namespace orvenna::core::unicode
