/*
 * Turns spectral and angular targets into stored frames plus per-key entries to score against. The
 * raw values go into a SpectralDataFrame in the weaver's collection; resolved_entry derives
 * normalised targets, floored tolerances and scaled band half-widths, and insert_entry files them
 * in metadata_ under the frame's uid and the key. The check functions stand apart: the add methods
 * don't call them, so what they test has to hold beforehand. ReadView finds entries again by the
 * same uid and key.
 */
#include "spectralweave/targetweaver.hpp"

#include <cfloat>
#include <cmath>

#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "spectralweave/messages.hpp"

namespace orvenna::spectralweave::targetweaver {

// Chooses the mode and the factor that brings a curve to order one. A text other than the four
// mode names lets the data decide: log needs a lowest value above zero and a ratio of at least
// 100, so {0.001, 1} goes log and {1, 3} linear. An empty curve in linear or automatic mode ends
// as linear with factor 1, because the NaN mean fails the comparisons below.
Normalisation resolve_norm(std::span<const double> values, std::string_view mode) {
    const double n = static_cast<double>(values.size());
    double sum = 0.0, lo = DBL_MAX, hi = -DBL_MAX;
    for (double v : values) {
        sum += v;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    if (mode == "phase") return {NormMode::phase, 1.0};
    if (mode == "complex") return {NormMode::complex, 1.0};
    // The test lo > 0 comes first so that the ratio is formed only for positive values.
    const bool log_rule = mode == "log" || (mode != "linear" && lo > 0.0 && hi / lo >= 100.0);
    if (!log_rule) {
        const double g = std::fabs(sum / n), r = hi - lo;
        // The scale is the size of the mean, unless the values nearly cancel; then half the range
        // stands in. {1, 3} has mean 2 and gives factor 0.5, while {-1, 1} has mean 0 and gives 1
        // / (2 / 2) = 1. A curve of zeros has neither and keeps factor 1.
        const double scale = g > 1e-9 * r ? g : r / 2.0;
        return {NormMode::linear, scale > 0.0 ? 1.0 / scale : 1.0};
    }
    double u_sum = 0.0, u_lo = HUGE_VAL, u_hi = -HUGE_VAL;
    for (double v : values) {
        const double u = std::fabs(floored_log10(v));
        u_sum += u;
        u_lo = std::fmin(u_lo, u);
        u_hi = std::fmax(u_hi, u);
    }
    const double m = u_sum / n;
    const double s = std::fmax(u_hi - u_lo, 1e-300);
    // The factor is one over the mean size of the logs: {0.001, 1} has sizes 3 and 0, mean 1.5,
    // factor 2/3, and so targets -2 and 0. If every value is 1 the mean is 0 and the factor stays
    // 1.
    return {NormMode::log, m > 1e-9 * s ? 1.0 / std::fmax(m, 1e-300) : 1.0};
}

// Returns the parsed kind, or the first failure in the order kind, weight, flags. A weight of 0
// passes; count normalisation and integral exclude each other.
core::Result<ResidualKind> check_options(std::string_view kind, double weight, bool normalize_count,
                                         bool integral) {
    const auto code = parse_kind(kind);
    if (!code) return core::fail(msg::INVALID_KIND);
    if (!std::isfinite(weight) || weight < 0.0) return core::fail(core::fmt::format(msg::INVALID_WEIGHT, weight));
    if (normalize_count && integral) return core::fail(msg::INTEGRAL_COUNT);
    return *code;
}

// Tolerances may outnumber the values, but a band must match them exactly. Values against
// wavelengths is left to add_spectral_target.
core::Status check_spectral_lengths(std::size_t n_values, std::size_t n_tolerances,
                                    std::optional<std::size_t> n_band) {
    if (n_band && *n_band != n_values) return core::fail(msg::BAND_LENGTH);
    if (n_tolerances < n_values) return core::fail(core::fmt::format(msg::TOLERANCES_SHORT, n_tolerances, n_values));
    return {};
}

// Values and tolerances may outnumber the angles but not fall short, since add_angular_target
// takes a one-element subspan of each per angle. The band is held to the number of values, which
// by the next test covers the angles too.
core::Status check_angular_lengths(std::size_t n_angles, std::size_t n_values, std::size_t n_tolerances,
                                   std::optional<std::size_t> n_band) {
    if (n_band && *n_band != n_values) return core::fail(msg::BAND_LENGTH);
    if (n_values < n_angles) return core::fail(core::fmt::format(msg::VALUES_SHORT_OF_ANGLES, n_values, n_angles));
    if (n_tolerances < n_angles)
        return core::fail(core::fmt::format(msg::TOLERANCES_SHORT_OF_ANGLES, n_tolerances, n_angles));
    return {};
}

core::Status check_points(std::span<const double> values, std::span<const double> tolerances) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i])) return core::fail(core::fmt::format(msg::VALUE_NOT_FINITE, values[i], i));
    // Written as !(x >= 0) so that NaN fails as well; zero and infinity pass.
    for (std::size_t i = 0; i < tolerances.size(); ++i)
        if (!(tolerances[i] >= 0.0))
            return core::fail(core::fmt::format(msg::TOLERANCE_NEGATIVE, tolerances[i], i));
    return {};
}

