// The needle pipeline of `_smatrix`: `NeedlePipeline` is built once from a
// design stack, a merit definition, a grid and the needle seeds, and runs
// the synthesis macro-loop on its own copy of the stack, calling back into
// Python once per recorded macro-cycle.
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/synthesis/docs.hpp"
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

namespace orvenna::bindings::synthesis {

using namespace nb::literals;
namespace pipeline = orvenna::synthesis::pipeline;
namespace cfg = orvenna::synthesis::settings;
namespace fmt = core::fmt;

namespace {

// Holds a native pipeline together with the evaluator its runs start from, built once and runnable
// many times. The constructor converts and checks the inputs, builds both parts and stores them
// last. Each run takes the write hold, copies the evaluator and works on the stored stack without
// the interpreter lock, so a later run starts from the stack an earlier one left. An interrupted
// run puts the earlier stack back.
struct PyNeedlePipeline {
    ObjectRules rules{ThreadRule::free};
    pipeline::NeedlePipeline core;
    // Each run's evaluator starts as a copy of this one (an empty clamp report).
    pipeline::SmatrixContext evaluator;
};

// Works in three stages: convert the arguments, compare their sizes with the grid, then build.
// self is constructed in the last statement, so a failure at any stage leaves no half-built
// object.
void init(PyNeedlePipeline* self, nb::handle stack, nb::handle spec, nb::handle angles_deg, nb::handle wavelengths,
          nb::handle contrast, nb::handle pipeline_config, nb::handle needle_config, nb::handle lm) {
    constexpr const char* cls = msg::NEEDLE_PIPELINE;
    const PyDesignStack& st = arg_object<PyDesignStack>(stack, {cls, "stack"}, msg::DESIGN_STACK);
    const PyMeritSpec& ms = arg_object<PyMeritSpec>(spec, {cls, "spec"}, msg::MERIT_SPEC);
    const auto angles = arg_array<double>(angles_deg, {cls, "angles_deg"}, 1, Contiguity::any);
    const auto wl = arg_array<double>(wavelengths, {cls, "wavelengths"}, 1, Contiguity::any);
    if (!nb::isinstance<nb::dict>(contrast)) raise_type({cls, "contrast"}, msg::EXPECT_CONTRAST);
    pipeline::ContrastMap seeds;
    for (auto [key, value] : nb::borrow<nb::dict>(contrast)) {
        PyLayerSpec* ls = nullptr;
        // A None value casts successfully to a null pointer, which is why the pointer is tested as
        // well. The key is checked here so that the string cast below meets only str objects.
        if (!nb::isinstance<nb::str>(key) || !nb::try_cast(value, ls) || !ls)
            raise_type({cls, "contrast"}, msg::EXPECT_CONTRAST);
        seeds.insert_or_assign(nb::cast<std::string>(key), ls->core);
    }
    // None selects the default settings, here and for the two configurations below.
    const auto pc = config_or_default<PyPipelineConfig>(pipeline_config, {cls, "pipeline_config"},
                                                        msg::EXPECT_PIPELINE_CONFIG);
    const auto nc = config_or_default<PyNeedleCycleConfig>(needle_config, {cls, "needle_config"},
                                                           msg::EXPECT_NEEDLE_CONFIG);
    const auto lc = config_or_default<PyLmConfig>(lm, {cls, "lm"}, msg::EXPECT_LM_CONFIG);

    require_grid(angles, wl, cls);
    unwrap(pipeline::check_grid(angles.data, wl.data));
    // The holds are taken once the arguments are converted and last to the end of the constructor,
    // because the stack and the spec are read in place by the calls below.
    auto hold_stack = st.rules.read(msg::DESIGN_STACK);
    auto hold_spec = ms.rules.read(msg::MERIT_SPEC);
    const std::size_t n_wavs = wl.shape[0];
    if (st.stack.num_wavs != n_wavs)
        raise_value(fmt::format(msg::STACK_GRID, st.stack.num_wavs, n_wavs));
    // Each seed needs one nk value per wavelength: on a grid of 101 wavelengths, a seed with 81
    // values is refused by name.
    for (const auto& [host, seed] : seeds)
        if (seed.nk->size() != n_wavs)
            raise_value(fmt::format(orvenna::synthesis::design::msg::CONTRAST_LENGTH, host, seed.nk->size(), n_wavs));
    auto inputs = unwrap(pipeline::SpectralInputs::from_spec(ms.core, angles.data, wl.data));
    // The inputs and seeds are moved in and are spent afterwards. The local has the same name as
    // the namespace alias, but a name before :: is looked up only among namespaces, types and
    // templates, so pipeline:: below still means the namespace.
    auto pipeline = unwrap(pipeline::NeedlePipeline::create(pc, st.stack, std::move(inputs), nc, std::move(seeds)));
    // The Python pipeline's refinements remove thin spans whatever the
    // configured policy; the loop's own clamping passes follow it.
    const auto& c = pipeline.config;
    // The clamp bounds are taken from the configuration the built pipeline holds, so the evaluator
    // and the loop work with the same limits.
    auto checked = unwrap(pipeline::SmatrixContext::create(angles.data, wl.data, ms.core, lc, c.clamp_min_nm,
                                                           c.clamp_max_nm, cfg::ThinLayerPolicy{}));
    // Warnings go out before the object exists. If a Python filter turns one into an exception,
    // construction stops here.
    emit_warnings(cls, checked.warnings);
    emit_warnings(cls, orvenna::synthesis::design::ceiling_warnings(pipeline.stack, c.clamp_max_nm));
    // c refers into the pipeline that is moved here, so it must not be read after this line.
    new (self) PyNeedlePipeline{ObjectRules{ThreadRule::free}, std::move(pipeline), std::move(checked.context)};
}

// The write hold lasts for the whole run, including the stretch without the interpreter lock.
nb::dict run(PyNeedlePipeline& self, nb::handle callback) {
    auto hold = self.rules.write(msg::NEEDLE_PIPELINE);
    nb::object cb = callback.is_none() ? nb::object() : nb::borrow(callback);
    pipeline::SmatrixContext ctx = self.evaluator;
    ReleasedRun guard(msg::NEEDLE_PIPELINE_RUN);
    // The hook works with the callback and the guard, so both are declared before it and outlive
    // the run.
    const pipeline::PhaseCallback hook = phase_hook(cb, guard);
    // An interrupted run leaves the pipeline as it found it.
    orvenna::synthesis::design::DesignStack before = self.core.stack;
    // Only a placeholder, overwritten by run(). It is declared outside the braces so that the
    // result can be unwrapped once the lock is held again.
    core::Result<pipeline::PipelineResult> r = core::fail("");
    {
        // Native records only; the callback re-takes the lock on this thread.
        common::Unlocked unlocked;
        r = self.core.run(ctx, hook);
    }
    // Tested before the result is unwrapped, so a pending interrupt takes precedence over whatever
    // the run returned. The stack goes back first because raise_pending leaves the function with
    // an exception.
    if (guard.interrupted()) {
        self.core.stack = std::move(before);
        guard.raise_pending();
    }
    // Unwrapping comes before the callback warning: a failed run raises its own error, and the
    // warning is given only when there is a result to return.
    auto result = unwrap(std::move(r));
    guard.warn_callback_error();
    return result_to_dict(std::move(result));
}

// The total thickness is printed with two decimals, so 1234.567 appears as 1234.57nm.
std::string repr(const PyNeedlePipeline& self) {
    auto hold = self.rules.read(msg::NEEDLE_PIPELINE);
    const auto& st = self.core.stack;
    return fmt::format(msg::REPR_NEEDLE_PIPELINE, st.films.size(),
                       fmt::fixed(st.total_thickness(), 2));
}

}  // namespace

void register_needle_pipeline(nb::module_& m) {
    append_all(m, msg::NEEDLE_PIPELINE);
    nb::class_<PyNeedlePipeline> cls(m, msg::NEEDLE_PIPELINE, doc::NEEDLE_PIPELINE);
    // The three configurations default to None, which the constructor turns into default settings.
    // The entries follow the order of its parameters, which are all plain handles, so a swap would
    // not be caught when compiling.
    cls.def("__init__", &init, "stack"_a, "spec"_a, "angles_deg"_a, "wavelengths"_a, "contrast"_a,
            "pipeline_config"_a = nb::none(), "needle_config"_a = nb::none(), "lm"_a = nb::none(),
            nb::sig("def __init__(self, stack: DesignStack, spec: MeritSpec, angles_deg: " ORVENNA_F64 ", "
                    "wavelengths: " ORVENNA_F64 ", contrast: dict[str, LayerSpec], "
                    "pipeline_config: PipelineConfig | None = None, needle_config: NeedleCycleConfig | None = None, "
                    "lm: LmConfig | None = None) -> None"));
    cls.def("run", &run, "callback"_a = nb::none(),
            nb::sig("def run(self, callback: " ORVENNA_CALLBACK " = None) -> " ORVENNA_RUN_REPORT),
            doc::NEEDLE_PIPELINE_RUN);
    cls.def("__repr__", &repr, doc::NEEDLE_PIPELINE_REPR);
}

}  // namespace orvenna::bindings::synthesis
