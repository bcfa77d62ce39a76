// Target compilation: every spectral and angular target is registered in a
// private target store, which normalises values, floors tolerances and
// expands bands by its own rules; the entries are read back, matched to the
// targets they came from and turned into merit frames on shared curve keys.
// Colour targets become colour demands.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "color/tables.hpp"
#include "core/error.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "synthesis/merit/grid_coverage.hpp"
#include "synthesis/merit/messages.hpp"
#include "synthesis/merit/targets.hpp"
#include "spectralweave/targetweaver.hpp"

namespace orvenna::synthesis::merit {

namespace fmt = core::fmt;
namespace tw = spectralweave::targetweaver;
using core::fail;

namespace {

// These two families are judged on phase: norm_mode_of forces the phase mode for them, curve_of
// ties each to one polarisation, and add_frame refuses them unless the target's phase flag is set.
bool is_differential_phase(std::string_view spectral) { return spectral == "PDts" || spectral == "PDtp"; }

// A number with at least one decimal: 45 prints as "45.0".
std::string with_decimal(double x) {
    std::string s = fmt::shortest(x);
    if (std::isfinite(x) && s.find('.') == std::string::npos) s += ".0";
    // Infinities and NaN stay as printed, so a message never shows "inf.0".
    return s;
}

bool close(double e, double t) { return std::fabs(e - t) <= std::fabs(t) * 1e-5 + 1e-8; }

// The checks a spectral or angular target gets before anything is stored.
// `index` is the target's position in its list, `axis` the key of its points.
core::Result<ResidualKind> check_target(std::string_view label, std::size_t index, std::string_view axis,
                                        double weight, bool integral, bool normalize_count, std::size_t n,
                                        std::span<const double> values, std::span<const double> tolerances,
                                        const Band& band, std::string_view kind,
                                        std::vector<double>& resolved) {
    // The first failing check decides the message. On success `resolved` holds n half-checked band
    // values no longer tied to the document's form, or is empty when the target has no band, and
    // the parsed kind is returned.
    if (auto s = check_weight(weight, label); !s) return fail(std::move(s.error()));
    if (integral && normalize_count) return fail(fmt::format(msg::TARGET_INTEGRAL_COUNT, label));
    // Both lists must have n entries before anything reads them side by side; resolve_band relies
    // on the same n to spread a single number over the points.
    if (values.size() != n || tolerances.size() != n)
        return fail(fmt::format(msg::TARGET_SHAPE, label, index, n, axis, values.size(), tolerances.size()));
    auto b = resolve_band(band, n, label);
    if (!b) return fail(std::move(b.error()));
    resolved = std::move(*b);
    const auto code = parse_kind(kind);
    if (!code) return fail(msg::TARGET_KIND);
    if (auto s = tw::check_points(values, tolerances); !s)
        return fail(fmt::format(msg::TARGET_POINTS, label, index, s.error()));
    return *code;
}

// A phase target keeps its values as given: a log or linear normalisation
// chosen for them would be undone by a division that cannot undo a log.
template <class T>
std::string norm_mode_of(const T& t) {
    // The || binds tighter than the ?:, so either condition alone selects "phase" and the target's
    // own normalization_mode is then ignored. Both check_values_scale and the store's spectral
    // input go through here, so the factor checked belongs to the mode that is stored.
    return is_differential_phase(t.spectral) || t.phase ? std::string("phase") : t.normalization_mode;
}

// The store multiplies a target's values by the inverse of their scale (the
// magnitude of their mean, or half their range): finite values can still give
// a scale that overflows (a factor of 0, which scores every curve as on
// target) or whose inverse does (a factor of inf). Checked after the values
// are known to be finite; gives the normalisation when it holds.
template <class T>
core::Result<tw::Normalisation> check_values_scale(std::string_view label, std::size_t index, const T& t) {
    tw::Normalisation norm = tw::resolve_norm(t.values, norm_mode_of(t));
    // A NaN factor passes the comparison with zero but not isfinite, so it is refused together
    // with 0 and infinity. For example, a scale of 1e-310 has the inverse 1e310, beyond the
    // largest double, which becomes infinity.
    if (norm.factor != 0.0 && std::isfinite(norm.factor)) return norm;
    // The message names the value of largest magnitude and its position. The comparison is strict,
    // so among equal magnitudes the earliest point is named.
    std::size_t k = 0;
    for (std::size_t i = 1; i < t.values.size(); ++i)
        if (std::fabs(t.values[i]) > std::fabs(t.values[k])) k = i;
    return fail(fmt::format(msg::TARGET_POINTS, label, index,
                            fmt::format(msg::TARGET_VALUES_SCALE, fmt::bounded(t.values[k]), k)));
}

// The angle of incidence of every point of a target: a spectral target has
// one, an angular target one per point.
core::Status check_target_angles(std::string_view label, std::size_t index, std::span<const double> angles,
                                 bool per_point) {
    // Stops at the first angle out of range. A per-point list also reports the position inside the
    // target, while a spectral target passes a span of one and needs only the target's index.
    for (std::size_t i = 0; i < angles.size(); ++i) {
        if (angle_in_range(angles[i])) continue;
        const std::string what = per_point ? fmt::format(msg::ANGLE_RANGE, "angles", fmt::bounded(angles[i]), i)
                                           : fmt::format(msg::TARGET_ANGLE, fmt::bounded(angles[i]));
        return fail(fmt::format(msg::TARGET_POINTS, label, index, what));
    }
    return {};
}

// The store's floor under every tolerance: at zero or below it, a tolerance
// of zero divides a residual by zero.
core::Status check_tolerance_floor(double floor) {
    // Written as a negated conjunction so that NaN, for which every ordering test is false, is
    // refused along with infinities, zero and negative numbers.
    if (!(std::isfinite(floor) && floor > 0.0)) return fail(fmt::format(msg::TOLERANCE_FLOOR, fmt::bounded(floor)));
    return {};
}

// The curve a (family, polarisation) pair names.
core::Result<CurveId> curve_of(const std::string& spectral, const std::string& polarization) {
    // A differential phase family already fixes its polarisation, so the separate polarisation
    // text must agree: "PDts" goes with "s" and "PDtp" with "p". They share the ordinary Ts and Tp
    // curves; what sets such a target apart is the differential_passes that add_frame fills in.
    if (is_differential_phase(spectral)) {
        const std::string_view own = spectral == "PDts" ? "s" : "p";
        if (polarization != own)
            return fail(fmt::format(msg::COMPILE_PD_POLARIZATION, fmt::quoted(spectral), fmt::quoted(polarization),
                                    fmt::quoted(spectral), own));
        return own == "s" ? CurveId::Ts : CurveId::Tp;
    }
    // The position of a text in these arrays is part of the curve code computed below, so
    // reordering either array, or the CurveId enumerators, would silently send targets to other
    // curves.
    static constexpr std::array<std::string_view, 6> families = {"R", "T", "A", "RB", "TB", "AB"};
    static constexpr std::array<std::string_view, 3> pols = {"s", "p", "u"};
    const auto f = std::find(families.begin(), families.end(), spectral);
    const auto p = std::find(pols.begin(), pols.end(), polarization);
    if (f == families.end() || p == pols.end())
        return fail(fmt::format(msg::COMPILE_CONVERT, fmt::quoted(spectral), fmt::quoted(polarization)));
    // Worked through for "TB" with "p": fi = 4, so the side adds 4 / 3 * 9 = 9, the family 4 % 3 *
    // 3 = 3 and the polarisation 1, giving code 13. "R" with "s" gives 0.
    const std::size_t fi = static_cast<std::size_t>(f - families.begin());
    // R, T, A then their back forms: nine codes per side.
    return static_cast<CurveId>((fi / 3) * 9 + (fi % 3) * 3 + static_cast<std::size_t>(p - pols.begin()));
}

// One stored entry at one angle. The texts are owned here, but `wavelengths` is only a view of the
// frame's grid, so the store that produced it has to outlive this object.
struct Exported {
    std::string polarization, spectral;
    std::span<const double> wavelengths;
    tw::TargetEntry entry;
    double angle;
};

// Keys shared by every target naming the same angle (bit for bit) and curve.
class KeyMap {
public:
    // Holds a reference to the spec and registers keys in it, so the spec must stay in place for
    // as long as the map is used.
    explicit KeyMap(MeritSpec& spec) : spec_(spec) {}
    std::uint32_t index(double angle, CurveId curve) {
        // Comparing bit patterns gives the map a strict order whatever the double holds. It also
        // means 0.0 and -0.0 get separate keys, unlike in the frame matching of
        // compile_merit_spec, where they fall in one class.
        const auto key = std::pair{std::bit_cast<std::uint64_t>(angle), code(curve)};
        if (auto it = map_.find(key); it != map_.end()) return it->second;
        // A key is added on first sight only; later targets with the same angle and curve get the
        // stored index. Key numbers therefore follow the order in which targets are added.
        const std::uint32_t idx = spec_.add_key(angle, curve);
        map_.emplace(key, idx);
        return idx;
    }

private:
    MeritSpec& spec_;
    std::map<std::pair<std::uint64_t, std::size_t>, std::uint32_t> map_;
};

// Turns one stored entry and the target it came from into one MeritTarget. Numbers that the store
// has processed (values, band, tolerances, factor, count norm) come from the entry, while weight
// and phase come from the target.
template <class T>
core::Status add_frame(MeritSpec& spec, KeyMap& keys, const Exported& e, const T& target) {
    auto curve = curve_of(target.spectral, target.polarization);
    if (!curve) return fail(std::move(curve.error()));
    MeritTarget m;
    m.key_idx = keys.index(e.angle, *curve);
    const bool pd = is_differential_phase(target.spectral);
    // A differential family without the phase flag would otherwise take the ordinary branch below,
    // where differential_passes is never set, and be scored as a plain transmittance.
    if (pd && !target.phase) return fail(fmt::format(msg::COMPILE_PD_PHASE, fmt::quoted(target.spectral)));
    tw::NormMode mode = e.entry.mode;
    m.tolerances = e.entry.tolerances;
    if (target.phase) {
        const double nf = e.entry.norm_factor;
        // Guards the division below: a NaN factor, or one under 1e-300 including zero and
        // negatives, is replaced by 1e-300.
        const double f = std::isnan(nf) || nf < 1e-300 ? 1e-300 : nf;
        // Undoes the store's multiplication, so that phase targets are in their given units again:
        // with a factor of 0.5 a stored 45 becomes 90. It works on a copy, leaving the store's own
        // buffer as it was.
        const auto divided = [f](const Buffer& b) {
            core::vec<double> out(b->begin(), b->end());
            for (double& v : out) v /= f;
            return make_buffer(std::move(out));
        };
        m.targets = divided(e.entry.targets);
        m.band = divided(e.entry.band);
        mode = tw::NormMode::phase;
        // The values have just been divided back, so the factor that travels with them must be 1;
        // keeping the store's factor would apply the scale to the curve but not to its targets.
        m.norm_factor = 1.0;
        if (pd) m.differential_passes = 1.0;
    } else {
        m.targets = e.entry.targets;
        m.band = e.entry.band;
        m.norm_factor = e.entry.norm_factor;
    }
    m.wl = make_buffer(e.wavelengths);
    m.weight = target.weight;
    m.count_norm = e.entry.count_norm;
    m.phase = target.phase;
    m.integral = e.entry.integral;
    // For phase targets this is the phase mode set above, whatever mode the entry carried;
    // otherwise it is the mode the store settled on.
    m.transform = mode;
    // Any mode text other than the four transforms lets the store choose.
    m.transform_from_values = !target.phase && !parse_transform(target.normalization_mode);
    m.kind = e.entry.kind;
    // The spec's checks pass over every point again.
    if (core::interrupt::requested_between_passes(m.wl->size())) return fail(core::interrupt::kInterrupted);
    // add_target applies the spec's own checks, and its error gets a prefix so that a reader can
    // tell it arose during compilation and not in the checks of the document.
    if (auto s = spec.add_target(std::move(m)); !s) return fail(fmt::format(msg::COMPILE_PREFIX, s.error()));
    return {};
}

}  // namespace

// Zero is allowed. The finiteness test comes first because NaN would slip through a lone `weight <
// 0.0`.
core::Status check_weight(double weight, std::string_view label) {
    if (!std::isfinite(weight) || weight < 0.0) return fail(fmt::format(msg::TARGET_WEIGHT, label, weight));
    return {};
}

// Gives one band value per point: a single number is repeated n times, a list must already have n
// entries, and an absent band gives an empty vector. Callers read that empty result as "no band",
// which is not the same as a band of zeros.
core::Result<std::vector<double>> resolve_band(const Band& band, std::size_t n, std::string_view label) {
    if (const double* b = std::get_if<double>(&band.value)) {
        if (*b < 0.0) return fail(fmt::format(msg::TARGET_BAND_NEGATIVE, label));
        // Only +0.0 has an all-zero bit pattern; -0.0 passes the sign test above, takes the next
        // line and keeps its sign.
        if (std::bit_cast<std::uint64_t>(*b) == 0) return std::vector<double>(n, 0.0);
        return std::vector<double>(n, *b);
    }
    if (const auto* list = std::get_if<std::vector<double>>(&band.value)) {
        if (list->size() != n) return fail(fmt::format(msg::TARGET_BAND_SHAPE, label, list->size(), n));
        for (double b : *list)
            if (b < 0.0) return fail(fmt::format(msg::TARGET_BAND_NEGATIVE, label));
        return *list;
    }
    return std::vector<double>();
}

// Builds the complete demand from a colour target, except for its key_idx, which stays at its
// default until compile_merit_spec assigns a key. check_target_set calls it for its errors alone,
// so both paths apply the same rules.
core::Result<ColorDemand> check_color_demand(const ColorTargetJson& t) {
    const auto curve = curve_from_str(t.curve);
    // Only front absorptance is refused here together with unreadable texts. Back curves, back
    // absorptance included, go on to the next test, so that they get the message about the back
    // side.
    if (!curve || (!is_back(*curve) && is_absorptance(*curve)))
        return fail(fmt::format(msg::COLOR_CURVE, fmt::quoted(t.curve)));
    if (is_back(*curve)) return fail(fmt::format(msg::COLOR_BACK, fmt::quoted(t.curve)));
    // A colour target shares its fields with the other kinds but has no use for these, so each
    // must hold its one neutral value; anything else is refused instead of being ignored.
    if (t.kind != "Exact") return fail(fmt::format(msg::COLOR_KIND, fmt::quoted(t.kind)));
    if (t.transform != "linear") return fail(fmt::format(msg::COLOR_TRANSFORM, fmt::quoted(t.transform)));
    if (t.integral) return fail(msg::COLOR_INTEGRAL);
    if (t.count_norm) return fail(msg::COLOR_COUNT_NORM);
    if (t.phase) return fail(msg::COLOR_PHASE);
    if (t.band.present()) return fail(msg::COLOR_BAND);
    if (auto s = check_weight(t.weight); !s) return fail(std::move(s.error()));
    if (!angle_in_range(t.angle)) return fail(fmt::format(msg::TARGET_COLOR_ANGLE, fmt::bounded(t.angle)));
    const auto quantity = parse_quantity(t.quantity);
    if (!quantity) return fail(fmt::format(msg::COLOR_QUANTITY, fmt::quoted(t.quantity)));
    const auto distance = parse_distance(t.distance);
    if (!distance) return fail(fmt::format(msg::COLOR_DISTANCE, fmt::quoted(t.distance)));

    // The reference may be three numbers, two or one. Missing places are filled with zeros and
    // `form` records how many count, so a pair (0.31, 0.33) is stored as (0.31, 0.33, 0) with
    // Form::pair. Whether that form suits the quantity and distance is decided in
    // ColorDemand::create.
    Reference ref;
    if (const auto* v3 = std::get_if<std::array<double, 3>>(&t.reference.value)) {
        ref = {Reference::Form::triple, *v3};
    } else if (const auto* v2 = std::get_if<std::array<double, 2>>(&t.reference.value)) {
        ref = {Reference::Form::pair, {(*v2)[0], (*v2)[1], 0.0}};
    } else if (const double* v1 = std::get_if<double>(&t.reference.value)) {
        ref = {Reference::Form::scalar, {*v1, 0.0, 0.0}};
    } else {
        // The alternative left over is raw JSON that fitted none of the forms; it is printed back
        // so that the message shows what was given.
        return fail(fmt::format(msg::COLOR_REFERENCE, std::get<core::json::Value>(t.reference.value).dump()));
    }

    core::vec<double> illum_wl, illum_values, cmf_wl;
    core::vec<Vec3> cmf_xyz;
    // The illuminant is either a name, of which only "D65" is known, or a table given in the
    // document. Both branches copy, because the vectors are moved into the demand below and the
    // shared default tables must stay intact.
    if (const auto* name = std::get_if<std::string>(&t.illuminant.value)) {
        if (*name != "D65") return fail(fmt::format(msg::COLOR_ILLUMINANT, fmt::quoted(*name)));
        const auto& tables = color::tables::default_tables();
        illum_wl = tables.d65_wavelengths;
        illum_values = tables.d65_values;
    } else {
        const auto& table = std::get<IllumTable>(t.illuminant.value);
        illum_wl.assign(table.wavelengths.begin(), table.wavelengths.end());
        illum_values.assign(table.values.begin(), table.values.end());
    }
    if (const auto* name = std::get_if<std::string>(&t.observer.value)) {
        if (*name != "1931_2deg") return fail(fmt::format(msg::COLOR_OBSERVER, fmt::quoted(*name)));
        const auto& tables = color::tables::default_tables();
        cmf_wl = tables.cmf_wavelengths;
        cmf_xyz = tables.cmf_xyz;
    } else {
        const auto& table = std::get<CmfTable>(t.observer.value);
        cmf_wl.assign(table.wavelengths.begin(), table.wavelengths.end());
        cmf_xyz.assign(table.xyz.begin(), table.xyz.end());
    }
    std::optional<WavelengthRange> range;
    if (t.wavelength_range) range = WavelengthRange{t.wavelength_range->first, t.wavelength_range->second};
    // Missing yellowness coefficients take the same numbers as the defaults in ColorDemand. The
    // tables go in with the observer first and values ahead of wavelengths, and several of these
    // parameters have the same type, so a swap would still compile.
    return ColorDemand::create(std::move(cmf_xyz), std::move(cmf_wl), std::move(illum_values), std::move(illum_wl),
                               *quantity, ref, *distance, t.weight, t.yi_cx.value_or(1.3013),
                               t.yi_cz.value_or(1.1498), range);
}

// Checks a whole set without building a store or a spec. The order is the tolerance floor, then
// spectral, angular and colour targets, and the first error ends the pass.
core::Status check_target_set(const TargetSet& set) {
    // The caller's poll is asked as the passes over the targets go, each
    // target counting as many visits as it has points, and between the
    // passes over a long target's points.
    core::interrupt::PollCounter poll;
    // Generic over spectral and angular targets: n is the number of wavelengths for the one and of
    // angles for the other. Angles are checked by the caller afterwards, since one kind has a
    // single angle and the other a list.
    const auto check = [&poll](std::string_view label, std::size_t index, std::size_t n,
                               const auto& t) -> core::Status {
        if (poll.requested(n)) return fail(core::interrupt::kInterrupted);
        if (t.values.size() != n || t.tolerances.size() != n) return fail(msg::CHECK_SHAPE);
        if (!std::isfinite(t.weight) || t.weight < 0.0) return fail(fmt::format(msg::CHECK_WEIGHT, t.weight));
        if (t.integral && t.normalize_count) return fail(msg::CHECK_INTEGRAL_COUNT);
        if (!parse_kind(t.kind)) return fail(msg::CHECK_KIND);
        if (const double* b = std::get_if<double>(&t.band.value)) {
            if (*b < 0.0) return fail(msg::CHECK_BAND_NEGATIVE);
        } else if (const auto* list = std::get_if<std::vector<double>>(&t.band.value)) {
            if (list->size() != 1 && list->size() != n) return fail(msg::CHECK_BAND_SHAPE);
            for (double b : *list)
                if (b < 0.0) return fail(msg::CHECK_BAND_NEGATIVE);
        }
        if (core::interrupt::requested_between_passes(n)) return fail(core::interrupt::kInterrupted);
        if (auto s = tw::check_points(t.values, t.tolerances); !s)
            return fail(fmt::format(msg::TARGET_POINTS, label, index, s.error()));
        if (core::interrupt::requested_between_passes(n)) return fail(core::interrupt::kInterrupted);
        // Has to follow check_points: the scale is a mean or a range, and a value that is not
        // finite would otherwise be reported as a scale problem.
        if (auto s = check_values_scale(label, index, t); !s) return fail(std::move(s.error()));
        if (auto curve = curve_of(t.spectral, t.polarization); !curve) return fail(std::move(curve.error()));
        return {};
    };
    if (auto s = check_tolerance_floor(set.tolerance_floor); !s) return s;
    for (std::size_t i = 0; i < set.spectral.size(); ++i) {
        const SpectralTarget& t = set.spectral[i];
        if (auto s = check("SpectralTarget", i, t.wavelengths.size(), t); !s) return s;
        // The single angle is viewed as a span of length one so that both kinds of target share
        // one range check.
        if (auto s = check_target_angles("SpectralTarget", i, std::span(&t.angle, 1), false); !s) return s;
    }
    for (std::size_t i = 0; i < set.angular.size(); ++i) {
        const AngularTarget& t = set.angular[i];
        if (auto s = check("AngularTarget", i, t.angles.size(), t); !s) return s;
        if (core::interrupt::requested_between_passes(t.angles.size())) return fail(core::interrupt::kInterrupted);
        if (auto s = check_target_angles("AngularTarget", i, t.angles, true); !s) return s;
    }
    for (const ColorTargetJson& t : set.color)
        if (auto d = check_color_demand(t); !d) return fail(std::move(d.error()));
    return {};
}

// What a compilation builds on its way, in one place that outlives the call
// when the caller keeps it.
struct CompileLeftovers::Work {
    // Sized by spectral and angular targets; colour targets never enter the store.
    Work(std::size_t targets, std::size_t cache_size, double tolerance_floor)
        : targets(targets), store(cache_size, tolerance_floor) {}
    std::size_t targets;  // of the set compiled
    // Declared ahead of the containers that refer to it. Members are destroyed in reverse order,
    // so `entries`, whose spans view the frames' grids, goes before the store does.
    tw::TargetWeaver store;
    core::vec<tw::ExportedEntry> exported_raw;
    std::vector<Exported> entries;
    // Positions in `entries`, listed per frame uid. The ordered map is what puts `groups` in uid
    // order, on which the matching of frames to targets depends.
    std::map<std::uint64_t, std::vector<std::size_t>> by_uid;
    std::vector<std::vector<std::size_t>> groups;
    MeritSpec spec;
};

// These are defaulted here and not in the class because Work is complete only from this point on,
// and destroying the owned Work needs its full definition.
CompileLeftovers::CompileLeftovers() = default;
CompileLeftovers::CompileLeftovers(CompileLeftovers&&) noexcept = default;
CompileLeftovers& CompileLeftovers::operator=(CompileLeftovers&&) noexcept = default;
CompileLeftovers::~CompileLeftovers() = default;

// True when freeing the leftovers is small enough to do at once: nothing is held, or the set had
// at most kReclaimOnTheSpot spectral and angular targets.
bool reclaim_on_the_spot(const CompileLeftovers& leftovers) noexcept {
    return !leftovers.work || leftovers.work->targets <= core::kReclaimOnTheSpot;
}

// Runs in four stages: check and store every target, read the entries back and group them by
// frame, match each target to its frame, then add frames and colour demands to the spec. Storing
// must be finished before the export, and matching before any frame is added, because the added
// frames need both the entry and its target.
core::Result<MeritSpec> compile_merit_spec(const TargetSet& set, CompileLeftovers* leftovers) {
    if (auto s = check_tolerance_floor(set.tolerance_floor); !s) return fail(std::move(s.error()));
    auto work = std::make_unique<CompileLeftovers::Work>(set.spectral.size() + set.angular.size(),
                                                         static_cast<std::size_t>(set.cache_size),
                                                         set.tolerance_floor);
    // The reference is taken before ownership may pass to the caller's leftovers; the object
    // itself does not move, so `w` stays valid. With leftovers given, the partial work also
    // outlives a failed or interrupted return; otherwise it is freed on leaving.
    CompileLeftovers::Work& w = *work;
    if (leftovers) leftovers->work = std::move(work);
    tw::TargetWeaver& store = w.store;
    // A set of a hundred thousand targets takes a while: the caller's poll is
    // asked as the passes over the targets go, each target counting as many
    // visits as it has points.
    core::interrupt::PollCounter poll;

    for (std::size_t i = 0; i < set.spectral.size(); ++i) {
        const SpectralTarget& t = set.spectral[i];
        const std::size_t n = t.wavelengths.size();
        if (poll.requested(n)) return fail(core::interrupt::kInterrupted);
        std::vector<double> band;
        auto kind = check_target("SpectralTarget", i, "wavelengths", t.weight, t.integral, t.normalize_count,
                                 n, t.values, t.tolerances, t.band, t.kind, band);
        if (!kind) return fail(std::move(kind.error()));
        if (core::interrupt::requested_between_passes(n)) return fail(core::interrupt::kInterrupted);
        // The factor itself is not needed here, as the store receives the mode text and resolves
        // it again; only a failure matters.
        if (auto s = check_values_scale("SpectralTarget", i, t); !s) return fail(std::move(s.error()));
        if (auto s = check_target_angles("SpectralTarget", i, std::span(&t.angle, 1), false); !s) return fail(std::move(s.error()));
        if (core::interrupt::requested_between_passes(n)) return fail(core::interrupt::kInterrupted);
        tw::SpectralTarget st{t.wavelengths, t.values, t.tolerances, band, t.angle, t.polarization, t.spectral,
                              *kind, norm_mode_of(t), t.weight, t.normalize_count, t.integral};
        if (auto s = store.add_spectral_target(st); !s) return fail(std::move(s.error()));
    }
    for (std::size_t i = 0; i < set.angular.size(); ++i) {
        const AngularTarget& t = set.angular[i];
        const std::size_t n = t.angles.size();
        if (poll.requested(n)) return fail(core::interrupt::kInterrupted);
        std::vector<double> band;
        auto kind = check_target("AngularTarget", i, "angles", t.weight, t.integral, t.normalize_count,
                                 n, t.values, t.tolerances, t.band, t.kind, band);
        if (!kind) return fail(std::move(kind.error()));
        if (core::interrupt::requested_between_passes(n)) return fail(core::interrupt::kInterrupted);
        // Resolved over all the angles of the target at once and handed to the store ready made,
        // in contrast to spectral targets, which pass their mode text.
        auto norm = check_values_scale("AngularTarget", i, t);
        if (!norm) return fail(std::move(norm.error()));
        if (core::interrupt::requested_between_passes(n)) return fail(core::interrupt::kInterrupted);
        if (auto s = check_target_angles("AngularTarget", i, t.angles, true); !s) return fail(std::move(s.error()));
        if (core::interrupt::requested_between_passes(n)) return fail(core::interrupt::kInterrupted);
        tw::AngularTarget at{t.wavelength, t.angles, t.values, t.tolerances, std::nullopt, t.polarization,
                             t.spectral, *kind, *norm, t.weight,
                             t.normalize_count, t.integral};
        // Set only when there is a band, so that an absent one stays nullopt. The span views the
        // local vector, which lives until the end of this round and so through the call that
        // stores the target.
        if (!band.empty()) at.band = std::span<const double>(band);
        if (auto s = store.add_angular_target(at); !s) return fail(std::move(s.error()));
    }

    // Read back; the store keys (angle, polarisation, family).
    w.exported_raw = store.export_entries();
    const auto& exported_raw = w.exported_raw;
    std::vector<Exported>& entries = w.entries;
    entries.reserve(exported_raw.size());
    auto& by_uid = w.by_uid;
    for (const auto& x : exported_raw) {
        // The position is taken before the entry is appended, so it is the index the entry is
        // about to get. A spectral target's frame ends up with one position, an angular target's
        // with one per angle.
        by_uid[x.frame->uid()].push_back(entries.size());
        entries.push_back({*x.key.type, *x.key.polarisation, x.frame->wavelength(), x.entry, x.key.angle});
    }
    // The entries of each frame, frames in uid order.
    std::vector<std::vector<std::size_t>>& groups = w.groups;
    groups.reserve(by_uid.size());
    for (auto& [uid, pos] : by_uid) groups.push_back(std::move(pos));
    const auto texts_match = [](const Exported& e, const auto& t) {
        return e.spectral == t.spectral && e.polarization == t.polarization;
    };

    // Each target takes the first frame, in uid order, that it matches and no
    // earlier target took. The frames a target can match share its texts and
    // its count of points (and a spectral target's angle), so the frames are
    // listed per such class, and a target looks only through the untaken
    // frames of its own: its own frame comes first there, after the frames of
    // the earlier targets of its class, so the search ends at once.
    std::vector<char> taken(groups.size(), 0);
    // `first_untaken` only moves forward, past frames already used, so many targets of one class
    // do not rescan the same prefix each time.
    struct Class {
        std::vector<std::size_t> frames;  // uid order
        std::size_t first_untaken = 0;
    };
    // Marks and returns the first free frame that matches, or nullopt when the class is absent or
    // has none left. A free frame that does not match is passed over but stays available to later
    // targets.
    const auto take_first = [&](Class* c, const auto& matches) -> std::optional<std::size_t> {
        if (c == nullptr) return std::nullopt;
        while (c->first_untaken < c->frames.size() && taken[c->frames[c->first_untaken]]) ++c->first_untaken;
        for (std::size_t k = c->first_untaken; k < c->frames.size(); ++k) {
            const std::size_t g = c->frames[k];
            if (taken[g] || !matches(groups[g])) continue;
            taken[g] = 1;
            return g;
        }
        return std::nullopt;
    };
    // Equal angles compare equal (-0.0 and 0.0 too) and fall in one class.
    const auto angle_bits = [](double a) { return std::bit_cast<std::uint64_t>(a == 0.0 ? 0.0 : a); };
    using SpectralClass = std::tuple<std::string_view, std::string_view, std::uint64_t, std::size_t>;
    using AngularClass = std::tuple<std::string_view, std::string_view, std::size_t>;
    // The keys hold string views into `entries`, which is complete by now; appending to it later
    // could move the strings and leave the keys dangling.
    std::map<SpectralClass, Class> spectral_classes;
    std::map<AngularClass, Class> angular_classes;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Exported& e = entries[groups[g].front()];
        // A frame with one entry may come from a spectral target or from an angular target with a
        // single angle, so it is listed in both maps. The shared `taken` flags keep it from being
        // used twice.
        if (groups[g].size() == 1)
            spectral_classes[{e.spectral, e.polarization, angle_bits(e.angle), e.wavelengths.size()}].frames.push_back(g);
        angular_classes[{e.spectral, e.polarization, groups[g].size()}].frames.push_back(g);
    }
    const auto find_class = [](auto& classes, const auto& key) -> Class* {
        auto it = classes.find(key);
        return it == classes.end() ? nullptr : &it->second;
    };

