// Stack assembly from evaluated arrays: films given with their own n + ik on
// the grid become design layers, are checked, and expand into a design stack;
// needle seeds become the contrast map (host material -> seed row).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "synthesis/design/design_stack.hpp"
#include "structure/gradient.hpp"

namespace orvenna::synthesis::design {

// One film as evaluated.
struct ArrayFilm {
    std::string name;  // keys the n + ik table; unique among the films
    NkRow nk;
    double d_nm = 0.0;
    bool coherent = true;
    double roughness = 0.0;
    std::int32_t rough_type = 0;
    bool inhomogen = false;
    double inh_delta = 0.0;
    bool interface = false;
    double interface_thickness = 0.0;
    bool optimize = true;
    bool needle = true;
    struct Gradient {
        std::string material_a;  // must be the film's own name
        std::string material_b;
        NkRow nk_b;
        std::optional<std::uint32_t> sublayers;
        structure::gradient::GradientMode mode;
        materials::MixRule ema;
    };
    std::optional<Gradient> gradient;
};

// One needle seed: films of material `host` receive rows of `material`.
struct ArraySeed {
    std::string host;
    std::string material;
    NkRow nk;
};

using ContrastSeeds = ContrastMap;

// The refusal of a row of n + ik holding a NaN or an infinite part, naming
// the row (`label`), the array (`field`, "nk" or "nk_b") and its first such
// point; nothing for a finite row.
core::Status nk_not_finite(std::span<const cplx> nk, const std::string& label, const char* field);

// Whether every n and k of the row is finite.
bool nk_finite(std::span<const cplx> nk);

// A copy of a row of n + ik and whether every n and k of it is finite, made
// in one pass.
struct CopiedNk {
    NkRow row;
    bool finite = false;
};
CopiedNk copy_nk(std::span<const cplx> nk);

// Refuses a row of n + ik holding a NaN or an infinite part, as
// nk_not_finite; the row's name, `label()`, is formed only for a refusal.
template <class Label>
core::Status check_nk_finite(std::span<const cplx> nk, Label&& label, const char* field) {
    if (nk_finite(nk)) return {};
    return nk_not_finite(nk, label(), field);
}

// Seeds in order (a later seed of the same host replaces the earlier one).
core::Result<ContrastSeeds> contrast_map(std::span<const ArraySeed> seeds, std::size_t n_wavs);

// Refuses a non-empty seed list none of whose hosts names a film; returns one
// warning per seed whose host no film can ever carry: neither a film's name
// nor the material of a seed whose host can.
core::Result<std::vector<std::string>> check_seed_hosts(std::span<const ArraySeed> seeds,
                                                        std::span<const ArrayFilm> films);

// One warning per span of the start stack thicker than the ceiling
// `clamp_max_nm`, which the refinements and clamping cut it to.
std::vector<std::string> ceiling_warnings(const DesignStack& stack, double clamp_max_nm);

core::Result<Designed> assemble_stack(const std::string& ambient_name, NkRow ambient_nk,
                                      const std::string& substrate_name, NkRow substrate_nk,
                                      std::span<const ArrayFilm> films,
                                      const GroupTable& groups,
                                      std::span<const double> wavelengths);

}  // namespace orvenna::synthesis::design
