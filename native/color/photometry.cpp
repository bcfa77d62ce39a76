/*
 * Turns a sampled spectrum into luminous flux or an S/P ratio. An Engine is built once from two
 * curves and two efficacies; a vision name then becomes a weight pair, which flux takes back as a
 * and b. Both flux and sp_ratio check the spectrum's length before they share one summation loop.
 */
#include "color/photometry.hpp"

#include <string>
#include <utility>

#include "color/messages.hpp"
#include "core/format.hpp"

namespace orvenna::color::photometry {

core::Result<std::pair<double, double>> vision_weights(std::string_view vision, double m, double km_p,
                                                       double km_s) {
    std::string v(vision);
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (v == "photopic") return std::pair{km_p, 0.0};
    if (v == "scotopic") return std::pair{0.0, km_s};
    // With m = 0.25 and efficacies 683.002 and 1700.05 the pair is (170.7505, 1275.0375); m = 1
    // gives the photopic pair and m = 0 the scotopic one.
    if (v == "mesopic") return std::pair{m * km_p, (1.0 - m) * km_s};
    return core::fail(core::fmt::format(msg::UNKNOWN_VISION, v));
}

core::Result<Engine> Engine::create(std::span<const double> v_photopic, std::span<const double> v_scotopic,
                                    double km_p, double km_s) {
    if (v_photopic.size() != v_scotopic.size())
        return core::fail(core::fmt::format(msg::CURVE_LENGTHS, v_photopic.size(), v_scotopic.size()));
    Engine e;
    e.vp_.assign(v_photopic.begin(), v_photopic.end());
    e.vs_.assign(v_scotopic.begin(), v_scotopic.end());
    e.km_p_ = km_p;
    e.km_s_ = km_s;
    return e;
}

core::Status Engine::check_length(std::span<const double> spd) const {
    if (spd.size() != vp_.size()) return core::fail(core::fmt::format(msg::SPECTRUM_LENGTH, spd.size(), vp_.size()));
    return {};
}

// Indexes both curves by the spectrum's length without a check, so callers must run check_length
// first.
double Engine::weighted_sum(std::span<const double> spd, double a, double b, double interval) const {
    double sum = 0.0;
    for (std::size_t i = 0; i < spd.size(); ++i) sum += spd[i] * (a * vp_[i] + b * vs_[i]);
    return interval * sum;
}

core::Result<double> Engine::flux(std::span<const double> spd, double a, double b, double interval) const {
    if (auto ok = check_length(spd); !ok) return core::fail(std::move(ok.error()));
    return weighted_sum(spd, a, b, interval);
}

core::Result<double> Engine::sp_ratio(std::span<const double> spd, double interval) const {
    if (auto ok = check_length(spd); !ok) return core::fail(std::move(ok.error()));
    const double P = weighted_sum(spd, km_p_, 0.0, interval);
    // Also catches a zero or negative P before the division. The interval cancels in the ratio but
    // scales P, so it does affect this threshold.
    if (P < 1e-12) return 0.0;
    return weighted_sum(spd, 0.0, km_s_, interval) / P;
}

}  // namespace orvenna::color::photometry
