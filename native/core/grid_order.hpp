// The refusal of a wavelength grid that a search would misread: every module
// that reads a grid by bisection refuses a grid out of order in these words.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvenna::core {

// Nothing for a grid that rises as asked (each value below the next, or with
// `repeats` not above it; NaN never rises); otherwise the message naming
// `field`, the rule, how the grid as a whole falls short and the first pair
// out of order.
std::optional<std::string> grid_order_refusal(std::span<const double> xs, std::string_view field,
                                              bool repeats = false);

}  // namespace orvenna::core
