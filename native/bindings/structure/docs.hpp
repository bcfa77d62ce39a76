// The docstrings of `_structure`: what each class, function, method and
// property does, its parameters with units, dtypes and shapes, what it returns
// (the keys of every returned dictionary) and what it raises. Units follow the
// package: wavelengths, thicknesses and roughness in nm, angles in degrees
// unless a flag says radians.
#pragma once

namespace orvenna::bindings::structure::doc {

// ---- error draws ----

inline constexpr const char* APPLY_ERROR =
    R"doc(`value` perturbed once under an error law: `error_type` 0 Gaussian, 1 uniform, 2 both, with the
eight error parameters in `params`. Seeded draws are reproducible; without a seed the calling
thread's generator is used. The result is not floored.

The law returns value + an absolute term + value * a relative term: type 0 draws
N(abs_mean_delta_g, abs_std_dev) + value * N(rel_mean_delta_g, rel_std_dev); type 1 draws
U(abs_variance) + value * U(rel_variance), U(h) uniform on [-h, h]; type 2 adds both pairs.

Parameters
----------
value : float
    The value to perturb, in its own unit (nm for a thickness or a roughness).
error_type : int
    0 Gaussian, 1 uniform, 2 Gaussian plus uniform.
params : dict[str, float]
    The eight error parameters "abs_mean_delta_g", "abs_std_dev", "rel_mean_delta_g",
    "rel_std_dev", "abs_mean_delta_h", "abs_variance", "rel_mean_delta_h" and "rel_variance",
    all required (extra keys are ignored). The absolute terms are in the unit of `value`, the
    relative ones fractions of it; no law reads the two "_h" entries.
seed : int or None
    0 to 2**64 - 1 for a generator made for this call alone (equal seeds, equal draws);
    None for the calling thread's generator.

Returns
-------
float
    The perturbed value.

Raises
------
TypeError
    `value` not a real number, `error_type` or `seed` not an integer, `params` not a dict.
OverflowError
    `seed` negative or above 2**64 - 1; `error_type` outside the signed 32-bit range.
ValueError
    An `error_type` other than 0, 1 or 2; a missing key or a non-number in `params`.)doc";

// ---- SolverArrays and direct solving ----

inline constexpr const char* SOLVE_ARRAYS_FN =
    R"doc(Solves expanded rows at every angle and wavelength: (result dict, list of warning texts).

Builds a Solver from the rows of `sa` and solves every (angle, wavelength) point for the
observables of the request bitmask. The warning texts are returned, never emitted.

Parameters
----------
sa : SolverArrays
    The rows, from solver_inputs() or error_inputs() of a Structure or an Architect.
wavelengths : numpy.ndarray of float64, shape (n_wavs,)
    Wavelengths in nm: the grid the rows were expanded on. Contiguous.
angles : numpy.ndarray of float64, shape (n_angles,)
    Angles of incidence in degrees, or in radians when `radians` is True. Contiguous.
requested : int
    The request bitmask of the observables to compute (built by the solver_*_request
    functions of _smatrix).
radians : bool
    True when `angles` are in radians.
coherence_mode : int
    Passed to the solver unchanged.

Returns
-------
tuple[dict[str, numpy.ndarray], list[str]]
    The solver result dictionary: one new array of shape (n_angles, n_wavs), angle-major, per
    requested observable, float64 for the real ones ("Rs", "Rp", "Ts", "Tp", "R_avg", "T_avg",
    "A_s", "A_p", "A_avg", "Psi_R", "Delta_R", "phi_rs", the Stokes parameters, ...) and
    complex128 for the amplitudes ("rs_c", "rp_c", "ts_c", "tp_c", ...) and "cross_R",
    "cross_T"; a dispersion channel gives "GD_<ch>" in fs, "GDD_<ch>" in fs^2, "TOD_<ch>" in
    fs^3 and "FOD_<ch>" in fs^4, <ch> one of "R_s", "R_p", "T_s", "T_p" (finite differences on
    `wavelengths`, first order at its ends, so their accuracy depends on its step, as
    `Solver.solve` says); NaN where the
    reflections between coherent blocks have no sum, as `Solver.solve` says. Then the warning
    texts: empty, or the one text saying that the first or last row's thickness is not 0
    (those rows are half-spaces).

Raises
------
TypeError
    `sa` not a SolverArrays; `wavelengths` or `angles` not a 1-D float64 array or not
    contiguous; `requested` not an integer.
OverflowError
    `requested` negative or above 2**64 - 1.
ValueError
    "solve_arrays: provider grid mismatch: ..." when `sa` does not hold n_rows * len(wavelengths)
    indices; the solver's own messages (an empty request mask, an invalid stack).)doc";

// The arrays here fit together by row: with 3 rows on a 5-point grid there are 3 thicknesses,
// flags, roughness laws and roughness values, and 3 * 5 = 15 indices. solve_arrays_fn relies on
// that product and refuses a wavelength array of another length, so a change to one shape must be
// made in both texts.
inline constexpr const char* SOLVER_ARRAYS = R"doc(SolverArrays()

The solver rows of an expanded structure: thicknesses, n + ik per row and
wavelength, incoherence flags and roughness. Made by solver_inputs() and
error_inputs(), never from Python.

Row 0 is the ambient and the last row the substrate. Every property returns a new array
that owns its data; changing it changes nothing here. Hand the object to solve_arrays_fn
to solve it.)doc";
// A value other than 0 in the first or last row does not stop a solve: solve_arrays_fn returns one
// warning text for it, because a half-space has no thickness to use.
inline constexpr const char* SOLVER_ARRAYS_THICKNESSES =
    "Row thicknesses in nm, float64 of shape (n_rows,); the first and last rows are half-spaces.";
// Rows come first and wavelengths second, so 4 rows on 401 wavelengths hold 1604 values. Handing
// solve_arrays_fn a 400-point grid with them asks for 1600 and raises the "provider grid mismatch"
// ValueError.
inline constexpr const char* SOLVER_ARRAYS_INDICES =
    "n + ik of every row at every wavelength of the solve grid, complex128 of shape (n_rows, n_wavs).";
// The sense is the reverse of Layer.coherent: a layer with coherent False gives rows that read
// True here. Code that copies one flag into the other has to negate it.
inline constexpr const char* SOLVER_ARRAYS_INCOHERENT_FLAGS =
    "True for the rows the solver treats incoherently, bool of shape (n_rows,).";
// Adjacent literals are joined into one string, so the "\n" closing the first piece is the only
// line break in the text. The code table is repeated in LAYER_INIT and LAYER_ROUGH_TYPE; a new
// roughness law has to be added in all three.
inline constexpr const char* SOLVER_ARRAYS_ROUGH_TYPES =
    "Roughness law of each row's front interface (0 smooth, 1 linear, 2 step, 3 exponential, 4 Gaussian,\n"
    "5 Nevot-Croce), int32 of shape (n_rows,).";
// Entry k belongs to the boundary between row k - 1 and row k, paired with the law in entry k of
// the roughness types. Shifting one array without the other would put a law on the wrong boundary.
inline constexpr const char* SOLVER_ARRAYS_ROUGH_VALS =
    "RMS roughness of each row's front interface in nm, float64 of shape (n_rows,).";
// This counts rows after expansion, not layers: an inhomogeneous or gradient layer gives several
// rows, and an interface adds one of its own.
inline constexpr const char* SOLVER_ARRAYS_N_ROWS = "The number of rows.";

// ---- Layer ----

inline constexpr const char* LAYER =
    R"doc(Layer(thickness=1.0, material_name="", coherent=True, roughness=0.0, rough_type=0, inhomogen=False, inh_delta=0.1, interface=False, interface_thickness=0.0, optimize=True, needle=True, layer_type=1, inh_mode=None, gradient=None)

One layer of a stack: thickness (nm), material, coherence, roughness, interface, inhomogeneity and an
optional mixture gradient. Blocking property issues refuse a value with ValueError; the others are
passed on as warnings.

A Layer owns its record: a Structure, an Architect or a design stack keeps a copy of it, and a
layer read out of them is a new object, so editing it changes nothing there.)doc";
// Sublayer count, worked: a 100 nm gradient layer, shortest wavelength 400 nm, n_max 2.0 gives s =
// min(400/20, 20) = 20 nm and N = 5; FixedSpan from 0.2 to 0.6 then yields f = 0.2, 0.3, 0.4, 0.5,
// 0.6. At s = 20 nm a 30 nm layer computes N = 2 and is raised to 3, and a 2000 nm layer computes
// 100 and is held at 64. Both lower bounds keep N at 2 or more, so k/(N - 1) has no zero divisor.
inline constexpr const char* LAYER_INIT = R"doc(Build a layer and run its property check.

Parameters
----------
thickness : float
    Thickness in nm.
material_name : str
    Name of the material, looked up in the material provider.
coherent : bool
    False marks the layer's rows incoherent for the solver.
roughness : float
    RMS roughness in nm of the interface in front of the layer.
rough_type : int
    Roughness law of that interface: 0 smooth, 1 linear, 2 step, 3 exponential, 4 Gaussian,
    5 Nevot-Croce.
inhomogen : bool
    True for a layer whose index drifts across its thickness (expanded into sub-layers).
inh_delta : float
    Drift strength d: the index runs from (1 - d/2) to (1 + d/2) of itself; 0 <= d < 2.
interface : bool
    True for an interface row of `interface_thickness` nm, a mixture of this material and the
    one before, cut from the layer on that side.
interface_thickness : float
    Thickness of the interface row in nm.
optimize : bool
    True when an optimiser may change the thickness.
needle : bool
    True when the needle synthesis may insert into this layer.
layer_type : int
    0 ambient, 1 film, 2 substrate.
inh_mode : str, dict or None
    None or "fixed" for a drift of `inh_delta`; {"RateCapped": {"rate": r, "ref_thickness": t,
    "cap": c}} for d = min(thickness * r / t, c), ref_thickness (nm) defaulting to 100.0 and cap
    to 0.3.
