// `Group` of `_structure` with its error draws, and the module function
// `apply_error`.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cmath>

#include "bindings/common/common.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/structure/docs.hpp"
#include "bindings/structure/signatures.hpp"
#include "bindings/structure/structure.hpp"
#include "bindings/common/warnings.hpp"
#include "core/format.hpp"
#include "core/rng.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::structure {

using namespace nb::literals;
namespace enums = orvenna::structure::enums;
using orvenna::structure::group::Channel;
using orvenna::structure::group::ErrorParams;
using orvenna::structure::group::Group;
using orvenna::structure::group::NUMBERS;

namespace {

// Turns a Python channel name into the enumerator that error_type(c) and params(c) are indexed
// with. The name is looked up by channel_named, and one without a match raises with the name in
// the message, so callers hold a known channel whenever this returns. The function argument only
// labels errors.
Channel channel_arg(nb::handle channel, const char* function) {
    const std::string name = arg_str(channel, {function, "channel"});
    const auto c = orvenna::structure::group::channel_named(name);
    if (!c) raise_value(core::fmt::format(msg::UNKNOWN_CHANNEL, name));
    return *c;
}

// Reads an error law's parameters in two stages: anything but a dict is refused as a type error,
// then the dict goes through JSON into ErrorParams::from_json, whose reason for a refusal is put
// into the message. The result is returned by value, so a caller can finish all its checks before
// it stores anything.
ErrorParams params_arg(nb::handle params, const char* function) {
    if (!PyDict_Check(params.ptr())) raise_type({function, "params"}, msg::EXPECT_DICT);
    auto p = ErrorParams::from_json(py_to_json(params));
    if (!p) raise_value(core::fmt::format(msg::MALFORMED_PARAMS, function, p.error()));
    return *p;
}

// Two checks in a row: arg_i32 must get a 32-bit integer from the value, then try_from_i32 must
// find an ErrorType with that code. The unwrap raises for an unknown code, so a setter using this
// cannot store a number without an enumerator.
enums::ErrorType error_type_arg(nb::handle value, const char* function, const char* argument) {
    return unwrap(enums::try_from_i32<enums::ErrorType>(arg_i32(value, {function, argument})));
}

// None and 0 are different answers: None gives an empty optional and later the thread's generator,
// while 0 is an ordinary seed and gives a generator of its own.
std::optional<std::uint64_t> seed_arg(nb::handle seed, const char* function) {
    if (seed.is_none()) return std::nullopt;
    return arg_u64(seed, {function, "seed"});
}

// The random source of one draw call: a generator of its own for a seed, the
// thread's generator otherwise. Holds the seeded generator it hands out.
struct SeedRng {
    // Empty unless a seed was given. It is a member, not a local of the constructor, because
    // source draws from it for as long as the SeedRng is used.
    std::optional<core::rng::ChaCha12> seeded;
    // Starts as the thread's generator, so the constructor has something to change only when a
    // seed is present.
    core::rng::Source source = core::rng::Source::thread();
    explicit SeedRng(std::optional<std::uint64_t> seed) {
        if (seed) {
            // The generator must exist before the next line makes a source from it: dereferencing
            // an empty optional is undefined.
            seeded.emplace(core::rng::ChaCha12::from_seed(*seed));
            source = core::rng::Source::seeded(*seeded);
        }
    }
    // A copy's source would still draw from the generator inside the object it was copied from.
    // Declaring this also leaves the type without an implicit move, so a SeedRng stays where it
    // was built.
    SeedRng(const SeedRng&) = delete;
};

// The test is written as x > 0.0 so that a failed comparison falls to zero: 2.5 stays 2.5, while
// -0.3, -0.0 and NaN all give 0.0.
double floor0(double x) { return x > 0.0 ? x : 0.0; }  // NaN gives 0

// Reads a Python sequence of integers into an array of exactly N entries. The items are first
// collected in a vector of whatever length comes, then the length is checked, so a wrong count is
// refused before the caller has touched the group.
template <std::size_t N>
std::array<std::int32_t, N> mask_arg(nb::handle v, const char* name) {
    // A str also passes PySequence_Check, so it is refused by its own test; otherwise its
    // characters would be taken as items.
    if (PyUnicode_Check(v.ptr()) || !PySequence_Check(v.ptr())) raise_type({name, "v"}, msg::EXPECT_INT_SEQUENCE);
    const std::vector<std::int32_t> values = read_unless_endless_matrix(v, {name, "v"}, [&] {
        std::vector<std::int32_t> read;
        nb::object it = nb::steal(PyObject_GetIter(v.ptr()));
        if (!it) throw nb::python_error();
        while (PyObject* item = PyIter_Next(it.ptr())) {
            // PyIter_Next returns a new reference. It is owned from here on, so it is released
            // even when one of the next two lines throws.
            nb::object element = nb::steal(item);
            // The number of items read so far is the index of the current one: for the third item,
            // read.size() is 2.
            refuse_masked_item(item, {name, "v"}, read.size());
            read.push_back(arg_i32(element, {name, "v"}));
        }
        // PyIter_Next returns null both at the end and on an error. Without this test an iterator
        // that raised halfway would pass for a shorter sequence.
        if (PyErr_Occurred()) throw nb::python_error();
        return read;
    });
    // The length must match exactly: with N of 3, both 2 and 4 entries are refused, neither padded
    // nor cut.
    if (values.size() != N) raise_value(core::fmt::format(msg::MASK_ENTRIES, name, N));
    std::array<std::int32_t, N> out{};
    std::copy(values.begin(), values.end(), out.begin());
    return out;
}

nb::object state(const PyGroup& self) {
    // The guard needs a name: it lasts to the end of the function, where an unnamed temporary
    // would end with this statement and leave the read below uncovered.
    auto hold = self.rules.read(msg::GROUP);
    return json_to_py(self.record->read()->to_state());
}

// Registered under two Python names, params_dict and error_params. The parameters are converted
// through JSON into a new dictionary, so changing that dictionary does not change the group;
// set_error_params does.
nb::object params_dict(const PyGroup& self, nb::handle channel) {
    auto hold = self.rules.read(msg::GROUP);
    const Channel c = channel_arg(channel, "params_dict");
    return json_to_py(self.record->read()->params(c).to_json());
}

int error_type_get(const PyGroup& self, nb::handle channel) {
    auto hold = self.rules.read(msg::GROUP);
    const Channel c = channel_arg(channel, "error_type");
    return enums::code(self.record->read()->error_type(c));
}

// One draw under a channel's law.
double draw(const PyGroup& self, Channel c, nb::handle value, nb::handle seed, const char* function) {
    auto hold = self.rules.read(msg::GROUP);
    // The value is converted before the seed, so when both are bad the error is about the value.
    const double x = arg_f64(value, {function, "value"});
    SeedRng rng(seed_arg(seed, function));
    // Kept open for the whole draw, so the error type and the parameters come from the same state
    // of the record, not one from before a change and one from after it.
    auto g = self.record->read();
    return Group::apply_error(g->error_type(c), g->params(c), rng.source, x);
}

// Draws n and k for one complex index. The value is either an object with both .real and .imag or
// a tuple of two numbers; the two parts are then drawn under the laws of channels n and k from a
// single random source.
nb::object nk_error(const PyGroup& self, nb::handle nk_value, nb::handle seed) {
    auto hold = self.rules.read(msg::GROUP);
    // The seed is converted before the value's attributes are looked up, so a bad seed raises
    // before any property code of nk_value runs.
    const auto s = seed_arg(seed, "nk_error");
    double n = 0.0, k = 0.0;
    // A value without .real or .imag is read as a pair; any other error of
    // the lookup (what a property's code or a signal handler run meanwhile
    // raised) is raised on.
    auto part = [&](const char* name) {
        nb::object p = nb::steal(PyObject_GetAttrString(nk_value.ptr(), name));
        if (!p) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
            // The lookup left an error set in the interpreter. It must be cleared before further
            // Python calls are made, since the missing attribute is an expected case here.
            PyErr_Clear();
        }
        return p;
    };
    nb::object re = part("real");
    nb::object im = part("imag");
    // Both parts are needed. A Python float has them too, so 1.5 is read as n = 1.5 and k = 0; an
    // object with only one of the two goes on to the tuple branch.
    if (re && im) {
        n = arg_f64(re, {"nk_error", "nk_value.real"});
        k = arg_f64(im, {"nk_error", "nk_value.imag"});
    } else {
        // Only a tuple or a subclass of it is taken as a pair: the list [1.5, 0.0] has no .real
        // and is refused here with a type error.
        if (!PyTuple_Check(nk_value.ptr())) raise_type({"nk_error", "nk_value"}, msg::EXPECT_NK_VALUE);
        // Checked before the items are fetched, so that positions 0 and 1 are known to exist
        // below.
        if (PyTuple_Size(nk_value.ptr()) != 2) raise_value(msg::NK_PAIR);
        refuse_masked_item(PyTuple_GetItem(nk_value.ptr(), 0), {"nk_error", "nk_value"}, 0);
        refuse_masked_item(PyTuple_GetItem(nk_value.ptr(), 1), {"nk_error", "nk_value"}, 1);
        // PyTuple_GetItem returns a borrowed reference, which is why borrow and not steal wraps
        // it; stealing would release a reference that the tuple still owns.
        n = arg_f64(nb::borrow(PyTuple_GetItem(nk_value.ptr(), 0)), {"nk_error", "nk_value"});
        k = arg_f64(nb::borrow(PyTuple_GetItem(nk_value.ptr(), 1)), {"nk_error", "nk_value"});
    }
    // Opened only now that the value has been read, so no attribute code of nk_value runs while
    // the record is open.
    auto g = self.record->read();
    SeedRng rng(s);
    // n is drawn first and k continues from the same source. For a given seed this order is part
    // of the result: swapping the two lines would change both numbers.
    const double n2 = Group::apply_error(g->error_type(Channel::n), g->params(Channel::n), rng.source, n);
    const double k2 = Group::apply_error(g->error_type(Channel::k), g->params(Channel::k), rng.source, k);
    // Only the real part is cut at zero: draws of -0.02 and -0.001 come back as 0 for n and -0.001
    // for k.
    return py_complex({floor0(n2), k2});
}

