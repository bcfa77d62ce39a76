// Design-configuration records: the plain JSON-shaped forms of a group with
// its error laws, a material definition with its tables, and an architect
// block. Each is read from a JSON value (keys in sorted order) or from JSON
// text (document order, duplicates refused, positions in errors), in its map
// form or as an array of its fields in declaration order; reading fills the
// defaults and refuses unknown keys but checks no ranges, which is each
// record's `validate`. Writers emit every key, so a written record reads back
// into an equal one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "structure/gradient.hpp"
#include "structure/group.hpp"

namespace orvenna::program {

namespace json = core::json;
using core::Result;
using core::Status;

// One layer of a stack: its material code and thickness are required, every
// other setting has the Python Layer constructor's default.
struct LayerRow {
    std::string material_code;
    double thickness_nm = 0.0;
    bool coherent = true;
    double roughness_nm = 0.0;
    std::int32_t rough_type = 0;
    bool inhomogen = false;
    double inh_delta = 0.1;
    bool interface = false;
    double interface_thickness_nm = 0.0;
    bool optimize = true;
    bool needle = true;
    std::int32_t layer_type = 1;
    std::optional<structure::gradient::GradientSpec> gradient;

    static constexpr std::array<std::string_view, 13> FIELDS = {
        "material_code", "thickness_nm", "coherent",  "roughness_nm",           "rough_type",
        "inhomogen",     "inh_delta",    "interface", "interface_thickness_nm", "optimize",
        "needle",        "layer_type",   "gradient"};

    bool operator==(const LayerRow&) const = default;
    template <class R>
    static Status read(R& r, LayerRow& out);
    static Result<LayerRow> deserialize(const json::Value& v);
    static Result<LayerRow> deserialize(std::string_view text);
    static Result<std::vector<LayerRow>> deserialize_list(const json::Value& v);
    static Result<std::vector<LayerRow>> deserialize_list(std::string_view text);
    json::Value serialize() const;
    Status validate() const;
};

// Parameters of one random-error law, in declaration order.
struct ErrorParamsCfg {
    double abs_mean_delta_g = 0.0;
    double abs_std_dev = 0.01;
    double rel_mean_delta_g = 0.0;
    double rel_std_dev = 1.0;
    double abs_mean_delta_h = 0.0;
    double abs_variance = 0.01;
    double rel_mean_delta_h = 0.0;
    double rel_variance = 0.0;

    // The keys of the structure model's error parameters, in the same order.
    static constexpr std::array<std::string_view, 8> FIELDS = structure::group::ErrorParams::KEYS;
    static constexpr std::array<double ErrorParamsCfg::*, 8> MEMBERS = {
        &ErrorParamsCfg::abs_mean_delta_g, &ErrorParamsCfg::abs_std_dev,  &ErrorParamsCfg::rel_mean_delta_g,
        &ErrorParamsCfg::rel_std_dev,      &ErrorParamsCfg::abs_mean_delta_h, &ErrorParamsCfg::abs_variance,
        &ErrorParamsCfg::rel_mean_delta_h, &ErrorParamsCfg::rel_variance};

    bool operator==(const ErrorParamsCfg&) const = default;
    template <class R>
    static Status read(R& r, ErrorParamsCfg& out);
    json::Value serialize() const;
};

std::vector<std::int32_t> d_mask6();
std::vector<std::int32_t> d_mask7();

// One group: systematic factors and summands, masks, and one error law per channel.
struct GroupRow {
    std::string name;
    double thick_factor = 1.0;
    double thick_summand = 0.0;
    double n_factor = 1.0;
    double k_factor = 1.0;
    double inh_delta_summand = 0.0;
    double roughness_summand = 0.0;
    double interface_summand = 0.0;
    std::vector<std::int32_t> error_mask = d_mask6();
    std::vector<std::int32_t> optimization_mask = d_mask7();
    // Channel order thickness, n, k, inh_delta, roughness, interface.
    std::int32_t thickness_error_type = 0;
    std::int32_t n_error_type = 0;
    std::int32_t k_error_type = 0;
    std::int32_t inh_delta_error_type = 0;
    std::int32_t roughness_error_type = 0;
    std::int32_t interface_error_type = 0;
    // Parameter order thickness, inh_delta, roughness, interface, n, k.
    ErrorParamsCfg thickness_error_params;
    ErrorParamsCfg inh_delta_error_params;
    ErrorParamsCfg roughness_error_params;
    ErrorParamsCfg interface_error_params;
    ErrorParamsCfg n_error_params;
    ErrorParamsCfg k_error_params;