gradient : dict or None
    A mixture gradient {"material_a": str, "material_b": str, "ema": rule, "mode": mode,
    "sublayers": int or None}: material_b (the inclusion) mixed into material_a (the host) at
    the volume fraction f that "mode" sets.
    "ema" is a mixing-rule name ("Bruggeman", "MaxwellGarnett", "Looyenga", "Lichtenecker",
    "MoriTanaka", "PowerLaw"), which takes the rule's defaults, or a one-key {name: params}
    dict, params None or a dict of "max_iter" (100) and "tol" (1e-9) for Bruggeman, "l"
    (lower case, 1/3) for MoriTanaka, "alpha" (0.5) for PowerLaw and no key for the others;
    another key raises ValueError. A program document's gradient needs every parameter and
    refuses {} and the bare name of a rule with parameters; a MoriTanaka material reads "L"
    and ignores "l".
    "mode" is {"FixedSpan": {"f_start", "f_end"}} or {"RateCapped": {"rate", "f_start" (0),
    "ref_thickness" (100, nm), "f_min" (0), "f_max" (1)}}. A constant profile is refused
    (ValueError, "the span is degenerate"): FixedSpan with f_end equal to f_start, RateCapped
    with rate 0; a sweep of f_end must step around f_start, and a uniform mixture is a plain
    layer.
    The thickness t is cut into N sublayers of t/N (the last takes what rounding leaves);
    sublayer k = 0 ... N - 1, the first on the ambient side, takes
    f = f_start + (f_end - f_start) k/(N - 1) under FixedSpan (the first and last sublayers
    are f_start and f_end exactly), f = f_start + rate (t k/(N - 1))/ref_thickness held
    within [f_min, f_max] under RateCapped. N is "sublayers" held within [2, 256]; without
    it N = ceil(t/s) held within [3, 64], with s = min(lambda_min/(10 n_max), 20 nm),
    lambda_min the shortest wavelength of the grid and n_max the largest n of the two
    materials on it (400 nm with n up to 2.3 on a grid from 400 nm: s = 17.4 nm, N = 23).

Raises
------
TypeError
    A value of the wrong type (an int for a flag included).
OverflowError
    `rough_type` or `layer_type` outside the signed 32-bit range.
ValueError
    An invalid code, a malformed `inh_mode` or `gradient`, or blocking property issues
    (negative or non-finite thickness, roughness or interface thickness, inh_delta outside
    [0, 2), a gradient together with inhomogen, ...), joined into one message.)doc";
// Zero passes the check, since it is neither negative nor non-finite, and such a layer has a
// sub_layer_count of 1. Under a RateCapped inh_mode the drift follows the thickness too: with rate
// 0.2, reference 100 nm and cap 0.3, 60 nm gives d = 0.12, while 200 nm computes 0.4 and is capped
// at 0.3.
inline constexpr const char* LAYER_THICKNESS =
    "Thickness in nm. Checked when set: a negative or non-finite value raises ValueError and the old one stays.";
// One value goes by several names: `material` as a property and in set_properties, `material_name`
// in the constructor and saved state, `material_code` in a LayerConfig row. Using the wrong one is
// skipped with a warning by set_properties but raises an error in LayerConfig, which refuses
// unknown keys.
inline constexpr const char* LAYER_MATERIAL =
    "Material name, looked up in the material provider (the constructor and saved state call it material_name).";
inline constexpr const char* LAYER_COHERENT = "False marks the layer's rows incoherent for the solver.";
// An inhomogeneous profile and a mixture gradient exclude each other as a blocking issue. To
// switch a layer from a gradient to a drift, set gradient to None first and inhomogen to True
// afterwards; the other order is refused at the first step.
inline constexpr const char* LAYER_INHOMOGEN =
    "True for a layer whose index drifts across its thickness; checked when set (not with a gradient).";
inline constexpr const char* LAYER_ROUGH_TYPE =
    "Roughness law of the interface in front of the layer: 0 smooth, 1 linear, 2 step, 3 exponential,\n"
    "4 Gaussian, 5 Nevot-Croce. Another code raises ValueError.";
// With d = 0.1 an index of 2.0 runs from 1.9 to 2.1. The upper bound is open because at d = 2 the
// factor 1 - d/2 reaches 0 and the index at the low end would vanish.
inline constexpr const char* LAYER_INH_DELTA =
    "Drift strength d: the index runs from (1 - d/2) to (1 + d/2) of itself; checked when set (0 <= d < 2).";
inline constexpr const char* LAYER_ROUGHNESS =
    "RMS roughness in nm of the interface in front of the layer; checked when set (finite, >= 0).";
// The row is taken out of the layer, not added to the stack: a 100 nm layer with a 5 nm interface
// gives a 5 nm mixed row and leaves 95 nm of its own material. The mixture needs a material before
// it, so the layer order decides what is mixed.
inline constexpr const char* LAYER_INTERFACE =
    "True for an interface row (a mixture with the material before) cut from the layer on that side.";
inline constexpr const char* LAYER_INTERFACE_THICKNESS =
    "Thickness of the interface row in nm; checked when set (finite, >= 0).";
inline constexpr const char* LAYER_OPTIMIZE = "True when an optimiser may change the thickness.";
inline constexpr const char* LAYER_NEEDLE = "True when the needle synthesis may insert into this layer.";
inline constexpr const char* LAYER_LAYER_TYPE = "0 ambient, 1 film, 2 substrate. Another code raises ValueError.";
// This is a per-layer figure from the drift profile alone, so summing it over a stack can fall
// short of the solver rows. A plain 60 nm film with an interface still reads 1 although it expands
// to two rows; total_sub_layers() of the Structure gives the expanded number.
inline constexpr const char* LAYER_SUB_LAYER_COUNT =
    "Rows the inhomogeneity profile gives the layer at expansion (1 unless inhomogen and thicker than 0);\n"
    "interface and gradient rows not counted.";
// A layer with no mode and one with the fixed mode both read None here, so the property cannot
// tell them apart. get_state() can: it writes "Fixed" for the latter and leaves the key out for
// the former. Both mean a drift of inh_delta, so the expansion is the same.
inline constexpr const char* LAYER_INH_MODE =
    "None for no mode or the fixed one; {\"RateCapped\": {\"cap\": c, \"rate\": r, \"ref_thickness\": t}} otherwise.";
// A coherent layer without drift and with rough_type 4 gives [1, 1, 0, 1]. The last entry looks at
// the law and not at the size: rough_type 4 with roughness 0 still gives 1, and rough_type 0 with
// roughness 2 nm gives 0.
inline constexpr const char* LAYER_MASK =
    "[1, coherent, inhomogen, rough_type != 0], each entry 1 or 0.";
// RateCapped mode, worked: 100 nm in 5 sublayers with f_start 0, rate 0.5 and reference 100 nm
// gives f = 0, 0.125, 0.25, 0.375, 0.5; with f_max 0.3 the last two are held at 0.3. The getter
// adds "shape", which the constructor's description of the dict does not list, and the setter
// accepts it so that a value read can be written back.
inline constexpr const char* LAYER_GRADIENT =
    "None, or the mixture gradient as a dict with the keys \"ema\", \"material_a\", \"material_b\", \"mode\",\n"
    "\"shape\" (\"Linear\") and \"sublayers\" (int or None); the setter takes this form back (None removes\n"
    "the gradient) and runs the property check.";
// The thickness is the layer's own. Group factors and summands are applied at expansion, so they
// do not show here until bake_films has moved them into the layers.
inline constexpr const char* LAYER_AS_PAIR = "The tuple (material, thickness in nm).";
inline constexpr const char* LAYER_CALL = "The tuple (material, thickness in nm), as as_pair().";
// Rounding makes this text unfit for saving or comparing: 17.394 nm prints as 17.39 and 0.004 nm
// as 0.00. get_state() carries the unrounded numbers.
inline constexpr const char* LAYER_REPR = "Layer(mat='...', d=...nm, rough=...nm, opt=...), numbers with two decimals.";
inline constexpr const char* LAYER_CLONE = "A new, independent Layer with a copy of the record.";
// Two keys are optional, so code reading this dict has to test for "gradient" and "inh_mode"
// before using them. Version 2 is what gets written, while from_state also reads version 1; a
// change to the keys affects that reader and the structures whose saved state embeds these dicts.
inline constexpr const char* LAYER_GET_STATE = R"doc(The layer's saved state, a new dict with sorted keys.

Returns
-------
dict[str, Any]
    "schema_version" (2), "material_name" (str), "thickness", "roughness" and
    "interface_thickness" (float, nm), "inh_delta" (float), "coherent", "inhomogen",
    "interface", "optimize" and "needle" (bool), "rough_type" and "layer_type" (int); "gradient"
    (the gradient property's dict) only with a gradient and "inh_mode" ("Fixed" or
    {"RateCapped": {...}}) only with a mode. Layer.from_state reads it back.)doc";
// Passing this dict straight to set_properties does not copy a layer: "material_name" is skipped
// with a warning, so the material stays what it was, and so do the gradient and the mode. clone()
// or from_state(get_state()) copies the whole record.
inline constexpr const char* LAYER_GET_PROPERTIES =
    "The same dict as get_state() (its keys \"material_name\", \"schema_version\", \"gradient\" and \"inh_mode\"\n"
    "are not keys of set_properties).";
// All accepted values are put in before the check runs, and a blocking issue discards them
// together, so a refused call leaves no half-changed layer. Skipped keys do not undo the others.
// Since the warnings come after the change is stored, a Python filter that turns warnings into
// errors raises with the new values already in place.
inline constexpr const char* LAYER_SET_PROPERTIES = R"doc(Apply a dict of values, then run the property check.

Parameters
----------
props : dict[str, Any]
    Any of "material" (str), "thickness", "inh_delta", "roughness", "interface_thickness"
    (numbers, nm where a length), "coherent", "inhomogen", "interface", "optimize", "needle"
    (bool), "rough_type", "layer_type" (int codes). A value of the wrong kind and an unknown
    key are skipped, each with a warning "Layer: warning: Layer.set_properties: ...", emitted
    after the change is stored.

Raises
------
TypeError
    `props` not a dict, or a key not a str.
ValueError
    Blocking property issues after the change (the layer then stays as it was), or a value
    that cannot become a JSON value.)doc";
// Reading is stricter than set_properties: a missing or wrongly typed key raises instead of being
// skipped, because there is no earlier value to fall back on. The property check runs as well, so
// a state edited by hand to a negative thickness is refused.
inline constexpr const char* LAYER_FROM_STATE = R"doc(A new Layer from a saved state (the dict of get_state()).

Parameters
----------
state : dict[str, Any]
    "schema_version" 1 or 2 and the keys get_state() writes; other keys are ignored.

Raises
------
TypeError
    `state` not a dict.
ValueError
    A missing or unreadable "schema_version", a missing key or one of the wrong kind
    ("Layer: 'thickness' missing/non-numeric", ...), an invalid code or blocking property
    issues.)doc";

// ---- Group ----

