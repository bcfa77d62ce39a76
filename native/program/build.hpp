// From configuration records to structure-model objects: a group row becomes
// a Group, a material definition a MaterialSpec, and a layer row's settings
// (or a map of film flags) are written onto a Layer. None of these runs the
// records' own validators; each checks only what it needs to build.
#pragma once

#include "program/records.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "structure/group.hpp"
#include "structure/layer.hpp"
#include "structure/specs.hpp"

namespace orvenna::program {

Result<structure::group::Group> build_group(const GroupRow& row);

// "TableMaterial" is the "Table" model; its tables become the "n_data" and
// "k_data" parameters.
Result<structure::specs::MaterialSpec> spec_from_def(const MaterialDef& def);
// The same, taking the definition's parameters over rather than copying them.
Result<structure::specs::MaterialSpec> spec_from_def(MaterialDef&& def);

// Writes every setting of the row but its material, thickness and layer type
// (the caller's). On failure the layer is partly written and must be dropped.
Status apply_row(structure::layer::Layer& layer, const LayerRow& row);

// Applies {flag name: value} in ascending key order; on failure the earlier
// flags stay applied and the layer must be dropped.
Status apply_flag_map(structure::layer::Layer& layer, const json::Value& flags);

}  // namespace orvenna::program
