// The docstrings of the synthesis classes and functions in `_smatrix`:
// SimCurves, MeritSpec and the merit functions, run_design and
// assemble_design, LayerSpec and DesignStack, SmatrixContext, the settings
// classes and NeedlePipeline. Phrases several docstrings share are macros
// spliced into the literals.
#pragma once

// ---- shared phrases ----

// What `SmatrixContext`, `NeedlePipeline` and `run_design` refuse, and warn
// about, when they bind a merit definition to their grid (docstring phrases).
#define ORVENNA_GRID_REFUSALS_DOC                                                                                 \
    "a non-finite wavelength or wavelengths that step down (a repeated wavelength passes), an angle outside "      \
    "[-90, 90] deg, a target or colour target at an angle not in angles_deg, a target none of whose wavelengths lies on the "   \
    "grid, a colour target whose integral cannot be formed on the grid"

// A noun phrase without a leading space or closing full stop, because run_design, SmatrixContext
// and NeedlePipeline splice it into sentences of their own and add the joining words themselves.
// As an example of the first case, on a grid from 400 to 700 nm a target point at 380 nm is scored
// against the value simulated at 400 nm.
#define ORVENNA_GRID_WARNINGS_DOC                                                                                 \
    "each target with some of its wavelengths outside the grid (those points are scored against the simulated " \
    "value at the nearer end of the grid), each colour target whose tables or wavelength_range reach beyond the " \
    "grid (those wavelengths drop out of its integral while its white keeps them, so even a flat spectrum "   \
    "scores as coloured)"

// The docstring section that describes the run report, the phase dictionary
// and the dictionaries nested in it, shared by `run_design` and
// `NeedlePipeline.run`.
#define ORVENNA_RUN_REPORT_DOC                                                                                    \
    "Run report keys\n---------------\n"                                                                         \
    "\"termination\" : str\n    LAYER_BUDGET_REACHED, THICKNESS_BUDGET_REACHED, STAGNATION_PLATEAU, "         \
    "STAGNATION_OSCILLATION, STAGNATION_DIVERGENCE, MAX_ITERATIONS_REACHED, MERIT_TARGET_REACHED or "             \
    "USER_ABORT.\n"                                                                                               \
    "\"final_mf\" : float\n    Merit of the returned stack: the best design the run held (each needle "      \
    "cycle's start and insertion, the design after clean-up and after inflation, and the design after the "      \
    "closing refinement, which wins ties and is returned when no other fits the layer and thickness budgets), "  \
    "each taken as returned: its neighbouring films of one material merged and every layer brought inside "    \
    "[clamp_min_nm, clamp_max_nm], or removed, by the final clamping pass under thin_layer_policy, and scored "  \
    "so.\n"                                                                                                       \
    "\"final_layer_count\" : int\n    Layers (spans) of the returned stack; a graded layer counts once.\n"       \
    "\"final_total_thickness_nm\" : float\n    Sum of the returned stack's film-row thicknesses, nm.\n"         \
    "\"stagnation_detail\" : str or None\n    The stagnation detector's summary on a STAGNATION_ stop.\n"        \
    "\"phases\" : list of dict\n    One phase dictionary per recorded macro-cycle, in order.\n"                  \
    "\"clamp_report\" : dict, only when something was removed or capped\n    What the closing steps removed or " \
    "capped on the way to the returned stack.\n"                                                                  \
    "\"stack\" : DesignStack\n    A new object holding the returned stack. \"termination\" and \"phases\" "    \
    "describe the run as it went.\n\n"                                                                         \
    "Phase dictionary (also the callback's second argument, a fresh copy)\n"                                     \
    "    \"macro_cycle\" (int, from 1), \"mf_after_needle\" (float), \"mf_after_cleanup\" and "                  \
    "\"mf_after_inflate\" (float, or None when the step did not run), \"mf_end\" (float), \"layer_count\" "      \
    "(int, spans), \"total_thickness_nm\" (float, nm), \"needle_results\" (list), \"cleanup\" and "             \
    "\"inflate\" (dict or None), \"clamp_report\" (dict, only when something was removed or capped).\n"         \
    "Needle result: \"cycle\" (int), \"merit_before\", \"merit_after\" (float), \"best_p\" (float or None: the " \
    "most negative needle-function value), \"predicted_improvement\" (float or None), \"layer_count\" (int, "   \
    "film rows), \"insertion\": None or {\"film_idx\" (int, host film row from 0), \"depth_into_layer_nm\" "     \
    "(float, nm), \"material\" (str, the seed's)}.\n"                                                           \
    "Clean-up: \"merit_before\", \"merit_after\" (float), \"layers_before\", \"layers_after\" (int, film rows), " \
    "\"layers_removed_thin\", \"layers_merged\" (int).\n"                                                       \
    "Inflation: \"merit_before\", \"merit_after\" (float), \"total_thickness_before\", "                         \
    "\"total_thickness_after\" (float, nm), \"layer_count\" (int, film rows), \"addon_qwot\" (float), "          \
    "\"reference_wavelength\" (float, nm).\n"                                                                   \
    "Clamp report: \"spans_removed\" (list of str, \"<material> (<thickness> nm)\"), \"spans_capped\" (int), "   \
    "\"rows_removed\" (int).\n\n"                                                                              \
    "The callback is called as callback(macro_cycle, phase_dict) on the calling thread with the interpreter "   \
    "lock held; its return value is ignored. An exception it raises (a non-callable included) ends the run "    \
    "with USER_ABORT after the closing steps and is then emitted as a RuntimeWarning carrying the exception's "  \
    "type, text and traceback; a KeyboardInterrupt or SystemExit raised in it ends the run and is raised again. " \
    "Ctrl-C during the run raises KeyboardInterrupt within about 0.1 s."

// What the needle method cannot do, as measured on classic problems; the
// README's section on what orvenna does not do says the same.
#define ORVENNA_RUN_DESIGN_LIMITS_DOC                                                                             \
    "Notes\n-----\nLimits of the needle method as built, measured on classic problems:\n\n"                       \
    "- No needle enters where the needle function is positive at every depth. One L film refined to its "         \
    "single-layer optimum (90.38 nm on a 420-680 nm antireflection problem) admits no needle: the run stalls "    \
    "and ends as \"STAGNATION_DIVERGENCE\" after five equal cycles. Starts of a few hundred nm, or of two "       \
    "films, escape.\n"                                                                                            \
    "- Needles are inserted inside films, never on the boundaries between films.\n"                               \
    "- A minimum film thickness (clamp_min_nm) above about 2 nm stalls the cycles. The policy that holds thin "   \
    "films at the floor, thin_layer_policy=\"clamp_up_always\", is refused unless needles_per_cycle=0.\n"         \
    "- The defaults suit the visible: infrared problems need a larger clamp_max_nm (1000 nm by default) and "     \
    "larger budgets (max_total_thickness_nm, max_film_layers, max_macro_cycles).\n"                               \
    "- A small layer budget (max_film_layers) stops the run at the first insertion that reaches it: on a "       \
    "420-680 nm antireflection problem budgets of 4, 6 and 8 films end at merits 146, 44 and 7.3 with 3, 5 and " \
    "7 films, where least squares from random starts over 4, 6 and 8 films reach 1.1, 0.57 and 9.9.\n"          \
    "- Inflation (enable_inflate=True, off by default) helps hard problems with one film inflated per "          \
    "macro-cycle (inflate_max_layers=1): it took an edge filter from merit 688 to 0.00032 and a beamsplitter "     \
    "from 14,080 to 0.00024. With every film inflated (inflate_max_layers=None, the default) the edge filter "   \
    "ends worse than without inflation, at 962, and the beamsplitter at 0.45."

