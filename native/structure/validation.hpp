// Validation issues: every plausibility check of the structure model reports
// its findings as issues and never refuses; the operation that needs a sound
// object gates on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orvenna::structure::validation {

enum class Severity { blocking, warning };

struct ValidationIssue {
    std::string message;  // complete, the producer's label already in front
    Severity severity = Severity::blocking;

    bool operator==(const ValidationIssue&) const = default;
    bool blocking() const { return severity == Severity::blocking; }

    // Success when no issue blocks; otherwise "{label}: {n} blocking issue(s):
    // {messages joined by "; "}". Warnings are ignored.
    static core::Status gate(const std::vector<ValidationIssue>& issues, std::string_view label);
};

using Issues = std::vector<ValidationIssue>;

inline ValidationIssue blocking(std::string message) { return {std::move(message), Severity::blocking}; }
inline ValidationIssue warning(std::string message) { return {std::move(message), Severity::warning}; }

}  // namespace orvenna::structure::validation
