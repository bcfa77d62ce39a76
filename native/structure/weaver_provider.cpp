/*
 * Answers requests for n + ik from a weave source and remembers each row by material name. A
 * request must be on the target grid; on a memo miss the n curve and then the k curve are fetched,
 * resampled where their wavelengths differ, and merged into one complex row. The memo is keyed by
 * name alone, so its rows are valid for the current target only and changing the target empties
 * it.
 */
#include "structure/weaver_provider.hpp"

#include <cmath>

#include "core/format.hpp"
#include "interpolate/uni_interpolator.hpp"
#include "structure/messages.hpp"

namespace orvenna::structure::weaver {

using core::fail;
using core::Result;
using core::fmt::format;

namespace {

// Same length and every pair equal as numbers (-0.0 equals 0.0, NaN nothing).
bool numerically_equal(const core::vec<double>& a, GridView b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

std::optional<WovenCurve> WeaverBackend::weaved(std::string_view curve_type, std::string_view polarisation,
                                                double angle) const {
    if (std::isnan(angle)) return std::nullopt;
    // The comparison also holds for -0.0, so this assignment, idle at first sight, swaps a
    // negative zero for the positive one before the key is built.
    if (angle == 0.0) angle = 0.0;
    const auto key = spectralweave::opticalweaver::OpticalKey::from(angle, std::string(curve_type),
                                                                    std::string(polarisation));
    auto woven = weaver_->get_weaved(key);
    if (!woven || woven->wavelengths.empty()) return std::nullopt;
    return WovenCurve{std::move(woven->wavelengths), std::move(woven->values)};
}

std::string WeaverProvider::key_text(std::string_view label, std::string_view name) const {
    return format(msg::WEAVER_KEY, settings_.key_prefix, label, name);
}

Result<std::optional<core::vec<double>>> WeaverProvider::fetch(std::string_view label, std::string_view name) const {
    auto curve = backend_->weaved(label, name, settings_.key_prefix);
    // Absence is a success with an empty optional, not an error: nk decides whether the missing
    // curve matters.
    if (!curve) return std::optional<core::vec<double>>();
    const GridView target(target_);
    // Tested before strict mode, so a curve already on the target grid passes in both modes with
    // its values untouched.
    if (numerically_equal(curve->wavelengths, target)) return std::optional(std::move(curve->values));
    if (settings_.strict)
        return fail(format(msg::WEAVER_STRICT, key_text(label, name), curve->wavelengths.size(), target_.size()));
    if (curve->values.size() != curve->wavelengths.size())
        return fail(format(msg::WEAVER_FRAGMENT_SHAPE,
                           format(msg::WEAVER_SHAPE_COUNTS, curve->values.size(), curve->wavelengths.size())));
    auto interp = interpolate::UniInterpolator::create(curve->wavelengths, curve->values, 1,
                                                        curve->wavelengths.size(), false, settings_.method,
                                                        settings_.robust, settings_.fh_d, "linear");
    if (!interp) return fail(format(msg::WEAVER_RESAMPLE, key_text(label, name), interp.error()));
    auto values = interp->evaluate(std::span<const double>(target_.data(), target_.size()), 0, std::nullopt);
    if (!values) return fail(format(msg::WEAVER_RESAMPLE, key_text(label, name), values.error()));
    return std::optional(std::move(*values));
}

Result<NkArray> WeaverProvider::nk(std::string_view name, GridView grid) const {
    // Other grids are refused, not resampled, which is what lets the memo lookup below go by name
    // without comparing grids.
    if (!providers::grids_equal(GridView(target_), grid))
        return fail(format(msg::WEAVER_SOLVE_GRID, grid.size(), target_.size()));
    if (const auto hit = memo_.find(name); hit != memo_.end()) return hit->second;
    auto n = fetch(settings_.n_label, name);
    if (!n) return fail(std::move(n.error()));
    // Without n there is no row, while an absent k is accepted below as zero absorption.
    if (!*n) return fail(format(msg::WEAVER_NOT_FOUND, name));
    auto k = fetch(settings_.k_label, name);
    if (!k) return fail(std::move(k.error()));
    const core::vec<double>& nv = **n;
    // The shorter curve sets the length, so neither is read past its end.
    const std::size_t len = *k ? std::min(nv.size(), (*k)->size()) : nv.size();
    NkArray out = core::uninit_vec<core::cplx>(len);
    // With n = 1.46 and no k curve the point becomes 1.46 + 0i.
    for (std::size_t i = 0; i < len; ++i) out[i] = core::cplx(nv[i], *k ? (**k)[i] : 0.0);
    // Reached on success only: a failed or missing material leaves no entry and is asked for again
    // next time.
    memo_.insert_or_assign(std::string(name), out);
    return out;
}

// Asks the source afresh and leaves the memo alone. The k curve is not consulted, since nk can do
// without it.
bool WeaverProvider::contains(std::string_view name) const {
    return backend_->weaved(settings_.n_label, name, settings_.key_prefix).has_value();
}

std::vector<std::string> WeaverProvider::names() const {
    std::vector<std::string> out;
    for (const auto& [name, values] : memo_) out.push_back(name);
    return out;
}

bool WeaverProvider::is_exact(std::string_view name) const {
    const auto curve = backend_->weaved(settings_.n_label, name, settings_.key_prefix);
    return curve && numerically_equal(curve->wavelengths, GridView(target_));
}

void WeaverProvider::set_target(Grid grid) {
    // Setting an equal grid again keeps the memo, as its rows still fit.
    if (providers::grids_equal(GridView(target_), GridView(grid))) return;
    target_ = std::move(grid);
    memo_.clear();
}

// Needed when the curves behind the source change, because nk answers from the memo without asking
// again. It can be const since the memo is mutable.
void WeaverProvider::invalidate(std::optional<std::string_view> name) const { providers::forget(memo_, name); }

}  // namespace orvenna::structure::weaver
