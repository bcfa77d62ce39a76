/*
 * Keeps a chain of blocks, each pointing at a possibly shared structure with a repeat count and an
 * orientation, and treats it as one long list of logical layers. map_global turns a global index
 * into a block and a stored layer, and the edits by index go through it, so a change shows in
 * every repetition and in every block using that structure. The chain's length is cached per
 * structure and brought up to date from the write counter of the structure cells. Validation and
 * baking visit each structure once, told apart by address. A saved chain refers to its structures
 * by position, so sharing survives loading.
 */
#include "structure/architect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/alloc.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "structure/messages.hpp"
#include "structure/providers.hpp"
#include "structure/version.hpp"

namespace orvenna::structure::architect {

namespace {

using core::fail;
using core::Result;
using core::Status;
using core::fmt::format;
using core::json::Value;
using enums::BlockKind;
using enums::LayerType;
using validation::Issues;

// Clamps at the 64-bit maximum instead of wrapping, so a huge chain cannot come out as a small
// length. The test subtracts b from the maximum because a + b could wrap before it is compared.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Clamps like sat_add. The bound is found by division, so a == 0 has to skip the test; the product
// is then 0 whatever b is.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

std::size_t layer_count(const Block& b) { return b.structure->read()->layers.size(); }

// A total equal to MAX_LOGICAL_LAYERS passes, only a larger one fails. Methods that grow the chain
// call this before they change anything, so a refusal leaves the blocks as they were.
Status check_length(std::uint64_t total) {
    if (total > MAX_LOGICAL_LAYERS) return fail(format(msg::ARCH_TOO_LONG, total, MAX_LOGICAL_LAYERS));
    return {};
}

// Checks the layer types against the block's kind and appends blocking issues to out, each
// carrying the block's index and label. An empty block gets just the one issue, since the later
// checks use front() and back().
void block_issues(const Block& b, std::size_t index, Issues& out) {
    const auto s = b.structure->read();
    const auto& layers = s->layers;
    auto issue = [&](const char* text) { out.push_back(validation::blocking(format(text, index, b.label))); };
    if (layers.empty()) {
        issue(msg::ARCH_BLOCK_EMPTY);
        return;
    }
    auto is_half_space = [](const layer::Layer& l) {
        return l.layer_type == LayerType::ambient || l.layer_type == LayerType::substrate;
    };
    if (b.kind == BlockKind::films) {
        if (std::any_of(layers.begin(), layers.end(), [](const auto& l) { return l.layer_type != LayerType::film; }))
            issue(msg::ARCH_BLOCK_FILMS);
        return;
    }
    // Blocks of the other kinds may do without ambient and substrate layers altogether. Once one
    // is present the block must be closed at both ends: [ambient, film, substrate] passes, while
    // [film, substrate] is reported for its opening.
    if (std::none_of(layers.begin(), layers.end(), is_half_space)) return;
    if (layers.front().layer_type != LayerType::ambient) issue(msg::ARCH_BLOCK_OPEN);
    if (layers.back().layer_type != LayerType::substrate) issue(msg::ARCH_BLOCK_CLOSE);
    // With one layer, begin + 1 would lie past end - 1, so the size is tested first. With two
    // there is nothing between the ends.
    if (layers.size() > 2 && std::any_of(layers.begin() + 1, layers.end() - 1, is_half_space))
        issue(msg::ARCH_BLOCK_MARKERS);
}

// Appends issues to a list, each unless an equal one is already there, in
// the order given. A short list is searched; from kSearched issues on they
// are found through a hash of their texts, so that a chain of many
// structures with many issues is not searched through per issue.
class DistinctIssues {
public:
    explicit DistinctIssues(Issues& out) : out_(out) {}

