// The merit definition: curve keys (an angle and a simulated curve),
// target frames bound to keys, and colour demands bound to keys; evaluated
// against simulated curves key group by key group. The merit is the sum of
// squared residuals, with a fixed penalty for each group whose curve the
// simulation lacks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "synthesis/merit/color_merit.hpp"
#include "synthesis/merit/curve_id.hpp"
#include "spectralweave/opticalweaver.hpp"
#include "spectralweave/residual.hpp"

namespace orvenna::synthesis::merit {

using spectralweave::opticalweaver::Buffer;
using spectralweave::opticalweaver::make_buffer;
using ComplexBuffer = std::shared_ptr<const core::vec<core::cplx>>;

// Residual kinds and normalisation modes are the weaving store's: a target
// compiled from it keeps its codes.
using spectralweave::NormMode;
using spectralweave::parse_kind;
using spectralweave::ResidualKind;
// The mode a transform text names ("linear", "log", "phase", "complex").
inline std::optional<NormMode> parse_transform(std::string_view text) { return spectralweave::parse_mode(text); }

struct MeritTarget {
    Buffer wl;          // nm
    Buffer targets;     // already normalised: compared with norm_factor * transformed simulation
    Buffer tolerances;
    Buffer band;        // empty: no band
    double norm_factor = 1.0;
    double weight = 1.0;
    std::optional<double> count_norm;
    std::optional<double> differential_passes;
    std::uint32_t key_idx = 0;
    bool phase = false;
    bool integral = false;
    NormMode transform = NormMode::linear;
    ResidualKind kind = ResidualKind::exact;
    // The target store chose `transform` from the values (a target-set
    // "normalization_mode" of "auto").
    bool transform_from_values = false;

    std::size_t size() const { return wl ? wl->size() : 0; }
};

struct Key {
    double angle;  // degrees
    CurveId curve;
};

// Simulated curves on one grid, rows angle-major: the value for angle a and
// wavelength w at a * n_wavs + w. Absent rows are null.
struct SimCurves {
    Buffer angles;       // degrees
    Buffer wavelengths;  // nm, ascending
    double total_d = 0.0;
    double n_front = 1.0;
    double n_back = 1.0;
    std::array<Buffer, 9> front;  // by code; the absorptance slots stay empty
    std::array<Buffer, 6> back;   // RBs .. TBu by code - 9
    std::array<ComplexBuffer, 4> front_complex;  // Rs, Rp, Ts, Tp
    std::array<ComplexBuffer, 4> back_complex;   // RBs, RBp, TBs, TBp

    SimCurves(Buffer angles, Buffer wavelengths, double total_d = 0.0, double n_front = 1.0, double n_back = 1.0);
    std::size_t n_angles() const { return angles->size(); }
    std::size_t n_wavs() const { return wavelengths->size(); }
    std::size_t n_points() const { return n_angles() * n_wavs(); }

    // The stored intensity row of a curve; null for absorptance and absent rows.
    const Buffer& row(CurveId c) const;
    Buffer& row(CurveId c);
    // The complex row of a phase-capable curve; null otherwise.
    const ComplexBuffer& complex_row(CurveId c) const;
    ComplexBuffer& complex_row(CurveId c);
};

struct Sensitivities;

class MeritSpec {
public:
    core::vec<Key> keys;
    core::vec<MeritTarget> targets;
    core::vec<ColorDemand> color_demands;

    std::uint32_t add_key(double angle, CurveId curve) {
        keys.push_back({angle, curve});
        return static_cast<std::uint32_t>(keys.size() - 1);
    }
    // Appends the target when it is consistent and every wavelength and value
    // finite, every tolerance >= 0 and no band value NaN; otherwise leaves the
    // targets as they were.
    core::Status add_target(MeritTarget t);

    // Appends the residuals of key group `group`; a missing curve ends the
    // group and is returned (residuals appended before it stay).
    std::optional<CurveId> residuals_into(const SimCurves& sim, std::size_t group, core::vec<double>& out) const;
    std::optional<CurveId> residuals(const SimCurves& sim, core::vec<double>& out) const;
    double merit(const SimCurves& sim, double missing_penalty) const;
    std::size_t n_residuals() const;
    // The sensitivity terms of every residual, rows in residual order; a
    // missing curve is returned as by `residuals`.
    std::optional<CurveId> sensitivities(const SimCurves& sim, Sensitivities& out) const;

private:
    // Positions of the targets and colour demands of each key group, in
    // insertion order: group g's are [start[g], start[g + 1]).
    struct GroupIndex {
        core::vec<std::uint32_t> target_start, target_ids, demand_start, demand_ids;
    };
    GroupIndex group_index() const;
    std::optional<CurveId> group_residuals(const SimCurves& sim, std::size_t group,
                                           std::span<const std::uint32_t> target_ids,
                                           std::span<const std::uint32_t> demand_ids, core::vec<double>& out) const;
};

// One sensitivity term of the analytic Jacobian: d residual / d curve value
// at a grid point.
struct SensitivityTerm {
    std::uint64_t residual;
    std::uint64_t point;
    double coefficient;
    CurveId curve;
};

// The analytic sensitivities of a merit's residual vector: `rows`
// residuals, their terms grouped by row in row order. Colour and phase rows
// have no analytic form: they count as rows without terms and clear
// `expressible`.
struct Sensitivities {
    core::vec<SensitivityTerm> terms;
    std::size_t rows = 0;
    bool expressible = true;
};

// A grid point, optionally with a fraction h toward the next point.
struct GridPosition {
    std::size_t point;
    std::optional<double> fraction;
};

// Appends the terms of one residual with derivative x through up to two
// (curve, coefficient) pairs (absorptance enters as R and T).
void push_terms(core::vec<SensitivityTerm>& terms, std::span<const std::pair<CurveId, double>> curves,
                std::size_t count, std::uint64_t residual, GridPosition position, double x);

}  // namespace orvenna::synthesis::merit
