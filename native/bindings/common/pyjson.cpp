#include "bindings/common/pyjson.hpp"

#include <algorithm>
#include <bit>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings/common/common.hpp"
#include "bindings/common/held_items.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/common/messages.hpp"
#include "core/alloc.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/reclaim.hpp"

namespace orvenna::bindings::common {

using core::json::Value;

namespace {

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

// Whether o's type is NumPy's type of one of the given names. NumPy's
// arrays and scalars all export buffers: an object that exports none (a list
// subclass, a deque) is told apart without looking up its type's names.
bool is_numpy_type(PyObject* o, const char* name, const char* alias = nullptr) {
    if (!PyObject_CheckBuffer(o)) return false;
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

// Whether the float protocol can apply (a failed attempt would only raise).
bool has_float_protocol(PyObject* o) {
    return PyType_GetSlot(Py_TYPE(o), Py_nb_float) != nullptr || PyIndex_Check(o);
}

// Guards one level of nesting with the interpreter's own recursion limit.
thread_local std::size_t nesting = 0;  // the levels guarded on this thread
class RecursionGuard {
public:
    RecursionGuard() {
        if (Py_EnterRecursiveCall(msg::JSON_RECURSION)) throw JsonTooDeep();
        ++nesting;
    }
    RecursionGuard(const RecursionGuard&) = delete;
    ~RecursionGuard() {
        --nesting;
        Py_LeaveRecursiveCall();
    }
};

// Nested this deep, the conversion itself has used up most of the
// recursion limit: a RecursionError that a container's own code raises as
// it is listed (a NumPy matrix, whose rows are matrices again, without end)
// is the conversion's refusal of a value nested without end, as its own
// guard would have raised one level further on. Shallower, it is the
// container's own error.
constexpr std::size_t kNestingOfItsOwn = 100;
template <class F>
auto listing(F&& list) {
    try {
        return list();
    } catch (const JsonTooDeep&) {
        throw;
    } catch (const nb::python_error& e) {
        // Once the poll has said stop, what its handler raised passes on.
        if (nesting < kNestingOfItsOwn || core::interrupt::stopped() || !e.matches(PyExc_RecursionError)) throw;
    }
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", msg::JSON_RECURSION);
    throw JsonTooDeep();
}

// A dict key that is no str: a TypeError, raised bare from the dict holding
// it; passing out of the containers that hold the dict it becomes a
// PlacedValue of its own kind, placed as every other refusal of the
// conversion is ("material 'A', params['x']: dictionary keys must be ...").
class KeyNotStr : public nb::builtin_exception {
public:
    explicit KeyNotStr(const std::string& message)
        : nb::builtin_exception(nb::exception_type::type_error, message.c_str()), message_(message) {}
    PlacedValue placed() const { return PlacedValue(message_, true); }

private:
    std::string message_;
};

std::string key_text(PyObject* key) {
    if (!PyUnicode_Check(key)) {
        nb::object r = nb::steal(PyObject_Repr(key));
        std::string shown = r ? nb::cast<std::string>(nb::str(r)) : std::string(msg::JSON_UNPRINTABLE_KEY);
        if (!r) PyErr_Clear();
        throw KeyNotStr(core::fmt::format(msg::JSON_KEY_NOT_STR, shown));
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (!utf8) throw nb::python_error();
    return std::string(utf8, static_cast<std::size_t>(size));
}

// A dict key as a refusal names it: a str's text, anything else's repr().
std::string key_shown(PyObject* key) {
    nb::object shown = nb::steal(PyUnicode_Check(key) ? nb::handle(key).inc_ref().ptr() : PyObject_Repr(key));
    if (!shown) throw nb::python_error();
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(shown.ptr(), &size);
    if (!text) throw nb::python_error();
    return std::string(text, static_cast<std::size_t>(size));
}

// The refusal of a value no step converts, naming it by its repr().
std::string unconvertible_text(PyObject* o) {
    nb::object r = nb::steal(PyObject_Repr(o));
    if (!r) throw nb::python_error();
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(r.ptr(), &size);
    if (!text) throw nb::python_error();
    return core::fmt::format(msg::JSON_NOT_CONVERTIBLE, std::string_view(text, static_cast<std::size_t>(size)));
}
// Raised bare; within a container it becomes a PlacedValue naming the keys
// and indices it was met under (a model's unread key among them), at the top
// it is the bare text.
class Unconvertible : public ValueMessage {
    using ValueMessage::ValueMessage;
};
[[noreturn]] void unconvertible(PyObject* o) { throw Unconvertible(unconvertible_text(o)); }

// A NumPy matrix lists its rows as matrices again, without end: one with
// rows is refused before it is listed, placed where it was met as a masked
// array is (a provider names the material and the key). One with no rows
// lists none, an empty sequence.
bool endless_matrix(PyObject* o) {
    if (!is_numpy_type(o, "matrix")) return false;
    const Py_ssize_t rows = PyObject_Length(o);
    if (rows < 0) throw nb::python_error();
    return rows > 0;
}
PlacedValue matrix_refusal(PyObject* o) {
    nb::object shape = nb::steal(PyObject_GetAttrString(o, "shape"));
    if (!shape) throw nb::python_error();
    nb::object shown = nb::steal(PyObject_Str(shape.ptr()));
    if (!shown) throw nb::python_error();
    return PlacedValue(core::fmt::format(msg::MATRIX_ROWS, nb::cast<std::string>(nb::str(shown))));
}
[[noreturn]] void refuse_matrix(PyObject* o) { throw matrix_refusal(o); }

// A value of millions of nodes (a model of many oscillators) takes a while
// to count and to convert: the caller's poll, if any, is asked every so many
// nodes, and once it says stop the conversion raises (the signal's exception,
// KeyboardInterrupt, when the poll ran its handler).
thread_local core::interrupt::PollCounter node_polls;
// Whether the conversion under way on this thread was stopped by its poll
// (Ctrl-C), as opposed to refusing a value.
thread_local bool stopped_by_poll = false;
[[noreturn]] void raise_stopped() {
    stopped_by_poll = true;
    if (PyErr_Occurred()) throw nb::python_error();
    throw std::runtime_error(core::interrupt::kInterrupted);
}
void poll_nodes(core::interrupt::PollCounter& polls, std::size_t nodes) {
    if (polls.requested(nodes)) raise_stopped();
}

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return std::min(a + b, JSON_NODE_BUDGET + 1);  // both are at most the budget + 1
}

[[noreturn]] void too_large(std::uint64_t nodes) {
    raise_value(core::fmt::format(msg::JSON_TOO_LARGE, nodes, JSON_NODE_BUDGET));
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

// ---- arrays of real numbers ----

// A buffer's view of an object (NumPy array, memoryview), let go of when the
// scope ends; `held` says whether the object gave one.
class BufferView {
public:
    // An exporter that refuses this request (a NumPy array of datetimes, a
    // buffer of indirect layout) gives none; anything else it raises (what a
    // signal handler raised) is raised on.
    explicit BufferView(PyObject* o) {
        if (PyObject_GetBuffer(o, &view, PyBUF_RECORDS_RO) == 0) {
            held = true;
            return;
        }
        if (!PyErr_ExceptionMatches(PyExc_BufferError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
            !PyErr_ExceptionMatches(PyExc_TypeError))
            throw nb::python_error();
        PyErr_Clear();
    }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() {
        if (held) PyBuffer_Release(&view);
    }
    Py_buffer view{};
    bool held = false;
};

// A float16's value, exactly.
double half_value(std::uint16_t h) {
    const std::uint64_t sign = std::uint64_t{h} >> 15 << 63;
    const unsigned exponent = (h >> 10) & 0x1F;
    const std::uint64_t fraction = h & 0x3FF;
    if (exponent == 0) {  // zero or subnormal: fraction × 2^-24
        const double m = static_cast<double>(fraction) * 0x1p-24;
        return sign ? -m : m;
    }
    if (exponent == 0x1F)
        return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52) | (fraction << 42));  // inf or NaN
    return std::bit_cast<double>(sign | (std::uint64_t{exponent - 15 + 1023} << 52) | (fraction << 42));
}

template <class U>
U load_bits(const unsigned char* p, bool swapped) {
    U u;
    std::memcpy(&u, p, sizeof u);
    if constexpr (sizeof(U) > 1)
        if (swapped) u = std::byteswap(u);
    return u;
}

// A double as real() converts it, built in place at the end of `out`.
void append_real(Value::array_t& out, double x) {
    if (std::isfinite(x))
        out.emplace_back(x);
    else
        out.emplace_back(nullptr);
}

// One element of each kind, appended to `out` as tolist() gives it and the
// conversion converts that: an integer stays an integer (an unsigned one
// beyond the signed 64-bit range becomes the nearest float, as a Python int
// of that size does), a floating-point number becomes a double (null when it
// is not finite), a bool stays a bool.
template <class T, bool Swapped>
struct Load {
    static void append(Value::array_t& out, const unsigned char* p) {
        using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                     std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                        std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        const T x = std::bit_cast<T>(load_bits<U>(p, Swapped));
        if constexpr (std::is_floating_point_v<T>) {
            append_real(out, static_cast<double>(x));
        } else if constexpr (std::is_signed_v<T>) {
            if (x >= 0)
                out.emplace_back(static_cast<std::uint64_t>(x));
            else
                out.emplace_back(static_cast<std::int64_t>(x));
        } else {
            const std::uint64_t u = x;
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                out.emplace_back(u);
            else
                out.emplace_back(static_cast<double>(u));
        }
    }
};

// NumPy's bool is a byte: any but zero is true.
template <bool Swapped>
struct Load<bool, Swapped> {
    static void append(Value::array_t& out, const unsigned char* p) { out.emplace_back(*p != 0); }
};

struct Half {};
template <bool Swapped>
struct Load<Half, Swapped> {
    static void append(Value::array_t& out, const unsigned char* p) {
        append_real(out, half_value(load_bits<std::uint16_t>(p, Swapped)));
    }
};

template <bool Swapped>
struct Load<long double, Swapped> {
    static void append(Value::array_t& out, const unsigned char* p) {
        long double x;
        std::memcpy(&x, p, sizeof x);
        append_real(out, static_cast<double>(x));
    }
};

// Appends the n elements at p to `out`, asking the poll once per block of
// them as once per element (and for `nodes` more: the row they make).
using Emit = void (*)(Value::array_t& out, const unsigned char* p, std::size_t n, std::size_t nodes,
                     core::interrupt::PollCounter& polls);
template <class T, bool Swapped>
void emit(Value::array_t& out, const unsigned char* p, std::size_t n, std::size_t nodes,
          core::interrupt::PollCounter& polls) {
    constexpr std::size_t size = std::is_same_v<T, Half> ? 2 : sizeof(T);
    constexpr std::size_t block = 1024;
    std::size_t i = 0;
    do {
        const std::size_t end = std::min(n, i + block);
        poll_nodes(polls, nodes + end - i);
        nodes = 0;
        for (; i < end; ++i, p += size) Load<T, Swapped>::append(out, p);
    } while (i < n);
}

template <class T>
Emit emitter(bool swapped) {
    return swapped ? &emit<T, true> : &emit<T, false>;
}

// The elements of a buffer of one real number each (a bool, an integer or a
// floating-point number, in either byte order) and how they are read, from
// its struct-module format; nothing for any other buffer (objects, complex
// numbers, records, strings).
Emit real_elements(const Py_buffer& v) {
    const char* f = v.format ? v.format : "B";
    bool swapped = false;
    constexpr bool little = std::endian::native == std::endian::little;
    switch (*f) {
        case '@':
        case '=': ++f; break;
        case '<': swapped = !little, ++f; break;
        case '>':
        case '!': swapped = little, ++f; break;
        default: break;
    }
    if (f[0] == '\0' || f[1] != '\0') return nullptr;
    const Py_ssize_t size = v.itemsize;
    switch (f[0]) {
        case '?': return size == 1 ? emitter<bool>(false) : nullptr;
        case 'b': case 'h': case 'i': case 'l': case 'q': case 'n':
            switch (size) {
                case 1: return emitter<std::int8_t>(false);
                case 2: return emitter<std::int16_t>(swapped);
                case 4: return emitter<std::int32_t>(swapped);
                case 8: return emitter<std::int64_t>(swapped);
                default: return nullptr;
            }
        case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N':
            switch (size) {
                case 1: return emitter<std::uint8_t>(false);
                case 2: return emitter<std::uint16_t>(swapped);
                case 4: return emitter<std::uint32_t>(swapped);
                case 8: return emitter<std::uint64_t>(swapped);
                default: return nullptr;
            }
        case 'e': return size == 2 ? emitter<Half>(swapped) : nullptr;
        case 'f': return size == 4 ? emitter<float>(swapped) : nullptr;
        case 'd': return size == 8 ? emitter<double>(swapped) : nullptr;
        case 'g':
            return size == static_cast<Py_ssize_t>(sizeof(long double)) && !swapped ? emitter<long double>(false)
                                                                                     : nullptr;
        default: return nullptr;
    }
}

// The nodes an array of this shape expands to: itself, its rows, theirs, ...
// and its elements; saturates just past the budget.
std::uint64_t array_nodes(const Py_buffer& v) {
    std::uint64_t n = 1;  // an element
    for (int d = v.ndim; d-- > 0;) {
        const auto extent = static_cast<std::uint64_t>(v.shape[d]);
        n = extent == 0 ? 1 : add(1, extent > (JSON_NODE_BUDGET + 1) / n ? JSON_NODE_BUDGET + 1 : extent * n);
    }
    return n;
}

template <std::size_t Size>
void gather(unsigned char* out, const unsigned char* in, Py_ssize_t n, Py_ssize_t stride) {
    for (Py_ssize_t i = 0; i < n; ++i, out += Size, in += stride) std::memcpy(out, in, Size);
}

// The elements of an array of real numbers (a NumPy array of a bool,
// integer or floating-point dtype; a memoryview of such numbers), copied in
// row-major order when the count takes the array: a signal handler run by a
// later poll may write into the caller's array, or reshape it. The copy is a
// memcpy of the array's bytes (one per element of a strided array), where
// its elements listed one by one would each be a Python object.
class RealArray {
public:
    RealArray(const Py_buffer& v, Emit emit)
        : emit_(emit), size_(static_cast<std::size_t>(v.itemsize)) {
        std::size_t count = 1;
        for (int d = 0; d < v.ndim; ++d) {
            shape_.push_back(static_cast<std::size_t>(v.shape[d]));
            count *= shape_.back();
        }
        data_ = Owned<unsigned char>(count * size_);
        if (count == 0) return;
        if (!v.strides || PyBuffer_IsContiguous(&v, 'C')) {
            std::memcpy(data_.data(), v.buf, count * size_);
            return;
        }
        unsigned char* out = data_.data();
        copy_strided(v, 0, static_cast<const unsigned char*>(v.buf), out);
    }

    // The nested lists of the elements, as tolist() gives them.
    Value value() const {
        Value out = Value::array();
        core::Reclaimed<Value> reclaimed(out);  // moved out by the return: what a cut leaves
        const unsigned char* p = data_.data();
        fill(out, 0, p, node_polls);
        return Value(std::move(out));
    }

private:
    void copy_strided(const Py_buffer& v, int d, const unsigned char* in, unsigned char*& out) const {
        const Py_ssize_t n = v.shape[d], stride = v.strides[d];
        if (d + 1 < v.ndim) {
            for (Py_ssize_t i = 0; i < n; ++i, in += stride) copy_strided(v, d + 1, in, out);
            return;
        }
        switch (size_) {
            case 1: gather<1>(out, in, n, stride); break;
            case 2: gather<2>(out, in, n, stride); break;
            case 4: gather<4>(out, in, n, stride); break;
            case 8: gather<8>(out, in, n, stride); break;
            default:
                for (Py_ssize_t i = 0; i < n; ++i, in += stride) std::memcpy(out + i * size_, in, size_);
        }
        out += static_cast<std::size_t>(n) * size_;
    }

    // The elements from p on into v, an empty array, as its dimensions from
    // d on lay them out (p moved past them). Whose own node the caller has
    // counted for the poll.
    void fill(Value& v, std::size_t d, const unsigned char*& p, core::interrupt::PollCounter& polls) const {
        auto& out = v.get_ref<Value::array_t&>();
        const std::size_t n = shape_[d];
        out.reserve(n);
        if (d + 1 == shape_.size()) {
            emit_(out, p, n, 0, polls);
            p += n * size_;
            return;
        }
        const std::size_t row = shape_[d + 1];
        for (std::size_t i = 0; i < n; ++i) {
            out.emplace_back(Value::value_t::array);
            if (d + 2 < shape_.size()) {
                poll_nodes(polls, 1);
                fill(out.back(), d + 1, p, polls);
                continue;
            }
            auto& elements = out.back().get_ref<Value::array_t&>();
            elements.reserve(row);
            emit_(elements, p, row, 1, polls);  // the row's own node with its elements
            p += row * size_;
        }
    }

    Emit emit_;
    std::size_t size_;
    std::vector<std::size_t> shape_;
    Owned<unsigned char> data_;
};

// ---- the count and its snapshot ----

// How the conversion reads a container.
enum class Read : std::uint8_t {
    dict,        // a dict (or subclass): its keys and values
    by_index,    // a list or tuple (or a subclass keeping the built-in iteration)
    iterated,    // any other sequence: what its iteration yields
    array,       // a NumPy array: of real numbers through its buffer, else iterated from a copy
    memoryview,  // through its buffer when it holds real numbers in one or more dimensions, else iterated
    length,      // bytes or range, which cannot change: counted by their length, iterated when converted
};

bool builtin_iteration(PyObject* o) {
    PyTypeObject* base = PyList_Check(o) ? &PyList_Type : PyTuple_Check(o) ? &PyTuple_Type : nullptr;
    return base && PyType_GetSlot(Py_TYPE(o), Py_tp_iter) == PyType_GetSlot(base, Py_tp_iter);
}

// How a dict or non-str sequence that is not read as a number is read.
Read reading_of(PyObject* o) {
    if (PyDict_Check(o)) return Read::dict;
    if (Py_IS_TYPE(o, &PyBytes_Type) || Py_IS_TYPE(o, &PyRange_Type)) return Read::length;
    if (builtin_iteration(o)) return Read::by_index;
    if (Py_IS_TYPE(o, &PyMemoryView_Type)) return Read::memoryview;
    // A masked array the count let pass has no masked entry: its data.
    if (is_numpy_type(o, "ndarray") || is_masked_array(o)) return Read::array;
    return Read::iterated;
}

// Containers met through several references and counted, by identity:
// their nodes and place. Open addressing: a probe or two per container, where
// a node-based map allocates at each.
class CountedContainers {
public:
    struct Slot {
        PyObject* container = nullptr;
        std::uint64_t nodes = 0;
        std::size_t at = 0;  // its place among those taken
        std::size_t uses = 1;  // the references the count met, less those the conversion read
    };

    Slot* find(PyObject* o) {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = start(o);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].container == o) return &slots_[i];
            if (!slots_[i].container) return nullptr;
        }
    }

