// The `Structure` class: a shared structure core with its carried provider.
#include <climits>
#include <cstdint>

#include "core/reclaim.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/structure/structure.hpp"
#include "bindings/structure/class.hpp"
#include "bindings/structure/docs.hpp"
#include "bindings/structure/providers.hpp"
#include "bindings/common/warnings.hpp"
#include "core/format.hpp"
#include "structure/messages.hpp"
#include "core/interrupt.hpp"
#include "core/rng.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::structure {

namespace prov = orvenna::structure::providers;
namespace exp = orvenna::structure::expansion;
using orvenna::structure::layer::Layer;
using orvenna::structure::structure::Structure;
using core::fmt::format;
using namespace nb::literals;

namespace {

// A signed 64-bit index argument.
std::int64_t index_arg(nb::handle h, ArgContext ctx) {
    // Objects with `__index__`, such as NumPy integers, are accepted. A bool also passes
    // PyIndex_Check because it subclasses int, so without its own test True would be taken as
    // index 1.
    if (!PyIndex_Check(h.ptr()) || PyBool_Check(h.ptr())) raise_type(ctx, msg::EXPECT_INT);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
    // -1 is also an ordinary index, so it means failure only when a Python exception is pending,
    // for example one raised by the argument's `__index__`.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    // Out-of-range values leave no exception pending, so one is set here before throwing.
    // `overflow` is 1 for 2**63 and -1 for -2**63 - 1; both end in the same OverflowError.
    if (overflow) {
        PyErr_SetString(PyExc_OverflowError, msg::INDEX_TOO_LARGE);
        throw nb::python_error();
    }
    return v;
}

// The names every layer's rows need, read with the lock held: a million
// layers take a while, so the read answers Ctrl-C (as the snapshots and
// copies below do).
std::vector<std::string> names_of(const PyStructure& self) {
    // The lambda returns the names by value and the handle from read() ends with that statement,
    // so callers hold no access to the core while they go on to question the provider.
    return answering_signals([&] { return self.core->read()->material_names(); });
}

// Row builder behind both `solver_inputs` and `error_inputs`; `options.apply_errors` tells them
// apart. It takes no hold on `self.rules`, so the caller must already have one, as the lambdas of
// def_solver_inputs do. The order is names, frozen provider, copied entries and groups, then
// validation and expansion on those.
nb::object solver_rows(const PyStructure& self, exp::ErrorOptions options) {
    const auto names = names_of(self);
    auto [snapshot, grid] = answering_signals([&] { return snapshot_of_names(self.materials, names); });
    // Taken only after the provider has been frozen, and kept to the end of the function because
    // validate runs through it.
    auto core = self.core->read();
    auto entries = answering_signals([&] { return core->entries(); });
    const auto groups = core->snapshot_groups();
    orvenna::structure::validation::Issues issues;
    // Filled by validate on the path without errors. If it comes back empty, the rows are expanded
    // separately at the end.
    std::optional<exp::SolverArrays> nominal;
    // Optional because the result exists only once the draw callable below has run, which happens
    // only with `apply_errors`.
    std::optional<core::Result<exp::SolverArrays>> drawn;
    // What a stop leaves, with room for both expansions made before the call.
    exp::CutExpansions cut;
    // Slot 0 goes to validate's nominal expansion and slot 1 to the error draws. Both exist before
    // any pointer is handed out, since a later resize could move the elements and leave those
    // pointers dangling.
    cut.rows.resize(2);
    // Validation and expansion read only native data: the snapshot, the
    // copies, and group records no other thread can reach (they are bound to
    // this one). With errors, the draws run beside the validation's nominal
    // expansion; they are kept only when the gate passes. Mixing rules may
    // iterate for long, and models of many oscillators evaluated from the
    // snapshot take long on any grid, so both answer Ctrl-C; a small
    // structure of light materials is done before a Ctrl-C could be
    // answered. The rows a stopped call had built
    // go to the reclaim thread.
    const bool watched = exp::expansion_runs_long(entries, grid.size()) || exp::specs_run_long(snapshot, grid.size());
    try {
        // The lambda runs without the interpreter lock, so nothing inside may touch a Python
        // object. It hands its results back through the locals it captures by reference.
        released_watched_if(watched, [&] {
            if (!options.apply_errors) {
                issues = core->validate(&snapshot, &nominal, &cut.rows[0]);
            } else {
                // With no seed, the random source is obtained here, before the join, and passed on
                // by pointer. Calling Source::thread() inside the draw callable would tie it to
                // whichever thread runs that callable. With a seed, `source` stays null and the
                // seed travels in `options`.
                std::optional<core::rng::Source> caller_source;
                if (!options.seed) caller_source.emplace(core::rng::Source::thread());
                core::rng::Source* source = caller_source ? &*caller_source : nullptr;
                // The two callables may overlap, so they write to separate places: the first to
                // `issues`, the second to `drawn` and `cut.rows[1]`. Keep them apart when adding
                // results.
                core::interrupt::join([&] { issues = core->validate(&snapshot); },
                                      [&] {
                                          drawn = exp::expand(entries, snapshot, prov::GridView(grid), groups, options,
                                                              source, &cut.rows[1]);
                                      });
            }
        });
    } catch (...) {
        // The entries join the partial rows so that one reclaim call takes everything large,
        // instead of this thread destroying it during unwinding. The bare throw keeps the original
        // exception.
        cut.entries = std::move(entries);
        core::reclaim(std::move(cut));
        throw;
    }
    // The gate comes before any look at `drawn`, so a structure that fails validation reports its
    // validation errors rather than whatever the expansion made of the same bad input.
    emit_warnings(msg::STRUCTURE_LABEL, unwrap(Structure::gate(issues)));
    if (options.apply_errors)
        return nb::cast(PySolverArrays{ObjectRules(ThreadRule::free), unwrap(std::move(*drawn))});
    // Validation expanded the same copies on the same grid without errors:
    // those rows are the nominal answer.
    if (nominal) return nb::cast(PySolverArrays{ObjectRules(ThreadRule::free), std::move(*nominal)});
    // Reached only without errors and when validate left no nominal rows. The copies are not
    // needed afterwards, so they are moved in.
    return expand_released(std::move(entries), std::move(snapshot), std::move(grid), groups, options);
}

// i + len once when negative; nothing when still outside [0, len).
std::optional<std::size_t> checked_index(std::int64_t i, std::size_t len) {
    // With len 5, -1 becomes 4 and -5 becomes 0, while -6 becomes -1 and is refused below. Adding
    // a length to a negative number cannot overflow.
    const std::int64_t j = i < 0 ? i + static_cast<std::int64_t>(len) : i;
    // The sign is tested before the cast, which would turn a negative value into a huge unsigned
    // one. With len 0 every index is refused.
    if (j < 0 || static_cast<std::size_t>(j) >= len) return std::nullopt;
    return static_cast<std::size_t>(j);
}

}  // namespace

