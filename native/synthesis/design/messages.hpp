// Messages of design stacks, their editing and assembly, and design requests.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::synthesis::design::msg {

// Design stacks.
inline constexpr const char* STACK_RECIPES_ALIGNED = "recipes must stay aligned index-for-index with spans";
// Each span has to start at the row where the one before it ended.
inline constexpr const char* STACK_SPAN_GAP = "spans must be contiguous and ordered (gap at row {})";
// The edits keep to this by dropping a span along with its last row.
inline constexpr const char* STACK_SPAN_EMPTY = "span {} is empty";
inline constexpr const char* STACK_SPAN_BEYOND = "span {} exceeds film rows ({})";
// A span that is only an interface slice, as insert_needle_seed can make, has `bulk_start` equal
// to its end.
inline constexpr const char* STACK_SPAN_BULK = "span {} has bulk_start outside its rows";
// Spans 0..2 and 2..3 over four film rows stop at 3 of 4.
inline constexpr const char* STACK_SPAN_COVER = "spans must cover every film row exactly once (stopped at {} of {})";
inline constexpr const char* STACK_SUBSTRATE_LENGTH = "substrate nk length {} != ambient nk length {}";
// insert_needle_seed fills this with the row the seed would take, film_idx + 1, and passes
// `num_wavs` as the ambient length.
inline constexpr const char* STACK_FILM_LENGTH = "film {} ('{}') nk length {} != ambient nk length {}";
inline constexpr const char* STACK_RECIPES_LENGTH =
    "recipes length {} != spans length {} - the recipe vector must be aligned index-for-index with the span "
    "partition";
inline constexpr const char* STACK_BOUNDARY_LENGTH = "DesignStack::from_design: boundary nk length != grid length.";
inline constexpr const char* STACK_PROVIDER_LENGTH = "DictProvider: '{}' has {} points, grid has {}.";
// A wrapper: the second placeholder takes the complete text of the underlying reason.
inline constexpr const char* STACK_LAYER = "layer '{}': {}";
// Names both ends of the gradient before the reason, which comes last as in STACK_LAYER.
inline constexpr const char* STACK_GRADIENT = "layer '{}': gradient {} -> {}: {}";
inline constexpr const char* STACK_NO_HOST_NK =
    "the provider does not carry '{}' (the film's own nk rides its name)";
inline constexpr const char* STACK_NO_NK_B = "the provider does not carry '{}' (nk_b must ride the film dict)";
// Both end lengths are printed together, so the reader can see which one differs from the grid.
inline constexpr const char* STACK_ENDPOINT_LENGTH = "endpoint spectrum length {} / {} != grid length {}";
// The advice matches pinned_backgrounds, which picks films with both flags off.
inline constexpr const char* STACK_HOMOGENISED_GRADIENT =
    "DesignStack::from_design: film '{}' carries a gradient ('{}' -> '{}', {}); the pipeline treats it as "
    "homogeneous (EMA at f_mid = {}); pin it (optimize=False, needle=False) to keep the profile as background.";
inline constexpr const char* STACK_HOMOGENISED_INH =
    "DesignStack::from_design: film '{}' is graded (inhomogen) - the pipeline treats it as homogeneous (base "
    "index, profile dropped); needle/thickness steps assume uniform slabs. Pin it (optimize=False, needle=False) "
    "to keep the profile as background.";
inline constexpr const char* STACK_REFRESH_ERRORS =
    "refresh_profiles: span '{}' was built with apply_errors = true - refreshing would re-roll the error "
    "ensemble; span recipes are construction-only (deterministic) today";

// Design stack editing.
inline constexpr const char* CLAMP_PINNED_CEILING =
    "clamp_all: span '{}' is {} nm thick, above the {} nm ceiling - refusing rather than rescaling a profile";
// Not an error: clamp_all_policy stores this text in ClampReport::spans_removed. The name is that
// of the span's first row and the thickness is its total before removal, for example "H (0.4 nm)".
inline constexpr const char* CLAMP_REMOVED = "{} ({} nm)";
// Indices count from 0, so with 3 films index 3 is already out of range.
inline constexpr const char* FILM_INDEX_RANGE = "film_idx {} out of range ({} films)";
// The row range excludes its end: 4..7 means rows 4, 5 and 6.
inline constexpr const char* NEEDLE_HOST_MULTI_ROW =
    "insert_needle_seed: film {} ('{}') lies in solver rows {}..{}, a multi-row span - not an admissible needle "
    "host";

