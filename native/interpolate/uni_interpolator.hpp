// One-dimensional interpolation of one or several sampled signals that share
// one grid of knots: piecewise linear, PCHIP, modified Akima ("makima"),
// six-point Sprague and Floater-Hormann rational interpolation, with linear,
// clamped or refused extension past the knots, and first derivatives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/alloc.hpp"
#include "core/interrupt.hpp"
#include "core/result.hpp"

namespace orvenna::interpolate {

enum class Method : std::uint8_t { linear, pchip, makima, sprague, floater_hormann };

// Codes of the extension past the knots: 0 "linear", 1 "clamp", 2 "error".
enum class Extrap : std::uint8_t { linear = 0, clamp = 1, error = 2 };

// Targets of one signal from here on are split into chunks for the pool.
inline constexpr std::size_t kParallelTargets = 8192;
// Smallest chunk of targets handed to one task.
inline constexpr std::size_t kMinChunk = 1024;
// Number of chunks a long run is cut into (fewer when that makes chunks
// shorter than kMinChunk), the same on every machine.
inline constexpr std::size_t kTargetChunks = 64;

// Knot visits a kernel makes between two asks of the call's interrupt poll
// (a knot visit weighs about a point scored).
inline constexpr std::size_t kWorkPerPoll = core::interrupt::kPointsPerPoll;

// Everything the kernel needs to evaluate one signal at a run of targets.
struct KernelArgs {
    Method method;
    bool robust;
    std::span<const double> targets;
    std::span<const double> x;
    std::span<const double> y;       // the signal at every knot
    std::span<const double> slopes;  // pchip, makima: one per knot; else empty
    std::span<const double> weights; // Floater-Hormann: one per knot; else empty
    std::span<double> out;           // one per target
    std::uint64_t deriv;             // 0: values; anything else: first derivative
    bool sorted;
    Extrap extrap;
};

// S x n slope matrices (row-major) of the two Hermite methods.
core::vec<double> calc_pchip_slopes(std::span<const double> x, std::span<const double> y, std::size_t n_signals);
core::vec<double> calc_makima_slopes(std::span<const double> x, std::span<const double> y, std::size_t n_signals);
// Barycentric weights of the Floater-Hormann interpolant of order d (d <= n - 1).
core::vec<double> calc_fh_weights(std::span<const double> x, std::size_t d);

void run_kernel(const KernelArgs& a);
// Central differences of the values, by two value passes of the kernel.
void finite_diff(const KernelArgs& a);
void eval_sprague_general(const KernelArgs& a);
void eval_sprague_sorted(const KernelArgs& a);

class UniInterpolator {
public:
    // x: n knots; y: n_signals rows of row_length values, row-major.
    static core::Result<UniInterpolator> create(std::span<const double> x, std::span<const double> y,
                                                std::size_t n_signals, std::size_t row_length,
                                                bool signals_as_matrix, std::string_view method, bool robust,
                                                std::uint64_t d, std::string_view extrap);

    // The n_signals x targets.size() matrix of values (deriv 0) or first
    // derivatives (any other deriv), row-major; interrupt::kInterrupted once
    // the call's interrupt poll says stop.
    core::Result<core::vec<double>> evaluate(std::span<const double> targets, std::uint64_t deriv,
                                             std::optional<bool> sorted_hint) const;

    // The two steps of evaluate: the refusal of targets past the knots (mode
    // "error" only), then the evaluation into `out` (n_signals x targets.size(),
    // every element written), which fails only where the call's interrupt
    // poll says stop: it then returns false, `out` partly written.
    core::Status check_targets(std::span<const double> targets) const;
    [[nodiscard]] bool evaluate_into(std::span<const double> targets, std::uint64_t deriv, std::optional<bool> sorted_hint,
                       std::span<double> out) const;

    // Knots a kernel visits per target: all of them for Floater-Hormann, the
    // six-knot window for Sprague, one interval for the piecewise methods.
    std::size_t knots_per_target() const;
    // Whether evaluating at n_targets is more than one stretch of kWorkPerPoll
    // knot visits, the work between two asks of the interrupt poll.
    bool runs_long(std::size_t n_targets) const;

    const std::string& method_name() const { return method_name_; }
    Method method() const { return method_; }
    std::span<const double> x() const { return x_; }
    std::span<const double> y() const { return y_; }
    std::size_t n_knots() const { return x_.size(); }
    std::size_t n_signals() const { return n_signals_; }
    // Empty unless the method is pchip or makima; else n_signals x n.
    std::span<const double> slopes() const { return slopes_; }
    bool has_slopes() const { return method_ == Method::pchip || method_ == Method::makima; }
    std::span<const double> weights() const { return weights_; }
    std::uint64_t d() const { return d_; }
    bool robust() const { return robust_; }
    bool signals_as_matrix() const { return signals_as_matrix_; }
    Extrap extrap() const { return extrap_; }
    const char* extrap_name() const;

private:
    UniInterpolator() = default;

    std::string method_name_;
    Method method_ = Method::linear;
    core::vec<double> x_;
    core::vec<double> y_;
    std::size_t n_signals_ = 0;
    core::vec<double> slopes_;
    core::vec<double> weights_;
    std::uint64_t d_ = 0;
    bool robust_ = false;
    bool signals_as_matrix_ = false;
    Extrap extrap_ = Extrap::linear;
};

}  // namespace orvenna::interpolate
