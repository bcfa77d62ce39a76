// Colorimetry submodule `_color`: colour-space conversions, Bradford
// adaptation, colour differences, CIE tables, spectra to sRGB and photometry.
//
// Row arrays are (N, 3) or (N, 2) float64 arrays read in place: they must be
// row-major and gap-free (a refusal is a ValueError, never a copy). Every
// function keeps the interpreter lock; only the colour differences and
// XYZ_to_Lab use the worker pool for large batches, whose tasks touch native
// buffers only.
#include <nanobind/stl/pair.h>

#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bindings/color/messages.hpp"
#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "color/bradford.hpp"
#include "color/common.hpp"
#include "color/composites.hpp"
#include "color/delta_e.hpp"
#include "color/messages.hpp"
#include "color/metrics.hpp"
#include "color/oklab_xyz.hpp"
#include "color/photometry.hpp"
#include "color/spectral_srgb.hpp"
#include "color/tables.hpp"
#include "core/format.hpp"
#include "bindings/common/annotations.hpp"

// Annotations of the Python signatures (the stubs and the first docstring line
// show them), spliced into the signature literals.
// A reference white: three numbers (X, Y, Z) in any sequence, a NumPy array included.
#define PY_WHITE "collections.abc.Sequence[float] | " ORVENNA_F64

namespace orvenna::bindings::color {

using namespace nb::literals;
namespace col = orvenna::color;
using col::Vec2;
using col::Vec3;

namespace {

// ---- row arrays ----

ArrayArg<double> rows_arg(nb::handle h, ArgContext ctx) { return arg_array<double>(h, ctx, 2, Contiguity::any); }
ArrayArg<double> vector_arg(nb::handle h, ArgContext ctx) { return arg_array<double>(h, ctx, 1, Contiguity::any); }

// The rows of an (N, C) array: C must match, and the layout must be row-major
// without gaps (a single row needs only a unit column stride).
template <class V>
std::span<const V> as_rows(const ArrayArg<double>& a, const char* shape_message, const char* contiguity_message) {
    if (a.shape[1] != std::tuple_size_v<V>) raise_value(shape_message);
    if (!a.c_contiguous) raise_value(contiguity_message);
    return {reinterpret_cast<const V*>(a.data.data()), a.shape[0]};
}
std::span<const Vec3> as_slice3(const ArrayArg<double>& a) {
    return as_rows<Vec3>(a, col::msg::EXPECTED_N3, col::msg::NOT_CONTIGUOUS_HINT);
}
std::span<const Vec2> as_slice2(const ArrayArg<double>& a) {
    return as_rows<Vec2>(a, col::msg::EXPECTED_N2, col::msg::NOT_CONTIGUOUS);
}

std::span<const double> contiguous(const ArrayArg<double>& a) {
    if (!a.c_contiguous) raise_value(col::msg::NOT_CONTIGUOUS);
    return a.data;
}

// Hands rows of triples or pairs to NumPy as an (N, C) float64 array.
template <class V>
nb::object rows_to_numpy(core::vec<V>&& rows) {
    auto* owned = new core::vec<V>(std::move(rows));
    nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<core::vec<V>*>(p); });
    const std::size_t shape[2] = {owned->size(), std::tuple_size_v<V>};
    return nb::cast(nb::ndarray<nb::numpy, double>(reinterpret_cast<double*>(owned->data()), 2, shape, owner));
}

template <class Out, class In, class F>
nb::object map_rows(std::span<const In> in, F&& f) {
    core::vec<Out> out = core::uninit_vec<Out>(in.size());  // every row written
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = f(in[i]);
    return rows_to_numpy(std::move(out));
}

// ---- whites ----

// A sequence of exactly three numbers (X, Y, Z); None means D65 where allowed.
Vec3 white_arg(nb::handle h, ArgContext ctx, bool none_is_d65) {
    if (h.is_none() && none_is_d65) return col::D65_WHITE;
    if (h.is_none() || PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || !PySequence_Check(h.ptr()))
        raise_type(ctx, msg::WHITE_EXPECTED);
    const Py_ssize_t n = PySequence_Size(h.ptr());
    if (n < 0) throw nb::python_error();
    if (n != 3) raise_value(core::fmt::format(col::msg::WHITE_LENGTH, ctx.argument, n));
    Vec3 w{};
    for (Py_ssize_t i = 0; i < 3; ++i) {
        nb::object item = nb::steal(PySequence_GetItem(h.ptr(), i));
        if (!item.is_valid()) throw nb::python_error();
        w[static_cast<std::size_t>(i)] = arg_f64(item, ctx);
    }
    return w;
}

// ---- docstrings ----