inline constexpr const char* GROUP =
    R"doc(Group(group_name, thick_factor=1.0, thick_summand=0.0, n_factor=1.0, k_factor=1.0, inh_delta_summand=0.0, roughness_summand=0.0, interface_summand=0.0)

Systematic factors and summands for the layers of one material, an error mask, an optimisation
mask and one random-error law per channel (thickness, n, k, inh_delta, roughness, interface).

At expansion a layer of the group's material gets the thickness t * thick_factor +
thick_summand, n * n_factor + i k * k_factor, and the summands added to its inh_delta,
roughness and interface thickness. A Structure finds a group by the material name it is
stored under, not by group_name. The six channels are named "thickness", "n", "k",
"inh_delta", "roughness" and "interface"; an error law is an error type (0 Gaussian,
1 uniform, 2 both) with eight parameters (see apply_error).

Every law starts as Gaussian with abs_std_dev 0.01 (0.001 for roughness) and rel_std_dev 1.0,
and rel_variance 1.0 for the uniform part. A relative standard deviation of 1 scatters a value
by its own size (a 60 nm film by about 60 nm): where errors are switched on in error_mask, set
the relative parameters to the spread meant (0 for an absolute spread alone).)doc";
// Values that break the rules are accepted here and show up later as messages of validate(). This
// differs from Layer, whose constructor raises on blocking issues, so code that builds groups from
// outside data should call validate() itself.
inline constexpr const char* GROUP_INIT = R"doc(Build a group; no value is checked (validate() reports bad ones).

Parameters
----------
group_name : str
    The group's name.
thick_factor, thick_summand : float
    Thickness factor and summand (nm).
n_factor, k_factor : float
    Factors on n and on k.
inh_delta_summand : float
    Added to the inh_delta of inhomogeneous layers.
roughness_summand, interface_summand : float
    Added to the roughness and the interface thickness (nm).

Raises
------
TypeError
    `group_name` not a str, or a number argument not a real number.)doc";
// Three decimals hide small corrections: a factor of 1.0004 prints as 1.000. The name shown is
// group_name, which may differ from the material key the group is stored under.
inline constexpr const char* GROUP_REPR = "Group(name='...', thick_factor=...), the factor with three decimals.";
// Changing the name does not move the group to another material, because a Structure looks groups
// up by the key of its dictionary. Use insert_group under the wanted material name for that.
inline constexpr const char* GROUP_NAME = "The group's name.";
inline constexpr const char* GROUP_THICK_FACTOR = "Factor on the thickness of the group's layers.";
inline constexpr const char* GROUP_THICK_SUMMAND =
    "Added to the thickness of the group's layers (nm), after the factor.";
// A value other than 1 here or in k_factor makes Structure.bake_films refuse the whole call.
// bake_materials first turns the factors into new tables and sets both back to 1.
inline constexpr const char* GROUP_N_FACTOR = "Factor on n of the group's material.";
inline constexpr const char* GROUP_K_FACTOR = "Factor on k of the group's material.";
// Layers without a drift profile ignore this summand; it does not turn a homogeneous layer into an
// inhomogeneous one.
inline constexpr const char* GROUP_INH_DELTA_SUMMAND = "Added to the inh_delta of the group's inhomogeneous layers.";
inline constexpr const char* GROUP_ROUGHNESS_SUMMAND = "Added to the roughness of the group's layers (nm).";
inline constexpr const char* GROUP_INTERFACE_SUMMAND = "Added to the interface thickness of the group's layers (nm).";
// The pair is packed into a complex number for convenience and is not a complex multiplier. With
// factors 1.1 and 0.5, an index 2 + 0.1i becomes 2.2 + 0.05i, part by part; a complex product
// would give 2.15 + 1.11i.
inline constexpr const char* GROUP_NK_FACTOR = "complex(n_factor, k_factor).";
// Positions 3 and 4 are swapped against the order in which the channel names are listed elsewhere,
// where inh_delta comes before roughness. Thus [0, 0, 0, 1, 0, 0] switches on roughness errors,
// not drift errors. An entry of 0 leaves that channel at its systematic value even if its law has
// a wide spread.
inline constexpr const char* GROUP_ERROR_MASK =
    "Six int switches of the random errors at expansion, in the order thickness, n, k, roughness,\n"
    "inh_delta, interface. The setter takes a sequence of 6 int (ValueError for another length).";
// "Entry 0" means the first position, not the value 0: a nonzero first entry allows the change,
// and 0 there forbids it. The setter checks the length alone, so a 2 is stored and reported later
// by validate(), while Structure.set_optimization_mask refuses it at once. The mask is one entry
// longer than error_mask, so the two cannot be exchanged.
inline constexpr const char* GROUP_OPTIMIZATION_MASK =
    "Seven int entries, each 0 or 1 to pass validate(); entry 0 lets an optimiser change the thicknesses\n"
    "of the group's layers. The setter takes a sequence of 7 int (ValueError for another length).";
inline constexpr const char* GROUP_ERROR_TYPE =
    "Error law of the channel: 0 Gaussian, 1 uniform, 2 both; another code raises ValueError.";
// Sorting puts "abs_mean_delta_h" second, where the law's description names "abs_std_dev" second.
// Read the parameters by name and not by position. The dict is built for the call, so a changed
// law has to be written back.
inline constexpr const char* GROUP_ERROR_PARAMS =
    "The channel's eight error parameters (see apply_error), a new dict with sorted keys.";
inline constexpr const char* GROUP_ERROR_TYPE_GET =
    R"doc(The error type code of a channel (0 Gaussian, 1 uniform, 2 both).

Parameters
----------
channel : str
    "thickness", "n", "k", "inh_delta", "roughness" or "interface" (ValueError otherwise).)doc";
// Because the code is tested before the name, a call with both wrong reports the code and says
// nothing of the channel. A caller that tells the two cases apart by message should count on that
// order.
inline constexpr const char* GROUP_SET_ERROR_TYPE = R"doc(Set the error type of a channel.

Parameters
----------
channel : str
    "thickness", "n", "k", "inh_delta", "roughness" or "interface".
value : int
    0 Gaussian, 1 uniform, 2 both.

Raises
------
ValueError
    An invalid code (checked first) or an unknown channel.)doc";
// The named delimiter is needed here: the quoted message below contains a closing parenthesis
// followed by a quote, which would end a raw string with an empty delimiter. All eight keys must
// be given even to change one, so a partial change starts from params_dict(), edits that dict and
// passes it back whole.
inline constexpr const char* GROUP_SET_ERROR_PARAMS = R"doc(Replace the eight error parameters of a channel.

Parameters
----------
channel : str
    "thickness", "n", "k", "inh_delta", "roughness" or "interface".
params : dict[str, float]
    All eight keys of apply_error's `params` (extra keys ignored).

Raises
------
TypeError
    `params` not a dict.
ValueError
    A missing key or non-number ("set_error_params: malformed params (...)", checked first) or an
    unknown channel.)doc";
inline constexpr const char* GROUP_PARAMS_DICT =
    R"doc(The eight error parameters of a channel, a new dict with sorted keys.

Parameters
----------
channel : str
    "thickness", "n", "k", "inh_delta", "roughness" or "interface" (ValueError otherwise).)doc";
// The value can be reached under two method names, and so can the parameters through the next
// entry. Both texts refer to the fuller one instead of repeating it, so a change of the channel
// list is made there.
inline constexpr const char* GROUP_ERROR_TYPE_METHOD = "The error type code of a channel, as error_type_get().";
inline constexpr const char* GROUP_ERROR_PARAMS_METHOD = "The error parameters of a channel, as params_dict().";
// The wording "not >= 0" covers NaN, for which each comparison is false, so a NaN factor is
// reported while 0 passes. Summands are not in the list: a negative summand gives no message here.
inline constexpr const char* GROUP_VALIDATE =
    "The group's issues as messages (thick_factor, n_factor or k_factor not >= 0, an optimization_mask entry\n"
    "other than 0 or 1); an empty list for a valid group.";
// The dict has 23 keys: the version, the name, seven factors and summands, two masks, and a type
// and a parameter set for each of six channels. A GroupConfig row has 22, without the version and
// with "name" in place of "group_name", so the two forms cannot be swapped.
inline constexpr const char* GROUP_GET_STATE = R"doc(The group's saved state, a new dict with sorted keys.

Returns
-------
dict[str, Any]
    "schema_version" (2), "group_name", the seven factors and summands (float), "error_mask"
    (6 int), "optimization_mask" (7 int), and per channel "<channel>_error_type" (int) and
    "<channel>_error_params" (dict of the eight parameters). Group.from_state reads it back.)doc";
// The new record is tied to no structure: a Structure uses it after it is passed to the
// constructor or to insert_group. Restoring a group this way does not touch the Group the state
// was taken from.
inline constexpr const char* GROUP_FROM_STATE = R"doc(A new Group (a record of its own) from a saved state.

Parameters
----------
state : dict[str, Any]
    "schema_version" 1 or 2 and the keys get_state() writes.

Raises
------
TypeError
    `state` not a dict.
ValueError
    An unreadable "schema_version" or a missing or malformed key.)doc";
// Each key takes effect by itself, so a skipped one leaves the changes of the others in place;
// Layer.set_properties instead checks the result as a whole and can put the old layer back.
// Nothing here rejects a negative factor as such, which remains a matter for validate().
inline constexpr const char* GROUP_SET_PROPERTIES = R"doc(Apply a dict of values key by key.

Parameters
----------
props : dict[str, Any]
    Any key of get_state() but "schema_version": "group_name" (str), the factors and summands
    (numbers), "error_mask" (6 int), "optimization_mask" (7 int), the error types (int codes)
    and the error parameters (a dict of the eight keys or a list of eight numbers). A malformed
    value and an unknown key are skipped, each with a warning
    "Group: warning: Group.set_properties: ..." emitted after the changes.

Raises
------
TypeError
    `props` not a dict, or a key not a str.)doc";
// Unlike the layer's version, this dict can go back into set_properties nearly whole, since
// "group_name" is a known key there. Only "schema_version" is skipped, with its warning; drop it
// first to avoid that.
inline constexpr const char* GROUP_GET_PROPERTIES = "The same dict as get_state().";
// The draw methods: each its own first line, then the shared rest.
inline constexpr const char* GROUP_THICKNESS_ERROR =
    "A thickness (nm) perturbed once under the \"thickness\" law (see apply_error), floored at 0.";
inline constexpr const char* GROUP_INH_DELTA_ERROR =
    "An inh_delta perturbed once under the \"inh_delta\" law (see apply_error), not floored.";