    // o, which has no slot yet.
    void insert(const Slot& slot) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        std::size_t i = start(slot.container);
        while (slots_[i].container) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = slot;
        ++used_;
    }

private:
    std::size_t start(PyObject* o) const {
        std::uint64_t h = reinterpret_cast<std::uintptr_t>(o);
        h = (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> 32) & (slots_.size() - 1);
    }
    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old)
            if (s.container) insert(s);
    }
    std::vector<Slot> slots_;  // a power of two of them, at most half used
    std::size_t used_ = 0;
};

// What a conversion reads. The count takes, once, the items of every
// container of the value (a dict's keys and values, a sequence's elements as
// its iteration yields them, each held) and a copy of every array of real
// numbers, while it counts the nodes they expand to; the conversion that
// follows reads those, not the containers. A poll of either may run a signal
// handler that changes a container: the value converted is the one counted,
// each container as it stood when the count reached it.
//
// The containers are taken in the order the count meets them, a
// container's items before those of the containers within it, and the
// conversion, which walks the value in the same order, finds each as the
// next one taken. A large container met through several references (known
// by its reference count) is counted once, its nodes and place remembered by
// identity, and the conversion reads it again at each reference; a
// conversion that meets a container the count did not take as one (a value
// refused as a number) takes it then, its nodes added to the count.
class Snapshot {
public:
    // The nodes of a container above which it is counted once, not at each of
    // its references: a few shared containers can stand for an exponential
    // number of nodes.
    static constexpr std::uint64_t kRecountedNodes = 16;

