// The posted-task queue of the web-view backends, driven by a loop of the test's own: a wake is
// counted, and the test runs the batch as the backend's loop would.
#include "shell/posted_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::shell {
namespace {

using ::testing::ElementsAre;

TEST(PostedTasks, TasksWaitForTheLoopAndRunInTheOrderPosted) {
    int wakes = 0;
    PostedTasks tasks([&] { ++wakes; });
    std::vector<int> ran;
    for (int i = 1; i <= 3; ++i) tasks.post([&ran, i] { ran.push_back(i); });
    EXPECT_TRUE(ran.empty());  // nothing runs on the posting thread
    EXPECT_EQ(wakes, 1);       // one wake for the whole batch

    tasks.run();
    EXPECT_THAT(ran, ElementsAre(1, 2, 3));
    tasks.run();  // a run with nothing queued runs nothing again
    EXPECT_THAT(ran, ElementsAre(1, 2, 3));

    tasks.post([&] { ran.push_back(4); });
    EXPECT_EQ(wakes, 2);  // a new batch wakes the loop again
    tasks.run();
    EXPECT_THAT(ran, ElementsAre(1, 2, 3, 4));
}

TEST(PostedTasks, ATaskPostedWhileABatchRunsWaitsForTheNextWake) {
    int wakes = 0;
    PostedTasks tasks([&] { ++wakes; });
    std::vector<std::string> ran;
    tasks.post([&] {
        ran.push_back("first");
        tasks.post([&] { ran.push_back("posted by first"); });
    });
    tasks.post([&] { ran.push_back("second"); });

    tasks.run();
    EXPECT_THAT(ran, ElementsAre("first", "second"));
    EXPECT_EQ(wakes, 2);
    tasks.run();
    EXPECT_THAT(ran, ElementsAre("first", "second", "posted by first"));
}

// A loop thread that sleeps until woken, as GTK's main loop or a Windows message loop does.
TEST(PostedTasksConcurrency, TasksFromManyThreadsAllRunOnTheLoopEachThreadsInItsOrder) {
    constexpr int posters = 4;
    constexpr int per_poster = 500;
    std::mutex mutex;
    std::condition_variable woken;
    int wakes_pending = 0;
    PostedTasks tasks([&] {
        std::lock_guard lock(mutex);
        ++wakes_pending;
        woken.notify_one();
    });

    std::map<int, std::vector<int>> seen;  // loop thread only
    std::atomic<int> ran{0};
    std::thread::id loop_id;
    std::vector<std::thread::id> ran_on;
    std::thread loop([&] {
        loop_id = std::this_thread::get_id();
        while (ran.load() < posters * per_poster) {
            {
                std::unique_lock lock(mutex);
                woken.wait(lock, [&] { return wakes_pending > 0; });
                --wakes_pending;
            }
            tasks.run();
        }
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_poster; ++i) {
                tasks.post([&, p, i] {
                    seen[p].push_back(i);
                    ran_on.push_back(std::this_thread::get_id());
                    ++ran;
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    loop.join();

    ASSERT_EQ(seen.size(), static_cast<std::size_t>(posters));
    for (const auto& [poster, order] : seen) {
        SCOPED_TRACE(poster);
        ASSERT_EQ(order.size(), static_cast<std::size_t>(per_poster));
        for (int i = 0; i < per_poster; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_THAT(ran_on, ::testing::Each(loop_id));
}

}  // namespace
}  // namespace quorvane::shell