// Flooring moves the lower tail to exactly 0: a roughness of 0.3 nm with a deviation of -0.5 nm
// gives 0 and not -0.2. For small values with a wide spread, the mean of many draws therefore lies
// above the value put in.
inline constexpr const char* GROUP_SR_ROUGHNESS_ERROR =
    "A roughness (nm) perturbed once under the \"roughness\" law (see apply_error), floored at 0.";
inline constexpr const char* GROUP_INTERFACE_ERROR =
    "An interface thickness (nm) perturbed once under the \"interface\" law (see apply_error), floored at 0.";
// The text opens with two line breaks because it is appended to one of the one-line summaries
// above, which end without any; together they leave the blank line that separates a summary from
// its sections. Keep those summaries free of a trailing newline. Note the floor's effect on NaN: a
// bad input to the floored channels comes back as 0.0, not as NaN.
inline constexpr const char* GROUP_DRAW_PARAMETERS = R"doc(

Parameters
----------
value : float
    The value to perturb, nm for a thickness, roughness or interface thickness.
seed : int or None
    0 to 2**64 - 1 for a reproducible draw; None for the calling thread's generator.

Returns
-------
float
    The drawn value; thickness, roughness and interface draws are floored at 0 (NaN gives 0.0),
    inh_delta draws are not.

Raises
------
TypeError
    `value` not a real number, or `seed` not an integer.
OverflowError
    `seed` negative or above 2**64 - 1.)doc";
// Both draws take from one source in a fixed order, n before k, so swapping them would change the
// results of existing seeds. The shared parameter text does not fit, since the argument is a
// complex number or a pair. The two floors differ: n stops at 0, while a small k with a negative
// deviation stays negative.
inline constexpr const char* GROUP_NK_ERROR =
    R"doc(n + ik perturbed once: the "n" law on n, then the "k" law on k, from one random source.

Parameters
----------
nk_value : complex or tuple[float, float]
    A complex number (anything with .real and .imag) or an (n, k) tuple; a list is refused.
seed : int or None
    0 to 2**64 - 1 for a reproducible draw; None for the calling thread's generator.

Returns
-------
complex
    The drawn n (floored at 0) + i times the drawn k (not floored).

Raises
------
TypeError
    `nk_value` of another kind, or `seed` not an integer.
OverflowError
    `seed` negative or above 2**64 - 1.
ValueError
    A tuple of another length than 2.)doc";
// Changes to the clone do not reach the structures that use the original. This is the way to vary
// one group while other holders of the record keep theirs.
inline constexpr const char* GROUP_CLONE = "A new Group with a record of its own holding a copy of every field.";

// ---- material providers ----

inline constexpr const char* DICT_PROVIDER = R"doc(DictProvider(mat_dict, wavelength=None)

Materials by name: n + ik arrays or material models, with an optional
exact grid. Never interpolates; evaluates models on every request.

An entry is given as a 1-D complex128 array of n + ik (or a float64 array of n, k = 0), a
model dict {"model": name, "params": {...}}, an object with attributes `model` and `params`,
or an object with an `nk` array. Arrays are copied in and out.

The model names and their parameters: README.md, section "Material models".)doc";
// An array of 300 values with a grid of 301 points is accepted here, while insert would refuse the
// same array once the grid is set. Model errors are also put off until get_nk, so a provider that
// was built without an error may still fail at its first use.
inline constexpr const char* DICT_PROVIDER_INIT = R"doc(Build the provider; no length is checked.

Parameters
----------
mat_dict : dict[str, Any]
    Material name to entry (see the class).
wavelength : numpy.ndarray of float64 or None
    The exact grid in nm, shape (n_wavs,), or None for none.

Raises
------
TypeError
    `mat_dict` not a dict, a name not a str, `wavelength` not a 1-D float64 array, an
    object's `model` not a str, a key of its `params` not a str, or an `nk` array that is
    not C-contiguous.
ValueError
    An entry of no known form, or an object's `params` holding a value that does not convert
    (not a number, str, bool, None, sequence or dict) or too large to convert.
RecursionError
    An object's `params` nested deeper than the interpreter's recursion limit.
KeyboardInterrupt
    Ctrl-C while the entries are read (or whatever else a signal handler raises then).
MemoryError
    No memory for the copy of an entry.
Exception
    An error a number's own Python code raises while it is read (its __float__ or __index__)
    passes through as it is, unless it is the TypeError, ValueError or OverflowError that
    says the value is no number.

A model is not evaluated here: a missing or wrong parameter, or a wavelength the model
refuses, fails at get_nk, and so does an unknown model name given as an object's `model` (in
a dict it makes an entry of no known form).)doc";
// The rest of each provider's get_nk docstring, after its first line.
inline constexpr const char* PROVIDER_GET_NK_PARAMETERS = R"doc(

Parameters
----------
material_name : str
    The material.
wavelengths : numpy.ndarray of float64, shape (n_wavs,)
    Wavelengths in nm.

Returns
-------
numpy.ndarray of complex128, shape (n_wavs,)
    n + ik, a new array.

Raises
------
TypeError
    `material_name` not a str, `wavelengths` not a contiguous 1-D float64 array.
ValueError
    An unknown material, wavelengths other than the provider's grid, or a model that fails.)doc";
// This is just the first line; the shared parameter text follows it and brings its own blank line,
// so no newline belongs at the end. A repeated request evaluates a model anew, which makes a
// changed wavelength array take effect without any invalidation.
inline constexpr const char* DICT_PROVIDER_GET_NK = "n + ik of a material on the given wavelengths.";
inline constexpr const char* DICT_PROVIDER_CONTAINS = "True when an entry of that name exists.";
// None has a consequence further on: Structure.solver_inputs then labels the samples of a provider
// of arrays 0, 1, 2, ... instead of using wavelengths in nm. Changing the returned copy does not
// move the grid; set_grid does.
inline constexpr const char* DICT_PROVIDER_GRID = "The exact grid (a copy), or None.";
// A model comes back as its description and not as evaluated numbers, so the result is in a form
// that insert and the constructors accept. Moving an entry to another provider this way keeps it
// valid for other wavelengths, whereas an array stays bound to its length.
inline constexpr const char* DICT_PROVIDER_EXPORT_ENTRY =
    R"doc(The entry in Python form: an n + ik array, or {"model": ..., "params": ...}.

Raises
------
ValueError
    "unknown material '...'".)doc";
// The length test compares with the grid in force at the time of the call. Without a grid an array
// of any length is taken, so setting the grid first makes the later inserts checked ones.
inline constexpr const char* DICT_PROVIDER_INSERT = R"doc(Add or replace an entry.

Parameters
----------
name : str
    The material.
value : Any
    An entry (see the class); with a grid, an array must have the grid's length.

Raises
------
ValueError
    An entry of no known form, or an array of another length than the grid; and the other
    errors of reading an entry, as the constructor lists them.)doc";
// Going from 301 to 401 points leaves stored arrays at 301 values without an error. Models adapt,
// because they are evaluated on request; arrays have to be replaced as well, which refresh does
// together with the grid.
inline constexpr const char* DICT_PROVIDER_SET_GRID =
    "Set the exact grid (nm, 1-D float64), replacing any; stored arrays are not checked against it.";
// Entries and grid change in one step because doing it in two passes through a mismatch: with the
// old grid still set, insert refuses arrays of the new length, and with the new grid set first,
// the old arrays no longer fit.
inline constexpr const char* DICT_PROVIDER_REFRESH = R"doc(Replace all entries and the grid at once.

Parameters
----------
mat_dict : dict[str, Any]
    The new entries, read as the constructor reads them.
wavelength : numpy.ndarray of float64 or None
    The new grid in nm, or None for none.)doc";

// Keeping results is the difference from DictProvider, which evaluates on each request. The memo
// is valid for one entry on one grid, so an operation that changes either has to drop what was
// computed; a new mutating method must keep that rule or get_nk would return values of the earlier
// material.
inline constexpr const char* SPEC_PROVIDER = R"doc(SpecProvider(mat_dict, wavelength)

Materials by name on one exact grid; each is evaluated once and kept.

Entries take the forms of DictProvider. get_nk fills a memo per material, dropped by
insert, invalidate and a new grid.

The model names and their parameters: README.md, section "Material models".)doc";
// The length check sits here, while insert has none; DictProvider does it the other way round. A
// grid is required, since the memo holds values for one set of wavelengths and there would be
// nothing to evaluate on without it.
inline constexpr const char* SPEC_PROVIDER_INIT = R"doc(Build the provider on its grid.

Parameters
----------
mat_dict : dict[str, Any]
    Material name to entry (see DictProvider).
wavelength : numpy.ndarray of float64, shape (n_wavs,)
    The grid in nm.

Raises
------
TypeError
    `mat_dict` not a dict, a name not a str, `wavelength` not a 1-D float64 array.
ValueError
    An entry of no known form, or an array of another length than the grid.)doc";
// The wavelengths are passed to confirm the grid, not to choose points from it. A request for part
// of the grid, or for points between its points, raises ValueError instead of being interpolated.
inline constexpr const char* SPEC_PROVIDER_GET_NK = "n + ik of a material on the provider grid.";
// True says that an entry is stored, not that it can be evaluated: a model with a missing
// parameter is still contained and fails at its first get_nk.
inline constexpr const char* SPEC_PROVIDER_CONTAINS =
    "True when an entry of that name exists (the memo is not consulted).";
// Sort the names before comparing two providers or writing them out, since equal contents may be
// listed differently.
inline constexpr const char* SPEC_PROVIDER_NAMES = "The entry names, in no defined order.";
inline constexpr const char* SPEC_PROVIDER_GRID = "The grid in nm (a copy).";
// As the length is not tested, the caller has to supply arrays that match the grid. Dropping the
// memo is what lets the next get_nk see the new entry instead of the values kept from the old one.
inline constexpr const char* SPEC_PROVIDER_INSERT =
    "Add or replace the entry `name` (any DictProvider form, no length check) and drop its memo.";
// The wording names no provider because both SpecProvider and WeaverProvider keep results per
// material. It matters most for the weaver, whose curves live in a shared store: after a curve is
// edited there, the kept n + ik stays in use until this is called.
inline constexpr const char* PROVIDER_INVALIDATE = "Drop the memo of `material_name`, or of every material when None.";
// Setting the same grid again costs no new evaluation, so callers may do it before each solve.
// With a different grid the values for all materials are dropped, as they belong to the old
// wavelengths.
inline constexpr const char* SPEC_PROVIDER_SET_WAVELENGTH =
    "Point the provider at a new grid (nm, 1-D float64); a different grid empties the memo, the same grid keeps it.";

