// The strict JSON reader and the JSON value model.
//
// Values are nlohmann::json (objects keep their keys sorted; a non-finite
// number is written as null); core/json_fwd.hpp names them for headers that
// only declare functions over them. Records are read by one template over two
// cursors with the same interface:
//   - TextReader streams over JSON text (RFC 8259) in document order, finds
//     duplicate keys, tells integers from floats by their text, bounds the
//     nesting at 127 levels and ends every message with its line and column;
//   - ValueReader walks a parsed Value, keys in sorted order.
// A record reader is written once as `template <class R> Status read(R&, T&)`
// using the cursor primitives and the helpers at the end of this file
// (read_record for structs, read_enum for externally tagged alternatives).
// Error texts follow one wording for every record type: "missing field `k`",
// "unknown field `k`, expected one of `a`, `b`", "duplicate field `k`",
// "invalid type: integer `5`, expected f64", "invalid length 1, expected ...",
// "invalid value: ...", "trailing characters".
#pragma once

#include <nlohmann/json.hpp>

#include "core/reclaim.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/interrupt.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace orvenna::core::json {

// Propagates the error of a Status or Result expression.
#define ORVENNA_JSON_TRY(expr)                                                  \
    do {                                                                        \
        if (auto orvenna_json_status_ = (expr); !orvenna_json_status_)         \
            return ::orvenna::core::fail(std::move(orvenna_json_status_.error())); \
    } while (0)

// ---- message texts ----
namespace msg {
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown field `k`, expected `a`", "... expected `a` or `b`", "... expected one of `a`, `b`, `c`".
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// "struct X with N elements" (1 element).
std::string with_elements(std::string_view record, std::size_t n);
// What a value is, as the messages name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string found_integer(std::uint64_t v);
std::string found_integer(std::int64_t v);
std::string found_float(double v);
std::string found_string(std::string_view s);
}  // namespace msg

std::string describe(const Value& v);

// A number for a written record: a value that is not finite is written as null.
inline Value finite_or_null(double x) { return x - x == 0.0 ? Value(x) : Value(nullptr); }

enum class Kind { null, boolean, number, string, array, object };

// A JSON number as its text wrote it: an integer (unsigned, or negative
// signed) or a float (a fraction or an exponent, or an integer beyond 64 bits).
struct Number {
    enum class Type { u64, i64, f64 } type = Type::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    double as_double() const;
    std::string found() const;
};

// ---- the text cursor ----

class TextReader {
public:
    static constexpr int MAX_DEPTH = 127;

    explicit TextReader(std::string_view text) : s_(text) {}

    // The kind of the next value, without consuming it.
    Result<Kind> peek();
    // Only whitespace may follow the document.
    Status finish();

    Result<double> f64(std::string_view expected = "f64");
    Result<std::uint64_t> u64(std::string_view expected = "u64");
    Result<std::int64_t> i64(std::string_view expected = "i64");
    Result<std::uint32_t> u32(std::string_view expected = "u32");
    Result<std::int32_t> i32(std::string_view expected = "i32");
    Result<std::string> string(std::string_view expected = "a string");
    Result<bool> boolean(std::string_view expected = "a boolean");
    Status null(std::string_view expected = "unit");
    // Consumes a null if one is next; tells whether it did.
    Result<bool> take_null();
    Status skip();
    Result<Value> value();
    // The text of the next value, which is read past (for values whose type
    // has alternatives: each is then tried on the text alone).
    Result<std::string_view> raw();

    Status begin_array(std::string_view expected);
    // Whether another element follows (the cursor is then on it); false at
    // ']'. Fails with interrupt::kInterrupted once the caller's interrupt
    // poll says stop.
    Result<bool> has_element();
    // Closes the array; elements left unread are "trailing characters".
    Status end_array();
    Status begin_object(std::string_view expected);
    // The next key (the cursor is then on its value); nullopt at '}'.
    Result<std::optional<std::string>> next_key();
    Status end_object();
    // Keys left in the current object, when the cursor knows it (never for text).
    std::optional<std::size_t> remaining_keys() const { return std::nullopt; }

    // "invalid type: {what is next}, expected {expected}", consuming the value's token.
    std::unexpected<std::string> invalid_type(std::string_view expected);
    // A message at the current position (just behind what was read).
    std::unexpected<std::string> fail(std::string_view message) const;

    static constexpr bool is_text = true;

