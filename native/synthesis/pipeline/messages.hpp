// Messages of the synthesis settings, the evaluator and thickness refinement,
// the needle scan, the phases and the design runs.
// "{}" placeholders are filled by core::fmt::format.
#pragma once

namespace orvenna::synthesis::pipeline::msg {

// Settings of the synthesis.
inline constexpr const char* THIN_LAYER_POLICY =
    "thin_layer_policy must be 'remove', 'clamp_up_final' or 'clamp_up_always', got {}";
inline constexpr const char* CLAMP_MIN_NEGATIVE = "clamp_min_nm must be non-negative.";
inline constexpr const char* CLAMP_MAX_NOT_ABOVE_MIN = "clamp_max_nm must be greater than clamp_min_nm.";
inline constexpr const char* STAGNATION_WINDOW = "stagnation_window must be >= 2.";
// A step that is negative or infinite would make build_scan_sites return an empty list rather than
// an error, because its site count comes from thickness / step.
inline constexpr const char* SCAN_STEP = "scan_step_nm must be finite and > 0";
inline constexpr const char* NEEDLE_SEED_THICKNESS = "needle_seed_thickness_nm must be finite and > 0";

// Needle scan.
inline constexpr const char* SCAN_EMPTY_GRID = "empty spectral/angular grid";
// The scan slices n_rows entries at w * n_rows for each wavelength, so the size must be exactly
// n_rows * n_wavs.
inline constexpr const char* SCAN_INDEX_LAYOUT = "n_stack_cache layout mismatch";
inline constexpr const char* SCAN_ROW_ARRAYS = "per-layer array length mismatch";
// Point p is angle p / nw and wavelength p % nw: with 5 wavelengths, point 13 is angle 2,
// wavelength 3. Phase channels of the wrong size get this text too.
inline constexpr const char* SCAN_BUCKETS = "fold buckets must be angle-major na*nw";
inline constexpr const char* SCAN_GRAD_BUCKETS = "fold grad buckets must be angle-major na*nw";
inline constexpr const char* SCAN_NEEDLE_INDEX = "needle_n_per_wav must have one index per wavelength";
// The last row is inclusive, so it must be below the row count as well as above the first.
inline constexpr const char* SCAN_BLOCK_RANGE = "invalid block range";
// The block's end rows only bound it: rows 3 to 5 leave row 4 as host, while rows 3 to 4 leave
// none.
inline constexpr const char* SCAN_NO_HOST = "block must contain at least one host layer";
// Tested after the early return for an empty site list, so a request without sites succeeds even
// with both polarisations off.
inline constexpr const char* SCAN_NO_POLARIZATION = "no polarization branch enabled";
// Filled with the count, the step and the limit, in that order. A 10 nm film at step 0.5 counts 19
// sites, as its boundaries are excluded.
inline constexpr const char* SCAN_SITE_LIMIT =
    "needle scan: {} sites at scan_step_nm = {} exceed the limit of {} sites; use a larger scan_step_nm";

// Clean-up, inflation and the pipeline.
inline constexpr const char* INFLATE_NON_POSITIVE_N = "material has non-positive n={} at wl={} nm";
inline constexpr const char* PIPELINE_PINNED_CEILING =
    "NeedlePipeline: span '{}' is {} nm thick, above the clamp_max_nm ceiling of {} nm - refusing rather than "
    "rescaling a pinned profile";
inline constexpr const char* PIPELINE_CLAMP_UP_ALWAYS =
    "NeedlePipeline: thin_layer_policy 'clamp_up_always' conflicts with needles_per_cycle = {} - with the floor as "
    "a hard LM bound nothing can ever be eliminated, so a rejected seed parks at the floor and the layer count only "
    "ever grows. Use 'remove' (the default) or 'clamp_up_final', or set needles_per_cycle = 0.";

// Design evaluator and thickness refinement.
inline constexpr const char* EVAL_FILM_RANGE = "film_idx {} out of range";
inline constexpr const char* EVAL_STACK_GRID = "stack grid {} != {} wavelengths";
inline constexpr const char* EVAL_DEGENERATE = "degenerate stack";
inline constexpr const char* EVAL_MISSING_CURVE = "missing curve {}";
// An empty mark list means every point, so only a non-empty one can have the wrong length.
inline constexpr const char* EVAL_WANTED_POINTS = "deposits: {} point marks for {} grid points";
inline constexpr const char* JAC_NO_FILMS = "simulate_with_deposits: no parameter films";
inline constexpr const char* JAC_FILM_RANGE = "simulate_with_deposits: film {} out of range";
// A span parameter covers several film rows: one of three rows plus two single films needs
// deposits for five.
inline constexpr const char* JAC_MAP_MISMATCH =
    "analytic jacobian: the parameter map covers {} row(s), but the deposits cover {} - the flat list and the map "
    "disagree";
// Deposits are stored at p * n_par + k, so a point at or past the count would read beyond the
// arrays.
inline constexpr const char* JAC_POINT_RANGE =
    "analytic jacobian: row {} reads grid point {}, but the deposits cover {} points";
inline constexpr const char* JAC_NO_DEPOSITS_FOR = "analytic jacobian: no deposits for curve {} (row {})";

// Design runs (the evaluator and the needle pipeline refuse an empty grid
// with the same text).
inline constexpr const char* GRID_EMPTY = "angles/wavelengths must be non-empty";

}  // namespace orvenna::synthesis::pipeline::msg
