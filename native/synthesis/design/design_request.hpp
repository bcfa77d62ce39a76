// Design requests: one JSON text describing the starting design of a needle
// synthesis (a structure of layer and group rows, a material library, the
// contrast materials of the needle seeds and flag overrides for the films),
// and its assembly on a wavelength grid into a design stack with the contrast
// map of seed rows.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "synthesis/design/assembly.hpp"
#include "synthesis/design/design_stack.hpp"

namespace orvenna::synthesis::design {

// The records' own module (not the synthesis settings, `synthesis::config`).
namespace cfg = orvenna::program;

// Read from JSON text as an object of these keys (the first two required) or
// as an array of two to seven values in this order.
struct DesignRequest {
    cfg::StructureCfg structure;
    std::vector<cfg::MaterialDef> library;
    std::map<std::string, std::string, std::less<>> contrast;      // host code -> contrast code
    core::json::Value film_flags = core::json::Value::object();   // flag name -> value, every film
    std::map<std::string, core::json::Value, std::less<>> per_film_flags;  // film code -> flag object
    std::string ambient_name = "air";
    std::string substrate_name = "sub";

    static constexpr std::array<std::string_view, 7> FIELDS = {
        "structure", "library", "contrast", "film_flags", "per_film_flags", "ambient_name", "substrate_name"};

    // Any reading failure, trailing text included, is
    // "design_from_config: invalid request: {reader's message}".
    static core::Result<DesignRequest> deserialize(std::string_view text);
};

struct DesignBuild {
    Designed designed;  // the stack and the warnings of its expansion
    ContrastSeeds contrast;   // host code -> seed row
};

// Evaluates the library on the grid, sorts the layer rows into ambient,
// films and substrate, builds the films (row, request-wide flags, the film's
// own flags, in that order), the seed rows and the groups, and expands the
// films into a design stack.
core::Result<DesignBuild> build_design(const DesignRequest& request, std::span<const double> wavelengths);

}  // namespace orvenna::synthesis::design
