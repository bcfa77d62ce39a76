/*
 * Turns the records of a program document (layer and group rows, material definitions, structures,
 * blocks) from JSON into structs and back, and checks their values. Reading is handed to the
 * shared templates in detail, from a parsed tree or, for most records, straight from text. Writing
 * builds an object key by key, a structure calling on its rows and a row on its gradient or error
 * parameters. The validate methods change nothing and stop at the first broken rule, returning its
 * text from msg, so the order of the checks decides which of several faults is reported.
 */
#include "program/records.hpp"

#include "program/messages.hpp"
#include "core/format.hpp"
#include "structure/enums.hpp"

namespace orvenna::program {

using json::Value;
namespace fmt = core::fmt;
namespace enums = structure::enums;

// Six zeros: the length GroupRow::validate demands of an error_mask.
std::vector<std::int32_t> d_mask6() { return std::vector<std::int32_t>(6, 0); }
// Seven ones: a mask that passes both the length and the 0-or-1 check of GroupRow::validate.
std::vector<std::int32_t> d_mask7() { return std::vector<std::int32_t>(7, 1); }

// ---- layer rows ----

Result<LayerRow> LayerRow::deserialize(const Value& v) { return detail::record_from_value<LayerRow>(v); }
Result<LayerRow> LayerRow::deserialize(std::string_view text) { return detail::record_from_text<LayerRow>(text); }
Result<std::vector<LayerRow>> LayerRow::deserialize_list(const Value& v) {
    return detail::list_from_value<LayerRow>(v);
}
Result<std::vector<LayerRow>> LayerRow::deserialize_list(std::string_view text) {
    return detail::list_from_text<LayerRow>(text);
}

Value LayerRow::serialize() const {
    Value out = Value::object();
    out["material_code"] = material_code;
    out["thickness_nm"] = thickness_nm;
    out["coherent"] = coherent;
    out["roughness_nm"] = roughness_nm;
    out["rough_type"] = rough_type;
    out["inhomogen"] = inhomogen;
    out["inh_delta"] = inh_delta;
    out["interface"] = interface;
    out["interface_thickness_nm"] = interface_thickness_nm;
    out["optimize"] = optimize;
    out["needle"] = needle;
    out["layer_type"] = layer_type;
    // The key is written even without a gradient, as null, so each serialized row has the same set
    // of keys.
    out["gradient"] = gradient ? gradient->serialize() : Value(nullptr);
    return out;
}

// Checks run in a fixed order and the first failure is returned alone: a row with thickness 0 and
// inh_delta 2 reports only the thickness.
Status LayerRow::validate() const {
    // Written as a negated comparison so that NaN, for which each comparison is false, is refused
    // along with zero and negatives.
    if (!(thickness_nm > 0.0)) return core::fail(msg::ROW_THICKNESS);
    if (roughness_nm < 0.0) return core::fail(msg::ROW_ROUGHNESS);
    if (auto t = enums::try_from_i32<enums::RoughnessType>(rough_type); !t)
        return core::fail(fmt::format(msg::ROW_ROUGH_TYPE, t.error()));
    // Both ends are allowed, and the negation refuses NaN as well.
    if (!(inh_delta >= 0.0 && inh_delta <= 1.0)) return core::fail(msg::ROW_INH_DELTA);
    if (interface_thickness_nm < 0.0) return core::fail(msg::ROW_INTERFACE);
    if (!enums::try_from_i32<enums::LayerType>(layer_type))
        return core::fail(fmt::format(msg::ROW_LAYER_TYPE, layer_type));
    // Only a blocking issue refuses the row, with the issue's message passed on unchanged; the
    // others are dropped here.
    if (gradient)
        for (const auto& issue : gradient->issues())
            if (issue.blocking()) return core::fail(issue.message);
    return {};
}

// ---- error parameters and group rows ----

Value ErrorParamsCfg::serialize() const {
    Value out = Value::object();
    // FIELDS and MEMBERS are parallel: entry i of one is the key for the member pointer at entry i
    // of the other. A parameter added to one must be added to the other at the same place.
    for (std::size_t i = 0; i < FIELDS.size(); ++i) out[std::string(FIELDS[i])] = this->*MEMBERS[i];
    return out;
}

Result<GroupRow> GroupRow::deserialize(const Value& v) { return detail::record_from_value<GroupRow>(v); }
Result<GroupRow> GroupRow::deserialize(std::string_view text) { return detail::record_from_text<GroupRow>(text); }
Result<std::vector<GroupRow>> GroupRow::deserialize_list(const Value& v) {
    return detail::list_from_value<GroupRow>(v);
}
Result<std::vector<GroupRow>> GroupRow::deserialize_list(std::string_view text) {
    return detail::list_from_text<GroupRow>(text);
}

Value GroupRow::serialize() const {
    Value out = Value::object();
    out["name"] = name;
    // FIELDS lists the keys in one run, and the fixed offsets here and below cut it up: 0 is the
    // name, 1 to 7 the numbers, 8 and 9 the masks, 10 to 15 the types, and the parameters start at
    // 16. TYPES[2], for instance, is written under FIELDS[12]. Inserting a key means shifting the
    // offsets after it, or values land under the wrong names.
    for (std::size_t i = 0; i < NUMBERS.size(); ++i) out[std::string(FIELDS[1 + i])] = this->*NUMBERS[i];
    for (std::size_t i = 0; i < MASKS.size(); ++i) out[std::string(FIELDS[8 + i])] = this->*MASKS[i];
    for (std::size_t i = 0; i < TYPES.size(); ++i) out[std::string(FIELDS[10 + i])] = this->*TYPES[i];
    for (std::size_t i = 0; i < PARAMS.size(); ++i) out[std::string(FIELDS[16 + i])] = (this->*PARAMS[i]).serialize();
    return out;
}

Status GroupRow::validate() const {
    const std::string quoted = fmt::quoted(name);
    if (error_mask.size() != 6) return core::fail(fmt::format(msg::GROUP_ERROR_MASK, quoted));
    // Starts from the length test and can only turn false: six ones fail before the loop, and
    // seven entries ending in a 2 fail at the last. An empty mask is refused too.
    bool binary = optimization_mask.size() == 7;
    for (auto m : optimization_mask) binary = binary && (m == 0 || m == 1);
    if (!binary) return core::fail(fmt::format(msg::GROUP_OPT_MASK, quoted));
    // Relies on TYPES and structure::group::CHANNELS having the same order, since the index of the
    // bad type picks the channel named in the message.
    for (std::size_t i = 0; i < TYPES.size(); ++i) {
        if (!enums::try_from_i32<enums::ErrorType>(this->*TYPES[i]))
            return core::fail(fmt::format(msg::GROUP_ERROR_TYPE, quoted, structure::group::CHANNELS[i].name));
    }
    return {};
}

// ---- tables and material definitions ----

Result<std::optional<TabData>> TabData::deserialize(const Value& v) {
    // The two layers of the result differ: the outer one carries a read failure, the inner
    // optional says whether there is a table at all.
    return json::from_value<std::optional<TabData>>(v, [](json::ValueReader& r) -> Result<std::optional<TabData>> {
        std::optional<TabData> out;
        ORVENNA_JSON_TRY(detail::read_optional(r, out));
        return out;
    });
}

Result<std::optional<TabData>> TabData::deserialize(std::string_view text) {
    return json::from_text<std::optional<TabData>>(text, [](json::TextReader& r) -> Result<std::optional<TabData>> {
        std::optional<TabData> out;
        ORVENNA_JSON_TRY(detail::read_optional(r, out));
        return out;
    });
}

namespace {
// JSON has no NaN or infinity, so such entries become null rather than being left out. Each number
// keeps its index, and values stay aligned with their wavelengths: 1.5, NaN, 1.7 gives three
// entries with null in the middle.
Value numbers_or_null(const std::vector<double>& xs) {
    Value out = Value::array();
    for (double x : xs) out.push_back(json::finite_or_null(x));
    return out;
}
}  // namespace

Value TabData::serialize() const {
    return Value{{"values", numbers_or_null(values)}, {"wavelengths", numbers_or_null(wavelengths)}};
}

Result<MaterialDef> MaterialDef::deserialize(const Value& v) { return detail::record_from_value<MaterialDef>(v); }
Result<MaterialDef> MaterialDef::deserialize(std::string_view text) {
    return detail::record_from_text<MaterialDef>(text);
}
Result<std::vector<MaterialDef>> MaterialDef::deserialize_list(std::string_view text) {
    return detail::list_from_text<MaterialDef>(text);
}

Value MaterialDef::serialize() const {
    Value out = Value::object();
    out["name"] = name;
    // An absent code is written as null and not replaced by the name; load_materials makes that
    // choice when it forms the key.
    out["code"] = code ? Value(*code) : Value(nullptr);
    out["model"] = model;
    out["params"] = params;
    out["n_data"] = n_data ? n_data->serialize() : Value(nullptr);
    out["k_data"] = k_data ? k_data->serialize() : Value(nullptr);
    return out;
}

namespace {

// The parameter checks of a material definition, each naming the model and key.
class ParamChecks {
public:
    // Keeps references, not copies: the model string and the params must outlive the checker, as
    // they do in MaterialDef::validate, where it is a local.
    ParamChecks(const std::string& model, const Value& params) : model_(model), params_(params) {}

