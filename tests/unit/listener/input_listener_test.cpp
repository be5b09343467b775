// The input listener on its own thread over the simulated desktop's hooks: which events become
// clicks, with which position and instant, and what a refused hook does.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "kit/manual_clock.h"
#include "listener/input_listener.h"
#include "os/sim/sim_desktop.h"
#include "os/sim/sim_input_hook.h"
#include "support/threads.h"

namespace quorvane::listener {
namespace {

using os::InputEvent;
using os::MouseButton;

// The second field stays empty for mouse events; the key events further down carry a key name
// there.
InputEvent move(double x, double y) { return {os::MouseMove{x, y}, std::nullopt}; }
InputEvent press(MouseButton b = MouseButton::left) { return {os::ButtonPress{b}, std::nullopt}; }
InputEvent release(MouseButton b = MouseButton::left) { return {os::ButtonRelease{b}, std::nullopt}; }

// A listener thread over a fresh desktop, position slot and channel; the program clock moves only
// when the test says so, so each click's instant says when it was handled.
class Listener : public ::testing::Test {
  protected:
    // Gives the sender to the listener thread and keeps the receiver for the test. The thread also
    // writes to `position` through a plain pointer, so it has to be joined before the fixture
    // goes, which TearDown does.
    void start() {
        auto [sender, receiver] = make_click_channel();
        clicks.emplace(std::move(receiver));
        ListenerCallback callback{std::move(sender), &position};
        // The hook keeps its own reference to the desktop, so a test may replace `desktop` later.
        // The lambda is mutable because the callback is moved out of its capture.
        auto thread = support::threads::spawn(
            {.name = "mouse-listener"},
            [hook = std::make_shared<os::sim::SimInputHook>(desktop), callback = std::move(callback)]() mutable {
                listener_thread_main(*hook, std::move(callback));
            });
        ASSERT_TRUE(thread.has_value());
        listener.emplace(std::move(*thread));
    }
    void TearDown() override {
        // The quit comes before the join: it ends the hook's loop, and without it the join would
        // wait for ever. `listener` is empty if no thread was started or the test has already
        // joined it.
        desktop->post_quit();
        if (listener) (void)listener->join();
    }
    // The instant `ticks` nanoseconds after the test began.
    support::clock::Instant at_tick(std::int64_t ticks) const { return started + std::chrono::nanoseconds(ticks); }
    // The clock can only be advanced by a span, so the step is the distance to the target: from
    // tick 10 to tick 20 it moves by 10 ns.
    void set_ticks(std::int64_t ticks) { clock.advance(at_tick(ticks) - clock.now()); }
    // Takes what has arrived and does not wait for more, so the events must have been handled
    // before it is called.
    std::vector<ClickEvent> drain() {
        std::vector<ClickEvent> out;
        while (auto click = clicks->try_recv()) out.push_back(*click);
        return out;
    }

    std::shared_ptr<os::sim::SimDesktop> desktop = std::make_shared<os::sim::SimDesktop>();
    LastMousePosition position;
    test::ManualClock clock;
    // Initialized from the clock, so it must stay declared after it.
    const support::clock::Instant started = clock.now();
    std::optional<ClickReceiver> clicks;
    std::optional<support::threads::JoinHandle<void>> listener;
};

TEST_F(Listener, OnlyALeftPressSendsAndAPressBeforeAnyMoveIsAtTheOrigin) {
    start();
    set_ticks(10);
    // The result is the number of events the hook took. The tests move the clock or drain right
    // afterwards, so they count on those events having been handled when the call returns.
    ASSERT_EQ(desktop->feed_input({press()}), 1u);
    // The move is the one event of these eight that has an effect: it stores the position. The
    // other buttons, the left release, the wheel and the keys send nothing.
    ASSERT_EQ(desktop->feed_input({move(640.5, 360.25),
                                   press(MouseButton::right),
                                   press(MouseButton::middle),
                                   press(MouseButton::other),
                                   release(),
                                   {os::Wheel{0, -120}, std::nullopt},
                                   {os::KeyPress{}, "KeyA"},
                                   {os::KeyRelease{}, "KeyA"}}),
              8u);
    set_ticks(20);
    ASSERT_EQ(desktop->feed_input({press()}), 1u);
    set_ticks(30);
    // Both presses happen at the same instant but on either side of a move, so the first keeps the
    // old position and the second gets (-5, 7). With the two earlier left presses that makes four
    // clicks.
    ASSERT_EQ(desktop->feed_input({press(), move(-5, 7), press()}), 3u);

    const auto got = drain();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(std::pair(got[0].x, got[0].y), std::pair(0.0, 0.0));
    EXPECT_EQ(got[0].at, at_tick(10));
    EXPECT_EQ(std::pair(got[1].x, got[1].y), std::pair(640.5, 360.25));
    EXPECT_EQ(got[1].at, at_tick(20));
    EXPECT_EQ(std::pair(got[2].x, got[2].y), std::pair(640.5, 360.25)) << "no move since: the same position";
    EXPECT_EQ(std::pair(got[3].x, got[3].y), std::pair(-5.0, 7.0));
    EXPECT_EQ(position.load(), (MousePosition{-5, 7}));
}

TEST_F(Listener, PressesWaitInOrderWhileNobodyReceives) {
    start();
    // Nothing is received until all fifty are in, so sending must neither block nor drop a click.
    // Press 7, for example, comes out as x = 7 at tick 7.
    for (int i = 0; i < 50; ++i) {
        set_ticks(i);
        ASSERT_EQ(desktop->feed_input({move(i, 2 * i), press()}), 2u);
    }
    const auto got = drain();
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(got[i].x, i);
        EXPECT_EQ(got[i].at, at_tick(i));
    }
}

TEST_F(Listener, APressWithTheReceiverGoneIsDroppedSilently) {
    start();
    // Destroying the receiver makes the next send fail. All three events are still counted and the
    // last move still stored, so the failure does not stop the thread.
    clicks.reset();
    EXPECT_EQ(desktop->feed_input({move(1, 1), press(), move(2, 2)}), 3u);
    EXPECT_EQ(position.load(), (MousePosition{2, 2})) << "the listener goes on";
}

TEST_F(Listener, ARefusedHookEndsTheThreadAndNoClickArrives) {
    // The first pass refuses the keyboard hook and the second the mouse hook. Either one alone
    // must end the thread.
    for (const bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "mouse");
        // Each pass gets a fresh desktop so that the errors set in the first do not carry over
        // into the second.
        desktop = std::make_shared<os::sim::SimDesktop>();
        desktop->set_hook_errors(keyboard ? os::sim::SimHookErrors{5, std::nullopt}
                                          : os::sim::SimHookErrors{std::nullopt, 5});
        start();
        (void)listener->join();
        // Emptied because a thread can be joined only once, and TearDown would otherwise join it
        // again.
        listener.reset();
        // No hook is left to take the events, hence 0 and not 2.
        EXPECT_EQ(desktop->feed_input({move(3, 3), press()}), 0u);
        EXPECT_FALSE(clicks->try_recv().has_value());
    }
}

}  // namespace
}  // namespace quorvane::listener
