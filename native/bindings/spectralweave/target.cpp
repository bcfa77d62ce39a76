// `_spectralweave` target store `TargetWeaver` and `calculate_merit`.
#include <nanobind/stl/string.h>

#include <cstdint>

#include "bindings/spectralweave/spectralweave.hpp"
#include "bindings/spectralweave/args.hpp"
#include "bindings/spectralweave/docs.hpp"
#include "bindings/spectralweave/messages.hpp"
#include "spectralweave/merit.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::spectralweave {

using namespace nb::literals;
namespace tw = orvenna::spectralweave::targetweaver;

namespace {

// Target arrays are read in place for the whole call: they must be
// C-contiguous and aligned for float64.
void require_in_place(const ArrayArg<double>& a, ArgContext ctx) {
    // Layout is tested before alignment, so an array that fails both gets the contiguity error.
    require_c_contiguous(a, ctx);
    // A set aligned_copy is refused with a TypeError, so the spans built later point at the
    // caller's own buffer and not at a substitute.
    if (a.aligned_copy) raise_type(ctx, msg::EXPECTED_ALIGNED_ARRAY);
}
// An absent band passes without a check, so both adds can call this for the band just as they do
// for a required array.
void require_in_place(const std::optional<ArrayArg<double>>& a, ArgContext ctx) {
    if (a) require_in_place(*a, ctx);
}

// The span points into the array held by the optional, which must outlive it. An absent band and a
// zero-length one both come out as an empty span, so use length() where the two must be told
// apart.
std::span<const double> view(const std::optional<ArrayArg<double>>& a) {
    return a ? a->data : std::span<const double>();
}

// None gives nullopt while a zero-length array gives 0, so the length checks can skip a missing
// band and still judge an empty one.
std::optional<std::size_t> length(const std::optional<ArrayArg<double>>& a) {
    return a ? std::optional<std::size_t>(a->size()) : std::nullopt;
}

// nanobind passes storage in which no object exists yet. Both arguments are converted before the
// placement new, so a conversion that raises leaves nothing half built.
void init(PyTargetWeaver* self, nb::handle cache_size, nb::handle tolerance_floor) {
    const std::size_t capacity = arg_cache_size(cache_size, {"TargetWeaver", "cache_size"});
    const double floor = arg_f64(tolerance_floor, {"TargetWeaver", "tolerance_floor"});
    // allocate_shared puts the store and its reference count in one block from the given
    // allocator. The store stays alive as long as a shared_ptr to it does, which calculate_merit
    // relies on.
    new (self) PyTargetWeaver{
        std::allocate_shared<tw::TargetWeaver>(core::mi_allocator<tw::TargetWeaver>{}, capacity, floor)};
}

// The arguments both adds share, converted in signature order, then the
// option checks every target makes before anything is stored.
struct CommonArgs {
    // These strings are owned here and later moved into the target, so they are not to be read
    // again after the target is built.
    std::string polarization, spectral, norm_mode;
    // Keeps the band array alive; the target holds only a span into it, so this struct has to last
    // until the add returns.
    std::optional<ArrayArg<double>> band;
    double weight = 1.0;
    bool normalize_count = false, integral = false;
    tw::ResidualKind kind = tw::ResidualKind::exact;
};

// f is the Python function's name and goes into the context of each conversion error, so both adds
// can share this code and still report their own name.
CommonArgs common_args(const char* f, nb::handle polarization, nb::handle spectral, nb::handle kind,
                       nb::handle norm_mode, nb::handle band, nb::handle weight, nb::handle normalize_count,
                       nb::handle integral) {
    CommonArgs a;
    a.polarization = arg_str(polarization, {f, "polarization"});
    a.spectral = arg_str(spectral, {f, "spectral"});
    // The text stays local because check_options turns it into the ResidualKind that the callers
    // use.
    const std::string kind_text = arg_str(kind, {f, "kind"});
    a.norm_mode = arg_str(norm_mode, {f, "norm_mode"});
    // Any layout is accepted at this point. The callers run require_in_place once all arguments
    // are converted, so a wrong type in a later argument is reported before a strided band.
    a.band = arg_optional_array<double>(band, {f, "band"}, 1, Contiguity::any);
    a.weight = arg_f64(weight, {f, "weight"});
    a.normalize_count = arg_bool(normalize_count, {f, "normalize_count"});
    a.integral = arg_bool(integral, {f, "integral"});
    // One call checks the weight and both flags and also yields the parsed kind; a failure raises
    // here, before the callers look at array layout or lengths.
    a.kind = unwrap(tw::check_options(kind_text, a.weight, a.normalize_count, a.integral));
    return a;
}

void add_spectral_target(PyTargetWeaver& self, nb::handle wavelengths, nb::handle values, nb::handle tolerances,
                         nb::handle angle, nb::handle polarization, nb::handle spectral, nb::handle kind,
                         nb::handle norm_mode, nb::handle band, nb::handle weight, nb::handle normalize_count,
                         nb::handle integral) {
    constexpr const char* f = "add_spectral_target";
    // With strided wavelengths and a polarization that is not a string, the error names the
    // polarization: layout is judged only after common_args has converted the rest.
    const auto wl = arg_array<double>(wavelengths, {f, "wavelengths"}, 1, Contiguity::any);
    const auto v = arg_array<double>(values, {f, "values"}, 1, Contiguity::any);
    const auto tol = arg_array<double>(tolerances, {f, "tolerances"}, 1, Contiguity::any);
    const double a = arg_f64(angle, {f, "angle"});
    CommonArgs c =
        common_args(f, polarization, spectral, kind, norm_mode, band, weight, normalize_count, integral);
    require_in_place(wl, {f, "wavelengths"});
    require_in_place(v, {f, "values"});
    require_in_place(tol, {f, "tolerances"});
    require_in_place(c.band, {f, "band"});
    // Lengths are settled before check_points, which takes values and tolerances as a pair of
    // spans. The band goes in as an optional length, so None and an empty array stay distinct.
    unwrap(tw::check_spectral_lengths(v.size(), tol.size(), length(c.band)));
    unwrap(tw::check_points(v.data, tol.data));
    unwrap(tw::check_spectral_place(wl.data, a, view(c.band)));

    // The target borrows from wl, v, tol and c.band. These locals live until the function returns,
    // so the spans hold for the whole add, including the time without the Python lock.
    const tw::SpectralTarget target{.wavelengths = wl.data,
                                    .values = v.data,
                                    .tolerances = tol.data,
                                    .band = view(c.band),
                                    .angle = a,
                                    .polarization = std::move(c.polarization),
                                    .spectral = std::move(c.spectral),
                                    .kind = c.kind,
                                    .norm_mode = std::move(c.norm_mode),
                                    .weight = c.weight,
                                    .normalize_count = c.normalize_count,
                                    .integral = c.integral};
    // The native store and the borrowed array views only. No poll: the add
    // is never cut short here, not even by an enclosing call's poll.
    unwrap(released_unpolled([&] { return self.store->add_spectral_target(target); }));
}

// The counterpart of add_spectral_target with one wavelength and an array of angles. Conversions,
// layout checks and value checks run in the same order, so both report errors in the same
// sequence.
void add_angular_target(PyTargetWeaver& self, nb::handle wavelength, nb::handle angles, nb::handle values,
                        nb::handle tolerances, nb::handle polarization, nb::handle spectral, nb::handle kind,
                        nb::handle norm_mode, nb::handle band, nb::handle weight, nb::handle normalize_count,
                        nb::handle integral) {
    constexpr const char* f = "add_angular_target";
    const double wl = arg_f64(wavelength, {f, "wavelength"});
    const auto ang = arg_array<double>(angles, {f, "angles"}, 1, Contiguity::any);
    const auto v = arg_array<double>(values, {f, "values"}, 1, Contiguity::any);
    const auto tol = arg_array<double>(tolerances, {f, "tolerances"}, 1, Contiguity::any);
    CommonArgs c =
        common_args(f, polarization, spectral, kind, norm_mode, band, weight, normalize_count, integral);
    require_in_place(ang, {f, "angles"});
    require_in_place(v, {f, "values"});
    require_in_place(tol, {f, "tolerances"});
    require_in_place(c.band, {f, "band"});
    unwrap(tw::check_angular_lengths(ang.size(), v.size(), tol.size(), length(c.band)));
    unwrap(tw::check_points(v.data, tol.data));
    unwrap(tw::check_angular_place(wl, ang.data, view(c.band)));
    // The mode text is resolved against the values here, after they have passed check_points. The
    // spectral target instead carries the text itself to the store.
    const tw::Normalisation norm = tw::resolve_norm(v.data, c.norm_mode);

    // Unlike the spectral path, which flattens None to an empty span through view(), the angular
    // target keeps an optional, so a missing band stays distinct from an empty one.
    std::optional<std::span<const double>> band_view;
    if (c.band) band_view = c.band->data;
    const tw::AngularTarget target{.wavelength = wl,
                                   .angles = ang.data,
                                   .values = v.data,
                                   .tolerances = tol.data,
                                   .band = band_view,
                                   .polarization = std::move(c.polarization),
                                   .spectral = std::move(c.spectral),
                                   .kind = c.kind,
                                   .norm = norm,
                                   .weight = c.weight,
                                   .normalize_count = c.normalize_count,
                                   .integral = c.integral};
    // The native store and the borrowed array views only.
    unwrap(released([&] { return self.store->add_angular_target(target); }));
}

// The data is copied into a fresh vector on each call, so writing to the returned array cannot
// alter the stored entry.
nb::object shared_array(const tw::Buffer& b) { return to_numpy(core::vec<double>(b->begin(), b->end())); }

nb::list export_entries(const PyTargetWeaver& self) {
    // Collected under the metadata's shared lock; the entries are immutable,
    // so the dictionaries are built from the collected references.
    const auto entries = self.store->export_entries();
    nb::list out;
    for (const auto& x : entries) {
        const auto& e = x.entry;
        // A view into the frame's wavelengths; the dictionary gets its own copy further down.
        const auto grid = x.frame->wavelength();
        nb::dict d;
        d["uid"] = x.frame->uid();
        d["angle"] = x.key.angle;
        // Built from pointer and length, so the text does not depend on a terminating null.
        d["polarization"] = nb::str(x.key.type->data(), x.key.type->size());
        d["spectral"] = nb::str(x.key.polarisation->data(), x.key.polarisation->size());
        d["wavelengths"] = to_numpy(core::vec<double>(grid.begin(), grid.end()));
        d["targets"] = shared_array(e.targets);
        d["tolerances"] = shared_array(e.tolerances);
        // shared_array dereferences the buffer without a test, so an entry has to hold one even
        // when its target came without a band.
        d["band"] = shared_array(e.band);
        d["kind"] = tw::letter(e.kind);
        d["mode"] = tw::name(e.mode);
        d["norm_factor"] = e.norm_factor;
        d["weight"] = e.weight;
        // An unset count_norm is exported as None, which keeps it apart from a stored number.
        d["count_norm"] = e.count_norm ? nb::cast(*e.count_norm) : nb::none();
        d["integral"] = e.integral;
        out.append(d);
    }
    return out;
}

double calculate_merit(const PyOpticalWeaver& sim, const PyTargetWeaver& targets, nb::handle missing_penalty) {
    // Converted first, because this step touches a Python object and needs the lock that is given
    // up below.
    const double penalty = arg_f64(missing_penalty, {"calculate_merit", "missing_penalty"});
    // The local shared pointers keep both stores alive while the lock is released, even if another
    // thread drops the Python objects meanwhile.
    const auto sim_store = sim.weaver;
    const auto target_store = targets.store;
    // Native stores only without the lock; the result is a plain double.
    namespace merit = orvenna::spectralweave::merit;
    // The estimate decides whether the wait is watched for signals; a short calculation runs
    // unwatched.
    return unwrap(released_watched_if(merit::runs_long(*sim_store, *target_store),
                                      [&] { return merit::calculate_merit(*sim_store, *target_store, penalty); }));
}

}  // namespace

