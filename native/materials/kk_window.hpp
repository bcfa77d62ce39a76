// Local refinement of the Kramers-Kronig transform around narrow features of
// eps2 (an absorption peak a few hundredths of an eV wide, alone or beside a
// band gap), which the global energy grid samples too coarsely.
//
// A smooth partition of unity splits eps2: f = Σ f·w_k + f·(1 − Σ w_k). Each
// window k has a bump b_k: 1 over its core around the feature, falling to 0
// over a taper at either end by the C∞ step S(t) = 1/(1 + exp(1/t − 1/(1 − t))).
// Overlapping windows share: with B = 1 − Π(1 − b_j), w_k = b_k·B/Σ b_j, so
// Σ w_k = B is 1 wherever any core lies and every w_k stays smooth. The grid
// keeps f·(1 − B), smooth at its own scale; f·w_k is sampled on a fine grid of
// FINE_STEPS steps across window k. Its transform
//   (1/π)[P∫ f·w/(x − E) dx + ∫ f·w/(x + E) dx]
// is taken
// - near the window (|E − c| < 2.5ρ, c the centre, ρ the half-width) at the
//   fine nodes by Maclaurin's rule P∫ f(x)/(x − x_i) dx ≈ Σ_{j − i odd} 2f_j/(j − i)
//   (exact to all orders for a smooth f that vanishes smoothly at both ends,
//   unlike a piecewise-linear f, whose error at the nodes is of third order
//   in step/width), one Toeplitz product by a real FFT, read between fine
//   nodes by a cubic;
// - farther out, and for the mirrored half always, from the moments of f·w
//   about c: 1/(x − E) = −Σ (x − c)^k/(E − c)^(k+1), converging at least as
//   fast as 0.4^k there, and 1/(x + E) = Σ (−1)^k (x − c)^k/(E + c)^(k+1) at
//   least as fast as 2^−k, since ρ ≤ c/2.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "materials/common.hpp"

namespace orvenna::materials::kk {

// A place where eps2 changes on a short scale: its energy and width (eV),
// and the width below which the global grid needs a window there.
struct Feature {
    double at, width, narrow;
};
// A peak of width C beside a band edge bends eps2 in ways the grid's edge and
// peak terms follow only when C is wide; a steep rise without a peak (an
// Urbach tail, a softplus edge) only when it spans fewer than ten grid steps.
inline constexpr double NARROW_PEAK = 0.35;  // eV
inline constexpr double NARROW_RISE = 0.05;  // eV
// A bend of eps2 and the width over which the edge terms take it out.
struct Bend {
    double at, width;
};

class FineWindows {
public:
    // Windows for the features narrower than the grid resolves well. A band
    // edge near such a window gets a window of its own, so that no bend of
    // eps2 falls into a taper.
    FineWindows(std::span<const Feature> features, std::span<const double> edges);

    // The edges as bends for the edge terms: an edge within a window's core
    // bends over a width that ends inside that core.
    core::vec<Bend> bends(std::span<const double> edges) const;

    bool empty() const { return windows_.empty(); }
    // The fine nodes of every window, window after window (FINE_STEPS + 1 each).
    core::vec<double> sample_energies() const;
    // B(E): what the windows take of eps2 at E (0 outside every window).
    double weight(double e) const;
    // The index range of an ascending grid that the windows can touch.
    std::pair<std::size_t, std::size_t> grid_span(View<double> grid) const;
    // `residual` holds what the global grid would otherwise carry (eps2 less
    // the terms added back in closed form) at sample_energies().
    void build(View<double> residual);
    // The transform of the windowed share at E (E in eV, within the grid).
    double transform(double e) const;

    static constexpr std::size_t FINE_STEPS = 4096;
    static constexpr std::size_t MOMENTS = 40;

private:
    struct Window {
        double lo, hi, c, rho, step, taper;
        double bump(double e) const;
        core::vec<double> near;               // P∫ f·w/(x − E) at fine nodes −FINE_STEPS/2 − 2 ...
        std::array<double, MOMENTS> moment{};  // ∫ f·w·((x − c)/ρ)^k dx
    };
    core::vec<Window> windows_;
    double share(std::size_t k, double e) const;  // w_k(E)
};

}  // namespace orvenna::materials::kk