    // An empty index_ means that the list is still searched directly. The first add that finds
    // kSearched or more issues builds the index from the whole list, and from then on it is never
    // empty, so the search is not used again.
    void add(validation::ValidationIssue issue) {
        if (index_.empty() && out_.size() < kSearched) {
            if (std::find(out_.begin(), out_.end(), issue) == out_.end()) out_.push_back(std::move(issue));
            return;
        }
        if (index_.empty())
            for (std::size_t i = 0; i < out_.size(); ++i) index_.emplace(hash(out_[i]), i);
        // Issues with different contents can share a message, and different messages can share a
        // hash. The hash therefore only narrows the candidates, and full equality decides whether
        // the issue is dropped.
        const std::size_t h = hash(issue);
        const auto [first, last] = index_.equal_range(h);
        for (auto it = first; it != last; ++it)
            if (out_[it->second] == issue) return;
        // The position is recorded before the push, while size() is still the index the new issue
        // will get.
        index_.emplace(h, out_.size());
        out_.push_back(std::move(issue));
    }

private:
    static constexpr std::size_t kSearched = 32;
    static std::size_t hash(const validation::ValidationIssue& issue) {
        return std::hash<std::string>{}(issue.message);
    }
    // Positions in the list by the hash of the issue there (hashed once).
    struct Identity {
        std::size_t operator()(std::size_t h) const noexcept { return h; }
    };

