// The LRU cache behind the weaver's plan cache, the inline small vector, the
// heap box of rarely set members, the grid hash and the checked cell of shared
// records: pieces Python reaches only through their effects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/boxed.hpp"
#include "core/hash.hpp"
#include "core/lru.hpp"
#include "core/ref_cell.hpp"
#include "core/small_vec.hpp"

using namespace orvenna;

TEST(LruCache, PromotesOnLookupAndEvictsLeastRecentlyUsed) {
    core::LruCache<int, std::string> c(2);
    c.insert(1, "a");
    c.insert(2, "b");
    ASSERT_NE(c.get(1), nullptr);  // 1 becomes most recent
    c.insert(3, "c");              // evicts 2
    EXPECT_EQ(c.get(2), nullptr);
    EXPECT_EQ(*c.get(1), "a");
    EXPECT_EQ(*c.get(3), "c");
    c.insert(1, "A");  // replaces and promotes: 3 is now least recent
    c.insert(4, "d");
    EXPECT_EQ(c.get(3), nullptr);
    EXPECT_EQ(*c.get(1), "A");
    EXPECT_EQ(c.size(), 2u);
    EXPECT_TRUE(c.erase(1));
    EXPECT_FALSE(c.erase(1));
    c.clear();
    EXPECT_EQ(c.size(), 0u);
}

TEST(LruCache, CapacityZeroHoldsOneAndHugeCapacityReservesLittle) {
    core::LruCache<int, int> one(0);
    EXPECT_EQ(one.capacity(), 1u);
    one.insert(1, 10);
    one.insert(2, 20);
    EXPECT_EQ(one.get(1), nullptr);
    EXPECT_EQ(*one.get(2), 20);
    core::LruCache<int, int> huge(static_cast<std::size_t>(-1));
    for (int i = 0; i < 10000; ++i) huge.insert(i, i);
    EXPECT_EQ(huge.size(), 10000u);
    EXPECT_EQ(*huge.get(0), 0);
}

TEST(SmallVec, KeepsOrderAcrossTheMoveToTheHeap) {
    core::SmallVec<std::string, 2> v;
    for (int i = 0; i < 7; ++i) {
        v.push_back(std::to_string(i));
        ASSERT_EQ(v.size(), std::size_t(i + 1));
        for (int j = 0; j <= i; ++j) EXPECT_EQ(v[j], std::to_string(j));
    }
    const auto copy = v;
    EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
}

using Box = core::Boxed<std::string>;

// Longer than any small-string buffer, so a shared or shallow copy would show
// as a shared character buffer too.
const std::string LONG_A(40, 'a');
const std::string LONG_B(40, 'b');

TEST(Boxed, IsOnePointerWideAndMovesWithoutThrowing) {
    static_assert(sizeof(Box) == sizeof(void*));
    static_assert(std::is_nothrow_move_constructible_v<Box> && std::is_nothrow_move_assignable_v<Box>);
    static_assert(!std::is_convertible_v<Box, bool>);  // only a contextual test, as std::optional
}

TEST(Boxed, CopiesAreDeep) {
    Box a = LONG_A;
    Box b = a;
    ASSERT_TRUE(b.has_value());
    EXPECT_NE(&*a, &*b);
    EXPECT_NE(a->data(), b->data());
    *b += "x";
    EXPECT_EQ(*a, LONG_A);
    EXPECT_EQ(*b, LONG_A + "x");

    Box c;
    c = a;  // into an empty box
    Box d = LONG_B;
    d = a;  // into a holding box
    a->front() = 'z';
    EXPECT_EQ(*c, LONG_A);
    EXPECT_EQ(*d, LONG_A);
}

TEST(Boxed, MovesHandTheValueOverAndEmptyTheSource) {
    Box a = LONG_A;
    const std::string* held = &*a;
    Box b = std::move(a);
    EXPECT_EQ(&*b, held);
    EXPECT_FALSE(a.has_value());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
    Box c = LONG_B;
    c = std::move(b);
    EXPECT_EQ(&*c, held);
    EXPECT_FALSE(b.has_value());  // NOLINT(bugprone-use-after-move)
}