// The checks run in a fixed order: sequence type, then each item's type, then the length, then the
// values. A list of nine items with a string among them is therefore reported for the string, not
// for its length.
std::array<std::int32_t, 7> optimization_mask_arg(nb::handle mask) {
    // A str passes PySequence_Check, so it is refused by name. Sets and generators fail the
    // sequence check.
    if (nb::isinstance<nb::str>(mask) || !PySequence_Check(mask.ptr()))
        raise_type({"set_optimization_mask", "mask"}, msg::EXPECT_INT_SEQUENCE);
    const std::vector<std::int32_t> values = read_unless_endless_matrix(mask, {"set_optimization_mask", "mask"}, [&] {
        std::vector<std::int32_t> read;
        for (nb::handle v : nb::borrow<nb::sequence>(mask)) {
            // `read.size()` is the position of the item about to be added, so the error can name
            // the right element.
            refuse_masked_item(v.ptr(), {"set_optimization_mask", "mask"}, read.size());
            read.push_back(arg_i32(v, {"set_optimization_mask", "mask"}));
        }
        return read;
    });
    // Past this check there are exactly seven values, which is what lets the loop below index
    // without bounds checks.
    if (values.size() != 7) raise_value(msg::MASK_LENGTH);
    std::array<std::int32_t, 7> out{};
    for (std::size_t i = 0; i < 7; ++i) {
        // [1, 0, 1, 1, 0, 0, 1] passes; a single 2 or -1 refuses the whole mask, and nothing is
        // returned in part.
        if (values[i] != 0 && values[i] != 1) raise_value(msg::MASK_BINARY);
        out[i] = values[i];
    }
    return out;
}

