// The strict JSON reader (text and value cursors, the record and alternative
// helpers) and the MixRule record read through it.
#include <gtest/gtest.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "materials/mix_rule.hpp"

using namespace orvenna;
namespace json = core::json;
namespace interrupt = core::interrupt;
using materials::MixRule;

namespace {

std::string text_error(std::string_view text) {
    auto r = MixRule::deserialize(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

std::string value_error(std::string_view text) {
    auto r = MixRule::deserialize(json::Value::parse(text));
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

constexpr const char* VARIANTS =
    "expected one of `Bruggeman`, `MaxwellGarnett`, `Looyenga`, `Lichtenecker`, `MoriTanaka`, `PowerLaw`";

}  // namespace

TEST(MixRuleJson, ReadsEveryFormFromTextAndValue) {
    const std::pair<const char*, MixRule> cases[] = {
        {R"("Looyenga")", {materials::mix::Looyenga{}}},
        {R"({"Looyenga": null})", {materials::mix::Looyenga{}}},
        {R"("MaxwellGarnett")", {materials::mix::MaxwellGarnett{}}},
        {R"( "Lichtenecker" )", {materials::mix::Lichtenecker{}}},
        {R"({"Bruggeman": {"tol": 1e-9, "max_iter": 100}})", {materials::mix::Bruggeman{100, 1e-9}}},
        {R"({"MoriTanaka": {"l": 0.25}})", {materials::mix::MoriTanaka{0.25}}},
        {R"({"PowerLaw": {"alpha": 1}})", {materials::mix::PowerLaw{1.0}}},
        {R"({"Bruggeman": {"max_iter": 18446744073709551615, "tol": -2}})",
         {materials::mix::Bruggeman{18446744073709551615ull, -2.0}}},
    };
    for (const auto& [text, want] : cases) {
        auto t = MixRule::deserialize(std::string_view(text));
        ASSERT_TRUE(t.has_value()) << text << ": " << t.error();
        EXPECT_EQ(*t, want) << text;
        auto v = MixRule::deserialize(json::Value::parse(text));
        ASSERT_TRUE(v.has_value()) << text << ": " << v.error();
        EXPECT_EQ(*v, want) << text;
    }
}

TEST(MixRuleJson, ArrayParametersOnlyFromText) {
    auto t = MixRule::deserialize(std::string_view(R"({"MoriTanaka": [0.25]})"));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, MixRule{materials::mix::MoriTanaka{0.25}});
    auto b = MixRule::deserialize(std::string_view(R"({"Bruggeman": [100, 1e-9]})"));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, (MixRule{materials::mix::Bruggeman{100, 1e-9}}));
    EXPECT_EQ(value_error(R"({"MoriTanaka": [0.25]})"), "invalid type: sequence, expected struct variant");
}

TEST(MixRuleJson, TextErrors) {
    const std::pair<const char*, std::string> cases[] = {
        {R"("looyenga")", std::string("unknown variant `looyenga`, ") + VARIANTS + " at line 1 column 10"},
        {R"("Bruggeman")", "invalid type: unit variant, expected struct variant at line 1 column 11"},
        {R"({"Bruggeman": {"max_iter": 100}})", "missing field `tol` at line 1 column 31"},
        {R"({"Bruggeman": {}})", "missing field `max_iter` at line 1 column 16"},
        {R"({"Bruggeman": {"max_iter": 100.0, "tol": 1e-9}})",
         "invalid type: floating point `100`, expected u64 at line 1 column 32"},
        {R"({"Bruggeman": {"max_iter": -1, "tol": 1e-9}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 29"},
        {R"({"Bruggeman": {"tol": 1, "tol": 2}})", "duplicate field `tol` at line 1 column 31"},
        {R"({"Bruggeman": {"max_iter": 1, "tol": 1, "x": 2}})",
         "unknown field `x`, expected `max_iter` or `tol` at line 1 column 44"},
        {R"({"MoriTanaka": {"alpha": 1}})", "unknown field `alpha`, expected `l` at line 1 column 24"},
        {R"({"Bruggeman": 5})",
         "invalid type: integer `5`, expected struct variant MixRule::Bruggeman at line 1 column 15"},
        {R"({"PowerLaw": "x"})",
         "invalid type: string \"x\", expected struct variant MixRule::PowerLaw at line 1 column 16"},
        {R"({"Bruggeman": [100]})",
         "invalid length 1, expected struct variant MixRule::Bruggeman with 2 elements at line 1 column 18"},
        {R"({"MoriTanaka": []})",
         "invalid length 0, expected struct variant MixRule::MoriTanaka with 1 element at line 1 column 16"},
        {R"({"PowerLaw": [1, 2]})", "trailing characters at line 1 column 18"},
        {R"({"Looyenga": 0})", "invalid type: integer `0`, expected unit at line 1 column 14"},
        {R"({"Looyenga": null, "Lichtenecker": null})",
         "invalid value: map, expected map with a single key at line 1 column 34"},
        {R"({})", "invalid value: map, expected map with a single key at line 1 column 1"},
        {"5", "invalid type: integer `5`, expected string or map at line 1 column 1"},
        {"\"Looyenga\" x", "trailing characters at line 1 column 12"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n  \"Bruggeman\": {\n    \"max_iter\": 1,\n    \"tol\": trux\n  }\n}",
         "expected ident at line 4 column 15"},
        {R"({"PowerLaw": {"alpha": NaN}})", "expected value at line 1 column 24"},
        {R"({"PowerLaw": {"alpha": -Infinity}})", "invalid number at line 1 column 25"},
        {R"({"PowerLaw": {"alpha": 1e400}})", "number out of range at line 1 column 28"},
        {R"({"PowerLaw": {"alpha": 01}})", "invalid number at line 1 column 25"},
        {R"({"PowerLaw": {"alpha": 1,}})", "trailing comma at line 1 column 26"},
        {R"({"PowerLaw": {"alpha" 1}})", "expected `:` at line 1 column 23"},
        {R"({"PowerLaw": {alpha: 1}})", "key must be a string at line 1 column 15"},
        {R"({"PowerLaw": {"alpha": 1)", "EOF while parsing an object at line 1 column 24"},
        {"\"Looy\tenga\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
        {R"("Looy\qenga")", "invalid escape at line 1 column 7"},
        {R"("Looy\udc00")", "lone leading surrogate in hex escape at line 1 column 11"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(text_error(text), want) << text;
}

TEST(MixRuleJson, ValueErrors) {
    const std::pair<const char*, std::string> cases[] = {
        {R"("looyenga")", std::string("unknown variant `looyenga`, ") + VARIANTS},
        {R"("Bruggeman")", "invalid type: unit variant, expected struct variant"},
        {R"({"Bruggeman": {"max_iter": 100}})", "missing field `tol`"},
        {R"({"Bruggeman": {}})", "missing field `max_iter`"},
        {R"({"Bruggeman": {"max_iter": 100.0, "tol": 1e-9}})", "invalid type: floating point `100`, expected u64"},
        {R"({"Bruggeman": {"max_iter": -1, "tol": 1e-9}})", "invalid value: integer `-1`, expected u64"},
        // Keys are visited in sorted order: "a" comes before "max_iter".
        {R"({"Bruggeman": {"max_iter": 1, "tol": 1, "a": 2}})", "unknown field `a`, expected `max_iter` or `tol`"},
        {R"({"Bruggeman": 5})", "invalid type: integer `5`, expected struct variant"},
        {R"({"Bruggeman": null})", "invalid type: null, expected struct variant"},
        {R"({"Looyenga": 0})", "invalid type: integer `0`, expected unit"},
        {R"({"Looyenga": null, "Lichtenecker": null})", "invalid value: map, expected map with a single key"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"([1])", "invalid type: sequence, expected string or map"},
        {R"(true)", "invalid type: boolean `true`, expected string or map"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(value_error(text), want) << text;
}

TEST(MixRuleJson, WrittenFormReadsBack) {
    const MixRule rules[] = {{materials::mix::Bruggeman{100, 1e-9}}, {materials::mix::MaxwellGarnett{}},
                             {materials::mix::Looyenga{}},           {materials::mix::Lichtenecker{}},
                             {materials::mix::MoriTanaka{0.25}},      {materials::mix::PowerLaw{-0.5}}};
    for (const auto& rule : rules) {
        const json::Value v = rule.serialize();
        auto from_value = MixRule::deserialize(v);
        ASSERT_TRUE(from_value.has_value()) << v.dump();
        EXPECT_EQ(*from_value, rule);
        auto from_text = MixRule::deserialize(std::string_view(v.dump()));
        ASSERT_TRUE(from_text.has_value()) << v.dump();
        EXPECT_EQ(*from_text, rule);
    }
    EXPECT_EQ(MixRule{materials::mix::Looyenga{}}.serialize().dump(), R"("Looyenga")");
    // A non-finite parameter is written as null, which the readers refuse.
    const json::Value nan_rule = MixRule{materials::mix::PowerLaw{std::nan("")}}.serialize();
    EXPECT_EQ(nan_rule.dump(), R"({"PowerLaw":{"alpha":null}})");
    EXPECT_FALSE(MixRule::deserialize(json::Value::parse(nan_rule.dump())).has_value());
    EXPECT_FALSE(MixRule::deserialize(std::string_view(nan_rule.dump())).has_value());
}

// ---- the reader itself, through a small record with optional fields ----

namespace {

struct Sample {
    std::string name;
    std::uint32_t count = 7;
    double weight = 1.0;
};

constexpr std::array<std::string_view, 3> SAMPLE_FIELDS = {"name", "count", "weight"};
constexpr json::RecordSpec SAMPLE{"struct Sample", SAMPLE_FIELDS, 0b110};

template <class R>
core::Status read_sample(R& r, Sample& s) {
    return json::read_record(r, SAMPLE, [&](std::size_t i, R& in) -> core::Status {
        if (i == 0) {
            auto v = in.string();
            if (!v) return core::fail(v.error());
            s.name = *v;
        } else if (i == 1) {
            auto v = in.u32();
            if (!v) return core::fail(v.error());
            s.count = *v;
        } else {
            auto v = in.f64();
            if (!v) return core::fail(v.error());
            s.weight = *v;
        }
        return {};
    });
}

core::Result<Sample> sample_text(std::string_view text) {
    return json::from_text<Sample>(text, [](json::TextReader& r) -> core::Result<Sample> {
        Sample s;
        ORVENNA_JSON_TRY(read_sample(r, s));
        return s;
    });
}

}  // namespace

TEST(JsonReader, RecordFormsAndDefaults) {
    auto a = sample_text(R"(["x"])");
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->name, "x");
    EXPECT_EQ(a->count, 7u);
    auto b = sample_text(R"({"weight": 2, "name": "y\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(b->name, "y\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(b->weight, 2.0);
    EXPECT_EQ(sample_text("[]").error(), "invalid length 0, expected struct Sample with 3 elements at line 1 column 1");
    EXPECT_EQ(sample_text(R"(["x", 1, 2, 3])").error(), "trailing characters at line 1 column 13");
    EXPECT_EQ(sample_text(R"(["x", 1, 2,])").error(), "trailing comma at line 1 column 12");
    EXPECT_EQ(sample_text(R"({"count": 1})").error(), "missing field `name` at line 1 column 12");
    EXPECT_EQ(sample_text(R"({"name": "x", "count": 4294967296})").error(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 33");
    EXPECT_EQ(sample_text(R"({"name": "x", "count": 1.5e0})").error(),
              "invalid type: floating point `1.5`, expected u32 at line 1 column 28");
    EXPECT_EQ(sample_text(R"({"name": null})").error(), "invalid type: null, expected a string at line 1 column 13");
    EXPECT_EQ(sample_text("null").error(), "invalid type: null, expected struct Sample at line 1 column 4");
    EXPECT_EQ(sample_text(R"({"name": "x", "other": 1})").error(),
              "unknown field `other`, expected one of `name`, `count`, `weight` at line 1 column 22");

    const json::Value long_array = json::Value::parse(R"(["x", 1, 2, 3])");
    json::ValueReader vr(long_array);
    Sample s;
    auto st = read_sample(vr, s);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "invalid length 4, expected fewer elements in array");
}

TEST(JsonReader, NestingLimit) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(json::parse(ok).has_value());
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    auto r = json::parse(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, RefusesInvalidUtf8WhereItStands) {
    // Text -> the error; the column counts bytes up to the offending one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},               // never a UTF-8 byte
        {"\"a\x80\"", "invalid unicode code point at line 1 column 3"},              // lone continuation
        {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},          // overlong NUL
        {"\"\xe0\x80\xaf\"", "invalid unicode code point at line 1 column 3"},      // overlong '/'
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},      // surrogate U+D800
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},  // above U+10FFFF
        {"\"\xf5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 4"},          // cut short
        {"\"\xe2\x82", "invalid unicode code point at line 1 column 3"},            // text ends inside
        {"{\"k\xff\": 1}", "invalid unicode code point at line 1 column 4"},           // in a key
        {"[1,\n \"\xff\"]", "invalid unicode code point at line 2 column 3"},
    };
    for (const auto& [text, want] : cases) {
        auto r = json::parse(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), want) << text;
    }
    // Well-formed sequences at the edges of each form read and write back.
    const std::string ok = "[\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"]";
    auto v = json::parse(ok);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->dump(), ok);
}

TEST(JsonReader, IntegersAndFloatsByTheirText) {
    auto v = json::parse(R"([1, -1, 1.0, 1e2, 18446744073709551616, -9223372036854775808, -0])");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
    EXPECT_TRUE((*v)[2].is_number_float());
    EXPECT_TRUE((*v)[3].is_number_float());
    EXPECT_TRUE((*v)[4].is_number_float());
    EXPECT_EQ((*v)[5].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE((*v)[6].is_number_float() && std::signbit((*v)[6].get<double>()));
    EXPECT_EQ(json::parse("[1,\n 2 x").error(), "expected `,` or `]` at line 2 column 4");
    EXPECT_EQ(json::parse("[1, 2").error(), "EOF while parsing a list at line 1 column 5");
    EXPECT_EQ(json::parse("\"abc").error(), "EOF while parsing a string at line 1 column 4");
}

TEST(JsonReader, SignedNonNegativeValuesReadAsUnsigned) {
    // Values built in code (not parsed) hold small ints as signed integers.
    json::Value v = {{"Bruggeman", {{"max_iter", std::int64_t{100}}, {"tol", 1e-9}}}};
    ASSERT_TRUE(v["Bruggeman"]["max_iter"].is_number_integer() && !v["Bruggeman"]["max_iter"].is_number_unsigned());
    auto r = MixRule::deserialize(v);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (MixRule{materials::mix::Bruggeman{100, 1e-9}}));
    v["Bruggeman"]["max_iter"] = std::int64_t{-3};
    EXPECT_EQ(MixRule::deserialize(v).error(), "invalid value: integer `-3`, expected u64");
}

// Documents are built in place: the result is the tree nlohmann's own parser
// makes of the same text (a repeated key keeping its last value).
TEST(ParseInPlace, BuildsTheTreeOfTheReferenceParser) {
    const std::string text = R"({"b": [1, -2, 2.5, "x", null, true, {"k": [[], {}]}], "a": {"d": 1, "d": {"e": [3]}},
                                 "c": [[[[0]]]], "n": -0.0, "u": 18446744073709551615})";
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, json::Value::parse(text));
    EXPECT_EQ((*parsed)["a"]["d"], json::Value::parse(R"({"e": [3]})"));
    EXPECT_EQ(json::parse("[1, 2").error(), "EOF while parsing a list at line 1 column 5");
}

