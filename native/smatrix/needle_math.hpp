// Arithmetic shared by the needle operator's translation units: the engine's
// complex helpers and guards, the phase wrap and element access.
#pragma once

#include <cmath>
#include <cstddef>

#include "smatrix/needle_operator.hpp"
#include "smatrix/stack_functions.hpp"

namespace orvenna::smatrix::needle_operator::needle_math {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDenFloor = 1e-100;
constexpr double kThinLayer = 1e-12;
constexpr double kNoPropagation = 1e-15;
constexpr double kPhaseFloor = 1e-20;
constexpr double kCascadeGuard = 2.22e-16;

using stack_functions::guard_denominator;
using stack_functions::inverse;
using stack_functions::mul;
using stack_functions::norm2;
using stack_functions::reciprocal;

// Re(conj(a) b) and Im(conj(a) b).
inline double re_conj_mul(cplx a, cplx b) { return a.real() * b.real() + a.imag() * b.imag(); }
inline double im_conj_mul(cplx a, cplx b) { return a.real() * b.imag() - a.imag() * b.real(); }

// x minus the nearest whole number of turns (halves go away from zero).
inline double wrap_phase(double x) { return x - kTwoPi * std::round(x / kTwoPi); }

// Element `k` of a scattering matrix in the order r, tb, tf, rb.
inline cplx element(const SMatrix& m, std::size_t k) {
    switch (k) {
        case 0:
            return m.rf;
        case 1:
            return m.tb;
        case 2:
            return m.tf;
        default:
            return m.rb;
    }
}

}  // namespace orvenna::smatrix::needle_operator::needle_math