    enum class Shape : std::uint8_t { dict, sequence, array };
    struct Taken {
        PyObject* container;  // held by its parent's items, or by the caller
        std::size_t begin;    // its items: items_[begin, begin + size); an array: arrays_[begin]
        std::size_t size;
        std::size_t end;  // the place after the containers taken within this one
        Shape shape;
        // A sequence some of whose rows the count converted itself: its array,
        // built_[built], those rows in place and a placeholder (discarded) at
        // every other item.
        std::size_t built = kNotBuilt;
    };
    static constexpr std::size_t kNotBuilt = SIZE_MAX;

    Snapshot() = default;
    Snapshot(Snapshot&&) noexcept = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() { release_some(SIZE_MAX); }

    // The nodes o expands to; `held` references of o are the snapshot's own.
    // Raises the refusal of a container that contains itself or of a value
    // beyond the budget once its count is past it.
    std::uint64_t take(PyObject* o, Py_ssize_t held = 0) {
        poll_nodes(*polls_, 1);
        if (PyFloat_CheckExact(o) || PyLong_CheckExact(o) || PyUnicode_CheckExact(o) || o == Py_None ||
            PyBool_Check(o))
            return 1;
        if (PyDict_CheckExact(o)) return take_container(o, held, Read::dict);
        if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) return take_container(o, held, Read::by_index);
        if (auto masked = masked_entries(o)) throw MaskedValue(std::move(*masked));
        // Only a dict or a sequence the conversion does not first read as a
        // number (a zero-dimensional array) is a container; what a number's
        // conversion refuses is taken when the conversion gets there.
        if (PyUnicode_Check(o) || (!PyDict_Check(o) && !PySequence_Check(o))) return 1;
        // (The float protocol first: an object without it, a list subclass or
        // a deque, has no `ndim` looked up, which raises and clears an
        // AttributeError.)
        if (has_float_protocol(o) && !iterable_container(o)) return 1;
        const Read how = reading_of(o);
        if (how == Read::iterated && endless_matrix(o)) refuse_matrix(o);
        if (how != Read::length) return take_container(o, held, how);
        const Py_ssize_t n = parking_at_exit([&] { return PyObject_Length(o); });
        if (n < 0) throw nb::python_error();
        return add(1, std::min<std::uint64_t>(static_cast<std::uint64_t>(n), JSON_NODE_BUDGET));
    }

    // The place of the container o when the conversion gets to it, the
    // containers from `next` on being those taken after it (`next` moved past
    // those taken within it): the next one taken, or the place remembered for
    // a large one met before. One the count did not take as a container (a
    // value whose number conversion refused it) is taken now, its nodes added
    // to `counted`, the nodes counted so far.
    std::size_t find(PyObject* o, std::size_t& next, std::uint64_t& counted) {
        if (next < taken_.size() && taken_[next].container == o) {
            const std::size_t at = next;
            next = taken_[at].end;
            return at;
        }
        if (const auto* slot = counted_.find(o)) return slot->at;
        const std::size_t at = taken_.size();
        const Read how = reading_of(o);
        const std::uint64_t n = take_container(o, 0, how == Read::length ? Read::iterated : how);
        counted = add(counted, n - 1);  // it was counted as one node
        if (counted > JSON_NODE_BUDGET) too_large(counted);
        return at;
    }

    // Whether o is a container the count took, the next one from `next` on or
    // one met through several references.
    bool took(PyObject* o, std::size_t next) {
        return (next < taken_.size() && taken_[next].container == o) || counted_.find(o) != nullptr;
    }

    // A dict's entries, taken as those of a dict whatever else it is.
    std::uint64_t take_dict(PyObject* d) { return take_container(d, 0, Read::dict); }

    Taken taken(std::size_t at) const { return taken_[at]; }
    std::size_t item_count() const { return items_.size() - released_; }
    // The items, now the caller's, for the interpreter lane, and the rest of
    // what was taken (native: the arrays copied and built, the places), for
    // the native lane.
    struct Native {
        std::vector<Taken> taken;
        std::vector<RealArray> arrays;
        CountedContainers counted;
        std::vector<Value> built;
    };
    core::vec<PyObject*> take_items() noexcept {
        // Those let go of already are gone from the front: nothing allocates.
        if (released_ > 0) {
            std::move(items_.begin() + static_cast<std::ptrdiff_t>(released_), items_.end(), items_.begin());
            items_.resize(items_.size() - released_);
            released_ = 0;
        }
        core::vec<PyObject*> out;
        out.swap(items_);
        return out;
    }
    Native take_native() noexcept {
        Native out{std::move(taken_), std::move(arrays_), std::move(counted_), std::move(built_)};
        taken_.clear();
        arrays_.clear();
        counted_ = CountedContainers();
        built_.clear();
        return out;
    }
    PyObject* item(std::size_t i) const { return items_[i]; }
    const RealArray& array(std::size_t i) const { return arrays_[i]; }
    // Whether the conversion will read the container t again: it is met
    // through several references, and this is not the last the count met.
    bool read_again(const Taken& t) {
        auto* slot = counted_.find(t.container);
        return slot && --slot->uses > 0;
    }
    // The array the count built for the sequence t, with the rows it
    // converted: a copy when it will be read again.
    Value built(const Taken& t, bool again) {
        if (again) return built_[t.built];
        return std::move(built_[t.built]);
    }

    // Interpreter lock held. Lets go of up to `budget` items, first to last (a
    // container before its items, which are still held: letting go of one
    // frees no tree below it), and, once none is left, of the rest; whether
    // all is let go of.
    // An item the snapshot alone holds (a handler took it out of the caller's
    // container, or the caller's iterator made it) is not freed here: it and
    // those after it go to the interpreter lane, so that no finaliser runs
    // inside the call.
    bool release_some(std::size_t budget) noexcept {
        for (; released_ < items_.size() && budget > 0; --budget) {
            if (Py_REFCNT(items_[released_]) == 1) {
                let_go_of_references(take_items());
                break;
            }
            Py_DECREF(items_[released_++]);
        }
        if (released_ < items_.size()) return false;
        core::vec<PyObject*>().swap(items_);
        released_ = 0;
        std::vector<Taken>().swap(taken_);
        std::vector<RealArray>().swap(arrays_);
        std::vector<Value>().swap(built_);
        counted_ = CountedContainers();
        std::vector<PyObject*>().swap(path_);
        std::vector<PyObject*>().swap(copies_);
        return true;
    }

