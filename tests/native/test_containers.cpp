// The LRU cache behind the weaver's plan cache, the inline small vector and
// the grid hash: pieces Python reaches only through their effects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "core/lru.hpp"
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
