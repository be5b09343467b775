#include "support/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/threads.h"
#include "unit/support/panic_capture.h"

namespace quorvane::support::runtime {
namespace {

using namespace std::chrono_literals;
using testing::PanicCapture;
// Bounded waits are real time.
using Clock = std::chrono::steady_clock;

// Only guards against a hang turning into a stuck test run; never reached when things work.
constexpr auto deadlock_guard = 60s;

TEST(Runtime, SpawnedTasksReturnTheirResultsOnNamedThreads) {
    Runtime rt;
    auto value = rt.spawn([] { return 6 * 7; });
    auto worker = rt.spawn([] { return threads::current_thread_name(); });
    auto blocking = rt.spawn_blocking([] { return threads::current_thread_name(); });
    EXPECT_EQ(value.join(), 42);
    EXPECT_EQ(worker.join().value(), "runtime-worker");
    EXPECT_EQ(blocking.join().value(), "runtime-blocking");
}

TEST(Runtime, PanickingTaskEndsOnlyThatTask) {
    PanicCapture capture;
    Runtime rt(RuntimeOptions{.max_worker_threads = 1});
    auto failing = rt.spawn([]() -> int { panic("upload slot {} missing", 3); });
    const auto outcome = failing.join();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "upload slot 3 missing");
    // The single worker is still there for the next task.
    EXPECT_EQ(rt.spawn([] { return std::string("still running"); }).join(), "still running");

    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].thread_name, "runtime-worker");
    EXPECT_EQ(reports[0].message, "upload slot 3 missing");
}

TEST(Runtime, BlockingTasksDoNotStarveEachOther) {
    // Every task waits until all have started: a fixed pool smaller than the count would hang.
    constexpr int count = 64;
    Runtime rt;
    std::latch all_started(count);
    std::vector<Task<bool>> tasks;
    for (int i = 0; i < count; ++i) {
        tasks.push_back(rt.spawn([&] {
            all_started.arrive_and_wait();
            return true;
        }));
    }
    for (auto& task : tasks) {
        const auto outcome = task.join_for(deadlock_guard);
        ASSERT_TRUE(outcome.has_value()) << "tasks starved";
        EXPECT_EQ(*outcome, true);
    }
}

TEST(Runtime, BlockingPoolStaysWithinItsThreadLimit) {
    Runtime rt(RuntimeOptions{.max_blocking_threads = 2});
    std::mutex mutex;
    int running = 0;
    int most = 0;
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 12; ++i) {
        tasks.push_back(rt.spawn_blocking([&] {
            {
                std::lock_guard lock(mutex);
                most = std::max(most, ++running);
            }
            // Work that takes real time, so that the tasks overlap.
            std::this_thread::sleep_for(2ms);
            std::lock_guard lock(mutex);
            --running;
        }));
    }
    for (auto& task : tasks) ASSERT_TRUE(task.join().has_value());
    EXPECT_LE(most, 2);
    EXPECT_GE(most, 1);
}

TEST(Runtime, TaskCanAwaitBlockingWork) {
    Runtime rt;
    auto upload = rt.spawn([&rt] {
        auto encoded = rt.spawn_blocking([] { return std::string(1000, 'x'); });
        return encoded.join().value().size();
    });
    EXPECT_EQ(upload.join(), 1000u);
}

TEST(Runtime, JoinForGivesUpWithoutEndingTheTask) {
    Notifier release;
    Runtime rt;
    auto listener = release.listen();
    auto task = rt.spawn([&release, listener] {
        release.wait(listener);
        return 5;
    });
    EXPECT_FALSE(task.join_for(1ms).has_value());
    EXPECT_FALSE(task.is_finished());
    release.notify_waiters();
    const auto outcome = task.join_for(deadlock_guard);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 5);
}

TEST(Runtime, DroppedTasksStillRunAndShutdownWaitsForThem) {
    auto counter = std::make_shared<std::atomic<int>>(0);
    {
        Runtime rt(RuntimeOptions{.max_worker_threads = 1});
        for (int i = 0; i < 20; ++i) {
            rt.spawn([counter] {
                // Work that takes real time, so that tasks are still queued at the shutdown.
                std::this_thread::sleep_for(100us);
                ++*counter;
            });
        }
    }  // ~Runtime drains the queue
    EXPECT_EQ(counter->load(), 20);
}

TEST(Runtime, SpawnAfterShutdownPanics) {
    PanicCapture capture;
    Runtime rt;
    rt.shutdown();
    const auto outcome = catch_panic([&] { return rt.spawn([] { return 1; }).join(); });
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(capture.reports().size(), 1u);
}

TEST(Runtime, ProcessWideRuntimeIsShared) {
    Runtime& first = runtime();
    EXPECT_EQ(&first, &runtime());
    EXPECT_EQ(first.spawn([] { return threads::current_thread_name(); }).join().value(), "runtime-worker");
}

TEST(Notifier, WakesEveryCurrentWaiter) {
    constexpr int waiters = 4;
    Notifier notifier;
    Runtime rt;
    std::latch listening(waiters);
    std::vector<Task<bool>> tasks;
    for (int i = 0; i < waiters; ++i) {
        tasks.push_back(rt.spawn([&] {
            auto listener = notifier.listen();
            listening.count_down();
            return notifier.wait_for(listener, deadlock_guard);
        }));
    }
    listening.wait();
    notifier.notify_waiters();  // one wake for all of them
    for (auto& task : tasks) EXPECT_EQ(task.join(), true);
}

TEST(Notifier, WakeWithNobodyWaitingIsNotRemembered) {
    Notifier notifier;
    notifier.notify_waiters();
    notifier.notify_waiters();
    EXPECT_FALSE(notifier.wait_for(10ms));  // the earlier wakes are gone
    auto listener = notifier.listen();
    EXPECT_FALSE(notifier.wait_for(listener, 10ms));
}

TEST(Notifier, ListenerCatchesAWakeBeforeTheWaitBegins) {
    Notifier notifier;
    auto listener = notifier.listen();
    notifier.notify_waiters();
    EXPECT_TRUE(notifier.wait_for(listener, deadlock_guard));
    notifier.wait(listener);  // still counts as woken; returns at once
    EXPECT_TRUE(notifier.wait_until(listener, Clock::now()));
}

TEST(Notifier, BoundedWaitEndsWhenTheTimeRunsOut) {
    Notifier notifier;
    const auto start = Clock::now();
    EXPECT_FALSE(notifier.wait_for(20ms));
    EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(Notifier, SaveFlowStyleWaitSeesEveryRecordedResult) {
    // Uploads lower a count and wake; the waiter re-reads the count after each bounded wait.
    // Declared before the runtime, so they outlive its tasks.
    Notifier uploaded;
    std::mutex mutex;
    int pending = 8;
    Runtime rt;
    for (int i = 0; i < 8; ++i) {
        rt.spawn([&] {
            // Work that takes real time, so that results arrive while the waiter waits.
            std::this_thread::sleep_for(1ms);
            {
                std::lock_guard lock(mutex);
                --pending;
            }
            uploaded.notify_waiters();
        });
    }
    const auto deadline = Clock::now() + deadlock_guard;
    for (;;) {
        auto listener = uploaded.listen();
        {
            std::lock_guard lock(mutex);
            if (pending == 0) break;
        }
        ASSERT_LT(Clock::now(), deadline);
        uploaded.wait_for(listener, 2s);
    }
    SUCCEED();
}

}  // namespace
}  // namespace quorvane::support::runtime