TEST(Dismantle, EmptiesEveryContainerFromTheLeavesUp) {
    json::Value v = json::Value::parse(R"({"a": [1, [2, [3, {"b": [4, {}]}]], []], "c": {"d": "e"}, "f": 5})");
    json::dismantle(v);
    EXPECT_TRUE(v.is_object());
    EXPECT_TRUE(v.empty());
    json::Value deep = json::Value::array();
    json::Value* at = &deep;
    for (int i = 0; i < 10000; ++i) {  // deeper than a recursive teardown could go safely
        at->push_back(json::Value::array());
        at = &at->back();
    }
    json::dismantle(deep);
    EXPECT_TRUE(deep.empty());
    json::Value scalar = 3.5;
    json::dismantle(scalar);
    EXPECT_EQ(scalar, 3.5);
    {
        json::Value held = json::Value::parse("[[1], {\"x\": [2]}]");
        json::Teardown teardown(held);
    }
}

// Dismantling keeps its path down, so it takes at most two steps per node
// whatever the depth (moved down to once, dropped once; dismantle counts its
// moves down and up and the children it drops). A
// chain 2,000 lists deep, then one 200,000 deep (which a walk from the root
// for every leaf would take 2e6 and 2e10 steps to free), and a thousand
// chains 800 deep are torn down in one pass each, and the values end empty.
// The polled teardown asks the call's poll every few thousand steps: a
// million records ask it some hundreds of times, and a stop leaves a whole
// value, the records not yet reached still in it, which the plain teardown
// then empties. Without a poll it runs to the end.
namespace polled {
int polls = 0;
int stop_at = 0;
bool poll() { return ++polls == stop_at; }
}  // namespace polled

