// Interrupting long loops: the poll's stop holds for the rest of the call and
// reaches the pool's workers, whose loops cannot poll themselves.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc.hpp"
#include "core/hash.hpp"
#include "core/interrupt.hpp"
#include "core/reclaim.hpp"
#include "core/json.hpp"
#include "core/pool.hpp"
#include "materials/cauchy.hpp"
#include "materials/cody_lorentz.hpp"
#include "materials/drude.hpp"
#include "materials/ema.hpp"
#include "materials/forouhi_bloomer.hpp"
#include "materials/kk.hpp"
#include "materials/lorentz.hpp"
#include "materials/sellmeier.hpp"
#include "materials/table.hpp"
#include "materials/tauc_lorentz.hpp"
#include "materials/ubf.hpp"
#include "program/loader.hpp"
#include "smatrix/guided/modes.hpp"
#include "structure/expansion.hpp"
#include "structure/providers.hpp"
#include "structure/structure.hpp"
#include "spectralweave/opticalweaver.hpp"
#include "structure/expansion.hpp"
#include "structure/providers.hpp"
#include "spectralweave/targetweaver.hpp"
#include "synthesis/design/design_stack.hpp"
#include "synthesis/merit/targets.hpp"

using namespace orvenna;
namespace interrupt = core::interrupt;

namespace {

std::atomic<int> polls{0};
std::atomic<int> stop_after{0};  // the poll says stop from this call on (0: never)

bool counting_poll() {
    const int k = polls.fetch_add(1) + 1;
    const int limit = stop_after.load();
    return limit > 0 && k >= limit;
}

void reset(int limit) {
    polls = 0;
    stop_after = limit;
}

// The index-ordered squares, through the helper under test.
core::vec<std::uint64_t> squares(std::size_t n) {
    return interrupt::parallel_map<std::uint64_t>(n, 2, [](std::size_t i) {
        // Nested: a task of the loop runs a loop of its own.
        const auto inner = interrupt::parallel_map<std::uint64_t>(3, 2, [i](std::size_t j) { return i + j; });
        return std::uint64_t{i} * i + inner[0] - i;
    });
}

}  // namespace

TEST(Interrupt, WithoutPollNothingIsRequested) {
    EXPECT_FALSE(interrupt::requested());
    EXPECT_FALSE(interrupt::stopped());
    const auto out = squares(10000);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * i);
}

TEST(Interrupt, QuietPollKeepsIndexOrderOnEveryThread) {
    reset(0);
    interrupt::ScopedPoll guard(&counting_poll);
    const auto out = squares(10000);
    ASSERT_EQ(out.size(), 10000u);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * i);
    EXPECT_FALSE(interrupt::stopped());
}

TEST(Interrupt, StopHoldsForTheCallAndEndsWithItsGuard) {
    reset(2);
    {
        interrupt::ScopedPoll guard(&counting_poll);
        EXPECT_FALSE(interrupt::requested());
        EXPECT_FALSE(interrupt::stopped());
        EXPECT_TRUE(interrupt::requested());
        EXPECT_TRUE(interrupt::stopped());
        EXPECT_TRUE(interrupt::requested());
        EXPECT_EQ(polls.load(), 2);  // the stop is kept, the poll not asked again
        {
            interrupt::ScopedPoll inner(&counting_poll);  // a new call starts unstopped
            EXPECT_FALSE(interrupt::stopped());
        }
        EXPECT_TRUE(interrupt::stopped());
    }
    EXPECT_FALSE(interrupt::requested());
    EXPECT_FALSE(interrupt::stopped());
}

// Every index spins until it sees the stop: a worker that could not see it
// would spin for ever, and so would a polling thread that stopped polling
// once its own share was done.
TEST(Interrupt, WorkersSeeTheStopOfThePollingThread) {
    for (std::size_t n : {std::size_t{2}, std::size_t{64}, std::size_t{4096}}) {
        reset(50);
        interrupt::ScopedPoll guard(&counting_poll);
        std::vector<std::atomic<int>> seen(n);
        interrupt::parallel_for(n, 2, [&](std::size_t i) {
            while (!interrupt::requested()) {
            }
            seen[i] = 1;
        });
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << n << " " << i;
        EXPECT_TRUE(interrupt::stopped());
    }
}

TEST(Interrupt, JoinedBranchesSeeTheStop) {
    reset(50);
    interrupt::ScopedPoll guard(&counting_poll);
    std::atomic<int> ended{0};
    auto spin = [&] {
        while (!interrupt::requested()) {
        }
        ++ended;
    };
    interrupt::join(spin, spin);
    EXPECT_EQ(ended.load(), 2);
}

TEST(Interrupt, FailureOfAnIndexReachesTheCaller) {
    reset(0);
    interrupt::ScopedPoll guard(&counting_poll);
    std::atomic<int> ran{0};
    EXPECT_THROW(interrupt::parallel_for(20000, 2,
                                         [&](std::size_t i) {
                                             ++ran;
                                             if (i == 12345) throw std::runtime_error("index 12345");
                                         }),
                 std::runtime_error);
    EXPECT_GT(ran.load(), 0);
}

// A metal-like inclusion in glass: Newton wanders for its whole budget.
TEST(Interrupt, WanderingBruggemanStopsOnRequest) {
    const std::vector<core::cplx> metal(5000, {0.1, 4.0}), glass(5000, {1.5, 0.0});
    const auto max_iter = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t n : {std::size_t{3}, std::size_t{5000}}) {
        reset(3);
        interrupt::ScopedPoll guard(&counting_poll);
        const auto eps = materials::ema::bruggeman(materials::View<core::cplx>(metal.data(), n),
                                                   materials::View<core::cplx>(glass.data(), n), 0.2, max_iter, 0.0);
        EXPECT_EQ(eps.size(), n);
        EXPECT_TRUE(interrupt::stopped());
    }
}

// A light loop asks the poll once every kVisitsPerPoll visits, and a visit
// that stands for many counts as many: a repetition of 10,000 layers asks at
// once, and the next ask comes kVisitsPerPoll visits after it.
TEST(Interrupt, PollCounterAsksOnceEveryFewThousandVisits) {
    reset(0);
    interrupt::ScopedPoll guard(&counting_poll);
    interrupt::PollCounter counter;
    const std::size_t k = interrupt::kVisitsPerPoll;
    for (std::size_t i = 0; i + 1 < k; ++i) ASSERT_FALSE(counter.requested());
    EXPECT_EQ(polls.load(), 0);
    EXPECT_FALSE(counter.requested());
    EXPECT_EQ(polls.load(), 1);
    for (std::size_t i = 0; i < 10 * k; ++i) ASSERT_FALSE(counter.requested());
    EXPECT_EQ(polls.load(), 11);
    EXPECT_FALSE(counter.requested(10000));
    EXPECT_EQ(polls.load(), 12);
    EXPECT_FALSE(counter.requested(k - 1));
    EXPECT_EQ(polls.load(), 12);
    stop_after = 13;
    EXPECT_TRUE(counter.requested());
    EXPECT_TRUE(interrupt::stopped());
}

// A hot loop that counts its own visits asks at the Every-th, 2 Every-th ...
// visit, and a loop of points sixteen times as seldom as one of light visits.
TEST(Interrupt, IndexedLoopsAskAtEveryFewThousandthVisit) {
    reset(0);
    interrupt::ScopedPoll guard(&counting_poll);
    std::vector<std::uint64_t> asked;
    for (std::uint64_t i = 0; i < 3 * interrupt::kPointsPerPoll; ++i) {
        const int before = polls.load();
        EXPECT_FALSE(interrupt::requested_at(i));
        if (polls.load() != before) asked.push_back(i);
    }
    ASSERT_EQ(asked.size(), 48u);
    EXPECT_EQ(asked.front(), interrupt::kVisitsPerPoll - 1);
    EXPECT_EQ(asked[1], 2 * interrupt::kVisitsPerPoll - 1);
    reset(0);
    for (std::uint64_t i = 0; i < 3 * interrupt::kPointsPerPoll; ++i)
        EXPECT_FALSE(interrupt::requested_at<interrupt::kPointsPerPoll>(i));
    EXPECT_EQ(polls.load(), 3);
}

