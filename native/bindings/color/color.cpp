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

#include "bindings/color/docs.hpp"
#include "bindings/color/messages.hpp"
#include "bindings/common/common.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/common/pyjson.hpp"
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
// Asks for one dimension instead of two. As in `rows_arg`, strides are left open here, so that a
// gapped array is refused later by `contiguous` or `as_rows`, with the colour module's own
// message.
ArrayArg<double> vector_arg(nb::handle h, ArgContext ctx) { return arg_array<double>(h, ctx, 1, Contiguity::any); }

// The rows of an (N, C) array: C must match, and the layout must be row-major
// without gaps (a single row needs only a unit column stride).
template <class V>
std::span<const V> as_rows(const ArrayArg<double>& a, const char* shape_message, const char* contiguity_message) {
    // The shape is tested before the layout, so an array that is both wrongly shaped and gapped
    // gets the shape message. With V = Vec3, a (5, 2) array stops here because 2 != 3.
    if (a.shape[1] != std::tuple_size_v<V>) raise_value(shape_message);
    if (!a.c_contiguous) raise_value(contiguity_message);
    // Reinterprets the flat doubles as rows without copying: a (4, 3) array of 12 doubles becomes
    // 4 Vec3, row i starting at double 3 * i. This holds only because V is exactly its C doubles
    // and the layout has no gaps. The span borrows from `a`, so the ArrayArg must outlive each use
    // of it.
    return {reinterpret_cast<const V*>(a.data.data()), a.shape[0]};
}
std::span<const Vec3> as_slice3(const ArrayArg<double>& a) {
    return as_rows<Vec3>(a, col::msg::EXPECTED_N3, col::msg::NOT_CONTIGUOUS_HINT);
}
// The two-column counterpart, which raises its own shape message and the layout message without
// the hint that `as_slice3` gives.
std::span<const Vec2> as_slice2(const ArrayArg<double>& a) {
    return as_rows<Vec2>(a, col::msg::EXPECTED_N2, col::msg::NOT_CONTIGUOUS);
}

// For one-dimensional input, where there is no column count to check. The span points into the
// caller's array, so `a` has to stay alive while it is read.
std::span<const double> contiguous(const ArrayArg<double>& a) {
    if (!a.c_contiguous) raise_value(col::msg::NOT_CONTIGUOUS);
    return a.data;
}

// Hands rows of triples or pairs to NumPy as an (N, C) float64 array.
template <class V>
nb::object rows_to_numpy(core::vec<V>&& rows) {
    // The vector moves to the heap because NumPy reads its buffer long after this call has
    // returned. The capsule takes ownership and its deleter frees the vector once the last array
    // referring to it is gone.
    auto* owned = new core::vec<V>(std::move(rows));
    nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<core::vec<V>*>(p); });
    // The row count comes from `owned`, since `rows` has just been moved from and no longer tells
    // the size. 4 rows of Vec3 give the shape (4, 3), and an empty vector gives (0, 3).
    const std::size_t shape[2] = {owned->size(), std::tuple_size_v<V>};
    // The array views the heap buffer, and passing `owner` ties the buffer's lifetime to it.
    // Without the capsule nothing would keep the vector alive for NumPy or free it afterwards.
    return nb::cast(nb::ndarray<nb::numpy, double>(reinterpret_cast<double*>(owned->data()), 2, shape, owner));
}

// Row by row on this thread, answering Ctrl-C between pieces of rows (tens of
// millions of rows take seconds).
template <class Out, class In, class F>
nb::object map_rows(std::span<const In> in, F&& f) {
    // The native rows are finished inside `answering_signals`, and the NumPy array is made only
    // after it has returned, so an interrupted run never hands Python a partly written array.
    core::vec<Out> out = answering_signals([&] {
        core::vec<Out> rows = core::uninit_vec<Out>(in.size());  // every row written unless interrupted
        // Each piece is a half-open range [b, e) of row indices. Result i depends on input i
        // alone, so where the pieces are cut has no influence on the values.
        core::interrupt::in_pieces(0, in.size(), core::interrupt::kVisitsPerPoll, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) rows[i] = f(in[i]);
        });
        return rows;
    });
    return rows_to_numpy(std::move(out));
}

