// Design-stack profile refresh: a kept rate-capped gradient is rebuilt at its
// new total thickness (the row count follows the thickness) and later spans
// shift; nothing changes without a thickness change; fixed-span gradients are
// never rebuilt.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synthesis/design/design_stack.hpp"

using namespace orvenna;
using namespace orvenna::synthesis::design;
namespace gradient = orvenna::structure::gradient;
using core::cplx;

namespace {

// A function, not a global: the core allocator's vectors must not outlive it.
core::vec<double> grid() { return {400.0, 500.0, 600.0, 700.0, 800.0}; }

// The 100 nm set here is the total that later checks build on: 200 nm after every row is doubled,
// 100.0 nm in the refusal text of the clamp, 50 nm once capped. The optimize flag matters too,
// since the clamp scales a flagged span but refuses one whose rows are pinned.
structure::layer::Layer graded(gradient::GradientMode mode) {
    structure::layer::Layer L;
    L.material_name = "G";
    L.thickness = 100.0;
    L.optimize = true;
    L.needle = true;
    L.gradient = gradient::GradientSpec{"G", "B", materials::MixRule{materials::mix::Looyenga{}}, mode, {}, {}};
    return L;
}

// The graded layer is passed first, so it becomes span 0 with its rows starting at film 0, and the
// plain 50 nm L film becomes span 1 as the last row. Tests rely on this order when they loop from
// 0 to spans[0].end or take films.back().
Designed build(gradient::GradientMode mode) {
    structure::layer::Layer top;
    top.material_name = "L";
    top.thickness = 50.0;
    // Every index row is sized from this grid, so a seed that fits the stack needs five values.
    const core::vec<double> kWl = grid();
    NkTable nk;
    nk.emplace("G", NkRow(kWl.size(), cplx(2.0, 0.0)));
    nk.emplace("B", NkRow(kWl.size(), cplx(1.5, 0.0)));
    nk.emplace("L", NkRow(kWl.size(), cplx(1.46, 0.0)));
    auto r = DesignStack::from_design(fixed_spec("air", NkRow(kWl.size(), 1.0)),
                                      fixed_spec("sub", NkRow(kWl.size(), 1.52)), {graded(mode), top}, nk, {}, kWl,
                                      {});
    EXPECT_TRUE(r) << r.error();
    return std::move(*r);
}

// Sums the half-open row range start..end, so the end of one span is also the first row of the
// next.
double span_total(const DesignStack& s, std::size_t k) {
    double t = 0.0;
    for (std::size_t r = s.spans[k].start; r < s.spans[k].end; ++r) t += s.films[r].thickness;
    return t;
}

TEST(DesignStackRefresh, RateCappedSpanFollowsItsThickness) {
    auto d = build(gradient::mode::RateCapped{0.0, 0.5, 100.0, 0.0, 1.0});
    DesignStack& s = d.stack;
    EXPECT_TRUE(d.warnings.empty());
    ASSERT_EQ(s.spans.size(), 2u);
    // Recipes run parallel to spans: the graded span carries one, the plain film holds an empty
    // slot.
    ASSERT_TRUE(s.recipes[0].has_value());
    EXPECT_FALSE(s.recipes[1].has_value());
    const std::size_t rows = s.spans[0].end;
    ASSERT_GE(rows, 3u);

    // The copy fixes the row count ahead of a refresh with unchanged thicknesses, which has to
    // succeed and leave that count alone.
    const DesignStack before = s;
    ASSERT_TRUE(s.refresh_profiles());
    EXPECT_EQ(s.films.size(), before.films.size());

    // Scaling all rows by the same factor keeps their proportions and takes the span from 100 to
    // 200 nm.
    for (std::size_t r = 0; r < rows; ++r) s.films[r].thickness *= 2.0;
    ASSERT_TRUE(s.refresh_profiles());
    EXPECT_GT(s.spans[0].end, rows);  // a thicker gradient is cut into more sub-layers
    EXPECT_NEAR(span_total(s, 0), 200.0, 1e-9);
    EXPECT_EQ(s.spans[1].start, s.spans[0].end);
    EXPECT_EQ(s.films[s.spans[1].start].name(), "L");
    // Compared without a tolerance: the recorded thickness has to equal the sum of the rebuilt
    // rows exactly.
    EXPECT_EQ(s.recipes[0]->built_thickness, span_total(s, 0));
    // deeper rows hold more of material B: their index falls toward 1.5
    EXPECT_LT((*s.films[s.spans[0].end - 1].nk)[0].real(), (*s.films[0].nk)[0].real());
}

TEST(DesignStackRefresh, FixedSpanIsNeverRebuilt) {
    auto d = build(gradient::mode::FixedSpan{0.1, 0.9});
    DesignStack& s = d.stack;
    const std::size_t rows = s.spans[0].end;
    for (std::size_t r = 0; r < rows; ++r) s.films[r].thickness *= 2.0;
    ASSERT_TRUE(s.refresh_profiles());
    EXPECT_EQ(s.spans[0].end, rows);
    EXPECT_NEAR(span_total(s, 0), 200.0, 1e-9);
}

TEST(DesignStackEditing, InsertIntoAGradedSpanIsRefused) {
    auto d = build(gradient::mode::FixedSpan{0.1, 0.9});
    const std::size_t end = d.stack.spans[0].end;
    // Film 1 is the second row of the graded span. The seed has all five values, so only its
    // position can cause the refusal.
    auto r = d.stack.insert_needle_seed(1, fixed_spec("N", NkRow(5, 2.2)), 1.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "insert_needle_seed: film 1 ('G') lies in solver rows 0.." + std::to_string(end) +
                             ", a multi-row span - not an admissible needle host");
}

TEST(DesignStackEditing, ASeedThatDoesNotCoverTheGridIsRefusedBeforeAnyChange) {
    // The seed's row is read at every grid wavelength by each later
    // simulation: three values on a five-point grid would be read past.
    auto d = build(gradient::mode::FixedSpan{0.1, 0.9});
    DesignStack& s = d.stack;
    const std::size_t host = s.films.size() - 1;  // the single-row L film
    const std::size_t rows = s.films.size();
    auto r = s.insert_needle_seed(host, fixed_spec("N", NkRow(3, 2.2)), 1.0);
    ASSERT_FALSE(r);
    // The message numbers the seed host + 1, the place it would take just behind the front part of
    // the split host.
    EXPECT_EQ(r.error(), "film " + std::to_string(host + 1) + " ('N') nk length 3 != ambient nk length 5");
    EXPECT_EQ(s.films.size(), rows);
    EXPECT_EQ(s.films[host].thickness, 50.0);
    // The same call with five values succeeds and adds two rows: the seed and the second part of
    // the host.
    EXPECT_TRUE(s.insert_needle_seed(host, fixed_spec("N", NkRow(5, 2.2)), 1.0));
    EXPECT_EQ(s.films.size(), rows + 2);
}

TEST(DesignStackEditing, PinnedSpanAboveTheCeilingIsRefusedBeforeAnyChange) {
    auto d = build(gradient::mode::FixedSpan{0.1, 0.9});
    DesignStack& s = d.stack;
    for (std::size_t r = 0; r < s.spans[0].end; ++r) s.films[r].optimize = false;
    s.films.back().thickness = 0.5;  // would be removed
    const std::size_t n = s.films.size();
    // With a floor of 1 nm and a ceiling of 60 nm, both the thin L film and the pinned 100 nm
    // gradient break a limit. The unchanged film count shows that the refusal comes before the
    // removal.
    auto r = s.clamp_all_policy({}, false, 1.0, 60.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "clamp_all: span 'G' is 100.0 nm thick, above the 60.0 nm ceiling - refusing rather than "
                         "rescaling a profile");
    EXPECT_EQ(s.films.size(), n);
}

TEST(DesignStackEditing, FullyFlaggedSpanIsScaledToTheCeiling) {
    auto d = build(gradient::mode::FixedSpan{0.1, 0.9});
    DesignStack& s = d.stack;
    auto r = s.clamp_all_policy({}, false, 1.0, 50.0);
    ASSERT_TRUE(r);
    // Only the gradient counts as capped, its rows halved from 100 to 50 nm in total; the L film
    // sits exactly at the 50 nm ceiling.
    EXPECT_EQ(r->spans_capped, 1u);
    EXPECT_NEAR(span_total(s, 0), 50.0, 1e-12);
}

TEST(DesignStackEditing, ClampUpFinalRaisesASingleRowOnlyInTheFinalPass) {
    std::vector<LayerSpec> films{fixed_spec("A", NkRow(1, 1.4)), fixed_spec("B", NkRow(1, 1.6))};
    films[0].thickness = 0.4;
    films[1].thickness = 5.0;
    auto s = *DesignStack::with_films(fixed_spec("air", NkRow(1, 1.0)), fixed_spec("sub", NkRow(1, 1.5)), films);
    // Both passes need the same starting stack, because the first one removes film A.
    auto t = s;
    const orvenna::synthesis::settings::ThinLayerPolicy up{orvenna::synthesis::settings::ThinLayerPolicy::ClampUpFinal};
    auto r = t.clamp_all_policy(up, false, 1.0, 1000.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->spans_removed, (std::vector<std::string>{"A (0.4 nm)"}));
    EXPECT_EQ(r->rows_removed, 1u);
    // With the final flag set, the 0.4 nm film is kept and raised to the 1 nm floor.
    ASSERT_TRUE(s.clamp_all_policy(up, true, 1.0, 1000.0));
    EXPECT_EQ(s.films[0].thickness, 1.0);
}

}  // namespace