private:
    std::uint64_t take_container(PyObject* o, Py_ssize_t held, Read how) {
        // A container held by one reference is met once and cannot hold
        // itself: it needs no bookkeeping. One held by several is looked for
        // among those being counted, and among those counted that are
        // remembered; a small one is counted (and taken) again at each
        // reference, which costs less than remembering every row of a table
        // whose rows are also held elsewhere.
        const bool shared = Py_REFCNT(o) - held > 1;
        if (shared) {
            if (auto* slot = counted_.find(o)) {
                ++slot->uses;
                return slot->nodes;
            }
            if (std::find(path_.begin(), path_.end(), o) != path_.end()) self_reference(o);
            path_.push_back(o);
        }
        RecursionGuard guard;
        const std::size_t at = taken_.size();
        std::uint64_t n = 1;
        if (std::optional<std::uint64_t> nodes = how == Read::array || how == Read::memoryview
                                                      ? listing([&] { return take_array(o); })
                                                      : std::nullopt) {
            n = *nodes;
        } else {
            const std::size_t begin = listing([&] { return take_items(o, how); });
            const std::size_t size = items_.size() - begin;
            taken_.push_back(Taken{o, begin, size, 0, how == Read::dict ? Shape::dict : Shape::sequence});
            // A dict's values sit at the odd places, after their keys.
            const std::size_t step = how == Read::dict ? 2 : 1;
            // The plain rows of a list, a tuple or an exact deque are
            // converted here, each read whole while no Python code runs, into
            // the sequence's array at their places; every other item holds a
            // placeholder there (discarded), put in as the loop passes it (a
            // pass of its own over a million places ran 5 to 30 ms unpolled).
            const bool builds = how == Read::by_index || (how == Read::iterated && is_deque(o));
            for (std::size_t i = begin + step - 1; i < begin + size; i += step) {
                if (builds) {
                    if (RowItems row; plain_row(items_[i], row)) {
                        // The row is converted before the poll: its items are
                        // borrowed, and a signal handler run by the poll may
                        // replace them (the row stays held).
                        const std::size_t k = row.size;
                        n = add(n, 1 + k);
                        if (n > JSON_NODE_BUDGET) too_large(n);
                        Value converted = row_value(row);
                        if (taken_[at].built == kNotBuilt) {
                            taken_[at].built = built_.size();
                            Value table = Value::array();
                            table.get_ref<Value::array_t&>().reserve(size);
                            built_.push_back(std::move(table));
                        }
                        // (built_ may have grown since: a reference is not kept)
                        auto& rows = built_[taken_[at].built].get_ref<Value::array_t&>();
                        rows.resize(i - begin, kPlaceholder);
                        rows.push_back(std::move(converted));
                        poll_nodes(*polls_, 1 + k);
                        continue;
                    }
                }
                try {
                    n = add(n, take(items_[i], 1));
                } catch (const MaskedValue& e) {
                    throw how == Read::dict ? e.inside_key(key_shown(items_[i - 1])) : e.inside_index(i - begin);
                }
                if (n > JSON_NODE_BUDGET) too_large(n);
            }
            if (taken_[at].built != kNotBuilt)
                built_[taken_[at].built].get_ref<Value::array_t&>().resize(size, kPlaceholder);
        }
        taken_[at].end = taken_.size();
        if (shared) {
            path_.pop_back();
            if (n > kRecountedNodes) counted_.insert({o, n, at});
        }
        return n;
    }

    // The items of a row the count converts itself, borrowed from the row:
    // a list or tuple read by index (exact, or a subclass keeping the
    // built-in iteration that is no number), or an exact deque, of at most
    // kPlainRowItems items, each an exact float, an int within 64 bits, a
    // bool or None. Reading them runs no Python code, and the row is
    // converted at once, before the next poll (which may run a signal
    // handler that changes the row): the value is the row as it stood at
    // that moment, as its items taken and held would give it, whoever else
    // holds the row (a table kept by the caller, rows shared between
    // models). A table of a million such rows (a model's oscillators) is
    // then held by the snapshot as its rows alone, not as their items too.
    static constexpr Py_ssize_t kPlainRowItems = 16;
    struct RowItems {
        PyObject* item[kPlainRowItems];
        std::size_t size = 0;
    };
    // The place of an item the conversion converts, in a built array.
    static inline const Value kPlaceholder = Value(Value::value_t::discarded);
    static bool plain_row(PyObject* o, RowItems& row) {
        Py_ssize_t n = 0;
        if (PyList_Check(o) || PyTuple_Check(o)) {
            const bool list = PyList_Check(o) != 0;
            const bool exact = list ? PyList_CheckExact(o) != 0 : PyTuple_CheckExact(o) != 0;
            if (!exact && (!builtin_iteration(o) || has_float_protocol(o))) return false;
            n = list ? PyList_Size(o) : PyTuple_Size(o);
            if (n > kPlainRowItems) return false;
            for (Py_ssize_t i = 0; i < n; ++i) row.item[i] = list ? PyList_GetItem(o, i) : PyTuple_GetItem(o, i);
        } else if (PyDict_Check(o) || !is_deque(o)) {
            return false;
        } else {
            // The deque's own iteration, in C; each item stays held by the deque.
            n = parking_at_exit([&] { return PyObject_Length(o); });
            if (n < 0) throw nb::python_error();
            if (n > kPlainRowItems) return false;
            nb::object it = nb::steal(parking_at_exit([&] { return PyObject_GetIter(o); }));
            if (!it) throw nb::python_error();
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject* x = parking_at_exit([&] { return PyIter_Next(it.ptr()); });
                if (!x) throw nb::python_error();
                row.item[i] = x;
                Py_DECREF(x);
            }
        }
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* x = row.item[i];
            if (PyFloat_CheckExact(x) || x == Py_None || PyBool_Check(x)) continue;
            if (!PyLong_CheckExact(x)) return false;
            int overflow = 0;
            (void)PyLong_AsLongLongAndOverflow(x, &overflow);
            if (overflow) return false;
        }
        row.size = static_cast<std::size_t>(n);
        return true;
    }
    // Whether o is exactly a collections.deque. The type is looked up in
    // sys.modules until the module that makes deques is imported (no deque
    // exists before), then kept for the life of the process.
    static bool is_deque(PyObject* o) {
        static PyObject* type = nullptr;
        if (!type) {
            PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), "_collections");  // borrowed
            if (!module) return false;
            PyObject* t = PyObject_GetAttrString(module, "deque");
            if (!t) throw nb::python_error();
            if (!PyType_Check(t)) {
                Py_DECREF(t);
                return false;
            }
            type = t;  // kept
        }
        return Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(type);
    }
    // The plain row converted, as the conversion converts it.
    static Value row_value(const RowItems& row) {
        Value out = Value::array();
        auto& items = out.get_ref<Value::array_t&>();
        items.reserve(row.size);
        for (std::size_t i = 0; i < row.size; ++i) {
            PyObject* x = row.item[i];
            if (PyFloat_CheckExact(x))
                items.push_back(real(PyFloat_AsDouble(x)));
            else if (x == Py_None)
                items.emplace_back(nullptr);
            else if (PyBool_Check(x))
                items.emplace_back(x == Py_True);
            else
                items.push_back(integer(PyLong_AsLongLong(x)));
        }
        return out;
    }

    [[noreturn]] static void self_reference(PyObject* o) {
        std::string kind = PyDict_Check(o) ? "dict" : PyList_Check(o) ? "list" : PyTuple_Check(o) ? "tuple" : "";
        if (kind.empty()) {
            nb::object name = nb::steal(PyType_GetName(Py_TYPE(o)));
            if (!name) throw nb::python_error();
            kind = nb::cast<std::string>(name);
        }
        raise_value(core::fmt::format(msg::JSON_SELF_REFERENCE, kind));
    }

    // An array of real numbers through its buffer: copied, its nodes counted
    // from its shape. Nothing for any other array.
    std::optional<std::uint64_t> take_array(PyObject* o) {
        BufferView b(o);
        if (!b.held || b.view.ndim < 1) return std::nullopt;
        const Emit emit = real_elements(b.view);
        if (!emit) return std::nullopt;
        const std::uint64_t n = array_nodes(b.view);
        if (n > JSON_NODE_BUDGET) too_large(n);
        arrays_.emplace_back(b.view, emit);
        taken_.push_back(Taken{o, arrays_.size() - 1, 0, 0, Shape::array});
        return n;
    }

    // Takes o's items after those taken so far; where they begin.
    std::size_t take_items(PyObject* o, Read how) {
        if (how == Read::dict) {
            const std::size_t begin = items_.size();
            room(2 * static_cast<std::size_t>(PyDict_Size(o)));
            Py_ssize_t pos = 0;
            PyObject *key, *value;
            while (PyDict_Next(o, &pos, &key, &value)) {
                hold(key);
                hold(value);
            }
            return begin;
        }
        if (how == Read::by_index) {
            // Listed whole while no Python code runs (holding a million rows
            // takes 15 to 30 ms, more on a loaded machine). Between pieces a
            // Ctrl-C is looked for, which runs nothing; when one came, the
            // poll runs its handler, and if the call goes on the listing is
            // let go of and begun again (once), so that what is listed is the
            // container as it stood when one listing began.
            const std::size_t begin = items_.size();
            const bool list = PyList_Check(o) != 0;
            for (bool may_restart = true;;) {
                const Py_ssize_t n = list ? PyList_Size(o) : PyTuple_Size(o);
                room(static_cast<std::size_t>(n));
                Py_ssize_t i = 0;
                while (i < n) {
                    const Py_ssize_t end = std::min(n, i + kListingPiece);
                    for (; i < end; ++i) hold(list ? PyList_GetItem(o, i) : PyTuple_GetItem(o, i));
                    if (i < n && may_restart && PyOS_InterruptOccurred()) break;
                }
                if (i == n) return begin;
                (void)PyErr_SetInterruptEx(SIGINT);  // taken above: its handler's again
                may_restart = false;
                poll_now();  // what is held is the snapshot's if it raises
                let_go_from(begin);
            }
        }
        // A NumPy array of anything else than real numbers is read from a copy
        // (its rows, views of the copy, as they are): a signal handler may
        // write into the caller's array.
        if (how == Read::array) {
            nb::object base = attribute_if_any(o, "base");
            if (!base || std::find(copies_.begin(), copies_.end(), base.ptr()) == copies_.end()) {
                nb::object copy = nb::steal(PyObject_CallMethod(o, "copy", nullptr));
                if (!copy) throw nb::python_error();
                room(1);
                copies_.push_back(copy.ptr());
                items_.push_back(copy.release().ptr());  // held
                o = items_.back();
            }
        }
        const std::size_t begin = items_.size();
        if (is_deque(o)) {
            // Its length is known: room for its items at once (grown as they
            // come, a million rows' places would be held twice as they move).
            const Py_ssize_t n = parking_at_exit([&] { return PyObject_Length(o); });
            if (n < 0) throw nb::python_error();
            room(static_cast<std::size_t>(n));
        }
        nb::object it = nb::steal(parking_at_exit([&] { return PyObject_GetIter(o); }));
        if (!it) throw nb::python_error();
        while (PyObject* item = parking_at_exit([&] { return PyIter_Next(it.ptr()); })) {
            nb::object element = nb::steal(item);
            items_.push_back(element.ptr());
            element.release();  // held
        }
        if (PyErr_Occurred()) throw nb::python_error();
        return begin;
    }

    // Items listed between two looks for a Ctrl-C.
    static constexpr Py_ssize_t kListingPiece = static_cast<Py_ssize_t>(core::interrupt::kVisitsPerPoll);

    // The call's poll, run now; raises as poll_nodes does.
    static void poll_now() {
        if (core::interrupt::requested()) raise_stopped();
    }

    // Lets go of the items from `begin` on (a listing begun again).
    void let_go_from(std::size_t begin) noexcept {
        let_go_of_references(items_.data() + begin, items_.size() - begin);
        items_.resize(begin);
    }

    // Room for n more items (by doubling, as push_back makes it).
    void room(std::size_t n) {
        if (items_.capacity() - items_.size() < n) items_.reserve(std::max(2 * items_.capacity(), items_.size() + n));
    }

    // Only after room for it is made: nothing throws once it is held.
    void hold(PyObject* o) {
        Py_INCREF(o);
        items_.push_back(o);
    }

    core::vec<PyObject*> items_;  // each held, a container before its items
    std::size_t released_ = 0;    // those before it are let go of
    std::vector<Taken> taken_;
    std::vector<RealArray> arrays_;
    std::vector<Value> built_;  // the arrays of sequences whose rows the count converted
    // The containers met through several references that are being counted,
    // outermost first, and those counted that are too large to count again
    // at each reference.
    std::vector<PyObject*> path_;
    CountedContainers counted_;
    std::vector<PyObject*> copies_;  // the NumPy arrays copied, held among the items
    core::interrupt::PollCounter* polls_ = &node_polls;  // this thread's
};

