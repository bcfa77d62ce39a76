/*
 * Turns evaluated arrays into a finished design through a fixed order of checks and builds, each
 * step returning its error at once. The stack, contrast map and folded merit inputs are built
 * first, then the evaluator context; all but the context are moved into the pipeline, which is
 * handed the context when it runs. Warnings gather along the way and leave only with a successful
 * result, so a failed run reports its error alone.
 */
#include "synthesis/pipeline/driver.hpp"

#include <utility>

#include "synthesis/pipeline/evaluator.hpp"
#include "synthesis/pipeline/messages.hpp"

namespace orvenna::synthesis::pipeline {

namespace {

void append(std::vector<std::string>& to, std::vector<std::string> more) {
    for (std::string& w : more) to.push_back(std::move(w));
}

}  // namespace

core::Result<DesignRun> run_design(Boundary ambient, Boundary substrate, std::span<const design::ArrayFilm> films,
                                   const design::GroupTable& groups, std::span<const design::ArraySeed> seeds,
                                   std::span<const double> wavelengths, std::span<const double> angles_deg,
                                   const merit::MeritSpec& spec, const settings::PipelineConfig& config,
                                   const settings::NeedleCycleConfig& needle_config, const lsq::LmConfig& lm,
                                   const PhaseCallback& callback) {
    using core::fail;
    // The films are checked before the seeds.
    auto designed = design::assemble_stack(ambient.name, std::move(ambient.nk), substrate.name,
                                           std::move(substrate.nk), films, groups, wavelengths);
    if (!designed) return fail(std::move(designed.error()));
    auto contrast = design::contrast_map(seeds, wavelengths.size());
    if (!contrast) return fail(std::move(contrast.error()));
    // A reference into `designed`: moving designed->stack out further down leaves this list
    // untouched, and it is moved into the result only at the end.
    std::vector<std::string>& warnings = designed->warnings;
    auto seed_warnings = design::check_seed_hosts(seeds, films);
    if (!seed_warnings) return fail(std::move(seed_warnings.error()));
    append(warnings, std::move(*seed_warnings));
    // A grid nothing can be evaluated on, or one the merit would be misread
    // on: refused before the merit is folded.
    if (auto ok = check_grid(angles_deg, wavelengths); !ok) return fail(std::move(ok.error()));
    auto inputs = SpectralInputs::from_spec(spec, angles_deg, wavelengths);
    if (!inputs) return fail(std::move(inputs.error()));
    auto valid = config.validated();
    if (!valid) return fail(std::move(valid.error()));
    // Checks the grid again and adds the coverage of the targets, whose warnings follow those of
    // the seeds. The clamps and policy come from the validated settings, not the raw ones.
    auto checked = SmatrixContext::create(angles_deg, wavelengths, spec, lm, valid->clamp_min_nm,
                                          valid->clamp_max_nm, valid->thin_layer_policy);
    if (!checked) return fail(std::move(checked.error()));
    SmatrixContext& ctx = checked->context;
    append(warnings, std::move(checked->warnings));
    // Has to read the stack before the next statement moves it into the pipeline.
    append(warnings, design::ceiling_warnings(designed->stack, valid->clamp_max_nm));
    auto pipe = NeedlePipeline::create(*valid, std::move(designed->stack), std::move(*inputs), needle_config,
                                       std::move(*contrast));
    if (!pipe) return fail(std::move(pipe.error()));
    auto result = pipe->run(ctx, callback);
    if (!result) return fail(std::move(result.error()));
    return DesignRun{std::move(*result), std::move(warnings)};
}

}  // namespace orvenna::synthesis::pipeline
