// `_spectralweave` classes over the weaving store: `SpectralDataFrame`,
// `OpticalCollection` and `OpticalWeaver`.
#include <nanobind/stl/string.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "bindings/spectralweave/spectralweave.hpp"
#include "bindings/spectralweave/args.hpp"
#include "bindings/spectralweave/docs.hpp"
#include "bindings/spectralweave/messages.hpp"
#include "core/format.hpp"
#include "core/hash.hpp"
#include "spectralweave/messages.hpp"
#include "core/reclaim.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::spectralweave {

using namespace nb::literals;

namespace {

// Builds a new Python list on every call, in the order of the given vector, so a caller may sort
// or edit it without touching the store. It creates Python objects and must run with the GIL held.
nb::list key_list(const core::vec<sw::OpticalKey>& keys) {
    nb::list out;
    for (const auto& k : keys) out.append(key_to_python(k));
    return out;
}

// Wraps the frame handle and not its curves: a set_data or remove made through the returned object
// acts on the very frame the handle points to. Each call makes a new Python object, so `is` cannot
// tell whether two results share a frame.
nb::object frame_object(sw::FramePtr frame) { return nb::cast(PySpectralDataFrame{std::move(frame)}); }

// Takes any container of frame handles, so the snapshot and the result of frames_for_key go
// through the same code. Each handle is copied, which leaves the source container intact.
template <class Frames>
nb::list frame_list(const Frames& frames) {
    nb::list out;
    for (const auto& f : frames) out.append(frame_object(f));
    return out;
}

// The span only views memory owned elsewhere, so the points are copied into a vector that is
// handed to to_numpy. Writing to the resulting array therefore cannot change a stored curve.
nb::object copy_array(std::span<const double> v) { return to_numpy(core::vec<double>(v.begin(), v.end())); }

// ---- SpectralDataFrame ----

nb::object frame_get(const PySpectralDataFrame& self, nb::handle key) {
    // The result is kept in a local until its values have been copied below. An absent key gives
    // an empty result, which becomes a KeyError.
    auto data = self.frame->get_data(arg_key(key, {"__getitem__", "key"}));
    if (!data) throw nb::key_error(msg::KEY_NOT_FOUND);
    return copy_array(data->values());
}

// All three arguments are converted before the frame is touched, so a bad one leaves it unchanged.
// The bool handed to Python is the frame's own answer, and a failed result is raised by unwrap
// instead.
bool frame_set(PySpectralDataFrame& self, nb::handle key, nb::handle value, nb::handle wavelength) {
    const auto k = arg_key(key, {"set_data", "key"});
    const auto v = arg_array<double>(value, {"set_data", "value"}, 1);
    const auto grid = arg_optional_array<double>(wavelength, {"set_data", "wavelength"}, 1);
    // Stays empty when wavelength is None, which tells the frame that no grid was given. Otherwise
    // it is only a view into the array held by `grid`, so `grid` must outlive the set_data call.
    std::optional<std::span<const double>> g;
    if (grid) g = grid->data;
    return unwrap(self.frame->set_data(k, sw::SpectralData::copy_of(v.data), g));
}

// The arguments must follow the order of the placeholders in FRAME_REPR. Bounds of 400 and 700.5,
// for example, print as range=[400.00, 700.50].
std::string frame_repr(const PySpectralDataFrame& self) {
    const auto& f = *self.frame;
    return core::fmt::format(msg::FRAME_REPR, f.uid(), f.len(),
                             f.wavelength().size(), core::fmt::fixed(f.wl_min(), 2), core::fmt::fixed(f.wl_max(), 2));
}

void register_frame(nb::module_& m) {
    append_all(m, "SpectralDataFrame");
    nb::class_<PySpectralDataFrame> cls(
        m, "SpectralDataFrame", doc::FRAME);
    cls.def_prop_ro(
        "uid", [](const PySpectralDataFrame& self) { return self.frame->uid(); }, doc::FRAME_UID);
    // Every read of this property copies the whole grid, so a Python loop should fetch it once and
    // keep the array.
    cls.def_prop_ro(
        "wavelength", [](const PySpectralDataFrame& self) { return copy_array(self.frame->wavelength()); },
        nb::for_getter(nb::sig("def wavelength($self) -> " ORVENNA_F64)),
        doc::FRAME_WAVELENGTH);
    cls.def_prop_ro(
        "wl_bounds",
        [](const PySpectralDataFrame& self) { return nb::make_tuple(self.frame->wl_min(), self.frame->wl_max()); },
        nb::for_getter(nb::sig("def wl_bounds($self) -> tuple[float, float]")),
        doc::FRAME_WL_BOUNDS);
    cls.def(
        "keys", [](const PySpectralDataFrame& self) { return key_list(self.frame->keys()); },
        nb::sig("def keys($self) -> list[tuple[float, str, str]]"), doc::KEYS);
    // Without .none(), nanobind would refuse a None with its own generic TypeError before the
    // function body ran. With it, None reaches the arg_ helpers, which know the function and
    // argument names. The other registrations use it for the same reason.
    cls.def("set_data", &frame_set, "key"_a.none(), "value"_a.none(), "wavelength"_a.none(),
            nb::sig("def set_data($self, key: tuple[float, str, str], value: " ORVENNA_F64 ", "
                    "wavelength: " ORVENNA_F64 " | None) -> bool"),
            doc::FRAME_SET_DATA);
    cls.def(
        "remove",
        [](PySpectralDataFrame& self, nb::handle key) {
            // A missing key is reported through raise_value here, not through the nb::key_error
            // that __getitem__ throws. Callers that catch exceptions depend on this difference.
            if (!self.frame->remove(arg_key(key, {"remove", "key"}))) raise_value(msg::KEY_NOT_FOUND);
        },
        "key"_a.none(), nb::sig("def remove($self, key: tuple[float, str, str]) -> None"), doc::FRAME_REMOVE);
    cls.def("__getitem__", &frame_get, "key"_a.none(),
            nb::sig("def __getitem__($self, key: tuple[float, str, str]) -> " ORVENNA_F64),
            doc::FRAME_GETITEM);
    cls.def(
        "__contains__",
        [](const PySpectralDataFrame& self, nb::handle key) {
            // The key passes through arg_key before the lookup, so a malformed key is an argument
            // error and not a plain False.
            return self.frame->get_data(arg_key(key, {"__contains__", "key"})).has_value();
        },
        "key"_a.none(), nb::sig("def __contains__($self, key: tuple[float, str, str]) -> bool"), doc::FRAME_CONTAINS);
    // Python also uses __len__ for truth tests, so a frame without curves is false in `if frame:`.
    cls.def(
        "__len__", [](const PySpectralDataFrame& self) { return self.frame->len(); },
        nb::sig("def __len__($self) -> int"), doc::FRAME_LEN);
    cls.def("__repr__", &frame_repr, nb::sig("def __repr__($self) -> str"), doc::FRAME_REPR);
}

// ---- members shared by OpticalCollection and OpticalWeaver ----

template <class Py>
void store_set_data(Py& self, nb::handle key, nb::handle value, nb::handle wavelength, nb::handle input_spectral,
                    nb::handle input_intensity) {
    // Every Python argument is converted here, while the GIL is held, because the storing step
    // further down may use only native data.
    const auto k = arg_key(key, {"set_data", "key"});
    const auto v = arg_array<double>(value, {"set_data", "value"}, 1);
    // Unlike in the frame's set_data, the grid is required: None goes to arg_array and not to the
    // optional variant.
    const auto grid = arg_array<double>(wavelength, {"set_data", "wavelength"}, 1);
    // Accepted for the callers' records; the display settings hold only the
    // units curves are stored in.
    if (!input_spectral.is_none()) arg_str(input_spectral, {"set_data", "input_spectral"});
    // Only the type is checked and the returned text is dropped. A wrong type still ends the call
    // before anything is stored.
    if (!input_intensity.is_none()) arg_str(input_intensity, {"set_data", "input_intensity"});
    // A curve of millions of points takes a while to hash, check and copy:
    // that answers Ctrl-C, leaving the store as it was. A shorter one skips
    // the watch, whose set-up would cost more than its work.
    const bool watched = std::max(v.size(), grid.size()) >= core::hash::kPollPiece;
    // Native store and the borrowed array views only.
    unwrap(released_watched_if(watched, [&] {
        // A weaver also offers collection(), so the other branch would compile for it, but it
        // would bypass the weaver's own set_data. Keep the two apart when changing this call.
        if constexpr (std::is_same_v<Py, PyOpticalWeaver>)
            return self.weaver->set_data(k, v.data, grid.data);
        else
            return self.collection().set_data(k, v.data, grid.data);
    }));
}

// Returns a pair of lists, values first and grids second, each in the order of the native result.
// An unknown key raises KeyError and does not give empty lists.
template <class Py>
nb::object store_get_converted(const Py& self, nb::handle key) {
    const auto k = arg_key(key, {"get_converted", "key"});
    // Declared outside the block so that the result outlives the unlocked scope. The Python lists
    // below may be built only once that scope has ended and the GIL is held again.
    std::optional<sw::Converted> c;
    {
        common::Unlocked unlocked;  // native store only
        c = self.collection().get_converted(k);
    }
    if (!c) throw nb::key_error(msg::KEY_NOT_FOUND);
    nb::list values, grids;
    // The result is local to this call, so its vectors can be moved out.
    for (auto& v : c->values) values.append(to_numpy(std::move(v)));
    for (auto& g : c->grids) grids.append(to_numpy(std::move(g)));
    return nb::make_tuple(values, grids);
}

// Registers the members that both store classes share, so a change here shows in both. Py has to
// provide collection(), through which all of them except set_data work.
template <class Py>
void def_store_members(nb::class_<Py>& cls) {
    cls.def(
        "keys", [](const Py& self) { return key_list(self.collection().keys()); },
        nb::sig("def keys($self) -> list[tuple[float, str, str]]"), doc::KEYS);
    cls.def(
        "frame",
        [](const Py& self, nb::handle index) {
            const std::uint64_t i = arg_u64(index, {"frame", "index"});
            sw::FramePtr f = self.collection().frame_at(static_cast<std::size_t>(i));
            // The second test matters where size_t has 32 bits: index 4294967297 would narrow to 1
            // and wrongly find the second frame. With a 64-bit size_t it cannot fail, and a null
            // frame alone marks an index out of range.
            if (!f || i != static_cast<std::size_t>(i)) raise_value(msg::INDEX_OUT_OF_RANGE);
            return frame_object(std::move(f));
        },
        "index"_a.none(), nb::sig("def frame($self, index: int) -> SpectralDataFrame"), doc::STORE_FRAME);
    // The list is fixed at the moment of the call and does not grow with the store, but its
    // entries refer to the store's frames and are not copies of their curves.
    cls.def_prop_ro(
        "frames", [](const Py& self) { return frame_list(self.collection().frames_snapshot()); },
        nb::for_getter(nb::sig("def frames($self) -> list[SpectralDataFrame]")),
        doc::STORE_FRAMES);
    cls.def_prop_ro(
        "frame_count", [](const Py& self) { return self.collection().frame_count(); },
        doc::STORE_FRAME_COUNT);
    // Counts keys, not frames; frame_count gives the latter. A store without keys is therefore
    // false in a Python truth test.
    cls.def(
        "__len__", [](const Py& self) { return self.collection().key_count(); }, nb::sig("def __len__($self) -> int"),
        doc::STORE_LEN);
    cls.def(
        "__contains__",
        [](const Py& self, nb::handle key) { return self.collection().contains_key(arg_key(key, {"__contains__", "key"})); },
        "key"_a.none(), nb::sig("def __contains__($self, key: tuple[float, str, str]) -> bool"), doc::STORE_CONTAINS);
    cls.def("get_converted", &store_get_converted<Py>, "key"_a.none(),
            nb::sig("def get_converted($self, key: tuple[float, str, str]) -> "
                    "tuple[list[" ORVENNA_F64 "], list[" ORVENNA_F64 "]]"),
            doc::STORE_GET_CONVERTED);
    cls.def(
        "frames_for_key",
        [](const Py& self, nb::handle key) {
            auto frames = self.collection().frames_for_key(arg_key(key, {"frames_for_key", "key"}));
            // An empty optional means that the key is unknown, which is kept distinct from a list
            // of frames.
            if (!frames) throw nb::key_error(msg::KEY_NOT_FOUND);
            return frame_list(*frames);
        },
        "key"_a.none(), nb::sig("def frames_for_key($self, key: tuple[float, str, str]) -> list[SpectralDataFrame]"),
        doc::STORE_FRAMES_FOR_KEY);
    cls.def("set_data", &store_set_data<Py>, "key"_a.none(), "value"_a.none(), "wavelength"_a.none(),
            "input_spectral"_a.none() = nb::none(), "input_intensity"_a.none() = nb::none(),
            nb::sig("def set_data($self, key: tuple[float, str, str], value: " ORVENNA_F64 ", "
                    "wavelength: " ORVENNA_F64 ", input_spectral: str | None = None, "
                    "input_intensity: str | None = None) -> None"),
            doc::STORE_SET_DATA);
    cls.def_prop_rw(
        "display_spectral", [](const Py& self) { return self.collection().display_spectral(); },
        [](Py& self, nb::handle label) {
            // A label that the store refuses comes back as a failed result, and unwrap turns it
            // into a Python exception. The intensity setter works the same way.
            unwrap(self.collection().set_display_spectral(arg_str(label, {"display_spectral", "value"})));
        },
        nb::for_setter(nb::sig("def display_spectral($self, arg: str, /) -> None")),
        nb::for_getter(doc::DISPLAY_SPECTRAL), nb::for_setter(doc::DISPLAY_SPECTRAL_SET));
    cls.def_prop_rw(
        "display_intensity", [](const Py& self) { return self.collection().display_intensity(); },
        [](Py& self, nb::handle label) {
            unwrap(self.collection().set_display_intensity(arg_str(label, {"display_intensity", "value"})));
        },
        nb::for_setter(nb::sig("def display_intensity($self, arg: str, /) -> None")),
        nb::for_getter(doc::DISPLAY_INTENSITY), nb::for_setter(doc::DISPLAY_INTENSITY_SET));
}

// ---- OpticalWeaver's own members ----

nb::object weaver_get_weaved(const PyOpticalWeaver& self, nb::handle key) {
    // The key is read from Python before the GIL is released; the lookup then works on the native
    // copy alone.
    const auto k = arg_key(key, {"get_weaved", "key"});
    core::Result<sw::Woven> woven;
    {
        common::Unlocked unlocked;  // native store only
        woven = self.weaver->get_weaved(k);
    }
    // Unwrapped only after the GIL is back, since the error or the arrays are handed to Python
    // from here.
    auto w = unwrap(std::move(woven));
    // Wavelengths come first here, while get_converted returns its values first. Callers unpack by
    // position, so the order must stay.
    return nb::make_tuple(to_numpy(std::move(w.wavelengths)), to_numpy(std::move(w.values)));
}

// Gives one tuple per group: the group's wavelength grid, then a dict from key to curve. A group
// of three curves thus yields one grid array and a dict of up to three entries.
nb::list weaver_get_weaved_collections(const PyOpticalWeaver& self) {
    core::vec<sw::WovenGroup> groups;
    {
        common::Unlocked unlocked;  // native store only
        groups = self.weaver->get_weaved_collections();
    }
    nb::list out;
    for (auto& g : groups) {
        nb::dict curves;
        // The loop binds by reference so that each curve is moved out of its group; the groups are
        // discarded afterwards.
        for (auto& [key, values] : g.curves) curves[key_to_python(key)] = to_numpy(std::move(values));
        out.append(nb::make_tuple(to_numpy(std::move(g.wavelengths)), curves));
    }
    return out;
}

std::size_t weaver_unweave(PyOpticalWeaver& self, nb::handle key, nb::handle full_wavelength, nb::handle full_data) {
    const auto k = arg_key(key, {"unweave", "key"});
    // These two objects hold the arrays whose views the weaver reads without the GIL. They must
    // stay in scope until the unlocked block has ended.
    const auto grid = arg_array<double>(full_wavelength, {"unweave", "full_wavelength"}, 1);
    const auto values = arg_array<double>(full_data, {"unweave", "full_data"}, 1);
    core::Result<std::size_t> r;
    {
        common::Unlocked unlocked;  // native store and the borrowed array views only
        r = self.weaver->unweave(k, grid.data, values.data);
    }
    return unwrap(std::move(r));
}

// Converts the whole dict first, then takes one of two routes: a small batch is staged and stored
// in a single call, a large one is staged under a signal watch and stored in a second step. Both
// return the count that the weaver reports.
std::size_t weaver_unweave_collection(PyOpticalWeaver& self, nb::handle common_wavelength, nb::handle data_batch) {
    const auto grid = arg_array<double>(common_wavelength, {"unweave_collection", "common_wavelength"}, 1);
    // nb::borrow does not check the type, so this test must come before the loop. PyDict_Check
    // also accepts subclasses of dict.
    if (!PyDict_Check(data_batch.ptr())) raise_type({"unweave_collection", "data_batch"}, msg::EXPECTED_DICT);
    // Everything is converted before anything is stored; the arrays stay
    // borrowed (read-only) for the whole call.
    core::vec<std::pair<sw::OpticalKey, ArrayArg<double>>> items;
    for (auto [key, value] : nb::borrow<nb::dict>(data_batch))
        items.emplace_back(arg_key(key, {"unweave_collection", "data_batch key"}),
                           arg_array<double>(value, {"unweave_collection", "data_batch value"}, 1));
    // Native store and the borrowed array views only.
    auto batch_of = [&] {
        // Called inside the released step of whichever route is taken, so building the map does
        // not hold the GIL. The batch stores views only, and `items` must outlive it.
        sw::Batch batch;
        batch.reserve(items.size());
        // Keys that differ in Python may convert to equal native keys, so the batch can end up
        // smaller than `items`. Three entries of which two convert alike leave two curves, and the
        // reserved size is just an upper bound.
        for (const auto& [k, a] : items) batch.insert_or_assign(k, a.data);  // the later equal key wins
        return batch;
    };
    // A small batch is stored before a Ctrl-C could be answered: staged and
    // stored in one step, unwatched.
    if (!self.weaver->stage_runs_long(grid.size(), items.size()))
        return unwrap(released_unpolled([&] { return self.weaver->unweave_collection(grid.data, batch_of()); }));
    // Many keys on many frames take a while to stage: that step answers
    // Ctrl-C, and nothing is stored then; what it had made (millions of
    // parts and map entries) is freed after the exception has reached the
    // caller. Storing the staged parts is short and never cut: a Ctrl-C
    // that comes meanwhile is raised once the call has returned. What the
    // store is done with (a hundred MB and more of emptied parts and maps)
    // goes to the reclaim thread.
    sw::StagedBatch staged;
    // `staged` is declared before the try so that the handler can still reach what a stopped step
    // had built. The unwrap sits inside it too, so a failed result takes the same way out as an
    // interruption.
    try {
        unwrap(released_answering_signals(
            [&] { return self.weaver->stage_collection(grid.data, batch_of(), staged); }));
    } catch (...) {
        // Must come before the rethrow: otherwise the destructor of `staged` would free everything
        // during unwinding, and the caller would wait for it.
        core::reclaim(std::move(staged));
        throw;
    }
    sw::StagedBatch spent;
    // The result is not unwrapped yet, so that `spent` reaches the reclaim thread even when
    // storing has failed.
    auto stored = released([&] { return self.weaver->store_staged(std::move(staged), &spent); });
    core::reclaim(std::move(spent));
    return unwrap(std::move(stored));
}

}  // namespace

