/*
 * Turns configuration records into the structure model's objects and writes settings onto existing
 * layers. The builders return a new object or a message that quotes the offending name or the
 * failed conversion, while the appliers change the caller's Layer in place. Integer codes pass
 * through try_from_i32 before they are stored as enums. Several copies pair two member lists by
 * index, so the lists on both sides must keep the same order.
 */
#include "program/build.hpp"

#include <cstdint>

#include "program/messages.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "structure/enums.hpp"

namespace orvenna::program {

using json::Value;
namespace fmt = core::fmt;
namespace enums = structure::enums;
using structure::group::Channel;
using structure::group::ErrorParams;
using structure::group::Group;
using structure::layer::Layer;

namespace {

// Slot i of fields() receives the record member MEMBERS[i]. Reordering one list without the other
// would still compile and put values into the wrong parameters.
ErrorParams params_of(const ErrorParamsCfg& cfg) {
    ErrorParams p;
    auto slots = p.fields();
    for (std::size_t i = 0; i < slots.size(); ++i) *slots[i] = cfg.*ErrorParamsCfg::MEMBERS[i];
    return p;
}

// A table given as (wavelengths, values) with every non-finite number as null.
Value table_param(const TabData& t) {
    // Serializing first is what brings in the nulls. The result is a two-element array read by
    // position, wavelengths before values.
    const Value written = t.serialize();
    return Value::array({written["wavelengths"], written["values"]});
}

}  // namespace

Result<Group> build_group(const GroupRow& row) {
    const std::string quoted = fmt::quoted(row.name);
    // Both lengths are settled before anything is copied, because the loops further down index the
    // masks with fixed bounds of 6 and 7.
    if (row.error_mask.size() != 6) return core::fail(fmt::format(msg::BUILD_ERROR_MASK, quoted));
    if (row.optimization_mask.size() != 7) return core::fail(fmt::format(msg::BUILD_OPT_MASK_LENGTH, quoted));
    // The unsigned cast lets one comparison refuse both sides: -1 becomes 4294967295, which is
    // above 1 just as 2 is.
    for (auto m : row.optimization_mask)
        if (static_cast<std::uint32_t>(m) > 1) return core::fail(fmt::format(msg::BUILD_OPT_MASK_BINARY, quoted));

    Group g;
    // The row's type fields run in the group's channel order.
    for (std::size_t c = 0; c < GroupRow::TYPES.size(); ++c) {
        auto t = enums::try_from_i32<enums::ErrorType>(row.*GroupRow::TYPES[c]);
        if (!t) return core::fail(fmt::format(msg::BUILD_GROUP_PREFIXED, quoted, t.error()));
        g.error_types[c] = *t;
    }
    g.group_name = row.name;
    // The row's numbers run in the group's state order.
    for (std::size_t i = 0; i < GroupRow::NUMBERS.size(); ++i)
        g.*structure::group::NUMBERS[i].field = row.*GroupRow::NUMBERS[i];
    for (std::size_t i = 0; i < 6; ++i) g.error_mask[i] = row.error_mask[i];
    for (std::size_t i = 0; i < 7; ++i) g.optimization_mask[i] = row.optimization_mask[i];
    // The error parameters are matched by channel name, so unlike the types and numbers they don't
    // depend on a shared order.
    g.params(Channel::thickness) = params_of(row.thickness_error_params);
    g.params(Channel::n) = params_of(row.n_error_params);
    g.params(Channel::k) = params_of(row.k_error_params);
    g.params(Channel::inh_delta) = params_of(row.inh_delta_error_params);
    g.params(Channel::roughness) = params_of(row.roughness_error_params);
    g.params(Channel::interface) = params_of(row.interface_error_params);
    return g;
}

// Works on a copy so that both overloads share one implementation and the caller's definition
// stays whole.
Result<structure::specs::MaterialSpec> spec_from_def(const MaterialDef& def) {
    MaterialDef copy = def;
    return spec_from_def(std::move(copy));
}

Result<structure::specs::MaterialSpec> spec_from_def(MaterialDef&& def) {
    structure::specs::MaterialSpec spec;
    // The name is translated first, so the table branch below serves both spellings.
    spec.model = def.model == "TableMaterial" ? std::string("Table") : def.model;
    // Parameters that are not an object, such as null, are replaced by an empty one, which gives
    // the keyed writes below an object to write into.
    spec.params = def.params.is_object() ? std::move(def.params) : Value::object();
    if (spec.model == "Table") {
        // By now the parameters may have been moved out of def, so a caller of this overload can't
        // reuse the definition after the failure.
        if (!def.n_data) return core::fail(msg::DEF_TABLE_NEEDS_N);
        // Replaces an "n_data" entry that the parameters already carried.
        spec.params["n_data"] = table_param(*def.n_data);
        if (def.k_data) spec.params["k_data"] = table_param(*def.k_data);
    }
    return spec;
}

Status apply_row(Layer& layer, const LayerRow& row) {
    layer.coherent = row.coherent;
    layer.roughness = row.roughness_nm;
    // The only step here that can fail. Fields assigned above it keep their new values, those
    // below it their old ones.
    auto rough = enums::try_from_i32<enums::RoughnessType>(row.rough_type);
    if (!rough) return core::fail(fmt::format(msg::ROW_ROUGH_TYPE, rough.error()));
    layer.rough_type = *rough;
    layer.inh_delta = row.inh_delta;
    layer.interface_thickness = row.interface_thickness_nm;
    layer.inhomogen = row.inhomogen;
    layer.interface = row.interface;
    layer.optimize = row.optimize;
    layer.needle = row.needle;
    layer.gradient = row.gradient;
    return {};
}

namespace {

enum class FlagKind { boolean, number, rough_type };

// One accepted flag name and where its value goes. A boolean entry must set `flag` and a number
// entry `number`, since apply_flag dereferences that pointer without a test; rough_type needs
// neither, its field being written directly.
struct Flag {
    std::string_view name;
    FlagKind kind;
    bool Layer::* flag = nullptr;
    double Layer::* number = nullptr;
};

// "rough_val" and "roughness" are two names for the same field.
constexpr Flag FLAGS[] = {
    {"coherent", FlagKind::boolean, &Layer::coherent},
    {"inh_delta", FlagKind::number, nullptr, &Layer::inh_delta},
    {"inhomogen", FlagKind::boolean, &Layer::inhomogen},
    {"interface", FlagKind::boolean, &Layer::interface},
    {"interface_thickness", FlagKind::number, nullptr, &Layer::interface_thickness},
    {"needle", FlagKind::boolean, &Layer::needle},
    {"optimize", FlagKind::boolean, &Layer::optimize},
    {"rough_type", FlagKind::rough_type},
    {"rough_val", FlagKind::number, nullptr, &Layer::roughness},
    {"roughness", FlagKind::number, nullptr, &Layer::roughness},
};

// Finds the entry by exact name and tests the value's kind before reading it, so a number is not
// taken for a boolean: 1 for "needle" is refused.
Status apply_flag(Layer& layer, const std::string& name, const Value& v) {
    const std::string quoted = fmt::quoted(name);
    for (const Flag& f : FLAGS) {
        if (f.name != name) continue;
        switch (f.kind) {
            case FlagKind::boolean:
                if (!v.is_boolean()) return core::fail(fmt::format(msg::FLAG_BOOLEAN, quoted));
                layer.*f.flag = v.get<bool>();
                return {};
            case FlagKind::number:
                if (!v.is_number()) return core::fail(fmt::format(msg::FLAG_NUMBER, quoted));
                layer.*f.number = v.get<double>();
                return {};
            case FlagKind::rough_type: {
                // The value cursor tells an integer of the 32-bit range from anything else.
                auto code = json::from_value<std::int32_t>(v, [](json::ValueReader& r) { return r.i32(); });
                // A value such as 1.5 or 3000000000 fails here; an integer that is no known
                // roughness code fails at the next test, with the enum's own message.
                if (!code) return core::fail(fmt::format(msg::FLAG_INTEGER, quoted));
                auto t = enums::try_from_i32<enums::RoughnessType>(*code);
                if (!t) return core::fail(fmt::format(msg::FLAG_PREFIXED, quoted, t.error()));
                layer.rough_type = *t;
                return {};
            }
        }
    }
    return core::fail(fmt::format(msg::FLAG_UNKNOWN, quoted));
}

}  // namespace

// Flags that are not an object, null included, count as none and succeed. When both roughness
// names are given the later key wins: {"rough_val": 1, "roughness": 2} leaves 2.
Status apply_flag_map(Layer& layer, const Value& flags) {
    if (!flags.is_object()) return {};
    // The value model keeps keys sorted, so "rough_val" comes before "roughness".
    for (const auto& [name, value] : flags.items()) ORVENNA_JSON_TRY(apply_flag(layer, name, value));
    return {};
}

}  // namespace orvenna::program
