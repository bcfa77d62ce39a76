// The least-squares settings record: its names and its checks.
#include <cmath>

#include "core/format.hpp"
#include "lsq/messages.hpp"
#include "lsq/settings.hpp"

namespace orvenna::lsq {

// Turns a caller's numbers and option texts into a checked LmConfig, and enum values into
// printable names. lm_config stops at the first value it refuses, so a caller sees one message at
// a time and gets a record only after every check has passed. The name overloads cannot fail and
// return views of string literals, which stay valid for the whole program.
std::string_view name(LmDamping d) { return d == LmDamping::GainRatio ? "GainRatio" : "Fixed"; }

std::string_view name(JacobianMode j) { return j == JacobianMode::Analytic ? "Analytic" : "Fd"; }

std::string_view name(LmTermination t) {
    // Indexed by the enumerator's number, so the order must follow LmTermination: Cost = 2 picks
    // the third text. A new enumerator needs its text at the matching position, or the index runs
    // past the end.
    constexpr std::string_view names[] = {"Gradient", "Step", "Cost", "MaxIterations", "Stalled"};
    return names[static_cast<std::size_t>(t)];
}

core::Result<LmConfig> lm_config(const LmConfigArgs& a) {
    const std::pair<const char*, double> reals[] = {{"ftol", a.ftol},
                                                    {"xtol", a.xtol},
                                                    {"gtol", a.gtol},
                                                    {"lambda_init", a.lambda_init},
                                                    {"lambda_up", a.lambda_up},
                                                    {"lambda_down", a.lambda_down}};
    // Zero is refused as well as negatives, NaN and infinity; lambda_down, for one, is used as a
    // divisor.
    for (const auto& [field, value] : reals)
        if (!(std::isfinite(value) && value > 0.0)) return core::fail(core::fmt::format(msg::LM_NOT_POSITIVE, field));
    if (a.max_iterations == 0 || a.max_evals == 0) return core::fail(msg::LM_ZERO_BUDGET);

    LmConfig cfg;
    if (a.damping == "gain_ratio")
        cfg.damping = LmDamping::GainRatio;
    else if (a.damping == "fixed")
        cfg.damping = LmDamping::Fixed;
    else
        return core::fail(core::fmt::format(msg::LM_DAMPING, core::fmt::quoted(a.damping)));
    if (a.jacobian == "analytic")
        cfg.jacobian = JacobianMode::Analytic;
    else if (a.jacobian == "fd")
        cfg.jacobian = JacobianMode::Fd;
    else
        return core::fail(core::fmt::format(msg::LM_JACOBIAN, core::fmt::quoted(a.jacobian)));
    // A name may parse and still belong to a solver absent from this build, hence two tests with
    // separate messages.
    auto backend = OptimizerBackend::parse(a.optimizer);
    if (!backend) return core::fail(std::move(backend.error()));
    if (!backend->provided()) return core::fail(OptimizerBackend::unavailable(backend->code));

    cfg.max_iterations = a.max_iterations;
    cfg.max_evals = a.max_evals;
    cfg.ftol = a.ftol;
    cfg.xtol = a.xtol;
    cfg.gtol = a.gtol;
    cfg.lambda_init = a.lambda_init;
    cfg.lambda_up = a.lambda_up;
    cfg.lambda_down = a.lambda_down;
    cfg.backend = *backend;
    cfg.gtol_scale_invariant = a.gtol_scale_invariant;
    return cfg;
}

}  // namespace orvenna::lsq