// ---- whites ----

// A sequence of exactly three numbers (X, Y, Z); None means D65 where allowed.
Vec3 white_arg(nb::handle h, ArgContext ctx, bool none_is_d65) {
    // With `none_is_d65` set, None is a valid argument and ends here. Callers that pass false need
    // an explicit white, and for them None falls through to the type error below.
    if (h.is_none() && none_is_d65) return col::D65_WHITE;
    // Strings and bytes have to be named because they pass `PySequence_Check`: a text of three
    // characters would otherwise get as far as the length test and be read item by item. Sets and
    // generators are not sequences and are refused by the last condition.
    if (h.is_none() || PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || !PySequence_Check(h.ptr()))
        raise_type(ctx, msg::WHITE_EXPECTED);
    // Masks are checked on the container before an element is read, and again on each item below,
    // because a plain list can hold a masked element without being masked itself.
    refuse_masked(h.ptr(), ctx);
    return read_unless_endless_matrix(h, ctx, [&] {
        const Py_ssize_t n = PySequence_Size(h.ptr());
        // A negative size means that the object's own `__len__` failed and the Python error is
        // already set. Throwing `python_error` passes that error on instead of replacing it with
        // the length message.
        if (n < 0) throw nb::python_error();
        // The length is settled before any item is fetched, so four numbers are refused with the
        // argument name and n = 4 instead of being cut to three.
        if (n != 3) raise_value(core::fmt::format(col::msg::WHITE_LENGTH, ctx.argument, n));
        Vec3 w{};
        for (Py_ssize_t i = 0; i < 3; ++i) {
            // `PySequence_GetItem` returns a new reference, hence `steal`, which releases it at
            // the end of the iteration. Null means the object's `__getitem__` raised, and that
            // error is passed on in the next line.
            nb::object item = nb::steal(PySequence_GetItem(h.ptr(), i));
            if (!item.is_valid()) throw nb::python_error();
            refuse_masked_item(item.ptr(), ctx, static_cast<std::size_t>(i));
            w[static_cast<std::size_t>(i)] = arg_f64(item, ctx);
        }
        return w;
    });
}

// ---- conversions ----

using Plain = Vec3 (*)(const Vec3&);
using WithWhite = Vec3 (*)(const Vec3&, const Vec3&);
// A whole batch at once (one that may spread its rows over the worker pool).
using BatchWithWhite = void (*)(std::span<const Vec3>, const Vec3&, std::span<Vec3>);

// The row conversions, each registered with its signature and docstring made
// from its name, its argument and the rows it reads and returns.

void def_plain(nb::module_& m, const char* name, const char* arg, const doc::Rows& d, Plain f) {
    // The lambda stores the bare pointers `name` and `arg`, so both must live as long as the
    // Python function; the callers below pass string literals. The formatted signature and
    // docstring, by contrast, are temporaries that last until the end of this statement. `.none()`
    // lets None reach the lambda, so that the argument readers refuse it in their own words;
    // otherwise nanobind would turn it away before the body runs.
    def(
        m, name,
        [name, arg, f](nb::handle rows) {
            const auto a = rows_arg(rows, {name, arg});
            // The span taken from `a` is used within this call, while the local `a` still holds
            // the array.
            return map_rows<Vec3>(as_slice3(a), f);
        },
        nb::arg(arg).none(), nb::sig(core::fmt::format("def {}({}: " ORVENNA_F64 ") -> " ORVENNA_F64, name, arg).c_str()),
        doc::rows_doc(d, arg, doc::Takes::rows).c_str());
}