// Appending a chain's blocks, one after another, asks the caller's poll as it
// goes: a program of a million blocks would otherwise answer only once all
// are appended.
TEST(Interrupt, ChainOfManyBlocksAsksThePollAsItsBlocksAreAppended) {
    program::StructureMap structures;
    structure::structure::Structure s;
    s.layers.resize(2);
    structures.emplace("s", std::make_shared<core::RefCell<structure::structure::Structure>>(std::move(s)));
    core::json::Value blocks = core::json::Value::array();
    for (int i = 0; i < 10000; ++i) blocks.push_back(core::json::Value{{"structure", "s"}, {"repeat_count", 3}});
    const core::json::Value section{{"blocks", std::move(blocks)}};

    reset(0);
    {
        interrupt::ScopedPoll guard(&counting_poll);
        const auto chain = program::load_architect_shared(section, structures, std::nullopt);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->global_layer_count(), 60000u);
    }
    EXPECT_EQ(polls.load(), 10000 / static_cast<int>(interrupt::kVisitsPerPoll));
    reset(1);
    interrupt::ScopedPoll guard(&counting_poll);
    const auto stopped = program::load_architect_shared(section, structures, std::nullopt);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), interrupt::kInterrupted);
}

// Compiling a set of many targets asks the caller's poll in each pass over
// them (stored, matched to their frames, turned into merit frames), each
// target counting as many visits as it has points.
TEST(Interrupt, SetOfManyTargetsAsksThePollInEveryPassOverThem) {
    synthesis::merit::TargetSet set;
    for (int i = 0; i < 6000; ++i) {
        synthesis::merit::SpectralTarget t;
        t.wavelengths = {400.0, 500.0 + i % 7};
        t.values = {0.5, 0.4};
        t.tolerances = {0.01, 0.01};
        t.polarization = "s";
        t.spectral = "R";
        set.spectral.push_back(std::move(t));
    }
    reset(0);
    {
        interrupt::ScopedPoll guard(&counting_poll);
        ASSERT_TRUE(synthesis::merit::compile_merit_spec(set));
    }
    EXPECT_EQ(polls.load(), 3 * 12000 / static_cast<int>(interrupt::kVisitsPerPoll));
    for (int stop : {1, 3, 6}) {  // in the store, the matching, the merit frames
        reset(stop);
        interrupt::ScopedPoll guard(&counting_poll);
        const auto stopped = synthesis::merit::compile_merit_spec(set);
        ASSERT_FALSE(stopped) << stop;
        EXPECT_EQ(stopped.error(), interrupt::kInterrupted);
    }
    // Given leftovers, a stopped compilation leaves what it built there for
    // the caller to free after its answer: with the set of many targets, on
    // the reclaim thread; a set of few targets, and what compiling it leaves,
    // on the spot.
    using synthesis::merit::CompileLeftovers, synthesis::merit::TargetSet;
    reset(3);
    {
        interrupt::ScopedPoll guard(&counting_poll);
        CompileLeftovers left;
        ASSERT_FALSE(synthesis::merit::compile_merit_spec(set, &left));
        ASSERT_TRUE(left.work);
        EXPECT_FALSE(core::ReclaimTraits<CompileLeftovers>::on_the_spot(left));
    }
    EXPECT_FALSE(core::ReclaimTraits<TargetSet>::on_the_spot(set));
    TargetSet few;
    few.spectral.assign(set.spectral.begin(), set.spectral.begin() + 3);
    EXPECT_TRUE(core::ReclaimTraits<TargetSet>::on_the_spot(few));
    CompileLeftovers left;
    ASSERT_TRUE(synthesis::merit::compile_merit_spec(few, &left));
    ASSERT_TRUE(left.work);
    EXPECT_TRUE(core::ReclaimTraits<CompileLeftovers>::on_the_spot(left));
}

TEST(Interrupt, NoPollGuardHidesTheEnclosingPollUntilItEnds) {
    reset(1);  // the enclosing poll would say stop at once
    interrupt::ScopedPoll outer(&counting_poll);
    {
        interrupt::ScopedNoPoll unpolled;
        EXPECT_FALSE(interrupt::requested());
        EXPECT_FALSE(interrupt::stopped());
        // A parallel loop inside runs as without any poll, on every thread.
        const auto out = squares(10000);
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * i);
        EXPECT_EQ(polls.load(), 0);
    }
    EXPECT_TRUE(interrupt::requested());
    EXPECT_EQ(polls.load(), 1);
}

// A polled loop hands out chunks of an eighth of a thread's share at most,
// and smaller ones as the work runs out, down to one index at the end: the
// threads then finish together instead of waiting on one last large chunk.
TEST(Interrupt, PolledChunksShrinkTowardsTheEnd) {
    const std::size_t threads = core::pool::num_threads();
    if (threads < 2) GTEST_SKIP() << "one thread: the loop runs as one chunk";
    for (std::size_t n : {std::size_t{625}, std::size_t{100000}}) {
        reset(0);
        interrupt::ScopedPoll guard(&counting_poll);
        std::mutex m;
        std::vector<std::pair<std::size_t, std::size_t>> chunks;
        interrupt::parallel_chunks(n, 2, [&](std::size_t b, std::size_t e) {
            const std::lock_guard<std::mutex> lk(m);
            chunks.emplace_back(b, e);
        });
        std::sort(chunks.begin(), chunks.end());
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front().first, 0u);
        EXPECT_EQ(chunks.back().second, n);
        const std::size_t grain = std::max<std::size_t>(1, n / (threads * 8));
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            const auto [b, e] = chunks[k];
            if (k > 0) {
                ASSERT_EQ(b, chunks[k - 1].second) << n;  // no gap, no overlap
            }
            ASSERT_LE(e - b, grain) << n << " " << b;
            // In the last quarter, at most a share of what is left for each of twice the threads.
            if (n - b < n / 4) {
                ASSERT_LE(e - b, std::max<std::size_t>(1, (n - b) / (2 * threads))) << n << " " << b;
            }
        }
        EXPECT_EQ(chunks.back().second - chunks.back().first, 1u) << n;
    }
}

// A finite budget spends its Newton steps point by point, each point fewer
// than a poll's worth: the steps are counted across the points (a point
// itself counting as one), so that 3000 points of 100 steps, on the calling
// thread, ask the poll once every kVisitsPerPoll of their 303,000 visits.
TEST(Interrupt, FiniteBruggemanBudgetAsksThePollAcrossItsPoints) {
    const std::size_t n = 3000;  // below the rule's parallel size
    const std::vector<core::cplx> metal(n, {0.1, 4.0}), glass(n, {1.5, 0.0});
    const materials::View<core::cplx> inclusion(metal.data(), n), host(glass.data(), n);
    reset(0);
    {
        interrupt::ScopedPoll guard(&counting_poll);
        const auto eps = materials::ema::bruggeman(inclusion, host, 0.2, 100, 0.0);
        EXPECT_EQ(eps.size(), n);
    }
    EXPECT_EQ(polls.load(), static_cast<int>(n * 101 / interrupt::kVisitsPerPoll));
    reset(1);
    interrupt::ScopedPoll guard(&counting_poll);
    (void)materials::ema::bruggeman(inclusion, host, 0.2, 100, 0.0);
    EXPECT_TRUE(interrupt::stopped());
}

namespace {

// A bare stack of `films` films between air and glass, each `d` nm thick.
struct BareStack {
    std::vector<core::cplx> n;
    std::vector<double> d;
    std::vector<std::int32_t> rough_types;
    std::vector<double> rough_vals;
};

BareStack bare_stack(std::size_t films, double d) {
    BareStack s;
    for (std::size_t j = 0; j < films + 2; ++j) s.n.push_back(j % 2 ? core::cplx{2.3, 0.0} : core::cplx{1.46, 0.0});
    s.n.front() = 1.0;
    s.n.back() = 1.52;
    s.d.assign(films + 2, d);
    s.d.front() = s.d.back() = 0.0;
    s.rough_types.assign(films + 2, 0);
    s.rough_vals.assign(films + 2, 0.0);
    return s;
}

core::Result<smatrix::guided::FieldProfile> profile_of(const BareStack& s, std::uint64_t points_per_layer) {
    return smatrix::guided::field_prof(s.n, s.d, s.rough_types, s.rough_vals, 633.0, {0.3, 0.0},
                                       smatrix::optics::Pol::s, points_per_layer);
}

}  // namespace

