// The material providers that hold their materials: a plain map and a
// memoising map bound to one grid, each entry a material model or stored
// n + ik values (material_provider.hpp has the interface they answer through).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/alloc.hpp"
#include "core/json.hpp"
#include "core/reclaim.hpp"
#include "core/result.hpp"
#include "materials/common.hpp"
#include "structure/material_provider.hpp"
#include "structure/specs.hpp"

namespace orvenna::structure::providers {

// One material: a material model evaluated on demand, or stored n + ik values.
struct Entry {
    std::variant<specs::MaterialSpec, NkArray> value;

    const specs::MaterialSpec* spec() const { return std::get_if<specs::MaterialSpec>(&value); }
    const NkArray* array() const { return std::get_if<NkArray>(&value); }
};

using EntryMap = std::unordered_map<std::string, Entry, NameHash, std::equal_to<>>;

// A plain map with an optional exact grid; no memo, so a material model is
// evaluated again on every call.
class DictProvider final : public MaterialProvider {
public:
    DictProvider() = default;
    DictProvider(EntryMap entries, std::optional<Grid> grid) : grid_(std::move(grid)), entries_(std::move(entries)) {}

    core::Result<NkArray> nk(std::string_view name, GridView grid) const override;
    bool contains(std::string_view name) const override { return entries_.contains(name); }
    std::optional<GridView> grid() const override;
    std::vector<std::string> names() const override;

    const EntryMap& entries() const { return entries_; }
    std::vector<std::pair<std::string, Entry>> entries_snapshot() const;
    // Both return what they replaced, for the caller to free when it suits
    // (a model of many oscillator rows takes a while to free).
    EntryMap refresh(EntryMap entries, std::optional<Grid> grid);
    std::optional<Entry> insert(std::string name, Entry entry);
    void set_grid(Grid grid) { grid_ = std::move(grid); }
    // The name a missing material is reported under: a snapshot carries the
    // name of the provider it was taken from, so an error names what the
    // caller gave.
    void set_label(std::string label) { label_ = std::move(label); }

private:
    std::optional<Grid> grid_;
    EntryMap entries_;
    std::string label_ = "DictProvider";
};

// Every stored array of a snapshot has the snapshot's grid length (when it
// has a grid).
core::Status check_lengths(const DictProvider& snapshot);
// The grid a snapshot is solved on: its own, or the sample indices 0, 1, ...
// of its longest array when it has none (spec entries then cannot be
// evaluated).
core::Result<Grid> solve_grid(const DictProvider& snapshot);

// A map bound to one mandatory grid that keeps what it produced: each
// material is evaluated at most once per grid. Used from one thread at a time
// (`nk` fills the memo).
class SpecProvider final : public MaterialProvider {
public:
    static core::Result<SpecProvider> create(EntryMap entries, Grid grid);

    core::Result<NkArray> nk(std::string_view name, GridView grid) const override;
    bool contains(std::string_view name) const override { return entries_.contains(name); }
    std::optional<GridView> grid() const override { return GridView(grid_); }
    std::vector<std::string> names() const override;

    const EntryMap& entries() const { return entries_; }
    // Adds or replaces an entry (its length is not tested) and forgets its
    // memo; returns the entry replaced, if any.
    std::optional<Entry> insert(std::string name, Entry entry);
    // Forgets one name, or everything when none is given (the memo only).
    void invalidate(std::optional<std::string_view> name = std::nullopt) const;
    // A different grid (length or any bit) replaces the grid and empties the memo.
    void set_wavelength(Grid grid);
    // Takes every entry out (the memo is emptied), for the caller to free
    // when it suits.
    EntryMap take_entries();

private:
    SpecProvider(EntryMap entries, Grid grid) : grid_(std::move(grid)), entries_(std::move(entries)) {}

    Grid grid_;
    EntryMap entries_;
    mutable NkMemo memo_;
};

// Entries handed to core::reclaim: the models' parameters are torn down from
// the leaves; a few small entries are freed on the spot.
inline void reclaim_dispose(EntryMap& entries) noexcept {
    for (auto& [name, entry] : entries)
        if (auto* spec = std::get_if<specs::MaterialSpec>(&entry.value)) core::json::dismantle(spec->params);
}
inline bool reclaim_on_the_spot(const EntryMap& entries) noexcept {
    if (entries.size() > 16) return false;
    for (const auto& [name, entry] : entries) {
        if (const auto* spec = entry.spec()) {
            if (!core::json::nodes_at_most(spec->params, core::kReclaimOnTheSpot)) return false;
        } else if (entry.array()->size() > 16 * core::kReclaimOnTheSpot) {
            return false;
        }
    }
    return true;
}

}  // namespace orvenna::structure::providers
