/*
 * Condenses a list of findings into one status, with the blocking messages joined in list order.
 */
#include "structure/validation.hpp"

#include "core/format.hpp"
#include "structure/messages.hpp"

namespace orvenna::structure::validation {

core::Status ValidationIssue::gate(const std::vector<ValidationIssue>& issues, std::string_view label) {
    std::size_t n = 0;
    std::string joined;
    for (const auto& issue : issues) {
        if (!issue.blocking()) continue;
        // The count is still that of the earlier messages, so the first gets no separator.
        if (n++) joined += "; ";
        joined += issue.message;
    }
    if (n == 0) return {};
    return core::fail(core::fmt::format(msg::GATE, label, n, joined));
}

}  // namespace orvenna::structure::validation
