/*
 * Checks how panics, hooks and threads work together: a panic is reported to the hook on the
 * thread where it happens, ends that thread's work, and comes back as the error of join() or
 * catch_panic(). Most panic tests keep a PanicCapture alive for their whole body and read its
 * reports after joining, when the reporting is done. The thread tests cover names, the main-thread
 * mark, stack size and what happens to a thread whose handle is dropped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "support/panic.h"
#include "support/threads.h"
#include "unit/support/panic_capture.h"

namespace quorvane::support {
namespace {

using testing::PanicCapture;

TEST(Panic, OnANamedThreadEndsOnlyThatThread) {
    PanicCapture capture;
    std::atomic<bool> after_panic{false};
    unsigned panic_line = 0;
    auto handle = threads::spawn({.name = "capture-worker"}, [&]() -> int {
        // Must stay directly above the panic call, since the expected line is this one plus 1. The
        // plain variable is read after join(), which orders this write before that read.
        panic_line = __LINE__ + 1;
        panic("bad step {} of {}", 7, 5);
        after_panic = true;  // never reached
        return 1;
    });
    ASSERT_TRUE(handle.has_value()) << handle.error().message;
    const auto outcome = handle->join();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "bad step 7 of 5");
    EXPECT_FALSE(after_panic);

    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].thread_name, "capture-worker");
    EXPECT_EQ(reports[0].message, "bad step 7 of 5");
    EXPECT_EQ(reports[0].line, panic_line);
    EXPECT_NE(reports[0].file.find("panic_threads_test.cpp"), std::string::npos);

    // The process and other threads carry on.
    auto next = threads::spawn({.name = "after"}, [] { return 42; });
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->join(), 42);
}

TEST(Panic, OnAnUnnamedThreadHasNoName) {
    PanicCapture capture;
    auto handle = threads::spawn({}, [] { panic("plain text {braces}"); });
    ASSERT_TRUE(handle.has_value());
    EXPECT_FALSE(handle->join().has_value());
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    // The missing name reaches the report as nullopt, not as an empty string.
    EXPECT_EQ(reports[0].thread_name, std::nullopt);
    EXPECT_EQ(reports[0].message, "plain text {braces}");  // a single text is not a format
}

TEST(Panic, WithoutTextPayloadReportsLocationOnly) {
    PanicCapture capture;
    // Without a message both the join error and the report hold nullopt, while the location is
    // still filled in.
    auto handle = threads::spawn({.name = "other-payload"}, [] { panic_without_message(); });
    ASSERT_TRUE(handle.has_value());
    const auto outcome = handle->join();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, std::nullopt);
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, std::nullopt);
    EXPECT_GT(reports[0].line, 0u);
}

TEST(Panic, EscapingExceptionsAreReportedAsPanics) {
    PanicCapture capture;
    // A std::exception gives its what() text behind a fixed prefix. The thrown int has no text to
    // offer, so its message stays empty, yet it counts as a report: two threads, two reports.
    auto standard = threads::spawn({.name = "thrower"}, []() -> int { throw std::runtime_error("disk on fire"); });
    auto foreign = threads::spawn({.name = "int-thrower"}, [] { throw 5; });
    ASSERT_TRUE(standard.has_value());
    ASSERT_TRUE(foreign.has_value());
    const auto first = standard->join();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().message, "uncaught exception: disk on fire");
    const auto second = foreign->join();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, std::nullopt);
    EXPECT_EQ(capture.reports().size(), 2u);
}

TEST(Panic, SetHookReplacesAndReturnsThePreviousOne) {
    int first_calls = 0;
    int second_calls = 0;
    // Both hooks refer to local counters, so the original must be back in place before this test
    // returns.
    const PanicHook original = set_panic_hook([&](const PanicInfo&) { ++first_calls; });
    const PanicHook replaced = set_panic_hook([&](const PanicInfo&) { ++second_calls; });
    EXPECT_FALSE(catch_panic([] { panic("x"); }).has_value());
    EXPECT_EQ(first_calls, 0);  // not chained
    EXPECT_EQ(second_calls, 1);
    ASSERT_TRUE(static_cast<bool>(replaced));
    // Calling the returned hook by hand raises first_calls from 0 to 1, which proves it is the one
    // installed first.
    replaced(PanicInfo{std::nullopt, std::source_location::current()});
    EXPECT_EQ(first_calls, 1);
    set_panic_hook(original);
}

// Code under a panic may catch std::exception for its own errors; the panic must pass through such
// a handler and reach catch_panic.
TEST(Panic, IsNotCaughtAsAStandardException) {
    PanicCapture capture;
    bool caught_as_std = false;
    const auto outcome = catch_panic([&] {
        try {
            panic("through");
        } catch (const std::exception&) {
            caught_as_std = true;
        }
    });
    EXPECT_FALSE(caught_as_std);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "through");
}

TEST(CatchPanic, PassesResultsThrough) {
    EXPECT_EQ(catch_panic([] { return std::string("fine"); }), "fine");
    EXPECT_TRUE(catch_panic([] {}).has_value());
}

TEST(Threads, NamesAndTheMainThread) {
    // gtest runs tests on the process's main thread.
    threads::mark_main_thread();
    EXPECT_TRUE(threads::is_main_thread());
    EXPECT_EQ(threads::current_thread_name(), "main");

    auto named = threads::spawn({.name = "countdown-watchdog"}, [] {
        // Both functions answer for the calling thread, so they are called inside it and the
        // answers carried out through join().
        return std::make_pair(threads::current_thread_name(), threads::is_main_thread());
    });
    auto unnamed = threads::spawn({}, [] { return threads::current_thread_name(); });
    ASSERT_TRUE(named.has_value());
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(named->name(), "countdown-watchdog");
    const auto [name, is_main] = named->join().value();
    EXPECT_EQ(name, "countdown-watchdog");
    EXPECT_FALSE(is_main);
    EXPECT_EQ(unnamed->join().value(), std::nullopt);
}

// Uses at least 1 KiB of stack per level. The volatile array keeps the stores in place, and adding
// frame[0] after the inner call keeps the frame in use until that call returns. With a signed
// 8-bit char the sum for 6000 is 3384, so the test's check for a non-negative result holds.
int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return depth == 0 ? frame[0] : recurse(depth - 1) + frame[0];
}

TEST(Threads, ChosenStackSizeIsUsable) {
    // About 6 MiB of frames: more than a default 2 MiB thread stack would hold.
    auto handle = threads::spawn({.name = "big-stack", .stack_size = 8u << 20}, [] { return recurse(6000) >= 0; });
    ASSERT_TRUE(handle.has_value()) << handle.error().message;
    EXPECT_EQ(handle->join(), true);
}

TEST(Threads, DroppedHandleDetachesTheThread) {
    std::atomic<bool> ran{false};
    // Holds the thread inside its loop until the handle is gone. If dropping the handle joined the
    // thread, release would stay false and the test would hang.
    std::atomic<bool> release{false};
    {
        auto handle = threads::spawn({.name = "detached"}, [&] {
            while (!release) std::this_thread::yield();
            ran = true;
        });
        ASSERT_TRUE(handle.has_value());
    }
    // The thread refers to both flags on this stack, so the test has to wait for ran before it
    // returns.
    release = true;
    while (!ran) std::this_thread::yield();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvane::support
