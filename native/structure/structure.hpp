// A coating described as data: layers from the ambient side to the substrate
// side, and the per-material groups that scale, shift and randomise them.
//
// Group records are shared: one record may stand under several keys and in
// several structures, and a change through any holder is seen by all. The
// structure holds no material provider; operations that need one take it.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/ref_cell.hpp"
#include "core/result.hpp"
#include "structure/expansion.hpp"
#include "structure/group.hpp"
#include "structure/layer.hpp"
#include "structure/material_provider.hpp"
#include "structure/validation.hpp"

namespace orvenna::structure::structure {

using group::SharedGroup;
using GroupMap = std::unordered_map<std::string, SharedGroup, providers::NameHash, std::equal_to<>>;

inline constexpr std::string_view LABEL = "Orvenna_Structure";

struct Structure;
// A structure core shared by every holder (Python objects, architect blocks).
using SharedStructure = std::shared_ptr<core::RefCell<Structure>>;

// The copies of group records made for detached structures, by original record.
using RecordCopies = std::unordered_map<const core::RefCell<group::Group>*, SharedGroup>;

struct Structure {
    std::vector<layer::Layer> layers;
    GroupMap groups;

    // Property, provider and group checks, then (with a provider that has a
    // grid and holds every material) a nominal expansion as a sanity check.
    // `nominal`, when given, receives the rows of that expansion when it ran
    // and succeeded (they are what a nominal expansion of the structure gives).
    // `cut`, when given with it, receives the rows the interrupt poll stopped
    // the expansion or the checks of its rows among (see expansion::expand).
    validation::Issues validate(const providers::MaterialProvider* provider,
                                std::optional<expansion::SolverArrays>* nominal = nullptr,
                                expansion::SolverArrays* cut = nullptr) const;
    // The warning texts, or "Orvenna_Structure invalid:\n" and the blocking
    // messages, one per line.
    static core::Result<std::vector<std::string>> gate(const validation::Issues& issues);

    // Folds group thickness factors and summands into the layers; the number
    // of layers changed.
    core::Result<std::size_t> bake_films();
    // Folds group n and k factors into new tabulated materials stored in
    // `target`; old name -> new name.
    core::Result<std::map<std::string, std::string>> bake_materials(providers::GridView grid,
                                                                    const providers::DictProvider& source,
                                                                    providers::DictProvider& target);

    // Plain copies of the group records, for work done away from the shared ones.
    expansion::GroupTable snapshot_groups() const;
    std::size_t replace_material(std::string_view old_name, std::string_view new_name);
    // Ascending indices of the layers whose thickness is optimised.
    std::vector<std::size_t> optimization_entries() const;
    // Sets the optimisation mask of the named group (a shared record, hence
    // const); false when the structure has no such group.
    bool set_optimization_mask(std::string_view group, const std::array<std::int32_t, 7>& mask) const;
    // Copies of the layers, none inverted.
    //
    // This, material_names() and detached() run over every layer and answer
    // the caller's interrupt poll: once it says stop they return cut short,
    // and the caller, which installed the poll, discards the result.
    std::vector<expansion::LogicalEntry> entries() const;
    // The names a provider snapshot must hold for the expansion: the material
    // of every layer, in layer order (repeats kept), then each gradient
    // material that no layer names, once, in order of first mention.
    std::vector<std::string> material_names() const;
    // The solver rows the structure expands to with `provider` on `grid`
    // (counted, the rows never made); without a provider, or when the
    // expansion fails, the count of the sub-layer rule: one row per layer (a
    // drifting layer's profile count) and one per interface after the first
    // layer.
    std::size_t total_sub_layers(const providers::MaterialProvider* provider, providers::GridView grid) const;

    // A copy over group records of its own, for work done away from the
    // thread that owns the shared ones. Records shared under several keys, or
    // met before through `copies`, stay shared among the copies, so the copy
    // validates and expands as the original does.
    Structure detached(RecordCopies& copies) const;
    Structure detached() const;

    core::json::Value to_state() const;
    static core::Result<Structure> from_state(const core::json::Value& state);
};

// The warning texts, or "{label} invalid:\n" and the blocking messages, one
// per line (the gate of structures and architects).
core::Result<std::vector<std::string>> gate_issues(const validation::Issues& issues, std::string_view label);

// The successor of a material name for a baked copy: SiO2 -> SiO2_table ->
// SiO2_table2 -> SiO2_table3.
std::string next_table_name(std::string_view name);

}  // namespace orvenna::structure::structure
