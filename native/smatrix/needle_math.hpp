// Arithmetic shared by the needle operator's translation units: complex
// products written out (the library operator* and operator/ re-check NaN
// results through slow calls), the engine's guards and the phase wrap.
#pragma once

#include <cmath>
#include <cstddef>

#include "smatrix/needle_operator.hpp"

namespace orvenna::smatrix::needle_operator::needle_math {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPCosFloor = 1e-12;
constexpr double kSumFloor = 1e-100;
constexpr double kDenFloor = 1e-100;
constexpr double kDenOffset = 1e-300;
constexpr double kThinLayer = 1e-12;
constexpr double kNoPropagation = 1e-15;
constexpr double kPhaseFloor = 1e-20;
constexpr double kCascadeGuard = 2.22e-16;

inline cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline double norm2(cplx a) { return a.real() * a.real() + a.imag() * a.imag(); }
// Re(conj(a) b) and Im(conj(a) b).
inline double re_conj_mul(cplx a, cplx b) { return a.real() * b.real() + a.imag() * b.imag(); }
inline double im_conj_mul(cplx a, cplx b) { return a.real() * b.imag() - a.imag() * b.real(); }
// 1/a as conj(a)/|a|^2.
inline cplx inverse(cplx a) {
    const double d = norm2(a);
    return {a.real() / d, -a.imag() / d};
}
// 1/n with hypot, so that |n|^2 neither overflows nor underflows.
inline cplx reciprocal(cplx n) {
    const double h = std::hypot(n.real(), n.imag());
    return {(n.real() / h) / h, (-n.imag() / h) / h};
}

// A star-product denominator below 1e-100 in modulus keeps its direction at
// modulus 1e-100 (plus 1e-300 on the real part, so 0 becomes 1e-300).
// Returns whether it was replaced.
inline bool floor_denominator(cplx& d) {
    if (!(norm2(d) < kDenFloor * kDenFloor)) return false;
    const double h = std::hypot(d.real(), d.imag()) + kDenOffset;
    d = {d.real() / h * kDenFloor + kDenOffset, d.imag() / h * kDenFloor};
    return true;
}

// x minus the nearest whole number of turns (halves go away from zero).
inline double wrap_phase(double x) { return x - kTwoPi * std::round(x / kTwoPi); }

// Element `k` of a scattering matrix in the order r, tb, tf, rb.
inline cplx element(const SMatrix& m, std::size_t k) {
    switch (k) {
        case 0:
            return m.r;
        case 1:
            return m.tb;
        case 2:
            return m.tf;
        default:
            return m.rb;
    }
}

}  // namespace orvenna::smatrix::needle_operator::needle_math