// The docstring of a factor or summand property, by its key.
const char* number_doc(std::string_view key) {
    // Looked up with the keys of NUMBERS while the properties are registered. A number added there
    // needs a line here too, or its property is registered without its own text.
    static constexpr std::pair<std::string_view, const char*> DOCS[] = {
        {"thick_factor", doc::GROUP_THICK_FACTOR},
        {"thick_summand", doc::GROUP_THICK_SUMMAND},
        {"n_factor", doc::GROUP_N_FACTOR},
        {"k_factor", doc::GROUP_K_FACTOR},
        {"inh_delta_summand", doc::GROUP_INH_DELTA_SUMMAND},
        {"roughness_summand", doc::GROUP_ROUGHNESS_SUMMAND},
        {"interface_summand", doc::GROUP_INTERFACE_SUMMAND}};
    for (const auto& [name, text] : DOCS)
        if (name == key) return text;
    return "";
}

// Builds the group in a local first and constructs the Python object's storage last. A conversion
// that throws therefore leaves no half-built PyGroup behind.
void init(PyGroup* self, nb::handle group_name, nb::handle thick_factor, nb::handle thick_summand,
          nb::handle n_factor, nb::handle k_factor, nb::handle inh_delta_summand, nb::handle roughness_summand,
          nb::handle interface_summand) {
    Group g;
    g.group_name = arg_str(group_name, {msg::GROUP, "group_name"});
    // Must stand in the order of NUMBERS: the loop below pairs values[i] with NUMBERS[i] by
    // position alone, and its bound comes from NUMBERS, so an entry added there needs one here at
    // the same place.
    const nb::handle values[] = {thick_factor,      thick_summand,     n_factor,         k_factor,
                                 inh_delta_summand, roughness_summand, interface_summand};
    for (std::size_t i = 0; i < std::size(NUMBERS); ++i)
        g.*NUMBERS[i].field = arg_f64(values[i], {msg::GROUP, NUMBERS[i].key});
    // nanobind hands __init__ storage that is allocated but not constructed, so the object is made
    // in place, not assigned to.
    new (self) PyGroup(std::move(g));
}

}  // namespace

