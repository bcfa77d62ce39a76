#include "bindings/common/common.hpp"

#include <atomic>
#include <new>
#include <vector>
#include <climits>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bindings/common/held_items.hpp"
#include "bindings/common/interpreter_lane.hpp"
#include "bindings/common/interpreter_lock.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/pyjson.hpp"
#include "core/format.hpp"
#include "core/pool.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#define ORVENNA_SIGACTION 1
#endif
#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace orvenna::bindings::common {

void append_all(nb::module_& m, const char* name) {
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
        PyObject* t = PyErr_NewExceptionWithDoc(msg::INTERNAL_ERROR_NAME, msg::INTERNAL_ERROR_DOC,
                                                PyExc_BaseException, nullptr);
        if (!t) throw nb::python_error();
        return t;
    }();
    return type;
}

void raise_internal(const std::string& message) {
    PyErr_SetString(internal_error_type().ptr(), message.c_str());
    throw nb::python_error();
}

void raise_value(const std::string& message) { throw ValueMessage(message); }

bool signal_raised() { return PyErr_CheckSignals() != 0; }

namespace {

thread_local SignalWatch* innermost_watch = nullptr;

// SIGINTs seen by our handler. A signal handler may touch nothing but
// lock-free atomics, so the handler only counts; each watch compares the
// count with the one it saw last, and nothing ever resets it.
std::atomic<unsigned> sigints{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// Watches alive on the main thread, and whether our SIGINT handler is in
// front; only the main thread reads or writes them.
enum class Front { untried, ours, unavailable };
int main_thread_watches = 0;
Front sigint_front = Front::untried;

// Whether this is the interpreter's main thread, the only one that runs
// signal handlers. Compared by identifier with threading's record of it
// (threading.current_thread() would register a thread Python did not start),
// learnt once and again in a forked child, whose main thread is the one that
// forked. While nothing has loaded threading, loading it here would cost the
// first watched call most of a millisecond, more than a whole solve of a
// thousand points takes; on Linux the interpreter's main thread is then the
// thread the process started on, whose thread id is the process id (in a
// forked child, the thread that forked). Lock held.
std::atomic<bool> main_ident_known{false};
unsigned long main_ident = 0;

bool on_main_thread() {
    if (!main_ident_known.load(std::memory_order_relaxed)) {
#if ORVENNA_SIGACTION
        static const bool fork_hook =
            pthread_atfork(nullptr, nullptr, [] { main_ident_known.store(false, std::memory_order_relaxed); }) == 0;
        (void)fork_hook;
#endif
        PyObject* loaded = PyDict_GetItemString(PyImport_GetModuleDict(), "threading");  // borrowed
#if defined(__linux__)
        if (loaded == nullptr) return syscall(SYS_gettid) == getpid();
#endif
        const nb::object threading = loaded != nullptr ? nb::borrow(loaded) : nb::module_::import_("threading");
        const nb::object ident = threading.attr("main_thread")().attr("ident");
        main_ident = nb::cast<unsigned long>(ident);
        main_ident_known.store(true, std::memory_order_relaxed);
    }
    return main_ident == PyThread_get_thread_ident();
}

#if ORVENNA_SIGACTION
// The disposition our handler replaced and passes the signal on to; written
// only while our handler is not installed, and kept afterwards for a handler
// still running on another thread.
struct sigaction sigint_replaced {};

extern "C" void note_sigint(int sig, siginfo_t* info, void* context) {
    sigints.fetch_add(1);
    if (sigint_replaced.sa_flags & SA_SIGINFO)
        sigint_replaced.sa_sigaction(sig, info, context);
    else if (sigint_replaced.sa_handler != SIG_DFL && sigint_replaced.sa_handler != SIG_IGN)
        sigint_replaced.sa_handler(sig);
}

bool front_sigint() {
    // Only in front of a handler: an ignored SIGINT stays ignored, and one
    // with the default action still ends the process.
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0) return false;
    // Never in front of itself, which would pass the signal on to itself.
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &note_sigint) return true;
    const bool handled =
        (current.sa_flags & SA_SIGINFO) || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (!handled) return false;
    sigint_replaced = current;
    struct sigaction ours {};
    ours.sa_sigaction = &note_sigint;
    ours.sa_flags = SA_SIGINFO | (sigint_replaced.sa_flags & SA_ONSTACK);
    sigemptyset(&ours.sa_mask);
    return sigaction(SIGINT, &ours, nullptr) == 0;
}

