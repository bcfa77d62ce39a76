// An architect: a coating as a chain of blocks, each laying down a shared
// structure `repeat_count` times in a row, forward or inverted, as a STACK
// block (carrying the ambient and substrate rows) or a FILMS block.
//
// Blocks hold their structures by reference: an edit of a structure, through
// any block or directly, is seen by every block that uses it. The logical
// layer sequence lists, block after block and repetition after repetition,
// the structure's layers (last to first in an inverted block); a global index
// is a position in it. Positions are computed arithmetically, never by
// walking the repetitions, and the sequence is bounded so that a huge repeat
// count cannot make a chain that no memory holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/ref_cell.hpp"
#include "core/result.hpp"
#include "structure/enums.hpp"
#include "structure/expansion.hpp"
#include "structure/layer.hpp"
#include "structure/material_provider.hpp"
#include "structure/structure.hpp"
#include "structure/validation.hpp"

namespace orvenna::structure::architect {

using structure::SharedStructure;

inline constexpr std::string_view LABEL = "Orvenna_Architect";

// The most logical layers a chain may lay down (all blocks and repetitions).
inline constexpr std::uint64_t MAX_LOGICAL_LAYERS = 1'000'000;

struct Block {
    std::string label;
    SharedStructure structure;
    std::uint64_t repeat_count = 1;
    enums::BlockKind kind = enums::BlockKind::stack;
    bool inverted = false;
};

// A global index resolved: the block and the position in its structure's layers.
struct Position {
    std::size_t block = 0;
    std::size_t layer = 0;
    bool operator==(const Position&) const = default;
};

class Architect {
public:
    // Appends a block; refuses a zero repeat count and a chain that would
    // exceed MAX_LOGICAL_LAYERS, appending nothing.
    core::Status push_shared(SharedStructure structure, bool inverted, std::uint64_t repeat_count, std::string label,
                             enums::BlockKind kind);

    const std::vector<Block>& blocks() const { return blocks_; }

    // The chain over detached copies of its structures (Structure::detached):
    // blocks that share a structure, and structures that share a group
    // record, share the copy, and nothing is shared with the original. Like
    // material_names() it answers the caller's interrupt poll: once it says
    // stop, the result is cut short and the caller discards it.
    Architect detached() const;

    // The distinct structures, by identity, in order of first use.
    std::vector<SharedStructure> unique_structures() const;
    // The names a provider snapshot must hold for the expansion: the material
    // names of the distinct structures' layers, each once, in order of first
    // use, then the gradient materials no layer names, likewise.
    std::vector<std::string> material_names() const;
    // The union of the structures' groups (copies); one name with two
    // different records is refused.
    core::Result<expansion::GroupTable> merged_groups() const;
    // The logical layer sequence; refused beyond MAX_LOGICAL_LAYERS.
    core::Result<std::vector<expansion::LogicalEntry>> iter_entries() const;
    // Length of the logical layer sequence (saturating).
    std::uint64_t global_layer_count() const;
    // Where global index g lies, or the out-of-bounds message.
    core::Result<Position> map_global(std::uint64_t g) const;

    validation::Issues validate(const providers::MaterialProvider* provider) const;

    // Bakes group n and k factors of every distinct structure into new
    // tabulated materials. All structures are baked against the group records
    // as they were before the call, and nothing (structures, records, target)
    // changes unless every structure succeeds.
    core::Result<std::map<std::string, std::string>> bake_materials(providers::GridView grid,
                                                                    const providers::DictProvider& source,
                                                                    providers::DictProvider& target);

    // Edits through a global index change the block's shared structure, so
    // they show in every repetition and every holder of it.
    core::Status insert_at_global(std::uint64_t g, layer::Layer layer);
    core::Status remove_at_global(std::uint64_t g);
    // A copy of the layer goes in front of it.
    core::Status duplicate_at_global(std::uint64_t g);
    // The layer keeps t * ratio and a copy with t * (1 - ratio) follows it in
    // the structure's order (no range check on the ratio).
    core::Status split_at_global(std::uint64_t g, double ratio);
    // Removes, once per distinct structure, every film thinner than the bound
    // (NaN thickness or bound included); the ambient and substrate rows stay.
    std::size_t prune_thin_layers(double min_thickness);
    // The block gets a core of its own holding copies of the layers and the
    // same group records.
    core::Status clone_block_structure(std::size_t block);

    // Which (block, layer) produced solver row `row` of the nominal expansion.
    core::Result<Position> map_solver_index(const providers::MaterialProvider& provider, providers::GridView grid,
                                            std::uint64_t row) const;

    // Whether validating the chain, laying it down and expanding it on a grid
    // of grid_size wavelengths can run long enough to answer a stop: every
    // logical entry's expansion work and its copy, and each block's and group
    // record's check, from expansion::kLongExpansionWork (some milliseconds).
    bool expansion_runs_long(std::size_t grid_size) const;

    // Solver rows of the chain: the nominal expansion's count when a provider
    // is given and every check passes, otherwise an estimate.
    std::uint64_t total_sub_layers(const providers::MaterialProvider* provider, providers::GridView grid) const;

    // (block index, layer index) of each optimisable layer, each shared layer once.
    std::vector<std::pair<std::size_t, std::size_t>> optimization_entries() const;
    // Sets the optimisation mask of the named group in the first distinct
    // structure that has it; false when none has.
    bool set_optimization_mask(std::string_view group, const std::array<std::int32_t, 7>& mask) const;

    // The warning texts, or "Orvenna_Architect invalid:\n" and the blocking messages, one per line.
    static core::Result<std::vector<std::string>> gate(const validation::Issues& issues);

    core::json::Value to_state() const;
    static core::Result<Architect> from_state(const core::json::Value& state);

    // Room for `n` blocks in all, so that laying down a long chain block by
    // block never moves the blocks laid down already.
    void reserve(std::size_t n) { blocks_.reserve(n); }

private:
    // Adds a block's repeat count to its structure's share of the chain.
    void count_use(const Block& b);

    std::vector<Block> blocks_;
    // The blocks' repeat counts summed per distinct structure (saturating),
    // in first-use order, with the structure's layer count as last read: the
    // chain's length is a sum over the distinct structures, so appending
    // block after block to a chain of a few shared structures does not walk
    // every block again.
    struct Use {
        const core::RefCell<structure::Structure>* structure;
        std::uint64_t repeats;
        std::uint64_t layers;
    };
    mutable std::vector<Use> uses_;
    std::unordered_map<const void*, std::size_t> use_index_;
    // The uses' shares (layers times repeats, each saturated) summed exactly
    // in two words, so that a share read again is taken out and put back; the
    // chain's length is the sum saturated.
    struct Sum {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        void add(std::uint64_t x) {
            low += x;
            if (low < x) ++high;
        }
        void sub(std::uint64_t x) {
            if (low < x) --high;
            low -= x;
        }
    };
    mutable Sum length_;
    // The write count at which the layer counts were last read. While every
    // structure written since is known (this thread's last writes), only
    // those are read again, so a chain of many distinct structures grown
    // block by block, each written in between, is not read again per block.
    mutable std::optional<std::uint64_t> read_at_;
    // Reads a use's layer count again and updates the sum.
    void reread(Use& u) const;
};

}  // namespace orvenna::structure::architect
