// The extension's frame: seven multi-phase entry points, the root module
// `orvenna._orvenna` with its six submodules, `InternalError` and `build_profile`.
//
// Every module definition has no per-module state, no method table and one
// execution slot. The submodules are created once per process from their own
// definitions (with a minimal spec carrying only the name, so `__name__` is the
// bare name) and attached to the root as attributes; they are not entered in
// sys.modules.
#include <nanobind/nanobind.h>

#include <array>
#include <exception>

#include "bindings/common/common.hpp"
#include "bindings/common/interpreter_lane.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/object_rules.hpp"
#include "bindings/registry.hpp"
#include "core/error.hpp"
#include "core/ref_cell.hpp"

#ifndef ORVENNA_BUILD_PROFILE
#define ORVENNA_BUILD_PROFILE "debug"
#endif

namespace orvenna::bindings {

namespace {

namespace msg = common::msg;

// Module state is process-wide (submodules, the nanobind registry), so only
// the first interpreter that imports the extension may use it.
bool refuse_second_interpreter() {
    static std::int64_t owner = -1;
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id < 0) return false;
    if (owner < 0) owner = id;
    if (owner != id) {
        PyErr_SetString(PyExc_ImportError, msg::SECOND_INTERPRETER);
        return false;
    }
    return true;
}

bool nanobind_ready = false;

// Runs one registration function inside an execution slot: every C++ or Python
// error becomes a Python exception and -1.
int run_exec(PyObject* m, void (*registration)(nb::module_&)) {
    if (!refuse_second_interpreter()) return -1;
    if (!nanobind_ready) {
        if (!nb::register_module(m)) return -1;
        nanobind_ready = true;
        try {
            // The internal-error class is made here, on the importing thread:
            // made on first use instead, a thread blocked on the one-time
            // initialisation while holding the interpreter lock would wait
            // forever for a maker that lost the lock (a finaliser run by the
            // collector can hand it over).
            internal_error_type();
            register_reclaim_exit();
            nb::register_exception_translator([](const std::exception_ptr& p, void*) {
                try {
                    std::rethrow_exception(p);
                } catch (const orvenna::core::InternalError& e) {
                    PyErr_SetString(internal_error_type().ptr(), e.what());
                } catch (const orvenna::core::BorrowConflict& e) {
                    set_conflict_error(e);
                } catch (const orvenna::core::OutOfMemory& e) {
                    // On the pool too: a worker's exception reaches the caller.
                    PyErr_SetString(PyExc_MemoryError, e.what());
                } catch (const std::bad_alloc&) {
                    // An allocation outside the core's allocator: its size is unknown.
                    PyErr_SetString(PyExc_MemoryError, msg::FOREIGN_ALLOCATION);
                } catch (const ValueMessage& e) {
                    // A failure that follows an exception already raised
                    // during the call (a KeyboardInterrupt from a signal
                    // handler that stopped a loop, which then reports itself
                    // cut short) leaves that exception standing.
                    if (PyErr_Occurred()) return;
                    const auto* placed = dynamic_cast<const PlacedValue*>(&e);
                    PyObject* kind = placed && placed->type_error() ? PyExc_TypeError : PyExc_ValueError;
                    const std::string& m = e.message();
                    PyObject* text = PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "replace");
                    if (text) {
                        PyErr_SetObject(kind, text);
                        Py_DECREF(text);
                    }
                }
            });
            // Tried first, as the newest. The exiting interpreter ends a thread
            // that takes its lock back within the caller's Python code a call
            // runs (a __float__ that sleeps) with a forced unwind, which
            // reaches the dispatcher as no C++ exception: an empty
            // exception_ptr, which rethrown ends the process. The dispatcher
            // is noexcept, so the unwind cannot go on either: the thread is
            // parked here (interpreter_lock.hpp).
            nb::register_exception_translator(&common::park_forced_unwind);
        } catch (nb::python_error& e) {
            e.restore();
            return -1;
        }
    }
    try {
        nb::module_ mod = nb::borrow<nb::module_>(m);
        registration(mod);
        return 0;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const orvenna::core::InternalError& e) {
        PyErr_SetString(internal_error_type().ptr(), e.what());
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_ImportError, msg::REGISTRATION_UNKNOWN);
    }
    return -1;
}

void register_root(nb::module_& m);

template <int (*Exec)(PyObject*)>
struct Slots {
    static inline PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(Exec)}, {0, nullptr}};
};

int exec_root(PyObject* m) { return run_exec(m, register_root); }
int exec_color(PyObject* m) { return run_exec(m, color::register_color); }
int exec_interpolate(PyObject* m) { return run_exec(m, interpolate::register_interpolate); }
int exec_smatrix(PyObject* m) { return run_exec(m, smatrix::register_smatrix); }
int exec_structure(PyObject* m) { return run_exec(m, structure::register_structure); }
int exec_spectralweave(PyObject* m) { return run_exec(m, spectralweave::register_spectralweave); }
int exec_materials(PyObject* m) { return run_exec(m, materials::register_materials); }

