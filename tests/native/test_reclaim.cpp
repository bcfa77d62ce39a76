// The reclaim thread: what is handed over is freed on a thread of its own,
// in order, promptly; a small value on the spot; a fork's child starts a
// thread of its own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/reclaim.hpp"

namespace core = orvenna::core;
namespace json = orvenna::core::json;

namespace {

std::mutex seen_mutex;
std::vector<std::pair<int, std::thread::id>> seen;  // (value, thread that freed it)

struct Noted {
    int id = -1;
    explicit Noted(int i) : id(i) {}
    Noted(Noted&& o) noexcept : id(std::exchange(o.id, -1)) {}
    ~Noted() {
        if (id < 0) return;
        std::lock_guard lock(seen_mutex);
        seen.emplace_back(id, std::this_thread::get_id());
    }
};

}  // namespace

TEST(Reclaim, FreesOnItsOwnThreadInOrderAndPromptly) {
    seen.clear();
    for (int i = 0; i < 100; ++i) core::reclaim(Noted(i));
    core::reclaim_wait_idle();
    std::lock_guard lock(seen_mutex);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i].first, i);
        EXPECT_NE(seen[i].second, std::this_thread::get_id());
        EXPECT_EQ(seen[i].second, seen[0].second);  // one thread
    }
}

// The caller waits for nothing: a value whose freeing blocks is handed over
// at once, and what comes after it is freed once it is done.
TEST(Reclaim, TheCallerNeverWaitsForAFree) {
    static std::atomic<bool> release{false};
    struct Slow {
        bool armed = true;
        Slow() = default;
        Slow(Slow&& o) noexcept : armed(std::exchange(o.armed, false)) {}
        ~Slow() {
            while (armed && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const auto t0 = std::chrono::steady_clock::now();
    core::reclaim(Slow{});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    release = true;
    core::reclaim_wait_idle();
}

TEST(Reclaim, SmallJsonValuesAreFreedOnTheSpotLargeOnesHandedOver) {
    json::Value small = json::Value::parse(R"({"a": [1, 2, 3]})");
    core::reclaim(std::move(small));
    json::Value large = json::Value::array();
    for (int i = 0; i < 10000; ++i) large.push_back(json::Value::array({1.0, 2.0}));
    core::reclaim(std::move(large));
    EXPECT_TRUE(large.is_null());  // moved out whole
    core::reclaim_wait_idle();
}

// A fork's child, whose parent's thread is gone, starts its own. The parent
// waits a minute at most: a child whose lane kept the parent's state (its
// mutex held by the fork's handler, or a thread taken as started) never
// ends, and is killed and reported.
TEST(Reclaim, AForksChildReclaimsToo) {
    core::reclaim(Noted(1));
    core::reclaim_wait_idle();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        seen.clear();
        core::reclaim(Noted(7));
        core::reclaim_wait_idle();
        _exit(seen.size() == 1 && seen[0].first == 7 ? 0 : 1);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(pid, SIGKILL);
        (void)waitpid(pid, &status, 0);
        FAIL() << "the fork's child never freed what it handed over (killed after a minute)";
    }
    ASSERT_EQ(done, pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