// `f` converts one row (WithWhite) or a whole batch (BatchWithWhite).
template <class F>
void def_white(nb::module_& m, const char* name, const char* arg, const doc::Rows& d, F f) {
    def(
        m, name,
        [name, arg, f](nb::handle rows, nb::handle illuminant) {
            const auto a = rows_arg(rows, {name, arg});
            const Vec3 w = white_arg(illuminant, {name, "illuminant"}, true);
            // Column count and layout are tested after both arguments have been read, so a bad
            // illuminant is reported before an (N, 4) shape is.
            const auto in = as_slice3(a);
            // The type of `f` picks the path at compile time. A batch function receives the whole
            // input and output in one call, which is what allows it to split the rows between
            // threads; a row function goes through `map_rows` and stays on this thread.
            if constexpr (std::is_same_v<F, BatchWithWhite>) {
                core::vec<Vec3> out = answering_signals([&] {
                    core::vec<Vec3> rows = core::uninit_vec<Vec3>(in.size());  // written unless interrupted
                    // The output has the same length as the input, and `f` has to fill all of it
                    // because the storage starts uninitialised. The inner `rows` hides the Python
                    // argument of that name.
                    f(in, w, rows);
                    return rows;
                });
                return rows_to_numpy(std::move(out));
            } else {
                // The white is captured by reference, which is fine because `map_rows` has
                // finished with the lambda before `w` goes out of scope.
                return map_rows<Vec3>(in, [&](const Vec3& v) { return f(v, w); });
            }
        },
        nb::arg(arg).none(), "illuminant"_a.none() = nb::none(),
        nb::sig(core::fmt::format("def {}({}: " ORVENNA_F64 ", illuminant: " PY_WHITE " | None = None) -> " ORVENNA_F64, name,
                                  arg)
                    .c_str()),
        doc::rows_doc(d, arg, doc::Takes::white).c_str());
}

// For conversions that take a flag instead of a white. The flag is turned into a C++ bool once,
// before the loop, so no Python object is consulted per row.
template <class F>
void def_clip(nb::module_& m, const char* name, const char* arg, const doc::Rows& d, F f) {
    def(
        m, name,
        [name, arg, f](nb::handle rows, nb::handle clip) {
            const auto a = rows_arg(rows, {name, arg});
            const bool c = arg_bool(clip, {name, "clip"});
            return map_rows<Vec3>(as_slice3(a), [&](const Vec3& v) { return f(v, c); });
        },
        nb::arg(arg).none(), "clip"_a.none() = true,
        nb::sig(core::fmt::format("def {}({}: " ORVENNA_F64 ", clip: bool = True) -> " ORVENNA_F64, name, arg).c_str()),
        doc::rows_doc(d, arg, doc::Takes::clip).c_str());
}

// The two-column form of `def_plain`. The trailing 2, 2 tell the docstring builder how many
// columns are read and returned; `XYZ_to_UCS_uv` below passes 3, 2 for the same reason.
void def_pairs(nb::module_& m, const char* name, const char* arg, const doc::Rows& d, Vec2 (*f)(const Vec2&)) {
    def(
        m, name,
        [name, arg, f](nb::handle rows) {
            const auto a = rows_arg(rows, {name, arg});
            return map_rows<Vec2>(as_slice2(a), f);
        },
        nb::arg(arg).none(), nb::sig(core::fmt::format("def {}({}: " ORVENNA_F64 ") -> " ORVENNA_F64, name, arg).c_str()),
        doc::rows_doc(d, arg, doc::Takes::rows, 2, 2).c_str());
}

// ---- adaptation ----

