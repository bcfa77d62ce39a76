// `DictProvider`, `SpecProvider`, provider entries and grid comparisons.
#include "bindings/structure/providers.hpp"

#include "bindings/structure/docs.hpp"

#include <optional>

#include "core/reclaim.hpp"
#include "bindings/common/held_items.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/spectralweave/spectralweave.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "structure/messages.hpp"
#include "structure/specs.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::structure {

namespace prov = orvenna::structure::providers;
namespace specs = orvenna::structure::specs;
using core::fmt::format;
using namespace nb::literals;

namespace {

// A 1-D array of exactly dtype T, or nothing (never raises for a wrong kind).
template <class T>
std::optional<ArrayArg<T>> maybe_array(nb::handle h) {
    // The context strings stay empty because the type error they would label is turned into
    // "nothing" below. Any stride is accepted here so that callers can tell a wrong dtype from a
    // right one that is not contiguous, and answer the two differently.
    try {
        return arg_array<T>(h, ArgContext{"", ""}, 1, Contiguity::any);
    } catch (const nb::builtin_exception& e) {
        // A type error means "not an array of this kind". Any other built-in exception is a real
        // failure and goes on to the caller.
        if (e.type() != nb::exception_type::type_error) throw;
        return std::nullopt;
    }
}

// Copies the elements as they lie next to each other, without regard to strides, so a caller
// checks `c_contiguous` first.
prov::NkArray copy_complex(const ArrayArg<cplx>& a) { return prov::NkArray(a.data.begin(), a.data.end()); }

prov::NkArray real_as_complex(const ArrayArg<double>& a) {
    // The loop writes each index from 0 to size - 1, so the vector needs no initial fill. For
    // example, [1.5, 2.0] becomes [1.5 + 0i, 2.0 + 0i].
    prov::NkArray out = core::uninit_vec<cplx>(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = cplx(a.data[i], 0.0);
    return out;
}

// A model dict: "model" (one of the known names) and "params" (an
// object) required, other keys ignored; nothing when it does not qualify.
std::optional<specs::MaterialSpec> spec_from_dict(nb::handle value) {
    core::json::Value v;
    try {
        v = py_to_json(value);
    } catch (const nb::python_error& e) {
        // The value's own refusals say it is no model dict: a key that is no
        // str, a sequence whose iteration fails, nesting beyond the
        // recursion limit (JsonTooDeep; a RecursionError of the value's own
        // code is its own error). Anything else stops the reading: Ctrl-C
        // (KeyboardInterrupt), whatever a signal handler raised (a time-out's
        // TimeoutError, also from within a number's own Python code), a
        // number's own error, no memory; and so does any error once the poll
        // has said stop.
        const bool refusal = e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError) ||
                             dynamic_cast<const JsonTooDeep*>(&e) != nullptr;
        if (!refusal || core::interrupt::stopped()) throw;
        return std::nullopt;
    }
    // A model of a million oscillator rows takes a good part of a second to
    // copy or to free: the parameters are moved out, and what is left goes
    // to the reclaim thread.
    const auto model = v.find("model");
    const auto params = v.find("params");
    std::optional<specs::MaterialSpec> spec;
    // The order of the tests matters: both keys must be found before their iterators are followed,
    // and the model must be known to be a string before `get_ref` reads it as one. A dict whose
    // "params" is a list, say, fails `is_object` and gives nothing rather than an error.
    if (model != v.end() && params != v.end() && model->is_string() && params->is_object() &&
        specs::is_model_name(model->get_ref<const std::string&>()))
        spec = specs::MaterialSpec{model->get<std::string>(), std::move(*params)};
    // `model` and `params` are iterators into `v`, so `v` may be given away only once the spec
    // holds its own copy of the name and the moved parameters.
    core::reclaim(std::move(v));
    return spec;
}

}  // namespace

// Entries let go of: those a call read before the reading of a later one
// was cut short, those a refresh or an insert replaces, those of a provider
// no longer referred to. A model of a million oscillator rows takes a tenth
// of a second to free: they go to the reclaim thread.
void reclaim_entries(prov::EntryMap&& entries) noexcept {
    // An empty map has nothing worth handing over, so the reclaim thread is not troubled with it.
    if (!entries.empty()) core::reclaim(std::move(entries));
}

