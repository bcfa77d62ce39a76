// Typed Python signatures of properties. Most setters take a loose handle so
// that they raise their own errors for a wrong value; their signatures name the
// type a caller should pass, so that the generated stubs carry it.
#pragma once

#include <string>

#include "core/format.hpp"

namespace orvenna::bindings::structure {

// "def name(self) -> type"
inline std::string getter_sig(const char* name, const char* type) {
    return core::fmt::format("def {}(self) -> {}", name, type);
}

// "def name(self, parameter) -> None"; `parameter` with its annotation, as in "v: float".
inline std::string setter_sig(const char* name, const char* parameter) {
    return core::fmt::format("def {}(self, {}) -> None", name, parameter);
}

}  // namespace orvenna::bindings::structure