TEST(Boxed, CopyAssignmentFromEmptyAndFromItself) {
    Box a = LONG_A;
    const Box empty;
    a = empty;
    EXPECT_FALSE(a);
    Box b = LONG_B;
    const Box& same = b;
    b = same;
    EXPECT_EQ(*b, LONG_B);
}

// Each way of filling or emptying a box, from an empty one and from one that
// already holds a different value: the same outcome as with std::optional.
TEST(Boxed, AssignmentsMatchOptional) {
    struct Case {
        const char* id;
        void (*on_box)(Box&);
        void (*on_opt)(std::optional<std::string>&);
    };
    const Case cases[] = {
        {"value_lvalue", [](Box& b) { b = LONG_B; }, [](std::optional<std::string>& o) { o = LONG_B; }},
        {"value_rvalue", [](Box& b) { b = std::string(LONG_B); },
         [](std::optional<std::string>& o) { o = std::string(LONG_B); }},
        {"holding_optional_lvalue",
         [](Box& b) {
             const std::optional<std::string> v = LONG_B;
             b = v;
         },
         [](std::optional<std::string>& o) { o = LONG_B; }},
        {"holding_optional_rvalue", [](Box& b) { b = std::optional<std::string>(LONG_B); },
         [](std::optional<std::string>& o) { o = LONG_B; }},
        {"empty_optional_lvalue",
         [](Box& b) {
             const std::optional<std::string> v;
             b = v;
         },
         [](std::optional<std::string>& o) { o.reset(); }},
        {"empty_optional_rvalue", [](Box& b) { b = std::optional<std::string>(); },
         [](std::optional<std::string>& o) { o.reset(); }},
        {"nullopt", [](Box& b) { b = std::nullopt; }, [](std::optional<std::string>& o) { o = std::nullopt; }},
        {"reset", [](Box& b) { b.reset(); }, [](std::optional<std::string>& o) { o.reset(); }},
        {"emplace", [](Box& b) { b.emplace(3, 'q'); }, [](std::optional<std::string>& o) { o.emplace(3, 'q'); }},
    };
    for (const Case& c : cases)
        for (const bool start_full : {false, true}) {
            SCOPED_TRACE(std::string(c.id) + (start_full ? " into a holding box" : " into an empty box"));
            Box b = start_full ? Box(LONG_A) : Box();
            std::optional<std::string> o = start_full ? std::optional<std::string>(LONG_A) : std::nullopt;
            c.on_box(b);
            c.on_opt(o);
            EXPECT_EQ(b.to_optional(), o);
            EXPECT_EQ(static_cast<bool>(b), o.has_value());
            EXPECT_EQ(b.has_value(), o.has_value());
        }
}

TEST(Boxed, ConstructionMatchesOptional) {
    const std::optional<std::string> full = LONG_A;
    const std::optional<std::string> none;
    EXPECT_EQ(Box(full).to_optional(), full);
    EXPECT_EQ(Box(none).to_optional(), none);
    EXPECT_EQ(Box(std::optional<std::string>(LONG_A)).to_optional(), full);
    EXPECT_EQ(Box(std::nullopt).to_optional(), none);
    EXPECT_EQ(Box().to_optional(), none);
    EXPECT_EQ(Box(LONG_A).to_optional(), full);
}

