// Expansion of an ordered list of layers into the rows a solver takes.
//
// Each logical entry (a layer with the inverted flag of its block) becomes
// one or more rows: an optional intermixed interface row (the 50:50 Looyenga
// mixture of the two neighbours), then its body: one plain row, the scaled
// sub-layers of a single-material drift, or the mixed sub-layers of a
// two-material gradient. Group factors and summands are applied on the way,
// and random errors are drawn when asked for, once per row and channel (never
// per wavelength), from a seeded generator or the calling thread's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "core/rng.hpp"
#include "materials/mix_rule.hpp"
#include "structure/group.hpp"
#include "structure/layer.hpp"
#include "structure/material_provider.hpp"

namespace orvenna::structure::expansion {

using core::cplx;
using Row = core::vec<cplx>;

// One element of the logical layer sequence.
struct LogicalEntry {
    layer::Layer layer;
    bool inverted = false;  // comes from an inverted block
};

// Copies of the group records, by material name; a material without an entry
// is governed by the implicit default group.
using GroupTable = std::unordered_map<std::string, group::Group, providers::NameHash, std::equal_to<>>;

// A material's own record in the table, or null.
const group::Group* find_group(const GroupTable& groups, std::string_view material);

struct ErrorOptions {
    std::optional<std::uint64_t> seed;
    bool apply_errors = false;
};

// The rows one entry produced.
struct Span {
    std::size_t start = 0;       // first row, the interface row included
    std::size_t end = 0;         // one past the last row
    std::size_t logical = 0;     // the entry's index in the input list
    std::size_t bulk_start = 0;  // first row after the interface row
    bool slice = false;          // the span opens with an interface row
};

struct SolverArrays {
    core::vec<double> thicknesses;         // nm, per row
    core::vec<cplx> indices;               // n_rows x n_wavs, row-major
    core::vec<std::uint8_t> incoherent_flags;  // 0/1 per row
    core::vec<std::int32_t> rough_types;   // RoughnessType code per row
    core::vec<double> rough_vals;          // nm, per row
    std::size_t n_wavs = 0;
    std::vector<Span> spans;  // one per entry, contiguous

    std::size_t n_rows() const { return thicknesses.size(); }
};

// Whether an entry takes its interface row and roughness from a source entry,
// and which.
struct EntryLink {
    bool linked = false;
    std::size_t index = 0;
};

// The provider's row of each entry after the group's n and k factors. The
// row depends on the material name alone (the group is looked up by it), so
// it is held once per material and the entries index into it: a chain of a
// million layers of two materials holds two rows, not a million copies.
struct RecipeInputs {
    std::vector<Row> rows;            // one per distinct material, in order of first use
    core::vec<std::size_t> row_of;    // per entry: its row in `rows`
    std::vector<EntryLink> links;     // per entry

    const Row& row(std::size_t k) const { return rows[row_of[k]]; }
};

// A mixture row whose values are computed after the sequential pass (the
// draws fix every input first); they are independent, so they run on the
// worker pool.
struct PendingMix {
    std::size_t row = 0;                   // destination row
    std::shared_ptr<const Row> first;      // the fraction f of this row's material ...
    std::shared_ptr<const Row> second;     // ... in this one
    const materials::MixRule* rule = nullptr;  // none: the 50:50 Looyenga interface mixture
    double f = 0.5;
};

// The growing output of one expansion.
struct Emission {
    core::vec<double> thicknesses;
    core::vec<cplx> indices;
    core::vec<std::uint8_t> coherent;
    core::vec<double> rough_vals;
    core::vec<std::int32_t> rough_types;
    std::vector<Span> spans;
    std::vector<std::pair<std::size_t, std::size_t>> body_ranges;  // (bulk_start, end)
    // Each entry's row after its random n and k errors. Only the last two are
    // read again (an inverted entry's interface row mixes its predecessor's
    // row with its own), so a whole expansion releases the older ones as it
    // goes: their places stay, empty.
    std::vector<Row> entry_rows;
    core::vec<double> entry_thicknesses;      // after errors and flooring, before an interface cut
    // When set, mixture rows are left for resolve_mixes; otherwise each is
    // computed as it is pushed.
    bool defer_mixes = false;
    // When cleared, rows are laid out (thickness, flags, roughness, span)
    // without their n + ik: nothing goes into `indices` and no mixture row is
    // computed. For counting rows.
    bool keep_values = true;
    std::vector<PendingMix> pending;

