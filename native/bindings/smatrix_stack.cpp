// Stack functions and guided-mode tools of `_smatrix`.
#include "bindings/common.hpp"
#include "bindings/registry.hpp"
#include "bindings/smatrix.hpp"

namespace orvenna::bindings {

void register_stack_functions(nb::module_& m) {}
void register_guided_mode_functions(nb::module_& m) {}

namespace smatrix {

void bind_solver_guided(SolverClass& cls) {}

}  // namespace smatrix

}  // namespace orvenna::bindings