// The arguments run_design and assemble_design share, for both docstrings.
#define ORVENNA_DESIGN_INPUTS_DOC                                                                                 \
    "Parameters\n----------\n"                                                                                   \
    "ambient_nk, substrate_nk : sequence of complex\n    n + ik of the ambient and the substrate, one value per " \
    "wavelength (a list, tuple or array; not a str), finite. An absorbing ambient is made transparent.\n"        \
    "ambient_name, substrate_name : str\n    Their material names.\n"                                            \
    "films : sequence of mappings\n    The films, ambient side first, each with the keys \"name\" (str, unique; " \
    "the film's material), \"nk\" (complex128 array, shape (n_wavs,)), \"d_nm\" (float, thickness in nm), "     \
    "\"coherent\" (bool), \"roughness\" (float, nm), \"rough_type\" (int), \"inhomogen\" (bool), \"inh_delta\" " \
    "(float), \"interface\" (bool), \"interface_thickness\" (float, nm), \"optimize\" (bool), \"needle\" "       \
    "(bool) and optionally \"gradient\": None or {\"material_a\" (str, the film's own name), \"material_b\" "      \
    "(str), \"nk_b\" (sequence of (n, k) tuples, one per wavelength), \"mode\", \"sublayers\" (int or None), "    \
    "\"ema\"}. Every n + ik must be finite.\n"                                                                    \
    "groups : dict of str to Group\n    Groups by film name, copied.\n"                                           \
    "seeds : sequence of (host, material, nk) tuples\n    Needle seeds: needles into films named host are "      \
    "layers of material with n + ik nk (one value per wavelength); the last seed of a host wins.\n"              \
    "wavelengths : float64 array, shape (n_wavs,)\n    The grid in nm, C-contiguous.\n"

