// Every message the design synthesis produces, in one place.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::smatrix::synthesis::msg {

// Dense least-squares kernels.
inline constexpr const char* QR_SHAPE = "householder_qr: fewer rows than columns";
// A zero or non-finite column norm leaves no direction to reflect along and no pivot for the later
// triangular solve.
inline constexpr const char* QR_DEGENERATE = "householder_qr: degenerate or non-finite column";
// Back substitution divides by every diagonal entry, so a zero there, the sign of linearly
// dependent columns, leaves no unique solution.
inline constexpr const char* BACK_SUBSTITUTE_SINGULAR = "back_substitute: singular triangular factor";
inline constexpr const char* FORWARD_SUBSTITUTE_SINGULAR =
    "forward_substitute_transpose: singular triangular factor";
// Forming the normal equations squares the condition number: 1e8 becomes 1e16, about the limit of
// double precision, so this can strike where a QR of the same columns still works.
inline constexpr const char* NORMAL_EQUATIONS_SINGULAR = "singular normal-equation system";
// Differences between two residual vectors pair entry with entry, so the length has to stay the
// same from one evaluation to the next.
inline constexpr const char* JACOBIAN_RESIDUAL_LENGTH = "levenberg_marquardt: inconsistent residual length";

// Bounded Levenberg-Marquardt.
inline constexpr const char* LM_BOUND_LENGTH = "levenberg_marquardt: bound length mismatch";
// Arguments are the index, the start value, then the lower and upper bound: 2, 5, 10 and 200 read
// x0[2]=5 outside [10, 200].
inline constexpr const char* LM_X0_OUTSIDE = "levenberg_marquardt: x0[{}]={} outside [{}, {}]";
// Rows, columns, then the residual length; it is the row count that has to equal the last number.
inline constexpr const char* LM_JACOBIAN_SHAPE =
    "levenberg_marquardt: analytic jacobian is {}x{} where the residual vector is {} long";

// Trust-region reflective.
inline constexpr const char* TRF_BOUND_LENGTH = "trust_region_reflective: bound length mismatch";
inline constexpr const char* TRF_LB_ABOVE_UB = "trust_region_reflective: lb[{}] > ub[{}]";
inline constexpr const char* TRF_X0_OUTSIDE = "trust_region_reflective: x0[{}]={} outside [{}, {}]";
// Takes the index and both bounds. The escaped character is an em dash, three bytes long in UTF-8,
// so the byte length exceeds the number of characters shown.
inline constexpr const char* TRF_BOUND_NOT_FINITE =
    "trust_region_reflective: bound {} is not finite ([{}, {}]) \u2014 the Coleman-Li scaling is a distance to "
    "the bound, so an infinite one has nothing to measure";
inline constexpr const char* TRF_EMPTY_RESIDUALS = "trust_region_reflective: empty residual vector";
inline constexpr const char* TRF_RESIDUAL_LENGTH = "trust_region_reflective: residual length changed from {} to {}";
inline constexpr const char* TRF_JACOBIAN_SHAPE =
    "trust_region_reflective: analytic jacobian is {} rows where the residual vector is {} long";

// Optimiser backends.
inline constexpr const char* BACKEND_UNKNOWN = "unknown optimizer backend {} (expected one of: {})";
// Adjacent literals join with nothing between them, so the space that ends a piece belongs to the
// text; without it two words would run together.
inline constexpr const char* BACKEND_UNAVAILABLE =
    "optimizer backend {} is not compiled in: this build lacks the optional {} component (build with {} to add "
    "it)";

// Settings records.
inline constexpr const char* LM_NOT_POSITIVE = "{} must be finite and > 0";
inline constexpr const char* LM_ZERO_BUDGET = "max_iterations/max_evals must be > 0";
// The accepted words are written into the text, so a new one has to be added here as well as where
// it is parsed.
inline constexpr const char* LM_DAMPING = "damping must be 'gain_ratio' or 'fixed', got {}";
inline constexpr const char* LM_JACOBIAN = "jacobian must be 'analytic' or 'fd', got {}";
inline constexpr const char* THIN_LAYER_POLICY =
    "thin_layer_policy must be 'remove', 'clamp_up_final' or 'clamp_up_always', got {}";
