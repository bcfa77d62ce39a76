// Binding types of the `_spectralweave` submodule, shared by its two binding
// files and by the bindings that take a weaver (a provider built on one).
#pragma once

#include <memory>

#include "bindings/common/common.hpp"
#include "spectralweave/opticalweaver.hpp"
#include "spectralweave/targetweaver.hpp"

namespace orvenna::bindings::spectralweave {

namespace sw = orvenna::spectralweave::opticalweaver;

// Each Python object holds one shared reference to its native store and
// nothing else; every change passes through the native locks, so the objects
// are never borrowed exclusively.
struct PySpectralDataFrame {
    sw::FramePtr frame;
};

struct PyOpticalCollection {
    std::shared_ptr<sw::OpticalCollection> store;
    sw::OpticalCollection& collection() const { return *store; }
};

struct PyOpticalWeaver {
    std::shared_ptr<sw::OpticalWeaver> weaver;
    sw::OpticalCollection& collection() const { return weaver->collection(); }
};

void register_classes(nb::module_& m);  // SpectralDataFrame, OpticalCollection, OpticalWeaver

struct PyTargetWeaver {
    std::shared_ptr<orvenna::spectralweave::targetweaver::TargetWeaver> store;
};

void register_target(nb::module_& m);  // TargetWeaver, calculate_merit

}  // namespace orvenna::bindings::spectralweave
