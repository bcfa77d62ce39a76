// A per-material group: systematic factors and summands applied to every
// layer of one material, and one random-error law per error channel, drawn
// when a structure is expanded with errors. A plain value; structures share
// group records through SharedGroup.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/ref_cell.hpp"
#include "core/result.hpp"
#include "core/rng.hpp"
#include "structure/enums.hpp"
#include "structure/validation.hpp"

namespace orvenna::structure::group {

// Parameters of one channel's error law. Absolute deviations are added in the
// value's own unit; relative ones are multiplied by the value, then added.
struct ErrorParams {
    double abs_mean_delta_g = 0.0;  // mean of the absolute Gaussian deviation
    double abs_std_dev = 0.01;      // its standard deviation
    double rel_mean_delta_g = 0.0;  // mean of the relative Gaussian deviation
    double rel_std_dev = 1.0;       // its standard deviation
    double abs_mean_delta_h = 0.0;  // carried and saved; no law reads it
    double abs_variance = 0.01;     // half-width of the absolute uniform deviation
    double rel_mean_delta_h = 0.0;  // carried and saved; no law reads it
    double rel_variance = 1.0;      // half-width of the relative uniform deviation

    static constexpr std::array<std::string_view, 8> KEYS = {
        "abs_mean_delta_g", "abs_std_dev",  "rel_mean_delta_g", "rel_std_dev",
        "abs_mean_delta_h", "abs_variance", "rel_mean_delta_h", "rel_variance"};

    // Float equality field by field: a NaN field is unequal even to itself.
    bool operator==(const ErrorParams&) const = default;

    static ErrorParams roughness_default() {
        ErrorParams p;
        p.abs_std_dev = 0.001;
        p.abs_variance = 0.001;
        return p;
    }

    std::array<double, 8> values() const {
        return {abs_mean_delta_g, abs_std_dev, rel_mean_delta_g, rel_std_dev,
                abs_mean_delta_h, abs_variance, rel_mean_delta_h, rel_variance};
    }
    std::array<double*, 8> fields() {
        return {&abs_mean_delta_g, &abs_std_dev, &rel_mean_delta_g, &rel_std_dev,
                &abs_mean_delta_h, &abs_variance, &rel_mean_delta_h, &rel_variance};
    }

    // An object with the eight keys (others ignored) or an array of eight
    // numbers in declaration order.
    static core::Result<ErrorParams> from_json(const core::json::Value& v);
    core::json::Value to_json() const;
};

// The error channels, in the order of the error-type fields.
enum class Channel : std::size_t { thickness, n, k, inh_delta, roughness, interface };

struct ChannelInfo {
    std::string_view name;        // as Python names the channel
    std::string_view type_key;    // state key of its error type
    std::string_view params_key;  // state key of its parameters
    std::size_t mask_index;       // its entry of error_mask
};

// error_mask follows thickness, n, k, roughness, inh_delta, interface.
inline constexpr std::array<ChannelInfo, 6> CHANNELS = {{
    {"thickness", "thickness_error_type", "thickness_error_params", 0},
    {"n", "n_error_type", "n_error_params", 1},
    {"k", "k_error_type", "k_error_params", 2},
    {"inh_delta", "inh_delta_error_type", "inh_delta_error_params", 4},
    {"roughness", "roughness_error_type", "roughness_error_params", 3},
    {"interface", "interface_error_type", "interface_error_params", 5},
}};

std::optional<Channel> channel_named(std::string_view name);
constexpr const ChannelInfo& info(Channel c) { return CHANNELS[static_cast<std::size_t>(c)]; }

struct Group {
    std::string group_name = "default";
    double thick_factor = 1.0;
    double thick_summand = 0.0;  // nm, added after the factor
    double n_factor = 1.0;       // on Re(n + ik)
    double k_factor = 1.0;       // on Im(n + ik)
    double inh_delta_summand = 0.0;
    double roughness_summand = 0.0;  // nm
    double interface_summand = 0.0;  // nm
    std::array<std::int32_t, 6> error_mask{};  // non-zero: the channel draws errors
    std::array<std::int32_t, 7> optimization_mask{1, 1, 1, 1, 1, 1, 1};
    std::array<enums::ErrorType, 6> error_types{};  // by Channel
    std::array<ErrorParams, 6> error_params{ErrorParams{}, ErrorParams{}, ErrorParams{},
                                            ErrorParams{}, ErrorParams::roughness_default(), ErrorParams{}};

    bool operator==(const Group&) const = default;

    enums::ErrorType& error_type(Channel c) { return error_types[static_cast<std::size_t>(c)]; }
    enums::ErrorType error_type(Channel c) const { return error_types[static_cast<std::size_t>(c)]; }
    ErrorParams& params(Channel c) { return error_params[static_cast<std::size_t>(c)]; }
    const ErrorParams& params(Channel c) const { return error_params[static_cast<std::size_t>(c)]; }

    // Blocking issues of negative or NaN factors and a non-binary optimisation mask.
    validation::Issues validate() const;

    // x perturbed under the law (not floored). Draw order: the absolute
    // Gaussian for every law, then the relative Gaussian (Gaussian laws),
    // then the absolute and relative uniform terms (uniform laws).
    static double apply_error(enums::ErrorType type, const ErrorParams& p, core::rng::Source& rng, double x);

    // The version gate with the label "Group", then the 22 fields, each
    // optional; the result is not validated.
    static core::Result<Group> from_state(const core::json::Value& state);
    core::json::Value to_state() const;

    // Applies one key of a property dictionary (a state key, or group_name);
    // a value of the wrong form or an unknown key is skipped, and the reason
    // returned.
    std::optional<std::string> apply_property(std::string_view key, const core::json::Value& v);
};

// The factors and summands: their state keys (also their Python property
// names) and fields, in state order.
struct NumberField {
    const char* key;
    double Group::*field;
};
inline constexpr std::array<NumberField, 7> NUMBERS = {{{"thick_factor", &Group::thick_factor},
                                                        {"thick_summand", &Group::thick_summand},
                                                        {"n_factor", &Group::n_factor},
                                                        {"k_factor", &Group::k_factor},
                                                        {"inh_delta_summand", &Group::inh_delta_summand},
                                                        {"roughness_summand", &Group::roughness_summand},
                                                        {"interface_summand", &Group::interface_summand}}};

// mean + std_dev * z with z standard normal; `mean` itself, drawing nothing,
// when std_dev is not positive and finite.
double gauss_draw(core::rng::Source& rng, double mean, double std_dev);
// Uniform on [-h, h], both ends included; 0, drawing nothing, unless h > 0 and
// h + h is finite.
double uniform_draw(core::rng::Source& rng, double h);

// A group record shared by the structures and Python objects that hold it.
using SharedGroup = std::shared_ptr<core::RefCell<Group>>;

}  // namespace orvenna::structure::group
