// Variant arguments of `_structure`: inhomogeneity modes, gradients, gradient
// modes and mixing rules given as a name or a one-key {name: params} dict.
#include <nanobind/stl/string.h>

#include <cmath>
#include <limits>

#include "bindings/common/common.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/structure/structure.hpp"
#include "core/format.hpp"

namespace orvenna::bindings::structure {

namespace gradient = orvenna::structure::gradient;
namespace mix = orvenna::materials::mix;
using core::fmt::format;

namespace {

// Converts Python descriptions of inhomogeneity modes, gradients and mixing rules into native
// records, and turns two of those kinds back into Python objects. A one-key dict is split into its
// name and parameters, the name picks the variant, and the parameters fill its fields or fall back
// to defaults. The gradient reader builds on the mixing rule and gradient mode readers, so their
// errors surface through it unchanged. Mode readers ignore parameters they do not know, whereas
// the mixing rule reader rejects them.
std::string utf8(nb::handle s) { return arg_str(s, {"variant", "name"}); }

// The single (str key, value) of a one-key dict, after the empty and
// several-keys checks.
std::pair<std::string, nb::object> single_entry(nb::handle d, const char* empty, const char* several) {
    // The caller must already have checked for a dict: on anything else PyDict_Size gives -1,
    // which would pass both count tests.
    const Py_ssize_t n = PyDict_Size(d.ptr());
    if (n == 0) raise_value(empty);
    if (n > 1) raise_value(several);
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    PyDict_Next(d.ptr(), &pos, &k, &v);
    if (!PyUnicode_Check(k)) throw nb::type_error(msg::VARIANT_KEY);
    // PyDict_Next lends its references, so the value is borrowed into an owning object that
    // outlives later changes to the dict.
    return {utf8(k), nb::borrow(v)};
}

// A parameter by item access: a missing key, a value that cannot be indexed
// by a str, or None is absent (any other error of the lookup is raised on);
// a present value converts through the float protocol.
std::optional<double> param(nb::handle params, const char* name) {
    nb::object key = nb::str(name);
    // Item access works on any object with `__getitem__`, not just dicts. With None as the
    // parameters the lookup fails and every parameter counts as absent.
    PyObject* v = PyObject_GetItem(params.ptr(), key.ptr());
    if (!v) {
        clear_missing_item();
        return std::nullopt;
    }
    nb::object value = nb::steal(v);
    if (value.is_none()) return std::nullopt;
    const double x = PyFloat_AsDouble(value.ptr());
    // -1.0 is also a valid parameter value, so it counts as a failure only with a Python error
    // pending.
    if (x == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return x;
}

double required(nb::handle params, const char* name, const std::string& missing) {
    // The test is for presence, not for a nonzero value: an explicit 0 is accepted, while None
    // counts as missing.
    if (auto x = param(params, name)) return *x;
    raise_value(missing);
}

// A float as a parameter listing shows it: at least one decimal digit.
std::string decimal(double x) {
    std::string s = core::fmt::shortest(x);
    // The finite test keeps infinities and NaN from gaining a meaningless ".0" suffix.
    if (std::isfinite(x) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

// A float truncated toward zero into 64 unsigned bits, saturating; NaN and
// negatives give 0.
std::uint64_t truncate_u64(double x) {
    // Written as a negated comparison because every comparison with NaN is false, which sends NaN
    // here along with zero and negatives.
    if (!(x > 0.0)) return 0;
    // The bound is 2**64, the first double too large for the result. It must be tested before the
    // cast, since converting an out-of-range double is undefined behaviour. Below it the fraction
    // is dropped: 99.9 gives 99.
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

}  // namespace

// The string form accepts only the lowercase "fixed", and the dict form only "RateCapped". For
// example, {"RateCapped": {"rate": 0.05}} gives rate 0.05, ref_thickness 100.0 and cap 0.3.
std::optional<gradient::InhMode> read_inh_mode(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    if (PyUnicode_Check(h.ptr())) {
        const std::string name = utf8(h);
        if (name == "fixed") return gradient::inh::Fixed{};
        raise_value(format(msg::UNKNOWN_INH_MODE, name));
    }
    if (!PyDict_Check(h.ptr())) raise_value(msg::INH_MODE_FORM);
    auto [name, params] = single_entry(h, msg::EMPTY_INH_MODE, msg::INH_MODE_KEYS);
    if (name != "RateCapped") raise_value(format(msg::UNKNOWN_INH_MODE, name));
    gradient::inh::RateCapped m;
    m.rate = required(params, "rate", format(msg::INH_MODE_REQUIRES, "rate"));
    m.ref_thickness = param(params, "ref_thickness").value_or(100.0);
    m.cap = param(params, "cap").value_or(0.3);
    return m;
}

gradient::GradientMode read_grad_mode(nb::handle h) {
    if (!PyDict_Check(h.ptr())) raise_value(msg::MODE_FORM);
    auto [name, params] = single_entry(h, msg::EMPTY_MODE, msg::MODE_KEYS);
    // The two names are captured through initialisers because lambdas cannot capture structured
    // bindings directly before C++20.
    const auto need = [&, &name = name, &params = params](const char* field) {
        return required(params, field, format(msg::MODE_REQUIRES, name, field));
    };
    if (name == "FixedSpan") {
        gradient::mode::FixedSpan m;
        m.f_start = need("f_start");
        m.f_end = need("f_end");
        return m;
    }
    if (name == "RateCapped") {
        gradient::mode::RateCapped m;
        // Optional fields are read in place, so a malformed `f_start` is reported before a missing
        // `rate`. With only a rate of 0.2 given, the start is 0.0, the reference thickness 100.0
        // and the limits 0.0 and 1.0.
        m.f_start = param(params, "f_start").value_or(0.0);
        m.rate = need("rate");
        m.ref_thickness = param(params, "ref_thickness").value_or(100.0);
        m.f_min = param(params, "f_min").value_or(0.0);
        m.f_max = param(params, "f_max").value_or(1.0);
        return m;
    }
    raise_value(format(msg::UNKNOWN_MODE, name));
}

// Gathers all parameters first, lets the chosen rule take the ones it knows, then raises if any
// remain. A bare name, or a name mapped to None, leaves the map empty and so yields the rule's
// defaults.
orvenna::materials::MixRule read_ema(nb::handle h) {
    std::string name;
    std::map<std::string, double> params;
    if (PyUnicode_Check(h.ptr())) {
        name = utf8(h);
    } else if (PyDict_Check(h.ptr())) {
        auto [key, value] = single_entry(h, msg::EMPTY_EMA, msg::EMA_KEYS);
        name = std::move(key);
        if (!value.is_none()) {
            if (!PyDict_Check(value.ptr())) throw nb::type_error(msg::EMA_PARAMS_DICT);
            Py_ssize_t pos = 0;
            PyObject *k, *v;
            while (PyDict_Next(value.ptr(), &pos, &k, &v)) {
                if (!PyUnicode_Check(k)) throw nb::type_error(msg::EMA_PARAM_NAME);
                params[utf8(k)] = arg_f64(v, {"ema", "params"});
            }
        }
    } else {
        raise_value(msg::EMA_FORM);
    }
    // Erasing what is taken is what makes the leftover check work: {"PowerLaw": {"alpha": 0.3,
    // "l": 1}} uses `alpha` and is then refused because of `l`.
    const auto take = [&](const char* key, double fallback) {
        const auto it = params.find(key);
        if (it == params.end()) return fallback;
        const double x = it->second;
        params.erase(it);
        return x;
    };
    orvenna::materials::MixRule rule;
    // `max_iter` arrives as a float like the other parameters and is truncated to a count, so 50.7
    // becomes 50 and -3 becomes 0.
    if (name == "Bruggeman")
        rule.rule = mix::Bruggeman{truncate_u64(take("max_iter", 100.0)), take("tol", 1e-9)};
    else if (name == "MaxwellGarnett")
        rule.rule = mix::MaxwellGarnett{};
    else if (name == "Looyenga")
        rule.rule = mix::Looyenga{};
    else if (name == "Lichtenecker")
        rule.rule = mix::Lichtenecker{};
    else if (name == "MoriTanaka")
        rule.rule = mix::MoriTanaka{take("l", 1.0 / 3.0)};
    else if (name == "PowerLaw")
        rule.rule = mix::PowerLaw{take("alpha", 0.5)};
    else
        raise_value(format(msg::UNKNOWN_EMA, name));
    if (!params.empty()) {
        std::string entries;
        // The map is sorted by key, so the message lists leftovers in name order whatever the
        // dict's order.
        for (const auto& [k, v] : params) {
            if (!entries.empty()) entries += msg::EMA_PARAM_SEPARATOR;
            entries += format(msg::EMA_PARAM_ENTRY, core::fmt::quoted(k), decimal(v));
        }
        raise_value(format(msg::EMA_LEFTOVER, format(msg::EMA_PARAM_MAP, entries), name));
    }
    return rule;
}

std::optional<gradient::GradientSpec> read_gradient(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    if (!PyDict_Check(h.ptr())) raise_value(msg::GRADIENT_FORM);
    const auto item = [&](const char* key) -> nb::object {
        PyObject* v = PyDict_GetItemString(h.ptr(), key);
        // None is treated as missing for all four required entries, so the error names the key
        // rather than the form of its value.
        if (!v || v == Py_None) raise_value(format(msg::GRADIENT_REQUIRES, key));
        return nb::borrow(v);
    };
    gradient::GradientSpec spec;
    spec.material_a = arg_str(item("material_a"), {"gradient", "material_a"});
    spec.material_b = arg_str(item("material_b"), {"gradient", "material_b"});
    spec.ema = read_ema(item("ema"));
    spec.mode = read_grad_mode(item("mode"));
    // When absent or None, `sublayers` keeps the value the record was constructed with.
    if (PyObject* n = PyDict_GetItemString(h.ptr(), "sublayers"); n && n != Py_None) {
        const std::uint64_t count = arg_u64(n, {"gradient", "sublayers"});
        // Checked before narrowing, because the cast would wrap: 4294967295 is accepted, but
        // 4294967296 would become 0.
        if (count > 0xFFFFFFFFu) {
            PyErr_SetString(PyExc_OverflowError, msg::SUBLAYERS_RANGE);
            throw nb::python_error();
        }
        spec.sublayers = static_cast<std::uint32_t>(count);
    }
    return spec;
}

nb::object inh_mode_to_py(const std::optional<gradient::InhMode>& m) {
    // No mode and Fixed both become None, so reading the result back gives no mode, not Fixed.
    if (!m || std::holds_alternative<gradient::inh::Fixed>(*m)) return nb::none();
    return json_to_py(gradient::serialize_inh_mode(*m));
}

nb::object gradient_to_py(const std::optional<gradient::GradientSpec>& g) {
    if (!g) return nb::none();
    return json_to_py(g->serialize());
}

}  // namespace orvenna::bindings::structure