namespace {

// As with tolerances, NaN fails and infinity passes. An empty band passes, which is how a target
// without one gets through.
core::Status check_band(std::span<const double> band) {
    for (std::size_t i = 0; i < band.size(); ++i)
        if (!(band[i] >= 0.0)) return core::fail(core::fmt::format(msg::BAND_NEGATIVE, band[i], i));
    return {};
}

}  // namespace

core::Status check_spectral_place(std::span<const double> wavelengths, double angle, std::span<const double> band) {
    for (std::size_t i = 0; i < wavelengths.size(); ++i)
        if (!std::isfinite(wavelengths[i]))
            return core::fail(core::fmt::format(msg::WAVELENGTHS_NOT_FINITE, wavelengths[i], i));
    if (!std::isfinite(angle)) return core::fail(core::fmt::format(msg::ANGLE_NOT_FINITE, angle));
    return check_band(band);
}

core::Status check_angular_place(double wavelength, std::span<const double> angles, std::span<const double> band) {
    if (!std::isfinite(wavelength)) return core::fail(core::fmt::format(msg::WAVELENGTH_NOT_FINITE, wavelength));
    for (std::size_t i = 0; i < angles.size(); ++i)
        if (!std::isfinite(angles[i])) return core::fail(core::fmt::format(msg::ANGLES_NOT_FINITE, angles[i], i));
    return check_band(band);
}

TargetWeaver::TargetWeaver(std::size_t cache_size, double tolerance_floor)
    : weaver_(std::allocate_shared<OpticalWeaver>(core::mi_allocator<OpticalWeaver>{}, cache_size)),
      tolerance_floor_(tolerance_floor) {}

// Appends the frame before it holds any data, then bumps the generation. A grid that create
// rejects leaves the collection untouched.
core::Result<FramePtr> TargetWeaver::create_dedicated_frame(std::span<const double> grid) {
    auto frame = opticalweaver::SpectralDataFrame::create(grid);
    if (!frame) return frame;
    weaver_->collection().append_frame(*frame);
    weaver_->bump_generation();
    return frame;
}