    // The caller's own list. Once the index is built the list must grow through add alone, or the
    // index would miss entries.
    Issues& out_;
    std::unordered_multimap<std::size_t, std::size_t, Identity> index_;
};

}  // namespace

// Appends a block after refusing a zero repeat count or a chain that would grow too long. Both
// checks come before the first change, so a failed call adds nothing. The structure is shared and
// not copied: pushing the same pointer twice gives two blocks that change together.
Status Architect::push_shared(SharedStructure structure, bool inverted, std::uint64_t repeat_count, std::string label,
                              BlockKind kind) {
    if (repeat_count == 0) return fail(msg::ARCH_REPEAT);
    const std::uint64_t added = sat_mul(structure->read()->layers.size(), repeat_count);
    // The chain's length as kept by the sum, read again only where structures
    // were written, so appending n blocks does not cost n^2.
    const std::uint64_t total = sat_add(global_layer_count(), added);
    ORVENNA_JSON_TRY(check_length(total));
    blocks_.push_back(Block{std::move(label), std::move(structure), repeat_count, kind, inverted});
    count_use(blocks_.back());
    return {};
}

// Adds a block to its structure's entry in uses_, which holds one entry per structure with the
// repeats of all its blocks summed. For 5 layers, a block repeated 2 times adds 10 to length_; a
// second block repeated 3 times takes that 10 out and puts 25 in.
void Architect::count_use(const Block& b) {
    // The new entry's position is uses_.size() before the push, so the push_back below must follow
    // whenever the key is fresh.
    auto [it, fresh] = use_index_.try_emplace(b.structure.get(), uses_.size());
    if (fresh) {
        uses_.push_back(Use{b.structure.get(), b.repeat_count, b.structure->read()->layers.size()});
        length_.add(sat_mul(uses_.back().layers, uses_.back().repeats));
        return;
    }
    Use& u = uses_[it->second];
    // The old share has to leave the sum before repeats changes, as it is computed from the same
    // fields that put it there. A clamped product is taken out as the same clamped value.
    length_.sub(sat_mul(u.layers, u.repeats));
    u.repeats = sat_add(u.repeats, b.repeat_count);
    length_.add(sat_mul(u.layers, u.repeats));
}

// Brings one structure's cached layer count up to date. The share is taken out with the old count
// and added back with the new one, so the two steps cannot trade places with the read between
// them.
void Architect::reread(Use& u) const {
    length_.sub(sat_mul(u.layers, u.repeats));
    u.layers = u.structure->read()->layers.size();
    length_.add(sat_mul(u.layers, u.repeats));
}

// Copies the chain so that it shares no structure with this one. Blocks that shared a structure
// here share its copy there, because the map from old address to new structure spans the whole
// loop. One records object is likewise handed to every structure's detached call.
Architect Architect::detached() const {
    Architect out;
    out.blocks_.reserve(blocks_.size());
    structure::RecordCopies records;
    std::unordered_map<const void*, SharedStructure> structures;
    for (const auto& b : blocks_) {
        auto [it, fresh] = structures.try_emplace(b.structure.get());
        if (fresh)
            it->second = std::make_shared<core::RefCell<structure::Structure>>(b.structure->read()->detached(records));
        out.blocks_.push_back(Block{b.label, it->second, b.repeat_count, b.kind, b.inverted});
        out.count_use(out.blocks_.back());
    }
    return out;
}

// Lists the structures in the order of their first block, compared by address and not by content.
// to_state numbers its references by this order.
std::vector<SharedStructure> Architect::unique_structures() const {
    std::vector<SharedStructure> out;
    std::unordered_set<const void*> seen;
    for (const auto& b : blocks_)
        if (seen.insert(b.structure.get()).second) out.push_back(b.structure);
    return out;
}

// Returns distinct names in order of first appearance, with all layer materials ahead of the
// gradient ones. A layer A with a gradient from X to Y, followed by a layer B, gives A, B, X, Y.
std::vector<std::string> Architect::material_names() const {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    const auto structures = unique_structures();
    // A structure of a million layers takes a while: the caller's poll is
    // asked every few thousand layers, and once it says stop the names are
    // returned cut short (the caller discards them).
    core::interrupt::PollCounter poll;
    for (const auto& s : structures)
        for (const auto& l : s->read()->layers) {
            if (poll.requested()) return names;
            if (seen.insert(l.material_name).second) names.push_back(l.material_name);
        }
    for (const auto& s : structures)
        for (const auto& l : s->read()->layers)
            if (l.gradient)
                for (const std::string* m : {&l.gradient->material_a, &l.gradient->material_b})
                    if (seen.insert(*m).second) names.push_back(*m);
    return names;
}

// Copies the group records of all structures into one table by name. Two structures may each hold
// a record under the same name as long as the records compare equal; the first differing pair
// fails the whole merge.
Result<expansion::GroupTable> Architect::merged_groups() const {
    expansion::GroupTable out;
    for (const auto& s : unique_structures()) {
        const auto st = s->read();
        for (const auto& [name, record] : st->groups) {
            const group::Group g = *record->read();
            auto [it, inserted] = out.try_emplace(name, g);
            if (!inserted && !(it->second == g)) return fail(format(msg::ARCH_GROUP_CONFLICT, name));
        }
    }
    return out;
}

// Returns the chain's length without walking the blocks. If nothing was written since read_at_,
// the cached sum stands; otherwise just the written structures that belong to this chain are read
// again. The members it updates are a cache, which is why a const method may change them.
std::uint64_t Architect::global_layer_count() const {
    using Cell = core::RefCell<structure::Structure>;
    const std::uint64_t writes = Cell::writes();
    if (read_at_ && *read_at_ != writes) {
        const bool known = Cell::each_written(*read_at_, writes, [&](const Cell* cell) {
            if (auto it = use_index_.find(cell); it != use_index_.end()) reread(uses_[it->second]);
        });
        // When the cells cannot name all the writes in between, the cache is dropped and the next
        // step counts every structure afresh. That restart from an empty Sum also discards any
        // partial rereads.
        if (!known) read_at_.reset();
    }
    if (!read_at_) {
        length_ = Sum{};
        for (Use& u : uses_) {
            u.layers = u.structure->read()->layers.size();
            length_.add(sat_mul(u.layers, u.repeats));
        }
    }
    read_at_ = writes;
    // Saturating sums and products of non-negative counts give min(exact, max)
    // whatever their grouping, so the sum per structure gives the per-block sum.
    return length_.high != 0 ? std::numeric_limits<std::uint64_t>::max() : length_.low;
}

// Lays the chain out in global order, so entry i is the layer that map_global(i) finds. An
// inverted block is walked backwards with its entries flagged: [A, B, C] repeated twice gives C,
// B, A, C, B, A.
Result<std::vector<expansion::LogicalEntry>> Architect::iter_entries() const {
    const std::uint64_t total = global_layer_count();
    // Checked before the reserve, so that a huge repeat count fails with a message and not with an
    // attempt to allocate the entries.
    ORVENNA_JSON_TRY(check_length(total));
    std::vector<expansion::LogicalEntry> out;
    out.reserve(static_cast<std::size_t>(total));
    // A million entries take a while to copy: the caller's poll is asked
    // every few thousand entries.
    core::interrupt::PollCounter poll;
    for (const auto& b : blocks_) {
        const auto s = b.structure->read();
        const auto& layers = s->layers;
        // The test for empty layers keeps a block without layers from spinning through its
        // repetitions for nothing.
        for (std::uint64_t r = 0; r < b.repeat_count && !layers.empty(); ++r) {
            if (poll.requested(layers.size())) return fail(core::interrupt::kInterrupted);
            if (b.inverted)
                for (auto it = layers.rbegin(); it != layers.rend(); ++it) out.push_back({*it, true});
            else
                for (const auto& l : layers) out.push_back({l, false});
        }
    }
    return out;
}

// Finds the block whose span covers g, then the stored layer within one repetition. With 3 layers
// repeated twice from start 4, g = 7 gives offset (7 - 4) % 3 = 0, which is layer 0, or layer 2 if
// the block is inverted. Blocks without layers cover no index.
Result<Position> Architect::map_global(std::uint64_t g) const {
    std::uint64_t start = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        const std::uint64_t n = layer_count(blocks_[b]);
        const std::uint64_t span = sat_mul(n, blocks_[b].repeat_count);
        // Comparing g - start with the span avoids forming start + span, which could overflow. The
        // earlier g >= start keeps the subtraction from wrapping.
        if (n > 0 && g >= start && g - start < span) {
            const std::uint64_t offset = (g - start) % n;
            const std::uint64_t i = blocks_[b].inverted ? n - 1 - offset : offset;
            return Position{b, static_cast<std::size_t>(i)};
        }
        start = sat_add(start, span);
    }
    return fail(format(msg::ARCH_OUT_OF_BOUNDS, g, global_layer_count()));
}

