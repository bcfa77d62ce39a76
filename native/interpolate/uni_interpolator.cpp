// Construction and evaluation driver of the interpolator.
#include "interpolate/uni_interpolator.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/pool.hpp"
#include "core/unicode.hpp"
#include "interpolate/messages.hpp"

namespace orvenna::interpolate {

namespace {

// targets[i] <= targets[i + 1] for every consecutive pair (so a NaN makes it
// false); checked in chunks on the pool for long runs.
bool non_decreasing(std::span<const double> t) {
    const std::size_t N = t.size();
    auto run_ok = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i + 1 < end; ++i)
            if (!(t[i] <= t[i + 1])) return false;
        return true;
    };
    if (N < kParallelTargets) return run_ok(0, N);
    const std::size_t n_chunks = (N + kMinChunk - 1) / kMinChunk;
    // Chunk c checks the pairs starting in it, the one across its end included.
    const auto ok = core::pool::parallel_map<unsigned char>(n_chunks, 2, [&](std::size_t c) {
        return static_cast<unsigned char>(run_ok(c * kMinChunk, std::min((c + 1) * kMinChunk + 1, N)));
    });
    return std::all_of(ok.begin(), ok.end(), [](unsigned char v) { return v != 0; });
}

}  // namespace

const char* UniInterpolator::extrap_name() const {
    switch (extrap_) {
        case Extrap::clamp:
            return "clamp";
        case Extrap::error:
            return "error";
        case Extrap::linear:
            break;
    }
    return "linear";
}

core::Result<UniInterpolator> UniInterpolator::create(std::span<const double> x, std::span<const double> y,
                                                      std::size_t n_signals, std::size_t row_length,
                                                      bool signals_as_matrix, std::string_view method, bool robust,
                                                      std::uint64_t d, std::string_view extrap) {
    UniInterpolator ip;
    ip.method_name_ = core::unicode::to_lower(method);
    const std::string extrap_lower = core::unicode::to_lower(extrap);
    if (extrap_lower == "linear")
        ip.extrap_ = Extrap::linear;
    else if (extrap_lower == "clamp")
        ip.extrap_ = Extrap::clamp;
    else if (extrap_lower == "error")
        ip.extrap_ = Extrap::error;
    else
        return core::fail(msg::BAD_EXTRAP);

    const std::size_t n = x.size();
    if (n < 2) return core::fail(msg::TOO_FEW_KNOTS);
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (!(x[i + 1] > x[i])) return core::fail(msg::NOT_INCREASING);
    if (row_length != n) return core::fail(core::fmt::format(msg::Y_ROW_LENGTH, row_length, n));
    ORVENNA_INVARIANT(y.size() == n_signals * n, "interpolator signals do not fill the S x n matrix");

    ip.d_ = std::min<std::uint64_t>(d, n - 1);
    ip.robust_ = robust;
    ip.signals_as_matrix_ = signals_as_matrix;
    ip.n_signals_ = n_signals;
    ip.x_.assign(x.begin(), x.end());
    ip.y_.assign(y.begin(), y.end());

    const std::string& name = ip.method_name_;
    if (name == "linear") {
        ip.method_ = Method::linear;
    } else if (name == "pchip") {
        ip.method_ = Method::pchip;
        ip.slopes_ = calc_pchip_slopes(ip.x_, ip.y_, n_signals);
    } else if (name == "makima") {
        ip.method_ = Method::makima;
        ip.slopes_ = calc_makima_slopes(ip.x_, ip.y_, n_signals);
    } else if (name == "sprague") {
        if (n < 6) return core::fail(msg::SPRAGUE_KNOTS);
        ip.method_ = Method::sprague;
    } else if (name == "fh" || name == "floater_hormann") {
        ip.method_ = Method::floater_hormann;
        ip.weights_ = calc_fh_weights(ip.x_, static_cast<std::size_t>(ip.d_));
    } else {
        return core::fail(core::fmt::format(msg::UNKNOWN_METHOD, name));
    }
    return ip;
}

std::size_t UniInterpolator::knots_per_target() const {
    switch (method_) {
        case Method::floater_hormann:
            return x_.size();
        case Method::sprague:
            return 6;
        case Method::linear:
        case Method::pchip:
        case Method::makima:
            break;
    }
    return 1;
}

bool UniInterpolator::runs_long(std::size_t n_targets) const {
    const double visits = static_cast<double>(n_signals_) * static_cast<double>(n_targets) *
                          static_cast<double>(knots_per_target());
    return visits > static_cast<double>(kWorkPerPoll);
}

core::Result<core::vec<double>> UniInterpolator::evaluate(std::span<const double> targets, std::uint64_t deriv,
                                                          std::optional<bool> sorted_hint) const {
    if (auto refused = check_targets(targets); !refused) return core::fail(std::move(refused.error()));
    core::vec<double> out(n_signals_ * targets.size(), 0.0);
    if (!evaluate_into(targets, deriv, sorted_hint, out)) return core::fail(core::interrupt::kInterrupted);
    return out;
}

core::Status UniInterpolator::check_targets(std::span<const double> targets) const {
    if (extrap_ != Extrap::error) return {};
    const std::size_t n = x_.size();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const double t = targets[i];
        if (std::isnan(t) || t < x_[0] || t > x_[n - 1])
            return core::fail(core::fmt::format(msg::OUTSIDE_RANGE, i, t, x_[0], x_[n - 1]));
    }
    return {};
}

bool UniInterpolator::evaluate_into(std::span<const double> targets, std::uint64_t deriv,
                                    std::optional<bool> sorted_hint, std::span<double> out) const {
    const std::size_t n = x_.size();
    const std::size_t N = targets.size();
    ORVENNA_INVARIANT(out.size() == n_signals_ * N, "interpolation result does not hold S x N values");
    const bool sorted = sorted_hint ? *sorted_hint : non_decreasing(targets);
    if (N == 0) return true;

    auto args_for = [&](std::size_t signal) {
        KernelArgs a{};
        a.method = method_;
        a.robust = robust_;
        a.targets = targets;
        a.x = x_;
        a.y = std::span<const double>(y_).subspan(signal * n, n);
        if (has_slopes()) a.slopes = std::span<const double>(slopes_).subspan(signal * n, n);
        a.weights = weights_;
        a.out = out.subspan(signal * N, N);
        a.deriv = deriv;
        a.sorted = sorted;
        a.extrap = extrap_;
        return a;
    };

    if (n_signals_ == 1) {
        const KernelArgs whole = args_for(0);
        if (N < kParallelTargets) {
            run_kernel(whole);
            return !core::interrupt::stopped();
        }
        // The chunks depend on N alone: the forward walks restart at each
        // chunk, so targets that are not in order (a wrong sorted_hint) must
        // meet the same chunk boundaries on every machine.
        const std::size_t chunk = std::max((N + kTargetChunks - 1) / kTargetChunks, kMinChunk);
        const std::size_t n_chunks = (N + chunk - 1) / chunk;
        core::interrupt::parallel_for(n_chunks, 2, [&](std::size_t c) {
            if (core::interrupt::stopped()) return;
            const std::size_t begin = c * chunk;
            const std::size_t len = std::min(chunk, N - begin);
            KernelArgs part = whole;
            part.targets = targets.subspan(begin, len);
            part.out = whole.out.subspan(begin, len);
            run_kernel(part);
        });
        return !core::interrupt::stopped();
    }
    core::interrupt::parallel_for(n_signals_, 2, [&](std::size_t r) {
        if (!core::interrupt::stopped()) run_kernel(args_for(r));
    });
    return !core::interrupt::stopped();
}

}  // namespace orvenna::interpolate