TEST(Boxed, EqualityComparesHeldValues) {
    struct Case {
        const char* id;
        Box a, b;
        bool equal;
    };
    const Case cases[] = {
        {"both_empty", Box(), Box(), true},
        {"left_empty", Box(), Box(LONG_A), false},
        {"right_empty", Box(LONG_A), Box(), false},
        {"equal_values", Box(LONG_A), Box(LONG_A), true},
        {"different_values", Box(LONG_A), Box(LONG_B), false},
        {"empty_value_vs_empty_box", Box(std::string()), Box(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(GridHash, SeesEveryBitAndComparesBitwise) {
    const std::vector<double> a{400.0, 500.0, 0.0};
    std::vector<double> b = a;
    EXPECT_EQ(core::hash::grid_hash(a), core::hash::grid_hash(b));
    b[2] = -0.0;
    EXPECT_NE(core::hash::grid_hash(a), core::hash::grid_hash(b));
    EXPECT_FALSE(core::hash::same_bits(a, b));
    b[2] = 0.0;
    b[1] = std::nextafter(500.0, 600.0);
    EXPECT_NE(core::hash::grid_hash(a), core::hash::grid_hash(b));
    EXPECT_TRUE(core::hash::same_bits(std::span<const double>(), std::span<const double>()));
    EXPECT_FALSE(core::hash::same_bits(std::span<const double>(a).first(2), a));
    // Two map keys drawn one after the other differ.
    EXPECT_NE(core::hash::random_seed(), core::hash::random_seed());
}

namespace {
core::BorrowConflict::Kind conflict_of(auto&& access) {
    try {
        access();
    } catch (const core::BorrowConflict& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no conflict";
    return {};
}
}  // namespace

TEST(RefCell, ConflictingAccessThrowsTheConflictOfItsKind) {
    using Kind = core::BorrowConflict::Kind;
    core::RefCell<int> cell(1);
    {
        auto r1 = cell.read();
        auto r2 = cell.read();  // readers share
        EXPECT_EQ(*r1 + *r2, 2);
        EXPECT_EQ(conflict_of([&] { auto w = cell.write(); }), Kind::write_while_held);
    }
    {
        auto w = cell.write();
        *w = 2;
        EXPECT_EQ(conflict_of([&] { auto r = cell.read(); }), Kind::read_while_written);
        EXPECT_EQ(conflict_of([&] { auto w2 = cell.write(); }), Kind::write_while_held);
    }
    // A refused access leaves the cell as it was: free again once its holders have gone.
    EXPECT_EQ(*cell.write(), 2);
    EXPECT_EQ(*cell.read(), 2);
}

// The cells written since a count was read: every write borrow of this
// thread is known while it is among the last sixteen, in order; a gap, a
// write on another thread, or a count read ahead of the writes is not.
TEST(RefCell, KnowsTheCellsThisThreadWroteSinceACount) {
    struct Tag {};
    using Cell = core::RefCell<Tag>;
    Cell a, b;
    auto written = [](std::uint64_t from, std::uint64_t to) {
        std::vector<const Cell*> cells;
        if (!Cell::each_written(from, to, [&](const Cell* c) { cells.push_back(c); }))
            return std::optional<std::vector<const Cell*>>();
        return std::optional(cells);
    };
    const std::uint64_t start = Cell::writes();
    EXPECT_EQ(written(start, start), std::optional(std::vector<const Cell*>{}));
    { auto w = a.write(); }
    { auto w = b.write(); }
    { auto w = a.write(); }
    EXPECT_EQ(Cell::writes(), start + 3);
    EXPECT_EQ(written(start, start + 3), std::optional(std::vector<const Cell*>{&a, &b, &a}));
    EXPECT_EQ(written(start + 2, start + 3), std::optional(std::vector<const Cell*>{&a}));
    // Sixteen back: known; seventeen: the oldest has been written over.
    for (int i = 0; i < 13; ++i) auto w = b.write();
    EXPECT_TRUE(written(start, start + 16).has_value());
    { auto w = b.write(); }
    EXPECT_FALSE(written(start, start + 17).has_value());
    EXPECT_TRUE(written(start + 1, start + 17).has_value());
    // A write on another thread leaves a gap in this thread's log.
    const std::uint64_t before = Cell::writes();
    std::thread([&] { auto w = b.write(); }).join();
    { auto w = a.write(); }
    EXPECT_FALSE(written(before, before + 2).has_value());
    EXPECT_EQ(written(before + 1, before + 2), std::optional(std::vector<const Cell*>{&a}));
    // A count that has gone back (no such pair of reads) is not known either.
    EXPECT_FALSE(written(before + 2, before + 1).has_value());
}
