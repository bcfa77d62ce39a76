// Optimiser dispatch by backend, and the backend names.
#include "smatrix/synthesis/optimizer.hpp"

#include "core/format.hpp"
#include "smatrix/synthesis/messages.hpp"
#include "smatrix/synthesis/trf.hpp"

namespace orvenna::smatrix::synthesis::optimizer {

// Turns a backend name into a code, and a code into the solver that runs. A name's position in
// kNames is its code, so parse answers with the index of the match and reordering the table would
// change what each name selects. run_optimizer switches on that code and hands its arguments on
// unchanged; a code with no case ends in the message built by unavailable.
core::Result<OptimizerBackend> OptimizerBackend::parse(std::string_view text) {
    for (std::size_t code = 0; code < kNames.size(); ++code)
        if (text == kNames[code]) return OptimizerBackend{static_cast<Code>(code)};
    // Reached only when no name matched exactly; the message then offers the names in table order,
    // separated by commas.
    std::string expected;
    for (std::string_view name : kNames) {
        if (!expected.empty()) expected += ", ";
        expected += name;
    }
    return core::fail(core::fmt::format(msg::BACKEND_UNKNOWN, core::fmt::quoted(text), expected));
}

std::string OptimizerBackend::unavailable(Code code) {
    // Code 1 would come from a MINPACK port, codes 3 and 4 from one optional
    // optimisation package.
    const bool minpack = code == MinpackLm;
    return core::fmt::format(msg::BACKEND_UNAVAILABLE, core::fmt::quoted(kNames[code]),
                             minpack ? "MINPACK" : "Gauss-Newton solver",
                             minpack ? "-DORVENNA_WITH_MINPACK=ON" : "-DORVENNA_WITH_GN_SOLVERS=ON");
}

core::Result<thick_opt::LmReport> run_optimizer(const thick_opt::ResidualFn& residual,
                                                thick_opt::JacobianSource& source, std::span<const double> x0,
                                                std::span<const double> lower, std::span<const double> upper,
                                                const thick_opt::LmConfig& settings) {
    switch (settings.backend.code) {
        case OptimizerBackend::Builtin:
            return thick_opt::levenberg_marquardt(residual, source, x0, lower, upper, settings);
        case OptimizerBackend::Trf:
            return trf::trust_region_reflective(residual, source, x0, lower, upper, settings);
        // A backend needs its own case above: without one its code lands here and fails before a
        // residual is evaluated.
        default:
            return core::fail(OptimizerBackend::unavailable(settings.backend.code));
    }
}

}  // namespace orvenna::smatrix::synthesis::optimizer
