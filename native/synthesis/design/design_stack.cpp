// Construction, invariants, profile refresh and flattening of design stacks.
#include "synthesis/design/design_stack.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "smatrix/optics/incident_medium.hpp"
#include "synthesis/design/messages.hpp"
#include "structure/gradient.hpp"
#include "structure/providers.hpp"

namespace orvenna::synthesis::design {

namespace fmt = core::fmt;
using core::fail;
using core::Result;
using core::Status;
using structure::layer::Layer;
namespace expansion = structure::expansion;
namespace gradient = structure::gradient;
namespace providers = structure::providers;

// Names and index rows are immutable and shared, so copying a `LayerSpec` copies two pointers and
// not a string and a spectrum. A changed row has to be a new shared object.
SharedName share_name(std::string name) { return std::make_shared<const std::string>(std::move(name)); }
SharedNk share_nk(NkRow nk) { return std::make_shared<const NkRow>(std::move(nk)); }

// The row has zero thickness, is coherent, has no roughness value, and is closed to both
// optimization and needles.
LayerSpec fixed_spec(std::string name, NkRow nk) {
    return LayerSpec{share_name(std::move(name)), share_nk(std::move(nk)), 0.0, true, 0, 0.0, false, false};
}

LayerSpec seed_spec(std::string name, NkRow nk) {
    LayerSpec seed = fixed_spec(std::move(name), std::move(nk));
    seed.optimize = true;
    seed.needle = true;
    return seed;
}

// Picks the graded or inhomogeneous films whose two design flags are both off. `resolve_film`
// keeps the profile of such a film instead of replacing it with one uniform material. The set
// holds names, so one entry covers each film of that name.
NameSet pinned_backgrounds(const std::vector<structure::layer::Layer>& films) {
    NameSet out;
    for (const auto& L : films)
        if ((L.inhomogen || L.gradient) && !L.optimize && !L.needle) out.insert(L.material_name);
    return out;
}

// Spans are appended behind the ones already here and the counts add up, so merging reports in
// order keeps their order.
void ClampReport::merge(ClampReport&& other) {
    for (auto& s : other.spans_removed) spans_removed.push_back(std::move(s));
    rows_removed += other.rows_removed;
    spans_capped += other.spans_capped;
}

namespace {

std::string span_text(const Span& s) {
    return fmt::format("Span { start: {}, end: {}, logical: {}, slice: {}, bulk_start: {} }", s.start, s.end,
                       s.logical, s.slice, s.bulk_start);
}

// A profile that changes when the layer's thickness does: a rate-capped
// gradient, or a rate-capped single-material drift.
bool thickness_dependent(const Layer& L) {
    // A gradient decides alone when there is one; the drift mode is looked at only without it.
    if (L.gradient) return std::holds_alternative<gradient::mode::RateCapped>(L.gradient->mode);
    return L.inhomogen && L.inh_mode && std::holds_alternative<gradient::inh::RateCapped>(*L.inh_mode);
}

bool graded(const Layer& L) { return L.inhomogen || L.gradient.has_value(); }

// The rows of span `s` of an expansion's output (`a`: an Emission or the
// expansion's SolverArrays) as stack rows named after the layer; returns the
// sum of their thicknesses.
template <class Arrays, class Coherent>
double push_rows(std::vector<LayerSpec>& out, const Arrays& a, Coherent coherent, const Span& s, const Layer& L,
                 std::size_t n_wavs) {
    const SharedName name = share_name(L.material_name);
    // Negative zero is the neutral start of a floating-point sum: adding x gives x exactly, its
    // sign included. `span_thickness` starts the same way and adds in the same row order, so
    // `refresh_profiles` can compare the two sums with plain equality.
    double built = -0.0;
    for (std::size_t r = s.start; r < s.end; ++r) {
        // Here the indices lie row after row, `n_wavs` values each: with 3 wavelengths, row 2
        // starts at element 6. `solver_arrays` uses the other order.
        const auto* first = a.indices.data() + r * n_wavs;
        // Only the first row of a span can be its slice. It gets neither design flag, whatever the
        // layer says, while the rows behind it take over the layer's flags.
        const bool is_slice = s.slice && r == s.start;
        out.push_back(LayerSpec{name, share_nk(NkRow(first, first + n_wavs)), a.thicknesses[r], coherent(r),
                                a.rough_types[r], a.rough_vals[r], is_slice ? false : L.optimize,
                                is_slice ? false : L.needle});
        built += a.thicknesses[r];
    }
    return built;
}

// The per-film rule: how a graded or inhomogeneous film enters the design.
Status resolve_film(Layer& L, NkTable& nk, std::size_t n_wavs, const NameSet& background,
                    std::vector<std::string>& warnings) {
    // There are four outcomes. A plain film is left alone, a background film is frozen with its
    // profile kept, an optimizable one keeps its profile and flags, and what remains is
    // homogenised. The background test must come before the `optimize` test, or a background film
    // that is also optimizable would stay free.
    if (!graded(L)) return {};
    if (background.contains(L.material_name)) {
        L.optimize = false;
        L.needle = false;
        return {};
    }
    // With the set from `pinned_backgrounds`, the films that get past this point have `optimize`
    // off and `needle` on: they accept needles and so become one uniform material.
    if (L.optimize) return {};
    if (!L.inhomogen) {
        const gradient::GradientSpec& g = *L.gradient;
        if (auto e = g.expansion_error(L.inhomogen)) return fail(fmt::format(msg::STACK_LAYER, L.material_name, *e));
        auto wrap = [&](std::string inner) {
            return fail(fmt::format(msg::STACK_GRADIENT, L.material_name, g.material_a, g.material_b, inner));
        };
        const auto a = nk.find(g.material_a);
        if (a == nk.end()) return wrap(fmt::format(msg::STACK_NO_HOST_NK, g.material_a));
        const auto b = nk.find(g.material_b);
        if (b == nk.end()) return wrap(fmt::format(msg::STACK_NO_NK_B, g.material_b));
        // Both endpoint rows must match the grid before they are mixed value by value.
        if (a->second.size() != n_wavs || b->second.size() != n_wavs)
            return wrap(fmt::format(msg::STACK_ENDPOINT_LENGTH, a->second.size(), b->second.size(), n_wavs));
        double f_mid;
        if (const auto* fs = std::get_if<gradient::mode::FixedSpan>(&g.mode)) {
            // A fixed span is represented by its middle: from 0.2 to 0.6 gives 0.4.
            f_mid = (fs->f_start + fs->f_end) * 0.5;
        } else {
            const auto& rc = std::get<gradient::mode::RateCapped>(g.mode);
            // Clamping needs ordered limits; with `f_min` above `f_max` the result would depend on
            // which limit is tested first.
            ORVENNA_INVARIANT(rc.f_min <= rc.f_max, "from_design: rate-capped gradient with f_min > f_max");
            auto f = [&](double x) {
                // The fraction moves by `rate` per reference thickness and is then clamped. With
                // start 0.2, rate 0.5, reference 100 and thickness 80, the far end is 0.2 + 0.5 *
                // 0.8 = 0.6 and the midpoint 0.4. If `f_max` is 0.5, the far end stops at 0.5 and
                // the midpoint becomes 0.35.
                const double v = rc.f_start + rc.rate * (x / rc.ref_thickness);
                return v < rc.f_min ? rc.f_min : v > rc.f_max ? rc.f_max : v;
            };
            f_mid = (f(0.0) + f(L.thickness)) * 0.5;
        }
        NkRow mixed = expansion::mix_row(g.ema, b->second, a->second, f_mid);
        // The mix is stored under the film's own name, because without its gradient the film is
        // looked up like any plain material. This table is the copy made in `design_into`, so the
        // caller's rows stay as they were.
        nk.insert_or_assign(L.material_name, std::move(mixed));
        warnings.push_back(fmt::format(msg::STACK_HOMOGENISED_GRADIENT, L.material_name, g.material_a, g.material_b,
                                       g.ema.name(), fmt::fixed(f_mid, 6)));
        // `g` refers to the object inside this optional, so the reset must follow its last use in
        // the warning.
        L.gradient.reset();
        return {};
    }
    // No new row is needed here: without the drift the film uses the index row already stored
    // under its name.
    warnings.push_back(fmt::format(msg::STACK_HOMOGENISED_INH, L.material_name));
    L.inhomogen = false;
    return {};
}

}  // namespace

// Each film becomes a span of one row without a slice: three films give [0,1), [1,2) and [2,3).
// The recipes are empty, so `refresh_profiles` leaves these rows untouched.
Result<DesignStack> DesignStack::with_films(LayerSpec ambient, LayerSpec substrate, std::vector<LayerSpec> films) {
    std::vector<Span> spans;
    spans.reserve(films.size());
    for (std::size_t i = 0; i < films.size(); ++i) spans.push_back(Span{i, i + 1, i, i, false});
    std::vector<std::optional<SpanRecipe>> recipes(films.size());
    return from_parts(std::move(ambient), std::move(substrate), std::move(films), std::move(spans),
                      std::move(recipes));
}

Result<DesignStack> DesignStack::from_parts(LayerSpec ambient, LayerSpec substrate, std::vector<LayerSpec> films,
                                            std::vector<Span> spans, std::vector<std::optional<SpanRecipe>> recipes) {
    // The ambient row sets the number of wavelengths that the substrate and the films must match.
    // Wrong lengths are returned as failures, whereas a bad span layout breaks an invariant.
    const std::size_t n = ambient.size();
    if (substrate.size() != n) return fail(fmt::format(msg::STACK_SUBSTRATE_LENGTH, substrate.size(), n));
    for (std::size_t i = 0; i < films.size(); ++i)
        if (films[i].size() != n)
            return fail(fmt::format(msg::STACK_FILM_LENGTH, i, films[i].name(), films[i].size(), n));
    if (recipes.size() != spans.size())
        return fail(fmt::format(msg::STACK_RECIPES_LENGTH, recipes.size(), spans.size()));
    DesignStack s;
    s.ambient = std::move(ambient);
    s.substrate = std::move(substrate);
    s.films = std::move(films);
    s.spans = std::move(spans);
    s.recipes = std::move(recipes);
    s.num_wavs = n;
    s.assert_spans_partition();
    return s;
}

// Spans must cover the film rows in order, without gaps, overlaps or empty spans. For five rows,
// [0,2) and [2,5) pass, while [0,2) and [3,5) fail at the second start. `bulk_start` may equal
// `end`, and a stack without films passes with no spans. `span_of_row` and the shifting in
// `refresh_profiles` rely on this.
void DesignStack::assert_spans_partition() const {
    ORVENNA_INVARIANT(recipes.size() == spans.size(), msg::STACK_RECIPES_ALIGNED);
    std::size_t expected = 0;
    for (const Span& s : spans) {
        ORVENNA_INVARIANT(s.start == expected, fmt::format(msg::STACK_SPAN_GAP, expected));
        ORVENNA_INVARIANT(s.end > s.start, fmt::format(msg::STACK_SPAN_EMPTY, span_text(s)));
        ORVENNA_INVARIANT(s.end <= films.size(), fmt::format(msg::STACK_SPAN_BEYOND, span_text(s), films.size()));
        ORVENNA_INVARIANT(s.start <= s.bulk_start && s.bulk_start <= s.end,
                          fmt::format(msg::STACK_SPAN_BULK, span_text(s)));
        expected = s.end;
    }
    ORVENNA_INVARIANT(expected == films.size(), fmt::format(msg::STACK_SPAN_COVER, expected, films.size()));
}

Result<Designed> DesignStack::from_design(LayerSpec ambient, LayerSpec substrate, const std::vector<Layer>& films,
                                          const NkTable& nk, const GroupTable& groups,
                                          std::span<const double> wavelengths, const NameSet& background) {
    DesignWork work;
    if (auto st = design_into(std::move(ambient), std::move(substrate), films, nk, groups, wavelengths, background,
                              work);
        !st)
        return fail(std::move(st.error()));
    // `design_into` fills `designed` before it reports success, so the optional holds a value
    // here.
    return std::move(*work.designed);
}

Status DesignStack::from_design(LayerSpec ambient, LayerSpec substrate, const NkTable& nk, const GroupTable& groups,
                                std::span<const double> wavelengths, const NameSet& background, DesignWork& work) {
    if (auto st = design_into(std::move(ambient), std::move(substrate), work.films, nk, groups, wavelengths,
                              background, work);
        !st)
        return st;
    // The films and what was built on their way go before the stack is
    // handed over, with the poll asked after each slice and last after all:
    // a stop meanwhile leaves the rest, and the stack, to the caller.
    Designed designed = std::move(*work.designed);
    work.designed.reset();
    for (bool freed = false; !freed;) {
        freed = work.release_some(core::interrupt::kVisitsPerPoll);
        if (core::interrupt::requested()) {
            // After a stop the stack goes back into `work`, so the caller can free it in slices
            // like the rest.
            work.designed = std::move(designed);
            return fail(core::interrupt::kInterrupted);
        }
    }
    work.designed = std::move(designed);
    return {};
}

// Large intermediates live in `work` and not in locals, so that an early return doesn't destroy
// them in one go. Its entries, rows and recipes must be empty on entry: they are appended to here,
// yet indexed from zero by `s.logical` and `k`.
Status DesignStack::design_into(LayerSpec ambient, LayerSpec substrate, const std::vector<Layer>& films,
                                const NkTable& nk_in, const GroupTable& groups, std::span<const double> wavelengths,
                                const NameSet& background, DesignWork& work) {
    std::vector<std::string>& warnings = work.warnings;
    if (auto s = smatrix::optics::sanitize_incident_index(std::span<const cplx>(*ambient.nk))) {
        // Index rows are immutable, so the corrected ambient gets a new one and other holders of
        // the old row see no change.
        ambient.nk = share_nk(std::move(s->first));
        warnings.push_back(std::move(s->second));
    }
    // `resolve_film` adds mixed rows under film names, so it works on a copy of the caller's
    // table.
    NkTable nk = nk_in;
    const std::size_t n_wavs = wavelengths.size();
    // Hundreds of thousands of films take tenths of a second: the caller's
    // poll is asked every few thousand films and rows, in each pass here as
    // in the expansion's.
    core::interrupt::PollCounter polls;
    std::vector<expansion::LogicalEntry>& entries = work.entries;
    entries.reserve(films.size());
    for (const Layer& film : films) {
        if (polls.requested()) return fail(core::interrupt::kInterrupted);
        expansion::LogicalEntry e{film, false};
        if (auto st = resolve_film(e.layer, nk, n_wavs, background, warnings); !st) return fail(std::move(st.error()));
        entries.push_back(std::move(e));
    }
    // The boundary lengths are tested after the films are resolved, so a film that can't be
    // resolved is reported first.
    if (ambient.size() != n_wavs || substrate.size() != n_wavs) return fail(msg::STACK_BOUNDARY_LENGTH);

    // Checked in name order so that the entry named does not depend on hashing.
    std::vector<const std::string*> names;
    names.reserve(nk.size());
    for (const auto& [name, row] : nk) names.push_back(&name);
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });
    providers::EntryMap entries_map;
    for (const std::string* name : names) {
        // The names were taken from this table and it hasn't changed since, so the lookup
        // succeeds. Rows that no film uses are length-checked as well.
        const NkRow& row = nk.find(*name)->second;
        if (row.size() != n_wavs) return fail(fmt::format(msg::STACK_PROVIDER_LENGTH, *name, row.size(), n_wavs));
        entries_map.emplace(*name, providers::Entry{row});
    }
    const core::vec<double> grid(wavelengths.begin(), wavelengths.end());
    // The recipes share this provider and keep it alive after the function returns, since a later
    // refresh needs it again.
    auto provider = std::make_shared<const providers::DictProvider>(std::move(entries_map), grid);

    // A stop among a million entries leaves the rows made so far, and what
    // the expansion kept per entry, in `work`.
    auto expanded = expansion::expand_with_recipe_inputs(entries, *provider, providers::GridView(grid), groups,
                                                         expansion::ErrorOptions{}, nullptr, nullptr,
                                                         &work.stopped_expansion);
    if (!expanded) return fail(std::move(expanded.error()));
    work.expanded = std::move(*expanded);
    // These references point into `work`, so they can be taken only after the expansion has been
    // moved there.
    expansion::SolverArrays& a = work.expanded->arrays;
    const expansion::RecipeInputs& in = work.expanded->recipe;

    // One copy of the groups serves all recipes, which can then outlive the caller's table.
    auto shared_groups = std::make_shared<const GroupTable>(groups);
    std::vector<LayerSpec>& rows = work.rows;
    rows.reserve(a.n_rows());
    // A recipe's place is some hundred bytes, most of them left empty: the
    // places are made span by span, where the poll is asked, not all at once
    // (a million spans fill 300 MB).
    std::vector<std::optional<SpanRecipe>>& recipes = work.recipes;
    recipes.reserve(a.spans.size());
    for (std::size_t k = 0; k < a.spans.size(); ++k) {
        const Span& s = a.spans[k];
        // The poll is weighted by the rows in the span, so a finely sliced film counts for more
        // than a plain one.
        if (polls.requested(s.end - s.start)) return fail(core::interrupt::kInterrupted);
        const Layer& L = entries[s.logical].layer;
        // The expansion flags incoherent rows and a `LayerSpec` stores coherence, so the flag is
        // inverted.
        const double built =
            push_rows(rows, a, [&](std::size_t r) { return a.incoherent_flags[r] == 0; }, s, L, n_wavs);
        // A place is made for plain spans too, because recipes and spans must stay aligned by
        // index.
        recipes.emplace_back();
        // Films that were homogenised no longer count as graded, so only kept profiles get a
        // recipe. It holds what is needed to build the span again at another thickness without the
        // original design.
        if (graded(L)) {
            SpanRecipe rc;
            rc.layer = L;
            rc.nk = in.row(s.logical);
            rc.grid = grid;
            // The first film has no film before it, so its previous row stays empty. Whether the
            // span is linked to its predecessor is recorded separately in `has_prev`.
            if (s.logical > 0) rc.prev_nk = in.row(s.logical - 1);
            rc.groups = shared_groups;
            rc.provider = provider;
            rc.built_thickness = built;
            rc.has_prev = in.links[s.logical].linked;
            recipes[k] = std::move(rc);
        }
    }
    // Checking the stack and refreshing its profiles visit every row: the
    // poll is asked between the two, with the stack held in `work`.
    auto stack = from_parts(std::move(ambient), std::move(substrate), std::move(rows), std::move(a.spans),
                            std::move(recipes));
    if (!stack) return fail(std::move(stack.error()));
    work.designed.emplace(Designed{std::move(*stack), {}});
    if (core::interrupt::requested()) return fail(core::interrupt::kInterrupted);
    if (auto st = work.designed->stack.refresh_profiles(); !st) return fail(std::move(st.error()));
    // The warnings move over last, so that a failure or stop before this point leaves them in
    // `work`.
    work.designed->warnings = std::move(warnings);
    return {};
}

