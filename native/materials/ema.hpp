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
// instead of its last iterate. f = 0 gives eps of every host value, f = 1 of
// every inclusion value.
core::vec<cplx> bruggeman(View<cplx> n_i, View<cplx> n_h, double f, std::uint64_t max_iter, double tol);
core::vec<cplx> maxwell_garnett(View<cplx> n_i, View<cplx> n_h, double f);
core::vec<cplx> looyenga(View<cplx> n_i, View<cplx> n_h, double f);
core::vec<cplx> lichtenecker(View<cplx> n_i, View<cplx> n_h, double f);
// Birchak power law; |alpha| < 1e-6 is the logarithmic (Lichtenecker) limit.
core::vec<cplx> general_power_law(View<cplx> n_i, View<cplx> n_h, double f, double alpha);
// Mori-Tanaka with depolarisation factor l (l = 1/3 is Maxwell Garnett).
core::vec<cplx> mori_tanaka(View<cplx> n_i, View<cplx> n_h, double f, double l);
core::vec<cplx> eps_to_nk(View<cplx> eps);

// The root of 2e² − b·e − eps_i·eps_h = 0, b = (3f − 1)·eps_i + (2 − 3f)·eps_h,
// with the larger imaginary part (the larger real part on a tie): for passive
// media the one root in the closed upper half-plane.
cplx bruggeman_root(cplx eps_i, cplx eps_h, double f);

}  // namespace orvenna::materials::ema