nb::object adapt(nb::handle xyz, nb::handle src_white, nb::handle dst_white, nb::handle clip_negative) {
    constexpr const char* fn = "chromatic_adaptation_VonKries";
    const auto a = rows_arg(xyz, {fn, "xyz"});
    // Both whites are required: the false makes None a type error instead of D65, so a forgotten
    // white cannot quietly become a default.
    const Vec3 src = white_arg(src_white, {fn, "src_white"}, false);
    const Vec3 dst = white_arg(dst_white, {fn, "dst_white"}, false);
    const bool clip = arg_bool(clip_negative, {fn, "clip_negative"});
    const auto rows = as_slice3(a);
    core::vec<Vec3> out = answering_signals([&] {
        core::vec<Vec3> adapted = core::uninit_vec<Vec3>(rows.size());  // written unless interrupted
        // The whole batch goes to the native function in one call instead of through `map_rows`,
        // so the two whites are handed over once and not once per row.
        col::bradford::adapt(rows, src, dst, clip, adapted);
        return adapted;
    });
    return rows_to_numpy(std::move(out));
}

nb::object calc_transform_matrix(nb::handle src_white, nb::handle dst_white) {
    constexpr const char* fn = "calc_transform_matrix";
    const Vec3 src = white_arg(src_white, {fn, "src_white"}, false);
    const Vec3 dst = white_arg(dst_white, {fn, "dst_white"}, false);
    const col::Mat3 M = col::bradford::transform_matrix(src, dst);
    // Iterating over the matrix yields its rows as Vec3, so the result has the shape (3, 3) with
    // M's row i as the array's row i.
    return rows_to_numpy(core::vec<Vec3>(M.begin(), M.end()));
}

// ---- colour differences ----

struct PairArgs {
    // Holds both arrays for the whole computation, because the spans that `differences` makes
    // point into them and own nothing.
    ArrayArg<double> lab1, lab2;
};

PairArgs pair_args(const char* fn, nb::handle lab1, nb::handle lab2) {
    // Braced initialisers are evaluated from left to right, so when both arguments are bad the
    // error names `lab1`.
    return {rows_arg(lab1, {fn, "lab1"}), rows_arg(lab2, {fn, "lab2"})};
}

// Reads both row arrays, checks the pairing and runs the batch.
template <class Batch>
nb::object differences(const PairArgs& p, Batch&& batch) {
    const auto r1 = as_slice3(p.lab1), r2 = as_slice3(p.lab2);
    // The row counts are compared before any work starts. A pairing that `check_broadcast` refuses
    // raises here, so `batch` only sees sizes that have been accepted.
    unwrap(col::metrics::check_broadcast(r1.size(), r2.size()));
    // `batch` runs within `answering_signals`, and its vector becomes a NumPy array only once it
    // has completed.
    return to_numpy(answering_signals([&] { return batch(r1, r2); }));
}

nb::object delta_e_1976(nb::handle lab1, nb::handle lab2) {
    return differences(pair_args("delta_E_CIE1976", lab1, lab2),
                       [](auto r1, auto r2) { return col::delta_e_76::delta_e_76(r1, r2); });
}

nb::object delta_e_1994(nb::handle lab1, nb::handle lab2, nb::handle textiles) {
    constexpr const char* fn = "delta_E_CIE1994";
    const auto p = pair_args(fn, lab1, lab2);
    // The flag is resolved into weights once, ahead of the batch. The lambda below can capture
    // them by reference because `differences` calls it before returning.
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
    // The three factors are read in signature order, and before `textiles` in the next statement,
    // so the first bad argument is the one reported.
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
    // The layout and column checks follow the reading of all five arguments, so a wrong type
    // anywhere is reported before a gapped or wrongly shaped array.
    const auto spd_values = contiguous(s);
    const auto cmf_rows = as_slice3(c);
    const auto illum_values = contiguous(i);
    // No lengths are compared in this function: the three spans go on with their own sizes, and an
    // error returned by the native call is raised through `unwrap`.
    const Vec3 rgb = unwrap(col::spectral_srgb::spectral_to_srgb(spd_values, cmf_rows, illum_values, step, adapt_to_d65));
    // A single colour is returned as a flat array of shape (3,), where `rows_to_numpy` would have
    // made it (1, 3).
    return to_numpy(core::vec<double>(rgb.begin(), rgb.end()));
}

// ---- CIE tables ----

