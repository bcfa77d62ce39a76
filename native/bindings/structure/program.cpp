// Program loading functions of `_structure`: whole documents from text or a
// file, and single sections given as Python values.
#include <optional>
#include <string>

#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "core/reclaim.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/structure/structure.hpp"
#include "bindings/structure/architect.hpp"
#include "bindings/structure/class.hpp"
#include "bindings/structure/docs.hpp"
#include "bindings/structure/providers.hpp"
#include "program/loader.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::structure {

namespace prov = orvenna::structure::providers;
using namespace nb::literals;

namespace {

std::optional<std::string> prefix_arg(nb::handle h, const char* function) {
    if (h.is_none()) return std::nullopt;
    return arg_str(h, {function, "prefix"});
}

program::Prefix view(const std::optional<std::string>& prefix) {
    return prefix ? program::Prefix(*prefix) : std::nullopt;
}

ArrayArg<double> wavelengths_arg(nb::handle h, const char* function) {
    return arg_array<double>(h, {function, "wavelengths"}, 1, Contiguity::any);
}

const PySpecProvider& spec_provider_arg(nb::handle h, const char* function) {
    if (!nb::isinstance<PySpecProvider>(h)) raise_type({function, "materials"}, msg::EXPECT_SPEC_PROVIDER);
    return nb::cast<const PySpecProvider&>(h);
}

// Copies of the current records of a dict of str to `Group`.
program::GroupLibrary library_arg(nb::handle h, const char* function) {
    if (!nb::isinstance<nb::dict>(h)) raise_type({function, "library_groups"}, msg::EXPECT_GROUP_DICT);
    program::GroupLibrary out;
    for (auto [key, value] : nb::borrow<nb::dict>(h)) {
        if (!nb::isinstance<nb::str>(key) || !nb::isinstance<PyGroup>(value))
            raise_type({function, "library_groups"}, msg::EXPECT_GROUP_DICT);
        const auto& g = nb::cast<const PyGroup&>(value);
        auto hold = g.rules.read(msg::GROUP);
        out.insert_or_assign(nb::cast<std::string>(key), *g.record->read());
    }
    return out;
}

// A section given as Python values, converted. A section of a million
// blocks or rows takes a good part of a second to convert, so the conversion
// answers Ctrl-C; a signal handler run meanwhile cannot change what is read,
// as each container is read from its items as they stood when its walk
// began, and a conversion cut short is freed after the answer.
core::json::Value section_arg(nb::handle h) {
    return answering_signals([&] { return py_to_json(h); });
}

nb::dict group_dict(program::GroupLibrary groups) {
    nb::dict out;
    for (auto& [name, g] : groups) out[nb::str(name.data(), name.size())] = nb::cast(PyGroup(std::move(g)));
    return out;
}

nb::object spec_provider_object(prov::SpecProvider p) {
    return nb::cast(new PySpecProvider(std::move(p)), nb::rv_policy::take_ownership);
}

nb::dict program_to_dict(program::LoadedProgram program) {
    nb::dict out;
    out["name"] = program.name ? nb::cast(*program.name) : nb::none();
    nb::object materials = program.materials ? spec_provider_object(std::move(*program.materials)) : nb::none();
    out["materials"] = materials;
    out["groups"] = group_dict(std::move(program.groups));
    nb::dict structures;
    for (auto& [label, core] : program.structures)
        structures[nb::str(label.data(), label.size())] = share_structure(core, materials);
    out["structures"] = structures;
    out["architect"] = program.architect ? architect_object(std::move(*program.architect), std::nullopt) : nb::none();
    return out;
}

// A whole program read by `load` from the str argument `source_name` (the
// document or its path), the wavelengths and the key prefix.
template <class Load>
nb::dict load_whole_program(const char* fn, nb::handle source, const char* source_name, nb::handle wavelengths,
                            nb::handle prefix, Load load) {
    const std::string_view src = arg_str_view(source, {fn, source_name});
    auto wl = wavelengths_arg(wavelengths, fn);
    const auto p = prefix_arg(prefix, fn);
    require_c_contiguous(wl, {fn, "wavelengths"});
    // A large document takes seconds to read: the load answers Ctrl-C, and
    // what it had built is freed after the answer.
    program::LoadLeftovers left;
    core::Reclaimed<program::LoadLeftovers> release(left);
    return program_to_dict(unwrap(answering_signals([&] { return load(src, wl.data, view(p), &left); })));
}

nb::dict load_program(nb::handle text, nb::handle wavelengths, nb::handle prefix) {
    return load_whole_program("load_program", text, "text", wavelengths, prefix,
                              [](std::string_view doc, const auto& wl, const auto& p, auto* left) {
                                  return program::load_program_json_prefixed(doc, wl, p, left);
                              });
}

nb::dict load_program_file(nb::handle path, nb::handle wavelengths, nb::handle prefix) {
    return load_whole_program("load_program_file", path, "path", wavelengths, prefix,
                              [](std::string_view file, const auto& wl, const auto& p, auto* left) {
                                  // The read touches only the path and its own buffer: other
                                  // threads run, and Ctrl-C is seen, while the disk is busy.
                                  const std::string path(file);
                                  auto text = released([&] { return program::read_program_file(path); });
                                  if (!text) return program::Result<program::LoadedProgram>(core::fail(std::move(text.error())));
                                  return program::load_program_json_prefixed(*text, wl, p, left);
                              });
}

// A section load that ends normally frees the tree it converted before it
// answers when this thread may run on one CPU alone: handed over, the tree
// would be freed on that same CPU in the second after the answer, in the
// time of whatever the caller does next. The teardown asks the poll: a
// Ctrl-C during it stops the load, and the loaded value and what is left of
// the tree are freed after the answer.
template <class R>
R freed_first_on_one_cpu(R loaded, core::json::Value& section) {
    if (!loaded || !core::on_one_cpu() || core::json::dismantle_polled(section)) return loaded;
    core::reclaim(std::move(loaded));
    return core::fail(core::interrupt::kInterrupted);
}

nb::object load_materials_section(nb::handle items, nb::handle wavelengths, nb::handle prefix) {
    auto wl = wavelengths_arg(wavelengths, "load_materials_section");
    const auto p = prefix_arg(prefix, "load_materials_section");
    auto section = section_arg(items);
    core::Reclaimed<core::json::Value> release(section);
    require_c_contiguous(wl, {"load_materials_section", "wavelengths"});
    return spec_provider_object(
        unwrap(answering_signals([&] {
            return freed_first_on_one_cpu(program::load_materials(section, wl.data, view(p)), section);
        })));
}

nb::dict load_groups_section(nb::handle items, nb::handle prefix) {
    const auto p = prefix_arg(prefix, "load_groups_section");
    auto section = section_arg(items);
    core::Reclaimed<core::json::Value> release(section);
    return group_dict(unwrap(program::load_groups(section, view(p))));
}

nb::object load_structure_section(nb::handle payload, nb::handle materials, nb::handle library_groups,
                                  nb::handle prefix) {
    const auto& provider = spec_provider_arg(materials, "load_structure_section");
    auto library = library_arg(library_groups, "load_structure_section");
    const auto p = prefix_arg(prefix, "load_structure_section");
    auto section = section_arg(payload);
    core::Reclaimed<core::json::Value> release(section);
    program::LoadLeftovers left;
    core::Reclaimed<program::LoadLeftovers> release_left(left);
    auto hold = provider.rules.read(msg::SPEC_PROVIDER);
    return new_structure(unwrap(answering_signals([&] {
                             return freed_first_on_one_cpu(
                                 program::load_structure(section, &provider.core, library, view(p), {}, &left),
                                 section);
                         })),
                         std::nullopt);
}

nb::dict load_named_structures_section(nb::handle items, nb::handle materials, nb::handle library_groups,
                                       nb::handle prefix) {
    const auto& provider = spec_provider_arg(materials, "load_named_structures_section");
    auto library = library_arg(library_groups, "load_named_structures_section");
    const auto p = prefix_arg(prefix, "load_named_structures_section");
    auto section = section_arg(items);
    core::Reclaimed<core::json::Value> release(section);
    program::LoadLeftovers left;
    core::Reclaimed<program::LoadLeftovers> release_left(left);
    auto hold = provider.rules.read(msg::SPEC_PROVIDER);
    auto loaded = unwrap(answering_signals([&] {
        return freed_first_on_one_cpu(
            program::load_named_structures(section, &provider.core, library, view(p), {}, &left), section);
    }));
    nb::dict out;
    for (auto& [label, core] : loaded) out[nb::str(label.data(), label.size())] = share_structure(core, std::nullopt);
    return out;
}

nb::object load_architect_section(nb::handle payload, nb::handle structures, nb::handle prefix) {
    constexpr const char* FUNCTION = "load_architect_section";
    if (!nb::isinstance<nb::dict>(structures)) raise_type({FUNCTION, "structures"}, msg::EXPECT_STRUCTURE_DICT);
    program::StructureMap cores;
    for (auto [key, value] : nb::borrow<nb::dict>(structures)) {
        if (!nb::isinstance<nb::str>(key) || !nb::isinstance<PyStructure>(value))
            raise_type({FUNCTION, "structures"}, msg::EXPECT_STRUCTURE_DICT);
        cores.insert_or_assign(nb::cast<std::string>(key), nb::cast<const PyStructure&>(value).core);
    }
    auto section = section_arg(payload);
    core::Reclaimed<core::json::Value> release(section);
    const auto p = prefix_arg(prefix, FUNCTION);
    program::LoadLeftovers left;
    core::Reclaimed<program::LoadLeftovers> release_left(left);
    return architect_object(
        unwrap(answering_signals([&] {
            return freed_first_on_one_cpu(program::load_architect_shared(section, cores, view(p), {}, &left), section);
        })),
        std::nullopt);
}

}  // namespace

