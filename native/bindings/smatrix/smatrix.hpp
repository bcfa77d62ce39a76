// The `_smatrix` binding types shared by its binding files.
#pragma once

#include <nanobind/nanobind.h>

#include "smatrix/optics/kernels.hpp"
#include "smatrix/solver/solver.hpp"
#include "bindings/common/annotations.hpp"

// Python types of the signatures the bindings declare (nb::sig), as string
// literals to splice into them.
#define ORVENNA_NEEDLE_RESULT "dict[str, " ORVENNA_F64 "]"
// A field profile: z, |E|, film tops, film bottoms, film indices.
#define ORVENNA_PROFILE "tuple[list[float], list[float], list[float], list[float], list[complex]]"

namespace orvenna::bindings::smatrix {

namespace nb = nanobind;

// Python `Solver`: one immutable core solver; methods only read it, so calls
// may run concurrently on one object.
struct PySolver {
    orvenna::smatrix::solver::Solver core;
};

using SolverClass = nb::class_<PySolver>;

// The solver result dictionary: one array of shape (n_angles, n_wavs) per
// entry, handed over without copying; the Solution is consumed.
nb::dict solution_to_dict(orvenna::smatrix::solver::Solution&& solution);

// The `pol` argument of the guided-mode and block functions: 0 is s, any
// other value p.
inline orvenna::smatrix::optics::Pol pol_of(std::int32_t pol) {
    return pol == 0 ? orvenna::smatrix::optics::Pol::s : orvenna::smatrix::optics::Pol::p;
}

// Whether a call solving a stack of `layers` rows at `points` points (the
// angles times the wavelengths of a solve, the points of a scan) runs long
// enough to watch for Ctrl-C: from a million points times layers, some
// milliseconds of work. A smaller one takes microseconds, which setting up
// the watch would add to.
inline bool solves_long(double points, std::size_t layers) {
    constexpr double kWatchedFromWork = 1e6;
    return points * static_cast<double>(layers) >= kWatchedFromWork;
}

// Methods of `Solver` that live with their subsystem's bindings.
void bind_solver_solve(SolverClass& cls);   // solve
void bind_solver_needle(SolverClass& cls);  // needle_gradient
void bind_solver_guided(SolverClass& cls);  // landscape, refine_mode, find_eigenmodes, field_profile

}  // namespace orvenna::bindings::smatrix