void unfront_sigint() {
    // A disposition set meanwhile (signal.signal from a callback) stays.
    struct sigaction now {};
    if (sigaction(SIGINT, nullptr, &now) != 0) return;
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == &note_sigint) sigaction(SIGINT, &sigint_replaced, nullptr);
}
#else
bool front_sigint() { return false; }
void unfront_sigint() {}
#endif

}  // namespace

SignalWatch::SignalWatch() : previous_(innermost_watch), main_thread_(on_main_thread()) {
    innermost_watch = this;
    if (!main_thread_) return;
    const bool outermost = main_thread_watches++ == 0;
    // Two system calls, once for nested watches.
    if (outermost) sigint_front = front_sigint() ? Front::ours : Front::unavailable;
    in_front_ = sigint_front == Front::ours;
    seen_ = sigints.load();
    // A SIGINT that came before the handler was in front went to the
    // interpreter's alone: look once, with the lock this thread holds anyway.
    if (outermost && PyErr_CheckSignals() != 0) {
        end();
        throw nb::python_error();
    }
}

SignalWatch::~SignalWatch() { end(); }

void SignalWatch::end() {
    innermost_watch = previous_;
    if (!main_thread_ || --main_thread_watches != 0) return;
    if (sigint_front == Front::ours) unfront_sigint();
    sigint_front = Front::untried;  // the next call looks again
}

bool SignalWatch::due() {
    if (!in_front_) return false;
    const unsigned n = sigints.load();
    if (n == seen_) return false;
    seen_ = n;
    return true;
}

bool signal_raised_unlocked() {
    SignalWatch* watch = innermost_watch;
    if (watch != nullptr && !watch->due()) return false;
    // Only the thread that released the lock polls (core::interrupt runs the
    // poll on the installing thread alone), so the lock is taken back on the
    // thread whose state it was released from; a raised exception stays set
    // on that state until the call has the lock again.
    return locked([] { return PyErr_CheckSignals() != 0; });
}

bool runs_signal_handlers() { return on_main_thread(); }

void raise_type(const ArgContext& ctx, const std::string& expected) {
    throw nb::type_error(core::fmt::format(msg::ARGUMENT_MUST_BE, ctx.function, ctx.argument, expected).c_str());
}

namespace {

// The type numpy.ndarray, learnt from the first array an argument brings (so
// that importing the extension does not import NumPy); held for the process.
PyObject* g_ndarray_type = nullptr;

bool is_plain_ndarray(nb::handle h) {
    return g_ndarray_type != nullptr && reinterpret_cast<PyObject*>(Py_TYPE(h.ptr())) == g_ndarray_type;
}

void learn_plain_ndarray(nb::handle h) {
    if (g_ndarray_type) return;
    nb::handle tp = reinterpret_cast<PyObject*>(Py_TYPE(h.ptr()));
    nb::object mod = nb::getattr(tp, "__module__", nb::none());
    nb::object name = nb::getattr(tp, "__name__", nb::none());
    if (!nb::isinstance<nb::str>(mod) || !nb::isinstance<nb::str>(name)) return;
    if (nb::cast<std::string>(mod) == "numpy" && nb::cast<std::string>(name) == "ndarray")
        g_ndarray_type = tp.inc_ref().ptr();
}

bool is_numpy_bool(nb::handle h) {
    // Looked up by name so that importing the extension does not import NumPy.
    nb::handle tp = reinterpret_cast<PyObject*>(Py_TYPE(h.ptr()));
    nb::object mod = nb::getattr(tp, "__module__", nb::none());
    nb::object name = nb::getattr(tp, "__name__", nb::none());
    if (!nb::isinstance<nb::str>(mod) || !nb::isinstance<nb::str>(name)) return false;
    const std::string m = nb::cast<std::string>(mod), n = nb::cast<std::string>(name);
    return m == "numpy" && (n == "bool" || n == "bool_");
}

nb::object as_index(nb::handle h, const ArgContext& ctx) {
    if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr())) raise_type(ctx, msg::EXPECTED_INT);
    // The caller's __index__ may run Python code: parked there if the exit
    // ends the thread, before any destructor here lets go of an object.
    PyObject* idx = parking_at_exit([&] { return PyNumber_Index(h.ptr()); });
    if (!idx) {
        // A float or multi-element NumPy array has __index__ but refuses it.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
        raise_type(ctx, msg::EXPECTED_INT);
    }
    return nb::steal(idx);
}

}  // namespace