void register_target(nb::module_& m) {
    append_all(m, "TargetWeaver");
    nb::class_<PyTargetWeaver> cls(m, "TargetWeaver", doc::TARGET);
    // none() lets None past nanobind's own argument check, so the converters in init see it and
    // any error carries their wording. The defaults appear twice, here and in the signature text,
    // and must be changed together.
    cls.def("__init__", &init, "cache_size"_a.none() = 128, "tolerance_floor"_a.none() = 1e-12,
            nb::sig("def __init__($self, cache_size: int = 128, tolerance_floor: float = 1e-12) -> None"),
            doc::TARGET_INIT);
    cls.def("add_spectral_target", &add_spectral_target, "wavelengths"_a.none(), "values"_a.none(),
            "tolerances"_a.none(), "angle"_a.none(), "polarization"_a.none(), "spectral"_a.none(), "kind"_a.none(),
            "norm_mode"_a.none(), "band"_a.none() = nb::none(), "weight"_a.none() = 1.0,
            "normalize_count"_a.none() = false, "integral"_a.none() = false,
            nb::sig("def add_spectral_target($self, wavelengths: " ORVENNA_F64 ", "
                    "values: " ORVENNA_F64 ", tolerances: " ORVENNA_F64 ", "
                    "angle: float, polarization: str, spectral: str, kind: str, norm_mode: str, "
                    "band: " ORVENNA_F64 " | None = None, weight: float = 1.0, "
                    "normalize_count: bool = False, integral: bool = False) -> None"),
            doc::TARGET_ADD_SPECTRAL);
    cls.def("add_angular_target", &add_angular_target, "wavelength"_a.none(), "angles"_a.none(), "values"_a.none(),
            "tolerances"_a.none(), "polarization"_a.none(), "spectral"_a.none(), "kind"_a.none(),
            "norm_mode"_a.none(), "band"_a.none() = nb::none(), "weight"_a.none() = 1.0,
            "normalize_count"_a.none() = false, "integral"_a.none() = false,
            nb::sig("def add_angular_target($self, wavelength: float, angles: " ORVENNA_F64 ", "
                    "values: " ORVENNA_F64 ", tolerances: " ORVENNA_F64 ", "
                    "polarization: str, spectral: str, kind: str, norm_mode: str, "
                    "band: " ORVENNA_F64 " | None = None, weight: float = 1.0, "
                    "normalize_count: bool = False, integral: bool = False) -> None"),
            doc::TARGET_ADD_ANGULAR);
    cls.def("export_entries", &export_entries, nb::sig("def export_entries($self) -> list[" ORVENNA_ANY_DICT "]"),
            doc::TARGET_EXPORT_ENTRIES);

    // The two weavers lack none(), so nanobind itself rejects None for them, whereas the penalty
    // is passed on to arg_f64.
    def(m, "calculate_merit", &calculate_merit, "sim_weaver"_a, "target_weaver"_a,
        "missing_penalty"_a.none() = 1e6,
        nb::sig("def calculate_merit(sim_weaver: OpticalWeaver, target_weaver: TargetWeaver, "
                "missing_penalty: float = 1000000.0) -> float"),
        doc::CALCULATE_MERIT);
}

}  // namespace orvenna::bindings::spectralweave
