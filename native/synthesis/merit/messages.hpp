// Messages of target sets, their compilation, merit and the needle-target fold.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::synthesis::merit::msg {

// Target-set reader and compilation.
inline constexpr const char* NO_VARIANT = "data did not match any variant of untagged enum {}";
// Zero is within the accepted range; negative, infinite and NaN weights are refused. The first
// argument is the target's label, the second the weight.
inline constexpr const char* TARGET_WEIGHT = "{}: weight must be finite and >= 0 (got {}).";
// An integral target is compared as one mean, which has already been divided by its number of
// points. A further count normalisation would divide by that number twice.
inline constexpr const char* TARGET_INTEGRAL_COUNT =
    "{}: integral targets reject normalize_count (the mean already is one).";
// Six arguments in order: target family, target position, grid length, the grid field's name, then
// the lengths of values and tolerances. The field name is an argument because the same text serves
// more than one kind of grid.
inline constexpr const char* TARGET_SHAPE =
    "{} shape mismatch: target {} has {} \"{}\" but {} \"values\" and {} \"tolerances\".";
inline constexpr const char* TARGET_BAND_NEGATIVE = "{}: band must be >= 0.";
inline constexpr const char* TARGET_BAND_SHAPE = "{} band shape mismatch: {} != {}.";
inline constexpr const char* TARGET_KIND = "Invalid kind (use 'e', 'a', 'b', 'r', or 'c')";
// Both ends of the double range are refused. A magnitude of 1e-310 is itself representable, but
// its inverse, 1e310, is above the largest double (about 1.8e308) and becomes infinite. The
// arguments are the value largest in magnitude and its index.
inline constexpr const char* TARGET_VALUES_SCALE =
    "values cannot be normalised: the magnitude of their mean or half their range is beyond what a double or its "
    "inverse holds (largest in magnitude: {} at point {})";
// "SpectralTarget 2: tolerances must be >= 0 (got -0.01 at point 4)." (also from validate_targets).
inline constexpr const char* TARGET_POINTS = "{} {}: {}.";
inline constexpr const char* COMPILE_NO_SPECTRAL_MATCH =
    "compile_merit_spec: no exported entry matches a spectral target (spectral={}, polarization={}, angle={}).";
// No angle is printed, unlike in the spectral message above: an angular target spans many angles,
// so its fixed wavelength identifies it instead.
inline constexpr const char* COMPILE_NO_ANGULAR_MATCH =
    "compile_merit_spec: no exported entries match an angular target (spectral={}, polarization={}, "
    "wavelength={}).";
// The label fills the first and third places, the requested polarization the second, and the
// letter the label implies the fourth. "PDts" asked for with "p" reads "Cannot convert
// spectral=PDts, polarization=p: PDts is s-polarized (...)".
inline constexpr const char* COMPILE_PD_POLARIZATION =
    "Cannot convert spectral={}, polarization={}: {} is {}-polarized (label encodes polarization).";
inline constexpr const char* COMPILE_CONVERT =
    "Cannot convert spectral={}, polarization={}: \"spectral\" must be one of \"R\", \"T\", \"A\", \"RB\", "
    "\"TB\", \"AB\", \"PDts\" (with \"s\") or \"PDtp\" (with \"p\"), and \"polarization\" one of \"s\", \"p\", "
    "\"u\".";
inline constexpr const char* COMPILE_PD_PHASE = "spectral={} is differential-phase: pass phase=True.";
// COMPILE_NO_SPECTRAL_MATCH, COMPILE_NO_ANGULAR_MATCH and PY_INVALID_REQUEST already begin with
// this prefix; passing one of them through here would print it twice.
inline constexpr const char* COMPILE_PREFIX = "compile_merit_spec: {}";