bool arg_bool(nb::handle h, ArgContext ctx) {
    if (h.ptr() == Py_True) return true;
    if (h.ptr() == Py_False) return false;
    if (is_numpy_bool(h)) {
        int v = PyObject_IsTrue(h.ptr());
        if (v < 0) throw nb::python_error();
        return v != 0;
    }
    raise_type(ctx, msg::EXPECTED_BOOL);
}

std::uint64_t arg_u64(nb::handle h, ArgContext ctx) {
    nb::object idx = as_index(h, ctx);
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.ptr());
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
    if (overflow != 0 || v < INT_MIN || v > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, msg::C_INT_OVERFLOW);
        throw nb::python_error();
    }
    return static_cast<std::int32_t>(v);
}

double arg_f64(nb::handle h, ArgContext ctx) {
    double v = parking_at_exit([&] { return PyFloat_AsDouble(h.ptr()); });  // as __index__ above
    if (v == -1.0 && PyErr_Occurred()) {
        // Only the TypeError is reworded; an int too large for a float keeps
        // Python's own OverflowError.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
        raise_type(ctx, msg::EXPECTED_FLOAT);
    }
    return v;
}

std::string_view arg_str_view(nb::handle h, ArgContext ctx) {
    if (!nb::isinstance<nb::str>(h)) raise_type(ctx, msg::EXPECTED_STR);
    // A str UTF-8 cannot encode (a lone surrogate) raises Python's own
    // UnicodeEncodeError.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
    if (!utf8) throw nb::python_error();
    return {utf8, static_cast<std::size_t>(size)};
}

std::string arg_str(nb::handle h, ArgContext ctx) { return std::string(arg_str_view(h, ctx)); }

void clear_number_refusal() {
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
        !PyErr_ExceptionMatches(PyExc_OverflowError))
        throw nb::python_error();
    PyErr_Clear();
}

void clear_missing_item() {
    if (!PyErr_ExceptionMatches(PyExc_LookupError) && !PyErr_ExceptionMatches(PyExc_TypeError))
        throw nb::python_error();
    PyErr_Clear();
}

cplx arg_complex(nb::handle h, ArgContext ctx) {
    if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || PyByteArray_Check(h.ptr()))
        raise_type(ctx, msg::EXPECTED_COMPLEX);
    PyObject* complex_type = reinterpret_cast<PyObject*>(&PyComplex_Type);
    nb::object z = nb::steal(
        parking_at_exit([&] { return PyObject_CallFunctionObjArgs(complex_type, h.ptr(), nullptr); }));
    if (!z.is_valid()) {
        clear_number_refusal();
        raise_type(ctx, msg::EXPECTED_COMPLEX);
    }
    return {PyComplex_RealAsDouble(z.ptr()), PyComplex_ImagAsDouble(z.ptr())};
}

std::optional<double> arg_optional_f64(nb::handle h, ArgContext ctx) {
    if (h.is_none()) return std::nullopt;
    return arg_f64(h, ctx);
}

std::optional<std::uint64_t> arg_optional_u64(nb::handle h, ArgContext ctx) {
    if (h.is_none()) return std::nullopt;
    return arg_u64(h, ctx);
}

