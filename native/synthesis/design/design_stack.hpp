// The design stack: the object the whole synthesis works on. A fixed ambient,
// film rows top (ambient side) first and a fixed substrate, every row with its
// own n + ik on the common grid. A design layer may expand into several rows
// (an interface slice, graded or inhomogeneous sub-rows): the span partition
// remembers which rows came from which layer, and a span recipe, when the
// layer's profile was kept, how to rebuild the rows when its thickness changes.
//
// Rows share their name and n + ik array with every copy of the stack, so a
// trial copy costs one small record per row; arrays are never changed in
// place (an edit builds a new row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "synthesis/settings.hpp"
#include "structure/expansion.hpp"
#include "structure/layer.hpp"
#include "structure/material_provider.hpp"

namespace orvenna::synthesis::design {

using core::cplx;
using NkRow = core::vec<cplx>;
using SharedNk = std::shared_ptr<const NkRow>;
using SharedName = std::shared_ptr<const std::string>;
using structure::expansion::GroupTable;
using structure::expansion::Span;

// One row: a film row, the ambient or the substrate.
struct LayerSpec {
    SharedName material;
    SharedNk nk;
    double thickness = 0.0;  // nm; unused for the ambient and the substrate
    bool coherent = true;
    std::int32_t rough_type = 0;
    double rough_val = 0.0;  // nm
    bool optimize = true;
    bool needle = true;

    const std::string& name() const { return *material; }
    std::size_t size() const { return nk->size(); }
};

SharedName share_name(std::string name);
SharedNk share_nk(NkRow nk);

// Host material name -> the seed row a needle inserts into films of that
// material (only the seed's material and n + ik are used).
using ContrastMap = std::map<std::string, LayerSpec, std::less<>>;

// A pinned row for the ambient or the substrate: thickness 0, no roughness,
// coherent, neither optimised nor a needle host.
LayerSpec fixed_spec(std::string name, NkRow nk);

// The row a needle inserts: like `fixed_spec`, but optimised and itself a
// needle host once inserted.
LayerSpec seed_spec(std::string name, NkRow nk);

// What is needed to rebuild the rows of one span at a new total thickness.
struct SpanRecipe {
    structure::layer::Layer layer;  // as expanded (after homogenising and pinning)
    std::optional<std::uint64_t> seed;
    bool apply_errors = false;
    NkRow nk;                        // the layer's row after its group's n and k factors
    core::vec<double> grid;
    std::optional<NkRow> prev_nk;    // the previous layer's row, for the interface slice
    std::shared_ptr<const GroupTable> groups;
    std::shared_ptr<const structure::providers::DictProvider> provider;
    double built_thickness = 0.0;    // sum of the span's rows when they were last built
    bool has_prev = false;
};

// The stack flattened for a solver: rows ambient, films, substrate.
struct SolverArrays {
    std::uint32_t n_rows = 0;
    core::vec<cplx> indices;  // num_wavs x n_rows, wavelength-major
    core::vec<double> thicknesses;
    core::vec<std::int32_t> incoherent_flags;
    core::vec<std::int32_t> rough_types;
    core::vec<double> rough_vals;
};

// What one clamping pass removed or capped.
struct ClampReport {
    std::vector<std::string> spans_removed;  // "{material} ({:.1} nm)"
    std::uint64_t rows_removed = 0;
    std::uint64_t spans_capped = 0;

    void merge(ClampReport&& other);
    bool empty() const { return spans_removed.empty() && rows_removed == 0 && spans_capped == 0; }
};

using NkTable = std::unordered_map<std::string, NkRow, structure::providers::NameHash, std::equal_to<>>;
using NameSet = std::set<std::string, std::less<>>;

// Graded or inhomogeneous films that are neither optimised nor needle hosts:
// the backgrounds `from_design` keeps with their profile.
NameSet pinned_backgrounds(const std::vector<structure::layer::Layer>& films);

struct Designed;
struct DesignWork;

class DesignStack {
public:
    LayerSpec ambient;
    std::vector<LayerSpec> films;
    LayerSpec substrate;
    std::vector<Span> spans;
    std::vector<std::optional<SpanRecipe>> recipes;
    std::size_t num_wavs = 0;

