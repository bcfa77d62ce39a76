// The least-squares backends a refinement can name, and the two this build
// provides ("builtin", "trf"). The other three names are recognised only so a
// request for them is refused as missing from the build, never silently
// replaced by another backend.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orvenna::lsq {

struct OptimizerBackend {
    enum Code : std::uint8_t {
        Builtin = 0,        // bounded Levenberg-Marquardt
        MinpackLm = 1,      // unbounded MINPACK-derived Levenberg-Marquardt (not built)
        Trf = 2,            // trust-region reflective
        GaussNewton = 3,    // unbounded Gauss-Newton of an optional package (not built)
        GaussNewtonTr = 4,  // trust region on the Gauss-Newton model, same package (not built)
    };

    // Option strings in code order.
    static constexpr std::array<std::string_view, 5> kNames = {"builtin", "minpack_lm", "trf", "gauss_newton",
                                                               "gauss_newton_tr"};
    // The backends this build provides, in code order.
    static constexpr std::array<Code, 2> kProvided = {Builtin, Trf};

    Code code = Builtin;

    // Exact, case-sensitive match of the whole text against the five names.
    static core::Result<OptimizerBackend> parse(std::string_view text);
    // Refusal of a recognised backend this build does not provide.
    static std::string unavailable(Code code);

    std::string_view name() const { return kNames[code]; }
    bool provided() const { return code == Builtin || code == Trf; }
    friend bool operator==(OptimizerBackend, OptimizerBackend) = default;
};

}  // namespace orvenna::lsq
