/*
 * Computes n from a three-term Sellmeier formula, optionally with an Urbach tail as k, at each
 * wavelength. The unchecked functions return whatever the formula gives, NaN and infinity
 * included. The checked ones run the same model through a wrapper that flags a non-finite n during
 * evaluation, and only then call the domain check, which finds the first bad point and words the
 * error. That check recomputes lambda^2 just as the formula does, so the two must stay in step.
 */
#include "materials/sellmeier.hpp"

#include <atomic>

#include "core/format.hpp"
#include "materials/messages.hpp"

namespace orvenna::materials::sellmeier {

namespace {
// A zero b3 drops the third term without evaluating it, so c3 never matters.
inline double sellmeier_n(double lambda, double b1, double c1, double b2, double c2, double b3, double c3) {
    // Wavelengths arrive in nm while the C coefficients are in um^2: 500 nm becomes 0.5 um and L =
    // 0.25.
    const double um = lambda * 0.001;
    const double L = um * um;
    // Without the test, b3 = 0 at L == c3 would evaluate 0/0, and the NaN would spoil the whole
    // sum.
    const double t3 = b3 != 0.0 ? b3 * L / (L - c3) : 0.0;
    // A negative sum gives NaN here, which is what the checked functions look for.
    return std::sqrt(b1 * L / (L - c1) + 1.0 + b2 * L / (L - c2) + t3);
}

// The per-wavelength n + ik of the two models.
auto plain(double b1, double c1, double b2, double c2, double b3, double c3) {
    // Captures by value, so the returned callable stays valid after this function's parameters are
    // gone.
    return [=](double lambda) { return cplx(sellmeier_n(lambda, b1, c1, b2, c2, b3, c3), 0.0); };
}
auto with_urbach(double b1, double c1, double b2, double c2, double b3, double c3, double alpha0, double eu,
                 double lambda_g) {
    // The gap wavelength is turned into an energy once, outside the lambda, as it is the same for
    // every point.
    const double eg = HC / lambda_g;
    return [=](double lambda) {
        return cplx(sellmeier_n(lambda, b1, c1, b2, c2, b3, c3), urbach_k(lambda, alpha0, eu, eg));
    };
}

// Evaluates `model` (of `cost` per wavelength) and notes on the way whether
// any n came out non-finite; only then does the domain check scan the result.
// A stopped call's values are not used, and not scanned.
template <class F>
core::Result<core::vec<cplx>> checked(View<double> wavelength_nm, double b1, double c1, double b2, double c2,
                                      double b3, double c3, std::size_t cost_per_point, F&& model) {
    // Atomic so that the model may run on several threads at once. Relaxed order is enough: the
    // flag only ever goes from false to true, and no other data is published through it.
    std::atomic<bool> non_finite{false};
    core::vec<cplx> nk = map_nk_polled(wavelength_nm, cost_per_point, [&non_finite, model](double lambda) {
        const cplx v = model(lambda);
        // Only n is tested; a non-finite k does not set the flag.
        if (!std::isfinite(v.real())) non_finite.store(true, std::memory_order_relaxed);
        return v;
    });
    if (non_finite.load(std::memory_order_relaxed) && !core::interrupt::stopped())
        if (auto message = sellmeier_domain_check(wavelength_nm, nk, b1, c1, b2, c2, b3, c3))
            return core::fail(*message);
    return nk;
}
}  // namespace

core::vec<cplx> sellmeier_nk(View<double> wavelength_nm, double b1, double c1, double b2, double c2, double b3,
                             double c3) {
    return map_nk_polled(wavelength_nm, SELLMEIER_COST, plain(b1, c1, b2, c2, b3, c3));
}

core::vec<cplx> sellmeier_urbach_nk(View<double> wavelength_nm, double b1, double c1, double b2, double c2,
                                    double b3, double c3, double alpha0, double eu, double lambda_g) {
    return map_nk_polled(wavelength_nm, SELLMEIER_URBACH_COST,
                         with_urbach(b1, c1, b2, c2, b3, c3, alpha0, eu, lambda_g));
}

core::Result<core::vec<cplx>> sellmeier_nk_checked(View<double> wavelength_nm, double b1, double c1, double b2,
                                                   double c2, double b3, double c3) {
    return checked(wavelength_nm, b1, c1, b2, c2, b3, c3, SELLMEIER_COST, plain(b1, c1, b2, c2, b3, c3));
}

core::Result<core::vec<cplx>> sellmeier_urbach_nk_checked(View<double> wavelength_nm, double b1, double c1,
                                                          double b2, double c2, double b3, double c3, double alpha0,
                                                          double eu, double lambda_g) {
    return checked(wavelength_nm, b1, c1, b2, c2, b3, c3, SELLMEIER_URBACH_COST,
                   with_urbach(b1, c1, b2, c2, b3, c3, alpha0, eu, lambda_g));
}

// Returns nothing when every n is finite, otherwise a message about the first point that is not;
// later bad points are not mentioned. The wavelength is looked up with an index found in nk, so
// wavelength_nm must be at least as long as nk.
std::optional<std::string> sellmeier_domain_check(View<double> wavelength_nm, View<cplx> nk, double b1, double c1,
                                                  double b2, double c2, double b3, double c3) {
    std::size_t i = 0;
    while (i < nk.size() && std::isfinite(nk[i].real())) ++i;
    if (i == nk.size()) return std::nullopt;

    // A NaN coefficient, or an infinite strength, spoils n at every
    // wavelength: the coefficient is the cause, not the wavelength. (An
    // infinite C only sends its term to zero.) c3 counts only with b3 != 0.
    const struct {
        const char* name;
        double value;
        // True for the B values, where infinity is reported as well as NaN; for a C value only NaN
        // is.
        bool strength;
    } coefficients[] = {{"b1", b1, true}, {"c1", c1, false}, {"b2", b2, true},
                        {"c2", c2, false}, {"b3", b3, true}, {"c3", b3 != 0.0 ? c3 : 0.0, false}};
    for (const auto& c : coefficients)
        if (std::isnan(c.value) || (c.strength && std::isinf(c.value)))
            return core::fmt::format(msg::SELLMEIER_COEFFICIENT, c.name, c.value);

    const double lambda = wavelength_nm[i];
    // The same two steps as in sellmeier_n, so L rounds to the same double and the exact
    // comparisons with the C values below hit precisely when the formula's denominator was zero.
    // Writing it as lambda * lambda * 1e-6 could round differently and miss a pole.
    const double um = lambda * 0.001;
    const double L = um * um;

    std::string poles;
    auto add_pole = [&](int number, double c) {
        if (!poles.empty()) poles += ", ";
        // The pole lies where lambda^2 = C, so c = 0.01 um^2 gives 0.1 um and is listed as
        // 100.0000 nm.
        poles += core::fmt::format(msg::SELLMEIER_POLE, number, c, core::fmt::fixed(std::sqrt(c) * 1000.0, 4));
    };
    // A C of zero or below puts no pole at a real, positive wavelength and is left out, which also
    // keeps the square root real.
    if (c1 > 0.0) add_pole(1, c1);
    if (c2 > 0.0) add_pole(2, c2);
    if (b3 != 0.0 && c3 > 0.0) add_pole(3, c3);

    // The pole test comes first because a negative strength on a pole gives minus infinity under
    // the root, hence NaN, which would otherwise be taken for the short side. A real short-side
    // case is b1 = 1, c1 = 0.01 with the other strengths zero, at 90 nm: L = 0.0081, the term is
    // 0.0081/(-0.0019), about -4.26, and n^2 is about -3.26.
    const char* reason = (L == c1 || L == c2 || (b3 != 0.0 && L == c3)) ? msg::SELLMEIER_ON_POLE
                         : std::isnan(nk[i].real())                     ? msg::SELLMEIER_SHORT_SIDE
                                                                        : msg::SELLMEIER_NON_FINITE;
    const std::string pole_text =
        poles.empty() ? std::string(msg::SELLMEIER_NO_POLES) : core::fmt::format(msg::SELLMEIER_POLES, poles);
    return core::fmt::format(msg::SELLMEIER_DOMAIN, core::fmt::fixed(lambda, 6), core::fmt::fixed(L, 6), reason,
                             pole_text);
}

}  // namespace orvenna::materials::sellmeier
