// The simulated curves a merit definition refers to. Codes 0-8 are lit
// from the ambient side (front), 9-17 from the substrate side (back); the
// letter is reflectance, transmittance or absorptance, the last letter the
// polarisation (u = unpolarised). Absorptance has no stored row: it is
// 1 - R - T of its two companions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvenna::synthesis::merit {

enum class CurveId : std::uint8_t {
    Rs, Rp, Ru, Ts, Tp, Tu, As, Ap, Au,
    RBs, RBp, RBu, TBs, TBp, TBu, ABs, ABp, ABu,
};

inline constexpr std::size_t kCurveCount = 18;
inline constexpr std::array<std::string_view, kCurveCount> kCurveNames = {
    "Rs", "Rp", "Ru", "Ts", "Tp", "Tu", "As", "Ap", "Au",
    "RBs", "RBp", "RBu", "TBs", "TBp", "TBu", "ABs", "ABp", "ABu"};

// The curves with a complex amplitude (s and p reflection and transmission,
// both sides): only these carry phase targets.
inline constexpr std::uint32_t kPhaseMask = 0x361b;

constexpr std::size_t code(CurveId c) { return static_cast<std::size_t>(c); }
constexpr std::string_view name(CurveId c) { return kCurveNames[code(c)]; }
constexpr bool is_back(CurveId c) { return code(c) >= 9; }
constexpr bool allows_phase(CurveId c) { return (kPhaseMask >> code(c)) & 1u; }
// Position within its side's nine: 0-2 R, 3-5 T, 6-8 A.
constexpr std::size_t side_index(CurveId c) { return code(c) % 9; }
constexpr bool is_absorptance(CurveId c) { return side_index(c) >= 6; }
constexpr bool is_reflectance(CurveId c) { return side_index(c) < 3; }

// The reflectance and transmittance companions of an absorptance curve.
constexpr CurveId reflectance_of(CurveId a) { return static_cast<CurveId>(code(a) - 6); }
constexpr CurveId transmittance_of(CurveId a) { return static_cast<CurveId>(code(a) - 3); }

// Exact, case-sensitive match of the 18 names.
constexpr std::optional<CurveId> curve_from_str(std::string_view text) {
    for (std::size_t i = 0; i < kCurveCount; ++i)
        if (kCurveNames[i] == text) return static_cast<CurveId>(i);
    return std::nullopt;
}

// Slot of a phase-capable curve among its side's four complex rows
// (R s, R p, T s, T p); nullopt for the others.
constexpr std::optional<std::size_t> complex_slot(CurveId c) {
    if (!allows_phase(c)) return std::nullopt;
    const std::size_t i = side_index(c);
    return i < 3 ? i : i - 1;
}

}  // namespace orvenna::synthesis::merit
