// The `Architect` class: a chain of blocks over shared structure cores, with
// its carried material provider.
#include <cstdint>

#include "bindings/common/pyjson.hpp"
#include "bindings/structure/structure.hpp"
#include "bindings/structure/architect.hpp"
#include "bindings/structure/class.hpp"
#include "bindings/structure/docs.hpp"
#include "bindings/structure/providers.hpp"
#include "bindings/common/warnings.hpp"
#include "core/format.hpp"
#include "structure/messages.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::structure {

namespace prov = orvenna::structure::providers;
namespace exp = orvenna::structure::expansion;
namespace enums = orvenna::structure::enums;
using orvenna::structure::architect::Architect;
using core::fmt::format;
using namespace nb::literals;

namespace {

// The names every structure's rows need, read with the lock held: a
// structure of a million layers takes a while, so the read answers Ctrl-C
// (as the snapshots and copies below do).
std::vector<std::string> names_of(const PyArchitect& self) {
    return answering_signals([&] { return self.core.material_names(); });
}

// The names are collected first so that the snapshot covers just the materials the chain uses. It
// returns the snapshot with its wavelength grid, and callers then work from these without going
// back to the Python provider.
std::pair<prov::DictProvider, prov::Grid> architect_snapshot_of(const PyArchitect& self) {
    const auto names = names_of(self);
    return answering_signals([&] { return snapshot_of_names(self.materials, names); });
}

// The error text is wrapped in ARCH_INVALID and raised as a ValueError, which is why plain unwrap
// is not used. On success the table is moved out, not copied.
exp::GroupTable merged_or_raise(const Architect& a) {
    auto groups = a.merged_groups();
    if (!groups) raise_value(format(orvenna::structure::msg::ARCH_INVALID, groups.error()));
    return std::move(*groups);
}

// Turns the chain into solver input in a fixed order: snapshot, private copy, validation,
// warnings, groups, entries, expansion. Each step uses what the earlier ones produced, and the
// released ones read only the copy and the snapshot.
nb::object solver_rows(const PyArchitect& self, exp::ErrorOptions options) {
    auto [snapshot, grid] = architect_snapshot_of(self);
    // Validation expands every structure, whose mixing rules may iterate for
    // long: it runs without the lock on a copy of the chain with group records
    // of its own, and the chain so validated is the one expanded (Python code
    // run by the warnings cannot change it in between).
    // A small chain is done before a Ctrl-C could be answered.
    const Architect copy = answering_signals([&] { return self.core.detached(); });
    // Decided once for both released steps below: either a costly chain or costly material specs
    // at this grid size is enough to have them watched.
    const bool watched = copy.expansion_runs_long(grid.size()) || exp::specs_run_long(snapshot, grid.size());
    auto issues = released_watched_if(watched, [&] { return copy.validate(&snapshot); });
    // An issue that gate refuses raises through unwrap; the rest are issued as warnings. This
    // needs the Python lock, hence its place between the two released steps. If warnings are
    // configured as errors, it raises and no expansion starts.
    emit_warnings(msg::ARCHITECT_LABEL, unwrap(Architect::gate(issues)));
    // Taken from the copy, not from self, so the groups match the entries laid out next even if a
    // warning handler has edited the live chain.
    auto groups = merged_or_raise(copy);
    // The chain of a long block takes a while to lay down: on the private copy,
    // without the lock, answering Ctrl-C.
    auto entries = unwrap(released_watched_if(watched, [&] { return copy.iter_entries(); }));
    // Everything is moved into the call, so the expansion owns its inputs and needs nothing from
    // self.
    return expand_released(std::move(entries), std::move(snapshot), std::move(grid), std::move(groups), options);
}

// Only converts the number. Whether it falls inside the chain is decided by the core call that
// receives it, whose failure the callers raise through unwrap.
std::uint64_t global_arg(nb::handle h, const char* function) { return arg_u64(h, {function, "global_idx"}); }

// For methods that address a block directly. With three blocks, 0 to 2 pass and 3 is a ValueError;
// an empty chain refuses every index. Call it under the same hold as the lookup, or the chain
// could change between the two.
std::size_t block_arg(const PyArchitect& self, nb::handle h, const char* function) {
    const std::uint64_t i = arg_u64(h, {function, "index"});
    if (i >= self.core.blocks().size()) raise_value(orvenna::structure::msg::ARCH_BLOCK_RANGE);
    // The value is below the block count by now, so the narrowing cannot lose bits.
    return static_cast<std::size_t>(i);
}

nb::object position_tuple(const orvenna::structure::architect::Position& p) { return nb::make_tuple(p.block, p.layer); }

// The identity is the address of the shared core, so two blocks over one structure give the same
// number. It means something only while that core is alive, since a freed address can be used
// again.
std::uintptr_t core_id(const orvenna::structure::structure::SharedStructure& s) {
    return reinterpret_cast<std::uintptr_t>(s.get());
}

// The raw pointer goes straight to nanobind with take_ownership, so the Python object deletes it;
// no one else may keep or free it.
nb::object new_architect(Architect a, std::optional<nb::object> provider) {
    auto* p = new PyArchitect{ObjectRules(ThreadRule::bound), std::move(a), std::move(provider)};
    return nb::cast(p, nb::rv_policy::take_ownership);
}

}  // namespace

