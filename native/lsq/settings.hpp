// Settings of a bounded least-squares run: the budgets, tolerances and
// damping of the built-in method, the backend and where the Jacobian comes
// from, as validated values and as a caller writes them.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "lsq/backend.hpp"

namespace orvenna::lsq {

// How the built-in method moves its damping between trials.
enum class LmDamping : std::uint8_t { GainRatio = 0, Fixed = 1 };
// Where the Jacobian comes from (the refinement chooses its source by it).
enum class JacobianMode : std::uint8_t { Analytic = 0, Fd = 1 };
// Why a run stopped.
enum class LmTermination : std::uint8_t { Gradient = 0, Step = 1, Cost = 2, MaxIterations = 3, Stalled = 4 };

std::string_view name(LmDamping d);
std::string_view name(JacobianMode j);
std::string_view name(LmTermination t);

// Settings of one refinement. Built only through `from_args`, which refuses
// out-of-range values, so the optimisers trust them.
struct LmConfig {
    std::uint64_t max_iterations = 200;
    std::uint64_t max_evals = 100000;  // residual evaluations, difference Jacobians included
    double ftol = 1e-12;               // relative cost reduction
    double xtol = 1e-12;               // relative step
    double gtol = 1e-10;               // gradient tests
    double lambda_init = 1e-3;         // builtin only
    double lambda_up = 5.0;            // builtin only
    double lambda_down = 3.0;          // builtin only
    OptimizerBackend backend{};
    LmDamping damping = LmDamping::GainRatio;  // builtin only
    bool gtol_scale_invariant = true;          // builtin only
    JacobianMode jacobian = JacobianMode::Analytic;
};

// The settings as a caller writes them: numbers and option texts.
struct LmConfigArgs {
    std::uint64_t max_iterations = 200;
    std::uint64_t max_evals = 100000;
    double ftol = 1e-12, xtol = 1e-12, gtol = 1e-10;
    double lambda_init = 1e-3, lambda_up = 5.0, lambda_down = 3.0;
    std::string_view damping = "gain_ratio";
    bool gtol_scale_invariant = true;
    std::string_view jacobian = "analytic";
    std::string_view optimizer = "builtin";
};

// Checks in order: the six reals finite and > 0, non-zero budgets, the damping
// and Jacobian texts, the backend name and its presence in this build.
core::Result<LmConfig> lm_config(const LmConfigArgs& args);

}  // namespace orvenna::lsq