void register_load_program(nb::module_& m) {
    def(m, "load_program", &load_program, "text"_a.none(), "wavelengths"_a.none(), "prefix"_a.none() = nb::none(),
        nb::sig("def load_program(text: str, wavelengths: " ORVENNA_F64 ", "
                "prefix: str | None = None) -> " ORVENNA_PROGRAM),
        doc::LOAD_PROGRAM);
}

void register_load_program_file(nb::module_& m) {
    def(m, "load_program_file", &load_program_file, "path"_a.none(), "wavelengths"_a.none(),
        "prefix"_a.none() = nb::none(),
        nb::sig("def load_program_file(path: str, wavelengths: " ORVENNA_F64 ", "
                "prefix: str | None = None) -> " ORVENNA_PROGRAM),
        doc::LOAD_PROGRAM_FILE);
}

void register_load_materials_section(nb::module_& m) {
    def(m, "load_materials_section", &load_materials_section, "items"_a.none(), "wavelengths"_a.none(),
        "prefix"_a.none() = nb::none(),
        nb::sig("def load_materials_section(items: collections.abc.Sequence[" ORVENNA_ANY_DICT "], "
                "wavelengths: " ORVENNA_F64 ", prefix: str | None = None) -> SpecProvider"),
        doc::LOAD_MATERIALS_SECTION);
}

