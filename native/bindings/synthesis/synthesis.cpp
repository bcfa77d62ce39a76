// Synthesis classes and functions registered in `_smatrix`.
#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"

namespace orvenna::bindings::synthesis {

void register_synthesis(nb::module_& m) {
    // SimCurves .. SmatrixContext come first, NeedlePipeline after.
    register_synthesis_merit(m);
    register_design_runs(m);
    register_design_stack(m);
    register_smatrix_context(m);
    register_synthesis_config(m);
    register_needle_pipeline(m);
}

}  // namespace orvenna::bindings::synthesis
