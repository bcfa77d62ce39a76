// Colorimetry submodule `_color`.
#include "bindings/common.hpp"
#include "bindings/registry.hpp"

namespace orvenna::bindings {

void register_color(nb::module_& m) {}

}  // namespace orvenna::bindings