inline constexpr const char* CLAMP_MIN_NEGATIVE = "clamp_min_nm must be non-negative.";
// The comparison is strict: 5 and 5 are refused, 0 and 5 pass.
inline constexpr const char* CLAMP_MAX_NOT_ABOVE_MIN = "clamp_max_nm must be greater than clamp_min_nm.";
inline constexpr const char* STAGNATION_WINDOW = "stagnation_window must be >= 2.";
inline constexpr const char* SCAN_STEP = "scan_step_nm must be finite and > 0";
inline constexpr const char* NEEDLE_SEED_THICKNESS = "needle_seed_thickness_nm must be finite and > 0";

// Target-set reader and compilation.
inline constexpr const char* NO_VARIANT = "data did not match any variant of untagged enum {}";
// Label first, then the value. A weight of 0 is allowed and leaves the target without influence.
inline constexpr const char* TARGET_WEIGHT = "{}: weight must be finite and >= 0 (got {}).";
// A mean over 10 points is already divided by 10; a count normalisation on top would divide by
// 100.
inline constexpr const char* TARGET_INTEGRAL_COUNT =
    "{}: integral targets reject normalize_count (the mean already is one).";
inline constexpr const char* TARGET_SHAPE = "{} shape mismatch";
inline constexpr const char* TARGET_BAND_NEGATIVE = "{}: band must be >= 0.";
inline constexpr const char* TARGET_BAND_SHAPE = "{} band shape mismatch: {} != {}.";
inline constexpr const char* TARGET_KIND = "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')";
inline constexpr const char* COMPILE_NO_SPECTRAL_MATCH =
    "compile_merit_spec: no exported entry matches a spectral target (spectral={}, polarization={}, angle={}).";
// An angular target is fixed in wavelength and runs over angles, so the last value is a wavelength
// where the spectral text above has an angle.
inline constexpr const char* COMPILE_NO_ANGULAR_MATCH =
    "compile_merit_spec: no exported entries match an angular target (spectral={}, polarization={}, "
    "wavelength={}).";
// Four values: the requested spectral and polarization, then the label and the polarization the
// label already carries.
inline constexpr const char* COMPILE_PD_POLARIZATION =
    "Cannot convert spectral={}, polarization={}: {} is {}-polarized (label encodes polarization).";
inline constexpr const char* COMPILE_CONVERT = "Cannot convert spectral={}, polarization={}.";
inline constexpr const char* COMPILE_PD_PHASE = "spectral={} is differential-phase: pass phase=True.";
// Wraps another message, whose text has to be complete, with its own placeholders filled, before
// it goes in.
inline constexpr const char* COMPILE_PREFIX = "compile_merit_spec: {}";

// Merit definition.
inline constexpr const char* MERIT_LENGTH = "MeritTarget length mismatch: wl={} targets={} tols={}";
inline constexpr const char* MERIT_BAND = "MeritTarget band mismatch: wl={} band={}";
// Index, then count. Indices start at 0, so key 3 of 3 is already out of range.
inline constexpr const char* MERIT_KEY_RANGE = "key_idx {} out of range ({} keys registered)";
// Absorption comes from a balance of powers and an unpolarized curve is a mean of two powers;
// neither has a single complex amplitude to take a phase from.
inline constexpr const char* MERIT_PHASE_CURVE = "phase demand on {}: absorption/unpolarized curves have no phase";
// Phase wraps at a full turn, so scaling must not come first: 350 and 10 degrees are 20 apart, but
// divided by 10 they read 35 and 1, 34 apart.
inline constexpr const char* MERIT_PHASE_FACTOR = "phase transform needs norm_factor == 1 (got {}); pass raw values";
inline constexpr const char* MERIT_PASSES_NO_PHASE = "differential_passes without phase: PD demands are phase-only";
inline constexpr const char* MERIT_PASSES = "differential passes must be finite and >= 0 (got {})";
inline constexpr const char* MERIT_WEIGHT = "weight must be finite and >= 0 (got {})";
inline constexpr const char* MERIT_COUNT_NORM = "count_norm must be finite and > 0 (got {})";
inline constexpr const char* MERIT_INTEGRAL_COUNT = "integral targets reject count_norm (the mean already is one)";