Layer copy_layer(nb::handle h, ArgContext ctx) {
    if (!nb::isinstance<PyLayer>(h)) raise_type(ctx, msg::EXPECT_LAYER);
    const PyLayer& l = nb::cast<const PyLayer&>(h);
    // The hold lasts until the return value has been copied, because locals are destroyed after
    // the result is built.
    auto hold = l.rules.read(msg::LAYER);
    return l.layer;
}

// The object gets a record of its own, not a reference into the layer vector, so it stays valid
// when layers are inserted or erased later.
nb::object layer_object(const Layer& l) { return nb::cast(PyLayer(l)); }

// Built directly on the heap and owned by Python from then on. A temporary PyStructure would run
// its destructor, and with it release_on_owner, as soon as it was copied from.
nb::object new_structure(Structure s, std::optional<nb::object> provider) {
    return nb::cast(new PyStructure(std::move(s), std::move(provider)), nb::rv_policy::take_ownership);
}

// Objects made from the same core see each other's edits to layers and groups, but each has its
// own `materials` slot, so setting a provider on one leaves the others alone.
nb::object share_structure(orvenna::structure::structure::SharedStructure core, std::optional<nb::object> provider) {
    return nb::cast(new PyStructure(std::move(core), std::move(provider)), nb::rv_policy::take_ownership);
}