// Merit definition.
inline constexpr const char* MERIT_LENGTH = "MeritTarget length mismatch: wl={} targets={} tols={}";
// An empty band means the target has none, so this concerns a band that has entries but not one
// for each wavelength.
inline constexpr const char* MERIT_BAND = "MeritTarget band mismatch: wl={} band={}";
// Key indices start at 0, as add_key returns them. With 3 keys the valid ones are 0 to 2, and
// index 3 reads "key_idx 3 out of range (3 keys registered)". Keys therefore have to be added
// before the targets that refer to them.
inline constexpr const char* MERIT_KEY_RANGE = "key_idx {} out of range ({} keys registered)";
// Phase is read from a complex row, and SimCurves has complex rows only for the s and p curves of
// reflection and transmission, front and back.
inline constexpr const char* MERIT_PHASE_CURVE = "phase demand on {}: absorption/unpolarized curves have no phase";
// A phase repeats after a full turn. Scaling it would change that period, so only a factor of 1
// keeps target and simulation comparable.
inline constexpr const char* MERIT_PHASE_FACTOR = "phase transform needs norm_factor == 1 (got {}); pass raw values";
inline constexpr const char* MERIT_PASSES_NO_PHASE = "differential_passes without phase: PD demands are phase-only";
inline constexpr const char* MERIT_PASSES = "differential passes must be finite and >= 0 (got {})";
inline constexpr const char* MERIT_WEIGHT = "weight must be finite and >= 0 (got {})";
// Zero is refused here, although MERIT_WEIGHT accepts it. A target that wants no count
// normalisation leaves the optional field unset.
inline constexpr const char* MERIT_COUNT_NORM = "count_norm must be finite and > 0 (got {})";
inline constexpr const char* MERIT_INTEGRAL_COUNT = "integral targets reject count_norm (the mean already is one)";
// Targets are compared with norm_factor times the transformed simulation. A zero factor would make
// that product 0 for every finite curve, so the residual would no longer depend on the design.
// Negative factors are within the rule.
inline constexpr const char* MERIT_NORM_FACTOR = "norm_factor must be finite and non-zero (got {})";
// Only NaN is refused. An infinite band value passes this rule, while wavelengths and target
// values have to be finite.
inline constexpr const char* MERIT_BAND_NAN = "band must not be NaN (at point {})";

// Grids of wavelengths and angles of incidence: the residual pass and the
// needle fold search wavelengths as an ascending grid (a repeated wavelength
// is read as its neighbour), and an angle is simulated through its sine. The
// first placeholder is the argument or field.
inline constexpr const char* GRID_NOT_FINITE = "{} must be finite (got {} at point {})";
// Both limits are included. Beyond them the sine no longer identifies the angle: 100 deg has the
// same sine as 80 deg, so it would be simulated as a different angle without notice.
inline constexpr const char* ANGLE_RANGE = "{} must lie within [-90, 90] deg (got {} at point {})";
// Target sets: the angle of a spectral or colour target, the angles of an
// angular target, the store's tolerance floor.
inline constexpr const char* TARGET_ANGLE = "angle must lie within [-90, 90] deg (got {})";
inline constexpr const char* TARGET_COLOR_ANGLE = "color: angle must lie within [-90, 90] deg (got {}).";
// Zero is excluded because a floor of 0 would leave a zero tolerance at 0, and the division it
// guards against would still happen.
inline constexpr const char* TOLERANCE_FLOOR =
    "tolerance_floor must be finite and > 0 (got {}); it keeps a zero tolerance from dividing by zero";

// Needle-target fold.
inline constexpr const char* FOLD_LINEAR =
    "needle pass requires linear-normalized targets; got {} for {}; normalise the target \"linear\" "
    "(\"normalization_mode\": \"linear\" in a target set, transform=\"linear\" in MeritSpec.add_target).";
// Used instead of FOLD_LINEAR when the store, not the user, picked the transform, which
// MeritTarget records in transform_from_values. Positive values from 0.001 to 0.1 span a factor of
// 100 and so become log; values from 0.2 to 0.9 stay linear. The factor in the text has to match
// the store's rule.
inline constexpr const char* FOLD_LINEAR_AUTO =
    "needle pass requires linear-normalized targets; got {} for {}: its \"normalization_mode\" \"auto\" chose "
    "log because its values are positive and span a factor of 100 or more; give the target "
    "\"normalization_mode\": \"linear\" to keep it linear.";
