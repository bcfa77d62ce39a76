// The integer-coded enumerations of the structure model. Each is a closed set
// of codes, written to JSON as its integer; every code from outside goes
// through its validating conversion.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace orvenna::structure::enums {

enum class LayerType : std::int32_t { ambient = 0, film = 1, substrate = 2 };

// The interface roughness law the solver applies to a row's roughness value;
// the structure model only carries the code.
enum class RoughnessType : std::int32_t { r0 = 0, r1 = 1, r2 = 2, r3 = 3, r4 = 4, r5 = 5 };

// Random-error law of a group channel.
enum class ErrorType : std::int32_t { gaussian = 0, uniform = 1, gaussian_uniform = 2 };

// Kind of an architect block: STACK holds the ambient and substrate rows,
// FILMS film rows only.
enum class BlockKind : std::int32_t { stack = 0, films = 1 };

// Name and number of codes (0 .. count-1) of each enumeration.
template <class E>
struct Codes;
template <>
struct Codes<LayerType> {
    static constexpr std::string_view name = "LayerType";
    static constexpr std::int32_t count = 3;
};
template <>
struct Codes<RoughnessType> {
    static constexpr std::string_view name = "RoughnessType";
    static constexpr std::int32_t count = 6;
};
template <>
struct Codes<ErrorType> {
    static constexpr std::string_view name = "ErrorType";
    static constexpr std::int32_t count = 3;
};
template <>
struct Codes<BlockKind> {
    static constexpr std::string_view name = "BlockKind";
    static constexpr std::int32_t count = 2;
};

// "{Name}: invalid discriminant {code} (valid: 0, 1, ...)." for a code
// outside the enumeration. Taking a 64-bit code lets callers that refuse a
// code beyond 32 bits name it in full.
std::string invalid_discriminant(std::string_view name, std::int32_t count, std::int64_t code);

template <class E>
core::Result<E> try_from(std::int64_t code) {
    if (code < 0 || code >= Codes<E>::count)
        return core::fail(invalid_discriminant(Codes<E>::name, Codes<E>::count, code));
    return static_cast<E>(code);
}

template <class E>
core::Result<E> try_from_i32(std::int32_t code) {
    return try_from<E>(code);
}

template <class E>
constexpr std::int32_t code(E e) {
    return static_cast<std::int32_t>(e);
}

}  // namespace orvenna::structure::enums