namespace {
// The entry an insert replaced: a model's parameters to the reclaim thread.
void reclaim_entry(std::optional<prov::Entry>&& entry) noexcept {
    // Empty when the insert replaced nothing. An array entry is not moved from here either: it is
    // freed along with the caller's temporary.
    if (!entry) return;
    if (auto* spec = std::get_if<specs::MaterialSpec>(&entry->value)) core::reclaim(std::move(spec->params));
}
}  // namespace

std::optional<nb::object> optional_attribute(nb::handle h, const char* name) {
    PyObject* v = PyObject_GetAttrString(h.ptr(), name);
    if (!v) {
        // A missing attribute is an ordinary answer here, so its error is cleared before
        // returning; left pending, it would surface in some later, unrelated Python call. Any
        // other error is thrown while it is still set, as `python_error` takes it over from the
        // interpreter.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return std::nullopt;
    }
    // `PyObject_GetAttrString` returns a new reference, which `steal` takes over without counting
    // it again.
    return nb::steal(v);
}

// Complex is tried first and float64 only if that fails, so past the dtype check exactly one of
// `cx` and `re` is set, and the last line picks the matching copy. A wrong kind of value raises a
// value error naming the material, while the right dtype with gaps between its elements raises a
// type error about contiguity.
core::vec<cplx> complex_array(nb::handle value, const std::string& name) {
    refuse_masked(value.ptr(), format(msg::MATERIAL_PLACE, name));
    auto cx = maybe_array<cplx>(value);
    auto re = cx ? std::nullopt : maybe_array<double>(value);
    if (!cx && !re) raise_value(format(msg::NK_ARRAY, name));
    if (cx && !cx->c_contiguous) raise_type({"complex_array", "nk"}, msg::EXPECT_CONTIGUOUS);
    if (re && !re->c_contiguous) raise_type({"complex_array", "nk"}, msg::EXPECT_CONTIGUOUS);
    return cx ? copy_complex(*cx) : real_as_complex(*re);
}

// Tries the accepted forms in a fixed order: complex128 array, float64 array, model dict, object
// with `model` and `params`, object with `nk`. The first that fits decides; when none does, the
// value error at the end names the material. The result owns its data, so later changes to the
// Python value do not reach the entry.
prov::Entry py_named_entry(nb::handle value, const std::string& name) {
    // A masked entry has no value: a masked array is read only when none is.
    const std::string place = format(msg::MATERIAL_PLACE, name);
    refuse_masked(value.ptr(), place);
    // An array that is not contiguous does not raise here, unlike in `complex_array`: it falls
    // through to the later forms and, having none of their attributes, ends in the general error
    // at the bottom.
    if (auto cx = maybe_array<cplx>(value); cx && cx->c_contiguous) return prov::Entry{copy_complex(*cx)};
    if (auto re = maybe_array<double>(value); re && re->c_contiguous) return prov::Entry{real_as_complex(*re)};
    // A dict that does not qualify as a model is not refused at once. A dict subclass may still
    // carry the attributes read below, and a plain dict reaches the final error.
    if (nb::isinstance<nb::dict>(value)) {
        try {
            if (auto spec = spec_from_dict(value)) return prov::Entry{std::move(*spec)};
        } catch (const MaskedValue& e) {
            // The conversion knows where in the dict the masked value sits but not which material
            // it belongs to; the place is added here.
            throw e.of(place);
        }
    }
    // `params` is looked up only when `model` exists. An attribute that is present but None counts
    // as found here, so it is read and judged as a value, whereas a None `nk` further down counts
    // as missing.
    auto model = optional_attribute(value, "model");
    auto params = model ? optional_attribute(value, "params") : std::nullopt;
    if (model && params) {
        std::string model_name = arg_str(*model, {"py_named_entry", "model"});
        core::json::Value p;
        try {
            p = py_to_json(*params);
        } catch (const MaskedValue& e) {
            // Only the value of `params` was converted, so the key is put in front of the path
            // before the material's place. The dict branch above converts the whole dict and needs
            // no such step.
            throw e.inside_key("params").of(place);
        }
        // The parameters may convert to valid JSON and still be of the wrong shape: a list such as
        // [1, 2] is refused here, with the kind that was found named in the message.
        if (!p.is_object()) raise_value(core::json::msg::invalid_type(core::json::describe(p), msg::EXPECT_MAP));
        return prov::Entry{specs::MaterialSpec{std::move(model_name), std::move(p)}};
    }
    // An object whose `nk` is None is treated as having no data and gets the general error. A
    // present `nk` is held to the rules of `complex_array`, with its own messages.
    if (auto nk = optional_attribute(value, "nk"); nk && !nk->is_none()) return prov::Entry{complex_array(*nk, name)};
    raise_value(format(msg::PROVIDER_VALUE, name));
}

