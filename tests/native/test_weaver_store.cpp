// A batch staged for unweave_collection remembers where each frame held its
// keys; what other calls do to the frames before it is stored must not make
// the store write through a stale entry or miss a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "core/interrupt.hpp"
#include "spectralweave/opticalweaver.hpp"

namespace core = orvenna::core;
namespace ow = orvenna::spectralweave::opticalweaver;

namespace {

struct Meanwhile {
    const char* name;
    // What happens to the frame between staging and storing; `a` is held
    // there when the batch is staged.
    void (*act)(ow::OpticalWeaver& w, const ow::OpticalKey& a, const std::vector<double>& grid);
};

void PrintTo(const Meanwhile& m, std::ostream* os) { *os << m.name; }

double last_value(ow::OpticalWeaver& w, const ow::OpticalKey& key) {
    const auto data = w.collection().frame_at(0)->get_data(key);
    return data ? data->values().back() : -1.0;
}

}  // namespace

class StagedStore : public ::testing::TestWithParam<Meanwhile> {};

TEST_P(StagedStore, StoresEveryKeyWhateverTheFrameDidSinceStaging) {
    // The frame holds a and b, and then either nothing else (it joins the
    // map made at staging for the batch's new keys) or a hundred other keys
    // too (the new keys are stored into its map).
    for (const std::size_t others : {std::size_t{0}, std::size_t{100}}) {
        const std::vector<double> grid = {400.0, 401.0, 402.0};
        const std::vector<double> old_a(3, 1.0), old_b(3, 2.0), new_a(3, 10.0), new_b(3, 20.0), new_c(3, 30.0);
        const auto a = ow::OpticalKey::from(0.0, "R", "s"), b = ow::OpticalKey::from(0.0, "T", "s"),
                   c = ow::OpticalKey::from(5.0, "R", "p");
        ow::OpticalWeaver w(8);
        ASSERT_TRUE(w.set_data(a, old_a, grid));
        ASSERT_TRUE(w.set_data(b, old_b, grid));
        for (std::size_t i = 0; i < others; ++i)
            ASSERT_TRUE(w.set_data(ow::OpticalKey::from(static_cast<double>(i), "B", "u"), old_a, grid));
        ow::Batch batch;
        batch.emplace(a, new_a);
        batch.emplace(b, new_b);
        batch.emplace(c, new_c);
        // Enough keys that the batch is staged for the worker pool, which is
        // when the frames are searched at staging.
        const std::vector<double> other(3, 40.0);
        for (std::size_t i = batch.size(); i < ow::kParallelPairs; ++i)
            batch.emplace(ow::OpticalKey::from(100.0 + static_cast<double>(i), "A", "u"), other);
        auto staged = w.stage_collection(grid, std::move(batch), ow::kParallelPairs);
        ASSERT_TRUE(staged);
        ASSERT_FALSE(staged->held.empty());
        ASSERT_EQ(staged->added[0].has_value(), others == 0);

        GetParam().act(w, a, grid);
        auto stored = w.store_staged(std::move(*staged));
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, ow::kParallelPairs);

        const auto frame = w.collection().frame_at(0);
        EXPECT_EQ(frame->len(), ow::kParallelPairs + others) << others;
        EXPECT_EQ(last_value(w, a), 10.0) << others;
        EXPECT_EQ(last_value(w, b), 20.0) << others;
        EXPECT_EQ(last_value(w, c), 30.0) << others;
        if (others) {
            EXPECT_EQ(last_value(w, ow::OpticalKey::from(99.0, "B", "u")), 1.0);
        }
        for (const auto& key : {a, b, c}) {
            const auto listed = w.collection().frames_for_key(key);
            ASSERT_TRUE(listed);
            ASSERT_EQ(listed->size(), 1u);
            EXPECT_EQ((*listed)[0].get(), frame.get());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Weaver, StagedStore,
    ::testing::Values(
        Meanwhile{"nothing", [](ow::OpticalWeaver&, const ow::OpticalKey&, const std::vector<double>&) {}},
        // The entry found for `a` is gone: the store must insert it again.
        Meanwhile{"removed", [](ow::OpticalWeaver& w, const ow::OpticalKey& a,
                                const std::vector<double>&) { ASSERT_TRUE(w.collection().frame_at(0)->remove(a)); }},
        // Gone and made again elsewhere in the map.
        Meanwhile{"removed_and_set_again",
                  [](ow::OpticalWeaver& w, const ow::OpticalKey& a, const std::vector<double>& grid) {
                      ASSERT_TRUE(w.collection().frame_at(0)->remove(a));
                      ASSERT_TRUE(w.set_data(a, std::vector<double>(3, 5.0), grid));
                  }},
        // A key the frame did not hold when staged is there now.
        Meanwhile{"other_key_set",
                  [](ow::OpticalWeaver& w, const ow::OpticalKey&, const std::vector<double>& grid) {
                      ASSERT_TRUE(w.set_data(ow::OpticalKey::from(5.0, "R", "p"), std::vector<double>(3, 7.0), grid));
                  }},
        // Readers and writers meanwhile see none of the batch's new keys,
        // wherever the staging put them.
        Meanwhile{"new_keys_not_seen",
                  [](ow::OpticalWeaver& w, const ow::OpticalKey&, const std::vector<double>&) {
                      const auto frame = w.collection().frame_at(0);
                      const auto c = ow::OpticalKey::from(5.0, "R", "p");
                      const std::size_t held = frame->len();
                      EXPECT_FALSE(frame->get_data(c));
                      EXPECT_FALSE(frame->remove(c));
                      const auto keys = frame->keys();
                      EXPECT_EQ(keys.size(), held);
                      EXPECT_EQ(std::ranges::count(keys, c), 0);
                      EXPECT_EQ(std::ranges::count(keys, ow::OpticalKey::from(100.0, "A", "u")), 0);
                  }},
        // Another batch of the same keys, staged and stored in between.
        Meanwhile{"batch_stored",
                  [](ow::OpticalWeaver& w, const ow::OpticalKey& a, const std::vector<double>& grid) {
                      const std::vector<double> other(3, 7.0);
                      ow::Batch batch;
                      batch.emplace(a, other);
                      batch.emplace(ow::OpticalKey::from(0.0, "T", "s"), other);
                      batch.emplace(ow::OpticalKey::from(5.0, "R", "p"), other);
                      for (std::size_t i = batch.size(); i < ow::kParallelPairs; ++i)
                          batch.emplace(ow::OpticalKey::from(100.0 + static_cast<double>(i), "A", "u"), other);
                      auto staged = w.stage_collection(grid, std::move(batch), ow::kParallelPairs);
                      ASSERT_TRUE(staged);
                      ASSERT_TRUE(w.store_staged(std::move(*staged)));
                      EXPECT_EQ(last_value(w, ow::OpticalKey::from(5.0, "R", "p")), 7.0);
                  }}),
    [](const ::testing::TestParamInfo<Meanwhile>& info) { return std::string(info.param.name); });

namespace {

// Enough keys beside `batch`'s own that it is staged for the worker pool.
void fill_to_parallel(ow::Batch& batch, const std::vector<double>& values) {
    for (std::size_t i = 0; batch.size() < ow::kParallelPairs; ++i)
        batch.emplace(ow::OpticalKey::from(100.0 + static_cast<double>(i), "A", "u"), values);
}

std::vector<const ow::SpectralDataFrame*> listed_under(const ow::OpticalWeaver& w, const ow::OpticalKey& key) {
    std::vector<const ow::SpectralDataFrame*> out;
    if (const auto listed = w.collection().frames_for_key(key))
        for (const auto& f : listed->span()) out.push_back(f.get());
    return out;
}

}  // namespace

// The listing worked out at staging takes the place of a key's list only if
// the list is as it was then: frames listed under the key meanwhile stay,
// ahead of the batch's.
TEST(StagedStore, KeepsTheFramesListedUnderAKeySinceStaging) {
    const std::vector<double> grid = {400.0, 401.0, 402.0}, other_grid = {500.0, 501.0, 502.0};
    const std::vector<double> values(3, 1.0);
    const auto c = ow::OpticalKey::from(5.0, "R", "p");
    ow::OpticalWeaver w(8);
    ASSERT_TRUE(w.set_data(ow::OpticalKey::from(0.0, "R", "s"), values, grid));
    ow::Batch batch;
    batch.emplace(c, values);
    fill_to_parallel(batch, values);
    auto staged = w.stage_collection(grid, std::move(batch), ow::kParallelPairs);
    ASSERT_TRUE(staged);
    ASSERT_FALSE(staged->listing.empty());

    ASSERT_TRUE(w.set_data(c, values, other_grid));  // a second frame, listed under c
    ASSERT_TRUE(w.store_staged(std::move(*staged)));
    const auto frame = w.collection().frame_at(0), other = w.collection().frame_at(1);
    EXPECT_EQ(listed_under(w, c), (std::vector<const ow::SpectralDataFrame*>{other.get(), frame.get()}));
}

// A key listed under many frames that gains few has them appended at the
// store; a list is made whole at staging, as a copy, only for a key that
// gains at least a quarter of what it lists (or lists nothing yet).
TEST(StagedStore, MakesAWholeListOnlyForAKeyThatGainsAQuarterOfItsList) {
    const std::vector<double> values(3, 1.0);
    const auto c = ow::OpticalKey::from(5.0, "R", "p");
    ow::OpticalWeaver w(8);
    std::vector<const ow::SpectralDataFrame*> expected;
    for (int i = 1; i <= 8; ++i) {
        const double at = 400.0 + 10.0 * i;
        ASSERT_TRUE(w.set_data(c, values, std::vector<double>{at, at + 1.0, at + 2.0}));
        expected.push_back(w.collection().frame_at(expected.size()).get());
    }
    const std::vector<double> grid = {400.0, 401.0, 402.0};
    ASSERT_TRUE(w.set_data(ow::OpticalKey::from(0.0, "R", "s"), values, grid));
    expected.push_back(w.collection().frame_at(8).get());
    ow::Batch batch;
    batch.emplace(c, values);
    fill_to_parallel(batch, values);
    auto staged = w.stage_collection(grid, std::move(batch), ow::kParallelPairs);
    ASSERT_TRUE(staged);
    for (std::size_t k = 0; k < staged->keys.size(); ++k) {
        const bool is_c = staged->keys[k] == c;
        EXPECT_EQ(staged->listing[k].whole, !is_c) << k;
        EXPECT_EQ(staged->listing[k].length, is_c ? 8u : 0u) << k;
    }
    ASSERT_TRUE(w.store_staged(std::move(*staged)));
    EXPECT_EQ(listed_under(w, c), expected);
    EXPECT_EQ(listed_under(w, ow::OpticalKey::from(100.0, "A", "u")),
              (std::vector<const ow::SpectralDataFrame*>{expected.back()}));
}

// However the frame's next map is put together, it ends holding every curve,
// each replaced or added once: a frame of few curves has them moved into the
// map made at staging for the batch's new ones; a frame of many takes the new
// keys into its own map.
struct Joining {
    const char* name;
    std::size_t held;      // curves the frame holds, under keys T
    std::size_t replaced;  // of them, replaced by the batch
    bool joins;            // a map is made for the new keys at staging
};

void PrintTo(const Joining& j, std::ostream* os) { *os << j.name; }

class StagedJoin : public ::testing::TestWithParam<Joining> {};

TEST_P(StagedJoin, EndsHoldingEveryCurveOnce) {
    const Joining& p = GetParam();
    const std::vector<double> grid = {400.0, 401.0, 402.0};
    ow::OpticalWeaver w(8);
    ow::Batch batch;
    std::deque<std::vector<double>> curves;  // what the batch's views show
    const auto held_key = [](std::size_t i) { return ow::OpticalKey::from(static_cast<double>(i), "T", "s"); };
    const auto new_key = [](std::size_t i) { return ow::OpticalKey::from(static_cast<double>(i), "R", "p"); };
    for (std::size_t i = 0; i < p.held; ++i) {
        ASSERT_TRUE(w.set_data(held_key(i), std::vector<double>(3, -1.0), grid));
        if (i < p.replaced) batch.emplace(held_key(i), curves.emplace_back(3, static_cast<double>(i)));
    }
    const std::size_t fresh = ow::kParallelPairs - p.replaced;
    for (std::size_t i = 0; i < fresh; ++i)
        batch.emplace(new_key(i), curves.emplace_back(3, 1000.0 + static_cast<double>(i)));
    auto staged = w.stage_collection(grid, std::move(batch), ow::kParallelPairs);
    ASSERT_TRUE(staged);
    ASSERT_EQ(staged->added[0].has_value(), p.joins);
    ASSERT_TRUE(w.store_staged(std::move(*staged)));
    const auto frame = w.collection().frame_at(0);
    ASSERT_EQ(frame->len(), p.held + fresh);
    for (std::size_t i = 0; i < p.held; ++i) {
        const auto data = frame->get_data(held_key(i));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->values().back(), i < p.replaced ? static_cast<double>(i) : -1.0) << i;
    }
    for (std::size_t i = 0; i < fresh; ++i) {
        const auto data = frame->get_data(new_key(i));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->values().back(), 1000.0 + static_cast<double>(i)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Weaver, StagedJoin,
    ::testing::Values(Joining{"few_held", 3, 2, true},
                      Joining{"as_many_as_join", ow::SpectralDataFrame::kFewToJoin, 10, true},
                      Joining{"one_more_than_join", ow::SpectralDataFrame::kFewToJoin + 1, 10, false},
                      Joining{"many_held", ow::kParallelPairs - 2, 4095, false}),
    [](const ::testing::TestParamInfo<Joining>& info) { return std::string(info.param.name); });

// A batch below the size from which joining pays is stored as it comes: no
// map for its new keys, no listing worked out at staging; the store ends as
// it would have otherwise.
TEST(StagedStore, MakesNoMapsForABatchBelowTheJoiningSize) {
    const std::vector<double> grid = {400.0, 401.0, 402.0}, values(3, 7.0);
    for (const std::size_t join_from : {ow::kParallelPairs, ow::kParallelPairs + 1}) {
        ow::OpticalWeaver w(8);
        ASSERT_TRUE(w.set_data(ow::OpticalKey::from(0.0, "R", "s"), values, grid));
        ow::Batch batch;
        fill_to_parallel(batch, values);
        auto staged = w.stage_collection(grid, std::move(batch), join_from);
        ASSERT_TRUE(staged);
        const bool joins = join_from == ow::kParallelPairs;
        EXPECT_EQ(staged->added[0].has_value(), joins);
        EXPECT_EQ(staged->listing.empty(), !joins);
        ASSERT_TRUE(w.store_staged(std::move(*staged)));
        const auto frame = w.collection().frame_at(0);
        EXPECT_EQ(frame->len(), ow::kParallelPairs + 1) << join_from;
        EXPECT_EQ(listed_under(w, ow::OpticalKey::from(100.0, "A", "u")),
                  (std::vector<const ow::SpectralDataFrame*>{frame.get()}));
    }
}

// A batch staged and never stored leaves no key it staged behind, whether it
// is dropped at once or freed in steps while another batch of the same keys
// is staged and stored; it takes nothing that other batch stored.
TEST(StagedStore, ABatchNeverStoredLeavesNoKeyBehind) {
    const std::vector<double> grid = {400.0, 401.0, 402.0, 403.0}, first(4, 1.0), second(4, 2.0);
    const std::size_t held = 2 * ow::SpectralDataFrame::kFewToJoin;
    const auto fill = [&](const std::vector<double>& values) {
        ow::Batch batch;
        for (std::size_t k = 0; k < ow::kParallelPairs / 2; ++k)
            batch.emplace(ow::OpticalKey::from(static_cast<double>(k), "R", "p"), values);
        return batch;
    };
    for (const bool in_steps : {false, true}) {
        ow::OpticalWeaver w(8);
        for (std::size_t k = 0; k < held; ++k)
            for (std::size_t f = 0; f < 2; ++f)
                ASSERT_TRUE(w.set_data(ow::OpticalKey::from(static_cast<double>(k), "T", "s"),
                                       std::vector<double>(2, 0.0),
                                       std::vector<double>(grid.begin() + 2 * f, grid.begin() + 2 * f + 2)));
        auto staged = w.stage_collection(grid, fill(first), ow::kParallelPairs);
        ASSERT_TRUE(staged);
        ASSERT_TRUE(staged->hidden);
        // How the keys list the frames is worked out at staging too, so that
        // the store is short.
        EXPECT_EQ(staged->listing.size(), ow::kParallelPairs / 2);
        for (std::size_t f = 0; f < 2; ++f) EXPECT_EQ(w.collection().frame_at(f)->len(), held);
        if (!in_steps) {
            ow::StagedBatch dropped = std::move(*staged);  // freed here
        } else {
            ASSERT_FALSE(staged->release_some(10));  // most of the last frame's hidden keys stay
        }
        auto again = w.stage_collection(grid, fill(second), ow::kParallelPairs);
        ASSERT_TRUE(again);
        // The keys the first batch left hidden made no room for the second's:
        // the frames took those out first (a budget of nothing only tells
        // whether a frame hides keys).
        for (std::size_t f = 0; f < 2; ++f)
            EXPECT_FALSE(w.collection().frame_at(f)->drop_hidden(again->hidden.get(), 0).second) << f;
        ASSERT_TRUE(w.store_staged(std::move(*again)));
        if (in_steps) {
            while (!staged->release_some(10)) {
            }
        }
        for (std::size_t f = 0; f < 2; ++f) {
            const auto frame = w.collection().frame_at(f);
            EXPECT_EQ(frame->len(), held + ow::kParallelPairs / 2) << in_steps;
            for (std::size_t k = 0; k < ow::kParallelPairs / 2; ++k) {
                const auto data = frame->get_data(ow::OpticalKey::from(static_cast<double>(k), "R", "p"));
                ASSERT_TRUE(data) << k;
                ASSERT_EQ(data->values().back(), 2.0) << k;
            }
        }
        EXPECT_EQ(listed_under(w, ow::OpticalKey::from(0.0, "R", "p")).size(), 2u);
    }
}

namespace {

std::atomic<int> polls_left{0};
bool stop_when_counted_down() { return polls_left.fetch_sub(1) <= 0; }

}  // namespace

// A staging stopped by the poll at any point leaves the weaver as it was and
// what it had made (parts, the maps of new keys or the keys it hid in the
// frames, listings) in the caller's
// batch, which frees it in steps of the size asked, to the last entry (the
// sanitised build checks that none leaks).
TEST(StagedStore, AStoppedStagingLeavesWhatItMadeToBeFreedInSteps) {
    // 64 frames of 3 points and 128 keys: enough pairs to join, and few
    // polls in a staging.
    constexpr std::size_t kFrames = 64;
    const std::vector<double> values(3 * kFrames, 7.0);
    std::vector<double> grid;
    for (std::size_t i = 0; i < values.size(); ++i) grid.push_back(400.0 + static_cast<double>(i));
    // Frames of one curve join a map made for the new keys; frames of 20
    // take the new keys into their own maps, hidden.
    for (const std::size_t held : {std::size_t{1}, std::size_t{20}}) {
        bool saw_maps = false, saw_hidden = false, saw_listing = false;
        // How many polls a staging asks depends on how the pool shares out
        // its loops: stops go on past the first staging that ends whole, so
        // that each step is stopped in some of them.
        int staged_whole = 0;
        for (int after = 0; after < 10000 && staged_whole < 50; ++after) {
            ow::OpticalWeaver w(8);
            for (std::size_t f = 0; f < kFrames; ++f)
                for (std::size_t j = 0; j < held; ++j)
                    ASSERT_TRUE(w.set_data(ow::OpticalKey::from(static_cast<double>(j), "T", "s"),
                                           std::vector<double>(3, 1.0),
                                           std::vector<double>(grid.begin() + 3 * f, grid.begin() + 3 * f + 3)));
            ow::Batch batch;
            for (std::size_t k = 0; k < ow::kParallelPairs / kFrames; ++k)
                batch.emplace(ow::OpticalKey::from(static_cast<double>(k), "R", "p"), values);
            ow::StagedBatch out;
            polls_left = after;
            core::Status staged;
            {
                core::interrupt::ScopedPoll poll(&stop_when_counted_down);
                staged = w.stage_collection(grid, std::move(batch), out, ow::kParallelPairs);
            }
            if (staged) {
                ++staged_whole;
            } else {
                ASSERT_EQ(staged.error(), core::interrupt::kInterrupted);
            }
            for (std::size_t f = 0; f < kFrames; ++f) {
                const auto frame = w.collection().frame_at(f);
                ASSERT_EQ(frame->len(), held) << after;
                ASSERT_EQ(frame->keys().size(), held) << after;
                ASSERT_FALSE(frame->get_data(ow::OpticalKey::from(0.0, "R", "p"))) << after;
                // A budget of nothing only tells whether the frame hides keys.
                saw_hidden |= !staged && out.hidden && !frame->drop_hidden(out.hidden.get(), 0).second;
            }
            ASSERT_EQ(w.collection().key_count(), held) << after;
            saw_maps |= !staged && std::ranges::any_of(out.added, [](const auto& a) { return a.has_value(); });
            saw_listing |= !staged && !out.listing.empty();
            const std::size_t made = out.parts.size();
            std::size_t steps = 1;
            while (!out.release_some(100)) {
                ASSERT_LT(++steps, 1000u) << after;
            }
            if (made > 100) {
                EXPECT_GT(steps, 1u) << after;
            }
            EXPECT_TRUE(out.keys.empty() && out.added.empty() && out.listing.empty() && out.held.empty());
            EXPECT_EQ(out.parts.size(), 0u);
            for (std::size_t f = 0; f < kFrames; ++f) ASSERT_EQ(w.collection().frame_at(f)->len(), held) << after;
        }
        EXPECT_EQ(staged_whole, 50) << held;
        EXPECT_EQ(saw_maps, held == 1);
        EXPECT_EQ(saw_hidden, held == 20);
        EXPECT_TRUE(saw_listing) << held;
    }
}
