// The needle pipeline of `_smatrix`: `NeedlePipeline` is built once from a
// design stack, a merit definition, a grid and the needle seeds, and runs
// the synthesis macro-loop on its own copy of the stack, calling back into
// Python once per recorded macro-cycle.
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/synthesis/messages.hpp"
#include "bindings/synthesis/synthesis.hpp"
#include "bindings/synthesis/report.hpp"
#include "bindings/common/warnings.hpp"
#include "core/format.hpp"
#include "synthesis/design/assembly.hpp"
#include "synthesis/pipeline/evaluator.hpp"
#include "synthesis/design/messages.hpp"
#include "synthesis/pipeline/pipeline.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings {

using namespace nb::literals;
using synthesis::PyDesignStack;
using synthesis::PyLayerSpec;
using synthesis::PyLmConfig;
using synthesis::PyMeritSpec;
using synthesis::PyNeedleCycleConfig;
using synthesis::PyPipelineConfig;
namespace pipeline = orvenna::synthesis::pipeline;
namespace cfg = orvenna::synthesis::settings;
namespace fmt = core::fmt;
namespace msg = synthesis::msg;

namespace {

struct PyNeedlePipeline {
    ObjectRules rules{ThreadRule::free};
    pipeline::NeedlePipeline core;
    // Each run's evaluator starts as a copy of this one (an empty clamp report).
    pipeline::SmatrixContext evaluator;
};

void init(PyNeedlePipeline* self, nb::handle stack, nb::handle spec, nb::handle angles_deg, nb::handle wavelengths,
          nb::handle contrast, nb::handle pipeline_config, nb::handle needle_config, nb::handle lm) {
    constexpr const char* cls = msg::NEEDLE_PIPELINE;
    const PyDesignStack& st = synthesis::arg_object<PyDesignStack>(stack, {cls, "stack"}, msg::DESIGN_STACK);
    const PyMeritSpec& ms = synthesis::arg_object<PyMeritSpec>(spec, {cls, "spec"}, msg::MERIT_SPEC);
    const auto angles = arg_array<double>(angles_deg, {cls, "angles_deg"}, 1, Contiguity::any);
    const auto wl = arg_array<double>(wavelengths, {cls, "wavelengths"}, 1, Contiguity::any);
    if (!nb::isinstance<nb::dict>(contrast)) raise_type({cls, "contrast"}, msg::EXPECT_CONTRAST);
    pipeline::ContrastMap seeds;
    for (auto [key, value] : nb::borrow<nb::dict>(contrast)) {
        PyLayerSpec* ls = nullptr;
        if (!nb::isinstance<nb::str>(key) || !nb::try_cast(value, ls) || !ls)
            raise_type({cls, "contrast"}, msg::EXPECT_CONTRAST);
        seeds.insert_or_assign(nb::cast<std::string>(key), ls->core);
    }
    const auto pc = synthesis::config_or_default<PyPipelineConfig>(pipeline_config, {cls, "pipeline_config"},
                                                                   msg::EXPECT_PIPELINE_CONFIG);
    const auto nc = synthesis::config_or_default<PyNeedleCycleConfig>(needle_config, {cls, "needle_config"},
                                                                      msg::EXPECT_NEEDLE_CONFIG);
    const auto lc = synthesis::config_or_default<PyLmConfig>(lm, {cls, "lm"}, msg::EXPECT_LM_CONFIG);

    synthesis::require_grid(angles, wl, cls);
    auto hold_stack = st.rules.read(msg::DESIGN_STACK);
    auto hold_spec = ms.rules.read(msg::MERIT_SPEC);
    const std::size_t n_wavs = wl.shape[0];
    if (st.stack.num_wavs != n_wavs)
        raise_value(fmt::format(msg::STACK_GRID, st.stack.num_wavs, n_wavs));
    for (const auto& [host, seed] : seeds)
        if (seed.nk->size() != n_wavs)
            raise_value(fmt::format(orvenna::synthesis::design::msg::CONTRAST_LENGTH, host, seed.nk->size(), n_wavs));
    auto inputs = unwrap(pipeline::SpectralInputs::from_spec(ms.core, angles.data, wl.data));
    auto pipeline = unwrap(pipeline::NeedlePipeline::create(pc, st.stack, std::move(inputs), nc, std::move(seeds)));
    // The Python pipeline's refinements remove thin spans whatever the
    // configured policy; the loop's own clamping passes follow it.
    const auto& c = pipeline.config;
    auto checked = unwrap(pipeline::SmatrixContext::create(angles.data, wl.data, ms.core, lc, c.clamp_min_nm,
                                                           c.clamp_max_nm, cfg::ThinLayerPolicy{}));
    emit_warnings(cls, checked.warnings);
    emit_warnings(cls, orvenna::synthesis::design::ceiling_warnings(pipeline.stack, c.clamp_max_nm));
    new (self) PyNeedlePipeline{ObjectRules{ThreadRule::free}, std::move(pipeline), std::move(checked.context)};
}

nb::dict run(PyNeedlePipeline& self, nb::handle callback) {
    auto hold = self.rules.write(msg::NEEDLE_PIPELINE);
    nb::object cb = callback.is_none() ? nb::object() : nb::borrow(callback);
    pipeline::SmatrixContext ctx = self.evaluator;
    synthesis::ReleasedRun guard(msg::NEEDLE_PIPELINE_RUN);
    const pipeline::PhaseCallback hook = synthesis::phase_hook(cb, guard);
    // An interrupted run leaves the pipeline as it found it.
    orvenna::synthesis::design::DesignStack before = self.core.stack;
    core::Result<pipeline::PipelineResult> r = core::fail("");
    {
        // Native records only; the callback re-takes the lock on this thread.
        nb::gil_scoped_release unlocked;
        r = self.core.run(ctx, hook);
    }
    if (guard.interrupted()) {
        self.core.stack = std::move(before);
        guard.raise_pending();
    }
    auto result = unwrap(std::move(r));
    guard.warn_callback_error();
    return synthesis::result_to_dict(std::move(result));
}

std::string repr(const PyNeedlePipeline& self) {
    auto hold = self.rules.read(msg::NEEDLE_PIPELINE);
    const auto& st = self.core.stack;
    return fmt::format(msg::REPR_NEEDLE_PIPELINE, st.films.size(),
                       fmt::fixed(st.total_thickness(), 2));
}

}  // namespace

