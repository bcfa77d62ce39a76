// Docstrings of the `_spectralweave` classes and functions. Each begins with
// the one-line summary the class or member has always had; the sections after
// it give units, shapes, dictionary keys and the exceptions a caller meets.
#pragma once

namespace orvenna::bindings::spectralweave::doc {

// The `key` parameter of the lookups by key.
#define ORVENNA_KEY_PARAMETER                                \
    "key : tuple[float, str, str]\n"                         \
    "    (angle in degrees, curve type, polarisation).\n"

// The errors of a store lookup by key.
#define ORVENNA_STORE_KEY_RAISES                                          \
    "Raises\n"                                                            \
    "------\n"                                                            \
    "KeyError\n"                                                          \
    "    \"Key not found\" when the store has no record of the key.\n"    \
    "TypeError, ValueError\n"                                             \
    "    A malformed key."

// The `integral` parameter of the target adders.
#define ORVENNA_INTEGRAL_PARAMETER                                                   \
    "integral : bool\n"                                                              \
    "    Constrains the mean of the scaled differences with a single residual;\n"    \
    "    refuses normalize_count.\n"

// The TypeError of the target adders.
#define ORVENNA_TARGET_TYPE_ERROR                                                    \
    "TypeError\n"                                                                    \
    "    An argument of the wrong type; an array of another dtype or dimension\n"    \
    "    count, not C-contiguous or not aligned."

// ---- SpectralDataFrame ----

inline constexpr const char* FRAME =
    "One wavelength grid plus the curves sampled on it (see core `SpectralDataFrame`).\n"
    "\n"
    "Frames have no constructor (calling the class raises TypeError); they come from\n"
    "the stores' frame(), frames and frames_for_key(), and share the stored frame:\n"
    "set_data() and remove() on a frame change the store's frame, but not the store's\n"
    "key index, so a curve added or removed here is not seen (or still listed) by the\n"
    "store's keys(), `in`, get_converted(), frames_for_key() and weaving.\n"
    "\n"
    "A key is a tuple (angle, type, polarisation): the angle of incidence in degrees,\n"
    "taken exactly as given (0.0 and -0.0 are different keys), and two case-sensitive\n"
    "texts. A key that is not such a tuple raises TypeError, a tuple of another length\n"
    "ValueError.";

// The constants are inline constexpr pointers to literals, so several sources may include this
// header and share one definition. The uid also appears in the frame's repr and in its error
// messages, as the value after uid=.
inline constexpr const char* FRAME_UID = "Process-unique frame id.";
// Says copy because writing into the returned array must not be taken for a change of the frame.
inline constexpr const char* FRAME_WAVELENGTH =
    "A copy of the wavelength grid (nm): float64, shape (n_points,), strictly increasing.";
// First and last may stand for min and max only because the grid is strictly increasing; a
// one-point grid gives the same value twice.
inline constexpr const char* FRAME_WL_BOUNDS = "`(min, max)` grid endpoints: the first and last grid values (nm).";

// The text names neither frame nor store, and warns about the order because a caller who needs a
// stable sequence has to sort. The triples have the shape that arg_key accepts, so they can be
// passed back as keys.
inline constexpr const char* KEYS =
    "All stored keys as `(angle, type, polarisation)` triples.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "list[tuple[float, str, str]]\n"
    "    A new list, in no defined order; the angle in degrees.";

inline constexpr const char* FRAME_SET_DATA =
    "Ingest one curve under `key`; returns whether the key is new.\n"
    "\n"
    "The values are copied and stored unchanged; only this frame changes (see the\n"
    "class docstring).\n"
    "\n"
    "Parameters\n"
    "----------\n"
    ORVENNA_KEY_PARAMETER
    "value : numpy.ndarray of float64, shape (n_points,)\n"
    "    One value per grid point, C-contiguous.\n"
    "wavelength : numpy.ndarray of float64, shape (n_points,), or None\n"
    "    None skips the grid check; an array (nm) must equal the frame's grid bitwise.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "bool\n"
    "    True when the key was new in the frame, False when its curve was replaced.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"SpectralDataFrame(uid={}): wavelength grid conflict.\" when `wavelength`\n"
    "    differs from the grid; \"SpectralDataFrame(uid={}): {} value(s) for a\n"
    "    {}-point grid.\" when `value` has another length; a key of other than 3 items.\n"
    "TypeError\n"
    "    A malformed key; an array of another dtype or dimension count, or not\n"
    "    C-contiguous.";

// A missing key is a ValueError here, while FRAME_GETITEM has a KeyError with the same words; a
// handler for one type does not catch the other. After a removal the store may still list the key,
// the case for which STORE_GET_CONVERTED describes an empty values array.
inline constexpr const char* FRAME_REMOVE =
    "Drop the key's curve from this frame (the store's key index keeps the key).\n"
    "\n"
    "Parameters\n"
    "----------\n"
    ORVENNA_KEY_PARAMETER
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"Key not found\" when the frame holds no curve for the key.\n"
    "TypeError\n"
    "    A malformed key.";

inline constexpr const char* FRAME_GETITEM =
    "A copy of the key's curve: float64, shape (n_points,), one value per grid point.\n"
    "\n"
    "Raises KeyError \"Key not found\" when the frame holds no curve for the key.";
// arg_key raises before any lookup, so testing a tuple of two items gives a ValueError for the
// length, and a list of three items a TypeError.
inline constexpr const char* FRAME_CONTAINS =
    "Whether the frame holds a curve for the key; a malformed key raises rather than\n"
    "answering False.";
// Counts the curves of one frame, where STORE_LEN counts keys: a key stored on 3 grids adds 1 to
// the length of each of the 3 frames, but only 1 to that of the store.
inline constexpr const char* FRAME_LEN = "The number of curves stored in the frame.";
// Two decimals are for reading, not for telling grids apart: bounds of 400.001 and 400.004 both
// print as 400.00, and the uid is what separates the frames.
inline constexpr const char* FRAME_REPR =
    "\"SpectralDataFrame(uid=..., keys=..., wl_points=..., range=[min, max])\" with the\n"
    "bounds in nm to two decimals.";

// ---- members shared by OpticalCollection and OpticalWeaver ----

inline constexpr const char* STORE_FRAME =
    "Frame by insertion index; raises on out-of-range.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "index : int\n"
    "    Position in the order frames were added, from 0 to frame_count - 1.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "SpectralDataFrame\n"
    "    The stored frame itself (shared, not a copy).\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"Index out of range\" when `index` is not below frame_count.\n"
    "OverflowError\n"
    "    A negative index.\n"
    "TypeError\n"
    "    An index that is not an int.";

// Appending to the list leaves the store alone, whereas set_data() on one of its items changes the
// stored frame.
inline constexpr const char* STORE_FRAMES =
    "Snapshot list of all frames.\n"
    "\n"
    "A new list of the stored frames (shared, not copies), in the order they were added.";
// The exclusive upper limit for the index of frame(): with 3 frames the valid indices are 0, 1 and
// 2.
inline constexpr const char* STORE_FRAME_COUNT = "Number of frames (distinct grids) held.";
inline constexpr const char* STORE_LEN = "The number of keys in the store (not the number of frames).";
// Answers from the store's key index, so after remove() on a frame it can still be True for a key
// that has no curve left in any frame.
inline constexpr const char* STORE_CONTAINS =
    "Whether the store has recorded the key (a tuple (angle in degrees, type,\n"
    "polarisation)); a malformed key raises rather than answering False.";

// The key macro ends in one newline and the literal after it adds the blank line;
// ORVENNA_STORE_KEY_RAISES has no final newline and therefore closes the text. The lists stay
// aligned because a frame without the key still contributes an entry: with the curve removed from
// the first of 2 frames, the values have lengths 0 and n.
inline constexpr const char* STORE_GET_CONVERTED =
    "The key's curve in each frame recorded for it, with the frames' grids.\n"
    "\n"
    "The display units (\"NM\", \"RAW\") leave the numbers as stored: wavelengths in nm,\n"
    "values in the units they were ingested in.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    ORVENNA_KEY_PARAMETER
    "\n"
    "Returns\n"
    "-------\n"
    "tuple[list[numpy.ndarray], list[numpy.ndarray]]\n"
    "    (values, grids): index-aligned lists of new float64 arrays, one entry per\n"
    "    frame in the order the frames were recorded for the key; a frame that no\n"
    "    longer holds the key gives an empty values array beside its full grid.\n"
    "\n"
    ORVENNA_STORE_KEY_RAISES;

// A recorded frame is listed even when the curve was since removed from it, so looking the key up
// in a returned frame can raise KeyError.
inline constexpr const char* STORE_FRAMES_FOR_KEY =
    "Frames holding fragments of `key`; raises KeyError when unknown.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    ORVENNA_KEY_PARAMETER
    "\n"
    "Returns\n"
    "-------\n"
    "list[SpectralDataFrame]\n"
    "    The stored frames (shared), in the order they were recorded for the key.\n"
    "\n"
    ORVENNA_STORE_KEY_RAISES;

// The key entry is written out and not taken from the macro, because it adds that the key is kept
// as given. The failure cases differ: a bad grid stores nothing, but a curve of 4 values on a new
// 5-point grid leaves an empty frame, which on an OpticalWeaver has also raised generation by 1.
inline constexpr const char* STORE_SET_DATA =
    "Store one curve on its wavelength grid, in the frame of that grid.\n"
    "\n"
    "A grid equal (bitwise) to a stored frame's grid adds the curve to that frame,\n"
    "replacing the key's curve there; any other grid creates a new frame. On an\n"
    "OpticalWeaver a new frame advances `generation` by one.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "key : tuple[float, str, str]\n"
    "    (angle in degrees, curve type, polarisation), kept exactly as given.\n"
    "value : numpy.ndarray of float64, shape (n_points,)\n"
    "    The curve, one value per grid point; copied, stored unchanged.\n"
    "wavelength : numpy.ndarray of float64, shape (n_points,)\n"
    "    The grid in nm, non-empty and strictly increasing.\n"
    "input_spectral, input_intensity : str or None\n"
    "    Accepted for the caller's records and not used.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"SpectralDataFrame: wavelength array must be non-empty.\",\n"
    "    \"SpectralDataFrame: wavelength array must be strictly monotonically\n"
    "    increasing.\" (nothing stored), or \"SpectralDataFrame(uid={}): {} value(s)\n"
    "    for a {}-point grid.\" (a frame created for the call stays, empty); a key of\n"
    "    other than 3 items.\n"
    "TypeError\n"
    "    A malformed key; an array of another dtype or dimension count, or not\n"
    "    C-contiguous; `input_spectral` or `input_intensity` neither None nor a str.";

inline constexpr const char* DISPLAY_SPECTRAL = "Wavelength display unit; its label is \"NM\".";
// Matching is exact, so a lower-case nm is refused like any other text. The unit is a label: as
// STORE_GET_CONVERTED says, it leaves the numbers as stored.
inline constexpr const char* DISPLAY_SPECTRAL_SET =
    "Set the wavelength display unit; raises on unknown labels.\n"
    "\n"
    "Only \"NM\" is accepted; any other str raises ValueError \"Invalid spectral unit\"\n"
    "and a value that is not a str TypeError.";
inline constexpr const char* DISPLAY_INTENSITY = "Data display unit; its label is \"RAW\".";
// Keeps the form of DISPLAY_SPECTRAL_SET: a wrong text is a ValueError, a wrong type a TypeError.
// Supporting another label means extending this text too.
inline constexpr const char* DISPLAY_INTENSITY_SET =
    "Set the data display unit; raises on unknown labels.\n"
    "\n"
    "Only \"RAW\" is accepted; any other str raises ValueError \"Invalid intensity unit\"\n"
    "and a value that is not a str TypeError.";

// ---- OpticalCollection ----

inline constexpr const char* COLLECTION =
    "OpticalCollection()\n--\n\n"
    "A set of frames indexed by grid, with display-unit settings.\n"
    "\n"
    "Each curve is stored under a key, a tuple (angle, type, polarisation): the angle\n"
    "of incidence in degrees, taken exactly as given (0.0 and -0.0 are different\n"
    "keys), and two case-sensitive texts. Curves on the same wavelength grid (nm,\n"
    "compared bitwise) share one frame; a key stored on several grids has a fragment\n"
    "in each of their frames. Frames and keys are only ever added. len() counts the\n"
    "keys and `key in store` asks the key index.";

// Separate from COLLECTION, whose first lines carry the call signature and the -- marker that
// Python splits off as the text signature.
inline constexpr const char* COLLECTION_INIT = "An empty collection with the display units \"NM\" and \"RAW\".";

// ---- OpticalWeaver ----

inline constexpr const char* WEAVER =
    "OpticalWeaver(cache_size=128)\n--\n\n"
    "Top-level weaving store: ingest curves, re-assemble continuous spectra.\n"
    "\n"
    "An OpticalCollection (same members, same keys (angle in degrees, type,\n"
    "polarisation)) that also weaves a key's fragments from all its frames into one\n"
    "curve (get_weaved) and distributes long curves onto the frames it already holds\n"
    "(unweave, unweave_collection), by exact wavelength match, never by\n"
    "interpolation. The distribution plan of each supplied grid is cached.";

// The OverflowError belongs to the unsigned conversion in arg_cache_size, which also caps a number
// beyond the address space, so a huge size acts as no limit.
inline constexpr const char* WEAVER_INIT =
    "An empty weaver.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "cache_size : int\n"
    "    Number of distribution plans kept (least recently used dropped first); 0\n"
    "    keeps one. A negative value raises OverflowError, a non-int TypeError.";

// An equal count means that the set of frames is unchanged, not the data: replacing a curve on a
// known grid, or removing one, leaves it as it was.
inline constexpr const char* WEAVER_GENERATION =
    "Structural-change counter for staleness checks.\n"
    "\n"
    "Starts at 0 and rises by one whenever a frame is added; never decreases.";

// This lookup documents a ValueError, with a full stop in its message, unlike the KeyError of the
// other store lookups, so ORVENNA_STORE_KEY_RAISES does not fit here. As an example of the
// ordering, frames at 400, 500, 600 and at 550, 650 weave to 400, 500, 600, 550, 650, which is not
// increasing and would be refused as a grid by set_data().
inline constexpr const char* WEAVER_GET_WEAVED =
    "The key's fragments from all its frames, joined into one curve.\n"
    "\n"
    "Fragments are ordered by their frame's first wavelength and appended whole:\n"
    "nothing is merged or de-duplicated, so frames whose ranges overlap give a grid\n"
    "that steps back where the next fragment starts.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    ORVENNA_KEY_PARAMETER
    "\n"
    "Returns\n"
    "-------\n"
    "tuple[numpy.ndarray, numpy.ndarray]\n"
    "    (wavelengths in nm, values): new float64 arrays of equal length; both empty\n"
    "    when no recorded frame still holds the key.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"Key not found.\" when the store has no record of the key; a key of other\n"
    "    than 3 items.\n"
    "TypeError\n"
    "    A malformed key.";

// Keys that share all their frames fall into one pair, while a key with one fragment more gets a
// woven grid, and so a pair, of its own. Two curves on grids A and B and a third on A alone give
// two pairs.
inline constexpr const char* WEAVER_GET_WEAVED_COLLECTIONS =
    "Every key woven (as get_weaved) and grouped by woven grid.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "list[tuple[numpy.ndarray, dict]]\n"
    "    One (wavelengths, curves) pair per distinct woven grid: the grid in nm as a\n"
    "    new float64 array, and a dict mapping each key tuple woven onto that grid to\n"
    "    its values (a new float64 array of the grid's length). Keys whose frames no\n"
    "    longer hold them are left out. The order of the list and of each dict is\n"
    "    not defined.";

// Worked case: a frame at 400 and 410 nm takes its two values from a supplied grid 400, 405, 410
// and counts as 1; a grid 400, 405 covers it in part and raises; a grid 500, 510 misses it and
// gives 0. The match window is one-sided and absolute: at 500 nm neighbouring doubles lie about
// 6e-14 apart, but from 8192 nm on more than 1e-12, so there only an identical value matches.
inline constexpr const char* WEAVER_UNWEAVE =
    "Distribute one long curve across frames; returns fragments written.\n"
    "\n"
    "Each existing frame whose points all appear in `full_wavelength` receives the\n"
    "values at those points under `key` (matched exactly, a supplied point being less\n"
    "than 1e-12 nm above the frame's point); frames the grid does not reach are left\n"
    "alone. No frame is ever created.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    ORVENNA_KEY_PARAMETER
    "full_wavelength : numpy.ndarray of float64, shape (n,)\n"
    "    The supplied grid in nm, increasing; take it from get_weaved().\n"
    "full_data : numpy.ndarray of float64, shape (n,)\n"
    "    One value per supplied wavelength.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "int\n"
    "    The number of frames written (0 when the grid overlaps no frame).\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"unweave: the supplied grid carries {} of the {} wavelengths in the frame\n"
    "    spanning [{}, {}] nm. ...\" when the grid covers a frame only in part;\n"
    "    \"unweave: the curve for key ({}, {}, {}) has {} value(s) for a {}-point grid;\n"
    "    ...\" when the lengths differ; nothing is stored then. A key of other than 3\n"
    "    items.\n"
    "TypeError\n"
    "    A malformed key; an array of another dtype or dimension count, or not\n"
    "    C-contiguous.";

// The count is a sum over keys: 3 curves on a grid covering 2 frames give 6. Equal keys can arise
// from one dict because the angle goes through float conversion: the ints 2**53 and 2**53 + 1 are
// distinct dict keys but become the same double. Conversely, 0.0 and -0.0 compare equal in Python,
// so one dict cannot hold both, although the store keeps them apart.
inline constexpr const char* WEAVER_UNWEAVE_COLLECTION =
    "Distribute many curves sharing one grid; returns fragments written.\n"
    "\n"
    "unweave() for every entry of `data_batch` on the one grid `common_wavelength`;\n"
    "every entry is converted and checked before anything is stored.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "common_wavelength : numpy.ndarray of float64, shape (n,)\n"
    "    The supplied grid in nm, increasing.\n"
    "data_batch : dict[tuple[float, str, str], numpy.ndarray]\n"
    "    Key (angle in degrees, curve type, polarisation) to its float64 values,\n"
    "    shape (n,); of two equal keys the later in dict order wins.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "int\n"
    "    The number of frames written, summed over the keys (0 for an empty dict).\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    The partial-cover and length messages of unweave(); a key of other than 3\n"
    "    items.\n"
    "TypeError\n"
    "    `data_batch` not a dict; a malformed key; an array of another dtype or\n"
    "    dimension count, or not C-contiguous.";

// Plans can be rebuilt from the frames and the supplied grid, so dropping them costs time and no
// data.
inline constexpr const char* WEAVER_INVALIDATE_CACHE =
    "Drop cached distribution plans.\n"
    "\n"
    "The next unweave on each grid recomputes its plan; `generation` is unchanged.";

// ---- TargetWeaver ----

inline constexpr const char* TARGET =
    "TargetWeaver(cache_size=128, tolerance_floor=1e-12)\n--\n\n"
    "Optimization target store plus merit evaluation.\n"
    "\n"
    "Each target gets a frame of its own, keyed (angle in degrees, polarization,\n"
    "spectral); calculate_merit() scores an OpticalWeaver of simulated curves against\n"
    "the stored entries, and export_entries() lists them.";

// With the default floor, tolerances of 0.0, 0.01 and 1e-15 are stored as 1e-12, 0.01 and 1e-12. A
// positive floor keeps the division by the tolerance in the merit away from zero; a floor of 0,
// which the text permits, does not.
inline constexpr const char* TARGET_INIT =
    "An empty target store.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "cache_size : int\n"
    "    Plan-cache size of the underlying weaver, as for OpticalWeaver. A negative\n"
    "    value raises OverflowError, a non-int TypeError.\n"
    "tolerance_floor : float\n"
    "    Lower bound applied to every stored tolerance (a NaN tolerance becomes the\n"
    "    floor); any value is taken.";

// The second key slot, called type for the other stores, holds polarization here and the third
// holds spectral. A target added with polarization s and spectral R at angle 0.0 is matched by the
// simulated key (0.0, s, R) and not by (0.0, R, s). Tolerances count in normalised units but the
// band in raw ones, so the two must not be scaled alike. The TypeError macro has no final newline
// and has to stay last.
inline constexpr const char* TARGET_ADD_SPECTRAL =
    "Store one target curve on its own wavelength grid (nm), keyed (angle, polarization, spectral).\n"
    "\n"
    "Values are normalised by `norm_mode`; a simulated curve scored against this\n"
    "target must be stored under the same key (angle, polarization, spectral).\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "wavelengths : numpy.ndarray of float64, shape (n,)\n"
    "    The target's grid in nm, non-empty, finite and strictly increasing.\n"
    "values : numpy.ndarray of float64, shape (n,)\n"
    "    Target values in the curve's own units (radians for 'phase').\n"
    "tolerances : numpy.ndarray of float64, shape (>= n,)\n"
    "    Per-point tolerances in normalised units, raised to tolerance_floor.\n"
    "angle : float\n"
    "    Angle of incidence in degrees; finite.\n"
    "polarization, spectral : str\n"
    "    The key's two texts (curve type and polarisation).\n"
    "kind : str\n"
    "    'e' exact, 'a' the curve must lie above, 'b' below, 'r' and 'c' within a band.\n"
    "norm_mode : str\n"
    "    'linear', 'log', 'phase', 'complex', or any other text to choose linear or log.\n"
    "band : numpy.ndarray of float64, shape (n,), optional\n"
    "    Per-point half-widths for 'r'/'c', in raw (un-normalised) units; >= 0.\n"
    "weight : float\n"
    "    Scales the target's merit sum; finite and >= 0.\n"
    "normalize_count : bool\n"
    "    Divides the merit sum by the number of points.\n"
    ORVENNA_INTEGRAL_PARAMETER
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"Invalid kind (use 'e', 'a', 'b', 'r', or 'c')\"; \"weight must be finite\n"
    "    and >= 0 (got {})\"; \"integral targets reject normalize_count (the mean\n"
    "    already is one)\"; \"band length must match values length\"; tolerances\n"
    "    shorter than values; \"values must be finite (got {} at point {})\";\n"
    "    \"tolerances must be >= 0 (got {} at point {})\" (NaN included; 0 means\n"
    "    tolerance_floor); \"wavelengths must be finite (got {} at point {})\";\n"
    "    \"angle must be finite (got {})\"; \"band must be >= 0 (got {} at point {})\"\n"
    "    (NaN included); the grid and length messages of SpectralDataFrame.\n"
    "    None of these stores an entry.\n"
    ORVENNA_TARGET_TYPE_ERROR;

// The length rules differ per array: for 3 angles and 5 values, the tolerances need 3 or more
// entries and a band exactly 5, and the normalisation runs over all 5 values while 3 entries are
// stored. With normalize_count each entry is divided by 3, although it holds a single point. Of
// two equal angles the later one remains.
inline constexpr const char* TARGET_ADD_ANGULAR =
    "Store one target over angles at a single wavelength (nm): one single-point entry per angle,\n"
    "all normalised over the whole curve.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "wavelength : float\n"
    "    The wavelength in nm; finite.\n"
    "angles : numpy.ndarray of float64, shape (m,)\n"
    "    Angles of incidence in degrees, finite, one key each; an equal angle\n"
    "    replaces the earlier entry.\n"
    "values : numpy.ndarray of float64, shape (>= m,)\n"
    "    One target value per angle; values beyond the angles count only in the\n"
    "    normalisation.\n"
    "tolerances : numpy.ndarray of float64, shape (>= m,)\n"
    "    One tolerance per angle, in normalised units, raised to tolerance_floor.\n"
    "polarization, spectral : str\n"
    "    The keys' two texts (curve type and polarisation).\n"
    "kind, norm_mode : str\n"
    "    As for add_spectral_target().\n"
    "band : numpy.ndarray of float64, same length as values, optional\n"
    "    Per-angle half-widths for 'r'/'c', in raw (un-normalised) units; >= 0.\n"
    "weight : float\n"
    "    Scales each entry's merit; finite and >= 0.\n"
    "normalize_count : bool\n"
    "    Divides each entry's merit by the number of angles of the target.\n"
    ORVENNA_INTEGRAL_PARAMETER
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    The option, band, value and tolerance messages of add_spectral_target()\n"
    "    (over every value and tolerance given); values or tolerances shorter\n"
    "    than angles; \"wavelength must be finite (got {})\"; \"angles must be finite\n"
    "    (got {} at point {})\". None of these stores an entry.\n"
    ORVENNA_TARGET_TYPE_ERROR;

// A spectral target gives one dictionary, an angular target one per distinct angle. The tolerances
// array may be longer than the other per-point arrays, so its first n items belong to the grid.
// Targets and band are normalised already; applying norm_factor again would scale them twice.
inline constexpr const char* TARGET_EXPORT_ENTRIES =
    "One dictionary per stored (frame, key), frames in creation order.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "list[dict[str, Any]]\n"
    "    Each dict has the keys\n"
    "    \"uid\" (int): the frame's uid;\n"
    "    \"angle\" (float): the key's angle in degrees;\n"
    "    \"polarization\", \"spectral\" (str): the key's two texts as given;\n"
    "    \"wavelengths\" (float64 array, shape (n,)): the frame's grid in nm;\n"
    "    \"targets\" (float64 array, shape (n,)): the normalised target values;\n"
    "    \"tolerances\" (float64 array): the floored tolerances, as many as given;\n"
    "    \"band\" (float64 array, shape (n,)): the normalised band, 0 where none;\n"
    "    \"kind\" (str): 'e', 'a', 'b', 'r' or 'c';\n"
    "    \"mode\" (str): 'linear', 'log', 'phase' or 'complex';\n"
    "    \"norm_factor\" (float): the normalisation factor;\n"
    "    \"weight\" (float): the weight;\n"
    "    \"count_norm\" (float or None): the count divisor, None when not asked for;\n"
    "    \"integral\" (bool): the integral flag.";

// Worked point for an exact target: difference 0.02, tolerance 0.01, weight 0.5 and count divisor
// 10 add (0.02 / 0.01)^2 * 0.5 / 10 = 0.2. A simulated curve with 0.2 at 400 nm and 0.4 at 500 nm
// reads as 0.3 at 450 and 0.4 at 510. The penalty goes by key, so a missing key with 3 target
// frames adds it once. The fixed order matters because floating-point addition is not associative:
// another order could change the last bits.
inline constexpr const char* CALCULATE_MERIT =
    "Merit of simulated weaves vs targets (exact/above/below residuals).\n"
    "\n"
    "For each target key the simulated curve stored under the identical key is woven\n"
    "and read on each target frame's grid (exactly where the grids agree, else\n"
    "linearly interpolated, the end values beyond its range); the squared residuals,\n"
    "(difference / tolerance)^2 by kind and normalisation, times the weight and over\n"
    "the count divisor, are summed. Nothing is changed in either store. The sum\n"
    "runs over the target keys in ascending order (the angle by IEEE 754 totalOrder,\n"
    "-0.0 before 0.0, then polarization and spectral byte by byte) and over each\n"
    "key's target frames in the order they were added, so the same stores give the\n"
    "same bits in every process.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "sim_weaver : OpticalWeaver\n"
    "    The simulated curves.\n"
    "target_weaver : TargetWeaver\n"
    "    The targets.\n"
    "missing_penalty : float\n"
    "    Added once for each target key the simulated store lacks (or weaves to an\n"
    "    empty curve); any float.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "float\n"
    "    The total merit (dimensionless); 0.0 for an empty target store. NaN or\n"
    "    infinite inputs propagate.\n"
    "\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    A store of another class, or a `missing_penalty` float() cannot convert.";

#undef ORVENNA_KEY_PARAMETER
#undef ORVENNA_STORE_KEY_RAISES
#undef ORVENNA_INTEGRAL_PARAMETER
#undef ORVENNA_TARGET_TYPE_ERROR

}  // namespace orvenna::bindings::spectralweave::doc