// A snapshot of a conversion that refused a value or was stopped, handed to
// core::reclaim: a few thousand items let go of on the spot. More, from a
// refusal, are let go of as the holder's end does (a decrement each while the
// caller still holds them, the rest on the interpreter lane): the caller's
// `del` then frees its rows, as Python frees them. More, from a stop, go
// to the interpreter lane whole, which lets go of each in its turns: a
// million decrements (5 to 15 ms) would stand between the Ctrl-C and its
// answer. What the caller drops meanwhile the lane frees, on its thread.
bool reclaim_on_the_spot(const Snapshot& s) noexcept { return s.item_count() <= 4096; }
void reclaim_hand_over(Snapshot&& s) noexcept {
    if (stopped_by_poll) {
        hand_over_to_interpreter_lane({}, s.take_items());
    } else {
        let_go_of_references(s.take_items());
    }
    core::reclaim(s.take_native());
}

// ---- the conversion ----

class Conversion {
public:
    // py_to_json and props_from_dict: the count, then the conversion, which
    // reads what the count took. What was taken goes to the reclaim thread
    // when a Ctrl-C cuts either short.
    Value value(PyObject* o) {
        stopped_by_poll = false;
        core::Reclaimed<Snapshot> reclaimed(snapshot_, core::Reclaimed<Snapshot>::if_cut);
        nodes_ = snapshot_.take(o);
        if (nodes_ > JSON_NODE_BUDGET) too_large(nodes_);
        std::size_t next = 0;
        return let_go(convert(o, next));
    }