    static Emission with_capacity(std::size_t entry_count);
    // Computes the deferred mixture rows into their places.
    void resolve_mixes();
    std::size_t rows() const { return thicknesses.size(); }
};

// The work of expanding one layer (and checking its rows) on a grid of
// grid_size wavelengths: its rows, at most its inhomogeneity's sub-layers or
// a gradient's 256 and the interface and roughness rows, times the grid,
// times a Bruggeman gradient's Newton budget.
double expansion_work(const layer::Layer& layer, std::size_t grid_size);
// From this much work (some milliseconds) an expansion can run long enough to
// answer a stop.
inline constexpr double kLongExpansionWork = 1e6;
// Whether expanding `entries`, or a structure's `layers`, can run that long.
bool expansion_runs_long(const std::vector<LogicalEntry>& entries, std::size_t grid_size);
bool expansion_runs_long(std::span<const layer::Layer> layers, std::size_t grid_size);
// Whether evaluating the snapshot's model entries on the grid, as an
// expansion does for the materials it reads, can run as long (a model of many
// oscillators on a short grid, under a structure of one layer).
bool specs_run_long(const providers::DictProvider& snapshot, std::size_t grid_size);

// `source`, when given, replaces the generator the options choose (a caller
// that runs the expansion on another thread passes its own thread's source).
// `cut`, when given, receives the rows made so far when the interrupt poll
// stops the expansion, instead of their being freed on the way out: a
// hundred thousand rows on a few hundred wavelengths hold hundreds of MB,
// whose pages take tens of milliseconds to give back, which a caller
// answering a Ctrl-C leaves until after its answer.
core::Result<SolverArrays> expand(const std::vector<LogicalEntry>& entries, const providers::MaterialProvider& provider,
                                  providers::GridView grid, const GroupTable& groups, const ErrorOptions& options,
                                  core::rng::Source* source = nullptr, SolverArrays* cut = nullptr);

struct Expanded {
    SolverArrays arrays;
    RecipeInputs recipe;
};

// All an expansion stopped by the interrupt poll had made: the emission (its
// rows and what it kept on its way), the entries' recipe inputs and nominal
// thicknesses. For a million entries some hundred MB, which a caller
// answering a Ctrl-C frees after its answer.
struct StoppedExpansion {
    Emission emission;
    RecipeInputs recipe;
    core::vec<double> nominal;

    // Frees about `budget` entries or pages of the flat arrays; whether all
    // is freed.
    bool release_some(std::size_t budget) noexcept;
};

// `stopped`, when given (and `cut` is not), receives all the expansion had
// made when the interrupt poll stops it, instead of its being freed on the
// way out.
core::Result<Expanded> expand_with_recipe_inputs(const std::vector<LogicalEntry>& entries,
                                                 const providers::MaterialProvider& provider, providers::GridView grid,
                                                 const GroupTable& groups, const ErrorOptions& options,
                                                 core::rng::Source* source = nullptr, SolverArrays* cut = nullptr,
                                                 StoppedExpansion* stopped = nullptr);

// What expansions stopped by the interrupt poll had built, and the entries
// they read, kept by a caller that hands them to core::reclaim after the
// stop.
struct CutExpansions {
    std::vector<SolverArrays> rows;
    std::vector<LogicalEntry> entries;
};

// `expand` of `work.entries`, which are then freed a slice of kVisitsPerPoll
// at a time (a chain of a million blocks takes tens of milliseconds to free),
// the poll asked before each slice and once all are freed: a Ctrl-C that
// came meanwhile is answered here, with the result left to be freed after
// the answer, rather than by the interpreter once the result has reached
// it, which drops the result as the exception unwinds (tens of milliseconds
// for a gigabyte of rows). A failed expansion leaves the entries and the
// rows it made in `work`; a stop among the slices or at the last poll leaves
// there the entries not yet freed and the whole result, and the call fails
// with kInterrupted. The caller frees what is left after answering.
core::Result<SolverArrays> expand_freeing_entries(CutExpansions& work, const providers::MaterialProvider& provider,
                                                  providers::GridView grid, const GroupTable& groups,
                                                  const ErrorOptions& options);

// The nominal expansion (no random errors) with at most one entry's rows held
// at a time: `visit` is handed the n + ik of each entry's rows (row-major, the
// grid's length per row) as soon as they are made, and they are then dropped.
// The result carries every row's thickness, flags, roughness and span, with
// `indices` left empty; a failure is the one `expand` would report. For
// counting and checking rows of structures too large to hold expanded.
core::Result<SolverArrays> expand_nominal_streaming(const std::vector<LogicalEntry>& entries,
                                                    const providers::MaterialProvider& provider,
                                                    providers::GridView grid, const GroupTable& groups,
                                                    const std::function<void(std::span<const cplx>)>& visit);

// The number of rows the nominal expansion makes, found as the streaming pass
// finds them but without any n + ik of the rows (no mixing rule runs), so a
// count costs little beyond fetching the materials; a failure is the one
// `expand` would report.
core::Result<std::size_t> count_nominal_rows(const std::vector<LogicalEntry>& entries,
                                             const providers::MaterialProvider& provider, providers::GridView grid,
                                             const GroupTable& groups);

// Appends the rows and the span of entry k. `rng` is null when no draw may
// be made; `previous_row` is replaced by entry k's row after its errors.
core::Status emit_entry(Emission& emission, const std::vector<LogicalEntry>& entries, std::size_t k,
                        const GroupTable& groups, const Row& row, double nominal_thickness, EntryLink link,
                        const ErrorOptions& options, core::rng::Source* rng, std::optional<Row>& previous_row,
                        const providers::MaterialProvider& provider, providers::GridView grid);

// One channel's row-wide (absolute, relative) deviations.
std::pair<double, double> channel_draws(enums::ErrorType type, const group::ErrorParams& p, core::rng::Source& rng);

void push_row(Emission& emission, Row&& row, bool coherent, std::int32_t rough_type, double thickness,
              double roughness);

// The 50:50 Looyenga mixture of two rows.
Row looyenga_mix(const Row& a, const Row& b);

// Sub-layers an inhomogeneous layer may be cut into; more would hold absurd
// amounts of memory for one film.
inline constexpr std::uint32_t MAX_INH_SUBLAYERS = 4096;

// The mixture of `first` (volume fraction f) in `second` by the rule, as n + ik.
Row mix_row(const materials::MixRule& rule, const Row& first, const Row& second, double f);

}  // namespace orvenna::structure::expansion