// Gathers issues instead of stopping at the first: group conflicts, then the chain's ends, then
// each block, then each structure's own checks. The first and the last block must both be of kind
// stack.
Issues Architect::validate(const providers::MaterialProvider* provider) const {
    // A million blocks' or issues' checks take a while: the caller's poll is
    // asked every few thousand of them, and once it says stop the issues are
    // returned cut short (the caller discards them).
    core::interrupt::PollCounter poll;
    Issues out;
    if (auto merged = merged_groups(); !merged) out.push_back(validation::blocking(merged.error()));
    if (blocks_.empty()) {
        out.push_back(validation::blocking(msg::ARCH_CHAIN_EMPTY));
    } else {
        if (blocks_.front().kind != BlockKind::stack) out.push_back(validation::blocking(msg::ARCH_CHAIN_START));
        if (blocks_.back().kind != BlockKind::stack) out.push_back(validation::blocking(msg::ARCH_CHAIN_END));
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (poll.requested()) return out;
            block_issues(blocks_[i], i, out);
        }
    }
    // Made after the chain and block issues are in the list, so that a structure's issue is also
    // compared with those.
    DistinctIssues distinct(out);
    for (const auto& s : unique_structures())
        for (auto& issue : s->read()->validate(provider)) {
            if (poll.requested()) return out;
            distinct.add(std::move(issue));
        }
    return out;
}