// With the default prefix and labels, a material "SiO2" is read from the keys (0.0, "n", "SiO2")
// and (0.0, "k", "SiO2"). "Live" applies to the first read: afterwards the kept result answers, so
// later edits in the weaver show after an invalidate.
inline constexpr const char* WEAVER_PROVIDER =
    R"doc(WeaverProvider(weaver, target_wavelength, key_prefix=0.0, n_label="n", k_label="k", method="linear", robust=False, fh_d=3, strict=False)

n and k curves read live from an OpticalWeaver under the keys (key_prefix, n_label or k_label,
material), woven and brought onto the target grid; each material is kept until invalidated.)doc";
// A misspelt method name gives no error while the curves already lie on the target grid, since the
// name is looked at when one is first resampled. It can then appear much later, after a change of
// grid. The store is shared, so edits made through the weaver reach this provider for materials
// not yet kept.
inline constexpr const char* WEAVER_PROVIDER_INIT =
    R"doc(Build the provider over the weaver's store (shared, not copied); nothing is validated here.

Parameters
----------
weaver : OpticalWeaver
    The store holding the n and k curves.
target_wavelength : numpy.ndarray of float64, shape (n_wavs,)
    The target grid in nm.
key_prefix : float
    The angle part of the curve keys.
n_label, k_label : str
    The curve types of the n and k curves; a material without a k curve gets k = 0.
method : str
    Interpolation method for resampling a curve onto the target grid: "linear", "pchip",
    "makima", "sprague", or "fh" (Floater-Hormann); checked when a curve is first resampled.
robust : bool
    True for the barycentric form of the "sprague" method.
fh_d : int
    Degree d of the Floater-Hormann method (non-negative).
strict : bool
    True refuses a curve that is not on the target grid instead of resampling it.

Raises
------
TypeError
    `weaver` not an OpticalWeaver, or an argument of the wrong type.
OverflowError
    A negative `fh_d`.)doc";
inline constexpr const char* WEAVER_PROVIDER_GET_NK = "n + ik of a material on the target grid.";
// The k curve plays no part: a material with k data alone is not contained, and one with n data
// alone is, with k taken as 0.
inline constexpr const char* WEAVER_PROVIDER_CONTAINS =
    "True when the weaver holds a non-empty n curve of that material.";
// Exactness is judged on the n curve alone. A True here therefore does not promise that a strict
// provider accepts the material, since its k curve may lie on another grid and be refused.
inline constexpr const char* WEAVER_PROVIDER_IS_EXACT =
    "True when that n curve exists and lies on the target grid (same length, equal values).";
inline constexpr const char* WEAVER_PROVIDER_GRID = "The target grid in nm (a copy).";
// Because the memo stays, a material resampled earlier is still served after strict is turned on.
// Call invalidate() after the switch to have each curve checked against the new setting.
inline constexpr const char* WEAVER_PROVIDER_STRICT =
    "True refuses curves off the target grid instead of resampling them; setting it keeps the memo.";
// Emptying the memo is needed because the kept values were resampled to the old points. The
// method, the labels and the strict flag are not arguments here, so the next read applies them to
// the new grid.
inline constexpr const char* WEAVER_PROVIDER_SET_TARGET =
    "Point the provider at a new target grid (nm, 1-D float64); a different grid empties the memo.";

// ---- grids ----

inline constexpr const char* GRIDS_EQUAL = R"doc(True when both grids have the same length and bit-identical values.

Parameters
----------
a, b : sequence of float or numpy.ndarray of float64
    Wavelength grids in nm (0.0 and -0.0 differ; a NaN equals the same NaN).

Raises
------
TypeError
    An argument that is a str or not a sequence of numbers.)doc";
// No tolerance is applied: a point computed as 0.1 + 0.2 does not match one written as 0.3,
// although both print alike when rounded. Pass the same array to provider and solver instead of
// building it twice. None passes because a provider without a grid has nothing to compare.
inline constexpr const char* ASSERT_PROVIDER_GRID =
    R"doc(ValueError unless `grid` is None or bit-identical to `wavelengths`.

Parameters
----------
grid : sequence of float, numpy.ndarray of float64 or None
    A provider's grid in nm.
wavelengths : sequence of float or numpy.ndarray of float64
    The solver's wavelengths in nm.
what : str
    Names the provider in the message.

Raises
------
ValueError
    "<what>: provider grid does not match the solver grid (... points vs ...); ...".)doc";

// ---- program loading ----

inline constexpr const char* LOAD_PROGRAM =
    R"doc(Loads a program document from JSON text on the wavelength grid (nm): a dict with "name",
"materials" (SpecProvider or None), "groups", "structures" and "architect" (or None).

Parameters
----------
text : str
    The JSON text of the document.
wavelengths : numpy.ndarray of float64, shape (n_wavs,)
    The grid in nm the materials are evaluated on; contiguous.
prefix : str or None
    Put in front of the names and labels the document defines and of the references it resolves.

Returns
-------
dict[str, Any]
    "name": the document's name (str) or None;
    "materials": a SpecProvider of the materials section, or None without one;
    "groups": dict of group name to Group (the document's library records; changing one changes
    no structure);
    "structures": dict of label to Structure, each carrying the object under "materials" as its
    provider;
    "architect": an Architect over the same structure cores (no provider attached), or None.

Notes
-----
The model names of the materials and their parameters: README.md, section "Material models".

A group's error-parameter record takes defaults for the keys it leaves out: abs_std_dev 0.01,
rel_std_dev 1.0, abs_variance 0.01, the rest 0. The relative deviation of 1 scatters a value by
its own size, so a row with {"abs_std_dev": 0.5} alone scatters a 60 nm film by about 60 nm, not
0.5 nm, and nothing warns of it: give "rel_std_dev": 0.0 for an absolute spread alone.

Raises
------
TypeError
    `text` not a str, `wavelengths` not a contiguous 1-D float64 array, `prefix` not a str.
ValueError
    Invalid JSON, a refused envelope or section, an unknown reference.)doc";
// Checking the wavelengths first means that a wrong array is reported even if the path is wrong
// too. The size limit is inclusive: a file of exactly 1073741824 bytes is read, and one byte more
// is refused before its contents are touched.
inline constexpr const char* LOAD_PROGRAM_FILE = R"doc(load_program on the UTF-8 text of the file at `path`.

The file is read without the interpreter lock. Only a regular file of at most
1 GiB (1073741824 bytes) is read: a pipe, device, socket or directory, or a
larger file, is refused before its contents are read.

Parameters
----------
path : str
    A regular file of at most 1 GiB, relative to the working directory unless absolute.
wavelengths : numpy.ndarray of float64, shape (n_wavs,)
    The grid in nm; contiguous (checked before the file is read).
prefix : str or None
    As for load_program.

Returns
-------
dict[str, Any]
    The dict of load_program: "name", "materials", "groups", "structures", "architect".

Raises
------
ValueError
    "program: cannot read <path>: <reason>" (the file cannot be opened or read, is
    not a regular file, is larger than 1 GiB with its size and the limit in bytes,
    or is not valid UTF-8), or the errors of load_program.)doc";
// With the prefix "a_" a definition named "TiO2" is stored as "a_TiO2". Sections that belong
// together need the same prefix, because the structure loaders put it in front of the names they
// resolve. A load without errors proves the form of the definitions, not that each model can be
// evaluated on the grid.
inline constexpr const char* LOAD_MATERIALS_SECTION = R"doc(A list of material definitions as a SpecProvider.

Parameters
----------
items : sequence of dict
    The material definitions of a materials section (see MaterialDefinition).
wavelengths : numpy.ndarray of float64, shape (n_wavs,)
    The provider's grid in nm; contiguous.
prefix : str or None
    Put in front of the material names.

Raises
------
TypeError
    `wavelengths` not a C-contiguous 1-D float64 array, `prefix` not a str, or a dict key in
    `items` not a str.
ValueError
    `items` not a list, or a definition refused as it is read: a missing or unknown field, a
    field of the wrong type, or a value that does not convert. RecursionError, KeyboardInterrupt,
    MemoryError and the errors of a number's own code pass as for DictProvider.

The models are not evaluated here: one that fails on the grid (an unknown model name, a
missing or wrong parameter, a wavelength it refuses) raises ValueError from the provider's
get_nk.)doc";
// The result has the form the structure loaders expect as library_groups, so groups are loaded
// before the structures that refer to them, and with the same prefix.
inline constexpr const char* LOAD_GROUPS_SECTION = R"doc(A list of group rows as a dict of name to Group.

Parameters
----------
items : sequence of dict
    The group rows of a groups section (see GroupConfig).
prefix : str or None
    Put in front of the group names.

Returns
-------
dict[str, Group]
    Group name to a new Group.)doc";
// The provider serves to resolve codes and is not attached: set `materials` on the result before
// solver_inputs, which otherwise raises "No material provider set.". As the groups are copied at
// load time, editing a library Group later leaves this structure unchanged.
inline constexpr const char* LOAD_STRUCTURE_SECTION =
    R"doc(One structure record as a Structure; `materials` resolves its material codes.

Parameters
----------
payload : dict[str, Any]
    The structure record (see NamedStructureConfig).
materials : SpecProvider
    Resolves the layers' material codes while loading.
library_groups : dict[str, Group]
    Groups the record may refer to; their current records are copied.
prefix : str or None
    Put in front of the names the record defines and resolves.

Returns
-------
Structure
    A new Structure with a core of its own and no material provider.)doc";
// The structures come back without a provider, unlike those in the dict of load_program, which
// carry its materials object. Labels are the keys of the result, with the prefix already in front,
// which is the form load_architect_section looks up.
inline constexpr const char* LOAD_NAMED_STRUCTURES_SECTION =
    R"doc(A list of structure records as a dict of label to Structure.

Parameters
----------
items : sequence of dict
    The structure records (see NamedStructureConfig).
materials : SpecProvider
    Resolves the material codes while loading.
library_groups : dict[str, Group]
    Groups the records may refer to; copied.
prefix : str or None
    Put in front of the labels and names.

Returns
-------
dict[str, Structure]
    Label to a new Structure with a core of its own and no material provider.)doc";
// With prefix "a_" a block that refers to "stack" is looked up as "a_stack", so the dict must come
// from a structures section loaded under the same prefix. Since cores are shared, an edit through
// the architect shows in the given Structure objects too. A provider has to be set before the
// chain is expanded.
inline constexpr const char* LOAD_ARCHITECT_SECTION =
    R"doc(An architect section {"blocks": [...]} over the given Structure objects (shared, not copied).