TEST(Dismantle, PolledTeardownAsksThePollAndStopsWhole) {
    auto records = [] {
        json::Value v = json::Value::array();
        for (int i = 0; i < 1000000; ++i) v.push_back(json::Value::object({{"structure", i % 2 ? "b" : "a"}}));
        return v;
    };
    json::Value all = records();
    EXPECT_TRUE(json::dismantle_polled(all));  // no poll installed
    EXPECT_TRUE(all.empty());
    {
        polled::polls = 0;
        polled::stop_at = -1;
        interrupt::ScopedPoll guard(&polled::poll);
        json::Value v = records();
        EXPECT_TRUE(json::dismantle_polled(v));
        EXPECT_TRUE(v.empty());
        // Two steps a record (emptied, dropped): one poll per 4,096 steps.
        EXPECT_GE(polled::polls, 2000000 / int(interrupt::kVisitsPerPoll) - 1);
        EXPECT_LE(polled::polls, 2000000 / int(interrupt::kVisitsPerPoll) + 1);
    }
    {
        polled::polls = 0;
        polled::stop_at = 100;
        interrupt::ScopedPoll guard(&polled::poll);
        json::Value v = records();
        EXPECT_FALSE(json::dismantle_polled(v));
        EXPECT_EQ(polled::polls, 100);
        ASSERT_TRUE(v.is_array());
        EXPECT_GT(v.size(), 500000u);
        EXPECT_LT(v.size(), 1000000u);
        EXPECT_EQ(v[0], json::Value::object({{"structure", "a"}}));
        json::dismantle(v);
        EXPECT_TRUE(v.empty());
    }
}

