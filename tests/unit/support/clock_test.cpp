// The program clock on its own source (the steady clock) and on the tests' manual clock: what
// now() reads, and which sleepers a move of the clock wakes.
#include "support/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "kit/manual_clock.h"

namespace quorvane::support::clock {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

// A sleep on a thread of its own.
std::future<void> sleep_in_background(Instant deadline) {
    return std::async(std::launch::async, [deadline] { sleep_until(deadline); });
}

bool returned(const std::future<void>& sleep) { return sleep.wait_for(0s) == std::future_status::ready; }

TEST(ProgramClock, ReadsTheSteadyClockAndSleepsOnIt) {
    const auto before = std::chrono::steady_clock::now();
    const Instant read = now();
    EXPECT_LE(before, read);
    EXPECT_LE(read, std::chrono::steady_clock::now());

    const auto start = std::chrono::steady_clock::now();
    sleep_for(5ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
    sleep_until(now() - 1s);  // a deadline in the past returns at once
}

TEST(ProgramClock, AManualClockStandsStillUntilMovedAndThenGivesTheSteadyClockBack) {
    Instant stood_at;
    {
        ManualClock clock;
        stood_at = now();
        EXPECT_EQ(now(), clock.now());
        std::this_thread::sleep_for(2ms);  // real time passes; the program clock does not
        EXPECT_EQ(now(), stood_at);
        clock.advance(1500ms);
        EXPECT_EQ(now(), stood_at + 1500ms);
        EXPECT_EQ(clock.now(), stood_at + 1500ms);
    }
    const auto steady = std::chrono::steady_clock::now();
    const Instant read = now();
    EXPECT_GE(read, steady);
    EXPECT_NE(read, stood_at + 1500ms);
}

TEST(ProgramClock, MovingTheClockWakesExactlyTheSleepersWhoseDeadlineItReached) {
    ManualClock clock;
    const Instant start = clock.now();
    auto soon = sleep_in_background(start + 1s);
    auto later = sleep_in_background(start + 3s);
    ASSERT_TRUE(clock.wait_for_sleeper(start + 1s));
    ASSERT_TRUE(clock.wait_for_sleeper(start + 3s));
    EXPECT_FALSE(returned(soon));

    clock.advance(999ms);
    EXPECT_EQ(soon.wait_for(50ms), std::future_status::timeout) << "a millisecond short of its deadline it sleeps on";
    clock.advance(1ms);
    soon.get();
    EXPECT_TRUE(clock.wait_for_sleeper(start + 3s)) << "the later sleeper sleeps on";
    EXPECT_FALSE(returned(later));

    EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);
    clock.advance(5s);  // past the deadline, not onto it
    later.get();
}

TEST(ProgramClock, ASleepForCountsFromTheClocksNowAndANeverEndingOneEndsWithTheClock) {
    std::future<void> forever;
    {
        ManualClock clock;
        const Instant start = clock.now();
        auto delay = std::async(std::launch::async, [] { sleep_for(2s); });
        ASSERT_TRUE(clock.wait_for_sleeper(start + 2s));
        clock.advance(2s);
        delay.get();

        forever = std::async(std::launch::async, [] { sleep_for(Duration::max()); });
        ASSERT_TRUE(clock.wait_for_sleeper(Instant::max())) << "too long for the clock: until its last instant";
        // A sleep of nothing, or until a past instant, does not wait for the clock to move.
        sleep_for(0s);
        sleep_until(start);
        EXPECT_FALSE(returned(forever));
    }
    forever.get();
}

// A wake ends the sleeps whose ticket it follows, on the steady clock and on a manual one; a
// sleep whose ticket was taken after the wake sleeps on.
TEST(ProgramClock, AWakeSignalCutsShortTheSleepsWhoseTicketItFollows) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual clock" : "steady clock");
        std::optional<ManualClock> clock;
        if (manual) clock.emplace();
        WakeSignal signal;
        const auto before = signal.ticket();
        auto cut_short = std::async(std::launch::async, [&] { return sleep_until(now() + 1h, signal, before); });
        EXPECT_EQ(cut_short.wait_for(50ms), std::future_status::timeout);
        signal.wake();
        EXPECT_TRUE(cut_short.get());

        // A wake between the ticket and the sleep is not missed.
        const auto ticket = signal.ticket();
        signal.wake();
        EXPECT_TRUE(sleep_until(now() + 1h, signal, ticket));

        // A fresh ticket is not woken by the wakes before it; the sleep ends at its deadline.
        const Instant start = now();
        auto sleeps_on = std::async(
            std::launch::async, [&, ticket = signal.ticket()] { return sleep_until(start + 30ms, signal, ticket); });
        if (clock) {
            ASSERT_TRUE(clock->wait_for_sleeper(start + 30ms));
            EXPECT_EQ(sleeps_on.wait_for(50ms), std::future_status::timeout);
            clock->advance(30ms);
        }
        EXPECT_FALSE(sleeps_on.get());
    }
}

TEST(ClockConcurrency, EverySleeperWakesOnlyOnceTheClockHasReachedItsDeadline) {
    ManualClock clock;
    const Instant start = clock.now();
    constexpr int sleepers = 8;
    std::vector<std::future<Instant>> woke;
    for (int i = 0; i < sleepers; ++i) {
        woke.push_back(std::async(std::launch::async, [deadline = start + i * 10ms + 5ms] {
            sleep_until(deadline);
            return now();
        }));
    }
    for (int i = 0; i < sleepers; ++i) ASSERT_TRUE(clock.wait_for_sleeper(start + i * 10ms + 5ms));
    // Small steps from two threads at once; readers meanwhile see time only move forward.
    std::atomic<bool> moving{true};
    auto reader = std::async(std::launch::async, [&] {
        Instant last = now();
        bool forward = true;
        while (moving) {
            const Instant read = now();
            forward = forward && read >= last;
            last = read;
        }
        return forward;
    });
    auto mover = std::async(std::launch::async, [&] {
        for (int step = 0; step < 50; ++step) clock.advance(1ms);
    });
    for (int step = 0; step < 50; ++step) clock.advance(1ms);
    mover.get();
    moving = false;
    EXPECT_TRUE(reader.get());
    EXPECT_EQ(clock.now(), start + 100ms);
    for (int i = 0; i < sleepers; ++i) EXPECT_GE(woke[static_cast<std::size_t>(i)].get(), start + i * 10ms + 5ms);
}

TEST(ClockConcurrency, AWakeEndsEverySleepThatBeganBeforeItAndNoneAfter) {
    ManualClock clock;
    WakeSignal signal;
    const auto ticket = signal.ticket();
    std::vector<std::future<bool>> sleeps;
    for (int i = 0; i < 8; ++i)
        sleeps.push_back(std::async(std::launch::async, [&] { return sleep_until(now() + 1h, signal, ticket); }));
    // Some sleepers may not have begun yet: their ticket is older than the wake all the same.
    signal.wake();
    for (auto& sleep : sleeps) EXPECT_TRUE(sleep.get());
    const auto later = signal.ticket();
    auto after = std::async(std::launch::async, [&] { return sleep_until(now() + 1s, signal, later); });
    ASSERT_TRUE(clock.wait_for_sleeper(now() + 1s));
    clock.advance(1s);
    EXPECT_FALSE(after.get());
}

}  // namespace
}  // namespace quorvane::support::clock
