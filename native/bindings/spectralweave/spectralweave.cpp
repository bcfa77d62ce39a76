// Spectral-weaving submodule `_spectralweave`.
#include "bindings/spectralweave/spectralweave.hpp"

#include "bindings/registry.hpp"

namespace orvenna::bindings::spectralweave {

// Fills the submodule with both binding sets, first the weaver classes, then the target store.
void register_spectralweave(nb::module_& m) {
    register_classes(m);
    register_target(m);
}

}  // namespace orvenna::bindings::spectralweave
