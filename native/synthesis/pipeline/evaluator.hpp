// The design evaluator: a fixed grid of angles and wavelengths, a merit
// definition and thickness limits. It simulates a design stack (the whole
// stack, ambient to substrate, as one coherent block), with the derivatives of
// Rs, Rp, Ts, Tp with respect to chosen film thicknesses when asked, scores
// it, and refines its optimisable thicknesses in place by bounded least
// squares (thickness_refinement.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc.hpp"
#include "core/result.hpp"
#include "synthesis/settings.hpp"
#include "synthesis/design/design_stack.hpp"
#include "synthesis/merit/merit.hpp"
#include "lsq/problem.hpp"

namespace orvenna::synthesis::pipeline {

// What the needle cycles, clean-up, inflation and the pipeline need of a
// numeric context.
class DesignContext {
public:
    virtual ~DesignContext() = default;
    virtual core::Result<double> evaluate_merit(const design::DesignStack& stack) const = 0;
    // Refines the stack's optimisable thicknesses in place; the merit after.
    virtual core::Result<double> optimize_thicknesses(design::DesignStack& stack) = 0;
};

// d(curve)/d(thickness of parameter film k) at point p, entry p * n_par + k.
struct CurveDeposits {
    std::size_t n_points = 0;
    std::size_t n_par = 0;
    core::vec<double> d_rs, d_rp, d_ts, d_tp;  // per nm
};

using design::DesignStack;
using merit::MeritSpec;
using merit::SimCurves;

// Penalty of a key group whose curve the simulation does not provide.
inline constexpr double kMissingCurvePenalty = 1e6;

// One optimisation variable: a single film (one index, fraction 1), or a
// span whose total thickness is split over its rows by fixed fractions.
struct Param {
    std::vector<std::size_t> films;
    std::vector<double> fractions;  // empty for a single film
    bool is_span() const { return !fractions.empty(); }
};

// Writes x into the film thicknesses; a film beyond the stack fails (what was
// written before stays written).
core::Status apply_params(std::vector<design::LayerSpec>& films, std::span<const Param> params,
                          std::span<const double> x);

// What one grid point contributes to the curves.
struct PointResult {
    core::cplx t_s, t_p;
    double Rs, Rp, Ts, Tp;
};

struct Simulated {
    SimCurves curves;
    std::optional<CurveDeposits> deposits;
};

struct Refinement {
    double merit = 0.0;
    std::optional<lsq::LmReport> report;  // absent when nothing was free
};

struct CheckedContext;

// The simulation grid of a context, a pipeline or a design run: refuses an
// empty grid, a wavelength that is not finite, wavelengths with a step down
// (the residual pass and the needle fold search them in ascending order) and
// an angle of incidence outside [-90, 90] degrees (its sine would
// fold it back onto another).
core::Status check_grid(std::span<const double> angles_deg, std::span<const double> wavelengths);

class SmatrixContext final : public DesignContext {
public:
    core::vec<double> wavelengths;  // nm
    core::vec<double> angles_deg;
    core::vec<double> sin_theta;
    core::vec<double> cos_theta;  // the incident medium's cosine is taken from the real angle
    MeritSpec spec;
    design::ClampReport clamp_report;
    lsq::LmConfig lm;
    double clamp_min = 2.0;
    double clamp_max = 1000.0;
    settings::ThinLayerPolicy thin_layer_policy{};

    // The merit bound to the grid (both copied, each sine computed as
    // sin((angle * pi) / 180)). A grid `check_grid` refuses is refused, and so is a merit
    // the grid cannot score as written (merit/grid_coverage.hpp); the
    // warnings name the targets it scores only in part. Every context is made
    // here, so whatever scores through one has been checked once.
    static core::Result<CheckedContext> create(std::span<const double> angles, std::span<const double> wavelengths,
                                               MeritSpec spec, lsq::LmConfig lm, double clamp_min, double clamp_max,
                                               settings::ThinLayerPolicy policy);

    core::Result<SimCurves> simulate(const DesignStack& stack) const;
    // With `films` (film indices) non-empty, also the thickness derivatives.
    core::Result<Simulated> simulate_inner(const DesignStack& stack, std::span<const std::size_t> films) const;
    // The thickness derivatives alone, for a caller that has the curves, into
    // `out` (its storage reused): at the points `wanted` marks (every point
    // when it is empty); the entries of other points keep what they held.
    core::Status deposits(const DesignStack& stack, std::span<const std::size_t> films,
                          std::span<const std::uint8_t> wanted, CurveDeposits& out) const;
    // The merit of simulated curves: squared residuals per key group, the
    // penalty for each group whose curve is missing.
    double merit_of(const SimCurves& sim) const;

    core::Result<double> evaluate_merit(const DesignStack& stack) const override;
    core::Result<double> optimize_thicknesses(DesignStack& stack) override;
    core::Result<Refinement> optimize_thicknesses_report(DesignStack& stack);

private:
    SmatrixContext(std::span<const double> angles, std::span<const double> wavelengths, MeritSpec spec,
                   lsq::LmConfig lm, double clamp_min, double clamp_max, settings::ThinLayerPolicy policy);
    // The stack's solver arrays, refused when they do not fit the grid.
    core::Result<design::SolverArrays> solver_arrays_of(const DesignStack& stack) const;
    // The grid points on the pool: the curve values of every point into
    // `pts` unless that is empty, the deposits of `films` into `dep` when
    // given (only at the points `wanted` marks, unless it is empty).
    void solve_points(const design::SolverArrays& a, std::span<const std::size_t> films,
                      std::span<PointResult> pts, CurveDeposits* dep,
                      std::span<const std::uint8_t> wanted = {}) const;
};

struct CheckedContext {
    SmatrixContext context;
    std::vector<std::string> warnings;
};

// The curves of the last point the residual function simulated. The
// optimisers ask for a Jacobian at the point they have just evaluated, so the
// analytic chain takes the curves from here and computes only the deposits.
// Safe to use from several threads.
class LastSimulation {
public:
    void store(std::span<const double> x, const SimCurves& curves);
    std::optional<SimCurves> find(std::span<const double> x) const;

private:
    mutable std::mutex mutex_;
    core::vec<double> x_;
    std::optional<SimCurves> curves_;
};

// The free parameters of a stack, span by span.
std::vector<Param> build_params(const DesignStack& stack);

// The residual vector of `base` with x applied to `params` (each call works on
// a private copy; safe to call from several threads). Each simulation is kept
// in `last` when given.
lsq::ResidualFn refinement_residuals(const SmatrixContext& ctx, const DesignStack& base,
                                           std::vector<Param> params, LastSimulation* last = nullptr);

// The analytic Jacobian of those residuals: the merit's sensitivities chained
// with the simulation's thickness deposits. Answers "not available" when the
// merit has rows without an analytic form (colour, phase). With `last`, a
// point the residual function has just simulated is not simulated again.
class DepositJacobian final : public lsq::JacobianSource {
public:
    DepositJacobian(const SmatrixContext& ctx, const DesignStack& stack, std::vector<Param> params,
                    const LastSimulation* last = nullptr)
        : ctx_(ctx), stack_(stack), params_(std::move(params)), last_(last) {}
    core::Result<std::optional<std::size_t>> fill(std::span<const double> x, core::vec<double>& J) override;

private:
    const SmatrixContext& ctx_;
    const DesignStack& stack_;
    std::vector<Param> params_;
    const LastSimulation* last_;
    CurveDeposits deposits_;  // kept from one fill to the next
};

}  // namespace orvenna::synthesis::pipeline
