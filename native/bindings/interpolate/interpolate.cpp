// Interpolation submodule `_interpolate`: the class `UniInterpolator`.
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/common/common.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/interpolate/docs.hpp"
#include "bindings/interpolate/messages.hpp"
#include "bindings/registry.hpp"
#include "core/format.hpp"
#include "interpolate/messages.hpp"
#include "interpolate/uni_interpolator.hpp"
#include "bindings/common/annotations.hpp"

// Annotations of the Python signatures (the stubs and the first docstring line
// show them), spliced into the signature literals.

namespace orvenna::bindings::interpolate {

using namespace nb::literals;

namespace {

namespace ip = orvenna::interpolate;
// The interpolator's messages (`msg` holds the labels this binding adds).
namespace core_msg = ip::msg;

// The class is published as `orvenna.UniInterpolator`: the submodule is not
// importable by name, and pickle finds classes by module and name.
constexpr const char* PUBLIC_MODULE = "orvenna";

}  // namespace

// Python `UniInterpolator`: one immutable core interpolator.
struct UniInterpolator {
    ip::UniInterpolator core;
};

namespace {

using Array = nb::ndarray<const double, nb::device::cpu>;

// `y` as a float64 NumPy array of one or two dimensions, else nullopt.
std::optional<Array> signals_array(nb::handle y) {
    if (!PyObject_HasAttrString(y.ptr(), "__array_interface__") || !nb::hasattr(y, "dtype")) return std::nullopt;
    Array a;
    if (!nb::try_cast(y, a, false) || (a.ndim() != 1 && a.ndim() != 2)) return std::nullopt;
    return a;
}

void init(UniInterpolator* self, nb::handle x, nb::handle y, nb::handle method, nb::handle robust, nb::handle d,
          nb::handle extrap) {
    auto xa = arg_array<double>(x, {msg::CLASS_NAME, "x"}, 1, Contiguity::any);
    const std::string method_text = arg_str(method, {msg::CLASS_NAME, "method"});
    const bool robust_flag = arg_bool(robust, {msg::CLASS_NAME, "robust"});
    const std::uint64_t order = arg_u64(d, {msg::CLASS_NAME, "d"});
    const std::string extrap_text = arg_str(extrap, {msg::CLASS_NAME, "extrap"});

    refuse_masked(y.ptr(), ArgContext{msg::CLASS_NAME, "y"});
    const auto ya = signals_array(y);
    if (!ya) raise_value(core_msg::Y_NOT_ARRAY);
    const std::size_t n = xa.shape[0];
    const bool matrix = ya->ndim() == 2;
    const std::size_t n_signals = matrix ? ya->shape(0) : 1;
    const std::size_t row_length = matrix ? ya->shape(1) : ya->shape(0);
    if (row_length != n)
        raise_value(core::fmt::format(matrix ? core_msg::Y_ROW_LENGTH : core_msg::Y_LENGTH, row_length, n));

    const Owned<double> knots = owned_copy(xa.array);
    const Owned<double> signals = owned_copy(*ya);
    auto core = unwrap(ip::UniInterpolator::create(knots, signals, n_signals, row_length, matrix,
                                                            method_text, robust_flag, order, extrap_text));
    new (self) UniInterpolator{std::move(core)};
}

// `target_x` converted ahead of the other arguments; its layout is checked
// once they are all converted.
ArrayArg<double> targets_arg(nb::handle target_x, const char* function) {
    return arg_array<double>(target_x, {function, "target_x"}, 1, Contiguity::any);
}

nb::object evaluate(const UniInterpolator& self, const ArrayArg<double>& t, std::uint64_t deriv,
                    std::optional<bool> sorted_hint) {
    require_layout(t, {}, {false, false, Refusal::value_error, core_msg::TARGET_NOT_CONTIGUOUS});
    const std::size_t S = self.core.n_signals(), N = t.size();
    core::vec<double> out = core::uninit_vec<double>(S * N);  // every element written
    // Only the native interpolator, the target view (kept alive by `t`) and
    // the native result buffer are touched without the lock. A short run is
    // over before a Ctrl-C could be answered: it skips the signal watch.
    auto run = [&] {
        core::Status accepted = self.core.check_targets(t.data);
        if (accepted && !self.core.evaluate_into(t.data, deriv, sorted_hint, out))
            accepted = core::fail(core::interrupt::kInterrupted);
        return accepted;
    };
    unwrap(released_watched_if(self.core.runs_long(N), run));
    if (self.core.signals_as_matrix()) return to_numpy(std::move(out), {S, N});
    return to_numpy(std::move(out), {N});
}

// Rows of an S x n matrix: one row by index, else the whole matrix (or the
// single row when the signals were given one-dimensional).
nb::object rows(const UniInterpolator& self, std::span<const double> matrix, std::optional<std::uint64_t> signal) {
    const std::size_t n = self.core.n_knots(), S = self.core.n_signals();
    if (signal) {
        if (*signal >= S) raise_value(core_msg::SIGNAL_RANGE);
        const auto row = matrix.subspan(static_cast<std::size_t>(*signal) * n, n);
        return to_numpy(core::vec<double>(row.begin(), row.end()));
    }
    core::vec<double> all(matrix.begin(), matrix.end());
    if (self.core.signals_as_matrix()) return to_numpy(std::move(all), {S, n});
    return to_numpy(std::move(all), {n});
}

std::optional<std::uint64_t> optional_u64(nb::handle h, ArgContext ctx) {
    if (h.is_none()) return std::nullopt;
    return arg_u64(h, ctx);
}

nb::object knots(const UniInterpolator& self) {
    const auto x = self.core.x();
    return to_numpy(core::vec<double>(x.begin(), x.end()));
}

}  // namespace

void register_interpolate(nb::module_& m) {
    append_all(m, msg::CLASS_NAME);
    nb::class_<UniInterpolator> cls(m, msg::CLASS_NAME, doc::CLASS);

    cls.def("__init__", &init, "x"_a.none(), "y"_a.none(), "method"_a.none() = "pchip", "robust"_a.none() = false,
            "d"_a.none() = 3, "extrap"_a.none() = "linear",
            nb::sig("def __init__($self, x: " ORVENNA_F64 ", y: " ORVENNA_F64 ", method: str = \"pchip\", robust: bool = False, "
                    "d: int = 3, extrap: str = \"linear\") -> None"),
            doc::INIT);
    cls.def(
        "__call__",
        [](const UniInterpolator& self, nb::handle target_x, nb::handle deriv, nb::handle sorted_hint) {
            const auto t = targets_arg(target_x, "__call__");
            const std::uint64_t order = arg_u64(deriv, {"__call__", "deriv"});
            std::optional<bool> hint;
            if (!sorted_hint.is_none()) hint = arg_bool(sorted_hint, {"__call__", "sorted_hint"});
            return evaluate(self, t, order, hint);
        },
        "target_x"_a.none(), "deriv"_a.none() = 0, "sorted_hint"_a.none() = nb::none(),
        nb::sig("def __call__($self, target_x: " ORVENNA_F64 ", deriv: int = 0, sorted_hint: bool | None = None) -> "
                ORVENNA_F64),
        doc::CALL);
    // `eval` and `derivative`: `__call__` with a fixed order and no hint.
    struct Shortcut {
        const char* name;
        std::uint64_t deriv;
        const char* doc;
    };
    for (const Shortcut& s : {Shortcut{"eval", 0, doc::EVAL}, Shortcut{"derivative", 1, doc::DERIVATIVE}}) {
        cls.def(
            s.name,
            [name = s.name, deriv = s.deriv](const UniInterpolator& self, nb::handle target_x) {
                return evaluate(self, targets_arg(target_x, name), deriv, std::nullopt);
            },
            "target_x"_a.none(),
            nb::sig((std::string("def ") + s.name + "($self, target_x: " ORVENNA_F64 ") -> " ORVENNA_F64).c_str()),
            s.doc);
    }
    cls.def("get_x", &knots, nb::sig("def get_x($self) -> " ORVENNA_F64), doc::GET_X);
    cls.def(
        "get_y",
        [](const UniInterpolator& self, nb::handle signal) {
            return rows(self, self.core.y(), optional_u64(signal, {"get_y", "signal"}));
        },
        "signal"_a.none() = nb::none(), nb::sig("def get_y($self, signal: int | None = None) -> " ORVENNA_F64),
        doc::GET_Y);
    cls.def(
        "get_slopes",
        [](const UniInterpolator& self, nb::handle signal) -> nb::object {
            const auto index = optional_u64(signal, {"get_slopes", "signal"});
            if (!self.core.has_slopes()) return nb::none();
            return rows(self, self.core.slopes(), index);
        },
        "signal"_a.none() = nb::none(),
        nb::sig("def get_slopes($self, signal: int | None = None) -> " ORVENNA_F64 " | None"),
        doc::GET_SLOPES);
    cls.def(
        "__reduce__",
        [](const UniInterpolator& self) {
            const auto& c = self.core;
            nb::object y = rows(self, c.y(), std::nullopt);
            return nb::make_tuple(nb::type<UniInterpolator>(),
                                  nb::make_tuple(knots(self), y, c.method_name(), c.robust(), c.d(),
                                                 std::string(c.extrap_name())));
        },
        nb::sig("def __reduce__($self) -> tuple[type[UniInterpolator], tuple[" ORVENNA_F64 ", " ORVENNA_F64
                ", str, bool, int, str]]"),
        doc::REDUCE);
    // Set last: each method keeps the module it was defined in (this submodule,
    // where the stub generator looks for it), the class itself is found by
    // pickle under its public module.
    cls.attr("__module__") = PUBLIC_MODULE;
}

}  // namespace orvenna::bindings::interpolate

