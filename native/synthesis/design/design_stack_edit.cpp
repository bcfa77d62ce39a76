// Editing a design stack between refinements: clamping spans into the allowed
// thickness band, removing and merging films, splitting a film around a
// needle seed. Every edit keeps the span partition and the recipe alignment,
// and fails before changing anything.
#include <cmath>

#include "core/format.hpp"
#include "synthesis/design/design_stack.hpp"
#include "synthesis/design/messages.hpp"

namespace orvenna::synthesis::design {

namespace fmt = core::fmt;
using core::fail;
using core::Result;
using core::Status;

namespace {

// One factor for the whole span keeps the ratios between its rows, so a profile is stretched or
// squeezed rather than reshaped.
void scale_rows(std::vector<LayerSpec>& films, const Span& s, double factor) {
    for (std::size_t r = s.start; r < s.end; ++r) films[r].thickness *= factor;
}

// The comparison is exact, with no tolerance: 0.0 equals -0.0, but a NaN equals nothing, so a row
// holding one never matches, not even itself.
bool same_nk(const NkRow& a, const NkRow& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].real() != b[i].real() || a[i].imag() != b[i].imag()) return false;
    return true;
}

}  // namespace

Result<ClampReport> DesignStack::clamp_all_policy(settings::ThinLayerPolicy policy, bool final, double min,
                                                  double max) {
    using P = settings::ThinLayerPolicy;
    // Before the final pass only ClampUpAlways raises a thin span; in the final pass every policy
    // except Remove does.
    const bool clamp_up = final ? policy.code != P::Remove : policy.code == P::ClampUpAlways;
    // This check runs over all spans before the first thickness is touched, so a refusal leaves
    // the stack as it was. It also means the loop below meets no pinned span above `max`.
    for (const Span& s : spans) {
        const double m = span_thickness(s);
        if (pinned(s) && m > max)
            return fail(fmt::format(msg::CLAMP_PINNED_CEILING, films[s.start].name(), fmt::fixed(m, 1),
                                    fmt::fixed(max, 1)));
    }

    ClampReport report;
    std::vector<LayerSpec> kept_rows;
    std::vector<Span> kept_spans;
    std::vector<std::optional<SpanRecipe>> kept_recipes;
    kept_rows.reserve(films.size());
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const Span& s = spans[k];
        const double m = span_thickness(s);
        const std::size_t rows = s.end - s.start;
        // The test is strict: a span exactly `min` thick is kept unchanged.
        if (m < min) {
            // Rows of 1 and 3 nm with `min` = 5 get the factor 5 / 4 and become 1.25 and 3.75 nm.
            if (clamp_up && rescaled_whole(s)) {
                scale_rows(films, s, min / m);
            } else if (clamp_up && s.end - s.bulk_start == 1) {
                // An interface slice keeps its thickness and the single bulk row takes up the
                // difference: a 1 nm slice over 2 nm of bulk with `min` = 5 gives 4 nm of bulk.
                const double slice = s.slice ? films[s.start].thickness : 0.0;
                films[s.end - 1].thickness = s.slice ? min - slice : min;
            } else {
                // Also reached with `clamp_up` set, by a pinned span with several bulk rows, whose
                // profile may not be rescaled. The rows are dropped by not copying them to
                // `kept_rows`.
                report.spans_removed.push_back(
                    fmt::format(msg::CLAMP_REMOVED, films[s.start].name(), fmt::fixed(m, 1)));
                report.rows_removed += rows;
                continue;
            }
        } else if (rows == 1 && films[s.start].thickness > max) {
            films[s.start].thickness = max;
            ++report.spans_capped;
        } else if (rescaled_whole(s) && m > max) {
            scale_rows(films, s, max / m);
            ++report.spans_capped;
        }
        // Counting the rows kept so far closes the gaps left by removed spans. `bulk_start` moves
        // as an offset from the span's start: 3..5 with bulk at 4 becomes 2..4 with bulk at 3 once
        // one earlier row is gone.
        const std::size_t start = kept_rows.size();
        for (std::size_t r = s.start; r < s.end; ++r) kept_rows.push_back(std::move(films[r]));
        kept_spans.push_back(Span{start, start + rows, s.logical, start + (s.bulk_start - s.start), s.slice});
        // The recipe keeps its old `built_thickness` even when the rows were rescaled, which
        // leaves the change of total visible to a later refresh.
        kept_recipes.push_back(std::move(recipes[k]));
    }
    films = std::move(kept_rows);
    spans = std::move(kept_spans);
    recipes = std::move(kept_recipes);
    assert_spans_partition();
    return report;
}

