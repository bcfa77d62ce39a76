// Structure submodule `_structure`.
#include "bindings/common.hpp"
#include "bindings/registry.hpp"

namespace orvenna::bindings {

void register_structure(nb::module_& m) {}

}  // namespace orvenna::bindings