// Needle-target fold.
inline constexpr const char* FOLD_LINEAR = "needle pass requires linear-normalized targets; got {}";
inline constexpr const char* FOLD_PHASE_TRANSFORM = "phase demands need linear/phase normalization; got {}";
// Phase is the argument of a complex matrix element, which power curves no longer hold.
inline constexpr const char* FOLD_PHASE_CURVE = "phase demand on {}: no S-matrix element";
inline constexpr const char* FOLD_COLOR = "color fold ({}): {}";

// Colour merit.
inline constexpr const char* COLOR_CURVE = "color: color needs a front R/T intensity curve, got {}.";
inline constexpr const char* COLOR_BACK = "color: back-incidence color is not supported yet (got {}).";
inline constexpr const char* COLOR_KIND = "color: only kind 'Exact' in v1, got {}.";
inline constexpr const char* COLOR_TRANSFORM = "color: only transform 'linear' in v1, got {}.";
// A colour is a weighted integral over the spectrum, so averaging over wavelengths would reduce it
// twice.
inline constexpr const char* COLOR_INTEGRAL = "color: 'integral' is refused (a color demand already is integral).";
inline constexpr const char* COLOR_COUNT_NORM = "color: 'count_norm' is refused (no double counting).";
inline constexpr const char* COLOR_PHASE = "color: 'phase' is refused (intensity curves only).";
inline constexpr const char* COLOR_BAND = "color: 'band' is refused (no sub-range in a demand).";
// The list of names is broken after a bar, not a space, so that the joined text has no gap before
// 'Yellow'.
inline constexpr const char* COLOR_QUANTITY =
    "color: unknown quantity {} (one of 'Lab'|'XyY'|'LCh'|'Oklab'|'Y'|'DomWl'|'sRGB'|'Luv'|'XYZ'|'Din99'|'White'|"
    "'Yellow').";
inline constexpr const char* COLOR_DISTANCE = "color: unknown distance {} (one of 'DeltaE2000'|'DeltaE76'|'Channels').";
// Three numbers unless the quantity says otherwise: one for 'Y' and 'Yellow', two for 'DomWl' and
// 'White'.
inline constexpr const char* COLOR_REFERENCE =
    "color: reference must be a [3] triple (scalar for 'Y'|'Yellow', [2] pair for 'DomWl'|'White'), got {}.";
inline constexpr const char* COLOR_ILLUMINANT =
    "color: unknown illuminant {} (supported names: 'D65'; or pass an explicit table).";
inline constexpr const char* COLOR_OBSERVER =
    "color: unknown observer {} (supported names: '1931_2deg'; or pass an explicit table).";
// DeltaE measures distance between Lab points, for instance 5 between (50, 0, 0) and (50, 3, 4) in
// DeltaE76; the numbers of an XyY triple are not on that scale.
inline constexpr const char* COLOR_XYY_DISTANCE =
    "color: quantity 'XyY' with distance '{}' refused (DeltaE is Lab-space; use Channels).";
inline constexpr const char* COLOR_OKLAB_DISTANCE =
    "color: quantity 'Oklab' with distance '{}' refused (use equal-tol Channels).";
inline constexpr const char* COLOR_DISPLAY_DISTANCE =
    "color: quantity '{}' with distance '{}' refused (display/coordinate quantities take Channels).";
inline constexpr const char* COLOR_INDEX_DISTANCE =
    "color: quantity '{}' with distance '{}' refused (DIN99 is already euclidean; whiteness/yellowness are "
    "scalar-or-pair indices \u2014 use Channels).";
inline constexpr const char* COLOR_Y_SCALAR = "color: quantity 'Y' needs a scalar reference.";
inline constexpr const char* COLOR_DOMWL_PAIR = "color: quantity 'DomWl' needs a [2] [wavelength_nm, purity] reference.";
inline constexpr const char* COLOR_WHITE_PAIR = "color: quantity 'White' needs a [2] [whiteness, tint] reference.";
inline constexpr const char* COLOR_YELLOW_SCALAR = "color: quantity 'Yellow' needs a scalar reference.";
inline constexpr const char* COLOR_DOMWL_DISTANCE =
    "color: quantity 'DomWl' with distance '{}' refused (pair demand takes Channels).";
