// Photometry: luminous flux of a sampled spectrum under photopic V(λ),
// scotopic V'(λ) or mesopic vision (CIE 191:2010 weighting m·Km·V +
// (1 − m)·K'm·V'), and the scotopic-to-photopic (S/P) ratio.
#pragma once

#include <span>
#include <utility>
#include <string_view>

#include "core/alloc.hpp"
#include "core/result.hpp"

namespace orvenna::color::photometry {

inline constexpr double KM_PHOTOPIC = 683.002;  // lm/W at 555 nm
inline constexpr double KM_SCOTOPIC = 1700.05;  // lm/W at 507 nm

// The (photopic, scotopic) weights of a vision named "photopic", "scotopic"
// or "mesopic" (ASCII case ignored); `m` is the mesopic adaptation factor.
core::Result<std::pair<double, double>> vision_weights(std::string_view vision, double m, double km_p, double km_s);

class Engine {
public:
    // Copies the curves; they must be of one length.
    static core::Result<Engine> create(std::span<const double> v_photopic, std::span<const double> v_scotopic,
                                       double km_p, double km_s);

    // interval · Σ spd_i (a V_i + b V'_i). The spectrum is sampled on the
    // curves' grid: a spectrum of another length is refused, never cut.
    core::Result<double> flux(std::span<const double> spd, double a, double b, double interval) const;
    // The flux weights (a, b) of a named vision with this engine's efficacies.
    core::Result<std::pair<double, double>> weights(std::string_view vision, double m) const {
        return vision_weights(vision, m, km_p_, km_s_);
    }
    // Scotopic over photopic flux; 0 when the photopic flux is below 1e-12.
    // The spectrum's length is checked as by flux().
    core::Result<double> sp_ratio(std::span<const double> spd, double interval) const;

private:
    core::Status check_length(std::span<const double> spd) const;
    double weighted_sum(std::span<const double> spd, double a, double b, double interval) const;

    core::vec<double> vp_, vs_;
    double km_p_ = KM_PHOTOPIC, km_s_ = KM_SCOTOPIC;
};

}  // namespace orvenna::color::photometry