// The field profile asks the poll at least once every kVisitsPerPoll samples
// (two films of 2^20 samples) and every kVisitsPerPoll layers in each of its
// five passes over the stack (20,000 films too thin to be sampled), and fails
// once it says stop.
TEST(Interrupt, FieldProfileAsksThePollEveryFewThousandSamplesAndLayers) {
    const BareStack sampled = bare_stack(2, 100.0), thin = bare_stack(20000, 0.0);
    const std::pair<const BareStack*, std::uint64_t> cases[] = {{&sampled, std::uint64_t{1} << 20}, {&thin, 50}};
    for (const auto& [stack, per] : cases) {
        const std::size_t layers = stack->n.size();
        reset(0);
        {
            interrupt::ScopedPoll guard(&counting_poll);
            const auto profile = profile_of(*stack, per);
            ASSERT_TRUE(profile) << profile.error();
            // The samples, and the layers in each of the five passes.
            const std::size_t every = interrupt::kVisitsPerPoll;
            EXPECT_GE(polls.load(), static_cast<int>(profile->z.size() / every + 5 * (layers / every))) << layers;
        }
        reset(1);
        interrupt::ScopedPoll guard(&counting_poll);
        const auto stopped = profile_of(*stack, per);
        ASSERT_FALSE(stopped) << layers;
        EXPECT_EQ(stopped.error(), interrupt::kInterrupted);
    }
}

// Making design layers into a stack asks the poll every kVisitsPerPoll films
// as it resolves them and every kVisitsPerPoll rows as it builds them, around
// the expansion's own asks (one per entry in each of its two passes), and
// fails once it says stop, in either pass.
TEST(Interrupt, DesignStackFromDesignAsksThePollAsItResolvesFilmsAndBuildsRows) {
    namespace design = synthesis::design;
    const std::size_t n = 3 * interrupt::kVisitsPerPoll;
    const core::vec<double> wl{400.0, 600.0, 800.0};
    std::vector<structure::layer::Layer> films(n);
    for (std::size_t i = 0; i < n; ++i) {
        films[i].material_name = i % 2 ? "L" : "H";
        films[i].thickness = 100.0;
    }
    design::NkTable nk;
    nk.emplace("H", design::NkRow(wl.size(), core::cplx{2.3, 0.0}));
    nk.emplace("L", design::NkRow(wl.size(), core::cplx{1.46, 0.0}));
    const auto make = [&] {
        return design::DesignStack::from_design(design::fixed_spec("air", design::NkRow(wl.size(), 1.0)),
                                                design::fixed_spec("glass", design::NkRow(wl.size(), 1.52)), films,
                                                nk, {}, wl, {});
    };
    reset(0);
    {
        interrupt::ScopedPoll guard(&counting_poll);
        const auto made = make();
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->stack.films.size(), n);
    }
    // And once between checking the stack and refreshing its profiles.
    const int expansion = 2 * static_cast<int>(n), own = 3;
    EXPECT_EQ(polls.load(), expansion + 2 * own + 1);
    for (int stop : {1, own + expansion + 1}) {  // resolving the films, building the rows
        reset(stop);
        interrupt::ScopedPoll guard(&counting_poll);
        const auto stopped = make();
        ASSERT_FALSE(stopped) << stop;
        EXPECT_EQ(stopped.error(), interrupt::kInterrupted);
    }
}

namespace {

using synthesis::design::DesignStack;
using synthesis::design::DesignWork;
using synthesis::design::fixed_spec;
using synthesis::design::NkRow;

// Many films designed in the caller's work: what the work held at each poll,
// and what a stop leaves there.
struct Seen {
    std::size_t films, entries, rows, recipes;
    bool expanded, designed;
};

DesignWork* probed = nullptr;
std::vector<Seen> seen;
std::size_t stop_at = SIZE_MAX;  // the poll, counted from 0, that says stop

bool probe() {
    const DesignWork& w = *probed;
    seen.push_back({w.films.size(), w.entries.size(), w.rows.size(), w.recipes.size(), w.expanded.has_value(),
                    w.designed.has_value()});
    return seen.size() - 1 == stop_at;
}

constexpr std::size_t kFilms = 5 * interrupt::kVisitsPerPoll + 7;

// Designs kFilms films in `work`, the poll saying stop at poll `stop`.
core::Status design_many(DesignWork& work, std::size_t stop) {
    const core::vec<double> wl{400.0, 600.0, 800.0};
    synthesis::design::NkTable nk;
    nk.emplace("H", NkRow(wl.size(), core::cplx{2.3, 0.0}));
    nk.emplace("L", NkRow(wl.size(), core::cplx{1.46, 0.0}));
    work.films.resize(kFilms);
    for (std::size_t i = 0; i < kFilms; ++i) {
        work.films[i].material_name = i % 2 ? "L" : "H";
        work.films[i].thickness = 100.0 + static_cast<double>(i % 7);
    }
    probed = &work;
    seen.clear();
    stop_at = stop;
    interrupt::ScopedPoll poll(&probe);
    return DesignStack::from_design(fixed_spec("air", NkRow(wl.size(), 1.0)), fixed_spec("sub", NkRow(wl.size(), 1.52)),
                                    nk, {}, wl, {}, work);
}

bool all_freed(const DesignWork& w) {
    return w.films.capacity() == 0 && w.entries.capacity() == 0 && w.rows.capacity() == 0 &&
           w.recipes.capacity() == 0 && w.warnings.capacity() == 0 && !w.expanded && !w.designed;
}

}  // namespace

TEST(Interrupt, DesignStackInWorkPollsAsTheStackIsBuiltAndLastOnceAllButTheStackIsFreed) {
    DesignWork work;
    ASSERT_TRUE(design_many(work, SIZE_MAX));
    const std::vector<Seen> polls = seen;
    // The result alone is left, with every film.
    ASSERT_TRUE(work.designed);
    const DesignStack s = std::move(work.designed->stack);
    work.designed.reset();
    EXPECT_TRUE(all_freed(work));
    ASSERT_EQ(s.films.size(), kFilms);
    for (std::size_t i = 0; i < kFilms; i += 997) EXPECT_EQ(s.films[i].thickness, 100.0 + static_cast<double>(i % 7));

    // The places of the span recipes are made with the rows, between polls,
    // not all at once before the pass.
    bool partway = false;
    for (const Seen& p : polls) partway |= p.rows > 0 && p.rows < kFilms && p.recipes == p.rows && !p.designed;
    EXPECT_TRUE(partway);
    // Between checking the stack and refreshing its profiles, with nothing freed yet.
    bool between = false;
    for (const Seen& p : polls) between |= p.designed && p.films == kFilms;
    EXPECT_TRUE(between);
    // Freeing the films and the expansion goes a slice at a time, and the last
    // poll comes once all is freed.
    bool slicing = false;
    for (const Seen& p : polls) slicing |= !p.designed && !p.expanded && p.entries > 0 && p.entries < kFilms;
    EXPECT_TRUE(slicing);
    const Seen& last = polls.back();
    EXPECT_TRUE(!last.designed && !last.expanded && last.films + last.entries + last.rows + last.recipes == 0);
}