std::pair<double, double> arg_float_pair(nb::handle h, ArgContext ctx) {
    if (!PyTuple_Check(h.ptr()) || PyTuple_Size(h.ptr()) != 2) raise_type(ctx, msg::EXPECTED_FLOAT_PAIR);
    refuse_masked_item(PyTuple_GetItem(h.ptr(), 0), ctx, 0);
    refuse_masked_item(PyTuple_GetItem(h.ptr(), 1), ctx, 1);
    return {arg_f64(PyTuple_GetItem(h.ptr(), 0), ctx), arg_f64(PyTuple_GetItem(h.ptr(), 1), ctx)};
}

namespace {

template <class T, class Convert>
core::vec<T> sequence_of(nb::handle h, ArgContext ctx, const char* expected, Convert convert) {
    if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || PyByteArray_Check(h.ptr()) ||
        !PySequence_Check(h.ptr()))
        raise_type(ctx, expected);
    // A masked entry would read as NaN.
    refuse_masked(h.ptr(), ctx);
    return read_unless_endless_matrix(h, ctx, [&] {
        const Py_ssize_t n = parking_at_exit([&] { return PySequence_Size(h.ptr()); });
        if (n < 0) {
            clear_number_refusal();
            raise_type(ctx, expected);
        }
        core::vec<T> out(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object item = nb::steal(parking_at_exit([&] { return PySequence_GetItem(h.ptr(), i); }));
            if (!item.is_valid()) throw nb::python_error();
            refuse_masked_item(item.ptr(), ctx, static_cast<std::size_t>(i));
            out[static_cast<std::size_t>(i)] = convert(item, ctx);
        }
        return out;
    });
}

}  // namespace

core::vec<double> arg_float_sequence(nb::handle h, ArgContext ctx) {
    return sequence_of<double>(h, ctx, msg::EXPECTED_FLOAT_SEQUENCE, arg_f64);
}

core::vec<cplx> arg_complex_sequence(nb::handle h, ArgContext ctx) {
    return sequence_of<cplx>(h, ctx, msg::EXPECTED_COMPLEX_SEQUENCE, arg_complex);
}

void raise_type_from_current(const std::string& message) {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;  // the exiting interpreter ending this thread: it passes on
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const ValueMessage& e) {
        const auto* placed = dynamic_cast<const PlacedValue*>(&e);
        PyErr_SetString(placed && placed->type_error() ? PyExc_TypeError : PyExc_ValueError, e.message().c_str());
    } catch (const nb::builtin_exception& e) {
        PyObject* kind = PyExc_RuntimeError;
        switch (e.type()) {
            case nb::exception_type::type_error: kind = PyExc_TypeError; break;
            case nb::exception_type::value_error: kind = PyExc_ValueError; break;
            case nb::exception_type::key_error: kind = PyExc_KeyError; break;
            case nb::exception_type::index_error: kind = PyExc_IndexError; break;
            default: break;
        }
        PyErr_SetString(kind, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, msg::UNKNOWN_ERROR);
    }
    nb::chain_error(PyExc_TypeError, "%s", message.c_str());
    throw nb::python_error();
}

nb::object py_complex(cplx z) { return nb::steal(PyComplex_FromDoubles(z.real(), z.imag())); }

namespace {

// MemoryError naming the list that could not be built (formatted on the
// stack: the heap has just run out).
[[noreturn]] void raise_list_memory(std::size_t n, const char* what) {
    PyErr_Clear();
    char message[96];
    std::snprintf(message, sizeof message, msg::LIST_OUT_OF_MEMORY, n, what);
    PyErr_SetString(PyExc_MemoryError, message);
    throw nb::python_error();
}

template <class T>
constexpr const char* list_of_what = std::is_same_v<T, cplx> ? msg::LIST_OF_COMPLEX : msg::LIST_OF_FLOATS;

// A list of n entries, all NULL until filled, and out of the garbage
// collector's sight until then: whatever Python code runs while it is filled
// (a signal handler run by a poll, a collection and its callbacks) cannot
// reach it through gc.get_objects() and meet an entry not yet set.
template <class T>
nb::object new_list(std::size_t n) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (!list) raise_list_memory(n, list_of_what<T>);
    PyObject_GC_UnTrack(list);
    return nb::steal(list);
}