// Of the four transforms, this leaves log and complex refused for a phase demand.
inline constexpr const char* FOLD_PHASE_TRANSFORM = "phase demands need linear/phase normalization; got {}";
inline constexpr const char* FOLD_PHASE_CURVE = "phase demand on {}: no S-matrix element";
inline constexpr const char* FOLD_COLOR = "color fold ({}): {}";

// Where the targets meet the simulation grid.
inline constexpr const char* COVER_NM = "{} nm";
// A fragment for the messages below, like COVER_NM for a single wavelength; neither ends in a
// period because the text continues after it.
inline constexpr const char* COVER_NM_SPAN = "{} to {} nm";
// Joins two spans when a target overhangs both ends of the grid. With 450 to 650 nm simulated, a
// target from 400 to 700 nm has one part below the grid and one above it.
inline constexpr const char* COVER_BOTH_ENDS = "{} and {}";
// Names the target as the subject of the sentences below, which open with "{}:". The arguments are
// its position, curve, angle and wavelengths.
inline constexpr const char* COVER_TARGET = "target {} ({} at {} deg, {})";
inline constexpr const char* COVER_COLOR_TARGET = "color target {} ({} at {} deg, {})";
inline constexpr const char* COVER_ANGLE =
    "{}: its angle {} deg is not simulated (angles_deg = {}), so it would be scored at {} deg; add the angle to "
    "angles_deg.";
// Applies when no wavelength of the target is simulated; if some are, COVER_PARTIAL describes the
// rest.
inline constexpr const char* COVER_NO_WAVELENGTH =
    "{}: none of its wavelengths lies in the simulated range {}, so it cannot be scored; simulate its "
    "wavelengths or leave the target out.";
// Outside the grid the end value is held, not extrapolated: on a grid from 450 to 650 nm, a target
// point at 400 nm is compared with the simulated value at 450 nm.
inline constexpr const char* COVER_PARTIAL =
    "{}: its wavelengths {} lie outside the simulated range {} and are scored against the simulated value at the "
    "nearer end of the grid.";
// The sample's integral keeps only the simulated wavelengths while the white
// is integrated over the whole tables, so only a grid over all of them scores
// a flat spectrum as neutral.
inline constexpr const char* COVER_COLOR_PARTIAL =
    "{}: its wavelengths {} lie outside the simulated range {} and are left out of its color integral, while its "
    "white is taken over its whole tables ({}), so even a flat spectrum scores as colored; simulate all of {} (a "
    "wavelength_range narrower than that biases it the same way).";
// The last argument is the reason and closes the sentence, so no period follows it here.
inline constexpr const char* COVER_COLOR_UNSCORED = "{}: it cannot be scored on the simulated range {}: {}";

// Colour merit.
inline constexpr const char* COLOR_CURVE = "color: color needs a front R/T intensity curve, got {}.";
inline constexpr const char* COLOR_BACK = "color: back-incidence color is not supported yet (got {}).";
inline constexpr const char* COLOR_KIND = "color: only kind 'Exact' in v1, got {}.";
inline constexpr const char* COLOR_TRANSFORM = "color: only transform 'linear' in v1, got {}.";
inline constexpr const char* COLOR_INTEGRAL = "color: 'integral' is refused (a color demand already is integral).";
inline constexpr const char* COLOR_COUNT_NORM = "color: 'count_norm' is refused (no double counting).";
inline constexpr const char* COLOR_PHASE = "color: 'phase' is refused (intensity curves only).";
inline constexpr const char* COLOR_BAND = "color: 'band' is refused (no sub-range in a demand).";
inline constexpr const char* COLOR_QUANTITY =
    "color: unknown quantity {} (one of 'Lab'|'XyY'|'LCh'|'Oklab'|'Y'|'DomWl'|'sRGB'|'Luv'|'XYZ'|'Din99'|'White'|"
    "'Yellow').";
