// A batch staged for unweave_collection remembers where each frame held its
// keys; what other calls do to the frames before it is stored must not make
// the store write through a stale entry or miss a key.
#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "spectralweave/opticalweaver.hpp"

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
    const std::vector<double> grid = {400.0, 401.0, 402.0};
    const std::vector<double> old_a(3, 1.0), old_b(3, 2.0), new_a(3, 10.0), new_b(3, 20.0), new_c(3, 30.0);
    const auto a = ow::OpticalKey::from(0.0, "R", "s"), b = ow::OpticalKey::from(0.0, "T", "s"),
               c = ow::OpticalKey::from(5.0, "R", "p");
    ow::OpticalWeaver w(8);
    ASSERT_TRUE(w.set_data(a, old_a, grid));
    ASSERT_TRUE(w.set_data(b, old_b, grid));
    ow::Batch batch;
    batch.emplace(a, new_a);
    batch.emplace(b, new_b);
    batch.emplace(c, new_c);
    // Enough keys that the batch is staged for the worker pool, which is
    // when the frames are searched at staging.
    const std::vector<double> other(3, 40.0);
    for (std::size_t i = batch.size(); i < ow::kParallelPairs; ++i)
        batch.emplace(ow::OpticalKey::from(100.0 + static_cast<double>(i), "A", "u"), other);
    auto staged = w.stage_collection(grid, std::move(batch));
    ASSERT_TRUE(staged);
    ASSERT_FALSE(staged->held.empty());

    GetParam().act(w, a, grid);
    auto stored = w.store_staged(std::move(*staged));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, ow::kParallelPairs);

    const auto frame = w.collection().frame_at(0);
    EXPECT_EQ(frame->len(), ow::kParallelPairs);
    EXPECT_EQ(last_value(w, a), 10.0);
    EXPECT_EQ(last_value(w, b), 20.0);
    EXPECT_EQ(last_value(w, c), 30.0);
    for (const auto& key : {a, b, c}) {
        const auto listed = w.collection().frames_for_key(key);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0].get(), frame.get());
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
    auto staged = w.stage_collection(grid, std::move(batch));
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
    auto staged = w.stage_collection(grid, std::move(batch));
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

// A frame that holds more curves than a batch adds keeps its map and takes
// the new entries in; one that holds fewer takes the batch's map and its
// own entries go in there. Either way it ends holding every curve, each
// replaced or added once.
TEST(StagedStore, JoinsTheSmallerMapIntoTheLarger) {
    const std::vector<double> grid = {400.0, 401.0, 402.0};
    for (const std::size_t held : {std::size_t{3}, ow::kParallelPairs - 2}) {
        ow::OpticalWeaver w(8);
        ow::Batch batch;
        std::deque<std::vector<double>> curves;  // what the batch's views show
        for (std::size_t i = 0; i < held; ++i) {
            const auto key = ow::OpticalKey::from(static_cast<double>(i), "T", "s");
            ASSERT_TRUE(w.set_data(key, std::vector<double>(3, -1.0), grid));
            if (i % 2 == 0) batch.emplace(key, curves.emplace_back(3, static_cast<double>(i)));
        }
        std::vector<double> fresh;
        for (std::size_t i = 0; batch.size() < ow::kParallelPairs; ++i) {
            fresh.push_back(1000.0 + static_cast<double>(i));
            batch.emplace(ow::OpticalKey::from(static_cast<double>(i), "R", "p"), curves.emplace_back(3, fresh.back()));
        }
        auto staged = w.stage_collection(grid, std::move(batch));
        ASSERT_TRUE(staged);
        ASSERT_TRUE(w.store_staged(std::move(*staged)));
        const auto frame = w.collection().frame_at(0);
        ASSERT_EQ(frame->len(), held + fresh.size()) << held;
        for (std::size_t i = 0; i < held; ++i) {
            const auto data = frame->get_data(ow::OpticalKey::from(static_cast<double>(i), "T", "s"));
            ASSERT_TRUE(data);
            EXPECT_EQ(data->values().back(), i % 2 == 0 ? static_cast<double>(i) : -1.0) << held << " " << i;
        }
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const auto data = frame->get_data(ow::OpticalKey::from(static_cast<double>(i), "R", "p"));
            ASSERT_TRUE(data);
            EXPECT_EQ(data->values().back(), fresh[i]) << held << " " << i;
        }
    }
}