// Hands a list new_list made, now filled, back to the collector.
nb::object tracked(nb::object list) {
    PyObject_GC_Track(list.ptr());
    return list;
}

// Fills the entries of `list`, new and as long as `values`. Answering: the
// pending signal handlers run every kVisitsPerPoll entries, and when one
// raises, the filling stops there with its exception set; returns how many
// entries were filled.
template <bool Answering, class T>
std::size_t fill_list(PyObject* list, std::span<const T> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if constexpr (Answering) {
            if (i % core::interrupt::kVisitsPerPoll == core::interrupt::kVisitsPerPoll - 1 && signal_raised())
                return i;
        }
        PyObject* item;
        if constexpr (std::is_same_v<T, cplx>) {
            item = PyComplex_FromDoubles(values[i].real(), values[i].imag());
        } else {
            item = PyFloat_FromDouble(values[i]);
        }
        if (!item) raise_list_memory(values.size(), list_of_what<T>);
        if (PyList_SetItem(list, static_cast<Py_ssize_t>(i), item) != 0) throw nb::python_error();
    }
    return values.size();
}

template <class T>
nb::list list_of(std::span<const T> values) {
    nb::object out = new_list<T>(values.size());
    fill_list<false>(out.ptr(), values);
    return nb::steal<nb::list>(tracked(std::move(out)).release());
}

}  // namespace

nb::list to_list(std::span<const double> values) { return list_of(values); }
nb::list to_list(std::span<const cplx> values) { return list_of(values); }

nb::tuple tuple_of_lists_answering_signals(std::span<const ListPart> parts) {
    // Room for every list's hand-over made before any is built: once a
    // signal's exception is set, nothing may fail in its place.
    std::vector<nb::object> lists;
    std::vector<CutList> cut;
    lists.reserve(parts.size());
    cut.reserve(parts.size());
    for (const ListPart& part : parts) {
        const std::size_t n = part.is_complex ? part.complexes.size() : part.reals.size();
        nb::object list = part.is_complex ? new_list<cplx>(n) : new_list<double>(n);
        const std::size_t filled = part.is_complex ? fill_list<true>(list.ptr(), part.complexes)
                                                   : fill_list<true>(list.ptr(), part.reals);
        if (filled < n) {
            // A signal handler raised (Ctrl-C): its exception goes to the
            // caller now; the millions of numbers built so far go to the
            // interpreter lane, out of the collector's sight (a list cut short
            // holds NULL entries no Python code may meet).
            for (nb::object& done : lists) {
                const Py_ssize_t size = PyList_Size(done.ptr());
                PyObject_GC_UnTrack(done.ptr());
                cut.push_back({done.release().ptr(), size});
            }
            PyObject_GC_UnTrack(list.ptr());
            cut.push_back({list.release().ptr(), static_cast<Py_ssize_t>(filled)});
            hand_over_to_interpreter_lane(std::move(cut), {});
            throw nb::python_error();
        }
        lists.push_back(tracked(std::move(list)));
    }
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(lists.size()));
    if (!tuple) throw nb::python_error();
    nb::tuple out = nb::steal<nb::tuple>(tuple);
    for (std::size_t i = 0; i < lists.size(); ++i)
        PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), lists[i].release().ptr());
    return out;
}

template <>
const char* dtype_name<double>() {
    return msg::DTYPE_FLOAT64;
}
template <>
const char* dtype_name<cplx>() {
    return msg::DTYPE_COMPLEX128;
}
template <>
const char* dtype_name<std::int32_t>() {
    return msg::DTYPE_INT32;
}
template <>
const char* dtype_name<std::int64_t>() {
    return msg::DTYPE_INT64;
}
template <>
const char* dtype_name<bool>() {
    return msg::DTYPE_BOOL;
}