    // A step of the path to a value: its key in an object, or nothing for an
    // element of an array.
    using PathStep = std::optional<std::string>;
    // Whether the array at a path is left unbuilt (see parse_deferring).
    using DeferFn = bool (*)(std::span<const PathStep> path);

private:
    std::unexpected<std::string> fail_at(std::string_view message, std::size_t pos) const;
    // At the offending byte (the byte under the cursor counts as read).
    std::unexpected<std::string> fail_peek(std::string_view message) const;
    void skip_ws();
    bool at_end() const { return pos_ >= s_.size(); }
    Result<Number> number();
    Status literal(std::string_view word);
    Result<std::string> string_token();
    // Reads the string token under the cursor into *out, or past it when out
    // is null (the checks are the same).
    Status scan_string(std::string* out);
    // next_key, the key read into *key or past (key null); false at '}'.
    Result<bool> key_into(std::string* key);
    Status push();
    // skip() of the array under the cursor; its elements counted into
    // *elements when given.
    Status skip_array(std::uint64_t* elements = nullptr);
    // Reads the next value into `out`, which ends up holding whatever was
    // built when a failure (or an exception) stops the read. With a defer
    // function, `path` is the path to that value.
    Status value_into(Value& out, DeferFn defer = nullptr, std::vector<PathStep>* path = nullptr);

    friend Result<Value> parse_deferring(std::string_view text, DeferFn defer);

    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::array<bool, MAX_DEPTH + 2> first_{};
    interrupt::PollCounter elements_;  // array elements read, for the interrupt poll
};

// ---- the value cursor ----

class ValueReader {
public:
    // The cursor keeps a pointer into `v`, which must outlive it.
    explicit ValueReader(const Value& v) : cur_(&v) {}
    explicit ValueReader(Value&&) = delete;

    Result<Kind> peek();
    Status finish() { return {}; }

    Result<double> f64(std::string_view expected = "f64");
    Result<std::uint64_t> u64(std::string_view expected = "u64");
    Result<std::int64_t> i64(std::string_view expected = "i64");
    Result<std::uint32_t> u32(std::string_view expected = "u32");
    Result<std::int32_t> i32(std::string_view expected = "i32");
    Result<std::string> string(std::string_view expected = "a string");
    Result<bool> boolean(std::string_view expected = "a boolean");
    Status null(std::string_view expected = "unit");
    Result<bool> take_null();
    Status skip();
    Result<Value> value();

    Status begin_array(std::string_view expected);
    Result<bool> has_element();
    // Elements left unread make "invalid length {n}, expected fewer elements in array".
    Status end_array();
    Status begin_object(std::string_view expected);
    Result<std::optional<std::string>> next_key();
    Status end_object();
    std::optional<std::size_t> remaining_keys() const;

    std::unexpected<std::string> invalid_type(std::string_view expected);
    std::unexpected<std::string> fail(std::string_view message) const;
    // The value under the cursor, not consumed (nullptr when there is none).
    const Value* current() const { return cur_; }

    static constexpr bool is_text = false;

private:
    const Value* take();
    template <class I>
    Result<I> integer(std::string_view expected);

    struct Frame {
        const Value* container;
        std::size_t index;
        Value::const_iterator it;
    };
    const Value* cur_;
    std::vector<Frame> stack_;
};

// ---- records ----

// A record's description: its fields in declaration order and how its
// JSON forms read.
struct RecordSpec {
    // Names the record in "invalid type" and "invalid length" messages
    // ("struct GradientSpec", "struct variant MixRule::Bruggeman").
    std::string_view expecting;
    std::span<const std::string_view> fields;
    // Bit i set: field i may be absent (the caller keeps its default).
    std::uint64_t optional = 0;
    // Keys that are not fields are skipped instead of refused.
    bool ignore_unknown = false;
    // An array of the values in declaration order is accepted too; it may stop
    // after the last required value.
    bool sequence_form = true;
};

std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name);

