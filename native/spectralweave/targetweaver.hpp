// The target store: a weaver whose frames hold target curves, one frame per
// target, and per (frame, key) the entry scoring needs: the normalised
// targets, floored tolerances, an optional band, the residual kind, the
// normalisation mode and factor, a weight, a count divisor and the integral
// flag. Entries are immutable once registered; the metadata map is written
// under its exclusive lock one insertion at a time and read under its shared
// lock for a whole pass.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "spectralweave/opticalweaver.hpp"
#include "spectralweave/residual.hpp"

namespace orvenna::spectralweave::targetweaver {

using opticalweaver::Buffer;
using opticalweaver::FramePtr;
using opticalweaver::OpticalKey;
using opticalweaver::OpticalWeaver;

// The residual kinds and normalisation modes the entries carry.
using spectralweave::letter;
using spectralweave::name;
using spectralweave::NormMode;
using spectralweave::parse_kind;
using spectralweave::ResidualKind;

struct TargetEntry {
    Buffer targets;     // normalised, one per frame point
    Buffer tolerances;  // floored, not scaled; the caller's length
    Buffer band;        // normalised half-widths, one per target value
    ResidualKind kind = ResidualKind::exact;
    NormMode mode = NormMode::linear;
    double norm_factor = 1.0;
    double weight = 1.0;
    std::optional<double> count_norm;
    bool integral = false;
};

using TargetMetadata = opticalweaver::KeyMap<TargetEntry>;

struct Normalisation {
    NormMode mode = NormMode::linear;
    double factor = 1.0;
};

// The mode and factor for a curve: "phase" and "complex" leave values as
// they are, "linear" scales by the mean magnitude (or half the range), "log"
// by the mean |log10|; any other text picks log for positive curves spanning
// at least two decades, linear otherwise.
Normalisation resolve_norm(std::span<const double> values, std::string_view mode);

// The checks every target makes before anything is stored: kind, weight, and
// the integral / count-normalisation conflict.
core::Result<ResidualKind> check_options(std::string_view kind, double weight, bool normalize_count, bool integral);
// A band must match the values; scoring reads one tolerance per point.
core::Status check_spectral_lengths(std::size_t n_values, std::size_t n_tolerances,
                                    std::optional<std::size_t> n_band);
// Angular ingest reads one value and one tolerance per angle.
core::Status check_angular_lengths(std::size_t n_angles, std::size_t n_values, std::size_t n_tolerances,
                                   std::optional<std::size_t> n_band);
// Every target value finite, every tolerance >= 0 (zero asks for the
// tolerance floor; -0.0 passes): a NaN would reach every merit as NaN, and a
// negative tolerance, raised to the floor, would make its point the
// strictest of all.
core::Status check_points(std::span<const double> values, std::span<const double> tolerances);
// Where a spectral target lies and how wide its band is: every wavelength
// and the angle finite, every band value >= 0 (-0.0 passes).
core::Status check_spectral_place(std::span<const double> wavelengths, double angle, std::span<const double> band);
// The same for an angular target: its wavelength and every angle finite.
core::Status check_angular_place(double wavelength, std::span<const double> angles, std::span<const double> band);

struct SpectralTarget {
    std::span<const double> wavelengths;
    std::span<const double> values;
    std::span<const double> tolerances;
    std::span<const double> band;  // empty when none was given
    double angle = 0.0;
    std::string polarization;  // the key's type text
    std::string spectral;      // the key's polarisation text
    ResidualKind kind = ResidualKind::exact;
    std::string norm_mode;
    double weight = 1.0;
    bool normalize_count = false;
    bool integral = false;
};

struct AngularTarget {
    double wavelength = 0.0;
    std::span<const double> angles;
    std::span<const double> values;
    std::span<const double> tolerances;
    std::optional<std::span<const double>> band;
    std::string polarization;
    std::string spectral;
    ResidualKind kind = ResidualKind::exact;
    Normalisation norm;  // resolved over all values beforehand
    double weight = 1.0;
    bool normalize_count = false;
    bool integral = false;
};

// One (frame, key) entry as exported, sharing the frame and the entry's arrays.
struct ExportedEntry {
    FramePtr frame;
    OpticalKey key;
    TargetEntry entry;
};

class TargetWeaver {
public:
    TargetWeaver(std::size_t cache_size, double tolerance_floor);

    const std::shared_ptr<OpticalWeaver>& weaver() const noexcept { return weaver_; }
    double tolerance_floor() const noexcept { return tolerance_floor_; }

    // A frame of the target's own on `grid`, in the frame list only (neither
    // grid nor key index); it counts as a structural change of the weaver.
    core::Result<FramePtr> create_dedicated_frame(std::span<const double> grid);
    void register_metadata_resolved(std::uint64_t uid, OpticalKey key, std::span<const double> values,
                                    std::span<const double> tolerances, ResidualKind kind, double norm_factor,
                                    double weight, std::optional<double> count_norm, NormMode mode,
                                    std::span<const double> band, bool integral);

    // The arrays of one entry (targets normalised, tolerances floored, the
    // band's half-widths normalised); `polled`: the caller's interrupt poll
    // is asked between the passes, and nullopt comes once it says stop.
    std::optional<TargetEntry> resolved_entry(std::span<const double> values, std::span<const double> tolerances,
                                              ResidualKind kind, double norm_factor, double weight,
                                              std::optional<double> count_norm, NormMode mode,
                                              std::span<const double> band, bool integral, bool polled) const;
    void insert_entry(std::uint64_t uid, OpticalKey key, TargetEntry entry);

    // Both run after the checks above have passed. A spectral target of
    // many points answers the caller's interrupt poll (kInterrupted, the
    // store unchanged).
    core::Status add_spectral_target(const SpectralTarget& t);
    core::Status add_angular_target(const AngularTarget& t);

    // The metadata held shared for the life of the view.
    class ReadView {
    public:
        ReadView(std::shared_lock<std::shared_mutex> lock, const TargetWeaver& store)
            : lock_(std::move(lock)), store_(&store) {}
        bool empty() const noexcept { return store_->metadata_.empty(); }
        const TargetMetadata* frame(std::uint64_t uid) const;
        const TargetEntry* entry(std::uint64_t uid, const OpticalKey& key) const;

    private:
        std::shared_lock<std::shared_mutex> lock_;
        const TargetWeaver* store_;
    };
    ReadView read() const { return ReadView(std::shared_lock(metadata_lock_), *this); }

    // Every (frame, key) with an entry, frames in creation order.
    core::vec<ExportedEntry> export_entries() const;

private:
    std::shared_ptr<OpticalWeaver> weaver_;
    mutable std::shared_mutex metadata_lock_;
    std::unordered_map<std::uint64_t, TargetMetadata, std::hash<std::uint64_t>, std::equal_to<>,
                       core::mi_allocator<std::pair<const std::uint64_t, TargetMetadata>>>
        metadata_;
    double tolerance_floor_;
};

}  // namespace orvenna::spectralweave::targetweaver