inline constexpr const char* COLOR_PAIR_QUANTITY = "color: [2] pair reference needs quantity 'DomWl'|'White'.";
inline constexpr const char* COLOR_Y_DISTANCE =
    "color: quantity 'Y' with distance '{}' refused (scalar demand takes Channels).";
inline constexpr const char* COLOR_SCALAR_QUANTITY = "color: scalar reference needs quantity 'Y'.";
inline constexpr const char* COLOR_GRID_EMPTY = "color: {} wavelength grid is empty.";
// Strictly increasing also refuses duplicates: two samples at 500 nm would leave an interval of
// width 0 to divide by when interpolating.
inline constexpr const char* COLOR_GRID_ORDER = "color: {} wavelengths not strictly increasing.";
// NaN compares false with every number, so an order check alone can miss it.
inline constexpr const char* COLOR_GRID_FINITE = "color: {} has non-finite wavelengths.";
inline constexpr const char* COLOR_TABLE_LENGTH = "color: table values length != grid length.";
inline constexpr const char* COLOR_TABLE_FINITE = "color: non-finite CMF/illuminant table value.";
inline constexpr const char* COLOR_WEIGHT = "color: weight must be finite and >= 0, got {}.";
inline constexpr const char* COLOR_REFERENCE_FINITE = "color: non-finite reference triple.";
inline constexpr const char* COLOR_E313_FINITE = "color: non-finite E313 coefficients.";
inline constexpr const char* COLOR_RANGE_FINITE = "color: non-finite wavelength_range bound.";
inline constexpr const char* COLOR_RANGE_ORDER = "color: wavelength_range must be [lo, hi] with lo < hi, got [{}, {}].";
// Two points make one segment, the least that a ray can cross.
inline constexpr const char* COLOR_LOCUS = "color: degenerate CMF locus (need >= 2 chromatic points).";
inline constexpr const char* COLOR_WHITE = "color: degenerate illuminant (non-finite white point).";
inline constexpr const char* COLOR_SPECTRUM_LENGTH = "color: spectrum length != grid length (or empty).";
inline constexpr const char* COLOR_SPECTRUM_FINITE = "color: non-finite spectrum value.";
// A single wavelength spans no interval, so there is nothing to integrate over.
inline constexpr const char* COLOR_SINGLE_POINT = "color: table overlap is a single point (need >= 2).";
// An infrared grid from 1000 to 1600 nm, for example, shares nothing with tables of the visible
// range.
inline constexpr const char* COLOR_NO_OVERLAP = "color: no overlap between sim grid and CMF/illuminant tables.";
inline constexpr const char* COLOR_NO_RANGE_OVERLAP =
    "color: no overlap between wavelength_range [{}, {}] and the sim grid/tables.";
inline constexpr const char* COLOR_SIM_GRID_ORDER = "color: sim grid not strictly increasing over the overlap.";
// k is 100 over the sum of illuminant times the y matching function; a sum of 0 leaves it
// undefined.
inline constexpr const char* COLOR_K_NORM = "color: degenerate illuminant overlap (k normalization failed).";
// The yellowness index divides by Y, so a nearly black sample has no stable value.
inline constexpr const char* COLOR_YELLOW_MAP = "color: non-finite/near-zero-Y XYZ in yellowness map.";
inline constexpr const char* COLOR_WHITE_MAP = "color: non-finite/non-positive XYZ in whiteness map.";
inline constexpr const char* COLOR_DOMWL_MAP = "color: non-finite/non-positive XYZ in DomWl map.";
// The ray runs from the white point through the sample. Purples have no spectral crossing ahead,
// so the opposite direction gives the complementary wavelength; only a miss in both directions is
// an error.
inline constexpr const char* COLOR_DOMWL_MISS = "color: DomWl ray misses the locus both ways (degenerate tables?).";
inline constexpr const char* COLOR_TRIPLE_MAP = "color: non-finite XYZ/white in quantity map.";
inline constexpr const char* COLOR_OBJECTIVE = "color: non-finite objective at op point.";
// A finite-difference step moves off the operating point, so it can fail although the point itself
// was finite.
inline constexpr const char* COLOR_FD_OBJECTIVE = "color: non-finite objective under FD step (singular map point).";