nb::object column_to_numpy(const core::vec<double>& values) { return to_numpy(core::vec<double>(values)); }

nb::dict parse_cie_tables(nb::handle text) {
    const auto table = unwrap(col::tables::parse_cie_tables(arg_str(text, {"parse_cie_tables", "text"})));
    nb::dict out;
    // The name is passed with its length, so it need not end in a null character. Assignment into
    // a dict keeps one entry per key, so if two columns shared a name the later one would remain.
    // The values are copied, since `table` ends with this function.
    for (const auto& c : table.columns) out[nb::str(c.name.data(), c.name.size())] = column_to_numpy(c.values);
    return out;
}

nb::tuple cie_xyz_triplet(nb::handle text) {
    const auto table = unwrap(col::tables::parse_cie_tables(arg_str(text, {"cie_xyz_triplet", "text"})));
    const auto names = unwrap(col::tables::xyz_column_names(table));
    // The names were looked up in this same table, which is what the unchecked dereferences rely
    // on. The tuple order is wavelength, x, y, z, and callers unpack it by position.
    return nb::make_tuple(column_to_numpy(*table.column(names.lambda)), column_to_numpy(*table.column(names.x)),
                          column_to_numpy(*table.column(names.y)), column_to_numpy(*table.column(names.z)));
}

// ---- photometry ----

struct PyPhotometry {
    // Held by value, so the engine lives exactly as long as the Python object. It is built through
    // `create`, which can fail, and that is why `__init__` is written by hand below.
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
    // nanobind passes `self` as raw storage, so the object is built in place and not assigned. If
    // `create` reports an error, `unwrap` throws and no PyPhotometry comes into being. The spans
    // end with this function while the engine lives on in `self`.
    new (self) PyPhotometry{unwrap(col::photometry::Engine::create(p, s, kp, ks))};
}

double calculate_flux(const PyPhotometry& self, nb::handle spd, nb::handle vision, nb::handle m,
                      nb::handle interval) {
    constexpr const char* fn = "calculate_flux";
    const auto s = vector_arg(spd, {fn, "spd"});
    const std::string v = arg_str(vision, {fn, "vision"});
    const double mm = arg_f64(m, {fn, "m"}), step = arg_f64(interval, {fn, "interval"});
    // The vision name and `m` are turned into a pair of weights first. An unacceptable combination
    // therefore raises before the spectrum's layout is looked at, which happens in the call below.
    const auto [a, b] = unwrap(self.engine.weights(v, mm));
    return unwrap(self.engine.flux(contiguous(s), a, b, step));
}

double calculate_sp_ratio(const PyPhotometry& self, nb::handle spd, nb::handle interval) {
    constexpr const char* fn = "calculate_sp_ratio";
    const auto s = vector_arg(spd, {fn, "spd"});
    const double step = arg_f64(interval, {fn, "interval"});
    return unwrap(self.engine.sp_ratio(contiguous(s), step));
}

// Makes a fresh array from the native constant, so Python code that writes into the module's array
// changes its own copy and not the white the conversions use.
nb::object white_constant(const Vec3& w) { return to_numpy(core::vec<double>(w.begin(), w.end())); }

}  // namespace