    static constexpr std::array<std::string_view, 22> FIELDS = {
        "name",
        "thick_factor",
        "thick_summand",
        "n_factor",
        "k_factor",
        "inh_delta_summand",
        "roughness_summand",
        "interface_summand",
        "error_mask",
        "optimization_mask",
        "thickness_error_type",
        "n_error_type",
        "k_error_type",
        "inh_delta_error_type",
        "roughness_error_type",
        "interface_error_type",
        "thickness_error_params",
        "inh_delta_error_params",
        "roughness_error_params",
        "interface_error_params",
        "n_error_params",
        "k_error_params"};
    static constexpr std::array<double GroupRow::*, 7> NUMBERS = {
        &GroupRow::thick_factor,      &GroupRow::thick_summand,     &GroupRow::n_factor,         &GroupRow::k_factor,
        &GroupRow::inh_delta_summand, &GroupRow::roughness_summand, &GroupRow::interface_summand};
    static constexpr std::array<std::vector<std::int32_t> GroupRow::*, 2> MASKS = {&GroupRow::error_mask,
                                                                                   &GroupRow::optimization_mask};
    // In the order of the structure model's error channels (group::CHANNELS).
    static constexpr std::array<std::int32_t GroupRow::*, 6> TYPES = {
        &GroupRow::thickness_error_type, &GroupRow::n_error_type,         &GroupRow::k_error_type,
        &GroupRow::inh_delta_error_type, &GroupRow::roughness_error_type, &GroupRow::interface_error_type};
    static constexpr std::array<ErrorParamsCfg GroupRow::*, 6> PARAMS = {
        &GroupRow::thickness_error_params, &GroupRow::inh_delta_error_params, &GroupRow::roughness_error_params,
        &GroupRow::interface_error_params, &GroupRow::n_error_params,         &GroupRow::k_error_params};

    bool operator==(const GroupRow&) const = default;
    template <class R>
    static Status read(R& r, GroupRow& out);
    static Result<GroupRow> deserialize(const json::Value& v);
    static Result<GroupRow> deserialize(std::string_view text);
    static Result<std::vector<GroupRow>> deserialize_list(const json::Value& v);
    static Result<std::vector<GroupRow>> deserialize_list(std::string_view text);
    json::Value serialize() const;
    Status validate() const;
};

// A tabulated quantity over its sample wavelengths (nm).
struct TabData {
    std::vector<double> wavelengths;
    std::vector<double> values;

    static constexpr std::array<std::string_view, 2> FIELDS = {"wavelengths", "values"};

    bool operator==(const TabData&) const = default;
    template <class R>
    static Status read(R& r, TabData& out);
    // Null reads as absent.
    static Result<std::optional<TabData>> deserialize(const json::Value& v);
    static Result<std::optional<TabData>> deserialize(std::string_view text);
    // Non-finite numbers are written as null.
    json::Value serialize() const;
};

// One material: a dispersion model by name with its parameters, and for
// tabulated materials the n and k tables.
struct MaterialDef {
    std::string name;
    std::optional<std::string> code;
    std::string model;
    json::Value params = json::Value::object();
    std::optional<TabData> n_data;
    std::optional<TabData> k_data;

    static constexpr std::array<std::string_view, 6> FIELDS = {"name",   "code",   "model",
                                                               "params", "n_data", "k_data"};

    bool operator==(const MaterialDef&) const = default;
    template <class R>
    static Status read(R& r, MaterialDef& out);
    static Result<MaterialDef> deserialize(const json::Value& v);
    static Result<MaterialDef> deserialize(std::string_view text);
    static Result<std::vector<MaterialDef>> deserialize_list(std::string_view text);
    json::Value serialize() const;
    Status validate() const;
};

// One named stack: a label, its layer rows and its group rows.
struct StructureCfg {
    std::string label;
    std::vector<LayerRow> layers;
    std::vector<GroupRow> groups;

    static constexpr std::array<std::string_view, 3> FIELDS = {"label", "layers", "groups"};