    // One single-row span per film, no recipes.
    static core::Result<DesignStack> with_films(LayerSpec ambient, LayerSpec substrate, std::vector<LayerSpec> films);
    static core::Result<DesignStack> from_parts(LayerSpec ambient, LayerSpec substrate, std::vector<LayerSpec> films,
                                                std::vector<Span> spans,
                                                std::vector<std::optional<SpanRecipe>> recipes);
    // Expands design layers (by material name, n + ik in `nk`) with their
    // groups; graded or inhomogeneous layers keep their profile when pinned
    // (named in `background`) or optimised, and are made homogeneous otherwise.
    // Stopped by the caller's interrupt poll it fails with core::interrupt::kInterrupted.
    static core::Result<Designed> from_design(LayerSpec ambient, LayerSpec substrate,
                                              const std::vector<structure::layer::Layer>& films, const NkTable& nk,
                                              const GroupTable& groups, std::span<const double> wavelengths,
                                              const NameSet& background);
    // The same for the films in `work.films`, built in `work`. On success
    // `work` ends holding the result in `designed` and nothing else: the
    // films and what the call built on its way are freed before it returns, a
    // slice at a time with the poll asked after each. On failure (a stop
    // among them) it holds what was left.
    static core::Status from_design(LayerSpec ambient, LayerSpec substrate, const NkTable& nk,
                                    const GroupTable& groups, std::span<const double> wavelengths,
                                    const NameSet& background, DesignWork& work);

    // Rebuilds every kept thickness-dependent profile whose total changed.
    core::Status refresh_profiles();
    SolverArrays solver_arrays() const;
    // The span partition and recipe alignment; a violation is an internal error.
    void assert_spans_partition() const;

    // Sum of the film thicknesses in film order.
    double total_thickness() const;
    // Sum of the thicknesses of span `s`'s rows; starting from -0.0 keeps an
    // empty or all -0.0 sum signed like the rows.
    double span_thickness(const Span& s) const;
    // At least two bulk rows, all optimised: the span is refined and clamped
    // as a whole, its rows rescaled by one factor.
    bool rescaled_whole(const Span& s) const;
    // Several rows not rescaled as a whole: a kept profile no clamp may rescale.
    bool pinned(const Span& s) const { return s.end - s.start >= 2 && !rescaled_whole(s); }
    // Index of the span holding film row `row`.
    std::size_t span_of_row(std::size_t row) const;

    // ---- editing (design_stack_edit.cpp) ----
    core::Result<ClampReport> clamp_all_policy(settings::ThinLayerPolicy policy, bool final, double min, double max);
    core::Result<LayerSpec> remove_film(std::size_t film_idx);
    std::uint64_t merge_adjacent();
    core::Status insert_needle_seed(std::size_t film_idx, LayerSpec seed, double depth);

private:
    // from_design on `films`, built in `work`: the result in `designed`.
    static core::Status design_into(LayerSpec ambient, LayerSpec substrate,
                                    const std::vector<structure::layer::Layer>& films, const NkTable& nk,
                                    const GroupTable& groups, std::span<const double> wavelengths,
                                    const NameSet& background, DesignWork& work);
};

struct Designed {
    DesignStack stack;
    std::vector<std::string> warnings;
};

// The films `from_design` works on and what it builds on its way, kept by
// its caller: the films as expanded, the stack's rows and recipes, and at
// last the stack. Each of a million rows holds its own n + ik, and freeing
// them all takes a tenth of a second; a caller that must answer a Ctrl-C
// sooner hands what a stopped call left to core::reclaim.
struct DesignWork {
    std::vector<structure::layer::Layer> films;
    std::vector<structure::expansion::LogicalEntry> entries;
    std::optional<structure::expansion::Expanded> expanded;
    structure::expansion::StoppedExpansion stopped_expansion;  // what the expansion made, when stopped
    std::vector<LayerSpec> rows;
    std::vector<std::optional<SpanRecipe>> recipes;
    std::vector<std::string> warnings;
    std::optional<Designed> designed;

    // Frees about `budget` rows, recipes, entries, films, warnings or pages
    // of the stack's spans and of the expansion's flat arrays (what else the
    // stack and the expansion hold goes whole, once reached), the cheap
    // entries before the pages; whether all is freed.
    bool release_some(std::size_t budget) noexcept;
};

}  // namespace orvenna::synthesis::design