    Status number(const char* key) const {
        // Tests whether a number was found, not its value, so 0 and negatives pass.
        if (!lookup(key)) return core::fail(fmt::format(msg::DEF_NUMBER, model_, key));
        return {};
    }
    Status positive(const char* key) const {
        // Looked up once and judged in two steps, so that a missing key and a bad value get
        // different messages: no "n" says it must be a number, "n" of 0 says it must be > 0.
        auto x = lookup(key);
        if (!x) return core::fail(fmt::format(msg::DEF_NUMBER, model_, key));
        if (!(*x > 0.0)) return core::fail(fmt::format(msg::DEF_POSITIVE, model_, key));
        return {};
    }
    // A parameter of another JSON kind counts as not given.
    Status non_negative(const char* key, double fallback) const {
        // When nothing is found the fallback itself is tested; the callers pass 0.0 or 1.0, so
        // leaving the key out passes.
        if (lookup(key).value_or(fallback) < 0.0) return core::fail(fmt::format(msg::DEF_NON_NEGATIVE, model_, key));
        return {};
    }

private:
    // Folds three cases into an empty result: params that are no object, a missing key, and a
    // value that is not a JSON number. The object test comes first because the key search below
    // needs an object.
    std::optional<double> lookup(const char* key) const {
        if (!params_.is_object()) return std::nullopt;
        auto it = params_.find(key);
        if (it == params_.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    }
    const std::string& model_;
    const Value& params_;
};

Status sellmeier_checks(const ParamChecks& p) {
    // The first two pairs are required and strictly positive; B3 and C3 may be left out or be
    // zero.
    for (const char* key : {"B1", "C1", "B2", "C2"}) ORVENNA_JSON_TRY(p.positive(key));
    ORVENNA_JSON_TRY(p.non_negative("B3", 0.0));
    return p.non_negative("C3", 0.0);
}

Status urbach_checks(const ParamChecks& p) {
    for (const char* key : {"alpha0", "Eu", "lambda_g"}) ORVENNA_JSON_TRY(p.positive(key));
    return {};
}

Status cauchy_checks(const ParamChecks& p) {
    // Any sign is accepted here: a Cauchy coefficient only has to be a number.
    for (const char* key : {"A", "B", "C"}) ORVENNA_JSON_TRY(p.number(key));
    return {};
}

}  // namespace

// Model names are matched exactly, case included. The combined models run the checks of both parts
// with the same checker, so their messages carry the full name, such as CauchyUrbach, and not the
// part that failed.
Status MaterialDef::validate() const {
    const ParamChecks p(model, params);
    if (model == "Cauchy") return cauchy_checks(p);
    if (model == "CauchyUrbach") {
        ORVENNA_JSON_TRY(cauchy_checks(p));
        return urbach_checks(p);
    }
    if (model == "Konstant") {
        ORVENNA_JSON_TRY(p.positive("n"));
        return p.non_negative("k", 0.0);
    }
    if (model == "Sellmeier") return sellmeier_checks(p);
    if (model == "SellmeierUrbach") {
        ORVENNA_JSON_TRY(sellmeier_checks(p));
        return urbach_checks(p);
    }
    if (model == "TableMaterial") {
        // Only the presence of n_data is checked, not its points; k_data may be absent. Both
        // factors count as 1 when not given.
        if (!n_data) return core::fail(msg::DEF_TABLE_NEEDS_N);
        ORVENNA_JSON_TRY(p.non_negative("n_factor", 1.0));
        return p.non_negative("k_factor", 1.0);
    }
    // Reached by a name that matched no branch above, the empty one included; a new model needs
    // its branch before this line.
    return core::fail(fmt::format(msg::DEF_UNKNOWN_MODEL, model));
}

// ---- structure records ----

Result<StructureCfg> StructureCfg::deserialize(const Value& v) { return detail::record_from_value<StructureCfg>(v); }
Result<StructureCfg> StructureCfg::deserialize(std::string_view text) {
    return detail::record_from_text<StructureCfg>(text);
}

Value StructureCfg::serialize() const {
    Value rows = Value::array();
    // Rows are written in stack order, which must be kept: the loader pushes layers in the order
    // it reads them.
    for (const auto& row : layers) rows.push_back(row.serialize());
    Value group_rows = Value::array();
    for (const auto& row : groups) group_rows.push_back(row.serialize());
    return Value{{"label", label}, {"layers", std::move(rows)}, {"groups", std::move(group_rows)}};
}

Status StructureCfg::validate() const {
    // A row's message does not say which row it is, so the index, counted from 0, is put in front:
    // a bad third row gives "layers[2]: thickness_nm must be > 0."
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (auto s = layers[i].validate(); !s) return core::fail(fmt::format(msg::CFG_LAYER_AT, i, s.error()));
    // Passed on unchanged, since a group's message already names its group. Groups are reached
    // only once the layers have passed.
    for (const auto& row : groups) ORVENNA_JSON_TRY(row.validate());
    return {};
}

// ---- architect blocks ----

Result<BlockCfg> BlockCfg::deserialize(const Value& v) { return detail::record_from_value<BlockCfg>(v); }

Value BlockCfg::serialize() const {
    return Value{{"structure", structure},
                 {"inverted", inverted},
                 {"repeat_count", repeat_count},
                 {"label", label},
                 {"kind", kind}};
}

// load_architect_shared makes the same two checks itself, to name the block's position, so a
// change to either rule belongs in both places.
Status BlockCfg::validate() const {
    if (repeat_count < 1) return core::fail(msg::BLOCK_REPEAT);
    if (auto k = enums::try_from_i32<enums::BlockKind>(kind); !k)
        return core::fail(fmt::format(msg::BLOCK_KIND, k.error()));
    return {};
}

}  // namespace orvenna::program
