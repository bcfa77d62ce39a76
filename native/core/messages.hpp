// Messages of the core's shared checks, for every module that refuses what
// they find. "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::core::msg {

// A wavelength grid that falls short of rising as its reader needs:
// "{field} must be {rule}, got {how}: {field}[{j}] = {x} nm is followed by
// {field}[{j + 1}] = {y} nm", naming the first pair out of order.
inline constexpr const char* GRID_ORDER = "{} must be {}, got {}: {}[{}] = {} nm is followed by {}[{}] = {} nm";
inline constexpr const char* GRID_STRICTLY_INCREASING = "strictly increasing";
inline constexpr const char* GRID_ASCENDING = "in ascending order";
inline constexpr const char* GRID_DESCENDING = "a descending grid";
inline constexpr const char* GRID_REPEATED = "a repeated wavelength";
inline constexpr const char* GRID_UNORDERED = "an unordered grid";

}  // namespace orvenna::core::msg
