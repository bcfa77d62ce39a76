// The one version gate of every saved state (layers, groups, structures,
// architects): "schema_version" 1 and 2 are read alike, 2 is written.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace orvenna::structure::version {

inline constexpr std::uint32_t SCHEMA_VERSION = 2;

// Passes a JSON object whose "schema_version" is a non-negative integer whose
// low 32 bits are 1 or 2; refuses everything else with the label in front.
// Runs before any other key of the state is read.
core::Status check_schema_version(const core::json::Value& state, std::string_view label);

// The stale/newer refusal of a version number already read as an integer
// (0: stale, 3 and above: newer), or success for 1 and 2.
core::Status check_version_number(std::uint64_t v, std::string_view label);

}  // namespace orvenna::structure::version
