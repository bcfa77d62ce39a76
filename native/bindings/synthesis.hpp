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

#include "bindings/object_rules.hpp"
#include "smatrix/synthesis/merit.hpp"

namespace orvenna::bindings::synthesis {

// Python `MeritSpec` and `SimCurves`: one native record each, free to move
// between threads, held for reading or exclusively by every call.
struct PyMeritSpec {
    smatrix::synthesis::merit::MeritSpec core;
    ObjectRules rules{ThreadRule::free};
};
struct PySimCurves {
    smatrix::synthesis::merit::SimCurves core;
    ObjectRules rules{ThreadRule::free};
};

}  // namespace orvenna::bindings::synthesis