// Frames are registered first because both store classes return them, and nb::cast can convert
// only a type that nanobind already knows.
void register_classes(nb::module_& m) {
    register_frame(m);

    append_all(m, "OpticalCollection");
    nb::class_<PyOpticalCollection> collection(
        m, "OpticalCollection", doc::COLLECTION);
    collection.def(
        "__init__",
        [](PyOpticalCollection* self) {
            // nanobind passes allocated but unconstructed memory to __init__, so the object has to
            // be built in place; an assignment would act on an object that does not exist yet.
            new (self) PyOpticalCollection{std::allocate_shared<sw::OpticalCollection>(
                core::mi_allocator<sw::OpticalCollection>{})};
        },
        nb::sig("def __init__($self) -> None"), doc::COLLECTION_INIT);
    def_store_members(collection);

    append_all(m, "OpticalWeaver");
    nb::class_<PyOpticalWeaver> weaver(
        m, "OpticalWeaver", doc::WEAVER);
    weaver.def(
        "__init__",
        [](PyOpticalWeaver* self, nb::handle cache_size) {
            // Checked before the placement new, so a bad cache_size raises while nothing has been
            // constructed.
            const std::size_t capacity = arg_cache_size(cache_size, {"OpticalWeaver", "cache_size"});
            new (self) PyOpticalWeaver{
                std::allocate_shared<sw::OpticalWeaver>(core::mi_allocator<sw::OpticalWeaver>{}, capacity)};
        },
        "cache_size"_a.none() = 128, nb::sig("def __init__($self, cache_size: int = 128) -> None"), doc::WEAVER_INIT);
    def_store_members(weaver);
    weaver.def_prop_ro(
        "generation", [](const PyOpticalWeaver& self) { return self.weaver->generation(); },
        doc::WEAVER_GENERATION);
    weaver.def("get_weaved", &weaver_get_weaved, "key"_a.none(),
               nb::sig("def get_weaved($self, key: tuple[float, str, str]) -> "
                       "tuple[" ORVENNA_F64 ", " ORVENNA_F64 "]"),
               doc::WEAVER_GET_WEAVED);
    weaver.def("get_weaved_collections", &weaver_get_weaved_collections,
               nb::sig("def get_weaved_collections($self) -> list[tuple[" ORVENNA_F64 ", "
                       "dict[tuple[float, str, str], " ORVENNA_F64 "]]]"),
               doc::WEAVER_GET_WEAVED_COLLECTIONS);
    weaver.def("unweave", &weaver_unweave, "key"_a.none(), "full_wavelength"_a.none(), "full_data"_a.none(),
               nb::sig("def unweave($self, key: tuple[float, str, str], "
                       "full_wavelength: " ORVENNA_F64 ", "
                       "full_data: " ORVENNA_F64 ") -> int"),
               doc::WEAVER_UNWEAVE);
    // None is let through for data_batch as well, so it meets the dict check and its message in
    // the function body.
    weaver.def("unweave_collection", &weaver_unweave_collection, "common_wavelength"_a.none(),
               "data_batch"_a.none(),
               nb::sig("def unweave_collection($self, common_wavelength: " ORVENNA_F64 ", "
                       "data_batch: dict[tuple[float, str, str], " ORVENNA_F64 "]) -> int"),
               doc::WEAVER_UNWEAVE_COLLECTION);
    weaver.def(
        "invalidate_cache", [](PyOpticalWeaver& self) { self.weaver->invalidate_cache(); },
        nb::sig("def invalidate_cache($self) -> None"), doc::WEAVER_INVALIDATE_CACHE);
}

}  // namespace orvenna::bindings::spectralweave
