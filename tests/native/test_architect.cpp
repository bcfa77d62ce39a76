// The architect: chains of blocks over shared structures, the logical layer
// sequence and global indices, validation, baking, estimates and saved states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "structure/architect.hpp"
#include "structure/providers.hpp"

using namespace orvenna;
using Value = core::json::Value;
namespace enums = structure::enums;
using structure::architect::Architect;
using structure::architect::SharedStructure;
using structure::layer::Layer;
using structure::structure::Structure;

namespace {

// Builds small chains of blocks over shared structures and compares what the architect reports
// with results worked out by hand. The helpers make layers, put them in shared cells and reduce
// results to strings. A test keeps the handle it pushed, so it can push it again or write through
// it later and see the effect in every block that uses it. Sharing goes by pointer: two structures
// with equal contents still count as two. Error and issue texts are compared in full, so rewording
// a message in the architect means changing it here too.
Layer film(std::string name, double thickness = 100.0, enums::LayerType type = enums::LayerType::film) {
    Layer l;
    l.material_name = std::move(name);
    l.thickness = thickness;
    l.layer_type = type;
    return l;
}

// Each call makes a new cell, so blocks share layers only when the same returned pointer is pushed
// for them. Tests that need two equal but separate structures call this twice.
SharedStructure shared(std::vector<Layer> layers) {
    Structure s;
    s.layers = std::move(layers);
    return std::make_shared<core::RefCell<Structure>>(std::move(s));
}

// Writes the expanded sequence as text, a prime marking a layer met in an inverted block, as in "A
// B C C' B' A' ". The result is dereferenced without a test, so the chain must be short enough for
// iter_entries to succeed.
std::string names(const Architect& a) {
    auto entries = a.iter_entries();
    std::string out;
    for (const auto& e : *entries) out += e.layer.material_name + (e.inverted ? "'" : "") + " ";
    return out;
}

// Keeps the order of the issues, which the tests compare as well as the texts.
std::vector<std::string> messages(const structure::validation::Issues& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.message);
    return out;
}

// The record sits in its own shared cell, so one record can stand under several keys or in several
// structures, and a write through one of them shows in the others.
std::shared_ptr<core::RefCell<structure::group::Group>> group_record(double n_factor) {
    structure::group::Group g;
    g.n_factor = n_factor;
    return std::make_shared<core::RefCell<structure::group::Group>>(g);
}

}  // namespace