// Collects a dict of name to Group for native callers. The map receives each group's record
// handle, not a Group read out of it, and is ordered by key, not by the dict's insertion order.
// One wrong key or value refuses the whole dict.
std::map<std::string, orvenna::structure::group::SharedGroup> extract_group_dict(nb::handle dict) {
    if (!PyDict_Check(dict.ptr())) throw nb::type_error(msg::GROUP_DICT);
    std::map<std::string, orvenna::structure::group::SharedGroup> out;
    // PyDict_Next keeps its place in pos, which must start at 0 and not be changed between calls.
    // The key and value it hands out are borrowed, and the dict must not gain or lose entries
    // during the walk.
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(dict.ptr(), &pos, &k, &v)) {
        PyGroup* g = nullptr;
        // The last test refuses a cast that succeeds but yields a null pointer; g is dereferenced
        // right below.
        if (!PyUnicode_Check(k) || !nb::try_cast(nb::handle(v), g) || !g)
            throw nb::type_error(msg::GROUP_DICT);
        // Held for this pass of the loop only, so one group's access is given up before the next
        // group's is asked for.
        auto hold = g->rules.read(msg::GROUP);
        out[arg_str(k, {"group_dict", "key"})] = g->record;
    }
    return out;
}

void register_apply_error(nb::module_& m) {
    def(
        m, "apply_error",
        [](nb::handle value, nb::handle error_type, nb::handle params, nb::handle seed) {
            const double x = arg_f64(value, {"apply_error", "value"});
            const std::int32_t code = arg_i32(error_type, {"apply_error", "error_type"});
            // params_arg makes the same test, but it runs later. Testing here puts a params of the
            // wrong type ahead of errors about the seed or an unknown code.
            if (!PyDict_Check(params.ptr())) raise_type({"apply_error", "params"}, msg::EXPECT_DICT);
            const auto s = seed_arg(seed, "apply_error");
            // What the arguments contain is judged only after their types have passed: a call with
            // both an unknown error_type code and a text as seed raises for the seed.
            const auto type = unwrap(enums::try_from_i32<enums::ErrorType>(code));
            const ErrorParams p = params_arg(params, "apply_error");
            SeedRng rng(s);
            return Group::apply_error(type, p, rng.source, x);
        },
        "value"_a.none(), "error_type"_a.none(), "params"_a.none(), "seed"_a.none() = nb::none(),
        nb::sig("def apply_error(value: float, error_type: int, params: dict[str, float], "
                "seed: int | None = None) -> float"),
        doc::APPLY_ERROR);
}