Parameters
----------
payload : dict[str, Any]
    The section: {"blocks": [block, ...]}, each block as BlockConfig describes it.
structures : dict[str, Structure]
    Label to Structure; a block's structure label (with the prefix) is looked up here.
prefix : str or None
    Put in front of each block's structure reference.

Returns
-------
Architect
    A new Architect whose blocks share the cores of the given structures, with no provider.

Raises
------
ValueError
    A refused block or an unknown structure label.)doc";
// The two refusals at the ends mean different things: 0 marks a state too old to read, and 3 or
// more one written by a newer build. get_state() writes 2, so raising that number means moving the
// upper bound here and in the from_state texts together.
inline constexpr const char* CHECK_SCHEMA_VERSION =
    R"doc(None when the saved state `state` may be read ("schema_version" 1 or 2); ValueError naming the
kind of state `what` otherwise.

Parameters
----------
state : dict[str, Any]
    A saved state (get_state() of a Layer, Group, Structure or Architect).
what : str
    The label the messages begin with.

Raises
------
TypeError
    `state` not a dict, `what` not a str.
ValueError
    A missing or None "schema_version", one that is not an integer from 0 to 2**32 - 1, 0 (a
    stale state) or 3 and above (written by a newer build).)doc";

// ---- documents and target sets ----

inline constexpr const char* VALIDATE_TARGETS =
    R"doc(Read a target-set JSON text and check its spectral, angular and colour targets; ValueError with the
first problem found. Passing does not promise that compile_merit_spec succeeds.

Parameters
----------
request_json : str
    The target-set document.

Raises
------
TypeError
    `request_json` not a str.
ValueError
    "invalid target set: ..." for a text that does not read, or the first target that fails its
    checks (tolerance_floor not above 0; lengths, weight, kind, band, values whose scale the normalisation
    cannot invert, a "spectral" and "polarization" pair that names no curve, an angle outside [-90, 90]
    degrees, colour demand).)doc";
// Sorting the keys makes the payload text independent of the order in the source: {"b": 1, "a": 2}
// comes back as {"a":2,"b":1}. Two payloads that differ in key order alone therefore compare equal
// as strings. A name of None does not by itself show a legacy document, since a name that is not a
// string gives None too.
inline constexpr const char* GATE_DOCUMENT =
    R"doc(Run the program-document envelope gate on a JSON text: (kind, name or None, payload as compact JSON
text with sorted keys).

Parameters
----------
request_json : str
    The program document, or a legacy document without "kind".

Returns
-------
tuple[str, str | None, str]
    The kind ("materials", "groups", "structure", "architect" or "program"), the document's name
    (None for a legacy document or a non-string name) and the payload as compact JSON text.

Raises
------
TypeError
    `request_json` not a str.
ValueError
    "program: invalid JSON: ..." or the gate's message (unknown kind, version, keys).)doc";

// ---- configuration records ----

inline constexpr const char* CONFIG_INIT = R"doc(Read the record from a dict and check it.

Parameters
----------
d : dict[str, Any]
    The record's keys (see the class); absent optional keys take their defaults.

Raises
------
TypeError
    `d` not a dict, or a key not a str.
ValueError
    "invalid config: ..." for an unknown or missing key or a value of the wrong type; the
    validator's message for a record that breaks a rule.)doc";
// The key order is alphabetical and not that of the class description. Defaults are written out,
// so a LayerConfig made from just a material code and a thickness returns all 13 keys; comparing
// with the input dict needs both sides completed.
inline constexpr const char* CONFIG_TO_DICT = R"doc(The record with every key, defaults filled in.

Returns
-------
dict[str, Any]
    A new dict with every key of the record in sorted order; absent optional values are None.)doc";
// Checking stops at the first problem, so a record with two faults needs two rounds. Layer joins
// its blocking issues into one message, and Structure.validate lists them all.
inline constexpr const char* CONFIG_VALIDATE = "None, or ValueError with the record's first problem.";

// CONFIG_INIT is shared by the records and sends the reader to the class for its keys, so this
// text has to name each accepted key and say which are optional. A key added to the record belongs
// both in the description and in the to_dict() list below it.
inline constexpr const char* MATERIAL_DEFINITION = R"doc(MaterialDefinition(d)

A material definition: "name", "model", and optionally "code",
"params", "n_data" and "k_data" (tables {"wavelengths": [...], "values": [...]}),
checked model by model.

to_dict() keys: "code" (str or None), "k_data" (table or None), "model" (str), "n_data"
(table or None), "name" (str), "params" (dict).)doc";
// The names differ from those of Layer: "material_code" for material_name, and "_nm" at the end of
// the three lengths. As unknown keys are refused, a dict from Layer.get_state() cannot be read as
// a row. There is also no key for inh_mode, so a row describes a drift by inh_delta alone.
inline constexpr const char* LAYER_CONFIG = R"doc(LayerConfig(d)

A layer row: "material_code" and "thickness_nm" are required; "coherent",
"roughness_nm", "rough_type", "inhomogen", "inh_delta", "interface",
"interface_thickness_nm", "optimize", "needle", "layer_type" and "gradient" take their
defaults.

Lengths are in nm. to_dict() gives all 13 keys, "gradient" None when absent.)doc";
// Why one key is not enough: with {"abs_std_dev": 0.5} a 60 nm film gets 60 + N(0, 0.5) + 60 *
// N(0, 1), and a relative draw of 0.3 alone adds 18 nm. These defaults fill a partly given record
// and differ from a fresh Group, where rel_variance starts at 1.0 and not at 0.
inline constexpr const char* GROUP_CONFIG = R"doc(GroupConfig(d)

A group row: "name" is required; factors, summands, masks, error types and
error parameters take their defaults.

to_dict() gives 22 keys: "name", "thick_factor", "thick_summand", "n_factor", "k_factor",
"inh_delta_summand", "roughness_summand", "interface_summand", "error_mask",
"optimization_mask", and "<channel>_error_type" and "<channel>_error_params" per channel.

An error-parameter record given with some keys takes the defaults for the others: abs_std_dev
0.01, rel_std_dev 1.0, abs_variance 0.01, the rest 0. A relative standard deviation of 1
scatters a value by its own size, so {"abs_std_dev": 0.5} alone scatters a 60 nm film by about
60 nm, not 0.5 nm: give "rel_std_dev": 0.0 for an absolute spread alone.)doc";
// The reference is a label, resolved through the dict of structures at load time. An Architect's
// saved state uses the same other four keys but holds "structure_ref", an index into its own list,
// so a block of one form is not valid in the other.
inline constexpr const char* BLOCK_CONFIG = R"doc(BlockConfig(d)

An architect block: "structure" (a structure label) is required; "inverted",
"repeat_count", "label" and "kind" (0 STACK, 1 FILMS, the default) take their defaults.

to_dict() keys: "inverted", "kind", "label", "repeat_count", "structure".)doc";
// Nested rows are completed too: a layer row given with two keys comes back with 13, and a group
// row with just a name comes back with 22. The order of "layers" is the order of the stack,
// ambient first.
inline constexpr const char* NAMED_STRUCTURE_CONFIG = R"doc(NamedStructureConfig(d)

A named structure: "label", "layers" (layer rows) and "groups"
(group rows).

to_dict() keys: "groups" (complete group-row dicts), "label", "layers" (complete layer-row dicts).)doc";

// ---- Structure ----

inline constexpr const char* STRUCTURE = R"doc(Structure(layer_list=None, group_dict=None, materials=None)

A layer stack (row 0 the ambient, the last row the substrate), its groups keyed by material name
(shared records) and the material provider it is solved with.

Layers go in and out as copies: s[i], iteration and layer_list give new Layer objects, and
editing one changes nothing here (replace_layer changes a layer). Groups are shared: a Group
given to the constructor or insert_group, and those group_dict returns, are the records the
structure uses. The core may be shared with Architect blocks and other Structure objects.
Bound to the thread that made it.)doc";
// Sharing has effects across objects: one Group passed to two structures is a single record, so a
// factor set for one changes both. Pass group.clone() where they should differ. Layers are copied,
// so later edits to the list or to its Layer objects have no effect here.
inline constexpr const char* STRUCTURE_INIT = R"doc(Build a structure over a new core; nothing is validated.

Parameters
----------
layer_list : sequence of Layer or None
    The layers, copied, in order (row 0 the ambient, the last row the substrate).
group_dict : dict[str, Group] or None
    Material name to Group; the records are shared, not copied.
materials : Any
    The material provider, held as it is: a DictProvider, SpecProvider, WeaverProvider, a dict
    of name to entry, or any object with `_dict`, or `get_nk(name)` (and optionally
    `contains(name)`) and a `grid` or `wavelength` array. None for none.

Raises
------
TypeError
    `layer_list` a str, not a sequence, or holding a non-Layer; `group_dict` not a dict of str
    to Group.)doc";
inline constexpr const char* STRUCTURE_LEN = "The number of layers.";
// To change a layer, read it, edit the copy and store it: layer = s[1]; layer.thickness = 50;
// s.replace_layer(1, layer). An index out of range raises ValueError here but IndexError in
// remove_layer and replace_layer, so a caller that handles both needs both types.
inline constexpr const char* STRUCTURE_GETITEM =
    R"doc(A copy of layer `idx`: editing it changes nothing in the structure (replace_layer does).

Parameters
----------
idx : int
    The layer index; a negative one counts from the end. Slices are refused (TypeError).

Raises
------
ValueError
    "layer index out of range".)doc";
// As the copies are taken up front, removing or inserting layers inside the loop neither skips nor
// repeats an item; the indices counted in the loop, however, no longer match the structure after
// such a change.
inline constexpr const char* STRUCTURE_ITER = "An iterator over copies of the layers, taken when it is called.";
inline constexpr const char* STRUCTURE_LAYER_LIST = "Copies of the layers in order, a new list of Layer.";
// Two levels behave differently: setting a factor on a returned Group reaches the structure, while
// adding or deleting a key of the returned dict does not. New entries go in through insert_group.
inline constexpr const char* STRUCTURE_GROUP_DICT =
    "Material name to Group, a new dict whose Group objects share the structure's records.";
// The object is held and not copied, and solver_inputs takes its snapshot at each call, so entries
// inserted into the provider later count from the next call on. Assigning the same object again
// gives no warning.
inline constexpr const char* STRUCTURE_MATERIALS =
    "The material provider object itself, or None. Replacing a provider with a different object warns\n"
    "(\"Orvenna_Structure: warning: overwriting the material provider; ...\").";