    bool operator==(const StructureCfg&) const = default;
    template <class R>
    static Status read(R& r, StructureCfg& out);
    // read, with the value of "layers" read by layers(in) instead (out.layers
    // left as it is): a loader can check rows without keeping them.
    template <class R, class Layers>
    static Status read_with(R& r, StructureCfg& out, Layers&& layers);
    static Result<StructureCfg> deserialize(const json::Value& v);
    static Result<StructureCfg> deserialize(std::string_view text);
    json::Value serialize() const;
    Status validate() const;
};

// One block of an architect: which named structure, how often, inverted or
// not, its label and kind (0 STACK, 1 FILMS).
struct BlockCfg {
    std::string structure;
    bool inverted = false;
    std::int64_t repeat_count = 1;
    std::string label;
    std::int32_t kind = 1;

    static constexpr std::array<std::string_view, 5> FIELDS = {"structure", "inverted", "repeat_count", "label",
                                                               "kind"};

    bool operator==(const BlockCfg&) const = default;
    template <class R>
    static Status read(R& r, BlockCfg& out);
    static Result<BlockCfg> deserialize(const json::Value& v);
    json::Value serialize() const;
    Status validate() const;
};

// ---- readers ----

namespace detail {

// Record-level list and document helpers shared by the records.
template <class T, class R>
Status read_list(R& r, std::vector<T>& out) {
    return json::read_seq(r, "a sequence", [&](R& in) -> Status {
        T row;
        ORVENNA_JSON_TRY(T::read(in, row));
        out.push_back(std::move(row));
        return {};
    });
}

template <class T>
Result<T> record_from_value(const json::Value& v) {
    return json::from_value<T>(v, [](json::ValueReader& r) -> Result<T> {
        T out;
        ORVENNA_JSON_TRY(T::read(r, out));
        return out;
    });
}

template <class T>
Result<T> record_from_text(std::string_view text) {
    return json::from_text<T>(text, [](json::TextReader& r) -> Result<T> {
        T out;
        ORVENNA_JSON_TRY(T::read(r, out));
        return out;
    });
}

template <class T>
Result<std::vector<T>> list_from_value(const json::Value& v) {
    return json::from_value<std::vector<T>>(v, [](json::ValueReader& r) -> Result<std::vector<T>> {
        std::vector<T> out;
        ORVENNA_JSON_TRY(read_list<T>(r, out));
        return out;
    });
}

template <class T>
Result<std::vector<T>> list_from_text(std::string_view text) {
    return json::from_text<std::vector<T>>(text, [](json::TextReader& r) -> Result<std::vector<T>> {
        std::vector<T> out;
        ORVENNA_JSON_TRY(read_list<T>(r, out));
        return out;
    });
}

template <class R>
Status read_numbers(R& r, std::vector<double>& out) {
    out.clear();
    return json::read_seq(r, "a sequence", [&](R& in) -> Status {
        double x = 0.0;
        ORVENNA_JSON_TRY(json::store(in.f64(), x));
        out.push_back(x);
        return {};
    });
}

template <class R>
Status read_i32s(R& r, std::vector<std::int32_t>& out) {
    out.clear();
    return json::read_seq(r, "a sequence", [&](R& in) -> Status {
        std::int32_t x = 0;
        ORVENNA_JSON_TRY(json::store(in.i32(), x));
        out.push_back(x);
        return {};
    });
}

// A JSON object taken whole (its keys and values are not judged here).
template <class R>
Status read_object(R& r, json::Value& out) {
    auto kind = r.peek();
    if (!kind) return core::fail(std::move(kind.error()));
    if (*kind != json::Kind::object) return r.invalid_type("a map");
    return json::store(r.value(), out);
}

// A record field that reads null as absent.
template <class T, class R>
Status read_optional(R& r, std::optional<T>& out) {
    auto null = r.take_null();
    if (!null) return core::fail(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    T value;
    ORVENNA_JSON_TRY(T::read(r, value));
    out = std::move(value);
    return {};
}

// Bit mask of the fields from `first` on, for RecordSpec::optional.
constexpr std::uint64_t from_field(std::size_t first, std::size_t count) {
    std::uint64_t bits = 0;
    for (std::size_t i = first; i < count; ++i) bits |= std::uint64_t{1} << i;
    return bits;
}

}  // namespace detail

template <class R>
Status LayerRow::read(R& r, LayerRow& out) {
    static constexpr json::RecordSpec spec{"struct LayerRow", FIELDS, detail::from_field(2, 13)};
    return json::read_record(r, spec, [&](std::size_t i, R& in) -> Status {
        switch (i) {
            case 0: return json::store(in.string(), out.material_code);
            case 1: return json::store(in.f64(), out.thickness_nm);
            case 2: return json::store(in.boolean(), out.coherent);
            case 3: return json::store(in.f64(), out.roughness_nm);
            case 4: return json::store(in.i32(), out.rough_type);
            case 5: return json::store(in.boolean(), out.inhomogen);
            case 6: return json::store(in.f64(), out.inh_delta);
            case 7: return json::store(in.boolean(), out.interface);
            case 8: return json::store(in.f64(), out.interface_thickness_nm);
            case 9: return json::store(in.boolean(), out.optimize);
            case 10: return json::store(in.boolean(), out.needle);
            case 11: return json::store(in.i32(), out.layer_type);
            default: return detail::read_optional(in, out.gradient);
        }
    });
}

template <class R>
Status ErrorParamsCfg::read(R& r, ErrorParamsCfg& out) {
    static constexpr json::RecordSpec spec{"struct ErrorParamsCfg", FIELDS, detail::from_field(0, 8)};
    return json::read_record(r, spec, [&](std::size_t i, R& in) { return json::store(in.f64(), out.*MEMBERS[i]); });
}

template <class R>
Status GroupRow::read(R& r, GroupRow& out) {
    static constexpr json::RecordSpec spec{"struct GroupRow", FIELDS, detail::from_field(1, 22)};
    return json::read_record(r, spec, [&](std::size_t i, R& in) -> Status {
        if (i == 0) return json::store(in.string(), out.name);
        if (i <= 7) return json::store(in.f64(), out.*NUMBERS[i - 1]);
        if (i <= 9) return detail::read_i32s(in, out.*MASKS[i - 8]);
        if (i <= 15) return json::store(in.i32(), out.*TYPES[i - 10]);
        return ErrorParamsCfg::read(in, out.*PARAMS[i - 16]);
    });
}

template <class R>
Status TabData::read(R& r, TabData& out) {
    static constexpr json::RecordSpec spec{"struct TabData", FIELDS, detail::from_field(0, 2)};
    return json::read_record(r, spec, [&](std::size_t i, R& in) {
        return detail::read_numbers(in, i == 0 ? out.wavelengths : out.values);
    });
}

template <class R>
Status MaterialDef::read(R& r, MaterialDef& out) {
    // "code" may be absent from the object, but the array form names it (as null).
    static constexpr json::RecordSpec spec{"struct MaterialDef", FIELDS, (1u << 1) | detail::from_field(3, 6)};
    return json::read_record(r, spec, [&](std::size_t i, R& in) -> Status {
        switch (i) {
            case 0: return json::store(in.string(), out.name);
            case 1: {
                auto null = in.take_null();
                if (!null) return core::fail(std::move(null.error()));
                if (*null) {
                    out.code.reset();
                    return {};
                }
                return json::store(in.string(), out.code);
            }
            case 2: return json::store(in.string(), out.model);
            case 3: return detail::read_object(in, out.params);
            case 4: return detail::read_optional(in, out.n_data);
            default: return detail::read_optional(in, out.k_data);
        }
    });
}

template <class R, class Layers>
Status StructureCfg::read_with(R& r, StructureCfg& out, Layers&& layers) {
    static constexpr json::RecordSpec spec{"struct StructureCfg", FIELDS, detail::from_field(2, 3)};
    return json::read_record(r, spec, [&](std::size_t i, R& in) -> Status {
        if (i == 0) return json::store(in.string(), out.label);
        if (i == 1) return layers(in);
        out.groups.clear();
        return detail::read_list(in, out.groups);
    });
}

template <class R>
Status StructureCfg::read(R& r, StructureCfg& out) {
    return read_with(r, out, [&](R& in) {
        out.layers.clear();
        return detail::read_list(in, out.layers);
    });
}

template <class R>
Status BlockCfg::read(R& r, BlockCfg& out) {
    static constexpr json::RecordSpec spec{"struct BlockCfg", FIELDS, detail::from_field(1, 5)};
    return json::read_record(r, spec, [&](std::size_t i, R& in) -> Status {
        switch (i) {
            case 0: return json::store(in.string(), out.structure);
            case 1: return json::store(in.boolean(), out.inverted);
            case 2: return json::store(in.i64(), out.repeat_count);
            case 3: return json::store(in.string(), out.label);
            default: return json::store(in.i32(), out.kind);
        }
    });
}

}  // namespace orvenna::program
