// `Layer` of `_structure`: one layer record with its property gate, saved
// state and property dictionary.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/common/common.hpp"
#include "bindings/common/held_items.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/structure/docs.hpp"
#include "bindings/structure/signatures.hpp"
#include "bindings/structure/structure.hpp"
#include "bindings/common/warnings.hpp"
#include "core/format.hpp"
#include "core/reclaim.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::structure {

using namespace nb::literals;
namespace enums = orvenna::structure::enums;
using orvenna::structure::layer::Layer;

namespace {

// Shared by state and from_state, so that saving and loading use the same options. Changing them
// for one direction only could make a saved state read back differently.
const orvenna::structure::layer::StateOptions STATE_OPTIONS{orvenna::structure::layer::CodeWidth::low_32_bits, true};

// Blocking issues refuse with one ValueError (messages joined by a blank);
// otherwise the warnings go to Python as they stand.
void gate_layer(const Layer& l) {
    // Callers pass a layer that is not yet stored: a local in init and from_state, a copy in
    // gated_set and set_properties. Whatever is thrown from here, the Python object keeps its
    // earlier contents.
    const auto issues = l.property_issues(msg::LAYER);
    std::string blocking;
    std::vector<std::string> warnings;
    for (const auto& issue : issues) {
        // Splits the issues into two lists before acting on either. With two blocking issues and
        // one warning, the caller gets a single exception holding both blocking messages, and the
        // warning is not sent.
        if (issue.blocking()) {
            // The separator goes in only when a message is already there, so the text neither
            // starts nor ends with one.
            if (!blocking.empty()) blocking += msg::ISSUE_SEPARATOR;
            blocking += issue.message;
        } else {
            warnings.push_back(issue.message);
        }
    }
    if (!blocking.empty()) raise_value(blocking);
    emit_plain_warnings(warnings);
}

template <class E>
E code_arg(nb::handle h, ArgContext ctx) {
    // arg_i32 refuses what is not a 32-bit integer, then try_from_i32 refuses a number that is no
    // code of E. The caller therefore gets a declared enumerator or an exception.
    return unwrap(enums::try_from_i32<E>(arg_i32(h, ctx)));
}

// A variant reader's TypeError names the argument it was given as.
template <class F>
auto labelled(const char* function, const char* argument, F&& read) {
    // Built before the read starts, so both handlers below can put it in front of the original
    // text.
    const std::string prefix = core::fmt::format(msg::ARGUMENT_LABEL, function, argument);
    try {
        return read();
    } catch (nb::python_error& e) {
        // This handler covers errors already raised in the interpreter. Only a TypeError is
        // reworded; a ValueError, for example, is rethrown unchanged with its type and traceback.
        if (!e.matches(PyExc_TypeError)) throw;
        const std::string text = prefix + nb::cast<std::string>(nb::str(e.value()));
        throw nb::type_error(text.c_str());
    } catch (const nb::builtin_exception& e) {
        // nanobind's own type_error is a C++ exception that has not reached Python yet, so the
        // handler above does not see it and it needs the same treatment here.
        if (e.type() != nb::exception_type::type_error) throw;
        // The exception keeps its own copy of the text, so the temporary string may go at the end
        // of the statement.
        throw nb::type_error((prefix + e.what()).c_str());
    }
}

// Reads the arguments into a local Layer in the order of the signature, gates it, and only then
// constructs the PyLayer. A bad argument or a blocking issue thus leaves the object's storage
// unconstructed.
void init(PyLayer* self, nb::handle thickness, nb::handle material_name, nb::handle coherent, nb::handle roughness,
          nb::handle rough_type, nb::handle inhomogen, nb::handle inh_delta, nb::handle interface,
          nb::handle interface_thickness, nb::handle optimize, nb::handle needle, nb::handle layer_type,
          nb::handle inh_mode, nb::handle gradient) {
    Layer l;
    l.thickness = arg_f64(thickness, {msg::LAYER, "thickness"});
    l.material_name = arg_str(material_name, {msg::LAYER, "material_name"});
    l.coherent = arg_bool(coherent, {msg::LAYER, "coherent"});
    l.roughness = arg_f64(roughness, {msg::LAYER, "roughness"});
    // Only the integer is read here; whether it names a roughness type is decided near the end,
    // after the remaining arguments have been read.
    const std::int32_t rough_code = arg_i32(rough_type, {msg::LAYER, "rough_type"});
    l.inhomogen = arg_bool(inhomogen, {msg::LAYER, "inhomogen"});
    l.inh_delta = arg_f64(inh_delta, {msg::LAYER, "inh_delta"});
    l.interface = arg_bool(interface, {msg::LAYER, "interface"});
    l.interface_thickness = arg_f64(interface_thickness, {msg::LAYER, "interface_thickness"});
    l.optimize = arg_bool(optimize, {msg::LAYER, "optimize"});
    l.needle = arg_bool(needle, {msg::LAYER, "needle"});
    const std::int32_t layer_code = arg_i32(layer_type, {msg::LAYER, "layer_type"});
    l.inh_mode = labelled(msg::LAYER, "inh_mode", [&] { return read_inh_mode(inh_mode); });
    l.gradient = labelled(msg::LAYER, "gradient", [&] { return read_gradient(gradient); });
    // The codes are decoded last, so errors about the other arguments come first: an unknown
    // rough_type together with a needle of the wrong type raises for needle.
    l.rough_type = unwrap(enums::try_from_i32<enums::RoughnessType>(rough_code));
    l.layer_type = unwrap(enums::try_from_i32<enums::LayerType>(layer_code));
    // The gate needs the finished layer, since it judges the fields as a whole; it must also come
    // before the construction below.
    gate_layer(l);
    new (self) PyLayer(std::move(l));
}

// A setter whose change passes the gate first: applied to a copy, stored
// only when the copy passes.
template <class Apply>
void gated_set(PyLayer& self, Apply&& apply) {
    // Held from the copy to the store, so no other writer can change the layer in between and have
    // its change overwritten by the copy.
    auto hold = self.rules.write(msg::LAYER);
    Layer copy = self.layer;
    apply(copy);
    gate_layer(copy);
    // Reached only when neither apply nor the gate has thrown. The whole layer is replaced, not
    // just the field that was set.
    self.layer = std::move(copy);
}

nb::object state(const PyLayer& self) {
    auto hold = self.rules.read(msg::LAYER);
    return json_to_py(orvenna::structure::layer::to_state(self.layer, STATE_OPTIONS));
}

// Applies a dictionary of properties as one change: all keys go to a copy, the gate judges the
// result once, and then the copy replaces the layer. Group's method of the same name writes
// straight to its record instead.
void set_properties(PyLayer& self, nb::handle props) {
    auto hold = self.rules.write(msg::LAYER);
    if (!PyDict_Check(props.ptr())) raise_type({"set_properties", "props"}, msg::EXPECT_DICT);
    const core::json::Value obj = props_from_dict(props);
    Layer copy = self.layer;
    std::vector<std::string> skipped;
    // A key that apply_property refuses does not stop the others; its reason is kept for a warning
    // after the store.
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (auto why = copy.apply_property(it.key(), it.value())) skipped.push_back(msg::LAYER_SET_PROPERTIES + *why);
    // Runs after the last key, so values that pass only together can be set in one call whatever
    // their order. If it throws, the accepted keys are dropped too and the skipped ones are not
    // reported.
    gate_layer(copy);
    self.layer = std::move(copy);
    // Comes after the store, so an exception raised by a warning here leaves the new properties in
    // place.
    emit_warnings(msg::LAYER, skipped);
}

nb::object from_state(nb::handle state) {
    if (!PyDict_Check(state.ptr())) raise_type({"from_state", "state"}, msg::EXPECT_DICT);
    const core::json::Value v = py_to_json(state);
    Layer l = unwrap(orvenna::structure::layer::from_state(v, STATE_OPTIONS));
    // A saved state gets the same check as a newly constructed layer: one with a blocking issue is
    // refused, not loaded.
    gate_layer(l);
    return nb::cast(PyLayer(std::move(l)));
}

// Gives the material first and the thickness second, the reverse of the constructor's order. It
// serves both as_pair and calling the layer object.
nb::tuple as_pair(const PyLayer& self) {
    auto hold = self.rules.read(msg::LAYER);
    return nb::make_tuple(self.layer.material_name, self.layer.thickness);
}

// "v: type", the annotated parameter of a setter.
std::string setter_parameter(const char* type) { return core::fmt::format("v: {}", type); }

// A property whose setter runs the gate; `type` is its Python type, read and written.
template <class Get, class Set>
void gated_property(nb::class_<PyLayer>& cls, const char* name, const char* type, const char* docstring, Get get,
                    Set set) {
    // The getter and setter parts are supplied by the caller. Set needs a convert, which turns the
    // Python value into a native one or throws, and a store, which writes it into a Layer.
    cls.def_prop_rw(
        name,
        [get](const PyLayer& self) {
            auto hold = self.rules.read(msg::LAYER);
            return get(self.layer);
        },
        [set, name](PyLayer& self, nb::handle v) {
            // Converted before gated_set takes the exclusive access, so any Python code that the
            // conversion runs does so while the layer is not held by this setter.
            auto value = set.convert(v, ArgContext{name, "v"});
            // The value is moved out, which is sound because gated_set calls its function exactly
            // once.
            gated_set(self, [&](Layer& l) { set.store(l, std::move(value)); });
        },
        nb::arg("v").none(), nb::for_getter(nb::sig(getter_sig(name, type).c_str())), nb::for_getter(docstring),
        nb::for_setter(nb::sig(setter_sig(name, setter_parameter(type).c_str()).c_str())));
}

}  // namespace