// Works in two phases. First each structure is baked as a copy into staged, where any failure
// returns early; then the results are written to the real structures and target. The returned map
// goes from old to new names, and a later structure's entry replaces an earlier one for the same
// old name.
Result<std::map<std::string, std::string>> Architect::bake_materials(providers::GridView grid,
                                                                     const providers::DictProvider& source,
                                                                     providers::DictProvider& target) {
    const auto structures = unique_structures();
    // Bake detached copies: each holds the layers and private copies of the
    // group records as they stand now, so a record shared by two structures
    // is seen unbaked by both, and a failure leaves everything as it was.
    providers::DictProvider staged = target;
    std::vector<structure::Structure> baked;
    std::vector<std::map<std::string, std::string>> renames;
    std::map<std::string, std::string> result;
    for (const auto& s : structures) {
        structure::Structure copy;
        {
            const auto st = s->read();
            copy.layers = st->layers;
            for (const auto& [name, record] : st->groups)
                copy.groups.emplace(name, std::make_shared<core::RefCell<group::Group>>(*record->read()));
        }
        // All structures bake into the same staged provider, so each one sees what the earlier
        // ones added to it.
        auto renamed = copy.bake_materials(grid, source, staged);
        if (!renamed) return fail(std::move(renamed.error()));
        for (const auto& [old_name, new_name] : *renamed) result.insert_or_assign(old_name, new_name);
        renames.push_back(std::move(*renamed));
        baked.push_back(std::move(copy));
    }
    // Commit: layers from the baked copies, the shared records moved to their
    // new keys and each reset once.
    std::unordered_set<const void*> reset;
    // structures, baked and renames run in parallel, so index i means the same structure in all
    // three.
    for (std::size_t i = 0; i < structures.size(); ++i) {
        auto st = structures[i]->write();
        st->layers = std::move(baked[i].layers);
        for (const auto& [old_name, new_name] : renames[i]) {
            // Extracting the entry takes the shared record out from under its old key without
            // copying it, so other holders of that record keep pointing at the same object. A
            // renamed name that is no group key here is skipped.
            auto node = st->groups.extract(old_name);
            if (node.empty()) continue;
            group::SharedGroup record = std::move(node.mapped());
            // A record held by several structures is moved to its new key in each of them, but its
            // factors and name are written just the first time.
            if (reset.insert(record.get()).second) {
                auto g = record->write();
                g->n_factor = 1.0;
                g->k_factor = 1.0;
                g->group_name = new_name;
            }
            st->groups.insert_or_assign(new_name, std::move(record));
        }
    }
    target = std::move(staged);
    return result;
}

// Puts the layer ahead of the one at g in the structure's stored order. An index equal to the
// chain's length is refused by map_global, so this cannot append after the last layer.
Status Architect::insert_at_global(std::uint64_t g, layer::Layer layer) {
    auto at = map_global(g);
    if (!at) return fail(std::move(at.error()));
    const auto& b = blocks_[at->block];
    ORVENNA_JSON_TRY(check_length(sat_add(global_layer_count(), b.repeat_count)));
    auto st = b.structure->write();
    st->layers.insert(st->layers.begin() + static_cast<std::ptrdiff_t>(at->layer), std::move(layer));
    return {};
}

// Erases the stored layer, so it vanishes from all repetitions: in a block repeated 4 times, one
// call shortens the chain by at least 4.
Status Architect::remove_at_global(std::uint64_t g) {
    auto at = map_global(g);
    if (!at) return fail(std::move(at.error()));
    auto st = blocks_[at->block].structure->write();
    st->layers.erase(st->layers.begin() + static_cast<std::ptrdiff_t>(at->layer));
    return {};
}

Status Architect::duplicate_at_global(std::uint64_t g) {
    auto at = map_global(g);
    if (!at) return fail(std::move(at.error()));
    // The layer is copied by value, so the read access ends with this statement and is not held
    // while insert_at_global takes write access.
    layer::Layer copy = blocks_[at->block].structure->read()->layers[at->layer];
    return insert_at_global(g, std::move(copy));
}

// Replaces the layer by two neighbours that share its thickness: 100 with a ratio of 0.3 becomes
// 30 followed by 70 in stored order.
Status Architect::split_at_global(std::uint64_t g, double ratio) {
    auto at = map_global(g);
    if (!at) return fail(std::move(at.error()));
    const auto& b = blocks_[at->block];
    ORVENNA_JSON_TRY(check_length(sat_add(global_layer_count(), b.repeat_count)));
    auto st = b.structure->write();
    layer::Layer& first = st->layers[at->layer];
    const double t = first.thickness;
    // The copy is made while first still has its full contents. first is a reference into the
    // vector and must not be used after the insert, which may move the layers.
    layer::Layer second = first;
    first.thickness = t * ratio;
    second.thickness = t * (1.0 - ratio);
    st->layers.insert(st->layers.begin() + static_cast<std::ptrdiff_t>(at->layer) + 1, std::move(second));
    return {};
}