// Row layouts as the docstrings describe them.
constexpr const char* XYZ_ROWS = "CIE XYZ rows (X, Y, Z) on the relative scale: Y = 1 for a perfect white, not 100.";
constexpr const char* SRGB_ROWS = "Gamma-encoded sRGB rows (R, G, B), nominally in [0, 1].";
// The sRGB sides of the convenience pipelines, which clip.
constexpr const char* SRGB_CLAMPED_IN = "Gamma-encoded sRGB rows (R, G, B); each channel is clamped to [0, 1] first.";
constexpr const char* SRGB_CLAMPED_OUT = "Gamma-encoded sRGB rows, linear RGB clamped to [0, 1] before encoding.";
constexpr const char* LAB_ROWS = "CIELAB rows (L*, a*, b*); L* runs from 0 to 100 for Y from 0 to the white's Y.";
constexpr const char* LCH_ROWS = "CIELCh rows (L*, C*, h) with the hue h in degrees.";
constexpr const char* LUV_ROWS = "CIELUV rows (L*, u*, v*).";
constexpr const char* XYY_ROWS = "Chromaticity rows (x, y, Y).";
constexpr const char* UCS_ROWS = "CIE 1960 UCS rows (U, V, W).";
constexpr const char* UVW_ROWS = "CIE 1964 rows (U*, V*, W*); W* refers to the luminance on a 0 to 100 scale (100 Y).";
constexpr const char* OKLAB_ROWS = "Oklab rows (L, a, b); L is near 1 for the D65 white.";
constexpr const char* UV1960_PAIRS = "CIE 1960 chromaticity pairs (u, v).";
constexpr const char* UV1976_PAIRS = "CIE 1976 chromaticity pairs (u', v').";

constexpr const char* WHITE_PARAM =
    "illuminant : sequence of 3 numbers or float64 array, or None\n"
    "    Reference white (Xw, Yw, Zw) on the scale of the data (Y = 1 for a perfect white).\n"
    "    None (the default) means D65, the value of REF_WHITE_D65: the D65 white of the CIE 1931\n"
    "    2-degree observer.\n";

// What a row conversion takes besides its rows.
enum class Takes { rows, white, clip };

// The docstring of a row conversion: its summary, the rows it reads (`cols_in`
// columns) and any further parameters, the rows it returns, what it raises.
std::string rows_doc(const char* summary, const char* arg, std::size_t cols_in, const char* in_rows, Takes takes,
                     const char* params, std::size_t cols_out, const char* out_rows) {
    const char* type_extra = takes == Takes::white  ? ", or `illuminant` is not a sequence of numbers"
                             : takes == Takes::clip ? ", or `clip` is not a bool"
                                                    : "";
    const char* value_extra = takes == Takes::white ? "; or `illuminant` does not hold exactly 3 numbers" : "";
    return core::fmt::format(
        "{}\n\nParameters\n----------\n{} : numpy.ndarray of float64, shape (N, {})\n    {}\n{}\nReturns\n-------\n"
        "numpy.ndarray of float64, shape (N, {})\n    {}\n    A new C-ordered array, one row per input row.\n\n"
        "Raises\n------\nTypeError\n    `{}` is not a 2-D float64 NumPy array{}.\nValueError\n"
        "    `{}` does not have {} columns, or is not row-major without gaps (a view is never copied:\n"
        "    pass numpy.ascontiguousarray(...)){}.",
        summary, arg, cols_in, in_rows, takes == Takes::white ? WHITE_PARAM : params, cols_out, out_rows, arg,
        type_extra, arg, cols_in, value_extra);
}
std::string rows_doc(const char* summary, const char* arg, const char* in_rows, Takes takes, const char* params,
                     const char* out_rows) {
    return rows_doc(summary, arg, 3, in_rows, takes, params, 3, out_rows);
}

// Shared by the five colour differences.
constexpr const char* DELTA_E_LABS =
    "lab1 : numpy.ndarray of float64, shape (N1, 3)\n"
    "    Reference CIELAB rows (L*, a*, b*).\n"
    "lab2 : numpy.ndarray of float64, shape (N2, 3)\n"
    "    Sample CIELAB rows. The rows pair up one by one (N1 == N2), or one row against every row\n"
    "    of the other array (N1 == 1 or N2 == 1).\n";
constexpr const char* DELTA_E_RETURNS =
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

std::string delta_e_doc(const char* summary, const char* params) {
    return core::fmt::format("{}\n\nParameters\n----------\n{}{}\n{}", summary, DELTA_E_LABS, params, DELTA_E_RETURNS);
}

// ---- conversions ----

using Plain = Vec3 (*)(const Vec3&);
using WithWhite = Vec3 (*)(const Vec3&, const Vec3&);
// A whole batch at once (one that may spread its rows over the worker pool).
using BatchWithWhite = void (*)(std::span<const Vec3>, const Vec3&, std::span<Vec3>);

// The row conversions, each registered with its signature and docstring made
// from its name, its argument and the rows it reads and returns.

