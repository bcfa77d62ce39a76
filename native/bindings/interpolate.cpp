// Interpolation submodule `_interpolate`.
#include "bindings/common.hpp"
#include "bindings/registry.hpp"

namespace orvenna::bindings {

void register_interpolate(nb::module_& m) {}

}  // namespace orvenna::bindings
