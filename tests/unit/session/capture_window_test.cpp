// A capture of a window in an in-process headless application on the simulated desktop: the border
// around the window, the tracker that follows it, and the tracker's end with its border's generation.
// The program clock stands still, so the tracker looks at the window only when the test lets it.
#include <gtest/gtest.h>

#include "auth/account.h"
#include "commands/dispatcher.h"
#include "commands/settings.h"
#include "deeplink/link_handler.h"
#include "kit/headless_app.h"
#include "kit/manual_clock.h"
#include "os/sim/sim_desktop.h"
#include "os/sim/sim_display_affinity.h"
#include "os/sim/sim_display_config.h"
#include "os/sim/sim_screen_capture.h"
#include "os/sim/sim_window_list.h"
#include "overlay/border.h"
#include "session/capture_start.h"
#include "support/process_slots.h"

namespace quorvane::session {
namespace {

using namespace std::chrono_literals;
using os::sim::SimWindow;

// An application on a desktop of two displays and two windows, signed in, with its Recorder. The
// clock is made before it and goes after it: whoever still sleeps on the clock then goes on once
// the application is gone.
class WindowCaptureApp {
  public:
    explicit WindowCaptureApp(test::ManualClock& clock) : clock(clock) {
        facilities->screen_capture = std::make_shared<os::sim::SimScreenCapture>(desktop);
        facilities->display_config = std::make_shared<os::sim::SimDisplayConfig>(desktop);
        facilities->display_affinity = std::make_shared<os::sim::SimDisplayAffinity>(desktop);
        facilities->window_list = std::make_shared<os::sim::SimWindowList>(desktop);
        app.app().manage(facilities);
        app.app().manage(std::make_shared<commands::SettingsState>());
        recorder = Recorder::create(app.app());
        app.app().manage(recorder);
        // A 1.25 display to the right of the primary one.
        auto second = os::sim::SimDesktop::default_monitor();
        second.handle = 2;
        second.x = 1920;
        second.primary = false;
        second.dpi = 120;
        desktop->set_monitors({os::sim::SimDesktop::default_monitor(), second});
        desktop->set_windows(
            {SimWindow{.handle = 0x42, .title = "Editor", .x = 2000, .y = 100, .width = 800, .height = 600},
             SimWindow{.handle = 0x43, .title = "Notes", .x = 2100, .y = 900, .width = 400, .height = 200}});
        auth::AuthSession session;
        session.refresh_token = "refresh-1";
        std::lock_guard lock(auth::account_slot().mutex);
        auth::account_slot().session = std::move(session);
    }
    ~WindowCaptureApp() { support::reset_process_slots_for_tests(); }

    // Starts the capture and lets the countdown page report at once with a countdown of 0 s.
    void capture_window(std::uint32_t id, screenshot::Rect fallback = {0, 0, 100, 100}) {
        ASSERT_TRUE(begin_capture(*recorder, WindowTarget{id, fallback}).has_value());
        auto countdown = test::PageClient::open(app.socket_path(), "countdown");
        ASSERT_TRUE(countdown.has_value()) << countdown.error();
        ASSERT_TRUE(countdown->invoke("countdown_begin", {{"secs", 0}}).has_value());
        ASSERT_TRUE(test::eventually([&] { return border().has_value(); }));
    }

    struct Geometry {
        shell::LogicalPosition position;
        shell::LogicalSize size;
        friend bool operator==(const Geometry&, const Geometry&) = default;
        friend void PrintTo(const Geometry& g, std::ostream* os) {
            *os << g.position.x << "," << g.position.y << " " << g.size.width << "x" << g.size.height;
        }
    };
    std::optional<Geometry> border() {
        app.settle();
        auto window = app.app().get_window("border");
        if (!window) return std::nullopt;
        return Geometry{window->position().value_or(shell::LogicalPosition{}),
                        window->inner_size().value_or(shell::LogicalSize{})};
    }
    // One look of the border tracker: once it sleeps, the clock moves on by its interval; the look
    // is over when it sleeps again.
    void next_tracker_look() {
        ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + overlay::tracker_interval)) << "no tracker sleeps";
        clock.advance(overlay::tracker_interval);
        ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + overlay::tracker_interval)) << "the tracker did not look";
    }
    // The border with the window frame (x, y, w, h) at scale 1.25, 26 logical pixels outside.
    static Geometry around(double x, double y, double w, double h) {
        return {{x / 1.25 - 26, y / 1.25 - 26}, {w / 1.25 + 52, h / 1.25 + 52}};
    }

    test::ManualClock& clock;
    test::HeadlessApp app{
        [](shell::Builder& builder) { builder.opener().invoke_handler(commands::invoke_handler_shim); }};
    std::shared_ptr<os::sim::SimDesktop> desktop = std::make_shared<os::sim::SimDesktop>();
    std::shared_ptr<os::Facilities> facilities = std::make_shared<os::Facilities>();
    std::shared_ptr<Recorder> recorder;
};

struct StillClock {
    test::ManualClock still_clock;
};

class WindowCapture : public ::testing::Test, private StillClock, public WindowCaptureApp {
  protected:
    WindowCapture() : WindowCaptureApp(still_clock) {}
};

