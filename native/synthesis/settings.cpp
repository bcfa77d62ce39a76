// Checks of the needle-synthesis settings.
#include "synthesis/settings.hpp"

#include <cmath>

#include "core/format.hpp"
#include "synthesis/pipeline/messages.hpp"

namespace orvenna::synthesis::settings {

namespace msg = pipeline::msg;

// Turns settings into checked values, handing back the message of the first rule that fails.
// Policy text must equal an option exactly, and the option's index becomes the code, so kOptions
// must keep the order of the enum.
core::Result<ThinLayerPolicy> ThinLayerPolicy::parse(std::string_view text) {
    for (std::size_t code = 0; code < kOptions.size(); ++code)
        if (text == kOptions[code]) return ThinLayerPolicy{static_cast<Code>(code)};
    return core::fail(core::fmt::format(msg::THIN_LAYER_POLICY, core::fmt::quoted(text)));
}

core::Result<PipelineConfig> PipelineConfig::validated() const {
    PipelineConfig out = *this;
    // An explicit value is kept; with the defaults, an absent one becomes 2.0.
    if (!out.cleanup_min_nm) out.cleanup_min_nm = out.clamp_min_nm;
    if (out.clamp_min_nm < 0.0) return core::fail(msg::CLAMP_MIN_NEGATIVE);
    // Negated so that a NaN bound, for which the comparison is false, is refused along with equal
    // bounds.
    if (!(out.clamp_min_nm < out.clamp_max_nm)) return core::fail(msg::CLAMP_MAX_NOT_ABOVE_MIN);
    if (out.stagnation_window < 2) return core::fail(msg::STAGNATION_WINDOW);
    return out;
}

core::Status NeedleCycleConfig::check() const {
    // An infinite step would pass the sign test alone.
    if (!(std::isfinite(scan_step_nm) && scan_step_nm > 0.0)) return core::fail(msg::SCAN_STEP);
    if (!(std::isfinite(needle_seed_thickness_nm) && needle_seed_thickness_nm > 0.0))
        return core::fail(msg::NEEDLE_SEED_THICKNESS);
    return {};
}

}  // namespace orvenna::synthesis::settings