inline constexpr const char* STRUCTURE_SET_MATERIALS_SILENT = "Replace the material provider without the warning.";
// The messages are plain strings, so a caller separates the kinds by testing for the "warning: "
// prefix. Without a provider the checks that need material data cannot run, and an empty list then
// says less than one obtained with a provider. solver_inputs repeats the check and raises on
// blocking issues.
inline constexpr const char* STRUCTURE_VALIDATE = R"doc(The structure's issues; warnings carry the prefix "warning: ".

With a provider, its snapshot for the layers' materials and their gradients' materials is
validated too (a failing snapshot raises ValueError). Nothing is raised for the issues and
nothing is emitted.

Returns
-------
list[str]
    One message per issue in order: blocking ones as they are, warnings after "warning: ".)doc";
// The order of steps is part of the contract: validation comes before the warnings are emitted, so
// a refused structure raises without them, and expansion comes last on the frozen snapshot. The
// result has no wavelength property, so the caller has to hand solve_arrays_fn the same grid that
// was used here.
inline constexpr const char* STRUCTURE_SOLVER_INPUTS =
    R"doc(The nominal solver rows on the provider's grid (SolverArrays).

The provider is frozen into a snapshot for the layers' materials and their gradients'
materials, the structure is validated against it and its warnings are emitted
("Orvenna_Structure: warning: ..."); then the layers are expanded with the groups' systematic
factors, without random errors, on the snapshot's grid (the provider's grid in nm; sample
indices 0, 1, 2, ... for a grid-less provider of arrays).

Raises
------
ValueError
    "No material provider set.", a snapshot or grid error, "Orvenna_Structure invalid: ..." for
    blocking issues (nothing is emitted then), or an expansion error.)doc";
// The text names no class because Structure and Architect both have this method, so wording added
// here must hold for both. Systematic factors still apply; with an error_mask of six zeros the
// rows equal the nominal ones. To repeat a run, keep the seed: with None the rows depend on what
// the thread's generator has drawn before.
inline constexpr const char* ERROR_INPUTS =
    R"doc(The solver rows with random errors drawn from the groups' laws; `rng` seeds them.

As solver_inputs, with each group's error laws applied where its error_mask allows.

Parameters
----------
rng : int or None
    Seed 0 to 2**64 - 1 (the same seed gives the same rows); None for the calling thread's
    generator.

Raises
------
TypeError
    `rng` not an integer (a NumPy generator is refused).
OverflowError
    `rng` negative or above 2**64 - 1.
ValueError
    As solver_inputs.)doc";
// The two ways of counting can differ. A gradient layer that expands to 23 rows counts as 1 in the
// fallback, because sub_layer_count leaves gradient rows out. Use the figure to size something
// only when a provider is set and the expansion works.
inline constexpr const char* STRUCTURE_TOTAL_SUB_LAYERS =
    "The number of solver rows the structure expands to (ambient and substrate included); without a\n"
    "provider or when the expansion fails, the count of the layers' sub-layer and interface rows.";
inline constexpr const char* STRUCTURE_BAKE_FILMS =
    R"doc(Move the groups' thickness factor and summands into the layers; the number of layers changed.

The groups so applied are reset to thick_factor 1 and zero summands (the records are shared).

Raises
------
ValueError
    A layer whose group has n_factor or k_factor other than 1 (run bake_materials first);
    nothing changes then.)doc";
// With n_factor 1.05 an index of 2.0 is written to the new table as 2.1, and the factor goes back
// to 1, so the expansion gives the same value. The layers refer to the new names at once; until
// the returned tables are added to the carried provider, it does not know these materials. Like
// the error_inputs text, this one names no class.
inline constexpr const char* BAKE_MATERIALS =
    R"doc(Bake the groups' n and k factors into new table materials on `wavelengths`.

The layers take the new material names and each baked group moves to its new name with its n
and k factors reset to 1. The carried provider is not changed: add the returned materials to
it.

Parameters
----------
wavelengths : numpy.ndarray of float64, shape (n_wavs,)
    The grid of the new tables in nm; non-empty, contiguous.

Returns
-------
tuple[dict[str, str], DictProvider]
    Old material name to new name, and a new DictProvider holding the new tables on
    `wavelengths`.

Raises
------
ValueError
    "bake_materials: wavelengths must be non-empty.", no provider, a snapshot error, or a
    material that cannot be baked.)doc";
// Groups are found by material name, so the changed layers leave the group stored under `old` and
// take the one under `new` if there is one. Their factors, errors and optimisation permission can
// therefore change although no group was edited.
inline constexpr const char* STRUCTURE_REPLACE_MATERIAL =
    "Give every layer of material `old` the material `new`; groups, gradients and the provider stay.\n"
    "Returns the number of layers changed.";
// Both conditions must hold: with optimize set on layers 1, 2 and 3, and a group on layer 2 whose
// first mask entry is 0, the result is [1, 3]. The indices refer to the present order, so
// inserting or removing a layer makes a stored list out of date.
inline constexpr const char* STRUCTURE_OPTIMIZATION_ENTRIES =
    "Indices (ascending) of the layers whose thickness an optimiser may change: optimize set, and no group\n"
    "or a group whose optimization_mask[0] is not 0.";
// Values are checked on this path, while the Group property checks the length alone. The group is
// found by its dictionary key and not by its group_name, and since the record is shared, the new
// mask applies in each structure that uses it.
inline constexpr const char* SET_OPTIMIZATION_MASK = R"doc(Set the optimization_mask of a group (its shared record).

Parameters
----------
group_name : str
    The key the group is stored under (a material name).
mask : sequence of int
    Seven entries, each 0 or 1.

Raises
------
TypeError
    `mask` a str or not a sequence of int.
ValueError
    "optimization_mask must have 7 entries.", "set_optimization_mask: mask must be 7 binary
    entries (see OptMask).", or "set_optimization_mask: unknown group '...'.".)doc";
// A restored structure has no materials unless they are passed to from_state, so the provider has
// to be saved separately. Leaving out the fixed mode loses nothing: without a mode the drift is
// inh_delta as well.
inline constexpr const char* STRUCTURE_GET_STATE =
    R"doc(The structure's saved state, a new dict with sorted keys; the provider is not saved.

Returns
-------
dict[str, Any]
    "schema_version" (2); "layers": the layers' saved states in order (the keys of
    Layer.get_state, a fixed inh_mode left out); "groups": material name to the group's saved
    state (the keys of Group.get_state). Structure.from_state reads it back.)doc";
// The arguments of a from_state and its first errors; the ValueError's
// description follows.
#define ORVENNA_FROM_STATE_SECTIONS                            \
    "\n"                                                       \
    "\n"                                                       \
    "Parameters\n"                                             \
    "----------\n"                                             \
    "state : dict[str, Any]\n"                                 \
    "    A dict of get_state() (\"schema_version\" 1 or 2).\n" \
    "materials : Any\n"                                        \
    "    The provider to carry, or None for none.\n"           \
    "\n"                                                       \
    "Raises\n"                                                 \
    "------\n"                                                 \
    "TypeError\n"                                              \
    "    `state` not a dict.\n"                                \
    "ValueError\n"

// The pieces are joined at compile time, which works for literals but not for `const char*`
// constants; this is why the shared middle is a macro. It begins with two line breaks and ends
// after the "ValueError" line, so the piece before it carries no newline and the piece after it
// must be the indented description.
inline constexpr const char* STRUCTURE_FROM_STATE =
    "A new Structure over a new core from a saved state." ORVENNA_FROM_STATE_SECTIONS
    "    An unreadable \"schema_version\" or malformed layers or groups.";
// Editing a layer of the clone leaves the original alone, but editing a group through it changes
// both. To separate a group as well, put group.clone() into the new structure with insert_group
// under the same material name.
inline constexpr const char* STRUCTURE_CLONE = "A new core with copies of the layers; the group records stay shared.";
// Equal values mean that an edit through one object shows in the other. The value holds while the
// core lives, so it should not be kept as a lasting key or saved with the state.
inline constexpr const char* STRUCTURE_CORE_ID =
    "The identity of the core, shared by every object over it and constant while it lives.";
// The last row is the substrate, so a layer appended to a finished stack takes that place. To add
// a film under the existing ones, insert it at index -1, which is just before the substrate.
inline constexpr const char* STRUCTURE_APPEND_LAYER = "Append a copy of `layer` (TypeError for a non-Layer).";
// In a stack of 4 layers, index -1 puts the new layer at position 3 and moves the old last layer
// to 4; index 10 appends. No index is out of range here, in contrast to remove_layer and
// replace_layer.
inline constexpr const char* STRUCTURE_INSERT_LAYER =
    "Insert a copy of `layer` before position `index`, as list.insert does (negative counts from the\n"
    "end, beyond the end appends).";
// Layers behind the removed one move down by one, so a list of indices has to be worked off from
// the highest to the lowest. Removing the first or last row makes its neighbour the new ambient or
// substrate.
inline constexpr const char* STRUCTURE_REMOVE_LAYER = R"doc(Remove layer `index` and return it.

Parameters
----------
index : int
    The layer index; a negative one counts from the end.

Raises
------
IndexError
    "remove_layer: index ... out of bounds (... layers)".)doc";
// The number and order of the layers stay the same, so indices from optimization_entries() remain
// valid while new thicknesses are written back one by one. Later edits to the Layer that was
// passed in do not reach the structure.
inline constexpr const char* STRUCTURE_REPLACE_LAYER =
    R"doc(Put a copy of `layer` in place of layer `index`; this is how a layer of the structure is changed.

Parameters
----------
index : int
    The layer index; a negative one counts from the end.
layer : Layer
    The new layer.

Raises
------
TypeError
    `layer` not a Layer.
IndexError
    "replace_layer: index ... out of bounds (... layers)".)doc";
// The key decides which layers the group applies to; its own group_name is not consulted. Since
// the record is shared, the caller can go on adjusting the Group object after the call.
inline constexpr const char* STRUCTURE_INSERT_GROUP =
    "Store `group` under the material name `name`, sharing its record; replaces an entry of that name.";
// This differs from group_dict, whose Group objects are the live ones. An edit has to be stored
// with insert_group. A missing group raises nothing, so a caller who must know whether one exists
// should look into group_dict instead.
inline constexpr const char* STRUCTURE_GET_GROUP_FOR_MATERIAL =
    "A new Group holding a copy of the group stored under `material_name` (edits do not reach the\n"
    "structure), or a default group named \"_default_\" when there is none.";

