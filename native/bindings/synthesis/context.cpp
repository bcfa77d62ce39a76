// The evaluator context of `_smatrix`: `SmatrixContext` binds a merit
// definition to a grid of angles and wavelengths with thickness limits and
// least-squares settings, and simulates, scores and refines design stacks.
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "bindings/common/common.hpp"
#include "bindings/common/warnings.hpp"
#include "bindings/registry.hpp"
#include "bindings/synthesis/docs.hpp"
#include "bindings/synthesis/messages.hpp"
#include "bindings/synthesis/released_run.hpp"
#include "bindings/synthesis/synthesis.hpp"
#include "synthesis/pipeline/evaluator.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::synthesis {

using namespace nb::literals;
namespace pipeline = orvenna::synthesis::pipeline;
namespace cfg = orvenna::synthesis::settings;

namespace {

// Calls release the interpreter lock while the core works, so the object carries its own access
// rules beside the core. init fills it by aggregate initialisation, which follows this member
// order: rules first, then core.
struct PySmatrixContext {
    ObjectRules rules{ThreadRule::free};
    pipeline::SmatrixContext core;
};

PyDesignStack& arg_stack(nb::handle h, const char* fn) {
    return arg_object<PyDesignStack>(h, {fn, "stack"}, msg::DESIGN_STACK);
}

// Converts and checks the arguments, lets the core build the context, and only then constructs the
// object in the memory nanobind passes as self. An exception on the way therefore leaves no
// half-built context behind.
void init(PySmatrixContext* self, nb::handle spec, nb::handle angles_deg, nb::handle wavelengths,
          nb::handle clamp_min, nb::handle clamp_max, nb::handle lm, nb::handle thin_layer_policy) {
    constexpr const char* cls = msg::SMATRIX_CONTEXT;
    const PyMeritSpec& ms = arg_object<PyMeritSpec>(spec, {cls, "spec"}, msg::MERIT_SPEC);
    orvenna::synthesis::merit::MeritSpec spec_copy;
    {
        // The hold covers just the copy and ends at the closing brace, before the remaining
        // arguments are converted. From there on the context depends on spec_copy alone, so later
        // edits of the Python object do not reach it.
        auto hold = ms.rules.read(msg::MERIT_SPEC);
        spec_copy = ms.core;
    }
    const auto angles = arg_array<double>(angles_deg, {cls, "angles_deg"}, 1, Contiguity::any);
    const auto wl = arg_array<double>(wavelengths, {cls, "wavelengths"}, 1, Contiguity::any);
    const double lo = arg_f64(clamp_min, {cls, "clamp_min"});
    const double hi = arg_f64(clamp_max, {cls, "clamp_max"});
    const auto settings = config_or_default<PyLmConfig>(lm, {cls, "lm"}, msg::EXPECT_LM_CONFIG);
    const std::string policy_text = arg_str(thin_layer_policy, {cls, "thin_layer_policy"});
    require_grid(angles, wl, cls);
    // Written as a negation so that NaN is refused too, since comparisons with it are false.
    // Bounds 0 and 1000 pass, 2 and 2 fail because the interval must not be empty, and an infinite
    // upper bound passes.
    if (!(lo >= 0.0 && lo < hi)) raise_value(msg::CONTEXT_CLAMP);
    const auto policy = unwrap(cfg::ThinLayerPolicy::parse(policy_text));
    auto checked =
        unwrap(pipeline::SmatrixContext::create(angles.data, wl.data, std::move(spec_copy), settings, lo, hi, policy));
    // Runs before the placement new below: if emitting raises, the context has not yet been
    // constructed in self.
    emit_warnings(cls, checked.warnings);
    new (self) PySmatrixContext{ObjectRules{ThreadRule::free}, std::move(checked.context)};
}

// Takes both objects for reading, in the order context then stack, and keeps the holds while the
// lock is released. The result is declared outside the unlocked block because unwrap and nb::cast
// need the interpreter lock back.
nb::object simulate(const PySmatrixContext& self, nb::handle stack) {
    auto& st = arg_stack(stack, msg::SIMULATE);
    auto hold = self.rules.read(msg::SMATRIX_CONTEXT);
    auto hold_stack = st.rules.read(msg::DESIGN_STACK);
    core::Result<orvenna::synthesis::merit::SimCurves> r = core::fail("");
    {
        // Native records only: the context and the stack are held above.
        common::Unlocked unlocked;
        r = self.core.simulate(st.stack);
    }
    return nb::cast(PySimCurves{unwrap(std::move(r)), ObjectRules{ThreadRule::free}});
}

double evaluate_merit(const PySmatrixContext& self, nb::handle stack) {
    auto& st = arg_stack(stack, msg::EVALUATE_MERIT);
    auto hold = self.rules.read(msg::SMATRIX_CONTEXT);
    auto hold_stack = st.rules.read(msg::DESIGN_STACK);
    core::Result<double> r = core::fail("");
    {
        common::Unlocked unlocked;
        r = self.core.evaluate_merit(st.stack);
    }
    return unwrap(std::move(r));
}

// Common body of both optimise methods; fn is the name under which errors and interrupts are
// reported. It holds context and stack for writing, unlike simulate and evaluate_merit, because
// the refinement changes the stack in place.
core::Result<pipeline::Refinement> refine(PySmatrixContext& self, nb::handle stack, const char* fn) {
    auto hold = self.rules.write(msg::SMATRIX_CONTEXT);
    auto& st = arg_stack(stack, fn);
    auto hold_stack = st.rules.write(msg::DESIGN_STACK);
    ReleasedRun guard(fn);
    core::Result<pipeline::Refinement> r = core::fail("");
    {
        // Native records only: the context and the stack are held above.
        common::Unlocked unlocked;
        r = self.core.optimize_thicknesses_report(st.stack);
    }
    // The refinement writes the stack only once the optimiser has finished,
    // so an interrupted one leaves it as it was.
    if (guard.interrupted()) guard.raise_pending();
    return r;
}

double optimize_thicknesses(PySmatrixContext& self, nb::handle stack) {
    return unwrap(refine(self, stack, msg::OPTIMIZE_THICKNESSES)).merit;
}

nb::tuple optimize_thicknesses_report(PySmatrixContext& self, nb::handle stack) {
    auto r = unwrap(refine(self, stack, msg::OPTIMIZE_THICKNESSES_REPORT));
    // No report exists when no thickness was free to refine; the caller then gets (merit, None)
    // and must test the second item before indexing it.
    if (!r.report) return nb::make_tuple(r.merit, nb::none());
    const auto& rep = *r.report;
    nb::dict d;
    d["iterations"] = rep.iterations;
    d["evals"] = rep.evals;
    d["cost"] = rep.cost;
    d["termination"] = std::string(lsq::name(rep.termination));
    d["gain_ratio"] = rep.gain_ratio;
    d["analytic_jacobians"] = rep.analytic_jacobians;
    d["backend"] = std::string(rep.backend.name());
    return nb::make_tuple(r.merit, d);
}

}  // namespace

