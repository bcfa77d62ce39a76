// Shared pieces of the binding layer: module names and __all__, the
// internal-error exception, raising core results, argument conversion and
// handing native buffers to NumPy.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/common/interpreter_lock.hpp"
#include "bindings/common/messages.hpp"
#include "core/alloc.hpp"
#include "core/interrupt.hpp"
#include "core/result.hpp"

namespace orvenna::bindings::common {

namespace nb = nanobind;
using core::cplx;

// ---- module registration ----

// Appends `name` to the module's __all__ (created on first use).
void append_all(nb::module_& m, const char* name);

// Registers a value under `name`: the __all__ entry, then the attribute.
void add_name(nb::module_& m, const char* name, nb::handle value);

// m.def(...) with its __all__ entry.
template <class F, class... Extra>
void def(nb::module_& m, const char* name, F&& f, const Extra&... extra) {
    append_all(m, name);
    m.def(name, std::forward<F>(f), extra...);
}

// ---- errors ----

// The Python class raised for violated internal invariants (derives from
// BaseException); created once per process.
nb::handle internal_error_type();
[[noreturn]] void raise_internal(const std::string& message);

// The core's message on its way to Python as ValueError, unchanged (it may
// hold any character, NUL included). Safe to throw without the interpreter
// lock; the translator registered by the frame raises it.
class ValueMessage : public std::exception {
public:
    explicit ValueMessage(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Raises the core's message as ValueError, unchanged.
[[noreturn]] void raise_value(const std::string& message);

template <class T>
T unwrap(core::Result<T>&& r) {
    if (!r) raise_value(r.error());
    return std::move(*r);
}
inline void unwrap(core::Status&& r) {
    if (!r) raise_value(r.error());
}

// ---- argument conversion ----
// Every converter takes the calling function's name and the argument's name so
// that a TypeError says which argument failed.

struct ArgContext {
    const char* function;
    const char* argument;
};

[[noreturn]] void raise_type(const ArgContext& ctx, const std::string& expected);

// Only a Python bool or a NumPy boolean scalar.
bool arg_bool(nb::handle h, ArgContext ctx);
// Python ints (and objects with __index__); out of range raises OverflowError
// with Python's own conversion message.
std::uint64_t arg_u64(nb::handle h, ArgContext ctx);
std::int32_t arg_i32(nb::handle h, ArgContext ctx);
// Anything Python's float() accepts.
double arg_f64(nb::handle h, ArgContext ctx);
std::string arg_str(nb::handle h, ArgContext ctx);
// The str's UTF-8 text without a copy: valid while `h` lives (a large
// document is not held twice).
std::string_view arg_str_view(nb::handle h, ArgContext ctx);
// Any number Python's complex() accepts (not a string).
cplx arg_complex(nb::handle h, ArgContext ctx);
// None gives nullopt.
std::optional<double> arg_optional_f64(nb::handle h, ArgContext ctx);
std::optional<std::uint64_t> arg_optional_u64(nb::handle h, ArgContext ctx);
// A tuple of exactly two floats.
std::pair<double, double> arg_float_pair(nb::handle h, ArgContext ctx);
// Any sequence of floats except a string.
core::vec<double> arg_float_sequence(nb::handle h, ArgContext ctx);
// Any sequence of numbers Python's complex() accepts, except a string.
core::vec<cplx> arg_complex_sequence(nb::handle h, ArgContext ctx);

// After a number conversion of a caller's value failed (PyNumber_Index,
// PyFloat_AsDouble, complex(), len()): clears the error when it is the
// conversion's refusal of the value (TypeError, ValueError, OverflowError),
// for the caller to report its own way; raises anything else on unchanged:
// what a signal handler raised while the value's own Python code ran
// (KeyboardInterrupt, a time-out's TimeoutError), or that code's own error.
void clear_number_refusal();

// After an item lookup of a caller's value failed (PyObject_GetItem): clears
// the error when it says the item is not there (KeyError, IndexError: a
// LookupError) or that the value cannot be indexed so (TypeError), for the
// caller to read the item as absent; raises anything else on unchanged: what
// the value's own __getitem__ raised, or a signal handler run meanwhile
// (KeyboardInterrupt, a time-out's TimeoutError).
void clear_missing_item();

// Inside a catch block: raises TypeError with `message`, the exception being
// handled (a Python error, a core message or a built-in exception) attached
// as its cause.
[[noreturn]] void raise_type_from_current(const std::string& message);

// What a non-contiguous array does: TypeError, ValueError with a fixed text,
// or nothing (caller inspects).
enum class Contiguity { type_error, value_error, any };

// A NumPy array argument of exactly dtype T and `ndim` dimensions (-1: any),
// never cast or copied. Keeps the array alive while the view is used.
template <class T>
struct ArrayArg {
    nb::ndarray<const T, nb::device::cpu> array;
    std::span<const T> data;  // valid when the array is C-contiguous
    // The bytes of a C-contiguous array that is not aligned for T (a view at
    // an odd byte offset), which `data` then views instead; a caller that
    // refuses misaligned input tests `array.data()`.
    std::shared_ptr<T[]> aligned_copy;
    std::vector<std::size_t> shape;
    bool c_contiguous = false;
    bool f_contiguous = false;
    std::size_t size() const { return data.size(); }
};

template <class T>
const char* dtype_name();

template <class T>
ArrayArg<T> arg_array(nb::handle h, ArgContext ctx, int ndim, Contiguity rule = Contiguity::type_error,
                      const char* contiguity_message = nullptr);

// None (or omission) gives nullopt.
template <class T>
std::optional<ArrayArg<T>> arg_optional_array(nb::handle h, ArgContext ctx, int ndim,
                                              Contiguity rule = Contiguity::type_error,
                                              const char* contiguity_message = nullptr) {
    if (h.is_none()) return std::nullopt;
    return arg_array<T>(h, ctx, ndim, rule, contiguity_message);
}

// How a function refuses an array whose memory layout it cannot take.
enum class Refusal { type_error, type_message, value_error };
struct LayoutRule {
    bool fortran_ok;     // a Fortran-contiguous array is taken besides a C-contiguous one
    bool misaligned_ok;  // a buffer misaligned for its dtype is taken (read through a copy)
    Refusal refusal;
    // TypeError: what the argument must be ("<fn>(): argument '<arg>' must be <text>");
    // type_message (a TypeError) and ValueError: the whole message.
    const char* text;
    // When set, a contiguous but misaligned array is refused with this message
    // instead (filled with the data's byte offset from an alignment boundary
    // and the alignment), so that it is not blamed on contiguity.
    const char* misaligned_text = nullptr;
};

// The rule of functions that read C-contiguous arrays in place.
inline constexpr LayoutRule C_CONTIGUOUS{false, true, Refusal::type_error, msg::EXPECTED_C_CONTIGUOUS};

// Raises the rule's exception when the array's layout breaks it. An empty
// array is never refused.
template <class T>
void require_layout(const ArrayArg<T>& a, ArgContext ctx, const LayoutRule& rule);

// The TypeError of a non-contiguous array, for callers that convert every
// argument first (Contiguity::any) and check contiguity afterwards.
template <class T>
void require_c_contiguous(const ArrayArg<T>& a, ArgContext ctx) {
    require_layout(a, ctx, C_CONTIGUOUS);
}
template <class T>
void require_c_contiguous(const std::optional<ArrayArg<T>>& a, ArgContext ctx) {
    if (a) require_c_contiguous(*a, ctx);
}

// Native storage of a copied array (the core allocator's, like core::vec,
// but addressable for bool too, whose vector packs bits).
template <class T>
class Owned {
public:
    Owned() = default;
    explicit Owned(std::size_t n)
        : data_(n ? static_cast<T*>(core::mem::allocate(n * sizeof(T), alignof(T))) : nullptr), size_(n) {}
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::span<const T> span() const { return {data_.get(), size_}; }
    operator std::span<const T>() const { return span(); }

private:
    struct Free {
        void operator()(T* p) const noexcept { core::mem::deallocate(p); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t size_ = 0;
};

// The elements of an array of any layout, copied in row-major order into
// native storage; a large C-contiguous array is copied in pieces on the worker
// pool, a strided one element by element (read bytewise: the buffer may be
// misaligned).
template <class T>
Owned<T> owned_copy(const nb::ndarray<const T, nb::device::cpu>& a);
template <class T>
Owned<T> owned_copy(const ArrayArg<T>& a) {
    return owned_copy(a.array);
}

// The same after the function's layout rule has accepted the array.
template <class T>
Owned<T> owned_copy(const ArrayArg<T>& a, ArgContext ctx, const LayoutRule& rule) {
    require_layout(a, ctx, rule);
    return owned_copy(a);
}
template <class T>
std::optional<Owned<T>> owned_copy(const std::optional<ArrayArg<T>>& a, ArgContext ctx, const LayoutRule& rule) {
    if (!a) return std::nullopt;
    return owned_copy(*a, ctx, rule);
}
// owned_copy into `out` for a call that answers Ctrl-C while its arrays are
// copied, under a SignalWatch of this thread (lock held): a large C-contiguous
// array is copied in pieces across the pool, and once a SIGINT has come the
// copy stops within a piece, its handlers not yet run: false then, with `out`
// partly copied. Any other array is copied whole, as owned_copy does.
template <class T>
bool owned_copy_until_sigint(Owned<T>& out, const ArrayArg<T>& a, ArgContext ctx, const LayoutRule& rule);
template <class T>
std::optional<std::span<const T>> span_of(const std::optional<Owned<T>>& a) {
    if (!a) return std::nullopt;
    return a->span();
}

// ---- the interpreter lock ----

// Runs f without the interpreter lock and returns its result; f must touch
// no Python object (native copies, borrowed array views and scalars only).
// Taking the lock back parks the thread once the interpreter is exiting
// (interpreter_lock.hpp).
template <class F>
auto released(F&& f) {
    Unlocked unlocked;
    return f();
}

// ---- interruption ----

// Whether a signal handler has raised an exception (Ctrl-C): runs the
// interpreter's pending signal handlers; needs the interpreter lock.
bool signal_raised();

// Whether this is the interpreter's main thread, the only one that runs
// signal handlers and the interpreter's pending calls. Lock held.
bool runs_signal_handlers();

// Runs f, a core call that keeps the interpreter lock and may loop for long,
// with core::interrupt polling for Ctrl-C; when the core stopped for it, the
// signal's exception (KeyboardInterrupt) is raised instead of its result.
template <class F>
auto answering_signals(F&& f) {
    core::interrupt::ScopedPoll poll(&signal_raised);
    auto result = f();
    if (PyErr_Occurred()) throw nb::python_error();
    return result;
}

// Watches for Ctrl-C while this thread runs a core call without the
// interpreter lock, so that a poll need not take the lock to learn whether
// one came: while another Python thread holds the lock in a long C call (a
// NumPy operation, `sum` over a large range) taking it would leave the
// computing thread waiting for as long, so a poll takes it only to answer a
// SIGINT. Python runs signal handlers on its main thread only, so a watch on
// any other thread never finds a check due. On the main thread a SIGINT
// handler of ours sits in front of the interpreter's and calls on to it, from
// the outermost watch's start to its end; a check is due once a SIGINT has
// come. What sets the interpreter's flags without a signal of ours to see
// (`_thread.interrupt_main()`) and the Python handlers of other signals are
// answered once the call has the lock again (when it returns, or in a
// synthesis run's per-cycle callback). Where the handler cannot be installed
// (SIGINT ignored or left to its default action, where Ctrl-C never reaches
// a Python handler, or no sigaction), no check is ever due.
class SignalWatch {
public:
    // Lock held, on the thread that will poll; the watch is the thread's
    // innermost until it ends (lock held, same thread). The outermost watch
    // of the main thread puts the handler in front and then runs the
    // handlers of signals that came before (a SIGINT among them went to the
    // interpreter's handler alone); when one raises, so does the constructor.
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // On the watch's thread, without the lock: whether to take the lock and
    // run the interpreter's pending signal handlers now. Never waits and
    // never takes the lock.
    bool due();

private:
    void end();

    SignalWatch* previous_;
    bool main_thread_;
    bool in_front_ = false;  // our handler is in front (this watch's or an enclosing one's)
    unsigned seen_ = 0;      // SIGINTs counted when last looked
};

// The check of a poll running without the interpreter lock: when the
// thread's innermost SignalWatch finds a check due (without a watch: every
// time), takes the lock for the moment of the check.
bool signal_raised_unlocked();

// Runs f without the interpreter lock, as `released`, with core::interrupt
// polling for Ctrl-C through a SignalWatch; when the poll saw one, the
// signal's exception (KeyboardInterrupt) is raised once the lock is back,
// instead of f's result.
//
// The same under `watch`, the innermost SignalWatch of this thread, which the
// caller made earlier for the steps that lead up to the call (its copies).
template <class F>
auto released_answering_signals(SignalWatch& /* the poll's, as the innermost */, F&& f) {
    core::interrupt::ScopedPoll poll(&signal_raised_unlocked);
    if constexpr (std::is_void_v<decltype(f())>) {
        released(std::forward<F>(f));
        if (PyErr_Occurred()) throw nb::python_error();
    } else {
        auto result = released(std::forward<F>(f));
        if (PyErr_Occurred()) throw nb::python_error();
        return result;
    }
}
template <class F>
auto released_answering_signals(F&& f) {
    SignalWatch watch;
    return released_answering_signals(watch, std::forward<F>(f));
}

// `released` with no poll at all, not even an enclosing call's (which may
// need the interpreter lock this call gives up): for a call too short to
// answer a Ctrl-C before it ends.
template <class F>
auto released_unpolled(F&& f) {
    core::interrupt::ScopedNoPoll unpolled;
    return released(std::forward<F>(f));
}

// Runs f as released_answering_signals does when `watched`, else as
// released_unpolled. For calls whose work is known from their sizes before
// they start: one too short to answer a Ctrl-C before it ends skips the
// watch, whose set-up (our SIGINT handler put in front and taken back, two
// system calls) would cost it more than its work.
template <class F>
auto released_watched_if(bool watched, F&& f) {
    if (watched) return released_answering_signals(std::forward<F>(f));
    return released_unpolled(std::forward<F>(f));
}

// ---- results ----

nb::object py_complex(cplx z);
// A Python list of floats (double) or complex numbers (cplx).
nb::list to_list(std::span<const double> values);
nb::list to_list(std::span<const cplx> values);

// One list of a result: floats or complex numbers.
struct ListPart {
    ListPart(std::span<const double> v) : reals(v) {}
    ListPart(std::span<const cplx> v) : complexes(v), is_complex(true) {}
    std::span<const double> reals;
    std::span<const cplx> complexes;
    bool is_complex = false;
};

// A tuple of lists, one per part in order, for a call that keeps the
// interpreter lock and may return millions of numbers (a tenth of a second
// per few million): the pending signal handlers run every kVisitsPerPoll
// entries, and when one raises (Ctrl-C) its exception is raised at once.
// The lists built so far, the one cut short among them, go to the reclaim
// threads' interpreter lane, not freed while the exception unwinds, where ten
// million floats take a tenth of a second.
nb::tuple tuple_of_lists_answering_signals(std::span<const ListPart> parts);

template <class... Values>
nb::tuple lists_answering_signals(const Values&... values) {
    const ListPart parts[] = {ListPart(std::span(values))...};
    return tuple_of_lists_answering_signals(parts);
}

// Hands a native buffer to NumPy without copying: the array owns it.
template <class T>
nb::object to_numpy(core::vec<T>&& v, std::initializer_list<std::size_t> shape) {
    std::vector<std::size_t> dims(shape);
    auto owned = std::make_unique<core::vec<T>>(std::move(v));
    T* data = owned->data();
    // The capsule takes the buffer only once it exists: if its creation
    // throws, the unique_ptr still frees the buffer.
    nb::capsule owner(owned.get(), [](void* p) noexcept { delete static_cast<core::vec<T>*>(p); });
    owned.release();
    return nb::cast(nb::ndarray<nb::numpy, T>(data, dims.size(), dims.data(), owner));
}

template <class T>
nb::object to_numpy(core::vec<T>&& v) {
    const std::size_t n = v.size();
    return to_numpy(std::move(v), {n});
}

}  // namespace orvenna::bindings::common

// The bindings call these helpers unqualified.
namespace orvenna::bindings {
using namespace common;
}  // namespace orvenna::bindings
