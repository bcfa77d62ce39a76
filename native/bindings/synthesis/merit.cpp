// The merit classes and functions of `_smatrix`: `SimCurves`, `MeritSpec`,
// `build_needle_targets`, `reference_rotation`, `compile_merit_spec`,
// `rotate_rows`.
#include <nanobind/stl/string.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "bindings/common/common.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/registry.hpp"
#include "bindings/synthesis/docs.hpp"
#include "bindings/synthesis/messages.hpp"
#include "bindings/synthesis/synthesis.hpp"
#include "core/format.hpp"
#include "core/search.hpp"
#include "core/math.hpp"
#include "core/reclaim.hpp"
#include "synthesis/merit/grid_coverage.hpp"
#include "synthesis/merit/messages.hpp"
#include "synthesis/merit/needle_targets.hpp"
#include "synthesis/merit/targets.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::synthesis {

using namespace nb::literals;
namespace merit = orvenna::synthesis::merit;
namespace core_msg = orvenna::synthesis::merit::msg;
namespace fmt = core::fmt;

namespace {

// Turns Python arguments into native curve and merit records, runs the native merit code on them
// and hands the results back as Python objects. A set of curves is built on a fixed grid and then
// filled row by row; a spec is either filled key by key and target by target or compiled whole
// from a JSON request. Scoring and needle targets then read the spec, with the curves where there
// are any. Setters take a record's write hold and readers a shared one. Setters store their new
// value as the last step, after their own checks have passed.
merit::CurveId parse_curve(const std::string& text) {
    const auto c = merit::curve_from_str(text);
    if (!c) raise_value(fmt::format(core_msg::PY_CURVE_ID, text));
    return *c;
}

// Accepts one-dimensional arrays of doubles only. The context names the call and the argument, so
// an error raised here points at what the Python caller passed.
merit::Buffer copy_array(nb::handle h, ArgContext ctx) {
    auto a = arg_array<double>(h, ctx, 1);
    return merit::make_buffer(a.data);
}

// ---- SimCurves ----

void sim_init(PySimCurves* self, nb::handle angles, nb::handle wavelengths, nb::handle total_d, nb::handle n_front,
              nb::handle n_back) {
    // The angles are read first, but their emptiness is tested only after all five arguments are
    // converted. A wrong type in any argument is therefore reported before an empty angle array.
    merit::Buffer a = copy_array(angles, {msg::SIM_CURVES, "angles"});
    // The residual pass searches the wavelengths as an ascending grid: the
    // copy tells whether they are one.
    const auto wa = arg_array<double>(wavelengths, {msg::SIM_CURVES, "wavelengths"}, 1);
    core::vec<double> wv = core::uninit_vec<double>(wa.size());  // every value written
    // Copying and order checking share one pass over the data. The flag is only kept here and
    // acted on after the scalar arguments have been read.
    const bool ascending = core::copy_rises_finite(wa.data, /*repeats=*/true, wv.data());
    const double d = arg_f64(total_d, {msg::SIM_CURVES, "total_d"});
    const double nf = arg_f64(n_front, {msg::SIM_CURVES, "n_front"});
    const double nb_ = arg_f64(n_back, {msg::SIM_CURVES, "n_back"});
    // Every row is angle-major: without an angle there is no row to score.
    if (a->empty()) raise_value(core_msg::PY_EMPTY_ANGLES);
    // The full grid check runs only when the quick answer was no, and its purpose is to produce
    // the error that unwrap raises. If it reports none, construction goes on.
    if (!ascending) unwrap(merit::check_wavelength_grid(wv, "wavelengths"));
    // Placement new builds the object in storage nanobind has already set aside for self, so
    // anything raised earlier leaves no half-built object. Both arrays are moved out here and must
    // not be read afterwards.
    new (self) PySimCurves{merit::SimCurves(std::move(a), merit::make_buffer(std::move(wv)), d, nf, nb_)};
}

// Sets one real-valued row, replacing the row the curve had before. The assignment comes after
// every check, so a refused call leaves the earlier row in place.
void sim_set_curve(PySimCurves& self, nb::handle curve_id, nb::handle values) {
    auto hold = self.rules.write(msg::SIM_CURVES);
    const std::string id = arg_str(curve_id, {msg::SET_CURVE, "curve_id"});
    auto v = arg_array<double>(values, {msg::SET_CURVE, "values"}, 1);
    const merit::CurveId c = parse_curve(id);
    merit::Buffer row = merit::make_buffer(v.data);
    // Absorptance curves take no row through this call. The test comes before the length test, so
    // an absorptance id with a wrong length gets this message and not the one about length.
    if (merit::is_absorptance(c)) raise_value(fmt::format(core_msg::PY_ABSORPTION_ROW, id));
    if (row->size() != self.core.n_points())
        raise_value(fmt::format(core_msg::PY_ROW_LENGTH, id, row->size(), self.core.n_points()));
    self.core.row(c) = std::move(row);
}

// Complex counterpart of sim_set_curve, with the same rule that nothing is stored until the checks
// have passed.
void sim_set_complex(PySimCurves& self, nb::handle curve_id, nb::handle values) {
    auto hold = self.rules.write(msg::SIM_CURVES);
    const std::string id = arg_str(curve_id, {msg::SET_COMPLEX, "curve_id"});
    auto v = arg_array<core::cplx>(values, {msg::SET_COMPLEX, "values"}, 1);
    const merit::CurveId c = parse_curve(id);
    // The vector is const once built. A later call for the same curve swaps in a new pointer and
    // does not write into the old values.
    auto row = std::make_shared<const core::vec<core::cplx>>(v.data.begin(), v.data.end());
    if (row->size() != self.core.n_points())
        raise_value(fmt::format(core_msg::PY_COMPLEX_LENGTH, id, row->size(), self.core.n_points()));
    // The length has already been accepted here. The message depends on the side: a back curve
    // gets the text for back curves, and any other curve without a phase gets the front one.
    if (!merit::allows_phase(c))
        raise_value(fmt::format(merit::is_back(c) ? core_msg::PY_COMPLEX_BACK : core_msg::PY_COMPLEX_FRONT, id));
    self.core.complex_row(c) = std::move(row);
}

// ---- MeritSpec ----

std::uint32_t spec_add_key(PyMeritSpec& self, nb::handle angle, nb::handle curve_id) {
    auto hold = self.rules.write(msg::MERIT_SPEC);
    const double a = arg_f64(angle, {msg::ADD_KEY, "angle"});
    const merit::CurveId c = parse_curve(arg_str(curve_id, {msg::ADD_KEY, "curve_id"}));
    // The index returned is what add_target expects as key_idx, so a key has to be added before
    // the targets that refer to it.
    return self.core.add_key(a, c);
}

// Fills a local MeritTarget field by field and hands it to the spec in the last statement. An
// argument that fails on the way therefore leaves the spec unchanged.
void spec_add_target(PyMeritSpec& self, nb::handle key_idx, nb::handle wavelengths, nb::handle normalized,
                     nb::handle tolerances, nb::handle kind, nb::handle transform, nb::handle norm_factor,
                     nb::handle band, nb::handle phase, nb::handle differential_passes, nb::handle weight,
                     nb::handle count_norm, nb::handle integral) {
    constexpr const char* f = msg::ADD_TARGET;
    auto hold = self.rules.write(msg::MERIT_SPEC);
    const std::uint64_t key = arg_u64(key_idx, {f, "key_idx"});
    // The index is read as 64 bits and narrowed below. Without this test 4294967296 would wrap to
    // key 0 and attach the target to the wrong key; 4294967295 is the largest value let through.
    if (key > std::numeric_limits<std::uint32_t>::max())
        throw std::overflow_error(msg::KEY_IDX_OVERFLOW);
    merit::MeritTarget t;
    t.key_idx = static_cast<std::uint32_t>(key);
    t.wl = copy_array(wavelengths, {f, "wavelengths"});
    t.targets = copy_array(normalized, {f, "normalized"});
    t.tolerances = copy_array(tolerances, {f, "tolerances"});
    const std::string kind_text = arg_str(kind, {f, "kind"});
    const std::string transform_text = arg_str(transform, {f, "transform"});
    t.norm_factor = arg_f64(norm_factor, {f, "norm_factor"});
    // None becomes an empty buffer and not a null one, so band is set on both paths.
    t.band = band.is_none() ? merit::make_buffer(std::span<const double>()) : copy_array(band, {f, "band"});
    t.phase = arg_bool(phase, {f, "phase"});
    // None leaves the field at the value a fresh MeritTarget starts with. The same holds for
    // count_norm below.
    if (!differential_passes.is_none()) t.differential_passes = arg_f64(differential_passes, {f, "differential_passes"});
    t.weight = arg_f64(weight, {f, "weight"});
    if (!count_norm.is_none()) t.count_norm = arg_f64(count_norm, {f, "count_norm"});
    t.integral = arg_bool(integral, {f, "integral"});
    // The two names are parsed only after every argument has been converted, so a wrong type
    // anywhere is reported before an unknown kind or transform.
    const auto code = merit::parse_kind(kind_text);
    if (!code) raise_value(fmt::format(core_msg::PY_KIND, kind_text));
    t.kind = *code;
    const auto tr = merit::parse_transform(transform_text);
    if (!tr) raise_value(fmt::format(core_msg::PY_TRANSFORM, transform_text));
    t.transform = *tr;
    // A refusal by the core comes back as an error result, which unwrap raises. The target is
    // moved from and must not be used after this.
    unwrap(self.core.add_target(std::move(t)));
}

// Scores the curves against the spec as one number. The penalty for missing curves is passed on to
// the core, whereas spec_residuals treats a missing curve as an error.
double spec_merit(const PyMeritSpec& self, const PySimCurves& sim, nb::handle missing_penalty) {
    auto hold = self.rules.read(msg::MERIT_SPEC);
    auto hold_sim = sim.rules.read(msg::SIM_CURVES);
    const double penalty = arg_f64(missing_penalty, {msg::MERIT, "missing_penalty"});
    // Declared last, so it is destroyed first: the interpreter lock is back before the two holds
    // are let go. The penalty has to be converted above this line, because that reads a Python
    // object.
    common::Unlocked unlocked;  // reads the two native records only, both held for reading
    return self.core.merit(sim.core, penalty);
}

nb::object spec_residuals(const PyMeritSpec& self, const PySimCurves& sim) {
    auto hold = self.rules.read(msg::MERIT_SPEC);
    auto hold_sim = sim.rules.read(msg::SIM_CURVES);
    core::vec<double> out;
    // The core returns the missing curve, or nothing on success. The output vector is used only in
    // the second case.
    if (auto missing = self.core.residuals(sim.core, out))
        raise_value(fmt::format(core_msg::PY_MISSING_CURVE, merit::name(*missing)));
    return to_numpy(std::move(out));
}

// Needs no curves: the count comes from the spec alone.
std::size_t spec_n_residuals(const PyMeritSpec& self) {
    auto hold = self.rules.read(msg::MERIT_SPEC);
    return self.core.n_residuals();
}

// ---- functions ----

nb::object compile_merit_spec(nb::handle request_json) {
    // Read in place: a copy of a large document would cost as much as a
    // pass over it, unpolled. The str outlives the call.
    const std::string_view text = arg_str_view(request_json, {msg::COMPILE_MERIT_SPEC, "request_json"});
    // A document of a hundred thousand targets, or of millions of numbers,
    // takes a while to read and compile: both answer Ctrl-C.
    auto set = answering_signals([&] { return orvenna::synthesis::merit::TargetSet::deserialize(text); });
    // A document that cannot be read ends here, with the reader's own text in the message, before
    // any compilation starts.
    if (!set) raise_value(fmt::format(core_msg::PY_INVALID_REQUEST, set.error()));
    // A compilation cut short (a Ctrl-C among others) answers before the
    // targets read and what it built on its way are freed. One that ends
    // normally frees them before it returns: handed over, they made a loop
    // of compilations on one CPU a fifth slower.
    using orvenna::synthesis::merit::CompileLeftovers, orvenna::synthesis::merit::TargetSet;
    core::Reclaimed<TargetSet> release_set(*set, core::Reclaimed<TargetSet>::if_cut);
    CompileLeftovers left;
    // Each guard is declared after the object it refers to, so it is destroyed first, while that
    // object still exists. The compiler receives the leftovers by pointer, so they must exist
    // before the call.
    core::Reclaimed<CompileLeftovers> release_left(left, core::Reclaimed<CompileLeftovers>::if_cut);
    // A failed compilation raises at unwrap, and the exception then leaves through both guards.
    auto spec = unwrap(answering_signals([&] { return orvenna::synthesis::merit::compile_merit_spec(*set, &left); }));
    return nb::cast(PyMeritSpec{std::move(spec)});
}

// The keys of the four phase channels, one per scattering-matrix element.
constexpr const char* PHASE_CHANNEL_KEYS[4] = {"phi0", "phi1", "phi2", "phi3"};

// Consumes its argument: the arrays are moved into NumPy objects, so t must not be read again. The
// outcome is a nested dict, with a small dict for each bucket and phase channel and the two
// gradient arrays directly at the top level.
nb::dict needle_dict(orvenna::synthesis::merit::NeedleTargets&& t) {
    using orvenna::synthesis::merit::Bucket;
    nb::dict d;
    // Takes the bucket by reference and moves its arrays out, so it may be called only once for a
    // given bucket.
    const auto pair = [](Bucket& b) {
        nb::dict p;
        p["targets"] = to_numpy(std::move(b.targets));
        p["weights"] = to_numpy(std::move(b.weights));
        return p;
    };
    d["r"] = pair(t.r);
    d["t"] = pair(t.t);
    d["a"] = pair(t.a);
    d["rb"] = pair(t.rb);
    d["tb"] = pair(t.tb);
    d["ab"] = pair(t.ab);
    d["grads_r"] = to_numpy(std::move(t.grads_r));
    d["grads_t"] = to_numpy(std::move(t.grads_t));
    // The bound has to stay equal to the length of PHASE_CHANNEL_KEYS, which is indexed by the
    // same i.
    for (std::size_t i = 0; i < 4; ++i) {
        nb::dict c;
        c["targets"] = to_numpy(std::move(t.phi[i].targets));
        c["weights"] = to_numpy(std::move(t.phi[i].weights));
        c["gain_shift"] = t.phi[i].gain_shift;
        // The outer dict keeps its own reference, so the new c made in the next turn does not
        // disturb this one.
        d[PHASE_CHANNEL_KEYS[i]] = c;
    }
    return d;
}

// The curves are optional. With sim=None the core receives a null pointer in their place.
nb::dict build_needle_targets(const PyMeritSpec& spec, nb::handle angles, nb::handle wavelengths, nb::handle sim) {
    constexpr const char* f = msg::BUILD_NEEDLE_TARGETS;
    auto hold = spec.rules.read(msg::MERIT_SPEC);
    auto a = arg_array<double>(angles, {f, "angles"}, 1);
    auto w = arg_array<double>(wavelengths, {f, "wavelengths"}, 1);
    const PySimCurves* s = nullptr;
    if (!sim.is_none()) {
        // inst_ptr does not check the type, so this test must come first. It is done by hand
        // because sim arrives as a plain handle that may also be None.
        if (!nb::isinstance<PySimCurves>(sim)) raise_type({f, "sim"}, msg::EXPECT_SIM_CURVES);
        s = nb::inst_ptr<PySimCurves>(sim);
    }
    // The optional sits at function scope because there may be nothing to hold. A plain hold
    // inside an if block would be released before the core reads the curves.
    std::optional<ObjectRules::Shared> hold_sim;
    if (s) hold_sim.emplace(s->rules);  // free-threaded class: no owner check
    // Private copies are needed because the caller's arrays stay reachable from Python, and
    // another thread could change them once the interpreter lock is released.
    const core::vec<double> angle_copy(a.data.begin(), a.data.end());
    const core::vec<double> wl_copy(w.data.begin(), w.data.end());
    core::Result<orvenna::synthesis::merit::NeedleTargets> r;
    {
        // The braces end the unlocked stretch before unwrap and needle_dict, which raise Python
        // errors and create Python objects and so need the lock. That is why r is declared outside
        // them.
        common::Unlocked unlocked;  // native records and private copies only
        r = orvenna::synthesis::merit::build_needle_targets(spec.core, angle_copy, wl_copy,
                                                                 s ? &s->core : nullptr);
    }
    return needle_dict(unwrap(std::move(r)));
}

// Computes exp(i*phi) for each wavelength, with phi =
// -2*pi*passes*n_inc*total_d*cos(angle)/wavelength. For n_inc 1, total_d 250, angle 0, one pass
// and wavelength 1000, k is -1570.8 and phi is -pi/2, which gives about -i. The default total_d of
// 0 gives 1 for each nonzero wavelength. Thickness and wavelength must share a unit.
nb::object reference_rotation(nb::handle wavelengths, nb::handle angle_deg, nb::handle n_inc, nb::handle total_d,
                              nb::handle passes) {
    constexpr const char* f = msg::REFERENCE_ROTATION;
    auto w = arg_array<double>(wavelengths, {f, "wavelengths"}, 1);
    const double angle = arg_f64(angle_deg, {f, "angle_deg"});
    const double n = arg_f64(n_inc, {f, "n_inc"});
    const double d = arg_f64(total_d, {f, "total_d"});
    const double p = arg_f64(passes, {f, "passes"});
    // The angle is used as given, in degrees. No refraction is applied, so it has to be the angle
    // inside the medium that n_inc describes.
    const double c = std::cos(angle * core::kDegToRad);
    const double g = (p + p) * core::kPi;
    // Collects everything that does not depend on the wavelength, so the loop only divides. The
    // brackets fix the order of the multiplications, and regrouping them can change the last bits
    // of the result.
    const double k = -(c * (d * (n * g)));
    core::vec<core::cplx> out(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double phi = k / w.data[i];
        out[i] = {std::cos(phi), std::sin(phi)};
    }
    return to_numpy(std::move(out));
}

// Each element read as a complex number (anything complex() accepts).
core::vec<core::cplx> complex_sequence(nb::handle h, ArgContext ctx) {
    // A str counts as a sequence in Python, so it needs its own refusal. Otherwise "12" would be
    // read character by character as the numbers 1 and 2.
    if (PyUnicode_Check(h.ptr()) || !PySequence_Check(h.ptr())) raise_type(ctx, msg::EXPECT_COMPLEX_SEQUENCE);
    refuse_masked(h.ptr(), ctx);
    // A NumPy array is read as it lies in memory only when contiguous, as every array argument.
    if (nb::hasattr(h, "__array_interface__") && nb::hasattr(h, "flags") &&
        !nb::cast<bool>(h.attr("flags").attr("c_contiguous")))
        raise_type(ctx, msg::EXPECT_C_CONTIGUOUS);
    return read_unless_endless_matrix(h, ctx, [&] {
        nb::sequence seq = nb::borrow<nb::sequence>(h);
        core::vec<core::cplx> out;
        out.reserve(nb::len(seq));
        nb::object to_complex;
        for (nb::handle e : seq) {
            // One value is appended per turn, so out.size() is the index of the current element.
            refuse_masked_item(e.ptr(), ctx, out.size());
            nb::object z = nb::borrow(e);
            // Complex objects, subclasses included, are read directly. Anything else goes through
            // Python's complex(), which is looked up once, at the first element that needs it. It
            // also parses text, so an element "1+2j" passes.
            if (!PyComplex_Check(e.ptr())) {
                if (!to_complex) to_complex = nb::module_::import_("builtins").attr("complex");
                // Whatever complex() raises is replaced by the one type error that names the
                // argument.
                try {
                    z = to_complex(e);
                } catch (nb::python_error&) {
                    raise_type(ctx, msg::EXPECT_COMPLEX_SEQUENCE);
                }
            }
            out.emplace_back(PyComplex_RealAsDouble(z.ptr()), PyComplex_ImagAsDouble(z.ptr()));
        }
        return out;
    });
}

// Multiplies the rows element by element with rot, which starts again every q.size() values. With
// 6 values and 3 rotations, element 4 is multiplied by rotation 4 % 3 = 1.
nb::list rotate_rows(nb::handle rows, nb::handle rot) {
    const auto r = complex_sequence(rows, {msg::ROTATE_ROWS, "rows"});
    const auto q = complex_sequence(rot, {msg::ROTATE_ROWS, "rot"});
    // The empty test must come first, since a remainder by zero is undefined. Seven values with
    // three rotations are refused, while no values with three rotations pass and give an empty
    // list.
    if (q.empty() || r.size() % q.size() != 0) raise_value(fmt::format(core_msg::PY_ROTATE_ROWS, r.size(), q.size()));
    core::vec<core::cplx> out(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) out[k] = r[k] * q[k % q.size()];
    return to_list(std::span<const core::cplx>(out));
}

}  // namespace