// Builds the entry without touching the store. The result is nullopt only when polled is set and
// an interrupt is requested, so a caller passing false may dereference it directly. Tolerances are
// floored but not multiplied by norm_factor, so they are read on the normalised scale, unlike the
// band, which is converted here.
std::optional<TargetEntry> TargetWeaver::resolved_entry(std::span<const double> values,
                                                        std::span<const double> tolerances, ResidualKind kind,
                                                        double norm_factor, double weight,
                                                        std::optional<double> count_norm, NormMode mode,
                                                        std::span<const double> band, bool integral,
                                                        bool polled) const {
    const auto stop = [polled] { return polled && core::interrupt::requested(); };
    const std::size_t n = values.size();
    core::vec<double> targets = core::uninit_vec<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        targets[i] = mode == NormMode::linear ? norm_factor * v
                     : mode == NormMode::log  ? norm_factor * floored_log10(v)
                                              : v;
    }
    if (stop()) return std::nullopt;
    core::vec<double> tol = core::uninit_vec<double>(tolerances.size());
    for (std::size_t i = 0; i < tolerances.size(); ++i) {
        const double t = tolerances[i];
        // NaN needs its own test, as it compares false with the floor. A positive floor keeps the
        // residuals from dividing by zero.
        tol[i] = std::isnan(t) || t < tolerance_floor_ ? tolerance_floor_ : t;
    }
    if (stop()) return std::nullopt;
    core::vec<double> half = core::uninit_vec<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Points beyond the end of the band get 0, so an empty span means no band: the band kind
        // then uses tau as half-width and the band-quadratic kind acts as exact.
        const double given = i < band.size() ? band[i] : 0.0;
        const double b = std::isnan(given) || given < 0.0 ? 0.0 : given;
        if (mode == NormMode::log) {
            const double v = std::isnan(values[i]) || values[i] < kLogFloor ? kLogFloor : values[i];
            // On the log scale the half-width is the distance from v up to v + b: v 0.01, b 0.09
            // and factor 0.5 give 0.5 * |-1 - (-2)| = 0.5. The value is floored first so that the
            // log stays finite at zero or below.
            half[i] = b <= 0.0 ? 0.0 : norm_factor * std::fabs(floored_log10(v + b) - std::log10(v));
        } else {
            half[i] = norm_factor * b;
        }
    }
    using opticalweaver::make_buffer;
    return TargetEntry{make_buffer(std::move(targets)), make_buffer(std::move(tol)), make_buffer(std::move(half)),
                       kind, mode, norm_factor, weight, count_norm, integral};
}

// Takes the write lock only for the insertion, after the entry has been computed. An entry already
// under the same uid and key is replaced.
void TargetWeaver::insert_entry(std::uint64_t uid, OpticalKey key, TargetEntry entry) {
    std::unique_lock lock(metadata_lock_);
    metadata_[uid].insert_or_assign(std::move(key), std::move(entry));
}

void TargetWeaver::register_metadata_resolved(std::uint64_t uid, OpticalKey key, std::span<const double> values,
                                              std::span<const double> tolerances, ResidualKind kind,
                                              double norm_factor, double weight, std::optional<double> count_norm,
                                              NormMode mode, std::span<const double> band, bool integral) {
    // Passing false for polled rules out nullopt, which makes the dereference valid.
    insert_entry(uid, std::move(key),
                 *resolved_entry(values, tolerances, kind, norm_factor, weight, count_norm, mode, band, integral,
                                 false));
}

core::Status TargetWeaver::add_spectral_target(const SpectralTarget& t) {
    OpticalKey key = OpticalKey::from(t.angle, t.polarization, t.spectral);
    if (t.values.size() != t.wavelengths.size()) {
        // The frame stays in the store, as one made for a curve of the wrong
        // length does; its set_data gives the message.
        auto frame = create_dedicated_frame(t.wavelengths);
        if (!frame) return core::fail(std::move(frame.error()));
        auto stored = (*frame)->set_data(key, opticalweaver::SpectralData::copy_of(t.values), t.wavelengths);
        return core::fail(std::move(stored.error()));
    }
    // A target of many points answers the caller's interrupt poll between
    // its passes (each one over every point), all made before the store
    // changes: a stopped add leaves the store as it was.
    const std::size_t n = t.wavelengths.size();
    const auto stop = [n] { return core::interrupt::requested_between_passes(n); };
    // Created directly rather than through create_dedicated_frame, which would append it before
    // the last interrupt poll.
    auto frame = opticalweaver::SpectralDataFrame::create(t.wavelengths);
    if (!frame) return core::fail(std::move(frame.error()));
    if (stop()) return core::fail(core::interrupt::kInterrupted);
    opticalweaver::SpectralData data = opticalweaver::SpectralData::copy_of(t.values);
    if (stop()) return core::fail(core::interrupt::kInterrupted);
    const Normalisation norm = resolve_norm(t.values, t.norm_mode);
    if (stop()) return core::fail(core::interrupt::kInterrupted);
    const std::optional<double> count =
        t.normalize_count ? std::optional<double>(static_cast<double>(t.values.size())) : std::nullopt;
    // Polling inside is switched on only from kVisitsPerPoll points upward.
    auto entry = resolved_entry(t.values, t.tolerances, t.kind, norm.factor, t.weight, count, norm.mode, t.band,
                                t.integral, n >= core::interrupt::kVisitsPerPoll);
    // The last point at which the add can stop; from here on the store changes.
    if (!entry || stop()) return core::fail(core::interrupt::kInterrupted);
    weaver_->collection().append_frame(*frame);
    weaver_->bump_generation();
    // The frame's grid is its own copy of the target's wavelengths, and the
    // lengths agree: storing cannot fail.
    auto stored = (*frame)->set_data(key, std::move(data));
    if (!stored) return core::fail(std::move(stored.error()));
    // The mapping needs key intact, so it comes before the insertion that moves from it.
    weaver_->collection().map_own_frame_to_key(key, *frame);
    insert_entry((*frame)->uid(), std::move(key), std::move(*entry));
    return {};
}