void def_plain(nb::module_& m, const char* name, const char* arg, const char* summary, const char* in_rows,
               const char* out_rows, Plain f) {
    def(
        m, name,
        [name, arg, f](nb::handle rows) {
            const auto a = rows_arg(rows, {name, arg});
            return map_rows<Vec3>(as_slice3(a), f);
        },
        nb::arg(arg).none(), nb::sig(core::fmt::format("def {}({}: " ORVENNA_F64 ") -> " ORVENNA_F64, name, arg).c_str()),
        rows_doc(summary, arg, in_rows, Takes::rows, "", out_rows).c_str());
}

// `f` converts one row (WithWhite) or a whole batch (BatchWithWhite).
template <class F>
void def_white(nb::module_& m, const char* name, const char* arg, const char* summary, const char* in_rows,
               const char* out_rows, F f) {
    def(
        m, name,
        [name, arg, f](nb::handle rows, nb::handle illuminant) {
            const auto a = rows_arg(rows, {name, arg});
            const Vec3 w = white_arg(illuminant, {name, "illuminant"}, true);
            const auto in = as_slice3(a);
            if constexpr (std::is_same_v<F, BatchWithWhite>) {
                core::vec<Vec3> out = core::uninit_vec<Vec3>(in.size());  // every row written
                f(in, w, out);
                return rows_to_numpy(std::move(out));
            } else {
                return map_rows<Vec3>(in, [&](const Vec3& v) { return f(v, w); });
            }
        },
        nb::arg(arg).none(), "illuminant"_a.none() = nb::none(),
        nb::sig(core::fmt::format("def {}({}: " ORVENNA_F64 ", illuminant: " PY_WHITE " | None = None) -> " ORVENNA_F64, name,
                                  arg)
                    .c_str()),
        rows_doc(summary, arg, in_rows, Takes::white, "", out_rows).c_str());
}

template <class F>
void def_clip(nb::module_& m, const char* name, const char* arg, const char* summary, const char* in_rows,
              const char* clip_param, const char* out_rows, F f) {
    def(
        m, name,
        [name, arg, f](nb::handle rows, nb::handle clip) {
            const auto a = rows_arg(rows, {name, arg});
            const bool c = arg_bool(clip, {name, "clip"});
            return map_rows<Vec3>(as_slice3(a), [&](const Vec3& v) { return f(v, c); });
        },
        nb::arg(arg).none(), "clip"_a.none() = true,
        nb::sig(core::fmt::format("def {}({}: " ORVENNA_F64 ", clip: bool = True) -> " ORVENNA_F64, name, arg).c_str()),
        rows_doc(summary, arg, in_rows, Takes::clip, clip_param, out_rows).c_str());
}

void def_pairs(nb::module_& m, const char* name, const char* arg, const char* summary, const char* in_rows,
               const char* out_rows, Vec2 (*f)(const Vec2&)) {
    def(
        m, name,
        [name, arg, f](nb::handle rows) {
            const auto a = rows_arg(rows, {name, arg});
            return map_rows<Vec2>(as_slice2(a), f);
        },
        nb::arg(arg).none(), nb::sig(core::fmt::format("def {}({}: " ORVENNA_F64 ") -> " ORVENNA_F64, name, arg).c_str()),
        rows_doc(summary, arg, 2, in_rows, Takes::rows, "", 2, out_rows).c_str());
}

// ---- adaptation ----

nb::object adapt(nb::handle xyz, nb::handle src_white, nb::handle dst_white, nb::handle clip_negative) {
    constexpr const char* fn = "chromatic_adaptation_VonKries";
    const auto a = rows_arg(xyz, {fn, "xyz"});
    const Vec3 src = white_arg(src_white, {fn, "src_white"}, false);
    const Vec3 dst = white_arg(dst_white, {fn, "dst_white"}, false);
    const bool clip = arg_bool(clip_negative, {fn, "clip_negative"});
    const auto rows = as_slice3(a);
    core::vec<Vec3> out = core::uninit_vec<Vec3>(rows.size());
    col::bradford::adapt(rows, src, dst, clip, out);
    return rows_to_numpy(std::move(out));
}

nb::object calc_transform_matrix(nb::handle src_white, nb::handle dst_white) {
    constexpr const char* fn = "calc_transform_matrix";
    const Vec3 src = white_arg(src_white, {fn, "src_white"}, false);
    const Vec3 dst = white_arg(dst_white, {fn, "dst_white"}, false);
    const col::Mat3 M = col::bradford::transform_matrix(src, dst);
    return rows_to_numpy(core::vec<Vec3>(M.begin(), M.end()));
}

// ---- colour differences ----

struct PairArgs {
    ArrayArg<double> lab1, lab2;
};

PairArgs pair_args(const char* fn, nb::handle lab1, nb::handle lab2) {
    return {rows_arg(lab1, {fn, "lab1"}), rows_arg(lab2, {fn, "lab2"})};
}

