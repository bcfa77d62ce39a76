// `Structure`, `SolverArrays`, `solve_arrays_fn` and the provider snapshots
// that freeze a carried Python provider before the core validates, bakes or
// expands (shared with the architect bindings).
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/common.hpp"
#include "bindings/object_rules.hpp"
#include "structure/expansion.hpp"
#include "structure/layer.hpp"
#include "structure/providers.hpp"
#include "structure/structure.hpp"

namespace orvenna::bindings {

// Python `SolverArrays`: expanded rows, read-only; not thread-bound.
struct PySolverArrays {
    ObjectRules rules{ThreadRule::free};
    structure::expansion::SolverArrays core;
};

// Python `Structure`: a shared core and the carried provider object.
struct PyStructure {
    ObjectRules rules{ThreadRule::bound};
    structure::structure::SharedStructure core;
    std::optional<nb::object> materials;  // absent: no provider set (None may be carried)

    PyStructure(structure::structure::Structure s, std::optional<nb::object> provider)
        : core(std::make_shared<core::RefCell<structure::structure::Structure>>(std::move(s))),
          materials(std::move(provider)) {}
    PyStructure(structure::structure::SharedStructure shared, std::optional<nb::object> provider)
        : core(std::move(shared)), materials(std::move(provider)) {}
    ~PyStructure() { release_on_owner(rules, "Structure", core); }
};

// The `mask` of set_optimization_mask: seven entries, each 0 or 1.
std::array<std::int32_t, 7> optimization_mask_arg(nb::handle mask);

// A copy of the record of a `Layer` argument (TypeError for anything else).
structure::layer::Layer copy_layer(nb::handle h, ArgContext ctx);
nb::object layer_object(const structure::layer::Layer& l);
// A new `Structure` object over a core of its own, or sharing `core`.
nb::object new_structure(structure::structure::Structure s, std::optional<nb::object> provider);
nb::object share_structure(structure::structure::SharedStructure core, std::optional<nb::object> provider);

// The carried provider frozen for the given material names. DictProvider
// and dict snapshots come back unfinished; the others finished.
structure::providers::DictProvider snapshot_provider(nb::handle provider, const std::vector<std::string>& names);
// Every stored array must have the grid's length (when there is a grid).
void finish_snapshot(const structure::providers::DictProvider& snapshot);
// The solve grid: the snapshot's, or sample indices for grid-less arrays.
structure::providers::Grid resolve_inputs(const structure::providers::DictProvider& snapshot);
// Snapshot for the given names, then resolution ("No material provider set."
// without a provider).
std::pair<structure::providers::DictProvider, structure::providers::Grid> snapshot_of_names(
    const std::optional<nb::object>& provider, const std::vector<std::string>& names);
// Snapshot for the names of all layers (one per layer), then resolution.
std::pair<structure::providers::DictProvider, structure::providers::Grid> carried_snapshot_of(
    const structure::structure::Structure& core, const std::optional<nb::object>& provider);

// Expands without the interpreter lock (the inputs are private copies) and
// wraps the rows.
nb::object expand_released(std::vector<structure::expansion::LogicalEntry> entries,
                           structure::providers::DictProvider snapshot, structure::providers::Grid grid,
                           structure::expansion::GroupTable groups, structure::expansion::ErrorOptions options);

void register_solve_arrays_fn(nb::module_& m);
void register_solver_arrays(nb::module_& m);
void register_structure_class(nb::module_& m);

}  // namespace orvenna::bindings
