// The configuration classes of `_structure`: one design-configuration record
// each, read from a dict, checked by the record's validator at construction,
// and given back as a dict with every default filled in. Immutable, so free
// to share between threads.
#include <nanobind/nanobind.h>

#include <string>

#include "bindings/common/common.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/structure/docs.hpp"
#include "bindings/structure/messages.hpp"
#include "core/format.hpp"
#include "program/records.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::structure {

using namespace nb::literals;

namespace {

// Gives each record type a distinct C++ type, which nanobind needs to bind it as a Python class of
// its own.
template <class Record>
struct PyConfig {
    Record record;
};

struct ConfigClass {
    // The constructor's lambda keeps this pointer as long as the class exists, so it must point to
    // static text such as a string literal.
    const char* name;
    const char* doc;
};

template <class Record>
void register_config(nb::module_& m, const ConfigClass& c) {
    using Py = PyConfig<Record>;
    nb::class_<Py> cls(m, c.name, c.doc);
    // Copied out so the lambda holds the pointer itself: callers pass a temporary ConfigClass, and
    // a reference to it would dangle after registration.
    const char* name = c.name;
    cls.def(
        "__init__",
        [name](Py* self, nb::handle d) {
            // None reaches this check because the argument is marked .none(), and is refused here
            // under the class's own name. Subclasses of dict pass.
            if (!PyDict_Check(d.ptr())) raise_type({name, "d"}, msg::EXPECT_DICT);
            const core::json::Value v = py_to_json(d);
            auto record = Record::deserialize(v);
            // Only a dict that cannot be read as the record gets this prefix; a record that reads
            // well but breaks a rule is reported by unwrap with the validator's error.
            if (!record) raise_value(core::fmt::format(msg::INVALID_CONFIG, record.error()));
            unwrap(record->validate());
            // Builds the object in storage nanobind has already allocated. It comes last, so a
            // refusal above leaves nothing constructed there.
            new (self) Py{std::move(*record)};
        },
        "d"_a.none(), nb::sig("def __init__($self, d: " ORVENNA_ANY_DICT ") -> None"), doc::CONFIG_INIT);
    // Serializes anew on each call, so edits to the returned dict do not reach the record.
    cls.def(
        "to_dict", [](const Py& self) { return json_to_py(self.record.serialize()); },
        nb::sig("def to_dict($self) -> " ORVENNA_ANY_DICT), doc::CONFIG_TO_DICT);
    cls.def(
        "validate", [](const Py& self) { unwrap(self.record.validate()); }, nb::sig("def validate($self) -> None"),
        doc::CONFIG_VALIDATE);
}

}  // namespace

void register_material_definition(nb::module_& m) {
    register_config<program::MaterialDef>(m, {"MaterialDefinition", doc::MATERIAL_DEFINITION});
}

void register_layer_config(nb::module_& m) {
    register_config<program::LayerRow>(m, {"LayerConfig", doc::LAYER_CONFIG});
}

void register_group_config(nb::module_& m) {
    register_config<program::GroupRow>(m, {"GroupConfig", doc::GROUP_CONFIG});
}

void register_block_config(nb::module_& m) {
    register_config<program::BlockCfg>(m, {"BlockConfig", doc::BLOCK_CONFIG});
}

// The Python name is what errors show, while the record type selects the reader and validator; the
// two need not match.
void register_named_structure_config(nb::module_& m) {
    register_config<program::StructureCfg>(m, {"NamedStructureConfig", doc::NAMED_STRUCTURE_CONFIG});
}

}  // namespace orvenna::bindings::structure
