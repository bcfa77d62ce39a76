// Settings of the needle synthesis: the macro-loop (`PipelineConfig`) and the
// needle-insertion loop (`NeedleCycleConfig`), with the thin-layer policy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace orvenna::synthesis::settings {

// What clamping does with a span thinner than the clamp minimum.
struct ThinLayerPolicy {
    enum Code : std::uint8_t {
        Remove = 0,         // remove the span
        ClampUpFinal = 1,   // raise it to the minimum in the final pass only
        ClampUpAlways = 2,  // raise it to the minimum in every pass
    };
    static constexpr std::array<std::string_view, 3> kOptions = {"remove", "clamp_up_final", "clamp_up_always"};
    static constexpr std::array<std::string_view, 3> kNames = {"Remove", "ClampUpFinal", "ClampUpAlways"};

    Code code = Remove;

    static core::Result<ThinLayerPolicy> parse(std::string_view text);
    std::string_view name() const { return kNames[code]; }
    friend bool operator==(ThinLayerPolicy, ThinLayerPolicy) = default;
};

struct PipelineConfig {
    std::uint64_t max_film_layers = 40;
    double max_total_thickness_nm = 5000.0;
    std::uint64_t max_macro_cycles = 50;
    double merit_target = 0.0;
    double clamp_min_nm = 2.0;
    double clamp_max_nm = 1000.0;
    std::uint64_t needles_per_cycle = 3;
    bool enable_cleanup = true;
    std::optional<double> cleanup_min_nm;  // absent: clamp_min_nm
    std::optional<std::uint64_t> cleanup_max_removals;
    bool enable_inflate = false;
    double inflate_addon_qwot = 2.0;
    double inflate_reference_wl = 550.0;  // nm
    std::optional<std::uint64_t> inflate_max_layers;
    std::uint64_t stagnation_window = 5;
    double stagnation_gradient_tol = 1e-4;
    double stagnation_oscillation_ratio = 0.75;
    std::uint64_t stagnation_divergence_count = 3;
    ThinLayerPolicy thin_layer_policy{};

    // The copy a pipeline runs with: cleanup_min_nm filled in, clamp bounds
    // and stagnation window checked.
    core::Result<PipelineConfig> validated() const;
};

struct NeedleCycleConfig {
    std::uint64_t max_needles = 10;
    double convergence_threshold = 1e-4;
    double needle_seed_thickness_nm = 5.0;
    double scan_step_nm = 2.0;
    bool refold_per_cycle = true;

    // scan_step_nm, then needle_seed_thickness_nm, finite and > 0.
    core::Status check() const;
};

}  // namespace orvenna::synthesis::settings