void register_smatrix_context(nb::module_& m) {
    append_all(m, msg::SMATRIX_CONTEXT);
    nb::class_<PySmatrixContext> cls(m, msg::SMATRIX_CONTEXT, doc::SMATRIX_CONTEXT);
    // The defaults stand here as values and again as text in nb::sig and in the class docstring.
    // nanobind does not compare them, so a changed default such as clamp_min = 2.0 has to be
    // edited in all three places.
    cls.def("__init__", &init, "spec"_a, "angles_deg"_a, "wavelengths"_a, "clamp_min"_a = 2.0,
            "clamp_max"_a = 1000.0, "lm"_a = nb::none(), "thin_layer_policy"_a = "remove",
            nb::sig("def __init__(self, spec: MeritSpec, angles_deg: " ORVENNA_F64
                    ", wavelengths: " ORVENNA_F64 ", clamp_min: float = 2.0, clamp_max: float = 1000.0, "
                    "lm: LmConfig | None = None, thin_layer_policy: str = \"remove\") -> None"));
    cls.def("simulate", &simulate, "stack"_a, nb::sig("def simulate(self, stack: DesignStack) -> SimCurves"),
            doc::SMATRIX_CONTEXT_SIMULATE);
    cls.def("evaluate_merit", &evaluate_merit, "stack"_a,
            nb::sig("def evaluate_merit(self, stack: DesignStack) -> float"), doc::SMATRIX_CONTEXT_EVALUATE_MERIT);
    cls.def("optimize_thicknesses", &optimize_thicknesses, "stack"_a,
            nb::sig("def optimize_thicknesses(self, stack: DesignStack) -> float"),
            doc::SMATRIX_CONTEXT_OPTIMIZE_THICKNESSES);
    cls.def("optimize_thicknesses_report", &optimize_thicknesses_report, "stack"_a,
            nb::sig("def optimize_thicknesses_report(self, stack: DesignStack) -> tuple[float, "
                    ORVENNA_REFINEMENT_REPORT " | None]"), doc::SMATRIX_CONTEXT_OPTIMIZE_THICKNESSES_REPORT);
}

}  // namespace orvenna::bindings::synthesis
