#include "bindings/common/pyjson.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bindings/common/common.hpp"
#include "bindings/common/held_items.hpp"
#include "bindings/common/messages.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/reclaim.hpp"

namespace orvenna::bindings::common {

using core::json::Value;

namespace {

// Whether o's type is NumPy's type of one of the given names.
// An attribute of o, or nothing when o has none (AttributeError); any other
// error of the lookup (what a property's code, or a signal handler run
// meanwhile, raised) is raised on.
nb::object attribute_if_any(PyObject* o, const char* name) {
    nb::object a = nb::steal(PyObject_GetAttrString(o, name));
    if (!a) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
    }
    return a;
}

bool is_numpy_type(PyObject* o, const char* name, const char* alias = nullptr) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
    nb::object mod = attribute_if_any(type, "__module__");
    if (!mod) return false;
    nb::object type_name = attribute_if_any(type, "__name__");
    if (!type_name) return false;
    if (!PyUnicode_Check(mod.ptr()) || !PyUnicode_Check(type_name.ptr())) return false;
    return PyUnicode_CompareWithASCIIString(mod.ptr(), "numpy") == 0 &&
           (PyUnicode_CompareWithASCIIString(type_name.ptr(), name) == 0 ||
            (alias && PyUnicode_CompareWithASCIIString(type_name.ptr(), alias) == 0));
}

bool is_numpy_bool(PyObject* o) { return is_numpy_type(o, "bool_", "bool"); }

// A container that is iterated for its elements: such objects skip the
// number conversions (a one-element NumPy array would otherwise read as its
// single number), except a zero-dimensional array, which is a number.
bool iterable_container(PyObject* o) {
    if (PyUnicode_Check(o) || !PySequence_Check(o)) return false;
    nb::object ndim = attribute_if_any(o, "ndim");
    if (!ndim) return true;
    int overflow = 0;
    return !(PyLong_Check(ndim.ptr()) && PyLong_AsLongAndOverflow(ndim.ptr(), &overflow) == 0);
}