TEST(Interrupt, DesignStackInWorkAStopLeavesWhatWasBuiltToTheCallerToFreeInSteps) {
    DesignWork whole;
    ASSERT_TRUE(design_many(whole, SIZE_MAX));
    const std::vector<Seen> polls = seen;
    // Every poll from the first that finds rows built: the rows pass, the
    // tail and the slices.
    std::size_t first = 0;
    while (first < polls.size() && polls[first].rows == 0 && !polls[first].designed) ++first;
    ASSERT_LT(first, polls.size());
    for (std::size_t k = first; k < polls.size(); ++k) {
        SCOPED_TRACE(k);
        DesignWork work;
        const core::Status st = design_many(work, k);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), interrupt::kInterrupted);
        // Nothing built was freed on the way out: what the poll saw is there,
        // and past the pass the stack is held whole.
        const Seen& at = polls[k];
        if (at.designed || !at.expanded) {
            ASSERT_TRUE(work.designed);
            EXPECT_EQ(work.designed->stack.films.size(), kFilms);
        } else {
            EXPECT_EQ(work.rows.size(), at.rows);
            EXPECT_EQ(work.recipes.size(), at.recipes);
        }
        EXPECT_EQ(work.films.size(), at.films);
        EXPECT_EQ(work.entries.size(), at.entries);
        std::size_t steps = 0;
        while (!work.release_some(512)) ++steps;
        EXPECT_GT(steps, 0u);
        EXPECT_TRUE(all_freed(work));
    }
}

// ---- long curves and long targets, asked between pieces and passes ----

namespace {

namespace ow = spectralweave::opticalweaver;
namespace tw = spectralweave::targetweaver;

// A rising grid across three pieces of kPollPiece values, the last one short.
std::vector<double> long_grid(double start = 300.0) {
    std::vector<double> g(2 * core::hash::kPollPiece + 5);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = start + 1e-5 * static_cast<double>(i);
    return g;
}

// A result as expected of a call stopped by the poll (failed with
// kInterrupted) or not (succeeded).
template <class R>
bool as_expected(const R& r, bool stopped) {
    return stopped ? !r && r.error() == interrupt::kInterrupted : r.has_value();
}

// How many polls `call` asks for without a stop; then, for each of them,
// that stopping there fails the call with kInterrupted and `unchanged()`
// holds.
template <class Call, class Unchanged>
int stopped_at_every_poll(Call&& call, Unchanged&& unchanged) {
    reset(0);
    {
        interrupt::ScopedPoll guard(&counting_poll);
        EXPECT_TRUE(call(false));
    }
    const int asked = polls.load();
    for (int stop = 1; stop <= asked; ++stop) {
        SCOPED_TRACE(stop);
        reset(stop);
        interrupt::ScopedPoll guard(&counting_poll);
        EXPECT_TRUE(call(true));
        EXPECT_TRUE(unchanged());
    }
    return asked;
}

}  // namespace

// The grid's hash and its comparison with a stored grid go piece by piece
// through the caller's poll, and give what the one-shot forms give (XXH3's
// streaming form is the same digest) at every length about a piece's end.
TEST(Interrupt, LongGridHashAndComparisonAskThePollPieceByPiece) {
    const std::size_t p = core::hash::kPollPiece;
    const std::vector<double> grid = long_grid();
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, p - 1, p, p + 1, 2 * p, grid.size()}) {
        SCOPED_TRACE(n);
        const std::span<const double> g(grid.data(), n);
        EXPECT_EQ(core::hash::grid_hash_polled(g), core::hash::grid_hash(g));
        EXPECT_EQ(core::hash::same_bits_polled(g, g), true);
    }
    std::vector<double> other = grid;
    other[2 * p + 1] = std::nextafter(other[2 * p + 1], 0.0);
    EXPECT_EQ(core::hash::same_bits_polled(grid, other), false);
    EXPECT_EQ(core::hash::same_bits_polled(grid, std::span<const double>(grid).first(p)), false);
    EXPECT_NE(core::hash::grid_hash_polled(other), core::hash::grid_hash_polled(grid));

    reset(0);
    {
        interrupt::ScopedPoll guard(&counting_poll);
        EXPECT_TRUE(core::hash::grid_hash_polled(grid));
        EXPECT_TRUE(core::hash::same_bits_polled(grid, other));
    }
    EXPECT_EQ(polls.load(), 6);  // three pieces each
    reset(3);
    interrupt::ScopedPoll guard(&counting_poll);
    EXPECT_FALSE(core::hash::grid_hash_polled(grid));
    EXPECT_FALSE(core::hash::same_bits_polled(grid, grid));
}

// A long grid's check goes in pieces too, and finds a step down or a repeat
// wherever it lies, on either side of a piece's end, as the one-shot check.
TEST(Interrupt, LongGridCheckedInPiecesRefusesAsTheWholeCheck) {
    const std::size_t p = core::hash::kPollPiece;
    for (std::size_t at : {std::size_t{0}, p - 2, p - 1, p, 2 * p + 3}) {
        for (double step : {0.0, -1.0, std::nan("")}) {
            SCOPED_TRACE(std::to_string(at) + " " + std::to_string(step));
            std::vector<double> g = long_grid();
            g[at + 1] = std::isnan(step) ? step : g[at] + step;
            const auto whole = ow::SpectralDataFrame::create(g);
            const auto pieces = ow::SpectralDataFrame::create_polled(g);
            ASSERT_FALSE(whole);
            ASSERT_FALSE(pieces);
            EXPECT_EQ(pieces.error(), whole.error());
        }
    }
    const std::vector<double> g = long_grid();
    const auto made = ow::SpectralDataFrame::create_polled(g);
    ASSERT_TRUE(made);
    EXPECT_TRUE(core::hash::same_bits((*made)->wavelength(), g));
    EXPECT_EQ(ow::SpectralDataFrame::create_polled({}).error(), ow::SpectralDataFrame::create({}).error());
}

// set_data of a long curve answers the poll in every pass (the grid's hash,
// its check and copy, or its comparison with the stored grid, the values'
// copy) and, stopped anywhere, leaves the weaver as it was: no frame, key
// or generation more, the stored values in place.
TEST(Interrupt, LongCurveStoppedAnywhereLeavesTheWeaverAsItWas) {
    const std::vector<double> grid = long_grid();
    const std::vector<double> first(grid.size(), 0.25), second(grid.size(), 0.75);
    const ow::OpticalKey key = ow::OpticalKey::from(0.0, "T", "s");
    std::unique_ptr<ow::OpticalWeaver> fresh_weaver;
    const int fresh = stopped_at_every_poll(
        [&](bool stopped) {
            fresh_weaver = std::make_unique<ow::OpticalWeaver>(8);
            return as_expected(fresh_weaver->set_data(key, first, grid), stopped);
        },
        [&] {
            return fresh_weaver->collection().frame_count() == 0 && fresh_weaver->generation() == 0 &&
                   fresh_weaver->collection().key_count() == 0;
        });
    // Three pieces each: the hash, the check, the grid's copy, the values' copy.
    EXPECT_EQ(fresh, 12);

    ow::OpticalWeaver w(8);
    const auto store = [&](const std::vector<double>& values) {
        return [&](bool stopped) {
            return as_expected(w.set_data(key, values, grid), stopped);
        };
    };
    const auto stored_value = [&] { return w.collection().frame_at(0)->get_data(key)->values()[grid.size() - 1]; };
    ASSERT_TRUE(w.set_data(key, first, grid));
    ASSERT_EQ(stored_value(), 0.25);
    const int replacing = stopped_at_every_poll(store(second), [&] {
        return w.collection().frame_count() == 1 && w.generation() == 1 && w.collection().key_count() == 1 &&
               stored_value() == 0.75;  // what the undisturbed call stored
    });
    // The hash, the comparison with the stored grid, the values' copy.
    EXPECT_EQ(replacing, 9);
}