void register_needle_pipeline(nb::module_& m) {
    append_all(m, msg::NEEDLE_PIPELINE);
    nb::class_<PyNeedlePipeline> cls(
        m, msg::NEEDLE_PIPELINE,
        "NeedlePipeline(stack, spec, angles_deg, wavelengths, contrast, pipeline_config=None, needle_config=None, "
        "lm=None)\n\nThe needle synthesis on its own copy of `stack`: `contrast` maps a host material name to "
        "the LayerSpec whose material and n + ik a needle inserts into films of that material. run() may be "
        "called repeatedly; each run continues from the stack the previous one returned.\n\n"
        "Parameters\n----------\n"
        "stack : DesignStack\n    The start design, copied.\n"
        "spec : MeritSpec\n    The merit definition, copied.\n"
        "angles_deg : float64 array, shape (n_angles,)\n    Angles of incidence in degrees, C-contiguous, "
        "non-empty.\n"
        "wavelengths : float64 array, shape (n_wavs,)\n    Wavelengths in nm, C-contiguous, as many as the "
        "stack's grid.\n"
        "contrast : dict of str to LayerSpec\n    Needle seed per host material; only the seed's material and "
        "nk (one value per wavelength) are used.\n"
        "pipeline_config, needle_config, lm : PipelineConfig, NeedleCycleConfig, LmConfig or None\n    Settings; "
        "None for the defaults.\n\n"
        "Raises\n------\nTypeError\n    A wrong type or array layout.\nValueError\n    An empty grid, a grid "
        "that does not match the stack or a seed, " ORVENNA_GRID_REFUSALS_DOC ", or settings the pipeline "
        "refuses (see PipelineConfig).\n\nWarns\n-----\nUserWarning\n    \"NeedlePipeline: warning: ...\" for "
        ORVENNA_GRID_WARNINGS_DOC " and each start film above clamp_max_nm.");
    cls.def("__init__", &init, "stack"_a, "spec"_a, "angles_deg"_a, "wavelengths"_a, "contrast"_a,
            "pipeline_config"_a = nb::none(), "needle_config"_a = nb::none(), "lm"_a = nb::none(),
            nb::sig("def __init__(self, stack: DesignStack, spec: MeritSpec, angles_deg: " ORVENNA_F64 ", "
                    "wavelengths: " ORVENNA_F64 ", contrast: dict[str, LayerSpec], "
                    "pipeline_config: PipelineConfig | None = None, needle_config: NeedleCycleConfig | None = None, "
                    "lm: LmConfig | None = None) -> None"));
    cls.def("run", &run, "callback"_a = nb::none(),
            nb::sig("def run(self, callback: " ORVENNA_CALLBACK " = None) -> " ORVENNA_RUN_REPORT),
            "Runs the macro-loop to a termination reason and returns the run report. "
            "callback(macro_cycle, phase_dict) is called once per recorded macro-cycle; an exception in it ends "
            "the run with \"USER_ABORT\" and becomes a RuntimeWarning.\n\n"
            "Runs without the interpreter lock (re-taken for each callback). The macro-cycles of each run count "
            "from 1.\n\n" ORVENNA_RUN_REPORT_DOC
            "\n\nRaises\n------\nValueError\n    A step of the loop failed (the pipeline's stack keeps the "
            "changes made before).\nRuntimeError\n    The pipeline in use by another call.\nKeyboardInterrupt\n    "
            "Ctrl-C during the run, or raised in the callback (as is SystemExit); the pipeline's stack is left as "
            "it was before the run.");
    cls.def("__repr__", &repr, "NeedlePipeline(DesignStack(films=<film count>, total=<total thickness>nm)).");
}

}  // namespace orvenna::bindings
