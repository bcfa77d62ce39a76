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

namespace orvenna::smatrix::needle {

// NREQ mask bits.
enum Nreq : std::uint64_t {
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

// The NREQ constants by their Python names, in the order the module lists them.
inline constexpr std::pair<const char*, std::uint64_t> kNreqNames[] = {
    {"NREQ_P", NREQ_P},           {"NREQ_P_MB", NREQ_P_MB},       {"NREQ_P_T", NREQ_P_T},
    {"NREQ_P_A", NREQ_P_A},       {"NREQ_P_PHI", NREQ_P_PHI},     {"NREQ_P_MB_T", NREQ_P_MB_T},
    {"NREQ_P_MB_A", NREQ_P_MB_A}, {"NREQ_P_TB", NREQ_P_TB},       {"NREQ_P_RB", NREQ_P_RB},
    {"NREQ_P_AB", NREQ_P_AB},     {"NREQ_P_MB_TB", NREQ_P_MB_TB}, {"NREQ_P_MB_RB", NREQ_P_MB_RB},
    {"NREQ_P_MB_AB", NREQ_P_MB_AB}, {"NREQ_DPHI", NREQ_DPHI},     {"NREQ_DGD", NREQ_DGD},
    {"NREQ_DGDD", NREQ_DGDD},     {"NREQ_DTOD", NREQ_DTOD},       {"NREQ_DFOD", NREQ_DFOD}};

// The highest dispersion order requested (NREQ_DPHI 0 .. NREQ_DFOD 4).
std::optional<unsigned> max_disp_order(std::uint64_t requested);

// The optional per-point lists of the gradient: each absent, one value, or
// one value per (angle, wavelength) point, angle-major. A target and a weight
// per quantity family (absent: target 0, weight 1) and the colour deposits of
// the R and T channels.
struct TargetLists {
    using List = std::optional<std::span<const double>>;
    List targets_r, weights_r, targets_t, weights_t, targets_a, weights_a, targets_phi, weights_phi, targets_tb,
        weights_tb, targets_rb, weights_rb, targets_ab, weights_ab, grads_r, grads_t;
};

// The lists by their argument names, in signature order.
inline constexpr std::pair<const char*, TargetLists::List TargetLists::*> kTargetListFields[] = {
    {"targets_r", &TargetLists::targets_r},     {"weights_r", &TargetLists::weights_r},
    {"targets_t", &TargetLists::targets_t},     {"weights_t", &TargetLists::weights_t},
    {"targets_a", &TargetLists::targets_a},     {"weights_a", &TargetLists::weights_a},
    {"targets_phi", &TargetLists::targets_phi}, {"weights_phi", &TargetLists::weights_phi},
    {"targets_tb", &TargetLists::targets_tb},   {"weights_tb", &TargetLists::weights_tb},
    {"targets_rb", &TargetLists::targets_rb},   {"weights_rb", &TargetLists::weights_rb},
    {"targets_ab", &TargetLists::targets_ab},   {"weights_ab", &TargetLists::weights_ab},
    {"grads_r", &TargetLists::grads_r},         {"grads_t", &TargetLists::grads_t}};

// The stack on its grid. `n_stack_cache` holds the index of row l at
// wavelength w as (re, im) at 2 (w n_layers + l). `cos_theta` holds the
// cosine of every angle when the caller knows the angles (empty otherwise).
struct NeedleStack {
    std::span<const double> wavelengths;
    std::span<const double> sin_theta;
    std::span<const double> cos_theta;
    std::size_t n_layers = 0;
    std::span<const double> n_stack_cache;
    std::span<const double> thicknesses;
    std::span<const std::int32_t> rough_types;
    std::span<const double> rough_vals;
    std::optional<std::span<const std::int32_t>> incoherent_flags;
};

// What to compute. Depths in nm: the coherent quantities measure them from
// the front face of row start_idx + 1, the multiblock ones from row 1. A depth
// whose host row `host_mask` excludes is NaN in every multiblock entry.
// `channel` is the element (0 r, 1 tb, 2 tf, 3 rb) of the phase quantities.
struct NeedleRequest {
    std::span<const core::cplx> needle_n_per_wav;
    std::span<const double> z_grid;
    std::uint64_t requested = 0;
    TargetLists lists;
    std::size_t start_idx = 0;
    std::optional<std::size_t> end_idx;
    std::size_t channel = 0;
    bool calc_s = true, calc_p = true;
    std::optional<std::span<const bool>> host_mask;
    double gain_shift_phi = 0.0;
};

// Named arrays, each point-major: value p * cols + j belongs to point p
// (angle-major) and depth j.
struct NeedleSolution {
    core::vec<std::pair<std::string, core::vec<double>>> entries;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

core::Result<NeedleSolution> needle_gradient(const NeedleStack& stack, const NeedleRequest& request);

}  // namespace orvenna::smatrix::needle