// Drops films thinner than min_thickness and keeps the order of the rest; a film of exactly that
// thickness stays, as do layers of other types. The result counts stored layers, once per
// structure, and is not multiplied by repeats.
std::size_t Architect::prune_thin_layers(double min_thickness) {
    std::size_t removed = 0;
    for (const auto& s : unique_structures()) {
        auto st = s->write();
        const auto keep = [&](const layer::Layer& l) {
            return l.layer_type != LayerType::film || l.thickness >= min_thickness;
        };
        const auto end = std::stable_partition(st->layers.begin(), st->layers.end(), keep);
        removed += static_cast<std::size_t>(st->layers.end() - end);
        st->layers.erase(end, st->layers.end());
    }
    return removed;
}

// Gives one block a structure of its own, so that later changes to its layers no longer reach the
// other blocks that used the old one.
Status Architect::clone_block_structure(std::size_t block) {
    if (block >= blocks_.size()) return fail(msg::ARCH_BLOCK_RANGE);
    structure::Structure copy = *blocks_[block].structure->read();
    blocks_[block].structure = std::make_shared<core::RefCell<structure::Structure>>(std::move(copy));
    // The old structure's share loses this block's count: counted again from
    // the blocks (a saturated sum cannot be taken back).
    uses_.clear();
    use_index_.clear();
    length_ = Sum{};
    for (const auto& b : blocks_) count_use(b);
    // Forces the next global_layer_count to read all structures again.
    read_at_.reset();
    return {};
}

// Goes from an expanded row back to its stored layer. Each span covers rows start up to but not
// including end and names a logical entry; as entries are in global order, that number can go
// straight to map_global.
Result<Position> Architect::map_solver_index(const providers::MaterialProvider& provider, providers::GridView grid,
                                            std::uint64_t row) const {
    auto groups = merged_groups();
    if (!groups) return fail(format(msg::ARCH_INVALID, groups.error()));
    auto entries = iter_entries();
    if (!entries) return fail(std::move(entries.error()));
    auto rows = expansion::expand(*entries, provider, grid, *groups, expansion::ErrorOptions{});
    if (!rows) return fail(std::move(rows.error()));
    for (const auto& span : rows->spans)
        if (row >= span.start && row < span.end) return map_global(span.logical);
    return fail(format(msg::ARCH_SOLVER_RANGE, row));
}

// Adds up a work estimate and returns as soon as it reaches the threshold, so the estimate itself
// stays short for big chains. The sum is a double, so large repeat counts cannot wrap it.
bool Architect::expansion_runs_long(std::size_t grid_size) const {
    constexpr double kLong = expansion::kLongExpansionWork;
    double work = static_cast<double>(blocks_.size());
    if (work >= kLong) return true;
    for (const auto& b : blocks_) {
        const auto s = b.structure->read();
        const double repeats = static_cast<double>(b.repeat_count);
        work += static_cast<double>(s->groups.size());
        for (const auto& l : s->layers) {
            work += (expansion::expansion_work(l, grid_size) + 1.0) * repeats;
            if (work >= kLong) return true;
        }
        if (work >= kLong) return true;
    }
    return false;
}

Result<std::vector<std::string>> Architect::gate(const Issues& issues) {
    return structure::gate_issues(issues, LABEL);
}