namespace {

// Gives back the expansion's flat arrays a page at a time, each page counted
// off `budget` (a million rows hold some hundred MB, whose pages take
// milliseconds to give back all at once), then the rest of it; whether all
// is freed.
bool release_expanded(std::optional<expansion::Expanded>& x, std::size_t& budget) noexcept {
    if (!x) return true;
    expansion::SolverArrays& a = x->arrays;
    expansion::RecipeInputs& in = x->recipe;
    // The chain stops at the first array that isn't fully released, and the next call goes through
    // the same order again. `budget` is a reference, so what one array uses is no longer there for
    // the next.
    if (!core::release_pages_back(a.indices, budget) || !core::release_pages_back(a.thicknesses, budget) ||
        !core::release_pages_back(a.rough_vals, budget) || !core::release_pages_back(a.rough_types, budget) ||
        !core::release_pages_back(a.incoherent_flags, budget) || !core::release_pages_back(a.spans, budget) ||
        !core::release_pages_back(in.row_of, budget) || !core::release_pages_back(in.links, budget) ||
        !core::release_back(in.rows, budget))
        return false;
    // The object itself goes only after its arrays are released, which leaves little for this last
    // step to free.
    x.reset();
    return true;
}

}  // namespace

// Callers repeat this with a new budget until it returns true; false means memory is still held.
// The finished stack goes first, then the working lists, with one budget running through all of
// them.
bool DesignWork::release_some(std::size_t budget) noexcept {
    if (designed) {
        DesignStack& s = designed->stack;
        if (!core::release_back(s.films, budget) || !core::release_back(s.recipes, budget) ||
            !core::release_back(designed->warnings, budget) || !core::release_pages_back(s.spans, budget))
            return false;
        designed.reset();
    }
    return core::release_back(rows, budget) && core::release_back(recipes, budget) &&
           core::release_back(entries, budget) && core::release_back(films, budget) &&
           core::release_back(warnings, budget) && release_expanded(expanded, budget) &&
           stopped_expansion.release_some(budget);
}

