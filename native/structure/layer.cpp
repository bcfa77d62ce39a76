/*
 * Checks a layer's properties, computes how many rows its drift needs, and moves layers to and
 * from JSON state. Loading and property edits verify only the form of each value, so a layer with
 * a negative thickness can exist until property_issues reports it. The row count and the
 * zero-drift warning use the same thickness rule and the same effective drift strength, and must
 * be changed together. State loading requires every basic field, while the gradient and the drift
 * mode may be absent or null.
 */
#include "structure/layer.hpp"

#include <cmath>
#include <limits>

#include "core/format.hpp"
#include "core/json.hpp"
#include "structure/messages.hpp"
#include "structure/version.hpp"

namespace orvenna::structure::layer {

using core::fmt::format;
using core::json::Value;
using core::json::finite_or_null;
using validation::blocking;
using validation::warning;

namespace {

// The non-finite and negative checks of a length: exclusive, so -0 passes.
void check_length(validation::Issues& out, double x, const char* non_finite, const char* negative) {
    // Finiteness is tested first because NaN compares false with everything and would slip past
    // the sign test. A value yields at most one issue.
    if (!std::isfinite(x))
        out.push_back(blocking(format(non_finite, x)));
    else if (x < 0.0)
        out.push_back(blocking(format(negative, x)));
}

// Truncated toward zero into an unsigned 32-bit count, saturating; NaN gives 0.
std::uint32_t saturating_u32(double x) {
    // The bounds are tested before the cast because converting an out-of-range double to an
    // unsigned integer is undefined behaviour. NaN fails both comparisons and reaches the final
    // return.
    if (x >= 4294967295.0) return 4294967295u;
    if (x > 0.0) return static_cast<std::uint32_t>(x);
    return 0;
}

}  // namespace

// Findings are gathered unlabelled and in a fixed order, and the label is put on all of them in
// one pass at the end. An early return would hand back messages without it.
validation::Issues Layer::property_issues(std::string_view label) const {
    validation::Issues out;
    check_length(out, thickness, msg::THICKNESS_NON_FINITE, msg::THICKNESS_NEGATIVE);
    check_length(out, roughness, msg::ROUGHNESS_NON_FINITE, msg::ROUGHNESS_NEGATIVE);
    check_length(out, interface_thickness, msg::INTERFACE_NON_FINITE, msg::INTERFACE_NEGATIVE);
    // Only a warning, and only when the interface is switched on. Equality counts: an interface as
    // thick as its layer is already reported.
    if (interface && interface_thickness >= thickness)
        out.push_back(warning(format(msg::INTERFACE_CLAMPED, interface_thickness, thickness)));

    // The tests form one chain, so inh_delta gives at most one finding and the drift calculation
    // is reached only with a value in [0, 2).
    if (!std::isfinite(inh_delta)) {
        out.push_back(blocking(format(msg::INH_DELTA_NON_FINITE, inh_delta)));
    } else if (inh_delta < 0.0) {
        out.push_back(blocking(format(msg::INH_DELTA_NEGATIVE, inh_delta)));
    } else if (inh_delta >= 2.0) {
        // At a drift of 2 the index would start at 1 - 2/2 = 0 times itself, which is why the
        // upper bound is excluded.
        out.push_back(blocking(format(msg::INH_DELTA_RANGE, inh_delta)));
    } else if (inhomogen && gradient::effective_inh_delta(inh_mode, inh_delta, thickness) == 0.0) {
        // The expansion's sub-layer rule at zero drift.
        const std::uint32_t rows = thickness > 0.0 ? saturating_u32(std::ceil(std::pow(thickness, 0.4))) + 1 : 1;
        // For a thickness of 100, 100^0.4 is about 6.31, which rounds up to 7 and gives 8 rows.
        // This equals sub_layer_count with d = 0, where the drift multiplier is 1.
        out.push_back(warning(format(msg::INH_DELTA_ZERO, rows)));
    }

    // The numbers of a rate-capped mode are checked even if the layer is not inhomogeneous; that
    // case only adds a warning that the mode has no effect.
    if (inh_mode)
        if (const auto* r = std::get_if<gradient::inh::RateCapped>(&*inh_mode)) {
            if (!std::isfinite(r->rate)) out.push_back(blocking(format(msg::INH_RATE_NON_FINITE, r->rate)));
            // The drift formula divides by this thickness, so zero is refused along with
            // negatives. The negated form catches NaN here and in the cap test.
            if (!(r->ref_thickness > 0.0)) out.push_back(blocking(format(msg::INH_REF_THICKNESS, r->ref_thickness)));
            if (!(r->cap >= 0.0 && r->cap <= 1.0)) out.push_back(blocking(format(msg::INH_CAP_RANGE, r->cap)));
            if (!inhomogen) out.push_back(warning(msg::INH_MODE_NO_EFFECT));
        }

    if (gradient) {
        for (auto& issue : gradient->issues()) out.push_back(std::move(issue));
        // Both features describe how the layer varies through its depth, so having the two
        // together blocks the layer, even if each is valid by itself.
        if (inhomogen) out.push_back(blocking(msg::GRADIENT_AND_INHOMOGEN));
    }
    for (auto& issue : out) issue.message = format(msg::LABELLED, label, issue.message);
    return out;
}

// Uses the drift strength after any rate cap, not the raw inh_delta. With t = 100, rate 0.1 per 50
// and cap 0.15, the drift is min(0.2, 0.15) = 0.15.
std::uint32_t Layer::sub_layer_count() const {
    const double t = thickness;
    // The negated comparison gives a NaN thickness a single row, as it does zero and negative
    // ones.
    if (!inhomogen || !(t > 0.0)) return 1;
    const double d = gradient::effective_inh_delta(inh_mode, inh_delta, t);
    const double x = (d / 0.1) * 0.5 + 1.0;
    // The power is rounded up before the multiplication and the product is truncated after it.
    // With t = 100 and d = 0.05 the multiplier is 1.25, so 7 * 1.25 = 8.75 becomes 8, plus 1 is 9
    // rows.
    return saturating_u32(std::ceil(std::pow(t, 0.4)) * x) + 1;
}

Value to_state(const Layer& l, const StateOptions& options) {
    Value out = Value::object();
    out["schema_version"] = static_cast<std::uint64_t>(version::SCHEMA_VERSION);
    out["thickness"] = finite_or_null(l.thickness);
    out["material_name"] = l.material_name;
    out["coherent"] = l.coherent;
    out["inhomogen"] = l.inhomogen;
    out["inh_delta"] = finite_or_null(l.inh_delta);
    out["rough_type"] = static_cast<std::uint64_t>(enums::code(l.rough_type));
    out["roughness"] = finite_or_null(l.roughness);
    out["interface"] = l.interface;
    out["interface_thickness"] = finite_or_null(l.interface_thickness);
    out["optimize"] = l.optimize;
    out["needle"] = l.needle;
    out["layer_type"] = static_cast<std::uint64_t>(enums::code(l.layer_type));
    // Leaving out an explicit Fixed mode keeps the layer's behaviour but not its equality: it
    // loads back with no mode, and the defaulted comparison tells the two apart.
    if (l.inh_mode && (options.write_fixed_mode || std::holds_alternative<gradient::inh::RateCapped>(*l.inh_mode)))
        out["inh_mode"] = gradient::serialize_inh_mode(*l.inh_mode);
    if (l.gradient) out["gradient"] = l.gradient->serialize();
    return out;
}

namespace {

// Returns a pointer into the state, valid only while the state lives unchanged. A key holding JSON
// null gives a non-null pointer, so callers must test for that separately.
const Value* find(const Value& state, const char* key) {
    const auto it = state.find(key);
    return it == state.end() ? nullptr : &*it;
}

// An absent key and a value of the wrong type give the same message. JSON null is not a number and
// fails too, while integers are accepted and converted.
core::Result<double> number_key(const Value& state, const char* key) {
    const Value* v = find(state, key);
    if (!v || !v->is_number()) return core::fail(format(msg::LAYER_NON_NUMERIC, key));
    return v->get<double>();
}

core::Result<bool> flag_key(const Value& state, const char* key) {
    const Value* v = find(state, key);
    if (!v || !v->is_boolean()) return core::fail(format(msg::LAYER_NON_BOOL, key));
    return v->get<bool>();
}

template <class E>
core::Result<E> code_key(const Value& state, const char* key, CodeWidth width) {
    const Value* v = find(state, key);
    // An unsigned value above the signed 64-bit maximum is refused here, because reading it as
    // signed would turn it into a different, possibly valid, code.
    const bool in_i64 = v && v->is_number_integer() &&
                        (!v->is_number_unsigned() ||
                         v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!in_i64) return core::fail(format(msg::LAYER_NON_INTEGER, key));
    const std::int64_t code = v->get<std::int64_t>();
    // Narrowing lets 4294967297 pass as code 1; the whole-width path below hands the enumeration
    // lookup the full number instead.
    if (width == CodeWidth::low_32_bits) return enums::try_from<E>(static_cast<std::int32_t>(code));
    return enums::try_from<E>(code);
}


}  // namespace

core::Result<Layer> from_state(const Value& state, const StateOptions& options) {
    // The object test precedes every key lookup, and the version gate precedes the fields, so a
    // wrong version is reported before any field it may have changed.
    if (!state.is_object()) return core::fail(core::json::msg::invalid_type(core::json::describe(state), "struct Layer"));
    ORVENNA_JSON_TRY(version::check_schema_version(state, "Layer"));
    Layer l;
    const Value* name = find(state, "material_name");
    if (!name || !name->is_string()) return core::fail(format(msg::LAYER_NON_STRING, "material_name"));
    l.material_name = name->get<std::string>();
    // Fields are read one at a time and the first failure ends the load, so this order decides
    // which error is seen when several fields are bad.
    ORVENNA_JSON_TRY(core::json::store(number_key(state, "thickness"), l.thickness));
    ORVENNA_JSON_TRY(core::json::store(flag_key(state, "coherent"), l.coherent));
    ORVENNA_JSON_TRY(core::json::store(flag_key(state, "inhomogen"), l.inhomogen));
    ORVENNA_JSON_TRY(core::json::store(code_key<enums::RoughnessType>(state, "rough_type", options.codes), l.rough_type));
    ORVENNA_JSON_TRY(core::json::store(number_key(state, "inh_delta"), l.inh_delta));
    ORVENNA_JSON_TRY(core::json::store(number_key(state, "roughness"), l.roughness));
    ORVENNA_JSON_TRY(core::json::store(flag_key(state, "interface"), l.interface));
    ORVENNA_JSON_TRY(core::json::store(number_key(state, "interface_thickness"), l.interface_thickness));
    ORVENNA_JSON_TRY(core::json::store(flag_key(state, "optimize"), l.optimize));
    ORVENNA_JSON_TRY(core::json::store(flag_key(state, "needle"), l.needle));
    ORVENNA_JSON_TRY(core::json::store(code_key<enums::LayerType>(state, "layer_type", options.codes), l.layer_type));
    // Absent and null both leave the layer without a gradient. A present but unreadable one fails
    // the whole load, with its error wrapped in a layer message.
    if (const Value* g = find(state, "gradient"); g && !g->is_null()) {
        auto spec = gradient::GradientSpec::deserialize(*g);
        if (!spec) return core::fail(format(msg::LAYER_BAD_GRADIENT, spec.error()));
        l.gradient = std::move(*spec);
    }
    if (const Value* m = find(state, "inh_mode"); m && !m->is_null()) {
        ORVENNA_JSON_TRY(core::json::store(gradient::deserialize_inh_mode(*m), l.inh_mode));
    }
    return l;
}

// Looks the key up in two small tables of member pointers, then handles the integer codes. Values
// are tested before they are assigned, so a returned reason means nothing was changed.
std::optional<std::string> Layer::apply_property(std::string_view key, const Value& v) {
    struct Number {
        const char* key;
        double Layer::*field;
    };
    static constexpr Number numbers[] = {{"thickness", &Layer::thickness},
                                         {"inh_delta", &Layer::inh_delta},
                                         {"roughness", &Layer::roughness},
                                         {"interface_thickness", &Layer::interface_thickness}};
    struct Flag {
        const char* key;
        bool Layer::*field;
    };
    static constexpr Flag flags[] = {{"coherent", &Layer::coherent},   {"inhomogen", &Layer::inhomogen},
                                     {"interface", &Layer::interface}, {"optimize", &Layer::optimize},
                                     {"needle", &Layer::needle}};
    // The property key is "material", unlike the state key "material_name", which is unknown here.
    if (key == "material") {
        if (!v.is_string()) return std::string(msg::PROPERTY_MATERIAL_NOT_STRING);
        material_name = v.get<std::string>();
        return std::nullopt;
    }
    for (const auto& n : numbers)
        if (key == n.key) {
            if (!v.is_number()) return format(msg::PROPERTY_NOT_NUMBER, key);
            this->*n.field = v.get<double>();
            return std::nullopt;
        }
    for (const auto& f : flags)
        if (key == f.key) {
            if (!v.is_boolean()) return format(msg::PROPERTY_NOT_BOOL, key);
            this->*f.field = v.get<bool>();
            return std::nullopt;
        }
    if (key == "rough_type" || key == "layer_type") {
        if (!v.is_number_integer()) return format(msg::PROPERTY_NOT_INTEGER, key);
        // Only the low 32 bits, as a signed value, are read.
        const auto code = static_cast<std::int32_t>(v.get<std::int64_t>());
        if (key == "rough_type") {
            auto t = enums::try_from_i32<enums::RoughnessType>(code);
            // The message quotes the code after narrowing, which can differ from the number
            // supplied.
            if (!t) return format(msg::PROPERTY_ROUGH_TYPE, code);
            rough_type = *t;
        } else {
            auto t = enums::try_from_i32<enums::LayerType>(code);
            if (!t) return format(msg::PROPERTY_LAYER_TYPE, code);
            layer_type = *t;
        }
        return std::nullopt;
    }
    // Also reached by "gradient" and "inh_mode", which cannot be set through this method.
    return format(msg::PROPERTY_UNKNOWN, key);
}

}  // namespace orvenna::structure::layer