// Reads the whole dict or raises: the caller gets a complete map or none, so a provider that is
// being refreshed is not left with half of the new entries.
prov::EntryMap read_entries(nb::handle mat_dict, ArgContext ctx) {
    if (!nb::isinstance<nb::dict>(mat_dict)) raise_type(ctx, msg::EXPECT_DICT);
    // A model of many oscillators takes a while to read: the reading answers
    // Ctrl-C. A signal handler run meanwhile may change the dict: the entries
    // are read from the dict as it stood before the first poll, each held.
    HeldItems items;
    items.take_dict(mat_dict.ptr());
    return answering_signals([&] {
        prov::EntryMap out;
        try {
            // Keys and values lie alternately in `items`, the key at i and its value at i + 1. A
            // dict of three materials gives six items, read at i = 0, 2 and 4.
            for (std::size_t i = 0; i < items.size(); i += 2) {
                std::string name = arg_str(items[i], ctx);
                // Should two keys read as the same name, the later one replaces the earlier.
                out.insert_or_assign(name, py_named_entry(items[i + 1], name));
            }
        } catch (...) {
            reclaim_entries(std::move(out));  // the entries already read, to the reclaim thread
            throw;
        }
        return out;
    });
}

prov::Grid grid_arg(nb::handle h, ArgContext ctx) {
    auto a = arg_array<double>(h, ctx, 1);
    // The grid is a copy, so writing to the NumPy array afterwards does not change the provider
    // that received it.
    return prov::Grid(a.data.begin(), a.data.end());
}

nb::object grid_to_numpy(prov::GridView grid) {
    // The values are copied into a vector that is handed to the array. Python code may write to
    // what it gets without touching the provider's own grid.
    return to_numpy(core::vec<double>(grid.ptr, grid.ptr + grid.size()), {grid.size()});
}