// Reads a record whose value is next: an object (keys in the cursor's order,
// each looked up before its value is read) or, where allowed, an array.
// `field(i, r)` reads the value of field i from the cursor.
template <class R, class F>
Status read_record(R& r, const RecordSpec& spec, F&& field, bool allow_sequence = true) {
    auto kind = r.peek();
    if (!kind) return fail(std::move(kind.error()));
    const std::size_t nf = spec.fields.size();
    if (*kind == Kind::object) {
        ORVENNA_JSON_TRY(r.begin_object(spec.expecting));
        std::uint64_t seen = 0;
        for (;;) {
            auto key = r.next_key();
            if (!key) return fail(std::move(key.error()));
            if (!*key) break;
            const auto idx = find_name(spec.fields, **key);
            if (!idx) {
                if (!spec.ignore_unknown) return r.fail(msg::unknown_field(**key, spec.fields));
                ORVENNA_JSON_TRY(r.skip());
                continue;
            }
            const std::uint64_t bit = std::uint64_t{1} << *idx;
            if (seen & bit) return r.fail(msg::duplicate_field(**key));
            seen |= bit;
            ORVENNA_JSON_TRY(field(*idx, r));
        }
        ORVENNA_JSON_TRY(r.end_object());
        for (std::size_t i = 0; i < nf; ++i) {
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (!(seen & bit) && !(spec.optional & bit)) return r.fail(msg::missing_field(spec.fields[i]));
        }
        return {};
    }
    if (*kind == Kind::array && allow_sequence && spec.sequence_form) {
        std::size_t needed = 0;
        for (std::size_t i = 0; i < nf; ++i)
            if (!(spec.optional & (std::uint64_t{1} << i))) needed = i + 1;
        ORVENNA_JSON_TRY(r.begin_array(spec.expecting));
        std::size_t n = 0;
        for (; n < nf; ++n) {
            auto more = r.has_element();
            if (!more) return fail(std::move(more.error()));
            if (!*more) break;
            ORVENNA_JSON_TRY(field(n, r));
        }
        if (n < needed) return r.fail(msg::invalid_length(n, msg::with_elements(spec.expecting, nf)));
        return r.end_array();
    }
    return r.invalid_type(spec.expecting);
}

// Reads a sequence of numbers (integers or floats) into `out`.
template <class R, class V>
Status read_f64_seq(R& r, V& out, std::string_view expected = "a sequence") {
    ORVENNA_JSON_TRY(r.begin_array(expected));
    out.clear();
    for (;;) {
        auto more = r.has_element();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto x = r.f64();
        if (!x) return fail(std::move(x.error()));
        out.push_back(*x);
    }
    return r.end_array();
}

// An externally tagged type: each alternative is a bare name or a one-key
// object {"Name": payload}.
struct EnumSpec {
    std::span<const std::string_view> variants;
};

// The alternative read_enum found; its payload is read through it.
template <class R>
class Variant {
public:
    Variant(R& r, std::size_t index, bool bare) : r_(r), index_(index), bare_(bare) {}
    std::size_t index() const { return index_; }

    // An alternative without payload: the bare name, or a null payload.
    Status unit() {
        if (bare_) return {};
        return r_.null("unit");
    }

    // An alternative with fields. The value cursor takes only the object form
    // and names the generic "struct variant" when the payload is of another type.
    template <class F>
    Status record(const RecordSpec& spec, F&& field) {
        if (bare_) return r_.fail(msg::invalid_type("unit variant", "struct variant"));
        if constexpr (!R::is_text) {
            auto kind = r_.peek();
            if (!kind) return fail(std::move(kind.error()));
            if (*kind != Kind::object) return r_.invalid_type("struct variant");
        }
        return read_record(r_, spec, std::forward<F>(field), R::is_text);
    }

    // The payload's cursor, for alternatives that hold one value.
    R& payload() { return r_; }
    bool bare() const { return bare_; }

private:
    R& r_;
    std::size_t index_;
    bool bare_;
};

// Reads an externally tagged value: a string naming the alternative, or an
// object with exactly one key naming it. `on_variant(Variant<R>&)` reads the payload.
template <class R, class F>
Status read_enum(R& r, const EnumSpec& spec, F&& on_variant) {
    constexpr std::string_view single = "map with a single key";
    auto kind = r.peek();
    if (!kind) return fail(std::move(kind.error()));
    if (*kind == Kind::string) {
        auto name = r.string();
        if (!name) return fail(std::move(name.error()));
        const auto idx = find_name(spec.variants, *name);
        if (!idx) return r.fail(msg::unknown_variant(*name, spec.variants));
        Variant<R> v(r, *idx, true);
        return on_variant(v);
    }
    if (*kind != Kind::object) return r.invalid_type("string or map");
    ORVENNA_JSON_TRY(r.begin_object(single));
    if (auto left = r.remaining_keys(); left && *left != 1) return r.fail(msg::invalid_value("map", single));
    auto key = r.next_key();
    if (!key) return fail(std::move(key.error()));
    if (!*key) return r.fail(msg::invalid_value("map", single));
    const auto idx = find_name(spec.variants, **key);
    if (!idx) return r.fail(msg::unknown_variant(**key, spec.variants));
    Variant<R> v(r, *idx, false);
    ORVENNA_JSON_TRY(on_variant(v));
    auto more = r.next_key();
    if (!more) return fail(std::move(more.error()));
    if (*more) return r.fail(msg::invalid_value("map", single));
    return r.end_object();
}

