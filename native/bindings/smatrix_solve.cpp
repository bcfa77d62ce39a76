// Solving from Python: `Solver.solve`, `core_engine`, the request builders and the energy check.
#include "bindings/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/smatrix.hpp"

namespace orvenna::bindings {

void register_core_engine(nb::module_& m) {}
void register_request_builders(nb::module_& m) {}
void register_energy_conservation(nb::module_& m) {}

namespace smatrix {

void bind_solver_solve(SolverClass& cls) {}

}  // namespace smatrix

}  // namespace orvenna::bindings