Result<LayerSpec> DesignStack::remove_film(std::size_t film_idx) {
    if (film_idx >= films.size()) return fail(fmt::format(msg::FILM_INDEX_RANGE, film_idx, films.size()));
    std::size_t k = span_of_row(film_idx);
    Span& s = spans[k];
    if (s.end - s.start == 1) {
        // After the erase `k` is the index of the following span, where the shift below has to
        // begin; `s` must not be used any more.
        spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(k));
        recipes.erase(recipes.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
        // Removing the first row of a sliced span removes the slice itself. For 2..5 with a slice,
        // dropping row 2 leaves 2..4 with no slice and `bulk_start` 2; dropping row 3 keeps the
        // slice and `bulk_start` 3.
        s.slice = s.slice && film_idx != s.start;
        s.end -= 1;
        s.bulk_start = s.start + (s.slice ? 1 : 0);
        recipes[k].reset();  // the span's rows can no longer be rebuilt from its layer
        // This span has already been shortened, so the shift starts at the next one.
        ++k;
    }
    for (std::size_t j = k; j < spans.size(); ++j) {
        if (spans[j].start <= film_idx) continue;
        spans[j].start -= 1;
        spans[j].end -= 1;
        spans[j].bulk_start -= 1;
    }
    LayerSpec removed = std::move(films[film_idx]);
    films.erase(films.begin() + static_cast<std::ptrdiff_t>(film_idx));
    assert_spans_partition();
    return removed;
}

// Returns how many rows disappeared. Merging ignores span borders, so a span whose rows all join a
// run begun in an earlier span vanishes.
std::uint64_t DesignStack::merge_adjacent() {
    struct Run {
        std::size_t a, b;  // rows [a, b)
    };
    std::vector<Run> runs;
    for (std::size_t r = 0; r < films.size();) {
        std::size_t e = r + 1;
        while (e < films.size() && films[e].name() == films[r].name() && same_nk(*films[e].nk, *films[r].nk)) ++e;
        runs.push_back({r, e});
        r = e;
    }
    const std::uint64_t merged = films.size() - runs.size();
    // Nothing to merge leaves spans and recipes untouched.
    if (merged == 0) return 0;

    // Each run belongs to the span holding its first row; consecutive runs of
    // one span form its new row range.
    std::vector<LayerSpec> rows;
    std::vector<Span> new_spans;
    std::vector<std::optional<SpanRecipe>> new_recipes;
    rows.reserve(runs.size());
    // `k` only moves forward, because runs and spans are both in row order.
    std::size_t k = 0;
    for (std::size_t i = 0; i < runs.size();) {
        while (spans[k].end <= runs[i].a) ++k;
        const Span& old = spans[k];
        std::size_t j = i;  // runs i..j-1 start inside span k
        for (; j < runs.size() && runs[j].a < old.end; ++j) {
            // The merged row takes everything but its thickness from the run's first row,
            // including roughness, coherence and the optimise and needle flags.
            LayerSpec row = films[runs[j].a];
            for (std::size_t r = runs[j].a + 1; r < runs[j].b; ++r) row.thickness += films[r].thickness;
            rows.push_back(std::move(row));
        }
        // False when the span's first row was absorbed by a run from the span above; the slice,
        // being that row, is then gone too.
        const bool from_start = runs[i].a == old.start;
        const bool slice = old.slice && from_start;
        // Each run yields one row, so the run indices i and j are also the new row numbers.
        new_spans.push_back(Span{i, j, old.logical, i + (slice ? 1 : 0), slice});
        // The recipe still describes the span only when its rows begin and end where they did.
        new_recipes.push_back(from_start && runs[j - 1].b == old.end ? recipes[k] : std::nullopt);
        i = j;
    }
    films = std::move(rows);
    spans = std::move(new_spans);
    recipes = std::move(new_recipes);
    assert_spans_partition();
    return merged;
}

