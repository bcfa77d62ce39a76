// Spectral-weaving submodule `_spectralweave`.
#include "bindings/spectralweave/spectralweave.hpp"

#include "bindings/registry.hpp"

namespace orvenna::bindings {

void register_spectralweave(nb::module_& m) {
    spectralweave_optical::register_classes(m);
    spectralweave_target::register_target(m);
}

}  // namespace orvenna::bindings
