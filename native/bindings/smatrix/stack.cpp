// Stack functions and guided-mode tools of `_smatrix`: the star products, the
// roughness profile function and one coherent block; the landscape scan, its
// minima, the Nelder-Mead refinement and the field profile, as module
// functions on bare arrays and as `Solver` methods.
#include <complex>
#include <optional>
#include <string>

#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/smatrix/docs.hpp"
#include "bindings/smatrix/messages.hpp"
#include "bindings/smatrix/smatrix.hpp"
#include "core/format.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/block/stack_functions.hpp"
#include "smatrix/guided/modes.hpp"
#include "smatrix/optics/kernels.hpp"

namespace orvenna::bindings::smatrix {

using namespace nb::literals;
namespace sf = orvenna::smatrix::block;
namespace gm = orvenna::smatrix::guided;
namespace optics = orvenna::smatrix::optics;
namespace engine_msg = orvenna::smatrix::msg;

namespace {

// ---- argument conversion ----

// The stack of a module function: four one-dimensional C-contiguous arrays.
struct StackArgs {
    // Filled by position from the braced return of arg_stack, so the member order has to match the
    // order of the converters there. Its length is the layer count that scan_landscape hands to
    // solves_long.
    ArrayArg<cplx> n;
    // Has the same element type as rough_vals: swapping the two in the braced return would still
    // compile and feed thicknesses in as roughness values.
    ArrayArg<double> d;
    ArrayArg<std::int32_t> rough_types;
    ArrayArg<double> rough_vals;
};

// Converts the four arrays for the module functions that take a whole stack. The function name
// travels with each argument name, so a refusal points at the Python call and the parameter. Each
// array must have one dimension; whether the four lengths agree is not checked at this point.
StackArgs arg_stack(const char* fn, nb::handle n_stack, nb::handle thicknesses, nb::handle rough_types,
                    nb::handle rough_vals) {
    // A braced list is evaluated left to right, so with several bad arrays the error names the
    // first one in signature order.
    return {arg_array<cplx>(n_stack, {fn, "n_stack"}, 1), arg_array<double>(thicknesses, {fn, "thicknesses"}, 1),
            arg_array<std::int32_t>(rough_types, {fn, "rough_types"}, 1),
            arg_array<double>(rough_vals, {fn, "rough_vals"}, 1)};
}

// ---- results ----

// A profile at the sample limit makes two lists of millions of floats with
// the lock held, which answer Ctrl-C as they are built.
nb::tuple profile_tuple(const gm::FieldProfile& p) {
    // The module function and the Solver method both return through this line, so their tuples
    // keep one layout: z, field, then the three film members. A change here has to be matched in
    // ORVENNA_PROFILE, the signature text they share.
    return lists_answering_signals(p.z, p.field, p.film_top, p.film_bottom, p.film_index);
}

// ---- stack functions ----

nb::object w_function(nb::handle q, nb::handle rough_type) {
    constexpr const char* fn = msg::W_FUNCTION;
    const cplx qv = arg_complex(q, {fn, "q"});
    const std::int32_t code = arg_i32(rough_type, {fn, "rough_type"});
    // The engine takes the code first and the complex argument second, the reverse of the Python
    // signature.
    return py_complex(optics::roughness_w(code, qv));
}

// Packs eight floats into two four-element parts and multiplies them. The result comes back in the
// same rf, tb, tf, rb order as the inputs, so it can be passed on as the first part of another
// product when a stack is built up piece by piece.
nb::tuple redheffer_product_real(nb::handle ra_rf, nb::handle ra_tb, nb::handle ra_tf, nb::handle ra_rb,
                                 nb::handle rb_rf, nb::handle rb_tb, nb::handle rb_tf, nb::handle rb_rb) {
    constexpr const char* fn = msg::REDHEFFER_PRODUCT_REAL;
    // The initialisers are positional and all of one type: two swapped entries would compile and
    // give a wrong product. Part a is converted before part b, which decides which bad argument is
    // reported.
    const sf::RealMatrix a{arg_f64(ra_rf, {fn, "ra_rf"}), arg_f64(ra_tb, {fn, "ra_tb"}), arg_f64(ra_tf, {fn, "ra_tf"}),
                           arg_f64(ra_rb, {fn, "ra_rb"})};
    const sf::RealMatrix b{arg_f64(rb_rf, {fn, "rb_rf"}), arg_f64(rb_tb, {fn, "rb_tb"}), arg_f64(rb_tf, {fn, "rb_tf"}),
                           arg_f64(rb_rb, {fn, "rb_rb"})};
    const sf::RealMatrix r = sf::redheffer_product_real(a, b);
    return nb::make_tuple(r.rf, r.tb, r.tf, r.rb);
}

// Shared by both complex products, which keeps their tuple order equal to that of the real
// product: rf, tb, tf, rb.
nb::tuple complex_tuple(const sf::ComplexMatrix& m) {
    return nb::make_tuple(py_complex(m.rf), py_complex(m.tb), py_complex(m.tf), py_complex(m.rb));
}

// Eight complex arguments in declaration order: part a, then part b.
std::pair<sf::ComplexMatrix, sf::ComplexMatrix> complex_parts(const char* fn, const char* const (&names)[8],
                                                               const nb::handle (&args)[8]) {
    cplx v[8];
    // names[i] serves only the error text of args[i], so a misordered name would blame the wrong
    // argument without changing the result.
    for (int i = 0; i < 8; ++i) v[i] = arg_complex(args[i], {fn, names[i]});
    // Indices 0 to 3 fill part a and 4 to 7 fill part b. In redheffer_product_cross, for example,
    // b_cf is argument 4 and becomes the first member of b.
    return {{v[0], v[1], v[2], v[3]}, {v[4], v[5], v[6], v[7]}};
}

nb::tuple redheffer_product_cross(nb::handle a_cf, nb::handle a_db, nb::handle a_df, nb::handle a_cb,
                                  nb::handle b_cf, nb::handle b_db, nb::handle b_df, nb::handle b_cb) {
    // Must list the names in the order of the handles passed below. An extra name would not
    // compile, but a missing one would leave a null pointer in the last place.
    static const char* const names[8] = {"a_cf", "a_db", "a_df", "a_cb", "b_cf", "b_db", "b_df", "b_cb"};
    const auto [a, b] =
        complex_parts(msg::REDHEFFER_PRODUCT_CROSS, names, {a_cf, a_db, a_df, a_cb, b_cf, b_db, b_df, b_cb});
    return complex_tuple(sf::redheffer_product_cross(a, b));
}

nb::tuple redheffer_product_complex_field(nb::handle r_a_front, nb::handle t_a_back, nb::handle t_a_fwd,
                                          nb::handle r_a_back, nb::handle r_b_front, nb::handle t_b_back,
                                          nb::handle t_b_fwd, nb::handle r_b_back) {
    static const char* const names[8] = {"r_a_front", "t_a_back", "t_a_fwd", "r_a_back",
                                         "r_b_front", "t_b_back", "t_b_fwd", "r_b_back"};
    const auto [a, b] = complex_parts(msg::REDHEFFER_PRODUCT_COMPLEX_FIELD, names,
                                      {r_a_front, t_a_back, t_a_fwd, r_a_back, r_b_front, t_b_back, t_b_fwd,
                                       r_b_back});
    return complex_tuple(sf::redheffer_product_complex_field(a, b));
}

// Solves one block of the given stack, delimited by two indices, and returns complex amplitudes
// together with real quantities. It calls the engine directly, without the signal wrappers that
// the scans and refinements go through.
nb::tuple solve_coherent_block_fields(nb::handle start_idx, nb::handle end_idx, nb::handle n_stack,
                                      nb::handle d_stack, nb::handle rough_vals, nb::handle rough_types,
                                      nb::handle lam, nb::handle nsin_fi, nb::handle pol) {
    constexpr const char* fn = msg::SOLVE_COHERENT_BLOCK_FIELDS;
    const std::int32_t start = arg_i32(start_idx, {fn, "start_idx"});
    const std::int32_t end = arg_i32(end_idx, {fn, "end_idx"});
    auto n = arg_array<cplx>(n_stack, {fn, "n_stack"}, 1);
    auto d = arg_array<double>(d_stack, {fn, "d_stack"}, 1);
    auto rv = arg_array<double>(rough_vals, {fn, "rough_vals"}, 1);
    auto rt = arg_array<std::int32_t>(rough_types, {fn, "rough_types"}, 1);
    const double lam_v = arg_f64(lam, {fn, "lam"});
    const cplx s = arg_complex(nsin_fi, {fn, "nsin_fi"});
    const std::int32_t p = arg_i32(pol, {fn, "pol"});
    // The engine wants the roughness types before the values, so rt and rv trade places relative
    // to the Python call. The checked solver returns a result that unwrap has to open before its
    // members can be read.
    const auto res = unwrap(sf::solve_block_checked(start, end, n.data, d.data, rt.data, rv.data, lam_v, s, pol_of(p)));
    // Eight items: the complex r, tb, tf, rb first, then the real R, Tb, Tf, Rb in the same order,
    // as the signature text in register_stack_functions promises.
    return nb::make_tuple(py_complex(res.r), py_complex(res.tb), py_complex(res.tf), py_complex(res.rb), res.R,
                          res.Tb, res.Tf, res.Rb);
}

// ---- guided-mode functions ----

nb::tuple scan_landscape(nb::handle n_stack, nb::handle thicknesses, nb::handle rough_types, nb::handle rough_vals,
                         nb::handle lam, nb::handle pol, nb::handle real_min, nb::handle real_max,
                         nb::handle imag_min, nb::handle imag_max, nb::handle points_real, nb::handle points_imag) {
    constexpr const char* fn = msg::SCAN_LANDSCAPE;
    StackArgs st = arg_stack(fn, n_stack, thicknesses, rough_types, rough_vals);
    const double lam_v = arg_f64(lam, {fn, "lam"});
    const std::int32_t p = arg_i32(pol, {fn, "pol"});
    const double x0 = arg_f64(real_min, {fn, "real_min"});
    const double x1 = arg_f64(real_max, {fn, "real_max"});
    const double y0 = arg_f64(imag_min, {fn, "imag_min"});
    const double y1 = arg_f64(imag_max, {fn, "imag_max"});
    const std::uint64_t nx = arg_u64(points_real, {fn, "points_real"});
    const std::uint64_t ny = arg_u64(points_imag, {fn, "points_imag"});

    // The scan may run with the interpreter lock released, when other Python threads could write
    // to the caller's arrays. The four copies give it memory of its own; the lambda refers to
    // them, so they must outlive the call.
    const core::vec<cplx> n(st.n.data.begin(), st.n.data.end());
    const core::vec<double> d(st.d.data.begin(), st.d.data.end());
    const core::vec<std::int32_t> rt(st.rough_types.data.begin(), st.rough_types.data.end());
    const core::vec<double> rv(st.rough_vals.data.begin(), st.rough_vals.data.end());
    // Native copies only; a fine grid takes a while, so the scan answers Ctrl-C.
    const double points = static_cast<double>(nx) * static_cast<double>(ny);
    // solves_long weighs the grid size and the layer count to decide whether the lock is released
    // and the scan watched. The product is formed in double because 64-bit integers could wrap:
    // 2^32 by 2^32 points would come out as 0, while the double holds about 1.8e19.
    gm::Landscape ls = unwrap(released_watched_if(solves_long(points, n.size()), [&] {
        // Takes kMaxScanPoints, as the values leave in one array; solver_landscape, which lists
        // them as Python floats, passes kMaxListedScanPoints instead.
        return gm::scan_box(n, d, rt, rv, lam_v, x0, x1, y0, y1, nx, ny, pol_of(p), gm::kMaxScanPoints);
    }));
    nb::list xs = to_list(ls.real_vals), ys = to_list(ls.imag_vals);
    // Rows follow the imaginary axis and columns the real one: 3 real by 2 imaginary points give
    // shape (2, 3), the layout find_local_minima reads back. The values are moved out of ls, so
    // nothing may use ls.values afterwards.
    return nb::make_tuple(xs, ys,
                          to_numpy(std::move(ls.values), {static_cast<std::size_t>(ny), static_cast<std::size_t>(nx)}));
}

nb::list find_local_minima(nb::handle landscape, nb::handle real_vals, nb::handle imag_vals,
                           nb::handle median_factor) {
    constexpr const char* fn = msg::FIND_LOCAL_MINIMA;
    // Any memory layout will do for this one array, for example a slice or a transpose of a scan,
    // because owned_copy below takes it over before the search.
    auto grid = arg_array<double>(landscape, {fn, "landscape"}, 2, Contiguity::any);
    const core::vec<double> xs = arg_float_sequence(real_vals, {fn, "real_vals"});
    const core::vec<double> ys = arg_float_sequence(imag_vals, {fn, "imag_vals"});
    const double factor = arg_f64(median_factor, {fn, "median_factor"});

    // The first dimension counts imaginary values and the second real ones; the search call then
    // takes them the other way round, nx before ny. On a square grid a mix-up would go unnoticed
    // and swap the axes.
    const std::size_t ny = grid.shape[0], nx = grid.shape[1];
    const Owned<double> values = owned_copy(grid);

    const core::vec<cplx> minima = unwrap(gm::find_minima(values, nx, ny, xs, ys, factor));
    nb::list out;
    // Pairs of floats rather than complex numbers, so that an entry can go straight into
    // nelder_mead as x0. Without any minimum the list stays empty.
    for (const cplx z : minima) out.append(nb::make_tuple(z.real(), z.imag()));
    return out;
}

// Refines one starting point on a bare stack. Unlike scan_landscape it makes no native copies
// here: the engine call gets the data of the converted arrays directly, inside answering_signals.
nb::tuple nelder_mead(nb::handle n_stack, nb::handle thicknesses, nb::handle rough_types, nb::handle rough_vals,
                      nb::handle lam, nb::handle pol, nb::handle x0, nb::handle step, nb::handle tol,
                      nb::handle max_iter) {
    constexpr const char* fn = msg::NELDER_MEAD;
    StackArgs st = arg_stack(fn, n_stack, thicknesses, rough_types, rough_vals);
    const double lam_v = arg_f64(lam, {fn, "lam"});
    const std::int32_t p = arg_i32(pol, {fn, "pol"});
    const auto [x, y] = arg_float_pair(x0, {fn, "x0"});
    const double step_v = arg_f64(step, {fn, "step"});
    const double tol_v = arg_f64(tol, {fn, "tol"});
    const std::uint64_t iters = arg_u64(max_iter, {fn, "max_iter"});
    const gm::Refined r = unwrap(answering_signals([&] {
        return gm::nelder_refine(st.n.data, st.d.data, st.rough_types.data, st.rough_vals.data, lam_v, x, y, step_v,
                                 tol_v, iters, pol_of(p));
    }));
    return nb::make_tuple(r.x, r.y, r.value);
}

nb::tuple field_profile_fn(nb::handle n_stack, nb::handle thicknesses, nb::handle rough_types,
                           nb::handle rough_vals, nb::handle lam, nb::handle n_eff, nb::handle pol,
                           nb::handle points_per_layer) {
    constexpr const char* fn = msg::FIELD_PROFILE;
    StackArgs st = arg_stack(fn, n_stack, thicknesses, rough_types, rough_vals);
    const double lam_v = arg_f64(lam, {fn, "lam"});
    const cplx s = arg_complex(n_eff, {fn, "n_eff"});
    const std::int32_t p = arg_i32(pol, {fn, "pol"});
    const std::uint64_t per = arg_u64(points_per_layer, {fn, "points_per_layer"});
    // At the sample limit the profile takes tenths of a second: it answers Ctrl-C.
    return profile_tuple(unwrap(answering_signals([&] {
        return gm::field_prof(st.n.data, st.d.data, st.rough_types.data, st.rough_vals.data, lam_v, s, pol_of(p),
                              per);
    })));
}

// ---- Solver methods ----

nb::tuple solver_landscape(const PySolver& self, nb::handle real_range, nb::handle imag_range,
                           nb::handle points_real, nb::handle points_imag, nb::handle pol, nb::handle wavelength,
                           nb::handle wav_index) {
    constexpr const char* fn = msg::LANDSCAPE;
    const auto xr = arg_float_pair(real_range, {fn, "real_range"});
    const auto yr = arg_float_pair(imag_range, {fn, "imag_range"});
    const std::uint64_t nx = arg_u64(points_real, {fn, "points_real"});
    const std::uint64_t ny = arg_u64(points_imag, {fn, "points_imag"});
    const std::int32_t p = arg_i32(pol, {fn, "pol"});
    // None becomes an empty optional. The wavelength and the index are both forwarded as given, so
    // how the two combine is decided behind gm::landscape and not here.
    const auto wl = arg_optional_f64(wavelength, {fn, "wavelength"});
    const auto wi = arg_optional_u64(wav_index, {fn, "wav_index"});
    // A fine grid takes a while: the scan answers Ctrl-C, and so do its
    // lists of up to millions of values.
    const gm::Landscape ls = unwrap(answering_signals([&] {
        // Each grid value turns into a Python float in the returned list, hence another cap than
        // where the values stay native or become an array.
        return gm::landscape(self.core, xr.first, xr.second, yr.first, yr.second, nx, ny, pol_of(p), wl, wi,
                             gm::kMaxListedScanPoints);
    }));
    // The values form one flat list of points_real times points_imag floats, not the
    // two-dimensional array that scan_landscape gives: 200 by 100 points make 20000 entries.
    return lists_answering_signals(ls.real_vals, ls.imag_vals, ls.values);
}

nb::tuple solver_refine_mode(const PySolver& self, nb::handle guess, nb::handle pol, nb::handle wavelength,
                             nb::handle wav_index, nb::handle step, nb::handle tol, nb::handle max_iter) {
    constexpr const char* fn = msg::REFINE_MODE;
    const cplx g = arg_complex(guess, {fn, "guess"});
    const std::int32_t p = arg_i32(pol, {fn, "pol"});
    const auto wl = arg_optional_f64(wavelength, {fn, "wavelength"});
    const auto wi = arg_optional_u64(wav_index, {fn, "wav_index"});
    const double step_v = arg_f64(step, {fn, "step"});
    const double tol_v = arg_f64(tol, {fn, "tol"});
    const std::uint64_t iters = arg_u64(max_iter, {fn, "max_iter"});
    const gm::Refined r = unwrap(answering_signals(
        [&] { return gm::refine_mode(self.core, pol_of(p), wl, wi, g.real(), g.imag(), step_v, tol_v, iters); }));
    return nb::make_tuple(py_complex({r.x, r.y}), r.value);
}

// The refinement settings find_eigenmodes uses for every minimum: the defaults of refine_mode.
constexpr double REFINE_STEP = 1e-3;
constexpr double REFINE_TOL = 1e-9;
// A cap per minimum, not for the whole mode search: 5 minima may use up to 1000 iterations.
constexpr std::uint64_t REFINE_MAX_ITER = 200;

// Runs the whole mode search in three steps: scan the landscape, pick its minima, refine each one
// unless refine is False. The intermediate grid never becomes Python objects, and an exception
// during refinement discards the modes already collected.
nb::list solver_find_eigenmodes(const PySolver& self, nb::handle real_range, nb::handle imag_range,
                                nb::handle points, nb::handle median_factor, nb::handle refine, nb::handle pol,
                                nb::handle wavelength, nb::handle wav_index) {
    constexpr const char* fn = msg::FIND_EIGENMODES;
    const auto xr = arg_float_pair(real_range, {fn, "real_range"});
    const auto yr = arg_float_pair(imag_range, {fn, "imag_range"});
    // PyTuple_Check also takes subclasses such as named tuples; a list of two ints is refused.
    if (!PyTuple_Check(points.ptr())) raise_type({fn, "points"}, msg::EXPECT_POINTS_TUPLE);
    // The length has to be settled before the items are fetched, since PyTuple_GetItem returns
    // null for an index out of range.
    if (const Py_ssize_t size = PyTuple_Size(points.ptr()); size != 2)
        raise_value(core::fmt::format(engine_msg::POINTS_TUPLE_SIZE, fn, size));
    // The item is a borrowed reference, kept alive by the tuple. The first entry is the real-axis
    // count and the second the imaginary one; both are reported under the name points.
    const std::uint64_t nx = arg_u64(PyTuple_GetItem(points.ptr(), 0), {fn, "points"});
    const std::uint64_t ny = arg_u64(PyTuple_GetItem(points.ptr(), 1), {fn, "points"});
    const double factor = arg_f64(median_factor, {fn, "median_factor"});
    const bool do_refine = arg_bool(refine, {fn, "refine"});
    const std::int32_t p = arg_i32(pol, {fn, "pol"});
    const auto wl = arg_optional_f64(wavelength, {fn, "wavelength"});
    const auto wi = arg_optional_u64(wav_index, {fn, "wav_index"});

    // A fine grid takes a while: the scan answers Ctrl-C.
    const gm::Landscape ls = unwrap(answering_signals([&] {
        return gm::landscape(self.core, xr.first, xr.second, yr.first, yr.second, nx, ny, pol_of(p), wl, wi,
                             gm::kMaxScanPoints);
    }));
    // The counts must be the ones used for the scan, because ls.values is a flat buffer whose rows
    // can be found only through them.
    const core::vec<cplx> minima = unwrap(gm::find_minima(ls.values, static_cast<std::size_t>(nx),
                                                          static_cast<std::size_t>(ny), ls.real_vals, ls.imag_vals,
                                                          factor));
    nb::list out;
    for (const cplx z : minima) {
        // Without refinement the grid points themselves are returned, so their accuracy is limited
        // by the spacing: 200 points over a range of 0.2 lie about 0.001 apart.
        if (!do_refine) {
            out.append(py_complex(z));
            continue;
        }
        // Polarisation, wavelength and index are those of the scan, so the search continues on the
        // same landscape. Neighbouring minima may end at one mode; entries are not merged, and the
        // list keeps one per minimum.
        const gm::Refined r = unwrap(answering_signals([&] {
            return gm::refine_mode(self.core, pol_of(p), wl, wi, z.real(), z.imag(), REFINE_STEP, REFINE_TOL,
                                   REFINE_MAX_ITER);
        }));
        out.append(py_complex({r.x, r.y}));
    }
    return out;
}

// The wavelength may be left out here, since the engine gets the optional wavelength and index
// along with the solver's core, whereas field_profile_fn requires lam.
nb::tuple solver_field_profile(const PySolver& self, nb::handle n_eff, nb::handle pol, nb::handle wavelength,
                               nb::handle wav_index, nb::handle points_per_layer) {
    constexpr const char* fn = msg::FIELD_PROFILE;
    const cplx s = arg_complex(n_eff, {fn, "n_eff"});
    const std::int32_t p = arg_i32(pol, {fn, "pol"});
    const auto wl = arg_optional_f64(wavelength, {fn, "wavelength"});
    const auto wi = arg_optional_u64(wav_index, {fn, "wav_index"});
    const std::uint64_t per = arg_u64(points_per_layer, {fn, "points_per_layer"});
    return profile_tuple(
        unwrap(answering_signals([&] { return gm::field_profile(self.core, s, pol_of(p), wl, wi, per); })));
}

}  // namespace

// Every argument admits None at dispatch, so that None reaches the converters
// and is refused with a TypeError that names the argument.
void register_stack_functions(nb::module_& m) {
    // The bound functions take bare handles, which would show up as plain objects in generated
    // signatures, so nb::sig states the Python types by hand. The _a names must follow the C++
    // parameter order, because they are matched by position.
    def(m, "w_function", &w_function, "q"_a.none(), "rough_type"_a.none(),
        nb::sig("def w_function(q: complex, rough_type: int) -> complex"),
        doc::W_FUNCTION);
    def(m, "redheffer_product_complex_field", &redheffer_product_complex_field, "r_a_front"_a.none(),
        "t_a_back"_a.none(), "t_a_fwd"_a.none(), "r_a_back"_a.none(), "r_b_front"_a.none(), "t_b_back"_a.none(),
        "t_b_fwd"_a.none(), "r_b_back"_a.none(),
        nb::sig("def redheffer_product_complex_field(r_a_front: complex, t_a_back: complex, t_a_fwd: complex, "
                "r_a_back: complex, r_b_front: complex, t_b_back: complex, t_b_fwd: complex, "
                "r_b_back: complex) -> tuple[complex, complex, complex, complex]"),
        doc::REDHEFFER_PRODUCT_COMPLEX_FIELD);
    def(m, "redheffer_product_real", &redheffer_product_real, "ra_rf"_a.none(), "ra_tb"_a.none(), "ra_tf"_a.none(),
        "ra_rb"_a.none(), "rb_rf"_a.none(), "rb_tb"_a.none(), "rb_tf"_a.none(), "rb_rb"_a.none(),
        nb::sig("def redheffer_product_real(ra_rf: float, ra_tb: float, ra_tf: float, ra_rb: float, "
                "rb_rf: float, rb_tb: float, rb_tf: float, rb_rb: float) -> tuple[float, float, float, float]"),
        doc::REDHEFFER_PRODUCT_REAL);
    def(m, "redheffer_product_cross", &redheffer_product_cross, "a_cf"_a.none(), "a_db"_a.none(), "a_df"_a.none(),
        "a_cb"_a.none(), "b_cf"_a.none(), "b_db"_a.none(), "b_df"_a.none(), "b_cb"_a.none(),
        nb::sig("def redheffer_product_cross(a_cf: complex, a_db: complex, a_df: complex, a_cb: complex, "
                "b_cf: complex, b_db: complex, b_df: complex, b_cb: complex) -> tuple[complex, complex, "
                "complex, complex]"),
        doc::REDHEFFER_PRODUCT_CROSS);
    // ORVENNA_C128, ORVENNA_F64 and ORVENNA_I32 are string-literal macros that the compiler joins
    // into the signature. rough_vals stands before rough_types here, unlike in the guided-mode
    // functions.
    def(m, "solve_coherent_block_fields", &solve_coherent_block_fields, "start_idx"_a.none(), "end_idx"_a.none(),
        "n_stack"_a.none(), "d_stack"_a.none(), "rough_vals"_a.none(), "rough_types"_a.none(), "lam"_a.none(),
        "nsin_fi"_a.none(), "pol"_a.none(),
        nb::sig("def solve_coherent_block_fields(start_idx: int, end_idx: int, n_stack: " ORVENNA_C128 ", "
                "d_stack: " ORVENNA_F64 ", rough_vals: " ORVENNA_F64 ", rough_types: " ORVENNA_I32 ", "
                "lam: float, nsin_fi: complex, pol: int) -> tuple[complex, complex, complex, complex, float, "
                "float, float, float]"),
        doc::SOLVE_COHERENT_BLOCK_FIELDS);
}

void register_guided_mode_functions(nb::module_& m) {
    def(m, "scan_landscape", &scan_landscape, "n_stack"_a.none(), "thicknesses"_a.none(), "rough_types"_a.none(),
        "rough_vals"_a.none(), "lam"_a.none(), "pol"_a.none(), "real_min"_a.none(), "real_max"_a.none(),
        "imag_min"_a.none(), "imag_max"_a.none(), "points_real"_a.none(), "points_imag"_a.none(),
        nb::sig("def scan_landscape(n_stack: " ORVENNA_C128 ", thicknesses: " ORVENNA_F64 ", "
                "rough_types: " ORVENNA_I32 ", rough_vals: " ORVENNA_F64 ", lam: float, pol: int, "
                "real_min: float, real_max: float, imag_min: float, imag_max: float, points_real: int, "
                "points_imag: int) -> tuple[list[float], list[float], " ORVENNA_F64 "]"),
        doc::SCAN_LANDSCAPE);
    def(m, "find_local_minima", &find_local_minima, "landscape"_a.none(), "real_vals"_a.none(), "imag_vals"_a.none(),
        "median_factor"_a.none(),
        nb::sig("def find_local_minima(landscape: " ORVENNA_F64 ", real_vals: collections.abc.Sequence[float], "
                "imag_vals: collections.abc.Sequence[float], median_factor: float) -> list[tuple[float, float]]"),
        doc::FIND_LOCAL_MINIMA);
    def(m, "nelder_mead", &nelder_mead, "n_stack"_a.none(), "thicknesses"_a.none(), "rough_types"_a.none(),
        "rough_vals"_a.none(), "lam"_a.none(), "pol"_a.none(), "x0"_a.none(), "step"_a.none(), "tol"_a.none(),
        "max_iter"_a.none(),
        nb::sig("def nelder_mead(n_stack: " ORVENNA_C128 ", thicknesses: " ORVENNA_F64 ", "
                "rough_types: " ORVENNA_I32 ", rough_vals: " ORVENNA_F64 ", lam: float, pol: int, "
                "x0: tuple[float, float], step: float, tol: float, max_iter: int) -> tuple[float, float, float]"),
        doc::NELDER_MEAD);
    def(m, "field_profile", &field_profile_fn, "n_stack"_a.none(), "thicknesses"_a.none(), "rough_types"_a.none(),
        "rough_vals"_a.none(), "lam"_a.none(), "n_eff"_a.none(), "pol"_a.none(), "points_per_layer"_a.none(),
        nb::sig("def field_profile(n_stack: " ORVENNA_C128 ", thicknesses: " ORVENNA_F64 ", "
                "rough_types: " ORVENNA_I32 ", rough_vals: " ORVENNA_F64 ", lam: float, n_eff: complex, "
                "pol: int, points_per_layer: int) -> " ORVENNA_PROFILE),
        doc::FIELD_PROFILE_FN);
}

void bind_solver_guided(SolverClass& cls) {
    // None is both the default and an accepted value for wavelength and wav_index, and arrives as
    // an empty optional; the other arguments admit it only to have it refused by name.
    cls.def("landscape", &solver_landscape, "real_range"_a.none(), "imag_range"_a.none(), "points_real"_a.none(),
            "points_imag"_a.none(), "pol"_a.none(), "wavelength"_a.none() = nb::none(),
            "wav_index"_a.none() = nb::none(),
            nb::sig("def landscape($self, real_range: tuple[float, float], imag_range: tuple[float, float], "
                    "points_real: int, points_imag: int, pol: int, wavelength: float | None = None, "
                    "wav_index: int | None = None) -> tuple[list[float], list[float], list[float]]"),
            doc::LANDSCAPE);
    // The defaults come from the REFINE_ constants, but the signature text repeats 1e-3, 1e-9 and
    // 200 as literals, so both must change together.
    cls.def("refine_mode", &solver_refine_mode, "guess"_a.none(), "pol"_a.none(), "wavelength"_a.none() = nb::none(),
            "wav_index"_a.none() = nb::none(), "step"_a.none() = REFINE_STEP, "tol"_a.none() = REFINE_TOL,
            "max_iter"_a.none() = REFINE_MAX_ITER,
            nb::sig("def refine_mode($self, guess: complex, pol: int, wavelength: float | None = None, "
                    "wav_index: int | None = None, step: float = 1e-3, tol: float = 1e-9, "
                    "max_iter: int = 200) -> tuple[complex, float]"),
            doc::REFINE_MODE);
    // The default grid of 200 by 200 asks for 40000 landscape points; the signature text shows it
    // as an ellipsis. pol has a default of 0 in this method, while landscape, refine_mode and
    // field_profile require it.
    cls.def("find_eigenmodes", &solver_find_eigenmodes, "real_range"_a.none(), "imag_range"_a.none(),
            "points"_a.none() = nb::make_tuple(200, 200), "median_factor"_a.none() = 0.1, "refine"_a.none() = true,
            "pol"_a.none() = 0, "wavelength"_a.none() = nb::none(), "wav_index"_a.none() = nb::none(),
            nb::sig("def find_eigenmodes($self, real_range: tuple[float, float], imag_range: tuple[float, float], "
                    "points: tuple[int, int] = ..., median_factor: float = 0.1, refine: bool = True, pol: int = 0, "
                    "wavelength: float | None = None, wav_index: int | None = None) -> list[complex]"),
            doc::FIND_EIGENMODES);
    cls.def("field_profile", &solver_field_profile, "n_eff"_a.none(), "pol"_a.none(),
            "wavelength"_a.none() = nb::none(), "wav_index"_a.none() = nb::none(), "points_per_layer"_a.none() = 50,
            nb::sig("def field_profile($self, n_eff: complex, pol: int, wavelength: float | None = None, "
                    "wav_index: int | None = None, points_per_layer: int = 50) -> " ORVENNA_PROFILE),
            doc::FIELD_PROFILE);
}

}  // namespace orvenna::bindings::smatrix