// A position is the block and the layer's index as stored, not as met. Global 8 lies 5 layers into
// block 1; 5 mod 3 is 2, and counting 2 back from the end of an inverted A B C gives stored layer
// 0.
TEST(Architect, LogicalSequenceAndGlobalIndices) {
    auto abc = shared({film("A"), film("B"), film("C")});
    Architect a;
    ASSERT_TRUE(a.push_shared(abc, false, 1, "", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(abc, true, 2, "", enums::BlockKind::stack));
    EXPECT_EQ(names(a), "A B C C' B' A' C' B' A' ");
    EXPECT_EQ(a.global_layer_count(), 9u);
    EXPECT_EQ(a.unique_structures().size(), 1u);
    EXPECT_EQ(*a.map_global(4), (structure::architect::Position{1, 1}));
    EXPECT_EQ(*a.map_global(3), (structure::architect::Position{1, 2}));
    EXPECT_EQ(*a.map_global(8), (structure::architect::Position{1, 0}));
    EXPECT_EQ(a.map_global(9).error(), "Global index 9 out of bounds (total logical layers: 9)");

    // Global 3 is C' in the inverted block, stored layer 2, so X goes in before C in the one
    // structure. Both blocks gain it: 4 layers times 3 repetitions is 12.
    ASSERT_TRUE(a.insert_at_global(3, film("X")));
    EXPECT_EQ(names(a).substr(0, 8), "A B X C ");
    EXPECT_EQ(a.global_layer_count(), 12u);
    // An index equal to the length is refused, so this call cannot append at the end of the chain.
    EXPECT_EQ(a.insert_at_global(12, film("Y")).error(), "Global index 12 out of bounds (total logical layers: 12)");
}

TEST(Architect, RepeatCountsAreBounded) {
    auto one = shared({film("A")});
    Architect a;
    EXPECT_EQ(a.push_shared(one, false, 0, "", enums::BlockKind::stack).error(), "repeat_count must be >= 1");
    // The count is the largest 64-bit value; with one layer per repetition the product is that
    // same number, which the message must show unwrapped.
    EXPECT_EQ(a.push_shared(one, false, 18446744073709551615ull, "", enums::BlockKind::stack).error(),
              "Orvenna_Architect: the chain would lay down 18446744073709551615 logical layers, more than the 1000000 "
              "allowed; lower the repeat counts.");
    // A refused push leaves no block behind.
    EXPECT_TRUE(a.blocks().empty());
    // An empty structure may be repeated; filling it later is caught before
    // anything is laid down, and global positions never walk the repetitions.
    auto empty = shared({});
    // No layers times any count is 0, so the limit on logical layers does not stop this push. The
    // write below then raises the length to five thousand million without passing through
    // push_shared.
    ASSERT_TRUE(a.push_shared(empty, false, 5'000'000'000ull, "", enums::BlockKind::films));
    empty->write()->layers.push_back(film("B"));
    EXPECT_EQ(a.global_layer_count(), 5'000'000'000ull);
    // The last valid position, found by arithmetic. A walk over the repetitions would make this
    // test run far too long.
    EXPECT_EQ(*a.map_global(4'999'999'999ull), (structure::architect::Position{0, 0}));
    // Expansion would lay down each row, so it returns an error here, while the two counts around
    // it still answer.
    EXPECT_FALSE(a.iter_entries().has_value());
    EXPECT_EQ(a.total_sub_layers(nullptr, {}), 5'000'000'000ull);
}

// Covers the rules for a chain's ends and for the row types within a block, and the order in which
// their issues are listed.
TEST(Architect, ChainIssues) {
    using enums::LayerType;
    Architect empty;
    EXPECT_EQ(messages(empty.validate(nullptr)), std::vector<std::string>{"Orvenna_Architect chain is empty."});
    EXPECT_EQ(empty.total_sub_layers(nullptr, {}), 0u);

    // One block breaks three rules: it is both the first and the last block without being a STACK,
    // and it holds a substrate row. Issues of the chain come before those of the block.
    Architect films;
    ASSERT_TRUE(films.push_shared(shared({film("A"), film("S", 0, LayerType::substrate)}), false, 1, "f",
                                  enums::BlockKind::films));
    EXPECT_EQ(messages(films.validate(nullptr)),
              (std::vector<std::string>{"Chain must start with a STACK block.", "Chain must end with a STACK block.",
                                        "Block 0 ('f'): FILMS block must hold FILM rows only."}));

    struct Case {
        std::vector<LayerType> types;
        std::vector<std::string> issues;
    };
    const LayerType amb = LayerType::ambient, f = LayerType::film, sub = LayerType::substrate;
    // A STACK without any half-space rows is accepted, as the first case shows. Once one is
    // present, the first row must be ambient and the last a substrate, and a marker anywhere
    // between is an issue of its own. In the case {f, amb} the ambient row is last, so it breaks
    // the closing rule but is not reported as inside.
    const Case cases[] = {
        {{f, f}, {}},
        {{amb, f, sub, f},
         {"Block 0 ('s'): STACK must close with a SUBSTRATE row.",
          "Block 0 ('s'): half-space markers inside the film sequence."}},
        {{amb, sub, f, sub}, {"Block 0 ('s'): half-space markers inside the film sequence."}},
        {{f, amb}, {"Block 0 ('s'): STACK must open with an AMBIENT row.",
                    "Block 0 ('s'): STACK must close with a SUBSTRATE row."}},
        {{}, {"Block 0 ('s'): empty structure."}},
    };
    for (const auto& c : cases) {
        std::vector<Layer> layers;
        for (auto t : c.types) layers.push_back(film("M", 10, t));
        Architect a;
        ASSERT_TRUE(a.push_shared(shared(layers), false, 1, "s", enums::BlockKind::stack));
        auto got = messages(a.validate(nullptr));
        // If validation gave nothing, this would pad the list with an empty string, and the
        // comparison below would still fail.
        if (c.types.empty()) got.resize(1);  // the structure's own "no layers" issue follows
        EXPECT_EQ(got, c.issues) << c.types.size();
    }
}

// The first structure has the bad layer and stands in two blocks, one of them repeated three
// times, yet its issue must come out once.
TEST(Architect, StructureIssuesOnceAndGroupMerge) {
    auto s1 = shared({film("A", -1)});
    auto s2 = shared({film("A", 5)});
    s1->write()->groups.emplace("A", group_record(1.0));
    s2->write()->groups.emplace("A", group_record(1.0));
    Architect a;
    ASSERT_TRUE(a.push_shared(s1, false, 1, "", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(s1, true, 3, "", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(s2, false, 1, "", enums::BlockKind::stack));
    // The two records are separate objects with equal values, and that is enough for the groups to
    // merge.
    EXPECT_TRUE(a.merged_groups().has_value());
    EXPECT_EQ(messages(a.validate(nullptr)), std::vector<std::string>{"Layer 0 (A): Negative thickness -1 nm."});
    s2->write()->groups["A"] = group_record(1.1);
    EXPECT_EQ(a.merged_groups().error(),
              "Group name 'A' defined differently in two structures. Cannot merge automatically. Use unique group "
              "names or ensure consistency.");
    // The merge failure is reported by validation too, with the same text and ahead of the
    // negative thickness.
    EXPECT_EQ(messages(a.validate(nullptr)).front(), a.merged_groups().error());
}

// A detached copy must repeat the pattern of sharing among its own structures and group records,
// while having none in common with the source. Copying block by block would fail the first half,
// copying the pointers the second.
TEST(Architect, DetachedCopySharesAsTheOriginalAndNothingWithIt) {
    auto s1 = shared({film("A", -1), film("B")});
    auto s2 = shared({film("A")});
    auto record = group_record(1.0);
    s1->write()->groups.emplace("A", record);
    s1->write()->groups.emplace("B", record);  // one record under two keys
    s2->write()->groups.emplace("A", record);  // and in two structures
    Architect a;
    ASSERT_TRUE(a.push_shared(s1, false, 2, "front", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(s2, true, 1, "", enums::BlockKind::films));
    ASSERT_TRUE(a.push_shared(s1, true, 1, "back", enums::BlockKind::stack));
    const Architect copy = a.detached();
    EXPECT_EQ(copy.to_state(), a.to_state());
    EXPECT_EQ(messages(copy.validate(nullptr)), messages(a.validate(nullptr)));
    const auto& blocks = copy.blocks();
    // Blocks 0 and 2 were pushed from one structure and must still share one in the copy.
    EXPECT_EQ(blocks[0].structure, blocks[2].structure);
    EXPECT_NE(blocks[0].structure, blocks[1].structure);
    const auto copied = blocks[0].structure->read()->groups.at("A");
    EXPECT_EQ(copied, blocks[0].structure->read()->groups.at("B"));
    EXPECT_EQ(copied, blocks[1].structure->read()->groups.at("A"));
    // Nothing reaches back: not the structures, not the records.
    EXPECT_NE(blocks[0].structure, s1);
    EXPECT_NE(copied, record);
    // Writes to the copy come last, and the source is then read through the handles kept from
    // before: its factor is still 1.0 and both layers are there.
    copied->write()->n_factor = 2.0;
    blocks[0].structure->write()->layers.clear();
    EXPECT_EQ(record->read()->n_factor, 1.0);
    EXPECT_EQ(s1->read()->layers.size(), 2u);
}

// All three layers of the structure ask for optimization, but the group named B has its first mask
// entry cleared, which takes B out. X never asks.
TEST(Architect, OptimizationEntriesListSharedLayersOnce) {
    auto s = shared({film("A"), film("B"), film("C")});
    for (auto& l : s->write()->layers) l.optimize = true;
    auto g = group_record(1.0);
    g->write()->optimization_mask[0] = 0;
    s->write()->groups.emplace("B", g);
    Architect a;
    ASSERT_TRUE(a.push_shared(shared({film("X")}), false, 1, "", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(s, false, 2, "", enums::BlockKind::films));
    ASSERT_TRUE(a.push_shared(s, true, 1, "", enums::BlockKind::films));
    using P = std::pair<std::size_t, std::size_t>;
    // Pairs of block and stored layer. The structure is met first in block 1, so its layers are
    // listed there; neither the second repetition nor the inverted block 2 lists them again.
    EXPECT_EQ(a.optimization_entries(), (std::vector<P>{{1, 0}, {1, 2}}));
}

// The half-spaces have thickness 0, below the limit, and must stay all the same. A film whose
// thickness is NaN counts as thin.
TEST(Architect, PruneRemovesThinFilmsOnceAndKeepsHalfSpaces) {
    auto s = shared({film("Air", 0, enums::LayerType::ambient), film("A", std::nan("")), film("B", 0.0005),
                     film("C", 5), film("Glass", 0, enums::LayerType::substrate)});
    Architect a;
    // Three blocks of two repetitions over one structure, the middle one inverted: a count taken
    // per use would come out as 12 instead of 2.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.push_shared(s, i == 1, 2, "", enums::BlockKind::stack));
    EXPECT_EQ(a.prune_thin_layers(0.001), 2u);
    EXPECT_EQ(s->read()->layers.size(), 3u);
    // With a NaN limit no film passes as thick enough, so the 5 nm one goes too and only the two
    // half-spaces are left.
    EXPECT_EQ(a.prune_thin_layers(std::nan("")), 1u);
    EXPECT_EQ(s->read()->layers.size(), 2u);
}

TEST(Architect, SubLayerEstimate) {
    Layer graded = film("G", 100);
    graded.inhomogen = true;
    graded.inh_delta = 0.1;
    Layer with_interface = film("I", 10);
    with_interface.interface = true;
    Architect a;
    // The interface layer is placed first, so in the first repetition it opens the chain with
    // nothing before it, and in the second it follows the graded layer.
    ASSERT_TRUE(a.push_shared(shared({with_interface, graded}), false, 2, "", enums::BlockKind::stack));
    // First entry's interface counts nothing, the second repetition's one row:
    // (1 + 11) + (2 + 11).
    EXPECT_EQ(a.total_sub_layers(nullptr, {}), 25u);
    // A sub-layer count beyond the 32-bit range is estimated as one row.
    Layer huge = film("G", 1e30);
    huge.inhomogen = true;
    Architect b;
    ASSERT_TRUE(b.push_shared(shared({huge}), false, 1, "", enums::BlockKind::stack));
    EXPECT_EQ(b.total_sub_layers(nullptr, {}), 1u);
}

// Baking replaces a scaled material by a new one in the target, renames the layers to it and sets
// the group's factor back to 1. Both halves of the test guard the order of these steps.
TEST(Architect, BakeIsAllOrNothingAndSeesRecordsAsTheyWere) {
    const std::vector<double> grid = {500.0, 600.0};
    structure::providers::EntryMap entries;
    entries.emplace("A", structure::providers::Entry{structure::providers::NkArray(2, {1.5, 0.0})});
    entries.emplace("B", structure::providers::Entry{structure::providers::NkArray(2, {2.0, 0.1})});
    const structure::providers::DictProvider source(std::move(entries), std::nullopt);

    // One group record shared by two distinct structures.
    auto record = group_record(2.0);
    auto s1 = shared({film("A")});
    auto s2 = shared({film("A", 50)});
    // The trap for baking one structure at a time: if the record were reset to 1.0 after the
    // first, the second would read a factor of 1 and keep plain A at half the intended index.
    s1->write()->groups.emplace("A", record);
    s2->write()->groups.emplace("A", record);
    Architect a;
    ASSERT_TRUE(a.push_shared(s1, false, 1, "", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(s2, false, 1, "", enums::BlockKind::stack));
    structure::providers::DictProvider target;
    auto renamed = a.bake_materials(structure::providers::GridView(grid), source, target);
    ASSERT_TRUE(renamed.has_value()) << renamed.error();
    // Both structures are baked: neither keeps the unscaled material.
    EXPECT_NE(s1->read()->layers[0].material_name, "A");
    EXPECT_NE(s2->read()->layers[0].material_name, "A");
    EXPECT_EQ(record->read()->n_factor, 1.0);
    EXPECT_TRUE(target.contains(s2->read()->layers[0].material_name));

    // A failing structure leaves every structure, record and the target unchanged.
    auto good = shared({film("A")});
    // Z is not in the source, so this structure fails. It is pushed after the good one, so that
    // results for the good one may already exist when the failure is found; they must not have
    // been written.
    auto bad = shared({film("Z")});
    good->write()->groups.emplace("A", group_record(2.0));
    bad->write()->groups.emplace("Z", group_record(3.0));
    Architect b;
    ASSERT_TRUE(b.push_shared(good, false, 1, "", enums::BlockKind::stack));
    ASSERT_TRUE(b.push_shared(bad, false, 1, "", enums::BlockKind::stack));
    structure::providers::DictProvider fresh;
    EXPECT_FALSE(b.bake_materials(structure::providers::GridView(grid), source, fresh).has_value());
    EXPECT_EQ(good->read()->layers[0].material_name, "A");
    EXPECT_EQ(good->read()->groups.at("A")->read()->n_factor, 2.0);
    // The target is checked as well, since a material left there would belong to no layer.
    EXPECT_FALSE(fresh.contains("A_table"));
}

// The state stores each structure once and lets blocks refer to it by index, which is how sharing
// survives the round trip.
TEST(ArchitectState, RoundTripKeepsSharing) {
    auto s = shared({film("A"), film("B")});
    auto other = shared({film("A"), film("B")});
    Architect a;
    ASSERT_TRUE(a.push_shared(s, false, 2, "front", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(other, false, 1, "", enums::BlockKind::films));
    ASSERT_TRUE(a.push_shared(s, true, 1, "back", enums::BlockKind::stack));
    const Value state = a.to_state();
    EXPECT_EQ(state["schema_version"], 2);
    // Three blocks but two structures: the second has the same layers as the first and is still
    // stored apart, and block 2 refers back to entry 0.
    EXPECT_EQ(state["structures"].size(), 2u);
    EXPECT_EQ(state["blocks"][2]["structure_ref"], 0);
    auto back = Architect::from_state(state);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->to_state(), state);
    EXPECT_EQ(back->blocks()[0].structure, back->blocks()[2].structure);
    EXPECT_NE(back->blocks()[0].structure, back->blocks()[1].structure);
    // Inserting through block 0 must show in block 2, which proves one shared structure rather
    // than two equal ones.
    ASSERT_TRUE(back->insert_at_global(0, film("X")));
    EXPECT_EQ(back->blocks()[2].structure->read()->layers.size(), 3u);

    auto empty = Architect::from_state(Architect().to_state());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->blocks().empty());
}

// Each case pairs a malformed state with the exact error. States with two faults fix the order of
// the checks: structure_ref before kind, and kind before repeat_count.
TEST(ArchitectState, Refusals) {
    const Value structure_state = shared({film("A")})->read()->to_state();
    // One structure is supplied unless a case says otherwise, so a block that leaves out
    // structure_ref gets the default 0 and reaches the later checks. With no structures, that
    // default is itself out of range.
    auto state_with = [&](std::string_view blocks, int n_structures = 1) {
        Value v = {{"schema_version", 2}, {"blocks", Value::parse(blocks)}};
        v["structures"] = Value::array();
        for (int i = 0; i < n_structures; ++i) v["structures"].push_back(structure_state);
        return v;
    };
    // The kind 4294967297 is 2^32 + 1: cut to 32 bits it would become 1, a valid kind, so the
    // range must be checked on the full value. A state with neither array is refused for 'blocks',
    // which shows that 'structures' may be absent.
    const std::pair<Value, std::string> cases[] = {
        {Value{{"blocks", Value::array()}}, "Orvenna_Architect: missing schema_version tag (malformed state)."},
        {Value{{"schema_version", 2}, {"structures", 1}, {"blocks", Value::array()}},
         "Orvenna_Architect: 'structures' must be an array."},
        {Value{{"schema_version", 2}}, "Orvenna_Architect: 'blocks' must be an array."},
        {state_with(R"([{"structure_ref": 3}])", 2), "from_state: block 0 has out-of-range structure_ref 3."},
        {state_with(R"([{}])", 0), "from_state: block 0 has out-of-range structure_ref 0."},
        {state_with(R"([{"kind": 2}])"), "BlockKind: invalid discriminant 2 (valid: 0, 1)."},
        {state_with(R"([{"kind": 4294967297}])"), "BlockKind: invalid discriminant 4294967297 (valid: 0, 1)."},
        {state_with(R"([{"structure_ref": 5, "kind": 2}])"), "from_state: block 0 has out-of-range structure_ref 5."},
        {state_with(R"([{"kind": 2, "repeat_count": 0}])"), "BlockKind: invalid discriminant 2 (valid: 0, 1)."},
        {state_with(R"([{"repeat_count": 0}])"), "repeat_count must be >= 1"},
        // Values of the wrong form are refused, not read as the default.
        {state_with(R"([{"kind": 1.5}])"),
         "from_state: block 0 has invalid 'kind' (1.5); expected an integer block kind."},
        {state_with(R"([{"repeat_count": -3}])"),
         "from_state: block 0 has invalid 'repeat_count' (-3); expected a positive integer."},
        {state_with(R"([{"repeat_count": "2"}])"),
         "from_state: block 0 has invalid 'repeat_count' (\"2\"); expected a positive integer."},
        {state_with(R"([{"inverted": 1}])"), "from_state: block 0 has invalid 'inverted' (1); expected a boolean."},
        {state_with(R"([{"label": null}])"), "from_state: block 0 has invalid 'label' (null); expected a string."},
        {state_with(R"([5])"), "from_state: block 0 must be an object, got 5."},
    };
    for (const auto& [state, want] : cases) {
        auto r = Architect::from_state(state);
        // A state wrongly accepted shows up as a plain mismatch, without asking a successful
        // result for its error.
        EXPECT_EQ(r ? std::string("<accepted>") : r.error(), want) << state.dump();
    }
    // A float kind names no block kind: it counts as absent (STACK), whatever its value.
    for (const char* blocks : {R"([{"kind": 1.0}])", R"([{"kind": -1.0}])", R"([{"kind": 2.0}])", R"([{"kind": 1e300}])"}) {
        // These floats are all whole numbers; 1.5 is refused in the cases above. Even 2.0 is taken
        // as absent, although the integer 2 is an invalid kind.
        auto r = Architect::from_state(state_with(blocks));
        ASSERT_TRUE(r.has_value()) << blocks << ": " << r.error();
        EXPECT_EQ(r->blocks()[0].kind, enums::BlockKind::stack) << blocks;
    }
    // Absent keys take their defaults; unknown keys are ignored.
    auto defaults = Architect::from_state(state_with(R"([{"note": 1}])"));
    ASSERT_TRUE(defaults.has_value()) << defaults.error();
    const auto& b = defaults->blocks()[0];
    EXPECT_EQ(b.kind, enums::BlockKind::stack);
    EXPECT_EQ(b.repeat_count, 1u);
    EXPECT_FALSE(b.inverted);
    EXPECT_EQ(b.label, "");
}

// The names a provider snapshot is taken for: every material the expansion can
// ask for, the gradients' other materials included.
TEST(Architect, MaterialNamesIncludeGradientMaterials) {
    // Makes a film whose gradient runs between two named materials, either of which may also be
    // the name of a layer.
    auto graded = [](std::string name, std::string a, std::string b) {
        Layer l = film(std::move(name));
        l.gradient = structure::gradient::GradientSpec{std::move(a), std::move(b), {materials::mix::Looyenga{}},
                                                       structure::gradient::mode::FixedSpan{0.0, 1.0},
                                                       structure::gradient::ProfileShape::Linear, std::nullopt};
        return l;
    };
    auto first = shared({film("air"), graded("L", "L", "H"), film("L"), graded("M", "X", "air")});
    auto second = shared({graded("Q", "H", "Y"), film("glass")});
    // Layer names come first, in order and with repeats, so L stands twice. Gradient materials
    // follow only if not yet listed: L and air are there already, which leaves H and X.
    EXPECT_EQ(first->read()->material_names(), (std::vector<std::string>{"air", "L", "L", "M", "H", "X"}));
    Architect a;
    ASSERT_TRUE(a.push_shared(first, false, 1, "", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(second, false, 2, "", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(first, true, 1, "", enums::BlockKind::stack));
    // The chain's list has no repeats and puts the layer names of all structures before any
    // gradient material. Q and glass from the second structure therefore precede H and X from the
    // first, and the inverted third block adds nothing.
    EXPECT_EQ(a.material_names(), (std::vector<std::string>{"air", "L", "M", "Q", "glass", "H", "X", "Y"}));
}

// Whether a chain's validation and expansion may run long enough to answer
// Ctrl-C: every repetition's expansion work (a block repeated lays down its
// rows again), and the blocks themselves even when their structures are empty.
TEST(Architect, ExpansionRunsLongCountsRepetitionsAndBlocks) {
    // The shared pair gives the 2 layers in the products below; three wavelengths are used except
    // where the grid itself is to be the large factor.
    auto pair = shared({film("A"), film("B")});
    Architect small;
    ASSERT_TRUE(small.push_shared(pair, false, 1, "", enums::BlockKind::stack));
    EXPECT_FALSE(small.expansion_runs_long(3));
    EXPECT_FALSE(Architect().expansion_runs_long(3));
    // 2 layers x 2 rows x 3 wavelengths per repetition: 40,000 repetitions
    // stay below a million, 200,000 do not.
    Architect repeated;
    ASSERT_TRUE(repeated.push_shared(pair, false, 40000, "", enums::BlockKind::stack));
    // 12 units of work times 40,000 repetitions is 480,000. The push below brings the total to
    // 200,000 repetitions, or 2,400,000, while its 400,000 logical layers stay within what
    // push_shared allows.
    EXPECT_FALSE(repeated.expansion_runs_long(3));
    ASSERT_TRUE(repeated.push_shared(pair, true, 160000, "", enums::BlockKind::stack));
    EXPECT_TRUE(repeated.expansion_runs_long(3));
    // The two layers on a grid of 300,000 wavelengths.
    EXPECT_TRUE(small.expansion_runs_long(300000));
    // A million blocks over an empty structure: each is checked.
    auto empty = shared({});
    Architect blocks;
    // The product of layers, rows and wavelengths is 0 for each of these blocks, so only counting
    // the blocks themselves can make the answer true.
    for (int i = 0; i < 1000000; ++i) ASSERT_TRUE(blocks.push_shared(empty, false, 1, "", enums::BlockKind::films));
    EXPECT_TRUE(blocks.expansion_runs_long(3));
}

// The chain's length kept as blocks are added and structures written in
// between: read again only where this thread wrote, from scratch after more
// writes than it keeps track of or a write on another thread; always the sum
// over the blocks of their structures' layers as they stand.
TEST(Architect, LengthFollowsWritesBetweenAppends) {
    // The pool starts with one-layer structures and grows during the run. Some are written while
    // in no block and others while in several, and the kept length has to be right in both cases.
    std::vector<SharedStructure> pool;
    for (int i = 0; i < 6; ++i) pool.push_back(shared({film("A")}));
    Architect a;
    // The reference answer, summed afresh at each call from the structures as they stand, with
    // nothing remembered between calls.
    auto by_blocks = [&] {
        std::uint64_t total = 0;
        for (const auto& b : a.blocks()) total += b.structure->read()->layers.size() * b.repeat_count;
        return total;
    };
    std::uint64_t state = 7;
    // A small generator with a fixed start, so a failing step number can be found again. The upper
    // bits are used because the low bits of such a generator repeat quickly. The result lies in 0
    // to n - 1.
    auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % n;
    };
    for (int step = 0; step < 3000; ++step) {
        // Held by value: the default branch appends to the pool, which may move its elements.
        const SharedStructure s = pool[next(pool.size())];
        switch (next(6)) {
        case 0:
        case 1:
            ASSERT_TRUE(a.push_shared(s, next(2) == 0, 1 + next(3), "", enums::BlockKind::films));
            break;
        case 2:
            s->write()->layers.push_back(film("B"));
            break;
        case 3:
            // The write guard lives until the end of the if statement, so the test and the removal
            // happen under one access. Structures may become empty, which makes their blocks count
            // 0.
            if (auto w = s->write(); !w->layers.empty()) w->layers.pop_back();
            break;
        case 4:  // more writes than are kept track of, or one on another thread
            if (next(2) == 0) {
                // Each pass calls write() anew, giving twenty separate writes instead of one that
                // adds twenty layers.
                for (int i = 0; i < 20; ++i) s->write()->layers.push_back(film("C"));
            } else {
                // Joined at once, so the write is finished before the next step and nothing runs
                // at the same time as it.
                std::thread([&] { s->write()->layers.push_back(film("D")); }).join();
            }
            break;
        default:
            pool.push_back(shared({film("E"), film("F")}));
            break;
        }
        // Asking at about one step in three lets several pushes and writes pile up between two
        // answers, so the kept length has to catch up over mixed runs of both.
        if (next(3) == 0) {
            ASSERT_EQ(a.global_layer_count(), by_blocks()) << "step " << step;
        }
    }
    EXPECT_EQ(a.global_layer_count(), by_blocks());
    // The copy has structures of its own, so its length must be right for them as well.
    EXPECT_EQ(a.detached().global_layer_count(), by_blocks());
}

// Issues listed once each, in first-seen order, whether the list is short
// and searched or long and hashed: two structures whose first twenty layers
// give the same issues and whose next twenty give issues of their own.
TEST(Architect, StructureIssuesOnceInOrderAcrossManyIssues) {
    std::vector<Layer> first, second;
    for (int i = 0; i < 40; ++i) {
        first.push_back(film("P" + std::to_string(i)));
        // Layers 0 to 19 have the same index and name in both structures and so give identical
        // messages; from 20 on the name differs.
        second.push_back(film(i < 20 ? "P" + std::to_string(i) : "Q" + std::to_string(i)));
    }
    const structure::providers::DictProvider provider;  // holds no material
    Architect a;
    ASSERT_TRUE(a.push_shared(shared(first), false, 1, "", enums::BlockKind::stack));
    ASSERT_TRUE(a.push_shared(shared(second), false, 1, "", enums::BlockKind::stack));
    // A separate structure with the first one's contents. It is not dropped as already visited, so
    // its forty issues must be recognised as repeats one by one.
    ASSERT_TRUE(a.push_shared(shared(first), false, 1, "", enums::BlockKind::stack));
    std::vector<std::string> expected;
    // Indexing by i relies on each layer giving exactly one issue, in layer order. The expected
    // list is the forty of the first structure and then the last twenty of the second, 60 in all.
    for (int i = 0; i < 40; ++i) expected.push_back(a.unique_structures()[0]->read()->validate(&provider)[i].message);
    for (int i = 20; i < 40; ++i) expected.push_back(a.unique_structures()[1]->read()->validate(&provider)[i].message);
    EXPECT_EQ(messages(a.validate(&provider)), expected);
    // Entry 40 is the first one that the second structure adds, which pins the place where the two
    // lists join.
    EXPECT_EQ(expected[40], "Layer 20: Material 'Q20' not found in material provider.");
}
