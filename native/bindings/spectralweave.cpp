// Spectral-weaving submodule `_spectralweave`.
#include "bindings/common.hpp"
#include "bindings/registry.hpp"

namespace orvenna::bindings {

void register_spectralweave(nb::module_& m) {}

}  // namespace orvenna::bindings
