// The envelope gate of a program document: the top level is an object, its
// "kind" is one of five, its "schema_version" is 1, it carries only the keys
// its kind allows, and a whole program has a "sections" object. An object
// without "kind" is the legacy form, read from its "materials" or "layers".
// The gate reads nothing but the envelope; the payload is a copy for the
// section loaders to judge.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace orvenna::program {

struct GatedDocument {
    std::string kind;
    std::optional<std::string> name;
    core::json::Value payload;
};

core::Result<GatedDocument> gate_document(const core::json::Value& document);
// The same, moving the payload out of a document the caller gives up.
core::Result<GatedDocument> gate_document(core::json::Value&& document);

}  // namespace orvenna::program
