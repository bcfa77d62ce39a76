#include "bindings/common/masked.hpp"

#include <utility>

#include "bindings/common/messages.hpp"
#include "core/format.hpp"

namespace orvenna::bindings::common {

namespace {

// numpy.ma.MaskedArray, once numpy.ma has been imported (no masked array
// exists before; NumPy 2 imports it on first use); kept for the life of the
// process. Until then each call costs one lookup in sys.modules, by a key
// made once: the conversion of a model's parameters asks for every number
// that is not a built-in one.
//
// While another thread imports numpy.ma for the first time (np.percentile
// does), the module is in sys.modules before it has bound MaskedArray. A
// caller can hold no masked array then: the class is bound as soon as
// numpy.ma.core has made it, and any other import of numpy.ma waits for the
// first to finish. So a module without the name yet means "none", and the
// lookup is made again at the next call.
PyTypeObject* masked_array_type() {
    static PyObject* type = nullptr;
    static PyObject* key = nullptr;
    if (type) return reinterpret_cast<PyTypeObject*>(type);
    if (!key && !(key = PyUnicode_InternFromString("numpy.ma"))) throw nb::python_error();
    PyObject* ma = PyDict_GetItemWithError(PyImport_GetModuleDict(), key);  // borrowed
    if (!ma) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nullptr;
    }
    nb::object cls = nb::steal(PyObject_GetAttrString(ma, "MaskedArray"));
    if (!cls) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nullptr;
    }
    if (!PyType_Check(cls.ptr())) return nullptr;
    type = cls.release().ptr();
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

bool is_masked_array(PyObject* o) {
    // A masked array, an ndarray, exports a buffer: what exports none (a
    // list subclass, a deque, a number) is no masked array.
    if (!PyObject_CheckBuffer(o)) return false;
    PyTypeObject* masked = masked_array_type();
    return masked && PyType_IsSubtype(Py_TYPE(o), masked);
}

std::optional<MaskedEntries> masked_entries(PyObject* o) {
    if (!is_masked_array(o)) return std::nullopt;
    nb::module_ numpy = nb::module_::import_("numpy");
    nb::object mask = numpy.attr("ma").attr("getmaskarray")(nb::handle(o));
    const std::size_t count = nb::cast<std::size_t>(numpy.attr("count_nonzero")(mask));
    if (count == 0) return std::nullopt;
    // The index of the first masked entry in the array's own order.
    nb::object first = numpy.attr("argwhere")(mask)[nb::int_(0)].attr("tolist")();
    std::string index = "[";
    bool separate = false;
    for (nb::handle i : first) {
        if (separate) index += ", ";
        index += std::to_string(nb::cast<long long>(i));
        separate = true;
    }
    return MaskedEntries{count, index + "]"};
}

PlacedValue::PlacedValue(std::string what, std::vector<std::string> steps, std::string owner, bool type_error)
    : ValueMessage(text(what, steps, owner)),
      what_(std::move(what)),
      steps_(std::move(steps)),
      owner_(std::move(owner)),
      type_error_(type_error) {}

PlacedValue PlacedValue::inside_key(const std::string& key) const {
    std::vector<std::string> steps{"'" + key + "'"};
    steps.insert(steps.end(), steps_.begin(), steps_.end());
    return PlacedValue(what_, std::move(steps), owner_, type_error_);
}

PlacedValue PlacedValue::inside_index(std::size_t index) const {
    std::vector<std::string> steps{std::to_string(index)};
    steps.insert(steps.end(), steps_.begin(), steps_.end());
    return PlacedValue(what_, std::move(steps), owner_, type_error_);
}

PlacedValue PlacedValue::of(const std::string& owner) const { return PlacedValue(what_, steps_, owner, type_error_); }

std::string PlacedValue::masked_text(const MaskedEntries& e) {
    if (e.first == "[]") return msg::MASKED_SCALAR;  // numpy.ma.masked itself
    return core::fmt::format(msg::MASKED_ARRAY, e.count, e.count == 1 ? msg::MASKED_ONE : msg::MASKED_MANY, e.first);
}

std::string PlacedValue::text(const std::string& what, const std::vector<std::string>& steps, const std::string& owner) {
    // "material 'm', params['osc']": the owner, then the path within it, the
    // first key bare.
    std::string path;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool bare = i == 0 && steps[i].front() == '\'';
        path += bare ? steps[i].substr(1, steps[i].size() - 2) : "[" + steps[i] + "]";
    }
    // An index right after the owner reads as its subscript: "argument 'x'[1]".
    std::string place = owner;
    if (!path.empty()) place += place.empty() || path.front() == '[' ? path : ", " + path;
    if (place.empty()) place = msg::MASKED_VALUE;
    return place + ": " + what;
}

void refuse_masked(PyObject* o, const std::string& owner) {
    if (auto m = masked_entries(o)) throw MaskedValue(std::move(*m)).of(owner);
}

void refuse_masked(PyObject* o, ArgContext ctx) {
    if (auto m = masked_entries(o))
        throw MaskedValue(std::move(*m)).of(core::fmt::format(msg::ARGUMENT_PLACE, ctx.function, ctx.argument));
}

void refuse_masked_other_item(PyObject* item, ArgContext ctx, std::size_t index) {
    if (auto m = masked_entries(item))
        throw MaskedValue(std::move(*m))
            .inside_index(index)
            .of(core::fmt::format(msg::ARGUMENT_PLACE, ctx.function, ctx.argument));
}

}  // namespace orvenna::bindings::common
