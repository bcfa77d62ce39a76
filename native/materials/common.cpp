/*
 * Reports a table too narrow for its model as an internal error.
 */
#include "materials/common.hpp"

#include "core/format.hpp"
#include "materials/messages.hpp"

namespace orvenna::materials {

void require_columns(const Table& t, std::size_t need, const char* model, const char* table) {
    // Extra columns pass, as does an empty table of any width.
    if (t.rows > 0 && t.cols < need)
        core::internal_error(core::fmt::format(msg::TABLE_COLUMNS, model, table, need, t.cols));
}

}  // namespace orvenna::materials
