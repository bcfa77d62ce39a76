// Stack assembly from evaluated arrays and the contrast map of needle seeds:
// the checks in their order with their messages, background pinning of graded
// films, and property warnings carried into the result.
#include <gtest/gtest.h>

#include <vector>

#include "synthesis/design/assembly.hpp"

using namespace orvenna;
using namespace orvenna::synthesis;
using core::cplx;
using design::ArrayFilm;
using design::NkRow;

namespace {

// A function, not a global: the core allocator's vectors must not outlive it.
core::vec<double> grid() { return {400.0, 500.0, 600.0}; }

// The index is real and the same at all three wavelengths; the 3 has to match the length of
// grid(), or the length check refuses the film before the case under test is reached.
ArrayFilm film(const char* name, double n, double d) {
    ArrayFilm f;
    f.name = name;
    f.nk = NkRow(3, cplx(n, 0.0));
    f.d_nm = d;
    return f;
}

// The gradient's host is given the film's own name, as the assembly demands, so a test that wants
// a refusal spoils one field afterwards. The film itself has index 2.0 and is 100 nm thick.
ArrayFilm graded(const char* name, const char* b, double nb, bool optimize, bool needle) {
    ArrayFilm f = film(name, 2.0, 100.0);
    f.optimize = optimize;
    f.needle = needle;
    f.gradient = ArrayFilm::Gradient{name, b, NkRow(3, cplx(nb, 0.0)), 4u,
                                     structure::gradient::mode::FixedSpan{0.1, 0.9},
                                     materials::MixRule{materials::mix::Looyenga{}}};
    return f;
}

core::Result<design::Designed> assemble(std::vector<ArrayFilm> films) {
    const auto wl = grid();
    return design::assemble_stack("air", NkRow(3, 1.0), "sub", NkRow(3, 1.52), films, {}, wl);
}

// A success becomes a fixed text rather than a call to error(), so a refusal that fails to happen
// shows up as an ordinary string mismatch.
std::string error_of(std::vector<ArrayFilm> films) {
    auto r = assemble(std::move(films));
    return r ? std::string("(no error)") : r.error();
}

TEST(AssembleStack, RefusalsInOrder) {
    // Index and thickness differ between the two films, so the shared name alone is enough for the
    // refusal.
    EXPECT_EQ(error_of({film("A", 1.4, 10.0), film("A", 1.5, 20.0)}),
              "duplicate film name \"A\" (film names key the nk table)");
    ArrayFilm shortrow = film("B", 1.4, 10.0);
    shortrow.nk.pop_back();
    EXPECT_EQ(error_of({shortrow}), "film \"B\": nk length 2 != 3 wavelengths");
    ArrayFilm rough = film("C", 1.4, 10.0);
    rough.rough_type = 9;
    // rfind(text, 0) can match only at position 0, which makes this a prefix check: the rest of
    // the message stays free to change.
    EXPECT_EQ(error_of({rough}).rfind("film \"C\": RoughnessType: invalid discriminant 9", 0), 0u);
    ArrayFilm host = graded("G", "L", 1.4, true, true);
    host.gradient->material_a = "X";
    EXPECT_EQ(error_of({host}), "film \"G\": gradient host 'X' is not the film's own name; the design path resolves "
                                "the host spectrum through the film's registered nk");
    ArrayFilm nkb = graded("G", "L", 1.4, true, true);
    nkb.gradient->nk_b.pop_back();
    EXPECT_EQ(error_of({nkb}), "film \"G\": gradient nk_b length 2 != 3 wavelengths");
    ArrayFilm negative = film("D", 1.4, -1.0);
    EXPECT_EQ(error_of({negative}).rfind("assemble_stack: 1 blocking issue(s): film \"D\"", 0), 0u);
    EXPECT_EQ(error_of({}), "_LayerExpander.expand: No layers to expand. Empty layer sequence provided.");
}

TEST(AssembleStack, GradientPartnerMayNameAnotherFilmOnlyWithTheSameValues) {
    // The gradient holds L at 1.4 while the film L has 1.5, so one name would stand for two
    // spectra. With 1.4 on both sides, below, the name is unambiguous and the stack assembles.
    EXPECT_EQ(error_of({graded("G", "L", 1.4, true, true), film("L", 1.5, 10.0)}),
              "film \"G\": gradient material_b \"L\" is shadowed by another film of the same name");
    EXPECT_TRUE(assemble({graded("G", "L", 1.4, true, true), film("L", 1.4, 10.0)}));
}

TEST(AssembleStack, GradedFilmsKeepOrLoseTheirProfile) {
    // Across the three cases needle decides, not optimize: without needle the gradient yields four
    // films, with it a single film and a warning.
    auto pinned = assemble({graded("G", "L", 1.4, false, false)});
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->stack.films.size(), 4u);
    EXPECT_TRUE(pinned->warnings.empty());
    auto kept = assemble({graded("G", "L", 1.4, true, false)});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->stack.films.size(), 4u);
    auto flat = assemble({graded("G", "L", 1.4, false, true)});
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->stack.films.size(), 1u);
    // Fatal on purpose, since the next check indexes warnings[0].
    ASSERT_EQ(flat->warnings.size(), 1u);
    EXPECT_EQ(flat->warnings[0].rfind("DesignStack::from_design: film 'G' carries a gradient", 0), 0u);
    EXPECT_FALSE(flat->stack.ambient.optimize || flat->stack.ambient.needle || flat->stack.substrate.optimize);
    EXPECT_EQ(flat->stack.substrate.thickness, 0.0);
}

TEST(ContrastMap, LaterSeedWinsAndLengthsAreChecked) {
    // Both seeds have the host H, so the map ends with one entry, and it carries the second
    // partner, L2.
    std::vector<design::ArraySeed> seeds{{"H", "L1", NkRow(3, 1.4)}, {"H", "L2", NkRow(3, 1.5)}};
    auto m = design::contrast_map(seeds, 3);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 1u);
    const auto& seed = m->at("H");
    EXPECT_EQ(seed.name(), "L2");
    EXPECT_TRUE(seed.optimize && seed.needle && seed.coherent);
    EXPECT_EQ(seed.thickness, 0.0);
    // One short seed fails the whole call, even though the two for H are still valid.
    seeds.push_back({"K", "L3", NkRow(2, 1.5)});
    auto bad = design::contrast_map(seeds, 3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "contrast 'K': nk length 2 != 3 wavelengths");
}

}  // namespace