// Moves a cursor result into `out`, or passes its error on.
template <class T, class U>
Status store(Result<U>&& x, T& out) {
    if (!x) return fail(std::move(x.error()));
    out = std::move(*x);
    return {};
}

// Reads an array whose value is next, `element(r)` reading each element in order.
template <class R, class F>
Status read_seq(R& r, std::string_view expected, F&& element) {
    ORVENNA_JSON_TRY(r.begin_array(expected));
    for (;;) {
        auto more = r.has_element();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        ORVENNA_JSON_TRY(element(r));
    }
    return r.end_array();
}

// Reads a whole document with `read(reader)`; only whitespace may follow it.
template <class T, class F>
Result<T> from_text(std::string_view text, F&& read) {
    TextReader r(text);
    auto out = read(r);
    if (!out) return out;
    ORVENNA_JSON_TRY(r.finish());
    return out;
}

template <class T, class F>
Result<T> from_value(const Value& v, F&& read) {
    ValueReader r(v);
    return read(r);
}

// Parses JSON text strictly into a Value (a repeated key keeps its last value).
// The document is built in place, so a failed allocation unwinds through no
// detached subtree.
Result<Value> parse(std::string_view text);

// Parses like parse(), except that an array whose path `defer` selects is
// checked but not built: the Value holds only where its text lies (a deferred
// array; no JSON text makes a Value of that type). Large arrays are then read
// an element at a time with for_each_deferred, over the same text.
Result<Value> parse_deferring(std::string_view text, TextReader::DeferFn defer);
bool is_deferred(const Value& v);
// The number of elements of a deferred array, counted as the parse checked it.
std::size_t deferred_length(const Value& deferred);
// Calls f(element) for each element of a deferred array of `text` in order,
// each parsed alone and dropped after f; stops at f's first failure.
Status for_each_deferred(const Value& deferred, std::string_view text,
                         const std::function<Status(const Value&)>& f);

// Empties v from the leaves up, in time linear in its nodes whatever its
// depth. A Value's own destructor first gathers the children of a container
// into a new heap array: out of memory, that allocation would throw from a
// destructor (during unwinding too) and end the process. dismantle allocates
// only the path down to the node it frees, and without memory for it walks
// down from the root instead. Large values are torn down with this. Returns
// the steps taken (moves down or up, children dropped, a container of
// leaves emptied at once; with no path kept, each node passed on the way
// down from the root too).
std::size_t dismantle(Value& v) noexcept;
// dismantle asking the calling thread's poll (core/interrupt.hpp) every few
// thousand steps; whether v was emptied (false: the poll said stop, and v
// is left partly emptied, a whole value still).
bool dismantle_polled(Value& v);
// Whether v is made of no more than `limit` nodes (each element or member
// one, the value itself one), found without visiting more than that.
bool nodes_at_most(const Value& v, std::size_t limit) noexcept;

// Dismantles a Value when the scope ends, whether normally or by an exception.
class Teardown {
public:
    explicit Teardown(Value& v) noexcept : v_(v) {}
    Teardown(const Teardown&) = delete;
    Teardown& operator=(const Teardown&) = delete;
    ~Teardown() { dismantle(v_); }

private:
    Value& v_;
};

}  // namespace orvenna::core::json

namespace orvenna::core {

// A JSON value handed to reclaim is torn down from the leaves; one of a few
// hundred nodes at most is freed on the spot.
template <>
struct ReclaimTraits<json::Value> {
    static void dispose(json::Value& v) noexcept { json::dismantle(v); }
    static bool on_the_spot(const json::Value& v) noexcept { return json::nodes_at_most(v, kReclaimOnTheSpot); }
    static bool hand_over(json::Value&&) noexcept { return false; }
};

}  // namespace orvenna::core