// Much of the class comes from tables: NUMBERS yields the factor and summand properties, CHANNELS
// a type and a parameter property per channel, and DRAWS the seeded draws that return a float. A
// new entry in one of them adds a Python member without further code here.
void register_group(nb::module_& m) {
    nb::class_<PyGroup> cls(m, msg::GROUP, doc::GROUP);
    // The arguments are marked none() so that None passes nanobind's own argument check and
    // reaches the arg_ readers, which refuse it or accept it with this module's messages. The
    // defaults stand again in the signature text and must be changed in both places.
    cls.def("__init__", &init, "group_name"_a.none(), "thick_factor"_a.none() = 1.0, "thick_summand"_a.none() = 0.0,
            "n_factor"_a.none() = 1.0, "k_factor"_a.none() = 1.0, "inh_delta_summand"_a.none() = 0.0,
            "roughness_summand"_a.none() = 0.0, "interface_summand"_a.none() = 0.0,
            nb::sig("def __init__($self, group_name: str, thick_factor: float = 1.0, thick_summand: float = 0.0, "
                    "n_factor: float = 1.0, k_factor: float = 1.0, inh_delta_summand: float = 0.0, "
                    "roughness_summand: float = 0.0, interface_summand: float = 0.0) -> None"),
            doc::GROUP_INIT);
    cls.def(
        "__repr__",
        [](const PyGroup& self) {
            auto hold = self.rules.read(msg::GROUP);
            auto g = self.record->read();
            return core::fmt::format(msg::GROUP_REPR, g->group_name,
                                     core::fmt::fixed(g->thick_factor, 3));
        },
        nb::sig("def __repr__($self) -> str"), doc::GROUP_REPR);

    cls.def_prop_ro("group_name", [](const PyGroup& self) {
        auto hold = self.rules.read(msg::GROUP);
        return self.record->read()->group_name;
    }, doc::GROUP_NAME);
    for (const auto& n : NUMBERS) {
        // Copied out of the loop variable so that the lambdas hold a plain member pointer and key
        // by value; they are called long after this loop has ended.
        const auto field = n.field;
        const char* name = n.key;
        cls.def_prop_rw(
            name,
            [field](const PyGroup& self) {
                auto hold = self.rules.read(msg::GROUP);
                return self.record->read().operator*().*field;
            },
            [field, name](PyGroup& self, nb::handle v) {
                // Converted before the exclusive access is asked for, so a bad value raises while
                // the group is neither held nor changed.
                const double x = arg_f64(v, {name, "v"});
                auto hold = self.rules.write(msg::GROUP);
                // The object returned by write() lives to the end of the full statement, so the
                // assignment happens while the record is still open for writing.
                self.record->write().operator*().*field = x;
            },
            nb::arg("v").none(), nb::for_getter(number_doc(name)),
            nb::for_setter(nb::sig(setter_sig(name, "v: float").c_str())));
    }
    cls.def_prop_ro("nk_factor", [](const PyGroup& self) {
        auto hold = self.rules.read(msg::GROUP);
        // One opening covers both factors, so the complex number cannot mix an old n_factor with a
        // new k_factor. There is no setter: the two are changed through their own properties.
        auto g = self.record->read();
        return py_complex({g->n_factor, g->k_factor});
    }, nb::sig("def nk_factor(self) -> complex"), doc::GROUP_NK_FACTOR);
    const auto mask_property = [&cls](const char* name, const char* docstring, auto Group::*field) {
        cls.def_prop_rw(
            name,
            [field](const PyGroup& self) {
                auto hold = self.rules.read(msg::GROUP);
                const auto& m = self.record->read().operator*().*field;
                return std::vector<std::int32_t>(m.begin(), m.end());
            },
            [field, name](PyGroup& self, nb::handle v) {
                using Mask = std::remove_reference_t<decltype(std::declval<Group&>().*field)>;
                // The length is taken from the array type of the member, so the two masks can
                // differ in length, and a change of either array in Group needs no change here.
                const auto mask = mask_arg<std::tuple_size_v<Mask>>(v, name);
                auto hold = self.rules.write(msg::GROUP);
                self.record->write().operator*().*field = mask;
            },
            nb::arg("v").none(), nb::for_getter(docstring),
            nb::for_setter(nb::sig(setter_sig(name, "v: collections.abc.Sequence[int]").c_str())));
    };
    mask_property("error_mask", doc::GROUP_ERROR_MASK, &Group::error_mask);
    mask_property("optimization_mask", doc::GROUP_OPTIMIZATION_MASK, &Group::optimization_mask);
    for (std::size_t c = 0; c < orvenna::structure::group::CHANNELS.size(); ++c) {
        // Position links the table to the group: entry c of CHANNELS describes error_types[c] and
        // error_params[c]. The index is captured by value in the lambdas below.
        const auto& info = orvenna::structure::group::CHANNELS[c];
        // The table's names are string literals, so data() is NUL-terminated.
        const char* type_name = info.type_key.data();
        const char* params_name = info.params_key.data();
        cls.def_prop_rw(
            type_name,
            [c](const PyGroup& self) {
                auto hold = self.rules.read(msg::GROUP);
                return enums::code(self.record->read()->error_types[c]);
            },
            [c, type_name](PyGroup& self, nb::handle v) {
                const auto t = error_type_arg(v, type_name, "v");
                auto hold = self.rules.write(msg::GROUP);
                self.record->write()->error_types[c] = t;
            },
            nb::arg("v").none(), nb::for_getter(doc::GROUP_ERROR_TYPE),
            nb::for_setter(nb::sig(setter_sig(type_name, "v: int").c_str())));
        // Read-only: a channel's parameters are replaced through set_error_params, which checks
        // them first.
        cls.def_prop_ro(params_name, [c](const PyGroup& self) {
            auto hold = self.rules.read(msg::GROUP);
            return json_to_py(self.record->read()->error_params[c].to_json());
        }, nb::sig(getter_sig(params_name, "dict[str, float]").c_str()), doc::GROUP_ERROR_PARAMS);
    }

    cls.def("error_type_get", &error_type_get, "channel"_a.none(),
            nb::sig("def error_type_get($self, channel: str) -> int"), doc::GROUP_ERROR_TYPE_GET);
    cls.def(
        "set_error_type",
        [](PyGroup& self, nb::handle channel, nb::handle value) {
            auto hold = self.rules.write(msg::GROUP);
            // The value is checked before the channel, so with both wrong the error is about the
            // value. The store comes last, and a refused call leaves the group as it was.
            const auto t = error_type_arg(value, "set_error_type", "value");
            const Channel c = channel_arg(channel, "set_error_type");
            self.record->write()->error_type(c) = t;
        },
        "channel"_a.none(), "value"_a.none(), nb::sig("def set_error_type($self, channel: str, value: int) -> None"),
        doc::GROUP_SET_ERROR_TYPE);
    cls.def(
        "set_error_params",
        [](PyGroup& self, nb::handle channel, nb::handle params) {
            auto hold = self.rules.write(msg::GROUP);
            const ErrorParams p = params_arg(params, "set_error_params");
            const Channel c = channel_arg(channel, "set_error_params");
            // Replaces the channel's whole parameter set. It does not merge: a key left out of the
            // dict does not keep the number it had before.
            self.record->write()->params(c) = p;
        },
        "channel"_a.none(), "params"_a.none(),
        nb::sig("def set_error_params($self, channel: str, params: dict[str, float]) -> None"),
        doc::GROUP_SET_ERROR_PARAMS);
    cls.def("params_dict", &params_dict, "channel"_a.none(),
            nb::sig("def params_dict($self, channel: str) -> dict[str, float]"), doc::GROUP_PARAMS_DICT);
    // A second name for the function behind error_type_get, just as error_params below repeats
    // params_dict.
    cls.def("error_type", &error_type_get, "channel"_a.none(), nb::sig("def error_type($self, channel: str) -> int"),
            doc::GROUP_ERROR_TYPE_METHOD);
    cls.def("error_params", &params_dict, "channel"_a.none(),
            nb::sig("def error_params($self, channel: str) -> dict[str, float]"), doc::GROUP_ERROR_PARAMS_METHOD);
    cls.def(
        "validate",
        [](const PyGroup& self) {
            auto hold = self.rules.read(msg::GROUP);
            // Problems are returned as text, not raised; a group without issues gives an empty
            // list.
            return issue_list(self.record->read()->validate());
        },
        nb::sig("def validate($self) -> list[str]"), doc::GROUP_VALIDATE);
    cls.def("get_state", &state, nb::sig("def get_state($self) -> " ORVENNA_ANY_DICT), doc::GROUP_GET_STATE);
    cls.def_static(
        "from_state",
        [](nb::handle st) {
            if (!PyDict_Check(st.ptr())) raise_type({"from_state", "state"}, msg::EXPECT_DICT);
            return PyGroup(unwrap(Group::from_state(py_to_json(st))));
        },
        "state"_a.none(), nb::sig("def from_state(state: " ORVENNA_ANY_DICT ") -> Group"), doc::GROUP_FROM_STATE);
    cls.def(
        "set_properties",
        [](PyGroup& self, nb::handle props) {
            if (!PyDict_Check(props.ptr())) raise_type({"set_properties", "props"}, msg::EXPECT_DICT);
            auto hold = self.rules.write(msg::GROUP);
            // The dict is converted completely before the record is opened, so a value that cannot
            // be converted raises before any property has been applied.
            const core::json::Value obj = props_from_dict(props);
            std::vector<std::string> skipped;
            {
                // The inner block closes the record before the warnings go out: a warning can run
                // Python code, which should not find the record open for writing.
                auto g = self.record->write();
                // Each key is applied on its own, directly to the record. If the second of three
                // is refused, the first and third still take effect and the reason for the second
                // is kept for the warnings.
                for (auto it = obj.begin(); it != obj.end(); ++it)
                    if (auto why = g->apply_property(it.key(), it.value()))
                        skipped.push_back(msg::GROUP_SET_PROPERTIES + *why);
            }
            // The accepted properties are stored by now, so a warning that Python's filters turn
            // into an exception does not undo them.
            emit_warnings(msg::GROUP, skipped);
        },
        "props"_a.none(), nb::sig("def set_properties($self, props: " ORVENNA_ANY_DICT ") -> None"),
        doc::GROUP_SET_PROPERTIES);
    cls.def("get_properties", &state, nb::sig("def get_properties($self) -> " ORVENNA_ANY_DICT),
            doc::GROUP_GET_PROPERTIES);

    struct Draw {
        const char* name;
        const char* sig;
        const char* doc;  // the first line; the parameters follow from doc::GROUP_DRAW_PARAMETERS
        Channel channel;
        // True where a negative result is cut to zero by floor0.
        bool floored;
    };
    // inh_delta is the one entry that is not floored: a draw of -0.05 is returned as it is, while
    // the same draw for thickness gives 0.
    static constexpr Draw DRAWS[] = {
        {"thickness_error", "def thickness_error($self, value: float, seed: int | None = None) -> float",
         doc::GROUP_THICKNESS_ERROR, Channel::thickness, true},
        {"inh_delta_error", "def inh_delta_error($self, value: float, seed: int | None = None) -> float",
         doc::GROUP_INH_DELTA_ERROR, Channel::inh_delta, false},
        {"sr_roughness_error", "def sr_roughness_error($self, value: float, seed: int | None = None) -> float",
         doc::GROUP_SR_ROUGHNESS_ERROR, Channel::roughness, true},
        {"interface_error", "def interface_error($self, value: float, seed: int | None = None) -> float",
         doc::GROUP_INTERFACE_ERROR, Channel::interface, true}};
    for (const auto& d : DRAWS) {
        cls.def(
            d.name,
            [d](const PyGroup& self, nb::handle value, nb::handle seed) {
                const double x = draw(self, d.channel, value, seed, d.name);
                return d.floored ? floor0(x) : x;
            },
            "value"_a.none(), "seed"_a.none() = nb::none(), nb::sig(d.sig),
            (std::string(d.doc) + doc::GROUP_DRAW_PARAMETERS).c_str());
    }
    cls.def("nk_error", &nk_error, "nk_value"_a.none(), "seed"_a.none() = nb::none(),
            nb::sig("def nk_error($self, nk_value: complex | tuple[float, float], "
                    "seed: int | None = None) -> complex"),
            doc::GROUP_NK_ERROR);
    cls.def(
        "clone_group",
        [](const PyGroup& self) {
            auto hold = self.rules.read(msg::GROUP);
            // Copies the Group out of the record and wraps it in a new PyGroup, unlike
            // extract_group_dict, which passes on the record handle itself.
            return PyGroup(Group(*self.record->read()));
        },
        nb::sig("def clone_group($self) -> Group"), doc::GROUP_CLONE);
}

}  // namespace orvenna::bindings::structure
