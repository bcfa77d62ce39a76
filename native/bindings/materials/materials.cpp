// Dispersion-models submodule `_materials`: each function converts its
// arguments, copies the arrays into native storage, runs one core operation
// with the interpreter lock released and returns a new complex128 array.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bindings/common/common.hpp"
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
    return to_py(released([&] { return mat::cauchy::cauchy_nk(w, va, vb, vc); }));
}

nb::object cauchy_urbach_nk(nb::handle wavelength_nm, nb::handle a, nb::handle b, nb::handle c, nb::handle alpha0,
                            nb::handle eu, nb::handle lambda_g) {
    const Args A{"cauchy_urbach_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double va = A.real(a, "a"), vb = A.real(b, "b"), vc = A.real(c, "c"), va0 = A.real(alpha0, "alpha0"),
                 veu = A.real(eu, "eu"), vlg = A.real(lambda_g, "lambda_g");
    auto w = owned1(wl);
    return to_py(released([&] { return mat::cauchy::cauchy_urbach_nk(w, va, vb, vc, va0, veu, vlg); }));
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
    return to_py(unwrap(released(
        [&] { return mat::sellmeier::sellmeier_nk_checked(w, s.b1, s.c1, s.b2, s.c2, s.b3, s.c3); })));
}

nb::object sellmeier_urbach_nk(nb::handle wavelength_nm, nb::handle b1, nb::handle c1, nb::handle b2, nb::handle c2,
                               nb::handle b3, nb::handle c3, nb::handle alpha0, nb::handle eu, nb::handle lambda_g) {
    const Args A{"sellmeier_urbach_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const auto s = sellmeier_args(A, b1, c1, b2, c2, b3, c3);
    const double va0 = A.real(alpha0, "alpha0"), veu = A.real(eu, "eu"), vlg = A.real(lambda_g, "lambda_g");
    auto w = owned1(wl);
    return to_py(unwrap(released([&] {
        return mat::sellmeier::sellmeier_urbach_nk_checked(w, s.b1, s.c1, s.b2, s.c2, s.b3, s.c3, va0, veu, vlg);
    })));
}

// A model of (wavelength_nm, osc, eps_inf) alone, `model(wavelengths,
// oscillator table, eps_inf)` computed without the lock; the core's result
// is returned as it is.
template <class Model>
auto oscillator_model(const char* fn, nb::handle wavelength_nm, nb::handle osc, nb::handle eps_inf, Model model) {
    const Args A{fn};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    auto os = A.real_2d(osc, "osc");
    const double ei = A.real(eps_inf, "eps_inf");
    auto w = owned1(wl);
    auto o = owned2(os);
    return released([&] { return model(w, o.table(), ei); });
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
    return to_py(released([&] { return mat::drude::drude_nk(w, wp, g, ei); }));
}

nb::object drude_lorentz_nk(nb::handle wavelength_nm, nb::handle omega_p, nb::handle gamma_d, nb::handle eps_inf,
                            nb::handle osc) {
    const Args A{"drude_lorentz_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double wp = A.real(omega_p, "omega_p"), g = A.real(gamma_d, "gamma_d"), ei = A.real(eps_inf, "eps_inf");
    auto os = A.real_2d(osc, "osc");
    auto w = owned1(wl);
    auto o = owned2(os);
    return to_py(released([&] { return mat::drude::drude_lorentz_nk(w, wp, g, ei, o.table()); }));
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
    return to_py(unwrap(released([&] { return mat::cody_lorentz::cody_lorentz_nk(w, veg, vet, veu, o.table(), ei); })));
}

nb::object fb_interband_nk(nb::handle wavelength_nm, nb::handle n_inf, nb::handle ib) {
    const Args A{"fb_interband_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double ni = A.real(n_inf, "n_inf");
    auto tb = A.real_2d(ib, "ib");
    auto w = owned1(wl);
    auto t = owned2(tb);
    return to_py(released([&] { return mat::forouhi_bloomer::fb_interband_nk(w, ni, t.table()); }));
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
    return to_py(released([&] { return mat::forouhi_bloomer::fb_metal_nk(w, ni, f, t.table()); }));
}

// ---- the mixing rules ----

// Converts (n_i, n_h, f), then the rule's own parameters through `params(A)`,
// copies the arrays and runs `rule(n_i, n_h, f, params)` unlocked; an
// iterative rule (`Iterative`) answers Ctrl-C while it runs.
template <bool Iterative = false, class Params, class Rule>
nb::object mix(const char* fn, nb::handle n_i, nb::handle n_h, nb::handle f, Params&& params, Rule&& rule) {
    const Args A{fn};
    auto ai = A.complex_1d(n_i, "n_i");
    auto ah = A.complex_1d(n_h, "n_h");
    const double vf = A.real(f, "f");
    const auto p = params(A);
    auto ci = ownedc1(ai);
    auto ch = ownedc1(ah);
    auto run = [&] { return rule(mat::View<cplx>(ci), mat::View<cplx>(ch), vf, p); };
    if constexpr (Iterative)
        return to_py(released_answering_signals(run));
    else
        return to_py(released(run));
}

constexpr auto no_params = [](const Args&) { return 0; };

nb::object ema_lichtenecker(nb::handle n_i, nb::handle n_h, nb::handle f) {
    return mix("ema_lichtenecker", n_i, n_h, f, no_params,
               [](auto i, auto h, double vf, int) { return mat::ema::lichtenecker(i, h, vf); });
}

nb::object ema_looyenga(nb::handle n_i, nb::handle n_h, nb::handle f) {
    return mix("ema_looyenga", n_i, n_h, f, no_params,
               [](auto i, auto h, double vf, int) { return mat::ema::looyenga(i, h, vf); });
}

nb::object ema_maxwell_garnett(nb::handle n_i, nb::handle n_h, nb::handle f) {
    return mix("ema_maxwell_garnett", n_i, n_h, f, no_params,
               [](auto i, auto h, double vf, int) { return mat::ema::maxwell_garnett(i, h, vf); });
}

nb::object ema_bruggeman(nb::handle n_i, nb::handle n_h, nb::handle f, nb::handle max_iter, nb::handle tol) {
    return mix<true>(
        "ema_bruggeman", n_i, n_h, f,
        [&](const Args& A) { return std::pair(arg_u64(max_iter, {A.fn, "max_iter"}), A.real(tol, "tol")); },
        [](auto i, auto h, double vf, auto p) { return mat::ema::bruggeman(i, h, vf, p.first, p.second); });
}

nb::object ema_mori_tanaka(nb::handle n_i, nb::handle n_h, nb::handle f, nb::handle l) {
    return mix(
        "ema_mori_tanaka", n_i, n_h, f, [&](const Args& A) { return A.real(l, "l"); },
        [](auto i, auto h, double vf, double vl) { return mat::ema::mori_tanaka(i, h, vf, vl); });
}

nb::object ema_power_law(nb::handle n_i, nb::handle n_h, nb::handle f, nb::handle alpha) {
    return mix(
        "ema_power_law", n_i, n_h, f, [&](const Args& A) { return A.real(alpha, "alpha"); },
        [](auto i, auto h, double vf, double va) { return mat::ema::general_power_law(i, h, vf, va); });
}

nb::object ema_roughness(nb::handle n_bottom, nb::handle n_top) {
    const Args A{"ema_roughness"};
    auto ab = A.complex_1d(n_bottom, "n_bottom");
    auto at = A.complex_1d(n_top, "n_top");
    auto cb = ownedc1(ab);
    auto ct = ownedc1(at);
    return to_py(released([&] { return mat::ema::looyenga(cb, ct, 0.5); }));
}

nb::object eps_to_nk(nb::handle eps) {
    auto ae = Args{"eps_to_nk"}.complex_1d(eps, "eps");
    auto ce = ownedc1(ae);
    return to_py(released([&] { return mat::ema::eps_to_nk(ce); }));
}

// ---- the remaining models ----

nb::object ubf_nk(nb::handle wavelength_nm, nb::handle osc, nb::handle eps_inf) {
    return to_py(unwrap(oscillator_model("ubf_nk", wavelength_nm, osc, eps_inf, [](const auto& w, mat::Table t, double ei) {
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
    return to_py(unwrap(released([&] { return mat::tauc_lorentz::tauc_lorentz_nk(w, veg, o.table(), ei); })));
}

nb::object konstant_nk(nb::handle wavelength_nm, nb::handle n, nb::handle k) {
    const Args A{"konstant_nk"};
    auto wl = A.real_1d(wavelength_nm, "wavelength_nm");
    const double vn = A.real(n, "n"), vk = A.real(k, "k");
    auto w = owned1(wl);
    return to_py(released([&] { return mat::table::konstant_nk(w, vn, vk); }));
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
    return to_py(unwrap(released([&] {
        std::optional<mat::View<double>> kview;
        if (k) kview = mat::View<double>(*k);
        return mat::table::table_nk(w, g, n, kview, nf, kf);
    })));
}

// ---- docstrings ----

constexpr const char* CONVERSION_ERRORS =
    "TypeError\n"
    "    An array that is not a NumPy array of the stated dtype and number of dimensions (a list is\n"
    "    not converted), a number that float() does not accept, or a non-empty array that is not\n"
    "    contiguous (C or Fortran order) or not aligned (\"array must be contiguous\").\n";

// The sections below end their lines with newlines; a docstring does not.
std::string without_final_newline(std::string doc) {
    while (!doc.empty() && doc.back() == '\n') doc.pop_back();
    return doc;
}

// The docstring of a dispersion model: its summary, its parameters after the
// wavelengths, and its failures beyond argument conversion.
std::string model_doc(const char* summary, const char* params, const char* failures = "") {
    return without_final_newline(core::fmt::format(
        "{}\n\nParameters\n----------\nwavelength_nm : numpy.ndarray of float64, shape (N,)\n    Wavelengths in nm.\n"
        "{}\nReturns\n-------\nnumpy.ndarray of complex128, shape (N,)\n    n + ik at each wavelength, a new array.\n\n"
        "Raises\n------\n{}{}",
        summary, params, CONVERSION_ERRORS, failures));
}

// The docstring of a mixing rule: its summary, its parameters after (n_i, n_h,
// f), the length of its result, and its failures beyond argument conversion.
std::string mix_doc(const char* summary, const char* params, const char* length, const char* failures = "") {
    return without_final_newline(core::fmt::format(
        "{}\n\nParameters\n----------\nn_i : numpy.ndarray of complex128, shape (N,)\n"
        "    Refractive index n + ik of the inclusion material at each wavelength.\n"
        "n_h : numpy.ndarray of complex128, shape (N,)\n"
        "    Refractive index n + ik of the host material at the same wavelengths.\n"
        "f : float\n    Volume fraction of the inclusion, from 0 to 1 (not range-checked).\n{}\n"
        "Returns\n-------\nnumpy.ndarray of complex128\n"
        "    The effective permittivity at each point (not n + ik: eps_to_nk converts it), a new\n"
        "    array of {}.\n\nRaises\n------\n{}{}",
        summary, params, length, CONVERSION_ERRORS, failures));
}

constexpr const char* SHORTER_LENGTH = "the shorter length of n_i and n_h (values beyond it are ignored)";

constexpr const char* URBACH_PARAMS =
    "alpha0 : float\n"
    "    Absorption coefficient of the Urbach tail at the gap, per metre.\n"
    "eu : float\n"
    "    Urbach energy, eV.\n"
    "lambda_g : float\n"
    "    Gap wavelength, nm. Longer wavelengths get k = lambda alpha0 exp((E - Eg)/eu) / (4 pi),\n"
    "    with lambda in m, E = hc/lambda and Eg = hc/lambda_g in eV; lambda <= lambda_g gets k = 0.\n";

constexpr const char* SELLMEIER_PARAMS =
    "b1, c1, b2, c2, b3, c3 : float\n"
    "    The terms of n^2 = 1 + sum(B lambda^2 / (lambda^2 - C)) with lambda in um: B dimensionless,\n"
    "    C in um^2 (a resonance at 1000 sqrt(C) nm). b3 = 0 drops the third term and c3 with it.\n";
constexpr const char* SELLMEIER_FAILURES =
    "ValueError\n"
    "    n is not finite at some wavelength (on a pole, or on the short side of a resonance where\n"
    "    n^2 < 0); the message names the wavelength and the poles.\n";

constexpr const char* CAUCHY_PARAMS =
    "a, b, c : float\n"
    "    Coefficients of n = a + b / lambda^2 + c / lambda^4 with lambda in um: a dimensionless, b in\n"
    "    um^2, c in um^4.\n";

constexpr const char* LORENTZ_OSC =
    "osc : numpy.ndarray of float64, shape (M, 3)\n"
    "    One oscillator per row (E0, Gamma, f): resonance energy E0 and broadening Gamma in eV,\n"
    "    strength f dimensionless; each adds f E0^2 / (E0^2 - E^2 - i Gamma E) to eps, with\n"
    "    E = 1239.8419843320028 / lambda_nm in eV. Further columns are ignored; no rows, no term.\n";
constexpr const char* EPS_INF = "eps_inf : float\n    High-frequency permittivity, the constant term of eps.\n";
constexpr const char* COLUMNS_FAILURE =
    "orvenna._orvenna.InternalError\n"
    "    A table with rows but fewer columns than the model reads.\n";

constexpr const char* KK_NOTE =
    "eps2 has a closed form; eps1 follows from it by a Kramers-Kronig transform (FFT) on a grid\n"
    "of photon energies from 0.01 to 80 eV, so every wavelength must lie within about 15.5 nm to\n"
    "124 mm.";
constexpr const char* KK_FAILURES =
    "ValueError\n"
    "    A wavelength whose photon energy lies outside the transform grid (\"target energies [...] eV\n"
    "    exceed KK grid [0.0100, 80.0000] eV\").\n";

}  // namespace

void register_materials(nb::module_& m) {
    // Every argument reaches its converter, None included, so a TypeError
    // names the argument.
    def(m, "cauchy_nk", &cauchy_nk, "wavelength_nm"_a.none(), "a"_a.none(), "b"_a.none(), "c"_a.none(),
        nb::sig("def cauchy_nk(wavelength_nm: " ORVENNA_F64 ", a: float, b: float, c: float) -> " ORVENNA_C128),
        model_doc("Cauchy n(lam) = A + B/lam_um^2 + C/lam_um^4, k = 0.", CAUCHY_PARAMS).c_str());
    def(m, "cauchy_urbach_nk", &cauchy_urbach_nk, "wavelength_nm"_a.none(), "a"_a.none(), "b"_a.none(),
        "c"_a.none(), "alpha0"_a.none(), "eu"_a.none(), "lambda_g"_a.none(),
        nb::sig("def cauchy_urbach_nk(wavelength_nm: " ORVENNA_F64 ", a: float, b: float, c: float, alpha0: float, "
                "eu: float, lambda_g: float) -> " ORVENNA_C128),
        model_doc("Cauchy n plus Urbach absorption tail k (alpha0, Eu, lambda_g).",
                  (std::string(CAUCHY_PARAMS) + URBACH_PARAMS).c_str())
            .c_str());
    def(m, "sellmeier_nk", &sellmeier_nk, "wavelength_nm"_a.none(), "b1"_a.none(), "c1"_a.none(), "b2"_a.none(),
        "c2"_a.none(), "b3"_a.none(), "c3"_a.none(),
        nb::sig("def sellmeier_nk(wavelength_nm: " ORVENNA_F64 ", b1: float, c1: float, b2: float, c2: float, b3: float, "
                "c3: float) -> " ORVENNA_C128),
        model_doc("Up-to-three-term Sellmeier n (B3 = 0 drops the third term), k = 0.", SELLMEIER_PARAMS,
                  SELLMEIER_FAILURES)
            .c_str());
    def(m, "sellmeier_urbach_nk", &sellmeier_urbach_nk, "wavelength_nm"_a.none(), "b1"_a.none(), "c1"_a.none(),
        "b2"_a.none(), "c2"_a.none(), "b3"_a.none(), "c3"_a.none(), "alpha0"_a.none(), "eu"_a.none(),
        "lambda_g"_a.none(),
        nb::sig("def sellmeier_urbach_nk(wavelength_nm: " ORVENNA_F64 ", b1: float, c1: float, b2: float, c2: float, "
                "b3: float, c3: float, alpha0: float, eu: float, lambda_g: float) -> " ORVENNA_C128),
        model_doc("Sellmeier n plus Urbach absorption tail k.",
                  (std::string(SELLMEIER_PARAMS) + URBACH_PARAMS).c_str(), SELLMEIER_FAILURES)
            .c_str());
    def(m, "lorentz_nk", &lorentz_nk, "wavelength_nm"_a.none(), "osc"_a.none(), "eps_inf"_a.none(),
        nb::sig("def lorentz_nk(wavelength_nm: " ORVENNA_F64 ", osc: " ORVENNA_F64 ", eps_inf: float) -> " ORVENNA_C128),
        model_doc("Lorentz oscillators: osc rows are (E0, Gamma, f) in eV; returns sqrt(eps).",
                  (std::string(LORENTZ_OSC) + EPS_INF).c_str(), COLUMNS_FAILURE)
            .c_str());
    def(m, "drude_nk", &drude_nk, "wavelength_nm"_a.none(), "omega_p"_a.none(), "gamma"_a.none(),
        "eps_inf"_a.none(),
        nb::sig("def drude_nk(wavelength_nm: " ORVENNA_F64 ", omega_p: float, gamma: float, eps_inf: float) -> " ORVENNA_C128),
        model_doc("Drude free-carrier model (omega_p, gamma, eps_inf).",
                  "omega_p : float\n"
                  "    Plasma energy, eV.\n"
                  "gamma : float\n"
                  "    Damping energy, eV. eps = eps_inf - omega_p^2 / (E^2 + i gamma E) with the photon energy\n"
                  "    E = 1239.8419843320028 / lambda_nm + 1e-12 in eV; n + ik = sqrt(eps).\n"
                  "eps_inf : float\n"
                  "    High-frequency permittivity.\n")
            .c_str());
    def(m, "drude_lorentz_nk", &drude_lorentz_nk, "wavelength_nm"_a.none(), "omega_p"_a.none(), "gamma_d"_a.none(),
        "eps_inf"_a.none(), "osc"_a.none(),
        nb::sig("def drude_lorentz_nk(wavelength_nm: " ORVENNA_F64 ", omega_p: float, gamma_d: float, eps_inf: float, "
                "osc: " ORVENNA_F64 ") -> " ORVENNA_C128),
        model_doc("Combined Drude term plus Lorentz oscillators.",
                  (std::string("omega_p : float\n"
                               "    Plasma energy of the Drude term, eV.\n"
                               "gamma_d : float\n"
                               "    Damping energy of the Drude term, eV.\n") +
                   EPS_INF + LORENTZ_OSC)
                      .c_str(),
                  COLUMNS_FAILURE)
            .c_str());
    def(m, "cody_lorentz_nk", &cody_lorentz_nk, "wavelength_nm"_a.none(), "eg"_a.none(), "et"_a.none(),
        "eu"_a.none(), "osc"_a.none(), "eps_inf"_a.none(),
        nb::sig("def cody_lorentz_nk(wavelength_nm: " ORVENNA_F64 ", eg: float, et: float, eu: float, osc: " ORVENNA_F64 ", "
                "eps_inf: float) -> " ORVENNA_C128),
        model_doc((std::string("Cody-Lorentz model with FFT Kramers-Kronig eps1 (may raise on bad params).\n\n") +
                   KK_NOTE)
                      .c_str(),
                  "eg : float\n"
                  "    Band gap, eV.\n"
                  "et : float\n"
                  "    Transition energy between the Urbach tail (below) and the band edge (above), eV.\n"
                  "eu : float\n"
                  "    Urbach energy of the tail, eV.\n"
                  "osc : numpy.ndarray of float64, shape (M, 4)\n"
                  "    One oscillator per row (E0, A, Gamma, Ep): E0, Gamma and Ep in eV, A the amplitude.\n"
                  "eps_inf : float\n"
                  "    Constant added to eps1.\n",
                  (std::string(KK_FAILURES) + COLUMNS_FAILURE).c_str())
            .c_str());
    def(m, "fb_interband_nk", &fb_interband_nk, "wavelength_nm"_a.none(), "n_inf"_a.none(), "ib"_a.none(),
        nb::sig("def fb_interband_nk(wavelength_nm: " ORVENNA_F64 ", n_inf: float, ib: " ORVENNA_F64 ") -> " ORVENNA_C128),
        model_doc("Forouhi-Bloomer interband terms over n_inf.",
                  "n_inf : float\n"
                  "    Refractive index at infinite photon energy.\n"
                  "ib : numpy.ndarray of float64, shape (M, 4)\n"
                  "    One interband term per row (Eg, A, B, C): Eg and B in eV, C in eV^2, A dimensionless;\n"
                  "    k is nonzero above Eg only. n and k are summed directly (no square root).\n",
                  COLUMNS_FAILURE)
            .c_str());
    def(m, "fb_metal_nk", &fb_metal_nk, "wavelength_nm"_a.none(), "n_inf"_a.none(), "fe"_a.none(), "ib"_a.none(),
        nb::sig("def fb_metal_nk(wavelength_nm: " ORVENNA_F64 ", n_inf: float, fe: " ORVENNA_F64 ", ib: " ORVENNA_F64 ") -> " ORVENNA_C128),
        model_doc("Forouhi-Bloomer metal: free-electron term plus interband terms.",
                  "n_inf : float\n"
                  "    Refractive index at infinite photon energy.\n"
                  "fe : numpy.ndarray of float64, shape (3,)\n"
                  "    The free-electron term (A_fe, B_fe, C_fe), a Forouhi-Bloomer term with Eg = 0 (B_fe\n"
                  "    in eV, C_fe in eV^2), added only when A_fe > 0. Further values are ignored.\n"
                  "ib : numpy.ndarray of float64, shape (M, 4)\n"
                  "    Interband terms, rows (Eg, A, B, C) as in fb_interband_nk.\n",
                  "orvenna._orvenna.InternalError\n"
                  "    `fe` with fewer than 3 values, or `ib` with rows but fewer than 4 columns.\n")
            .c_str());
    def(m, "ema_lichtenecker", &ema_lichtenecker, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(),
        nb::sig("def ema_lichtenecker(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float) -> " ORVENNA_C128),
        mix_doc("Lichtenecker logarithmic mixing: eps = exp(f ln eps_i + (1 - f) ln eps_h).", "", SHORTER_LENGTH)
            .c_str());
    def(m, "ema_looyenga", &ema_looyenga, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(),
        nb::sig("def ema_looyenga(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float) -> " ORVENNA_C128),
        mix_doc("Looyenga mixing: eps = (f eps_i^(1/3) + (1 - f) eps_h^(1/3))^3.", "", SHORTER_LENGTH).c_str());
    def(m, "ema_maxwell_garnett", &ema_maxwell_garnett, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(),
        nb::sig("def ema_maxwell_garnett(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float) -> " ORVENNA_C128),
        mix_doc("Maxwell Garnett mixing of spherical inclusions in a host.", "", SHORTER_LENGTH).c_str());
    def(m, "ema_bruggeman", &ema_bruggeman, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(), "max_iter"_a.none() = 100,
        "tol"_a.none() = 1e-9,
        nb::sig("def ema_bruggeman(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float, max_iter: int = 100, "
                "tol: float = 1e-9) -> " ORVENNA_C128),
        mix_doc("Bruggeman symmetric-medium permittivity (Newton-Raphson per point).",
                "max_iter : int\n"
                "    Most Newton steps per point (default 100); a point that has not converged keeps its last\n"
                "    iterate, without a report. 0 returns the start value (eps_i + eps_h) / 2.\n"
                "tol : float\n"
                "    Stop when the modulus of the Newton step falls below tol (default 1e-9).\n",
                "the length of n_i (of n_h when f == 0 exactly)",
                "OverflowError\n"
                "    `max_iter` negative or beyond 64 bits.\n"
                "orvenna._orvenna.InternalError\n"
                "    `n_h` shorter than `n_i` while f is neither 0 nor 1.\n")
            .c_str());
    def(m, "ema_mori_tanaka", &ema_mori_tanaka, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(),
        "l"_a.none() = 0.3333333333333333,
        nb::sig("def ema_mori_tanaka(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float, "
                "l: float = 0.3333333333333333) -> " ORVENNA_C128),
        mix_doc("Mori-Tanaka permittivity for ellipsoidal inclusions (depolarisation l).",
                "l : float\n"
                "    Depolarisation factor of the inclusions (default 1/3, spheres, where the rule equals\n"
                "    Maxwell Garnett up to rounding).\n",
                SHORTER_LENGTH)
            .c_str());
    def(m, "ema_power_law", &ema_power_law, "n_i"_a.none(), "n_h"_a.none(), "f"_a.none(), "alpha"_a.none() = 0.5,
        nb::sig("def ema_power_law(n_i: " ORVENNA_C128 ", n_h: " ORVENNA_C128 ", f: float, alpha: float = 0.5) -> " ORVENNA_C128),
        mix_doc("Birchak general power-law permittivity with exponent alpha.",
                "alpha : float\n"
                "    Exponent of eps = (f eps_i^alpha + (1 - f) eps_h^alpha)^(1/alpha) (default 0.5); for\n"
                "    |alpha| < 1e-6 the rule is ema_lichtenecker.\n",
                SHORTER_LENGTH)
            .c_str());
    def(m, "ema_roughness", &ema_roughness, "n_bottom"_a.none(), "n_top"_a.none(),
        nb::sig("def ema_roughness(n_bottom: " ORVENNA_C128 ", n_top: " ORVENNA_C128 ") -> " ORVENNA_C128),
        "50:50 roughness interface (Looyenga at f = 0.5).\n\n"
        "Parameters\n"
        "----------\n"
        "n_bottom : numpy.ndarray of complex128, shape (N,)\n"
        "    Refractive index n + ik of the material below the interface.\n"
        "n_top : numpy.ndarray of complex128, shape (N,)\n"
        "    Refractive index n + ik of the material above, at the same wavelengths.\n\n"
        "Returns\n"
        "-------\n"
        "numpy.ndarray of complex128\n"
        "    The permittivity of the interface layer, ema_looyenga(n_bottom, n_top, 0.5), a new array of\n"
        "    the shorter length of the two.\n\n"
        "Raises\n"
        "------\n"
        "TypeError\n"
        "    An argument that is not a 1-D complex128 NumPy array, or a non-empty one that is not\n"
        "    contiguous or not aligned (\"array must be contiguous\").");
    def(m, "eps_to_nk", &eps_to_nk, "eps"_a.none(), nb::sig("def eps_to_nk(eps: " ORVENNA_C128 ") -> " ORVENNA_C128),
        "\u221a\u03b5 for an array of permittivities (the EMA composition's final step).\n\n"
        "Parameters\n"
        "----------\n"
        "eps : numpy.ndarray of complex128, shape (N,)\n"
        "    Permittivities, for instance the result of a mixing rule.\n\n"
        "Returns\n"
        "-------\n"
        "numpy.ndarray of complex128, shape (N,)\n"
        "    n + ik, the principal square root (n >= 0), a new array.\n\n"
        "Raises\n"
        "------\n"
        "TypeError\n"
        "    `eps` is not a 1-D complex128 NumPy array, or is non-empty and not contiguous or not\n"
        "    aligned (\"array must be contiguous\").");
    def(m, "ubf_nk", &ubf_nk, "wavelength_nm"_a.none(), "osc"_a.none(), "eps_inf"_a.none(),
        nb::sig("def ubf_nk(wavelength_nm: " ORVENNA_F64 ", osc: " ORVENNA_F64 ", eps_inf: float) -> " ORVENNA_C128),
        model_doc((std::string("UBF monolog-Lorentz model with FFT-KK eps1 (may raise on bad params).\n\n") + KK_NOTE)
                      .c_str(),
                  "osc : numpy.ndarray of float64, shape (M, 6)\n"
                  "    One oscillator per row (Eg, Ec, s, A, Gamma, gamma): band edge Eg, centre Ec and width\n"
                  "    Gamma in eV, edge steepness s in 1/eV, amplitude A, and the exponent gamma of the\n"
                  "    softplus edge. Further columns are ignored.\n"
                  "eps_inf : float\n"
                  "    Constant added to eps1.\n",
                  (std::string(KK_FAILURES) + COLUMNS_FAILURE).c_str())
            .c_str());
    def(m, "tauc_lorentz_nk", &tauc_lorentz_nk, "wavelength_nm"_a.none(), "eg"_a.none(), "osc"_a.none(),
        "eps_inf"_a.none(),
        nb::sig("def tauc_lorentz_nk(wavelength_nm: " ORVENNA_F64 ", eg: float, osc: " ORVENNA_F64 ", eps_inf: float) -> "
                ORVENNA_C128),
        model_doc((std::string("Tauc-Lorentz model with FFT-KK eps1 (may raise on bad params).\n\n") + KK_NOTE)
                      .c_str(),
                  "eg : float\n"
                  "    Band gap, eV; eps2 = 0 at and below it.\n"
                  "osc : numpy.ndarray of float64, shape (M, 3)\n"
                  "    One oscillator per row (A, E0, C), all in eV. Further columns are ignored.\n"
                  "eps_inf : float\n"
                  "    Constant added to eps1.\n",
                  (std::string(KK_FAILURES) + COLUMNS_FAILURE).c_str())
            .c_str());
    def(m, "konstant_nk", &konstant_nk, "wavelength_nm"_a.none(), "n"_a.none(), "k"_a.none(),
        nb::sig("def konstant_nk(wavelength_nm: " ORVENNA_F64 ", n: float, k: float) -> " ORVENNA_C128),
        model_doc("Wavelength-independent n + ik.",
                  "n, k : float\n"
                  "    The refractive index and extinction coefficient at every wavelength (the wavelength\n"
                  "    values themselves are not read).\n")
            .c_str());
    def(m, "table_nk", &table_nk, "wavelength_nm"_a.none(), "grid_wl"_a.none(), "n_vals"_a.none(),
        "k_vals"_a = nb::none(), "n_factor"_a.none() = 1.0, "k_factor"_a.none() = 1.0,
        nb::sig("def table_nk(wavelength_nm: " ORVENNA_F64 ", grid_wl: " ORVENNA_F64 ", n_vals: " ORVENNA_F64 ", k_vals: " ORVENNA_F64
                " | None = None, n_factor: float = 1.0, k_factor: float = 1.0) -> " ORVENNA_C128),
        model_doc("Linear table lookup of (n, k) over a wavelength grid, clamped ends, optional scale factors.",
                  "grid_wl : numpy.ndarray of float64, shape (M,)\n"
                  "    The table's wavelengths in nm, strictly increasing, at least 2. Wavelengths outside the\n"
                  "    grid take the end values (no extrapolation).\n"
                  "n_vals : numpy.ndarray of float64, shape (M,)\n"
                  "    n at each grid wavelength.\n"
                  "k_vals : numpy.ndarray of float64, shape (M,), or None\n"
                  "    k at each grid wavelength; None (the default) gives k = 0 exactly.\n"
                  "n_factor, k_factor : float\n"
                  "    Factors applied to the looked-up n and k (default 1.0; k_factor unused without k_vals).\n",
                  "orvenna._orvenna.InternalError\n"
                  "    A grid of fewer than 2 points, or `n_vals` or `k_vals` of another length than the grid.\n"
                  "ValueError\n"
                  "    A grid that is not strictly increasing (descending, a repeated wavelength, or unordered\n"
                  "    or NaN), with the order found and the first pair out of order.\n")
            .c_str());
}

}  // namespace orvenna::bindings::materials