inline constexpr const char* COLOR_DISTANCE = "color: unknown distance {} (one of 'DeltaE2000'|'DeltaE76'|'Channels').";
inline constexpr const char* COLOR_REFERENCE =
    "color: reference must be a [3] triple (scalar for 'Y'|'Yellow', [2] pair for 'DomWl'|'White'), got {}.";
inline constexpr const char* COLOR_ILLUMINANT =
    "color: unknown illuminant {} (supported names: 'D65'; or pass an explicit table).";
inline constexpr const char* COLOR_OBSERVER =
    "color: unknown observer {} (supported names: '1931_2deg'; or pass an explicit table).";
// The DeltaE formulas are defined on Lab coordinates, so they have no meaning for chromaticity and
// luminance values.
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
// Order matters in the pair: the wavelength in nm comes first, the purity second.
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
// Repeated wavelengths are refused too, so 500, 500 fails. This is stricter than for target grids,
// where a repeated wavelength is read as its neighbour.
inline constexpr const char* COLOR_GRID_ORDER = "color: {} wavelengths not strictly increasing.";
inline constexpr const char* COLOR_GRID_FINITE = "color: {} has non-finite wavelengths.";
inline constexpr const char* COLOR_TABLE_LENGTH = "color: table values length != grid length.";
inline constexpr const char* COLOR_TABLE_FINITE = "color: non-finite CMF/illuminant table value.";
inline constexpr const char* COLOR_WEIGHT = "color: weight must be finite and >= 0, got {}.";
inline constexpr const char* COLOR_REFERENCE_FINITE = "color: non-finite reference triple.";
inline constexpr const char* COLOR_E313_FINITE = "color: non-finite E313 coefficients.";
inline constexpr const char* COLOR_RANGE_FINITE = "color: non-finite wavelength_range bound.";
// Equal bounds are refused as well, since a range such as [500, 500] has no width to integrate
// over.
inline constexpr const char* COLOR_RANGE_ORDER = "color: wavelength_range must be [lo, hi] with lo < hi, got [{}, {}].";
inline constexpr const char* COLOR_LOCUS = "color: degenerate CMF locus (need >= 2 chromatic points).";
inline constexpr const char* COLOR_WHITE = "color: degenerate illuminant (non-finite white point).";
inline constexpr const char* COLOR_SPECTRUM_LENGTH = "color: spectrum length != grid length (or empty).";
inline constexpr const char* COLOR_SPECTRUM_FINITE = "color: non-finite spectrum value.";
// Distinct from COLOR_NO_OVERLAP: the grids do meet, but one point spans no interval for an
// integral.
inline constexpr const char* COLOR_SINGLE_POINT = "color: table overlap is a single point (need >= 2).";
inline constexpr const char* COLOR_NO_OVERLAP = "color: no overlap between sim grid and CMF/illuminant tables.";
// The counterpart of COLOR_NO_OVERLAP for a demand with its own wavelength_range; it prints the
// bounds because they may be what excludes the grid.
inline constexpr const char* COLOR_NO_RANGE_OVERLAP =
    "color: no overlap between wavelength_range [{}, {}] and the sim grid/tables.";
