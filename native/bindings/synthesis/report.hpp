// The synthesis report dictionaries: the run report, one phase per recorded
// macro-cycle, and the needle, insertion, clean-up, inflation and clamp
// dictionaries nested in a phase. Keys are set in a fixed order; every call
// builds new objects, so nothing returned is shared with a run.
#pragma once

#include <nanobind/nanobind.h>

#include "bindings/synthesis/released_run.hpp"
#include "synthesis/pipeline/pipeline.hpp"

namespace orvenna::bindings::synthesis {

namespace nb = nanobind;

nb::dict clamp_report_dict(const orvenna::synthesis::design::ClampReport& report);
nb::dict insertion_dict(std::uint64_t film_idx, const std::string& material, double depth);
nb::dict phase_dict(const orvenna::synthesis::pipeline::PipelinePhaseResult& phase);
// The hook a run calls once per recorded macro-cycle: with the interpreter
// lock re-taken, callback(macro_cycle, new phase dict); its result is
// dropped and any exception is handed to `run` and becomes the hook's
// failure, which ends the run with USER_ABORT. An invalid `callback` gives an
// empty hook. The hook keeps references to `callback` and `run`, which must
// outlive the run.
orvenna::synthesis::pipeline::PhaseCallback phase_hook(const nb::object& callback, ReleasedRun& run);
// The final stack is moved into the report's new DesignStack object.
nb::dict result_to_dict(orvenna::synthesis::pipeline::PipelineResult&& result);

}  // namespace orvenna::bindings::synthesis
