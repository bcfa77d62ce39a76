/*
 * Checks a document's outer layer and splits it into kind, optional name and payload. A document
 * without "kind" takes the legacy path, which infers the kind from the keys present. Otherwise the
 * kind, the version and the top-level keys are checked in that order, and the first failure is
 * returned. Payload values are moved out of the document, and their contents are left unexamined
 * apart from the test that a program's sections form an object.
 */
#include "program/gate.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "program/messages.hpp"
#include "core/format.hpp"

namespace orvenna::program {

namespace {

using core::json::Value;
namespace fmt = core::fmt;

constexpr std::uint64_t SUPPORTED_VERSION = 1;

// A kind and the top-level keys it may carry beside the envelope's. The list says what is
// permitted, not what is required.
struct KindKeys {
    std::string_view kind;
    std::span<const std::string_view> keys;
};

constexpr std::array<std::string_view, 1> MATERIALS_KEYS = {"materials"};
constexpr std::array<std::string_view, 1> GROUPS_KEYS = {"groups"};
constexpr std::array<std::string_view, 3> STRUCTURE_KEYS = {"label", "layers", "groups"};
constexpr std::array<std::string_view, 2> ARCHITECT_KEYS = {"structures", "blocks"};
constexpr std::array<std::string_view, 1> PROGRAM_KEYS = {"sections"};

// The order of this table is the order the unknown-kind message lists them.
constexpr std::array<KindKeys, 5> KINDS = {{{"materials", MATERIALS_KEYS},
                                            {"groups", GROUPS_KEYS},
                                            {"structure", STRUCTURE_KEYS},
                                            {"architect", ARCHITECT_KEYS},
                                            {"program", PROGRAM_KEYS}}};

// Accepted with every kind and kept out of the payload.
constexpr std::array<std::string_view, 3> ENVELOPE_KEYS = {"kind", "schema_version", "name"};

bool listed(std::span<const std::string_view> names, std::string_view key) {
    for (auto n : names)
        if (n == key) return true;
    return false;
}

// A non-negative integer, whether the value model holds it signed or unsigned.
std::optional<std::uint64_t> non_negative_integer(const Value& v) {
    // Unsigned is tried first, so a value beyond the signed range is read at full width. Negative
    // numbers and non-integers give nullopt.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// "materials" takes precedence over "layers", and other keys are ignored rather than refused.
// {"layers": [...]} alone becomes a structure labelled "stack" with an empty groups array.
core::Result<GatedDocument> legacy(Value& doc) {
    if (auto it = doc.find("materials"); it != doc.end())
        return GatedDocument{"materials", std::nullopt, std::move(*it)};
    if (auto it = doc.find("layers"); it != doc.end()) {
        Value payload = Value::object();
        payload["label"] = "stack";
        payload["layers"] = std::move(*it);
        auto groups = doc.find("groups");
        payload["groups"] = groups != doc.end() ? std::move(*groups) : Value::array();
        return GatedDocument{"structure", std::nullopt, std::move(payload)};
    }
    return core::fail(msg::LEGACY_NEEDS);
}

}  // namespace

core::Result<GatedDocument> gate_document(const Value& doc) { return gate_document(Value(doc)); }

core::Result<GatedDocument> gate_document(Value&& doc) {
    if (!doc.is_object()) return core::fail(msg::NOT_A_MAPPING);
    auto kind_it = doc.find("kind");
    // Only an absent key leads to the legacy path; a "kind" of null is refused as not a string.
    if (kind_it == doc.end()) return legacy(doc);
    if (!kind_it->is_string()) return core::fail(msg::KIND_NOT_STRING);

    // A reference into doc, still used after values are moved out below. It stays valid because
    // those moves never take the "kind" entry.
    const auto& kind = kind_it->get_ref<const std::string&>();
    const KindKeys* entry = nullptr;
    for (const auto& k : KINDS)
        if (k.kind == kind) entry = &k;
    if (!entry) {
        std::string names;
        for (const auto& k : KINDS) {
            if (!names.empty()) names += ", ";
            names += k.kind;
        }
        return core::fail(fmt::format(msg::KIND_UNKNOWN, fmt::quoted(kind), names));
    }

    std::optional<std::uint64_t> version;
    if (auto v = doc.find("schema_version"); v != doc.end()) version = non_negative_integer(*v);
    // An empty optional differs from 1, so a missing, negative or non-integer version is refused
    // here too and reported as "None".
    if (version != SUPPORTED_VERSION) {
        const std::string read = version ? fmt::format(msg::VERSION_SOME, *version) : std::string("None");
        return core::fail(fmt::format(msg::VERSION_UNSUPPORTED, read, SUPPORTED_VERSION));
    }

    // The list names keys until it reaches the length of an echo, then
    // counts the rest.
    std::string unknown;
    std::size_t left_out = 0;
    for (const auto& [key, value] : doc.items()) {
        if (listed(ENVELOPE_KEYS, key) || listed(entry->keys, key)) continue;
        // The length is tested before a name is added, so the last name may carry the list past
        // the limit.
        if (unknown.size() >= fmt::ECHO_BYTES) {
            ++left_out;
            continue;
        }
        unknown += unknown.empty() ? "" : ", ";
        unknown += fmt::quoted(fmt::clipped(key));
    }
    if (left_out) unknown += fmt::format(msg::UNKNOWN_TOP_KEYS_MORE, left_out);
    if (!unknown.empty()) return core::fail(fmt::format(msg::UNKNOWN_TOP_KEYS, "[" + unknown + "]"));

    GatedDocument out;
    out.kind = kind;
    if (kind == "program") {
        auto sections = doc.find("sections");
        // Sections are mandatory, whereas a materials or groups document without its list gets an
        // empty array.
        if (sections == doc.end() || !sections->is_object()) return core::fail(msg::NEEDS_SECTIONS);
        out.payload = std::move(*sections);
    }
    // A name that is not a string is dropped without an error.
    if (auto name = doc.find("name"); name != doc.end() && name->is_string()) out.name = name->get<std::string>();
    if (kind == "materials" || kind == "groups") {
        // The lookup works because these two kinds keep their list under a key spelled like the
        // kind.
        auto it = doc.find(kind);
        out.payload = it != doc.end() ? std::move(*it) : Value::array();
    } else if (kind == "structure" || kind == "architect") {
        // Unknown keys were refused above, so what gets through is this kind's own keys. One that
        // is absent stays absent from the payload.
        out.payload = Value::object();
        for (auto it = doc.begin(); it != doc.end(); ++it)
            if (!listed(ENVELOPE_KEYS, it.key())) out.payload[it.key()] = std::move(it.value());
    }
    return out;
}

}  // namespace orvenna::program