    std::vector<std::size_t> spectral_match;
    spectral_match.reserve(set.spectral.size());
    for (const SpectralTarget& t : set.spectral) {
        if (poll.requested(t.wavelengths.size())) return fail(core::interrupt::kInterrupted);
        const auto matches = [&](const std::vector<std::size_t>& pos) {
            const Exported& e = entries[pos[0]];
            // Equal sizes are required before the loop below indexes both grids. The angle is
            // compared exactly, whereas the wavelengths only need to agree within `close`.
            if (!texts_match(e, t) || !(e.angle == t.angle) || e.wavelengths.size() != t.wavelengths.size())
                return false;
            for (std::size_t i = 0; i < t.wavelengths.size(); ++i)
                if (!close(e.wavelengths[i], t.wavelengths[i])) return false;
            return true;
        };
        const SpectralClass key{t.spectral, t.polarization, angle_bits(t.angle), t.wavelengths.size()};
        const auto found = take_first(find_class(spectral_classes, key), matches);
        if (!found)
            return fail(fmt::format(msg::COMPILE_NO_SPECTRAL_MATCH, fmt::quoted(t.spectral), fmt::quoted(t.polarization),
                                    with_decimal(t.angle)));
        spectral_match.push_back(groups[*found][0]);
    }

    // Orders positions by the angle of their entries. NaN would break the strict ordering that
    // sorting requires, hence the invariant.
    const auto by_angle = [&](std::size_t a, std::size_t b) {
        const double x = entries[a].angle, y = entries[b].angle;
        ORVENNA_INVARIANT(!std::isnan(x) && !std::isnan(y), "compile_merit_spec: unordered target angles");
        return x < y;
    };
    std::vector<std::vector<std::size_t>> angular_match;
    angular_match.reserve(set.angular.size());
    for (const AngularTarget& t : set.angular) {
        if (poll.requested(t.angles.size())) return fail(core::interrupt::kInterrupted);
        // A sorted copy, since the stored entries need not come in the target's order: angles 45,
        // 0, 30 are compared as 0, 30, 45 against the frame's own sorted angles. The set itself is
        // not changed.
        std::vector<double> want(t.angles);
        std::sort(want.begin(), want.end());
        const auto matches = [&](const std::vector<std::size_t>& pos) {
            bool ok = true;
            std::vector<double> have;
            for (std::size_t p : pos) {
                const Exported& e = entries[p];
                // The size test excludes frames of ordinary spectra and, through short-circuiting,
                // guards the read of wavelengths[0].
                ok = ok && texts_match(e, t) && e.wavelengths.size() == 1 && close(e.wavelengths[0], t.wavelength);
                have.push_back(e.angle);
            }
            std::sort(have.begin(), have.end());
            // Both lists have the same length because the count of points is part of the class
            // key, so `want[i]` exists for each i.
            for (std::size_t i = 0; ok && i < have.size(); ++i) ok = close(have[i], want[i]);
            return ok;
        };
        const auto found = take_first(find_class(angular_classes, AngularClass{t.spectral, t.polarization, t.angles.size()}),
                                      matches);
        if (!found)
            return fail(fmt::format(msg::COMPILE_NO_ANGULAR_MATCH, fmt::quoted(t.spectral), fmt::quoted(t.polarization),
                                    with_decimal(t.wavelength)));
        std::vector<std::size_t> pos = groups[*found];
        // Puts the entries in rising angle, the order in which they are added to the spec; the
        // stable sort keeps entries with equal angles in export order.
        std::stable_sort(pos.begin(), pos.end(), by_angle);
        angular_match.push_back(std::move(pos));
    }

