// Docstring pieces joined at compile time, so a piece several docstrings
// share is written once.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvenna::bindings::common {

// Joins string pieces at compile time into one NUL-terminated string.
template <const std::string_view&... Parts>
struct Joined {
    static constexpr auto text = [] {
        std::array<char, (Parts.size() + ... + 0) + 1> out{};
        std::size_t at = 0;
        for (const std::string_view part : {Parts...})
            for (const char c : part) out[at++] = c;
        return out;
    }();
};
template <const std::string_view&... Parts>
inline constexpr const char* joined = Joined<Parts...>::text.data();

}  // namespace orvenna::bindings::common