// Most methods that edit the core still take only a read hold on `rules`, since the Python
// object's own fields do not change; the edit goes through `core->write()`. A write hold is for
// replacing `materials`. Arguments are converted before `core->write()` is called, because a
// conversion such as `__index__` can run Python code that comes back to this same structure.
void register_structure_class(nb::module_& m) {
    nb::class_<PyStructure> cls(m, msg::STRUCTURE, nb::type_slots(materials_gc_slots<PyStructure>), doc::STRUCTURE);
    cls.def(
        "__init__",
        [](PyStructure* self, nb::handle layer_list, nb::handle group_dict, nb::handle materials) {
            // Everything is assembled in locals first. If a conversion throws, `self` has not been
            // constructed and no half-filled object is left.
            Structure s;
            if (!layer_list.is_none()) s.layers = extract_layer_list(layer_list);
            if (!group_dict.is_none())
                for (auto& [name, record] : extract_group_dict(group_dict)) s.groups.insert_or_assign(name, record);
            std::optional<nb::object> provider;
            // None here means no provider at all, unlike assigning None to `materials` later,
            // which stores None as the carried object.
            if (!materials.is_none()) provider = nb::borrow<nb::object>(materials);
            // nanobind passes `__init__` raw storage, so the object must be constructed in place
            // rather than assigned to.
            new (self) PyStructure(std::move(s), std::move(provider));
        },
        "layer_list"_a.none() = nb::none(), "group_dict"_a.none() = nb::none(), "materials"_a.none() = nb::none(),
        nb::sig("def __init__($self, layer_list: collections.abc.Sequence[Layer] | None = None, "
                "group_dict: dict[str, Group] | None = None, materials: typing.Any = None) -> None"),
        doc::STRUCTURE_INIT);

    cls.def("__len__", [](const PyStructure& self) {
        auto hold = self.rules.read(msg::STRUCTURE);
        return self.core->read()->layers.size();
    }, nb::sig("def __len__($self) -> int"), doc::STRUCTURE_LEN);
    cls.def(
        "__getitem__",
        [](const PyStructure& self, nb::handle idx) {
            auto hold = self.rules.read(msg::STRUCTURE);
            // Converted before the core is read, because `__index__` may run arbitrary Python
            // code.
            const std::int64_t i = index_arg(idx, {"__getitem__", "idx"});
            auto core = self.core->read();
            const auto j = checked_index(i, core->layers.size());
            // Goes through raise_value, whereas remove_layer and replace_layer throw an index
            // error for the same condition. Callers that catch exceptions by type depend on the
            // difference.
            if (!j) raise_value(msg::INDEX_RANGE);
            return layer_object(core->layers[*j]);
        },
        "idx"_a.none(), nb::sig("def __getitem__($self, idx: int) -> Layer"), doc::STRUCTURE_GETITEM);
    // Builds a new list of new Layer objects on each call, so appending to the result does not add
    // a layer to the structure. It serves both `__iter__` and the `layer_list` property.
    auto layer_list = [](const PyStructure& self) {
        auto hold = self.rules.read(msg::STRUCTURE);
        nb::list out;
        for (const auto& L : self.core->read()->layers) out.append(layer_object(L));
        return out;
    };
    // Iterates over a list made up front, so inserting or removing layers inside a Python loop
    // neither disturbs the loop nor shows up in it.
    cls.def(
        "__iter__", [layer_list](const PyStructure& self) { return nb::iter(layer_list(self)); },
        nb::sig("def __iter__($self) -> collections.abc.Iterator[Layer]"), doc::STRUCTURE_ITER);
    cls.def_prop_ro("layer_list", layer_list, nb::sig("def layer_list(self) -> list[Layer]"),
                    doc::STRUCTURE_LAYER_LIST);
    // The dict is new on each call, so adding a key to it adds no group; insert_group does that.
    // Its values wrap the stored records themselves, while get_group_for_material wraps a copy.
    cls.def_prop_ro("group_dict", [](const PyStructure& self) {
        auto hold = self.rules.read(msg::STRUCTURE);
        nb::dict out;
        for (const auto& [name, record] : self.core->read()->groups)
            out[nb::str(name.data(), name.size())] = nb::cast(PyGroup(record));
        return out;
    }, nb::sig("def group_dict(self) -> dict[str, Group]"), doc::STRUCTURE_GROUP_DICT);
    // Reading gives None both when no provider is set and when None itself is carried. The two
    // differ elsewhere: a carried None counts as set, so `validate` and the other methods try to
    // take a snapshot of it.
    cls.def_prop_rw(
        "materials",
        materials_getter<PyStructure>(msg::STRUCTURE), materials_setter<PyStructure>(msg::STRUCTURE, msg::STRUCTURE_LABEL),
        nb::for_setter("value"_a.none()), nb::for_getter(nb::sig("def materials(self) -> " ORVENNA_PROVIDER)),
        nb::for_getter(doc::STRUCTURE_MATERIALS),
        nb::for_setter(nb::sig("def materials(self, value: " ORVENNA_PROVIDER ") -> None")));
    cls.def(
        "set_materials_silent",
        [](PyStructure& self, nb::handle value) {
            // A write hold, because the object's own `materials` field is replaced. This is the
            // property setter without its overwrite warning.
            auto hold = self.rules.write(msg::STRUCTURE);
            self.materials = nb::borrow<nb::object>(value);
        },
        "value"_a.none(), nb::sig("def set_materials_silent($self, value: typing.Any) -> None"),
        doc::STRUCTURE_SET_MATERIALS_SILENT);
    cls.def(
        "validate",
        [](const PyStructure& self) {
            auto hold = self.rules.read(msg::STRUCTURE);
            // Stays empty without a provider, and validate then receives a null pointer instead of
            // material data.
            std::optional<prov::DictProvider> snapshot;
            if (self.materials) {
                const auto names = names_of(self);
                snapshot = answering_signals([&] { return snapshot_provider(*self.materials, names); });
            }
            // The nominal expansion's mixing rules may iterate for long.
            return issue_list(
                answering_signals([&] { return self.core->read()->validate(snapshot ? &*snapshot : nullptr); }));
        },
        nb::sig("def validate($self) -> list[str]"), doc::STRUCTURE_VALIDATE);
    // Both methods call solver_rows: `solver_inputs` with default options, `error_inputs` with
    // errors on and a seed if `rng` is given.
    def_solver_inputs(cls, msg::STRUCTURE, doc::STRUCTURE_SOLVER_INPUTS, solver_rows);
    cls.def(
        "total_sub_layers",
        [](const PyStructure& self) -> std::size_t {
            auto hold = self.rules.read(msg::STRUCTURE);
            // Without a provider there is nothing to freeze, so the count runs at once on a null
            // provider and an empty grid.
            if (!self.materials) return self.core->read()->total_sub_layers(nullptr, {});
            auto snapshot = [&] {
                const auto names = names_of(self);  // freed before the count
                return answering_signals([&] { return snapshot_provider(*self.materials, names); });
            }();
            // A snapshot that yields no solve grid is not an error here; the count goes on with an
            // empty grid.
            const prov::Grid grid = prov::solve_grid(snapshot).value_or(prov::Grid{});
            // The count reads only the snapshot and a copy of the structure
            // with group records of its own, so it needs no lock; it fetches
            // every layer's material, which takes a while for many layers.
            const Structure copy = answering_signals([&] { return self.core->read()->detached(); });
            // Uses the same long-run test as solver_rows to decide whether the count must watch
            // for Ctrl-C.
            return released_watched_if(exp::expansion_runs_long(copy.layers, grid.size()) ||
                                           exp::specs_run_long(snapshot, grid.size()),
                                       [&] { return copy.total_sub_layers(&snapshot, prov::GridView(grid)); });
        },
        nb::sig("def total_sub_layers($self) -> int"), doc::STRUCTURE_TOTAL_SUB_LAYERS);
    cls.def(
        "bake_films",
        [](const PyStructure& self) {
            auto hold = self.rules.read(msg::STRUCTURE);
            // Changes the shared core in place, so every Structure object over that core sees the
            // result.
            return unwrap(self.core->write()->bake_films());
        },
        nb::sig("def bake_films($self) -> int"), doc::STRUCTURE_BAKE_FILMS);
    cls.def(
        "bake_materials",
        [](const PyStructure& self, nb::handle wavelengths) {
            auto hold = self.rules.read(msg::STRUCTURE);
            auto wl = grid_arg(wavelengths, {"bake_materials", "wavelengths"});
            // Checked before the provider, so a call with no wavelengths and no provider reports
            // the wavelengths.
            if (wl.empty()) raise_value(orvenna::structure::msg::BAKE_EMPTY);
            if (!self.materials) raise_value(msg::BAKE_NO_PROVIDER);
            const auto names = names_of(self);
            auto snapshot = answering_signals([&] { return snapshot_provider(*self.materials, names); });
            // Receives the baked tables and is returned to the caller with the name map.
            // `self.materials` is not replaced, so the caller has to set the returned provider to
            // use the baked names.
            prov::DictProvider target;
            auto renamed = unwrap(self.core->write()->bake_materials(prov::GridView(wl), snapshot, target));
            return baked_materials(renamed, std::move(target));
        },
        "wavelengths"_a.none(),
        nb::sig("def bake_materials($self, wavelengths: " ORVENNA_F64 ") -> "
                "tuple[dict[str, str], DictProvider]"),
        doc::BAKE_MATERIALS);
    cls.def(
        "replace_material",
        [](const PyStructure& self, nb::handle old_h, nb::handle new_h) {
            auto hold = self.rules.read(msg::STRUCTURE);
            // Both names are converted before the write access is taken, so a wrong `new` argument
            // leaves the structure untouched.
            const std::string old_name = arg_str(old_h, {"replace_material", "old"});
            const std::string new_name = arg_str(new_h, {"replace_material", "new"});
            return self.core->write()->replace_material(old_name, new_name);
        },
        "old"_a.none(), "new"_a.none(), nb::sig("def replace_material($self, old: str, new: str) -> int"),
        doc::STRUCTURE_REPLACE_MATERIAL);
    cls.def(
        "optimization_entries",
        [](const PyStructure& self) {
            auto hold = self.rules.read(msg::STRUCTURE);
            nb::list out;
            for (std::size_t i : self.core->read()->optimization_entries()) out.append(i);
            return out;
        },
        nb::sig("def optimization_entries($self) -> list[int]"), doc::STRUCTURE_OPTIMIZATION_ENTRIES);
    cls.def(
        "set_optimization_mask",
        [](const PyStructure& self, nb::handle group_name, nb::handle mask) {
            auto hold = self.rules.read(msg::STRUCTURE);
            const std::string name = arg_str(group_name, {"set_optimization_mask", "group_name"});
            // The mask is checked in full before the group is looked up, so a bad mask is reported
            // even when the group name is unknown too.
            const auto values = optimization_mask_arg(mask);
            // A false result means no group has this name, and it becomes an error that quotes the
            // name.
            if (!self.core->read()->set_optimization_mask(name, values))
                raise_value(format(orvenna::structure::msg::MASK_GROUP, name));
        },
        "group_name"_a.none(), "mask"_a.none(),
        nb::sig("def set_optimization_mask($self, group_name: str, mask: collections.abc.Sequence[int]) -> None"),
        doc::SET_OPTIMIZATION_MASK);
    cls.def(
        "get_state",
        [](const PyStructure& self) {
            auto hold = self.rules.read(msg::STRUCTURE);
            // The provider lives outside the core, so it is not part of the state; from_state
            // takes it as a separate argument.
            return json_to_py(self.core->read()->to_state());
        },
        nb::sig("def get_state($self) -> " ORVENNA_ANY_DICT), doc::STRUCTURE_GET_STATE);
    // Wrapping with new_structure gives the restored object a core of its own, never one shared
    // with the object that produced the state.
    def_from_state(cls, msg::STRUCTURE, &new_structure, doc::STRUCTURE_FROM_STATE);
    cls.def(
        "clone",
        [](const PyStructure& self) {
            auto hold = self.rules.read(msg::STRUCTURE);
            // The copy goes into a new core, so adding or removing layers in the clone leaves the
            // original's list alone. The provider is the same Python object in both.
            Structure copy = *self.core->read();
            return new_structure(std::move(copy), self.materials);
        },
        nb::sig("def clone($self) -> Structure"), doc::STRUCTURE_CLONE);
    cls.def(
        "core_id",
        [](const PyStructure& self) {
            auto hold = self.rules.read(msg::STRUCTURE);
            // The address of the core: equal for objects that share it, different for a clone. It
            // identifies the core only while the core is alive, since an address can be reused
            // afterwards.
            return reinterpret_cast<std::uintptr_t>(self.core.get());
        },
        nb::sig("def core_id($self) -> int"), doc::STRUCTURE_CORE_ID);
    cls.def(
        "append_layer",
        [](const PyStructure& self, nb::handle layer) {
            auto hold = self.rules.read(msg::STRUCTURE);
            // The structure stores a copy, so the caller's Layer object does not become an element
            // of it.
            Layer l = copy_layer(layer, {"append_layer", "layer"});
            self.core->write()->layers.push_back(std::move(l));
        },
        "layer"_a.none(), nb::sig("def append_layer($self, layer: Layer) -> None"),
        doc::STRUCTURE_APPEND_LAYER);
    cls.def(
        "insert_layer",
        [](const PyStructure& self, nb::handle index, nb::handle layer) {
            auto hold = self.rules.read(msg::STRUCTURE);
            const std::int64_t i = index_arg(index, {"insert_layer", "index"});
            Layer l = copy_layer(layer, {"insert_layer", "layer"});
            auto core = self.core->write();
            const auto len = static_cast<std::int64_t>(core->layers.size());
            // Out-of-range positions are clamped, as in Python's list.insert, rather than refused.
            // With three layers, -1 gives 2 (before the last), -10 gives -7 and then 0, and 99
            // gives 3, which appends.
            const std::int64_t j = std::clamp<std::int64_t>(i < 0 ? i + len : i, 0, len);
            core->layers.insert(core->layers.begin() + j, std::move(l));
        },
        "index"_a.none(), "layer"_a.none(), nb::sig("def insert_layer($self, index: int, layer: Layer) -> None"),
        doc::STRUCTURE_INSERT_LAYER);
    cls.def(
        "remove_layer",
        [](const PyStructure& self, nb::handle index) {
            auto hold = self.rules.read(msg::STRUCTURE);
            const std::int64_t i = index_arg(index, {"remove_layer", "index"});
            auto core = self.core->write();
            const auto j = checked_index(i, core->layers.size());
            // The message shows the index as the caller passed it, before any negative index was
            // shifted.
            if (!j) throw nb::index_error(format(msg::REMOVE_RANGE, i, core->layers.size()).c_str());
            // Moved out before the erase, which shifts the later layers down over this slot.
            Layer removed = std::move(core->layers[*j]);
            core->layers.erase(core->layers.begin() + static_cast<std::ptrdiff_t>(*j));
            return layer_object(removed);
        },
        "index"_a.none(), nb::sig("def remove_layer($self, index: int) -> Layer"), doc::STRUCTURE_REMOVE_LAYER);
    cls.def(
        "replace_layer",
        [](const PyStructure& self, nb::handle index, nb::handle layer) {
            auto hold = self.rules.read(msg::STRUCTURE);
            const std::int64_t i = index_arg(index, {"replace_layer", "index"});
            // The layer argument is checked before the range, so a wrong type is reported even
            // when the index is bad as well.
            Layer l = copy_layer(layer, {"replace_layer", "layer"});
            auto core = self.core->write();
            const auto j = checked_index(i, core->layers.size());
            if (!j) throw nb::index_error(format(msg::REPLACE_RANGE, i, core->layers.size()).c_str());
            core->layers[*j] = std::move(l);
        },
        "index"_a.none(), "layer"_a.none(), nb::sig("def replace_layer($self, index: int, layer: Layer) -> None"),
        doc::STRUCTURE_REPLACE_LAYER);
    cls.def(
        "insert_group",
        [](const PyStructure& self, nb::handle name_h, nb::handle group) {
            auto hold = self.rules.read(msg::STRUCTURE);
            const std::string name = arg_str(name_h, {"insert_group", "name"});
            if (!nb::isinstance<PyGroup>(group)) raise_type({"insert_group", "group"}, msg::EXPECT_GROUP);
            const auto& g = nb::cast<const PyGroup&>(group);
            // Keeps the group's own access rule satisfied while its record is read into the map.
            auto group_hold = g.rules.read(msg::GROUP);
            // An existing group of the same name is replaced without a warning.
            self.core->write()->groups.insert_or_assign(name, g.record);
        },
        "name"_a.none(), "group"_a.none(), nb::sig("def insert_group($self, name: str, group: Group) -> None"),
        doc::STRUCTURE_INSERT_GROUP);
    cls.def(
        "get_group_for_material",
        [](const PyStructure& self, nb::handle material_name) {
            auto hold = self.rules.read(msg::STRUCTURE);
            const std::string name = arg_str(material_name, {"get_group_for_material", "material_name"});
            auto core = self.core->read();
            // Groups are looked up by the material name itself, which must match the key exactly.
            const auto it = core->groups.find(name);
            if (it != core->groups.end())
                return nb::cast(PyGroup(orvenna::structure::group::Group(*it->second->read())));
            // No group has this name, so the caller gets a new one that is not inserted. As with
            // the copy returned above, edits reach the structure only through insert_group.
            orvenna::structure::group::Group fresh;
            fresh.group_name = "_default_";
            return nb::cast(PyGroup(std::move(fresh)));
        },
        "material_name"_a.none(), nb::sig("def get_group_for_material($self, material_name: str) -> Group"),
        doc::STRUCTURE_GET_GROUP_FOR_MATERIAL);
}

}  // namespace orvenna::bindings::structure
