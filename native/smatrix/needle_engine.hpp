// The needle gradient: needle functions of a whole stack on a grid of angles,
// wavelengths and needle depths, for the quantities of an NREQ mask.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/alloc.hpp"
#include "core/result.hpp"

namespace orvenna::smatrix::needle_engine {

// NREQ mask bits.
enum : std::uint64_t {
    NREQ_P = 1,
    NREQ_P_MB = 2,
    NREQ_DPHI = 4,
    NREQ_DGD = 8,
    NREQ_DGDD = 16,
    NREQ_DTOD = 32,
    NREQ_DFOD = 64,
    NREQ_P_T = 128,
    NREQ_P_A = 256,
    NREQ_P_PHI = 512,
    NREQ_P_MB_T = 1024,
    NREQ_P_MB_A = 2048,
    NREQ_P_TB = 4096,
    NREQ_P_RB = 8192,
    NREQ_P_AB = 16384,
    NREQ_P_MB_TB = 32768,
    NREQ_P_MB_RB = 65536,
    NREQ_P_MB_AB = 131072,
};

// The highest dispersion order requested (NREQ_DPHI 0 .. NREQ_DFOD 4).
std::optional<unsigned> max_disp_order(std::uint64_t requested);

// Values of one (angle, wavelength) point: per quantity ("P" .. "Pmb_AB",
// then the dispersion base "dphi") and polarisation (s, p), one value per
// depth for the coherent and dispersion quantities and one per host record
// for the multiblock ones.
struct PointOut {
    std::array<std::array<std::optional<core::vec<double>>, 2>, 14> values;
};

}  // namespace orvenna::smatrix::needle_engine

namespace orvenna::smatrix::solver {

// Named arrays, each point-major: value p * cols + j belongs to point p
// (angle-major) and depth j.
struct NeedleSolution {
    core::vec<std::pair<std::string, core::vec<double>>> entries;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

// The sixteen optional per-point lists, in this order: targets_r, weights_r,
// targets_t, weights_t, targets_a, weights_a, targets_phi, weights_phi,
// targets_tb, weights_tb, targets_rb, weights_rb, targets_ab, weights_ab,
// grads_r, grads_t. Each absent, one value, or one value per point.
using NeedlePointLists = std::array<std::optional<std::span<const double>>, 16>;

// `n_stack_cache` holds the index of row l at wavelength w as (re, im) at
// 2 (w n_layers + l). Depths in nm: the coherent quantities measure them from
// the front face of row start_idx + 1, the multiblock ones from row 1.
// A depth whose host row `host_mask` excludes is NaN in every multiblock entry.
core::Result<NeedleSolution> needle_gradient(
    std::span<const double> wavelengths, std::span<const double> sin_theta, std::size_t n_layers,
    std::span<const double> n_stack_cache, double gain_shift_phi, std::span<const double> thicknesses,
    std::span<const std::int32_t> rough_types, std::span<const double> rough_vals,
    std::span<const core::cplx> needle_n_per_wav, std::span<const double> z_grid, std::uint64_t requested,
    std::optional<std::span<const std::int32_t>> incoherent_flags, const NeedlePointLists& lists,
    std::size_t start_idx, std::optional<std::size_t> end_idx, std::size_t channel, bool calc_s, bool calc_p,
    std::optional<std::span<const bool>> host_mask);

}  // namespace orvenna::smatrix::solver
