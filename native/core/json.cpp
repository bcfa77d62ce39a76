/*
 * Reads JSON through two cursors that share their message texts and number rules: TextReader walks
 * text and checks the syntax as it goes, ValueReader walks a tree already built. A caller opens a
 * container, asks has_element or next_key before each entry, reads that entry and then closes the
 * container; both cursors keep track of the open levels for this. On top of TextReader sit
 * whole-tree parsing and deferred arrays, which are kept as a place in the text and parsed later.
 * The last part takes large trees apart without recursion, if wanted with the interrupt poll asked
 * in between.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/unicode.hpp"

namespace orvenna::core::json {

namespace {
// Marks the byte strings that stand for deferred arrays.
constexpr std::uint8_t kDeferredSubtype = 0xD5;
}  // namespace

// ---- message texts ----

namespace msg {

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

namespace {
// The wording depends on how many names there are: for none the caller's own text, for two a and b
// "expected a or b", for more "expected one of a, b, c", with each name in backquotes.
std::string one_of(std::span<const std::string_view> names, std::string_view none) {
    switch (names.size()) {
        case 0: return std::string(none);
        case 1: return fmt::format("expected `{}`", names[0]);
        case 2: return fmt::format("expected `{}` or `{}`", names[0], names[1]);
        default: break;
    }
    std::string out = "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}
}  // namespace

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    return fmt::format("unknown field `{}`, {}", key, one_of(expected, "there are no fields"));
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    return fmt::format("unknown variant `{}`, {}", name, one_of(expected, "there are no variants"));
}
// The singular is for exactly one: 0 gives "with 0 elements", 1 gives "with 1 element".
std::string with_elements(std::string_view record, std::size_t n) {
    return fmt::format(n == 1 ? "{} with {} element" : "{} with {} elements", record, n);
}
std::string found_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string found_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string found_float(double v) { return fmt::format("floating point `{}`", fmt::shortest(v)); }
std::string found_string(std::string_view s) { return "string " + fmt::quoted(s); }

}  // namespace msg

// Scalars are shown with their value, containers only by kind, so the message does not grow with
// what an array holds. A byte string, the form a deferred array takes, falls to the default.
std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_unsigned: return msg::found_integer(v.get<std::uint64_t>());
        case Value::value_t::number_integer: return msg::found_integer(v.get<std::int64_t>());
        case Value::value_t::number_float: return msg::found_float(v.get<double>());
        case Value::value_t::string: return msg::found_string(v.get_ref<const std::string&>());
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "value";
    }
}

// Integers beyond 2^53 may be rounded to a neighbouring double: 9007199254740993 becomes
// 9007199254740992.
double Number::as_double() const {
    switch (type) {
        case Type::u64: return static_cast<double>(u);
        case Type::i64: return static_cast<double>(i);
        default: return f;
    }
}

std::string Number::found() const {
    switch (type) {
        case Type::u64: return msg::found_integer(u);
        case Type::i64: return msg::found_integer(i);
        default: return msg::found_float(f);
    }
}

// Gives the index of the first match, so a name listed twice is found at its earlier place. The
// comparison is exact, case included.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

namespace {

// Integer conversions shared by both cursors: a number of the wrong form is
// an invalid type, an integer out of the target's range an invalid value.
template <class I>
std::optional<std::string> integer_error(const Number& n, std::string_view expected, I& out) {
    // A float is refused even when it is whole: 1.0 read as a u32 is an invalid type. So is -0 in
    // a text, which TextReader::number turns into a float.
    if (n.type == Number::Type::f64) return msg::invalid_type(n.found(), expected);
    if (n.type == Number::Type::u64) {
        // The value is not negative, so only the upper bound needs a test. For an i32, 2147483648
        // is above 2147483647 and is an invalid value.
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return msg::invalid_value(n.found(), expected);
        out = static_cast<I>(n.u);
        return std::nullopt;
    }
    // What remains is below zero: number_of and TextReader::number use the i64 form for negative
    // integers alone. An unsigned target therefore refuses it outright, and a signed one needs
    // only its lower bound checked.
    if constexpr (std::is_unsigned_v<I>) {
        return msg::invalid_value(n.found(), expected);
    } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
            return msg::invalid_value(n.found(), expected);
        out = static_cast<I>(n.i);
        return std::nullopt;
    }
}

// A value built in code may hold a non-negative integer as signed; it reads
// like the same integer parsed from text, as unsigned.
Number number_of(const Value& v) {
    // The type is not set for the unsigned cases below, so this relies on a new Number being a
    // u64.
    Number n;
    if (v.is_number_unsigned()) {
        n.u = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        const std::int64_t i = v.get<std::int64_t>();
        if (i >= 0) {
            n.u = static_cast<std::uint64_t>(i);
        } else {
            n.type = Number::Type::i64;
            n.i = i;
        }
    } else {
        n.type = Number::Type::f64;
        n.f = v.get<double>();
    }
    return n;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// ---- TextReader ----

std::unexpected<std::string> TextReader::fail_at(std::string_view message, std::size_t pos) const {
    // The line is counted from the start of the text, but only once an error is raised, so reading
    // itself keeps no line count. The clamp is for fail_peek, which may ask for one past the end.
    pos = std::min(pos, s_.size());
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < pos; ++i)
        if (s_[i] == '\n') {
            ++line;
            start = i + 1;
        }
    // Columns count bytes since the last newline. With the cursor on the x of a line that reads
    // 12x, fail gives column 2, the last byte consumed, and fail_peek gives column 3, the x
    // itself.
    return core::fail(fmt::format("{} at line {} column {}", message, line, pos - start));
}

std::unexpected<std::string> TextReader::fail(std::string_view message) const { return fail_at(message, pos_); }

// For errors about the byte under the cursor, which has not been consumed yet.
std::unexpected<std::string> TextReader::fail_peek(std::string_view message) const {
    return fail_at(message, pos_ + 1);
}

void TextReader::skip_ws() {
    while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
}

// Judges the value by its first character and consumes only the whitespace before it. The rest is
// checked by whoever reads the value: nul is announced as null here and refused later by literal.
Result<Kind> TextReader::peek() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    switch (s_[pos_]) {
        case 'n': return Kind::null;
        case 't':
        case 'f': return Kind::boolean;
        case '"': return Kind::string;
        case '[': return Kind::array;
        case '{': return Kind::object;
        case '-': return Kind::number;
        default:
            if (s_[pos_] >= '0' && s_[pos_] <= '9') return Kind::number;
            return fail_peek("expected value");
    }
}

// Only whitespace may follow the value that was read, so the text 1 2 is refused at the 2.
Status TextReader::finish() {
    skip_ws();
    if (!at_end()) return fail_peek("trailing characters");
    return {};
}

// Consumes the word byte by byte, so the error points at the first wrong letter: for trye it is
// column 3. What follows the word is not looked at here; an extra letter fails at the next step of
// the caller.
Status TextReader::literal(std::string_view word) {
    for (char c : word) {
        if (at_end()) return fail("EOF while parsing a value");
        if (s_[pos_] != c) return fail_peek("expected ident");
        ++pos_;
    }
    return {};
}

// Expects the cursor on a minus sign or a digit, as peek makes sure, and leaves it just behind the
// number. The grammar is checked by hand while the magnitude of an integer is gathered on the
// side; from_chars is needed only for floats and for integers that do not fit 64 bits.
Result<Number> TextReader::number() {
    const std::size_t start = pos_;
    Number n;
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    auto digit = [&] { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (!digit()) return at_end() ? fail("EOF while parsing a value") : fail_peek("invalid number");
    // Integer part: no leading zeros.
    bool overflow = false;
    std::uint64_t mag = 0;
    if (s_[pos_] == '0') {
        ++pos_;
        if (digit()) return fail_peek("invalid number");
    } else {
        while (digit()) {
            const unsigned d = static_cast<unsigned>(s_[pos_] - '0');
            // Asks before multiplying whether mag * 10 + d still fits. After 1844674407370955161 a
            // further 5 gives the largest 64-bit value and passes, while a further 6 sets
            // overflow. From then on mag may wrap, but it is not used, because the number is read
            // as a float.
            if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            mag = mag * 10 + d;
            ++pos_;
        }
    }
    bool is_float = overflow;
    if (!at_end() && s_[pos_] == '.') {
        ++pos_;
        if (!digit()) return at_end() ? fail("EOF while parsing a value") : fail_peek("invalid number");
        while (digit()) ++pos_;
        is_float = true;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        ++pos_;
        if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        if (!digit()) return at_end() ? fail("EOF while parsing a value") : fail_peek("invalid number");
        while (digit()) ++pos_;
        is_float = true;
    }
    if (!is_float) {
        if (!negative) {
            n.u = mag;
            return n;
        }
        // The negative range reaches one further than the positive, hence the + 1:
        // -9223372036854775808 is still an i64, while -9223372036854775809 goes on to the float
        // conversion below.
        if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            n.type = Number::Type::i64;
            // The negation is done in unsigned arithmetic because it must also work for 2^63,
            // whose positive value no int64 can hold.
            n.i = mag == 0 ? 0 : static_cast<std::int64_t>(0 - mag);
            if (mag == 0) {
                // "-0" is the float negative zero.
                n.type = Number::Type::f64;
                n.f = -0.0;
            }
            return n;
        }
    }
    n.type = Number::Type::f64;
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    auto [ptr, ec] = std::from_chars(b, e, n.f);
    // from_chars reports this error for magnitudes both too large and too small and leaves n.f as
    // it was, so strtod is asked which of the two it is: 1e400 comes back infinite and is refused,
    // 1e-400 comes back as zero.
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; only a magnitude beyond the doubles fails.
        double probe = std::strtod(std::string(b, e).c_str(), nullptr);
        if (std::isinf(probe)) return fail("number out of range");
        n.f = probe;
    } else if (ec != std::errc() || ptr != e) {
        return fail("invalid number");
    }
    if (std::isinf(n.f)) return fail("number out of range");
    return n;
}

// The cursor must stand on the opening quote; scan_string steps over it without looking.
Result<std::string> TextReader::string_token() {
    std::string out;
    ORVENNA_JSON_TRY(scan_string(&out));
    return out;
}

// Reads one string from its opening quote to just past the closing one, decoding escapes into out.
// With a null out the same rules are checked and nothing is stored, which is how skip passes over
// strings and keys without building them.
Status TextReader::scan_string(std::string* out) {
    ++pos_;  // opening quote
    auto hex4 = [&]() -> Result<std::uint32_t> {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = s_[pos_];
            std::uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return fail_peek("invalid escape");
            // Each new digit moves the earlier ones up by four bits, so the digits 00e9 give 0xE9.
            v = v * 16 + d;
            ++pos_;
        }
        return v;
    };
    auto put = [out](char c) {
        if (out) *out += c;
    };
    for (;;) {
        // A run of plain ASCII characters, taken whole.
        std::size_t end = pos_;
        while (end < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[end]);
            // A run ends at the closing quote, a backslash, a control character or a byte of 0x80
            // and above, which is valid only inside a multi-byte sequence. The tests after the run
            // deal with each of these in turn.
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++end;
        }
        if (out) out->append(s_.data() + pos_, end - pos_);
        pos_ = end;
        if (at_end()) return fail("EOF while parsing a string");
        const char c = s_[pos_];
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Raw bytes must form well-formed UTF-8: the value model writes
            // strings back as UTF-8 and refuses anything else.
            std::size_t bad = 0;
            const std::size_t len = unicode::utf8_sequence(s_, pos_, bad);
            // bad is the index of the offending byte, which may lie behind the start of the
            // sequence; the + 1 turns it into a column in the same way as fail_peek.
            if (len == 0) return fail_at("invalid unicode code point", bad + 1);
            if (out) out->append(s_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        ++pos_;  // the backslash
        if (at_end()) return fail("EOF while parsing a string");
        const char e = s_[pos_++];
        switch (e) {
            case '"': put('"'); break;
            case '\\': put('\\'); break;
            case '/': put('/'); break;
            case 'b': put('\b'); break;
            case 'f': put('\f'); break;
            case 'n': put('\n'); break;
            case 'r': put('\r'); break;
            case 't': put('\t'); break;
            case 'u': {
                auto hi = hex4();
                if (!hi) return core::fail(std::move(hi.error()));
                std::uint32_t cp = *hi;
                // The low half of a surrogate pair cannot come first, and alone it is no character
                // that UTF-8 can encode.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high half needs a second hex escape directly behind it. The message tells
                    // a text that has run out from one that goes on with something else.
                    if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
                        return at_end() ? fail("EOF while parsing a string") : fail("unexpected end of hex escape");
                    pos_ += 2;
                    auto lo = hex4();
                    if (!lo) return core::fail(std::move(lo.error()));
                    if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("invalid unicode code point");
                    // Each half carries ten bits above its base. For D83D followed by DE00 the sum
                    // is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                }
                if (out) unicode::append_utf8(static_cast<char32_t>(cp), *out);
                break;
            }
            // The letter has already been consumed, so the cursor steps back; otherwise fail_peek
            // would report the character after it.
            default: --pos_; return fail_peek("invalid escape");
        }
    }
}

// Opens a level for the array or object whose bracket is under the cursor. The limit also bounds
// the recursion of value_into and skip, which pass through here before going deeper; without it
// deeply nested text could use up the stack. The largest index written is MAX_DEPTH, so first_
// needs MAX_DEPTH + 1 slots.
Status TextReader::push() {
    if (++depth_ > MAX_DEPTH) return fail_peek("recursion limit exceeded");
    first_[static_cast<std::size_t>(depth_)] = true;
    ++pos_;  // the opening bracket or brace
    return {};
}

// Reads the value that stands where another was expected, so that the message can show it; if that
// value is malformed itself, its syntax error is reported instead. The position is the end of what
// was read: a true at the start of a text that should hold a number gives column 4.
std::unexpected<std::string> TextReader::invalid_type(std::string_view expected) {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    std::string found;
    switch (*kind) {
        case Kind::null: {
            if (auto s = literal("null"); !s) return core::fail(std::move(s.error()));
            found = "null";
            break;
        }
        case Kind::boolean: {
            const bool t = s_[pos_] == 't';
            if (auto s = literal(t ? "true" : "false"); !s) return core::fail(std::move(s.error()));
            found = t ? "boolean `true`" : "boolean `false`";
            break;
        }
        case Kind::number: {
            auto n = number();
            if (!n) return core::fail(std::move(n.error()));
            found = n->found();
            break;
        }
        case Kind::string: {
            auto s = string_token();
            if (!s) return core::fail(std::move(s.error()));
            found = msg::found_string(*s);
            break;
        }
        // For a container only the bracket is consumed, since the message needs just the kind. No
        // level is pushed for it, so the reader is not fit to go on after this error.
        case Kind::array:
            ++pos_;
            found = "sequence";
            break;
        case Kind::object:
            ++pos_;
            found = "map";
            break;
    }
    return fail(msg::invalid_type(found, expected));
}

// Any form of number will do, so 3 reads as 3.0.
Result<double> TextReader::f64(std::string_view expected) {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    if (*kind != Kind::number) return invalid_type(expected);
    auto n = number();
    if (!n) return core::fail(std::move(n.error()));
    return n->as_double();
}

// One body for the four integer readers. The range is checked after the number has been consumed,
// so an out-of-range error is placed at its last digit.
#define ORVENNA_TEXT_INTEGER(NAME, TYPE)                                        \
    Result<TYPE> TextReader::NAME(std::string_view expected) {                   \
        auto kind = peek();                                                      \
        if (!kind) return core::fail(std::move(kind.error()));                   \
        if (*kind != Kind::number) return invalid_type(expected);                \
        auto n = number();                                                       \
        if (!n) return core::fail(std::move(n.error()));                         \
        TYPE out{};                                                              \
        if (auto e = integer_error<TYPE>(*n, expected, out)) return fail(*e);    \
        return out;                                                              \
    }
ORVENNA_TEXT_INTEGER(u64, std::uint64_t)
ORVENNA_TEXT_INTEGER(i64, std::int64_t)
ORVENNA_TEXT_INTEGER(u32, std::uint32_t)
ORVENNA_TEXT_INTEGER(i32, std::int32_t)
#undef ORVENNA_TEXT_INTEGER

Result<std::string> TextReader::string(std::string_view expected) {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    if (*kind != Kind::string) return invalid_type(expected);
    return string_token();
}

Result<bool> TextReader::boolean(std::string_view expected) {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    if (*kind != Kind::boolean) return invalid_type(expected);
    const bool t = s_[pos_] == 't';
    ORVENNA_JSON_TRY(literal(t ? "true" : "false"));
    return t;
}

Status TextReader::null(std::string_view expected) {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    if (*kind != Kind::null) return invalid_type(expected);
    return literal("null");
}

// False leaves the value unread, so a caller can ask this first and then read the value itself
// from the same place.
Result<bool> TextReader::take_null() {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    if (*kind != Kind::null) return false;
    ORVENNA_JSON_TRY(literal("null"));
    return true;
}

Status TextReader::begin_array(std::string_view expected) {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    if (*kind != Kind::array) return invalid_type(expected);
    return push();
}

// To be asked before each element. In [1,2] the first call consumes nothing, the second takes the
// comma, and the third sees the bracket and returns false, leaving it for end_array. The flag in
// first_ belongs to the current level, so a nested array does not disturb the one around it.
Result<bool> TextReader::has_element() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a list");
    if (s_[pos_] == ']') return false;
    auto& first = first_[static_cast<std::size_t>(depth_)];
    if (!first) {
        if (s_[pos_] != ',') return fail_peek("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (at_end()) return fail("EOF while parsing a value");
        if (s_[pos_] == ']') return fail_peek("trailing comma");
    }
    first = false;
    // A document of millions of elements takes a while to read: the caller's
    // interrupt poll is asked every few thousand.
    if (elements_.requested()) return core::fail(interrupt::kInterrupted);
    return true;
}

// Closes the level that begin_array opened. It also serves a caller that reads a fixed number of
// elements without asking has_element again: a comma found here then means more elements, reported
// as trailing characters, unless the bracket follows it directly.
Status TextReader::end_array() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a list");
    if (s_[pos_] == ']') {
        ++pos_;
        --depth_;
        return {};
    }
    if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && s_[pos_] == ']') return fail_peek("trailing comma");
        return fail_peek("trailing characters");
    }
    return fail_peek("expected `,` or `]`");
}

Status TextReader::begin_object(std::string_view expected) {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    if (*kind != Kind::object) return invalid_type(expected);
    return push();
}

// An empty optional means that the object has no more entries; an empty string is an ordinary key.
Result<std::optional<std::string>> TextReader::next_key() {
    std::optional<std::string> key(std::in_place);
    auto more = key_into(&*key);
    if (!more) return core::fail(std::move(more.error()));
    if (!*more) key.reset();
    return key;
}

// Steps over the comma, the key and the colon, so the cursor ends up before the value, which must
// be read or skipped before the next call. With a null key the name is checked but not kept. The
// closing brace is left for end_object.
Result<bool> TextReader::key_into(std::string* key) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (s_[pos_] == '}') return false;
    auto& first = first_[static_cast<std::size_t>(depth_)];
    if (!first) {
        if (s_[pos_] != ',') return fail_peek("expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (at_end()) return fail("EOF while parsing a value");
        if (s_[pos_] == '}') return fail_peek("trailing comma");
    }
    if (s_[pos_] != '"') return fail_peek("key must be a string");
    ORVENNA_JSON_TRY(scan_string(key));
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (s_[pos_] != ':') return fail_peek("expected `:`");
    ++pos_;
    first = false;
    return true;
}

// Expects the entries to have been read to the end: a comma is refused like any other character,
// without the separate wording that end_array has for leftovers.
Status TextReader::end_object() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (s_[pos_] != '}') return fail_peek("expected `,` or `}`");
    ++pos_;
    --depth_;
    return {};
}

// Reads one value into out, calling itself for what containers hold. Children are built in place,
// so after an error everything made so far is still attached to the root, where the caller's
// Teardown can reach it. With defer given, path must not be null: it holds one step for each
// element or key between the root and the current value.
Status TextReader::value_into(Value& out, DeferFn defer, std::vector<PathStep>* path) {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    // A repeated key lands on its first value's slot: that value goes first.
    if (out.is_structured()) dismantle(out);
    switch (*kind) {
        case Kind::null:
            ORVENNA_JSON_TRY(literal("null"));
            out = nullptr;
            return {};
        case Kind::boolean: {
            auto b = boolean();
            if (!b) return core::fail(std::move(b.error()));
            out = *b;
            return {};
        }
        case Kind::number: {
            auto n = number();
            if (!n) return core::fail(std::move(n.error()));
            if (n->type == Number::Type::u64)
                out = n->u;
            else if (n->type == Number::Type::i64)
                out = n->i;
            else
                out = n->f;
            return {};
        }
        case Kind::string: {
            auto s = string_token();
            if (!s) return core::fail(std::move(s.error()));
            out = std::move(*s);
            return {};
        }
        case Kind::array: {
            // Asked once for each array that is reached, with the path leading to it. In
            // {"a":[[1]]} the outer array comes with one step and, if it is not deferred, the
            // inner one with two.
            if (defer && defer(*path)) {
                // Where the array's text lies and how many elements it
                // holds: three numbers in a byte string.
                const std::uint64_t start = pos_;
                std::uint64_t elements = 0;
                ORVENNA_JSON_TRY(skip_array(&elements));
                // For the array in {"a":[1,2,3]} these are start 5, length 7 and 3 elements. The
                // start counts from the beginning of this reader's text, so the same text is
                // needed again to read the array.
                const std::uint64_t span[3] = {start, pos_ - start, elements};
                std::vector<std::uint8_t> bytes(sizeof span);
                std::memcpy(bytes.data(), span, sizeof span);
                out = Value::binary(std::move(bytes), kDeferredSubtype);
                return {};
            }
            ORVENNA_JSON_TRY(push());
            out = Value::array();
            for (;;) {
                auto more = has_element();
                if (!more) return core::fail(std::move(more.error()));
                if (!*more) break;
                // A null is pushed first and then filled, which keeps a half-read element inside
                // the tree. Nothing more is pushed on out until the child is done, so the
                // reference from back() stays valid.
                out.push_back(nullptr);
                if (!defer) {
                    ORVENNA_JSON_TRY(value_into(out.back()));
                    continue;
                }
                // An element's step is made without its index, so the path says that an array was
                // entered but not at which element.
                path->emplace_back();
                ORVENNA_JSON_TRY(value_into(out.back(), defer, path));
                path->pop_back();
            }
            return end_array();
        }
        case Kind::object: {
            ORVENNA_JSON_TRY(push());
            out = Value::object();
            for (;;) {
                auto key = next_key();
                if (!key) return core::fail(std::move(key.error()));
                if (!*key) break;
                if (!defer) {
                    // Indexing inserts a null for a new key and gives the existing slot for a
                    // repeated one, so the last of several equal keys wins.
                    ORVENNA_JSON_TRY(value_into(out[std::move(**key)]));
                    continue;
                }
                // The step must be made before the next line moves the key into the object, which
                // may leave the string empty.
                path->emplace_back(**key);
                ORVENNA_JSON_TRY(value_into(out[std::move(**key)], defer, path));
                path->pop_back();
            }
            return end_object();
        }
    }
    return fail("expected value");
}

// Checks an array and, when elements is given, counts its direct elements. Nested arrays are
// passed over by skip, which hands on no counter, so [1,[2,3]] counts 2.
Status TextReader::skip_array(std::uint64_t* elements) {
    ORVENNA_JSON_TRY(push());
    for (;;) {
        auto more = has_element();
        if (!more) return core::fail(std::move(more.error()));
        if (!*more) break;
        ORVENNA_JSON_TRY(skip());
        if (elements) ++*elements;
    }
    return end_array();
}

// Checks the value as value_into would, building nothing.
Status TextReader::skip() {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    switch (*kind) {
        case Kind::null: return literal("null");
        case Kind::boolean: {
            auto b = boolean();
            if (!b) return core::fail(std::move(b.error()));
            return {};
        }
        case Kind::number: {
            auto n = number();
            if (!n) return core::fail(std::move(n.error()));
            return {};
        }
        case Kind::string: return scan_string(nullptr);
        case Kind::array: return skip_array();
        case Kind::object: {
            ORVENNA_JSON_TRY(push());
            for (;;) {
                auto more = key_into(nullptr);
                if (!more) return core::fail(std::move(more.error()));
                if (!*more) break;
                ORVENNA_JSON_TRY(skip());
            }
            return end_object();
        }
    }
    return fail("expected value");
}

// The guard is set up before reading, so a failure halfway leaves the partial tree to it. On
// success out has been moved from and there is nothing left to take down.
Result<Value> TextReader::value() {
    Value out;
    Teardown teardown(out);
    ORVENNA_JSON_TRY(value_into(out));
    return Result<Value>(std::move(out));
}

// Gives the value's own text, checked but not built. peek runs before start is taken, so leading
// whitespace stays out of the slice. The result is a view into the input and must not outlive it.
Result<std::string_view> TextReader::raw() {
    auto kind = peek();
    if (!kind) return core::fail(std::move(kind.error()));
    const std::size_t start = pos_;
    ORVENNA_JSON_TRY(skip());
    return s_.substr(start, pos_ - start);
}

// ---- ValueReader ----

std::unexpected<std::string> ValueReader::fail(std::string_view message) const {
    // A tree has no lines or columns, so the message goes out without a position.
    return core::fail(std::string(message));
}

// Hands over the pending value and clears cur_, so a value is read once; another read without a
// new element or key finds nothing and fails.
const Value* ValueReader::take() {
    const Value* v = cur_;
    cur_ = nullptr;
    return v;
}

// Leaves the value pending. A byte string has no Kind, so a deferred array is refused here;
// callers have to pick it out with is_deferred beforehand.
Result<Kind> ValueReader::peek() {
    if (!cur_) return fail("no value to read");
    switch (cur_->type()) {
        case Value::value_t::null: return Kind::null;
        case Value::value_t::boolean: return Kind::boolean;
        case Value::value_t::string: return Kind::string;
        case Value::value_t::array: return Kind::array;
        case Value::value_t::object: return Kind::object;
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float: return Kind::number;
        default: return fail("unsupported value");
    }
}

// The typed readers test the value before taking it, so it is still pending here and can be
// described. With no pending value the message says that nothing was found.
std::unexpected<std::string> ValueReader::invalid_type(std::string_view expected) {
    const Value* v = take();
    return fail(msg::invalid_type(v ? describe(*v) : std::string("nothing"), expected));
}

Result<double> ValueReader::f64(std::string_view expected) {
    if (!cur_ || !cur_->is_number()) return invalid_type(expected);
    return number_of(*take()).as_double();
}

// Checks in the same order as the text reader's integer macro and through the same integer_error,
// so both cursors refuse a number in the same words.
template <class I>
Result<I> ValueReader::integer(std::string_view expected) {
    if (!cur_ || !cur_->is_number()) return invalid_type(expected);
    I out{};
    if (auto e = integer_error<I>(number_of(*take()), expected, out)) return fail(*e);
    return out;
}

Result<std::uint64_t> ValueReader::u64(std::string_view expected) { return integer<std::uint64_t>(expected); }
Result<std::int64_t> ValueReader::i64(std::string_view expected) { return integer<std::int64_t>(expected); }
Result<std::uint32_t> ValueReader::u32(std::string_view expected) { return integer<std::uint32_t>(expected); }
Result<std::int32_t> ValueReader::i32(std::string_view expected) { return integer<std::int32_t>(expected); }

Result<std::string> ValueReader::string(std::string_view expected) {
    if (!cur_ || !cur_->is_string()) return invalid_type(expected);
    return take()->get<std::string>();
}

Result<bool> ValueReader::boolean(std::string_view expected) {
    if (!cur_ || !cur_->is_boolean()) return invalid_type(expected);
    return take()->get<bool>();
}

Status ValueReader::null(std::string_view expected) {
    if (!cur_ || !cur_->is_null()) return invalid_type(expected);
    take();
    return {};
}

Result<bool> ValueReader::take_null() {
    if (!cur_ || !cur_->is_null()) return false;
    take();
    return true;
}

// There is no text to step over, so letting go of the pointer is enough.
Status ValueReader::skip() {
    take();
    return {};
}

namespace {
// A copy of `from` into `to`, the caller's interrupt poll asked every few
// thousand values: a record's value may hold millions (a model of many
// oscillators in a document). False, with `to` partly built, once the poll
// has said stop.
bool copy_polled(const Value& from, Value& to, interrupt::PollCounter& poll) {
    // Each value counts as one visit, scalars included, so one long flat array is polled as often
    // as a nested tree of the same size.
    if (poll.requested()) return false;
    if (from.is_array()) {
        to = Value::array();
        auto& a = to.get_ref<Value::array_t&>();
        a.reserve(from.size());
        for (const Value& e : from) {
            // The slot is made before it is filled, so a copy that stops halfway is attached to
            // the root and can be taken down from there.
            a.emplace_back();
            if (!copy_polled(e, a.back(), poll)) return false;
        }
        return true;
    }
    if (from.is_object()) {
        to = Value::object();
        for (auto it = from.begin(); it != from.end(); ++it)
            if (!copy_polled(it.value(), to[it.key()], poll)) return false;
        return true;
    }
    to = from;
    return true;
}
}  // namespace

Result<Value> ValueReader::value() {
    if (!cur_) return fail("no value to read");
    const Value* v = take();
    // A scalar is a single copy and needs neither the poll nor the guard.
    if (!v->is_structured()) return *v;
    Value out;
    Teardown teardown(out);  // a copy cut short, or one that ran out of memory
    interrupt::PollCounter poll;
    if (!copy_polled(*v, out, poll)) return core::fail(interrupt::kInterrupted);
    return Value(std::move(out));
}

// The frame points to the container and does not copy it, so the tree must outlive the reader and
// stay unchanged while it is read. The iterator slot is left empty, as only object frames use it.
Status ValueReader::begin_array(std::string_view expected) {
    if (!cur_ || !cur_->is_array()) return invalid_type(expected);
    stack_.push_back({take(), 0, {}});
    return {};
}

// index moves on as an element is handed out, so it counts the elements given so far, whether or
// not the caller has read them. begin_array must have come first, since the frame is taken from
// the top of stack_.
Result<bool> ValueReader::has_element() {
    Frame& f = stack_.back();
    if (f.index >= f.container->size()) return false;
    cur_ = &(*f.container)[f.index++];
    return true;
}

// Refuses an array with elements not yet handed out: after two of three the error is "invalid
// length 3, expected fewer elements in array", with the full size and not the number left.
Status ValueReader::end_array() {
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.index < f.container->size())
        return fail(msg::invalid_length(f.container->size(), "fewer elements in array"));
    return {};
}

// take clears cur_, so the pointer is kept in obj, which the frame and its iterator both need.
Status ValueReader::begin_object(std::string_view expected) {
    if (!cur_ || !cur_->is_object()) return invalid_type(expected);
    const Value* obj = take();
    stack_.push_back({obj, 0, obj->cbegin()});
    return {};
}

// The iterator moves on while cur_ still points to this key's value, so a value left unread is
// simply passed over at the next call. For objects index is counted only for remaining_keys.
Result<std::optional<std::string>> ValueReader::next_key() {
    Frame& f = stack_.back();
    if (f.it == f.container->cend()) return std::optional<std::string>();
    std::optional<std::string> key(f.it.key());
    cur_ = &f.it.value();
    ++f.it;
    ++f.index;
    return key;
}

// Keys not yet visited are no error here, unlike elements left over in end_array; a caller that
// minds can ask remaining_keys before closing.
Status ValueReader::end_object() {
    stack_.pop_back();
    return {};
}

// The keys not yet handed out: of five, three are left after two calls of next_key.
std::optional<std::size_t> ValueReader::remaining_keys() const {
    const Frame& f = stack_.back();
    return f.container->size() - f.index;
}

namespace {

// An empty container counts as a leaf, and the teardown below rests on this: once its children are
// gone, a container becomes something that its parent can drop.
bool is_leaf(const Value& v) noexcept { return !v.is_structured() || v.empty(); }

// v must be a container with at least one child. Working from the last one means that dropping it
// moves no sibling, so pointers to the containers further up stay valid.
Value& last_child(Value& v) noexcept {
    return v.is_array() ? v.get_ref<Value::array_t&>().back() : std::prev(v.get_ref<Value::object_t&>().end())->second;
}

// Drops the last child of a container: a leaf, whose freeing allocates
// nothing.
void drop_last_child(Value& v) noexcept {
    if (v.is_array()) {
        v.get_ref<Value::array_t&>().pop_back();
    } else {
        auto& o = v.get_ref<Value::object_t&>();
        o.erase(std::prev(o.end()));
    }
}

// Whether every child of a container is a leaf (looked at from its first).
bool all_leaves(Value& v) noexcept {
    if (v.is_array()) {
        for (const Value& c : v.get_ref<Value::array_t&>())
            if (!is_leaf(c)) return false;
        return true;
    }
    for (const auto& [key, c] : v.get_ref<Value::object_t&>())
        if (!is_leaf(c)) return false;
    return true;
}

// Empties a container of leaves at once: freeing a leaf allocates nothing.
void drop_all_children(Value& v) noexcept {
    if (v.is_array())
        v.get_ref<Value::array_t&>().clear();
    else
        v.get_ref<Value::object_t&>().clear();
}

// The container whose last child is `v`, found by walking down from the
// root: the way up when there was no memory to keep the path. Each node
// passed on the way counts a step.
Value* parent_of(Value& root, const Value* v, std::size_t& steps) noexcept {
    // v must lie on the chain of last children below the root and must not be the root itself;
    // otherwise the walk would run past the end of that chain.
    Value* p = &root;
    for (Value* c = &last_child(*p); c != v; c = &last_child(*p), ++steps) p = c;
    return p;
}

}  // namespace

namespace {
// One budget serves the whole tree and goes down by one for each node. A limit of 3 refuses
// [1,[2]], which has four nodes: the outer array, the 1, the inner array and the 2.
bool count_within(const Value& v, std::size_t& budget) noexcept {
    if (budget == 0) return false;
    --budget;
    if (!v.is_structured()) return true;
    // Each child needs at least one unit of budget, so a container with too many is refused
    // without visiting them.
    if (v.size() > budget) return false;
    for (const Value& child : v)
        if (!count_within(child, budget)) return false;
    return true;
}
}  // namespace

// Visits no more than limit nodes and goes no deeper than that, however large the value is, so it
// is a cheap question to ask of a huge tree.
bool nodes_at_most(const Value& v, std::size_t limit) noexcept {
    std::size_t budget = limit;
    return count_within(v, budget);
}

namespace {

// The teardown of dismantle; `stop()` is asked between steps and ends it
// early, the value left whole (a partly emptied tree).
template <class Stop>
std::size_t dismantle_until(Value& root, Stop&& stop) {
    // Down the last children to a container whose last child is a leaf,
    // which is dropped; a container emptied so becomes a leaf of its parent.
    // The containers on the way down are kept, so each node is visited a
    // bounded number of times whatever the depth; without memory for them,
    // the way up is found again from the root.
    // A container of leaves (a record of scalars, a row of numbers: most of
    // what is torn down) is emptied in one pass; one is looked at once, as
    // it is gone down into.
    if (is_leaf(root)) return 0;
    // The loop below looks only at the children of v, so a flat root is handled apart. It is
    // emptied as one step, without a path and without asking stop.
    if (all_leaves(root)) {
        drop_all_children(root);
        return 1;
    }
    std::vector<Value*> path;
    bool keep_path = true;
    std::size_t steps = 0;  // a move down or up, or a child dropped
    Value* v = &root;
    // Take [[1,[2]],3]: the 3 is dropped, the walk goes down into [1,[2]], empties [2], drops it,
    // drops the 1, then goes back up and drops the emptied array. That makes six steps and leaves
    // an empty root.
    for (; !is_leaf(root); ++steps) {
        // Between two steps the tree is whole, only smaller, so a later call can carry on with
        // what is left.
        if (stop()) break;
        // v cannot be the root here, because the loop ends once the root is a leaf. So there is a
        // parent to go back to, and path is not empty as long as it is kept.
        if (is_leaf(*v)) {
            Value* parent;
            if (keep_path) {
                parent = path.back();
                path.pop_back();
            } else {
                parent = parent_of(root, v, steps);
            }
            drop_last_child(*parent);
            v = parent;
            continue;
        }
        Value& last = last_child(*v);
        if (is_leaf(last)) {
            drop_last_child(*v);
            continue;
        }
        if (all_leaves(last)) {
            drop_all_children(last);  // now a leaf, dropped next
            continue;
        }
        if (keep_path) {
            try {
                path.push_back(v);
            } catch (...) {
                // Running out of memory must not end the teardown, since dismantle is noexcept.
                // The path is given up for good and its memory released; from here each way up is
                // searched by parent_of, which takes longer the deeper the tree.
                keep_path = false;
                std::vector<Value*>().swap(path);
            }
        }
        v = &last;
    }
    return steps;
}

}  // namespace

// Works without recursion, so a deep value costs no stack. The root itself remains: a container is
// left empty and a scalar is left as it was.
std::size_t dismantle(Value& root) noexcept {
    return dismantle_until(root, [] { return false; });
}

namespace {

// glibc keeps freed small blocks on per-size lists unmerged until a large
// request, or the free of a large block, merges every one of them in a single
// call: after a teardown of a million nodes, the free of the last array took
// some 50 ms, with no poll in it. A large request now and then merges them a
// few thousand at a time instead. (Other allocators merge as they free, and
// pay only the request.) The pointer is passed through an empty asm so that
// the pair is not optimised away.
void merge_freed_blocks() noexcept {
    constexpr std::size_t kLargeRequest = 4096;  // past the per-thread cache
    void* p = std::malloc(kLargeRequest);
    asm volatile("" : : "r"(p) : "memory");
    std::free(p);
}

}  // namespace

bool dismantle_polled(Value& root) {
    // Every few thousand steps the blocks freed so far are merged, then the
    // poll is asked. Runs on the thread whose allocations it frees: the
    // request is served by the same arena, whose lists it merges.
    std::uint64_t step = 0;
    // The test picks the last step of each round, so with 4096 visits per poll the first merge and
    // the first poll come at step 4096. A small tree pays for neither.
    dismantle_until(root, [&] {
        if (step++ % interrupt::kVisitsPerPoll != interrupt::kVisitsPerPoll - 1) return false;
        merge_freed_blocks();
        return interrupt::requested();
    });
    // True once nothing is left to take apart. After a stop it is false, and root still holds the
    // rest for the caller to deal with.
    return is_leaf(root);
}

Result<Value> parse(std::string_view text) {
    return from_text<Value>(text, [](TextReader& r) { return r.value(); });
}

// defer decides from an array's path whether the array is built or only marked. The text must be
// kept for as long as the marks are used, since they hold positions in it.
Result<Value> parse_deferring(std::string_view text, TextReader::DeferFn defer) {
    return from_text<Value>(text, [defer](TextReader& r) -> Result<Value> {
        Value out;
        Teardown teardown(out);
        std::vector<TextReader::PathStep> path;
        ORVENNA_JSON_TRY(r.value_into(out, defer, &path));
        return Result<Value>(std::move(out));
    });
}

// JSON text has no form for a byte string, so no parsed document can pass for a deferred array by
// its content. The size test makes sure that the three numbers can be copied out without reading
// past the end.
bool is_deferred(const Value& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kDeferredSubtype &&
           v.get_binary().size() == 3 * sizeof(std::uint64_t);
}

// Returns the count taken when the array was passed over, so the text is not needed. The value
// must be one that is_deferred accepts.
std::size_t deferred_length(const Value& deferred) {
    std::uint64_t span[3];
    std::memcpy(span, deferred.get_binary().data(), sizeof span);
    return static_cast<std::size_t>(span[2]);
}

// Parses the array again from its slice of the text, one element at a time, so the whole array is
// not in memory at once. text must be the one given to parse_deferring. The first error, from the
// parser or from f, ends the walk; positions in parser errors count from the start of the array.
Status for_each_deferred(const Value& deferred, std::string_view text, const std::function<Status(const Value&)>& f) {
    std::uint64_t span[3];
    std::memcpy(span, deferred.get_binary().data(), sizeof span);
    TextReader r(text.substr(span[0], span[1]));
    ORVENNA_JSON_TRY(r.begin_array("a sequence"));
    for (;;) {
        auto more = r.has_element();
        if (!more) return core::fail(std::move(more.error()));
        if (!*more) break;
        auto element = r.value();
        if (!element) return core::fail(std::move(element.error()));
        // Takes the element apart at the end of its turn, also when f fails. f gets only a
        // reference, so it must copy what it wants to keep.
        Teardown teardown(*element);
        ORVENNA_JSON_TRY(f(*element));
    }
    return r.end_array();
}

}  // namespace orvenna::core::json