// Python faces of the merit records.
inline constexpr const char* PY_CURVE_ID =
    "Invalid curve id '{}' (use Rs/Rp/Ru/Ts/Tp/Tu, As/Ap/Au, RBs/RBp/RBu/TBs/TBp/TBu, ABs/ABp/ABu)";
inline constexpr const char* PY_KIND = "Invalid kind '{}' (use 'e', 'a', 'b', 'r' or 'c')";
inline constexpr const char* PY_TRANSFORM = "Invalid transform '{}' (use 'linear', 'log', 'phase' or 'complex')";
inline constexpr const char* PY_MISSING_CURVE = "missing curve for demand {}";
// Front absorptance is 1 - R - T: 0.3 and 0.6 give 0.1, so a stored row could contradict the
// curves it derives from.
inline constexpr const char* PY_ABSORPTION_ROW =
    "absorption id '{}': absorptance derives from companions, nothing to store";
// A row holds one value per angle and wavelength, so 3 angles and 50 wavelengths call for 150
// entries.
inline constexpr const char* PY_ROW_LENGTH = "curve '{}': {} entries != {} grid points.";
inline constexpr const char* PY_COMPLEX_LENGTH = "complex curve '{}': {} entries != {} grid points.";
inline constexpr const char* PY_COMPLEX_FRONT = "complex row for '{}': phase needs s/p R/T keys";
inline constexpr const char* PY_COMPLEX_BACK = "complex row for '{}': back-phase needs s/p keys";
inline constexpr const char* PY_EMPTY_ANGLES =
    "SimCurves: the angle grid is empty; give at least one angle of incidence (every row is angle-major).";
inline constexpr const char* PY_INVALID_REQUEST = "compile_merit_spec: invalid request: {}";
// 100 entries over 30 wavelengths leave 10 that belong to no full angle; 90 make 3 angles.
inline constexpr const char* PY_ROTATE_ROWS = "rotate_rows: {} entries not a multiple of {} wavelengths.";

// Target-set checks of validate_targets.
inline constexpr const char* CHECK_INVALID = "invalid target set: {}";
// This and the texts after it repeat the TARGET_ rules without a label, so a changed rule has to
// be edited in both places.
inline constexpr const char* CHECK_SHAPE = "target shape mismatch.";
inline constexpr const char* CHECK_WEIGHT = "weight must be finite and >= 0 (got {}).";
inline constexpr const char* CHECK_INTEGRAL_COUNT = "integral targets reject normalize_count (the mean already is one).";
inline constexpr const char* CHECK_KIND = "Invalid kind (use 'e', 'a', 'b', 'r', or 'c').";
inline constexpr const char* CHECK_BAND_NEGATIVE = "band must be >= 0.";
inline constexpr const char* CHECK_BAND_SHAPE = "band shape mismatch.";
// Design stacks.
inline constexpr const char* STACK_RECIPES_ALIGNED = "recipes must stay aligned index-for-index with spans";
// Together with the empty, beyond and cover texts this describes a partition: each film row
// belongs to exactly one span, in order.
inline constexpr const char* STACK_SPAN_GAP = "spans must be contiguous and ordered (gap at row {})";
inline constexpr const char* STACK_SPAN_EMPTY = "span {} is empty";
inline constexpr const char* STACK_SPAN_BEYOND = "span {} exceeds film rows ({})";
inline constexpr const char* STACK_SPAN_BULK = "span {} has bulk_start outside its rows";
inline constexpr const char* STACK_SPAN_COVER = "spans must cover every film row exactly once (stopped at {} of {})";
// The ambient's length is the yardstick for the others, since the solver reads one index row per
// wavelength across the whole stack.
inline constexpr const char* STACK_SUBSTRATE_LENGTH = "substrate nk length {} != ambient nk length {}";
inline constexpr const char* STACK_FILM_LENGTH = "film {} ('{}') nk length {} != ambient nk length {}";
inline constexpr const char* STACK_RECIPES_LENGTH =
    "recipes length {} != spans length {} - the recipe vector must be aligned index-for-index with the span "
    "partition";
