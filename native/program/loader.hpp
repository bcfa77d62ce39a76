// Program loading: one program document (or one section of it) into
// structure-model objects on a wavelength grid. Loading evaluates no material
// (the SpecProvider does that on first use) and validates nothing beyond what
// it needs to build: issues appear when a structure or architect is validated.
//
// Under a prefix, every material key, group name, structure label, block
// label and structure reference is stored as the prefix followed by the name;
// a layer looks its material up under the prefixed code first, then the bare
// code. Nothing in a document ever names a file or a command.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "program/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "structure/architect.hpp"
#include "structure/group.hpp"
#include "structure/providers.hpp"
#include "structure/structure.hpp"

namespace orvenna::program {

using Prefix = std::optional<std::string_view>;
using GroupLibrary = std::unordered_map<std::string, structure::group::Group, structure::providers::NameHash,
                                        std::equal_to<>>;
using StructureMap = std::unordered_map<std::string, structure::architect::SharedStructure,
                                        structure::providers::NameHash, std::equal_to<>>;

struct LoadedProgram {
    std::optional<std::string> name;
    std::optional<structure::providers::SpecProvider> materials;
    GroupLibrary groups;
    // Shared with the architect's blocks.
    StructureMap structures;
    std::optional<structure::architect::Architect> architect;
};

// What a load leaves its caller to free: the parsed document (its envelope
// and sections; arrays of layer rows and of blocks stay text) and, when the
// load failed (a stop of the interrupt poll among them), whatever it had
// built. A chain of a million blocks takes some ten milliseconds to free and
// a table of a million points as many: a caller that answers a Ctrl-C hands
// them to core::reclaim. Destroyed, the holder tears the documents down
// without allocating.
struct LoadLeftovers {
    json::Value document;  // what the envelope gate left of the document
    json::Value payload;   // the sections
    LoadedProgram program;  // the sections loaded so far
    std::optional<structure::structure::Structure> structure;  // the stack being assembled
    std::optional<structure::architect::Architect> architect;  // the chain being laid down

    LoadLeftovers() = default;
    LoadLeftovers(LoadLeftovers&&) = default;
    LoadLeftovers& operator=(LoadLeftovers&&) = default;
    ~LoadLeftovers();
};

// A failed load leaves what it had built in `leftovers`, when given, and the
// parsed document there in any case; without them all is freed before the
// call returns.
Result<LoadedProgram> load_program_json_prefixed(std::string_view text, std::span<const double> wavelengths,
                                                 Prefix prefix, LoadLeftovers* leftovers = nullptr);
// The largest program file read, 1 GiB: a real document is a few megabytes.
inline constexpr std::uint64_t MAX_PROGRAM_FILE_BYTES = std::uint64_t{1} << 30;

// The whole regular file at `path` (the caller's path, as given) as UTF-8
// text. Pipes, devices, sockets and directories are refused before any read,
// and so is a file beyond MAX_PROGRAM_FILE_BYTES; a FIFO without a writer is
// refused at once rather than waited on. Touches no Python object: the
// bindings call it without the interpreter lock.
Result<std::string> read_program_file(const std::string& path);
// read_program_file, then load_program_json_prefixed on the text.
Result<LoadedProgram> load_program_file(const std::string& path, std::span<const double> wavelengths, Prefix prefix,
                                        LoadLeftovers* leftovers = nullptr);

Result<structure::providers::SpecProvider> load_materials(const json::Value& section,
                                                          std::span<const double> wavelengths, Prefix prefix);
Result<GroupLibrary> load_groups(const json::Value& section, Prefix prefix);
// `text` is the document a section was parsed from when its arrays of layer
// rows or of blocks were left deferred (see json::parse_deferring). A failed
// load puts what it had built in `leftovers`, when given: the stack being
// assembled, the structures already loaded, the chain being laid down.
Result<structure::structure::Structure> load_structure(const json::Value& section,
                                                       const structure::providers::MaterialProvider* provider,
                                                       const GroupLibrary& groups, Prefix prefix,
                                                       std::string_view text = {},
                                                       LoadLeftovers* leftovers = nullptr);
Result<StructureMap> load_named_structures(const json::Value& section,
                                           const structure::providers::MaterialProvider* provider,
                                           const GroupLibrary& groups, Prefix prefix, std::string_view text = {},
                                           LoadLeftovers* leftovers = nullptr);
Result<structure::architect::Architect> load_architect_shared(const json::Value& section,
                                                              const StructureMap& structures, Prefix prefix,
                                                              std::string_view text = {},
                                                              LoadLeftovers* leftovers = nullptr);

}  // namespace orvenna::program
