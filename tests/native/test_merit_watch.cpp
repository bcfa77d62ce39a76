// calculate_merit decides from the values its stores list under their keys
// whether it can run long enough to answer Ctrl-C (and so whether the binding
// watches for it). That count is kept as curves are listed, so every way of
// listing a frame under a key must add to it: a path that forgets leaves a
// long scoring unwatched.
#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/interrupt.hpp"
#include "spectralweave/merit.hpp"
#include "spectralweave/opticalweaver.hpp"
#include "spectralweave/targetweaver.hpp"

namespace ow = orvenna::spectralweave::opticalweaver;
namespace tw = orvenna::spectralweave::targetweaver;
namespace merit = orvenna::spectralweave::merit;

namespace {

// What reading every key's curves through the key index visits, walked key
// by key and frame by frame.
std::size_t walked(const ow::OpticalCollection& c) {
    std::size_t total = 0;
    for (const ow::OpticalKey& key : c.keys()) {
        const auto frames = c.frames_for_key(key);
        for (const ow::FramePtr& f : *frames) total += f->wavelength().size();
    }
    return total;
}

std::vector<double> grid_of(std::size_t n, double from) {
    std::vector<double> g(n);
    for (std::size_t i = 0; i < n; ++i) g[i] = from + static_cast<double>(i);
    return g;
}

ow::OpticalKey key_n(std::size_t i) { return ow::OpticalKey::from(static_cast<double>(i), "R", "s"); }

// A plain reflectance target at 0 degrees, s.
tw::SpectralTarget target(std::span<const double> grid, std::span<const double> values, std::span<const double> tol) {
    tw::SpectralTarget t;
    t.wavelengths = grid;
    t.values = values;
    t.tolerances = tol;
    t.polarization = "R";
    t.spectral = "s";
    t.norm_mode = "linear";
    return t;
}

struct Listing {
    const char* name;
    void (*fill)(ow::OpticalWeaver& w);
};

void PrintTo(const Listing& l, std::ostream* os) { *os << l.name; }

// Two frames of 3 and 4 points with a curve each, and their union grid.
const std::vector<double> kLow = {400.0, 401.0, 402.0}, kHigh = {500.0, 501.0, 502.0, 503.0};
const std::vector<double> kBoth = {400.0, 401.0, 402.0, 500.0, 501.0, 502.0, 503.0};

void two_frames(ow::OpticalWeaver& w) {
    ASSERT_TRUE(w.set_data(key_n(0), std::vector<double>(3, 0.5), kLow));
    ASSERT_TRUE(w.set_data(key_n(0), std::vector<double>(4, 0.5), kHigh));
}

const Listing kListings[] = {
    {"set_data_new_and_replaced_curves",
     [](ow::OpticalWeaver& w) {
         two_frames(w);
         ASSERT_TRUE(w.set_data(key_n(0), std::vector<double>(3, 0.7), kLow));  // replaced: listed already
         ASSERT_TRUE(w.set_data(key_n(1), std::vector<double>(3, 0.7), kLow));
     }},
    {"unweave_over_two_frames",
     [](ow::OpticalWeaver& w) {
         two_frames(w);
         ASSERT_TRUE(w.unweave(key_n(1), kBoth, std::vector<double>(7, 0.2)));
         ASSERT_TRUE(w.unweave(key_n(1), kBoth, std::vector<double>(7, 0.3)));  // listed already
     }},
    {"unweave_collection_of_one_key",
     [](ow::OpticalWeaver& w) {
         two_frames(w);
         const std::vector<double> v(7, 0.2);
         ASSERT_TRUE(w.unweave_collection(kBoth, ow::Batch{{key_n(2), v}}));
     }},
    {"unweave_collection_of_keys_on_the_calling_thread",
     [](ow::OpticalWeaver& w) {
         two_frames(w);
         const std::vector<double> v(7, 0.2);
         ASSERT_TRUE(w.unweave_collection(kBoth, ow::Batch{{key_n(0), v}, {key_n(1), v}, {key_n(2), v}}));
     }},
    {"unweave_collection_of_keys_on_the_pool",
     [](ow::OpticalWeaver& w) {
         two_frames(w);
         const std::vector<double> v(7, 0.2);
         ow::Batch batch;
         for (std::size_t i = 0; i < ow::kParallelPairs; ++i) batch.emplace(key_n(i), v);
         ASSERT_TRUE(w.unweave_collection(kBoth, std::move(batch)));
     }},
};

class ListedValues : public ::testing::TestWithParam<Listing> {};

}  // namespace