// The docstring and signature helpers run once, here, while the module is being set up. Each entry
// gives the Python name, the argument name used in error messages, and the native function behind
// it.
void register_color(nb::module_& m) {
    add_name(m, "REF_WHITE_D65", white_constant(col::D65_WHITE));
    add_name(m, "REF_WHITE_D50", white_constant(col::D50_WHITE));

    def_clip(m, "sRGB_to_XYZ", "rgb", doc::SRGB_TO_XYZ, col::composites::srgb_to_xyz);
    def_clip(m, "XYZ_to_sRGB", "xyz", doc::XYZ_TO_SRGB, col::composites::xyz_to_srgb);
    // The cast makes F exactly BatchWithWhite, the type `def_white` tests for, so this conversion
    // takes the whole-batch path. `Lab_to_XYZ` below is given a row function and goes through
    // `map_rows`.
    def_white(m, "XYZ_to_Lab", "xyz", doc::XYZ_TO_LAB, static_cast<BatchWithWhite>(col::xyz_to_lab));
    def_white(m, "Lab_to_XYZ", "lab", doc::LAB_TO_XYZ, col::lab_to_xyz);
    def_plain(m, "sRGB_to_Lab", "srgb", doc::SRGB_TO_LAB, col::composites::srgb_to_lab);
    def_plain(m, "Lab_to_sRGB", "lab", doc::LAB_TO_SRGB, col::composites::lab_to_srgb);
    def_plain(m, "sRGB_to_LCHab", "srgb", doc::SRGB_TO_LCHAB, col::composites::srgb_to_lch);
    def_plain(m, "LCHab_to_sRGB", "lch", doc::LCHAB_TO_SRGB, col::composites::lch_to_srgb);
    def_plain(m, "sRGB_to_Luv", "srgb", doc::SRGB_TO_LUV, col::composites::srgb_to_luv);
    def_plain(m, "Luv_to_sRGB", "luv", doc::LUV_TO_SRGB, col::composites::luv_to_srgb);
    def_plain(m, "sRGB_to_xyY", "srgb", doc::SRGB_TO_XYY, col::composites::srgb_to_xyy);
    def_plain(m, "xyY_to_sRGB", "xyy", doc::XYY_TO_SRGB, col::composites::xyy_to_srgb);
    def_plain(m, "clip_absolute", "rgb", doc::CLIP_ABSOLUTE, static_cast<Plain>(col::clamp01));
    def(
        m, "set_strict_ieee",
        [](nb::handle enabled) {
            arg_bool(enabled, {"set_strict_ieee", "enabled"});
        },
        "enabled"_a.none() = true, nb::sig("def set_strict_ieee(enabled: bool = True) -> None"), doc::SET_STRICT_IEEE);
    def_plain(m, "XYZ_to_xyY", "xyz", doc::XYZ_TO_XYY, col::xyz_to_xyy);
    def_plain(m, "xyY_to_XYZ", "xyy", doc::XYY_TO_XYZ, col::xyy_to_xyz);
    def_plain(m, "Lab_to_LCHab", "lab", doc::LAB_TO_LCHAB, col::lab_to_lch);
    def_plain(m, "LCHab_to_Lab", "lch", doc::LCHAB_TO_LAB, col::lch_to_lab);
    // This cast and the next select the form that converts one row with a white, so Luv runs row
    // by row on the calling thread.
    def_white(m, "XYZ_to_Luv", "xyz", doc::XYZ_TO_LUV, static_cast<WithWhite>(col::xyz_to_luv));
    def_white(m, "Luv_to_XYZ", "luv", doc::LUV_TO_XYZ, static_cast<WithWhite>(col::luv_to_xyz));
    def_plain(m, "XYZ_to_Oklab", "xyz", doc::XYZ_TO_OKLAB, col::oklab_xyz::xyz_to_oklab);
    def_plain(m, "Oklab_to_XYZ", "lab", doc::OKLAB_TO_XYZ, col::oklab_xyz::oklab_to_xyz);
    def_plain(m, "sRGB_to_Oklab", "rgb", doc::SRGB_TO_OKLAB, col::oklab_xyz::srgb_to_oklab);
    def_plain(m, "Oklab_to_sRGB", "lab", doc::OKLAB_TO_SRGB, col::oklab_xyz::oklab_to_srgb);
    // Takes a white and no rows, so it fits none of the helpers above. None is refused here, and
    // the pair reaches Python as a tuple of two floats through nanobind's pair caster.
    def(
        m, "white_point_uv1960",
        [](nb::handle illuminant) {
            const Vec2 uv = col::uv_1960(white_arg(illuminant, {"white_point_uv1960", "illuminant"}, false));
            return std::pair<double, double>(uv[0], uv[1]);
        },
        "illuminant"_a.none(), nb::sig("def white_point_uv1960(illuminant: " PY_WHITE ") -> tuple[float, float]"),
        doc::WHITE_POINT_UV1960);
    def_white(m, "XYZ_to_UVW", "xyz", doc::XYZ_TO_UVW, col::xyz_to_uvw);
    def_white(m, "UVW_to_XYZ", "uvw", doc::UVW_TO_XYZ, col::uvw_to_xyz);
    def_plain(m, "XYZ_to_UCS", "xyz", doc::XYZ_TO_UCS, col::xyz_to_ucs);
    def_plain(m, "UCS_to_XYZ", "ucs", doc::UCS_TO_XYZ, col::ucs_to_xyz);
    // Registered by hand because it reads three columns and returns two, whereas `def_plain` keeps
    // three and `def_pairs` keeps two.
    def(
        m, "XYZ_to_UCS_uv",
        [](nb::handle xyz) {
            const auto a = rows_arg(xyz, {"XYZ_to_UCS_uv", "xyz"});
            return map_rows<Vec2>(as_slice3(a), col::uv_1960);
        },
        "xyz"_a.none(), nb::sig("def XYZ_to_UCS_uv(xyz: " ORVENNA_F64 ") -> " ORVENNA_F64),
        doc::rows_doc(doc::XYZ_TO_UCS_UV, "xyz", doc::Takes::rows, 3, 2).c_str());
    def_pairs(m, "Luv_uv_to_xy", "uvp", doc::LUV_UV_TO_XY, col::uv1976_to_xy);
    def_pairs(m, "UCS_uv_to_xy", "uv", doc::UCS_UV_TO_XY, col::uv1960_to_xy);

    def(m, "chromatic_adaptation_VonKries", &adapt, "xyz"_a.none(), "src_white"_a.none(), "dst_white"_a.none(),
        "clip_negative"_a.none() = true,
        nb::sig("def chromatic_adaptation_VonKries(xyz: " ORVENNA_F64 ", src_white: " PY_WHITE ", dst_white: " PY_WHITE
                ", clip_negative: bool = True) -> " ORVENNA_F64),
        doc::CHROMATIC_ADAPTATION);
    def(m, "calc_transform_matrix", &calc_transform_matrix, "src_white"_a.none(), "dst_white"_a.none(),
        nb::sig("def calc_transform_matrix(src_white: " PY_WHITE ", dst_white: " PY_WHITE ") -> " ORVENNA_F64),
        doc::CALC_TRANSFORM_MATRIX);

    // The defaults appear twice, as argument values that take effect and as text in `nb::sig` that
    // is merely displayed. Nothing ties the two together, so a change to one has to be made in the
    // other; the same goes for the functions below.
    def(m, "delta_E_CIE2000", &delta_e_2000, "lab1"_a.none(), "lab2"_a.none(), "k_L"_a.none() = 1.0,
        "k_C"_a.none() = 1.0, "k_H"_a.none() = 1.0, "textiles"_a.none() = false,
        nb::sig("def delta_E_CIE2000(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ", k_L: float = 1.0, k_C: float = 1.0, "
                "k_H: float = 1.0, textiles: bool = False) -> " ORVENNA_F64),
        doc::delta_e_doc(doc::DELTA_E_CIE2000).c_str());
    def(m, "delta_E_CIE1976", &delta_e_1976, "lab1"_a.none(), "lab2"_a.none(),
        nb::sig("def delta_E_CIE1976(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ") -> " ORVENNA_F64),
        doc::delta_e_doc(doc::DELTA_E_CIE1976).c_str());
    def(m, "delta_E_CIE1994", &delta_e_1994, "lab1"_a.none(), "lab2"_a.none(), "textiles"_a.none() = false,
        nb::sig("def delta_E_CIE1994(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ", textiles: bool = False) -> " ORVENNA_F64),
        doc::delta_e_doc(doc::DELTA_E_CIE1994).c_str());
    def(m, "delta_E_CMC", &delta_e_cmc, "lab1"_a.none(), "lab2"_a.none(), "pl"_a.none() = 2.0, "pc"_a.none() = 1.0,
        nb::sig("def delta_E_CMC(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ", pl: float = 2.0, pc: float = 1.0) -> " ORVENNA_F64),
        doc::delta_e_doc(doc::DELTA_E_CMC).c_str());
    def(m, "delta_E_DIN99", &delta_e_din99, "lab1"_a.none(), "lab2"_a.none(), "textiles"_a.none() = false,
        nb::sig("def delta_E_DIN99(lab1: " ORVENNA_F64 ", lab2: " ORVENNA_F64 ", textiles: bool = False) -> " ORVENNA_F64),
        doc::delta_e_doc(doc::DELTA_E_DIN99).c_str());

    def(m, "spectral_to_sRGB", &spectral_to_srgb, "spd"_a.none(), "cmfs"_a.none(), "illum"_a.none(),
        "interval"_a.none(), "apply_adaptation"_a.none() = true,
        nb::sig("def spectral_to_sRGB(spd: " ORVENNA_F64 ", cmfs: " ORVENNA_F64 ", illum: " ORVENNA_F64 ", interval: float, "
                "apply_adaptation: bool = True) -> " ORVENNA_F64),
        doc::SPECTRAL_TO_SRGB);
    def(m, "parse_cie_tables", &parse_cie_tables, "text"_a.none(),
        nb::sig("def parse_cie_tables(text: str) -> dict[str, " ORVENNA_F64 "]"), doc::PARSE_CIE_TABLES);
    def(m, "cie_xyz_triplet", &cie_xyz_triplet, "text"_a.none(),
        nb::sig("def cie_xyz_triplet(text: str) -> tuple[" ORVENNA_F64 ", " ORVENNA_F64 ", " ORVENNA_F64 ", " ORVENNA_F64 "]"),
        doc::CIE_XYZ_TRIPLET);

    // `nb::class_` is nanobind's own and does not pass through the module's `def` or `add_name`
    // helpers, so the class name is added in a separate call.
    append_all(m, msg::PHOTOMETRY_CLASS);
    nb::class_<PyPhotometry> cls(m, msg::PHOTOMETRY_CLASS, doc::PHOTOMETRY_ENGINE);
    // The defaults come from the native constants, but the signature spells them out as 683.002
    // and 1700.05. If a constant changes, the text must be edited too, or the stubs will show the
    // old number.
    cls.def("__init__", &photometry_init, "v_photopic"_a.none(), "v_scotopic"_a.none(),
            "km_p"_a.none() = col::photometry::KM_PHOTOPIC, "km_s"_a.none() = col::photometry::KM_SCOTOPIC,
            nb::sig("def __init__($self, v_photopic: " ORVENNA_F64 ", v_scotopic: " ORVENNA_F64 ", km_p: float = 683.002, "
                    "km_s: float = 1700.05) -> None"),
            doc::PHOTOMETRY_INIT);
    cls.def("calculate_flux", &calculate_flux, "spd"_a.none(), "vision"_a.none() = "photopic",
            "m"_a.none() = 1.0, "interval"_a.none() = 1.0,
            nb::sig("def calculate_flux($self, spd: " ORVENNA_F64 ", vision: str = \"photopic\", m: float = 1.0, "
                    "interval: float = 1.0) -> float"),
            doc::CALCULATE_FLUX);
    // `interval` has no default here, unlike in `calculate_flux`, where it is 1.0, so a caller has
    // to state the step of the spectrum.
    cls.def("calculate_sp_ratio", &calculate_sp_ratio, "spd"_a.none(), "interval"_a.none(),
            nb::sig("def calculate_sp_ratio($self, spd: " ORVENNA_F64 ", interval: float) -> float"),
            doc::CALCULATE_SP_RATIO);
}

}  // namespace orvenna::bindings::color