// ---- Architect ----

inline constexpr const char* ARCHITECT = R"doc(Architect(materials=None)

A coating as a chain of blocks: each lays down a shared Structure `repeat` times in a row,
forward or inverted, as a STACK block (kind 0, with the ambient and substrate rows) or a FILMS
block (kind 1). Edits through a global index change the shared structure everywhere it is used.

A global index counts the layers of the chain as laid down: each block's layers repeat_count
times, last to first in an inverted block. A method given one not below global_layer_count()
raises ValueError "Global index ... out of bounds (total logical layers: ...)"; a non-integer
index raises TypeError and a negative one OverflowError. Bound to the thread that made it.)doc";
inline constexpr const char* ARCHITECT_INIT =
    "An empty chain carrying `materials` as its provider (any provider form of Structure; None for none).";
inline constexpr const char* ARCHITECT_LEN = "The number of blocks (not of layers).";
inline constexpr const char* ARCHITECT_MATERIALS =
    "The material provider object itself, or None. Replacing a provider with a different object warns\n"
    "(\"Orvenna_Architect: warning: overwriting the material provider; ...\").";
// Passing a structure on to an architect can thus change what the structure alone is solved with.
// The error for a bad repeat depends on the value: -1 raises OverflowError and 0 raises
// ValueError. Adding the same structure twice makes two blocks over one core.
inline constexpr const char* ARCHITECT_ADD_STRUCTURE =
    R"doc(Append a block over `structure`'s core (shared, not copied).

When the architect carries a provider, it becomes the provider of `structure` too.

Parameters
----------
structure : Structure
    The block's structure.
inverted : bool
    Lay the layers down last to first.
repeat : int
    Repeat count, at least 1.
label : str
    Free text.
kind : int
    0 STACK (with the ambient and substrate rows), 1 FILMS (film rows only).

Raises
------
TypeError
    `structure` not a Structure, or another argument of the wrong type.
OverflowError
    A negative `repeat`, a `kind` outside the signed 32-bit range.
ValueError
    An invalid kind, or "repeat_count must be >= 1".)doc";
// Call this before an edit through a global index when one block alone should change. Afterwards
// the block has another core identity and counts as a distinct structure, so pruning, baking and
// optimisation treat its layers separately. Group edits still reach both cores.
inline constexpr const char* ARCHITECT_CLONE_STRUCTURE =
    "Give block `index` a new core with copies of its layers (group records stay shared); other blocks\n"
    "and Structure objects keep the old one. ValueError \"Block index out of range\".";
// Blocks with equal first entries share their layers, which shows in advance how far an edit
// through a global index will spread.
inline constexpr const char* ARCHITECT_BLOCKS_INFO = "(core identity, inverted, repeat_count, label, kind) per block.";
inline constexpr const char* ARCHITECT_BLOCK_CORE_ID =
    "The core identity of block `index` (Structure.core_id() of the objects over it).";
// For blocks over A, B, A the list is [A, B]. The objects are new but the cores are not, so
// editing one of them edits the chain; set a provider on one before solving it alone.
inline constexpr const char* ARCHITECT_UNIQUE_STRUCTURES =
    "One new Structure (no provider) per distinct core of the chain, in order of first use, sharing it.";
// A block of 4 layers repeated 3 times and one of 5 layers laid once give 4 * 3 + 5 = 17. The
// block kind does not enter, so ambient and substrate rows count even in a FILMS block, and the
// number is not that of the solver rows.
inline constexpr const char* ARCHITECT_GLOBAL_LAYER_COUNT =
    "The number of layers of the chain as laid down (sum of repeat_count times layer count).";
// Take block 0 inverted with 3 layers and 2 repeats, and block 1 forward with 4 layers. Indices 0
// to 5 map to layers 2, 1, 0, 2, 1, 0 of block 0, index 6 maps to (1, 0), index 9 to (1, 3), and
// 10 is out of bounds. Two global indices can thus name the same stored layer.
inline constexpr const char* ARCHITECT_MAP_GLOBAL =
    "(block index, layer index in the block's structure) of global index `global_idx`; ValueError out of\n"
    "bounds.";
// Solver rows and global indices are different countings: the sub-layers of one inhomogeneous
// layer all map back to that layer. The mapping needs the expansion itself, hence the provider,
// since the number of rows can depend on material data.
inline constexpr const char* ARCHITECT_MAP_SOLVER =
    "(block index, layer index) of the layer that produced solver row `solver_idx` of the nominal\n"
    "expansion; needs a provider. ValueError \"Solver index ... out of bounds.\".";
// To store an edit, translate the index with map_global and call replace_layer on a Structure over
// that block's core, such as one from unique_structures().
inline constexpr const char* ARCHITECT_GET_LAYER_AT_GLOBAL =
    "A copy of the layer at `global_idx`: editing it changes nothing in the architect.";
// In an inverted block "before" in the structure is behind in the chain. Layers A, B, C are laid
// as C, B, A; inserting X at global index 1, which is B, stores A, X, B, C and lays C, B, X, A.
inline constexpr const char* ARCHITECT_INSERT_LAYER_AT_GLOBAL =
    "Insert a copy of `layer` into the shared structure before the layer at `global_idx` (in the\n"
    "structure's own order); every block over that structure sees it.";
// The count of the chain falls by the number of times the layer is laid down: in one block
// repeated 3 times, one call removes 3 logical layers. Look global indices up again after each
// call.
inline constexpr const char* ARCHITECT_REMOVE_LAYER_AT_GLOBAL =
    "Remove the layer at `global_idx` from its shared structure.";
// The copy has the full thickness, so that material's share doubles wherever the structure is
// used. split_layer_at_global is the counterpart that keeps the total.
inline constexpr const char* ARCHITECT_DUPLICATE_LAYER_AT_GLOBAL =
    "Put a copy of the layer at `global_idx` beside it in its shared structure.";
// A 100 nm layer with ratio 0.3 becomes 30 nm and 70 nm, which keeps the sum. The caller must hold
// the ratio between 0 and 1: with 1.2 the parts would be 120 nm and -20 nm. In an inverted block
// the second part is laid down first.
inline constexpr const char* ARCHITECT_SPLIT_LAYER_AT_GLOBAL =
    "Split the layer at `global_idx` in two: it keeps thickness * split_ratio and a copy with\n"
    "thickness * (1 - split_ratio) follows it in the structure's order (no range check on split_ratio).";
inline constexpr const char* ARCHITECT_PRUNE_THIN_LAYERS =
    R"doc(Removes the films thinner than `min_thickness` from every distinct structure (the ambient and
substrate rows stay); the number removed, each shared layer counted once.

Parameters
----------
min_thickness : float
    The bound in nm; a NaN thickness counts as thinner.)doc";
// The prefix convention is that of Structure.validate, so one piece of code can sort the messages
// of both. Blocking messages found here are the ones that make solver_inputs raise.
inline constexpr const char* ARCHITECT_VALIDATE = R"doc(The chain's issues; warnings carry the prefix "warning: ".

Returns
-------
list[str]
    One message per issue in order: blocking ones as they are, warnings after "warning: ".)doc";
// Groups are keyed by material name, so merging leaves one group per material for the whole chain.
// Two structures that hold different groups for the same material may conflict and stop the call;
// sharing one Group record between them avoids that.
inline constexpr const char* ARCHITECT_SOLVER_INPUTS = R"doc(The nominal solver rows of the whole chain (SolverArrays).

As Structure.solver_inputs over the chain as laid down, with the groups of its distinct
structures merged; warnings are emitted as "Orvenna_Architect: warning: ...".

Raises
------
ValueError
    "No material provider set.", a snapshot or grid error, "Orvenna_Architect invalid: ..." for
    blocking issues or conflicting groups, or an expansion error.)doc";
// This can lie above or below global_layer_count(). A FILMS block over ambient, three plain films
// and substrate gives 3 rows but counts 5 layers, while one inhomogeneous layer counts once and
// gives several rows.
inline constexpr const char* ARCHITECT_TOTAL_SUB_LAYERS = "The number of solver rows the chain expands to.";
// There is no return to the old state after a refusal. Calling again once the cause is removed is
// still correct for the structures done before, because their groups were reset to factor 1 and
// summand 0.
inline constexpr const char* ARCHITECT_BAKE_FILMS =
    "Structure.bake_films on every distinct structure; the total number of layers changed. The first\n"
    "refusal raises ValueError; structures baked before it stay baked.";
// For blocks over A, B, A entries appear under blocks 0 and 1 and not under 2, so an optimiser
// does not vary one stored thickness twice. The layer index follows the structure's own order,
// also in an inverted block.
inline constexpr const char* ARCHITECT_OPTIMIZATION_ENTRIES =
    "(block index, layer index) of the layers an optimiser may change, each distinct structure once under\n"
    "its first block.";
// Item i here belongs to entry i there, so the two lists can be walked together. The copies are
// for reading start values; new thicknesses have to be written to the structures.
inline constexpr const char* ARCHITECT_GET_OPTIMIZATION_PARAMETERS =
    "Copies of the layers named by optimization_entries(), in the same order.";
inline constexpr const char* ARCHITECT_CARRIED_SNAPSHOT_UNUSED = "Does nothing; returns None.";
// For blocks over A, B, A the state holds two structures and the references 0, 1, 0. Storing an
// index instead of a copy per block is what lets from_state rebuild the sharing, so that an edit
// after loading still reaches both blocks over A.
inline constexpr const char* ARCHITECT_GET_STATE =
    R"doc(The architect's saved state, a new dict with sorted keys; the provider is not saved.

Returns
-------
dict[str, Any]
    "schema_version" (2); "structures": the saved state of each distinct structure, in order of
    first use; "blocks": per block {"inverted": bool, "kind": int, "label": str,
    "repeat_count": int, "structure_ref": index into "structures"}.)doc";
// Each "structure_ref" must be below the length of "structures": with two stored structures, 0 and
// 1 are valid and 2 raises. The joining follows the same rule as in STRUCTURE_FROM_STATE: no
// newline before the macro, indented description lines after it.
inline constexpr const char* ARCHITECT_FROM_STATE =
    "A new Architect from a saved state; blocks naming the same structure share one core again."
    ORVENNA_FROM_STATE_SECTIONS
    "    An unreadable \"schema_version\", malformed \"structures\" or \"blocks\", an out-of-range\n"
    "    \"structure_ref\", an invalid kind or a zero repeat_count.";

#undef ORVENNA_FROM_STATE_SECTIONS

}  // namespace orvenna::bindings::structure::doc