    MeritSpec& spec = w.spec;
    // One map serves all three loops below, so a colour target at an angle and curve already used
    // by a spectral or angular target shares its key.
    KeyMap keys(spec);
    for (std::size_t i = 0; i < set.spectral.size(); ++i) {
        if (poll.requested(set.spectral[i].wavelengths.size())) return fail(core::interrupt::kInterrupted);
        if (auto s = add_frame(spec, keys, entries[spectral_match[i]], set.spectral[i]); !s) return fail(std::move(s.error()));
    }
    // An angular target yields one merit target per angle, each holding a single wavelength and
    // the full weight of the target: five angles give five frames.
    for (std::size_t i = 0; i < set.angular.size(); ++i)
        for (std::size_t p : angular_match[i]) {
            if (poll.requested()) return fail(core::interrupt::kInterrupted);
            if (auto s = add_frame(spec, keys, entries[p], set.angular[i]); !s) return fail(std::move(s.error()));
        }

    for (const ColorTargetJson& t : set.color) {
        auto demand = check_color_demand(t);
        if (!demand) return fail(std::move(demand.error()));
        // The curve text is known to parse, because check_color_demand has already refused any
        // that does not.
        demand->key_idx = keys.index(t.angle, *curve_from_str(t.curve));
        spec.color_demands.push_back(std::move(*demand));
    }
    // `spec` is a reference into the work object, so a plain return would copy it; the move leaves
    // only an emptied-out spec behind in the leftovers.
    return std::move(spec);
}

}  // namespace orvenna::synthesis::merit