// A target of many points asks the poll between its passes, in the checks
// of a target set and in its compilation; a target store stopped anywhere in
// adding it holds nothing of it.
TEST(Interrupt, TargetOfManyPointsAsksThePollBetweenItsPasses) {
    const std::size_t n = 4 * interrupt::kVisitsPerPoll;
    synthesis::merit::TargetSet set;
    synthesis::merit::SpectralTarget t;
    for (std::size_t i = 0; i < n; ++i) {
        t.wavelengths.push_back(400.0 + 0.01 * static_cast<double>(i));
        t.values.push_back(0.5);
        t.tolerances.push_back(0.01);
    }
    t.polarization = "s";
    t.spectral = "R";
    set.spectral.push_back(t);
    const int checked = stopped_at_every_poll(
        [&](bool stopped) {
            return as_expected(synthesis::merit::check_target_set(set), stopped);
        },
        [] { return true; });
    EXPECT_GE(checked, 3);
    const int compiled = stopped_at_every_poll(
        [&](bool stopped) {
            return as_expected(synthesis::merit::compile_merit_spec(set), stopped);
        },
        [] { return true; });
    EXPECT_GE(compiled, 8);

    tw::TargetWeaver store(8, 1e-9);
    const tw::SpectralTarget st{t.wavelengths, t.values, t.tolerances, {}, 0.0, "s", "R",
                                spectralweave::ResidualKind::exact, "auto", 1.0, false, false};
    const int added = stopped_at_every_poll(
        [&](bool stopped) {
            tw::TargetWeaver fresh(8, 1e-9);
            return as_expected((stopped ? store : fresh).add_spectral_target(st), stopped);
        },
        [&] { return store.weaver()->collection().frame_count() == 0 && store.export_entries().empty() &&
                     store.weaver()->generation() == 0; });
    EXPECT_GE(added, 5);
}

// The store of a staged batch is never cut, so it is kept short: a frame
// takes its keys in one pass and hands back the curves they replace, which
// are released after the frames' locks, key by key.
TEST(Interrupt, StoredBatchHandsBackWhatItReplaced) {
    const std::vector<double> grid{400.0, 500.0};
    auto frame = ow::SpectralDataFrame::create(grid);
    ASSERT_TRUE(frame);
    const ow::OpticalKey a = ow::OpticalKey::from(0.0, "R", "s"), b = ow::OpticalKey::from(0.0, "T", "s");
    ASSERT_TRUE((*frame)->set_data(a, ow::SpectralData::copy_of(std::vector<double>{1.0, 2.0})));
    std::vector<ow::OpticalKey> keys{a, b};
    std::vector<ow::SpectralData> data{ow::SpectralData::copy_of(std::vector<double>{3.0, 4.0}),
                                       ow::SpectralData::copy_of(std::vector<double>{5.0, 6.0})};
    std::vector<std::uint8_t> fresh(2, 9);
    ASSERT_TRUE((*frame)->set_many(keys, data, fresh));
    EXPECT_EQ(fresh, (std::vector<std::uint8_t>{0, 1}));
    ASSERT_TRUE(data[0].buffer);
    EXPECT_EQ(data[0].values()[1], 2.0);  // the curve replaced
    EXPECT_FALSE(data[1].buffer);
    EXPECT_EQ((*frame)->get_data(a)->values()[1], 4.0);
    EXPECT_EQ((*frame)->get_data(b)->values()[1], 6.0);
}

// ---- what a stopped expansion leaves to its caller ----

namespace {

namespace prov = structure::providers;
namespace exp = structure::expansion;

// n films of two constant materials on `wavs` wavelengths.
struct Films {
    std::vector<double> grid;
    prov::DictProvider provider;
    structure::structure::Structure structure;
};

Films films(std::size_t n, std::size_t wavs) {
    Films f{{}, {}, {}};
    for (std::size_t i = 0; i < wavs; ++i) f.grid.push_back(400.0 + static_cast<double>(i));
    prov::EntryMap materials;
    materials.emplace("H", prov::Entry{prov::NkArray(wavs, core::cplx{2.3, 0.0})});
    materials.emplace("L", prov::Entry{prov::NkArray(wavs, core::cplx{1.46, 0.0})});
    f.provider = prov::DictProvider(std::move(materials), prov::Grid(f.grid.begin(), f.grid.end()));
    f.structure.layers.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        f.structure.layers[i].material_name = i % 2 ? "L" : "H";
        f.structure.layers[i].thickness = 100.0 + static_cast<double>(i);
    }
    return f;
}

// Whether `rows` are the first k rows of the films' nominal expansion.
void expect_first_rows(const exp::SolverArrays& rows, const Films& f, std::size_t k) {
    ASSERT_EQ(rows.n_rows(), k);
    ASSERT_EQ(rows.indices.size(), k * f.grid.size());
    for (std::size_t r = 0; r < k; ++r) {
        EXPECT_EQ(rows.thicknesses[r], 100.0 + static_cast<double>(r)) << r;
        EXPECT_EQ(rows.indices[r * f.grid.size()].real(), r % 2 ? 1.46 : 2.3) << r;
    }
}

}  // namespace

// A hundred thousand rows on a few hundred wavelengths hold hundreds of MB,
// whose pages take tens of milliseconds to give back: an expansion stopped
// among its rows hands them to a caller that asks for them, which can free
// them after answering the stop.
TEST(Interrupt, StoppedExpansionHandsTheRowsItMadeToTheCaller) {
    const std::size_t n = 300, made = 120;
    const Films f = films(n, 5);
    const auto entries = f.structure.entries();
    // A poll per entry as the materials are read, then per entry emitted.
    reset(static_cast<int>(n + made + 1));
    interrupt::ScopedPoll guard(&counting_poll);
    exp::SolverArrays cut;
    const auto stopped = exp::expand(entries, f.provider, prov::GridView(f.grid), {}, {}, nullptr, &cut);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), interrupt::kInterrupted);
    expect_first_rows(cut, f, made);
}

// The same for a validation whose nominal expansion was done and whose
// checks of the rows were under way: every row goes to the caller.
TEST(Interrupt, ValidationStoppedAmongTheChecksOfItsRowsHandsEveryRowToTheCaller) {
    const std::size_t n = 300;
    const Films f = films(n, 1000);  // the checks take several pieces
    std::optional<exp::SolverArrays> nominal;
    reset(0);
    {
        interrupt::ScopedPoll guard(&counting_poll);
        const auto issues = f.structure.validate(&f.provider, &nominal);
        EXPECT_TRUE(issues.empty());
    }
    ASSERT_TRUE(nominal);
    const int whole = polls.load();
    ASSERT_GT(whole, static_cast<int>(2 * n) + 1);
    // The last poll comes before the last piece of the checks.
    reset(whole);
    interrupt::ScopedPoll guard(&counting_poll);
    std::optional<exp::SolverArrays> none;
    exp::SolverArrays cut;
    const auto issues = f.structure.validate(&f.provider, &none, &cut);
    EXPECT_FALSE(none);
    ASSERT_FALSE(issues.empty());
    EXPECT_TRUE(issues.back().blocking());
    expect_first_rows(cut, f, n);
}

// What stopped expansions left goes to the reclaim thread whole: the
// holder keeps nothing, and the thread frees it.
TEST(Interrupt, CutExpansionsAreHandedToTheReclaimThread) {
    const Films f = films(2000, 200);
    exp::CutExpansions cut;
    cut.entries = f.structure.entries();
    auto rows = exp::expand(cut.entries, f.provider, prov::GridView(f.grid), {}, {});
    ASSERT_TRUE(rows);
    cut.rows.push_back(std::move(*rows));
    core::reclaim(std::move(cut));
    core::reclaim_wait_idle();
    EXPECT_TRUE(cut.rows.empty() && cut.entries.empty());
}

namespace {

// An expansion that frees its entries after it, in `work`: what `work` held
// at each poll, and the poll, counted from 0, that says stop.
struct Freeing {
    std::size_t entries, capacity;
};
exp::CutExpansions* freeing = nullptr;
std::vector<Freeing> freeing_seen;
std::size_t freeing_stop = SIZE_MAX;

bool freeing_probe() {
    freeing_seen.push_back({freeing->entries.size(), freeing->entries.capacity()});
    return freeing_seen.size() - 1 == freeing_stop;
}

constexpr std::size_t kFreedFilms = 5 * interrupt::kVisitsPerPoll + 7;

// expand_freeing_entries of kFreedFilms films in `work`, the poll saying
// stop at poll `stop`.
core::Result<exp::SolverArrays> expand_freeing(exp::CutExpansions& work, const Films& f, std::size_t stop) {
    work.entries = f.structure.entries();
    freeing = &work;
    freeing_seen.clear();
    freeing_stop = stop;
    interrupt::ScopedPoll poll(&freeing_probe);
    return exp::expand_freeing_entries(work, f.provider, prov::GridView(f.grid), {}, {});
}

}  // namespace

