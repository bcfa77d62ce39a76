// Optimiser dispatch by backend, and the backend names.
#include "lsq/dispatch.hpp"

#include "core/format.hpp"
#include "lsq/messages.hpp"
#include "lsq/levenberg_marquardt.hpp"
#include "lsq/trf.hpp"

namespace orvenna::lsq {

core::Result<OptimizerBackend> OptimizerBackend::parse(std::string_view text) {
    for (std::size_t code = 0; code < kNames.size(); ++code)
        if (text == kNames[code]) return OptimizerBackend{static_cast<Code>(code)};
    std::string expected;
    for (std::string_view name : kNames) {
        if (!expected.empty()) expected += ", ";
        expected += name;
    }
    return core::fail(core::fmt::format(msg::BACKEND_UNKNOWN, core::fmt::quoted(text), expected));
}

std::string OptimizerBackend::unavailable(Code code) {
    // Code 1 would come from a MINPACK port, codes 3 and 4 from one
    // Gauss-Newton package; neither is built.
    std::string provided;
    for (Code c : kProvided) provided += (provided.empty() ? "" : ", ") + core::fmt::quoted(kNames[c]);
    return core::fmt::format(msg::BACKEND_UNAVAILABLE, core::fmt::quoted(kNames[code]),
                             code == MinpackLm ? "MINPACK" : "Gauss-Newton", provided);
}

core::Result<lsq::LmReport> run_optimizer(const lsq::ResidualFn& residual,
                                                lsq::JacobianSource& source, std::span<const double> x0,
                                                std::span<const double> lower, std::span<const double> upper,
                                                const lsq::LmConfig& settings) {
    switch (settings.backend.code) {
        case OptimizerBackend::Builtin:
            return lsq::levenberg_marquardt(residual, source, x0, lower, upper, settings);
        case OptimizerBackend::Trf:
            return lsq::trust_region_reflective(residual, source, x0, lower, upper, settings);
        default:
            return core::fail(OptimizerBackend::unavailable(settings.backend.code));
    }
}

}  // namespace orvenna::lsq