void register_load_groups_section(nb::module_& m) {
    def(m, "load_groups_section", &load_groups_section, "items"_a.none(), "prefix"_a.none() = nb::none(),
        nb::sig("def load_groups_section(items: collections.abc.Sequence[" ORVENNA_ANY_DICT "], "
                "prefix: str | None = None) -> dict[str, Group]"),
        doc::LOAD_GROUPS_SECTION);
}

void register_load_structure_section(nb::module_& m) {
    def(m, "load_structure_section", &load_structure_section, "payload"_a.none(), "materials"_a.none(),
        "library_groups"_a.none(), "prefix"_a.none() = nb::none(),
        nb::sig("def load_structure_section(payload: " ORVENNA_ANY_DICT ", materials: SpecProvider, "
                "library_groups: dict[str, Group], prefix: str | None = None) -> Structure"),
        doc::LOAD_STRUCTURE_SECTION);
}

void register_load_named_structures_section(nb::module_& m) {
    def(m, "load_named_structures_section", &load_named_structures_section, "items"_a.none(), "materials"_a.none(),
        "library_groups"_a.none(), "prefix"_a.none() = nb::none(),
        nb::sig("def load_named_structures_section(items: collections.abc.Sequence[" ORVENNA_ANY_DICT "], "
                "materials: SpecProvider, library_groups: dict[str, Group], prefix: str | None = None) -> "
                "dict[str, Structure]"),
        doc::LOAD_NAMED_STRUCTURES_SECTION);
}

void register_load_architect_section(nb::module_& m) {
    def(m, "load_architect_section", &load_architect_section, "payload"_a.none(), "structures"_a.none(),
        "prefix"_a.none() = nb::none(),
        nb::sig("def load_architect_section(payload: " ORVENNA_ANY_DICT ", structures: dict[str, Structure], "
                "prefix: str | None = None) -> Architect"),
        doc::LOAD_ARCHITECT_SECTION);
}

}  // namespace orvenna::bindings::structure
