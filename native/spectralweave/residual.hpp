// Residual kinds and normalisation modes: how a simulated value is compared
// with a target value. Both the weaving merit and the design synthesis score
// through these; the codes (the enumerators' values and the letters) are
// shared with stored target sets, so their order matters.
//
// A difference d = transformed simulation - target is measured against a
// tolerance tau and, for the band kinds, a half-width beta. The signed form
// is the least-squares residual; the squared form is the merit term the
// weaving store sums. The two are kept side by side rather than one squaring
// the other: the band-quadratic kind's signed residual outside the band is
// sqrt(q^2 + 1), whose square differs from q^2 + 1 in the last bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvenna::spectralweave {

// "e" exact; "a" the curve must lie above the target (only d < 0 counts);
// "b" below it (only d > 0); "r" a dead zone of half-width beta (or tau when
// no band is given); "c" scaled by the band inside it and growing from 1
// outside.
enum class ResidualKind : std::uint8_t { exact = 0, above = 1, below = 2, band = 3, band_quadratic = 4 };
inline constexpr std::array<const char*, 5> kKindLetters = {"e", "a", "b", "r", "c"};

inline const char* letter(ResidualKind k) { return kKindLetters[static_cast<std::size_t>(k)]; }
std::optional<ResidualKind> parse_kind(std::string_view letter);

// How a simulated value is brought to the target's scale: scaled by the
// factor (linear), log10 of the value floored at 1e-12 and scaled (log),
// as it is with the difference wrapped by whole turns into [-pi, pi]
// (phase), or scaled as a complex value's parts are (complex).
enum class NormMode : std::uint8_t { linear = 0, log = 1, phase = 2, complex = 3 };
inline constexpr std::array<const char*, 4> kModeNames = {"linear", "log", "phase", "complex"};
// The same modes as messages name them.
inline constexpr std::array<const char*, 4> kModeLabels = {"Linear", "Log", "Phase", "Complex"};

inline const char* name(NormMode m) { return kModeNames[static_cast<std::size_t>(m)]; }
inline const char* label(NormMode m) { return kModeLabels[static_cast<std::size_t>(m)]; }
std::optional<NormMode> parse_mode(std::string_view text);

// Values below this (and NaN) count as it on the log scale.
inline constexpr double kLogFloor = 1e-12;
// log10 of v floored at kLogFloor: targets and simulated values alike.
double floored_log10(double v);

// The difference between simulated value s, brought to scale by `mode` and
// `norm_factor`, and the normalised target t. The phase mode ignores the
// factor (a phase target is stored unscaled).
double difference(NormMode mode, double norm_factor, double s, double t);
// d difference / d s, for the linear, log and complex modes (a phase merit
// has no analytic slope: its callers difference it); 0 below the log floor.
double difference_slope(NormMode mode, double norm_factor, double s);

// The signed residual of difference d.
double residual_signed(ResidualKind kind, double d, double tau, double beta);
// d residual_signed / d d.
double residual_signed_slope(ResidualKind kind, double d, double tau, double beta);
// The squared residual of difference d, as the weaving merit sums it.
double residual_squared(ResidualKind kind, double d, double tau, double beta);

}  // namespace orvenna::spectralweave