// Reads both row arrays, checks the pairing and runs the batch.
template <class Batch>
nb::object differences(const PairArgs& p, Batch&& batch) {
    const auto r1 = as_slice3(p.lab1), r2 = as_slice3(p.lab2);
    unwrap(col::metrics::check_broadcast(r1.size(), r2.size()));
    return to_numpy(batch(r1, r2));
}

nb::object delta_e_1976(nb::handle lab1, nb::handle lab2) {
    return differences(pair_args("delta_E_CIE1976", lab1, lab2),
                       [](auto r1, auto r2) { return col::delta_e_76::delta_e_76(r1, r2); });
}

nb::object delta_e_1994(nb::handle lab1, nb::handle lab2, nb::handle textiles) {
    constexpr const char* fn = "delta_E_CIE1994";
    const auto p = pair_args(fn, lab1, lab2);
    const auto w = col::delta_e_94::weights(arg_bool(textiles, {fn, "textiles"}));
    return differences(p, [&](auto r1, auto r2) { return col::delta_e_94::delta_e_94(r1, r2, w); });
}

nb::object delta_e_cmc(nb::handle lab1, nb::handle lab2, nb::handle pl, nb::handle pc) {
    constexpr const char* fn = "delta_E_CMC";
    const auto p = pair_args(fn, lab1, lab2);
    const double l = arg_f64(pl, {fn, "pl"}), c = arg_f64(pc, {fn, "pc"});
    return differences(p, [&](auto r1, auto r2) { return col::delta_e_cmc::delta_e_cmc(r1, r2, l, c); });
}

nb::object delta_e_2000(nb::handle lab1, nb::handle lab2, nb::handle k_L, nb::handle k_C, nb::handle k_H,
                        nb::handle textiles) {
    constexpr const char* fn = "delta_E_CIE2000";
    const auto p = pair_args(fn, lab1, lab2);
    const double kL = arg_f64(k_L, {fn, "k_L"}), kC = arg_f64(k_C, {fn, "k_C"}), kH = arg_f64(k_H, {fn, "k_H"});
    const auto w = col::delta_e_2000::weights(kL, kC, kH, arg_bool(textiles, {fn, "textiles"}));
    return differences(p, [&](auto r1, auto r2) { return col::delta_e_2000::delta_e_2000(r1, r2, w); });
}

nb::object delta_e_din99(nb::handle lab1, nb::handle lab2, nb::handle textiles) {
    constexpr const char* fn = "delta_E_DIN99";
    const auto p = pair_args(fn, lab1, lab2);
    const auto w = col::din99::weights(arg_bool(textiles, {fn, "textiles"}));
    return differences(p, [&](auto r1, auto r2) { return col::din99::delta_e_din99(r1, r2, w); });
}

// ---- spectra ----

nb::object spectral_to_srgb(nb::handle spd, nb::handle cmfs, nb::handle illum, nb::handle interval,
                            nb::handle apply_adaptation) {
    constexpr const char* fn = "spectral_to_sRGB";
    const auto s = vector_arg(spd, {fn, "spd"});
    const auto c = rows_arg(cmfs, {fn, "cmfs"});
    const auto i = vector_arg(illum, {fn, "illum"});
    const double step = arg_f64(interval, {fn, "interval"});
    const bool adapt_to_d65 = arg_bool(apply_adaptation, {fn, "apply_adaptation"});
    const auto spd_values = contiguous(s);
    const auto cmf_rows = as_slice3(c);
    const auto illum_values = contiguous(i);
    const Vec3 rgb = unwrap(col::spectral_srgb::spectral_to_srgb(spd_values, cmf_rows, illum_values, step, adapt_to_d65));
    return to_numpy(core::vec<double>(rgb.begin(), rgb.end()));
}

// ---- CIE tables ----

nb::object column_to_numpy(const core::vec<double>& values) { return to_numpy(core::vec<double>(values)); }

nb::dict parse_cie_tables(nb::handle text) {
    const auto table = unwrap(col::tables::parse_cie_tables(arg_str(text, {"parse_cie_tables", "text"})));
    nb::dict out;
    for (const auto& c : table.columns) out[nb::str(c.name.data(), c.name.size())] = column_to_numpy(c.values);
    return out;
}

nb::tuple cie_xyz_triplet(nb::handle text) {
    const auto table = unwrap(col::tables::parse_cie_tables(arg_str(text, {"cie_xyz_triplet", "text"})));
    const auto names = unwrap(col::tables::xyz_column_names(table));
    return nb::make_tuple(column_to_numpy(*table.column(names.lambda)), column_to_numpy(*table.column(names.x)),
                          column_to_numpy(*table.column(names.y)), column_to_numpy(*table.column(names.z)));
}

// ---- photometry ----

struct PyPhotometry {
    col::photometry::Engine engine;
};