inline constexpr const char* STACK_BOUNDARY_LENGTH = "DesignStack::from_design: boundary nk length != grid length.";
inline constexpr const char* STACK_PROVIDER_LENGTH = "DictProvider: '{}' has {} points, grid has {}.";
inline constexpr const char* STACK_LAYER = "layer '{}': {}";
inline constexpr const char* STACK_GRADIENT = "layer '{}': gradient {} -> {}: {}";
inline constexpr const char* STACK_NO_HOST_NK =
    "the provider does not carry '{}' (the film's own nk rides its name)";
inline constexpr const char* STACK_NO_NK_B = "the provider does not carry '{}' (nk_b must ride the film dict)";
inline constexpr const char* STACK_ENDPOINT_LENGTH = "endpoint spectrum length {} / {} != grid length {}";
inline constexpr const char* STACK_HOMOGENISED_GRADIENT =
    "DesignStack::from_design: film '{}' carries a gradient ('{}' -> '{}', {}); the pipeline treats it as "
    "homogeneous (EMA at f_mid = {}); pin it (optimize=False, needle=False) to keep the profile as background.";
inline constexpr const char* STACK_HOMOGENISED_INH =
    "DesignStack::from_design: film '{}' is graded (inhomogen) - the pipeline treats it as homogeneous (base "
    "index, profile dropped); needle/thickness steps assume uniform slabs. Pin it (optimize=False, needle=False) "
    "to keep the profile as background.";
// New random errors on each refresh would change the stack between evaluations, so that two merits
// would no longer compare the same design.
inline constexpr const char* STACK_REFRESH_ERRORS =
    "refresh_profiles: span '{}' was built with apply_errors = true - refreshing would re-roll the error "
    "ensemble; span recipes are construction-only (deterministic) today";

// Design stack editing.
inline constexpr const char* CLAMP_PINNED_CEILING =
    "clamp_all: span '{}' is {} nm thick, above the {} nm ceiling - refusing rather than rescaling a profile";
inline constexpr const char* CLAMP_REMOVED = "{} ({} nm)";
inline constexpr const char* FILM_INDEX_RANGE = "film_idx {} out of range ({} films)";
// Film index, name, first row, last row. A seed divides its host, which works for one uniform row
// but would cut through a profile.
inline constexpr const char* NEEDLE_HOST_MULTI_ROW =
    "insert_needle_seed: film {} ('{}') lies in solver rows {}..{}, a multi-row span - not an admissible needle "
    "host";

// Needle scan.
inline constexpr const char* SCAN_EMPTY_GRID = "empty spectral/angular grid";
inline constexpr const char* SCAN_INDEX_LAYOUT = "n_stack_cache layout mismatch";
inline constexpr const char* SCAN_ROW_ARRAYS = "per-layer array length mismatch";
// Angle-major means that angle ia and wavelength iw sit at ia * nw + iw, the same order in which
// the evaluator numbers its points.
inline constexpr const char* SCAN_BUCKETS = "fold buckets must be angle-major na*nw";
inline constexpr const char* SCAN_GRAD_BUCKETS = "fold grad buckets must be angle-major na*nw";
// Dispersion gives the needle material its own index at each wavelength, so 50 wavelengths need 50
// values.
inline constexpr const char* SCAN_NEEDLE_INDEX = "needle_n_per_wav must have one index per wavelength";
inline constexpr const char* SCAN_BLOCK_RANGE = "invalid block range";
inline constexpr const char* SCAN_NO_HOST = "block must contain at least one host layer";
inline constexpr const char* SCAN_NO_POLARIZATION = "no polarization branch enabled";
// The number of sites grows as thickness over step: 1000 nm at 0.5 nm is about 2000 sites, and
// doubling the step halves it.
inline constexpr const char* SCAN_SITE_LIMIT =
    "needle scan: {} sites at scan_step_nm = {} exceed the limit of {} sites; use a larger scan_step_nm";

// Clean-up, inflation and the pipeline.
inline constexpr const char* INFLATE_NON_POSITIVE_N = "material has non-positive n={} at wl={} nm";
// Scaling a pinned profile to fit would change a shape that was meant to stay fixed, hence the
// refusal.
inline constexpr const char* PIPELINE_PINNED_CEILING =
    "NeedlePipeline: span '{}' is {} nm thick, above the clamp_max_nm ceiling of {} nm - refusing rather than "
    "rescaling a pinned profile";