// Guards one level of nesting with the interpreter's own recursion limit.
class RecursionGuard {
public:
    RecursionGuard() {
        if (Py_EnterRecursiveCall(msg::JSON_RECURSION)) throw nb::python_error();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
};

std::string key_text(PyObject* key) {
    if (!PyUnicode_Check(key)) {
        nb::object r = nb::steal(PyObject_Repr(key));
        std::string shown = r ? nb::cast<std::string>(nb::str(r)) : std::string(msg::JSON_UNPRINTABLE_KEY);
        if (!r) PyErr_Clear();
        throw nb::type_error(core::fmt::format(msg::JSON_KEY_NOT_STR, shown).c_str());
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (!utf8) throw nb::python_error();
    return std::string(utf8, static_cast<std::size_t>(size));
}

Value convert(nb::handle h);

// The refusal of a value no step converts, naming it by its repr().
[[noreturn]] void unconvertible(PyObject* o) {
    nb::object r = nb::steal(PyObject_Repr(o));
    if (!r) throw nb::python_error();
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(r.ptr(), &size);
    if (!text) throw nb::python_error();
    raise_value(core::fmt::format(msg::JSON_NOT_CONVERTIBLE, std::string_view(text, static_cast<std::size_t>(size))));
}

// A value of millions of nodes (a model of many oscillators) takes a while
// to count and to convert: the caller's poll, if any, is asked every so many
// nodes, and once it says stop the conversion raises (the signal's exception,
// KeyboardInterrupt, when the poll ran its handler).
thread_local core::interrupt::PollCounter node_polls;
void poll_nodes() {
    if (!node_polls.requested()) return;
    if (PyErr_Occurred()) throw nb::python_error();
    throw std::runtime_error(core::interrupt::kInterrupted);
}

// The number of nodes a value expands to once converted, counted without
// building anything: a dict, list or tuple is one node plus its values, and a
// container met again through another reference counts again (its size is
// remembered by identity, so the count costs one visit per container);
// another sequence counts one node per element, anything else one. Saturates
// just past the budget. A dict, list or tuple met again inside itself is
// refused: converting it would never end. The poll may run a signal handler
// that changes the value meanwhile: each container is counted from its items
// as they stood when its walk began (HeldItems), as the conversion that
// follows reads them.
class ExpandedSize {
public:
    // `o`, of which `held` references are the count's own.
    std::uint64_t count(PyObject* o, Py_ssize_t held = 0) {
        poll_nodes();
        if (PyFloat_CheckExact(o) || PyLong_CheckExact(o) || PyUnicode_CheckExact(o) || o == Py_None ||
            PyBool_Check(o))
            return 1;
        const bool dict = PyDict_Check(o) != 0;
        const bool list = PyList_CheckExact(o) != 0;
        const bool tuple = PyTuple_CheckExact(o) != 0;
        if (!dict && !list && !tuple) return leaf(o);
        // A container held by one reference is met once and cannot hold
        // itself: it needs no bookkeeping.
        const bool shared = Py_REFCNT(o) - held > 1;
        if (shared) {
            if (auto it = done_.find(o); it != done_.end()) return it->second;
            if (!open_.insert(o).second)
                raise_value(core::fmt::format(msg::JSON_SELF_REFERENCE, dict ? "dict" : list ? "list" : "tuple"));
        }
        RecursionGuard guard;
        HeldItems items;
        if (dict)
            items.take_dict(o);
        else
            items.take_sequence(o);
        core::Reclaimed<HeldItems> reclaimed_items(items, core::Reclaimed<HeldItems>::if_cut);
        std::uint64_t n = 1;
        // A dict's values sit at the odd places, after their keys.
        for (std::size_t i = dict ? 1 : 0; i < items.size(); i += dict ? 2 : 1) n = add(n, count(items[i], 1));
        if (shared) {
            open_.erase(o);
            done_.emplace(o, n);
        }
        return n;
    }

private:
    static std::uint64_t add(std::uint64_t a, std::uint64_t b) {
        return std::min(a + b, JSON_NODE_BUDGET + 1);  // both are at most the budget + 1
    }

    // Only lengths the interpreter or NumPy report without running Python
    // code are asked for: nothing may change the value while it is counted.
    static std::uint64_t leaf(PyObject* o) {
        if (PyUnicode_Check(o) || !PySequence_Check(o)) return 1;
        const bool known_length = PyBytes_Check(o) || PyByteArray_Check(o) || Py_IS_TYPE(o, &PyRange_Type) ||
                                  is_numpy_type(o, "ndarray");
        if (!known_length) return 1;
        const Py_ssize_t n = PyObject_Length(o);
        if (n < 0) {
            PyErr_Clear();  // the conversion itself will tell
            return 1;
        }
        return add(1, std::min<std::uint64_t>(static_cast<std::uint64_t>(n), JSON_NODE_BUDGET));
    }

    std::unordered_map<PyObject*, std::uint64_t> done_;
    std::unordered_set<PyObject*> open_;
};

// Refuses, before anything is built, a value that could not be converted
// whole: one that contains itself or expands beyond the budget.
void check_expanded_size(PyObject* o) {
    const std::uint64_t n = ExpandedSize().count(o);
    if (n > JSON_NODE_BUDGET) raise_value(core::fmt::format(msg::JSON_TOO_LARGE, n, JSON_NODE_BUDGET));
}

Value dict_to_json(PyObject* d) {
    RecursionGuard guard;
    HeldItems items;
    items.take_dict(d);
    core::Reclaimed<HeldItems> reclaimed_items(items, core::Reclaimed<HeldItems>::if_cut);
    Value out = Value::object();
    core::Reclaimed<Value> reclaimed(out);  // what a Ctrl-C or a MemoryError cut short
    const Py_ssize_t size = PyDict_Size(d);
    for (std::size_t i = 0; i < items.size(); i += 2) {
        std::string name = key_text(items[i]);
        Value& slot = out[std::move(name)];
        slot = convert(items[i + 1]);
        if (PyDict_Size(d) != size) raise_internal(msg::JSON_DICT_CHANGED);
    }
    return Value(std::move(out));
}

// A sequence no signal handler can change while it is walked, element by
// element as its iteration yields them: one that cannot change at all
// (bytes, range) or a NumPy array the conversion copied.
Value iterate_to_json(PyObject* o) {
    RecursionGuard guard;
    Value out = Value::array();
    core::Reclaimed<Value> reclaimed(out);
    nb::object it = nb::steal(PyObject_GetIter(o));
    if (!it) throw nb::python_error();
    while (PyObject* item = PyIter_Next(it.ptr())) {
        nb::object element = nb::steal(item);
        out.push_back(nullptr);
        out.back() = convert(element);
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return Value(std::move(out));
}

// The NumPy arrays the conversions under way on this thread copied,
// innermost last. Nothing else holds them.
thread_local std::vector<PyObject*> private_arrays;

// A NumPy array (exactly numpy.ndarray), read from a copy taken when its
// walk begins: a signal handler run by a poll may write into the caller's
// array, and a copy takes a fraction of the memory of its elements listed
// one by one. The rows of a copy (views of it) are read as they are.
Value array_to_json(PyObject* a) {
    nb::object base = attribute_if_any(a, "base");
    if (base && std::find(private_arrays.begin(), private_arrays.end(), base.ptr()) != private_arrays.end())
        return iterate_to_json(a);
    nb::object copy = nb::steal(PyObject_CallMethod(a, "copy", nullptr));
    if (!copy) throw nb::python_error();
    private_arrays.push_back(copy.ptr());
    struct Forget {
        ~Forget() { private_arrays.pop_back(); }
    } forget;
    return iterate_to_json(copy.ptr());
}

// Any sequence but a str, with the elements its own iteration yields. A
// signal handler run by a poll may change the sequence meanwhile: a list or
// tuple (exact or a subclass) and any other sequence that may change is read
// from its items as they stood when its walk began (HeldItems), listed by
// its iteration (by index where that is the built-in one).
Value sequence_to_json(PyObject* o) {
    if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) {
        if (Py_IS_TYPE(o, &PyBytes_Type) || Py_IS_TYPE(o, &PyRange_Type)) return iterate_to_json(o);
        if (is_numpy_type(o, "ndarray")) return array_to_json(o);
    }
    RecursionGuard guard;
    HeldItems items;
    items.take_iterated(o);
    core::Reclaimed<HeldItems> reclaimed_items(items, core::Reclaimed<HeldItems>::if_cut);
    Value out = Value::array();
    core::Reclaimed<Value> reclaimed(out);
    out.get_ref<Value::array_t&>().reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        out.push_back(nullptr);
        out.back() = convert(items[i]);
    }
    return Value(std::move(out));
}

// Whether the float protocol can apply (a failed attempt would only raise).
bool has_float_protocol(PyObject* o) {
    return PyType_GetSlot(Py_TYPE(o), Py_nb_float) != nullptr || PyIndex_Check(o);
}

Value integer(long long i) {
    return i >= 0 ? Value(static_cast<std::uint64_t>(i)) : Value(static_cast<std::int64_t>(i));
}

Value real(double x) { return std::isfinite(x) ? Value(x) : Value(nullptr); }

// A str (exact or a subclass) as its UTF-8 text; one UTF-8 cannot encode (a
// lone surrogate) is not convertible.
Value text(PyObject* o) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size))
        return Value(std::string(utf8, static_cast<std::size_t>(size)));
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();  // no memory
    PyErr_Clear();
    unconvertible(o);
}

