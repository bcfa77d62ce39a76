// Merit scoring.
//
// Each target entry compares its normalised targets with the simulated curve
// woven for the same key, taken on the entry's frame grid: exactly when the
// woven grid carries that grid as one run, otherwise by linear interpolation
// (the end values held outside the simulated range). The difference is scaled
// as the target was (linear, log10 or none; a phase difference is wrapped by
// whole turns into [-pi, pi]) and squared against the tolerance by kind:
// exact, one-sided above/below, or against a band half-width.
#include "spectralweave/merit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.hpp"
#include "core/interp.hpp"
#include "core/interrupt.hpp"
#include "core/search.hpp"
#include "spectralweave/residual.hpp"

namespace orvenna::spectralweave::merit {

using opticalweaver::OpticalWeaver;
using targetweaver::TargetEntry;
using targetweaver::TargetWeaver;

namespace {

// The simulated value at frame wavelength w, by a forward cursor over the
// simulated grid; a NaN on either side reads the last simulated value.
double interpolate_at(std::span<const double> y, double w, core::GridCursor& cur) {
    const bool inside = cur.seek(w);
    const std::span<const double> x = cur.g;
    const std::size_t c = cur.j;
    if (std::isunordered(w, x[c])) return y[x.size() - 1];
    return inside ? core::lerp_scaled_step(x[c], x[c + 1], y[c], y[c + 1], w) : y[c];
}

double score_entry(const TargetEntry& e, std::span<const double> w, std::span<const double> x,
                   std::span<const double> y) {
    const std::size_t n = w.size(), L = x.size();
    ORVENNA_INVARIANT(e.targets->size() >= n && e.tolerances->size() >= n, "target entry shorter than its frame");
    if (x[L - 1] < w[0] || x[0] > w[n - 1]) return 0.0;
    const std::size_t p = core::first_not_below(x, w[0]);
    const bool exact = p + n <= L && std::memcmp(x.data() + p, w.data(), n * sizeof(double)) == 0;

    const double* targets = e.targets->data();
    const double* tol = e.tolerances->data();
    const auto& band = *e.band;
    core::GridCursor cur{x};
    double q_sum = 0.0, d_sum = 0.0, t_sum = 0.0, b_sum = 0.0;
    // A long frame asks the call's interrupt poll between pieces of points
    // (the caller has asked it just before the first); the caller drops the
    // score once it has said stop. The points are summed in order throughout.
    constexpr std::size_t kPiece = core::interrupt::kPointsPerPoll;
    for (std::size_t from = 0; from < n; from += kPiece) {
        if (from != 0 && core::interrupt::requested()) return 0.0;
        const std::size_t to = n - from < kPiece ? n : from + kPiece;
        for (std::size_t i = from; i < to; ++i) {
            const double s = exact ? y[p + i] : interpolate_at(y, w[i], cur);
            const double d = difference(e.mode, e.norm_factor, s, targets[i]);
            const double b = i < band.size() ? band[i] : 0.0;
            if (e.integral) {
                d_sum += d;
                t_sum += tol[i];
                b_sum += b;
            } else {
                q_sum += residual_squared(e.kind, d, tol[i], b);
            }
        }
    }
    if (e.integral) {
        const double N = static_cast<double>(n);
        return e.weight * residual_squared(e.kind, d_sum / N, std::fmax(t_sum / N, 1e-300), b_sum / N);
    }
    return q_sum * e.weight / e.count_norm.value_or(1.0);
}

}  // namespace

core::Result<double> calculate_merit(const OpticalWeaver& sim, const TargetWeaver& targets, double missing_penalty) {
    const auto& target_collection = targets.weaver()->collection();
    // The keys in their total order and each key's frames in the order they
    // were stored: the sum's order follows from the inputs alone.
    auto keys = target_collection.keys();
    std::sort(keys.begin(), keys.end(), opticalweaver::key_before);
    const TargetWeaver::ReadView view = targets.read();
    double total = 0.0;
    for (const auto& key : keys) {
        if (core::interrupt::requested()) return core::fail(core::interrupt::kInterrupted);
        auto woven = sim.get_weaved(key);
        if (!woven || woven->wavelengths.empty()) {
            total += missing_penalty;
            continue;
        }
        auto frames = target_collection.frames_for_key(key);
        if (!frames) continue;
        for (const auto& frame : *frames) {
            const auto w = frame->wavelength();
            if (w.empty() || view.empty()) continue;
            const TargetEntry* e = view.entry(frame->uid(), key);
            if (!e) continue;
            total += score_entry(*e, w, woven->wavelengths, woven->values);
            if (core::interrupt::stopped()) return core::fail(core::interrupt::kInterrupted);
        }
    }
    return total;
}

bool runs_long(const OpticalWeaver& sim, const TargetWeaver& targets) {
    // The call reaches curves through the key indexes alone.
    const std::size_t simulated = sim.collection().listed_values();
    const std::size_t target = targets.weaver()->collection().listed_values();
    return simulated >= core::interrupt::kPointsPerPoll || target >= core::interrupt::kPointsPerPoll - simulated;
}

}  // namespace orvenna::spectralweave::merit