// Rebuilds the profiles whose shape depends on thickness after their rows have changed. Spans are
// taken front to back, and a span that gains or loses rows shifts the later ones before they are
// visited, so each span read here has current bounds.
Status DesignStack::refresh_profiles() {
    for (std::size_t k = 0; k < spans.size(); ++k) {
        if (!recipes[k]) continue;
        SpanRecipe& rc = *recipes[k];
        Span& s = spans[k];
        // This comes before the thickness tests, so such a recipe is refused even when nothing has
        // changed.
        if (rc.apply_errors) return fail(fmt::format(msg::STACK_REFRESH_ERRORS, films[s.start].name()));
        if (!thickness_dependent(rc.layer)) continue;
        const double y = span_thickness(s);
        // Exact equality is intended: an untouched span gives the same sum bit for bit, and any
        // real change calls for a rebuild.
        if (y == rc.built_thickness) continue;

        // The layer is emitted alone as entry 0, so its predecessor isn't in the list and is
        // supplied through the link and the stored previous row. The thickness passed on is the
        // current `y`, not the one kept in the recipe's layer.
        const std::vector<expansion::LogicalEntry> one{{rc.layer, false}};
        expansion::Emission e = expansion::Emission::with_capacity(1);
        // A copy is passed on, so the recipe's own row stays intact for the next refresh.
        std::optional<NkRow> previous = rc.prev_nk;
        const expansion::ErrorOptions options{rc.seed, rc.apply_errors};
        if (auto st = expansion::emit_entry(e, one, 0, *rc.groups, rc.nk, y, expansion::EntryLink{rc.has_prev, 0},
                                            options, nullptr, previous, *rc.provider,
                                            providers::GridView(rc.grid));
            !st)
            return fail(std::move(st.error()));
        e.resolve_mixes();
        const Span& emitted = e.spans.front();
        std::vector<LayerSpec> fresh;
        // The emission flags coherent rows directly, unlike the arrays read in `design_into`, so
        // nothing is inverted here.
        push_rows(fresh, e, [&](std::size_t r) { return e.coherent[r] != 0; }, emitted, rc.layer, num_wavs);

        // The old count must be taken before `s.end` is overwritten, since the later spans are
        // shifted by the difference. If [2,5) grows to five rows it becomes [2,7), and a following
        // [5,6) moves to [7,8).
        const std::size_t old_count = s.end - s.start;
        const std::size_t new_count = fresh.size();
        films.erase(films.begin() + static_cast<std::ptrdiff_t>(s.start),
                    films.begin() + static_cast<std::ptrdiff_t>(s.end));
        films.insert(films.begin() + static_cast<std::ptrdiff_t>(s.start), fresh.begin(), fresh.end());
        s.end = s.start + new_count;
        s.slice = emitted.slice;
        // The bulk starts behind the slice row when there is one, otherwise at the span's first
        // row.
        s.bulk_start = s.start + (emitted.slice ? 1 : 0);
        for (std::size_t j = k + 1; j < spans.size(); ++j) {
            // The new count is added before the old one is subtracted, which keeps the unsigned
            // arithmetic from passing below zero when a span shrinks.
            spans[j].start = spans[j].start + new_count - old_count;
            spans[j].end = spans[j].end + new_count - old_count;
            spans[j].bulk_start = spans[j].bulk_start + new_count - old_count;
        }
        // The sum is taken from the rows now in the stack and not from `y`, from which it may
        // differ by rounding. Storing `y` could make the next call see a change and rebuild for
        // nothing.
        rc.built_thickness = span_thickness(s);
    }
    assert_spans_partition();
    return {};
}

