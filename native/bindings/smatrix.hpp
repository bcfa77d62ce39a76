// The `_smatrix` binding types shared by its binding files.
#pragma once

#include <nanobind/nanobind.h>

#include "smatrix/solver.hpp"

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

// Methods of `Solver` that live with their subsystem's bindings.
void bind_solver_solve(SolverClass& cls);   // solve
void bind_solver_needle(SolverClass& cls);  // needle_gradient
void bind_solver_guided(SolverClass& cls);  // landscape, refine_mode, find_eigenmodes, field_profile

}  // namespace orvenna::bindings::smatrix
