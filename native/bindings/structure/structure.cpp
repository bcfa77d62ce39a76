// Structure submodule `_structure`: its registration order and the state
// version check.
#include <nanobind/stl/string.h>

#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/structure/structure.hpp"
#include "bindings/structure/class.hpp"
#include "bindings/structure/docs.hpp"
#include "bindings/structure/providers.hpp"
#include "core/format.hpp"
#include "structure/messages.hpp"
#include "structure/version.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::structure {

using namespace nb::literals;

// Fills the `_structure` Python module by walking one table that pairs each name with the function
// registering it. The table's order is the order in which names are registered and listed in
// `__all__`. Registration functions come from the declarations below and from the included
// headers, so a new table entry needs its function declared in one of those places. The one Python
// function implemented here checks the version number in a saved state dict, refusing a missing or
// unusable number before it hands the value to the core's version check.
void register_apply_error(nb::module_& m);
void register_layer(nb::module_& m);
void register_validate_targets(nb::module_& m);
void register_gate_document(nb::module_& m);
void register_group(nb::module_& m);
void register_load_program(nb::module_& m);
void register_load_program_file(nb::module_& m);
void register_load_materials_section(nb::module_& m);
void register_load_groups_section(nb::module_& m);
void register_load_structure_section(nb::module_& m);
void register_load_architect_section(nb::module_& m);
void register_load_named_structures_section(nb::module_& m);
void register_architect(nb::module_& m);
void register_material_definition(nb::module_& m);
void register_layer_config(nb::module_& m);
void register_group_config(nb::module_& m);
void register_block_config(nb::module_& m);
void register_named_structure_config(nb::module_& m);

namespace {

constexpr const char* VERSION_FUNCTION = "check_schema_version";

// Works in stages: `state` must be a dict, `what` must convert to a string, the version must be
// present, and it must fit 32 unsigned bits. The label is read before the lookup because every
// later error message needs it.
void check_schema_version(nb::handle state, nb::handle what) {
    if (!PyDict_Check(state.ptr())) raise_type({VERSION_FUNCTION, "state"}, msg::EXPECT_DICT);
    const std::string label = arg_str(what, {VERSION_FUNCTION, "what"});
    // A plain lookup: a subclass's __missing__ is not consulted.
    nb::object key = nb::str("schema_version");
    PyObject* v = PyDict_GetItemWithError(state.ptr(), key.ptr());
    // A null result means either an absent key or a failed lookup; only the pending Python error
    // tells them apart, so this test must come before the missing-version one.
    if (!v && PyErr_Occurred()) throw nb::python_error();
    if (!v || v == Py_None)
        raise_value(core::fmt::format(orvenna::structure::msg::VERSION_MISSING, label));
    std::optional<std::uint32_t> version;
    // Floats are excluded explicitly so that a float subclass defining `__index__` is refused too.
    // A bool is an int in Python, so True passes as 1.
    if (PyIndex_Check(v) && !PyFloat_Check(v)) {
        nb::object index = nb::steal(PyNumber_Index(v));
        if (!index) {
            clear_number_refusal();
        } else {
            const unsigned long long u = PyLong_AsUnsignedLongLong(index.ptr());
            // The all-ones value is both the error marker and a legitimate result for 2**64 - 1,
            // hence the check for a pending error. Without an error, that number fails the 32-bit
            // limit below, as 4294967296 does, and `version` stays empty.
            if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred())
                clear_number_refusal();  // a negative number
            else if (u <= 0xFFFFFFFFull)
                version = static_cast<std::uint32_t>(u);
        }
    }
    if (!version) raise_value(core::fmt::format(orvenna::structure::msg::VERSION_NOT_INTEGER, label));
    unwrap(orvenna::structure::version::check_version_number(*version, label));
}

void register_check_schema_version(nb::module_& m) {
    // Both arguments admit None so that the function's own checks answer it; a None `state` gets
    // the same TypeError as any other non-dict.
    def(m, "check_schema_version", &check_schema_version, "state"_a.none(), "what"_a.none(),
        nb::sig("def check_schema_version(state: " ORVENNA_ANY_DICT ", what: str) -> None"),
        doc::CHECK_SCHEMA_VERSION);
}

// The module's contents in registration order. A slot without a function
// belongs to a class or function not built yet: its name is simply absent
// and the others keep their order.
struct Slot {
    // The first letter matters: an ASCII capital marks a class, whose name is then put in
    // `__all__` exactly as spelled here.
    const char* name;
    void (*registration)(nb::module_&);
};

constexpr Slot SLOTS[] = {
    {"apply_error", register_apply_error},
    {"solve_arrays_fn", register_solve_arrays_fn},
    {"Layer", register_layer},
    {"Group", register_group},
    {"DictProvider", register_dict_provider},
    {"SpecProvider", register_spec_provider},
    {"load_program", register_load_program},
    {"load_program_file", register_load_program_file},
    {"load_materials_section", register_load_materials_section},
    {"load_groups_section", register_load_groups_section},
    {"load_structure_section", register_load_structure_section},
    {"load_architect_section", register_load_architect_section},
    {"load_named_structures_section", register_load_named_structures_section},
    {"check_schema_version", register_check_schema_version},
    {"grids_equal", register_grids_equal},
    {"assert_provider_grid", register_assert_provider_grid},
    {"WeaverProvider", register_weaver_provider},
    {"MaterialDefinition", register_material_definition},
    {"LayerConfig", register_layer_config},
    {"GroupConfig", register_group_config},
    {"BlockConfig", register_block_config},
    {"NamedStructureConfig", register_named_structure_config},
    {"validate_targets", register_validate_targets},
    {"gate_document", register_gate_document},
    {"SolverArrays", register_solver_arrays},
    {"Structure", register_structure_class},
    {"Architect", register_architect},
};

}  // namespace

void register_structure(nb::module_& m) {
    for (const auto& slot : SLOTS) {
        // Skipping comes before the `__all__` step, since a listed name that the module lacks
        // would make a star import fail.
        if (!slot.registration) continue;
        // Functions add their own __all__ entry through def(); classes get it here.
        const bool is_class = slot.name[0] >= 'A' && slot.name[0] <= 'Z';
        if (is_class) append_all(m, slot.name);
        slot.registration(m);
    }
}

}  // namespace orvenna::bindings::structure
