/*
 * Checks the Python arguments of the bindings, turns them into C++ values, and raises the Python
 * errors for those that do not fit. Scalar converters return a value or throw; the array converter
 * returns a view of the caller's memory, with a private copy just for misaligned data. An error is
 * either thrown as a C++ exception carrying its message, or set in the interpreter and then thrown
 * as nb::python_error, which requires a pending error. The remaining helpers register module names
 * and create the internal error type.
 */
#include "bindings/common.hpp"

#include <climits>
#include <complex>
#include <cstring>
#include <memory>

namespace orvenna::bindings {

void append_all(nb::module_& m, const char* name) {
    // The first registered name creates the list; later calls find it and leave it in place.
    if (!nb::hasattr(m, "__all__")) m.attr("__all__") = nb::list();
    nb::list(m.attr("__all__")).append(nb::str(name));
}

void add_name(nb::module_& m, const char* name, nb::handle value) {
    append_all(m, name);
    m.attr(name) = value;
}

nb::handle internal_error_type() {
    // Created once and kept for the life of the process.
    static PyObject* type = [] {
        // With BaseException as its base, the error passes through a Python `except Exception` and
        // is not mistaken for an ordinary failure.
        PyObject* t = PyErr_NewExceptionWithDoc(
            "orvenna._orvenna.InternalError",
            "A violated internal invariant of the native core; not a user error.", PyExc_BaseException, nullptr);
        // Throwing here leaves the static uninitialised, so the next call tries again.
        if (!t) throw nb::python_error();
        return t;
    }();
    return type;
}

void raise_internal(const std::string& message) {
    // The error must be set before the throw, as nb::python_error takes over the pending one.
    PyErr_SetString(internal_error_type().ptr(), message.c_str());
    throw nb::python_error();
}

void raise_value(const std::string& message) { throw ValueMessage(message); }

// Example: function "f", argument "x" and expected "an int" give "f(): argument 'x' must be an
// int".
void raise_type(const ArgContext& ctx, const std::string& expected) {
    throw nb::type_error(
        (std::string(ctx.function) + "(): argument '" + ctx.argument + "' must be " + expected).c_str());
}

namespace {

bool is_numpy_bool(nb::handle h) {
    // Looked up by name so that importing the extension does not import NumPy.
    nb::handle tp = reinterpret_cast<PyObject*>(Py_TYPE(h.ptr()));
    nb::object mod = nb::getattr(tp, "__module__", nb::none());
    nb::object name = nb::getattr(tp, "__name__", nb::none());
    if (!nb::isinstance<nb::str>(mod) || !nb::isinstance<nb::str>(name)) return false;
    const std::string m = nb::cast<std::string>(mod), n = nb::cast<std::string>(name);
    // The scalar type is named "bool_" or "bool" depending on the NumPy release.
    return m == "numpy" && (n == "bool" || n == "bool_");
}

nb::object as_index(nb::handle h, const ArgContext& ctx) {
    // Floats are refused even where a subclass defines __index__. Python's bool passes, since it
    // is an int.
    if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr())) raise_type(ctx, "an int");
    PyObject* idx = PyNumber_Index(h.ptr());
    if (!idx) {
        // A float or multi-element NumPy array has __index__ but refuses it.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
        raise_type(ctx, "an int");
    }
    return nb::steal(idx);
}

}  // namespace

bool arg_bool(nb::handle h, ArgContext ctx) {
    // Identity tests, so the ints 1 and 0 are not taken for flags.
    if (h.ptr() == Py_True) return true;
    if (h.ptr() == Py_False) return false;
    if (is_numpy_bool(h)) {
        int v = PyObject_IsTrue(h.ptr());
        if (v < 0) throw nb::python_error();
        return v != 0;
    }
    raise_type(ctx, "a bool");
}

std::uint64_t arg_u64(nb::handle h, ArgContext ctx) {
    nb::object idx = as_index(h, ctx);
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.ptr());
    // The value -1 also stands for a valid 2**64 - 1, so only a pending error tells failure apart.
    // Negative and larger ints keep Python's OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
    return v;
}

std::int32_t arg_i32(nb::handle h, ArgContext ctx) {
    nb::object idx = as_index(h, ctx);
    // Any value outside the C int range, however far beyond 64 bits, gets
    // the C int conversion's message.
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    // Two cases: 2**70 sets the overflow flag, while 2**40 fits a long long and fails the range
    // test.
    if (overflow != 0 || v < INT_MIN || v > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        throw nb::python_error();
    }
    return static_cast<std::int32_t>(v);
}

double arg_f64(nb::handle h, ArgContext ctx) {
    // Accepts ints and objects with __float__ too; NaN and infinities pass unchanged.
    double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        // Only the TypeError is reworded; an int too large for a float keeps
        // Python's own OverflowError.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
        raise_type(ctx, "a float");
    }
    return v;
}

