// The synthesis settings classes of `_smatrix`: `LmConfig`,
// `available_optimizers`, `PipelineConfig`, `NeedleCycleConfig`.
#include <nanobind/stl/string.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/synthesis/docs.hpp"
#include "bindings/synthesis/messages.hpp"
#include "bindings/synthesis/synthesis.hpp"
#include "core/format.hpp"

namespace orvenna::bindings::synthesis {

using namespace nb::literals;
namespace opt = orvenna::lsq;
namespace cfg = orvenna::synthesis::settings;

namespace {

// Every argument arrives as a raw handle and is converted here under its class and argument name.
// Conversion follows the order of the statements, so with several bad arguments the first one
// converted is reported. The values are judged together by lsq::lm_config once all of them have
// been read.
void lm_init(PyLmConfig* self, nb::handle max_iterations, nb::handle max_evals, nb::handle ftol, nb::handle xtol,
             nb::handle gtol, nb::handle lambda_init, nb::handle lambda_up, nb::handle lambda_down,
             nb::handle damping, nb::handle gtol_scale_invariant, nb::handle jacobian, nb::handle optimizer) {
    constexpr const char* cls = msg::LM_CONFIG;
    lsq::LmConfigArgs a;
    a.max_iterations = arg_u64(max_iterations, {cls, "max_iterations"});
    a.max_evals = arg_u64(max_evals, {cls, "max_evals"});
    a.ftol = arg_f64(ftol, {cls, "ftol"});
    a.xtol = arg_f64(xtol, {cls, "xtol"});
    a.gtol = arg_f64(gtol, {cls, "gtol"});
    a.lambda_init = arg_f64(lambda_init, {cls, "lambda_init"});
    a.lambda_up = arg_f64(lambda_up, {cls, "lambda_up"});
    a.lambda_down = arg_f64(lambda_down, {cls, "lambda_down"});
    // The three texts are kept in named locals that live until lsq::lm_config has returned, so
    // they stay valid even if the argument record only views them.
    const std::string damping_text = arg_str(damping, {cls, "damping"});
    a.gtol_scale_invariant = arg_bool(gtol_scale_invariant, {cls, "gtol_scale_invariant"});
    const std::string jacobian_text = arg_str(jacobian, {cls, "jacobian"});
    const std::string optimizer_text = arg_str(optimizer, {cls, "optimizer"});
    a.damping = damping_text;
    a.jacobian = jacobian_text;
    a.optimizer = optimizer_text;
    // nanobind passes __init__ storage that holds no object yet, hence the placement new. The
    // configuration is unwrapped first, so a refusal leaves nothing constructed in that storage.
    new (self) PyLmConfig{unwrap(lsq::lm_config(a))};
}

// A summary, not a full dump: xtol, gtol and the lambda values are left out, so two configurations
// that differ only there print the same text.
std::string lm_repr(const PyLmConfig& self) {
    namespace fmt = core::fmt;
    const auto& c = self.core;
    return fmt::format(msg::REPR_LM_CONFIG,
                       c.max_iterations, fmt::exponent_fixed(c.ftol, 1), lsq::name(c.damping),
                       lsq::name(c.jacobian), fmt::quoted(c.backend.name()));
}

// Fills a local record, parses the policy, refuses NaN limits and only then constructs the Python
// object, so a failure at any step leaves `self` unconstructed. The floor and the ceiling are not
// compared with each other here; that is left to the start of the run.
void pipeline_init(PyPipelineConfig* self, nb::handle max_film_layers, nb::handle max_total_thickness_nm,
                   nb::handle max_macro_cycles, nb::handle merit_target, nb::handle clamp_min_nm,
                   nb::handle clamp_max_nm, nb::handle needles_per_cycle, nb::handle enable_cleanup,
                   nb::handle cleanup_min_nm, nb::handle cleanup_max_removals, nb::handle enable_inflate,
                   nb::handle inflate_addon_qwot, nb::handle inflate_reference_wl, nb::handle inflate_max_layers,
                   nb::handle stagnation_window, nb::handle stagnation_gradient_tol,
                   nb::handle stagnation_oscillation_ratio, nb::handle stagnation_divergence_count,
                   nb::handle thin_layer_policy) {
    constexpr const char* cls = msg::PIPELINE_CONFIG;
    cfg::PipelineConfig c;
    c.max_film_layers = arg_u64(max_film_layers, {cls, "max_film_layers"});
    c.max_total_thickness_nm = arg_f64(max_total_thickness_nm, {cls, "max_total_thickness_nm"});
    c.max_macro_cycles = arg_u64(max_macro_cycles, {cls, "max_macro_cycles"});
    c.merit_target = arg_f64(merit_target, {cls, "merit_target"});
    c.clamp_min_nm = arg_f64(clamp_min_nm, {cls, "clamp_min_nm"});
    c.clamp_max_nm = arg_f64(clamp_max_nm, {cls, "clamp_max_nm"});
    c.needles_per_cycle = arg_u64(needles_per_cycle, {cls, "needles_per_cycle"});
    c.enable_cleanup = arg_bool(enable_cleanup, {cls, "enable_cleanup"});
    // None leaves the optional empty, which stays distinct from an explicit 0.0. The same holds
    // for cleanup_max_removals and inflate_max_layers below, where None differs from 0.
    c.cleanup_min_nm = arg_optional_f64(cleanup_min_nm, {cls, "cleanup_min_nm"});
    c.cleanup_max_removals = arg_optional_u64(cleanup_max_removals, {cls, "cleanup_max_removals"});
    c.enable_inflate = arg_bool(enable_inflate, {cls, "enable_inflate"});
    c.inflate_addon_qwot = arg_f64(inflate_addon_qwot, {cls, "inflate_addon_qwot"});
    c.inflate_reference_wl = arg_f64(inflate_reference_wl, {cls, "inflate_reference_wl"});
    c.inflate_max_layers = arg_optional_u64(inflate_max_layers, {cls, "inflate_max_layers"});
    c.stagnation_window = arg_u64(stagnation_window, {cls, "stagnation_window"});
    c.stagnation_gradient_tol = arg_f64(stagnation_gradient_tol, {cls, "stagnation_gradient_tol"});
    c.stagnation_oscillation_ratio =
        arg_f64(stagnation_oscillation_ratio, {cls, "stagnation_oscillation_ratio"});
    c.stagnation_divergence_count = arg_u64(stagnation_divergence_count, {cls, "stagnation_divergence_count"});
    const std::string policy = arg_str(thin_layer_policy, {cls, "thin_layer_policy"});
    // An unknown policy text is refused here, before the NaN tests below, so it is the error
    // reported when both are wrong.
    c.thin_layer_policy = unwrap(cfg::ThinLayerPolicy::parse(policy));
    // The budget test stops a run unless the films' total is below the
    // budget, so a NaN budget would end every run before its first needle.
    if (std::isnan(c.max_total_thickness_nm)) raise_value(msg::MAX_TOTAL_THICKNESS_NAN);
    // A NaN bound fails every comparison with a thickness: the run would
    // refuse it only when it starts, as a floor not below the ceiling.
    const std::pair<const char*, double> bounds[] = {{"clamp_min_nm", c.clamp_min_nm},
                                                     {"clamp_max_nm", c.clamp_max_nm},
                                                     {"cleanup_min_nm", c.cleanup_min_nm.value_or(0.0)}};
    for (const auto& [name, value] : bounds)
        if (std::isnan(value)) raise_value(core::fmt::format(msg::THICKNESS_BOUND_NAN, name));
    // Infinity is not NaN and gets through the tests above. As a thickness budget it means no
    // limit, since any finite total is below it.
    new (self) PyPipelineConfig{c};
}

// Shows five settings; limits such as max_film_layers and the clamp bounds are not printed, so
// equal text does not mean equal configurations.
std::string pipeline_repr(const PyPipelineConfig& self) {
    const auto& c = self.core;
    return core::fmt::format(msg::REPR_PIPELINE_CONFIG,
                             c.max_macro_cycles, c.needles_per_cycle, c.enable_cleanup, c.enable_inflate,
                             c.thin_layer_policy.name());
}

// Converts each argument in turn, then lets the record check itself as a whole. A wrong type is
// therefore reported before an unacceptable value, even when the bad value belongs to an earlier
// argument.
void needle_init(PyNeedleCycleConfig* self, nb::handle max_needles, nb::handle convergence_threshold,
                 nb::handle needle_seed_thickness_nm, nb::handle scan_step_nm, nb::handle refold_per_cycle) {
    constexpr const char* cls = msg::NEEDLE_CYCLE_CONFIG;
    cfg::NeedleCycleConfig c;
    c.max_needles = arg_u64(max_needles, {cls, "max_needles"});
    c.convergence_threshold = arg_f64(convergence_threshold, {cls, "convergence_threshold"});
    c.needle_seed_thickness_nm = arg_f64(needle_seed_thickness_nm, {cls, "needle_seed_thickness_nm"});
    c.scan_step_nm = arg_f64(scan_step_nm, {cls, "scan_step_nm"});
    c.refold_per_cycle = arg_bool(refold_per_cycle, {cls, "refold_per_cycle"});
    // Must come before the placement new: a refusal raised after it would leave a constructed
    // object behind a failed __init__.
    unwrap(c.check());
    new (self) PyNeedleCycleConfig{c};
}

// Leaves out convergence_threshold, so two configurations that differ only in it print alike.
std::string needle_repr(const PyNeedleCycleConfig& self) {
    const auto& c = self.core;
    return core::fmt::format(msg::REPR_NEEDLE_CYCLE_CONFIG, c.max_needles,
                             c.needle_seed_thickness_nm, c.scan_step_nm, c.refold_per_cycle);
}

// Builds a new list on each call, in the order of kProvided, so a caller may sort or edit its copy
// freely.
nb::list available_optimizers() {
    nb::list names;
    // The codes in kProvided index kNames, so each one must be a valid position there. A name
    // whose code is not in kProvided is not listed.
    for (auto code : opt::OptimizerBackend::kProvided) {
        const std::string_view name = opt::OptimizerBackend::kNames[code];
        // The length is passed along because a string_view need not end in a null character.
        names.append(nb::str(name.data(), name.size()));
    }
    return names;
}

}  // namespace

// The argument names are matched to the C++ parameters by position, and those parameters all have
// the type nb::handle, so the compiler cannot notice a swap. Exchanging "clamp_min_nm" and
// "clamp_max_nm" in the list, for example, would silently make the default floor 1000 and the
// ceiling 2. Keep both lists in the same order.
void register_synthesis_config(nb::module_& m) {
    append_all(m, msg::LM_CONFIG);
    nb::class_<PyLmConfig> lm(m, msg::LM_CONFIG, doc::LM_CONFIG);
    // `.none()` lets an explicit None reach lm_init, where the converter answers it under the
    // argument's own name instead of nanobind's general mismatch error. Each default stands twice,
    // as a value here and as text in nb::sig. The text is what help and stubs show and is not
    // checked against the value, so a change such as 200 for max_iterations has to be made in both
    // places.
    lm.def("__init__", &lm_init, "max_iterations"_a.none() = 200, "max_evals"_a.none() = 100000,
           "ftol"_a.none() = 1e-12, "xtol"_a.none() = 1e-12, "gtol"_a.none() = 1e-10, "lambda_init"_a.none() = 1e-3,
           "lambda_up"_a.none() = 5.0, "lambda_down"_a.none() = 3.0, "damping"_a.none() = "gain_ratio",
           "gtol_scale_invariant"_a.none() = true, "jacobian"_a.none() = "analytic",
           "optimizer"_a.none() = "builtin",
           nb::sig("def __init__(self, max_iterations: int = 200, max_evals: int = 100000, ftol: float = 1e-12, "
                   "xtol: float = 1e-12, gtol: float = 1e-10, lambda_init: float = 1e-3, lambda_up: float = 5.0, "
                   "lambda_down: float = 3.0, damping: str = \"gain_ratio\", gtol_scale_invariant: bool = True, "
                   "jacobian: str = \"analytic\", optimizer: str = \"builtin\") -> None"));
    lm.def("__repr__", &lm_repr, doc::LM_CONFIG_REPR);

    def(m, "available_optimizers", &available_optimizers,
        nb::sig("def available_optimizers() -> list[str]"), doc::AVAILABLE_OPTIMIZERS);

    append_all(m, msg::PIPELINE_CONFIG);
    nb::class_<PyPipelineConfig> pipeline(m, msg::PIPELINE_CONFIG, doc::PIPELINE_CONFIG);
    // The three arguments that default to None become empty optionals in pipeline_init. The
    // default policy "remove" is plain text and goes through the same parser as a caller's, so
    // renaming a policy in the core means changing it here and in the signature text too.
    pipeline.def("__init__", &pipeline_init, "max_film_layers"_a.none() = 40,
                 "max_total_thickness_nm"_a.none() = 5000.0, "max_macro_cycles"_a.none() = 50,
                 "merit_target"_a.none() = 0.0, "clamp_min_nm"_a.none() = 2.0, "clamp_max_nm"_a.none() = 1000.0,
                 "needles_per_cycle"_a.none() = 3, "enable_cleanup"_a.none() = true,
                 "cleanup_min_nm"_a.none() = nb::none(), "cleanup_max_removals"_a.none() = nb::none(),
                 "enable_inflate"_a.none() = false, "inflate_addon_qwot"_a.none() = 2.0,
                 "inflate_reference_wl"_a.none() = 550.0, "inflate_max_layers"_a.none() = nb::none(),
                 "stagnation_window"_a.none() = 5, "stagnation_gradient_tol"_a.none() = 1e-4,
                 "stagnation_oscillation_ratio"_a.none() = 0.75, "stagnation_divergence_count"_a.none() = 3,
                 "thin_layer_policy"_a.none() = "remove",
                 nb::sig("def __init__(self, max_film_layers: int = 40, max_total_thickness_nm: float = 5000.0, "
                         "max_macro_cycles: int = 50, merit_target: float = 0.0, clamp_min_nm: float = 2.0, "
                         "clamp_max_nm: float = 1000.0, needles_per_cycle: int = 3, enable_cleanup: bool = True, "
                         "cleanup_min_nm: float | None = None, cleanup_max_removals: int | None = None, "
                         "enable_inflate: bool = False, inflate_addon_qwot: float = 2.0, "
                         "inflate_reference_wl: float = 550.0, inflate_max_layers: int | None = None, "
                         "stagnation_window: int = 5, stagnation_gradient_tol: float = 1e-4, "
                         "stagnation_oscillation_ratio: float = 0.75, stagnation_divergence_count: int = 3, "
                         "thin_layer_policy: str = \"remove\") -> None"));
    pipeline.def("__repr__", &pipeline_repr, doc::PIPELINE_CONFIG_REPR);

    append_all(m, msg::NEEDLE_CYCLE_CONFIG);
    nb::class_<PyNeedleCycleConfig> needle(m, msg::NEEDLE_CYCLE_CONFIG, doc::NEEDLE_CYCLE_CONFIG);
    // The defaults pass through NeedleCycleConfig::check like any caller's values, so a default
    // that the check refuses would make a call without arguments fail.
    needle.def("__init__", &needle_init, "max_needles"_a.none() = 10, "convergence_threshold"_a.none() = 1e-4,
               "needle_seed_thickness_nm"_a.none() = 5.0, "scan_step_nm"_a.none() = 2.0,
               "refold_per_cycle"_a.none() = true,
               nb::sig("def __init__(self, max_needles: int = 10, convergence_threshold: float = 1e-4, "
                       "needle_seed_thickness_nm: float = 5.0, scan_step_nm: float = 2.0, "
                       "refold_per_cycle: bool = True) -> None"));
    needle.def("__repr__", &needle_repr, doc::NEEDLE_CYCLE_CONFIG_REPR);
}

}  // namespace orvenna::bindings::synthesis