void photometry_init(PyPhotometry* self, nb::handle v_photopic, nb::handle v_scotopic, nb::handle km_p,
                     nb::handle km_s) {
    constexpr const char* fn = msg::PHOTOMETRY_CLASS;
    const auto vp = vector_arg(v_photopic, {fn, "v_photopic"});
    const auto vs = vector_arg(v_scotopic, {fn, "v_scotopic"});
    const double kp = arg_f64(km_p, {fn, "km_p"}), ks = arg_f64(km_s, {fn, "km_s"});
    const auto p = contiguous(vp);
    const auto s = contiguous(vs);
    new (self) PyPhotometry{unwrap(col::photometry::Engine::create(p, s, kp, ks))};
}

double calculate_flux(const PyPhotometry& self, nb::handle spd, nb::handle vision, nb::handle m,
                      nb::handle interval) {
    constexpr const char* fn = "calculate_flux";
    const auto s = vector_arg(spd, {fn, "spd"});
    const std::string v = arg_str(vision, {fn, "vision"});
    const double mm = arg_f64(m, {fn, "m"}), step = arg_f64(interval, {fn, "interval"});
    const auto [a, b] = unwrap(self.engine.weights(v, mm));
    return unwrap(self.engine.flux(contiguous(s), a, b, step));
}

double calculate_sp_ratio(const PyPhotometry& self, nb::handle spd, nb::handle interval) {
    constexpr const char* fn = "calculate_sp_ratio";
    const auto s = vector_arg(spd, {fn, "spd"});
    const double step = arg_f64(interval, {fn, "interval"});
    return unwrap(self.engine.sp_ratio(contiguous(s), step));
}

nb::object white_constant(const Vec3& w) { return to_numpy(core::vec<double>(w.begin(), w.end())); }

}  // namespace