std::vector<Layer> extract_layer_list(nb::handle seq) {
    std::vector<Layer> out;
    extract_layer_list(seq, out);
    return out;
}

// Appends to out without clearing it. When an item is refused or a signal interrupts the loop, the
// layers copied so far stay in the caller's vector; the overload above drops its own vector in
// that case.
void extract_layer_list(nb::handle seq, std::vector<Layer>& out) {
    // A str passes the sequence test as well, so it is refused separately with the same message.
    if (PyUnicode_Check(seq.ptr()) || !PySequence_Check(seq.ptr()))
        throw nb::type_error(msg::LAYER_SEQUENCE);
    // Hundreds of thousands of layers take a tenth of a second: the pending
    // signal handlers run every kVisitsPerPoll of them, and Ctrl-C raises. A
    // handler may change the sequence meanwhile: the layers are read from
    // the items taken before the first poll. A call cut short hands a
    // million of them to the interpreter lane.
    HeldItems items;
    // Only exact lists and tuples are read directly. A subclass may define its own iteration,
    // which the direct way would bypass.
    if (PyList_CheckExact(seq.ptr()) || PyTuple_CheckExact(seq.ptr())) {
        items.take_sequence(seq.ptr());
    } else {  // through the sequence's own iteration
        nb::object listed = nb::steal(parking_at_exit([&] { return PySequence_List(seq.ptr()); }));
        if (!listed) throw nb::python_error();
        items.take_sequence(listed.ptr());
    }
    // Declared after items, so its destructor runs first, while items still exists.
    core::Reclaimed<HeldItems> reclaimed(items, core::Reclaimed<HeldItems>::if_cut);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Compares with the last index of each interval, not with 0, so a short list is never
        // polled. With an interval of 4, the polls would come at indexes 3, 7 and 11. A true
        // signal_raised leaves a Python error set, which the throw carries on.
        if (i % core::interrupt::kVisitsPerPoll == core::interrupt::kVisitsPerPoll - 1 && signal_raised())
            throw nb::python_error();
        PyLayer* layer = nullptr;
        // Refuses other types and also a cast that yields a null pointer, before the layer is
        // used.
        if (!nb::try_cast(nb::handle(items[i]), layer) || !layer) throw nb::type_error(msg::LAYER_SEQUENCE);
        auto hold = layer->rules.read(msg::LAYER);
        // Stores a copy made under the layer's shared access, so a later change to the Python
        // Layer does not reach the vector.
        out.push_back(layer->layer);
    }
}

