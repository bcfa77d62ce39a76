/*
 * Turns the first out-of-order pair that first_order_break finds, if there is one, into a worded
 * refusal.
 */
#include "core/grid_order.hpp"

#include "core/format.hpp"
#include "core/messages.hpp"
#include "core/search.hpp"

namespace orvenna::core {

std::optional<std::string> grid_order_refusal(std::span<const double> xs, std::string_view field, bool repeats) {
    const auto brk = first_order_break(xs, repeats);
    if (!brk) return std::nullopt;
    const std::size_t j = brk->index;
    const char* how = brk->order == GridOrder::descending ? msg::GRID_DESCENDING
                      : brk->order == GridOrder::repeated ? msg::GRID_REPEATED
                                                          : msg::GRID_UNORDERED;
    const char* rule = repeats ? msg::GRID_ASCENDING : msg::GRID_STRICTLY_INCREASING;
    // Both members of the pair are quoted, so j is the index of the left one and j + 1 must still
    // lie inside xs.
    return fmt::format(msg::GRID_ORDER, field, rule, how, field, j, xs[j], field, j + 1, xs[j + 1]);
}

}  // namespace orvenna::core
