// Provider snapshots, `SolverArrays` and `solve_arrays_fn`.
#include <cstdint>

#include "core/reclaim.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/smatrix/smatrix.hpp"
#include "bindings/structure/class.hpp"
#include "bindings/structure/docs.hpp"
#include "bindings/structure/providers.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "structure/messages.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::structure {

namespace prov = orvenna::structure::providers;
namespace exp = orvenna::structure::expansion;
using core::fmt::format;
using namespace nb::literals;

namespace {

// An attribute of a provider object, or nothing when reading it fails with
// an error (any Exception); what a signal handler raises (Ctrl-C's
// KeyboardInterrupt) and the interpreter's exits pass on.
std::optional<nb::object> provider_attribute(nb::handle provider, const char* name) {
    PyObject* v = PyObject_GetAttrString(provider.ptr(), name);
    if (v) return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
    return std::nullopt;
}

// Whether a provider object has the attribute: one whose reading fails with
// an error has none; a Ctrl-C that comes while it is read passes on
// (PyObject_HasAttrString would swallow it).
bool has_attribute(nb::handle provider, const char* name) { return provider_attribute(provider, name).has_value(); }

// The grid of a provider object of another kind: `grid` unless missing,
// raising an error or None, else `wavelength`, whatever it is.
std::optional<prov::Grid> object_grid(nb::handle provider) {
    std::optional<nb::object> value = provider_attribute(provider, "grid");
    if (!value || value->is_none()) value = provider_attribute(provider, "wavelength");
    if (!value) return std::nullopt;
    return grid_arg(*value, {"snapshot", "grid"});
}

// A contains() result: a Python or NumPy bool as such, anything else true.
bool truthy_contains(nb::handle r) {
    if (PyBool_Check(r.ptr())) return r.ptr() == Py_True;
    nb::handle type = nb::handle((PyObject*) Py_TYPE(r.ptr()));
    const std::string module = nb::cast<std::string>(nb::getattr(type, "__module__", nb::str("")));
    const std::string name = nb::cast<std::string>(nb::getattr(type, "__name__", nb::str("")));
    if (module == "numpy" && (name == "bool_" || name == "bool")) return PyObject_IsTrue(r.ptr()) == 1;
    return true;
}

// A snapshot of a million layers' names takes a while: the caller's poll is
// asked every so many names, and once it says stop the snapshot raises.
void poll(core::interrupt::PollCounter& counter) {
    if (counter.requested()) raise_interrupted();
}

std::string class_name(nb::handle h) {
    return nb::cast<std::string>(nb::getattr(nb::handle((PyObject*) Py_TYPE(h.ptr())), "__name__"));
}

// The n + ik of every listed name the provider holds, on the provider's own
// grid (which fills its memo); names it lacks are left out, and reported
// under the provider's class name when the expansion asks for them.
template <class Py>
prov::DictProvider snapshot_on_own_grid(nb::handle provider, const char* cls, const std::vector<std::string>& names) {
    const Py& p = nb::cast<const Py&>(provider);
    auto hold = p.rules.read(cls);
    const prov::GridView grid = *p.core.grid();
    prov::DictProvider snap({}, prov::Grid(grid.ptr, grid.ptr + grid.size()));
    snap.set_label(class_name(provider));
    core::interrupt::PollCounter counter;
    for (std::size_t i = 0; i < names.size(); ++i) {
        poll(counter);
        if (p.core.contains(names[i])) snap.insert(names[i], prov::Entry{unwrap(p.core.nk(names[i], grid))});
    }
    unwrap(prov::check_lengths(snap));
    return snap;
}

}  // namespace

// ---- snapshots ----

void raise_interrupted() {
    if (PyErr_Occurred()) throw nb::python_error();
    throw std::runtime_error(core::interrupt::kInterrupted);
}