// Turns issues into text for Python without raising. Blocking messages stand as they are and the
// others get a prefix, so a reader of the list can tell them apart. Group's validate uses it as
// well.
nb::list issue_list(const orvenna::structure::validation::Issues& issues) {
    nb::list out;
    for (const auto& issue : issues) out.append(issue.blocking() ? issue.message : msg::WARNING_PREFIX + issue.message);
    return out;
}

// Properties come in three kinds. Those made by gated_property change a copy that must pass
// gate_layer, those made by plain are only converted and stored, and those made by def_prop_ro
// have no setter. Choose the kind of a new property by whether its value can cause an issue.
void register_layer(nb::module_& m) {
    nb::class_<PyLayer> cls(m, msg::LAYER, doc::LAYER);
    // The defaults appear twice, here as the values used and below as the signature text that
    // Python shows, so a change must be made in both.
    cls.def("__init__", &init, "thickness"_a.none() = 1.0, "material_name"_a.none() = "", "coherent"_a.none() = true,
            "roughness"_a.none() = 0.0, "rough_type"_a.none() = 0, "inhomogen"_a.none() = false,
            "inh_delta"_a.none() = 0.1, "interface"_a.none() = false, "interface_thickness"_a.none() = 0.0,
            "optimize"_a.none() = true, "needle"_a.none() = true, "layer_type"_a.none() = 1,
            "inh_mode"_a.none() = nb::none(), "gradient"_a.none() = nb::none(),
            nb::sig("def __init__($self, thickness: float = 1.0, material_name: str = \"\", coherent: bool = True, "
                    "roughness: float = 0.0, rough_type: int = 0, inhomogen: bool = False, inh_delta: float = 0.1, "
                    "interface: bool = False, interface_thickness: float = 0.0, optimize: bool = True, "
                    "needle: bool = True, layer_type: int = 1, "
                    "inh_mode: str | dict[str, dict[str, float]] | None = None, "
                    "gradient: " ORVENNA_ANY_DICT " | None = None) -> None"),
            doc::LAYER_INIT);

    // The convert and store pair for a field of type double. Anything that can fail belongs in
    // convert; store only assigns, while the layer is held.
    struct RealField {
        double Layer::*field;
        double convert(nb::handle v, ArgContext ctx) const { return arg_f64(v, ctx); }
        void store(Layer& l, double x) const { l.*field = x; }
    };
    struct FlagField {
        bool Layer::*field;
        bool convert(nb::handle v, ArgContext ctx) const { return arg_bool(v, ctx); }
        void store(Layer& l, bool x) const { l.*field = x; }
    };
    // Makes a getter from a member pointer. The pointer is captured by value because the getter is
    // kept by the property after this function has returned.
    const auto real = [](double Layer::*f) { return [f](const Layer& l) { return l.*f; }; };
    const auto flag = [](bool Layer::*f) { return [f](const Layer& l) { return l.*f; }; };
    // An ungated property: converted, then stored under the exclusive access.
    const auto plain = [&](const char* name, const char* type, const char* docstring, auto get, auto convert) {
        cls.def_prop_rw(
            name,
            [get](const PyLayer& self) {
                auto hold = self.rules.read(msg::LAYER);
                return get(self.layer);
            },
            [convert, name](PyLayer& self, nb::handle v) {
                // convert does not return the value but a function that stores it. All checks are
                // thus over before the exclusive access is taken on the next line.
                auto store = convert(v, ArgContext{name, "v"});
                auto hold = self.rules.write(msg::LAYER);
                store(self.layer);
            },
            nb::arg("v").none(), nb::for_getter(nb::sig(getter_sig(name, type).c_str())), nb::for_getter(docstring),
            nb::for_setter(nb::sig(setter_sig(name, setter_parameter(type).c_str()).c_str())));
    };
    const auto plain_flag = [&](const char* name, const char* docstring, bool Layer::*f) {
        plain(name, "bool", docstring, flag(f), [f](nb::handle v, ArgContext ctx) {
            const bool x = arg_bool(v, ctx);
            return [f, x](Layer& l) { l.*f = x; };
        });
    };

    // The same member is named twice, once for reading and once for writing; the two must agree,
    // or the property would return a different field from the one it sets.
    gated_property(cls, "thickness", "float", doc::LAYER_THICKNESS, real(&Layer::thickness),
                   RealField{&Layer::thickness});
    // The Python property is called material, while the field and the constructor argument are
    // material_name.
    plain("material", "str", doc::LAYER_MATERIAL, [](const Layer& l) { return l.material_name; },
          [](nb::handle v, ArgContext ctx) {
              std::string s = arg_str(v, ctx);
              return [s = std::move(s)](Layer& l) { l.material_name = s; };
          });
    plain_flag("coherent", doc::LAYER_COHERENT, &Layer::coherent);
    gated_property(cls, "inhomogen", "bool", doc::LAYER_INHOMOGEN, flag(&Layer::inhomogen),
                   FlagField{&Layer::inhomogen});
    plain("rough_type", "int", doc::LAYER_ROUGH_TYPE, [](const Layer& l) { return enums::code(l.rough_type); },
          [](nb::handle v, ArgContext ctx) {
              // An unknown code throws here, before the store function exists, so the layer keeps
              // its old type.
              const auto t = code_arg<enums::RoughnessType>(v, ctx);
              return [t](Layer& l) { l.rough_type = t; };
          });
    gated_property(cls, "inh_delta", "float", doc::LAYER_INH_DELTA, real(&Layer::inh_delta),
                   RealField{&Layer::inh_delta});
    gated_property(cls, "roughness", "float", doc::LAYER_ROUGHNESS, real(&Layer::roughness),
                   RealField{&Layer::roughness});
    plain_flag("interface", doc::LAYER_INTERFACE, &Layer::interface);
    gated_property(cls, "interface_thickness", "float", doc::LAYER_INTERFACE_THICKNESS,
                   real(&Layer::interface_thickness), RealField{&Layer::interface_thickness});
    plain_flag("optimize", doc::LAYER_OPTIMIZE, &Layer::optimize);
    plain_flag("needle", doc::LAYER_NEEDLE, &Layer::needle);
    plain("layer_type", "int", doc::LAYER_LAYER_TYPE, [](const Layer& l) { return enums::code(l.layer_type); },
          [](nb::handle v, ArgContext ctx) {
              const auto t = code_arg<enums::LayerType>(v, ctx);
              return [t](Layer& l) { l.layer_type = t; };
          });
    cls.def_prop_ro("sub_layer_count", [](const PyLayer& self) {
        auto hold = self.rules.read(msg::LAYER);
        return self.layer.sub_layer_count();
    }, doc::LAYER_SUB_LAYER_COUNT);
    // Has no setter here; the constructor takes it as an argument.
    cls.def_prop_ro("inh_mode", [](const PyLayer& self) {
        auto hold = self.rules.read(msg::LAYER);
        return inh_mode_to_py(self.layer.inh_mode);
    }, nb::sig("def inh_mode(self) -> dict[str, dict[str, float]] | None"), doc::LAYER_INH_MODE);
    cls.def_prop_ro("mask", [](const PyLayer& self) {
        auto hold = self.rules.read(msg::LAYER);
        const Layer& l = self.layer;
        // The first entry is fixed at 1; the rest are 0 or 1 for coherent, inhomogen and a
        // rough_type other than r0. A coherent layer that is not inhomogen and has r0 gives [1, 1,
        // 0, 0].
        return std::vector<int>{1, l.coherent ? 1 : 0, l.inhomogen ? 1 : 0, l.rough_type != enums::RoughnessType::r0 ? 1 : 0};
    }, doc::LAYER_MASK);
    struct GradientField {
        std::optional<orvenna::structure::gradient::GradientSpec> convert(nb::handle v, ArgContext ctx) const {
            // Wrapped in labelled so that a type error from read_gradient names the property and
            // its parameter, as the other converters do through their context.
            return labelled(ctx.function, ctx.argument, [&] { return read_gradient(v); });
        }
        // Taken by value and moved on into the layer. An empty optional is a legal value and
        // leaves the layer without a gradient.
        void store(Layer& l, std::optional<orvenna::structure::gradient::GradientSpec> g) const {
            l.gradient = std::move(g);
        }
    };
    // Gated like the numeric fields, so a gradient that causes a blocking issue is refused and the
    // earlier one stays.
    gated_property(
        cls, "gradient", ORVENNA_ANY_DICT " | None", doc::LAYER_GRADIENT,
        [](const Layer& l) { return gradient_to_py(l.gradient.to_optional()); }, GradientField{});

    cls.def("as_pair", &as_pair, nb::sig("def as_pair($self) -> tuple[str, float]"), doc::LAYER_AS_PAIR);
    cls.def("__call__", &as_pair, nb::sig("def __call__($self) -> tuple[str, float]"), doc::LAYER_CALL);
    cls.def(
        "__repr__",
        [](const PyLayer& self) {
            auto hold = self.rules.read(msg::LAYER);
            const Layer& l = self.layer;
            // Numbers are shown with two decimals, so a thickness of 100 reads 100.00, and the
            // flag is spelled the way Python writes a bool.
            return core::fmt::format(msg::LAYER_REPR, l.material_name,
                                     core::fmt::fixed(l.thickness, 2), core::fmt::fixed(l.roughness, 2),
                                     l.optimize ? "True" : "False");
        },
        nb::sig("def __repr__($self) -> str"), doc::LAYER_REPR);
    cls.def(
        "clone_layer",
        [](const PyLayer& self) {
            auto hold = self.rules.read(msg::LAYER);
            // Copies the layer as it stands, without running the gate, so cloning raises no issues
            // and sends no warnings of its own.
            return PyLayer(self.layer);
        },
        nb::sig("def clone_layer($self) -> Layer"), doc::LAYER_CLONE);
    // The same function as get_state below: both return the state written with STATE_OPTIONS.
    cls.def("get_properties", &state, nb::sig("def get_properties($self) -> " ORVENNA_ANY_DICT),
            doc::LAYER_GET_PROPERTIES);
    cls.def("get_state", &state, nb::sig("def get_state($self) -> " ORVENNA_ANY_DICT), doc::LAYER_GET_STATE);
    cls.def("set_properties", &set_properties, "props"_a.none(),
            nb::sig("def set_properties($self, props: " ORVENNA_ANY_DICT ") -> None"), doc::LAYER_SET_PROPERTIES);
    cls.def_static("from_state", &from_state, "state"_a.none(),
                   nb::sig("def from_state(state: " ORVENNA_ANY_DICT ") -> Layer"),
                   doc::LAYER_FROM_STATE);
}

}  // namespace orvenna::bindings::structure
