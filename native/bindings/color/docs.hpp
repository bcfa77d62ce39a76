// The docstrings of `_color`. A row conversion's docstring is assembled from
// its summary, the rows it reads and returns and any further parameters; the
// five colour differences share their arrays, returns and errors.
#pragma once

#include <cstddef>
#include <string>

#include "core/format.hpp"

namespace orvenna::bindings::color::doc {

// ---- row conversions ----

// Row layouts as the docstrings describe them.
inline constexpr const char* XYZ_ROWS =
    "CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.";
// Shared by both directions of the plain sRGB/XYZ conversions, whose `clip` can be switched off.
// "Nominally" covers that case: with `clip=False` values outside [0, 1] go in and come out, so the
// text must not promise the range.
inline constexpr const char* SRGB_ROWS = "Gamma-encoded sRGB rows (R, G, B), nominally in [0, 1].";
// The sRGB sides of the convenience pipelines, which clip.
inline constexpr const char* SRGB_CLAMPED_IN =
    "Gamma-encoded sRGB rows (R, G, B); each channel is clamped to [0, 1] first.";
// The clamp acts on linear RGB, before the gamma curve. Because the curve maps 0 to 0 and 1 to 1
// and rises in between, the encoded result also stays in [0, 1].
inline constexpr const char* SRGB_CLAMPED_OUT =
    "Gamma-encoded sRGB rows, linear RGB clamped to [0, 1] before encoding.";
// L* follows 116 f(Y/Yn) - 16, so Y equal to the white's gives 116 - 16 = 100. This text names no
// white because it serves the conversions with an `illuminant`; the pipelines fixed to D65 carry
// their own wording.
inline constexpr const char* LAB_ROWS =
    "CIELAB rows (L*, a*, b*); L* runs from 0 to 100 for Y from 0 to the white's Y.";
// States no range for h because LCHAB_TO_LAB uses it for input. The conversions that produce a hue
// promise [0, 360) in their own texts.
inline constexpr const char* LCH_ROWS = "CIELCh rows (L*, C*, h) with the hue h in degrees.";
inline constexpr const char* LUV_ROWS = "CIELUV rows (L*, u*, v*).";
inline constexpr const char* XYY_ROWS = "Chromaticity rows (x, y, Y).";
inline constexpr const char* UCS_ROWS = "CIE 1960 UCS rows (U, V, W).";
// The factor of 100 matters because the XYZ rows use Y = 1 for white: Y = 0.5 counts as 50 in W* =
// 25 * 50^(1/3) - 17, about 75.1.
inline constexpr const char* UVW_ROWS =
    "CIE 1964 rows (U*, V*, W*); W* refers to the luminance on a 0 to 100 scale (100 Y).";
inline constexpr const char* OKLAB_ROWS = "Oklab rows (L, a, b); L is near 1 for the D65 white.";
// Not interchangeable with the 1976 pairs: u is the same, but v' = 1.5 v. D65 is about (0.1978,
// 0.3122) here and (0.1978, 0.4683) there.
inline constexpr const char* UV1960_PAIRS = "CIE 1960 chromaticity pairs (u, v).";
inline constexpr const char* UV1976_PAIRS = "CIE 1976 chromaticity pairs (u', v').";

// rows_doc inserts this in place of Rows::params when the conversion takes a white. It must end in
// a newline, since the format adds just one more to make the blank line before "Returns". None is
// accepted here, unlike in the adaptation functions, which need both whites.
inline constexpr const char* WHITE_PARAM =
    "illuminant : sequence of 3 numbers or float64 array, or None\n"
    "    Reference white (Xw, Yw, Zw) on the scale of the data (Y = 1 for a perfect white).\n"
    "    None (the default) means D65, the value of REF_WHITE_D65: the D65 white of the CIE 1931\n"
    "    2-degree observer.\n";

// What a row conversion takes besides its rows.
enum class Takes { rows, white, clip };

// The texts of one row conversion: its summary, the rows it reads and returns,
// and its parameters besides the rows (the white's are WHITE_PARAM).
struct Rows {
    // Becomes the first paragraph of the docstring; the format supplies the blank line after it.
    const char* summary;
    // The format indents the first line by four spaces. A text running over several lines must
    // indent its continuation lines itself.
    const char* in_rows;
    // Indented like in_rows, so a continuation line needs its own four spaces, as in
    // SRGB_TO_OKLAB.
    const char* out_rows;
    // Either empty or a complete entry ending in a newline; both leave exactly one blank line
    // before "Returns". It is ignored under Takes::white, where WHITE_PARAM takes its place, so a
    // conversion with a white cannot describe a further parameter here.
    const char* params = "";
};

// The docstring of a row conversion reading `cols_in` columns and returning
// `cols_out`: its summary, parameters, returns and what it raises.
inline std::string rows_doc(const Rows& d, const char* arg, Takes takes, std::size_t cols_in = 3,
                            std::size_t cols_out = 3) {
    // Each fragment opens with its own comma because the format puts it directly before the full
    // stop of the TypeError sentence. The choice follows `takes`, not d.params, so a conversion
    // with a `clip` text must also be passed Takes::clip or its TypeError entry omits the flag.
    const char* type_extra = takes == Takes::white  ? ", or `illuminant` is not a sequence of numbers"
                             : takes == Takes::clip ? ", or `clip` is not a bool"
                                                    : "";
    // Only the white adds a ValueError, since it alone has a length to check; a wrong `clip` is a
    // matter of type.
    const char* value_extra = takes == Takes::white ? "; or `illuminant` does not hold exactly 3 numbers" : "";
    // The arguments follow the placeholders in order, with `arg` used three times and `cols_in`
    // twice. For arg "uv" and 2 columns each way the text reads "uv : numpy.ndarray of float64,
    // shape (N, 2)" and later "`uv` does not have 2 columns". The column counts are not part of
    // Rows, so the two-column conversions must override the defaults of 3. The result is a
    // std::string by value, and a c_str() taken from it is valid only while that string lives.
    return core::fmt::format(
        "{}\n\nParameters\n----------\n{} : numpy.ndarray of float64, shape (N, {})\n    {}\n{}\nReturns\n-------\n"
        "numpy.ndarray of float64, shape (N, {})\n    {}\n    A new C-ordered array, one row per input row.\n\n"
        "Raises\n------\nTypeError\n    `{}` is not a 2-D float64 NumPy array{}.\nValueError\n"
        "    `{}` does not have {} columns, or is not row-major without gaps (a view is never copied:\n"
        "    pass numpy.ascontiguousarray(...)){}.",
        d.summary, arg, cols_in, d.in_rows, takes == Takes::white ? WHITE_PARAM : d.params, cols_out, d.out_rows,
        arg, type_extra, arg, cols_in, value_extra);
}

// Goes with Takes::clip, as it brings its own `clip` entry. The clamp acts on encoded values,
// before decoding: 1.2 is read as 1. Without it -0.01292 decodes to -0.01292 / 12.92 = -0.001.
inline constexpr Rows SRGB_TO_XYZ{
    "Batch sRGB (gamma-encoded, N\u00d73) to CIE XYZ. `clip` clamps inputs to [0, 1] first "
    "(default true).",
    SRGB_ROWS, "CIE XYZ rows (D65 white, Y = 1), by the IEC 61966-2-1 matrix.",
    "clip : bool\n"
    "    Clamp each channel to [0, 1] before decoding (default True). Without it, negative\n"
    "    values decode through the linear segment.\n"};
// Here the clamp comes after the matrix, on linear RGB, and not on the XYZ input. Without it a
// linear -0.001 is encoded as -0.001 * 12.92 = -0.01292.
inline constexpr Rows XYZ_TO_SRGB{
    "Batch CIE XYZ to sRGB (gamma-encoded). `clip` clamps linear RGB to [0, 1] first (default "
    "true).",
    XYZ_ROWS, SRGB_ROWS,
    "clip : bool\n"
    "    Clamp linear RGB to [0, 1] before encoding (default True). Without it, values out of\n"
    "    gamut are encoded as they are (negative ones through the linear segment).\n"};
// Leaves params empty because Takes::white brings in WHITE_PARAM. A row equal to the white gives
// (100, 0, 0).
inline constexpr Rows XYZ_TO_LAB{"Batch CIE XYZ to CIELAB. `illuminant` reference white, defaults to D65.",
                                 XYZ_ROWS, LAB_ROWS};
// A round trip needs the same `illuminant` as XYZ_TO_LAB was given; Lab rows do not record their
// white.
inline constexpr Rows LAB_TO_XYZ{"Batch CIELAB to CIE XYZ. `illuminant` reference white, defaults to D65.",
                                 LAB_ROWS, XYZ_ROWS};
// The pipelines take rows only, so the white is fixed. The output text names D65 itself instead of
// using LAB_ROWS.
inline constexpr Rows SRGB_TO_LAB{"Convenience pipeline sRGB to CIELAB (D65) via XYZ.", SRGB_CLAMPED_IN,
                                  "CIELAB rows (L*, a*, b*) relative to D65."};
// The clamp makes this one-way for colours outside the sRGB gamut: converting the result back
// gives the clipped colour, not the Lab row passed in.
inline constexpr Rows LAB_TO_SRGB{"Convenience pipeline CIELAB (D65) to sRGB via XYZ, clipped.",
                                  "CIELAB rows (L*, a*, b*) relative to D65.", SRGB_CLAMPED_OUT};
// The hue is wrapped into a half-open range, so an angle of -30 degrees is reported as 330 and a
// full turn as 0.
inline constexpr Rows SRGB_TO_LCHAB{"Convenience pipeline sRGB to cylindrical CIELCh (D65): [L, C, h-deg].",
                                    SRGB_CLAMPED_IN,
                                    "CIELCh rows (L*, C*, h) relative to D65, hue in degrees in [0, 360)."};
// Input hues need no wrapping, because only their sine and cosine count: 370 degrees is the same
// colour as 10.
inline constexpr Rows LCHAB_TO_SRGB{"Convenience pipeline cylindrical CIELCh (D65) to sRGB, clipped.",
                                    "CIELCh rows (L*, C*, h) relative to D65, hue in degrees (any value).",
                                    SRGB_CLAMPED_OUT};
inline constexpr Rows SRGB_TO_LUV{"Convenience pipeline sRGB to CIELUV (D65) via XYZ.", SRGB_CLAMPED_IN,
                                  "CIELUV rows (L*, u*, v*) relative to D65."};
inline constexpr Rows LUV_TO_SRGB{"Convenience pipeline CIELUV (D65) to sRGB, clipped.",
                                  "CIELUV rows (L*, u*, v*) relative to D65.", SRGB_CLAMPED_OUT};
// White gives about (0.3127, 0.3290, 1). Black has X + Y + Z = 0 and thus no chromaticity, so
// zeros are returned in place of a division by zero.
inline constexpr Rows SRGB_TO_XYY{"Convenience pipeline sRGB to xyY chromaticity (D65): [x, y, Y].",
                                  SRGB_CLAMPED_IN,
                                  "Chromaticity rows (x, y, Y), Y = 1 for sRGB white; black gives (0, 0, 0)."};
inline constexpr Rows XYY_TO_SRGB{"Convenience pipeline xyY chromaticity (D65) to sRGB, clipped.",
                                  "Chromaticity rows (x, y, Y), Y = 1 for a perfect white.", SRGB_CLAMPED_OUT};
// Clamps without rescaling: (-0.2, 0.5, 1.7) becomes (0, 0.5, 1), while rows on a 0 to 255 scale
// would saturate, 128 turning into 1.
inline constexpr Rows CLIP_ABSOLUTE{"Clamp every channel of an RGB batch into [0, 1] (gamut clip).",
                                    "RGB rows, any scale.",
                                    "The rows with values below 0 set to 0 and above 1 set to 1; NaN stays NaN."};
// x and y are X and Y over the sum X + Y + Z: (0.2, 0.3, 0.5) gives (0.2, 0.3, 0.3). At or below
// the threshold the luminance is dropped too, so (0, 5e-13, 0) comes back as zeros and its Y is
// lost.
inline constexpr Rows XYZ_TO_XYY{
    "CIE XYZ to xyY chromaticity: [x, y, Y]. Black maps to zeros.", XYZ_ROWS,
    "Chromaticity rows (x, y, Y); (0, 0, 0) when X + Y + Z <= 1e-12, the Y column included."};
// X = x Y / y and Z = (1 - x - y) Y / y, so (0.2, 0.3, 0.3) gives (0.2, 0.3, 0.5) again. The guard
// is on the divisor y and includes negative values; a row caught by it loses its Y even if that is
// large.
inline constexpr Rows XYY_TO_XYZ{"xyY chromaticity back to CIE XYZ.", XYY_ROWS,
                                 "CIE XYZ rows; (0, 0, 0) when y <= 1e-12."};
// Example: a* = 3, b* = -4 gives C* = 5 and an angle of -53.13 degrees, reported as h = 306.87.
inline constexpr Rows LAB_TO_LCHAB{"CIELAB to cylindrical CIELCh: [L, C, h] with hue in [0, 360) degrees.", LAB_ROWS,
                                   "CIELCh rows (L*, C*, h): C* = hypot(a*, b*), h in degrees in [0, 360)."};
// Inverse by a* = C* cos h and b* = C* sin h: C* = 5 with h = 306.87 gives back about (3, -4).
inline constexpr Rows LCHAB_TO_LAB{"Cylindrical CIELCh back to CIELAB.", LCH_ROWS, LAB_ROWS};
inline constexpr Rows XYZ_TO_LUV{"CIE XYZ to CIELUV. `illuminant` reference white, defaults to D65.", XYZ_ROWS,
                                 LUV_ROWS};
// As with CIELAB, the white must be the one used in the forward conversion, since u* and v* are
// measured from its chromaticity.
inline constexpr Rows LUV_TO_XYZ{"CIELUV back to CIE XYZ. `illuminant` reference white, defaults to D65.",
                                 LUV_ROWS, XYZ_ROWS};
// Takes no `illuminant`: Oklab is defined relative to D65, so rows seen under another white need
// adapting before they are passed in.
inline constexpr Rows XYZ_TO_OKLAB{"CIE XYZ to Oklab (direct cone-response matrices).", XYZ_ROWS, OKLAB_ROWS};
inline constexpr Rows OKLAB_TO_XYZ{"Oklab back to CIE XYZ.", OKLAB_ROWS, XYZ_ROWS};
// Uses other matrices than the route through XYZ, so mixing the routes (this one out, OKLAB_TO_XYZ
// back) leaves a small difference from SRGB_TO_XYZ. OKLAB_TO_SRGB is the matching inverse.
inline constexpr Rows SRGB_TO_OKLAB{
    "sRGB to Oklab via the legacy sRGB matrices.", SRGB_CLAMPED_IN,
    "Oklab rows (L, a, b), from linear sRGB straight to cone responses (not through XYZ, so\n"
    "    slightly different from XYZ_to_Oklab of the same colour)."};
inline constexpr Rows OKLAB_TO_SRGB{"Oklab back to sRGB via the legacy sRGB matrices, clipped.", OKLAB_ROWS,
                                    SRGB_CLAMPED_OUT};
// Needs a white because U* and V* are measured from its chromaticity; the 1960 UCS conversions
// below are plain linear maps and need none.
inline constexpr Rows XYZ_TO_UVW{"CIE XYZ to CIE 1964 U*V*W*. `illuminant` reference white, defaults to D65.",
                                 XYZ_ROWS, UVW_ROWS};
inline constexpr Rows UVW_TO_XYZ{"CIE 1964 U*V*W* back to CIE XYZ. `illuminant` defaults to D65.", UVW_ROWS,
                                 XYZ_ROWS};
// U = 2X/3, V = Y and W = (-X + 3Y + Z)/2, so (0.3, 0.6, 0.9) gives (0.2, 0.6, 1.2). No division
// by a sum is involved, hence no threshold in the text.
inline constexpr Rows XYZ_TO_UCS{"CIE XYZ to CIE 1960 UCS.", XYZ_ROWS, UCS_ROWS};
inline constexpr Rows UCS_TO_XYZ{"CIE 1960 UCS back to CIE XYZ.", UCS_ROWS, XYZ_ROWS};
// Three columns in, two out.
inline constexpr Rows XYZ_TO_UCS_UV{"CIE XYZ to CIE 1960 (u, v) chromaticity pairs.", XYZ_ROWS,
                                    "CIE 1960 chromaticity pairs (u, v); (0, 0) when X + 15Y + 3Z <= 1e-12."};
// Two columns in and out.
inline constexpr Rows LUV_UV_TO_XY{"CIE 1976 (u', v') chromaticity to xy.", UV1976_PAIRS,
                                   "Chromaticity pairs (x, y); (0, 0) where |6u' - 16v' + 12| < 1e-12."};
// x = 3u/d and y = 2v/d with d = 2u - 8v + 4. For D65, (0.1978, 0.3122) gives d = 1.898 and
// (0.3126, 0.3290). The test is on |d| because d can be negative for valid numbers; at (0, 0.5) it
// is exactly 0 and the pair becomes (0, 0).
inline constexpr Rows UCS_UV_TO_XY{"CIE 1960 (u, v) chromaticity to xy.", UV1960_PAIRS,
                                   "Chromaticity pairs (x, y); (0, 0) where |2u - 8v + 4| < 1e-12."};

// The argument is ignored but still type-checked, so code that passes 1 instead of True gets a
// TypeError.
inline constexpr const char* SET_STRICT_IEEE =
    "Does nothing: kept for interface compatibility. The arithmetic is strict IEEE 754 in any case\n"
    "(no fused multiply-adds, no value-changing optimisations).\n\n"
    "Parameters\n"
    "----------\n"
    "enabled : bool\n"
    "    Accepted and ignored (default True).\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    `enabled` is not a bool.";

// For the white (0.95047, 1, 1.08883), d = 19.217 and the result is about (0.1978, 0.3122). The
// scale cancels, so a white given with Y = 100 yields the same pair.
inline constexpr const char* WHITE_POINT_UV1960 =
    "CIE 1960 (u, v) chromaticity of an XYZ illuminant.\n\n"
    "Parameters\n"
    "----------\n"
    "illuminant : sequence of 3 numbers or float64 array\n"
    "    The white (X, Y, Z); required, None is refused.\n\n"
    "Returns\n"
    "-------\n"
    "tuple of 2 floats\n"
    "    (u, v) = (4X/d, 6Y/d) with d = X + 15Y + 3Z; (0.0, 0.0) when d <= 1e-12.\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    `illuminant` is not a sequence of numbers (None included).\n"
    "ValueError\n"
    "    `illuminant` does not hold exactly 3 numbers.";

// ---- adaptation ----

inline constexpr const char* CHROMATIC_ADAPTATION =
    "Bradford chromatic adaptation between white points. Set `clip_negative` to clamp tiny negatives.\n\n"
    "Parameters\n"
    "----------\n"
    "xyz : numpy.ndarray of float64, shape (N, 3)\n"
    "    CIE XYZ rows seen under `src_white`.\n"
    "src_white, dst_white : sequence of 3 numbers or float64 array\n"
    "    Source and destination whites (X, Y, Z) on the scale of the data; required, None is\n"
    "    refused. Whites that agree (each component within 1e-5 of the destination's, relative,\n"
    "    plus 1e-8) leave the rows unadapted.\n"
    "clip_negative : bool\n"
    "    Replace values below -1e-6 by 0 (default True).\n\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of float64, shape (N, 3)\n"
    "    The adapted XYZ rows, a new C-ordered array.\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    `xyz` is not a 2-D float64 array, a white is not a sequence of numbers, or\n"
    "    `clip_negative` is not a bool.\n"
    "ValueError\n"
    "    `xyz` without 3 columns or not row-major without gaps, or a white of another length than 3.";

// Transposing reverses products: adapting by A and then by B is `xyz @ A @ B`, so the combined
// matrix is A @ B, not B @ A as with column vectors.
inline constexpr const char* CALC_TRANSFORM_MATRIX =
    "3x3 Bradford adaptation matrix between two white points. Returns (3, 3).\n\n"
    "Row-vector convention: adapted rows are `xyz @ M` for an (N, 3) array of XYZ rows. M is the\n"
    "transpose of the textbook (column-convention) Bradford matrix, and the engine applies it this\n"
    "way throughout. Applying it the textbook way (`M @ column`) raises nothing but gives a\n"
    "plausible, wrong colour.\n\n"
    "Parameters\n"
    "----------\n"
    "src_white, dst_white : sequence of 3 numbers or float64 array\n"
    "    Source and destination whites (X, Y, Z); required, None is refused.\n\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of float64, shape (3, 3)\n"
    "    M, a new C-ordered array.\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    A white that is not a sequence of numbers.\n"
    "ValueError\n"
    "    A white of another length than 3.";

// ---- colour differences ----

inline constexpr const char* DELTA_E_LABS =
    "lab1 : numpy.ndarray of float64, shape (N1, 3)\n"
    "    Reference CIELAB rows (L*, a*, b*).\n"
    "lab2 : numpy.ndarray of float64, shape (N2, 3)\n"
    "    Sample CIELAB rows. The rows pair up one by one (N1 == N2), or one row against every row\n"
    "    of the other array (N1 == 1 or N2 == 1).\n";
// Shared by all the differences, so the weight and flag errors are worded for whichever of them a
// function has. Counts 1 and 5 give M = 5, 4 and 4 give 4, 1 and 0 give 0, and 2 and 3 raise the
// ValueError.
inline constexpr const char* DELTA_E_RETURNS =
    "Returns\n"
    "-------\n"
    "numpy.ndarray of float64, shape (M,)\n"
    "    One colour difference per pair, in pair order: M = N1 = N2, or the other array's count\n"
    "    when one array has a single row (so 0 when either array is empty).\n"
    "\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    An array that is not a 2-D float64 NumPy array, a weight that float() does not accept, or\n"
    "    a flag that is not a bool.\n"
    "ValueError\n"
    "    An array without 3 columns or not row-major without gaps, or row counts that do not pair\n"
    "    (\"shapes N1 and N2 are not broadcastable\").";

// A colour difference's summary and its parameters besides the two arrays.
struct DeltaE {
    // First paragraph of the docstring, without a trailing newline.
    const char* summary;
    // Has no default, unlike Rows::params: an initialiser that leaves it out makes it a null
    // pointer, which cannot be formatted as text. A difference without further parameters must
    // pass "".
    const char* params;
};

// DELTA_E_LABS ends in a newline and params is empty or does too, so the single newline in the
// format leaves one blank line before "Returns" either way.
inline std::string delta_e_doc(const DeltaE& d) {
    return core::fmt::format("{}\n\nParameters\n----------\n{}{}\n{}", d.summary, DELTA_E_LABS, d.params,
                             DELTA_E_RETURNS);
}

// `textiles` overrides the three weights, so k_L = 3 with textiles=True still computes with 2. The
// weights are divisors: k_L = 2 halves the lightness term.
inline constexpr DeltaE DELTA_E_CIE2000{
    "CIEDE2000 colour difference with k_L/k_C/k_H weights (or `textiles` preset). Broadcasts "
    "1-vs-N.",
    "k_L, k_C, k_H : float\n"
    "    Parametric weights of the lightness, chroma and hue differences (default 1.0 each).\n"
    "textiles : bool\n"
    "    Use (k_L, k_C, k_H) = (2, 1, 1) instead of the values given (default False).\n"};
// The plain distance has no weights: (50, 3, 0) against (50, 0, 4) gives 5.
inline constexpr DeltaE DELTA_E_CIE1976{
    "CIE 1976 colour difference (Euclidean distance in CIELAB). Broadcasts 1-vs-N.", ""};
// Not symmetric, since the chroma and hue terms are scaled by lab1's chroma. With C* = 20 the
// divisors are 1 + 0.045 * 20 = 1.9 and 1 + 0.015 * 20 = 1.3, so swapping the arrays can change
// the result.
inline constexpr DeltaE DELTA_E_CIE1994{
    "CIE 1994 colour difference (lab1 is the reference). `textiles` selects the textile weights. "
    "Broadcasts 1-vs-N.",
    "textiles : bool\n"
    "    Use (kL, K1, K2) = (2, 0.048, 0.014) instead of (1, 0.045, 0.015) (default False).\n"};
// Both weights divide their term, so the default pl = 2 counts a lightness difference half as much
// as pl = 1 does.
inline constexpr DeltaE DELTA_E_CMC{
    "CMC(l:c) colour difference with lightness/chroma weights `pl`/`pc` (acceptability 2.0/1.0). "
    "Broadcasts 1-vs-N.",
    "pl, pc : float\n"
    "    The lightness weight l and the chroma weight c (defaults 2.0 and 1.0, the\n"
    "    acceptability setting; 1.0 and 1.0 for perceptibility).\n"};
// The flag switches both factors together; neither can be set on its own.
inline constexpr DeltaE DELTA_E_DIN99{
    "DIN99 colour difference. `textiles` selects the textile weights. Broadcasts 1-vs-N.",
    "textiles : bool\n"
    "    Use (kE, kCH) = (2, 0.5) instead of (1, 1) (default False).\n"};

// ---- spectra and CIE tables ----

inline constexpr const char* SPECTRAL_TO_SRGB =
    "Integrate an SPD against CMFs and an illuminant to sRGB in [0, 1]; optionally Bradford-adapt to D65.\n\n"
    "All spectra are sampled on one wavelength grid that the caller keeps. The tristimulus values\n"
    "are normalised by the illuminant's Y (unless it is 0), so that a spectrum of ones has Y = 1.\n\n"
    "Parameters\n"
    "----------\n"
    "spd : numpy.ndarray of float64, shape (n,)\n"
    "    Reflectance or transmittance factor per sample, contiguous.\n"
    "cmfs : numpy.ndarray of float64, shape (n, 3)\n"
    "    Colour-matching functions, one row (x-bar, y-bar, z-bar) per sample.\n"
    "illum : numpy.ndarray of float64, shape (n,)\n"
    "    Illuminant spectral power per sample, contiguous.\n"
    "interval : float\n"
    "    Sample spacing of the grid (nm for curves sampled in nm); it cancels out whenever the\n"
    "    normalisation applies.\n"
    "apply_adaptation : bool\n"
    "    Adapt from the illuminant's white to D65 by Bradford before the sRGB matrix (default True).\n\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of float64, shape (3,)\n"
    "    Gamma-encoded (R, G, B), each clamped to [0, 1] before encoding.\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    An array of another dtype or number of dimensions, `interval` not a number, or\n"
    "    `apply_adaptation` not a bool.\n"
    "ValueError\n"
    "    `spd` or `illum` not contiguous, `cmfs` without 3 columns or not row-major without gaps,\n"
    "    or lengths that differ (\"SPD length mismatch: ...\", \"Illuminant length mismatch: ...\").";

// All columns must agree in length, so a "lambda" of two values beside an "x" of one is refused
// and not padded or cut.
inline constexpr const char* PARSE_CIE_TABLES =
    "Parse a CIE table document into a dict of float64 arrays keyed by column name. This is the\n"
    "single reader of the format.\n\n"
    "Parameters\n"
    "----------\n"
    "text : str\n"
    "    The whole JSON document; its \"data\" object maps each column name to a column with a\n"
    "    \"values\" array of finite numbers, all columns of one length.\n\n"
    "Returns\n"
    "-------\n"
    "dict[str, numpy.ndarray of float64]\n"
    "    Column name -> new 1-D array of that column's values, in the table's column order\n"
    "    (typically \"lambda\" in nm and the curves sampled on it).\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    `text` is not a str.\n"
    "ValueError\n"
    "    The document is not valid JSON, has no or an empty \"data\" mapping, or a column without\n"
    "    values, with a value that is not a finite number, or of another length (messages begin\n"
    "    \"CIE table: \").";

// The four arrays share one length because the parser already enforces it. A file with two
// triplets is an error, not a case of taking the first.
inline constexpr const char* CIE_XYZ_TRIPLET =
    "Return the `(wavelengths, x, y, z)` triplet of a colour-matching-function or chromaticity\n"
    "file. Files that hold no single triplet are refused, naming their columns.\n\n"
    "Parameters\n"
    "----------\n"
    "text : str\n"
    "    The whole CIE table document, read as parse_cie_tables reads it.\n\n"
    "Returns\n"
    "-------\n"
    "tuple of 4 numpy.ndarray of float64, each of shape (n,)\n"
    "    The \"lambda\" column (wavelengths in nm) and the x, y and z columns.\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    `text` is not a str.\n"
    "ValueError\n"
    "    Any failure of parse_cie_tables; no \"lambda\" column; no XYZ triplet, or more than one\n"
    "    (the message lists the columns).";

// ---- PhotometryEngine ----

inline constexpr const char* PHOTOMETRY_ENGINE =
    "PhotometryEngine(v_photopic, v_scotopic, km_p=683.002, km_s=1700.05)\n\n"
    "Photometry engine holding V-lambda and V-prime curves plus efficacy constants.\n\n"
    "Construct it with the photopic and scotopic luminous-efficiency vectors (and optional\n"
    "`km_p`/`km_s` efficacies in lm/W), then integrate spectra to luminous flux.\n\n"
    "Parameters\n"
    "----------\n"
    "v_photopic : numpy.ndarray of float64, shape (n,)\n"
    "    Photopic luminous efficiency V(lambda), contiguous; copied.\n"
    "v_scotopic : numpy.ndarray of float64, shape (n,)\n"
    "    Scotopic luminous efficiency V'(lambda) on the same grid, contiguous; copied.\n"
    "km_p, km_s : float\n"
    "    Maximum photopic and scotopic luminous efficacies in lm/W (defaults 683.002 and 1700.05).\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    A curve that is not a 1-D float64 array, or an efficacy that float() does not accept.\n"
    "ValueError\n"
    "    A curve that is not contiguous, or curves of different lengths.";

// Refers to the class text so that the parameters are described in one place; a change to the
// constructor belongs in PHOTOMETRY_ENGINE.
inline constexpr const char* PHOTOMETRY_INIT =
    "Copy the two curves and store the efficacies (see the class documentation).";

// With spd = 1 at a single sample where V = 1 and interval = 5, photopic flux is 5 * 683.002 =
// 3415.01. Mesopic with m = 0.5 weighs the curves by 341.501 and 850.025. As m is not
// range-checked, m = 1.5 gives V' the negative weight -850.025, and leaving m at its default makes
// mesopic equal to photopic.
inline constexpr const char* CALCULATE_FLUX =
    "Luminous flux of an SPD. `vision` is one of \"photopic\", \"scotopic\", \"mesopic\"; `m` is the\n"
    "mesopic adaptation factor (1 = photopic, 0 = scotopic).\n\n"
    "The flux is interval * sum(spd * (a V + b V')) over the samples of the curves' grid, with\n"
    "(a, b) = (km_p, 0), (0, km_s) or (m km_p, (1 - m) km_s).\n\n"
    "Parameters\n"
    "----------\n"
    "spd : numpy.ndarray of float64, shape (n,)\n"
    "    Spectral power per sample on the curves' grid (W/nm for a flux in lm), contiguous, of\n"
    "    the curves' length.\n"
    "vision : str\n"
    "    \"photopic\" (default), \"scotopic\" or \"mesopic\"; ASCII letters in any case.\n"
    "m : float\n"
    "    Mesopic adaptation factor, used by \"mesopic\" only and not range-checked (default 1.0).\n"
    "interval : float\n"
    "    Sample spacing (nm for curves sampled in nm; default 1.0).\n\n"
    "Returns\n"
    "-------\n"
    "float\n"
    "    The luminous flux (lm for an SPD in W/nm and an interval in nm).\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    `spd` not a 1-D float64 array, `vision` not a str, or a number float() does not accept.\n"
    "ValueError\n"
    "    An unknown vision (\"unknown vision '...'\"), `spd` not contiguous, or `spd` of another\n"
    "    length than the curves (\"SPD length mismatch: ...\").";

// The interval cancels in the ratio but not in the threshold, which is absolute: a very faint
// spectrum with a photopic flux of 5e-13 reports 0.0 although its ratio is defined.
inline constexpr const char* CALCULATE_SP_RATIO =
    "Scotopic-to-photopic flux ratio of an SPD (0.0 when photopic flux vanishes).\n\n"
    "Parameters\n"
    "----------\n"
    "spd : numpy.ndarray of float64, shape (n,)\n"
    "    Spectral power per sample on the curves' grid, contiguous, of the curves' length.\n"
    "interval : float\n"
    "    Sample spacing (nm for curves sampled in nm).\n\n"
    "Returns\n"
    "-------\n"
    "float\n"
    "    Scotopic flux / photopic flux; 0.0 when the photopic flux is below 1e-12 (negative\n"
    "    included).\n\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    `spd` not a 1-D float64 array, or `interval` not a number.\n"
    "ValueError\n"
    "    `spd` not contiguous, or of another length than the curves (\"SPD length mismatch: ...\").";

}  // namespace orvenna::bindings::color::doc
