// Number and text formatting for messages.
//
// Messages print numbers in a few fixed forms: the shortest decimal that reads
// back to the same double, written without an exponent ("400", "0.0001", "-0",
// "NaN", "inf"); a fixed number of decimals; exponent forms with the shortest
// digits and an unpadded exponent ("2e-2", "1.5e3" or "1.5e+3"); complex values
// ("1.5+0.02i"); quoted texts with backslash escapes.
#pragma once

#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvenna::core::fmt {

// Shortest round-trip decimal, never with an exponent.
std::string shortest(double x);
// Exactly `decimals` digits after the point (rounded to nearest, like printf %.Nf).
std::string fixed(double x, int decimals);
// Shortest round-trip digits in exponent form: 0.02 -> "2e-2", 1500 -> "1.5e3";
// with plus_sign the non-negative exponents carry a '+': "1.5e+3".
std::string exponent(double x, bool plus_sign = false);
// printf-like exponent form with a fixed number of mantissa decimals, unpadded
// exponent: exponent_fixed(12345, 2) -> "1.23e4".
std::string exponent_fixed(double x, int decimals, bool plus_sign = false);
// Real part, sign, magnitude of the imaginary part and 'i': "1.5+0.02i", "1-0.5i".
std::string complex(std::complex<double> z);
// Double-quoted text with backslash escapes for quote, backslash and control characters.
std::string quoted(std::string_view s);

// Echoes of what a caller gave stay readable whatever its size: a text
// longer than ECHO_BYTES is cut at a character boundary and ends in "...",
// and a number whose positional form would be longer than ECHO_DIGITS
// characters (1e308 has 309) is written in exponent form ("1e308").
inline constexpr std::size_t ECHO_BYTES = 120;
inline constexpr std::size_t ECHO_DIGITS = 24;
std::string clipped(std::string_view s, std::size_t limit = ECHO_BYTES);
std::string bounded(double x);

inline std::string text(std::string_view s) { return std::string(s); }
inline std::string text(const char* s) { return std::string(s); }
inline std::string text(const std::string& s) { return s; }
inline std::string text(double x) { return shortest(x); }
inline std::string text(std::complex<double> z) { return complex(z); }
inline std::string text(bool b) { return b ? "true" : "false"; }
template <std::integral I>
    requires(!std::same_as<I, bool>)
std::string text(I v) {
    return std::to_string(v);
}

// "{}" placeholders filled left to right with text(arg).
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    const std::string parts[] = {text(args)..., std::string()};
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < sizeof...(Args)) {
            out += parts[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace orvenna::core::fmt