namespace {

nb::object nk_to_numpy(prov::NkArray&& values) {
    // The length is taken before the move, since the vector may be empty afterwards and the order
    // in which the arguments of one call are evaluated is not fixed.
    const std::size_t n = values.size();
    return to_numpy(std::move(values), {n});
}

// A sequence of numbers (not a str), each through float().
std::vector<double> float_sequence(nb::handle h, ArgContext ctx) {
    // A str passes `PySequence_Check`, so it has to be ruled out by name; otherwise "12" would be
    // read as a sequence of the characters "1" and "2".
    if (nb::isinstance<nb::str>(h) || !PySequence_Check(h.ptr())) raise_type(ctx, msg::EXPECT_FLOAT_SEQUENCE);
    refuse_masked(h.ptr(), ctx);
    return read_unless_endless_matrix(h, ctx, [&] {
        std::vector<double> out;
        for (nb::handle item : nb::borrow<nb::sequence>(h)) {
            // One value is pushed for each item read, so `out.size()` is the index of the item at
            // hand: with two values stored, the third item is reported as index 2. The mask is
            // checked before the item is converted to a float.
            refuse_masked_item(item.ptr(), ctx, out.size());
            out.push_back(arg_f64(item, ctx));
        }
        return out;
    });
}

// The docstring of a provider's get_nk: its own first line, then the shared rest.
std::string get_nk_doc(const char* head) { return std::string(head) + doc::PROVIDER_GET_NK_PARAMETERS; }

// The methods `SpecProvider` and `WeaverProvider` share. Both are bound to
// their creating thread, so each takes the object's lock before it reads
// any argument.

template <class Py>
void def_bound_get_nk(nb::class_<Py>& cls, const char* cls_name, const char* head) {
    // `cls_name` is captured as a bare pointer and used at every later call, so it must point to a
    // string that outlives the registration, such as a constant.
    cls.def(
        "get_nk",
        [cls_name](const Py& self, nb::handle material_name, nb::handle wavelengths) {
            auto hold = self.rules.read(cls_name);
            const std::string name = arg_str(material_name, {"get_nk", "material_name"});
            // `GridView` holds a pointer and a length, no data of its own. `wl` therefore has to
            // stay in scope until `nk` has returned.
            auto wl = arg_array<double>(wavelengths, {"get_nk", "wavelengths"}, 1);
            // A model or a resampling on a long grid may take a while: the
            // call answers Ctrl-C, and an answer cut short is not memoised.
            return nk_to_numpy(unwrap(
                answering_signals([&] { return self.core.nk(name, prov::GridView(wl.data.data(), wl.size())); })));
        },
        "material_name"_a.none(), "wavelengths"_a.none(),
        nb::sig("def get_nk($self, material_name: str, wavelengths: " ORVENNA_F64 ") -> "
                ORVENNA_C128),
        get_nk_doc(head).c_str());
}

template <class Py>
void def_bound_grid(nb::class_<Py>& cls, const char* cls_name, const char* doc) {
    cls.def_prop_ro("grid", [cls_name](const Py& self) {
        auto hold = self.rules.read(cls_name);
        // The grid is dereferenced without a check, which holds for the two providers registered
        // through this template because both are constructed with a grid and their setters take
        // one. `DictProvider` may have none and defines its own property.
        return grid_to_numpy(*self.core.grid());
    }, nb::sig("def grid(self) -> " ORVENNA_F64), doc);
}

template <class Py>
void def_bound_invalidate(nb::class_<Py>& cls, const char* cls_name) {
    cls.def(
        "invalidate",
        [cls_name](const Py& self, nb::handle material_name) {
            auto hold = self.rules.read(cls_name);
            // None, also the default, picks the core's overload without a name; a str picks the
            // one for that single material.
            if (material_name.is_none()) return self.core.invalidate();
            self.core.invalidate(arg_str(material_name, {"invalidate", "material_name"}));
        },
        "material_name"_a.none() = nb::none(),
        nb::sig("def invalidate($self, material_name: str | None = None) -> None"), doc::PROVIDER_INVALIDATE);
}

// `name(wavelength)`: a new grid handed to the core's `set`.
template <class Py, class Core>
void def_bound_grid_setter(nb::class_<Py>& cls, const char* cls_name, const char* name, void (Core::*set)(prov::Grid),
                           const char* doc) {
    // The member pointer lets `set_wavelength` and `set_target` share one body, and `name` serves
    // both as the Python method name and as the context of argument errors. It is captured as a
    // pointer, so it too must outlive the registration.
    cls.def(
        name,
        [cls_name, name, set](Py& self, nb::handle wavelength) {
            // The write hold spans both the reading of the argument and the change. If the
            // argument is refused, the core's setter is not reached and the old grid stays.
            auto hold = self.rules.write(cls_name);
            (self.core.*set)(grid_arg(wavelength, {name, "wavelength"}));
        },
        "wavelength"_a.none(),
        nb::sig((std::string("def ") + name + "($self, wavelength: " ORVENNA_F64 ") -> None").c_str()), doc);
}

}  // namespace

// ---- DictProvider ----

