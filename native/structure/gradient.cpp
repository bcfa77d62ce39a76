/*
 * Converts the description of a two-material gradient, and the mode of a layer's inhomogeneity, to
 * and from JSON, and judges whether a gradient can be expanded. The reading helpers are templates
 * over the reader, so JSON text and an already parsed value go through the same field tables and
 * slots. Reading here only places values into the structs; ranges and contradictions are judged
 * separately by expansion_error, which issues wraps for validation. The serializers write the same
 * case names and field names that the readers look up, so both sides have to change together.
 */
#include "structure/gradient.hpp"

#include <array>
#include <cmath>

#include "core/format.hpp"
#include "core/json.hpp"
#include "structure/messages.hpp"

namespace orvenna::structure::gradient {

namespace json = core::json;
using json::finite_or_null;
using core::Status;
using json::Value;

namespace {

// Reads each field of a record of float64 fields into `slots`, in order.
template <class R, std::size_t N>
Status read_f64_fields(R& in, std::size_t i, const std::array<double*, N>& slots) {
    // The index is the field's place in the record's name table, so names and slots are parallel
    // lists: with FIXED_SPAN_FIELDS, index 1 is "f_end" and lands in &m.f_end. All slots are
    // doubles, so reordering one list alone would compile and swap values silently.
    return json::store(in.f64(), *slots[i]);
}

// The order is fixed by read_mode, which takes index 0 as FixedSpan and anything else as
// RateCapped; a further name needs its own branch there.
constexpr std::array<std::string_view, 2> MODE_NAMES = {"FixedSpan", "RateCapped"};
constexpr std::array<std::string_view, 2> FIXED_SPAN_FIELDS = {"f_start", "f_end"};
constexpr std::array<std::string_view, 5> RATE_CAPPED_FIELDS = {"f_start", "rate", "ref_thickness", "f_min",
                                                                "f_max"};
// Keys inside a case object that are not its fields are ignored.
constexpr json::RecordSpec FIXED_SPAN{"struct variant GradientMode::FixedSpan", FIXED_SPAN_FIELDS, 0, true};
constexpr json::RecordSpec RATE_CAPPED{"struct variant GradientMode::RateCapped", RATE_CAPPED_FIELDS, 0, true};

template <class R>
Status read_mode(R& r, GradientMode& out) {
    return json::read_enum(r, json::EnumSpec{MODE_NAMES}, [&](json::Variant<R>& v) -> Status {
        if (v.index() == 0) {
            // The case is filled in a local and assigned to out only after the whole record was
            // read, so a failed read leaves out's earlier value in place.
            mode::FixedSpan m;
            const std::array<double*, 2> slots = {&m.f_start, &m.f_end};
            ORVENNA_JSON_TRY(v.record(FIXED_SPAN, [&](std::size_t i, R& in) { return read_f64_fields(in, i, slots); }));
            out = m;
        } else {
            mode::RateCapped m;
            const std::array<double*, 5> slots = {&m.f_start, &m.rate, &m.ref_thickness, &m.f_min, &m.f_max};
            ORVENNA_JSON_TRY(
                v.record(RATE_CAPPED, [&](std::size_t i, R& in) { return read_f64_fields(in, i, slots); }));
            out = m;
        }
        return {};
    });
}

constexpr std::array<std::string_view, 1> SHAPE_NAMES = {"Linear"};

template <class R>
Status read_shape(R& r, ProfileShape& out) {
    return json::read_enum(r, json::EnumSpec{SHAPE_NAMES}, [&](json::Variant<R>& v) -> Status {
        // With a single name in the table the index needs no look. The value is set before the
        // status of unit() is known, so callers must go by the status and not by out.
        out = ProfileShape::Linear;
        return v.unit();
    });
}

constexpr std::array<std::string_view, 2> INH_NAMES = {"Fixed", "RateCapped"};
constexpr std::array<std::string_view, 3> INH_RATE_FIELDS = {"rate", "ref_thickness", "cap"};
constexpr json::RecordSpec INH_RATE_CAPPED{"struct variant InhMode::RateCapped", INH_RATE_FIELDS, 0, true};

template <class R>
Status read_inh_mode(R& r, InhMode& out) {
    return json::read_enum(r, json::EnumSpec{INH_NAMES}, [&](json::Variant<R>& v) -> Status {
        // Fixed carries no fields and is read as a bare case, while RateCapped is read as a record
        // of three numbers.
        if (v.index() == 0) {
            out = inh::Fixed{};
            return v.unit();
        }
        inh::RateCapped m;
        const std::array<double*, 3> slots = {&m.rate, &m.ref_thickness, &m.cap};
        ORVENNA_JSON_TRY(
            v.record(INH_RATE_CAPPED, [&](std::size_t i, R& in) { return read_f64_fields(in, i, slots); }));
        out = m;
        return {};
    });
}

// The positions here are the case labels in read_spec, where the last one, sublayers, is handled
// by the default branch.
constexpr std::array<std::string_view, 6> SPEC_FIELDS = {"material_a", "material_b", "ema",
                                                         "mode",       "shape",      "sublayers"};
constexpr json::RecordSpec SPEC{"struct GradientSpec", SPEC_FIELDS, 0b110000};

template <class R>
Status read_spec(R& r, GradientSpec& out) {
    return json::read_record(r, SPEC, [&](std::size_t i, R& in) -> Status {
        switch (i) {
            case 0:
            case 1: {
                return json::store(in.string(), (i == 0 ? out.material_a : out.material_b));
            }
            case 2: return materials::MixRule::read(in, out.ema);
            case 3: return read_mode(in, out.mode);
            case 4: return read_shape(in, out.shape);
            default: {
                // Three outcomes are told apart: a read error, a null that clears the count, and
                // no null, after which the number itself is still to be read.
                auto null = in.take_null();
                if (!null) return core::fail(std::move(null.error()));
                if (*null) {
                    out.sublayers.reset();
                    return {};
                }
                return json::store(in.u32(), out.sublayers);
            }
        }
    });
}

// Outside [0, 1], NaN included; -0 is inside.
bool outside_unit(double x) { return !(x >= 0.0 && x <= 1.0); }

}  // namespace

template <class R>
core::Status GradientSpec::read(R& r, GradientSpec& out) {
    return read_spec(r, out);
}
// The template's body lives in this source file, so other files can link only against the readers
// instantiated here; a new reader type needs its own line.
template core::Status GradientSpec::read(json::TextReader&, GradientSpec&);
template core::Status GradientSpec::read(json::ValueReader&, GradientSpec&);

core::Result<GradientSpec> GradientSpec::deserialize(const Value& v) {
    return json::from_value<GradientSpec>(v, [](json::ValueReader& r) -> core::Result<GradientSpec> {
        GradientSpec out;
        ORVENNA_JSON_TRY(read_spec(r, out));
        return out;
    });
}

core::Result<GradientSpec> GradientSpec::deserialize(std::string_view text) {
    return json::from_text<GradientSpec>(text, [](json::TextReader& r) -> core::Result<GradientSpec> {
        GradientSpec out;
        ORVENNA_JSON_TRY(read_spec(r, out));
        return out;
    });
}

core::Result<std::optional<GradientSpec>> GradientSpec::deserialize_optional(std::string_view text) {
    using Out = std::optional<GradientSpec>;
    return json::from_text<Out>(text, [](json::TextReader& r) -> core::Result<Out> {
        auto null = r.take_null();
        if (!null) return core::fail(std::move(null.error()));
        // A JSON null is a success holding an empty optional, distinct from a failed read.
        if (*null) return Out{};
        GradientSpec out;
        ORVENNA_JSON_TRY(read_spec(r, out));
        return Out{std::move(out)};
    });
}

// JSON has no NaN or infinity, so such a field is written as null.
Value serialize_mode(const GradientMode& m) {
    if (const auto* f = std::get_if<mode::FixedSpan>(&m))
        return Value{{"FixedSpan", Value{{"f_start", finite_or_null(f->f_start)}, {"f_end", finite_or_null(f->f_end)}}}};
    const auto& r = std::get<mode::RateCapped>(m);
    return Value{{"RateCapped", Value{{"f_start", finite_or_null(r.f_start)},
                                      {"rate", finite_or_null(r.rate)},
                                      {"ref_thickness", finite_or_null(r.ref_thickness)},
                                      {"f_min", finite_or_null(r.f_min)},
                                      {"f_max", finite_or_null(r.f_max)}}}};
}

Value GradientSpec::serialize() const {
    Value out = Value::object();
    out["material_a"] = material_a;
    out["material_b"] = material_b;
    out["ema"] = ema.serialize();
    out["mode"] = serialize_mode(mode);
    out["shape"] = "Linear";
    // An unset count is written as an explicit null, which read_spec turns back into an unset one.
    out["sublayers"] = sublayers ? Value(static_cast<std::uint64_t>(*sublayers)) : Value(nullptr);
    return out;
}

core::Result<InhMode> deserialize_inh_mode(const Value& v) {
    return json::from_value<InhMode>(v, [](json::ValueReader& r) -> core::Result<InhMode> {
        InhMode out;
        ORVENNA_JSON_TRY(read_inh_mode(r, out));
        return out;
    });
}

Value serialize_inh_mode(const InhMode& m) {
    if (std::holds_alternative<inh::Fixed>(m)) return Value("Fixed");
    const auto& r = std::get<inh::RateCapped>(m);
    return Value{
        {"RateCapped",
         Value{{"rate", finite_or_null(r.rate)}, {"ref_thickness", finite_or_null(r.ref_thickness)}, {"cap", finite_or_null(r.cap)}}}};
}

// Only the rate-capped mode depends on thickness; without a mode, or with Fixed, inh_delta is
// returned unchanged. With rate 0.1, ref_thickness 100 and cap 0.2, a thickness of 50 gives 0.05,
// while 300 gives 0.3 and is cut to 0.2. The cap bounds from above only, and fmin returns the
// other operand when one is NaN.
double effective_inh_delta(const std::optional<InhMode>& mode, double inh_delta, double thickness) {
    if (mode)
        if (const auto* r = std::get_if<inh::RateCapped>(&*mode))
            return std::fmin(thickness * r->rate / r->ref_thickness, r->cap);
    return inh_delta;
}

// Returns the first problem found, or nothing, so the order of the tests decides which message a
// spec with several faults gets.
std::optional<std::string> GradientSpec::expansion_error(bool inhomogen) const {
    using core::fmt::format;
    if (inhomogen) return std::string(msg::GRADIENT_AND_INHOMOGEN);
    if (material_a == material_b) return format(msg::GRADIENT_SAME_MATERIALS, material_a);
    if (const auto* r = std::get_if<mode::RateCapped>(&mode)) {
        if (!std::isfinite(r->rate)) return format(msg::GRADIENT_RATE_NON_FINITE, r->rate);
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!(r->ref_thickness > 0.0)) return format(msg::GRADIENT_REF_THICKNESS, r->ref_thickness);
        if (outside_unit(r->f_start)) return format(msg::GRADIENT_F_START_RANGE, r->f_start);
        if (outside_unit(r->f_min)) return format(msg::GRADIENT_FIELD_RANGE, "f_min", r->f_min);
        if (outside_unit(r->f_max)) return format(msg::GRADIENT_FIELD_RANGE, "f_max", r->f_max);
        // Both bounds have passed the unit test by now, so neither is NaN and the comparison can
        // be relied on.
        if (r->f_min > r->f_max) return format(msg::GRADIENT_EMPTY_WINDOW, r->f_min, r->f_max);
        if (r->rate == 0.0) return std::string(msg::GRADIENT_RATE_ZERO);
        return std::nullopt;
    }
    const auto& f = std::get<mode::FixedSpan>(mode);
    if (outside_unit(f.f_start)) return format(msg::GRADIENT_FIELD_RANGE, "f_start", f.f_start);
    if (outside_unit(f.f_end)) return format(msg::GRADIENT_FIELD_RANGE, "f_end", f.f_end);
    // Only exactly equal ends are refused; a falling span such as 0.8 to 0.2 passes.
    if (f.f_start == f.f_end) return format(msg::GRADIENT_DEGENERATE_SPAN, f.f_start);
    return std::nullopt;
}

validation::Issues GradientSpec::issues() const {
    validation::Issues out;
    // The spec does not know its layer, so false is passed and the clash with an inhomogeneous
    // layer is not reported from here.
    if (auto e = expansion_error(false)) out.push_back(validation::blocking(std::move(*e)));
    // An odd count only warns and is tested even when a blocking issue was found: 2 and 256 pass,
    // 1 and 300 warn, and an unset count is skipped.
    if (sublayers && (*sublayers < 2 || *sublayers > 256))
        out.push_back(validation::warning(core::fmt::format(msg::GRADIENT_SUBLAYERS, *sublayers)));
    return out;
}

}  // namespace orvenna::structure::gradient
