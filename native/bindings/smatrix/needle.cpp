// Needle entry points: `Solver.needle_gradient` and `needle_engine`.
//
// Both convert every argument, copy every array into a buffer of its own,
// release the interpreter lock around the core needle gradient and return its
// entries as arrays of shape (n_angles * n_wavs, len(z_grid)).
#include <cstdint>
#include <memory>

#include "bindings/common/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/smatrix/docs.hpp"
#include "bindings/smatrix/messages.hpp"
#include "bindings/smatrix/smatrix.hpp"
#include "core/format.hpp"
#include "smatrix/messages.hpp"
#include "smatrix/needle/gradient.hpp"

namespace orvenna::bindings::smatrix {

using namespace nb::literals;
namespace ne = orvenna::smatrix::needle;

namespace {

// The sixteen list arguments are handled in loops over this table, whose entries pair an argument
// name with a member of TargetLists. The count must stay 16 and the table order must match the
// parameter macros below, because convert_common finds the lists by position and takes the name
// for an error from the table.
constexpr std::size_t LIST_COUNT = std::size(ne::kTargetListFields);

// The arrays are copied into native buffers; a non-contiguous or misaligned
// one is refused.
constexpr LayoutRule COPYABLE{true, false, Refusal::type_error, msg::EXPECT_CONTIGUOUS_ALIGNED};

// The arguments both entry points share, in signature order: needle_n_per_wav,
// z_grid, requested, incoherent_flags, the sixteen per-point lists, start_idx,
// end_idx, channel, calc_s, calc_p, host_mask.
struct Common {
    ArrayArg<cplx> needle_n;
    ArrayArg<double> z_grid;
    std::uint64_t requested = 0;
    // An empty optional means the caller passed None. For the method this matters later: without
    // flags here, the solver's own incoherent flags are used.
    std::optional<ArrayArg<std::int32_t>> flags;
    std::optional<ArrayArg<double>> lists[LIST_COUNT];
    std::uint64_t start_idx = 0;
    // Kept apart from any number, since None has to leave the end index of the request at its own
    // default.
    std::optional<std::uint64_t> end_idx;
    std::uint64_t channel = 0;
    bool calc_s = true, calc_p = true;
    std::optional<ArrayArg<bool>> host_mask;
};

// Four leading arguments, sixteen lists and six trailing ones: 4 + 16 + 6 = 26. Adding a shared
// argument means changing this count, the four macros and the indices in convert_common together.
constexpr std::size_t COMMON_COUNT = 26;

// Taking a reference to an array of exactly COMMON_COUNT handles lets the compiler refuse an array
// of another size. Conversion runs in signature order, so the first bad argument is the one
// reported. Layout is left open here (Contiguity::any) and judged in copy_common, so a wrong type
// or an out-of-range int anywhere is reported before a strided array.
Common convert_common(const char* fn, const nb::handle (&h)[COMMON_COUNT]) {
    Common c;
    c.needle_n = arg_array<cplx>(h[0], {fn, "needle_n_per_wav"}, 1, Contiguity::any);
    c.z_grid = arg_array<double>(h[1], {fn, "z_grid"}, 1, Contiguity::any);
    c.requested = arg_u64(h[2], {fn, "requested"});
    c.flags = arg_optional_array<std::int32_t>(h[3], {fn, "incoherent_flags"}, 1, Contiguity::any);
    // The lists occupy h[4] to h[19]: i = 0 reads h[4], which is targets_r, and i = 15 reads
    // h[19], which is grads_t.
    for (std::size_t i = 0; i < LIST_COUNT; ++i)
        c.lists[i] = arg_optional_array<double>(h[4 + i], {fn, ne::kTargetListFields[i].first}, 1, Contiguity::any);
    // The first index after the lists, 4 + 16 = 20. From here on the indices are fixed numbers and
    // would not move by themselves if the table grew.
    c.start_idx = arg_u64(h[20], {fn, "start_idx"});
    // None is tested first because arg_u64 takes an integer and would refuse it.
    if (!h[21].is_none()) c.end_idx = arg_u64(h[21], {fn, "end_idx"});
    c.channel = arg_u64(h[22], {fn, "channel"});
    c.calc_s = arg_bool(h[23], {fn, "calc_s"});
    c.calc_p = arg_bool(h[24], {fn, "calc_p"});
    c.host_mask = arg_optional_array<bool>(h[25], {fn, "host_mask"}, 1, Contiguity::any);
    return c;
}

// The shared arrays copied, in the order needle_n_per_wav, z_grid,
// incoherent_flags, host_mask, then the sixteen lists.
struct CommonCopies {
    // These buffers back the request and the stack that the gradient reads, so a CommonCopies must
    // stay alive until the gradient has returned. Both entry points keep it as a local of the
    // whole call.
    Owned<cplx> needle_n;
    Owned<double> z_grid;
    std::optional<Owned<std::int32_t>> flags;
    std::optional<Owned<bool>> host_mask;
    std::optional<Owned<double>> lists[LIST_COUNT];

