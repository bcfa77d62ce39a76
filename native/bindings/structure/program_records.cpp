// The configuration classes of `_structure`: one design-configuration record
// each, read from a dict, checked by the record's validator at construction,
// and given back as a dict with every default filled in. Immutable, so free
// to share between threads.
#include <nanobind/nanobind.h>

#include <string>

#include "bindings/common/common.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/structure/messages.hpp"
#include "core/format.hpp"
#include "program/records.hpp"

namespace orvenna::bindings {

using namespace nb::literals;
namespace msg = structure_binding::msg;

namespace {

template <class Record>
struct PyConfig {
    Record record;
};

struct ConfigClass {
    const char* name;
    const char* doc;
};

template <class Record>
void register_config(nb::module_& m, const ConfigClass& c) {
    using Py = PyConfig<Record>;
    nb::class_<Py> cls(m, c.name, c.doc);
    const char* name = c.name;
    cls.def(
        "__init__",
        [name](Py* self, nb::handle d) {
            if (!PyDict_Check(d.ptr())) raise_type({name, "d"}, msg::EXPECT_DICT);
            const core::json::Value v = py_to_json(d);
            auto record = Record::deserialize(v);
            if (!record) raise_value(core::fmt::format(msg::INVALID_CONFIG, record.error()));
            unwrap(record->validate());
            new (self) Py{std::move(*record)};
        },
        "d"_a.none(), nb::sig("def __init__($self, d: dict[str, typing.Any]) -> None"));
    cls.def(
        "to_dict", [](const Py& self) { return json_to_py(self.record.serialize()); },
        nb::sig("def to_dict($self) -> dict[str, typing.Any]"), "The record with every key, defaults filled in.");
    cls.def(
        "validate", [](const Py& self) { unwrap(self.record.validate()); }, nb::sig("def validate($self) -> None"),
        "None, or ValueError with the record's first problem.");
}

}  // namespace

void register_material_definition(nb::module_& m) {
    register_config<program::MaterialDef>(
        m, {"MaterialDefinition",
            "MaterialDefinition(d)\n\nA material definition: \"name\", \"model\", and optionally \"code\",\n"
            "\"params\", \"n_data\" and \"k_data\" (tables {\"wavelengths\": [...], \"values\": [...]}),\n"
            "checked model by model."});
}

void register_layer_config(nb::module_& m) {
    register_config<program::LayerRow>(
        m, {"LayerConfig",
            "LayerConfig(d)\n\nA layer row: \"material_code\" and \"thickness_nm\" are required; \"coherent\",\n"
            "\"roughness_nm\", \"rough_type\", \"inhomogen\", \"inh_delta\", \"interface\",\n"
            "\"interface_thickness_nm\", \"optimize\", \"needle\", \"layer_type\" and \"gradient\" take their\n"
            "defaults."});
}

void register_group_config(nb::module_& m) {
    register_config<program::GroupRow>(
        m, {"GroupConfig",
            "GroupConfig(d)\n\nA group row: \"name\" is required; factors, summands, masks, error types and\n"
            "error parameters take their defaults."});
}

void register_block_config(nb::module_& m) {
    register_config<program::BlockCfg>(
        m, {"BlockConfig",
            "BlockConfig(d)\n\nAn architect block: \"structure\" (a structure label) is required; \"inverted\",\n"
            "\"repeat_count\", \"label\" and \"kind\" (0 STACK, 1 FILMS, the default) take their defaults."});
}

void register_named_structure_config(nb::module_& m) {
    register_config<program::StructureCfg>(
        m, {"NamedStructureConfig",
            "NamedStructureConfig(d)\n\nA named structure: \"label\", \"layers\" (layer rows) and \"groups\"\n"
            "(group rows)."});
}

}  // namespace orvenna::bindings