// Stack assembly from evaluated arrays.
inline constexpr const char* CONTRAST_LENGTH = "contrast '{}': nk length {} != {} wavelengths";
// A table keyed by name holds one n + ik row per name, so two films of one name could not keep
// separate data.
inline constexpr const char* ASSEMBLE_DUPLICATE = "duplicate film name {} (film names key the nk table)";
inline constexpr const char* ASSEMBLE_NK_LENGTH = "film {}: nk length {} != {} wavelengths";
// Wraps another message, like STACK_LAYER.
inline constexpr const char* ASSEMBLE_FILM = "film {}: {}";
inline constexpr const char* ASSEMBLE_NK_B_LENGTH = "film {}: gradient nk_b length {} != {} wavelengths";
inline constexpr const char* ASSEMBLE_GRADIENT_HOST =
    "film {}: gradient host '{}' is not the film's own name; the design path resolves the host spectrum through "
    "the film's registered nk";
inline constexpr const char* SEEDS_NO_HOST =
    "seeds: no seed's host names a film (hosts {}; films {}), so no needle could ever be inserted; a seed's host "
    "is the name of the films its needles go into.";
// A host may be another seed's material because an inserted seed is itself a needle host: with H
// going into L, a seed hosted by H can still be used later.
inline constexpr const char* SEED_HOST_UNUSED =
    "seed {} (host {}, material {}): its host names no film and no material another seed inserts, so it never "
    "receives a needle (films {}).";
// The ceiling fills two placeholders, as the limit and as the thickness after the cut: 120, 100,
// 100.
inline constexpr const char* START_ABOVE_CEILING =
    "film {}: its start thickness {} nm is above clamp_max_nm = {} nm, so the run cuts it to {} nm and keeps it "
    "at most that thick; raise clamp_max_nm to keep it.";
// n + ik rows: a NaN or an infinite index turns every merit of the design
// into NaN. The first placeholder names the row ("film \"H\"", "ambient
// \"air\"", "seed 0 (host \"L\", material \"H\")"), the second which array of it.
inline constexpr const char* NK_NOT_FINITE = "{}: {} must be finite (got n = {}, k = {} at point {})";
// This and the next three labels go into the first placeholder of NK_NOT_FINITE. They carry no
// quotes of their own, so the name has to arrive quoted to read film "H".
inline constexpr const char* NK_FILM_LABEL = "film {}";
inline constexpr const char* NK_AMBIENT_LABEL = "ambient {}";
inline constexpr const char* NK_SUBSTRATE_LABEL = "substrate {}";
inline constexpr const char* NK_SEED_LABEL = "seed {} (host {}, material {})";
// With one row per name, looking up such a `material_b` would find the other film's n + ik.
inline constexpr const char* ASSEMBLE_SHADOWED =
    "film {}: gradient material_b {} is shadowed by another film of the same name";

// Design requests.
inline constexpr const char* REQUEST_INVALID = "design_from_config: invalid request: {}";
// The next two messages show that 0 marks the ambient and 2 the substrate.
inline constexpr const char* REQUEST_LAYER_TYPE = "layer_type must be 0, 1 or 2 (got {})";
inline constexpr const char* REQUEST_AMBIENTS = "at most one ambient (layer_type=0) row";
inline constexpr const char* REQUEST_SUBSTRATES = "at most one substrate (layer_type=2) row";
inline constexpr const char* REQUEST_CODE_NOT_FOUND = "material code {} not found in library";
inline constexpr const char* REQUEST_DUPLICATE_FILM = "duplicate film material code {} (film names key the nk table)";
inline constexpr const char* REQUEST_FILM_LABEL = "film {}";
inline constexpr const char* REQUEST_GATE_LABEL = "build_design";
// A row named this way does not merge with one under the plain name, even with equal n + ik,
// because merge_adjacent compares names as well.
inline constexpr const char* REQUEST_SEED_NAME = "{}_seed";

}  // namespace orvenna::synthesis::design::msg
