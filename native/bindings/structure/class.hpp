// `Structure`, `SolverArrays`, `solve_arrays_fn` and the provider snapshots
// that freeze a carried Python provider before the core validates, bakes or
// expands (shared with the architect bindings).
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/common/annotations.hpp"
#include "bindings/common/common.hpp"
#include "bindings/common/object_rules.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/common/warnings.hpp"
#include "bindings/structure/docs.hpp"
#include "bindings/structure/messages.hpp"
#include "structure/expansion.hpp"
#include "structure/layer.hpp"
#include "structure/messages.hpp"
#include "structure/providers.hpp"
#include "structure/structure.hpp"

namespace orvenna::bindings::structure {

// Python `SolverArrays`: expanded rows, read-only; not thread-bound.
struct PySolverArrays {
    ObjectRules rules{ThreadRule::free};
    orvenna::structure::expansion::SolverArrays core;
};

// Python `Structure`: a shared core and the carried provider object.
struct PyStructure {
    ObjectRules rules{ThreadRule::bound};
    orvenna::structure::structure::SharedStructure core;
    std::optional<nb::object> materials;  // absent: no provider set (None may be carried)

    PyStructure(orvenna::structure::structure::Structure s, std::optional<nb::object> provider)
        : core(std::make_shared<core::RefCell<orvenna::structure::structure::Structure>>(std::move(s))),
          materials(std::move(provider)) {}
    PyStructure(orvenna::structure::structure::SharedStructure shared, std::optional<nb::object> provider)
        : core(std::move(shared)), materials(std::move(provider)) {}
    ~PyStructure() { release_on_owner(rules, msg::STRUCTURE, core); }
};

// The `mask` of set_optimization_mask: seven entries, each 0 or 1.
std::array<std::int32_t, 7> optimization_mask_arg(nb::handle mask);

// A copy of the record of a `Layer` argument (TypeError for anything else).
orvenna::structure::layer::Layer copy_layer(nb::handle h, ArgContext ctx);
nb::object layer_object(const orvenna::structure::layer::Layer& l);
// A new `Structure` object over a core of its own, or sharing `core`.
nb::object new_structure(orvenna::structure::structure::Structure s, std::optional<nb::object> provider);
nb::object share_structure(orvenna::structure::structure::SharedStructure core, std::optional<nb::object> provider);

// Lock held, once the call's interrupt poll has said stop: the signal's
// exception (KeyboardInterrupt).
[[noreturn]] void raise_interrupted();

// The carried provider frozen for the given material names (answering
// Ctrl-C between names). DictProvider
// and dict snapshots come back with their lengths unchecked; the others checked.
orvenna::structure::providers::DictProvider snapshot_provider(nb::handle provider,
                                                             const std::vector<std::string>& names);
// Snapshot for the given names, then resolution ("No material provider set."
// without a provider).
std::pair<orvenna::structure::providers::DictProvider, orvenna::structure::providers::Grid> snapshot_of_names(
    const std::optional<nb::object>& provider, const std::vector<std::string>& names);
// The result of bake_materials: (dict old name -> new name, DictProvider of the baked tables).
nb::object baked_materials(const std::map<std::string, std::string>& renamed,
                           orvenna::structure::providers::DictProvider target);

// Expands without the interpreter lock (the inputs are private copies) and
// wraps the rows.
nb::object expand_released(std::vector<orvenna::structure::expansion::LogicalEntry> entries,
                           orvenna::structure::providers::DictProvider snapshot,
                           orvenna::structure::providers::Grid grid, orvenna::structure::expansion::GroupTable groups,
                           orvenna::structure::expansion::ErrorOptions options);

// `solver_inputs` and `error_inputs` of a class whose rows `rows(self, options)` gives.
template <class Py, class Rows>
void def_solver_inputs(nb::class_<Py>& cls, const char* cls_name, const char* nominal_doc, Rows rows) {
    using namespace nb::literals;
    cls.def(
        "solver_inputs",
        [cls_name, rows](const Py& self) {
            auto hold = self.rules.read(cls_name);
            return rows(self, orvenna::structure::expansion::ErrorOptions{});
        },
        nb::sig("def solver_inputs($self) -> SolverArrays"), nominal_doc);
    cls.def(
        "error_inputs",
        [cls_name, rows](const Py& self, nb::handle rng) {
            auto hold = self.rules.read(cls_name);
            orvenna::structure::expansion::ErrorOptions options{std::nullopt, true};
            if (!rng.is_none()) options.seed = arg_u64(rng, {"error_inputs", "rng"});
            return rows(self, options);
        },
        "rng"_a.none() = nb::none(), nb::sig("def error_inputs($self, rng: int | None = None) -> SolverArrays"),
        doc::ERROR_INPUTS);
}

// The accessors of the carried provider (`materials`): the getter gives None
// when none is set; the setter warns when it replaces another provider object.
template <class Py>
auto materials_getter(const char* cls_name) {
    return [cls_name](const Py& self) -> nb::object {
        auto hold = self.rules.read(cls_name);
        return self.materials ? *self.materials : nb::none();
    };
}

template <class Py>
auto materials_setter(const char* cls_name, const char* warning_label) {
    return [cls_name, warning_label](Py& self, nb::handle value) {
        auto hold = self.rules.write(cls_name);
        if (self.materials && !self.materials->is(value))
            emit_warnings(warning_label, {orvenna::structure::msg::PROVIDER_OVERWRITE});
        self.materials = nb::borrow<nb::object>(value);
    };
}

// Cyclic garbage collection of a class that carries a provider object: a
// provider that refers back to the structure or architect carrying it (or to
// anything that does) forms a cycle, which the collector can only see and
// break through these slots. Clearing drops the provider; the native core
// stays until the object itself goes.
template <class Py>
int traverse_materials(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));  // a heap-type instance refers to its type
    // Called between allocation and the end of __init__ too: nothing to read then.
    if (!nb::inst_ready(self)) return 0;
    const Py* p = nb::inst_ptr<Py>(self);
    if (p->materials) Py_VISIT(p->materials->ptr());
    return 0;
}