Value convert(nb::handle h) {
    poll_nodes();
    PyObject* o = h.ptr();
    if (o == Py_None) return Value(nullptr);
    if (PyBool_Check(o)) return Value(o == Py_True);
    // Exact built-in numbers take their step directly: the earlier steps
    // could not succeed for them.
    if (PyFloat_CheckExact(o)) return real(PyFloat_AsDouble(o));
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (!overflow) return integer(i);
    } else if (PyUnicode_CheckExact(o)) {
        // Exact str, list, tuple and dict take their step directly too: they
        // are neither NumPy scalars nor numbers, and the attribute lookups of
        // those tests would each raise and clear an AttributeError.
        return text(o);
    } else if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        return sequence_to_json(o);
    } else if (PyDict_CheckExact(o)) {
        return dict_to_json(o);
    } else if (is_numpy_bool(o)) {
        const int t = PyObject_IsTrue(o);
        if (t < 0) throw nb::python_error();
        return Value(t != 0);
    }
    // A number's own Python code (a Fraction's __float__) may fail, and a
    // signal handler may run within it: only the conversion's refusal of a
    // value that is no number moves on to the next step.
    if (!iterable_container(o)) {
        if (PyIndex_Check(o)) {
            const long long i = PyLong_AsLongLong(o);
            if (!(i == -1 && PyErr_Occurred())) return integer(i);
            clear_number_refusal();
        }
        if (has_float_protocol(o)) {
            const double x = PyFloat_AsDouble(o);
            if (!(x == -1.0 && PyErr_Occurred())) return real(x);
            clear_number_refusal();
        }
    }
    if (PyUnicode_Check(o)) return text(o);
    if (PyDict_Check(o)) return dict_to_json(o);
    if (PySequence_Check(o)) return sequence_to_json(o);
    unconvertible(o);
}

}  // namespace

Value py_to_json(nb::handle h) {
    check_expanded_size(h.ptr());
    return convert(h);
}

Value props_from_dict(nb::handle dict) {
    check_expanded_size(dict.ptr());
    return dict_to_json(dict.ptr());
}

nb::object json_to_py(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return nb::none();
        case Value::value_t::boolean: return nb::bool_(v.get<bool>());
        case Value::value_t::number_unsigned: {
            const std::uint64_t u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return nb::float_(static_cast<double>(u));
            return nb::steal(PyLong_FromUnsignedLongLong(u));
        }
        case Value::value_t::number_integer: return nb::steal(PyLong_FromLongLong(v.get<std::int64_t>()));
        case Value::value_t::number_float: {
            const double x = v.get<double>();
            if (!std::isfinite(x)) return nb::none();  // the value model holds finite numbers only
            return nb::float_(x);
        }
        case Value::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            nb::object out = nb::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
            if (!out) throw nb::python_error();
            return out;
        }
        case Value::value_t::array: {
            nb::list out;
            for (const auto& e : v) out.append(json_to_py(e));
            return out;
        }
        case Value::value_t::object: {
            nb::dict out;
            for (auto it = v.begin(); it != v.end(); ++it) {
                const std::string& k = it.key();
                nb::object key =
                    nb::steal(PyUnicode_DecodeUTF8(k.data(), static_cast<Py_ssize_t>(k.size()), "replace"));
                if (!key) throw nb::python_error();
                if (PyDict_SetItem(out.ptr(), key.ptr(), json_to_py(it.value()).ptr()) != 0)
                    throw nb::python_error();
            }
            return out;
        }
        default: return nb::none();
    }
}

}  // namespace orvenna::bindings::common
