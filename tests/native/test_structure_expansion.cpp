// Entries of inverted blocks (their rows run backwards, their roughness and
// interface come from the layer they now lie on, an interface is carved out
// of that layer's rows) and the issue gate.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "structure/expansion.hpp"
#include "structure/providers.hpp"
#include "structure/structure.hpp"

using namespace orvenna::structure;
using orvenna::core::cplx;

namespace {

const std::vector<double> kGrid = {400.0, 500.0, 600.0};

providers::DictProvider constant_provider() {
    providers::EntryMap entries;
    const std::pair<const char*, cplx> values[] = {
        {"Amb", {1.0, 0.0}}, {"A", {1.5, 0.0}}, {"B", {2.1, 0.01}}, {"C", {1.8, 0.0}}, {"Sub", {1.52, 0.0}}};
    for (const auto& [name, n] : values) entries.emplace(name, providers::Entry{providers::NkArray(3, n)});
    return providers::DictProvider(std::move(entries), providers::Grid(kGrid.begin(), kGrid.end()));
}

layer::Layer make(const char* material, double thickness) {
    layer::Layer l;
    l.material_name = material;
    l.thickness = thickness;
    return l;
}

expansion::SolverArrays expand(const std::vector<expansion::LogicalEntry>& entries) {
    const auto provider = constant_provider();
    auto out = expansion::expand(entries, provider, providers::GridView(kGrid), {}, {});
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return std::move(*out);
}

}  // namespace

TEST(InvertedEntries, PlainAndDriftingFilmsEqualTheHandReversedStack) {
    layer::Layer a = make("A", 100.0), b = make("B", 50.0), c = make("C", 80.0);
    b.inhomogen = true;
    b.inh_delta = 0.2;
    const auto inverted = expand({{make("Amb", 0), false}, {c, true}, {b, true}, {a, true}, {make("Sub", 0), false}});
    const auto by_hand = expand({{make("Amb", 0), false}, {c, false}, {b, false}, {a, false}, {make("Sub", 0), false}});
    const std::size_t n_sub = b.sub_layer_count();
    ASSERT_EQ(inverted.n_rows(), 4 + n_sub);
    ASSERT_EQ(by_hand.n_rows(), 4 + n_sub);
    // Plain films row for row; the drifting film's sub-layers in reverse order.
    for (std::size_t r = 0; r < inverted.n_rows(); ++r) {
        const bool drifting = r >= 2 && r < 2 + n_sub;
        const std::size_t q = drifting ? 2 + (n_sub - 1 - (r - 2)) : r;
        EXPECT_EQ(inverted.thicknesses[r], by_hand.thicknesses[q]) << r;
        for (std::size_t j = 0; j < kGrid.size(); ++j) EXPECT_EQ(inverted.indices[r * 3 + j], by_hand.indices[q * 3 + j]);
    }
}

TEST(InvertedEntries, RoughnessAndInterfaceComeFromTheLayerBeneath) {
    // Forward A B C; laid down inverted after the ambient as C B A.
    layer::Layer a = make("A", 100.0), b = make("B", 50.0), c = make("C", 80.0);
    a.roughness = 1.0;
    b.roughness = 2.0;
    c.roughness = 3.0;
    c.rough_type = enums::RoughnessType::r2;
    c.interface = true;
    c.interface_thickness = 4.0;
    const auto sa = expand({{make("Amb", 0), false}, {c, true}, {b, true}, {a, true}, {make("Sub", 0), false}});
    // Rows: Amb, C, interface(C|B), B, A, Sub.
    ASSERT_EQ(sa.n_rows(), 6u);
    // C opens the block: no source, so no roughness and no interface row.
    EXPECT_EQ(sa.rough_vals[1], 0.0);
    EXPECT_EQ(sa.rough_types[1], 0);
    // B takes C's roughness and C's interface, carved out of C's rows.
    EXPECT_EQ(sa.thicknesses[1], 76.0);
    EXPECT_EQ(sa.thicknesses[2], 4.0);
    EXPECT_TRUE(sa.spans[2].slice);
    EXPECT_EQ(sa.spans[2].start, 2u);
    EXPECT_EQ(sa.spans[2].bulk_start, 3u);
    EXPECT_EQ(sa.thicknesses[3], 50.0);
    EXPECT_EQ(sa.rough_vals[3], 3.0);
    EXPECT_EQ(sa.rough_types[3], 2);
    // A takes B's roughness.
    EXPECT_EQ(sa.rough_vals[4], 2.0);
    // The interface row is the 50:50 Looyenga mixture of C and B.
    const cplx mix = sa.indices[2 * 3];
    const auto looyenga = [](cplx x, cplx y) {
        const cplx e = std::pow(0.5 * std::pow(x * x, 1.0 / 3.0) + 0.5 * std::pow(y * y, 1.0 / 3.0), 3.0);
        return std::sqrt(e);
    };
    const cplx want = looyenga(cplx(1.8, 0.0), cplx(2.1, 0.01));
    EXPECT_NEAR(mix.real(), want.real(), 1e-14);
    EXPECT_NEAR(mix.imag(), want.imag(), 1e-14);
    // Spans partition the rows.
    std::size_t next = 0;
    for (const auto& span : sa.spans) {
        EXPECT_EQ(span.start, next);
        next = span.end;
    }
    EXPECT_EQ(next, sa.n_rows());
}