// The entries of a chain of a million blocks take tens of milliseconds to
// free: after the expansion they go a slice of kVisitsPerPoll at a time, the
// poll asked before each slice, and the last poll comes once all are freed
// (their storage too). The result is the expansion's.
TEST(Interrupt, ExpansionFreesItsEntriesASliceAtATimeBetweenPollsAndLastOnceAllAreFreed) {
    const Films f = films(kFreedFilms, 2);
    const auto whole = exp::expand(f.structure.entries(), f.provider, prov::GridView(f.grid), {}, {});
    ASSERT_TRUE(whole);
    exp::CutExpansions work;
    const auto out = expand_freeing(work, f, SIZE_MAX);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(work.entries.empty() && work.rows.empty());
    EXPECT_EQ(out->thicknesses, whole->thicknesses);
    EXPECT_EQ(out->indices, whole->indices);
    const std::vector<Freeing> polls = freeing_seen;
    ASSERT_FALSE(polls.empty());
    std::size_t partly = 0;
    for (std::size_t k = 0; k < polls.size(); ++k) {
        SCOPED_TRACE(k);
        if (k > 0) {
            EXPECT_LE(polls[k - 1].entries - polls[k].entries, interrupt::kVisitsPerPoll);
        }
        partly += polls[k].entries > 0 && polls[k].entries < kFreedFilms;
    }
    EXPECT_GE(partly, kFreedFilms / interrupt::kVisitsPerPoll);
    EXPECT_EQ(polls.back().entries, 0u);
    EXPECT_EQ(polls.back().capacity, 0u);
}

// A stop among the slices or at the last poll leaves the whole result and
// the entries not yet freed to the caller, for the reclaim thread; one in
// the expansion leaves the rows made and every entry.
TEST(Interrupt, ExpansionStoppedWhileItFreesItsEntriesLeavesTheResultAndTheRestToTheCaller) {
    const Films f = films(kFreedFilms, 2);
    exp::CutExpansions whole;
    ASSERT_TRUE(expand_freeing(whole, f, SIZE_MAX));
    const std::vector<Freeing> polls = freeing_seen;
    std::size_t first = 0;  // the poll before the first slice
    while (first + 1 < polls.size() && polls[first + 1].entries == kFreedFilms) ++first;
    ASSERT_GT(first, 2 * kFreedFilms - 2);  // after the expansion's two passes
    for (std::size_t k = first; k < polls.size(); ++k) {
        SCOPED_TRACE(k);
        exp::CutExpansions work;
        const auto stopped = expand_freeing(work, f, k);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), interrupt::kInterrupted);
        EXPECT_EQ(work.entries.size(), polls[k].entries);
        ASSERT_EQ(work.rows.size(), 1u);
        expect_first_rows(work.rows[0], f, kFreedFilms);
        core::reclaim(std::move(work));
        EXPECT_TRUE(work.entries.empty() && work.rows.empty());
    }
    const std::size_t made = 100;
    exp::CutExpansions work;
    const auto stopped = expand_freeing(work, f, kFreedFilms + made);  // in the expansion's second pass
    ASSERT_FALSE(stopped);
    EXPECT_EQ(work.entries.size(), kFreedFilms);
    ASSERT_EQ(work.rows.size(), 1u);
    expect_first_rows(work.rows[0], f, made);
}

// ---- a staged batch of keys new to many frames ----

namespace {

const ow::StagedBatch* staging = nullptr;
int polls_after_the_frames = 0;

// Counts the polls that come once every frame has taken its new keys' map
// and before the keys' listing is worked out.
bool frames_done_poll() {
    const auto& added = staging->added;
    if (!added.empty() && staging->listing.empty() &&
        std::ranges::all_of(added, [](const auto& a) { return a.has_value(); }))
        ++polls_after_the_frames;
    return false;
}

}  // namespace

namespace {

// `frames` frames of two points each stored in `w`, one key in each; the
// points of all of them in order.
std::vector<double> two_point_frames(ow::OpticalWeaver& w, std::size_t frames) {
    std::vector<double> full;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::vector<double> g{400.0 + 0.001 * static_cast<double>(2 * f), 400.0 + 0.001 * static_cast<double>(2 * f + 1)};
        EXPECT_TRUE(w.set_data(ow::OpticalKey::from(0.0, "T", "s"), std::vector<double>(2, 1.0), g));
        full.insert(full.end(), g.begin(), g.end());
    }
    return full;
}

}  // namespace

// Between the frames' maps and the listing, the staging marks the pairs a
// frame did not hold: millions of them for many keys new to many frames,
// asked in pieces, not in one pass. On one thread, so that the frames' pass
// is over before the probe looks.
TEST(Interrupt, StagingMarksTheNewPairsInPiecesThatAskThePoll) {
    constexpr std::size_t frames = 512, keys = 512;
    ow::OpticalWeaver w(8);
    const std::vector<double> full = two_point_frames(w, frames);
    std::vector<std::vector<double>> values(keys, std::vector<double>(full.size(), 0.5));
    ow::Batch batch;
    for (std::size_t k = 0; k < keys; ++k)
        batch.emplace(ow::OpticalKey::from(static_cast<double>(k), "R", "p"), values[k]);
    ow::StagedBatch out;
    staging = &out;
    polls_after_the_frames = 0;
    core::Status staged;
    tbb::task_arena one(1);
    one.execute([&] {
        interrupt::ScopedPoll guard(&frames_done_poll);
        staged = w.stage_collection(full, std::move(batch), out, 0);
    });
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_EQ(out.listing.size(), keys);
    const auto pairs = static_cast<int>(frames * keys);
    EXPECT_EQ(polls_after_the_frames, (pairs + static_cast<int>(interrupt::kPointsPerPoll) - 1) /
                                          static_cast<int>(interrupt::kPointsPerPoll));
    ASSERT_TRUE(w.store_staged(std::move(out)));
}

// What the store of keys new to every frame is done with goes to a caller
// that asks for it, to be freed when it suits the caller (after answering a
// Ctrl-C that came during the store), a slice at a time: the emptied slots a
// page at a time.
TEST(Interrupt, StoreHandsWhatItIsDoneWithToTheCallerToFreeInSlices) {
    constexpr std::size_t frames = 256, keys = 64;
    ow::OpticalWeaver w(8);
    const std::vector<double> full = two_point_frames(w, frames);
    std::vector<std::vector<double>> values(keys, std::vector<double>(full.size(), 0.5));
    ow::Batch batch;
    for (std::size_t k = 0; k < keys; ++k)
        batch.emplace(ow::OpticalKey::from(static_cast<double>(k), "R", "p"), values[k]);
    auto staged = w.stage_collection(full, std::move(batch), 0);
    ASSERT_TRUE(staged) << staged.error();
    ow::StagedBatch spent;
    const auto stored = w.store_staged(std::move(*staged), &spent);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, frames * keys);
    EXPECT_EQ(w.collection().frame_at(frames - 1)->keys().size(), keys + 1);
    // Stored: the slots and the pointers to what the frames held are left.
    EXPECT_EQ(spent.parts.size(), frames * keys);
    EXPECT_EQ(spent.held.size(), frames * keys);
    std::size_t steps = 1;
    while (!spent.release_some(4)) ASSERT_LT(++steps, 100000u);
    // 16384 slots of 32 bytes and as many pointers: some 96 pages, at most 4 a slice.
    const std::size_t pages = frames * keys * (sizeof(ow::SpectralData) + sizeof(void*)) / core::mem::page_bytes();
    EXPECT_GE(steps, pages / 4);
    EXPECT_EQ(spent.parts.size(), 0u);
    EXPECT_TRUE(spent.held.empty() && spent.keys.empty());
    for (std::size_t f = 0; f < frames; f += 51)
        EXPECT_EQ(w.collection().frame_at(f)->get_data(ow::OpticalKey::from(7.0, "R", "p"))->values()[1], 0.5);

    // The curves a batch replaced are released by the store itself: left to
    // a caller that frees a slice of them now and then, a loop of such
    // stores would pile them up faster than they go.
    ow::Batch again;
    for (std::size_t k = 0; k < keys; ++k) again.emplace(ow::OpticalKey::from(static_cast<double>(k), "R", "p"), values[0]);
    auto restaged = w.stage_collection(full, std::move(again), 0);
    ASSERT_TRUE(restaged) << restaged.error();
    ow::StagedBatch replaced;
    ASSERT_TRUE(w.store_staged(std::move(*restaged), &replaced));
    EXPECT_TRUE(replaced.keys.empty());
    EXPECT_EQ(replaced.parts.size(), 0u);
}

