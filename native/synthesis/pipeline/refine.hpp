// What the design-changing phases (needle cycles, clean-up, inflation, the
// pipeline) ask of their numeric context. Each phase is written once for any
// context with these operations; the synthesis runs them on SmatrixContext.
//
//   ctx.simulate(stack)                    -> Result<SimCurves>
//   ctx.evaluate_merit(stack)              -> Result<double>
//   ctx.optimize_thicknesses(stack)        -> Result<double>  (refines in place)
//   ctx.optimize_thicknesses_report(stack) -> Result<R>, R carrying the merit
//   ctx.clamp_report                       -> ClampReport the refinements add to
#pragma once

#include <type_traits>
#include <utility>

#include "synthesis/design/design_stack.hpp"

namespace orvenna::synthesis::pipeline {

using design::DesignStack;

// The merit a report-returning refinement reached.
template <class R>
double refined_merit(const R& r) {
    if constexpr (std::is_arithmetic_v<R>) return static_cast<double>(r);
    else if constexpr (requires { r.merit; }) return r.merit;
    else return r.first;
}

// The film row is the only bulk row of its span (a uniform slab the phases may
// remove, inflate or split).
inline bool single_bulk_row(const DesignStack& stack, std::size_t film) {
    const auto& span = stack.spans[stack.span_of_row(film)];
    return span.end - span.bulk_start == 1;
}

}  // namespace orvenna::synthesis::pipeline