TEST(Gate, JoinsBlockingMessagesUnderTheCallersLabel) {
    using validation::blocking;
    using validation::warning;
    // An empty blocking message still counts (and still takes its line).
    const validation::Issues issues = {warning("w"), blocking(""), blocking("b")};
    const auto refused = structure::gate_issues(issues, "Orvenna_Architect");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Orvenna_Architect invalid:\n\nb");
    const auto passed = structure::Structure::gate({warning("w")});
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(*passed, std::vector<std::string>{"w"});
}

// The expansion run entry by entry (rows handed out and dropped) must make the
// very rows of the whole expansion: the same thicknesses, spans and flags, and
// the handed-out n + ik, joined, bit for bit the whole expansion's indices.
namespace {

struct StreamingCase {
    const char* name;
    std::vector<expansion::LogicalEntry> entries;
    expansion::GroupTable groups;
};

std::vector<StreamingCase> streaming_cases() {
    layer::Layer a = make("A", 100.0), b = make("B", 50.0), c = make("C", 80.0);
    layer::Layer drift = make("B", 60.0);
    drift.inhomogen = true;
    drift.inh_delta = 0.3;
    layer::Layer graded = make("A", 90.0);
    graded.gradient = gradient::GradientSpec{"A", "C", {orvenna::materials::mix::Looyenga{}},
                                             gradient::mode::FixedSpan{0.0, 1.0}, gradient::ProfileShape::Linear,
                                             std::nullopt};
    layer::Layer rough_interface = make("C", 70.0);
    rough_interface.roughness = 2.0;
    rough_interface.interface = true;
    rough_interface.interface_thickness = 5.0;
    layer::Layer eaten = make("A", 3.0);  // its interface takes the whole film
    eaten.interface = true;
    eaten.interface_thickness = 10.0;
    expansion::GroupTable scaled;
    group::Group g;
    g.group_name = "B";
    g.thick_factor = 1.1;
    g.n_factor = 0.9;
    g.interface_summand = 1.0;
    scaled.emplace("B", g);
    const auto amb = make("Amb", 0), sub = make("Sub", 0);
    return {
        {"plain", {{amb, false}, {a, false}, {b, false}, {sub, false}}, {}},
        {"drift_and_gradient", {{amb, false}, {drift, false}, {graded, false}, {c, false}, {sub, false}}, {}},
        {"forward_interfaces", {{amb, false}, {a, false}, {rough_interface, false}, {eaten, false}, {sub, false}}, {}},
        {"inverted_interfaces",
         {{amb, false}, {rough_interface, true}, {drift, true}, {eaten, true}, {graded, true}, {sub, false}},
         {}},
        {"scaled_group", {{amb, false}, {b, false}, {rough_interface, false}, {b, true}, {drift, true}, {sub, false}},
         scaled},
    };
}

}  // namespace