// ---- dispersion models: polls by the work done, from start to end ----

namespace {

// The polling thread's own processor time: the work it has done, whatever
// the load (time spent waiting for the pool's workers, or off the processor,
// does not count).
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<double> poll_times;  // thread_seconds() at each poll
bool timing_poll() {
    poll_times.push_back(thread_seconds());
    return false;
}

// The longest stretch of the polling thread's work without a poll in a call
// of `call`, from its start to its end.
double longest_unpolled(const std::function<void()>& call) {
    poll_times.clear();
    poll_times.reserve(1 << 20);
    double start = 0.0, end = 0.0;
    {
        interrupt::ScopedPoll guard(&timing_poll);
        start = thread_seconds();
        call();
        end = thread_seconds();
    }
    double longest = 0.0, last = start;
    for (double t : poll_times) {
        longest = std::max(longest, t - last);
        last = t;
    }
    return std::max(longest, end - last);
}

}  // namespace

// A Kramers-Kronig model of two rows on four million wavelengths asks the
// poll all through its call: before the targets' energies, range and eps2
// (once formed for all targets before the first poll: 0.09-0.11 s of the
// polling thread's work), and piece by piece through them to the end.
// Between two polls that thread does 2 ms' work at most here; the bound
// leaves room for the sanitizers.
TEST(Interrupt, AmorphousModelsOnALongGridAskThePollFromStartToEnd) {
    namespace mat = materials;
    const std::size_t n = std::size_t{1} << 22;
    std::vector<double> wl(n);
    for (std::size_t i = 0; i < n; ++i) wl[i] = 200.0 + 1800.0 * static_cast<double>(i) / static_cast<double>(n - 1);
    const mat::View<double> w(wl.data(), n);
    const double ubf[] = {3.0, 4.5, 2.0, 10.0, 0.5, 1.0, 3.5, 6.0, 2.0, 20.0, 1.0, 1.0};
    const double tl[] = {4.5, 1.0, 0.5, 6.0, 50.0, 1.5};
    const double cl[] = {4.5, 50.0, 0.5, 1.0, 6.0, 40.0, 1.5, 1.0};
    const std::pair<const char*, std::function<core::Result<core::vec<core::cplx>>()>> models[] = {
        {"ubf_nk", [&] { return mat::ubf::ubf_nk(w, mat::Table(ubf, 2, 6), 1.2); }},
        {"tauc_lorentz_nk", [&] { return mat::tauc_lorentz::tauc_lorentz_nk(w, 3.0, mat::Table(tl, 2, 3), 1.2); }},
        {"cody_lorentz_nk",
         [&] { return mat::cody_lorentz::cody_lorentz_nk(w, 3.0, 3.2, 0.05, mat::Table(cl, 2, 4), 1.2); }},
    };
    for (const auto& [name, model] : models) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(model());  // the transform's plan is made once, on the first call
        core::Result<core::vec<core::cplx>> r;  // freed once the call is timed
        const double longest = longest_unpolled([&] { r = model(); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), n);
        EXPECT_LT(longest, 0.04);
        // The targets go a piece at a time, each asked before (on whichever thread).
        EXPECT_GE(poll_times.size(), 16u);
        reset(1);
        interrupt::ScopedPoll guard(&counting_poll);
        const auto stopped = model();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), interrupt::kInterrupted);
    }
}

// A model whose work per wavelength grows with its rows asks the poll every
// kVisitsPerPoll rows' worth of wavelengths once its call is long: 5000 rows
// on 200 wavelengths (the calling thread alone) ask before each wavelength,
// where they once asked never.
TEST(Interrupt, OscillatorModelsAskThePollEveryFewThousandRows) {
    namespace mat = materials;
    const std::size_t rows = 5000, n = 200;
    ASSERT_TRUE(mat::rows_run_long(rows, n));
    std::vector<double> wl(n), osc, ib;
    for (std::size_t i = 0; i < n; ++i) wl[i] = 400.0 + static_cast<double>(i);
    for (std::size_t r = 0; r < rows; ++r) {
        const double e0 = 4.0 + 1e-3 * static_cast<double>(r);
        osc.insert(osc.end(), {e0, 0.1, 0.01});
        ib.insert(ib.end(), {0.001, 2.0 * e0, e0 * e0 + 1.0, 3.0});
    }
    const mat::View<double> w(wl.data(), n);
    const mat::Table o(osc.data(), rows, 3), t(ib.data(), rows, 4);
    const double fe[] = {0.1, 0.5, 1.0};
    const std::pair<const char*, std::function<core::vec<core::cplx>()>> models[] = {
        {"lorentz_nk", [&] { return mat::lorentz::lorentz_nk(w, o, 1.5); }},
        {"drude_lorentz_nk", [&] { return mat::drude::drude_lorentz_nk(w, 5.0, 0.1, 1.2, o); }},
        {"fb_interband_nk", [&] { return mat::forouhi_bloomer::fb_interband_nk(w, 1.5, t); }},
        {"fb_metal_nk", [&] { return mat::forouhi_bloomer::fb_metal_nk(w, 1.5, mat::View<double>(fe, 3), t); }},
    };
    const std::size_t per_poll = std::max<std::size_t>(1, interrupt::kVisitsPerPoll / (rows + 1));
    for (const auto& [name, model] : models) {
        SCOPED_TRACE(name);
        const core::vec<core::cplx> whole = model();
        reset(0);
        {
            interrupt::ScopedPoll guard(&counting_poll);
            const core::vec<core::cplx> watched = model();
            ASSERT_EQ(watched.size(), n);
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(watched[i], whole[i]) << i;
        }
        EXPECT_EQ(polls.load(), static_cast<int>((n + per_poll - 1) / per_poll));
        reset(3);
        interrupt::ScopedPoll guard(&counting_poll);
        (void)model();
        EXPECT_TRUE(interrupt::stopped());
        EXPECT_EQ(polls.load(), 3);  // the rest of the wavelengths skipped
    }
}