void register_dict_provider(nb::module_& m) {
    nb::class_<PyDictProvider> cls(m, msg::DICT_PROVIDER, doc::DICT_PROVIDER);
    cls.def(
        "__init__",
        [](PyDictProvider* self, nb::handle mat_dict, nb::handle wavelength) {
            auto entries = read_entries(mat_dict, {msg::DICT_PROVIDER, "mat_dict"});
            std::optional<prov::Grid> grid;
            if (!wavelength.is_none()) grid = grid_arg(wavelength, {msg::DICT_PROVIDER, "wavelength"});
            // The object is built in place as the last step. An error while reading the entries or
            // the grid leaves `self` unconstructed, with nothing in it to undo.
            new (self) PyDictProvider{ObjectRules(ThreadRule::free), prov::DictProvider(std::move(entries), std::move(grid))};
        },
        "mat_dict"_a.none(), "wavelength"_a.none() = nb::none(),
        nb::sig("def __init__($self, mat_dict: " ORVENNA_ANY_DICT ", "
                "wavelength: " ORVENNA_F64 " | None = None) -> None"),
        doc::DICT_PROVIDER_INIT);
    cls.def(
        "get_nk",
        [](const PyDictProvider& self, nb::handle material_name, nb::handle wavelengths) {
            const std::string name = arg_str(material_name, {"get_nk", "material_name"});
            auto wl = arg_array<double>(wavelengths, {"get_nk", "wavelengths"}, 1);
            // The arguments are read before the hold is taken, the reverse of `def_bound_get_nk`:
            // this provider is not bound to a thread, and the hold then covers the lookup alone.
            auto hold = self.rules.read(msg::DICT_PROVIDER);
            // A model or a resampling on a long grid may take a while: the
            // call answers Ctrl-C, and an answer cut short is not memoised.
            return nk_to_numpy(unwrap(
                answering_signals([&] { return self.core.nk(name, prov::GridView(wl.data.data(), wl.size())); })));
        },
        "material_name"_a.none(), "wavelengths"_a.none(),
        nb::sig("def get_nk($self, material_name: str, wavelengths: " ORVENNA_F64 ") -> "
                ORVENNA_C128),
        get_nk_doc(doc::DICT_PROVIDER_GET_NK).c_str());
    cls.def(
        "contains",
        [](const PyDictProvider& self, nb::handle material_name) {
            const std::string name = arg_str(material_name, {"contains", "material_name"});
            auto hold = self.rules.read(msg::DICT_PROVIDER);
            return self.core.contains(name);
        },
        "material_name"_a.none(), nb::sig("def contains($self, material_name: str) -> bool"),
        doc::DICT_PROVIDER_CONTAINS);
    cls.def_prop_ro(
        "grid",
        [](const PyDictProvider& self) -> nb::object {
            auto hold = self.rules.read(msg::DICT_PROVIDER);
            const auto g = self.core.grid();
            // A provider created without a wavelength has no grid, which Python sees as None
            // rather than as an empty array.
            return g ? grid_to_numpy(*g) : nb::none();
        },
        nb::sig("def grid(self) -> " ORVENNA_F64 " | None"),
        doc::DICT_PROVIDER_GRID);
    cls.def(
        "export_entry",
        [](const PyDictProvider& self, nb::handle name_h) -> nb::object {
            const std::string name = arg_str(name_h, {"export_entry", "name"});
            auto hold = self.rules.read(msg::DICT_PROVIDER);
            const auto it = self.core.entries().find(name);
            if (it == self.core.entries().end()) raise_value(format(msg::UNKNOWN_ENTRY, name));
            // An entry is either a model or an array: `spec()` gives null for an array, and the
            // code past this block relies on that when it follows `array()`.
            if (const auto* spec = it->second.spec()) {
                // The result carries the same two keys that `spec_from_dict` looks for. Name and
                // parameters are copied, so editing the returned dict leaves the entry as it is.
                core::json::Value v = core::json::Value::object();
                v["model"] = spec->model;
                v["params"] = spec->params;
                return json_to_py(v);
            }
            // The copy is spelled out because `nk_to_numpy` takes over the vector it is given, and
            // the provider must keep its own.
            return nk_to_numpy(prov::NkArray(*it->second.array()));
        },
        "name"_a.none(),
        nb::sig("def export_entry($self, name: str) -> " ORVENNA_C128 " | "
                ORVENNA_ANY_DICT),
        doc::DICT_PROVIDER_EXPORT_ENTRY);
    cls.def(
        "insert",
        [](PyDictProvider& self, nb::handle name_h, nb::handle value) {
            const std::string name = arg_str(name_h, {"insert", "name"});
            // Held from before the value is read until the insert is done, so the grid that the
            // length is checked against is still the grid when the entry goes in.
            auto hold = self.rules.write(msg::DICT_PROVIDER);
            prov::Entry entry = answering_signals([&] { return py_named_entry(value, name); });
            const auto grid = self.core.grid();
            // Only an array with a grid to compare to is checked: a model has no length, and
            // without a grid any length passes here. With a grid of 4 points, an array of 3 values
            // raises, and since this comes before the insert the existing entry is kept.
            if (const auto* values = entry.array(); values && grid && values->size() != grid->size())
                raise_value(format(msg::INSERT_LENGTH, name, values->size(), grid->size()));
            reclaim_entry(self.core.insert(name, std::move(entry)));
        },
        "name"_a.none(), "value"_a.none(), nb::sig("def insert($self, name: str, value: typing.Any) -> None"),
        doc::DICT_PROVIDER_INSERT);
    cls.def(
        "set_grid",
        [](PyDictProvider& self, nb::handle wavelength) {
            // Read before the hold is taken, so a refused argument raises without having locked
            // the provider or changed its grid.
            auto grid = grid_arg(wavelength, {"set_grid", "wavelength"});
            auto hold = self.rules.write(msg::DICT_PROVIDER);
            self.core.set_grid(std::move(grid));
        },
        "wavelength"_a.none(), nb::sig("def set_grid($self, wavelength: " ORVENNA_F64 ") -> None"),
        doc::DICT_PROVIDER_SET_GRID);
    cls.def(
        "refresh",
        [](PyDictProvider& self, nb::handle mat_dict, nb::handle wavelength) {
            auto hold = self.rules.write(msg::DICT_PROVIDER);
            auto entries = read_entries(mat_dict, {"refresh", "mat_dict"});
            std::optional<prov::Grid> grid;
            if (!wavelength.is_none()) grid = grid_arg(wavelength, {"refresh", "wavelength"});
            // Both arguments have been read in full by now, so a bad one leaves the old entries
            // and the old grid in place. The core returns the entries it replaced, and these go to
            // the reclaim thread instead of being freed under the write hold.
            reclaim_entries(self.core.refresh(std::move(entries), std::move(grid)));
        },
        "mat_dict"_a.none(), "wavelength"_a.none(),
        nb::sig("def refresh($self, mat_dict: " ORVENNA_ANY_DICT ", "
                "wavelength: " ORVENNA_F64 " | None) -> None"),
        doc::DICT_PROVIDER_REFRESH);
}

