/*
 * Scores one simulated value against one target point. The value goes first through difference,
 * which brings it to the target's scale and subtracts the target, then through residual_signed or
 * residual_squared. The two slope functions are the chain-rule factors of the signed path. No
 * state is kept, and tau is a divisor without a check, so callers must pass it positive.
 */
#include "spectralweave/residual.hpp"

#include <cmath>
#include <numbers>

#include "core/math.hpp"

namespace orvenna::spectralweave {

namespace {

double sq(double x) { return x * x; }

}  // namespace

// The index of the match becomes the enumerator, so kKindLetters must stay in enumerator order.
// Matching is exact: "E" or an empty text gives nullopt.
std::optional<ResidualKind> parse_kind(std::string_view letter) {
    for (std::size_t i = 0; i < kKindLetters.size(); ++i)
        if (letter == kKindLetters[i]) return static_cast<ResidualKind>(i);
    return std::nullopt;
}

std::optional<NormMode> parse_mode(std::string_view text) {
    for (std::size_t i = 0; i < kModeNames.size(); ++i)
        if (text == kModeNames[i]) return static_cast<NormMode>(i);
    return std::nullopt;
}

double floored_log10(double v) { return std::log10(std::isnan(v) || v < kLogFloor ? kLogFloor : v); }

double difference(NormMode mode, double norm_factor, double s, double t) {
    switch (mode) {
        case NormMode::log:
            return floored_log10(s) * norm_factor - t;
        case NormMode::phase:
            return core::wrap_phase(s - t);
        case NormMode::linear:
        case NormMode::complex:
            break;
    }
    return s * norm_factor - t;
}

double difference_slope(NormMode mode, double norm_factor, double s) {
    // The derivative of norm_factor * log10(s). At or below the floor the logged value is
    // constant, hence 0, which also keeps s = 0 out of the divisor.
    if (mode == NormMode::log) return s > kLogFloor ? norm_factor / (s * std::numbers::ln10) : 0.0;
    return norm_factor;
}

double residual_signed(ResidualKind kind, double d, double tau, double beta) {
    switch (kind) {
        case ResidualKind::exact:
            return d / tau;
        case ResidualKind::above:
            return d < 0.0 ? d / tau : 0.0;
        case ResidualKind::below:
            return d > 0.0 ? d / tau : 0.0;
        case ResidualKind::band: {
            // Without a band tau doubles as the half-width: tau 0.1 and d 0.3 give (0.3 - 0.1) /
            // 0.1 = 2.
            const double w = beta > 0.0 ? beta : tau;
            const double a = std::fabs(d);
            return a <= w ? 0.0 : (a - w) / tau;
        }
        case ResidualKind::band_quadratic:
            break;
    }
    // Without a band this kind acts as exact.
    if (beta <= 0.0) return d / tau;
    const double a = std::fabs(d);
    if (a <= beta) return d / beta;
    const double q = (a - beta) / tau;
    return std::sqrt(q * q + 1.0);
}

double residual_signed_slope(ResidualKind kind, double d, double tau, double beta) {
    switch (kind) {
        case ResidualKind::exact:
            return 1.0 / tau;
        case ResidualKind::above:
            return d < 0.0 ? 1.0 / tau : 0.0;
        case ResidualKind::below:
            return d > 0.0 ? 1.0 / tau : 0.0;
        case ResidualKind::band: {
            const double w = beta > 0.0 ? beta : tau;
            return std::fabs(d) > w ? std::copysign(1.0, d) / tau : 0.0;
        }
        case ResidualKind::band_quadratic:
            break;
    }
    if (beta <= 0.0) return 1.0 / tau;
    const double a = std::fabs(d);
    if (a <= beta) return 1.0 / beta;
    const double v = (a - beta) / tau;
    // Chain rule through v: the slope starts at 0 on the band edge and tends to 1 / tau in size
    // far outside.
    return std::copysign(1.0, d) * v / (tau * std::sqrt(v * v + 1.0));
}

double residual_squared(ResidualKind kind, double d, double tau, double beta) {
    switch (kind) {
        case ResidualKind::exact:
            return sq(d / tau);
        case ResidualKind::above:
            return d < 0.0 ? sq(d / tau) : 0.0;
        case ResidualKind::below:
            return d > 0.0 ? sq(d / tau) : 0.0;
        case ResidualKind::band: {
            const double h = beta > 0.0 ? beta : tau;
            return std::fabs(d) <= h ? 0.0 : sq((std::fabs(d) - h) / tau);
        }
        case ResidualKind::band_quadratic:
            // Both band branches give 1 at |d| = beta, so the merit has no jump there. With beta
            // 0.2, tau 0.1 and d 0.4 the result is 2 * 2 + 1 = 5.
            if (beta <= 0.0) return sq(d / tau);
            if (std::fabs(d) <= beta) return sq(d / beta);
            return sq((std::fabs(d) - beta) / tau) + 1.0;
    }
    return 0.0;
}

}  // namespace orvenna::spectralweave
