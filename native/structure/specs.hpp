// Material models: a dispersion model named by text with its
// parameters as a JSON object, evaluated on a wavelength grid.
//
// This is the bridge in front of the dispersion models: it knows the model
// names, which parameters each reads (with defaults and aliases), how the
// effective-medium and roughness models nest other material models, and the
// wording of every parameter error. Nothing is checked when a material model is
// built or read; every test happens when it is evaluated.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "core/alloc.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "materials/common.hpp"

namespace orvenna::structure::specs {

using core::cplx;
using Grid = materials::View<double>;

// The model names, in the order the unknown-model message lists them.
inline constexpr std::array<std::string_view, 23> MODEL_NAMES = {
    "Konstant",          "Table",
    "Cauchy",            "CauchyUrbach",
    "Sellmeier",         "SellmeierUrbach",
    "Lorentz",           "Drude",
    "DrudeLorentz",      "CodyLorentz",
    "ForouhiBloomerSingle", "ForouhiBloomerMulti",
    "ForouhiBloomerMetal",  "ForouhiBloomerMetal2021",
    "TaucLorentz",       "UBF",
    "Bruggeman",         "MaxwellGarnett",
    "Looyenga",          "Lichtenecker",
    "MoriTanaka",        "PowerLaw",
    "Roughness"};

bool is_model_name(std::string_view name);

// Composites nest material models inside their parameters; each level costs
// native stack, so the nesting is bounded.
inline constexpr int MAX_NESTING = 64;

struct MaterialSpec {
    std::string model;
    core::json::Value params = core::json::Value::object();

    // n + ik at every wavelength, or the first problem found.
    core::Result<core::vec<cplx>> evaluate(Grid wavelengths) const;

    // The work of evaluate on grid_size wavelengths, in values formed: the
    // rows of its oscillator table (one for a model without) at every
    // wavelength, and at every energy of a Kramers-Kronig model's own grid;
    // Bruggeman's Newton budget at every wavelength; nested models added.
    // What decides whether a call that evaluates it answers Ctrl-C: its cost
    // grows with the rows, which the wavelengths alone do not show.
    double evaluation_work(std::size_t grid_size) const;

    // The map form {"model": ..., "params": {...}} (other keys ignored) or the
    // sequence form [model, params].
    static core::Result<MaterialSpec> deserialize(const core::json::Value& v);

    bool operator==(const MaterialSpec&) const = default;

private:
    core::Result<core::vec<cplx>> evaluate_at(Grid wavelengths, int depth) const;
    double work_at(std::size_t grid_size, int depth) const;
};

// Parameter readers; their messages name the model by the material's own
// model text.
// The numbers under `keys`, in key order; a non-numeric value ends the reading
// at once, missing keys are reported together.
core::Result<core::vec<double>> req_float(std::string_view model, const core::json::Value& params,
                                            std::initializer_list<std::string_view> keys);
core::Result<double> req_one(std::string_view model, const core::json::Value& params, std::string_view key);
// The number under `key`, or `fallback` when it is missing or not a number.
double opt_float(const core::json::Value& params, std::string_view key, double fallback);
// The number under `key`, else under `alias`, else 0.
double opt_alias(const core::json::Value& params, std::string_view key, std::string_view alias);
// The numbers of an array whose every element is a number.
std::optional<core::vec<double>> as_num_vec(const core::json::Value& v);

}  // namespace orvenna::structure::specs
