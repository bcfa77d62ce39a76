// The texts the dispersion-model bindings raise themselves, in one place. The
// models' own messages are in materials/messages.hpp.
#pragma once

namespace orvenna::bindings::materials::msg {

// Array arguments that cannot be copied as they are.
inline constexpr const char* NOT_CONTIGUOUS = "array must be contiguous";
inline constexpr const char* MISALIGNED = "array must be aligned: its data address leaves remainder {} modulo {}";

// Arguments the models take as they are but would misread.
inline constexpr const char* BRUGGEMAN_TOL = "tol must be >= 0 (got {}); 0 runs all max_iter Newton steps";

}  // namespace orvenna::bindings::materials::msg
