// Placement rules of the Kramers-Kronig windows that only restrict where
// windows go: without them eps1 stays as accurate (the windows are only more),
// so no comparison of eps1 sees them; the windows planned show them. The
// shared windows' fine nodes come FINE_STEPS + 1 per window (a quarter of
// the steps, plus one, for a window over eps2 smooth on the grid's scale)
// before the low band's nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "materials/kk.hpp"
#include "materials/kk_window.hpp"

using namespace orvenna;
using namespace orvenna::materials::kk;

namespace {

constexpr std::size_t WINDOW_NODES = FineWindows::FINE_STEPS + 1;
constexpr std::size_t COARSE_NODES = FineWindows::FINE_STEPS / 4 + 1;
constexpr std::size_t LOW_NODES = LogWindow::NODES + 1;

// The shared windows' fine nodes planned for the given features and edges,
// over eps2 of the given height (a function of the energy) on the grid.
std::size_t shared_nodes(const std::function<double(double)>& height, std::initializer_list<Feature> features = {},
                         std::initializer_list<double> edges = {}) {
    const auto grid = energy_grid();
    const FineWindows windows(std::span<const Feature>(features.begin(), features.size()), {}, {},
                              std::span<const double>(edges.begin(), edges.size()), true,
                              [&](std::size_t j) { return height(grid[j]); });
    return windows.shared_energies().size() - LOW_NODES;
}

// Their number: windows of FINE_STEPS or a quarter of them (a few at most).
std::size_t shared_windows(const std::function<double(double)>& height) {
    const std::size_t nodes = shared_nodes(height);
    for (std::size_t coarse = 0; coarse * COARSE_NODES <= nodes; ++coarse)
        if ((nodes - coarse * COARSE_NODES) % WINDOW_NODES == 0) return coarse + (nodes - coarse * COARSE_NODES) / WINDOW_NODES;
    ADD_FAILURE() << nodes << " fine nodes are no sum of windows";
    return 0;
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

TEST(SmoothWindows, TheCoverOfTheBandsTaperTakesAQuarterOfTheSteps) {
    // eps2 of 100 everywhere, smooth on the grid's scale: its window spans
    // 3.4 eV, a quarter of the steps still shorter than the grid's.
    EXPECT_EQ(shared_nodes([](double) { return 100.0; }), COARSE_NODES);
}

TEST(SmoothWindows, NotWhereItsStepsWouldBeLongerThanTheGrids) {
    // eps2 of 1e5 everywhere: the cover's upper taper grows to 4.3 eV, and a
    // quarter of the steps across its 5.7 eV would be longer than the grid's.
    EXPECT_EQ(shared_nodes([](double) { return 1e5; }), WINDOW_NODES);
}

TEST(SmoothWindows, NotWhereTheirLowerTaperCutNearZeroEnergyWouldSpanTooFewOfThem) {
    // eps2 of 2e4 everywhere: the cover's upper taper grows to 2.9 eV, and a
    // quarter of the steps across its 4.3 eV, still shorter than the grid's,
    // would put only 72 of them across its lower taper, cut to 0.3 eV.
    EXPECT_EQ(shared_nodes([](double) { return 2e4; }), WINDOW_NODES);
}

TEST(SmoothWindows, NotOverABandEdge) {
    // A band edge at 1 eV inside it bends eps2 on the window's own steps.
    EXPECT_EQ(shared_nodes([](double) { return 100.0; }, {}, {1.0}), WINDOW_NODES);
}

TEST(SmoothWindows, NotOverAFeatureUnderNestStepsOfTheCoarserSteps) {
    // A row's rise 0.03 eV wide at 1 eV: 38 of the window's steps (no window
    // nested for it), 9 of a quarter of them. One 0.1 eV wide lets them be.
    const auto tall = [](double) { return 100.0; };
    EXPECT_EQ(shared_nodes(tall, {Feature{1.0, 0.03, 0.05, 0}}), WINDOW_NODES);
    EXPECT_EQ(shared_nodes(tall, {Feature{1.0, 0.1, 0.2, 0}}), COARSE_NODES);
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

namespace {

struct Span {
    double lo, hi;
    double centre() const { return 0.5 * (lo + hi); }
    double step() const { return (hi - lo) / static_cast<double>(FineWindows::FINE_STEPS); }
};

// The shared windows and those nested in them, from their fine nodes (each
// window of FINE_STEPS steps here: none is taken on coarser ones).
std::vector<Span> shared_spans(const FineWindows& windows) {
    const auto at = windows.shared_energies();
    std::vector<Span> out;
    EXPECT_EQ((at.size() - LOW_NODES) % WINDOW_NODES, 0u);
    for (std::size_t k = 0; k + WINDOW_NODES <= at.size() - LOW_NODES; k += WINDOW_NODES)
        out.push_back({at[k], at[k + WINDOW_NODES - 1]});
    return out;
}

}  // namespace

TEST(NestedWindows, APeakTooNarrowForItsNestedWindowGetsOneInsideItCentredOnIt) {
    // Two shared peaks 1.9 meV apart, 0.23 and 0.38 meV wide, each with a
    // shared window of 2.1 eV (steps of 0.5 meV) over both. In each, the
    // narrower peak's nested window (its ten widths and 64 outer steps either
    // side) has steps of 33 µeV: the peak spans 7 of them, too few for the
    // fine rule to follow its sides (its error grows as (step/width)⁴), so a
    // window is nested inside that one in turn, centred on the peak, with
    // steps of 3 µeV. Laid only by the later pass over nested windows, the
    // wider neighbour's window nested there first would hold the peak off
    // centre instead, and its far wings, which vary on the scale of their
    // distance from it, would run into that window's taper 1.9 meV nearer
    // one side.
    const Feature narrow{2.74425, 2.3e-4, NARROW_RISE, SHARED}, wider{2.74610, 3.84e-4, NARROW_RISE, SHARED};
    const std::initializer_list<Feature> features{narrow, wider};
    const FineWindows windows(std::span<const Feature>(features.begin(), features.size()), {}, {}, {}, true);
    std::size_t fine_enough = 0;
    for (const Span& w : shared_spans(windows))
        if (std::fabs(w.centre() - narrow.at) < 1e-12 && narrow.width >= 16.0 * w.step()) ++fine_enough;
    // One in each shared window over the peak.
    EXPECT_EQ(fine_enough, 2u);
}

struct BendCase {
    const char* name;
    double edge, width;  // eV
};

// Without features, no window: each bend reaches as far as its own energy allows.
const BendCase kBendReach[] = {
    {"edge_at_0p2_ev_reaches_0p1", 0.2, 0.1},
    {"edge_at_0p6_ev_reaches_0p3", 0.6, 0.3},
    {"edge_at_1_ev_reaches_the_full_half_ev", 1.0, 0.5},
    {"edge_at_3_ev_reaches_the_full_half_ev", 3.0, 0.5},
};

void PrintTo(const BendCase& c, std::ostream* os) { *os << c.name; }

class BendReach : public testing::TestWithParam<BendCase> {};

TEST_P(BendReach, ShrinksWithTheEdgesEnergyNearZero) {
    // The edge terms take out a bend by the Taylor terms of eps2 at the edge,
    // cut to zero over the reach. Near zero energy eps2 changes on the scale
    // of E itself (a gap of 0.2 eV, an Urbach tail), and its Taylor terms
    // follow it over a distance of that order only: a full half-eV reach
    // from an edge at 0.2 eV would carry the polynomial 2.5 times the edge's
    // energy away, where it parts from eps2, and the grid and the low band
    // would have to take that difference back as a bend of their own, on
    // their own steps.
    const BendCase& c = GetParam();
    const double edge[] = {c.edge};
    const FineWindows windows({}, {}, {}, edge, true);
    const core::vec<Bend> bends = windows.bends(edge);
    ASSERT_EQ(bends.size(), 1u);
    EXPECT_EQ(bends[0].at, c.edge);
    EXPECT_DOUBLE_EQ(bends[0].width, c.width);
    EXPECT_FALSE(bends[0].held);
}

INSTANTIATE_TEST_SUITE_P(KkWindowPlacement, BendReach, testing::ValuesIn(kBendReach),
                         [](const testing::TestParamInfo<BendCase>& info) { return std::string(info.param.name); });

struct TallCase {
    const char* name;
    double width;   // eV, of a row's peak at 3 eV
    double height;  // of that row's own eps2 about it
    bool window;    // whether the row gets a window of its own
};

// The threshold: NARROW_PEAK·(height/NARROW_HEIGHT)^(1/4), between 1 and 4 times it.
const TallCase kTallRows[] = {
    {"low_half_ev_peak_left_to_the_grid", 0.5, 1.0, false},
    {"tall_half_ev_peak_gets_a_window", 0.5, 1000.0, true},
    {"peak_of_1p2_ev_at_500_left_to_the_grid", 1.2, 500.0, false},    // threshold 1.11 eV
    {"peak_of_1p2_ev_at_1000_gets_a_window", 1.2, 1000.0, true},      // threshold 1.32 eV
    {"low_peak_under_the_base_width_gets_a_window", 0.3, 1.0, true},  // whatever its height
};

void PrintTo(const TallCase& c, std::ostream* os) { *os << c.name; }

class TallRowPeak : public testing::TestWithParam<TallCase> {};

TEST_P(TallRowPeak, GetsItsOwnWindowFromAWidthThatGrowsWithItsHeight) {
    // The grid's rule errs on a peak of width w and height h by about
    // h·(step/w)⁴: a peak half an eV wide of eps2 1000 leaves eps1 errors a
    // peak of 0.35 eV of eps2 5 leaves, so from that height it needs a fine
    // window of its own (one over its row alone), at widths the grid takes
    // well at a height of a few.
    const TallCase& c = GetParam();
    const core::vec<double> grid = energy_grid();
    const core::vec<double> eps2_grid(grid.size(), c.height);
    const Feature peak{3.0, c.width, NARROW_PEAK, 0};
    const PeakTerms sharp({}, {});
    auto own = [&](std::size_t, const core::vec<double>& at) { return core::vec<double>(at.size(), c.height); };
    const core::vec<Feature> narrow =
        window_features(std::span<const Feature>(&peak, 1), {}, sharp, grid, eps2_grid, own);
    FineWindows windows(narrow, {}, {}, {}, true);
    EXPECT_EQ(windows.row_energies(grid).size(), c.window ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(KkWindowPlacement, TallRowPeak, testing::ValuesIn(kTallRows),
                         [](const testing::TestParamInfo<TallCase>& info) { return std::string(info.param.name); });

namespace {

// The upper ends of the shared windows planned over eps2 of the given height
// for the given features, in the order planned (the low band's cover first):
// windows of FINE_STEPS, or one of a quarter of them.
std::vector<double> shared_tops(const std::function<double(double)>& height, std::initializer_list<Feature> features) {
    const auto grid = energy_grid();
    const FineWindows windows(std::span<const Feature>(features.begin(), features.size()), {}, {}, {}, true,
                              [&](std::size_t j) { return height(grid[j]); });
    const auto at = windows.shared_energies();
    const std::size_t nodes = at.size() - LOW_NODES;
    if (nodes == COARSE_NODES) return {at[nodes - 1]};
    EXPECT_EQ(nodes % WINDOW_NODES, 0u);
    std::vector<double> tops;
    for (std::size_t end = WINDOW_NODES; end <= nodes; end += WINDOW_NODES) tops.push_back(at[end - 1]);
    return tops;
}

}  // namespace

TEST(LongTapers, GrowAsTheCubeRootOfTheHeightBeyondTwiceTheirWidth) {
    // eps2 of 1.4e5 everywhere: the cover of the band's taper (its core up to
    // 1.55 eV) hands it to the grid over (1.4e5/300)^(1/3) = 7.76 eV, not the
    // fourth root's 4.65; the window over a rise 0.01 eV wide at 0.3 eV, whose
    // lower taper is cut to 0.13 eV, keeps the fourth root's taper: over the
    // longer one its steps would put only 67 of them across that taper.
    const double fourth = std::sqrt(std::sqrt(1.4e5 / 300.0)), cube = std::cbrt(1.4e5 / 300.0);
    const auto tops = shared_tops([](double) { return 1.4e5; }, {Feature{0.3, 0.01, 0.05}});
    ASSERT_GE(tops.size(), 2u);
    EXPECT_NEAR(tops[0], 1.55 + cube, 1e-9);
    EXPECT_NEAR(tops[1], 0.3 + 0.1 + fourth, 1e-9);
    // eps2 of 3000: the fourth root, 1.78 eV, as before.
    EXPECT_NEAR(shared_tops([](double) { return 3000.0; }, {}).at(0), 1.55 + std::sqrt(std::sqrt(10.0)), 1e-9);
}

TEST(LongTapers, NotInARowsOwnWindow) {
    // Row 0's peak 0.3 eV wide at 3 eV under eps2 of 1.4e5 (of all rows): its
    // window, up to 3.35 eV in its core, keeps the fourth root's taper.
    const auto grid = energy_grid();
    const Feature peak{3.0, 0.3, 0.35, 0};
    FineWindows windows(std::span<const Feature>(&peak, 1), {}, {}, {}, true, [](std::size_t) { return 1.4e5; });
    const auto rows = windows.row_energies(grid);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].at.size(), WINDOW_NODES);
    EXPECT_NEAR(rows[0].at[WINDOW_NODES - 1], 3.35 + std::sqrt(std::sqrt(1.4e5 / 300.0)), 1e-9);
}
