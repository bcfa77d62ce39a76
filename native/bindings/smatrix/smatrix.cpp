// `_smatrix`: registration order, the Solver class and its constructor, and
// the NREQ constants.
#include "bindings/smatrix/smatrix.hpp"

#include <nanobind/stl/string.h>

#include <string>

#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/smatrix/docs.hpp"
#include "bindings/smatrix/messages.hpp"
#include "core/format.hpp"
#include "smatrix/needle/gradient.hpp"

namespace orvenna::bindings::smatrix {

using namespace nb::literals;

void register_smatrix(nb::module_& m) {
    register_stack_functions(m);
    register_core_engine(m);
    register_guided_mode_functions(m);
    register_needle_engine(m);
    synthesis::register_synthesis(m);
    register_solver(m);
    register_request_builders(m);
    register_energy_conservation(m);
    register_nreq_constants(m);
}

void register_nreq_constants(nb::module_& m) {
    for (const auto& [name, value] : orvenna::smatrix::needle::kNreqNames) add_name(m, name, nb::steal(PyLong_FromUnsignedLongLong(value)));
}

namespace {

// After `indices` failed to convert: an array with other than one dimension
// (most often the (n_layers, n_wavs) table that SolverArrays.indices gives)
// is refused naming the one flat layout the solver takes, so that it is not
// flattened in the wrong order. Anything else keeps the ordinary message.
void refuse_index_table(nb::handle indices) {
    nb::ndarray<nb::ro, nb::device::cpu> any;
    if (!PyObject_HasAttrString(indices.ptr(), "__array_interface__") || !nb::try_cast(indices, any, false) ||
        any.ndim() == 1)
        return;
    std::string shape = "(";
    for (std::size_t d = 0; d < any.ndim(); ++d)
        shape += (d ? ", " : "") + std::to_string(any.shape(d));
    shape += ")";
    raise_type({msg::SOLVER, "indices"}, core::fmt::format(msg::EXPECT_FLAT_INDICES, any.ndim(), shape));
}

void solver_init(PySolver* self, nb::handle wavelengths, nb::handle angles, nb::handle indices, nb::handle n_layers,
                 nb::handle thicknesses, nb::handle incoherent_flags, nb::handle roughness_types,
                 nb::handle roughness_values, nb::handle coherence_mode, nb::handle angles_in_radians) {
    // Conversion in argument order: the first failure names its argument. The
    // arrays' contiguity is checked only once every argument has converted, so
    // an out-of-range int is reported before a strided array.
    constexpr auto any = Contiguity::any;
    auto wl = arg_array<double>(wavelengths, {msg::SOLVER, "wavelengths"}, 1, any);
    auto ang = arg_array<double>(angles, {msg::SOLVER, "angles"}, 1, any);
    auto idx = [&] {
        try {
            return arg_array<cplx>(indices, {msg::SOLVER, "indices"}, 1, any);
        } catch (const nb::builtin_exception& e) {
            if (e.type() == nb::exception_type::type_error) refuse_index_table(indices);
            throw;
        }
    }();
    const std::uint64_t nl = arg_u64(n_layers, {msg::SOLVER, "n_layers"});
    auto th = arg_optional_array<double>(thicknesses, {msg::SOLVER, "thicknesses"}, 1, any);
    auto fl = arg_optional_array<std::int32_t>(incoherent_flags, {msg::SOLVER, "incoherent_flags"}, 1, any);
    auto rt = arg_optional_array<std::int32_t>(roughness_types, {msg::SOLVER, "roughness_types"}, 1, any);
    auto rv = arg_optional_array<double>(roughness_values, {msg::SOLVER, "roughness_values"}, 1, any);
    const std::int32_t mode = arg_i32(coherence_mode, {msg::SOLVER, "coherence_mode"});
    const bool radians = arg_bool(angles_in_radians, {msg::SOLVER, "angles_in_radians"});
    require_c_contiguous(wl, {msg::SOLVER, "wavelengths"});
    require_c_contiguous(ang, {msg::SOLVER, "angles"});
    require_c_contiguous(idx, {msg::SOLVER, "indices"});
    require_c_contiguous(th, {msg::SOLVER, "thicknesses"});
    require_c_contiguous(fl, {msg::SOLVER, "incoherent_flags"});
    require_c_contiguous(rt, {msg::SOLVER, "roughness_types"});
    require_c_contiguous(rv, {msg::SOLVER, "roughness_values"});

    auto span_of = [](const auto& opt) {
        using T = typename std::decay_t<decltype(opt->data)>::element_type;
        return opt ? std::optional<std::span<T>>(opt->data) : std::nullopt;
    };
    auto solver = unwrap(orvenna::smatrix::solver::Solver::from_raw(
        wl.data, ang.data, radians, idx.data, static_cast<std::size_t>(nl), span_of(th), span_of(fl), span_of(rt),
        span_of(rv), mode));
    new (self) PySolver{std::move(solver)};
}

}  // namespace

void register_solver(nb::module_& m) {
    append_all(m, msg::SOLVER);
    SolverClass cls(m, msg::SOLVER, doc::SOLVER);
    // Every argument reaches its converter, None included, so a TypeError
    // names the argument.
    cls.def("__init__", &solver_init, "wavelengths"_a.none(), "angles"_a.none(), "indices"_a.none(),
            "n_layers"_a.none(), "thicknesses"_a = nb::none(), "incoherent_flags"_a = nb::none(),
            "roughness_types"_a = nb::none(), "roughness_values"_a = nb::none(), "coherence_mode"_a.none() = 0,
            "angles_in_radians"_a.none() = false,
            nb::sig("def __init__($self, wavelengths: " ORVENNA_F64 ", angles: " ORVENNA_F64 ", "
                    "indices: " ORVENNA_C128 ", n_layers: int, thicknesses: " ORVENNA_F64 " | None = None, "
                    "incoherent_flags: " ORVENNA_I32 " | None = None, "
                    "roughness_types: " ORVENNA_I32 " | None = None, "
                    "roughness_values: " ORVENNA_F64 " | None = None, coherence_mode: int = 0, "
                    "angles_in_radians: bool = False) -> None"),
            doc::SOLVER_INIT);
    cls.def_prop_ro(
        "n_wavs", [](const PySolver& s) { return s.core.n_wavs(); }, doc::N_WAVS);
    cls.def_prop_ro(
        "n_angles", [](const PySolver& s) { return s.core.n_angles(); }, doc::N_ANGLES);
    bind_solver_solve(cls);
    bind_solver_needle(cls);
    bind_solver_guided(cls);
}

}  // namespace orvenna::bindings::smatrix
