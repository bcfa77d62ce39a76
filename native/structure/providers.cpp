/*
 * Looks up a material by name and returns its n + ik, either by evaluating a material model or by
 * copying a stored array. Both providers hold the same kind of entry map and refuse a request
 * whose grid differs from their own. DictProvider may lack a grid, and then evaluates a model on
 * whatever grid the caller passes. SpecProvider is bound to one grid and keeps its results in a
 * memo, so each change to its entries or grid must also drop the memo entries it makes stale.
 * Failures come back as Result messages, and replaced entries are handed back to the caller
 * instead of being destroyed here.
 */
#include "structure/providers.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/format.hpp"
#include "structure/messages.hpp"

namespace orvenna::structure::providers {

using core::fail;
using core::Result;
using core::Status;
using core::fmt::format;

bool grids_equal(GridView a, GridView b) {
    if (a.size() != b.size()) return false;
    // The bits are compared because `==` would make a grid holding a NaN differ from itself and
    // would take -0.0 for 0.0.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    return true;
}

namespace {

std::vector<std::string> keys_of(const EntryMap& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& [name, entry] : entries) out.push_back(name);
    return out;
}

}  // namespace

// ---- DictProvider ----

Result<NkArray> DictProvider::nk(std::string_view name, GridView grid) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return fail(format(msg::DICT_UNKNOWN, label_, name));
    const Entry& entry = it->second;
    if (grid_) {
        // Tested before the entry is used, so a model is not evaluated for a grid that will be
        // refused.
        if (!grids_equal(GridView(*grid_), grid)) return fail(format(msg::DICT_GRID, name, grid_->size(), grid.size()));
        if (const auto* spec = entry.spec()) return spec->evaluate(GridView(*grid_));
        const NkArray& values = *entry.array();
        // Neither the constructor nor insert tests array lengths, so a wrong one first shows here
        // or in check_lengths.
        if (values.size() != grid.size()) return fail(format(msg::DICT_LENGTH, name, values.size(), grid_->size()));
        return values;
    }
    if (const auto* spec = entry.spec()) return spec->evaluate(grid);
    // Without a grid there is nothing to compare with: the array goes out at its own length,
    // whatever the size of `grid`.
    return *entry.array();
}

std::optional<GridView> DictProvider::grid() const {
    if (!grid_) return std::nullopt;
    return GridView(*grid_);
}

std::vector<std::string> DictProvider::names() const { return keys_of(entries_); }

std::vector<std::pair<std::string, Entry>> DictProvider::entries_snapshot() const {
    return {entries_.begin(), entries_.end()};
}

namespace {

// Puts `entry` under `name`; the entry it replaced, if any.
std::optional<Entry> replace_entry(EntryMap& entries, std::string name, Entry entry) {
    // try_emplace leaves its arguments unmoved when the key exists, so `entry` is still whole for
    // the swap below. With emplace it might already be gone.
    const auto [it, added] = entries.try_emplace(std::move(name), std::move(entry));
    if (added) return std::nullopt;
    std::swap(it->second, entry);
    return entry;
}

}  // namespace

EntryMap DictProvider::refresh(EntryMap entries, std::optional<Grid> grid) {
    // After the swap the parameter holds the old map, which is what gets returned. The old grid is
    // simply overwritten.
    std::swap(entries_, entries);
    grid_ = std::move(grid);
    return entries;
}

std::optional<Entry> DictProvider::insert(std::string name, Entry entry) {
    return replace_entry(entries_, std::move(name), std::move(entry));
}

Status check_lengths(const DictProvider& snapshot) {
    const auto grid = snapshot.grid();
    if (!grid) return {};
    for (const auto& [name, entry] : snapshot.entries())
        if (const auto* values = entry.array(); values && values->size() != grid->size())
            return fail(format(msg::DICT_LENGTH, name, values->size(), grid->size()));
    return {};
}

Result<Grid> solve_grid(const DictProvider& snapshot) {
    // The view points into the snapshot, so its points are copied into a Grid that can outlive it.
    if (const auto grid = snapshot.grid()) return Grid(grid->ptr, grid->ptr + grid->size());
    if (snapshot.entries().empty()) return fail(msg::EMPTY_PROVIDER);
    std::size_t longest = 0;
    for (const auto& [name, entry] : snapshot.entries()) {
        // A model needs real wavelengths and the sample indices made below are none, so a single
        // model entry rules out this fallback.
        if (entry.spec()) return fail(msg::SPECS_WITHOUT_GRID);
        longest = std::max(longest, entry.array()->size());
    }
    Grid out(longest);
    // Arrays of 3 and 5 points give the grid 0, 1, 2, 3, 4.
    for (std::size_t i = 0; i < longest; ++i) out[i] = static_cast<double>(i);
    return out;
}

// ---- SpecProvider ----

Result<SpecProvider> SpecProvider::create(EntryMap entries, Grid grid) {
    // Only stored arrays can be tested here. A faulty model goes unnoticed until the first nk call
    // for it.
    for (const auto& [name, entry] : entries)
        if (const auto* values = entry.array(); values && values->size() != grid.size())
            return fail(format(msg::SPEC_LENGTH, name, values->size(), grid.size()));
    return SpecProvider(std::move(entries), std::move(grid));
}

Result<NkArray> SpecProvider::nk(std::string_view name, GridView grid) const {
    // Must come before the memo lookup: memo entries are stored by name alone and hold only for
    // grid_.
    if (!grids_equal(GridView(grid_), grid)) return fail(format(msg::SPEC_GRID, grid.size(), grid_.size()));
    if (const auto hit = memo_.find(name); hit != memo_.end()) return hit->second;
    const auto it = entries_.find(name);
    if (it == entries_.end()) return fail(format(msg::SPEC_UNKNOWN, name));
    NkArray values;
    if (const auto* spec = it->second.spec()) {
        auto r = spec->evaluate(GridView(grid_));
        if (!r) return fail(std::move(r.error()));
        values = std::move(*r);
    } else {
        const NkArray& stored = *it->second.array();
        // create has tested the lengths, but insert and set_wavelength can bring in a mismatch
        // afterwards.
        if (stored.size() != grid.size()) return fail(format(msg::SPEC_LENGTH, name, stored.size(), grid.size()));
        values = stored;
    }
    // Reached on success only, so a failed evaluation is tried again on the next call.
    memo_.insert_or_assign(std::string(name), values);
    return values;
}

std::vector<std::string> SpecProvider::names() const { return keys_of(entries_); }

void forget(NkMemo& memo, std::optional<std::string_view> name) {
    if (!name) {
        memo.clear();
        return;
    }
    if (const auto hit = memo.find(*name); hit != memo.end()) memo.erase(hit);
}

std::optional<Entry> SpecProvider::insert(std::string name, Entry entry) {
    // Has to run before `name` is moved from in the next line.
    forget(memo_, name);
    return replace_entry(entries_, std::move(name), std::move(entry));
}

void SpecProvider::invalidate(std::optional<std::string_view> name) const { forget(memo_, name); }

EntryMap SpecProvider::take_entries() {
    memo_.clear();
    return std::exchange(entries_, {});
}

void SpecProvider::set_wavelength(Grid grid) {
    // An identical grid keeps the memo, so setting the same wavelengths again costs no new
    // evaluation.
    if (grids_equal(GridView(grid_), GridView(grid))) return;
    grid_ = std::move(grid);
    memo_.clear();
}

}  // namespace orvenna::structure::providers
