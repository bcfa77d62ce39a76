// Registration functions of the submodules and of the pieces of `_smatrix`.
// The frame calls them in a fixed order; each appends its names to __all__.
#pragma once

#include <nanobind/nanobind.h>

namespace orvenna::bindings {

namespace nb = nanobind;

namespace color {
void register_color(nb::module_& m);
}
namespace interpolate {
void register_interpolate(nb::module_& m);
}
namespace structure {
void register_structure(nb::module_& m);
}
namespace spectralweave {
void register_spectralweave(nb::module_& m);
}
namespace materials {
void register_materials(nb::module_& m);
}

namespace smatrix {
void register_smatrix(nb::module_& m);
// Pieces of `_smatrix`, in registration order.
void register_stack_functions(nb::module_& m);        // w_function .. solve_coherent_block_fields
void register_core_engine(nb::module_& m);            // core_engine
void register_guided_mode_functions(nb::module_& m);  // scan_landscape .. field_profile
void register_needle_engine(nb::module_& m);          // needle_engine
void register_solver(nb::module_& m);                 // Solver
void register_request_builders(nb::module_& m);       // solver_*_request
void register_energy_conservation(nb::module_& m);    // solver_energy_conservation
void register_nreq_constants(nb::module_& m);         // NREQ_*
}  // namespace smatrix

namespace synthesis {
void register_synthesis(nb::module_& m);  // SimCurves .. NeedlePipeline, between needle_engine and Solver
// Pieces of the synthesis registration, in order.
void register_synthesis_merit(nb::module_& m);   // SimCurves, MeritSpec, build_needle_targets .. rotate_rows
void register_design_runs(nb::module_& m);       // run_design, assemble_design
void register_design_stack(nb::module_& m);      // LayerSpec, DesignStack
void register_smatrix_context(nb::module_& m);   // SmatrixContext
void register_synthesis_config(nb::module_& m);  // LmConfig, available_optimizers, PipelineConfig, NeedleCycleConfig
void register_needle_pipeline(nb::module_& m);   // NeedlePipeline
}  // namespace synthesis

}  // namespace orvenna::bindings