// Gives code outside this anonymous namespace a way to wrap a native chain, with or without a
// provider.
nb::object architect_object(Architect a, std::optional<nb::object> provider) {
    return new_architect(std::move(a), std::move(provider));
}

void register_architect(nb::module_& m) {
    // The object holds a reference to a Python provider, which may lead back to it. The type slots
    // let Python's cycle collector see that reference; without them such a cycle would never be
    // freed.
    nb::class_<PyArchitect> cls(m, msg::ARCHITECT, nb::type_slots(materials_gc_slots<PyArchitect>), doc::ARCHITECT);
    cls.def(
        "__init__",
        [](PyArchitect* self, nb::handle materials) {
            // None is stored as an empty optional and not as a None object, so a plain test of
            // self.materials tells whether there is a provider.
            std::optional<nb::object> provider;
            if (!materials.is_none()) provider = nb::borrow<nb::object>(materials);
            new (self) PyArchitect{ObjectRules(ThreadRule::bound), Architect(), std::move(provider)};
        },
        "materials"_a.none() = nb::none(), nb::sig("def __init__($self, materials: typing.Any = None) -> None"),
        doc::ARCHITECT_INIT);
    cls.def("__len__", [](const PyArchitect& self) {
        // The guard lasts until the lambda returns. Methods that touch the chain take one as their
        // first step, so argument conversion, which can run Python code, is covered as well.
        auto hold = self.rules.read(msg::ARCHITECT);
        return self.core.blocks().size();
    }, nb::sig("def __len__($self) -> int"), doc::ARCHITECT_LEN);
    cls.def_prop_rw(
        "materials",
        materials_getter<PyArchitect>(msg::ARCHITECT), materials_setter<PyArchitect>(msg::ARCHITECT, msg::ARCHITECT_LABEL),
        nb::for_setter("value"_a.none()), nb::for_getter(nb::sig("def materials(self) -> " ORVENNA_PROVIDER)), nb::for_getter(doc::ARCHITECT_MATERIALS),
        nb::for_setter(nb::sig("def materials(self, value: " ORVENNA_PROVIDER ") -> None")));

    cls.def(
        "add_structure",
        [](PyArchitect& self, nb::handle structure, nb::handle inverted, nb::handle repeat, nb::handle label,
           nb::handle kind) {
            // A write hold, because the block list itself grows.
            auto hold = self.rules.write(msg::ARCHITECT);
            // The argument arrives as a bare handle, so the type is tested by hand to give this
            // module's own message. The reference cast that follows depends on this test.
            if (!nb::isinstance<PyStructure>(structure))
                raise_type({"add_structure", "structure"}, msg::EXPECT_STRUCTURE);
            auto& s = nb::cast<PyStructure&>(structure);
            const bool inv = arg_bool(inverted, {"add_structure", "inverted"});
            const std::uint64_t r = arg_u64(repeat, {"add_structure", "repeat"});
            std::string l = arg_str(label, {"add_structure", "label"});
            const std::int32_t k = arg_i32(kind, {"add_structure", "kind"});
            // The code is checked before the push, so an unknown kind raises with the chain
            // unchanged.
            const auto block_kind = unwrap(enums::try_from_i32<enums::BlockKind>(k));
            {
                // The inner scope ends the read hold on the structure before the write hold on the
                // same structure is taken below; with both open at once they would conflict.
                auto s_hold = s.rules.read(msg::STRUCTURE);
                // The block takes the structure's core by shared pointer, so the Python Structure
                // and the chain go on working with the same layers.
                unwrap(self.core.push_shared(s.core, inv, r, std::move(l), block_kind));
            }
            // Runs only after a successful push. A provider on the architect replaces the one the
            // structure had; without one, the structure keeps its own.
            if (self.materials) {
                auto s_hold = s.rules.write(msg::STRUCTURE);
                s.materials = *self.materials;
            }
        },
        "structure"_a.none(), "inverted"_a.none() = false, "repeat"_a.none() = 1, "label"_a.none() = "",
        "kind"_a.none() = 0,
        nb::sig("def add_structure($self, structure: Structure, inverted: bool = False, repeat: int = 1, "
                "label: str = '', kind: int = 0) -> None"),
        doc::ARCHITECT_ADD_STRUCTURE);
    cls.def(
        "clone_structure",
        [](PyArchitect& self, nb::handle index) {
            auto hold = self.rules.write(msg::ARCHITECT);
            // The index is checked under the same write hold as the clone, so it still fits the
            // chain when the clone runs.
            unwrap(self.core.clone_block_structure(block_arg(self, index, "clone_structure")));
        },
        "index"_a.none(), nb::sig("def clone_structure($self, index: int) -> None"), doc::ARCHITECT_CLONE_STRUCTURE);
    cls.def(
        "blocks_info",
        [](const PyArchitect& self) {
            auto hold = self.rules.read(msg::ARCHITECT);
            nb::list out;
            // One tuple per block in chain order. A repeated block stays one row with its repeat
            // count, and rows with equal first items share a core.
            for (const auto& b : self.core.blocks())
                out.append(nb::make_tuple(core_id(b.structure), b.inverted, b.repeat_count, b.label,
                                          enums::code(b.kind)));
            return out;
        },
        nb::sig("def blocks_info($self) -> list[tuple[int, bool, int, str, int]]"),
        doc::ARCHITECT_BLOCKS_INFO);
    cls.def(
        "block_core_id",
        [](const PyArchitect& self, nb::handle index) {
            auto hold = self.rules.read(msg::ARCHITECT);
            // block_arg runs inside the subscript and raises before the vector is indexed.
            return core_id(self.core.blocks()[block_arg(self, index, "block_core_id")].structure);
        },
        "index"_a.none(), nb::sig("def block_core_id($self, index: int) -> int"), doc::ARCHITECT_BLOCK_CORE_ID);
    cls.def(
        "unique_structures",
        [](const PyArchitect& self) {
            auto hold = self.rules.read(msg::ARCHITECT);
            nb::list out;
            // The new objects get no provider, even when the architect has one; the native
            // structure behind each is handed on by shared pointer.
            for (auto& s : self.core.unique_structures()) out.append(share_structure(std::move(s), std::nullopt));
            return out;
        },
        nb::sig("def unique_structures($self) -> list[Structure]"), doc::ARCHITECT_UNIQUE_STRUCTURES);
    cls.def(
        "global_layer_count",
        [](const PyArchitect& self) {
            auto hold = self.rules.read(msg::ARCHITECT);
            return self.core.global_layer_count();
        },
        nb::sig("def global_layer_count($self) -> int"), doc::ARCHITECT_GLOBAL_LAYER_COUNT);
    cls.def(
        "map_global_index_to_layer",
        [](const PyArchitect& self, nb::handle g) {
            auto hold = self.rules.read(msg::ARCHITECT);
            return position_tuple(unwrap(self.core.map_global(global_arg(g, "map_global_index_to_layer"))));
        },
        "global_idx"_a.none(), nb::sig("def map_global_index_to_layer($self, global_idx: int) -> tuple[int, int]"),
        doc::ARCHITECT_MAP_GLOBAL);
    cls.def(
        "map_solver_index_to_layer",
        [](const PyArchitect& self, nb::handle solver_idx) {
            auto hold = self.rules.read(msg::ARCHITECT);
            // Converted before the snapshot, so a bad argument fails without the cost of reading
            // the materials.
            const std::uint64_t row = arg_u64(solver_idx, {"map_solver_index_to_layer", "solver_idx"});
            // Solver rows come from the expansion, which depends on the materials and the grid.
            // That is why this lookup needs a snapshot while map_global_index_to_layer does not.
            auto [snapshot, grid] = architect_snapshot_of(self);
            return position_tuple(unwrap(self.core.map_solver_index(snapshot, prov::GridView(grid), row)));
        },
        "solver_idx"_a.none(), nb::sig("def map_solver_index_to_layer($self, solver_idx: int) -> tuple[int, int]"),
        doc::ARCHITECT_MAP_SOLVER);
    cls.def(
        "get_layer_at_global",
        [](const PyArchitect& self, nb::handle g) {
            auto hold = self.rules.read(msg::ARCHITECT);
            const auto at = unwrap(self.core.map_global(global_arg(g, "get_layer_at_global")));
            // The guard returned by read() is a temporary that lives to the end of the full
            // expression, so the structure stays locked while layer_object works on the layer. The
            // position is still valid because it was found under the same hold.
            return layer_object(self.core.blocks()[at.block].structure->read()->layers[at.layer]);
        },
        "global_idx"_a.none(), nb::sig("def get_layer_at_global($self, global_idx: int) -> Layer"),
        doc::ARCHITECT_GET_LAYER_AT_GLOBAL);
    cls.def(
        "insert_layer_at_global",
        [](PyArchitect& self, nb::handle g, nb::handle layer) {
            // The layer edits from here on take only a read hold on the architect. They leave the
            // block list alone, and the layers sit in shared structures that have read and write
            // guards of their own.
            auto hold = self.rules.read(msg::ARCHITECT);
            const std::uint64_t i = global_arg(g, "insert_layer_at_global");
            // The chain receives a copy, so later changes to the caller's Layer do not reach it.
            auto l = copy_layer(layer, {"insert_layer_at_global", "layer"});
            unwrap(self.core.insert_at_global(i, std::move(l)));
        },
        "global_idx"_a.none(), "layer"_a.none(),
        nb::sig("def insert_layer_at_global($self, global_idx: int, layer: Layer) -> None"),
        doc::ARCHITECT_INSERT_LAYER_AT_GLOBAL);
    cls.def(
        "remove_layer_at_global",
        [](PyArchitect& self, nb::handle g) {
            auto hold = self.rules.read(msg::ARCHITECT);
            unwrap(self.core.remove_at_global(global_arg(g, "remove_layer_at_global")));
        },
        "global_idx"_a.none(), nb::sig("def remove_layer_at_global($self, global_idx: int) -> None"),
        doc::ARCHITECT_REMOVE_LAYER_AT_GLOBAL);
    cls.def(
        "duplicate_layer_at_global",
        [](PyArchitect& self, nb::handle g) {
            auto hold = self.rules.read(msg::ARCHITECT);
            unwrap(self.core.duplicate_at_global(global_arg(g, "duplicate_layer_at_global")));
        },
        "global_idx"_a.none(), nb::sig("def duplicate_layer_at_global($self, global_idx: int) -> None"),
        doc::ARCHITECT_DUPLICATE_LAYER_AT_GLOBAL);
    cls.def(
        "split_layer_at_global",
        [](PyArchitect& self, nb::handle g, nb::handle split_ratio) {
            auto hold = self.rules.read(msg::ARCHITECT);
            const std::uint64_t i = global_arg(g, "split_layer_at_global");
            const double ratio = arg_f64(split_ratio, {"split_layer_at_global", "split_ratio"});
            // Neither the index nor the ratio is range-checked here; split_at_global judges both
            // and its failure is raised.
            unwrap(self.core.split_at_global(i, ratio));
        },
        "global_idx"_a.none(), "split_ratio"_a.none() = 0.5,
        nb::sig("def split_layer_at_global($self, global_idx: int, split_ratio: float = 0.5) -> None"),
        doc::ARCHITECT_SPLIT_LAYER_AT_GLOBAL);
    cls.def(
        "prune_thin_layers",
        [](PyArchitect& self, nb::handle min_thickness) {
            auto hold = self.rules.read(msg::ARCHITECT);
            // The result is a plain count with no failure to unwrap; only the conversion of the
            // threshold can raise a Python error here.
            return self.core.prune_thin_layers(arg_f64(min_thickness, {"prune_thin_layers", "min_thickness"}));
        },
        "min_thickness"_a.none() = 0.001, nb::sig("def prune_thin_layers($self, min_thickness: float = 0.001) -> int"),
        doc::ARCHITECT_PRUNE_THIN_LAYERS);
    cls.def(
        "validate",
        [](const PyArchitect& self) {
            auto hold = self.rules.read(msg::ARCHITECT);
            // Stays empty when there is no provider, and validate then gets a null pointer, so a
            // chain can be checked before materials are attached. Issues come back as a list,
            // whereas solver_inputs raises or warns about them.
            std::optional<prov::DictProvider> snapshot;
            if (self.materials) {
                const auto names = names_of(self);
                snapshot = answering_signals([&] { return snapshot_provider(*self.materials, names); });
            }
            // The nominal expansion's mixing rules may iterate for long.
            return issue_list(answering_signals([&] { return self.core.validate(snapshot ? &*snapshot : nullptr); }));
        },
        nb::sig("def validate($self) -> list[str]"), doc::ARCHITECT_VALIDATE);
    def_solver_inputs(cls, msg::ARCHITECT, doc::ARCHITECT_SOLVER_INPUTS, solver_rows);
    cls.def(
        "total_sub_layers",
        [](const PyArchitect& self) {
            auto hold = self.rules.read(msg::ARCHITECT);
            // Without a provider the count comes from the chain alone, with a null snapshot and an
            // empty grid, and no copy is made.
            if (!self.materials) return self.core.total_sub_layers(nullptr, {});
            const auto names = names_of(self);
            auto snapshot = answering_signals([&] { return snapshot_provider(*self.materials, names); });
            // A provider that yields no grid is treated as having an empty one, so the count goes
            // on without an error at this step.
            const prov::Grid grid = prov::solve_grid(snapshot).value_or(prov::Grid{});
            // Validation and count, as in solver_inputs, on a copy without the lock.
            const Architect copy = answering_signals([&] { return self.core.detached(); });
            // The same cost test as in solver_rows. Only the private copy, the snapshot and the
            // grid are read while the lock is released, so other threads may edit the chain.
            return released_watched_if(copy.expansion_runs_long(grid.size()) || exp::specs_run_long(snapshot, grid.size()),
                                       [&] { return copy.total_sub_layers(&snapshot, prov::GridView(grid)); });
        },
        nb::sig("def total_sub_layers($self) -> int"), doc::ARCHITECT_TOTAL_SUB_LAYERS);
    cls.def(
        "bake_films",
        [](PyArchitect& self) {
            auto hold = self.rules.read(msg::ARCHITECT);
            std::size_t count = 0;
            // Going over unique structures bakes a core shared by several blocks once. For blocks
            // A, B, A with 3 films in A and 2 in B the result is 5, not 8. If one structure fails,
            // those before it stay baked.
            for (const auto& s : self.core.unique_structures()) count += unwrap(s->write()->bake_films());
            return count;
        },
        nb::sig("def bake_films($self) -> int"), doc::ARCHITECT_BAKE_FILMS);
    cls.def(
        "bake_materials",
        [](PyArchitect& self, nb::handle wavelengths) {
            auto hold = self.rules.read(msg::ARCHITECT);
            auto wl = grid_arg(wavelengths, {"bake_materials", "wavelengths"});
            // Refused before the snapshot is taken and before any material is baked.
            if (wl.empty()) raise_value(orvenna::structure::msg::BAKE_EMPTY);
            auto [snapshot, grid] = architect_snapshot_of(self);
            // Starts empty and is filled by the bake; it is returned with the name mapping, and
            // the architect's own provider is not replaced.
            prov::DictProvider target;
            auto renamed = unwrap(self.core.bake_materials(prov::GridView(wl), snapshot, target));
            return baked_materials(renamed, std::move(target));
        },
        "wavelengths"_a.none(),
        nb::sig("def bake_materials($self, wavelengths: " ORVENNA_F64 ") -> "
                "tuple[dict[str, str], DictProvider]"),
        doc::BAKE_MATERIALS);
    cls.def(
        "optimization_entries",
        [](const PyArchitect& self) {
            auto hold = self.rules.read(msg::ARCHITECT);
            nb::list out;
            // Each pair is a block index and a layer index within that block's structure, the same
            // pairs that get_optimization_parameters resolves.
            for (const auto& [b, i] : self.core.optimization_entries()) out.append(nb::make_tuple(b, i));
            return out;
        },
        nb::sig("def optimization_entries($self) -> list[tuple[int, int]]"), doc::ARCHITECT_OPTIMIZATION_ENTRIES);
    cls.def(
        "get_optimization_parameters",
        [](const PyArchitect& self) {
            auto hold = self.rules.read(msg::ARCHITECT);
            nb::list out;
            // Follows the order of optimization_entries, so the n-th Layer belongs to the n-th
            // pair as long as the chain is not edited between the two calls.
            for (const auto& [b, i] : self.core.optimization_entries())
                out.append(layer_object(self.core.blocks()[b].structure->read()->layers[i]));
            return out;
        },
        nb::sig("def get_optimization_parameters($self) -> list[Layer]"),
        doc::ARCHITECT_GET_OPTIMIZATION_PARAMETERS);
    cls.def(
        "set_optimization_mask",
        [](const PyArchitect& self, nb::handle group_name, nb::handle mask) {
            auto hold = self.rules.read(msg::ARCHITECT);
            const std::string name = arg_str(group_name, {"set_optimization_mask", "group_name"});
            const auto values = optimization_mask_arg(mask);
            // A false result becomes a ValueError naming the group. Both arguments are converted
            // by then, so a malformed mask raises first.
            if (!self.core.set_optimization_mask(name, values))
                raise_value(format(orvenna::structure::msg::MASK_GROUP, name));
        },
        "group_name"_a.none(), "mask"_a.none(),
        nb::sig("def set_optimization_mask($self, group_name: str, mask: collections.abc.Sequence[int]) -> None"),
        doc::SET_OPTIMIZATION_MASK);
    // Does nothing and takes no hold, so it can be called whatever state the object is in.
    cls.def(
        "carried_snapshot_unused", [](const PyArchitect&) {}, nb::sig("def carried_snapshot_unused($self) -> None"),
        doc::ARCHITECT_CARRIED_SNAPSHOT_UNUSED);
    cls.def(
        "get_state",
        [](const PyArchitect& self) {
            auto hold = self.rules.read(msg::ARCHITECT);
            // The state is built from the native chain alone. The provider belongs to the Python
            // wrapper, so it is not part of the result.
            return json_to_py(self.core.to_state());
        },
        nb::sig("def get_state($self) -> " ORVENNA_ANY_DICT), doc::ARCHITECT_GET_STATE);
    // Restored chains are built through new_architect too, so they get the same rules and
    // ownership as others, with the provider as a separate optional argument.
    def_from_state(cls, msg::ARCHITECT, &new_architect, doc::ARCHITECT_FROM_STATE);
}

}  // namespace orvenna::bindings::structure