prov::DictProvider snapshot_provider(nb::handle provider, const std::vector<std::string>& names) {
    if (nb::isinstance<PyDictProvider>(provider)) {
        const auto& p = nb::cast<const PyDictProvider&>(provider);
        auto hold = p.rules.read(msg::DICT_PROVIDER);
        return p.core;
    }
    if (nb::isinstance<PySpecProvider>(provider))
        return snapshot_on_own_grid<PySpecProvider>(provider, msg::SPEC_PROVIDER, names);
    if (nb::isinstance<PyWeaverProvider>(provider))
        return snapshot_on_own_grid<PyWeaverProvider>(provider, msg::WEAVER_PROVIDER, names);
    if (nb::isinstance<nb::dict>(provider)) return prov::DictProvider(read_entries(provider, {"snapshot", "_dict"}), {});

    auto grid = object_grid(provider);
    const bool has_dict = has_attribute(provider, "_dict");
    const bool has_contains = has_attribute(provider, "contains");
    prov::EntryMap entries;
    if (has_dict) {
        nb::object d = nb::getattr(provider, "_dict");
        entries = read_entries(d, {"snapshot", "_dict"});
    } else {
        core::interrupt::PollCounter counter;
        for (std::size_t i = 0; i < names.size(); ++i) {
            poll(counter);
            const std::string& name = names[i];
            nb::str py_name(name.data(), name.size());
            if (has_contains && !truthy_contains(provider.attr("contains")(py_name))) continue;
            if (!has_attribute(provider, "get_nk")) raise_value(format(msg::CANNOT_SNAPSHOT, class_name(provider)));
            nb::object values;
            try {
                values = provider.attr("get_nk")(py_name);
            } catch (const nb::python_error& e) {
                // Ctrl-C (KeyboardInterrupt) and the like stop the snapshot.
                if (!e.matches(PyExc_Exception)) throw;
                continue;  // a material the object cannot give is reported as missing by validation
            }
            entries.insert_or_assign(name, prov::Entry{complex_array(values, name)});
        }
    }
    prov::DictProvider snap(std::move(entries), std::move(grid));
    snap.set_label(class_name(provider));
    unwrap(prov::check_lengths(snap));
    return snap;
}

std::pair<prov::DictProvider, prov::Grid> snapshot_of_names(const std::optional<nb::object>& provider,
                                                            const std::vector<std::string>& names) {
    if (!provider) raise_value(msg::NO_PROVIDER);
    auto snap = snapshot_provider(*provider, names);
    auto grid = unwrap(prov::solve_grid(snap));
    return {std::move(snap), std::move(grid)};
}

nb::object baked_materials(const std::map<std::string, std::string>& renamed, prov::DictProvider target) {
    nb::dict names;
    for (const auto& [old_name, new_name] : renamed)
        names[nb::str(old_name.data(), old_name.size())] = nb::str(new_name.data(), new_name.size());
    return nb::make_tuple(names, nb::cast(PyDictProvider{ObjectRules(ThreadRule::free), std::move(target)}));
}

nb::object expand_released(std::vector<exp::LogicalEntry> entries, prov::DictProvider snapshot, prov::Grid grid,
                           exp::GroupTable groups, exp::ErrorOptions options) {
    // Everything the expansion touches is a private copy; it calls back into
    // nothing but the snapshot. Its mixing rules may iterate for long and its
    // models of many oscillators take long on any grid, so it answers Ctrl-C
    // (unless it is too small to). The entries are freed a slice at a time
    // after the expansion, between polls; what a stopped call had built (the
    // rows, the whole result once made) and the entries left are freed after
    // the exception has reached the caller, by the reclaim thread, as is what a
    // failed expansion leaves.
    const bool watched = exp::expansion_runs_long(entries, grid.size()) || exp::specs_run_long(snapshot, grid.size());
    exp::CutExpansions work;
    work.entries = std::move(entries);
    std::optional<core::Result<exp::SolverArrays>> out;
    try {
        released_watched_if(watched, [&] {
            out = exp::expand_freeing_entries(work, snapshot, prov::GridView(grid), groups, options);
        });
    } catch (...) {
        core::reclaim(std::move(work));
        throw;
    }
    if (!work.entries.empty() || !work.rows.empty()) core::reclaim(std::move(work));
    return nb::cast(PySolverArrays{ObjectRules(ThreadRule::free), unwrap(std::move(*out))});
}

// ---- SolverArrays ----