PyModuleDef make_def(const char* name, const char* doc, PyModuleDef_Slot* slots) {
    PyModuleDef d{};
    d.m_base = PyModuleDef_HEAD_INIT;
    d.m_name = name;
    d.m_doc = doc;
    d.m_size = 0;
    d.m_methods = nullptr;
    d.m_slots = slots;
    return d;
}

PyModuleDef def_root = make_def("_orvenna", "Native core of orvenna: optical interference coatings.",
                                Slots<exec_root>::slots);
PyModuleDef def_color =
    make_def("_color", "Register the colorimetry submodule (`orvenna._orvenna._color`).", Slots<exec_color>::slots);
PyModuleDef def_interpolate = make_def("_interpolate",
                                       "Register the interpolation submodule (`orvenna._orvenna._interpolate`).",
                                       Slots<exec_interpolate>::slots);
PyModuleDef def_smatrix = make_def("_smatrix",
                                   "Register the S-matrix engine submodule (`orvenna._orvenna._smatrix`).",
                                   Slots<exec_smatrix>::slots);
PyModuleDef def_structure = make_def(
    "_structure",
    "Native home of the thin-film stack model: layers, groups with their error laws, material providers, the\n"
    "two-phase expansion into SolverArrays, Structure and Architect. The package's `orvenna.structure`\n"
    "module re-exports its classes.",
    Slots<exec_structure>::slots);
PyModuleDef def_spectralweave =
    make_def("_spectralweave", "Register the spectral-weaving submodule (`orvenna._orvenna._spectralweave`).",
             Slots<exec_spectralweave>::slots);
PyModuleDef def_materials = make_def("_materials",
                                     "Register the dispersion-models submodule (`orvenna._orvenna._materials`).",
                                     Slots<exec_materials>::slots);

// Creates a submodule from its definition once per process; later calls
// return the same module object.
nb::object create_submodule(PyModuleDef* def) {
    static std::array<std::pair<PyModuleDef*, PyObject*>, 6> made{};
    for (auto& [d, mod] : made)
        if (d == def) return nb::borrow(mod);

    nb::object spec = nb::module_::import_("types").attr("SimpleNamespace")();
    spec.attr("name") = nb::str(def->m_name);
    PyObject* mod = PyModule_FromDefAndSpec(def, spec.ptr());
    if (!mod || PyModule_ExecDef(mod, def) != 0) {
        Py_XDECREF(mod);
        // The registration's own error stays attached as the cause.
        nb::chain_error(internal_error_type(), "%s", msg::SUBMODULE_FAILED);
        throw nb::python_error();
    }
    for (auto& slot : made)
        if (!slot.first) {
            slot = {def, mod};  // kept for the life of the process
            break;
        }
    return nb::borrow(mod);
}

nb::str build_profile() { return nb::str(ORVENNA_BUILD_PROFILE); }

void register_root(nb::module_& m) {
    const std::pair<const char*, PyModuleDef*> subs[] = {
        {"_color", &def_color},         {"_interpolate", &def_interpolate},     {"_smatrix", &def_smatrix},
        {"_structure", &def_structure}, {"_spectralweave", &def_spectralweave}, {"_materials", &def_materials}};
    for (const auto& [name, def] : subs) add_name(m, name, create_submodule(def));
    // The class the internal errors are raised as, under the name it gives
    // itself, so that `except orvenna._orvenna.InternalError` can catch them.
    // An attribute only: `__all__` lists the six submodules and build_profile.
    m.attr("InternalError") = internal_error_type();
    def(m, "build_profile", &build_profile, nb::sig("def build_profile() -> str"),
        "Name of the build profile the extension was compiled with: \"release\" for an optimised\n"
        "build, \"debug\" otherwise. It exists so that a benchmark can refuse to run against an\n"
        "unoptimised build.\n"
        "\n"
        "Returns\n"
        "-------\n"
        "str\n"
        "    \"release\" or \"debug\".");
}

}  // namespace

}  // namespace orvenna::bindings

extern "C" {
NB_EXPORT PyObject* PyInit__orvenna() { return PyModuleDef_Init(&orvenna::bindings::def_root); }
NB_EXPORT PyObject* PyInit__color() { return PyModuleDef_Init(&orvenna::bindings::def_color); }
NB_EXPORT PyObject* PyInit__interpolate() { return PyModuleDef_Init(&orvenna::bindings::def_interpolate); }
NB_EXPORT PyObject* PyInit__materials() { return PyModuleDef_Init(&orvenna::bindings::def_materials); }
NB_EXPORT PyObject* PyInit__smatrix() { return PyModuleDef_Init(&orvenna::bindings::def_smatrix); }
NB_EXPORT PyObject* PyInit__spectralweave() { return PyModuleDef_Init(&orvenna::bindings::def_spectralweave); }
NB_EXPORT PyObject* PyInit__structure() { return PyModuleDef_Init(&orvenna::bindings::def_structure); }
}