namespace orvenna::bindings::synthesis::doc {

// ---- SimCurves, MeritSpec and the merit functions ----

inline constexpr const char* SIM_CURVES =
    "SimCurves(angles, wavelengths, total_d=0.0, n_front=1.0, n_back=1.0)\n\n"
    "Simulated curves on a grid of angles (degrees) and wavelengths (nm), one row per "
    "curve id, angle-major (angle i, wavelength j at i * n_wavs + j). Absorptance rows "
    "are never stored: they derive as 1 - R - T.\n\n"
    "Parameters\n----------\n"
    "angles : float64 array, shape (n_angles,)\n    Angles of incidence in degrees; at least one.\n"
    "wavelengths : float64 array, shape (n_wavs,)\n    Wavelengths in nm, finite and in ascending order (a "
    "repeated wavelength passes).\n"
    "total_d : float\n    Total film thickness in nm (read by differential-phase demands).\n"
    "n_front, n_back : float\n    Indices of the incidence and exit media (read by differential-phase "
    "demands).\n\n"
    "Both arrays are copied. A new object has no rows; fill them with set_curve and set_complex, or take a "
    "filled one from SmatrixContext.simulate.\n\n"
    "Raises\n------\nTypeError\n    An argument of the wrong type; an array not one-dimensional, float64 "
    "and C-contiguous.\nValueError\n    An empty angle array; a non-finite wavelength, or wavelengths that "
    "step down (naming the first pair out of order).";

// The values arrive as one flat row, so the order matters as much as the length. On a grid of 2
// angles and 3 wavelengths the row has 6 values, and angle 1, wavelength 2 sits at 1 * 3 + 2 = 5.
// Absorptance is refused because it derives from R and T, and a stored row could contradict them.
// The 0..1 range is a convention: no error is listed for values outside it.
inline constexpr const char* SIM_CURVES_SET_CURVE =
    "Store the intensity row of a curve (n_angles * n_wavs float64 values).\n\n"
    "Parameters\n----------\n"
    "curve_id : str\n    \"Rs\", \"Rp\", \"Ru\", \"Ts\", \"Tp\", \"Tu\" (light from the ambient side) or "
    "\"RBs\", \"RBp\", \"RBu\", \"TBs\", \"TBp\", \"TBu\" (light from the substrate side); case-sensitive.\n"
    "values : float64 array, shape (n_angles * n_wavs,)\n    Angle-major values (fractions, 0..1), copied; "
    "they replace an earlier row of the same id.\n\n"
    "Raises\n------\nTypeError\n    A wrong type, dtype or layout.\nValueError\n    An unknown id, an "
    "absorptance id (As, Ap, Au, ABs, ABp, ABu: derived, never stored) or a length other than the "
    "grid-point count.";

// Only s and p curves have an amplitude with a phase; an unpolarised curve is an average of
// intensities and has none. The complex row does not update the intensity row or the other way
// round, so a caller who scores both kinds of demand on one curve must set both. With the length
// checked first, a short row for "Ru" is reported as a length error and not as a wrong curve.
inline constexpr const char* SIM_CURVES_SET_COMPLEX =
    "Store the complex amplitude row of an s/p reflection or transmission "
    "curve, for phase demands.\n\n"
    "Parameters\n----------\n"
    "curve_id : str\n    One of \"Rs\", \"Rp\", \"Ts\", \"Tp\", \"RBs\", \"RBp\", \"TBs\", \"TBp\".\n"
    "values : complex128 array, shape (n_angles * n_wavs,)\n    Angle-major complex amplitudes, copied; they "
    "replace an earlier complex row of the same id (the intensity row is independent).\n\n"
    "Raises\n------\nTypeError\n    A wrong type, dtype or layout.\nValueError\n    An unknown id, a length "
    "other than the grid-point count (checked first), or an unpolarised or absorptance id.";

// Indices handed out by add_key stay valid because groups are never removed or reordered. The
// copying has a practical consequence: SmatrixContext takes its copy while it is being
// constructed, so a target added afterwards counts only in a context built anew. The same
// definition can still serve several contexts, since none of them writes back to it.
inline constexpr const char* MERIT_SPEC =
    "MeritSpec()\n\nFlat optimization targets (see `MeritSpec` in the core).\n\n"
    "A merit function as data: key groups (an angle of incidence in degrees and a curve id), target frames "
    "attached to them and colour demands. Usually made from a target-set document by compile_merit_spec; "
    "add_key and add_target build one by hand. The object only grows, so key indices stay valid. "
    "SmatrixContext, NeedlePipeline and run_design copy it: later changes do not reach them.";

// An empty definition is a valid one, and its merit is 0.0 for whatever simulation it is given. A
// definition that was never filled therefore looks like a perfect score, not like an error;
// add_key has to come first, then add_target with the index it returned.
inline constexpr const char* MERIT_SPEC_INIT =
    "An empty merit definition: no key groups, frames or colour demands.";

// The 18 ids are R, T and A in s, p and u, which makes 9, for light from the front and again from
// the back. Absorptance is allowed as a demand although set_curve refuses to store it, because it
// can be derived when scored. Pairs are not deduplicated: two calls with 0.0 and "Rs" on an empty
// definition return 0 and 1, and both groups are scored.
inline constexpr const char* MERIT_SPEC_ADD_KEY =
    "Register a key group (angle in degrees, curve id); returns its index.\n\n"
    "Parameters\n----------\n"
    "angle : float\n    Angle of incidence in degrees; matched against the simulated angles.\n"
    "curve_id : str\n    One of the 18 ids Rs, Rp, Ru, Ts, Tp, Tu, As, Ap, Au and their back-side "
    "forms RBs .. ABu; case-sensitive.\n\n"
    "Returns\n-------\nint\n    The new group's index, counted from 0 (the same pair twice gives two "
    "groups).\n\n"
    "Raises\n------\nTypeError\n    A wrong type.\nValueError\n    An unknown curve id.";

// For kind 'a' and a target of 0.9, a simulated 0.95 costs nothing while 0.8 does; for 'b' it is
// the other way round. The two errors for key_idx come from different stages: -1 does not fit the
// unsigned 32-bit argument and gives OverflowError, whereas 7 with only two groups registered
// converts well and gives ValueError. As a refused frame leaves the definition unchanged, the
// caller may correct the arguments and call again.
inline constexpr const char* MERIT_SPEC_ADD_TARGET =
    "Attach a target frame to a key group. kind is 'e', 'a', 'b', 'r' or 'c'; transform 'linear', 'log', "
    "'phase' or 'complex'.\n\n"
    "Parameters\n----------\n"
    "key_idx : int\n    Index returned by add_key (unsigned 32-bit).\n"
    "wavelengths, normalized, tolerances : float64 arrays, shape (n,)\n    The frame's wavelengths (nm), "
    "normalised target values and tolerances, of equal length; copied. Wavelengths finite and in ascending "
    "order, values finite, tolerances >= 0.\n"
    "kind : str\n    'e' exact; 'a' (above) costs only where the simulated curve lies below the target, "
    "which it must stay above; 'b' (below) only where it lies above, the target being its upper bound; "
    "'r', 'c' use the band.\n"
    "transform : str\n    'linear', 'log', 'phase' or 'complex'.\n"
    "norm_factor : float\n    Normalisation factor of the targets, finite and non-zero; 1 for the 'phase' "
    "transform.\n"
    "band : float64 array, shape (n,), or None\n    Band values of the frame, none NaN; None or empty for "
    "none.\n"
    "phase : bool\n    A phase demand (s/p R/T curve ids only).\n"
    "differential_passes : float or None\n    Passes of a differential-phase demand (>= 0; needs phase).\n"
    "weight : float\n    Weight of the frame (finite, >= 0).\n"
    "count_norm : float or None\n    Count normalisation (finite, > 0; not on an integral frame).\n"
    "integral : bool\n    Score the frame's mean as one residual.\n\n"
    "Raises\n------\nTypeError\n    A wrong type, dtype or layout.\nOverflowError\n    A negative "
    "key_idx or one beyond 32 bits.\nValueError\n    An unknown kind or transform, mismatched lengths, "
    "key_idx not registered, a refused combination, a zero or non-finite norm_factor, or a non-finite "
    "wavelength or value, wavelengths that step down, a negative or NaN tolerance, a NaN band value (naming "
    "its point); the merit definition is then unchanged.";

// Residuals of 0.5 and -1.0 give 0.25 + 1.0 = 1.25; if one more group has no curve in sim and
// missing_penalty is 10, the result is 11.25. This is where merit and residuals part: the sum can
// carry on with a penalty, while the vector has no value to put in the missing places and raises
// instead.
inline constexpr const char* MERIT_SPEC_MERIT =
    "Sum of squared residuals, plus missing_penalty for each key "
    "group whose curve sim lacks. Runs without the interpreter lock.\n\n"
    "Parameters\n----------\nsim : SimCurves\n    The simulated curves.\nmissing_penalty : float\n"
    "    Added once per key group whose curve sim cannot provide (taken as given, any value).\n\n"
    "Returns\n-------\nfloat\n    The merit; 0.0 for a merit definition without key groups.";

// The layout is fixed by the definition alone. A first group with a 3-point frame, an integral
// frame and a colour demand fills places 0 to 2, 3 and 4, and the next group starts at 5. Inactive
// inequality demands are kept as 0 and not dropped, so a given place means the same demand for
// different simulations. Without missing curves, the squares of this vector add up to the merit.
inline constexpr const char* MERIT_SPEC_RESIDUALS =
    "The residual vector, key group by key group.\n\n"
    "Returns\n-------\nfloat64 array, shape (n_residuals(),)\n    Within a group its frames' residuals "
    "in the order they were added, then its colour demands; inactive components are 0.\n\n"
    "Raises\n------\nValueError\n    A key group whose curve sim lacks (\"missing curve for demand ...\").";

// A frame of 31 points, an integral frame over the same 31 points and one colour demand give 31 +
// 1 + 1 = 33. No simulation is needed for the count, because inactive demands keep their place in
// the vector. It is also the length of the array that residuals returns.
inline constexpr const char* MERIT_SPEC_N_RESIDUALS =
    "One residual per frame point (one per integral frame) plus one per colour "
    "demand.";

// The twelve keys are six intensity channels, two gradient buckets and four phase channels. They
// are present even when unused, so callers can index without testing; an unused channel is
// recognised by its zero weights, since a target of 0 may be a real demand. A simulation matters
// for inequality and band demands because whether they cost anything depends on the curve. The
// flat arrays follow the angle-major order of SimCurves: 2 angles and 3 wavelengths give 6
// entries.
inline constexpr const char* BUILD_NEEDLE_TARGETS =
    "Fold a MeritSpec into per-point (angle-major) targets and weights of r, t, a, rb, tb, ab, the phase "
    "channels phi0..phi3 and the colour gradient buckets grads_r and grads_t. With sim, inequality, band and "
    "integral demands are linearised around it. Pass grads_r and grads_t straight to the needle gradient of "
    "the solver, and make one phase call per channel in use.\n\n"
    "Parameters\n----------\nspec : MeritSpec\nangles : float64 array, shape (n_angles,)\n    Angles of "
    "incidence in degrees.\nwavelengths : float64 array, shape (n_wavs,)\n    Wavelengths in nm, finite and "
    "in ascending order (a repeated wavelength passes).\n"
    "sim : SimCurves or None\n    Simulation to linearise around. Runs without the interpreter lock.\n\n"
    "Returns\n-------\ndict\n    Always twelve keys; every array is float64 of shape (n_angles * n_wavs,), "
    "angle-major, all zeros where no demand applies:\n"
    "    \"r\", \"t\", \"a\" - {\"targets\", \"weights\"} of front reflectance, transmittance, absorptance;\n"
    "    \"rb\", \"tb\", \"ab\" - the same for light from the substrate side;\n"
    "    \"grads_r\", \"grads_t\" - colour-merit gradient per point of R and T (weights folded in);\n"
    "    \"phi0\" .. \"phi3\" - {\"targets\", \"weights\", \"gain_shift\": float} of the phase channels: front "
    "reflection (Rs/Rp), back transmission (TBs/TBp), front transmission (Ts/Tp), back reflection "
    "(RBs/RBp).\n\n"
    "Raises\n------\nTypeError\n    A wrong type, dtype or layout.\nValueError\n    The fold's messages.";

// With one pass, n_inc = 1, total_d = 250 nm, normal incidence and a wavelength of 500 nm, the
// exponent is -i 2 pi * 0.5 = -i pi and the factor is -1. The modulus is 1 whatever the thickness,
// so applying the factors turns phases and leaves intensities alone. The wavelength is a divisor
// and must not be 0. The result covers one angle; further angles need calls of their own.
inline constexpr const char* REFERENCE_ROTATION =
    "exp(-i 2 pi passes n_inc total_d cos(angle) / lambda) per wavelength: the phase of an equivalent "
    "medium that differential-phase demands are referenced to.\n\n"
    "Parameters\n----------\nwavelengths : float64 array, shape (n_wavs,)\n    Wavelengths (lambda) in nm.\n"
    "angle_deg : float\n    Angle of incidence in degrees.\nn_inc : float\n    Index of the equivalent medium.\n"
    "total_d : float\n    Thickness in nm (0 gives factors of exactly 1).\npasses : float\n    Number of "
    "passes.\n\n"
    "Returns\n-------\ncomplex128 array, shape (n_wavs,)\n    One unit-modulus factor per wavelength.";

inline constexpr const char* COMPILE_MERIT_SPEC =
    "Compile a target-set JSON document ({\"spectral\": [...], \"angular\": [...], \"color\": [...], "
    "\"cache_size\": 128, \"tolerance_floor\": 1e-12}) into a MeritSpec. Each angle of an angular target is "
    "a key group of its own, so an angular target gives one frame per angle (\"integral\" then averages "
    "that angle's single point). Colour yellowness defaults yi_cx = 1.3013, yi_cz = 1.1498 are the ASTM E313 "
    "coefficients for illuminant D65 with the CIE 1964 10-degree observer; the built-in observer \"1931_2deg\" "
    "is the CIE 1931 2-degree one, whose D65 pair in E313 is yi_cx = 1.2985, yi_cz = 1.1335 (give them to "
    "match it).\n\n"
    "A colour target's \"illuminant\" is the name \"D65\" or an inline table {\"wavelengths\": [...], "
    "\"values\": [...]}, and its \"observer\" the name \"1931_2deg\" or an inline table "
    "{\"wavelengths\": [...], \"xyz\": [[x, y, z], ...]} (one triple of colour-matching function values per "
    "wavelength); wavelengths in nm, and each table may also be given as the array of its two lists.\n\n"
    "Every target angle lies within [-90, 90] degrees, and \"tolerance_floor\" is finite and > 0.\n\n"
    "A spectral or angular target's \"normalization_mode\" (default \"auto\") says how its values are scaled "
    "before they are scored; four texts are read, compared exactly (case included): \"linear\" divides the "
    "values by the magnitude of their mean (by half their range where that magnitude is at most 1e-9 times "
    "the range), "
    "\"log\" scores log10 of each value (floored at 1e-12) divided by the mean magnitude of those logarithms, "
    "and \"phase\" and \"complex\" keep the values. Any other text, such as the default \"auto\" (or "
    "\"Linear\"), lets the target store choose: \"log\" when every value is > 0 and the largest is at least "
    "100 times the smallest, \"linear\" otherwise. A target with \"phase\" true, or on \"PDts\" or \"PDtp\", "
    "is scored as \"phase\" whatever the text. The needle synthesis (run_design, NeedlePipeline) takes only "
    "\"linear\" targets besides phase ones, and refuses the others.\n\n"
    "Fields of the entries (an unknown field is refused with the same list):\n"
    "spectral: \"wavelengths\", \"values\", \"tolerances\", \"angle\", \"polarization\", \"spectral\", "
    "\"kind\", \"normalization_mode\", \"band\", \"phase\", \"weight\", \"normalize_count\", \"integral\".\n"
    "angular: \"wavelength\", \"angles\", \"values\", \"tolerances\", \"polarization\", \"spectral\", "
    "\"kind\", \"normalization_mode\", \"band\", \"phase\", \"weight\", \"normalize_count\", \"integral\".\n"
    "color: \"curve\", \"angle\", \"illuminant\", \"observer\", \"quantity\", \"reference\", \"distance\", "
    "\"wavelength_range\", \"weight\", \"yi_cx\", \"yi_cz\", \"kind\", \"transform\", \"integral\", "
    "\"count_norm\", \"phase\", \"band\".\n\n"
    "Raises\n------\nTypeError\n    request_json not a str.\nValueError\n    Unreadable JSON or a document "
    "that does not fit the format (\"compile_merit_spec: invalid request: ...\"), or a compilation error.";

// With 6 values in rows and 3 in rot, entry 4 is multiplied by rot[4 % 3] = rot[1]. An empty rot
// would make the modulus undefined, and a length that is no multiple would end in a partial row,
// hence the two ValueErrors. The same factors are applied to each row; as reference_rotation
// computes them for one angle, rows of different angles should be rotated in separate calls.
inline constexpr const char* ROTATE_ROWS =
    "Multiply entry k of rows by rot[k % len(rot)]: rows read as "
    "consecutive rows of len(rot) values, wavelength fastest.\n\n"
    "rows and rot are lists, tuples or one-dimensional C-contiguous NumPy arrays of numbers complex() "
    "accepts (not a str); rot typically comes from reference_rotation. Returns a new list of len(rows) "
    "complex numbers.\n\n"
    "Raises\n------\nTypeError\n    A str, a non-sequence, a non-contiguous array or an element that is not "
    "a number.\nValueError\n    An empty rot, or len(rows) not a multiple of len(rot).";

// ---- run_design and assemble_design ----

inline constexpr const char* RUN_DESIGN =
    "Assembles the design from evaluated arrays (film dicts with their own n + ik, groups by material name, "
    "(host, material, nk) needle seeds) and runs the needle synthesis to a termination reason; returns the "
    "run report. callback(macro_cycle, phase_dict) is called once per recorded macro-cycle; an exception in "
    "it ends the run with \"USER_ABORT\" and becomes a RuntimeWarning.\n\n" ORVENNA_DESIGN_INPUTS_DOC
    "angles_deg : float64 array, shape (n_angles,)\n    Angles of incidence in degrees, C-contiguous, within "
    "[-90, 90]. The wavelengths must be finite and in ascending order.\n"
    "spec : MeritSpec\n    The merit definition, copied (held for reading until the call returns).\n"
    "pipeline_config, needle_config, lm : PipelineConfig, NeedleCycleConfig, LmConfig or None\n    Settings; "
    "None for the defaults.\n"
    "callback : callable or None\n    callback(macro_cycle: int, phase_dict: dict).\n\n"
    "Everything is copied before the run, which runs without the interpreter lock. The assembly's warnings "
    "are emitted after the run, labelled \"run_design\", followed by one for each seed whose host no film "
    "can ever carry, " ORVENNA_GRID_WARNINGS_DOC " and each start film above clamp_max_nm (the "
    "run cuts it to the ceiling and counts it in the clamp report's \"spans_capped\").\n\n"
    ORVENNA_RUN_REPORT_DOC
    "\n\nRaises\n------\nTypeError\n    A wrong type or array layout (films, gradients, seeds included).\n"
    "KeyError\n    A film mapping without a required key.\nValueError\n    A seed tuple not of length 3, "
    "seeds none of whose hosts names a film, " ORVENNA_GRID_REFUSALS_DOC ", and every error of the assembly, "
    "the fold, the settings and the run (no warning is emitted then).\n"
    "KeyboardInterrupt\n    Ctrl-C during the run, or raised in the callback (as is SystemExit).\n\n"
    ORVENNA_RUN_DESIGN_LIMITS_DOC;

inline constexpr const char* ASSEMBLE_DESIGN =
    "The design stack run_design would start "
    "from, and the contrast map: host material name -> the seed LayerSpec its films receive.\n\n"
    ORVENNA_DESIGN_INPUTS_DOC
    "\nReturns\n-------\ntuple of DesignStack and dict of str to LayerSpec\n    The new stack, and per host a "
    "seed LayerSpec (thickness 0.0, optimize and needle set). The assembly's warnings are emitted labelled "
    "\"assemble_design\".\n\n"
    "Raises\n------\nTypeError\n    A wrong type or array layout.\nKeyError\n    A film mapping without a "
    "required key.\nValueError\n    A seed tuple not of length 3, a seed or film whose length differs from "
    "the grid, and the assembly's other errors.";

// ---- LayerSpec and DesignStack ----

inline constexpr const char* LAYER_SPEC =
    "LayerSpec(material, nk, thickness, coherent=True, rough_type=0, rough_val=0.0, "
    "optimize=True, needle=True)\n\nOne row of a design stack: a material name, its n + ik "
    "on the simulation grid, a thickness in nm and the row's flags. Immutable.\n\n"
    "Parameters\n----------\n"
    "material : str\n    Material name.\n"
    "nk : complex128 array, shape (n_wavs,)\n    n + ik on the grid, one finite value per wavelength, at least "
    "one; C-contiguous and aligned; copied.\n"
    "thickness : float\n    Thickness in nm, finite and >= 0.\n"
    "coherent : bool\n    Solve the row coherently.\n"
    "rough_type : int\n    Roughness law code (signed 32-bit, not validated here).\n"
    "rough_val : float\n    Roughness in nm, read with rough_type.\n"
    "optimize : bool\n    The thickness takes part in refinement.\n"
    "needle : bool\n    The row may host needles.\n\n"
    "LayerSpec(**d) rebuilds a row from a layer dictionary d of DesignStack.films().\n\n"
    "Raises\n------\nTypeError\n    A wrong type, or an nk of another dtype, dimension or layout.\n"
    "OverflowError\n    A rough_type beyond 32 bits.\nValueError\n    An empty nk, a negative or "
    "non-finite thickness, or an nk value with a NaN or infinite part (naming its point).";

// More than a label: the contrast map is looked up by this name to find the seed for a host film,
// and merge_adjacent joins neighbours only when the names agree as well as the n + ik.
inline constexpr const char* LAYER_SPEC_MATERIAL =
    "Material name.";

// Checked as finite and not negative when the row is made, and fixed from then on because rows are
// immutable. To change a film inside a stack, use DesignStack.set_thickness, which applies the
// same check.
inline constexpr const char* LAYER_SPEC_THICKNESS =
    "Thickness in nm.";

// As the array is built anew, writing into it does not change the row. It also means that a loop
// over wavelengths should fetch the array once and index the result, since reading the property
// inside the loop copies the whole grid at each step.
inline constexpr const char* LAYER_SPEC_NK =
    "n + ik on the grid: a new complex128 array of shape (n_wavs,) on every access.";

// Belongs to the single row, so one stack may mix coherent and incoherent films. It is True unless
// the constructor is told otherwise, and the same key appears in the layer dictionaries, which
// lets a rebuilt row keep it.
inline constexpr const char* LAYER_SPEC_COHERENT =
    "Whether the row is solved coherently.";

// Only the 32-bit range is enforced when the row is made. A code that no roughness law uses is
// therefore accepted at this point, and getting a row back is no proof that its code means
// something to the solver.
inline constexpr const char* LAYER_SPEC_ROUGH_TYPE =
    "Roughness law code.";

// The number has a meaning only together with rough_type. The film mappings of run_design and
// assemble_design use the key "roughness" for their value in nm, while layer dictionaries use
// "rough_val", the name of the constructor's parameter.
inline constexpr const char* LAYER_SPEC_ROUGH_VAL =
    "Roughness in nm.";

// Independent of the needle flag: a row may be held at its thickness and still host needles, or
// the reverse. When no film of a stack has it set, a refinement only evaluates the merit, and
// optimize_thicknesses_report gives None in place of a report.
inline constexpr const char* LAYER_SPEC_OPTIMIZE =
    "Whether the thickness takes part in refinement.";

// A permission and not a request. Needles also need a seed for the row's material in the contrast
// map, and a place where the needle function is negative; without these a flagged row stays whole.
inline constexpr const char* LAYER_SPEC_NEEDLE =
    "Whether the row may host needles.";

// A thickness of 12.3456 nm prints as LayerSpec(material="SiO2", d=12.346nm, optimize=true,
// needle=true). The rounded value, the unit and the lower-case flags make this a text for people
// that Python cannot evaluate. For a row that can be rebuilt, use the layer dictionaries of
// DesignStack.films().
inline constexpr const char* LAYER_SPEC_REPR =
    "LayerSpec(material=\"name\", d=<thickness, 3 decimals>nm, optimize=true|false, needle=true|false).";

// The ambient sets the grid size: if it has 31 nk values, a film with 30 is refused. Spans group
// the rows that belong to one layer. This constructor makes one span per film, while from_design
// can expand a graded film into several rows that share a span, and budgets and clamping count
// such a layer once. Because refinements write into the object, a caller who wants to keep the
// starting design has to save it first.
inline constexpr const char* DESIGN_STACK =
    "DesignStack(ambient, substrate, films)\n\nA fixed ambient, films (film 0 next to the "
    "ambient) and a fixed substrate, all LayerSpec rows on one grid, with the span "
    "partition of the films. Changed in place by its editing methods and by "
    "SmatrixContext refinements.\n\n"
    "Parameters\n----------\n"
    "ambient, substrate : LayerSpec\n    The half-spaces; every row must have as many nk values as the "
    "ambient.\n"
    "films : list or tuple of LayerSpec\n    The films, ambient side first; may be empty. Each becomes a "
    "span of its own.\n\n"
    "An absorbing ambient is made transparent (imaginary parts set to 0) with one Python warning labelled "
    "\"DesignStack\". The rows are copied.\n\n"
    "Raises\n------\nTypeError\n    A row that is not a LayerSpec, or films not a list or tuple.\n"
    "ValueError\n    A substrate or film whose nk length differs from the ambient's.";

// Counts rows and not spans. A graded film expanded into 10 rows adds 10 here but 1 to
// "final_layer_count" in a run report, so the two numbers can differ for the same stack. It is
// also the exclusive upper limit for film_idx: with 3 films the valid indices are 0, 1 and 2.
inline constexpr const char* DESIGN_STACK_FILM_COUNT =
    "Number of films (ambient and substrate excluded).";

// Films of 100 nm and 50 nm give 150; the half-spaces add nothing, and a stack without films gives
// 0. It sums over rows, so splitting a host or merging equal neighbours leaves it unchanged. This
// is the quantity that the pipeline compares with max_total_thickness_nm.
inline constexpr const char* DESIGN_STACK_TOTAL_THICKNESS =
    "Sum of the film thicknesses, nm.";

// The keys are spelled like the constructor's parameters so that LayerSpec(**d) works, and
// renaming one on either side breaks that round trip. They are not the keys run_design expects for
// its films, which are "name" and "d_nm" where these are "material" and "thickness", so this list
// cannot be passed there as it stands.
inline constexpr const char* DESIGN_STACK_FILMS =
    "One layer dictionary per film, film 0 first.\n\n"
    "Each dictionary has the keys of LayerSpec's parameters, in this order: \"material\" (str), "
    "\"thickness\" (float, nm), \"nk\" (new complex128 array, shape (n_wavs,)), \"coherent\" (bool), "
    "\"rough_type\" (int), \"rough_val\" (float, nm), \"optimize\" (bool), \"needle\" (bool).";

// The span partition is not among the four keys. A stack built again from these rows through the
// DesignStack constructor gets one span per row, so a graded film that was one layer of 10 rows
// comes back as 10 separate layers, which are then clamped and counted one by one.
inline constexpr const char* DESIGN_STACK_TO_DICT =
    "The stack as {\"ambient\", \"substrate\", \"films\", \"num_wavs\"}.\n\n"
    "\"ambient\" and \"substrate\" are layer dictionaries (see films()), \"films\" the list films() "
    "returns and \"num_wavs\" the grid size (int).";

// Negative indices do not count from the end as in a Python list: -1 fails the conversion to an
// unsigned number and gives OverflowError. A thickness of 0 is valid and keeps the row, so the
// indices of the other films stay as they are. The bounds of clamp_all or of a context are not
// applied here; they take effect when the stack is next clamped or refined.
inline constexpr const char* DESIGN_STACK_SET_THICKNESS =
    "Sets one film's thickness (nm).\n\n"
    "film_idx counts films from 0 (next to the ambient). The thickness must be finite and >= 0, as for a "
    "LayerSpec.\n\n"
    "Raises\n------\nOverflowError\n    A negative film_idx.\nValueError\n    film_idx not below "
    "film_count(), or a negative or non-finite thickness.";

// For a host of 100 nm, a depth of 30 and a seed of 5 nm, the films become 30, 5 and 70 nm, and
// the total grows from 100 to 105. The caller must keep the depth between 0 and the host's
// thickness, because the remainder is a plain difference: a depth of 120 would give 100 - 120 =
// -20. Films behind the host move up by two, so after a split of film 0 the old film 1 is film 3.
inline constexpr const char* DESIGN_STACK_INSERT_NEEDLE_SEED =
    "Splits a film at the depth and inserts the seed row between its two parts.\n\n"
    "The host keeps depth_into_layer_nm (nm), the seed follows with its own thickness and flags, then the "
    "rest of the host (host thickness - depth). The film count grows by two; the depth is not "
    "validated.\n\n"
    "Raises\n------\nTypeError\n    seed not a LayerSpec.\nOverflowError\n    A negative film_idx.\n"
    "ValueError\n    film_idx out of range, or a host in a multi-row (graded or sub-layered) span.";

// Films A 10, A 20, B 5 and A 7 nm become A 30, B 5 and A 7, and the call returns 1; the last A is
// not adjacent and stays. The flags of the joined row are those of the first film in the run, so a
// differing optimize or needle flag further along is lost. Indices kept from before the call are
// no longer reliable when the result is above 0.
inline constexpr const char* DESIGN_STACK_MERGE_ADJACENT =
    "Joins runs of consecutive films of one material and equal n + ik; returns "
    "the number of rows removed.\n\nEach run becomes its first film with the summed thickness.";

// Films behind the removed one move down by one, so several removals should go from the highest
// index to the lowest. Taking a needle out again leaves the two parts of its host side by side as
// separate rows: 30, 5 and 70 nm become 30 and 70, and only merge_adjacent turns them back into
// one film of 100 nm.
inline constexpr const char* DESIGN_STACK_REMOVE_FILM =
    "Removes a film and returns it.\n\n"
    "Raises\n------\nOverflowError\n    A negative film_idx.\nValueError\n    film_idx not below "
    "film_count().";

// With bounds 2 and 1000, single-row spans of 1.5, 2 and 1200 nm give (1, 1): the first is
// removed, the second stays because it is not thinner than the bound, and the third becomes 1000.
// The two counts have different units, and removing one thin graded span of 10 rows adds 10 to the
// first. Removal shifts film indices, so look them up again after a result other than zero rows.
inline constexpr const char* DESIGN_STACK_CLAMP_ALL =
    "Removes spans thinner than min_nm and caps spans "
    "thicker than max_nm; returns (rows_removed, spans_capped).\n\n"
    "Bounds in nm. A multi-row span above max_nm is scaled down when its rows may be rescaled.\n\n"
    "Raises\n------\nValueError\n    Unless 0 <= min_nm < max_nm; or a multi-row span above max_nm "
    "that may not be rescaled (nothing is changed then).";

// Two films of 100 nm and 50.126 nm print as DesignStack(films=2, total=150.13nm). The count is of
// rows, as in film_count, so a graded layer shows as several films. The text is too coarse to
// compare designs: use films() for exact thicknesses.
inline constexpr const char* DESIGN_STACK_REPR =
    "DesignStack(films=<film count>, total=<total thickness, 2 decimals>nm).";

// Layers carry names only, so nk has to supply the optical constants and groups the grouping under
// the same material names. A lone str is refused as background because it is itself a sequence:
// "SiO2" would be read as the four materials "S", "i", "O" and "2". Naming a material in
// background does two things at once, as its films are neither refined nor given needles, but a
// gradient in them is preserved.
inline constexpr const char* DESIGN_STACK_FROM_DESIGN =
    "Expands design layers (by material name) with their groups into a stack; graded films keep "
    "their profile when optimised or named in background, and are made homogeneous otherwise.\n\n"
    "Parameters\n----------\n"
    "ambient, substrate : LayerSpec\n    Boundary rows, one nk value per wavelength.\n"
    "films : sequence of Layer\n    The design films, ambient side first.\n"
    "nk : dict of str to complex128 array, shape (n_wavs,)\n    n + ik per material name, finite.\n"
    "groups : dict of str to Group\n    Groups per material name.\n"
    "wavelengths : float64 array, shape (n_wavs,)\n    The grid in nm.\n"
    "background : sequence of str or None\n    Materials whose films are pinned (optimize and needle "
    "cleared) and keep their profile.\n\n"
    "Each graded film made homogeneous, and an absorbing ambient, gives one Python warning (no "
    "label).\n\n"
    "Raises\n------\nTypeError\n    A wrong type (a str as background included).\nValueError\n"
    "    An n + ik value with a NaN or infinite part; the expansion's messages, e.g. a boundary row whose "
    "length differs from the grid.";

// The returned map has the form that NeedlePipeline takes as its contrast argument, so the pair
// can be passed on directly. For a host code "H" the seed row is called "H_seed". Its thickness of
// 0 does not mean an empty needle: the pipeline uses only the material and the n + ik of the seed
// and takes the thickness from NeedleCycleConfig.
inline constexpr const char* DESIGN_STACK_DESIGN_FROM_CONFIG =
    "Builds a stack from a JSON design request (structure rows, material library, contrast table and "
    "film flags) on the grid; returns it with the contrast map, host material code -> seed LayerSpec."
    "\n\nwavelengths is the float64 grid in nm. Each seed LayerSpec is named \"<host>_seed\", carries "
    "the contrast material's n + ik, thickness 0 and the optimize and needle flags set. Warnings are "
    "labelled \"design_from_config\".\n\n"
    "Raises\n------\nTypeError\n    A wrong type.\nValueError\n    An unreadable request "
    "(\"design_from_config: invalid request: ...\") or a construction error.";

// ---- SmatrixContext ----

inline constexpr const char* SMATRIX_CONTEXT =
    "SmatrixContext(spec, angles_deg, wavelengths, clamp_min=2.0, clamp_max=1000.0, lm=None, "
    "thin_layer_policy=\"remove\")\n\nThe pipeline's numeric machinery, usable on any DesignStack: simulates "
    "a stack on a fixed grid of angles (degrees) and wavelengths (nm), scores it against a merit "
    "definition, and refines its optimisable thicknesses in place within [clamp_min, clamp_max].\n\n"
    "Parameters\n----------\n"
    "spec : MeritSpec\n    The merit definition, copied (later changes are not seen).\n"
    "angles_deg : float64 array, shape (n_angles,)\n    Angles of incidence in degrees, C-contiguous, "
    "non-empty, within [-90, 90].\n"
    "wavelengths : float64 array, shape (n_wavs,)\n    Wavelengths in nm, C-contiguous, non-empty, finite "
    "and in ascending order; a stack must have one nk value per wavelength.\n"
    "clamp_min, clamp_max : float\n    Thickness bounds of the refinement in nm, 0 <= clamp_min < "
    "clamp_max.\n"
    "lm : LmConfig or None\n    Least-squares settings; None for LmConfig().\n"
    "thin_layer_policy : str\n    What clamping after a refinement does with a span thinner than clamp_min: "
    "\"remove\" and \"clamp_up_final\" remove it, \"clamp_up_always\" raises it to clamp_min.\n\n"
    "Raises\n------\nTypeError\n    A wrong type, or an array not one-dimensional, float64 and "
    "C-contiguous.\nValueError\n    An empty grid, bounds outside 0 <= clamp_min < clamp_max, an unknown "
    "policy, " ORVENNA_GRID_REFUSALS_DOC ".\n\nWarns\n-----\nUserWarning\n    \"SmatrixContext: "
    "warning: ...\" for " ORVENNA_GRID_WARNINGS_DOC ".";

// On 2 angles and 3 wavelengths, each of the six rows holds 6 values. Thickness and boundary
// indices travel with the curves because differential-phase demands need them and SimCurves has no
// link back to the stack. The result is a separate object, so a later refinement of the stack does
// not change it. Context and stack are both held for reading during the call, unlike in the
// refinements, which hold them for writing.
inline constexpr const char* SMATRIX_CONTEXT_SIMULATE =
    "The stack's Rs, Rp, Ru, Ts, Tp, Tu on every angle and wavelength "
    "(angle-major rows).\n\n"
    "Returns a new SimCurves on the context's grid (rows of n_angles * n_wavs values) with the stack's "
    "total thickness (nm) and boundary indices. The stack is only read; runs without the interpreter "
    "lock.\n\n"
    "Raises\n------\nTypeError\n    stack not a DesignStack.\nValueError\n    The simulation's messages.";

// The penalty is fixed here, while MeritSpec.merit takes it as an argument: squared residuals of
// 0.5 and two groups without a curve give 2000000.5. A merit in the millions is thus more likely a
// sign of demands the simulation cannot serve than of a poor design. The value can be compared
// with what optimize_thicknesses returns on the same context, as both score against the same
// definition and grid.
inline constexpr const char* SMATRIX_CONTEXT_EVALUATE_MERIT =
    "Sum of squared residuals over the key groups; 1e6 for each group "
    "whose curve the simulation does not provide.\n\n"
    "The stack is only read; runs without the interpreter lock.\n\n"
    "Raises\n------\nTypeError\n    stack not a DesignStack.\nValueError\n    The simulation's messages.";

// The outcomes leave the stack in different states. An interrupt during the run leaves it
// untouched, but a ValueError may leave part of the changes, so a caller who needs to go back
// should save the thicknesses first. Clamping can remove thin spans even on success, which lowers
// the film count and makes indices kept from before the call unreliable. The merit returned is
// that of the clamped stack.
inline constexpr const char* SMATRIX_CONTEXT_OPTIMIZE_THICKNESSES =
    "Refines the stack's optimisable thicknesses in place, clamps "
    "it under the thin-layer policy and returns its merit.\n\n"
    "The free parameters are the optimize-flagged films, bounded by [clamp_min, clamp_max] nm; with none "
    "the stack is only evaluated. Runs without the interpreter lock.\n\n"
    "Raises\n------\nTypeError\n    stack not a DesignStack.\nValueError\n    The refinement's messages "
    "(the stack keeps what was already changed).\nRuntimeError\n    The context or the stack in use by "
    "another call.\nKeyboardInterrupt\n    Ctrl-C during the refinement, answered within about 0.1 s; "
    "the stack is left unchanged. _thread.interrupt_main() is answered only once the refinement has "
    "finished, with its result already in the stack.";

// The keys listed must match those the binding puts into its dictionary by hand. "cost" belongs to
// the end of the least-squares run and the merit beside it to the stack after clamping, so the two
// may differ when clamping changed something. For the default ftol of 1e-12 the slope limit is
// 1000 * sqrt(1e-12) = 1000 * 1e-6 = 0.001; a builtin "Cost" stop with a steeper relative slope
// than that is reported as "Stalled".
inline constexpr const char* SMATRIX_CONTEXT_OPTIMIZE_THICKNESSES_REPORT =
    "As optimize_thicknesses, with the "
    "least-squares report (\"iterations\", \"evals\", \"cost\", \"termination\", \"gain_ratio\", "
    "\"analytic_jacobians\", \"backend\"), or None when no thickness was free. Zero analytic Jacobians "
    "means the run was differenced throughout, by configuration (jacobian=\"fd\") or because the "
    "merit has rows the analytic chain cannot express (colour and phase demands).\n\n"
    "Report keys\n-----------\n"
    "\"iterations\" : int\n    Iterations of the least-squares run.\n"
    "\"evals\" : int\n    Residual evaluations, Jacobian probes included.\n"
    "\"cost\" : float\n    Sum of squared residuals at the optimum.\n"
    "\"termination\" : str\n    \"Gradient\", \"Step\", \"Cost\", \"MaxIterations\" or \"Stalled\". "
    "\"Cost\": an accepted step and its model both reduced the cost by less than ftol (relative). The "
    "builtin backend reports such a stop as \"Stalled\" where the cost still slopes (a free thickness x "
    "with |dS/dx| max(x, 1 nm) / S above 1000 sqrt(ftol)): there the damping, not an optimum, made the "
    "step small, as with a lone colour row.\n"
    "\"gain_ratio\" : float\n    Gain ratio of the last accepted step; NaN when none was accepted.\n"
    "\"analytic_jacobians\" : int\n    Jacobians taken from the analytic chain.\n"
    "\"backend\" : str\n    \"builtin\" or \"trf\".";

// ---- LmConfig, PipelineConfig and NeedleCycleConfig ----

// Their constructors' parameters with their defaults, as the class docstrings give them.
#define ORVENNA_LM_PARAMS                                                                                       \
    "max_iterations=200, max_evals=100000, ftol=1e-12, xtol=1e-12, gtol=1e-10, lambda_init=1e-3, lambda_up=5.0, " \
    "lambda_down=3.0, damping=\"gain_ratio\", gtol_scale_invariant=True, jacobian=\"analytic\", "                   \
    "optimizer=\"builtin\""
// Text only: it has to be kept equal to the defaults with which the class is registered, and in
// the order of the Parameters section. The notes on run_design's limits quote some of these values
// as well, such as 1000 nm for clamp_max_nm and None for inflate_max_layers, and need the same
// edit. A merit_target of 0.0 switches that stop off, since only a positive target is tested.
#define ORVENNA_PIPELINE_PARAMS                                                                                  \
    "max_film_layers=40, max_total_thickness_nm=5000.0, max_macro_cycles=50, merit_target=0.0, clamp_min_nm=2.0, " \
    "clamp_max_nm=1000.0, needles_per_cycle=3, enable_cleanup=True, cleanup_min_nm=None, "                          \
    "cleanup_max_removals=None, enable_inflate=False, inflate_addon_qwot=2.0, inflate_reference_wl=550.0, "         \
    "inflate_max_layers=None, stagnation_window=5, stagnation_gradient_tol=1e-4, "                                  \
    "stagnation_oscillation_ratio=0.75, stagnation_divergence_count=3, thin_layer_policy=\"remove\""
// The value max_needles=10 does not reach a pipeline run, where needles_per_cycle from
// PipelineConfig takes its place; with both defaults a macro-cycle inserts up to 3 needles and not
// 10. The macro holds the bare list, and the docstring that uses it supplies the class name and
// the brackets.
#define ORVENNA_NEEDLE_PARAMS                                                                       \
    "max_needles=10, convergence_threshold=1e-4, needle_seed_thickness_nm=5.0, scan_step_nm=2.0, " \
    "refold_per_cycle=True"

// The choice of jacobian decides how fast max_evals is used up, because probes count as residual
// evaluations. Central differences take two per free thickness away from the bounds, so 20 free
// films cost 40 evaluations per Jacobian, and 200 iterations with one Jacobian each come to 8000
// of the default 100000. Under "trf" four settings have no effect: damping, lambda_init, lambda_up
// and lambda_down. The object is immutable, so a changed setting needs a new one.
inline constexpr const char* LM_CONFIG =
    "LmConfig(" ORVENNA_LM_PARAMS ")\n\nSettings of the bounded least-squares "
    "refinement of film thicknesses.\n\n"
    "Parameters\n----------\n"
    "max_iterations : int\n    Iteration budget of one refinement (> 0).\n"
    "max_evals : int\n    Budget of residual evaluations (> 0).\n"
    "ftol, xtol, gtol : float\n    Tolerances of the cost-reduction, step-size and gradient tests (finite, "
    "> 0).\n"
    "lambda_init : float\n    Initial damping parameter (finite, > 0).\n"
    "lambda_up : float\n    Damping increase; also drives the retry after a failed step (finite, > 0).\n"
    "lambda_down : float\n    Damping decrease, fixed ladder only (finite, > 0).\n"
    "damping : str\n    \"gain_ratio\" (damping follows the gain ratio) or \"fixed\" (fixed ladder).\n"
    "gtol_scale_invariant : bool\n    Make the gradient test scale-invariant.\n"
    "jacobian : str\n    \"analytic\" or \"fd\" (central differences, one-sided at a bound).\n"
    "optimizer : str\n    A backend of available_optimizers(): \"builtin\" (bounded Levenberg-Marquardt) or "
    "\"trf\" (trust-region reflective; ignores damping and the lambda settings).\n\n"
    "Immutable; no attributes besides repr().\n\n"
    "Raises\n------\nTypeError\n    A wrong type (a float or str for a count, a non-bool flag).\n"
    "OverflowError\n    A negative count, or one beyond 64 bits.\nValueError\n    A value outside the ranges "
    "above, an unknown text, or a recognised backend this build does not provide.";

// Shows five of the twelve settings. Two configurations that differ only in xtol or in the damping
// parameters print the same text, and since the object has no attributes, the remaining values
// cannot be read back from it; a caller who needs them must keep the arguments.
inline constexpr const char* LM_CONFIG_REPR =
    "LmConfig(max_iterations=..., ftol=..., damping=..., jacobian=..., optimizer=\"...\").";

// The names are the ones that LmConfig takes as optimizer and that a refinement report returns
// under "backend". A backend added to the library therefore has to be entered here, in the
// LmConfig docstring and in the report's list of values. As the list is new on each call, a caller
// may change it without affecting what LmConfig accepts.
inline constexpr const char* AVAILABLE_OPTIMIZERS =
    "The least-squares backends `LmConfig(optimizer=...)` accepts, in code order.\n\n"
    "A new list of str: \"builtin\", \"trf\".";

// Because most ranges are checked later, PipelineConfig(clamp_min_nm=5, clamp_max_nm=2) succeeds
// and the ValueError comes only from NeedlePipeline or run_design; only NaN and an unknown policy
// fail at once. On the inflation, a quarter-wave at the reference of 550 nm in a material of index
// 2 is 550 / (4 * 2) = 68.75 nm, so the default of 2.0 adds 137.5 nm to a film. With clean-up at
// its defaults, its candidate limit follows clamp_min_nm, and raising that floor widens the
// clean-up too.
inline constexpr const char* PIPELINE_CONFIG =
    "PipelineConfig(" ORVENNA_PIPELINE_PARAMS ")"
    "\n\nSettings of the needle-synthesis macro-loop.\n\n"
    "Parameters\n----------\n"
    "max_film_layers : int\n    Layer budget: the run stops when the stack has this many layers (spans).\n"
    "max_total_thickness_nm : float\n    Thickness budget in nm: the run stops when the films' total "
    "reaches it; inf for none, NaN refused.\n"
    "max_macro_cycles : int\n    Number of macro-cycles.\n"
    "merit_target : float\n    When positive, the run stops once the merit is at or below it.\n"
    "clamp_min_nm, clamp_max_nm : float\n    Thickness bounds of refinement and clamping in nm "
    "(0 <= clamp_min_nm < clamp_max_nm).\n"
    "needles_per_cycle : int\n    Needles inserted per macro-cycle (replaces NeedleCycleConfig.max_needles "
    "in a run).\n"
    "enable_cleanup : bool\n    Run the clean-up (and a clamp) in every macro-cycle.\n"
    "cleanup_min_nm : float or None\n    Films thinner than this (nm) are clean-up candidates; None means "
    "clamp_min_nm.\n"
    "cleanup_max_removals : int or None\n    Limit on films one clean-up removes; None for no limit.\n"
    "enable_inflate : bool\n    Run the inflation (and a clamp) in every macro-cycle.\n"
    "inflate_addon_qwot : float\n    Quarter-wave optical thicknesses the inflation adds.\n"
    "inflate_reference_wl : float\n    Reference wavelength of the quarter-wave in nm.\n"
    "inflate_max_layers : int or None\n    Limit on the films inflated in one pass; None for no limit.\n"
    "stagnation_window : int\n    Merit samples the stagnation test looks at (>= 2).\n"
    "stagnation_gradient_tol : float\n    Plateau threshold of the stagnation test.\n"
    "stagnation_oscillation_ratio : float\n    Oscillation threshold of the stagnation test.\n"
    "stagnation_divergence_count : int\n    Consecutive merit rises that count as divergence.\n"
    "thin_layer_policy : str\n    What clamping does with a span thinner than clamp_min_nm. \"remove\" "
    "removes it. \"clamp_up_final\" removes it too in every clamping inside the run, the closing "
    "refinement's included, and raises it to clamp_min_nm only in the final pass, which finds no thin span "
    "left unless that refinement had no film to optimise: a film the run leaves below the floor is removed, "
    "as with \"remove\". \"clamp_up_always\" (needs needles_per_cycle=0) raises it to clamp_min_nm in the "
    "clamping passes; the refinements of run_design also take clamp_min_nm as their lower bound and raise "
    "such spans, while those of NeedlePipeline.run keep the lower bound 0 and remove them.\n\n"
    "Only thin_layer_policy and NaN thickness bounds and budget are checked here; the rest when a pipeline is "
    "built from the settings (NeedlePipeline, run_design), with ValueError.\n\n"
    "Raises\n------\nTypeError\n    A wrong type.\nOverflowError\n    A negative count, or one beyond 64 "
    "bits.\nValueError\n    An unknown thin_layer_policy, or NaN for max_total_thickness_nm, clamp_min_nm, "
    "clamp_max_nm or cleanup_min_nm.";

// The labels are shorter than the constructor's keywords, for example policy for
// thin_layer_policy, so the text cannot be pasted back as a call. Budgets, thickness bounds and
// the stagnation settings are not shown, and two configurations that print alike may still stop
// for different reasons.
inline constexpr const char* PIPELINE_CONFIG_REPR =
    "PipelineConfig(cycles=..., needles_per_cycle=..., cleanup=..., inflate=..., policy=...).";

// The scan step sets the cost and fineness of the search: a host of 100 nm at the default 2.0 nm
// has about 50 candidate depths, and halving the step doubles them. The seed thickness should be
// seen together with the pipeline's clamp_min_nm, since spans below that floor are removed: the
// default needle of 5 nm starts above the default floor of 2 nm. Re-folding matters for inequality
// demands, whose active points change as the design does.
inline constexpr const char* NEEDLE_CYCLE_CONFIG =
    "NeedleCycleConfig(" ORVENNA_NEEDLE_PARAMS ")"
    "\n\nSettings of the needle-insertion loop.\n\n"
    "Parameters\n----------\n"
    "max_needles : int\n    Needles per call of the needle loop; a pipeline run replaces it with "
    "PipelineConfig.needles_per_cycle.\n"
    "convergence_threshold : float\n    The loop stops when the best needle's predicted merit improvement "
    "falls below it.\n"
    "needle_seed_thickness_nm : float\n    Thickness of an inserted needle in nm (finite, > 0).\n"
    "scan_step_nm : float\n    Spacing of the candidate insertion depths inside a host film in nm (finite, "
    "> 0).\n"
    "refold_per_cycle : bool\n    Re-fold the merit targets into needle inputs at every cycle.\n\n"
    "Raises\n------\nTypeError\n    A wrong type.\nOverflowError\n    A negative max_needles, or one beyond "
    "64 bits.\nValueError\n    scan_step_nm or needle_seed_thickness_nm not finite and > 0.";

// Here seed is the needle thickness and step the scan spacing, both in nm, and neither label is a
// keyword of the constructor. The convergence threshold is missing from the text, so a loop that
// stops early cannot be explained from the repr alone.
inline constexpr const char* NEEDLE_CYCLE_CONFIG_REPR =
    "NeedleCycleConfig(max_needles=..., seed=...nm, step=...nm, refold=...).";

// ---- NeedlePipeline ----

inline constexpr const char* NEEDLE_PIPELINE =
    "NeedlePipeline(stack, spec, angles_deg, wavelengths, contrast, pipeline_config=None, needle_config=None, "
    "lm=None)\n\nThe needle synthesis on its own copy of `stack`: `contrast` maps a host material name to "
    "the LayerSpec whose material and n + ik a needle inserts into films of that material. run() may be "
    "called repeatedly; each run continues from the stack the previous one returned. Its refinements "
    "remove spans thinner than clamp_min_nm and keep 0 as their lower bound whatever thin_layer_policy says "
    "(run_design's follow the policy); see PipelineConfig.\n\n"
    "Parameters\n----------\n"
    "stack : DesignStack\n    The start design, copied.\n"
    "spec : MeritSpec\n    The merit definition, copied.\n"
    "angles_deg : float64 array, shape (n_angles,)\n    Angles of incidence in degrees, C-contiguous, "
    "non-empty, within [-90, 90].\n"
    "wavelengths : float64 array, shape (n_wavs,)\n    Wavelengths in nm, C-contiguous, finite and in "
    "ascending order, as many as the stack's grid.\n"
    "contrast : dict of str to LayerSpec\n    Needle seed per host material; only the seed's material and "
    "nk (one value per wavelength) are used.\n"
    "pipeline_config, needle_config, lm : PipelineConfig, NeedleCycleConfig, LmConfig or None\n    Settings; "
    "None for the defaults.\n\n"
    "Raises\n------\nTypeError\n    A wrong type or array layout.\nValueError\n    An empty grid, a grid "
    "that does not match the stack or a seed, " ORVENNA_GRID_REFUSALS_DOC ", or settings the pipeline "
    "refuses (see PipelineConfig).\n\nWarns\n-----\nUserWarning\n    \"NeedlePipeline: warning: ...\" for "
    ORVENNA_GRID_WARNINGS_DOC " and each start film above clamp_max_nm.";

// What is left in the pipeline depends on how the run ends: an interrupt restores the stack from
// before the run, while a failed step keeps the changes made so far, and the next run starts from
// those. As the cycle numbers begin at 1 again, a callback that files its phase dictionaries under
// macro_cycle overwrites the entries of an earlier run unless it adds a run number. The report
// section is shared with run_design, so an edit there changes both docstrings.
inline constexpr const char* NEEDLE_PIPELINE_RUN =
    "Runs the macro-loop to a termination reason and returns the run report. "
    "callback(macro_cycle, phase_dict) is called once per recorded macro-cycle; an exception in it ends "
    "the run with \"USER_ABORT\" and becomes a RuntimeWarning.\n\n"
    "Runs without the interpreter lock (re-taken for each callback). The macro-cycles of each run count "
    "from 1.\n\n" ORVENNA_RUN_REPORT_DOC
    "\n\nRaises\n------\nValueError\n    A step of the loop failed (the pipeline's stack keeps the "
    "changes made before).\nRuntimeError\n    The pipeline in use by another call.\nKeyboardInterrupt\n    "
    "Ctrl-C during the run, or raised in the callback (as is SystemExit); the pipeline's stack is left as "
    "it was before the run.";

// The stack shown is the pipeline's own copy. After a run it gives the returned design, while the
// DesignStack passed to the constructor still prints its old films and thickness. The inner part
// has the form of the DesignStack repr, so the two descriptions should be changed together.
inline constexpr const char* NEEDLE_PIPELINE_REPR =
    "NeedlePipeline(DesignStack(films=<film count>, total=<total thickness>nm)).";

}  // namespace orvenna::bindings::synthesis::doc
