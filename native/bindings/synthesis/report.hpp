// The synthesis report dictionaries: the run report, one phase per recorded
// macro-cycle, and the needle, insertion, clean-up, inflation and clamp
// dictionaries nested in a phase. Keys are set in a fixed order; every call
// builds new objects, so nothing returned is shared with a run.
#pragma once

#include <nanobind/nanobind.h>

#include "bindings/synthesis/released_run.hpp"
#include "synthesis/pipeline/pipeline.hpp"

// The docstring section that describes the run report, the phase dictionary
// and the dictionaries nested in it, shared by `run_design` and
// `NeedlePipeline.run`.
#define ORVENNA_RUN_REPORT_DOC                                                                                    \
    "Run report keys\n---------------\n"                                                                         \
    "\"termination\" : str\n    LAYER_BUDGET_REACHED, THICKNESS_BUDGET_REACHED, STAGNATION_PLATEAU, "         \
    "STAGNATION_OSCILLATION, STAGNATION_DIVERGENCE, MAX_ITERATIONS_REACHED, MERIT_TARGET_REACHED or "             \
    "USER_ABORT.\n"                                                                                               \
    "\"final_mf\" : float\n    Merit of the returned stack: the best design the run held (each needle "      \
    "cycle's start and insertion, the design after clean-up and after inflation, and the design after the "      \
    "closing refinement, which wins ties and is returned when no other fits the layer and thickness budgets), "  \
    "each taken as returned: its neighbouring films of one material merged and every layer brought inside "    \
    "[clamp_min_nm, clamp_max_nm], or removed, by the final clamping pass under thin_layer_policy, and scored "  \
    "so.\n"                                                                                                       \
    "\"final_layer_count\" : int\n    Layers (spans) of the returned stack; a graded layer counts once.\n"       \
    "\"final_total_thickness_nm\" : float\n    Sum of the returned stack's film-row thicknesses, nm.\n"         \
    "\"stagnation_detail\" : str or None\n    The stagnation detector's summary on a STAGNATION_ stop.\n"        \
    "\"phases\" : list of dict\n    One phase dictionary per recorded macro-cycle, in order.\n"                  \
    "\"clamp_report\" : dict, only when something was removed or capped\n    What the closing steps removed or " \
    "capped on the way to the returned stack.\n"                                                                  \
    "\"stack\" : DesignStack\n    A new object holding the returned stack. \"termination\" and \"phases\" "    \
    "describe the run as it went.\n\n"                                                                         \
    "Phase dictionary (also the callback's second argument, a fresh copy)\n"                                     \
    "    \"macro_cycle\" (int, from 1), \"mf_after_needle\" (float), \"mf_after_cleanup\" and "                  \
    "\"mf_after_inflate\" (float, or None when the step did not run), \"mf_end\" (float), \"layer_count\" "      \
    "(int, spans), \"total_thickness_nm\" (float, nm), \"needle_results\" (list), \"cleanup\" and "             \
    "\"inflate\" (dict or None), \"clamp_report\" (dict, only when something was removed or capped).\n"         \
    "Needle result: \"cycle\" (int), \"merit_before\", \"merit_after\" (float), \"best_p\" (float or None: the " \
    "most negative needle-function value), \"predicted_improvement\" (float or None), \"layer_count\" (int, "   \
    "film rows), \"insertion\": None or {\"film_idx\" (int, host film row from 0), \"depth_into_layer_nm\" "     \
    "(float, nm), \"material\" (str, the seed's)}.\n"                                                           \
    "Clean-up: \"merit_before\", \"merit_after\" (float), \"layers_before\", \"layers_after\" (int, film rows), " \
    "\"layers_removed_thin\", \"layers_merged\" (int).\n"                                                       \
    "Inflation: \"merit_before\", \"merit_after\" (float), \"total_thickness_before\", "                         \
    "\"total_thickness_after\" (float, nm), \"layer_count\" (int, film rows), \"addon_qwot\" (float), "          \
    "\"reference_wavelength\" (float, nm).\n"                                                                   \
    "Clamp report: \"spans_removed\" (list of str, \"<material> (<thickness> nm)\"), \"spans_capped\" (int), "   \
    "\"rows_removed\" (int).\n\n"                                                                              \
    "The callback is called as callback(macro_cycle, phase_dict) on the calling thread with the interpreter "   \
    "lock held; its return value is ignored. An exception it raises (a non-callable included) ends the run "    \
    "with USER_ABORT after the closing steps and is then emitted as a RuntimeWarning carrying the exception's "  \
    "type, text and traceback; a KeyboardInterrupt or SystemExit raised in it ends the run and is raised again. " \
    "Ctrl-C during the run raises KeyboardInterrupt within about 0.1 s."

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
