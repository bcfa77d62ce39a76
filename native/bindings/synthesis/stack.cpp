// The design-stack classes of `_smatrix`: `LayerSpec` (one row) and
// `DesignStack` (ambient, films, substrate, span partition) with its editing
// methods and its constructor from design layers.
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/reclaim.hpp"
#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/structure/structure.hpp"
#include "bindings/synthesis/docs.hpp"
#include "bindings/synthesis/messages.hpp"
#include "bindings/synthesis/synthesis.hpp"
#include "bindings/common/warnings.hpp"
#include "core/format.hpp"
#include "smatrix/optics/incident_medium.hpp"
#include "synthesis/design/assembly.hpp"
#include "synthesis/design/design_request.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::synthesis {

using namespace nb::literals;
namespace design = orvenna::synthesis::design;
namespace fmt = core::fmt;

namespace {

// n + ik of a row: a one-dimensional complex128 array, copied (and found
// finite or not on the way).
design::CopiedNk read_nk(const ArrayArg<cplx>& a, ArgContext ctx) {
    // Tested before the layout, so an empty array gets the message about emptiness whatever its
    // layout is.
    if (a.shape[0] == 0) raise_value(msg::NK_EMPTY);
    require_layout(a, ctx, LayoutRule{false, false, Refusal::type_error, msg::EXPECT_NK_ARRAY});
    return design::copy_nk(a.data);
}

// The reference points into the Python object and is good only while that object lives. The
// callers in this namespace copy `.core` at once, so later work does not depend on it.
const PyLayerSpec& arg_layer_spec(nb::handle h, ArgContext ctx) {
    return arg_object<PyLayerSpec>(h, ctx, msg::LAYER_SPEC);
}

// Converts all arguments first, then tests the values: thickness before nk. A row with a negative
// thickness and a NaN in nk is therefore refused for its thickness.
void layer_spec_init(PyLayerSpec* self, nb::handle material, nb::handle nk, nb::handle thickness, nb::handle coherent,
                     nb::handle rough_type, nb::handle rough_val, nb::handle optimize, nb::handle needle) {
    std::string name = arg_str(material, {msg::LAYER_SPEC, "material"});
    const auto nk_arg = arg_array<cplx>(nk, {msg::LAYER_SPEC, "nk"}, 1, Contiguity::any);
    const double t = arg_f64(thickness, {msg::LAYER_SPEC, "thickness"});
    const bool coh = arg_bool(coherent, {msg::LAYER_SPEC, "coherent"});
    const std::int32_t rt = arg_i32(rough_type, {msg::LAYER_SPEC, "rough_type"});
    const double rv = arg_f64(rough_val, {msg::LAYER_SPEC, "rough_val"});
    const bool opt = arg_bool(optimize, {msg::LAYER_SPEC, "optimize"});
    const bool ndl = arg_bool(needle, {msg::LAYER_SPEC, "needle"});
    auto [values, finite] = read_nk(nk_arg, {msg::LAYER_SPEC, "nk"});
    // Written as a negated conjunction so that NaN is refused along with infinities and negative
    // values. Zero is accepted: 0.0 passes, -1.0 does not.
    if (!(std::isfinite(t) && t >= 0.0))
        raise_value(fmt::format(msg::THICKNESS, t));
    // `finite` was found while copying, so a good row needs no second pass here, and the label is
    // formatted only for a bad one. This has to precede the construction below, which moves both
    // `name` and `values` away.
    if (!finite) unwrap(design::nk_not_finite(values, fmt::format(msg::LAYER_SPEC_LABEL, fmt::quoted(name)), "nk"));
    new (self) PyLayerSpec{design::LayerSpec{design::share_name(std::move(name)), design::share_nk(std::move(values)),
                                             t, coh, rt, rv, opt, ndl}};
}

// Copies the values into a new array on each call, so writing to the result in Python cannot
// change the row or any stack that holds it.
nb::object nk_array(const design::LayerSpec& row) { return to_numpy(core::vec<cplx>(*row.nk), {row.size()}); }

// A snapshot: nothing in the dictionary refers back to the row, and editing it leaves the stack as
// it was.
nb::dict layer_dict(const design::LayerSpec& row) {
    nb::dict d;
    d["material"] = row.name();
    d["thickness"] = row.thickness;
    d["nk"] = nk_array(row);
    d["coherent"] = row.coherent;
    d["rough_type"] = row.rough_type;
    d["rough_val"] = row.rough_val;
    d["optimize"] = row.optimize;
    d["needle"] = row.needle;
    return d;
}

// Prints the thickness with three decimals, so 0.0004 shows as zero; read the property for the
// exact value.
std::string layer_spec_repr(const PyLayerSpec& self) {
    const auto& r = self.core;
    return fmt::format(msg::REPR_LAYER_SPEC, fmt::quoted(r.name()),
                       fmt::fixed(r.thickness, 3), r.optimize, r.needle);
}

// The ambient without absorption, its warning emitted at once under `label`.
void sanitise_ambient(design::LayerSpec& ambient, const char* label) {
    // An empty result means the ambient can stay as it is and nothing is emitted. Otherwise it
    // carries the replacement values and the warning that goes with them.
    if (auto s = orvenna::smatrix::optics::sanitize_incident_index(std::span<const cplx>(*ambient.nk))) {
        // Puts a new array in this copy of the row instead of writing through the old one, so the
        // LayerSpec the caller passed in keeps its original nk.
        ambient.nk = design::share_nk(std::move(s->first));
        emit_warnings(label, {s->second});
    }
}

void stack_init(PyDesignStack* self, nb::handle ambient, nb::handle substrate, nb::handle films) {
    // `.core` is copied for the ambient, the substrate and each film, so the stack can be edited
    // later without changing the caller's LayerSpec objects, and one LayerSpec may be used for
    // several films.
    design::LayerSpec amb = arg_layer_spec(ambient, {msg::DESIGN_STACK, "ambient"}).core;
    design::LayerSpec sub = arg_layer_spec(substrate, {msg::DESIGN_STACK, "substrate"}).core;
    // Lists and tuples pass; a generator or another iterable is refused, even if it would yield
    // LayerSpec objects.
    if (!nb::isinstance<nb::list>(films) && !nb::isinstance<nb::tuple>(films))
        raise_type({msg::DESIGN_STACK, "films"}, msg::EXPECT_FILM_ROWS);
    std::vector<design::LayerSpec> rows;
    for (nb::handle item : films) rows.push_back(arg_layer_spec(item, {msg::DESIGN_STACK, "films"}).core);
    // Runs after all the films have been read, so a bad film is refused without a warning first.
    // If the caller's filters turn warnings into errors, the exception leaves here and no stack is
    // constructed.
    sanitise_ambient(amb, msg::DESIGN_STACK);
    new (self) PyDesignStack(unwrap(design::DesignStack::with_films(std::move(amb), std::move(sub), std::move(rows))));
}

// The hold has to be a named local: it then lasts until the return, covering the walk over the
// films and the creation of the Python objects. A temporary would end before the loop began.
nb::list films_list(const PyDesignStack& self) {
    auto hold = self.rules.read(msg::DESIGN_STACK);
    nb::list out;
    for (const auto& f : self.stack.films) out.append(layer_dict(f));
    return out;
}

// One read hold covers ambient, substrate and films, so the dictionary describes a single state of
// the stack. The films are walked here under that hold, without going through films_list, which
// would take a second one.
nb::dict stack_dict(const PyDesignStack& self) {
    auto hold = self.rules.read(msg::DESIGN_STACK);
    nb::dict d;
    d["ambient"] = layer_dict(self.stack.ambient);
    d["substrate"] = layer_dict(self.stack.substrate);
    nb::list films;
    for (const auto& f : self.stack.films) films.append(layer_dict(f));
    d["films"] = films;
    d["num_wavs"] = self.stack.num_wavs;
    return d;
}

std::string stack_repr(const PyDesignStack& self) {
    auto hold = self.rules.read(msg::DESIGN_STACK);
    return fmt::format(msg::REPR_DESIGN_STACK, self.stack.films.size(),
                       fmt::fixed(self.stack.total_thickness(), 2));
}

// Arguments are converted before the write hold is taken, so a refused argument, or Python code
// that a conversion may run, meets a stack that is not held. The other editing methods keep the
// same order.
void set_thickness(PyDesignStack& self, nb::handle film_idx, nb::handle thickness) {
    const std::uint64_t i = arg_u64(film_idx, {msg::SET_THICKNESS, "film_idx"});
    const double t = arg_f64(thickness, {msg::SET_THICKNESS, "thickness"});
    auto hold = self.rules.write(msg::DESIGN_STACK);
    // Tested under the hold, so the count compared is the one the assignment below relies on. With
    // three films, 0 to 2 are valid and 3 is refused.
    if (i >= self.stack.films.size()) raise_value(fmt::format(msg::FILM_IDX, i));
    // The same rule as a LayerSpec's: a NaN, infinite or negative thickness
    // would be solved as written and every merit after it misread.
    if (!(std::isfinite(t) && t >= 0.0)) raise_value(fmt::format(msg::THICKNESS, t));
    // Writes the thickness alone; the number of rows and the span partition stay as they were.
    self.stack.films[i].thickness = t;
}

// Inserts a copy of the seed's row, so one LayerSpec can seed any number of insertions. Index and
// depth are not tested here: the stack's own method judges them, and unwrap raises what it
// refuses.
void insert_needle_seed(PyDesignStack& self, nb::handle film_idx, nb::handle depth, nb::handle seed) {
    const std::uint64_t i = arg_u64(film_idx, {msg::INSERT_NEEDLE_SEED, "film_idx"});
    const double z = arg_f64(depth, {msg::INSERT_NEEDLE_SEED, "depth_into_layer_nm"});
    design::LayerSpec row = arg_layer_spec(seed, {msg::INSERT_NEEDLE_SEED, "seed"}).core;
    auto hold = self.rules.write(msg::DESIGN_STACK);
    unwrap(self.stack.insert_needle_seed(i, std::move(row), z));
}

std::uint64_t merge_adjacent(PyDesignStack& self) {
    auto hold = self.rules.write(msg::DESIGN_STACK);
    return self.stack.merge_adjacent();
}

// Hands the removed row back as a LayerSpec of its own, no longer tied to the stack, so it can be
// passed to insert_needle_seed again.
PyLayerSpec remove_film(PyDesignStack& self, nb::handle film_idx) {
    const std::uint64_t i = arg_u64(film_idx, {msg::REMOVE_FILM, "film_idx"});
    auto hold = self.rules.write(msg::DESIGN_STACK);
    return PyLayerSpec{unwrap(self.stack.remove_film(i))};
}

nb::tuple clamp_all(PyDesignStack& self, nb::handle min_nm, nb::handle max_nm) {
    const double lo = arg_f64(min_nm, {msg::CLAMP_ALL, "min_nm"});
    const double hi = arg_f64(max_nm, {msg::CLAMP_ALL, "max_nm"});
    // NaN fails these comparisons, so it is refused in either place. The bounds must differ: (2,
    // 2) is refused, while (0, 5) passes.
    if (!(lo >= 0.0 && lo < hi)) raise_value(msg::STACK_CLAMP);
    auto hold = self.rules.write(msg::DESIGN_STACK);
    const auto report = unwrap(self.stack.clamp_all_policy({}, false, lo, hi));
    // The order is rows removed, then spans capped. Both are plain integers, so swapping them
    // would go unnoticed: one row removed and two spans capped must read (1, 2).
    return nb::make_tuple(report.rows_removed, report.spans_capped);
}

std::size_t film_count(const PyDesignStack& self) {
    auto hold = self.rules.read(msg::DESIGN_STACK);
    return self.stack.films.size();
}

double total_thickness(const PyDesignStack& self) {
    auto hold = self.rules.read(msg::DESIGN_STACK);
    return self.stack.total_thickness();
}

// ---- static constructors ----

design::NameSet read_background(nb::handle h) {
    // None and an empty sequence both give the empty set. Repeated names collapse into one entry.
    design::NameSet out;
    if (h.is_none()) return out;
    // A str is itself a sequence, so it has to be refused explicitly: "air" would otherwise be
    // read as the three names "a", "i" and "r". Sets and dicts fail the sequence check.
    if (PyUnicode_Check(h.ptr()) || !PySequence_Check(h.ptr()))
        raise_type({msg::FROM_DESIGN, "background"}, msg::EXPECT_BACKGROUND);
    for (nb::handle item : h) out.insert(arg_str(item, {msg::FROM_DESIGN, "background"}));
    return out;
}

// Everything Python passes in is first read into native tables, then the build works from those.
// `work` carries the films in and the finished design out, which is why it is declared outside
// both try blocks: their handlers need it to hand it over for freeing.
PyDesignStack from_design(nb::handle ambient, nb::handle substrate, nb::handle films, nb::handle nk,
                          nb::handle groups, nb::handle wavelengths, nb::handle background) {
    constexpr const char* fn = msg::FROM_DESIGN;
    design::LayerSpec amb = arg_layer_spec(ambient, {fn, "ambient"}).core;
    design::LayerSpec sub = arg_layer_spec(substrate, {fn, "substrate"}).core;
    // As with the background, a str would pass as a sequence of characters and is turned away
    // first.
    if (PyUnicode_Check(films.ptr()) || !PySequence_Check(films.ptr()))
        raise_type({fn, "films"}, msg::EXPECT_LAYERS);
    // A million films take a few tenths of a second to read, answering
    // Ctrl-C: the films read before it are freed after the exception has
    // reached the caller, by the reclaim thread, not while it unwinds.
    design::DesignWork work;
    try {
        structure::extract_layer_list(films, work.films);
    } catch (...) {
        core::reclaim(std::move(work));
        throw;
    }
    if (!nb::isinstance<nb::dict>(nk)) raise_type({fn, "nk"}, msg::EXPECT_NK_TABLE);
    design::NkTable table;
    for (auto [key, value] : nb::borrow<nb::dict>(nk)) {
        std::string name = arg_str(key, {fn, "nk"});
        const auto a = arg_array<cplx>(value, {fn, "nk"}, 1);
        // Copies the row out of the array, so the table stays valid whatever happens to the
        // caller's array afterwards.
        table.insert_or_assign(std::move(name), design::NkRow(a.data.begin(), a.data.end()));
    }
    const design::GroupTable group_table = read_groups(groups, fn);
    const auto wl = arg_array<double>(wavelengths, {fn, "wavelengths"}, 1);
    const design::NameSet bg = read_background(background);
    // Checks each row of the table, including materials that no film uses, so a NaN in an unused
    // entry still refuses the call. The label is passed as a callable, so its text is not
    // formatted unless the check asks for it.
    for (const auto& [name, row] : table)
        unwrap(design::check_nk_finite(
            row, [&] { return fmt::format(msg::NK_TABLE_LABEL, fmt::quoted(name)); }, "nk"));
    // A million films take a second, and expanding graded films runs their
    // mixing rules, which may iterate for long. What a call cut by Ctrl-C
    // (or failed) had built is freed after the exception has reached the
    // caller, by the reclaim thread.
    try {
        // `amb` and `sub` are moved inside the closure, so it can run only once. The unwrapped
        // value is dropped because it only tells success; the design itself is left in
        // `work.designed`.
        unwrap(answering_signals([&] {
            return design::DesignStack::from_design(std::move(amb), std::move(sub), table, group_table, wl.data, bg,
                                                    work);
        }));
    } catch (...) {
        core::reclaim(std::move(work));
        throw;
    }
    // Reached only after a successful build, so `designed` is set. A warning that the caller's
    // filters turn into an error ends the call here, and no stack is returned.
    emit_plain_warnings(work.designed->warnings);
    return PyDesignStack(std::move(work.designed->stack));
}

// The stack and the contrast map (host code -> seed LayerSpec) of a JSON design request.
nb::tuple design_from_config(nb::handle request_json, nb::handle wavelengths) {
    constexpr const char* fn = msg::DESIGN_FROM_CONFIG;
    const std::string text = arg_str(request_json, {fn, "request_json"});
    const auto wl = arg_array<double>(wavelengths, {fn, "wavelengths"}, 1);
    // The grid is copied because the build below runs without the interpreter lock, when other
    // Python threads may write to the caller's array.
    const std::vector<double> grid(wl.data.begin(), wl.data.end());
    // Reading the request and building the stack work on the text and the
    // grid copied above and touch no Python object; building expands graded
    // films, whose mixing rules may iterate for long.
    auto built = unwrap(released_answering_signals([&]() -> core::Result<design::DesignBuild> {
        auto request = design::DesignRequest::deserialize(text);
        // The error is moved into a new failure because the request and the build have different
        // result types.
        if (!request) return core::fail(std::move(request.error()));
        return design::build_design(*request, grid);
    }));
    // Runs once the lock is held again, since emitting a warning calls into Python. It comes
    // before the tuple is made, so a warning raised as an error returns nothing.
    emit_warnings(fn, built.designed.warnings);
    return nb::make_tuple(PyDesignStack(std::move(built.designed.stack)),
                          contrast_dict(std::move(built.contrast)));
}

}  // namespace

