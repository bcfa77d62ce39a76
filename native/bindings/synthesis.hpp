// The synthesis binding types shared by the synthesis binding files: the
// settings objects that the evaluator context, the needle pipeline and
// `run_design` read their native records from.
#pragma once

#include "bindings/common.hpp"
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

// A settings argument: None gives the record with every default, an object of
// class Py a copy of its record; anything else raises TypeError naming
// `expected`.
template <class Py>
auto config_or_default(nb::handle h, ArgContext ctx, const char* expected) {
    if (h.is_none()) return decltype(Py::core){};
    Py* p = nullptr;
    if (!nb::try_cast(h, p) || !p) raise_type(ctx, expected);
    return p->core;
}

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