template <class T>
ArrayArg<T> arg_array(nb::handle h, ArgContext ctx, int ndim, Contiguity rule, const char* contiguity_message) {
    auto expected = [&] {
        return ndim < 0 ? core::fmt::format(msg::EXPECTED_ARRAY, dtype_name<T>())
                        : core::fmt::format(msg::EXPECTED_ARRAY_NDIM, ndim, dtype_name<T>());
    };
    ArrayArg<T> out;
    // Only NumPy arrays, and only of exactly this dtype: nothing is cast or copied.
    // A plain numpy.ndarray has both attributes; looking them up (the
    // interface builds a dict) would cost more than the rest of a tiny call.
    const bool plain = is_plain_ndarray(h);
    if (!plain && (!PyObject_HasAttrString(h.ptr(), "__array_interface__") || !nb::hasattr(h, "dtype")))
        raise_type(ctx, expected());
    if (!nb::try_cast(h, out.array, false)) raise_type(ctx, expected());
    if (!plain) learn_plain_ndarray(h);
    if (ndim >= 0 && out.array.ndim() != static_cast<std::size_t>(ndim)) raise_type(ctx, expected());
    // A masked array is read through its data: one with a masked entry,
    // whose data there is whatever the array held, is refused.
    if (!plain) refuse_masked(h.ptr(), ctx);

    const std::size_t nd = out.array.ndim();
    std::size_t total = 1;
    out.shape.resize(nd);
    for (std::size_t d = 0; d < nd; ++d) {
        out.shape[d] = out.array.shape(d);
        total *= out.shape[d];
    }
    // Contiguity in element strides; axes of length 1 do not count.
    bool c = true, f = true;
    std::int64_t expect_c = 1, expect_f = 1;
    for (std::size_t d = nd; d-- > 0;) {
        if (out.shape[d] != 1 && out.array.stride(d) != expect_c) c = false;
        expect_c *= static_cast<std::int64_t>(out.shape[d]);
    }
    for (std::size_t d = 0; d < nd; ++d) {
        if (out.shape[d] != 1 && out.array.stride(d) != expect_f) f = false;
        expect_f *= static_cast<std::int64_t>(out.shape[d]);
    }
    out.c_contiguous = c || total == 0;
    out.f_contiguous = f || total == 0;
    if (!out.c_contiguous) {
        if (rule == Contiguity::type_error) raise_type(ctx, C_CONTIGUOUS.text);
        if (rule == Contiguity::value_error) raise_value(contiguity_message ? contiguity_message : "");
    }
    if (out.c_contiguous) {
        const T* p = out.array.data();
        if (total > 0 && reinterpret_cast<std::uintptr_t>(p) % alignof(T) != 0) {
            out.aligned_copy = std::make_shared_for_overwrite<T[]>(total);
            std::memcpy(static_cast<void*>(out.aligned_copy.get()), p, total * sizeof(T));
            p = out.aligned_copy.get();
        }
        out.data = std::span<const T>(p, total);
    }
    return out;
}

template <class T>
void require_layout(const ArrayArg<T>& a, ArgContext ctx, const LayoutRule& rule) {
    std::size_t total = 1;
    for (std::size_t d : a.shape) total *= d;
    if (total == 0) return;
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(a.array.data()) % alignof(T);
    const bool layout_ok = a.c_contiguous || (rule.fortran_ok && a.f_contiguous);
    if (layout_ok && (offset == 0 || rule.misaligned_ok)) return;
    const std::string text = layout_ok && rule.misaligned_text
                                 ? core::fmt::format(rule.misaligned_text, offset, alignof(T))
                                 : std::string(rule.text);
    switch (rule.refusal) {
        case Refusal::type_error:
            raise_type(ctx, text);
        case Refusal::type_message:
            throw nb::type_error(text.c_str());
        case Refusal::value_error:
            raise_value(text);
    }
}

