// Every message of the least-squares solvers, in one place.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::lsq::msg {

// Dense least-squares kernels.
inline constexpr const char* QR_SHAPE = "householder_qr: fewer rows than columns";
// Neither solver passes on the text of its main factorisation's failure: the built-in one switches
// to the normal equations, the trust-region one ends as Stalled.
inline constexpr const char* QR_DEGENERATE = "householder_qr: degenerate or non-finite column";
inline constexpr const char* BACK_SUBSTITUTE_SINGULAR = "back_substitute: singular triangular factor";
// Given for a diagonal entry that is not finite or smaller than kSingularPivot.
inline constexpr const char* FORWARD_SUBSTITUTE_SINGULAR =
    "forward_substitute_transpose: singular triangular factor";
inline constexpr const char* NORMAL_EQUATIONS_SINGULAR = "singular normal-equation system";
// Serves two checks of the built-in solver: a difference Jacobian with the wrong row count, and a
// trial point whose residual length differs from the starting one.
inline constexpr const char* JACOBIAN_RESIDUAL_LENGTH = "levenberg_marquardt: inconsistent residual length";

// Bounded Levenberg-Marquardt.
inline constexpr const char* LM_BOUND_LENGTH = "levenberg_marquardt: bound length mismatch";
// Filled with the index, the value, then both bounds. A NaN start or bound ends here too, because
// its comparisons are false.
inline constexpr const char* LM_X0_OUTSIDE = "levenberg_marquardt: x0[{}]={} outside [{}, {}]";
// The column count is derived as entries / rows, or 0 without rows: 12 entries in 4 rows print as
// 4x3.
inline constexpr const char* LM_JACOBIAN_SHAPE =
    "levenberg_marquardt: analytic jacobian is {}x{} where the residual vector is {} long";

// Trust-region reflective.
inline constexpr const char* TRF_BOUND_LENGTH = "trust_region_reflective: bound length mismatch";
// The same index fills both placeholders.
inline constexpr const char* TRF_LB_ABOVE_UB = "trust_region_reflective: lb[{}] > ub[{}]";
inline constexpr const char* TRF_X0_OUTSIDE = "trust_region_reflective: x0[{}]={} outside [{}, {}]";
inline constexpr const char* TRF_BOUND_NOT_FINITE =
    "trust_region_reflective: bound {} is not finite ([{}, {}]) \u2014 the Coleman-Li scaling is a distance to "
    "the bound, so an infinite one has nothing to measure";
inline constexpr const char* TRF_EMPTY_RESIDUALS = "trust_region_reflective: empty residual vector";
// The length of the starting residual comes first, the differing one second.
inline constexpr const char* TRF_RESIDUAL_LENGTH = "trust_region_reflective: residual length changed from {} to {}";
inline constexpr const char* TRF_JACOBIAN_SHAPE =
    "trust_region_reflective: analytic jacobian is {} rows where the residual vector is {} long";

// Optimiser backends.
inline constexpr const char* BACKEND_UNKNOWN = "unknown optimizer backend {} (expected one of: {})";
inline constexpr const char* BACKEND_UNAVAILABLE =
    "optimizer backend {} is not compiled in: the {} solver is not part of this build; use one of {}.";

// Settings of a refinement.
inline constexpr const char* LM_NOT_POSITIVE = "{} must be finite and > 0";
inline constexpr const char* LM_ZERO_BUDGET = "max_iterations/max_evals must be > 0";
inline constexpr const char* LM_DAMPING = "damping must be 'gain_ratio' or 'fixed', got {}";
inline constexpr const char* LM_JACOBIAN = "jacobian must be 'analytic' or 'fd', got {}";

}  // namespace orvenna::lsq::msg
