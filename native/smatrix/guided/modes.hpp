// Guided-mode tools at one wavelength: a scan of 1/|r|^2 over a box of the
// complex invariant s = x + iy, the strict local minima of such a scan, the
// Nelder-Mead refinement of one guess, and the field modulus |E(z)| through
// the films for one s. The whole stack, ambient to substrate, is one coherent
// block; incoherent flags and the coherence mode play no part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "smatrix/guided/nelder_mead.hpp"
#include "smatrix/optics/kernels.hpp"
#include "smatrix/solver/solver.hpp"

namespace orvenna::smatrix::guided {

using core::cplx;
using core::vec;
using optics::Pol;
using solver::Solver;

// A scan: values[iy * real_vals.size() + ix] is the value at
// (real_vals[ix], imag_vals[iy]).
struct Landscape {
    vec<double> real_vals;
    vec<double> imag_vals;
    vec<double> values;
};

// Per-layer record of the field profile.
struct LayerData {
    cplx n;
    cplx cos;
    double d;
};

// |E(z)| sampled through the films (ambient and substrate excluded), peaking
// at 1; one film_* entry per sampled film.
struct FieldProfile {
    vec<double> z;
    vec<double> field;
    vec<double> film_top;
    vec<double> film_bottom;
    vec<cplx> film_index;
};

// The largest scan accepted, in points per axis and in total, and the largest
// field profile, in samples over all films. Sized to what the result costs:
// a scan returned as an array (8 bytes a point) or only searched for minima
// goes up to 2^28 points (2 GiB); a scan or profile returned as Python lists
// (about 32 bytes a float, two floats a profile sample) up to 2^24 points or
// 2^23 samples, about half a GiB of Python objects.
inline constexpr std::uint64_t kMaxScanPoints = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kMaxListedScanPoints = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxProfileSamples = std::uint64_t{1} << 23;

// A wavelength column of a Solver: the grid's own wavelength and a copy of
// its index row.
struct IndexColumn {
    double wavelength;
    vec<cplx> index_row;
};

// wav_index wins when given; else the nearest grid wavelength (ties to the
// lower index); else the only column of a one-wavelength grid.
core::Result<IndexColumn> index_column(const Solver& solver, std::optional<double> wavelength,
                                       std::optional<std::uint64_t> wav_index);

// Scan of the Solver's stack at the chosen column.
core::Result<Landscape> landscape(const Solver& solver, double real_min, double real_max, double imag_min,
                                  double imag_max, std::uint64_t points_real, std::uint64_t points_imag,
                                  Pol pol, std::optional<double> wavelength,
                                  std::optional<std::uint64_t> wav_index, std::uint64_t max_points);

// Refinement of one guess on the Solver's stack at the chosen column.
core::Result<Refined> refine_mode(const Solver& solver, Pol pol, std::optional<double> wavelength,
                                  std::optional<std::uint64_t> wav_index, double x0, double y0, double step,
                                  double tol, std::uint64_t max_iter);

// Field profile of the Solver's stack at the chosen column.
core::Result<FieldProfile> field_profile(const Solver& solver, cplx s, Pol pol,
                                         std::optional<double> wavelength, std::optional<std::uint64_t> wav_index,
                                         std::uint64_t points_per_layer);

// Landscape over the box on the worker pool (one task per point, results in
// index order). An axis count of 1, a scan beyond max_points, an empty stack
// and per-layer arrays shorter than the stack are refused.
core::Result<Landscape> scan_box(std::span<const cplx> index_row, std::span<const double> thicknesses,
                                 std::span<const std::int32_t> roughness_types,
                                 std::span<const double> roughness_values, double lam, double real_min,
                                 double real_max, double imag_min, double imag_max, std::uint64_t points_real,
                                 std::uint64_t points_imag, Pol pol, std::uint64_t max_points);

// Strict local minima below median_factor x median of `values` (ny rows of nx
// entries), first and last rows included, first and last columns never, in
// row-major order. Axis lists shorter than the grid and NaN values are refused.
core::Result<vec<cplx>> find_minima(std::span<const double> values, std::size_t nx, std::size_t ny,
                                    std::span<const double> real_vals, std::span<const double> imag_vals,
                                    double median_factor);

// Nelder-Mead refinement of the guess (x0, y0) on the characteristic function;
// stopped by the caller's interrupt poll it fails with core::interrupt::kInterrupted.
core::Result<Refined> nelder_refine(std::span<const cplx> index_row, std::span<const double> thicknesses,
                                    std::span<const std::int32_t> roughness_types,
                                    std::span<const double> roughness_values, double lam, double x0, double y0,
                                    double step, double tol, std::uint64_t max_iter, Pol pol);

// |E(z)| through the films for unit incidence from the ambient at invariant s,
// points_per_layer + 1 samples per film. Fewer than 2 layers, per-layer arrays
// shorter than the stack and more than kMaxProfileSamples samples are refused;
// stopped by the caller's interrupt poll it fails with core::interrupt::kInterrupted.
core::Result<FieldProfile> field_prof(std::span<const cplx> index_row, std::span<const double> thicknesses,
                                      std::span<const std::int32_t> roughness_types,
                                      std::span<const double> roughness_values, double lam, cplx s,
                                      Pol pol, std::uint64_t points_per_layer);

}  // namespace orvenna::smatrix::guided
