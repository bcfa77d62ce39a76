// One layer of a coating: a slab of one material between two neighbours, or
// the ambient or substrate half-space at either end of a stack. A plain value:
// copies are deep and no two layers share storage. Nothing is enforced on
// construction; property_issues reports what is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/boxed.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "structure/enums.hpp"
#include "structure/gradient.hpp"
#include "structure/validation.hpp"

namespace orvenna::structure::layer {

struct Layer {
    // The 8-byte-aligned members first, then the codes and the flags: no
    // padding falls between members.
    std::string material_name;
    double thickness = 0.0;            // nm
    double inh_delta = 0.0;            // the index runs from (1 - d/2) to (1 + d/2) of itself across the layer
    double roughness = 0.0;            // nm
    double interface_thickness = 0.0;  // nm
    std::optional<gradient::InhMode> inh_mode;  // absent behaves like Fixed
    // On the heap: almost no layer has one, and inline it would more than
    // double the size of every layer.
    core::Boxed<gradient::GradientSpec> gradient;
    enums::RoughnessType rough_type = enums::RoughnessType::r0;
    enums::LayerType layer_type = enums::LayerType::film;
    bool coherent = true;
    bool inhomogen = false;
    bool interface = false;
    bool optimize = false;
    bool needle = false;

    bool operator==(const Layer&) const = default;

    // The layer's findings, each message "{label}: {text}", in check order.
    validation::Issues property_issues(std::string_view label) const;

    // Rows the inhomogeneity profile gives the layer: 1 unless inhomogeneous
    // and thicker than 0, else trunc(ceil(t^0.4) * (d / 0.1 * 0.5 + 1)) + 1
    // with d the effective drift strength.
    std::uint32_t sub_layer_count() const;

    // Applies one key of a property dictionary (material, the numbers, the
    // flags, rough_type, layer_type); a value of the wrong form or an unknown
    // key is skipped, and the reason returned. Nothing is checked beyond that.
    std::optional<std::string> apply_property(std::string_view key, const core::json::Value& v);
};

// A loaded document of half a million layers holds half a million of these.
static_assert(sizeof(Layer) <= 136);

// How a state's integer codes ("rough_type", "layer_type") are read: by their
// low 32 bits taken as a signed value, or whole.
enum class CodeWidth { low_32_bits, whole };

struct StateOptions {
    CodeWidth codes = CodeWidth::whole;
    // Write "inh_mode": "Fixed" for a layer that carries the fixed mode
    // explicitly (otherwise only a rate-capped mode is written).
    bool write_fixed_mode = false;
};

// The layer's saved state: "schema_version" 2, the twelve fields, and
// "gradient"/"inh_mode" where present.
core::json::Value to_state(const Layer& layer, const StateOptions& options = {});
// Reads a layer state (the version gate with the label "Layer" first). The
// layer read is not checked.
core::Result<Layer> from_state(const core::json::Value& state, const StateOptions& options = {});

}  // namespace orvenna::structure::layer