Status DesignStack::insert_needle_seed(std::size_t film_idx, LayerSpec seed, double depth) {
    if (film_idx >= films.size()) return fail(fmt::format(msg::FILM_INDEX_RANGE, film_idx, films.size()));
    const std::size_t k = span_of_row(film_idx);
    // A copy, since the span it comes from is erased below while `host` is still needed.
    const Span host = spans[k];
    // One bulk row is required, but the needle may go into that row or into the slice above it.
    if (host.end - host.bulk_start != 1)
        return fail(fmt::format(msg::NEEDLE_HOST_MULTI_ROW, film_idx, films[film_idx].name(), host.start, host.end));
    // The seed becomes film film_idx + 1; every row must cover the grid.
    if (seed.size() != num_wavs)
        return fail(fmt::format(msg::STACK_FILM_LENGTH, film_idx + 1, seed.name(), seed.size(), num_wavs));

    LayerSpec lower = films[film_idx];
    // `depth` counts from the top of the film: a 100 nm film cut at 30 becomes 30 nm, the seed and
    // 70 nm. Both pieces share the same n + ik array.
    lower.thickness = films[film_idx].thickness - depth;
    films[film_idx].thickness = depth;
    const auto at = films.begin() + static_cast<std::ptrdiff_t>(film_idx) + 1;
    films.insert(at, {std::move(seed), std::move(lower)});

    const std::size_t a = film_idx;
    const std::size_t seed_row = a + 1;
    std::vector<Span> parts;
    if (!host.slice) {
        // A plain film at row 4 becomes spans 4..5, 5..6 and 6..7; the outer two keep the host's
        // `logical`, the seed takes its own row number.
        parts = {Span{a, a + 1, host.logical, a, false}, Span{seed_row, seed_row + 1, seed_row, seed_row, false},
                 Span{a + 2, a + 3, host.logical, a + 2, false}};
    } else if (a == host.start) {
        // The slice itself is cut. Its upper piece is a span without bulk, so `bulk_start` equals
        // its end; the lower piece stays with the bulk row. A host 4..6 becomes 4..5, 5..6 and
        // 6..8 with bulk at 7.
        parts = {Span{a, a + 1, host.logical, a + 1, true}, Span{seed_row, seed_row + 1, seed_row, seed_row, false},
                 Span{a + 2, host.end + 2, host.logical, a + 3, true}};
    } else {
        const std::size_t e = host.end;
        // The bulk row is cut below the slice, so the first part keeps the host's old range and
        // only the lower piece loses the slice: 4..6 becomes 4..6, 6..7 and 7..8.
        parts = {Span{host.start, e, host.logical, host.bulk_start, true}, Span{e, e + 1, e, e, false},
                 Span{e + 1, e + 2, host.logical, e + 1, false}};
    }
    // Done before the host is replaced, while k + 1 is still the first span below it.
    for (std::size_t j = k + 1; j < spans.size(); ++j) {
        spans[j].start += 2;
        spans[j].end += 2;
        spans[j].bulk_start += 2;
    }
    spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(k));
    spans.insert(spans.begin() + static_cast<std::ptrdiff_t>(k), parts.begin(), parts.end());
    recipes.erase(recipes.begin() + static_cast<std::ptrdiff_t>(k));
    // Three empty recipes match the three parts: no piece is the whole layer the old recipe
    // described.
    recipes.insert(recipes.begin() + static_cast<std::ptrdiff_t>(k), 3, std::nullopt);
    assert_spans_partition();
    return {};
}

}  // namespace orvenna::synthesis::design
