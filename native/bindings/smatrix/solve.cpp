// Solving from Python: `Solver.solve`, `core_engine`, the request builders and the energy check.
// Every argument admits None at dispatch, so that None reaches the converters
// and is refused with a TypeError that names the argument.
#include <nanobind/stl/string.h>

#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/smatrix/docs.hpp"
#include "bindings/smatrix/messages.hpp"
#include "bindings/smatrix/smatrix.hpp"
#include "core/format.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/solver/observables.hpp"

namespace orvenna::bindings::smatrix {

using namespace nb::literals;
using orvenna::smatrix::solver::Solution;
using orvenna::smatrix::solver::Solver;

namespace {

namespace engine_msg = orvenna::smatrix::msg;
namespace obs = orvenna::smatrix::solver;

// PyLong_FromUnsignedLongLong returns a new reference, which steal takes over without counting it
// again. The unsigned conversion keeps a mask with its top bit set positive in Python.
nb::object py_u64(std::uint64_t v) { return nb::steal(PyLong_FromUnsignedLongLong(v)); }

// A NumPy array of shape (n_angles, n_wavs) owning the channel's buffer.
template <class T>
nb::object channel_array(core::vec<T>&& v, std::size_t n_angles, std::size_t n_wavs) {
    return to_numpy(std::move(v), {n_angles, n_wavs});
}

// Writes a shape for an error message: {3, 4} becomes "[3, 4]", {5} becomes "[5]" and a
// zero-dimensional array gives "[]".
std::string shape_text(const std::vector<std::size_t>& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// The shared path of Solver.solve and core_engine. A failed solve comes back as a result value and
// is turned into a Python exception by unwrap, once the released section is over.
Solution solve_released(const Solver& solver, std::uint64_t requested) {
    // The solver reads only its own native arrays. A large grid takes seconds,
    // so the solve answers Ctrl-C.
    auto solve = [&] { return solver.solve(requested); };
    // The watch depends on points times layers: 90 angles and 1000 wavelengths give 90000 points,
    // so 12 layers make 1080000 and are watched, while 10 layers make 900000 and are not.
    const auto points = static_cast<double>(solver.n_angles() * solver.n_wavs());
    return unwrap(released_watched_if(solves_long(points, solver.n_layers()), solve));
}

// Builds a temporary solver from raw arrays and solves it once, giving the same dictionary as
// Solver.solve. Unlike the constructor of Solver, it has no optional arguments: flags, roughness
// and mode must all be passed.
nb::dict core_engine(nb::handle wavls, nb::handle sin_theta_arr, nb::handle n_layers, nb::handle n_stack_cache,
                     nb::handle thicknesses, nb::handle incoherent_flags, nb::handle rough_types,
                     nb::handle rough_vals, nb::handle coherence_mode, nb::handle requested) {
    // Every argument converts before any array's contiguity is checked.
    constexpr auto any = Contiguity::any;
    auto wl = arg_array<double>(wavls, {msg::CORE_ENGINE, "wavls"}, 1, any);
    auto st = arg_array<double>(sin_theta_arr, {msg::CORE_ENGINE, "sin_theta_arr"}, 1, any);
    // Read as a signed 32-bit int, so a negative count passes the conversion and gets its own
    // message further down.
    const std::int32_t nl = arg_i32(n_layers, {msg::CORE_ENGINE, "n_layers"});
    auto cache = arg_array<double>(n_stack_cache, {msg::CORE_ENGINE, "n_stack_cache"}, 1, any);
    auto th = arg_array<double>(thicknesses, {msg::CORE_ENGINE, "thicknesses"}, 1, any);
    auto fl = arg_array<std::int32_t>(incoherent_flags, {msg::CORE_ENGINE, "incoherent_flags"}, 1, any);
    auto rt = arg_array<std::int32_t>(rough_types, {msg::CORE_ENGINE, "rough_types"}, 1, any);
    auto rv = arg_array<double>(rough_vals, {msg::CORE_ENGINE, "rough_vals"}, 1, any);
    const std::int32_t mode = arg_i32(coherence_mode, {msg::CORE_ENGINE, "coherence_mode"});
    const std::uint64_t req = arg_u64(requested, {msg::CORE_ENGINE, "requested"});
    // The solver is built straight from the data spans, which treat the elements as lying next to
    // each other; a strided array would be read at the wrong places. The checks follow argument
    // order, so the first strided array is named.
    require_c_contiguous(wl, {msg::CORE_ENGINE, "wavls"});
    require_c_contiguous(st, {msg::CORE_ENGINE, "sin_theta_arr"});
    require_c_contiguous(cache, {msg::CORE_ENGINE, "n_stack_cache"});
    require_c_contiguous(th, {msg::CORE_ENGINE, "thicknesses"});
    require_c_contiguous(fl, {msg::CORE_ENGINE, "incoherent_flags"});
    require_c_contiguous(rt, {msg::CORE_ENGINE, "rough_types"});
    require_c_contiguous(rv, {msg::CORE_ENGINE, "rough_vals"});
    // A negative count is named as given (it would otherwise print widened to 64 bits).
    if (nl < 0) raise_value(core::fmt::format(engine_msg::NEGATIVE_LAYERS, nl));
    // Safe to widen only after the negative check above: -1 would become the largest std::size_t.
    const auto n = static_cast<std::size_t>(nl);
    // Runs with the interpreter lock held, because it reads the memory of the caller's arrays.
    // Only the solve that follows releases the lock.
    auto solver = unwrap(Solver::from_wav_major_flat(wl.data, st.data, cache.data, n, th.data, fl.data, rt.data,
                                                     rv.data, mode));
    return solution_to_dict(solve_released(solver, req));
}

// A value that is not a str raises a TypeError, while a str other than the three letters raises a
// ValueError.
std::uint64_t rt_request(nb::handle pol) {
    if (!nb::isinstance<nb::str>(pol)) raise_type({msg::RT_REQUEST, "pol"}, msg::EXPECT_STR);
    // Compared as code points, so any other text (even one UTF-8 cannot
    // encode, such as a lone surrogate) gets the pol message.
    if (PyUnicode_GetLength(pol.ptr()) == 1) {
        // The match is exact, so "S" is refused just like "x".
        switch (PyUnicode_ReadChar(pol.ptr(), 0)) {
            case 's': return obs::rt_mask(obs::ObsPol::s);
            case 'p': return obs::rt_mask(obs::ObsPol::p);
            // 'u' is passed on as ObsPol::none, a case of its own, and not as the s and p masks
            // joined together.
            case 'u': return obs::rt_mask(obs::ObsPol::none);
            default: break;
        }
    }
    // Reached by text of the wrong length, such as "" or "sp", and by an unknown single letter.
    // raise_value does not return, so no mask is needed here.
    raise_value(engine_msg::REQUEST_POL);
}

std::uint64_t ellipsometry_request(nb::handle transmission) {
    return obs::ellipsometry_mask(arg_bool(transmission, {msg::ELLIPSOMETRY_REQUEST, "transmission"}));
}

// Both flags are converted before they are judged together, so a wrong type in transmission gives
// a TypeError even when reflection is False. Asking for neither side is refused, since the request
// would select nothing.
std::uint64_t stokes_request(nb::handle reflection, nb::handle transmission) {
    const bool r = arg_bool(reflection, {msg::STOKES_REQUEST, "reflection"});
    const bool t = arg_bool(transmission, {msg::STOKES_REQUEST, "transmission"});
    if (!r && !t) raise_value(engine_msg::REQUEST_STOKES);
    return obs::stokes_mask(r, t);
}

std::uint64_t dispersion_request(nb::handle reflection, nb::handle transmission, nb::handle s_pol,
                                 nb::handle p_pol) {
    constexpr const char* f = msg::DISPERSION_REQUEST;
    const bool r = arg_bool(reflection, {f, "reflection"});
    const bool t = arg_bool(transmission, {f, "transmission"});
    const bool s = arg_bool(s_pol, {f, "s_pol"});
    const bool p = arg_bool(p_pol, {f, "p_pol"});
    // The mask itself is tested, not the four flags, so whichever combination selects no output is
    // refused without repeating the selection rule here.
    const std::uint64_t mask = obs::dispersion_mask(r, t, s, p);
    if (mask == 0) raise_value(engine_msg::REQUEST_DISPERSION);
    return mask;
}

// The four arrays are combined element by element, so they must share one shape and one element
// order; the checks and copies below establish both. The dimension argument of -1 leaves the
// number of dimensions open, so that the check below can answer with the shape it was given.
nb::object energy_conservation(nb::handle rs, nb::handle rp, nb::handle ts, nb::handle tp) {
    constexpr const char* f = msg::ENERGY_CONSERVATION;
    auto a_rs = arg_array<double>(rs, {f, "rs"}, -1, Contiguity::any);
    auto a_rp = arg_array<double>(rp, {f, "rp"}, -1, Contiguity::any);
    auto a_ts = arg_array<double>(ts, {f, "ts"}, -1, Contiguity::any);
    auto a_tp = arg_array<double>(tp, {f, "tp"}, -1, Contiguity::any);
    if (a_rs.shape.size() != 1 && a_rs.shape.size() != 2)
        raise_value(core::fmt::format(engine_msg::ENERGY_DIMS, shape_text(a_rs.shape)));
    // rs is the reference and the first array that differs from it is named. Whole shapes are
    // compared, not sizes: with rs of shape (3, 4), a ts of shape (4, 3) is refused although both
    // hold 12 values.
    const std::pair<const char*, const ArrayArg<double>*> others[] = {{"rp", &a_rp}, {"ts", &a_ts}, {"tp", &a_tp}};
    for (const auto& [name, arr] : others)
        if (arr->shape != a_rs.shape)
            raise_value(core::fmt::format(engine_msg::ENERGY_SHAPE, shape_text(a_rs.shape), name, shape_text(arr->shape)));
    // Fortran-ordered arrays are contiguous too: they are read in row-major
    // order through a copy.
    constexpr LayoutRule contiguous{true, true, Refusal::type_error, msg::EXPECT_CONTIGUOUS};
    const std::pair<const char*, const ArrayArg<double>*> all[] = {
        {"rs", &a_rs}, {"rp", &a_rp}, {"ts", &a_ts}, {"tp", &a_tp}};
    // Filled only for arrays that are not in row-major order. The spans in rows may point into
    // these buffers, so both live until the computation is done.
    Owned<double> copies[4];
    std::span<const double> rows[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& [name, arr] = all[i];
        // Refuses an array with gaps between its elements; what remains is contiguous in row-major
        // or in Fortran order.
        require_layout(*arr, {f, name}, contiguous);
        // Already in row-major order, so the caller's memory is read in place and nothing is
        // copied.
        if (arr->c_contiguous) {
            rows[i] = arr->data;
            continue;
        }
        // A Fortran-ordered [[1, 2, 3], [4, 5, 6]] lies in memory as 1, 4, 2, 5, 3, 6; the copy
        // holds 1, 2, 3, 4, 5, 6. Without it, its values would be paired with the wrong elements
        // of a row-major array.
        copies[i] = owned_copy(*arr);
        rows[i] = copies[i];
    }
    // The interpreter lock stays held here, as the spans can refer directly to the caller's
    // arrays.
    auto out = unwrap(orvenna::smatrix::solver::energy_conservation(rows[0], rows[1], rows[2], rows[3]));
    // The result takes the shape of the input: a flat array for 1-D input, otherwise the two sizes
    // of rs.
    if (a_rs.shape.size() == 1) return to_numpy(std::move(out));
    return to_numpy(std::move(out), {a_rs.shape[0], a_rs.shape[1]});
}

}  // namespace

nb::dict solution_to_dict(Solution&& solution) {
    // Moved into a local, so the solution is consumed whatever happens next and anything not
    // handed to NumPy is freed on return.
    Solution sol = std::move(solution);
    const std::size_t na = sol.n_angles, nw = sol.n_wavs;
    nb::dict d;
    for (auto& [name, values] : sol.real) d[name.c_str()] = channel_array(std::move(values), na, nw);
    for (auto& [name, values] : sol.complex) d[name.c_str()] = channel_array(std::move(values), na, nw);
    // Each dispersion entry yields four arrays whose keys join the order and the channel name: a
    // channel "x" gives GD_x, GDD_x, TOD_x and FOD_x. The joined string is a temporary that lives
    // until the end of its statement, long enough for the dictionary to take the key.
    for (auto& e : sol.dispersion) {
        const std::string& sfx = e.channel;
        d[("GD_" + sfx).c_str()] = channel_array(std::move(e.gd), na, nw);
        d[("GDD_" + sfx).c_str()] = channel_array(std::move(e.gdd), na, nw);
        d[("TOD_" + sfx).c_str()] = channel_array(std::move(e.tod), na, nw);
        d[("FOD_" + sfx).c_str()] = channel_array(std::move(e.fod), na, nw);
    }
    return d;
}

void bind_solver_solve(SolverClass& cls) {
    cls.def(
        "solve",
        [](const PySolver& self, nb::handle requested) {
            // Converted while the interpreter lock is still held, so a bad mask is refused before
            // any solving starts.
            const std::uint64_t req = arg_u64(requested, {msg::SOLVE, "requested"});
            return solution_to_dict(solve_released(self.core, req));
        },
        "requested"_a.none(), nb::sig("def solve($self, requested: int) -> " ORVENNA_SOLUTION),
        doc::SOLVE);
}

void register_core_engine(nb::module_& m) {
    // The name is written out here, while the argument errors take theirs from msg::CORE_ENGINE;
    // the two must stay equal for an error to name the function the user called.
    def(m, "core_engine", &core_engine, "wavls"_a.none(), "sin_theta_arr"_a.none(), "n_layers"_a.none(),
        "n_stack_cache"_a.none(), "thicknesses"_a.none(), "incoherent_flags"_a.none(), "rough_types"_a.none(),
        "rough_vals"_a.none(), "coherence_mode"_a.none(), "requested"_a.none(),
        nb::sig("def core_engine(wavls: " ORVENNA_F64 ", sin_theta_arr: " ORVENNA_F64 ", n_layers: int, "
                "n_stack_cache: " ORVENNA_F64 ", thicknesses: " ORVENNA_F64 ", "
                "incoherent_flags: " ORVENNA_I32 ", rough_types: " ORVENNA_I32 ", rough_vals: " ORVENNA_F64 ", "
                "coherence_mode: int, requested: int) -> " ORVENNA_SOLUTION),
        doc::CORE_ENGINE);
}

void register_request_builders(nb::module_& m) {
    // The builders return plain 64-bit masks and the lambdas wrap them as Python ints. Keeping the
    // two apart lets the checks work on native values. As with core_engine, the names registered
    // here must match those in the msg constants.
    def(m, "solver_rt_request", [](nb::handle pol) { return py_u64(rt_request(pol)); }, "pol"_a.none(),
        nb::sig("def solver_rt_request(pol: str) -> int"),
        doc::RT_REQUEST);
    def(m, "solver_ellipsometry_request",
        [](nb::handle transmission) { return py_u64(ellipsometry_request(transmission)); },
        "transmission"_a.none(), nb::sig("def solver_ellipsometry_request(transmission: bool) -> int"),
        doc::ELLIPSOMETRY_REQUEST);
    // Takes no argument, so there is nothing to convert or refuse; the same holds for the
    // amplitudes request.
    def(m, "solver_absorption_request", []() { return py_u64(obs::absorption_mask()); },
        nb::sig("def solver_absorption_request() -> int"),
        doc::ABSORPTION_REQUEST);
    def(m, "solver_amplitudes_request", []() { return py_u64(obs::amplitudes_mask()); },
        nb::sig("def solver_amplitudes_request() -> int"), doc::AMPLITUDES_REQUEST);
    def(m, "solver_stokes_request",
        [](nb::handle reflection, nb::handle transmission) {
            return py_u64(stokes_request(reflection, transmission));
        },
        "reflection"_a.none(), "transmission"_a.none(),
        nb::sig("def solver_stokes_request(reflection: bool, transmission: bool) -> int"),
        doc::STOKES_REQUEST);
    def(m, "solver_dispersion_request",
        [](nb::handle reflection, nb::handle transmission, nb::handle s_pol, nb::handle p_pol) {
            return py_u64(dispersion_request(reflection, transmission, s_pol, p_pol));
        },
        "reflection"_a.none(), "transmission"_a.none(), "s_pol"_a.none(), "p_pol"_a.none(),
        nb::sig("def solver_dispersion_request(reflection: bool, transmission: bool, s_pol: bool, "
                "p_pol: bool) -> int"),
        doc::DISPERSION_REQUEST);
}

void register_energy_conservation(nb::module_& m) {
    // The signature does not state the limit to one or two dimensions or the need for equal
    // shapes; both are enforced at run time in energy_conservation.
    def(m, "solver_energy_conservation", &energy_conservation, "rs"_a.none(), "rp"_a.none(), "ts"_a.none(),
        "tp"_a.none(),
        nb::sig("def solver_energy_conservation(rs: " ORVENNA_F64 ", rp: " ORVENNA_F64 ", ts: " ORVENNA_F64 ", "
                "tp: " ORVENNA_F64 ") -> " ORVENNA_F64),
        doc::ENERGY_CONSERVATION);
}

}  // namespace orvenna::bindings::smatrix