TEST_P(ListedValues, CountEveryFrameListedUnderAKeyOnce) {
    ow::OpticalWeaver w(8);
    GetParam().fill(w);
    EXPECT_GT(w.collection().listed_values(), 0u);
    EXPECT_EQ(w.collection().listed_values(), walked(w.collection()));
}

INSTANTIATE_TEST_SUITE_P(Paths, ListedValues, ::testing::ValuesIn(kListings),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch staged for the worker pool works its listing out ahead and lists
// at the store: a key's whole list made apart, frames appended to a long
// list, or frames appended to a list that other calls lengthened meanwhile.
TEST(ListedStagedValues, CountWhatAStagedBatchListsWhateverTheKeysListedMeanwhile) {
    const std::vector<double> values(3, 1.0), grid = {400.0, 401.0, 402.0};
    const auto c = ow::OpticalKey::from(5.0, "R", "p");
    for (const bool meanwhile : {false, true}) {
        ow::OpticalWeaver w(8);
        for (int i = 1; i <= 8; ++i) {  // c lists eight frames: gaining one appends it
            const double at = 400.0 + 10.0 * i;
            ASSERT_TRUE(w.set_data(c, values, std::vector<double>{at, at + 1.0, at + 2.0}));
        }
        ASSERT_TRUE(w.set_data(key_n(0), values, grid));
        ow::Batch batch;
        batch.emplace(c, values);
        for (std::size_t i = 1; i < ow::kParallelPairs; ++i) batch.emplace(key_n(i), values);  // whole lists
        auto staged = w.stage_collection(grid, std::move(batch), ow::kParallelPairs);
        ASSERT_TRUE(staged);
        ASSERT_FALSE(staged->listing.empty());
        if (meanwhile) {
            ASSERT_TRUE(w.set_data(c, values, std::vector<double>{600.0, 601.0, 602.0}));
            ASSERT_TRUE(w.set_data(key_n(7), values, std::vector<double>{700.0, 701.0, 702.0}));
        }
        ASSERT_TRUE(w.store_staged(std::move(*staged)));
        EXPECT_EQ(w.collection().listed_values(), walked(w.collection())) << meanwhile;
    }
}

TEST(ListedTargetValues, CountEachTargetsOwnFrameUnderItsKeys) {
    tw::TargetWeaver targets(8, 1e-12);
    const std::vector<double> values(3, 0.5), tol(3, 0.1);
    ASSERT_TRUE(targets.add_spectral_target(target(kLow, values, tol)));
    ASSERT_TRUE(targets.add_spectral_target(target(kLow, values, tol)));  // a frame of its own again
    const std::vector<double> angles = {0.0, 10.0, 20.0};
    tw::AngularTarget angular;
    angular.wavelength = 550.0;
    angular.angles = angles;
    angular.values = values;
    angular.tolerances = tol;
    angular.polarization = "T";
    angular.spectral = "p";
    ASSERT_TRUE(targets.add_angular_target(angular));
    const auto& c = targets.weaver()->collection();
    EXPECT_EQ(c.listed_values(), 3u + 3u + 3u);
    EXPECT_EQ(c.listed_values(), walked(c));
}

TEST(MeritRunsLong, FromOnePollIntervalOfListedValuesInEitherStore) {
    constexpr std::size_t kLong = orvenna::core::interrupt::kPointsPerPoll;
    ow::OpticalWeaver sim(8);
    tw::TargetWeaver targets(8, 1e-12);
    EXPECT_FALSE(merit::runs_long(sim, targets));
    ASSERT_TRUE(sim.set_data(key_n(0), std::vector<double>(kLong - 2, 0.5), grid_of(kLong - 2, 300.0)));
    EXPECT_FALSE(merit::runs_long(sim, targets));
    const std::vector<double> one = {0.5}, tol = {0.1};
    const std::vector<double> at = {400.0};
    ASSERT_TRUE(targets.add_spectral_target(target(at, one, tol)));
    EXPECT_FALSE(merit::runs_long(sim, targets));  // one value short
    ASSERT_TRUE(targets.add_spectral_target(target(at, one, tol)));
    EXPECT_TRUE(merit::runs_long(sim, targets));
    // The targets alone, and the simulated curves alone.
    ow::OpticalWeaver empty(8);
    tw::TargetWeaver long_target(8, 1e-12);
    const std::vector<double> g = grid_of(kLong, 300.0), v(kLong, 0.5), tols(kLong, 0.1);
    ASSERT_TRUE(long_target.add_spectral_target(target(g, v, tols)));
    EXPECT_TRUE(merit::runs_long(empty, long_target));
    ASSERT_TRUE(empty.set_data(key_n(1), v, g));
    EXPECT_TRUE(merit::runs_long(empty, tw::TargetWeaver(8, 1e-12)));
}
