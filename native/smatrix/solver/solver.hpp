// A validated multilayer stack fixed on a grid of wavelengths and angles.
//
// Row 0 is the ambient, row n_layers-1 the substrate. Indices are stored
// wavelength-major (element k*n_layers + j is layer j at wavelength k) together
// with their reciprocals, so the point solve never divides by an index; indices
// given once per layer are stored as that one row, shared by every wavelength.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc.hpp"
#include "core/result.hpp"

namespace orvenna::smatrix::solver {

using core::cplx;
using core::vec;

// The observables of one solve, each n_angles x n_wavs values, angle-major,
// in the order of the result dictionary.
struct Solution {
    struct DispersionEntry {
        std::string channel;  // "R_s", "R_p", "T_s" or "T_p"
        vec<double> gd, gdd, tod, fod;
    };
    std::vector<std::pair<std::string, vec<double>>> real;
    std::vector<std::pair<std::string, vec<cplx>>> complex;
    std::vector<DispersionEntry> dispersion;
    std::size_t n_angles = 0;
    std::size_t n_wavs = 0;
};

// How incoherent layers split the stack: the front block's amplitudes with
// intensity cascades, the s/p cross terms cascaded as a coherency matrix, or
// every layer coherent whatever its flag.
enum class CoherenceMode : std::int32_t { front_block = 0, coherency_matrix = 1, fully_coherent = 2 };

class Solver {
public:
    // Arrays as callers hold them: `indices` has n_layers values (one per layer)
    // or n_layers*n_wavs values, layer-major. Angles in degrees unless
    // `angles_in_radians`. Absent per-layer arrays default to zeros.
    static core::Result<Solver> from_raw(std::span<const double> wavelengths, std::span<const double> angles,
                                         bool angles_in_radians, std::span<const cplx> indices,
                                         std::size_t n_layers,
                                         std::optional<std::span<const double>> thicknesses,
                                         std::optional<std::span<const std::int32_t>> incoherent_flags,
                                         std::optional<std::span<const std::int32_t>> roughness_types,
                                         std::optional<std::span<const double>> roughness_values,
                                         std::int32_t coherence_mode);

    // The flat form: sines used unchanged, `index_cache` holds wavelength-major
    // (re, im) pairs.
    static core::Result<Solver> from_wav_major_flat(std::span<const double> wavelengths,
                                                    std::span<const double> sin_theta,
                                                    std::span<const double> index_cache, std::size_t n_layers,
                                                    std::span<const double> thicknesses,
                                                    std::span<const std::int32_t> incoherent_flags,
                                                    std::span<const std::int32_t> roughness_types,
                                                    std::span<const double> roughness_values,
                                                    std::int32_t coherence_mode);

    // Checks shared by both constructors, on sizes and the mode only.
    static core::Status validate(std::size_t n_wavs, std::size_t n_angles, std::size_t n_layers,
                                 std::size_t n_indices, std::size_t n_thicknesses, std::size_t n_incoherent_flags,
                                 std::size_t n_roughness_types, std::size_t n_roughness_values,
                                 std::int32_t coherence_mode);

    Solver(Solver&&) noexcept = default;
    Solver& operator=(Solver&&) noexcept = default;
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    std::size_t n_wavs() const { return wavelengths_.size(); }
    std::size_t n_angles() const { return sin_theta_.size(); }
    std::size_t n_layers() const { return n_layers_; }
    CoherenceMode coherence_mode() const { return coherence_mode_; }

    std::span<const double> wavelengths() const { return wavelengths_; }
    std::span<const double> sin_theta() const { return sin_theta_; }
    // cos(theta_0) of each angle when built from angles; NaN when only the
    // sines were given.
    std::span<const double> cos_theta() const { return cos_theta_; }
    std::span<const double> thicknesses() const { return thicknesses_; }
    std::span<const std::int32_t> incoherent_flags() const { return incoherent_flags_; }
    std::span<const std::int32_t> roughness_types() const { return roughness_types_; }
    std::span<const double> roughness_values() const { return roughness_values_; }

    // The n_layers indices of wavelength k, and their reciprocals.
    std::span<const cplx> index_row(std::size_t k) const { return {indices_.data() + k * row_stride_, n_layers_}; }
    std::span<const cplx> inv_index_row(std::size_t k) const {
        return {inv_indices_.data() + k * row_stride_, n_layers_};
    }

    // Every requested observable (request bitmask: one bit per observable) at
    // every point of the grid, on the worker pool. Only the Solver is read.
    core::Result<Solution> solve(std::uint64_t requested) const;

    // (re, im) pairs of every wavelength's index row, wavelength-major (2 *
    // n_wavs * n_layers values); built once on first use, safely under
    // concurrent first calls.
    std::span<const double> flat_cache() const;

private:
    Solver() = default;
    static Solver assemble(std::span<const double> wavelengths, vec<double> sin_theta, vec<double> cos_theta,
                           vec<cplx> indices, vec<cplx> inv_indices, std::size_t n_layers,
                           std::span<const double> thicknesses, std::span<const std::int32_t> incoherent_flags,
                           std::span<const std::int32_t> roughness_types, std::span<const double> roughness_values,
                           std::int32_t coherence_mode);

    vec<double> wavelengths_;
    vec<double> sin_theta_;
    vec<double> cos_theta_;
    vec<cplx> indices_;      // n_layers values, or n_wavs * n_layers
    vec<cplx> inv_indices_;  // their reciprocals
    vec<double> thicknesses_;
    vec<std::int32_t> incoherent_flags_;
    vec<std::int32_t> roughness_types_;
    vec<double> roughness_values_;
    // Built on first use; held by pointer so that the Solver stays movable.
    struct FlatCache {
        std::once_flag once;
        vec<double> values;
    };
    std::unique_ptr<FlatCache> flat_cache_ = std::make_unique<FlatCache>();
    std::size_t n_layers_ = 0;
    std::size_t row_stride_ = 0;  // 0 when one row serves every wavelength
    CoherenceMode coherence_mode_ = CoherenceMode::front_block;
};

}  // namespace orvenna::smatrix::solver
