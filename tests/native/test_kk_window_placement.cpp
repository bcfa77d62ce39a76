// Placement rules of the Kramers-Kronig windows that only restrict where
// windows go: without them eps1 stays as accurate (the windows are only more),
// so no comparison of eps1 sees them; the windows planned show them. The shared windows' fine nodes come FINE_STEPS + 1 per window before
// the low band's nodes.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "materials/kk.hpp"
#include "materials/kk_window.hpp"

using namespace orvenna::materials::kk;

namespace {

constexpr std::size_t WINDOW_NODES = FineWindows::FINE_STEPS + 1;
constexpr std::size_t LOW_NODES = LogWindow::NODES + 1;

// The shared windows planned with no feature, over eps2 of the given height
// (a function of the energy) on the grid.
std::size_t shared_windows(const std::function<double(double)>& height) {
    const auto grid = energy_grid();
    const FineWindows windows({}, {}, {}, {}, true, [&](std::size_t j) { return height(grid[j]); });
    const std::size_t nodes = windows.shared_energies().size();
    EXPECT_EQ((nodes - LOW_NODES) % WINDOW_NODES, 0u);
    return (nodes - LOW_NODES) / WINDOW_NODES;
}

}  // namespace

TEST(LowBandCover, TallEps2AcrossTheBandsTaperGetsAWindow) {
    // eps2 of 100 everywhere: the band's one-eV taper would hand it to the grid.
    EXPECT_EQ(shared_windows([](double) { return 100.0; }), 1u);
    // Under the height from which it pays, the band keeps its taper.
    EXPECT_EQ(shared_windows([](double) { return 40.0; }), 0u);
}

TEST(LowBandCover, NoWindowWhereEps2JustAboveTheBandIsTallerStill) {
    // eps2 of 100 across the band's taper and 1e4 from 1.55 eV on: the cover's
    // own upper taper (2.4 eV for that height) would err by 1e4/2.4⁴ ≈ 300, more
    // than twice what the band's taper errs by (100).
    EXPECT_EQ(shared_windows([](double e) { return e < LogWindow::LOW_TOP + 0.05 ? 100.0 : 1e4; }), 0u);
}
