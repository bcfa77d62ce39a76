// Construction of a needle pipeline: the validated settings, the refusals of
// a pinned profile above the ceiling and of a policy that cannot shrink the
// design while needles keep coming.
#include "synthesis/pipeline/pipeline.hpp"

#include "core/format.hpp"
#include "synthesis/pipeline/messages.hpp"

namespace orvenna::synthesis::pipeline {

// Checks everything before building, so a refusal returns an error and no pipeline. The span
// checks read `stack` and therefore come before it is moved into the result. `needle_config` is
// copied as given, but `run` replaces its `max_needles` with the validated `needles_per_cycle`.
core::Result<NeedlePipeline> NeedlePipeline::create(const settings::PipelineConfig& config, DesignStack stack,
                                                    SpectralInputs inputs,
                                                    const settings::NeedleCycleConfig& needle_config,
                                                    ContrastMap contrast) {
    namespace fmt = core::fmt;
    auto valid = config.validated();
    if (!valid) return core::fail(std::move(valid.error()));
    for (const auto& span : stack.spans) {
        if (!stack.pinned(span)) continue;
        const double total = stack.span_thickness(span);
        // Strict comparison: with a ceiling of 500 nm, a pinned span totalling 500 nm passes and
        // one of 500.1 nm is refused.
        if (total > valid->clamp_max_nm)
            return core::fail(fmt::format(msg::PIPELINE_PINNED_CEILING, stack.films[span.start].name(),
                                          fmt::fixed(total, 1), fmt::fixed(valid->clamp_max_nm, 1)));
    }
    // With zero needles per cycle this policy is accepted, since the refusal concerns only runs
    // that insert needles.
    if (valid->thin_layer_policy.code == settings::ThinLayerPolicy::ClampUpAlways && valid->needles_per_cycle != 0)
        return core::fail(fmt::format(msg::PIPELINE_CLAMP_UP_ALWAYS, valid->needles_per_cycle));
    NeedlePipeline p;
    p.config = *valid;
    p.stack = std::move(stack);
    p.inputs = std::move(inputs);
    // Built from the validated settings; `make` still raises the window and the divergence count
    // to at least 2.
    p.detector = StagnationDetector::make(valid->stagnation_window, valid->stagnation_gradient_tol,
                                          valid->stagnation_oscillation_ratio,
                                          valid->stagnation_divergence_count);
    p.needle_config = needle_config;
    p.contrast = std::move(contrast);
    return p;
}

}  // namespace orvenna::synthesis::pipeline
