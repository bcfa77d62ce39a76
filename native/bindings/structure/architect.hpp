// The `Architect` class, shared with the program loaders that build architects.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "bindings/common/object_rules.hpp"
#include "bindings/structure/messages.hpp"
#include "structure/architect.hpp"

namespace orvenna::bindings::structure {

namespace nb = nanobind;

// Python `Architect`: the chain and its carried provider; bound to its creating thread.
struct PyArchitect {
    ObjectRules rules{ThreadRule::bound};
    orvenna::structure::architect::Architect core;
    std::optional<nb::object> materials;  // absent: no provider set (None may be carried)
    ~PyArchitect() { release_on_owner(rules, msg::ARCHITECT, core); }
};

nb::object architect_object(orvenna::structure::architect::Architect a, std::optional<nb::object> provider);

void register_architect(nb::module_& m);

}  // namespace orvenna::bindings::structure
