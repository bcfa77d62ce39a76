// How a layer varies through its depth: a mixture gradient between two
// materials (GradientSpec) or the strength of a single-material drift
// (InhMode), with their JSON forms and checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "materials/mix_rule.hpp"
#include "structure/validation.hpp"

namespace orvenna::structure::gradient {

namespace mode {
// The fraction runs linearly from f_start in the first sub-layer to f_end in
// the last, whatever the thickness.
struct FixedSpan {
    double f_start = 0.0, f_end = 0.0;
    bool operator==(const FixedSpan&) const = default;
};
// The fraction starts at f_start and changes by `rate` per `ref_thickness` nm
// of depth, held inside [f_min, f_max].
struct RateCapped {
    double f_start = 0.0, rate = 0.0, ref_thickness = 0.0, f_min = 0.0, f_max = 0.0;
    bool operator==(const RateCapped&) const = default;
};
}  // namespace mode

using GradientMode = std::variant<mode::FixedSpan, mode::RateCapped>;

enum class ProfileShape { Linear };

namespace inh {
struct Fixed {
    bool operator==(const Fixed&) const = default;
};
// Drift strength min(thickness * rate / ref_thickness, cap).
struct RateCapped {
    double rate = 0.0, ref_thickness = 0.0, cap = 0.0;
    bool operator==(const RateCapped&) const = default;
};
}  // namespace inh

using InhMode = std::variant<inh::Fixed, inh::RateCapped>;

struct GradientSpec {
    std::string material_a;  // host: fraction 0 is pure material_a
    std::string material_b;  // inclusion: the fraction is its volume fraction
    materials::MixRule ema;
    GradientMode mode;
    ProfileShape shape = ProfileShape::Linear;
    std::optional<std::uint32_t> sublayers;  // clamped to [2, 256] by the expansion

    bool operator==(const GradientSpec&) const = default;

    // Reads a gradient at the cursor (for records that hold one); instantiated
    // for the text and value cursors.
    template <class R>
    static core::Status read(R& r, GradientSpec& out);
    static core::Result<GradientSpec> deserialize(const core::json::Value& v);
    static core::Result<GradientSpec> deserialize(std::string_view text);
    // JSON null is absent; anything else is read as a gradient.
    static core::Result<std::optional<GradientSpec>> deserialize_optional(std::string_view text);
    core::json::Value serialize() const;

    // The first check that blocks expanding the layer, or nothing.
    std::optional<std::string> expansion_error(bool inhomogen) const;
    // expansion_error(false) as a blocking issue, then the sub-layer count warning.
    validation::Issues issues() const;
};

core::json::Value serialize_mode(const GradientMode& m);
core::Result<InhMode> deserialize_inh_mode(const core::json::Value& v);
core::json::Value serialize_inh_mode(const InhMode& m);

// The drift strength of an inhomogeneous layer of thickness t: inh_delta under
// Fixed, min(t * rate / ref_thickness, cap) (ignoring a NaN operand) under
// RateCapped.
double effective_inh_delta(const std::optional<InhMode>& mode, double inh_delta, double thickness);

}  // namespace orvenna::structure::gradient