TEST(StreamingExpansion, MakesTheRowsOfTheWholeExpansion) {
    const auto provider = constant_provider();
    const providers::GridView grid(kGrid);
    for (const auto& c : streaming_cases()) {
        SCOPED_TRACE(c.name);
        auto whole = expansion::expand(c.entries, provider, grid, c.groups, {});
        ASSERT_TRUE(whole.has_value()) << whole.error();
        std::vector<cplx> seen;
        std::size_t calls = 0;
        auto streamed = expansion::expand_nominal_streaming(c.entries, provider, grid, c.groups,
                                                            [&](std::span<const cplx> rows) {
                                                                seen.insert(seen.end(), rows.begin(), rows.end());
                                                                ++calls;
                                                            });
        ASSERT_TRUE(streamed.has_value()) << streamed.error();
        EXPECT_EQ(expansion::count_nominal_rows(c.entries, provider, grid, c.groups), whole->n_rows());
        EXPECT_EQ(calls, c.entries.size());
        EXPECT_TRUE(streamed->indices.empty());
        ASSERT_EQ(seen.size(), whole->indices.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            using Bits = std::array<std::uint64_t, 2>;
            EXPECT_TRUE(std::bit_cast<Bits>(seen[i]) == std::bit_cast<Bits>(whole->indices[i])) << "value " << i;
        }
        ASSERT_EQ(streamed->n_rows(), whole->n_rows());
        for (std::size_t r = 0; r < whole->n_rows(); ++r) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(streamed->thicknesses[r]),
                      std::bit_cast<std::uint64_t>(whole->thicknesses[r]))
                << "row " << r;
            EXPECT_EQ(streamed->incoherent_flags[r], whole->incoherent_flags[r]);
            EXPECT_EQ(streamed->rough_types[r], whole->rough_types[r]);
            EXPECT_EQ(streamed->rough_vals[r], whole->rough_vals[r]);
        }
        ASSERT_EQ(streamed->spans.size(), whole->spans.size());
        for (std::size_t s = 0; s < whole->spans.size(); ++s) {
            EXPECT_EQ(streamed->spans[s].start, whole->spans[s].start);
            EXPECT_EQ(streamed->spans[s].end, whole->spans[s].end);
            EXPECT_EQ(streamed->spans[s].bulk_start, whole->spans[s].bulk_start);
            EXPECT_EQ(streamed->spans[s].slice, whole->spans[s].slice);
        }
    }
}

TEST(StreamingExpansion, ReportsTheFailureOfTheWholeExpansion) {
    const auto provider = constant_provider();
    const providers::GridView grid(kGrid);
    layer::Layer too_many = make("A", 1e9);  // more drifting sub-layers than allowed
    too_many.inhomogen = true;
    // The whole expansion fetches every material before it emits a row, so
    // the missing material is reported although the refused drift comes first.
    const std::vector<expansion::LogicalEntry> entries = {
        {make("Amb", 0), false}, {too_many, false}, {make("Nowhere", 10.0), false}, {make("Sub", 0), false}};
    auto whole = expansion::expand(entries, provider, grid, {}, {});
    auto streamed = expansion::expand_nominal_streaming(entries, provider, grid, {}, [](std::span<const cplx>) {});
    ASSERT_FALSE(whole.has_value());
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(streamed.error(), whole.error());
    EXPECT_EQ(expansion::count_nominal_rows(entries, provider, grid, {}).error(), whole.error());
    EXPECT_FALSE(expansion::expand_nominal_streaming({}, provider, grid, {}, [](std::span<const cplx>) {}).has_value());
    EXPECT_FALSE(expansion::count_nominal_rows({}, provider, grid, {}).has_value());
}

// Whether an expansion may run long enough to answer Ctrl-C: its rows times
// the grid, times a Bruggeman gradient's budget, which sizes alone never show.
TEST(ExpansionRunsLong, CountsRowsGridAndABruggemanBudget) {
    const auto amb = make("Amb", 0), sub = make("Sub", 0);
    auto graded = [](orvenna::materials::MixRule rule) {
        layer::Layer l = make("A", 90.0);
        l.gradient = gradient::GradientSpec{"A", "C", rule, gradient::mode::FixedSpan{0.1, 0.4},
                                            gradient::ProfileShape::Linear, std::nullopt};
        return l;
    };
    const layer::Layer looyenga = graded({orvenna::materials::mix::Looyenga{}});
    const layer::Layer short_budget = graded({orvenna::materials::mix::Bruggeman{100, 0.0}});
    const layer::Layer endless = graded({orvenna::materials::mix::Bruggeman{UINT64_MAX, 0.0}});
    const std::vector<expansion::LogicalEntry> plain = {{amb, false}, {make("A", 100.0), false}, {sub, false}};
    EXPECT_FALSE(expansion::expansion_runs_long(plain, 3));
    EXPECT_FALSE(expansion::expansion_runs_long({{amb, false}, {looyenga, false}, {sub, false}}, 3));
    EXPECT_FALSE(expansion::expansion_runs_long({{amb, false}, {short_budget, false}, {sub, false}}, 3));
    EXPECT_TRUE(expansion::expansion_runs_long({{amb, false}, {endless, false}, {sub, false}}, 3));
    // A long stack of plain films on a fine grid.
    std::vector<expansion::LogicalEntry> many(100000, {make("A", 100.0), false});
    EXPECT_FALSE(expansion::expansion_runs_long(many, 1));
    EXPECT_TRUE(expansion::expansion_runs_long(many, 200));
}