void register_solver_arrays(nb::module_& m) {
    nb::class_<PySolverArrays> cls(m, msg::SOLVER_ARRAYS, doc::SOLVER_ARRAYS);
    cls.def_prop_ro("thicknesses", [](const PySolverArrays& self) {
        auto hold = self.rules.read(msg::SOLVER_ARRAYS);
        return to_numpy(core::vec<double>(self.core.thicknesses), {self.core.n_rows()});
    }, nb::sig("def thicknesses(self) -> " ORVENNA_F64), doc::SOLVER_ARRAYS_THICKNESSES);
    cls.def_prop_ro("indices", [](const PySolverArrays& self) {
        auto hold = self.rules.read(msg::SOLVER_ARRAYS);
        return to_numpy(core::vec<cplx>(self.core.indices), {self.core.n_rows(), self.core.n_wavs});
    }, nb::sig("def indices(self) -> " ORVENNA_C128), doc::SOLVER_ARRAYS_INDICES);
    cls.def_prop_ro("incoherent_flags", [](const PySolverArrays& self) {
        auto hold = self.rules.read(msg::SOLVER_ARRAYS);
        const std::size_t n = self.core.n_rows();
        auto* flags = new bool[n];
        for (std::size_t i = 0; i < n; ++i) flags[i] = self.core.incoherent_flags[i] != 0;
        nb::capsule owner(flags, [](void* p) noexcept { delete[] static_cast<bool*>(p); });
        return nb::cast(nb::ndarray<nb::numpy, bool>(flags, {n}, owner));
    }, nb::sig("def incoherent_flags(self) -> " ORVENNA_BOOL), doc::SOLVER_ARRAYS_INCOHERENT_FLAGS);
    cls.def_prop_ro("rough_types", [](const PySolverArrays& self) {
        auto hold = self.rules.read(msg::SOLVER_ARRAYS);
        return to_numpy(core::vec<std::int32_t>(self.core.rough_types), {self.core.n_rows()});
    }, nb::sig("def rough_types(self) -> " ORVENNA_I32), doc::SOLVER_ARRAYS_ROUGH_TYPES);
    cls.def_prop_ro("rough_vals", [](const PySolverArrays& self) {
        auto hold = self.rules.read(msg::SOLVER_ARRAYS);
        return to_numpy(core::vec<double>(self.core.rough_vals), {self.core.n_rows()});
    }, nb::sig("def rough_vals(self) -> " ORVENNA_F64), doc::SOLVER_ARRAYS_ROUGH_VALS);
    cls.def_prop_ro("n_rows", [](const PySolverArrays& self) {
        auto hold = self.rules.read(msg::SOLVER_ARRAYS);
        return self.core.n_rows();
    }, doc::SOLVER_ARRAYS_N_ROWS);
}

// ---- solve_arrays_fn ----

void register_solve_arrays_fn(nb::module_& m) {
    constexpr const char* FUNCTION = "solve_arrays_fn";
    def(
        m, FUNCTION,
        [](nb::handle sa_h, nb::handle wavelengths, nb::handle angles, nb::handle requested_h, nb::handle radians_h,
           nb::handle coherence_h) {
            if (!nb::isinstance<PySolverArrays>(sa_h)) raise_type({FUNCTION, "sa"}, msg::EXPECT_SOLVER_ARRAYS);
            const auto& sa = nb::cast<const PySolverArrays&>(sa_h);
            auto wl = arg_array<double>(wavelengths, {FUNCTION, "wavelengths"}, 1, Contiguity::any);
            auto ang = arg_array<double>(angles, {FUNCTION, "angles"}, 1, Contiguity::any);
            const std::uint64_t requested = arg_u64(requested_h, {FUNCTION, "requested"});
            const bool radians = arg_bool(radians_h, {FUNCTION, "radians"});
            const std::int32_t coherence_mode = arg_i32(coherence_h, {FUNCTION, "coherence_mode"});
            require_c_contiguous(wl, {FUNCTION, "wavelengths"});
            require_c_contiguous(ang, {FUNCTION, "angles"});
            auto hold = sa.rules.read(msg::SOLVER_ARRAYS);
            const auto& rows = sa.core;
            const std::size_t n_rows = rows.n_rows();
            if (rows.indices.size() != n_rows * wl.size())
                raise_value(format(msg::SOLVE_GRID_MISMATCH, n_rows, wl.size()));
            nb::list warnings;
            if (n_rows >= 2 && (!(rows.thicknesses.front() == 0.0) || !(rows.thicknesses.back() == 0.0)))
                warnings.append(msg::HALF_SPACES);
            std::vector<std::int32_t> flags(rows.incoherent_flags.begin(), rows.incoherent_flags.end());
            auto solver = unwrap(orvenna::smatrix::solver::Solver::from_raw(
                wl.data, ang.data, radians, std::span<const cplx>(rows.indices), n_rows,
                std::span<const double>(rows.thicknesses), std::span<const std::int32_t>(flags),
                std::span<const std::int32_t>(rows.rough_types), std::span<const double>(rows.rough_vals),
                coherence_mode));
            auto solution = unwrap(answering_signals([&] { return solver.solve(requested); }));
            return nb::make_tuple(smatrix::solution_to_dict(std::move(solution)), warnings);
        },
        "sa"_a.none(), "wavelengths"_a.none(), "angles"_a.none(), "requested"_a.none(), "radians"_a.none() = false,
        "coherence_mode"_a.none() = 0,
        nb::sig("def solve_arrays_fn(sa: SolverArrays, wavelengths: " ORVENNA_F64 ", "
                "angles: " ORVENNA_F64 ", requested: int, radians: bool = False, "
                "coherence_mode: int = 0) -> tuple[" ORVENNA_SOLUTION ", list[str]]"),
        doc::SOLVE_ARRAYS_FN);
}

}  // namespace orvenna::bindings::structure
