/*
 * Drives the headless task loop in two ways: pumped on the test's own thread until nothing is
 * queued, and blocked in run while a second thread posts to it. Tasks append numbers to a vector,
 * so its contents show what ran and in which order. The run ends through quit, and what is posted
 * after that must not run.
 */
#include "shell/headless/headless_task_loop.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::shell::headless {
namespace {

TEST(TaskLoopTest, PumpRunsQueuedTasksInOrderAndWhatTheyPost) {
    HeadlessTaskLoop loop;
    std::vector<int> ran;
    loop.post([&] { ran.push_back(1); });
    loop.post([&] {
        ran.push_back(2);
        loop.post([&] { ran.push_back(4); });
    });
    loop.post([&] { ran.push_back(3); });
    // Four, not three: the task posted from inside the second one runs in the same pump, behind
    // the third, which was queued before it.
    EXPECT_EQ(loop.pump_until_idle(), 4u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(loop.pump_until_idle(), 0u);
}

TEST(TaskLoopTest, RunEndsWithTheFirstQuitCodeAndDropsLaterTasks) {
    HeadlessTaskLoop loop;
    std::vector<int> ran;
    std::thread poster([&] {
        loop.post([&] { ran.push_back(1); });
        loop.post([&] {
            loop.quit(7);
            loop.quit(9);
        });
    });
    const int code = loop.run([&] { ran.push_back(0); });
    poster.join();
    EXPECT_EQ(code, 7);
    loop.post([&] { ran.push_back(99); });
    EXPECT_EQ(loop.pump_until_idle(), 0u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace quorvane::shell::headless
