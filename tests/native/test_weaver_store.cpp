// A batch staged for unweave_collection remembers where each frame held its
// keys; what other calls do to the frames before it is stored must not make
// the store write through a stale entry or miss a key.
#include <gtest/gtest.h>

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