// Stores all angles in one frame with a single-wavelength grid, one key per angle. The factor
// comes ready in t.norm, shared by all angles; resolving each one-value slice would scale every
// point by itself. If two angles give equal keys, the later entry replaces the earlier.
core::Status TargetWeaver::add_angular_target(const AngularTarget& t) {
    const double grid[1] = {t.wavelength};
    auto frame = create_dedicated_frame(grid);
    if (!frame) return core::fail(std::move(frame.error()));
    // Counts the angles, not the values, which may be more numerous.
    const std::optional<double> count =
        t.normalize_count ? std::optional<double>(static_cast<double>(t.angles.size())) : std::nullopt;
    for (std::size_t i = 0; i < t.angles.size(); ++i) {
        OpticalKey key = OpticalKey::from(t.angles[i], t.polarization, t.spectral);
        const auto value = t.values.subspan(i, 1);
        auto stored = (*frame)->set_data(key, opticalweaver::SpectralData::copy_of(value), grid);
        if (!stored) return core::fail(std::move(stored.error()));
        weaver_->collection().map_own_frame_to_key(key, *frame);
        register_metadata_resolved((*frame)->uid(), std::move(key), value, t.tolerances.subspan(i, 1), t.kind,
                                   t.norm.factor, t.weight, count, t.norm.mode,
                                   t.band ? t.band->subspan(i, 1) : std::span<const double>(), t.integral);
    }
    return {};
}

// Returns a pointer into metadata_, or null for a frame without entries. It isn't a copy, so it
// must not be kept across later insertions.
const TargetMetadata* TargetWeaver::ReadView::frame(std::uint64_t uid) const {
    auto it = store_->metadata_.find(uid);
    return it == store_->metadata_.end() ? nullptr : &it->second;
}

const TargetEntry* TargetWeaver::ReadView::entry(std::uint64_t uid, const OpticalKey& key) const {
    const TargetMetadata* m = frame(uid);
    if (!m) return nullptr;
    auto it = m->find(key);
    return it == m->end() ? nullptr : &it->second;
}

// Walks the collection's frames, not metadata_, so the output follows the snapshot's order. Frames
// or keys without an entry are skipped, and each entry is copied out, so the result doesn't depend
// on the view's pointers.
core::vec<ExportedEntry> TargetWeaver::export_entries() const {
    const ReadView view = read();
    core::vec<ExportedEntry> out;
    for (const FramePtr& frame : weaver_->collection().frames_snapshot()) {
        if (!view.frame(frame->uid())) continue;
        for (OpticalKey& key : frame->keys())
            if (const TargetEntry* e = view.entry(frame->uid(), key)) out.push_back(ExportedEntry{frame, key, *e});
    }
    return out;
}

}  // namespace orvenna::spectralweave::targetweaver