    Value dict(PyObject* d) {
        stopped_by_poll = false;
        core::Reclaimed<Snapshot> reclaimed(snapshot_, core::Reclaimed<Snapshot>::if_cut);
        nodes_ = snapshot_.take_dict(d);
        if (nodes_ > JSON_NODE_BUDGET) too_large(nodes_);
        return let_go(read(0));
    }

private:
    // The value converted, once the snapshot's items are let go of (millions
    // of references take some tens of milliseconds): in slices, the poll
    // asked between them. A stop there hands the rest, and the value, to the
    // reclaim thread.
    Value let_go(Value&& converted) {
        Value out(std::move(converted));
        core::Reclaimed<Value> reclaimed(out, core::Reclaimed<Value>::if_cut);
        while (!snapshot_.release_some(core::interrupt::kVisitsPerPoll)) poll_nodes(*polls_, core::interrupt::kVisitsPerPoll);
        return Value(std::move(out));
    }

    // o, whose containers the count took from the place `next` on (moved past
    // them).
    Value convert(PyObject* o, std::size_t& next) {
        poll_nodes(*polls_, 1);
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
        } else if (PyList_CheckExact(o) || PyTuple_CheckExact(o) || PyDict_CheckExact(o) ||
                   snapshot_.took(o, next)) {
            // A container the count took as one passed there the tests below.
            return read(snapshot_.find(o, next, nodes_));
        } else if (is_numpy_bool(o)) {
            const int t = PyObject_IsTrue(o);
            if (t < 0) throw nb::python_error();
            return Value(t != 0);
        }
        // A number's own Python code (a Fraction's __float__) may fail, and a
        // signal handler may run within it: only the conversion's refusal of a
        // value that is no number moves on to the next step.
        if (has_float_protocol(o) && !iterable_container(o)) {
            // (Parked there if the interpreter's exit ends the thread within
            // that code: nothing held here is let go of without the lock.)
            if (PyIndex_Check(o)) {
                const long long i = parking_at_exit([&] { return PyLong_AsLongLong(o); });
                if (!(i == -1 && PyErr_Occurred())) return integer(i);
                clear_number_refusal();
            }
            if (has_float_protocol(o)) {
                const double x = parking_at_exit([&] { return PyFloat_AsDouble(o); });
                if (!(x == -1.0 && PyErr_Occurred())) return real(x);
                clear_number_refusal();
            }
        }
        if (PyUnicode_Check(o)) return text(o);
        // bytes and range cannot change while they are walked.
        if (Py_IS_TYPE(o, &PyBytes_Type) || Py_IS_TYPE(o, &PyRange_Type)) return iterate(o);
        if (PyDict_Check(o) || PySequence_Check(o)) return read(snapshot_.find(o, next, nodes_));
        unconvertible(o);
    }

    // A container the count took, at its place.
    Value read(std::size_t at) {
        // Nested no deeper than the count, which the recursion limit bounds.
        const Snapshot::Taken t = snapshot_.taken(at);
        // Within a container read again (met through several references),
        // what the count built is copied, not moved out.
        const bool again = snapshot_.read_again(t);
        Rereading rereading(rereading_, again);
        if (t.shape == Snapshot::Shape::array) return snapshot_.array(t.begin).value();
        std::size_t next = at + 1;
        if (t.shape == Snapshot::Shape::dict) {
            Value out = Value::object();
            core::Reclaimed<Value> reclaimed(out);  // moved out by the return: what a cut leaves
            const Py_ssize_t size = PyDict_Size(t.container);
            for (std::size_t i = t.begin; i < t.begin + t.size; i += 2) {
                std::string name = key_text(snapshot_.item(i));
                Value& slot = out[std::move(name)];
                try {
                    slot = convert(snapshot_.item(i + 1), next);
                } catch (const Unconvertible& e) {
                    throw PlacedValue(e.message()).inside_key(key_shown(snapshot_.item(i)));
                } catch (const KeyNotStr& e) {
                    throw e.placed().inside_key(key_shown(snapshot_.item(i)));
                } catch (const PlacedValue& e) {
                    throw e.inside_key(key_shown(snapshot_.item(i)));
                }
                if (PyDict_Size(t.container) != size) raise_internal(msg::JSON_DICT_CHANGED);
            }
            return Value(std::move(out));
        }
        if (t.built != Snapshot::kNotBuilt) {
            // Its plain rows are in place: the rest are converted into theirs.
            Value out = snapshot_.built(t, rereading_ > 0);
            core::Reclaimed<Value> reclaimed(out);  // moved out by the return: what a cut leaves
            auto& items = out.get_ref<Value::array_t&>();
            for (std::size_t i = 0; i < t.size; ++i)
                if (items[i].is_discarded())
                    items[i] = placed(i, [&] { return convert(snapshot_.item(t.begin + i), next); });
            return Value(std::move(out));
        }
        Value out = Value::array();
        core::Reclaimed<Value> reclaimed(out);  // moved out by the return: what a cut leaves
        out.get_ref<Value::array_t&>().reserve(t.size);
        for (std::size_t i = t.begin; i < t.begin + t.size; ++i) {
            out.push_back(nullptr);
            out.back() = placed(i - t.begin, [&] { return convert(snapshot_.item(i), next); });
        }
        return Value(std::move(out));
    }

    // An item's conversion, a refusal within it placed at its index.
    template <class F>
    static Value placed(std::size_t index, F&& convert_item) {
        try {
            return convert_item();
        } catch (const Unconvertible& e) {
            throw PlacedValue(e.message()).inside_index(index);
        } catch (const KeyNotStr& e) {
            throw e.placed().inside_index(index);
        } catch (const PlacedValue& e) {
            throw e.inside_index(index);
        }
    }

    // A bytes or range object, element by element.
    Value iterate(PyObject* o) {
        RecursionGuard guard;
        Value out = Value::array();
        core::Reclaimed<Value> reclaimed(out);  // moved out by the return: what a cut leaves
        nb::object it = nb::steal(parking_at_exit([&] { return PyObject_GetIter(o); }));
        if (!it) throw nb::python_error();
        std::size_t none = SIZE_MAX;  // the elements are numbers
        while (PyObject* item = parking_at_exit([&] { return PyIter_Next(it.ptr()); })) {
            nb::object element = nb::steal(item);
            out.push_back(nullptr);
            out.back() = convert(element.ptr(), none);
        }
        if (PyErr_Occurred()) throw nb::python_error();
        return Value(std::move(out));
    }

    struct Rereading {
        Rereading(std::size_t& depth, bool again) : depth_(depth), again_(again) { depth_ += again_; }
        Rereading(const Rereading&) = delete;
        ~Rereading() { depth_ -= again_; }
        std::size_t& depth_;
        bool again_;
    };

    Snapshot snapshot_;
    std::size_t rereading_ = 0;  // containers being read that will be read again
    std::uint64_t nodes_ = 0;
    core::interrupt::PollCounter* polls_ = &node_polls;  // this thread's
};

}  // namespace

Value py_to_json(nb::handle h) { return Conversion().value(h.ptr()); }

Value props_from_dict(nb::handle dict) { return Conversion().dict(dict.ptr()); }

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

void refuse_endless_matrix(PyObject* o, ArgContext ctx) {
    if (endless_matrix(o)) throw matrix_refusal(o).of(core::fmt::format(msg::ARGUMENT_PLACE, ctx.function, ctx.argument));
}

}  // namespace orvenna::bindings::common