// Counts the exact rows when there is a provider and no blocking issue. If any step on that path
// fails, it falls through to the estimate, so the caller gets a number and no error.
std::uint64_t Architect::total_sub_layers(const providers::MaterialProvider* provider,
                                          providers::GridView grid) const {
    if (provider && !blocks_.empty()) {
        const auto issues = validate(provider);
        const bool blocked = std::any_of(issues.begin(), issues.end(), [](const auto& i) { return i.blocking(); });
        if (!blocked) {
            auto groups = merged_groups();
            // The default result is just a placeholder for failed groups; the condition below
            // tests groups first, so it is never counted.
            auto entries = groups ? iter_entries() : Result<std::vector<expansion::LogicalEntry>>();
            // Rows are counted, never made: an architect of millions of rows
            // counts in the memory of one entry's rows.
            if (groups && entries)
                if (auto rows = expansion::count_nominal_rows(*entries, *provider, grid, *groups)) return *rows;
        }
    }
    // Estimate per block: every repetition lays down the same rows, and only
    // the very first logical entry takes no interface row.
    std::uint64_t total = 0;
    bool first_interface = false;
    bool first = true;
    for (const auto& b : blocks_) {
        const auto s = b.structure->read();
        const auto& layers = s->layers;
        if (layers.empty()) continue;
        std::uint64_t per_repeat = 0;
        for (const auto& l : layers) {
            // The count wraps to 0 past the 32-bit range; such a layer is estimated as one row.
            const std::uint32_t n = l.sub_layer_count();
            per_repeat = sat_add(per_repeat, sat_add(n == 0 ? 1 : n, l.interface ? 1 : 0));
        }
        if (first) {
            // The first entry of an inverted block is its last stored layer. Empty blocks were
            // skipped above, so this is the first block that has layers.
            first_interface = (b.inverted ? layers.back() : layers.front()).interface;
            first = false;
        }
        total = sat_add(total, sat_mul(per_repeat, b.repeat_count));
    }
    // Layers with 3 and 2 sub-layers, both with an interface, make 7 rows per repetition; repeated
    // 4 times that is 28, less 1 for the very first entry. A clamped total is left at the maximum.
    return first_interface && total != std::numeric_limits<std::uint64_t>::max() ? total - 1 : total;
}

// Stops at the first structure that accepts the mask. The method can be const because the chain's
// own members stay untouched.
bool Architect::set_optimization_mask(std::string_view group, const std::array<std::int32_t, 7>& mask) const {
    for (const auto& s : unique_structures())
        if (s->read()->set_optimization_mask(group, mask)) return true;
    return false;
}

// Returns pairs of block and stored layer index. A structure used by several blocks is listed
// once, under its first block. A layer counts if its optimize flag is set and its group, if it has
// one, has a nonzero first mask element.
std::vector<std::pair<std::size_t, std::size_t>> Architect::optimization_entries() const {
    // Conflicting groups give an empty table here, so the optimize flag alone then decides.
    const expansion::GroupTable groups = merged_groups().value_or(expansion::GroupTable{});
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::unordered_set<const void*> seen;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (!seen.insert(blocks_[b].structure.get()).second) continue;
        const auto s = blocks_[b].structure->read();
        for (std::size_t i = 0; i < s->layers.size(); ++i) {
            const auto& l = s->layers[i];
            if (!l.optimize) continue;
            const group::Group* g = expansion::find_group(groups, l.material_name);
            if (!g || g->optimization_mask[0] != 0) out.emplace_back(b, i);
        }
    }
    return out;
}

// Writes each structure once and lets blocks refer to it by position: blocks using S, T, S give
// the structures [S, T] and the references 0, 1, 0.
Value Architect::to_state() const {
    const auto structures = unique_structures();
    Value states = Value::array();
    std::unordered_map<const void*, std::uint64_t> ref_of;
    for (const auto& s : structures) {
        // The size is taken before the entry goes in, so it equals the position the state gets in
        // the array below.
        ref_of.emplace(s.get(), ref_of.size());
        states.push_back(s->read()->to_state());
    }
    Value blocks = Value::array();
    for (const auto& b : blocks_) {
        const std::uint64_t ref = ref_of.at(b.structure.get());
        blocks.push_back(Value{{"structure_ref", ref},
                               {"kind", enums::code(b.kind)},
                               {"inverted", b.inverted},
                               {"repeat_count", b.repeat_count},
                               {"label", b.label}});
    }
    return Value{{"schema_version", static_cast<std::uint64_t>(version::SCHEMA_VERSION)},
                 {"structures", std::move(states)},
                 {"blocks", std::move(blocks)}};
}