// ---- SpecProvider ----

void register_spec_provider(nb::module_& m) {
    nb::class_<PySpecProvider> cls(m, msg::SPEC_PROVIDER, doc::SPEC_PROVIDER);
    cls.def(
        "__init__",
        [](PySpecProvider* self, nb::handle mat_dict, nb::handle wavelength) {
            auto entries = read_entries(mat_dict, {msg::SPEC_PROVIDER, "mat_dict"});
            auto grid = grid_arg(wavelength, {msg::SPEC_PROVIDER, "wavelength"});
            // `create` can fail, and `unwrap` then raises before the object is built. The grid is
            // required here, unlike in `DictProvider`, so None is not given a meaning of its own.
            new (self) PySpecProvider(unwrap(prov::SpecProvider::create(std::move(entries), std::move(grid))));
        },
        "mat_dict"_a.none(), "wavelength"_a.none(),
        nb::sig("def __init__($self, mat_dict: " ORVENNA_ANY_DICT ", "
                "wavelength: " ORVENNA_F64 ") -> None"),
        doc::SPEC_PROVIDER_INIT);
    def_bound_get_nk(cls, msg::SPEC_PROVIDER, doc::SPEC_PROVIDER_GET_NK);
    // Registers one body under two names. It captures nothing, so argument errors carry the
    // context "contains" under either name.
    for (const char* name : {"contains", "has"}) {
        cls.def(
            name,
            [](const PySpecProvider& self, nb::handle material_name) {
                auto hold = self.rules.read(msg::SPEC_PROVIDER);
                return self.core.contains(arg_str(material_name, {"contains", "material_name"}));
            },
            "material_name"_a.none(),
            nb::sig((std::string("def ") + name + "($self, material_name: str) -> bool").c_str()),
            doc::SPEC_PROVIDER_CONTAINS);
    }
    cls.def(
        "names",
        [](const PySpecProvider& self) {
            auto hold = self.rules.read(msg::SPEC_PROVIDER);
            nb::list out;
            // The length is passed along with the pointer, so the string does not depend on a
            // terminating zero. The list is built anew at each call and belongs to the caller.
            for (const auto& n : self.core.names()) out.append(nb::str(n.data(), n.size()));
            return out;
        },
        nb::sig("def names($self) -> list[str]"), doc::SPEC_PROVIDER_NAMES);
    def_bound_grid(cls, msg::SPEC_PROVIDER, doc::SPEC_PROVIDER_GRID);
    cls.def(
        "insert",
        [](PySpecProvider& self, nb::handle name_h, nb::handle value) {
            auto hold = self.rules.write(msg::SPEC_PROVIDER);
            const std::string name = arg_str(name_h, {"insert", "name"});
            // The entry is read completely before `insert` runs, so a refused value or an
            // interrupted reading leaves the provider as it was. The parameters of a replaced
            // model go to the reclaim thread.
            reclaim_entry(self.core.insert(name, answering_signals([&] { return py_named_entry(value, name); })));
        },
        "name"_a.none(), "value"_a.none(), nb::sig("def insert($self, name: str, value: typing.Any) -> None"),
        doc::SPEC_PROVIDER_INSERT);
    def_bound_invalidate(cls, msg::SPEC_PROVIDER);
    def_bound_grid_setter(cls, msg::SPEC_PROVIDER, "set_wavelength", &prov::SpecProvider::set_wavelength,
                          doc::SPEC_PROVIDER_SET_WAVELENGTH);
}

