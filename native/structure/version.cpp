/*
 * Sorts a saved state by its version number: the JSON check makes sure an integer is present, then
 * hands it to the numeric check, which tells too old, too new and accepted apart.
 */
#include "structure/version.hpp"

#include "core/format.hpp"
#include "core/json.hpp"
#include "structure/messages.hpp"

namespace orvenna::structure::version {

core::Status check_version_number(std::uint64_t v, std::string_view label) {
    if (v == 0) return core::fail(core::fmt::format(msg::VERSION_STALE, label, v, SCHEMA_VERSION));
    if (v > SCHEMA_VERSION) return core::fail(core::fmt::format(msg::VERSION_NEWER, label, v, SCHEMA_VERSION));
    return {};
}

core::Status check_schema_version(const core::json::Value& state, std::string_view label) {
    const auto missing = [&] { return core::fail(core::fmt::format(msg::VERSION_MISSING, label)); };
    if (!state.is_object()) return missing();
    const auto it = state.find("schema_version");
    // A float is no integer here, so 2.0 is refused like an absent key.
    if (it == state.end() || !it->is_number_integer()) return missing();
    // A signed value may still be non-negative, so the sign is tested, not the stored type alone.
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return missing();
    // Versions are 32-bit: a larger integer is read by its low 32 bits.
    return check_version_number(static_cast<std::uint32_t>(it->get<std::uint64_t>()), label);
}

}  // namespace orvenna::structure::version
