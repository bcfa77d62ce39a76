/*
 * Turns doubles, complex values and text into the strings that messages show. NaN and infinities
 * are handled by one helper before std::to_chars, which ignores the locale, produces the digits.
 * The exponent forms split its output at the 'e' and rebuild it without zero padding, while
 * bounded and complex build on shortest.
 */
#include "core/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace orvenna::core::fmt {

namespace {

// A true result means out is already the final text. Callers must stop there: "inf" has no 'e', so
// the exponent parsing would throw.
bool non_finite(double x, std::string& out) {
    if (std::isnan(x)) {
        out = "NaN";
        return true;
    }
    if (std::isinf(x)) {
        out = x > 0 ? "inf" : "-inf";
        return true;
    }
    return false;
}

// Shortest round-trip digits in scientific notation, split into mantissa and
// exponent ("1.5", -3).
void shortest_scientific(double x, std::string& mantissa, int& exp10) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    mantissa = s.substr(0, e);
    // std::stoi takes the sign and drops the padding: "+05" gives 5 and "-03" gives -3.
    exp10 = std::stoi(s.substr(e + 1));
}

std::string with_exponent(const std::string& mantissa, int exp10, bool plus_sign) {
    std::string out = mantissa + "e";
    if (exp10 < 0)
        out += "-";
    else if (plus_sign)
        out += "+";
    out += std::to_string(exp10 < 0 ? -exp10 : exp10);
    return out;
}

}  // namespace

std::string shortest(double x) {
    std::string out;
    if (non_finite(x, out)) return out;
    // A whole number past 2^53 has more exact digits than it needs to read
    // back: write its shortest digits padded with zeros, so that
    // 1.0000000000000002e22 prints 10000000000000002000000, not the exact
    // 10000000000000002097152.
    std::string mantissa;
    int exp10 = 0;
    shortest_scientific(x, mantissa, exp10);
    std::string digits;
    for (char c : mantissa)
        if (c >= '0' && c <= '9') digits += c;
    // True for whole numbers. 1500 has digits "15" and exponent 3, so 3 + 1 - 2 = 2 zeros follow;
    // 0.5 has exponent -1 and goes on to the fixed form.
    if (exp10 >= static_cast<int>(digits.size()) - 1) {
        // The digit filter dropped the minus; signbit restores it even for -0, which a comparison
        // with zero would miss.
        out = std::signbit(x) ? "-" : "";
        out += digits;
        out.append(static_cast<std::size_t>(exp10) + 1 - digits.size(), '0');
        return out;
    }
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string fixed(double x, int decimals) {
    std::string out;
    if (non_finite(x, out)) return out;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

std::string exponent(double x, bool plus_sign) {
    std::string out;
    if (non_finite(x, out)) return out;
    std::string mantissa;
    int exp10 = 0;
    shortest_scientific(x, mantissa, exp10);
    return with_exponent(mantissa, exp10, plus_sign);
}

std::string clipped(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return std::string(s);
    // s[limit] is in range because s is longer. With limit 3, "abéd" would be split inside the
    // two-byte é, so cut falls to 2 and the result is "ab..."; the dots are not counted in the
    // limit.
    std::size_t cut = limit;
    // Back off the continuation bytes (10xxxxxx) of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + "...";
}

// 1e23 takes 24 characters and stays positional; 1e24 takes 25 and becomes "1e24".
std::string bounded(double x) {
    std::string out = shortest(x);
    return out.size() <= ECHO_DIGITS ? out : exponent(x);
}

std::string exponent_fixed(double x, int decimals, bool plus_sign) {
    std::string out;
    if (non_finite(x, out)) return out;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, decimals);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    return with_exponent(s.substr(0, e), std::stoi(s.substr(e + 1)), plus_sign);
}

std::string complex(std::complex<double> z) {
    const double im = z.imag();
    std::string out = shortest(z.real());
    // A NaN's sign bit is an accident of how it was made (0/0 sets it on
    // x86-64), so a NaN part always reads "+NaN".
    out += std::signbit(im) && !std::isnan(im) ? "-" : "+";
    // The sign is already written, so only the magnitude follows; real part 1 with imaginary part
    // -0 reads "1-0i".
    out += shortest(std::fabs(im));
    out += "i";
    return out;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace orvenna::core::fmt
