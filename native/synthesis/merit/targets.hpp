// Target-set documents and their compilation into a merit definition.
//
// A target set carries spectral targets (a curve over wavelength at one
// angle), angular targets (a curve over angle at one wavelength), colour
// targets, and the sizing of the private target store compilation builds.
// The reader checks syntax, keys, JSON types, required keys and defaults
// only; every rule on the values belongs to compilation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/reclaim.hpp"
#include "core/result.hpp"
#include "synthesis/merit/color_merit.hpp"
#include "synthesis/merit/merit.hpp"

namespace orvenna::synthesis::merit {

std::string d_kind();
std::string d_norm();
std::string d_color_kind();
std::string d_color_transform();

// A band: none, one value for every point, or one value per point.
struct Band {
    std::variant<std::monostate, double, std::vector<double>> value;
    bool present() const { return value.index() != 0; }
};

// A colour reference: a triple, a pair, a scalar, or any other JSON value
// (held to be refused, quoted, by colour compilation).
struct ReferenceJson {
    std::variant<std::array<double, 3>, std::array<double, 2>, double, core::json::Value> value;
};

struct CmfTable {
    std::vector<double> wavelengths;
    std::vector<std::array<double, 3>> xyz;
};
struct IllumTable {
    std::vector<double> wavelengths;
    std::vector<double> values;
};
// A built-in table's name, or an inline table.
struct CmfJson {
    std::variant<std::string, CmfTable> value;
};
struct IllumJson {
    std::variant<std::string, IllumTable> value;
};

struct SpectralTarget {
    std::vector<double> wavelengths;
    std::vector<double> values;
    std::vector<double> tolerances;
    double angle = 0.0;
    std::string polarization;
    std::string spectral;
    std::string kind = d_kind();
    std::string normalization_mode = d_norm();
    Band band;
    bool phase = false;
    double weight = 1.0;
    bool normalize_count = false;
    bool integral = false;
};

struct AngularTarget {
    double wavelength = 0.0;
    std::vector<double> angles;
    std::vector<double> values;
    std::vector<double> tolerances;
    std::string polarization;
    std::string spectral;
    std::string kind = d_kind();
    std::string normalization_mode = d_norm();
    Band band;
    bool phase = false;
    double weight = 1.0;
    bool normalize_count = false;
    bool integral = false;
};

struct ColorTargetJson {
    std::string curve;
    double angle = 0.0;
    IllumJson illuminant;
    CmfJson observer;
    std::string quantity;
    ReferenceJson reference;
    std::string distance;
    std::optional<std::pair<double, double>> wavelength_range;
    double weight = 1.0;
    std::optional<double> yi_cx;
    std::optional<double> yi_cz;
    std::string kind = d_color_kind();
    std::string transform = d_color_transform();
    bool integral = false;
    std::optional<double> count_norm;
    bool phase = false;
    Band band;
};

struct TargetSet {
    std::vector<SpectralTarget> spectral;
    std::vector<AngularTarget> angular;
    std::vector<ColorTargetJson> color;
    std::uint64_t cache_size = 128;
    double tolerance_floor = 1e-12;

    // Reads a JSON text; the message of the first problem ends with its line and column.
    static core::Result<TargetSet> deserialize(std::string_view text);
};

// "{label}: weight must be finite and >= 0 (got {})." (-0.0 passes).
core::Status check_weight(double weight, std::string_view label = "ColorTarget");

// The band of an n-point target: empty for none, n values otherwise.
core::Result<std::vector<double>> resolve_band(const Band& band, std::size_t n, std::string_view label);

// Checks a colour target and builds its demand (key index not yet set).
core::Result<ColorDemand> check_color_demand(const ColorTargetJson& target);

// The shape, weight, flag, kind and band checks a target set gets before it
// is used (validate_targets); colour targets through check_color_demand.
core::Status check_target_set(const TargetSet& set);

// What a compilation builds on its way (the target store, its entries, the
// spec so far): left in `leftovers` when given, for the caller to free after
// its answer (a cut compilation of a hundred thousand targets took some ten
// milliseconds to free them); without it all is freed before the call
// returns. A spec returned is moved out of it.
struct CompileLeftovers {
    struct Work;
    std::unique_ptr<Work> work;

    CompileLeftovers();
    CompileLeftovers(CompileLeftovers&&) noexcept;
    CompileLeftovers& operator=(CompileLeftovers&&) noexcept;
    ~CompileLeftovers();
};

core::Result<MeritSpec> compile_merit_spec(const TargetSet& set, CompileLeftovers* leftovers = nullptr);

// A set of few targets, and what compiling one leaves, are freed on the spot
// when handed to core::reclaim: a target is a handful of blocks, however many
// points it has.
inline bool reclaim_on_the_spot(const TargetSet& set) noexcept {
    return set.spectral.size() + set.angular.size() + set.color.size() <= core::kReclaimOnTheSpot;
}
bool reclaim_on_the_spot(const CompileLeftovers& leftovers) noexcept;

}  // namespace orvenna::synthesis::merit