void register_synthesis_merit(nb::module_& m) {
    append_all(m, msg::SIM_CURVES);
    nb::class_<PySimCurves> sim(m, msg::SIM_CURVES, doc::SIM_CURVES);
    // The defaults stand twice: the argument entries are what a call receives, and the nb::sig
    // text is what help shows. Change both together. The none() marks let None reach the function,
    // whose own argument readers then answer for it.
    sim.def("__init__", &sim_init, "angles"_a.none(), "wavelengths"_a.none(), "total_d"_a.none() = 0.0,
            "n_front"_a.none() = 1.0, "n_back"_a.none() = 1.0,
            nb::sig("def __init__(self, angles: " ORVENNA_F64 ", wavelengths: " ORVENNA_F64 ", "
                    "total_d: float = 0.0, n_front: float = 1.0, n_back: float = 1.0) -> None"));
    sim.def("set_curve", &sim_set_curve, "curve_id"_a.none(), "values"_a.none(),
            nb::sig("def set_curve(self, curve_id: str, values: " ORVENNA_F64 ") -> None"), doc::SIM_CURVES_SET_CURVE);
    sim.def("set_complex", &sim_set_complex, "curve_id"_a.none(), "values"_a.none(),
            nb::sig("def set_complex(self, curve_id: str, values: " ORVENNA_C128 ") -> None"),
            doc::SIM_CURVES_SET_COMPLEX);

    append_all(m, msg::MERIT_SPEC);
    nb::class_<PyMeritSpec> spec(
        m, msg::MERIT_SPEC, doc::MERIT_SPEC);
    // A spec made this way starts without keys or targets; compile_merit_spec is the other way to
    // get one.
    spec.def(nb::init<>(), doc::MERIT_SPEC_INIT);
    spec.def("add_key", &spec_add_key, "angle"_a.none(), "curve_id"_a.none(),
             nb::sig("def add_key(self, angle: float, curve_id: str) -> int"), doc::MERIT_SPEC_ADD_KEY);
    // Entries are matched to the parameters of spec_add_target by position. As all of those are
    // plain handles, swapping two entries would still compile and quietly exchange their values.
    spec.def("add_target", &spec_add_target, "key_idx"_a.none(), "wavelengths"_a.none(), "normalized"_a.none(),
             "tolerances"_a.none(), "kind"_a.none(), "transform"_a.none(), "norm_factor"_a.none(),
             "band"_a.none() = nb::none(), "phase"_a.none() = false, "differential_passes"_a.none() = nb::none(),
             "weight"_a.none() = 1.0, "count_norm"_a.none() = nb::none(), "integral"_a.none() = false,
             nb::sig("def add_target(self, key_idx: int, wavelengths: " ORVENNA_F64
                     ", normalized: " ORVENNA_F64 ", tolerances: " ORVENNA_F64
                     ", kind: str, transform: str, norm_factor: float, band: " ORVENNA_F64
                     " | None = None, phase: bool = False, differential_passes: float | None = None, "
                     "weight: float = 1.0, count_norm: float | None = None, integral: bool = False) -> None"),
             doc::MERIT_SPEC_ADD_TARGET);
    // sim has no none() mark because it binds to a C++ reference, which cannot stand for None.
    spec.def("merit", &spec_merit, "sim"_a, "missing_penalty"_a.none(),
             nb::sig("def merit(self, sim: SimCurves, missing_penalty: float) -> float"), doc::MERIT_SPEC_MERIT);
    spec.def("residuals", &spec_residuals, "sim"_a,
             nb::sig("def residuals(self, sim: SimCurves) -> " ORVENNA_F64), doc::MERIT_SPEC_RESIDUALS);
    spec.def("n_residuals", &spec_n_residuals, nb::sig("def n_residuals(self) -> int"), doc::MERIT_SPEC_N_RESIDUALS);

    def(m, "build_needle_targets", &build_needle_targets, "spec"_a, "angles"_a.none(), "wavelengths"_a.none(),
        "sim"_a.none() = nb::none(),
        nb::sig("def build_needle_targets(spec: MeritSpec, angles: " ORVENNA_F64
                ", wavelengths: " ORVENNA_F64 ", sim: SimCurves | None = None) -> " ORVENNA_ANY_DICT),
        doc::BUILD_NEEDLE_TARGETS);
    def(m, "reference_rotation", &reference_rotation, "wavelengths"_a.none(), "angle_deg"_a.none(),
        "n_inc"_a.none() = 1.0, "total_d"_a.none() = 0.0, "passes"_a.none() = 1.0,
        nb::sig("def reference_rotation(wavelengths: " ORVENNA_F64 ", angle_deg: float, n_inc: float = 1.0, "
                "total_d: float = 0.0, passes: float = 1.0) -> " ORVENNA_C128), doc::REFERENCE_ROTATION);
    def(m, "compile_merit_spec", &compile_merit_spec, "request_json"_a.none(),
        nb::sig("def compile_merit_spec(request_json: str) -> MeritSpec"), doc::COMPILE_MERIT_SPEC);
    // An array from reference_rotation can serve as rot, since any contiguous sequence of complex
    // values is accepted. The result is a Python list, not an array.
    def(m, "rotate_rows", &rotate_rows, "rows"_a.none(), "rot"_a.none(),
        nb::sig("def rotate_rows(rows: " ORVENNA_COMPLEX_VALUES ", rot: " ORVENNA_COMPLEX_VALUES
                ") -> list[complex]"), doc::ROTATE_ROWS);
}

}  // namespace orvenna::bindings::synthesis