SolverArrays DesignStack::solver_arrays() const {
    SolverArrays a;
    // The two extra rows are the ambient and the substrate.
    const std::size_t R = films.size() + 2;
    a.n_rows = static_cast<std::uint32_t>(R);
    a.indices.resize(num_wavs * R);
    a.thicknesses.reserve(R);
    a.incoherent_flags.reserve(R);
    a.rough_types.reserve(R);
    a.rough_vals.reserve(R);
    auto put = [&](const LayerSpec& row, std::size_t j) {
        const NkRow& nk = *row.nk;
        // Values are grouped by wavelength, with the R rows side by side. With three films R is 5,
        // so film 0 (row 1) at wavelength 1 lands at 1 * 5 + 1 = 6.
        for (std::size_t w = 0; w < num_wavs; ++w) a.indices[w * R + j] = nk[w];
        a.thicknesses.push_back(row.thickness);
        a.incoherent_flags.push_back(row.coherent ? 0 : 1);
        a.rough_types.push_back(row.rough_type);
        a.rough_vals.push_back(row.rough_val);
    };
    // `put` places indices by `j` but appends the other values, so the calls must run in row
    // order: ambient, films, substrate.
    put(ambient, 0);
    for (std::size_t i = 0; i < films.size(); ++i) put(films[i], i + 1);
    put(substrate, R - 1);
    return a;
}