#ifdef __GLIBC__
// glibc leaves freed small blocks unmerged until a large request or the free
// of a large block merges all of them at once (a million records' teardown
// ended in one free() of some 50 ms, unpolled). The polled teardown has them
// merged as it goes: at each poll, no more are waiting than a few thousand
// steps freed (a teardown that left them all gathers three million).
namespace unmerged {
std::size_t most = 0;
bool poll() {
    most = std::max(most, mallinfo2().smblks);
    return false;
}
}  // namespace unmerged

TEST(Dismantle, PolledTeardownLeavesNoMillionFreedBlocksToMergeAtOnce) {
    json::Value v = json::Value::array();
    for (int i = 0; i < 1000000; ++i) v.push_back(json::Value::object({{"structure", i % 2 ? "b" : "a"}}));
    unmerged::most = 0;
    {
        interrupt::ScopedPoll guard(&unmerged::poll);
        EXPECT_TRUE(json::dismantle_polled(v));
    }
    EXPECT_LE(unmerged::most, 4 * interrupt::kVisitsPerPoll);
}
#endif

TEST(Dismantle, DeepChainsCostTheirNodesNotTheirDepthSquared) {
    for (const int depth : {2000, 200000}) {  // the short chain first tells a walk from the root at once
        SCOPED_TRACE(depth);
        json::Value deep = json::Value::array();
        json::Value* end = &deep;
        for (int i = 0; i < depth; ++i) {  // each list holds a number and the next list
            end->push_back(json::Value::array({1.0}));
            end = &end->back();
        }
        const std::size_t nodes = 2 * static_cast<std::size_t>(depth) + 1;
        ASSERT_LE(json::dismantle(deep), 2 * nodes);
        EXPECT_TRUE(deep.is_array() && deep.empty());
    }
    json::Value many = json::Value::object();
    for (int c = 0; c < 1000; ++c) {
        json::Value* tip = &many["c" + std::to_string(c)];
        for (int i = 0; i < 800; ++i) {
            *tip = json::Value::array({json::Value::object({{"x", i}})});
            tip = &(*tip)[0]["x"];
        }
    }
    const std::size_t nodes = 1 + 1000 * (2 * 800 + 1);  // the object, each chain's lists, objects and number
    ASSERT_LE(json::dismantle(many), 2 * nodes);
    EXPECT_TRUE(many.is_object() && many.empty());
    json::Value scalar = "x";
    EXPECT_EQ(json::dismantle(scalar), 0u);
    EXPECT_EQ(scalar, "x");
}

// Whether a value has at most so many nodes, each element or member one.
TEST(Dismantle, NodesAtMostCountsEveryNode) {
    struct Case {
        const char* text;
        std::size_t limit;
        bool at_most;
    };
    for (const Case& c : {Case{"1", 1, true}, Case{"1", 0, false}, Case{"[]", 1, true}, Case{"[1, 2]", 3, true},
                          Case{"[1, 2]", 2, false}, Case{R"({"a": [1, {"b": 2}]})", 5, true},
                          Case{R"({"a": [1, {"b": 2}]})", 4, false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::nodes_at_most(json::Value::parse(c.text), c.limit), c.at_most);
    }
}
