#include "bindings/common/pyjson.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "bindings/common/common.hpp"
#include "bindings/common/messages.hpp"
#include "core/format.hpp"

namespace orvenna::bindings {

using core::json::Value;
namespace msg = common::msg;

namespace {

bool is_numpy_bool(PyObject* o) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
    nb::object mod = nb::steal(PyObject_GetAttrString(type, "__module__"));
    if (!mod) {
        PyErr_Clear();
        return false;
    }
    nb::object name = nb::steal(PyObject_GetAttrString(type, "__name__"));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(mod.ptr()) || !PyUnicode_Check(name.ptr())) return false;
    return PyUnicode_CompareWithASCIIString(mod.ptr(), "numpy") == 0 &&
           (PyUnicode_CompareWithASCIIString(name.ptr(), "bool_") == 0 ||
            PyUnicode_CompareWithASCIIString(name.ptr(), "bool") == 0);
}

// A container that is iterated for its elements: such objects skip the
// number conversions (a one-element NumPy array would otherwise read as its
// single number), except a zero-dimensional array, which is a number.
bool iterable_container(PyObject* o) {
    if (PyUnicode_Check(o) || !PySequence_Check(o)) return false;
    nb::object ndim = nb::steal(PyObject_GetAttrString(o, "ndim"));
    if (!ndim) {
        PyErr_Clear();
        return true;
    }
    return !(PyLong_Check(ndim.ptr()) && PyLong_AsLong(ndim.ptr()) == 0);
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

Value dict_to_json(PyObject* d) {
    RecursionGuard guard;
    Value out = Value::object();
    const Py_ssize_t size = PyDict_Size(d);
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(d, &pos, &key, &value)) {
        // Borrowed references: hold them while the value's own conversion
        // runs Python code.
        nb::object k = nb::borrow(key), v = nb::borrow(value);
        std::string name = key_text(k.ptr());
        Value converted = py_to_json(v);
        if (PyDict_Size(d) != size) raise_internal(msg::JSON_DICT_CHANGED);
        out[std::move(name)] = std::move(converted);
    }
    return out;
}

Value iterate_to_json(PyObject* o) {
    RecursionGuard guard;
    Value out = Value::array();
    nb::object it = nb::steal(PyObject_GetIter(o));
    if (!it) throw nb::python_error();
    while (PyObject* item = PyIter_Next(it.ptr())) {
        nb::object element = nb::steal(item);
        out.push_back(py_to_json(element));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

// Whether the float protocol can apply (a failed attempt would only raise).
bool has_float_protocol(PyObject* o) {
    return PyType_GetSlot(Py_TYPE(o), Py_nb_float) != nullptr || PyIndex_Check(o);
}

Value integer(long long i) {
    return i >= 0 ? Value(static_cast<std::uint64_t>(i)) : Value(static_cast<std::int64_t>(i));
}

Value real(double x) { return std::isfinite(x) ? Value(x) : Value(nullptr); }

}  // namespace

Value py_to_json(nb::handle h) {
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
    } else if (is_numpy_bool(o)) {
        const int t = PyObject_IsTrue(o);
        if (t < 0) throw nb::python_error();
        return Value(t != 0);
    }
    if (!iterable_container(o)) {
        if (PyIndex_Check(o)) {
            const long long i = PyLong_AsLongLong(o);
            if (!(i == -1 && PyErr_Occurred())) return integer(i);
            PyErr_Clear();
        }
        if (has_float_protocol(o)) {
            const double x = PyFloat_AsDouble(o);
            if (!(x == -1.0 && PyErr_Occurred())) return real(x);
            PyErr_Clear();
        }
    }
    if (PyUnicode_Check(o)) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size))
            return Value(std::string(utf8, static_cast<std::size_t>(size)));
        PyErr_Clear();  // a lone surrogate: not convertible
    } else if (PyDict_Check(o)) {
        return dict_to_json(o);
    } else if (PyList_Check(o) || PySequence_Check(o)) {
        return iterate_to_json(o);
    }
    nb::object r = nb::steal(PyObject_Repr(o));
    if (!r) throw nb::python_error();
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(r.ptr(), &size);
    if (!text) throw nb::python_error();
    raise_value(core::fmt::format(msg::JSON_NOT_CONVERTIBLE, std::string_view(text, static_cast<std::size_t>(size))));
}

Value props_from_dict(nb::handle dict) { return dict_to_json(dict.ptr()); }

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

}  // namespace orvenna::bindings
