// Needle entry points: `Solver.needle_gradient` and `needle_engine`.
#include "bindings/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/smatrix.hpp"

namespace orvenna::bindings {

void register_needle_engine(nb::module_& m) {}

namespace smatrix {

void bind_solver_needle(SolverClass& cls) {}

}  // namespace smatrix

}  // namespace orvenna::bindings