// ---- WeaverProvider ----

void register_weaver_provider(nb::module_& m) {
    using orvenna::structure::weaver::WeaverProvider;
    nb::class_<PyWeaverProvider> cls(m, msg::WEAVER_PROVIDER, doc::WEAVER_PROVIDER);
    cls.def(
        "__init__",
        [](PyWeaverProvider* self, nb::handle weaver, nb::handle target_wavelength, nb::handle key_prefix,
           nb::handle n_label, nb::handle k_label, nb::handle method, nb::handle robust, nb::handle fh_d,
           nb::handle strict) {
            using spectralweave::PyOpticalWeaver;
            // The type is checked before the cast so that a wrong argument raises the binding's
            // own message, naming the parameter, rather than a general cast error.
            if (!nb::isinstance<PyOpticalWeaver>(weaver))
                raise_type({msg::WEAVER_PROVIDER, "weaver"}, msg::EXPECT_OPTICAL_WEAVER);
            // `auto` takes a copy of the member, so moving it into the backend below leaves the
            // Python weaver's own member intact.
            auto store = nb::cast<const PyOpticalWeaver&>(weaver).weaver;
            auto target = grid_arg(target_wavelength, {msg::WEAVER_PROVIDER, "target_wavelength"});
            orvenna::structure::weaver::WeaverSettings settings;
            // The settings are read in the order of the Python parameters, so with several bad
            // values the first in the signature is the one reported.
            settings.key_prefix = arg_f64(key_prefix, {msg::WEAVER_PROVIDER, "key_prefix"});
            settings.n_label = arg_str(n_label, {msg::WEAVER_PROVIDER, "n_label"});
            settings.k_label = arg_str(k_label, {msg::WEAVER_PROVIDER, "k_label"});
            settings.method = arg_str(method, {msg::WEAVER_PROVIDER, "method"});
            settings.robust = arg_bool(robust, {msg::WEAVER_PROVIDER, "robust"});
            settings.fh_d = arg_u64(fh_d, {msg::WEAVER_PROVIDER, "fh_d"});
            settings.strict = arg_bool(strict, {msg::WEAVER_PROVIDER, "strict"});
            // The backend is shared as const: the provider can read through it but not change it.
            auto backend = std::make_shared<const orvenna::structure::weaver::WeaverBackend>(std::move(store));
            new (self) PyWeaverProvider(WeaverProvider(std::move(backend), std::move(target), std::move(settings)));
        },
        "weaver"_a.none(), "target_wavelength"_a.none(), "key_prefix"_a.none() = 0.0, "n_label"_a.none() = "n",
        "k_label"_a.none() = "k", "method"_a.none() = "linear", "robust"_a.none() = false, "fh_d"_a.none() = 3,
        "strict"_a.none() = false,
        nb::sig("def __init__($self, weaver: orvenna._orvenna._spectralweave.OpticalWeaver, "
                "target_wavelength: " ORVENNA_F64 ", key_prefix: float = 0.0, "
                "n_label: str = \"n\", k_label: str = \"k\", method: str = \"linear\", robust: bool = False, "
                "fh_d: int = 3, strict: bool = False) -> None"),
        doc::WEAVER_PROVIDER_INIT);
    def_bound_get_nk(cls, msg::WEAVER_PROVIDER, doc::WEAVER_PROVIDER_GET_NK);
    cls.def(
        "contains",
        [](const PyWeaverProvider& self, nb::handle material_name) {
            auto hold = self.rules.read(msg::WEAVER_PROVIDER);
            return self.core.contains(arg_str(material_name, {"contains", "material_name"}));
        },
        "material_name"_a.none(), nb::sig("def contains($self, material_name: str) -> bool"),
        doc::WEAVER_PROVIDER_CONTAINS);
    cls.def(
        "is_exact",
        [](const PyWeaverProvider& self, nb::handle material_name) {
            auto hold = self.rules.read(msg::WEAVER_PROVIDER);
            return self.core.is_exact(arg_str(material_name, {"is_exact", "material_name"}));
        },
        "material_name"_a.none(), nb::sig("def is_exact($self, material_name: str) -> bool"),
        doc::WEAVER_PROVIDER_IS_EXACT);
    def_bound_grid(cls, msg::WEAVER_PROVIDER, doc::WEAVER_PROVIDER_GRID);
    // Reading takes a read hold and assigning a write hold. The signature is wrapped in
    // `for_setter` so that it describes the setter alone and leaves the getter's own signature as
    // it is.
    cls.def_prop_rw(
        "strict",
        [](const PyWeaverProvider& self) {
            auto hold = self.rules.read(msg::WEAVER_PROVIDER);
            return self.core.strict();
        },
        [](PyWeaverProvider& self, nb::handle value) {
            auto hold = self.rules.write(msg::WEAVER_PROVIDER);
            self.core.set_strict(arg_bool(value, {"strict", "value"}));
        },
        nb::for_setter(nb::sig("def strict(self, arg: bool, /) -> None")), doc::WEAVER_PROVIDER_STRICT);
    def_bound_invalidate(cls, msg::WEAVER_PROVIDER);
    def_bound_grid_setter(cls, msg::WEAVER_PROVIDER, "set_target", &WeaverProvider::set_target,
                          doc::WEAVER_PROVIDER_SET_TARGET);
}

