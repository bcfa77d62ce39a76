// The synthesis binding types shared by the synthesis binding files: the
// merit records, the stack rows and stack, and the settings objects that the
// evaluator context, the needle pipeline and `run_design` read their native
// records from.
#pragma once

#include "bindings/common/common.hpp"
#include "bindings/common/object_rules.hpp"
#include "synthesis/settings.hpp"
#include "synthesis/design/design_stack.hpp"
#include "synthesis/merit/merit.hpp"
#include "synthesis/pipeline/messages.hpp"
#include "lsq/problem.hpp"
#include "bindings/common/annotations.hpp"

// Python types named in the signatures of the synthesis bindings.
#define ORVENNA_COMPLEX_VALUES "collections.abc.Sequence[complex] | " ORVENNA_C128

namespace orvenna::bindings::synthesis {

// Python `LmConfig`, `PipelineConfig`, `NeedleCycleConfig`: immutable holders
// of one native record each.
struct PyLmConfig {
    orvenna::lsq::LmConfig core;
};
struct PyPipelineConfig {
    orvenna::synthesis::settings::PipelineConfig core;
};
struct PyNeedleCycleConfig {
    orvenna::synthesis::settings::NeedleCycleConfig core;
};

// Python `LayerSpec`: one immutable stack row (its name and values shared).
struct PyLayerSpec {
    orvenna::synthesis::design::LayerSpec core;
};

// Python `DesignStack`: changed in place by its editing methods and by the
// evaluator's refinements; not thread-bound.
struct PyDesignStack {
    ObjectRules rules{ThreadRule::free};
    orvenna::synthesis::design::DesignStack stack;
    explicit PyDesignStack(orvenna::synthesis::design::DesignStack s) : stack(std::move(s)) {}
};

// An argument that must be an object of class Py; anything else raises
// TypeError naming `expected`.
template <class Py>
Py& arg_object(nb::handle h, ArgContext ctx, const char* expected) {
    Py* p = nullptr;
    if (!nb::try_cast(h, p) || !p) raise_type(ctx, expected);
    return *p;
}

// The angle and wavelength grid of `cls` (its own copy taken afterwards): an
// empty wavelength grid is refused before a strided one, and a strided angle
// grid before either.
inline void require_grid(const ArrayArg<double>& angles, const ArrayArg<double>& wl, const char* cls) {
    if (angles.shape[0] != 0) require_c_contiguous(angles, {cls, "angles_deg"});
    if (wl.shape[0] == 0) raise_value(orvenna::synthesis::pipeline::msg::GRID_EMPTY);
    require_c_contiguous(wl, {cls, "wavelengths"});
    if (angles.shape[0] == 0) raise_value(orvenna::synthesis::pipeline::msg::GRID_EMPTY);
}

// A dict of group name -> Group, the groups copied (argument `groups` of `fn`).
orvenna::synthesis::design::GroupTable read_groups(nb::handle groups, const char* fn);
// A contrast map as a dict of host material -> seed LayerSpec.
nb::dict contrast_dict(orvenna::synthesis::design::ContrastMap&& contrast);

// A settings argument: None gives the record with every default, an object of
// class Py a copy of its record; anything else raises TypeError naming
// `expected`.
template <class Py>
auto config_or_default(nb::handle h, ArgContext ctx, const char* expected) {
    if (h.is_none()) return decltype(Py::core){};
    return arg_object<Py>(h, ctx, expected).core;
}

// Python `MeritSpec` and `SimCurves`: one native record each, free to move
// between threads, held for reading or exclusively by every call.
struct PyMeritSpec {
    orvenna::synthesis::merit::MeritSpec core;
    ObjectRules rules{ThreadRule::free};
};
struct PySimCurves {
    orvenna::synthesis::merit::SimCurves core;
    ObjectRules rules{ThreadRule::free};
};

}  // namespace orvenna::bindings::synthesis
