// Merit of simulated curves against a target store.
#pragma once

#include "spectralweave/opticalweaver.hpp"
#include "spectralweave/targetweaver.hpp"

namespace orvenna::spectralweave::merit {

// The weighted sum of squared normalised residuals over every target entry,
// plus `missing_penalty` once per target key the simulated store cannot weave.
// Serial, on the calling thread; the target metadata is held shared throughout.
// Fails with interrupt::kInterrupted once the call's interrupt poll says stop.
core::Result<double> calculate_merit(const opticalweaver::OpticalWeaver& sim, const targetweaver::TargetWeaver& targets,
                       double missing_penalty);

}  // namespace orvenna::spectralweave::merit