// Arrays from this many bytes on are copied in pieces on the worker pool.
constexpr std::size_t PARALLEL_COPY_BYTES = std::size_t{1} << 20;

template <class T>
Owned<T> owned_copy(const nb::ndarray<const T, nb::device::cpu>& a) {
    const std::size_t nd = a.ndim();
    std::size_t total = 1;
    bool c_contiguous = true;
    std::int64_t expect = 1;
    for (std::size_t d = nd; d-- > 0;) {
        total *= a.shape(d);
        if (a.shape(d) != 1 && a.stride(d) != expect) c_contiguous = false;
        expect *= static_cast<std::int64_t>(a.shape(d));
    }
    Owned<T> out(total);
    if (total == 0) return out;
    const T* p = a.data();
    if (c_contiguous && reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0) {
        core::pool::parallel_chunks(total, PARALLEL_COPY_BYTES / sizeof(T), [&](std::size_t begin, std::size_t end) {
            std::copy(p + begin, p + end, out.data() + begin);
        });
        return out;
    }
    // Row-major walk over the index space; strides are in elements.
    std::vector<std::size_t> index(nd, 0);
    const char* base = reinterpret_cast<const char*>(p);
    for (std::size_t k = 0; k < total; ++k) {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < nd; ++d) offset += static_cast<std::int64_t>(index[d]) * a.stride(d);
        std::memcpy(static_cast<void*>(out.data() + k), base + offset * static_cast<std::int64_t>(sizeof(T)),
                    sizeof(T));
        for (std::size_t d = nd; d-- > 0;) {
            if (++index[d] < a.shape(d)) break;
            index[d] = 0;
        }
    }
    return out;
}

namespace {

// The poll of a copy made under a watch: whether a SIGINT has come, without
// running any handler (the caller runs them once the copy has stopped).
bool sigint_came() {
    SignalWatch* watch = innermost_watch;
    return watch != nullptr && watch->due();
}

// Elements copied between two looks for a SIGINT: 64 KiB, some tens of
// microseconds.
constexpr std::size_t WATCHED_COPY_PIECE_BYTES = std::size_t{1} << 16;

}  // namespace

template <class T>
bool owned_copy_until_sigint(Owned<T>& out, const ArrayArg<T>& a, ArgContext ctx, const LayoutRule& rule) {
    require_layout(a, ctx, rule);
    const T* p = a.array.data();
    const std::size_t total = a.data.size();
    const bool whole = a.c_contiguous && reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0;
    if (!whole || total * sizeof(T) < PARALLEL_COPY_BYTES) {
        out = owned_copy(a.array);
        return true;
    }
    out = Owned<T>(total);
    T* o = out.data();
    core::interrupt::ScopedPoll poll(&sigint_came);
    core::interrupt::parallel_chunks(total, PARALLEL_COPY_BYTES / sizeof(T), [&](std::size_t b, std::size_t e) {
        core::interrupt::in_pieces(b, e, WATCHED_COPY_PIECE_BYTES / sizeof(T),
                                   [&](std::size_t c, std::size_t d) { std::copy(p + c, p + d, o + c); });
    });
    return !core::interrupt::stopped();
}

#define ORVENNA_ARRAY_ARG(T)                                                                    \
    template ArrayArg<T> arg_array<T>(nb::handle, ArgContext, int, Contiguity, const char*);   \
    template void require_layout<T>(const ArrayArg<T>&, ArgContext, const LayoutRule&);       \
    template Owned<T> owned_copy<T>(const nb::ndarray<const T, nb::device::cpu>&);             \
    template bool owned_copy_until_sigint<T>(Owned<T>&, const ArrayArg<T>&, ArgContext, const LayoutRule&);
ORVENNA_ARRAY_ARG(double)
ORVENNA_ARRAY_ARG(cplx)
ORVENNA_ARRAY_ARG(std::int32_t)
ORVENNA_ARRAY_ARG(std::int64_t)
ORVENNA_ARRAY_ARG(bool)
#undef ORVENNA_ARRAY_ARG

}  // namespace orvenna::bindings::common