// Only a dict is accepted, so None is refused too; a caller without groups passes an empty one.
design::GroupTable read_groups(nb::handle groups, const char* fn) {
    if (!nb::isinstance<nb::dict>(groups)) raise_type({fn, "groups"}, msg::EXPECT_GROUPS);
    design::GroupTable out;
    // Copies each group out of its record through a read access that ends with the statement.
    // Later edits to the Python Group objects do not reach the table.
    for (auto& [name, record] : structure::extract_group_dict(groups)) out.insert_or_assign(name, *record->read());
    return out;
}

// Consumes the map: each seed is moved into its new LayerSpec. The conversion to Python needs the
// LayerSpec class to be registered already. Host codes are passed with their length, so they need
// no terminating null.
nb::dict contrast_dict(design::ContrastMap&& contrast) {
    nb::dict out;
    for (auto& [host, seed] : contrast) out[nb::str(host.data(), host.size())] = PyLayerSpec{std::move(seed)};
    return out;
}

// As the bound functions take raw handles, nanobind by itself would show their parameters as plain
// objects; the nb::sig texts give the real types. They are text only, so a changed default or
// parameter must be updated both in the argument list and in the text.
void register_design_stack(nb::module_& m) {
    append_all(m, msg::LAYER_SPEC);
    nb::class_<PyLayerSpec> ls(m, msg::LAYER_SPEC, doc::LAYER_SPEC);
    ls.def("__init__", &layer_spec_init, "material"_a, "nk"_a, "thickness"_a, "coherent"_a = true,
           "rough_type"_a = 0, "rough_val"_a = 0.0, "optimize"_a = true, "needle"_a = true,
           nb::sig("def __init__(self, material: str, nk: " ORVENNA_C128 ", thickness: float, "
                   "coherent: bool = True, rough_type: int = 0, rough_val: float = 0.0, optimize: bool = True, "
                   "needle: bool = True) -> None"));
    // The row's fields are read-only properties, so the thickness and nk checks made in
    // layer_spec_init cannot be bypassed by a later assignment.
    ls.def_prop_ro("material", [](const PyLayerSpec& s) { return s.core.name(); }, doc::LAYER_SPEC_MATERIAL);
    ls.def_prop_ro("thickness", [](const PyLayerSpec& s) { return s.core.thickness; }, doc::LAYER_SPEC_THICKNESS);
    // Each access returns a fresh copy, so `spec.nk[0] = 1` changes a temporary array and not the
    // row. Code that reads many elements should fetch the array once.
    ls.def_prop_ro("nk", [](const PyLayerSpec& s) { return nk_array(s.core); },
                   nb::for_getter(nb::sig("def nk(self) -> " ORVENNA_C128)), doc::LAYER_SPEC_NK);
    ls.def_prop_ro("coherent", [](const PyLayerSpec& s) { return s.core.coherent; }, doc::LAYER_SPEC_COHERENT);
    ls.def_prop_ro("rough_type", [](const PyLayerSpec& s) { return s.core.rough_type; }, doc::LAYER_SPEC_ROUGH_TYPE);
    ls.def_prop_ro("rough_val", [](const PyLayerSpec& s) { return s.core.rough_val; }, doc::LAYER_SPEC_ROUGH_VAL);
    ls.def_prop_ro("optimize", [](const PyLayerSpec& s) { return s.core.optimize; }, doc::LAYER_SPEC_OPTIMIZE);
    ls.def_prop_ro("needle", [](const PyLayerSpec& s) { return s.core.needle; }, doc::LAYER_SPEC_NEEDLE);
    ls.def("__repr__", &layer_spec_repr, doc::LAYER_SPEC_REPR);

    append_all(m, msg::DESIGN_STACK);
    nb::class_<PyDesignStack> st(m, msg::DESIGN_STACK, doc::DESIGN_STACK);
    // The order is ambient, substrate, films, matching stack_init and not the physical order of
    // the layers. Both outer rows are LayerSpec objects, so exchanging the names would raise no
    // error and turn the stack around.
    st.def("__init__", &stack_init, "ambient"_a, "substrate"_a, "films"_a,
           nb::sig("def __init__(self, ambient: LayerSpec, substrate: LayerSpec, "
                   "films: collections.abc.Sequence[LayerSpec]) -> None"));
    // This method, total_thickness and merge_adjacent take no arguments and return plain numbers,
    // so the signature nanobind derives is already right.
    st.def("film_count", &film_count, doc::DESIGN_STACK_FILM_COUNT);
    st.def("total_thickness", &total_thickness, doc::DESIGN_STACK_TOTAL_THICKNESS);
    st.def("films", &films_list, nb::sig("def films(self) -> " ORVENNA_DESIGN_FILMS), doc::DESIGN_STACK_FILMS);
    st.def("to_dict", &stack_dict, nb::sig("def to_dict(self) -> " ORVENNA_ANY_DICT), doc::DESIGN_STACK_TO_DICT);
    st.def("set_thickness", &set_thickness, "film_idx"_a, "thickness"_a,
           nb::sig("def set_thickness(self, film_idx: int, thickness: float) -> None"),
           doc::DESIGN_STACK_SET_THICKNESS);
    st.def("insert_needle_seed", &insert_needle_seed, "film_idx"_a, "depth_into_layer_nm"_a, "seed"_a,
           nb::sig("def insert_needle_seed(self, film_idx: int, depth_into_layer_nm: float, seed: LayerSpec) "
                   "-> None"), doc::DESIGN_STACK_INSERT_NEEDLE_SEED);
    st.def("merge_adjacent", &merge_adjacent, doc::DESIGN_STACK_MERGE_ADJACENT);
    st.def("remove_film", &remove_film, "film_idx"_a, nb::sig("def remove_film(self, film_idx: int) -> LayerSpec"),
           doc::DESIGN_STACK_REMOVE_FILM);
    st.def("clamp_all", &clamp_all, "min_nm"_a, "max_nm"_a,
           nb::sig("def clamp_all(self, min_nm: float, max_nm: float) -> tuple[int, int]"),
           doc::DESIGN_STACK_CLAMP_ALL);
    st.def("__repr__", &stack_repr, doc::DESIGN_STACK_REPR);
    // Only `background` has a default. None and an empty sequence mean the same to
    // read_background.
    st.def_static("from_design", &from_design, "ambient"_a, "substrate"_a, "films"_a, "nk"_a, "groups"_a,
                  "wavelengths"_a, "background"_a = nb::none(),
                  nb::sig("def from_design(ambient: LayerSpec, substrate: LayerSpec, "
                          "films: collections.abc.Sequence[orvenna._orvenna._structure.Layer], "
                          "nk: dict[str, " ORVENNA_C128 "], "
                          "groups: dict[str, orvenna._orvenna._structure.Group], wavelengths: " ORVENNA_F64
                          ", background: collections.abc.Sequence[str] | None = None) -> DesignStack"),
                  doc::DESIGN_STACK_FROM_DESIGN);
    // Static like from_design, but it returns a pair, so it cannot be used as a drop-in
    // constructor: the stack is the first element and the contrast map the second.
    st.def_static("design_from_config", &design_from_config, "request_json"_a, "wavelengths"_a,
                  nb::sig("def design_from_config(request_json: str, wavelengths: " ORVENNA_F64 ") "
                          "-> tuple[DesignStack, dict[str, LayerSpec]]"), doc::DESIGN_STACK_DESIGN_FROM_CONFIG);
}

}  // namespace orvenna::bindings::synthesis
