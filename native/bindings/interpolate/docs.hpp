// The docstrings of `_interpolate`: the class `UniInterpolator` and its
// methods. The evaluations share their target parameter, returns and errors,
// the signal accessors their signal parameter and errors; the shared pieces
// are joined in at compile time.
#pragma once

#include <string_view>

#include "bindings/common/joined.hpp"

namespace orvenna::bindings::interpolate::doc {

// Holds the Python help text that register_interpolate hands to nanobind. A docstring used by a
// single function is one literal; the others are lists of pieces whose order in joined is the
// order on the page. Each piece therefore has to end exactly where the next begins, down to the
// blank line between sections. Constants typed const char* are finished docstrings, while those
// typed std::string_view serve as pieces of others. Defaults quoted here are also written in the
// argument list and the signature in interpolate.cpp, so the three change together.
inline constexpr const char* CLASS =
    "UniInterpolator(x, y, method=\"pchip\", robust=False, d=3, extrap=\"linear\")\n\n"
    "Interpolator of one or several signals sampled on one grid of knots, evaluated with its\n"
    "first derivative at any targets. Immutable once built; picklable. Units are the caller's.\n\n"
    "Parameters\n"
    "----------\n"
    "x : numpy.ndarray of float64, shape (n,)\n"
    "    The knots, strictly increasing, n >= 2 (copied).\n"
    "y : numpy.ndarray of float64, shape (n,) or (S, n)\n"
    "    One signal, or S signals as rows, sampled at the knots (copied). A 2-D `y` makes every\n"
    "    result 2-D, one row per signal, even when S == 1.\n"
    "method : str\n"
    "    \"linear\", \"pchip\" (default), \"makima\", \"sprague\" (n >= 6), or \"fh\" or\n"
    "    \"floater_hormann\" (Floater-Hormann rational interpolation), in any letter case.\n"
    "robust : bool\n"
    "    With \"sprague\" on unsorted targets, use the barycentric form (default False); no other\n"
    "    effect.\n"
    "d : int\n"
    "    Floater-Hormann order (default 3), capped at n - 1.\n"
    "extrap : str\n"
    "    Beyond the knots: \"linear\" (default) continues the end behaviour, \"clamp\" holds the\n"
    "    end values, \"error\" refuses such targets (and NaN) when evaluating.\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    `x` is not a 1-D float64 array, `method` or `extrap` not a str, `robust` not a bool, or\n"
    "    `d` not an int.\n"
    "OverflowError\n"
    "    `d` negative or beyond 64 bits.\n"
    "ValueError\n"
    "    `y` is not a 1-D or 2-D float64 array, or its (row) length is not len(x); `x` has fewer\n"
    "    than 2 knots or is not strictly increasing; an unknown method or extrapolation; sprague\n"
    "    with fewer than 6 knots.";

inline constexpr const char* INIT = "Build the interpolator from copies of `x` and `y` (see the class documentation).";

// ---- evaluation ----

inline constexpr std::string_view TARGETS_PARAM =
    "target_x : numpy.ndarray of float64, shape (N,)\n"
    "    Target points, contiguous, in any order.\n";
// Closes both CALL and SHORTCUT_REST, so it carries no final newline. Layout is a ValueError here
// because evaluate checks it with Refusal::value_error after targets_arg has accepted any layout.
inline constexpr std::string_view EVAL_VALUE_ERRORS =
    "ValueError\n"
    "    `target_x` is not contiguous, or with extrap=\"error\" a target is NaN or outside the knots.";
// The Returns section of an evaluation and the head of its Raises section,
// up to the description of its TypeError.
inline constexpr std::string_view EVAL_RETURNS_AND_TYPE_ERROR =
    "Returns\n"
    "-------\n"
    "numpy.ndarray of float64, shape (N,) or (S, N)\n"
    "    (N,) for a 1-D `y`, (S, N) for a 2-D one, a new array.\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n";

inline constexpr std::string_view CALL_1 =
    "Evaluate the signals, or their first derivative, at `target_x`.\n\n"
    "Parameters\n"
    "----------\n";
// The trailing blank line separates the parameters from the Returns heading that follows in CALL.
inline constexpr std::string_view CALL_2 =
    "deriv : int\n"
    "    0 (default) for values, any other value for the first derivative dy/dx.\n"
    "sorted_hint : bool or None\n"
    "    Whether `target_x` is ascending; None (default) checks. True lets the evaluation walk the\n"
    "    knots forward, so give it for ascending targets only.\n\n";
// Starts with an indented description because the piece before it ends on the bare line
// "TypeError".
inline constexpr std::string_view CALL_3 =
    "    `target_x` is not a 1-D float64 NumPy array, `deriv` not an int, or `sorted_hint`\n"
    "    neither None nor a bool.\n"
    "OverflowError\n"
    "    `deriv` negative or beyond 64 bits.\n";
inline constexpr const char* CALL =
    common::joined<CALL_1, TARGETS_PARAM, CALL_2, EVAL_RETURNS_AND_TYPE_ERROR, CALL_3, EVAL_VALUE_ERRORS>;

// The fixed-order shortcuts: each its own first paragraph, then the shared rest.
inline constexpr std::string_view SHORTCUT_1 =
    "Parameters\n"
    "----------\n";
// Supplies the blank line that CALL_2 brings in the other docstring; without it the Returns
// heading would run on from the target_x entry.
inline constexpr std::string_view SHORTCUT_2 = "\n";
inline constexpr std::string_view SHORTCUT_3 = "    `target_x` is not a 1-D float64 NumPy array.\n";
// Kept as a view because it is itself joined again, behind the first paragraph of EVAL and of
// DERIVATIVE.
inline constexpr std::string_view SHORTCUT_REST =
    common::joined<SHORTCUT_1, TARGETS_PARAM, SHORTCUT_2, EVAL_RETURNS_AND_TYPE_ERROR, SHORTCUT_3, EVAL_VALUE_ERRORS>;
inline constexpr std::string_view EVAL_1 = "Values at `target_x`: the call with deriv=0 and no hint.\n\n";
inline constexpr const char* EVAL = common::joined<EVAL_1, SHORTCUT_REST>;
inline constexpr std::string_view DERIVATIVE_1 =
    "First derivative dy/dx at `target_x`: the call with deriv=1 and no hint.\n\n";
inline constexpr const char* DERIVATIVE = common::joined<DERIVATIVE_1, SHORTCUT_REST>;

// ---- knots, signals and slopes ----

inline constexpr const char* GET_X = "The knots, a new float64 array of shape (n,).";

// Ends with one newline only, so the piece after it has to open with another to leave a blank
// line.
inline constexpr std::string_view SIGNAL_PARAM =
    "signal : int or None\n"
    "    Index of one signal; None (default) for all.\n";
// An index goes through arg_u64, so -1 is an OverflowError and does not select the last signal as
// Python indexing would.
inline constexpr std::string_view SIGNAL_TYPE_ERRORS =
    "TypeError\n"
    "    `signal` is neither None nor an int.\n"
    "OverflowError\n"
    "    `signal` negative or beyond 64 bits.\n";

inline constexpr std::string_view GET_Y_1 =
    "The signals at the knots, a new float64 array.\n\n"
    "Parameters\n"
    "----------\n";
// The shapes are those rows() returns: an index gives (n,) even for a 2-D y, and no index follows
// signals_as_matrix, so a 2-D y with one row gives (1, n).
inline constexpr std::string_view GET_Y_2 =
    "\nReturns\n"
    "-------\n"
    "numpy.ndarray of float64, shape (n,) or (S, n)\n"
    "    One signal as (n,); all of them as (S, n) for a 2-D `y`, as (n,) for a 1-D one.\n\n"
    "Raises\n"
    "------\n";
inline constexpr std::string_view GET_Y_3 =
    "ValueError\n"
    "    `signal` >= S (\"signal index out of range\").";
inline constexpr const char* GET_Y = common::joined<GET_Y_1, SIGNAL_PARAM, GET_Y_2, SIGNAL_TYPE_ERRORS, GET_Y_3>;

inline constexpr std::string_view GET_SLOPES_1 =
    "The Hermite slopes dy/dx at the knots (\"pchip\" and \"makima\"), a new float64 array.\n\n"
    "Parameters\n"
    "----------\n";
// The signal is converted before has_slopes is asked. With "linear" and two signals, signal=5
// returns None, yet signal="a" still raises TypeError.
inline constexpr std::string_view GET_SLOPES_2 =
    "\nReturns\n"
    "-------\n"
    "numpy.ndarray of float64, shape (n,) or (S, n), or None\n"
    "    Shaped as get_y shapes the signals; None for the other methods, whatever `signal` is.\n\n"
    "Raises\n"
    "------\n";
// The range is tested in rows(), which is reached only when there are slopes, hence the narrower
// wording than in GET_Y_3.
inline constexpr std::string_view GET_SLOPES_3 =
    "ValueError\n"
    "    `signal` >= S for a method with slopes (\"signal index out of range\").";
inline constexpr const char* GET_SLOPES =
    common::joined<GET_SLOPES_1, SIGNAL_PARAM, GET_SLOPES_2, SIGNAL_TYPE_ERRORS, GET_SLOPES_3>;

// The tuple follows the parameter order of __init__, which unpickling calls with it. Storing the
// capped order is stable: n = 3 and d = 3 give 2, and rebuilding with 2 on the same three knots
// gives 2 again.
inline constexpr const char* REDUCE =
    "Pickle support: (UniInterpolator, (x, y, method, robust, d, extrap)), with the lower-case\n"
    "method and extrap names and the effective order d = min(d, n - 1).";

}  // namespace orvenna::bindings::interpolate::doc