TEST_F(WindowCapture, BorderFollowsTheWindowAndStaysWhenItIsGone) {
    capture_window(0x42);
    EXPECT_EQ(border(), around(2000, 100, 800, 600));
    auto url = app.app().get_window("border")->url();
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->ends_with("index.html#/border?pad=26&ring=1")) << *url;

    ASSERT_TRUE(desktop->move_window(0x42, 2100, 200, 1000, 500));
    EXPECT_EQ(border(), around(2000, 100, 800, 600)) << "the tracker looks only after its interval";
    next_tracker_look();
    EXPECT_EQ(border(), around(2100, 200, 1000, 500));

    // Closed: the border stays where it was; it follows again once the window is back elsewhere.
    desktop->set_windows({});
    next_tracker_look();
    next_tracker_look();
    EXPECT_EQ(border(), around(2100, 200, 1000, 500));
    desktop->set_windows({SimWindow{.handle = 0x42, .x = 1920, .y = 0, .width = 500, .height = 400}});
    next_tracker_look();
    EXPECT_EQ(border(), around(1920, 0, 500, 400));
}

TEST_F(WindowCapture, TrackerEndsWithItsBordersGeneration) {
    capture_window(0x42);
    recorder->discard();
    ASSERT_TRUE(test::eventually([&] { return !border().has_value(); }));

    capture_window(0x43);
    EXPECT_EQ(border(), around(2100, 900, 400, 200));
    // The first capture's window moves: its tracker has ended, so the new border stays.
    ASSERT_TRUE(desktop->move_window(0x42, 1920, 0, 640, 480));
    next_tracker_look();
    next_tracker_look();
    EXPECT_EQ(border(), around(2100, 900, 400, 200));
    ASSERT_TRUE(desktop->move_window(0x43, 2000, 800, 400, 200));
    next_tracker_look();
    EXPECT_EQ(border(), around(2000, 800, 400, 200));
}

TEST_F(WindowCapture, ClosedWindowStartsOnItsFallbackAndTheTrackerKeepsTheStartScale) {
    // The fallback lies on the 1.25 display; the window later appears on the 1.0 display.
    capture_window(0x77, {2400, 400, 800, 400});
    EXPECT_EQ(border(), around(2400, 400, 800, 400));
    desktop->set_windows({SimWindow{.handle = 0x77, .x = 100, .y = 100, .width = 500, .height = 250}});
    next_tracker_look();
    EXPECT_EQ(border(), around(100, 100, 500, 250));
}

TEST_F(WindowCapture, StartClearsTheArmedRecordFlagAndRefusesClicksForThreeSeconds) {
    deeplink::set_armed_record(true);
    const support::clock::Instant before = support::clock::now();
    ASSERT_TRUE(begin_capture(*recorder, WindowTarget{0x42, {0, 0, 10, 10}}).has_value());
    EXPECT_FALSE(deeplink::armed_record());
    recorder->with_lock([&](const RecorderFields& fields) {
        EXPECT_GE(fields.clicks_not_before, before + 3s);
        EXPECT_EQ(fields.phase, RecorderPhase::recording);
        ASSERT_TRUE(fields.session_id.has_value());
        EXPECT_EQ(fields.session_id->size(), 36u);
    });
}

// What the capture's threads sleep for outlives the application: the border tracker's next look,
// a countdown as long as its page asked. The clock stands still, so they are all asleep when the
// application ends; none may keep the application's state.
TEST(WindowCaptureEnd, TheApplicationsEndReleasesItsStateWhileTheCapturesThreadsSleep) {
    struct Case {
        std::string name;
        std::uint64_t countdown_secs;
    };
    for (const Case& c : {Case{"the border follows the window", 0}, Case{"the countdown still runs", 1'000'000}}) {
        SCOPED_TRACE(c.name);
        test::ManualClock clock;
        auto capture = std::make_unique<WindowCaptureApp>(clock);
        ASSERT_TRUE(begin_capture(*capture->recorder, WindowTarget{0x42, {0, 0, 100, 100}}).has_value());
        {
            auto countdown = capture->app.open_page("countdown");
            ASSERT_TRUE(countdown.has_value()) << countdown.error();
            ASSERT_TRUE(countdown->invoke("countdown_begin", {{"secs", c.countdown_secs}}).has_value());
        }
        if (c.countdown_secs == 0) {
            ASSERT_TRUE(test::eventually([&] { return capture->border().has_value(); }));
            ASSERT_TRUE(capture->desktop->move_window(0x42, 2100, 200, 1000, 500));
            capture->next_tracker_look();
            ASSERT_EQ(capture->border(), WindowCaptureApp::around(2100, 200, 1000, 500));
        } else {
            EXPECT_TRUE(capture->app.exists("countdown"));
            EXPECT_FALSE(capture->border().has_value());
        }

        const std::weak_ptr<Recorder> recorder = capture->recorder;
        const std::weak_ptr<os::sim::SimDesktop> desktop = capture->desktop;
        capture.reset();
        EXPECT_TRUE(test::eventually([&] { return recorder.expired() && desktop.expired(); }));
    }
}

}  // namespace
}  // namespace quorvane::session
