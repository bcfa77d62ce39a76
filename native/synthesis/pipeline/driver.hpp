// A whole design run from evaluated arrays: assemble the stack and the
// contrast map, fold the merit into needle inputs, build the evaluator and the
// pipeline, and run the macro-loop to its stop.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "synthesis/design/assembly.hpp"
#include "synthesis/pipeline/pipeline.hpp"
#include "lsq/problem.hpp"

namespace orvenna::synthesis::pipeline {

// A boundary medium: its name and n + ik on the grid.
struct Boundary {
    std::string name;
    design::NkRow nk;
};

struct DesignRun {
    PipelineResult result;
    // The assembly's, then those of the seeds, of the targets partly outside
    // the wavelength grid and of start films above the thickness ceiling.
    std::vector<std::string> warnings;
};

// The evaluator's refinements clamp with the configured thin-layer policy
// (and so, under a clamping-up policy, keep clamp_min_nm as their floor).
core::Result<DesignRun> run_design(Boundary ambient, Boundary substrate, std::span<const design::ArrayFilm> films,
                                   const design::GroupTable& groups, std::span<const design::ArraySeed> seeds,
                                   std::span<const double> wavelengths, std::span<const double> angles_deg,
                                   const merit::MeritSpec& spec, const settings::PipelineConfig& config,
                                   const settings::NeedleCycleConfig& needle_config, const lsq::LmConfig& lm,
                                   const PhaseCallback& callback);

}  // namespace orvenna::synthesis::pipeline