// A closed-form model or mixing rule asks the poll by the work it does once
// its call is long: before every piece of points_per_poll(cost) points, on
// the pool (here confined to the calling thread, so that every piece is
// seen) and on the calling thread alike, where it once asked never; a stop
// skips the rest. The values are those of the unpolled call, and a call too
// short to answer a stop asks nothing.
TEST(Interrupt, ClosedFormModelsOnALongGridAskThePollPieceByPiece) {
    namespace mat = materials;
    namespace ema = mat::ema;
    const std::size_t n = (std::size_t{1} << 20) + 5;  // 1,048,581: long at the least cost
    std::vector<double> wl(n);
    std::vector<core::cplx> ni(n), nh(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n - 1);
        wl[i] = 200.0 + 1800.0 * t;
        ni[i] = {1.5 + t, 0.1 * t};
        nh[i] = {1.2 + 0.3 * t, 0.01};
    }
    const mat::View<double> w(wl.data(), n);
    const mat::View<core::cplx> i(ni.data(), n), h(nh.data(), n);
    const std::vector<double> grid{150.0, 900.0, 2100.0}, nv{1.4, 1.5, 1.6}, kv{0.0, 0.01, 0.02};
    const mat::View<double> g(grid), gn(nv), gk(kv);
    using Model = std::function<core::vec<core::cplx>()>;
    const auto value = [](auto r) { return r ? std::move(*r) : core::vec<core::cplx>(); };
    const struct {
        const char* name;
        std::size_t cost;
        bool pooled;  // from PARALLEL_FROM points on, on the pool
        Model model;
    } models[] = {
        {"cauchy_nk", mat::cauchy::CAUCHY_COST, true, [&] { return mat::cauchy::cauchy_nk(w, 1.5, 0.01, 1e-4); }},
        {"cauchy_urbach_nk", mat::cauchy::CAUCHY_URBACH_COST, true,
         [&] { return mat::cauchy::cauchy_urbach_nk(w, 1.5, 0.01, 1e-4, 1e5, 0.1, 500.0); }},
        {"sellmeier_nk_checked", mat::sellmeier::SELLMEIER_COST, true,
         [&] { return value(mat::sellmeier::sellmeier_nk_checked(w, 1.0, 0.01, 0.2, 0.02, 0.9, 100.0)); }},
        {"sellmeier_urbach_nk", mat::sellmeier::SELLMEIER_URBACH_COST, true,
         [&] { return mat::sellmeier::sellmeier_urbach_nk(w, 1.0, 0.01, 0.2, 0.02, 0.9, 100.0, 1e5, 0.1, 500.0); }},
        {"drude_nk", mat::drude::DRUDE_COST, true, [&] { return mat::drude::drude_nk(w, 9.0, 0.1, 1.0); }},
        {"eps_to_nk", ema::EPS_TO_NK_COST, true, [&] { return ema::eps_to_nk(i); }},
        {"konstant_nk", mat::table::KONSTANT_COST, false, [&] { return mat::table::konstant_nk(w, 1.5, 0.1); }},
        {"table_nk", 2 * (std::bit_width(grid.size()) + 1), false,
         [&] { return value(mat::table::table_nk(w, g, gn, gk, 1.0, 1.0)); }},
        {"maxwell_garnett", ema::MAXWELL_GARNETT_COST, false, [&] { return ema::maxwell_garnett(i, h, 0.3); }},
        {"looyenga", ema::LOOYENGA_COST, false, [&] { return ema::looyenga(i, h, 0.3); }},
        {"lichtenecker", ema::LICHTENECKER_COST, false, [&] { return ema::lichtenecker(i, h, 0.3); }},
        {"mori_tanaka", ema::MORI_TANAKA_COST, false, [&] { return ema::mori_tanaka(i, h, 0.3, 0.25); }},
        {"general_power_law", ema::power_law_cost(0.5), false, [&] { return ema::general_power_law(i, h, 0.3, 0.5); }},
        {"bruggeman at f = 0", mat::cost::ARITHMETIC, false, [&] { return ema::bruggeman(i, h, 0.0, 100, 1e-9); }},
    };
    for (const auto& [name, cost, pooled, model] : models) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(mat::work_runs_long(cost, n));
        const core::vec<core::cplx> whole = model();
        ASSERT_EQ(whole.size(), n);
        const std::size_t piece = mat::points_per_poll(cost);
        const int pieces = static_cast<int>((n + piece - 1) / piece);
        reset(0);
        {
            tbb::task_arena one(1);
            core::vec<core::cplx> watched;
            one.execute([&] {
                interrupt::ScopedPoll guard(&counting_poll);
                watched = model();
            });
            ASSERT_EQ(watched.size(), n);
            EXPECT_EQ(std::memcmp(watched.data(), whole.data(), n * sizeof(core::cplx)), 0);
        }
        // Each piece asks once; on the pool, a chunk's last piece may be short.
        if (pooled)
            EXPECT_GE(polls.load(), pieces);
        else
            EXPECT_EQ(polls.load(), pieces);
        EXPECT_LE(polls.load(), pieces + static_cast<int>(n / mat::PARALLEL_FROM) + 1);
        // Stopped at the third poll, on the calling thread alone (on the
        // pool, the workers may take every chunk before the caller asks).
        reset(3);
        {
            tbb::task_arena one(1);
            one.execute([&] {
                interrupt::ScopedPoll guard(&counting_poll);
                (void)model();
                EXPECT_TRUE(interrupt::stopped());
            });
        }
        EXPECT_EQ(polls.load(), 3);  // the rest of the points skipped
    }
    // Short calls do not ask at all.
    reset(0);
    interrupt::ScopedPoll guard(&counting_poll);
    const mat::View<double> few(wl.data(), 50000);
    (void)mat::cauchy::cauchy_nk(few, 1.5, 0.01, 1e-4);
    (void)ema::looyenga(mat::View<core::cplx>(ni.data(), 1000), h, 0.3);
    EXPECT_EQ(polls.load(), 0);
    // Bruggeman's watch counts each point as a Newton step too: two million
    // points and no step at all run long.
    EXPECT_TRUE(ema::bruggeman_runs_long(2000000, 2000000, 0.3, 0));
    EXPECT_FALSE(ema::bruggeman_runs_long(1000, 1000, 0.3, 100));
}

// Whether an expansion watches for Ctrl-C counts the oscillators of the
// models its snapshot evaluates, which a structure of one layer on 200
// wavelengths does not show: 1000 Tauc-Lorentz rows (on the transform's own
// grid too), 10,000 Lorentz rows, and the same nested in an effective medium
// make it long; two or three rows do not.
TEST(Interrupt, TheWatchOfAnExpansionCountsTheRowsOfItsModels) {
    namespace prov = structure::providers;
    using core::json::Value;
    const auto spec = [](const char* model, std::size_t rows, std::size_t cols) {
        Value osc = Value::array();
        for (std::size_t r = 0; r < rows; ++r) osc.push_back(Value(std::vector<double>(cols, 1.0)));
        Value params = Value::object();
        params["osc"] = osc;
        params["Eg"] = 1.0;
        return structure::specs::MaterialSpec{model, params};
    };
    const auto snapshot = [](structure::specs::MaterialSpec s) {
        prov::EntryMap entries;
        entries.insert_or_assign("M", prov::Entry{std::move(s)});
        return prov::DictProvider(std::move(entries), prov::Grid(200, 500.0));
    };
    structure::layer::Layer film;
    film.material_name = "M";
    film.thickness = 100.0;
    const std::vector<structure::layer::Layer> one{film};
    EXPECT_FALSE(structure::expansion::expansion_runs_long(one, 200));
    EXPECT_TRUE(structure::expansion::specs_run_long(snapshot(spec("TaucLorentz", 1000, 3)), 200));
    EXPECT_FALSE(structure::expansion::specs_run_long(snapshot(spec("TaucLorentz", 2, 3)), 200));
    EXPECT_TRUE(structure::expansion::specs_run_long(snapshot(spec("Lorentz", 10000, 3)), 200));
    EXPECT_FALSE(structure::expansion::specs_run_long(snapshot(spec("Lorentz", 3, 3)), 200));
    Value mixed = Value::object();
    mixed["fraction"] = 0.5;
    mixed["host"] = Value::object({{"model", "Lorentz"}, {"params", spec("Lorentz", 10000, 3).params}});
    mixed["inclusion"] = Value::object({{"model", "Konstant"}, {"params", Value::object({{"n", 1.5}})}});
    EXPECT_TRUE(structure::expansion::specs_run_long(snapshot({"Looyenga", mixed}), 200));
    // The bound models count their rows as well.
    EXPECT_TRUE(materials::rows_run_long(100000, 200));
    EXPECT_FALSE(materials::rows_run_long(3, 200));
}

// A material of many oscillators read from a document asks the poll as its
// parameters are taken in, not only once per material: 12,288 rows ask
// every few thousand values (they once asked once), and a stop at any of
// those polls fails the load.
TEST(Interrupt, MaterialOfManyOscillatorsAsksThePollAsItIsRead) {
    using core::json::Value;
    const std::size_t rows = 3 * interrupt::kVisitsPerPoll;
    Value osc = Value::array();
    for (std::size_t r = 0; r < rows; ++r) osc.push_back(Value::array({1.0 + 1e-4 * static_cast<double>(r), 5.0, 1.0}));
    Value material = Value::object();
    material["name"] = "M";
    material["model"] = "TaucLorentz";
    material["params"] = Value::object({{"Eg", 3.0}, {"osc", osc}});
    const Value section = Value::array({material});
    const std::vector<double> wl{400.0, 500.0};
    const int asked = stopped_at_every_poll(
        [&](bool stopped) { return as_expected(program::load_materials(section, wl, std::nullopt), stopped); },
        [] { return true; });
    EXPECT_GE(asked, static_cast<int>(4 * rows / interrupt::kVisitsPerPoll));
}