namespace {

// One block of an architect state. Absent keys take their defaults (a state
// may leave them out), and a whole-float kind counts as absent; any other key
// present with a value of the wrong form is refused rather than silently read
// as the default.
struct BlockState {
    std::uint64_t structure_ref = 0;
    std::int64_t kind = 0;
    bool inverted = false;
    std::uint64_t repeat_count = 1;
    std::string label;
};

// Integers may be held as signed or unsigned, so both forms are tried. A negative number or a
// float, even 2.0, gives no value.
std::optional<std::uint64_t> non_negative(const Value& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Reads one block's fields and checks their form alone. Whether the reference exists, the kind is
// known and the repeat count is nonzero is settled later by from_state and push_shared.
Result<BlockState> read_block(const Value& v, std::size_t index) {
    if (!v.is_object()) return fail(format(msg::ARCH_STATE_BLOCK_NOT_OBJECT, index, v.dump()));
    BlockState out;
    auto bad = [&](const char* key, const Value& value, const char* expected) {
        return fail(format(msg::ARCH_STATE_BLOCK_FIELD, index, key, value.dump(), expected));
    };
    if (auto it = v.find("structure_ref"); it != v.end()) {
        auto ref = non_negative(*it);
        if (!ref) return bad("structure_ref", *it, "a non-negative integer");
        out.structure_ref = *ref;
    }
    if (auto it = v.find("kind"); it != v.end()) {
        // An unsigned value also answers true to is_number_integer, hence the second test. An
        // unsigned value beyond the signed 64-bit range matches none of the branches and is
        // refused.
        if (it->is_number_integer() && !it->is_number_unsigned())
            out.kind = it->get<std::int64_t>();
        else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
            out.kind = static_cast<std::int64_t>(it->get<std::uint64_t>());
        else if (it->is_number_float() && it->get<double>() == std::trunc(it->get<double>()))
            // A whole float is no block-kind code: it counts as absent (STACK),
            // so 1.0 reads as STACK. A fraction is refused as malformed.
            out.kind = 0;
        else
            return bad("kind", *it, "an integer block kind");
    }
    if (auto it = v.find("inverted"); it != v.end()) {
        if (!it->is_boolean()) return bad("inverted", *it, "a boolean");
        out.inverted = it->get<bool>();
    }
    if (auto it = v.find("repeat_count"); it != v.end()) {
        auto n = non_negative(*it);
        if (!n) return bad("repeat_count", *it, "a positive integer");
        out.repeat_count = *n;
    }
    if (auto it = v.find("label"); it != v.end()) {
        if (!it->is_string()) return bad("label", *it, "a string");
        out.label = it->get<std::string>();
    }
    return out;
}

}  // namespace

// Rebuilds the structures first, then pushes the blocks through push_shared, so a loaded chain
// meets the same repeat and length limits as one built by calls. Blocks with the same reference
// share one structure again. The first error ends the load.
Result<Architect> Architect::from_state(const Value& state) {
    ORVENNA_JSON_TRY(version::check_schema_version(state, LABEL));
    std::vector<SharedStructure> structures;
    if (auto it = state.find("structures"); it != state.end()) {
        if (!it->is_array()) return fail(msg::ARCH_STATE_STRUCTURES);
        for (const auto& s : *it) {
            auto st = structure::Structure::from_state(s);
            if (!st) return fail(std::move(st.error()));
            structures.push_back(std::make_shared<core::RefCell<structure::Structure>>(std::move(*st)));
        }
    }
    auto blocks = state.find("blocks");
    if (blocks == state.end() || !blocks->is_array()) return fail(msg::ARCH_STATE_BLOCKS);
    Architect out;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        auto b = read_block((*blocks)[i], i);
        if (!b) return fail(std::move(b.error()));
        // Checked before the reference is used as an index. A state without structures ends up
        // here for its first block, as the list is then empty.
        if (b->structure_ref >= structures.size()) return fail(format(msg::ARCH_STATE_REF_RANGE, i, b->structure_ref));
        auto kind = enums::try_from<BlockKind>(b->kind);
        if (!kind) return fail(std::move(kind.error()));
        ORVENNA_JSON_TRY(out.push_shared(structures[b->structure_ref], b->inverted, b->repeat_count,
                                         std::move(b->label), *kind));
    }
    return out;
}

}  // namespace orvenna::structure::architect
