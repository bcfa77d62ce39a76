// The synthesis binding types shared by the synthesis binding files: the
// settings objects that the evaluator context, the needle pipeline and
// `run_design` read their native records from.
#pragma once

#include "smatrix/synthesis/config.hpp"
#include "smatrix/synthesis/thick_opt.hpp"

namespace orvenna::bindings::synthesis {

// Python `LmConfig`, `PipelineConfig`, `NeedleCycleConfig`: immutable holders
// of one native record each.
struct PyLmConfig {
    smatrix::synthesis::thick_opt::LmConfig core;
};
struct PyPipelineConfig {
    smatrix::synthesis::config::PipelineConfig core;
};
struct PyNeedleCycleConfig {
    smatrix::synthesis::config::NeedleCycleConfig core;
};

}  // namespace orvenna::bindings::synthesis
