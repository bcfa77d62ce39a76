/*
 * Builds the text with which try_from refuses a code, from plain values rather than the
 * enumeration's type.
 */
#include "structure/enums.hpp"

#include "core/format.hpp"
#include "structure/messages.hpp"

namespace orvenna::structure::enums {

std::string invalid_discriminant(std::string_view name, std::int32_t count, std::int64_t code) {
    std::string valid;
    for (std::int32_t c = 0; c < count; ++c) {
        // A count of 3 gives "0, 1, 2".
        if (c) valid += ", ";
        valid += std::to_string(c);
    }
    return core::fmt::format(msg::INVALID_DISCRIMINANT, name, code, valid);
}

}  // namespace orvenna::structure::enums
