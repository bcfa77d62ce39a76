// The synthesis binding types shared by the synthesis binding files: the
// settings objects that the evaluator context, the needle pipeline and
// `run_design` read their native records from.
#pragma once

#include "bindings/object_rules.hpp"
#include "smatrix/synthesis/config.hpp"
#include "smatrix/synthesis/design_stack.hpp"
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

// Python `LayerSpec`: one immutable stack row (its name and values shared).
struct PyLayerSpec {
    smatrix::synthesis::design_stack::LayerSpec core;
};

// Python `DesignStack`: changed in place by its editing methods and by the
// evaluator's refinements; not thread-bound.
struct PyDesignStack {
    ObjectRules rules{ThreadRule::free};
    smatrix::synthesis::design_stack::DesignStack stack;
    explicit PyDesignStack(smatrix::synthesis::design_stack::DesignStack s) : stack(std::move(s)) {}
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
