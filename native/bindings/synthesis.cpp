// Synthesis classes and functions registered in `_smatrix`.
#include "bindings/common.hpp"
#include "bindings/registry.hpp"

namespace orvenna::bindings {

void register_synthesis(nb::module_& m) {}

}  // namespace orvenna::bindings