std::string arg_str(nb::handle h, ArgContext ctx) {
    if (!nb::isinstance<nb::str>(h)) raise_type(ctx, "a str");
    // A str UTF-8 cannot encode (a lone surrogate) raises Python's own
    // UnicodeEncodeError.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
    if (!utf8) throw nb::python_error();
    // The explicit size keeps embedded null characters, and the copy outlives the Python object's
    // buffer.
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::optional<double> arg_optional_f64(nb::handle h, ArgContext ctx) {
    if (h.is_none()) return std::nullopt;
    return arg_f64(h, ctx);
}

std::optional<std::uint64_t> arg_optional_u64(nb::handle h, ArgContext ctx) {
    if (h.is_none()) return std::nullopt;
    return arg_u64(h, ctx);
}

// These names appear in arg_array's messages; each element type instantiated there needs one.
template <>
const char* dtype_name<double>() {
    return "float64";
}
template <>
const char* dtype_name<cplx>() {
    return "complex128";
}
template <>
const char* dtype_name<std::int32_t>() {
    return "int32";
}
template <>
const char* dtype_name<std::int64_t>() {
    return "int64";
}
template <>
const char* dtype_name<bool>() {
    return "bool";
}

template <class T>
ArrayArg<T> arg_array(nb::handle h, ArgContext ctx, int ndim, Contiguity rule, const char* contiguity_message) {
    auto expected = [&] {
        // A negative ndim accepts any number of dimensions and drops the count from the message.
        std::string dims = ndim < 0 ? std::string("a") : std::string("a ") + std::to_string(ndim) + "-D";
        return dims + " numpy.ndarray of dtype " + dtype_name<T>();
    };
    ArrayArg<T> out;
    // Only NumPy arrays, and only of exactly this dtype: nothing is cast or copied.
    if (!PyObject_HasAttrString(h.ptr(), "__array_interface__") || !nb::hasattr(h, "dtype"))
        raise_type(ctx, expected());
    if (!nb::try_cast(h, out.array, false)) raise_type(ctx, expected());
    if (ndim >= 0 && out.array.ndim() != static_cast<std::size_t>(ndim)) raise_type(ctx, expected());

    const std::size_t nd = out.array.ndim();
    std::size_t total = 1;
    out.shape.resize(nd);
    for (std::size_t d = 0; d < nd; ++d) {
        out.shape[d] = out.array.shape(d);
        total *= out.shape[d];
    }
    // Contiguity in element strides; axes of length 1 do not count.
    bool c = true, f = true;
    // For shape (2, 3) the C pass expects strides 1 then 3 from the last axis back, the Fortran
    // pass 1 then 2 from the first on.
    std::int64_t expect_c = 1, expect_f = 1;
    for (std::size_t d = nd; d-- > 0;) {
        if (out.shape[d] != 1 && out.array.stride(d) != expect_c) c = false;
        expect_c *= static_cast<std::int64_t>(out.shape[d]);
    }
    for (std::size_t d = 0; d < nd; ++d) {
        if (out.shape[d] != 1 && out.array.stride(d) != expect_f) f = false;
        expect_f *= static_cast<std::int64_t>(out.shape[d]);
    }
    // An empty array has no elements to be out of place, so it counts as both, whatever its
    // strides.
    out.c_contiguous = c || total == 0;
    out.f_contiguous = f || total == 0;
    if (!out.c_contiguous) {
        if (rule == Contiguity::type_error)
            throw nb::type_error((std::string(ctx.function) + "(): argument '" + ctx.argument +
                                  "' must be a C-contiguous array")
                                     .c_str());
        // Under any other rule the call still succeeds, but `data` stays unset; the caller must
        // check c_contiguous before reading it.
        if (rule == Contiguity::value_error) raise_value(contiguity_message ? contiguity_message : "");
    }
    if (out.c_contiguous) {
        const T* p = out.array.data();
        // Reading a T through a misaligned pointer is undefined behaviour, so the bytes are
        // copied. The span then points into aligned_copy, which must live as long as the span is
        // used.
        if (total > 0 && reinterpret_cast<std::uintptr_t>(p) % alignof(T) != 0) {
            out.aligned_copy = std::make_shared_for_overwrite<T[]>(total);
            std::memcpy(static_cast<void*>(out.aligned_copy.get()), p, total * sizeof(T));
            p = out.aligned_copy.get();
        }
        out.data = std::span<const T>(p, total);
    }
    return out;
}

// The template body is in this source file, so each element type other sources use must be
// instantiated here.
template ArrayArg<double> arg_array<double>(nb::handle, ArgContext, int, Contiguity, const char*);
template ArrayArg<cplx> arg_array<cplx>(nb::handle, ArgContext, int, Contiguity, const char*);
template ArrayArg<std::int32_t> arg_array<std::int32_t>(nb::handle, ArgContext, int, Contiguity, const char*);
template ArrayArg<std::int64_t> arg_array<std::int64_t>(nb::handle, ArgContext, int, Contiguity, const char*);
template ArrayArg<bool> arg_array<bool>(nb::handle, ArgContext, int, Contiguity, const char*);

}  // namespace orvenna::bindings
