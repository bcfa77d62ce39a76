// The Nelder-Mead simplex over the plane (Nelder and Mead, Computer
// Journal 7 (1965) 308), as the guided-mode search refines a guess of the
// complex invariant s = x + iy.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "core/interrupt.hpp"

namespace orvenna::smatrix::guided {

// Best point found and its value; `interrupted` when the caller's poll
// stopped the iterations (core/interrupt.hpp).
struct Refined {
    double x, y, value;
    bool interrupted = false;
};

// Nelder-Mead over the plane: reflection 1, expansion 2, contraction 0.5
// (towards the worst vertex only), shrink 0.5. Every point built except by a
// shrink is clipped to [-bound, bound] per component, a non-finite coordinate
// becoming 0. The start simplex is (x0, y0), (x0 + step, y0), (x0, y0 + step/10).
// At least one iteration runs; it stops when the simplex perimeter is below
// tol or after max_iter iterations, or (every 16 iterations asked) when the
// caller's interrupt poll says so. f must return finite values.
template <class F>
Refined nelder_mead(F&& f, double x0, double y0, double step, double tol, std::uint64_t max_iter, double bound) {
    auto clip = [bound](double v) { return std::isfinite(v) ? std::fmin(std::fmax(v, -bound), bound) : 0.0; };
    double vx[3] = {clip(x0), clip(x0 + step), clip(x0)};
    double vy[3] = {clip(y0), clip(y0), clip(y0 + 0.1 * step)};
    double fv[3];
    for (int i = 0; i < 3; ++i) fv[i] = f(vx[i], vy[i]);

    std::uint64_t iterations = 0;
    bool interrupted = false;
    for (;;) {
        // Rank ascending; equal values keep the vertex order.
        int order[3] = {0, 1, 2};
        for (int i = 1; i < 3; ++i)
            for (int k = i; k > 0 && fv[order[k]] < fv[order[k - 1]]; --k) std::swap(order[k], order[k - 1]);
        const int b = order[0], s = order[1], w = order[2];

        const double cx = (vx[b] + vx[s]) * 0.5, cy = (vy[b] + vy[s]) * 0.5;
        const double rx = clip(cx + (cx - vx[w])), ry = clip(cy + (cy - vy[w]));
        const double fr = f(rx, ry);
        auto replace_worst = [&](double x, double y, double v) {
            vx[w] = x;
            vy[w] = y;
            fv[w] = v;
        };
        if (fr < fv[b]) {
            const double ex = clip(cx + 2.0 * (rx - cx)), ey = clip(cy + 2.0 * (ry - cy));
            const double fe = f(ex, ey);
            if (fe < fr) {
                replace_worst(ex, ey, fe);
            } else {
                replace_worst(rx, ry, fr);
            }
        } else if (fr < fv[s]) {
            replace_worst(rx, ry, fr);
        } else {
            const double kx = clip(cx + 0.5 * (vx[w] - cx)), ky = clip(cy + 0.5 * (vy[w] - cy));
            const double fk = f(kx, ky);
            if (fk < fv[w]) {
                replace_worst(kx, ky, fk);
            } else {
                for (int i = 0; i < 3; ++i) {
                    if (i == b) continue;
                    vx[i] = vx[b] + 0.5 * (vx[i] - vx[b]);
                    vy[i] = vy[b] + 0.5 * (vy[i] - vy[b]);
                    fv[i] = f(vx[i], vy[i]);
                }
            }
        }

        ++iterations;
        const double perimeter = std::hypot(vx[0] - vx[1], vy[0] - vy[1]) +
                                 std::hypot(vx[1] - vx[2], vy[1] - vy[2]) +
                                 std::hypot(vx[2] - vx[0], vy[2] - vy[0]);
        if (perimeter < tol || iterations >= max_iter) break;
        if (iterations % 16 == 0 && core::interrupt::requested()) {
            interrupted = true;
            break;
        }
    }
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (fv[i] < fv[best]) best = i;
    return {vx[best], vy[best], fv[best], interrupted};
}

}  // namespace orvenna::smatrix::guided