inline constexpr const char* PIPELINE_CLAMP_UP_ALWAYS =
    "NeedlePipeline: thin_layer_policy 'clamp_up_always' conflicts with needles_per_cycle = {} - with the floor as "
    "a hard LM bound nothing can ever be eliminated, so a rejected seed parks at the floor and the layer count only "
    "ever grows. Use 'clamp_up_final' (the documented default for needle runs) or set needles_per_cycle = 0.";
// Design evaluator and thickness refinement.
inline constexpr const char* EVAL_FILM_RANGE = "film_idx {} out of range";
// The stack's wavelength count comes first, the context's second.
inline constexpr const char* EVAL_STACK_GRID = "stack grid {} != {} wavelengths";
// simulate_inner gives this for fewer than two solver rows.
inline constexpr const char* EVAL_DEGENERATE = "degenerate stack";
inline constexpr const char* EVAL_MISSING_CURVE = "missing curve {}";
inline constexpr const char* EVAL_WANTED_POINTS = "deposits: {} point marks for {} grid points";
inline constexpr const char* JAC_NO_FILMS = "simulate_with_deposits: no parameter films";
inline constexpr const char* JAC_FILM_RANGE = "simulate_with_deposits: film {} out of range";
inline constexpr const char* JAC_MAP_MISMATCH =
    "analytic jacobian: the parameter map covers {} row(s), but the deposits cover {} - the flat list and the map "
    "disagree";
// Row, point, then the number of points; valid points end one below that number.
inline constexpr const char* JAC_POINT_RANGE =
    "analytic jacobian: row {} reads grid point {}, but the deposits cover {} points";
inline constexpr const char* JAC_NO_DEPOSITS_FOR = "analytic jacobian: no deposits for curve {} (row {})";

// Stack assembly from evaluated arrays.
inline constexpr const char* CONTRAST_LENGTH = "contrast '{}': nk length {} != {} wavelengths";
// With names as keys, two films of one name would share a single index entry, and one spectrum
// would be lost.
inline constexpr const char* ASSEMBLE_DUPLICATE = "duplicate film name {} (film names key the nk table)";
inline constexpr const char* ASSEMBLE_NK_LENGTH = "film {}: nk length {} != {} wavelengths";
inline constexpr const char* ASSEMBLE_FILM = "film {}: {}";
inline constexpr const char* ASSEMBLE_NK_B_LENGTH = "film {}: gradient nk_b length {} != {} wavelengths";
inline constexpr const char* ASSEMBLE_GRADIENT_HOST =
    "film {}: gradient host '{}' is not the film's own name; the design path resolves the host spectrum through "
    "the film's registered nk";
inline constexpr const char* ASSEMBLE_SHADOWED =
    "film {}: gradient material_b {} is shadowed by another film of the same name";

// Design requests.
inline constexpr const char* REQUEST_INVALID = "design_from_config: invalid request: {}";
// 0 is the ambient and 2 the substrate, as the next two texts spell out.
inline constexpr const char* REQUEST_LAYER_TYPE = "layer_type must be 0, 1 or 2 (got {})";
inline constexpr const char* REQUEST_AMBIENTS = "at most one ambient (layer_type=0) row";
inline constexpr const char* REQUEST_SUBSTRATES = "at most one substrate (layer_type=2) row";
inline constexpr const char* REQUEST_CODE_NOT_FOUND = "material code {} not found in library";
inline constexpr const char* REQUEST_DUPLICATE_FILM = "duplicate film material code {} (film names key the nk table)";
inline constexpr const char* REQUEST_FILM_LABEL = "film {}";
inline constexpr const char* REQUEST_GATE_LABEL = "build_design";
// Forms a name, not a sentence: H becomes H_seed.
inline constexpr const char* REQUEST_SEED_NAME = "{}_seed";

// Design runs (the evaluator and the needle pipeline refuse an empty grid
// with the same text).
inline constexpr const char* GRID_EMPTY = "angles/wavelengths must be non-empty";

}  // namespace orvenna::smatrix::synthesis::msg
