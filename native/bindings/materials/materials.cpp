// Dispersion-models submodule `_materials`: each function converts its
// arguments, copies the arrays into native storage, runs one core operation
// with the interpreter lock released and returns a new complex128 array.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "core/reclaim.hpp"
#include "bindings/common/common.hpp"
#include "bindings/materials/docs.hpp"
#include "bindings/materials/messages.hpp"
#include "bindings/registry.hpp"
#include "core/format.hpp"
#include "core/pool.hpp"
#include "materials/cauchy.hpp"
#include "materials/cody_lorentz.hpp"
#include "materials/drude.hpp"
#include "materials/ema.hpp"
#include "materials/forouhi_bloomer.hpp"
#include "materials/lorentz.hpp"
#include "materials/sellmeier.hpp"
#include "materials/table.hpp"
#include "materials/tauc_lorentz.hpp"
#include "materials/ubf.hpp"
#include "bindings/common/annotations.hpp"

// Annotations of the Python signatures (the stubs and the first docstring line
// show them), spliced into the signature literals.

namespace orvenna::bindings::materials {

using namespace nb::literals;
namespace mat = orvenna::materials;

namespace {

// ---- native copies of the array arguments ----

// A non-empty array is copied only when it is aligned and C- or
// Fortran-contiguous; any other array is the caller's mistake (TypeError).
constexpr LayoutRule COPYABLE{true, false, Refusal::type_message, msg::NOT_CONTIGUOUS,
                               msg::MISALIGNED};

Owned<double> owned1(const ArrayArg<double>& a) { return owned_copy(a, {}, COPYABLE); }
Owned<cplx> ownedc1(const ArrayArg<cplx>& a) { return owned_copy(a, {}, COPYABLE); }

// A row-major copy of a 2-D array, whatever its memory order.
struct Matrix {
    Owned<double> data;
    std::size_t rows = 0, cols = 0;
    mat::Table table() const { return mat::Table(data.data(), rows, cols); }
};

Matrix owned2(const ArrayArg<double>& a) { return {owned_copy(a, {}, COPYABLE), a.shape[0], a.shape[1]}; }

nb::object to_py(core::vec<cplx>&& v) { return to_numpy(std::move(v)); }

// ---- running the core call ----

// What a call cut by Ctrl-C leaves: the result it was filling and the copies
// of its arrays, on a long grid hundreds of MB, whose pages take a tenth of a
// second to give back: freed on the reclaim thread, not while the
// KeyboardInterrupt unwinds.
template <class... Copies>
struct CutCall {
    core::vec<cplx> result;
    std::tuple<Copies...> copies;
};

core::vec<cplx> made(std::optional<core::vec<cplx>>& out) { return out ? std::move(*out) : core::vec<cplx>(); }
core::vec<cplx> made(std::optional<core::Result<core::vec<cplx>>>& out) {
    return out && *out ? std::move(**out) : core::vec<cplx>();
}

// run(), a core call on the copies `copies`, without the lock through
// `release(body)`. A call cut short leaves what it had made and the copies to
// be freed after the answer.
template <class Release, class Run, class... Copies>
auto released_call_through(Release&& release, Run&& run, Copies&... copies) {
    std::optional<decltype(run())> out;
    try {
        release([&] { out.emplace(run()); });
    } catch (...) {
        core::reclaim(CutCall<Copies...>{made(out), {std::move(copies)...}});
        throw;
    }
    return std::move(*out);
}

// The same answering Ctrl-C when `watched` (a call whose work makes it long),
// unpolled otherwise.
template <class Run, class... Copies>
auto released_call(bool watched, Run&& run, Copies&... copies) {
    return released_call_through([&](auto&& body) { released_watched_if(watched, body); }, run, copies...);
}

// The same for a call whose copies were made under its own watch.
template <class Run, class... Copies>
auto released_call(SignalWatch& watch, Run&& run, Copies&... copies) {
    return released_call_through([&](auto&& body) { released_answering_signals(watch, body); }, run, copies...);
}

// The copies of a call's complex arrays and the call on them. A long call
// (`watched`) answers Ctrl-C from before its copies are made: on millions of
// points of a rule of a few products they are a quarter to a third of the
// call. A SIGINT that comes while they are made runs its handlers there: one
// that raises (KeyboardInterrupt) ends the call, and the copies made so far
// are freed after the answer, as a cut call's are; after one that does not,
// which may have written into the arrays, they are copied again whole,
// without looking (a SIGINT that comes meanwhile is answered once the call
// runs), so that the copies hold the arrays as they stood at one moment.
template <class Run>
nb::object on_copies(bool watched, const ArrayArg<cplx>& a, const ArrayArg<cplx>& b, Run&& run) {
    if (!watched) {
        auto ca = ownedc1(a);
        auto cb = ownedc1(b);
        return to_py(released_call(false, [&] { return run(ca, cb); }, ca, cb));
    }
    SignalWatch watch;
    Owned<cplx> ca, cb;
    try {
        if (!owned_copy_until_sigint(ca, a, {}, COPYABLE) || !owned_copy_until_sigint(cb, b, {}, COPYABLE)) {
            if (signal_raised()) throw nb::python_error();
            ca = ownedc1(a);
            cb = ownedc1(b);
        }
    } catch (...) {
        core::reclaim(CutCall<Owned<cplx>, Owned<cplx>>{{}, {std::move(ca), std::move(cb)}});
        throw;
    }
    return to_py(released_call(watch, [&] { return run(ca, cb); }, ca, cb));
}

// ---- argument conversion ----

// Converters bound to one function's name, so a TypeError names the function
// and the argument. Contiguity is tested later, when the arrays are copied.
struct Args {
    const char* fn;
    ArrayArg<double> real_1d(nb::handle h, const char* name) const {
        return arg_array<double>(h, {fn, name}, 1, Contiguity::any);
    }
    ArrayArg<double> real_2d(nb::handle h, const char* name) const {
        return arg_array<double>(h, {fn, name}, 2, Contiguity::any);
    }
    ArrayArg<cplx> complex_1d(nb::handle h, const char* name) const {
        return arg_array<cplx>(h, {fn, name}, 1, Contiguity::any);
    }
    double real(nb::handle h, const char* name) const { return arg_f64(h, {fn, name}); }
};

// ---- the model functions ----

nb::object cauchy_nk(nb::handle wavelength_nm, nb::handle a, nb::handle b, nb::handle c) {
    const Args A{"cauchy_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double va = A.real(a, "a"), vb = A.real(b, "b"), vc = A.real(c, "c");
    auto w = owned1(wl);
    return to_py(released_call(mat::work_runs_long(mat::cauchy::CAUCHY_COST, w.size()),
                               [&] { return mat::cauchy::cauchy_nk(w, va, vb, vc); }, w));
}

nb::object cauchy_urbach_nk(nb::handle wavelength_nm, nb::handle a, nb::handle b, nb::handle c, nb::handle alpha0,
                            nb::handle eu, nb::handle lambda_g) {
    const Args A{"cauchy_urbach_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double va = A.real(a, "a"), vb = A.real(b, "b"), vc = A.real(c, "c"), va0 = A.real(alpha0, "alpha0"),
                 veu = A.real(eu, "eu"), vlg = A.real(lambda_g, "lambda_g");
    auto w = owned1(wl);
    return to_py(released_call(mat::work_runs_long(mat::cauchy::CAUCHY_URBACH_COST, w.size()),
                               [&] { return mat::cauchy::cauchy_urbach_nk(w, va, vb, vc, va0, veu, vlg); }, w));
}

struct SellmeierCoefficients {
    double b1, c1, b2, c2, b3, c3;
};

SellmeierCoefficients sellmeier_args(const Args& A, nb::handle b1, nb::handle c1, nb::handle b2, nb::handle c2,
                                     nb::handle b3, nb::handle c3) {
    SellmeierCoefficients s{};
    s.b1 = A.real(b1, "b1");
    s.c1 = A.real(c1, "c1");
    s.b2 = A.real(b2, "b2");
    s.c2 = A.real(c2, "c2");
    s.b3 = A.real(b3, "b3");
    s.c3 = A.real(c3, "c3");
    return s;
}

nb::object sellmeier_nk(nb::handle wavelength_nm, nb::handle b1, nb::handle c1, nb::handle b2, nb::handle c2,
                        nb::handle b3, nb::handle c3) {
    const Args A{"sellmeier_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const auto s = sellmeier_args(A, b1, c1, b2, c2, b3, c3);
    auto w = owned1(wl);
    return to_py(unwrap(released_call(
        mat::work_runs_long(mat::sellmeier::SELLMEIER_COST, w.size()),
        [&] { return mat::sellmeier::sellmeier_nk_checked(w, s.b1, s.c1, s.b2, s.c2, s.b3, s.c3); }, w)));
}

nb::object sellmeier_urbach_nk(nb::handle wavelength_nm, nb::handle b1, nb::handle c1, nb::handle b2, nb::handle c2,
                               nb::handle b3, nb::handle c3, nb::handle alpha0, nb::handle eu, nb::handle lambda_g) {
    const Args A{"sellmeier_urbach_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const auto s = sellmeier_args(A, b1, c1, b2, c2, b3, c3);
    const double va0 = A.real(alpha0, "alpha0"), veu = A.real(eu, "eu"), vlg = A.real(lambda_g, "lambda_g");
    auto w = owned1(wl);
    return to_py(unwrap(released_call(
        mat::work_runs_long(mat::sellmeier::SELLMEIER_URBACH_COST, w.size()),
        [&] { return mat::sellmeier::sellmeier_urbach_nk_checked(w, s.b1, s.c1, s.b2, s.c2, s.b3, s.c3, va0, veu, vlg); },
        w)));
}

// A model of (wavelength_nm, osc, eps_inf) alone, `model(wavelengths,
// oscillator table, eps_inf)` computed without the lock; the core's result
// is returned as it is. A Kramers-Kronig model (`Transform`) answers Ctrl-C
// while it runs, any other when its rows and wavelengths make it long.
template <bool Transform = false, class Model>
auto oscillator_model(const char* fn, nb::handle wavelength_nm, nb::handle osc, nb::handle eps_inf, Model model) {
    const Args A{fn};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    auto os = A.real_2d(osc, "osc");
    const double ei = A.real(eps_inf, "eps_inf");
    auto w = owned1(wl);
    auto o = owned2(os);
    return released_call(Transform || mat::rows_run_long(o.rows, w.size()), [&] { return model(w, o.table(), ei); },
                         w, o);
}

nb::object lorentz_nk(nb::handle wavelength_nm, nb::handle osc, nb::handle eps_inf) {
    return to_py(oscillator_model("lorentz_nk", wavelength_nm, osc, eps_inf, [](const auto& w, mat::Table t, double ei) {
        return mat::lorentz::lorentz_nk(w, t, ei);
    }));
}

nb::object drude_nk(nb::handle wavelength_nm, nb::handle omega_p, nb::handle gamma, nb::handle eps_inf) {
    const Args A{"drude_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double wp = A.real(omega_p, "omega_p"), g = A.real(gamma, "gamma"), ei = A.real(eps_inf, "eps_inf");
    auto w = owned1(wl);
    return to_py(released_call(mat::work_runs_long(mat::drude::DRUDE_COST, w.size()),
                               [&] { return mat::drude::drude_nk(w, wp, g, ei); }, w));
}

nb::object drude_lorentz_nk(nb::handle wavelength_nm, nb::handle omega_p, nb::handle gamma_d, nb::handle eps_inf,
                            nb::handle osc) {
    const Args A{"drude_lorentz_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double wp = A.real(omega_p, "omega_p"), g = A.real(gamma_d, "gamma_d"), ei = A.real(eps_inf, "eps_inf");
    auto os = A.real_2d(osc, "osc");
    auto w = owned1(wl);
    auto o = owned2(os);
    return to_py(released_call(mat::rows_run_long(o.rows, w.size()),
                               [&] { return mat::drude::drude_lorentz_nk(w, wp, g, ei, o.table()); }, w, o));
}

nb::object cody_lorentz_nk(nb::handle wavelength_nm, nb::handle eg, nb::handle et, nb::handle eu, nb::handle osc,
                           nb::handle eps_inf) {
    const Args A{"cody_lorentz_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double veg = A.real(eg, "eg"), vet = A.real(et, "et"), veu = A.real(eu, "eu");
    auto os = A.real_2d(osc, "osc");
    const double ei = A.real(eps_inf, "eps_inf");
    auto w = owned1(wl);
    auto o = owned2(os);
    return to_py(unwrap(released_call(
        true, [&] { return mat::cody_lorentz::cody_lorentz_nk(w, veg, vet, veu, o.table(), ei); }, w, o)));
}

nb::object fb_interband_nk(nb::handle wavelength_nm, nb::handle n_inf, nb::handle ib) {
    const Args A{"fb_interband_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double ni = A.real(n_inf, "n_inf");
    auto tb = A.real_2d(ib, "ib");
    auto w = owned1(wl);
    auto t = owned2(tb);
    return to_py(released_call(mat::rows_run_long(t.rows, w.size()),
                               [&] { return mat::forouhi_bloomer::fb_interband_nk(w, ni, t.table()); }, w, t));
}

nb::object fb_metal_nk(nb::handle wavelength_nm, nb::handle n_inf, nb::handle fe, nb::handle ib) {
    const Args A{"fb_metal_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double ni = A.real(n_inf, "n_inf");
    auto fa = A.real_1d(fe, "fe");
    auto tb = A.real_2d(ib, "ib");
    auto w = owned1(wl);
    auto f = owned1(fa);
    auto t = owned2(tb);
    return to_py(released_call(mat::rows_run_long(t.rows, w.size()),
                               [&] { return mat::forouhi_bloomer::fb_metal_nk(w, ni, f, t.table()); }, w, f, t));
}

// ---- the mixing rules ----

constexpr auto no_params = [](const Args&) { return 0; };
// A closed-form rule whose points cost `cost` each (materials/common.hpp).
constexpr auto costing(std::size_t cost) {
    return [cost](std::size_t n_i, std::size_t n_h, double, const auto&) {
        return mat::ema::closed_form_runs_long(cost, n_i, n_h);
    };
}

// Converts (n_i, n_h, f), then the rule's own parameters through `params(A)`,
// copies the arrays and runs `rule(n_i, n_h, f, params)` unlocked; a call
// whose work on these points can last (`runs_long(n_i.size(), n_h.size(), f,
// params)`) answers Ctrl-C while it runs.
template <class Params, class Rule, class RunsLong>
nb::object mix(const char* fn, nb::handle n_i, nb::handle n_h, nb::handle f, Params&& params, Rule&& rule,
               const RunsLong& runs_long) {
    const Args A{fn};
    auto ai = A.complex_1d(n_i, "n_i");
    auto ah = A.complex_1d(n_h, "n_h");
    const double vf = A.real(f, "f");
    const auto p = params(A);
    // The sizes of C-contiguous arrays; any other is refused as it is copied.
    return on_copies(runs_long(ai.size(), ah.size(), vf, p), ai, ah, [&](const auto& ci, const auto& ch) {
        return rule(mat::View<cplx>(ci), mat::View<cplx>(ch), vf, p);
    });
}

nb::object ema_lichtenecker(nb::handle n_i, nb::handle n_h, nb::handle f) {
    return mix(
        "ema_lichtenecker", n_i, n_h, f, no_params,
        [](auto i, auto h, double vf, int) { return mat::ema::lichtenecker(i, h, vf); },
        costing(mat::ema::LICHTENECKER_COST));
}

nb::object ema_looyenga(nb::handle n_i, nb::handle n_h, nb::handle f) {
    return mix(
        "ema_looyenga", n_i, n_h, f, no_params,
        [](auto i, auto h, double vf, int) { return mat::ema::looyenga(i, h, vf); }, costing(mat::ema::LOOYENGA_COST));
}

nb::object ema_maxwell_garnett(nb::handle n_i, nb::handle n_h, nb::handle f) {
    return mix(
        "ema_maxwell_garnett", n_i, n_h, f, no_params,
        [](auto i, auto h, double vf, int) { return mat::ema::maxwell_garnett(i, h, vf); },
        costing(mat::ema::MAXWELL_GARNETT_COST));
}

nb::object ema_bruggeman(nb::handle n_i, nb::handle n_h, nb::handle f, nb::handle max_iter, nb::handle tol) {
    return mix(
        "ema_bruggeman", n_i, n_h, f,
        [&](const Args& A) {
            const std::uint64_t n = arg_u64(max_iter, {A.fn, "max_iter"});
            const double t = A.real(tol, "tol");
            // The Newton loop stops on a step below tol * tol: a negative tol
            // would stop on |tol| and a NaN one never.
            if (!(t >= 0.0)) raise_value(core::fmt::format(msg::BRUGGEMAN_TOL, t));
            return std::pair(n, t);
        },
        [](auto i, auto h, double vf, auto p) { return mat::ema::bruggeman(i, h, vf, p.first, p.second); },
        [](std::size_t ni, std::size_t nh, double vf, auto p) {
            return mat::ema::bruggeman_runs_long(ni, nh, vf, p.first);
        });
}

nb::object ema_mori_tanaka(nb::handle n_i, nb::handle n_h, nb::handle f, nb::handle l) {
    return mix(
        "ema_mori_tanaka", n_i, n_h, f, [&](const Args& A) { return A.real(l, "l"); },
        [](auto i, auto h, double vf, double vl) { return mat::ema::mori_tanaka(i, h, vf, vl); },
        costing(mat::ema::MORI_TANAKA_COST));
}

nb::object ema_power_law(nb::handle n_i, nb::handle n_h, nb::handle f, nb::handle alpha) {
    return mix(
        "ema_power_law", n_i, n_h, f, [&](const Args& A) { return A.real(alpha, "alpha"); },
        [](auto i, auto h, double vf, double va) { return mat::ema::general_power_law(i, h, vf, va); },
        [](std::size_t ni, std::size_t nh, double, double va) {
            return mat::ema::closed_form_runs_long(mat::ema::power_law_cost(va), ni, nh);
        });
}

nb::object ema_roughness(nb::handle n_bottom, nb::handle n_top) {
    const Args A{"ema_roughness"};
    auto ab = A.complex_1d(n_bottom, "n_bottom");
    auto at = A.complex_1d(n_top, "n_top");
    return on_copies(mat::ema::closed_form_runs_long(mat::ema::LOOYENGA_COST, ab.size(), at.size()), ab, at,
                     [](const auto& cb, const auto& ct) { return mat::ema::looyenga(cb, ct, 0.5); });
}

nb::object eps_to_nk(nb::handle eps) {
    auto ae = Args{"eps_to_nk"}.complex_1d(eps, "eps");
    auto ce = ownedc1(ae);
    return to_py(released_call(mat::work_runs_long(mat::ema::EPS_TO_NK_COST, ce.size()),
                               [&] { return mat::ema::eps_to_nk(ce); }, ce));
}

// ---- the remaining models ----

nb::object ubf_nk(nb::handle wavelength_nm, nb::handle osc, nb::handle eps_inf) {
    return to_py(unwrap(oscillator_model<true>("ubf_nk", wavelength_nm, osc, eps_inf, [](const auto& w, mat::Table t, double ei) {
        return mat::ubf::ubf_nk(w, t, ei);
    })));
}

nb::object tauc_lorentz_nk(nb::handle wavelength_nm, nb::handle eg, nb::handle osc, nb::handle eps_inf) {
    const Args A{"tauc_lorentz_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double veg = A.real(eg, "eg");
    auto os = A.real_2d(osc, "osc");
    const double ei = A.real(eps_inf, "eps_inf");
    auto w = owned1(wl);
    auto o = owned2(os);
    return to_py(unwrap(
        released_call(true, [&] { return mat::tauc_lorentz::tauc_lorentz_nk(w, veg, o.table(), ei); }, w, o)));
}

nb::object konstant_nk(nb::handle wavelength_nm, nb::handle n, nb::handle k) {
    const Args A{"konstant_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double vn = A.real(n, "n"), vk = A.real(k, "k");
    auto w = owned1(wl);
    return to_py(released_call(mat::work_runs_long(mat::table::KONSTANT_COST, w.size()),
                               [&] { return mat::table::konstant_nk(w, vn, vk); }, w));
}

nb::object table_nk(nb::handle wavelength_nm, nb::handle grid_wl, nb::handle n_vals, nb::handle k_vals,
                    nb::handle n_factor, nb::handle k_factor) {
    const Args A{"table_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    auto gw = A.real_1d(grid_wl, "grid_wl");
    auto nv = A.real_1d(n_vals, "n_vals");
    auto kv = arg_optional_array<double>(k_vals, {A.fn, "k_vals"}, 1, Contiguity::any);
    const double nf = A.real(n_factor, "n_factor"), kf = A.real(k_factor, "k_factor");
    auto w = owned1(wl);
    auto g = owned1(gw);
    auto n = owned1(nv);
    std::optional<Owned<double>> k;
    if (kv) k = owned1(*kv);
    return to_py(unwrap(released_call(
        mat::table::table_runs_long(w.size(), g.size(), k.has_value()),
        [&] {
            std::optional<mat::View<double>> kview;
            if (k) kview = mat::View<double>(*k);
            return mat::table::table_nk(w, g, n, kview, nf, kf);
        },
        w, g, n, k)));
}

}  // namespace

void register_materials(nb::module_& m) {
    // Every argument reaches its converter, None included, so a TypeError
    // names the argument.
    def(m, "cauchy_nk", &cauchy_nk, "wavelength_nm"_a.none(), "a"_a.none(), "b"_a.none(), "c"_a.none(),
        nb::sig("def cauchy_nk(wavelength_nm: " ORVENNA_F64 ", a: float, b: float, c: float) -> " ORVENNA_C128),
        doc::model_doc(doc::CAUCHY_NK).c_str());
    def(m, "cauchy_urbach_nk", &cauchy_urbach_nk, "wavelength_nm"_a.none(), "a"_a.none(), "b"_a.none(),
        "c"_a.none(), "alpha0"_a.none(), "eu"_a.none(), "lambda_g"_a.none(),
        nb::sig("def cauchy_urbach_nk(wavelength_nm: " ORVENNA_F64 ", a: float, b: float, c: float, alpha0: float, "
                "eu: float, lambda_g: float) -> " ORVENNA_C128),
        doc::model_doc(doc::CAUCHY_URBACH_NK).c_str());
    def(m, "sellmeier_nk", &sellmeier_nk, "wavelength_nm"_a.none(), "b1"_a.none(), "c1"_a.none(), "b2"_a.none(),
        "c2"_a.none(), "b3"_a.none(), "c3"_a.none(),
        nb::sig("def sellmeier_nk(wavelength_nm: " ORVENNA_F64 ", b1: float, c1: float, b2: float, c2: float, b3: float, "
                "c3: float) -> " ORVENNA_C128),
        doc::model_doc(doc::SELLMEIER_NK).c_str());
    def(m, "sellmeier_urbach_nk", &sellmeier_urbach_nk, "wavelength_nm"_a.none(), "b1"_a.none(), "c1"_a.none(),
        "b2"_a.none(), "c2"_a.none(), "b3"_a.none(), "c3"_a.none(), "alpha0"_a.none(), "eu"_a.none(),
        "lambda_g"_a.none(),
        nb::sig("def sellmeier_urbach_nk(wavelength_nm: " ORVENNA_F64 ", b1: float, c1: float, b2: float, c2: float, "
                "b3: float, c3: float, alpha0: float, eu: float, lambda_g: float) -> " ORVENNA_C128),
        doc::model_doc(doc::SELLMEIER_URBACH_NK).c_str());
    def(m, "lorentz_nk", &lorentz_nk, "wavelength_nm"_a.none(), "osc"_a.none(), "eps_inf"_a.none(),
        nb::sig("def lorentz_nk(wavelength_nm: " ORVENNA_F64 ", osc: " ORVENNA_F64 ", eps_inf: float) -> " ORVENNA_C128),
        doc::model_doc(doc::LORENTZ_NK).c_str());
    def(m, "drude_nk", &drude_nk, "wavelength_nm"_a.none(), "omega_p"_a.none(), "gamma"_a.none(),
        "eps_inf"_a.none(),
        nb::sig("def drude_nk(wavelength_nm: " ORVENNA_F64 ", omega_p: float, gamma: float, eps_inf: float) -> " ORVENNA_C128),
        doc::model_doc(doc::DRUDE_NK).c_str());
    def(m, "drude_lorentz_nk", &drude_lorentz_nk, "wavelength_nm"_a.none(), "omega_p"_a.none(), "gamma_d"_a.none(),
        "eps_inf"_a.none(), "osc"_a.none(),
        nb::sig("def drude_lorentz_nk(wavelength_nm: " ORVENNA_F64 ", omega_p: float, gamma_d: float, eps_inf: float, "
                "osc: " ORVENNA_F64 ") -> " ORVENNA_C128),
        doc::model_doc(doc::DRUDE_LORENTZ_NK).c_str());
    def(m, "cody_lorentz_nk", &cody_lorentz_nk, "wavelength_nm"_a.none(), "eg"_a.none(), "et"_a.none(),
        "eu"_a.none(), "osc"_a.none(), "eps_inf"_a.none(),
        nb::sig("def cody_lorentz_nk(wavelength_nm: " ORVENNA_F64 ", eg: float, et: float, eu: float, osc: " ORVENNA_F64 ", "
                "eps_inf: float) -> " ORVENNA_C128),
        doc::model_doc(doc::CODY_LORENTZ_NK).c_str());
    def(m, "fb_interband_nk", &fb_interband_nk, "wavelength_nm"_a.none(), "n_inf"_a.none(), "ib"_a.none(),
        nb::sig("def fb_interband_nk(wavelength_nm: " ORVENNA_F64 ", n_inf: float, ib: " ORVENNA_F64 ") -> " ORVENNA_C128),
        doc::model_doc(doc::FB_INTERBAND_NK).c_str());
    def(m, "fb_metal_nk", &fb_metal_nk, "wavelength_nm"_a.none(), "n_inf"_a.none(), "fe"_a.none(), "ib"_a.none(),
        nb::sig("def fb_metal_nk(wavelength_nm: " ORVENNA_F64 ", n_inf: float, fe: " ORVENNA_F64 ", ib: " ORVENNA_F64 ") -> " ORVENNA_C128),
        doc::model_doc(doc::FB_METAL_NK).c_str());
    def(m, "ema_lichtenecker", &ema_lichtenecker, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(),
        nb::sig("def ema_lichtenecker(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float) -> " ORVENNA_C128),
        doc::mix_doc(doc::EMA_LICHTENECKER).c_str());
    def(m, "ema_looyenga", &ema_looyenga, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(),
        nb::sig("def ema_looyenga(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float) -> " ORVENNA_C128),
        doc::mix_doc(doc::EMA_LOOYENGA).c_str());
    def(m, "ema_maxwell_garnett", &ema_maxwell_garnett, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(),
        nb::sig("def ema_maxwell_garnett(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float) -> " ORVENNA_C128),
        doc::mix_doc(doc::EMA_MAXWELL_GARNETT).c_str());
    def(m, "ema_bruggeman", &ema_bruggeman, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(), "max_iter"_a.none() = 100,
        "tol"_a.none() = 1e-9,
        nb::sig("def ema_bruggeman(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float, max_iter: int = 100, "
                "tol: float = 1e-9) -> " ORVENNA_C128),
        doc::mix_doc(doc::EMA_BRUGGEMAN).c_str());
    def(m, "ema_mori_tanaka", &ema_mori_tanaka, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(),
        "l"_a.none() = 0.3333333333333333,
        nb::sig("def ema_mori_tanaka(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float, "
                "l: float = 0.3333333333333333) -> " ORVENNA_C128),
        doc::mix_doc(doc::EMA_MORI_TANAKA).c_str());
    def(m, "ema_power_law", &ema_power_law, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(), "alpha"_a.none() = 0.5,
        nb::sig("def ema_power_law(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float, alpha: float = 0.5) -> " ORVENNA_C128),
        doc::mix_doc(doc::EMA_POWER_LAW).c_str());
    def(m, "ema_roughness", &ema_roughness, "n_bottom"_a.none(), "n_top"_a.none(),
        nb::sig("def ema_roughness(n_bottom: " ORVENNA_C128 ", n_top: " ORVENNA_C128 ") -> " ORVENNA_C128),
        doc::EMA_ROUGHNESS);
    def(m, "eps_to_nk", &eps_to_nk, "eps"_a.none(), nb::sig("def eps_to_nk(eps: " ORVENNA_C128 ") -> " ORVENNA_C128),
        doc::EPS_TO_NK);
    def(m, "ubf_nk", &ubf_nk, "wavelength_nm"_a.none(), "osc"_a.none(), "eps_inf"_a.none(),
        nb::sig("def ubf_nk(wavelength_nm: " ORVENNA_F64 ", osc: " ORVENNA_F64 ", eps_inf: float) -> " ORVENNA_C128),
        doc::model_doc(doc::UBF_NK).c_str());
    def(m, "tauc_lorentz_nk", &tauc_lorentz_nk, "wavelength_nm"_a.none(), "eg"_a.none(), "osc"_a.none(),
        "eps_inf"_a.none(),
        nb::sig("def tauc_lorentz_nk(wavelength_nm: " ORVENNA_F64 ", eg: float, osc: " ORVENNA_F64 ", eps_inf: float) -> "
                ORVENNA_C128),
        doc::model_doc(doc::TAUC_LORENTZ_NK).c_str());
    def(m, "konstant_nk", &konstant_nk, "wavelength_nm"_a.none(), "n"_a.none(), "k"_a.none(),
        nb::sig("def konstant_nk(wavelength_nm: " ORVENNA_F64 ", n: float, k: float) -> " ORVENNA_C128),
        doc::model_doc(doc::KONSTANT_NK).c_str());
    def(m, "table_nk", &table_nk, "wavelength_nm"_a.none(), "grid_wl"_a.none(), "n_vals"_a.none(),
        "k_vals"_a = nb::none(), "n_factor"_a.none() = 1.0, "k_factor"_a.none() = 1.0,
        nb::sig("def table_nk(wavelength_nm: " ORVENNA_F64 ", grid_wl: " ORVENNA_F64 ", n_vals: " ORVENNA_F64 ", k_vals: " ORVENNA_F64
                " | None = None, n_factor: float = 1.0, k_factor: float = 1.0) -> " ORVENNA_C128),
        doc::model_doc(doc::TABLE_NK).c_str());
}

}  // namespace orvenna::bindings::materials

