// Structure-model pieces Python does not reach yet: the issue gate, gradient
// descriptions read from JSON text and values, their checks, the version gate
// on values that are not objects, and the ownership of a layer's gradient.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "structure/enums.hpp"
#include "structure/gradient.hpp"
#include "structure/group.hpp"
#include "structure/layer.hpp"
#include "structure/validation.hpp"
#include "structure/version.hpp"

using namespace orvenna;
namespace json = core::json;
using structure::gradient::GradientSpec;
using structure::layer::Layer;
using structure::validation::ValidationIssue;

namespace {

// The explicit string_view selects the overload that reads JSON text itself. The helpers below
// that parse first go through a json::Value instead, and the two readers do not accept the same
// forms, so each case has to pick its path on purpose.
core::Result<GradientSpec> from_text(const std::string& text) {
    return GradientSpec::deserialize(std::string_view(text));
}

// Reads through the text overload and hands back the refusal. An input that is accepted by mistake
// fails the expectation and yields an empty string, so error() is not called on a success and the
// caller's comparison still runs.
std::string text_error(const std::string& text) {
    auto r = from_text(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

// Same contract as text_error, but the text is parsed to a value first, so the message comes from
// the reader of values.
std::string value_error(std::string_view text) {
    auto r = GradientSpec::deserialize(json::Value::parse(text));
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

// For inputs that must be accepted. After a refusal it returns a default spec, which lets the
// caller's comparison fail normally instead of dereferencing an empty result.
GradientSpec spec_from(std::string_view text) {
    auto r = GradientSpec::deserialize(json::Value::parse(text));
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
    return r ? *r : GradientSpec{};
}

// Members without the enclosing braces, so a test can wrap them and append its own after a comma.
// Mode is left out on purpose; shape and sublayers may be missing too, and are then read as Linear
// and empty.
constexpr const char* BASE = R"("material_a": "A", "material_b": "B", "ema": "Looyenga")";

// Uses the materials and mixing rule of BASE, so a spec read from BASE can be compared whole with
// this one.
GradientSpec fixed_span(double a, double b) {
    GradientSpec g{"A", "B", {materials::mix::Looyenga{}}, structure::gradient::mode::FixedSpan{a, b},
                   structure::gradient::ProfileShape::Linear, std::nullopt};
    return g;
}

// Five doubles in a row, in the order start fraction, rate, reference thickness, lower cap, upper
// cap. A swapped pair still compiles; the dump in TextFormsAndRoundTrip ties each position to its
// key.
GradientSpec rate_capped(double f_start, double rate, double ref, double f_min, double f_max) {
    GradientSpec g{"A", "B", {materials::mix::Looyenga{}},
                   structure::gradient::mode::RateCapped{f_start, rate, ref, f_min, f_max},
                   structure::gradient::ProfileShape::Linear, std::nullopt};
    return g;
}

}  // namespace

TEST(IssueGate, WarningsPassAndBlockingIssuesJoin) {
    using structure::validation::blocking;
    using structure::validation::warning;
    EXPECT_TRUE(ValidationIssue::gate({}, "x"));
    EXPECT_TRUE(ValidationIssue::gate({warning("w1"), warning("w2")}, "x"));
    // The warning between the two blocking issues is neither counted nor quoted, and the blocking
    // ones keep their order.
    const auto r = ValidationIssue::gate({blocking("a"), warning("w"), blocking("b")}, "assemble_stack");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "assemble_stack: 2 blocking issue(s): a; b");
}

TEST(VersionGate, RefusesNonObjectsAndNamesWholeVersions) {
    // An array holding a number is reported like an object without the tag, so callers get one
    // message for both kinds of malformed state.
    EXPECT_EQ(structure::version::check_schema_version(json::Value::parse("[2]"), "Orvenna_Structure").error(),
              "Orvenna_Structure: missing schema_version tag (malformed state).");
    EXPECT_TRUE(structure::version::check_schema_version(json::Value{{"schema_version", 1}}, "Layer"));
    // A version written by code as a signed integer reads like the parsed one.
    EXPECT_TRUE(structure::version::check_schema_version(json::Value{{"schema_version", std::int64_t{2}}}, "G"));
    // A negative number cannot be a version, so it reads as a missing tag rather than as an
    // unsupported version.
    EXPECT_EQ(structure::version::check_schema_version(json::Value{{"schema_version", -1}}, "G").error(),
              "G: missing schema_version tag (malformed state).");
}

TEST(Enums, InvalidDiscriminantTexts) {
    using namespace structure::enums;
    EXPECT_EQ(try_from_i32<RoughnessType>(6).error(), "RoughnessType: invalid discriminant 6 (valid: 0, 1, 2, 3, 4, 5).");
    EXPECT_EQ(try_from_i32<BlockKind>(-1).error(), "BlockKind: invalid discriminant -1 (valid: 0, 1).");
    // 4294967297 is 2^32 + 1. Narrowed to 32 bits before the check it would become 1, a valid
    // LayerType, so the range test has to see the wide value, and the message must print it in
    // full.
    EXPECT_EQ(try_from<LayerType>(4294967297).error(), "LayerType: invalid discriminant 4294967297 (valid: 0, 1, 2).");
    EXPECT_EQ(*try_from_i32<ErrorType>(2), ErrorType::gaussian_uniform);
}

TEST(GradientJson, ReadsMapAndSequenceForms) {
    // The integers 0 and 1 must be taken as floating-point fractions; the equality below also
    // checks the defaults of the two omitted fields.
    const auto g = spec_from(std::string("{") + BASE + R"(, "mode": {"FixedSpan": {"f_start": 0, "f_end": 1}}})");
    EXPECT_EQ(g, fixed_span(0.0, 1.0));
    EXPECT_FALSE(g.sublayers.has_value());
    // An explicit null for sublayers means the same as leaving the key out. Shape has no such
    // allowance, as Refusals shows.
    EXPECT_FALSE(spec_from(std::string("{") + BASE + R"(, "sublayers": null, "mode": {"FixedSpan": {"f_start": 0, )"
                           R"("f_end": 1}}})")
                     .sublayers.has_value());
}

TEST(GradientJson, Refusals) {
    const std::string mode = R"("mode": {"FixedSpan": {"f_start": 0.2, "f_end": 0.8}})";
    // A complete, valid body. Each case that appends to it therefore fails for the appended member
    // and for no other reason.
    const std::string ok = std::string(BASE) + ", " + mode;
    EXPECT_EQ(value_error("{" + ok + R"(, "sublayers": 2.5})"),
              "invalid type: floating point `2.5`, expected u32");
    EXPECT_NE(value_error("{" + ok + R"(, "sublayers": -1})").find("expected u32"), std::string::npos);
    EXPECT_EQ(value_error("{" + ok + R"(, "name": "x"})"),
              "unknown field `name`, expected one of `material_a`, `material_b`, `ema`, `mode`, `shape`, "
              "`sublayers`");
    // Repeated keys are checked on the text path, where both occurrences are still there to be
    // seen. The first 28 characters are exactly the quoted phrase; whatever follows it is left
    // open.
    EXPECT_EQ(text_error("{" + ok + R"(, "material_a": "C"})").substr(0, 28), "duplicate field `material_a`");
    // Three elements stop short of mode, the fourth and last required one. The message names all 6
    // fields even though a sequence of four is enough, as TextFormsAndRoundTrip shows.
    EXPECT_EQ(value_error(R"(["A", "B", "Looyenga"])"),
              "invalid length 3, expected struct GradientSpec with 6 elements");
    EXPECT_EQ(value_error(R"("A")"), "invalid type: string \"A\", expected struct GradientSpec");
    EXPECT_EQ(value_error(std::string("{") + BASE + R"(, "mode": {"FixedSpan": {"f_start": 0.2}}})"),
              "missing field `f_end`");
    EXPECT_EQ(value_error(std::string("{") + BASE + R"(, "mode": "FixedSpan"})"),
              "invalid type: unit variant, expected struct variant");
    // The value reader insists on a map for a variant's fields, while the text reader takes the
    // same [0.2, 0.8] as a sequence.
    EXPECT_EQ(value_error(std::string("{") + BASE + R"(, "mode": {"FixedSpan": [0.2, 0.8]}})"),
              "invalid type: sequence, expected struct variant");
    EXPECT_EQ(value_error(std::string("{") + BASE + R"(, "shape": null, )" + mode + "}"),
              "invalid type: null, expected string or map");
    // The text reader accepts a sequence here but demands all five fields. A search is used
    // because the message may carry more around this phrase.
    EXPECT_NE(text_error(std::string("{") + BASE + R"(, "mode": {"RateCapped": [0.1, 0.2]}})")
                  .find("invalid length 2, expected struct variant GradientMode::RateCapped with 5 elements"),
              std::string::npos);
}

TEST(GradientJson, TextFormsAndRoundTrip) {
    // Shape and sublayers are the trailing fields, so a sequence may end after mode.
    auto seq = from_text(R"(["A", "B", "Looyenga", {"FixedSpan": {"f_start": 0.2, "f_end": 0.8}}])");
    ASSERT_TRUE(seq) << seq.error();
    EXPECT_EQ(*seq, fixed_span(0.2, 0.8));
    // The object naming the variant must hold exactly one key. The extra key beside FixedSpan is
    // what gets refused, since the same text without it is accepted next.
    auto arr = from_text(std::string("{") + BASE +
                                         R"(, "mode": {"FixedSpan": [0.2, 0.8], "note": 1}, "sublayers": 12})");
    EXPECT_FALSE(arr) << "two keys in a tagged value";
    arr = from_text(std::string("{") + BASE + R"(, "mode": {"FixedSpan": [0.2, 0.8]}, "sublayers": 12})");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->sublayers, 12u);
    // An unknown key inside the variant's own fields is skipped, unlike one at the top level of
    // the spec, which is an error.
    auto ignored = from_text(std::string("{") + BASE +
                                             R"(, "mode": {"FixedSpan": {"f_start": 0.2, "f_end": 0.8, "note": "x"}}})");
    ASSERT_TRUE(ignored) << ignored.error();

    auto none = GradientSpec::deserialize_optional("null");
    ASSERT_TRUE(none);
    // Two layers: the read succeeded, and what it read is the absence of a gradient.
    EXPECT_FALSE(none->has_value());

    GradientSpec g = rate_capped(0.1, 0.02, 80.0, 0.05, 0.9);
    g.ema = {materials::mix::Bruggeman{20, 1e-6}};
    const json::Value written = g.serialize();
    // Pins the written form exactly: keys in alphabetical order, the whole number 80 kept as 80.0,
    // and the empty sublayers written as null rather than dropped.
    EXPECT_EQ(written.dump(),
              R"({"ema":{"Bruggeman":{"max_iter":20,"tol":1e-06}},"material_a":"A","material_b":"B",)"
              R"("mode":{"RateCapped":{"f_max":0.9,"f_min":0.05,"f_start":0.1,"rate":0.02,"ref_thickness":80.0}},)"
              R"("shape":"Linear","sublayers":null})");
    EXPECT_EQ(*GradientSpec::deserialize(written), g);
}

TEST(InhModeJson, Forms) {
    using structure::gradient::deserialize_inh_mode;
    EXPECT_EQ(deserialize_inh_mode(json::Value("Fixed"))->index(), 0u);
    // Fixed has no fields, so both the bare name and a null payload select it; a payload of 1 is
    // refused.
    EXPECT_EQ(deserialize_inh_mode(json::Value::parse(R"({"Fixed": null})"))->index(), 0u);
    EXPECT_FALSE(deserialize_inh_mode(json::Value::parse(R"({"Fixed": 1})")));
    // RateCapped is a known variant but needs fields, so its bare name is not enough.
    EXPECT_FALSE(deserialize_inh_mode(json::Value("RateCapped")));
    EXPECT_EQ(deserialize_inh_mode(json::Value("Drift")).error(),
              "unknown variant `Drift`, expected `Fixed` or `RateCapped`");
}

TEST(GradientChecks, FirstFailureWins) {
    const double nan = std::nan("");
    // Some rows are wrong in two ways to fix the order of the checks: a start of 2.0 with a
    // reference thickness of 0 reports the thickness. NaN must count as outside [0, 1], although
    // every ordered comparison with it is false, and a rate of -0.0 counts as zero and prints as
    // 0.
    const std::pair<GradientSpec, const char*> cases[] = {
        {fixed_span(0.3, 0.3),
         "gradient f_start == f_end (0.3): a constant profile - the span is degenerate and merges away; use a plain "
         "layer."},
        {fixed_span(1.5, 0.0), "gradient f_start 1.5 is outside [0, 1]."},
        {fixed_span(0.0, nan), "gradient f_end NaN is outside [0, 1]."},
        {rate_capped(2.0, 0.01, 0.0, 0.0, 1.0), "gradient ref_thickness 0 must be > 0."},
        {rate_capped(0.0, INFINITY, 100.0, 0.0, 1.0), "gradient rate inf is not finite."},
        {rate_capped(0.5, 0.01, 100.0, 0.8, 0.2), "gradient f_min 0.8 > f_max 0.2: the cap window is empty."},
        {rate_capped(0.5, 0.01, 100.0, 0.0, nan), "gradient f_max NaN is outside [0, 1]."},
        {rate_capped(0.5, -0.0, 100.0, 0.0, 1.0),
         "gradient rate 0: a constant profile - the span is degenerate and merges away; use a plain layer."},
    };
    for (const auto& [g, want] : cases) {
        const auto e = g.expansion_error(false);
        ASSERT_TRUE(e.has_value()) << want;
        EXPECT_EQ(*e, want);
    }
    // Negative zero lies inside [0, 1], so it must not be refused by its sign.
    EXPECT_FALSE(fixed_span(-0.0, 1.0).expansion_error(false));
    // The rate is NaN as well, yet the identical materials are reported; with inhomogen set, that
    // clash comes ahead of both.
    GradientSpec same = rate_capped(0.5, nan, 100.0, 0.0, 1.0);
    same.material_b = "A";
    EXPECT_EQ(*same.expansion_error(false),
              "gradient materials are identical ('A'): a gradient of a material with itself is a spec bug; "
              "single-material drift is inhomogen.");
    EXPECT_EQ(same.expansion_error(true)->substr(0, 36), "gradient and inhomogen are both set:");
}

TEST(GradientChecks, IssuesPutTheBlockingOneFirst) {
    GradientSpec g = fixed_span(0.2, 0.8);
    g.sublayers = 256;
    // 256 is the last count inside the range, so it raises nothing, and 257 is the first to be
    // reported.
    EXPECT_TRUE(g.issues().empty());
    g.sublayers = 257;
    ASSERT_EQ(g.issues().size(), 1u);
    EXPECT_EQ(g.issues()[0].message, "gradient sublayers 257 outside [2, 256]; clamped at expansion.");
    // Both faults at once: the flat span blocks, while sublayers of 0 only warns because expansion
    // clamps it. The blocking one must come first.
    GradientSpec bad = fixed_span(0.3, 0.3);
    bad.sublayers = 0;
    const auto issues = bad.issues();
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_TRUE(issues[0].blocking());
    EXPECT_FALSE(issues[1].blocking());
}

TEST(GroupRecord, ErrorParamsEqualityFollowsFloats) {
    using structure::group::ErrorParams;
    ErrorParams a, b;
    // Negative zero equals the default and NaN differs even from itself, so a comparison of raw
    // bytes would fail both checks.
    b.abs_mean_delta_g = -0.0;
    EXPECT_EQ(a, b);
    a.rel_variance = std::nan("");
    EXPECT_NE(a, a);
}

// A vector of layers that grows moves its records (and keeps each gradient
// where it is) only when moving cannot throw.
static_assert(std::is_nothrow_move_constructible_v<Layer>);

TEST(LayerRecord, CopiesOwnTheirGradientAndEqualityComparesIt) {
    Layer a;
    a.material_name = "A";
    a.gradient = fixed_span(0.1, 0.9);
    Layer b = a;
    EXPECT_EQ(a, b);
    // Writing through the copy must leave the source untouched, which a shared gradient would
    // break.
    b.gradient->material_b = "C";
    EXPECT_EQ(a.gradient->material_b, "B");
    EXPECT_NE(a, b);

    Layer plain = a;
    plain.gradient.reset();
    // One side without a gradient is checked in both directions, so that equality never reads
    // through the empty one.
    EXPECT_NE(a, plain);
    EXPECT_NE(plain, a);
    // A separately built gradient with equal values compares equal, so contents count and not
    // addresses.
    plain.gradient = fixed_span(0.1, 0.9);
    EXPECT_EQ(a, plain);
    plain.gradient = fixed_span(0.1, 0.8);
    EXPECT_NE(a, plain);

    std::vector<Layer> stack(3, a);
    const GradientSpec* held = &*stack[0].gradient;
    // Asking for more than the current capacity forces a reallocation. The address taken before it
    // must still hold, so the gradient lives outside the record that moved.
    stack.reserve(stack.capacity() * 4 + 1);
    EXPECT_EQ(&*stack[0].gradient, held);
    EXPECT_EQ(stack[1], a);
    EXPECT_NE(&*stack[1].gradient, &*stack[2].gradient);
}