// Only film rows count; the ambient and substrate are left out.
double DesignStack::total_thickness() const {
    double t = 0.0;
    for (const LayerSpec& f : films) t += f.thickness;
    return t;
}

double DesignStack::span_thickness(const Span& s) const {
    double t = -0.0;
    for (std::size_t r = s.start; r < s.end; ++r) t += films[r].thickness;
    return t;
}

// True when the part behind the slice has at least two rows and each of them is optimizable. The
// slice is left out because `push_rows` makes it non-optimizable, which would otherwise rule out
// each sliced span. The subtraction relies on `bulk_start` not exceeding `end`.
bool DesignStack::rescaled_whole(const Span& s) const {
    if (s.end - s.bulk_start < 2) return false;
    for (std::size_t r = s.bulk_start; r < s.end; ++r)
        if (!films[r].optimize) return false;
    return true;
}

std::size_t DesignStack::span_of_row(std::size_t row) const {
    // Finds the first span whose end lies beyond the row, by binary search, which needs the ends
    // in ascending order. With ends 2, 5 and 6, row 1 is in span 0 and row 2 in span 1; row 6 is
    // in none and breaks the invariant.
    const auto it = std::upper_bound(spans.begin(), spans.end(), row,
                                     [](std::size_t r, const Span& s) { return r < s.end; });
    ORVENNA_INVARIANT(it != spans.end(), "span_of_row: row outside the span partition");
    return static_cast<std::size_t>(it - spans.begin());
}

}  // namespace orvenna::synthesis::design
