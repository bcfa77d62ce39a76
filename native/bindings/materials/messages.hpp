// The texts the dispersion-model bindings raise themselves, in one place. The
// models' own messages are in materials/messages.hpp.
#pragma once

namespace orvenna::bindings::materials::msg {

// Array arguments that cannot be copied as they are.
inline constexpr const char* NOT_CONTIGUOUS = "array must be contiguous";
inline constexpr const char* MISALIGNED = "array must be aligned: its data address leaves remainder {} modulo {}";

}  // namespace orvenna::bindings::materials::msg