void register_color(nb::module_& m) {
    add_name(m, "REF_WHITE_D65", white_constant(col::D65_WHITE));
    add_name(m, "REF_WHITE_D50", white_constant(col::D50_WHITE));

    def_clip(m, "sRGB_to_XYZ", "rgb",
             "Batch sRGB (gamma-encoded, N\u00d73) to CIE XYZ. `clip` clamps inputs to [0, 1] first "
             "(default true).",
             SRGB_ROWS,
             "clip : bool\n"
             "    Clamp each channel to [0, 1] before decoding (default True). Without it, negative\n"
             "    values decode through the linear segment.\n",
             "CIE XYZ rows (D65 white, Y = 1), by the IEC 61966-2-1 matrix.",
             col::composites::srgb_to_xyz);
    def_clip(m, "XYZ_to_sRGB", "xyz",
             "Batch CIE XYZ to sRGB (gamma-encoded). `clip` clamps linear RGB to [0, 1] first (default "
             "true).",
             XYZ_ROWS,
             "clip : bool\n"
             "    Clamp linear RGB to [0, 1] before encoding (default True). Without it, values out of\n"
             "    gamut are encoded as they are (negative ones through the linear segment).\n",
             SRGB_ROWS,
             col::composites::xyz_to_srgb);
    def_white(m, "XYZ_to_Lab", "xyz",
              "Batch CIE XYZ to CIELAB. `illuminant` reference white, defaults to D65.",
              XYZ_ROWS,
              LAB_ROWS,
              static_cast<BatchWithWhite>(col::xyz_to_lab));
    def_white(m, "Lab_to_XYZ", "lab",
              "Batch CIELAB to CIE XYZ. `illuminant` reference white, defaults to D65.",
              LAB_ROWS,
              XYZ_ROWS,
              col::lab_to_xyz);
    def_plain(m, "sRGB_to_Lab", "srgb",
              "Convenience pipeline sRGB to CIELAB (D65) via XYZ.",
              SRGB_CLAMPED_IN,
              "CIELAB rows (L*, a*, b*) relative to D65.",
              col::composites::srgb_to_lab);
    def_plain(m, "Lab_to_sRGB", "lab",
              "Convenience pipeline CIELAB (D65) to sRGB via XYZ, clipped.",
              "CIELAB rows (L*, a*, b*) relative to D65.",
              SRGB_CLAMPED_OUT,
              col::composites::lab_to_srgb);
    def_plain(m, "sRGB_to_LCHab", "srgb",
              "Convenience pipeline sRGB to cylindrical CIELCh (D65): [L, C, h-deg].",
              SRGB_CLAMPED_IN,
              "CIELCh rows (L*, C*, h) relative to D65, hue in degrees in [0, 360).",
              col::composites::srgb_to_lch);
    def_plain(m, "LCHab_to_sRGB", "lch",
              "Convenience pipeline cylindrical CIELCh (D65) to sRGB, clipped.",
              "CIELCh rows (L*, C*, h) relative to D65, hue in degrees (any value).",
              SRGB_CLAMPED_OUT,
              col::composites::lch_to_srgb);
    def_plain(m, "sRGB_to_Luv", "srgb",
              "Convenience pipeline sRGB to CIELUV (D65) via XYZ.",
              SRGB_CLAMPED_IN,
              "CIELUV rows (L*, u*, v*) relative to D65.",
              col::composites::srgb_to_luv);
    def_plain(m, "Luv_to_sRGB", "luv",
              "Convenience pipeline CIELUV (D65) to sRGB, clipped.",
              "CIELUV rows (L*, u*, v*) relative to D65.",
              SRGB_CLAMPED_OUT,
              col::composites::luv_to_srgb);
    def_plain(m, "sRGB_to_xyY", "srgb",
              "Convenience pipeline sRGB to xyY chromaticity (D65): [x, y, Y].",
              SRGB_CLAMPED_IN,
              "Chromaticity rows (x, y, Y), Y = 1 for sRGB white; black gives (0, 0, 0).",
              col::composites::srgb_to_xyy);
    def_plain(m, "xyY_to_sRGB", "xyy",
              "Convenience pipeline xyY chromaticity (D65) to sRGB, clipped.",
              "Chromaticity rows (x, y, Y), Y = 1 for a perfect white.",
              SRGB_CLAMPED_OUT,
              col::composites::xyy_to_srgb);
    def_plain(m, "clip_absolute", "rgb",
              "Clamp every channel of an RGB batch into [0, 1] (gamut clip).",
              "RGB rows, any scale.",
              "The rows with values below 0 set to 0 and above 1 set to 1; NaN stays NaN.",
              static_cast<Plain>(col::clamp01));
    def(
        m, "set_strict_ieee",
        [](nb::handle enabled) {
            arg_bool(enabled, {"set_strict_ieee", "enabled"});
        },
        "enabled"_a.none() = true, nb::sig("def set_strict_ieee(enabled: bool = True) -> None"),
        "Does nothing: kept for interface compatibility. The arithmetic is strict IEEE 754 in any case\n"
        "(no fused multiply-adds, no value-changing optimisations).\n\n"
        "Parameters\n"
        "----------\n"
        "enabled : bool\n"
        "    Accepted and ignored (default True).\n\n"
        "Raises\n"
        "------\n"
        "TypeError\n"
        "    `enabled` is not a bool.");
    def_plain(m, "XYZ_to_xyY", "xyz",
              "CIE XYZ to xyY chromaticity: [x, y, Y]. Black maps to zeros.",
              XYZ_ROWS,
              "Chromaticity rows (x, y, Y); (0, 0, 0) when X + Y + Z <= 1e-12, the Y column included.",
              col::xyz_to_xyy);
    def_plain(m, "xyY_to_XYZ", "xyy",
              "xyY chromaticity back to CIE XYZ.",
              XYY_ROWS,
              "CIE XYZ rows; (0, 0, 0) when y <= 1e-12.",
              col::xyy_to_xyz);
    def_plain(m, "Lab_to_LCHab", "lab",
              "CIELAB to cylindrical CIELCh: [L, C, h] with hue in [0, 360) degrees.",
              LAB_ROWS,
              "CIELCh rows (L*, C*, h): C* = hypot(a*, b*), h in degrees in [0, 360).",
              col::lab_to_lch);
    def_plain(m, "LCHab_to_Lab", "lch",
              "Cylindrical CIELCh back to CIELAB.",
              LCH_ROWS,
              LAB_ROWS,
              col::lch_to_lab);
    def_white(m, "XYZ_to_Luv", "xyz",
              "CIE XYZ to CIELUV. `illuminant` reference white, defaults to D65.",
              XYZ_ROWS,
              LUV_ROWS,
              static_cast<WithWhite>(col::xyz_to_luv));
    def_white(m, "Luv_to_XYZ", "luv",
              "CIELUV back to CIE XYZ. `illuminant` reference white, defaults to D65.",
              LUV_ROWS,
              XYZ_ROWS,
              static_cast<WithWhite>(col::luv_to_xyz));
    def_plain(m, "XYZ_to_Oklab", "xyz",
              "CIE XYZ to Oklab (direct cone-response matrices).",
              XYZ_ROWS,
              OKLAB_ROWS,
              col::oklab_xyz::xyz_to_oklab);
    def_plain(m, "Oklab_to_XYZ", "lab",
              "Oklab back to CIE XYZ.",
              OKLAB_ROWS,
              XYZ_ROWS,
              col::oklab_xyz::oklab_to_xyz);
    def_plain(m, "sRGB_to_Oklab", "rgb",
              "sRGB to Oklab via the legacy sRGB matrices.",
              SRGB_CLAMPED_IN,
              "Oklab rows (L, a, b), from linear sRGB straight to cone responses (not through XYZ, so\n"
              "    slightly different from XYZ_to_Oklab of the same colour).",
              col::oklab_xyz::srgb_to_oklab);
    def_plain(m, "Oklab_to_sRGB", "lab",
              "Oklab back to sRGB via the legacy sRGB matrices, clipped.",
              OKLAB_ROWS,
              SRGB_CLAMPED_OUT,
              col::oklab_xyz::oklab_to_srgb);
    def(
        m, "white_point_uv1960",
        [](nb::handle illuminant) {
            const Vec2 uv = col::uv_1960(white_arg(illuminant, {"white_point_uv1960", "illuminant"}, false));
            return std::pair<double, double>(uv[0], uv[1]);
        },
        "illuminant"_a.none(), nb::sig("def white_point_uv1960(illuminant: " PY_WHITE ") -> tuple[float, float]"),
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
        "    `illuminant` does not hold exactly 3 numbers.");
    def_white(m, "XYZ_to_UVW", "xyz",
              "CIE XYZ to CIE 1964 U*V*W*. `illuminant` reference white, defaults to D65.",
              XYZ_ROWS,
              UVW_ROWS,
              col::xyz_to_uvw);
    def_white(m, "UVW_to_XYZ", "uvw",
              "CIE 1964 U*V*W* back to CIE XYZ. `illuminant` defaults to D65.",
              UVW_ROWS,
              XYZ_ROWS,
              col::uvw_to_xyz);
    def_plain(m, "XYZ_to_UCS", "xyz",
              "CIE XYZ to CIE 1960 UCS.",
              XYZ_ROWS,
              UCS_ROWS,
              col::xyz_to_ucs);
    def_plain(m, "UCS_to_XYZ", "ucs",
              "CIE 1960 UCS back to CIE XYZ.",
              UCS_ROWS,
              XYZ_ROWS,
              col::ucs_to_xyz);
    def(
        m, "XYZ_to_UCS_uv",
        [](nb::handle xyz) {
            const auto a = rows_arg(xyz, {"XYZ_to_UCS_uv", "xyz"});
            return map_rows<Vec2>(as_slice3(a), col::uv_1960);
        },
        "xyz"_a.none(), nb::sig("def XYZ_to_UCS_uv(xyz: " ORVENNA_F64 ") -> " ORVENNA_F64),
        rows_doc("CIE XYZ to CIE 1960 (u, v) chromaticity pairs.", "xyz", 3, XYZ_ROWS, Takes::rows, "", 2,
                 "CIE 1960 chromaticity pairs (u, v); (0, 0) when X + 15Y + 3Z <= 1e-12.")
            .c_str());
    def_pairs(m, "Luv_uv_to_xy", "uvp",
              "CIE 1976 (u', v') chromaticity to xy.",
              UV1976_PAIRS,
              "Chromaticity pairs (x, y); (0, 0) where |6u' - 16v' + 12| < 1e-12.",
              col::uv1976_to_xy);
    def_pairs(m, "UCS_uv_to_xy", "uv",
              "CIE 1960 (u, v) chromaticity to xy.",
              UV1960_PAIRS,
              "Chromaticity pairs (x, y); (0, 0) where |2u - 8v + 4| < 1e-12.",
              col::uv1960_to_xy);

    def(m, "chromatic_adaptation_VonKries", &adapt, "xyz"_a.none(), "src_white"_a.none(), "dst_white"_a.none(),
        "clip_negative"_a.none() = true,
        nb::sig("def chromatic_adaptation_VonKries(xyz: " ORVENNA_F64 ", src_white: " PY_WHITE ", dst_white: " PY_WHITE
                ", clip_negative: bool = True) -> " ORVENNA_F64),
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
        "    `xyz` without 3 columns or not row-major without gaps, or a white of another length than 3.");
    def(m, "calc_transform_matrix", &calc_transform_matrix, "src_white"_a.none(), "dst_white"_a.none(),
        nb::sig("def calc_transform_matrix(src_white: " PY_WHITE ", dst_white: " PY_WHITE ") -> " ORVENNA_F64),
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
        "    A white of another length than 3.");

    def(m, "delta_E_CIE2000", &delta_e_2000, "lab1"_a.none(), "lab2"_a.none(), "k_L"_a.none() = 1.0,
        "k_C"_a.none() = 1.0, "k_H"_a.none() = 1.0, "textiles"_a.none() = false,
        nb::sig("def delta_E_CIE2000(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ", k_L: float = 1.0, k_C: float = 1.0, "
                "k_H: float = 1.0, textiles: bool = False) -> " ORVENNA_F64),
        delta_e_doc("CIEDE2000 colour difference with k_L/k_C/k_H weights (or `textiles` preset). Broadcasts "
                    "1-vs-N.",
                    "k_L, k_C, k_H : float\n"
                    "    Parametric weights of the lightness, chroma and hue differences (default 1.0 each).\n"
                    "textiles : bool\n"
                    "    Use (k_L, k_C, k_H) = (2, 1, 1) instead of the values given (default False).\n")
            .c_str());
    def(m, "delta_E_CIE1976", &delta_e_1976, "lab1"_a.none(), "lab2"_a.none(),
        nb::sig("def delta_E_CIE1976(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ") -> " ORVENNA_F64),
        delta_e_doc("CIE 1976 colour difference (Euclidean distance in CIELAB). Broadcasts 1-vs-N.", "").c_str());
    def(m, "delta_E_CIE1994", &delta_e_1994, "lab1"_a.none(), "lab2"_a.none(), "textiles"_a.none() = false,
        nb::sig("def delta_E_CIE1994(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ", textiles: bool = False) -> " ORVENNA_F64),
        delta_e_doc("CIE 1994 colour difference (lab1 is the reference). `textiles` selects the textile weights. "
                    "Broadcasts 1-vs-N.",
                    "textiles : bool\n"
                    "    Use (kL, K1, K2) = (2, 0.048, 0.014) instead of (1, 0.045, 0.015) (default False).\n")
            .c_str());
    def(m, "delta_E_CMC", &delta_e_cmc, "lab1"_a.none(), "lab2"_a.none(), "pl"_a.none() = 2.0, "pc"_a.none() = 1.0,
        nb::sig("def delta_E_CMC(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ", pl: float = 2.0, pc: float = 1.0) -> " ORVENNA_F64),
        delta_e_doc("CMC(l:c) colour difference with lightness/chroma weights `pl`/`pc` (acceptability 2.0/1.0). "
                    "Broadcasts 1-vs-N.",
                    "pl, pc : float\n"
                    "    The lightness weight l and the chroma weight c (defaults 2.0 and 1.0, the\n"
                    "    acceptability setting; 1.0 and 1.0 for perceptibility).\n")
            .c_str());
    def(m, "delta_E_DIN99", &delta_e_din99, "lab1"_a.none(), "lab2"_a.none(), "textiles"_a.none() = false,
        nb::sig("def delta_E_DIN99(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ", textiles: bool = False) -> " ORVENNA_F64),
        delta_e_doc("DIN99 colour difference. `textiles` selects the textile weights. Broadcasts 1-vs-N.",
                    "textiles : bool\n"
                    "    Use (kE, kCH) = (2, 0.5) instead of (1, 1) (default False).\n")
            .c_str());

    def(m, "spectral_to_sRGB", &spectral_to_srgb, "spd"_a.none(), "cmfs"_a.none(), "illum"_a.none(),
        "interval"_a.none(), "apply_adaptation"_a.none() = true,
        nb::sig("def spectral_to_sRGB(spd: " ORVENNA_F64 ", cmfs: " ORVENNA_F64 ", illum: " ORVENNA_F64 ", interval: float, "
                "apply_adaptation: bool = True) -> " ORVENNA_F64),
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
        "    or lengths that differ (\"SPD length mismatch: ...\", \"Illuminant length mismatch: ...\").");
    def(m, "parse_cie_tables", &parse_cie_tables, "text"_a.none(),
        nb::sig("def parse_cie_tables(text: str) -> dict[str, " ORVENNA_F64 "]"),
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
        "    \"CIE table: \").");
    def(m, "cie_xyz_triplet", &cie_xyz_triplet, "text"_a.none(),
        nb::sig("def cie_xyz_triplet(text: str) -> tuple[" ORVENNA_F64 ", " ORVENNA_F64 ", " ORVENNA_F64 ", " ORVENNA_F64 "]"),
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
        "    (the message lists the columns).");

    append_all(m, msg::PHOTOMETRY_CLASS);
    nb::class_<PyPhotometry> cls(
        m, msg::PHOTOMETRY_CLASS,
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
        "    A curve that is not contiguous, or curves of different lengths.");
    cls.def("__init__", &photometry_init, "v_photopic"_a.none(), "v_scotopic"_a.none(),
            "km_p"_a.none() = col::photometry::KM_PHOTOPIC, "km_s"_a.none() = col::photometry::KM_SCOTOPIC,
            nb::sig("def __init__($self, v_photopic: " ORVENNA_F64 ", v_scotopic: " ORVENNA_F64 ", km_p: float = 683.002, "
                    "km_s: float = 1700.05) -> None"),
            "Copy the two curves and store the efficacies (see the class documentation).");
    cls.def("calculate_flux", &calculate_flux, "spd"_a.none(), "vision"_a.none() = "photopic",
            "m"_a.none() = 1.0, "interval"_a.none() = 1.0,
            nb::sig("def calculate_flux($self, spd: " ORVENNA_F64 ", vision: str = \"photopic\", m: float = 1.0, "
                    "interval: float = 1.0) -> float"),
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
            "    length than the curves (\"SPD length mismatch: ...\").");
    cls.def("calculate_sp_ratio", &calculate_sp_ratio, "spd"_a.none(), "interval"_a.none(),
            nb::sig("def calculate_sp_ratio($self, spd: " ORVENNA_F64 ", interval: float) -> float"),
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
            "    `spd` not contiguous, or of another length than the curves (\"SPD length mismatch: ...\").");
}

}  // namespace orvenna::bindings::color

#undef PY_WHITE