    // Each table entry holds a pointer to member, so copy i lands in the field that belongs to its
    // name without sixteen separate assignments. The result refers to the buffers of this object
    // and is valid only as long as they are.
    ne::TargetLists point_lists() const {
        ne::TargetLists out;
        for (std::size_t i = 0; i < LIST_COUNT; ++i) out.*ne::kTargetListFields[i].second = span_of(lists[i]);
        return out;
    }
};

// Runs with the interpreter lock held, before the gradient starts, so that another Python thread
// writing to the arrays during the computation cannot change its input. The order differs from the
// signature: host_mask is copied before the lists, so if both host_mask and targets_r are strided,
// the error names host_mask.
CommonCopies copy_common(const char* fn, const Common& c) {
    CommonCopies k;
    k.needle_n = owned_copy(c.needle_n, {fn, "needle_n_per_wav"}, COPYABLE);
    k.z_grid = owned_copy(c.z_grid, {fn, "z_grid"}, COPYABLE);
    k.flags = owned_copy(c.flags, {fn, "incoherent_flags"}, COPYABLE);
    k.host_mask = owned_copy(c.host_mask, {fn, "host_mask"}, COPYABLE);
    for (std::size_t i = 0; i < LIST_COUNT; ++i) k.lists[i] = owned_copy(c.lists[i], {fn, ne::kTargetListFields[i].first}, COPYABLE);
    return k;
}

// The request of both entry points from the converted and copied arguments.
ne::NeedleRequest request_of(const Common& c, const CommonCopies& k, double gain_shift_phi) {
    // Collects plain values from the converted arguments and array data from the copies. The
    // request refers to the buffers in k, which therefore has to outlive it.
    ne::NeedleRequest r;
    r.needle_n_per_wav = k.needle_n;
    r.z_grid = k.z_grid;
    r.requested = c.requested;
    r.lists = k.point_lists();
    r.start_idx = c.start_idx;
    // Written only when the caller gave an end index; otherwise the value that NeedleRequest
    // starts with stands.
    if (c.end_idx) r.end_idx = static_cast<std::size_t>(*c.end_idx);
    r.channel = c.channel;
    r.calc_s = c.calc_s;
    r.calc_p = c.calc_p;
    r.host_mask = span_of(k.host_mask);
    r.gain_shift_phi = gain_shift_phi;
    return r;
}

// The needle result dictionary: every entry with the shape (rows, cols).
nb::dict to_dict(ne::NeedleSolution&& sol) {
    // Builds Python objects, so it must run with the interpreter lock held. The value buffers are
    // moved out of the solution, which is spent afterwards.
    nb::dict d;
    for (auto& [name, values] : sol.entries) d[nb::str(name.c_str())] = to_numpy(std::move(values), {sol.rows, sol.cols});
    return d;
}

// Four macros describe the same 26 arguments: parameters, handles, nanobind arguments and
// signature text. nanobind matches arguments to parameters by position, so an entry moved in one
// macro but not in the others would silently attach a value to the wrong name.
#define ORVENNA_NEEDLE_COMMON_PARAMS                                                                               \
    nb::handle needle_n_per_wav, nb::handle z_grid, nb::handle requested, nb::handle incoherent_flags,             \
        nb::handle targets_r, nb::handle weights_r, nb::handle targets_t, nb::handle weights_t, nb::handle targets_a, \
        nb::handle weights_a, nb::handle targets_phi, nb::handle weights_phi, nb::handle targets_tb,               \
        nb::handle weights_tb, nb::handle targets_rb, nb::handle weights_rb, nb::handle targets_ab,                \
        nb::handle weights_ab, nb::handle grads_r, nb::handle grads_t, nb::handle start_idx, nb::handle end_idx,   \
        nb::handle channel, nb::handle calc_s, nb::handle calc_p, nb::handle host_mask

// Usable only inside a function that declares its parameters with ORVENNA_NEEDLE_COMMON_PARAMS,
// since it refers to them by name. The position in this list is the index that convert_common
// reads.
#define ORVENNA_NEEDLE_COMMON_HANDLES                                                                              \
    {needle_n_per_wav, z_grid, requested, incoherent_flags, targets_r, weights_r, targets_t, weights_t, targets_a, \
     weights_a, targets_phi, weights_phi, targets_tb, weights_tb, targets_rb, weights_rb, targets_ab, weights_ab, \
     grads_r, grads_t, start_idx, end_idx, channel, calc_s, calc_p, host_mask}

// Every argument reaches its converter, None included, so a TypeError names
// the argument.
#define ORVENNA_NEEDLE_COMMON_ARGS                                                                                 \
    "needle_n_per_wav"_a.none(), "z_grid"_a.none(), "requested"_a.none(), "incoherent_flags"_a = nb::none(),       \
        "targets_r"_a = nb::none(), "weights_r"_a = nb::none(), "targets_t"_a = nb::none(),                        \
        "weights_t"_a = nb::none(), "targets_a"_a = nb::none(), "weights_a"_a = nb::none(),                        \
        "targets_phi"_a = nb::none(), "weights_phi"_a = nb::none(), "targets_tb"_a = nb::none(),                   \
        "weights_tb"_a = nb::none(), "targets_rb"_a = nb::none(), "weights_rb"_a = nb::none(),                     \
        "targets_ab"_a = nb::none(), "weights_ab"_a = nb::none(), "grads_r"_a = nb::none(),                        \
        "grads_t"_a = nb::none(), "start_idx"_a.none() = 0, "end_idx"_a = nb::none(), "channel"_a.none() = 0,      \
        "calc_s"_a.none() = true, "calc_p"_a.none() = true, "host_mask"_a = nb::none()

// Text shown to Python users and type checkers only; the defaults that take effect are those in
// ORVENNA_NEEDLE_COMMON_ARGS, so a changed default has to be edited in both. It ends without a
// comma, and the callers add what follows.
#define ORVENNA_NEEDLE_COMMON_SIG                                                                                  \
    "needle_n_per_wav: " ORVENNA_C128 ", z_grid: " ORVENNA_F64 ", requested: int, "                                 \
    "incoherent_flags: " ORVENNA_I32 " | None = None, "                                                            \
    "targets_r: " ORVENNA_F64 " | None = None, weights_r: " ORVENNA_F64 " | None = None, "                        \
    "targets_t: " ORVENNA_F64 " | None = None, weights_t: " ORVENNA_F64 " | None = None, "                        \
    "targets_a: " ORVENNA_F64 " | None = None, weights_a: " ORVENNA_F64 " | None = None, "                        \
    "targets_phi: " ORVENNA_F64 " | None = None, weights_phi: " ORVENNA_F64 " | None = None, "                    \
    "targets_tb: " ORVENNA_F64 " | None = None, weights_tb: " ORVENNA_F64 " | None = None, "                      \
    "targets_rb: " ORVENNA_F64 " | None = None, weights_rb: " ORVENNA_F64 " | None = None, "                      \
    "targets_ab: " ORVENNA_F64 " | None = None, weights_ab: " ORVENNA_F64 " | None = None, "                      \
    "grads_r: " ORVENNA_F64 " | None = None, grads_t: " ORVENNA_F64 " | None = None, "                            \
    "start_idx: int = 0, end_idx: int | None = None, channel: int = 0, calc_s: bool = True, calc_p: bool = True, " \
    "host_mask: " ORVENNA_BOOL " | None = None"

nb::dict needle_engine(nb::handle wavls, nb::handle sin_theta_arr, nb::handle n_layers, nb::handle n_stack_cache,
                       nb::handle thicknesses, nb::handle rough_types, nb::handle rough_vals,
                       ORVENNA_NEEDLE_COMMON_PARAMS) {
    const char* fn = msg::NEEDLE_ENGINE;
    auto wl = arg_array<double>(wavls, {fn, "wavls"}, 1, Contiguity::any);
    auto st = arg_array<double>(sin_theta_arr, {fn, "sin_theta_arr"}, 1, Contiguity::any);
    const std::int32_t nl = arg_i32(n_layers, {fn, "n_layers"});
    auto cache = arg_array<double>(n_stack_cache, {fn, "n_stack_cache"}, 1, Contiguity::any);
    auto th = arg_array<double>(thicknesses, {fn, "thicknesses"}, 1, Contiguity::any);
    auto rt = arg_array<std::int32_t>(rough_types, {fn, "rough_types"}, 1, Contiguity::any);
    auto rv = arg_array<double>(rough_vals, {fn, "rough_vals"}, 1, Contiguity::any);
    const nb::handle common[COMMON_COUNT] = ORVENNA_NEEDLE_COMMON_HANDLES;
    // Converted before the first copy below, so a wrong type in a shared argument is reported
    // ahead of a strided wavls.
    const Common c = convert_common(fn, common);

    const auto wl_c = owned_copy(wl, {fn, "wavls"}, COPYABLE);
    const auto st_c = owned_copy(st, {fn, "sin_theta_arr"}, COPYABLE);
    const auto cache_c = owned_copy(cache, {fn, "n_stack_cache"}, COPYABLE);
    const auto th_c = owned_copy(th, {fn, "thicknesses"}, COPYABLE);
    const auto rt_c = owned_copy(rt, {fn, "rough_types"}, COPYABLE);
    const auto rv_c = owned_copy(rv, {fn, "rough_vals"}, COPYABLE);
    const CommonCopies k = copy_common(fn, c);
    // Must come before the cast to std::size_t, which would turn -1 into the largest 64-bit count.
    // As it follows the copies, a strided array is reported before a negative count.
    if (nl < 0) raise_value(core::fmt::format(orvenna::smatrix::msg::NEGATIVE_LAYERS, nl));

    // The third member, which the method fills with the solver's cosines, stays empty because this
    // function takes only sines.
    ne::NeedleStack stack{wl_c, st_c, {}, static_cast<std::size_t>(nl), cache_c,
                          th_c, rt_c, rv_c, span_of(k.flags)};
    // The function has no gain_shift_phi argument, so the shift is fixed at zero, the same value
    // as the method's default.
    const ne::NeedleRequest request = request_of(c, k, 0.0);
    // Declared outside the block so that the result survives it. The lock is taken back when the
    // block ends, before unwrap can raise a Python exception and before to_dict creates objects.
    core::Result<ne::NeedleSolution> sol;
    {
        common::Unlocked release;
        sol = ne::needle_gradient(stack, request);
    }
    return to_dict(unwrap(std::move(sol)));
}

}  // namespace

void register_needle_engine(nb::module_& m) {
    def(m, msg::NEEDLE_ENGINE, &needle_engine, "wavls"_a.none(), "sin_theta_arr"_a.none(), "n_layers"_a.none(),
        "n_stack_cache"_a.none(), "thicknesses"_a.none(), "rough_types"_a.none(), "rough_vals"_a.none(),
        ORVENNA_NEEDLE_COMMON_ARGS,
        nb::sig("def needle_engine(wavls: " ORVENNA_F64 ", sin_theta_arr: " ORVENNA_F64 ", n_layers: int, "
                "n_stack_cache: " ORVENNA_F64 ", thicknesses: " ORVENNA_F64 ", rough_types: " ORVENNA_I32 ", "
                "rough_vals: " ORVENNA_F64 ", " ORVENNA_NEEDLE_COMMON_SIG ") -> " ORVENNA_NEEDLE_RESULT),
        doc::NEEDLE_ENGINE);
}

namespace {

nb::dict solver_needle_gradient(const PySolver& self, ORVENNA_NEEDLE_COMMON_PARAMS, nb::handle gain_shift_phi) {
    const char* fn = msg::NEEDLE_GRADIENT;
    const nb::handle common[COMMON_COUNT] = ORVENNA_NEEDLE_COMMON_HANDLES;
    const Common c = convert_common(fn, common);
    // Converted before copy_common, so a bad shift is reported ahead of a strided shared array,
    // although it is the last argument.
    const double shift = arg_f64(gain_shift_phi, {fn, "gain_shift_phi"});
    const CommonCopies k = copy_common(fn, c);

    const auto& s = self.core;
    const ne::NeedleRequest request = request_of(c, k, shift);
    core::Result<ne::NeedleSolution> sol;
    {
        common::Unlocked release;
        // The stack comes from the solver's stored arrays, which are only read, so it can be put
        // together without the interpreter lock. Flags passed to the call replace the solver's own
        // for this call alone; with None the solver's flags are used.
        const ne::NeedleStack stack{s.wavelengths(),      s.sin_theta(),     s.cos_theta(),     s.n_layers(),
                                    s.flat_cache(),       s.thicknesses(),   s.roughness_types(),
                                    s.roughness_values(), k.flags ? std::span<const std::int32_t>(*k.flags) : s.incoherent_flags()};
        sol = ne::needle_gradient(stack, request);
    }
    return to_dict(unwrap(std::move(sol)));
}

}  // namespace

void bind_solver_needle(SolverClass& cls) {
    // gain_shift_phi follows the 26 shared arguments, matching the parameter order of
    // solver_needle_gradient.
    cls.def("needle_gradient", &solver_needle_gradient, ORVENNA_NEEDLE_COMMON_ARGS, "gain_shift_phi"_a.none() = 0.0,
            nb::sig("def needle_gradient($self, " ORVENNA_NEEDLE_COMMON_SIG
                    ", gain_shift_phi: float = 0.0) -> " ORVENNA_NEEDLE_RESULT),
            doc::NEEDLE_GRADIENT);
}

}  // namespace orvenna::bindings::smatrix