// ---- grid comparisons ----

void register_grids_equal(nb::module_& m) {
    def(
        m, "grids_equal",
        [](nb::handle a, nb::handle b) {
            // Both arguments are read into vectors first, so a list, a tuple and an array can be
            // compared with one another. The views passed on point into these vectors, which live
            // until the comparison has returned.
            const auto x = float_sequence(a, {"grids_equal", "a"});
            const auto y = float_sequence(b, {"grids_equal", "b"});
            return prov::grids_equal(prov::GridView(x), prov::GridView(y));
        },
        "a"_a.none(), "b"_a.none(),
        nb::sig("def grids_equal(a: collections.abc.Sequence[float] | " ORVENNA_F64 ", "
                "b: collections.abc.Sequence[float] | " ORVENNA_F64 ") -> bool"),
        doc::GRIDS_EQUAL);
}

void register_assert_provider_grid(nb::module_& m) {
    def(
        m, "assert_provider_grid",
        [](nb::handle grid, nb::handle wavelengths, nb::handle what) {
            // Stays empty for a None grid, which then matches any wavelengths. The other two
            // arguments are still read, so a bad one raises even when there is nothing to compare.
            std::optional<std::vector<double>> g;
            if (!grid.is_none()) g = float_sequence(grid, {"assert_provider_grid", "grid"});
            const auto wl = float_sequence(wavelengths, {"assert_provider_grid", "wavelengths"});
            const std::string label = arg_str(what, {"assert_provider_grid", "what"});
            // The message gives the label and the two lengths, such as 3 and 4, not the values
            // themselves.
            if (g && !prov::grids_equal(prov::GridView(*g), prov::GridView(wl)))
                raise_value(format(msg::GRID_MISMATCH, label, g->size(), wl.size()));
        },
        "grid"_a.none(), "wavelengths"_a.none(), "what"_a.none(),
        nb::sig("def assert_provider_grid("
                "grid: collections.abc.Sequence[float] | " ORVENNA_F64 " | None, "
                "wavelengths: collections.abc.Sequence[float] | " ORVENNA_F64 ", "
                "what: str) -> None"),
        doc::ASSERT_PROVIDER_GRID);
}

}  // namespace orvenna::bindings::structure
