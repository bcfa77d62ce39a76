// Dispersion-models submodule `_materials`.
#include "bindings/common.hpp"
#include "bindings/registry.hpp"

namespace orvenna::bindings {

void register_materials(nb::module_& m) {}

}  // namespace orvenna::bindings
