// Effective-medium mixing rules: the permittivity of a two-phase mixture of an
// inclusion (n_i, volume fraction f) in a host (n_h), point by point, and the
// principal square root that turns a permittivity back into n + ik.
#pragma once

#include <cstdint>

#include "materials/common.hpp"

namespace orvenna::materials::ema {

// Symmetric Bruggeman medium (spherical inclusions) by Newton's method from
// (eps_i + eps_h)/2. A point whose iteration ends without meeting `tol`, and
// not on an exact root, returns the physical root of the Bruggeman quadratic
// instead of its last iterate; so does a point of passive phases (0 <= f <= 1)
// whose iteration converged to the other root. f = 0 gives eps of every host value, f = 1 of
// every inclusion value. An iterate that a step leaves unchanged (or turns to
// NaN) ends the point's iteration with the result the full budget would give;
// a long iteration stops early when the caller's interrupt poll asks
// (core/interrupt.hpp), and the values are then not to be used.
core::vec<cplx> bruggeman(View<cplx> n_i, View<cplx> n_h, double f, std::uint64_t max_iter, double tol);
// Whether `bruggeman` of these arrays with this budget can run long enough
// to answer a stop: at f = 0 or 1 a long array of squares; otherwise above a
// million Newton steps in all (its points may take every step of the budget,
// and each point's start and closing roots count as one more), some tens of
// milliseconds on one core.
bool bruggeman_runs_long(std::size_t n_i, std::size_t n_h, double f, std::uint64_t max_iter);

// The closed-form rules below and eps_to_nk run their points in pieces that
// ask the caller's poll once the call is long (common.hpp), by the cost of a
// point; a stopped call's values are not used.
inline constexpr std::size_t MAXWELL_GARNETT_COST = cost::ARITHMETIC;
inline constexpr std::size_t LOOYENGA_COST = cost::POWERS;
inline constexpr std::size_t LICHTENECKER_COST = cost::LOG_EXP;
inline constexpr std::size_t MORI_TANAKA_COST = cost::ARITHMETIC;
inline constexpr std::size_t EPS_TO_NK_COST = cost::POLAR_ROOT;
// The power law's, Lichtenecker's in its logarithmic limit.
std::size_t power_law_cost(double alpha);
// Whether a closed-form rule of `cost` per point on these arrays (the
// shorter of the two) runs long enough to answer a stop.
bool closed_form_runs_long(std::size_t cost_per_point, std::size_t n_i, std::size_t n_h);

// Each gives the first min(n_i, n_h) points; f = 0 gives the squares of the
// host's values and f = 1 those of the inclusion's, exactly, as Bruggeman's do.
core::vec<cplx> maxwell_garnett(View<cplx> n_i, View<cplx> n_h, double f);
core::vec<cplx> looyenga(View<cplx> n_i, View<cplx> n_h, double f);
core::vec<cplx> lichtenecker(View<cplx> n_i, View<cplx> n_h, double f);
// Birchak power law; |alpha| < 1e-6 is the logarithmic (Lichtenecker) limit.
core::vec<cplx> general_power_law(View<cplx> n_i, View<cplx> n_h, double f, double alpha);
// Mori-Tanaka with depolarisation factor l (l = 1/3 is Maxwell Garnett).
core::vec<cplx> mori_tanaka(View<cplx> n_i, View<cplx> n_h, double f, double l);
core::vec<cplx> eps_to_nk(View<cplx> eps);

// The roots of 2e² − b·e − eps_i·eps_h = 0, b = (3f − 1)·eps_i + (2 − 3f)·eps_h.
// The physical one has the larger imaginary part (for passive media the one
// root in the closed upper half-plane); when both are real it is the one that
// moves into the upper half-plane as both phases take a small equal loss (the
// larger real part when even that cannot tell).
struct BruggemanRoots {
    cplx physical;
    cplx other;
};
BruggemanRoots bruggeman_roots(cplx eps_i, cplx eps_h, double f);
cplx bruggeman_root(cplx eps_i, cplx eps_h, double f);

}  // namespace orvenna::materials::ema