inline constexpr const char* COLOR_SIM_GRID_ORDER = "color: sim grid not strictly increasing over the overlap.";
// The factor k scales the integrals by the illuminant weighted with the observer's y function. If
// that sum over the overlap is zero or not finite, no scale exists.
inline constexpr const char* COLOR_K_NORM = "color: degenerate illuminant overlap (k normalization failed).";
// Yellowness divides by Y alone, so only Y has to stay away from zero; the whiteness and DomWl
// maps below require all of X, Y and Z to be positive.
inline constexpr const char* COLOR_YELLOW_MAP = "color: non-finite/near-zero-Y XYZ in yellowness map.";
inline constexpr const char* COLOR_WHITE_MAP = "color: non-finite/non-positive XYZ in whiteness map.";
inline constexpr const char* COLOR_DOMWL_MAP = "color: non-finite/non-positive XYZ in DomWl map.";
// A ray from the white point through the sample can leave through the purples, where no single
// wavelength lies; the opposite direction then gives the complementary wavelength. This reports
// that neither direction meets the locus.
inline constexpr const char* COLOR_DOMWL_MISS = "color: DomWl ray misses the locus both ways (degenerate tables?).";
inline constexpr const char* COLOR_TRIPLE_MAP = "color: non-finite XYZ/white in quantity map.";
inline constexpr const char* COLOR_OBJECTIVE = "color: non-finite objective at op point.";
// Separate from COLOR_OBJECTIVE because the objective can be finite at the operating point and
// still fail at a finite-difference step beside it.
inline constexpr const char* COLOR_FD_OBJECTIVE = "color: non-finite objective under FD step (singular map point).";

// Python faces of the merit records.
inline constexpr const char* PY_CURVE_ID =
    "Invalid curve id '{}' (use Rs/Rp/Ru/Ts/Tp/Tu, As/Ap/Au, RBs/RBp/RBu/TBs/TBp/TBu, ABs/ABp/ABu)";
inline constexpr const char* PY_KIND = "Invalid kind '{}' (use 'e', 'a', 'b', 'r' or 'c')";
// The four names are the ones parse_transform reads, so a new mode has to be added here too.
inline constexpr const char* PY_TRANSFORM = "Invalid transform '{}' (use 'linear', 'log', 'phase' or 'complex')";
// MeritSpec::residuals returns the curve that stopped it, which can fill this placeholder;
// MeritSpec::merit instead takes a fixed penalty for each such group.
inline constexpr const char* PY_MISSING_CURVE = "missing curve for demand {}";
// Absorptance is what reflectance and transmittance leave over, A = 1 - R - T, so SimCurves keeps
// its slots empty.
inline constexpr const char* PY_ABSORPTION_ROW =
    "absorption id '{}': absorptance derives from companions, nothing to store";
// The expected length is the number of angles times the number of wavelengths: 2 angles and 3
// wavelengths need 6 entries.
inline constexpr const char* PY_ROW_LENGTH = "curve '{}': {} entries != {} grid points.";
inline constexpr const char* PY_COMPLEX_LENGTH = "complex curve '{}': {} entries != {} grid points.";
inline constexpr const char* PY_COMPLEX_FRONT = "complex row for '{}': phase needs s/p R/T keys";
inline constexpr const char* PY_COMPLEX_BACK = "complex row for '{}': back-phase needs s/p keys";
inline constexpr const char* PY_EMPTY_ANGLES =
    "SimCurves: the angle grid is empty; give at least one angle of incidence (every row is angle-major).";
inline constexpr const char* PY_INVALID_REQUEST = "compile_merit_spec: invalid request: {}";
// Rows are angle-major, so each angle takes one full run of wavelengths. With 3 wavelengths, 6
// entries form two angles, while 7 leave one entry over.
inline constexpr const char* PY_ROTATE_ROWS = "rotate_rows: {} entries not a multiple of {} wavelengths.";

// Target-set checks of validate_targets.
inline constexpr const char* CHECK_INVALID = "invalid target set: {}";
// The CHECK_ texts carry no target label or lengths, unlike TARGET_SHAPE and its neighbours, so
// whatever reports them has to say which target is meant.
inline constexpr const char* CHECK_SHAPE = "target shape mismatch.";
inline constexpr const char* CHECK_WEIGHT = "weight must be finite and >= 0 (got {}).";
inline constexpr const char* CHECK_INTEGRAL_COUNT = "integral targets reject normalize_count (the mean already is one).";
inline constexpr const char* CHECK_KIND = "Invalid kind (use 'e', 'a', 'b', 'r', or 'c').";
inline constexpr const char* CHECK_BAND_NEGATIVE = "band must be >= 0.";
inline constexpr const char* CHECK_BAND_SHAPE = "band shape mismatch.";

}  // namespace orvenna::synthesis::merit::msg
