// Full Unicode lower-casing of UTF-8 text, for names compared without case
// (interpolation methods "MAKIMA", "Clamp"; later table and key names).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvenna::core::unicode {

// The default lower-case mapping of every character, with the one
// unconditional multi-character mapping (U+0130 to "i" and U+0307) and the
// final form of capital sigma at the end of a word. Bytes that are not valid
// UTF-8 are kept as they are.
std::string to_lower(std::string_view utf8);

// Appends the UTF-8 bytes of code point c (at most U+10FFFF).
void append_utf8(char32_t c, std::string& out);

// Length of the well-formed UTF-8 sequence starting at s[i] (no overlong form,
// no surrogate, nothing above U+10FFFF); 0 when it is not one, with `bad` set
// to the first byte that breaks it (s.size() when the text ends inside it).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);

// The offset of the first byte that breaks well-formed UTF-8, or nothing when
// all of `text` is well formed.
std::optional<std::size_t> invalid_utf8_at(std::string_view text);

}  // namespace orvenna::core::unicode
