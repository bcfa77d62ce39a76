// Placement rules of the Kramers-Kronig windows that only restrict where
// windows go: without them eps1 stays as accurate (the windows are only more),
// so no comparison of eps1 sees them; the windows planned show them. The shared windows' fine nodes come FINE_STEPS + 1 per window before
// the low band's nodes.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>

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

namespace {

// The fine nodes at which row 0's own share is needed, of the windows planned
// for the given features.
std::size_t row_nodes(std::initializer_list<Feature> features) {
    const auto grid = energy_grid();
    FineWindows windows(std::span<const Feature>(features.begin(), features.size()), {}, {}, {}, true);
    const auto rows = windows.row_energies(grid);
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? 0 : rows[0].at.size();
}

}  // namespace

TEST(RowWindows, NoNestedWindowOfTheirOwnWhereASharedCoreTakesTheFeature) {
    // A row's peak 4 meV wide at 2.05 eV gets a window of its own (its core
    // reaches past the shared core over 2.0 ± 0.1 eV), too coarse for it. Where
    // the shared core covers its ten widths, the shared window refines it and
    // the row's own takes none of it: no window nested in the row's own.
    const Feature peak{2.05, 0.004, NARROW_PEAK, 0};
    const Feature shared{2.0, 0.01, NARROW_RISE, SHARED};
    const std::size_t alone = row_nodes({peak}), beside = row_nodes({shared, peak});
    EXPECT_GT(alone, beside);
    EXPECT_EQ((alone - beside) % WINDOW_NODES, 0u);
}
