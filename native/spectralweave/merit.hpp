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

// Whether calculate_merit on these stores can run long enough to answer a
// stop: it reads at most every curve the key indexes of both list (a sort of
// the target keys, the simulated curves woven, every target point scored), so
// from one poll interval's worth of listed values on; smaller stores are
// scored in well under a millisecond.
bool runs_long(const opticalweaver::OpticalWeaver& sim, const targetweaver::TargetWeaver& targets);

}  // namespace orvenna::spectralweave::merit
