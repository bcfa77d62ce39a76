#include "program/loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "program/build.hpp"
#include "program/gate.hpp"
#include "program/messages.hpp"
#include "core/alloc.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"
#include "structure/enums.hpp"

namespace orvenna::program {

using json::Value;
namespace fmt = core::fmt;
namespace enums = structure::enums;
namespace providers = structure::providers;
using structure::architect::Architect;
using structure::architect::SharedStructure;
using structure::structure::Structure;

namespace {

std::string prefixed(Prefix prefix, std::string_view name) {
    std::string out(prefix.value_or(std::string_view{}));
    out += name;
    return out;
}

// A record of a section, its reader's failure named by the record.
template <class T>
Result<T> section_record(const Value& v, std::string_view record) {
    auto out = T::deserialize(v);
    if (!out && out.error() == core::interrupt::kInterrupted) return out;  // stopped while read
    if (!out) return core::fail(fmt::format(msg::INVALID_SECTION, record, out.error()));
    return out;
}

std::shared_ptr<core::RefCell<structure::group::Group>> shared_group(structure::group::Group g) {
    return std::make_shared<core::RefCell<structure::group::Group>>(std::move(g));
}

// Where a document holds the arrays that are read an element at a time: the
// layer rows of a structure's or legacy document's own "layers", of an
// architect's "structures" and of a program's "sections"."structures" (each
// element's "layers"), and the blocks of an architect's "blocks" and of a
// program's "sections"."architect"."blocks". Elsewhere (a structure's
// "blocks", say) such an array is refused, or ignored, unread.
bool deferred_path(std::span<const json::TextReader::PathStep> path) {
    auto key = [&](std::size_t i, std::string_view k) { return path[i] && *path[i] == k; };
    switch (path.size()) {
        case 1: return key(0, "layers") || key(0, "blocks");
        case 3:
            return (key(0, "structures") && !path[1] && key(2, "layers")) ||
                   (key(0, "sections") && key(1, "architect") && key(2, "blocks"));
        case 4: return key(0, "sections") && key(1, "structures") && !path[2] && key(3, "layers");
        default: return false;
    }
}

// Calls f(element) for each element of an array of the tree or of a deferred
// one of `text` (each parsed alone and dropped after f), in order; stops at
// f's first failure.
template <class F>
Status for_each_element(const Value& array, std::string_view text, F&& f) {
    if (json::is_deferred(array)) return json::for_each_deferred(array, text, f);
    for (const Value& element : array) ORVENNA_JSON_TRY(f(element));
    return {};
}

// Moves the structures of `from` into `into`, which may hold others.
void keep(StructureMap& into, StructureMap&& from) {
    if (into.empty())
        into = std::move(from);
    else
        into.merge(from);
}

}  // namespace

Result<providers::SpecProvider> load_materials(const Value& section, std::span<const double> wavelengths,
                                               Prefix prefix) {
    if (!section.is_array()) return core::fail(msg::MATERIALS_NOT_LIST);
    providers::EntryMap entries;
    for (const auto& item : section) {
        // Each material's model may be large (a table of many points).
        if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
        auto def = section_record<MaterialDef>(item, "material");
        if (!def) return core::fail(std::move(def.error()));
        auto spec = spec_from_def(std::move(*def));
        if (!spec) return core::fail(std::move(spec.error()));
        entries.insert_or_assign(prefixed(prefix, def->code ? *def->code : def->name),
                                 providers::Entry{std::move(*spec)});
    }
    return providers::SpecProvider::create(std::move(entries), providers::Grid(wavelengths.begin(), wavelengths.end()));
}

Result<GroupLibrary> load_groups(const Value& section, Prefix prefix) {
    if (!section.is_array()) return core::fail(msg::GROUPS_NOT_LIST);
    GroupLibrary out;
    for (const auto& item : section) {
        auto row = section_record<GroupRow>(item, "group");
        if (!row) return core::fail(std::move(row.error()));
        row->name = prefixed(prefix, row->name);
        auto g = build_group(*row);
        if (!g) return core::fail(std::move(g.error()));
        out.insert_or_assign(row->name, std::move(*g));
    }
    return out;
}

namespace {

// Reads the layer rows at the cursor in order, each passed to f: an array of
// the tree, or a deferred one of `text`, whose elements are parsed one at a
// time.
template <class F>
Status for_each_row(json::ValueReader& in, std::string_view text, F&& f) {
    // A million rows take a good part of a second to read: the caller's
    // interrupt poll is asked every few thousand.
    core::interrupt::PollCounter poll;
    auto one = [&](json::ValueReader& r) -> Status {
        if (poll.requested()) return core::fail(core::interrupt::kInterrupted);
        LayerRow row;
        ORVENNA_JSON_TRY(LayerRow::read(r, row));
        return f(row);
    };
    if (const Value* v = in.current(); v && json::is_deferred(*v)) {
        ORVENNA_JSON_TRY(in.skip());
        return json::for_each_deferred(*v, text, [&](const Value& element) {
            json::ValueReader r(element);
            return one(r);
        });
    }
    return json::read_seq(in, "a sequence", one);
}

// A structure record whose layer rows were checked and counted but not kept:
// they are read again from `layers` as the stack is assembled, so a large
// stack never exists as rows besides its layers.
struct StructureRecord {
    StructureCfg cfg;  // the label and the group rows
    const Value* layers = nullptr;
    std::size_t n_layers = 0;
};

Result<StructureRecord> structure_record(const Value& v, std::string_view text) {
    StructureRecord out;
    json::ValueReader r(v);
    auto read = StructureCfg::read_with(r, out.cfg, [&](json::ValueReader& in) -> Status {
        out.layers = in.current();
        out.n_layers = 0;
        return for_each_row(in, text, [&](const LayerRow&) -> Status {
            ++out.n_layers;
            return {};
        });
    });
    if (!read) return core::fail(fmt::format(msg::INVALID_SECTION, "structure", read.error()));
    return out;
}

// The stack of a structure record, its rows read again in order, assembled
// in `out` (an empty structure), which a failure leaves holding what was
// assembled.
Status assemble_named(Structure& out, const StructureRecord& record, std::string_view text,
                      const providers::MaterialProvider* provider, const GroupLibrary& groups, Prefix prefix) {
    if (!provider) return core::fail(msg::NO_PROVIDER);
    out.layers.reserve(record.n_layers);
    json::ValueReader rows(*record.layers);
    ORVENNA_JSON_TRY(for_each_row(rows, text, [&](const LayerRow& row) -> Status {
        std::string name = prefixed(prefix, row.material_code);
        if (!provider->contains(name)) {
            if (!provider->contains(row.material_code))
                return core::fail(fmt::format(msg::CODE_NOT_FOUND, fmt::quoted(name)));
            name = row.material_code;
        }
        // Every loaded layer is a film, whatever the row's layer type; the row
        // sets every other property.
        structure::layer::Layer layer;
        layer.thickness = row.thickness_nm;
        layer.material_name = std::move(name);
        ORVENNA_JSON_TRY(apply_row(layer, row));
        out.layers.push_back(std::move(layer));
        return {};
    }));
    for (const auto& [name, g] : groups) out.groups.insert_or_assign(name, shared_group(g));
    for (auto row : record.cfg.groups) {
        row.name = prefixed(prefix, row.name);
        auto g = build_group(row);
        if (!g) return core::fail(std::move(g.error()));
        out.groups.insert_or_assign(row.name, shared_group(std::move(*g)));
    }
    return {};
}

// assemble_named into a structure of its own; a failure leaves what was
// assembled in `leftovers`, when given.
Result<Structure> assemble_kept(const StructureRecord& record, std::string_view text,
                                const providers::MaterialProvider* provider, const GroupLibrary& groups,
                                Prefix prefix, LoadLeftovers* leftovers) {
    Structure out;
    if (auto st = assemble_named(out, record, text, provider, groups, prefix); !st) {
        if (leftovers) leftovers->structure.emplace(std::move(out));
        return core::fail(std::move(st.error()));
    }
    return out;
}

}  // namespace

Result<Structure> load_structure(const Value& section, const providers::MaterialProvider* provider,
                                 const GroupLibrary& groups, Prefix prefix, std::string_view text,
                                 LoadLeftovers* leftovers) {
    auto record = structure_record(section, text);
    if (!record) return core::fail(std::move(record.error()));
    return assemble_kept(*record, text, provider, groups, prefix, leftovers);
}

Result<StructureMap> load_named_structures(const Value& section, const providers::MaterialProvider* provider,
                                           const GroupLibrary& groups, Prefix prefix, std::string_view text,
                                           LoadLeftovers* leftovers) {
    if (!section.is_array()) return core::fail(msg::STRUCTURES_NOT_LIST);
    StructureMap out;
    auto failed = [&](std::string error) {
        if (leftovers) keep(leftovers->program.structures, std::move(out));
        return core::fail(std::move(error));
    };
    for (const auto& item : section) {
        auto record = structure_record(item, text);
        if (!record) return failed(std::move(record.error()));
        std::string key = prefixed(prefix, record->cfg.label);
        if (out.contains(key)) return failed(fmt::format(msg::DUPLICATE_LABEL, key));
        auto s = assemble_kept(*record, text, provider, groups, prefix, leftovers);
        if (!s) return failed(std::move(s.error()));
        out.emplace(std::move(key), std::make_shared<core::RefCell<Structure>>(std::move(*s)));
    }
    return out;
}

Result<Architect> load_architect_shared(const Value& section, const StructureMap& structures, Prefix prefix,
                                        std::string_view text, LoadLeftovers* leftovers) {
    const Value* blocks = nullptr;
    if (section.is_object())
        if (auto it = section.find("blocks"); it != section.end() && (it->is_array() || json::is_deferred(*it)))
            blocks = &*it;
    if (!blocks) return core::fail(msg::ARCHITECT_NEEDS_BLOCKS);
    Architect out;
    // A chain of a million blocks takes a while: the caller's poll is asked
    // every few thousand. Grown block by block, the chain would be moved
    // whole, unpolled, each time it doubled (the last move alone, of half a
    // million blocks into fresh pages, took some 30 ms). The room is made
    // once the first block has checked: elements that are no blocks at all
    // (a million zeros) are refused before any room is asked for them.
    const std::size_t count = blocks->is_array() ? blocks->size() : json::deferred_length(*blocks);
    core::interrupt::PollCounter poll;
    std::size_t i = 0;
    auto laid = for_each_element(*blocks, text, [&](const Value& block) -> Status {
        if (poll.requested()) return core::fail(core::interrupt::kInterrupted);
        auto b = section_record<BlockCfg>(block, "block");
        if (!b) return core::fail(std::move(b.error()));
        const std::string key = prefixed(prefix, b->structure);
        auto s = structures.find(key);
        if (s == structures.end()) return core::fail(fmt::format(msg::BLOCK_UNKNOWN_STRUCTURE, i, key));
        if (b->repeat_count < 1) return core::fail(fmt::format(msg::BLOCK_REPEAT_AT, i));
        auto kind = enums::try_from_i32<enums::BlockKind>(b->kind);
        if (!kind) return core::fail(fmt::format(msg::BLOCK_PREFIXED, i, kind.error()));
        std::string label = b->label.empty() ? std::string() : prefixed(prefix, b->label);
        ORVENNA_JSON_TRY(out.push_shared(s->second, b->inverted, static_cast<std::uint64_t>(b->repeat_count),
                                         std::move(label), *kind));
        if (i == 0) out.reserve(count);
        ++i;
        return {};
    });
    if (!laid) {
        if (leftovers) leftovers->architect.emplace(std::move(out));
        return core::fail(std::move(laid.error()));
    }
    return out;
}

LoadLeftovers::~LoadLeftovers() {
    // The chain first: its blocks share the structures.
    architect.reset();
    json::dismantle(payload);
    json::dismantle(document);
}

Result<LoadedProgram> load_program_json_prefixed(std::string_view text, std::span<const double> wavelengths,
                                                 Prefix prefix, LoadLeftovers* leftovers) {
    // Without a caller's holder, what the load leaves is freed as it returns.
    LoadLeftovers own;
    LoadLeftovers& left = leftovers ? *leftovers : own;
    // The arrays of layer rows and of blocks stay in the text until each
    // element is read.
    auto doc = json::parse_deferring(text, deferred_path);
    if (!doc) return core::fail(fmt::format(msg::INVALID_JSON, doc.error()));
    left.document = std::move(*doc);
    auto gated = gate_document(std::move(left.document));
    if (!gated) return core::fail(std::move(gated.error()));
    left.payload = std::move(gated->payload);
    Value& payload = left.payload;

    // A program's sections are its "sections" object; any other document is
    // one section named by its kind.
    const bool program = gated->kind == "program";
    auto section = [&](std::string_view name) -> const Value* {
        if (!program) return gated->kind == name ? &payload : nullptr;
        auto it = payload.find(name);
        return it == payload.end() ? nullptr : &*it;
    };

    LoadedProgram& out = left.program;
    out.name = gated->name;
    if (const Value* m = section("materials")) {
        auto provider = load_materials(*m, wavelengths, prefix);
        if (!provider) return core::fail(std::move(provider.error()));
        out.materials.emplace(std::move(*provider));
    }
    if (const Value* g = section("groups")) {
        auto groups = load_groups(*g, prefix);
        if (!groups) return core::fail(std::move(groups.error()));
        out.groups = std::move(*groups);
    }
    const providers::MaterialProvider* provider = out.materials ? &*out.materials : nullptr;
    auto add_named = [&](const Value& list) -> Status {
        auto named = load_named_structures(list, provider, out.groups, prefix, text, &left);
        if (!named) return core::fail(std::move(named.error()));
        for (auto& [label, s] : *named) out.structures.insert_or_assign(label, std::move(s));
        return {};
    };
    if (gated->kind == "structure") {
        auto s = load_structure(payload, provider, out.groups, prefix, text, &left);
        if (!s) return core::fail(std::move(s.error()));
        out.structures.insert_or_assign(prefixed(prefix, payload["label"].get<std::string>()),
                                        std::make_shared<core::RefCell<Structure>>(std::move(*s)));
    } else if (const Value* list = section("structures")) {
        ORVENNA_JSON_TRY(add_named(*list));
    }
    if (gated->kind == "architect") {
        auto it = payload.find("structures");
        if (it == payload.end()) return core::fail(msg::STANDALONE_ARCHITECT);
        ORVENNA_JSON_TRY(add_named(*it));
    }
    if (const Value* a = section("architect")) {
        auto architect = load_architect_shared(*a, out.structures, prefix, text, &left);
        if (!architect) return core::fail(std::move(architect.error()));
        out.architect.emplace(std::move(*architect));
    }
    return std::exchange(out, LoadedProgram{});
}

Result<std::string> read_program_file(const std::string& path) {
    auto cannot_read = [&](const std::string& why) { return core::fail(fmt::format(msg::CANNOT_READ, path, why)); };
    // A path with a NUL byte would open a shorter path than the one given.
    if (path.find('\0') != std::string::npos) return cannot_read(msg::PATH_NUL);
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return cannot_read(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return cannot_read(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return cannot_read(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return cannot_read(msg::NOT_REGULAR_FILE);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto too_large = [&](std::uint64_t n) {
        return cannot_read(fmt::format(msg::FILE_TOO_LARGE, n, MAX_PROGRAM_FILE_BYTES));
    };
    if (size > MAX_PROGRAM_FILE_BYTES) return too_large(size);

    // The size is a hint: a file that grows while it is read is read on, up
    // to the limit.
    std::string text;
    text.resize(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() > MAX_PROGRAM_FILE_BYTES) return too_large(text.size());
            text.resize(std::min<std::size_t>(text.size() * 2, MAX_PROGRAM_FILE_BYTES + 1));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return cannot_read(std::strerror(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (auto at = core::unicode::invalid_utf8_at(text)) return cannot_read(fmt::format(msg::NOT_UTF8, *at));
    return text;
}

Result<LoadedProgram> load_program_file(const std::string& path, std::span<const double> wavelengths, Prefix prefix,
                                        LoadLeftovers* leftovers) {
    auto text = read_program_file(path);
    if (!text) return core::fail(std::move(text.error()));
    return load_program_json_prefixed(*text, wavelengths, prefix, leftovers);
}

}  // namespace orvenna::program