template <class Py>
int clear_materials(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    Py* p = nb::inst_ptr<Py>(self);
    // Detached before the reference is dropped: dropping it may run Python
    // code, which then finds no provider rather than a half-released one.
    std::optional<nb::object> dropped = std::move(p->materials);
    p->materials.reset();
    return 0;
}

template <class Py>
inline PyType_Slot materials_gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse_materials<Py>)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear_materials<Py>)},
    {0, nullptr},
};

// `from_state(state, materials=None)`: a `Core` read back from its state
// dict, wrapped by `wrap` with the carried provider (absent for None).
template <class Py, class Core>
void def_from_state(nb::class_<Py>& cls, const char* cls_name, nb::object (*wrap)(Core, std::optional<nb::object>),
                    const char* doc) {
    using namespace nb::literals;
    cls.def_static(
        "from_state",
        [wrap](nb::handle state, nb::handle materials) {
            if (!nb::isinstance<nb::dict>(state))
                raise_type({"from_state", "state"}, msg::EXPECT_DICT);
            auto core = unwrap(Core::from_state(py_to_json(state)));
            std::optional<nb::object> provider;
            if (!materials.is_none()) provider = nb::borrow<nb::object>(materials);
            return wrap(std::move(core), std::move(provider));
        },
        "state"_a.none(), "materials"_a.none() = nb::none(),
        nb::sig((std::string("def from_state(state: " ORVENNA_ANY_DICT ", materials: typing.Any = None) -> ") +
                 cls_name)
                    .c_str()),
        doc);
}

void register_solve_arrays_fn(nb::module_& m);
void register_solver_arrays(nb::module_& m);
void register_structure_class(nb::module_& m);

}  // namespace orvenna::bindings::structure
