// The click worker on the simulated desktop: which clicks become steps, what the step holds, and
// what its screenshot shows (read back from the local service after its upload).
#include "session/click_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "auth/sign_in.h"
#include "config/app_identity.h"
#include "kit/headless_app.h"
#include "kit/log_capture.h"
#include "kit/manual_clock.h"
#include "kit/png_decode.h"
#include "os/sim/sim_automation.h"
#include "os/sim/sim_desktop.h"
#include "os/sim/sim_display_config.h"
#include "os/sim/sim_screen_capture.h"
#include "os/sim/sim_window_list.h"
#include "screenshot/displays.h"
#include "shell/headless/headless_shell.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::session {
namespace {

using namespace std::chrono_literals;
using local_service::Endpoint;
using Json = support::json::Value;
using test::HeadlessApp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// start() writes this id straight into the recorder's fields, so these tests need no real capture
// start.
constexpr std::string_view click_session = "3f9d8c7b-6a5e-4d3c-8b2a-1f0e9d8c7b6a";

// The form in which the simulated automation takes the places of elements and taskbar buttons: a
// corner and a size, not two corners.
Json rect(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// Runs a callback each time the naming asks for the element at a point: between the worker's two
// locked sections, as another thread might change the capture.
class InterceptingAutomation final : public os::Automation {
  public:
    // Everything is passed on to the wrapped automation; the callback is the only addition.
    InterceptingAutomation(std::shared_ptr<os::Automation> inner, std::function<void()> during_naming)
        : inner_(std::move(inner)), during_naming_(std::move(during_naming)) {}

    // A failure to create the inner instance is returned unchanged. Otherwise the instance is
    // wrapped with its own copy of the callback, so it does not depend on this object staying
    // alive.
    os::AutomationResult<std::unique_ptr<os::AutomationInstance>> create_instance() override {
        auto instance = inner_->create_instance();
        if (!instance) return instance;
        return std::make_unique<Instance>(std::move(*instance), during_naming_);
    }

  private:
    class Instance final : public os::AutomationInstance {
      public:
        Instance(std::unique_ptr<os::AutomationInstance> inner, std::function<void()> hook)
            : inner_(std::move(inner)), hook_(std::move(hook)) {}
        os::AutomationResult<os::Element> element_from_point(std::int32_t x, std::int32_t y) override {
            // The callback runs before the lookup, so the change it makes is complete by the time
            // the worker gets the element and goes on to add the step.
            hook_();
            return inner_->element_from_point(x, y);
        }
        os::AutomationResult<std::unique_ptr<os::TreeWalker>> raw_view_walker() override {
            return inner_->raw_view_walker();
        }

      private:
        std::unique_ptr<os::AutomationInstance> inner_;
        std::function<void()> hook_;
    };
    std::shared_ptr<os::Automation> inner_;
    std::function<void()> during_naming_;
};

// Drives handle_click on the test's own thread. start() puts the recorder into a running capture,
// click() sends a press, and the tests then read the recorder's fields, the recorded events and
// the images that reached the service.
class ClickWorker : public test::AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        // Only these two events are recorded, so the counts in the tests are not disturbed by
        // others.
        shell.record_events({"app:state", "app:save-requested"});
        recorder = Recorder::create(shell.app());
        os->screen_capture = std::make_shared<os::sim::SimScreenCapture>(desktop);
        os->display_config = std::make_shared<os::sim::SimDisplayConfig>(desktop);
        os->window_list = std::make_shared<os::sim::SimWindowList>(desktop);
        os->automation = automation;
        // Listing the displays goes through the facilities, so the display configuration has to be
        // in place first.
        display_id = screenshot::list_displays(*os).at(0).id;
        // A program's window with two buttons; the rest of the screen is unnamed.
        ASSERT_TRUE(automation->set_trees(
            Json::array({{{"control_type", "window"},
                          {"name", "Editor"},
                          {"rect", rect(0, 0, 1920, 1040)},
                          {"children",
                           {{{"control_type", "button"}, {"name", "Save"}, {"rect", rect(100, 100, 80, 30)}},
                            {{"control_type", "button"}, {"name", "Open"}, {"rect", rect(300, 100, 80, 30)}},
                            {{"control_type", "pane"},
                             {"process_id", "own"},
                             {"rect", rect(1500, 600, 300, 300)},
                             {"children",
                              {{{"control_type", "button"}, {"name", "Record"}, {"rect", rect(1500, 600, 100, 30)}},
                               {{"control_type", "image"}, {"rect", rect(1600, 700, 100, 30)}}}}}}}}})));
        // The main window stays out of the way unless a test shows it.
        ASSERT_TRUE(test::eventually([&] { return shell.exists("main"); }));
        ASSERT_TRUE(shell.app().get_window("main")->hide());
        shell.settle();
    }

    // The steps' upload tasks report to this test's application: let them end first.
    void TearDown() override {
        EXPECT_TRUE(test::eventually([&] { return fields().pending_uploads == 0; }));
        AccountTest::TearDown();
    }

    // A display target gets the current display_id whatever id it came with. Region and window
    // targets are used as given, so a region has to name the display itself.
    void start(CaptureTarget target = {}) {
        if (std::holds_alternative<DisplayTarget>(target)) target = DisplayTarget{display_id};
        recorder->with_lock([&](RecorderFields& fields) {
            // The reset comes before the other fields are set, so nothing it clears can undo them.
            fields.reset(clock.now());
            fields.phase = RecorderPhase::recording;
            fields.session_id = std::string(click_session);
            fields.target = target;
        });
        (void)shell.take_events();
    }
    // A press at the clock's now plus `later`.
    void click(double x, double y, std::chrono::nanoseconds later = 0ns) {
        // The offset changes only the time stamped on the press; the clock itself stays put. A
        // negative offset makes a press older than now, as one that waited in a queue would be.
        handle_click(recorder, os, listener::ClickEvent{x, y, clock.now() + later});
    }
    // Returns a copy made under the lock, because upload tasks may be changing the fields
    // meanwhile. Each call is a new snapshot, so a test that compares several fields keeps one.
    RecorderFields fields() const {
        return recorder->with_lock([](const RecorderFields& f) { return f; });
    }
    std::vector<std::string> descriptions() const {
        std::vector<std::string> out;
        for (const auto& step : fields().steps) out.push_back(step.description);
        return out;
    }
    void sign_in() { ASSERT_TRUE(auth::exchange_sign_in(sign_in_at_service()).has_value()); }
    // The uploaded screenshot of step `index`, once every upload has finished.
    std::optional<test::DecodedImage> uploaded_screenshot(std::size_t index) {
        // The result slot is filled by the upload, so reading it earlier could find it empty. An
        // empty result afterwards means that the upload left none or that the service has no such
        // image.
        EXPECT_TRUE(test::eventually([&] { return fields().pending_uploads == 0; }));
        // upload_results runs parallel to steps, with one slot per step. An index without a step
        // throws here.
        const auto slot = fields().upload_results.at(index);
        if (!slot) return std::nullopt;
        const auto bytes = service->image_bytes(slot->image);
        if (!bytes) return std::nullopt;
        return test::decode_png_rgba(*bytes);
    }
    // Computes the expected pixels row by row from the simulated desktop's pixel function, without
    // going through a capture, so a capture shifted by one pixel would show up as a difference.
    static std::vector<std::uint8_t> screen(std::int64_t x, std::int64_t y, std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> pixels;
        for (std::int64_t row = y; row < y + h; ++row)
            for (std::int64_t col = x; col < x + w; ++col) {
                const auto p = os::sim::SimDesktop::pixel_at(col, row);
                pixels.insert(pixels.end(), p.begin(), p.end());
            }
        return pixels;
    }
    void set_monitor(std::uint32_t width, std::uint32_t height, std::uint32_t dpi) {
        auto monitor = os::sim::SimDesktop::default_monitor();
        monitor.width = width;
        monitor.height = height;
        monitor.dpi = dpi;
        desktop->set_monitors({monitor});
        // The displays are listed again so that a start() after this call addresses the monitor
        // just set. A scale of 100 % is 96 dpi, so 192 dpi means two physical pixels per logical
        // one.
        display_id = screenshot::list_displays(*os).at(0).id;
    }

    // Declared before the application and therefore destroyed after it, so whatever still uses the
    // clock during shutdown finds it alive.
    test::ManualClock clock;
    HeadlessApp shell{[](shell::Builder& builder) { builder.opener(); }};
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<os::sim::SimDesktop> desktop = std::make_shared<os::sim::SimDesktop>();
    std::shared_ptr<os::sim::SimAutomation> automation = std::make_shared<os::sim::SimAutomation>();
    // The member has the same name as the namespace. This works because a name in front of :: is
    // looked up only among namespaces and types.
    std::shared_ptr<os::Facilities> os = std::make_shared<os::Facilities>();
    std::uint32_t display_id = 0;
};

// The first two presses lie inside the Save and Open rectangles, the third on the Editor window
// away from any button, which gives the text without a name. They are a second apart so that none
// counts as a repeat.
TEST_F(ClickWorker, AClickBecomesANamedStep) {
    start();
    click(120, 110);
    click(320, 110, 1s);
    click(700, 500, 2s);
    EXPECT_THAT(descriptions(), ElementsAre("Click on \"Save\"", "Click on \"Open\"", "Click here"));
    const RecorderFields f = fields();
    EXPECT_EQ(f.steps[2].index, 2u);
    EXPECT_EQ(f.upload_results.size(), 3u);
    ASSERT_TRUE(f.last_accepted_click.has_value());
    EXPECT_EQ(f.last_accepted_click->x, 700);
    // The time kept is that of the press, not the moment it was handled: the clock has not moved,
    // yet the stored time is two seconds ahead.
    EXPECT_EQ(f.last_accepted_click->at, clock.now() + 2s);
    const auto events = shell.take_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].payload.at("stepCount"), 3);
}

// The second click lands dx pixels to the right of the first and carries a press time offset by
// later; steps is the total expected after both.
struct RepeatCase {
    std::string label;
    double dx = 0;
    std::chrono::milliseconds later{0};
    std::size_t steps = 0;
};
// Without this, gtest would print a failing parameter as raw bytes.
void PrintTo(const RepeatCase& c, std::ostream* out) { *out << c.label; }

class Repeats : public ClickWorker, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(Repeats, SecondClickNearTheFirst) {
    start();
    click(600, 500);
    click(600 + GetParam().dx, 500, GetParam().later);
    EXPECT_EQ(fields().steps.size(), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Cases, Repeats,
                         ::testing::Values(RepeatCase{"near_and_soon", 5, 300ms, 1},
                                           RepeatCase{"thirteen_pixels_away", 13, 300ms, 2},
                                           RepeatCase{"twelve_pixels_away_is_a_repeat", 12, 300ms, 1},
                                           RepeatCase{"twelve_point_one_pixels_away", 12.1, 300ms, 2},
                                           RepeatCase{"same_spot_499_ms_later", 0, 499ms, 1},
                                           RepeatCase{"same_spot_500_ms_later", 0, 500ms, 2},
                                           RepeatCase{"same_spot_600_ms_later", 0, 600ms, 2},
                                           RepeatCase{"pressed_before_the_last", 0, -100ms, 1}),
                         [](const auto& info) { return info.param.label; });

TEST_F(ClickWorker, ClicksDuringCountdownPauseAndAfterResumeAreDropped) {
    start();
    // The end of the suppression is exclusive: a press at 2999 ms is dropped and one at exactly
    // 3000 ms is the first to count.
    recorder->suppress_clicks_for(3000);  // the countdown
    click(600, 500, 2999ms);
    click(600, 500, 3000ms);
    EXPECT_EQ(fields().steps.size(), 1u);

    clock.advance(4s);
    pause_capture(*recorder);
    click(800, 500);
    EXPECT_EQ(fields().steps.size(), 1u);
    // The suppression is set while the capture is still paused, so there is no moment after the
    // resume at which a click could slip in.
    recorder->suppress_clicks_for(500);
    recorder->resume();
    click(800, 500, 499ms);
    EXPECT_EQ(fields().steps.size(), 1u);
    click(800, 500, 500ms);
    EXPECT_EQ(fields().steps.size(), 2u);

    clock.advance(1s);
    recorder->request_save();
    // A cancelled save also leaves clicks suppressed for 500 ms. The clock stands still across
    // both calls, so the period is counted from this moment.
    recorder->cancel_save();
    click(1000, 500, 499ms);
    EXPECT_EQ(fields().steps.size(), 2u);
    click(1000, 500, 500ms);
    EXPECT_EQ(fields().steps.size(), 3u);
}

TEST_F(ClickWorker, AClickWaitingWhenTheSaveWasRequestedIsDropped) {
    start();
    click(600, 500);
    clock.advance(1s);
    recorder->request_save();
    // Both presses are at least 200 pixels from the accepted one, so the repeat rule plays no part
    // in dropping them.
    click(800, 500, -1ms);  // pressed before the stop: the suppression drops it
    click(900, 500, 1s);    // after: the phase does
    EXPECT_EQ(fields().steps.size(), 1u);
    EXPECT_EQ(fields().phase, RecorderPhase::pending_save);
}

TEST_F(ClickWorker, ClicksOnTheProgramsWindowsOtherThanTheBorderAreDropped) {
    start();
    const auto open = [&](std::string label, double x, double y) {
        shell::WindowSettings settings;
        settings.label = std::move(label);
        settings.position = shell::LogicalPosition{x, y};
        settings.inner_size = {200, 100};
        settings.decorations = false;  // as the overlays are
        settings.focus = false;
        ASSERT_TRUE(shell.app().create_window(std::move(settings)));
    };
    // The countdown covers x 1000 to 1200 and y 100 to 200, the border the same columns from y 400
    // to 500. The right edge is exclusive, so the press at x 1200 misses the countdown and counts;
    // with the one on the border that makes two steps.
    open("countdown", 1000, 100);
    open("border", 1000, 400);
    ASSERT_TRUE(shell.app().get_window("main")->show());
    shell.settle();
    click(1050, 150);      // countdown
    click(960, 540, 1s);   // main, centred
    click(1199, 499, 2s);  // border, inside its frame
    click(1200, 150, 3s);  // just right of the countdown window
    EXPECT_EQ(fields().steps.size(), 2u);

    // A minimized window is off the screen.
    ASSERT_TRUE(shell.app().get_window("main")->minimize());
    shell.settle();
    click(960, 540, 4s);
    EXPECT_EQ(fields().steps.size(), 3u);
}

// The whole outer rectangle belongs to the window, title bar and borders included. Testing against
// the inner size would turn a click on the frame into a step.
TEST_F(ClickWorker, ClicksOnTheMainWindowsFrameAreDropped) {
    start();
    const shell::Window main = *shell.app().get_window("main");
    ASSERT_TRUE(main.show());
    shell.settle();
    const auto state = main.state();
    ASSERT_TRUE(state.has_value());
    const double left = state->position.x;
    const double top = state->position.y;
    const double width = state->outer_size.width;
    const double height = state->outer_size.height;
    // The decorated window's frame is wider and taller than its inside.
    ASSERT_GT(width, state->inner_size.width);
    ASSERT_GT(height, state->inner_size.height);
    struct Case {
        std::string_view where;
        double x, y;
        bool step;
    };
    // The last pixel inside the frame is at width - 1 or height - 1; a press at exactly width or
    // height is already outside and becomes a step.
    const Case cases[] = {
        {"bottom strip", left + width / 2, top + height - 1, false},
        {"right edge", left + width - 1, top + height / 2, false},
        {"title bar", left + width / 2, top + 1, false},
        {"just below the frame", left + width / 2, top + height, true},
        {"just right of the frame", left + width, top + height / 2, true},
    };
    std::chrono::seconds later{0};
    for (const Case& c : cases) {
        const std::size_t before = fields().steps.size();
        // Each press comes a second after the one before, so the repeat rule cannot decide any
        // case.
        click(c.x, c.y, later += 1s);
        EXPECT_EQ(fields().steps.size(), before + (c.step ? 1 : 0)) << c.where;
    }
}

// The area spans x 100 to 1380 and y 80 to 800, with the left and top edges inside and the right
// and bottom ones outside. Positions are compared without rounding, so 1379.5 is in and 99.9 is
// out.
TEST_F(ClickWorker, OnlyClicksInsideTheAreaCount) {
    start(RegionTarget{display_id, {100, 80, 1280, 720}});
    click(1380, 300);      // x = area x + w
    click(99.9, 300, 1s);  // left of it
    click(600, 800, 2s);   // y = area y + h
    EXPECT_THAT(fields().steps, IsEmpty());
    click(1379.5, 799.5, 3s);
    click(100, 80, 4s);
    EXPECT_EQ(fields().steps.size(), 2u);
}

// The region runs from x 1820 to 2020 on a display that ends at 1920, so only 100 of its 200
// columns can be captured. The click is at 1900 - 1820 = 80 across and 150 - 100 = 50 down.
TEST_F(ClickWorker, ARegionPastTheDisplayEdgeIsCapturedWhereItIsOnTheDisplay) {
    sign_in();
    start(RegionTarget{display_id, {1820, 100, 200, 100}});
    click(1900, 150);
    const auto image = uploaded_screenshot(0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 100u);
    EXPECT_EQ(image->height, 100u);
    EXPECT_EQ(image->rgba, screen(1820, 100, 100, 100));
    // The position is still measured from the region's own corner.
    const auto action = fields().upload_results.at(0);
    EXPECT_EQ(action->x, 80.0);
    EXPECT_EQ(action->y, 50.0);
}

// A region picked in the selector (logical pixels) touches the display's right or bottom edge; at
// 125 %, 150 % and 175 % its physical corner lies on half a pixel, where the rounded corner and
// the rounded size together would reach a pixel past the monitor.
struct EdgeCase {
    std::string label;
    std::uint32_t dpi = 96;
    Rect region;                               // physical pixels
    std::uint32_t x = 0, y = 0, w = 0, h = 0;  // what the screenshot shows, monitor pixels
};
void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.label; }

class DisplayEdges : public ClickWorker, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(DisplayEdges, ARegionAtTheDisplaysEdgeIsCapturedUpToIt) {
    const EdgeCase& c = GetParam();
    sign_in();
    set_monitor(1920, 1080, c.dpi);
    start(RegionTarget{display_id, c.region});
    // The press is 10 pixels inside the region's corner, which every case is large enough to
    // contain.
    click(c.region.x + 10, c.region.y + 10);
    ASSERT_EQ(fields().steps.size(), 1u);
    const auto image = uploaded_screenshot(0);
    ASSERT_TRUE(image.has_value()) << "no screenshot was uploaded";
    EXPECT_EQ(image->width, c.w);
    EXPECT_EQ(image->height, c.h);
    EXPECT_EQ(image->rgba, screen(c.x, c.y, c.w, c.h));
}

// The expected size is the display's edge minus the rounded corner, not the rounded size. At 150 %
// the corner 1.5 becomes 2, which leaves 1920 - 2 = 1918 columns; rounding 1918.5 up to 1919 would
// end at 1921.
INSTANTIATE_TEST_SUITE_P(
    Scales, DisplayEdges,
    ::testing::Values(EdgeCase{"right_edge_at_100", 96, {1820, 100, 100, 100}, 1820, 100, 100, 100},
                      EdgeCase{"right_and_bottom_edges_at_100", 96, {1500, 700, 420, 380}, 1500, 700, 420, 380},
                      // 2.5 + 1917.5, rounded 3 + 1918.
                      EdgeCase{"right_edge_at_125", 120, {2.5, 125, 1917.5, 375}, 3, 125, 1917, 375},
                      EdgeCase{"bottom_edge_at_125", 120, {125, 2.5, 375, 1077.5}, 125, 3, 375, 1077},
                      // Every odd logical x lies on half a pixel.
                      EdgeCase{"right_edge_at_150", 144, {1.5, 150, 1918.5, 300}, 2, 150, 1918, 300},
                      EdgeCase{
                          "right_and_bottom_edges_at_150", 144, {1501.5, 751.5, 418.5, 328.5}, 1502, 752, 418, 328},
                      EdgeCase{"right_edge_at_175", 168, {3.5, 175, 1916.5, 350}, 4, 175, 1916, 350},
                      EdgeCase{"bottom_edge_at_175", 168, {175, 3.5, 350, 1076.5}, 175, 4, 350, 1076}),
    [](const auto& info) { return info.param.label; });

// At 192 dpi the scale is 2, so the click at (301, 99) is stored as (150.5, 49.5), while the
// screenshot keeps all 640 by 360 physical pixels.
TEST_F(ClickWorker, ADisplayIsCapturedWholeAndPositionsAreLogical) {
    sign_in();
    set_monitor(640, 360, 192);
    start(DisplayTarget{display_id});
    click(301, 99);
    const auto image = uploaded_screenshot(0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->height, 360u);
    EXPECT_EQ(image->rgba, screen(0, 0, 640, 360));
    const auto action = fields().upload_results.at(0);
    EXPECT_EQ(action->x, 150.5);
    EXPECT_EQ(action->y, 49.5);
}

TEST_F(ClickWorker, AWindowTargetFollowsTheWindow) {
    os::sim::SimWindow window;
    // The handle needs more than 32 bits, but the target keeps only the low 32, here 0x42. The
    // window has to be found by those alone.
    window.handle = 0x5'0000'0042;
    window.title = "Notes";
    window.x = 100;
    window.y = 100;
    window.width = 400;
    window.height = 300;
    desktop->set_windows({window});
    start(WindowTarget{os::low_32_bits(window.handle), {0, 0, 10, 10}});
    // The window moves after the capture has started. The press at (200, 200) lies in its old
    // frame and is dropped; (700, 600) lies in the new one and counts. The fallback rectangle
    // contains neither, so it cannot explain the result.
    ASSERT_TRUE(desktop->move_window(window.handle, 600, 500, 400, 300));
    click(200, 200);
    EXPECT_THAT(fields().steps, IsEmpty());
    click(700, 600, 1s);
    EXPECT_EQ(fields().steps.size(), 1u);
}

TEST_F(ClickWorker, ScreenshotFailuresWarnAndDrop) {
    test::LogCapture logs;
    // Only one pixel column of this region, x 1919, is on the display. The click falls within it
    // and is accepted, but the screenshot is refused.
    start(RegionTarget{display_id, {1919, 100, 50, 50}});
    click(1919.5, 120);
    auto monitor = os::sim::SimDesktop::default_monitor();
    monitor.failing = {"capture"};
    desktop->set_monitors({monitor});
    display_id = screenshot::list_displays(*os).at(0).id;
    // The second capture has a region well inside the display, so this time the failure comes from
    // the capture call itself.
    start(RegionTarget{display_id, {100, 100, 50, 50}});
    click(120, 120, 1s);
    EXPECT_THAT(fields().steps, IsEmpty());
    const auto warnings = logs.messages(support::log::Level::warn, log_target);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "screenshot failed: Capture region is off screen");
    // Only the prefix is compared, since the rest is the simulated capture's own error text.
    EXPECT_THAT(warnings[1], ::testing::StartsWith("screenshot failed: "));
    EXPECT_THAT(shell.take_events(), IsEmpty());
}

TEST_F(ClickWorker, ADisplayGoneOrUnreadableAtTheScreenshotWarnsAndDrops) {
    test::LogCapture logs;
    start(RegionTarget{display_id, {100, 100, 400, 300}});
    // Listed once to resolve the target, gone when the screenshot looks for it.
    desktop->fail_later("monitors", 1);
    click(200, 200);
    // Lifts the failure, so the second click finds the display again and fails on its unreadable y
    // coordinate instead.
    desktop->set_failing({});
    auto monitor = os::sim::SimDesktop::default_monitor();
    monitor.failing = {"y"};
    desktop->set_monitors({monitor});
    click(200, 200, 1s);
    EXPECT_THAT(fields().steps, IsEmpty());
    EXPECT_THAT(logs.messages(support::log::Level::warn, log_target),
                ElementsAre("screenshot failed: Display disappeared", "screenshot failed: Display bounds unavailable"));
    EXPECT_THAT(shell.take_events(), IsEmpty());
}

TEST_F(ClickWorker, AProgramWindowWhoseStateCannotBeReadIsPassedOver) {
    start();
    ASSERT_TRUE(shell.app().get_window("main")->show());
    shell.settle();
    // The same spot is pressed twice: readable, the window claims the click; unreadable, it is
    // skipped and the click becomes a step. A window that cannot be read therefore does not stop
    // the capture.
    click(960, 540);  // on the main window
    EXPECT_THAT(fields().steps, IsEmpty());
    auto* headless = shell::headless::backend_of(shell.app());
    ASSERT_NE(headless, nullptr);
    headless->set_window_state_unreadable("main", true);
    shell.settle();
    click(960, 540, 1s);
    headless->set_window_state_unreadable("main", false);
    EXPECT_THAT(descriptions(), ElementsAre("Click here"));
}

// The pane marked as the program's own holds a named button and an image without a name. Only one
// of the two clicks on them leaves a step, and that step shows no name.
TEST_F(ClickWorker, TheProgramsOwnElementsAreNotSteps) {
    start();
    click(1550, 610);      // its own "Record" button
    click(1650, 710, 1s);  // its own element without a name anywhere above
    EXPECT_THAT(descriptions(), ElementsAre("Click here"));
    // What the set-up step writes (a later set keeps the first, which names the same program).
    config::set_app_identity({"Quorvane Desktop", "com.quorvane.desktop", ""});
    ASSERT_TRUE(automation->set_taskbar({{"rect", rect(0, 1040, 1920, 40)},
                                         {"buttons",
                                          {{{"name", "Quorvane Desktop"},
                                            {"automation_id", "Appid: com.quorvane.desktop"},
                                            {"rect", rect(80, 1040, 48, 40)}}}}}));
    // The press falls on the taskbar button at x 80 to 128, whose name and automation id match the
    // program's identity, so the count stays at one.
    click(100, 1060, 2s);
    EXPECT_EQ(fields().steps.size(), 1u);
}

TEST_F(ClickWorker, TheFiveHundredthStepStopsTheCaptureForSaving) {
    start();
    // The recorder is filled directly with 498 steps. Each gets its upload slot as well, because
    // the two lists must stay the same length for step i to find slot i.
    recorder->with_lock([](RecorderFields& f) {
        for (std::uint64_t i = 0; i < 498; ++i) {
            f.steps.push_back({"Click here", i});
            f.upload_results.emplace_back();
        }
    });
    click(600, 500);
    EXPECT_EQ(fields().phase, RecorderPhase::recording);
    // The click before made 499 steps and left the capture recording; this one makes 500, and the
    // limit step itself is kept.
    click(700, 500, 1s);
    const RecorderFields f = fields();
    EXPECT_EQ(f.steps.size(), 500u);
    EXPECT_EQ(f.phase, RecorderPhase::pending_save);
    const auto events = shell.take_events();
    // Reaching the limit asks for the save exactly once.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "app:save-requested"; }),
              1);
}

// The click has passed the first checks when the capture is discarded. The worker has to look at
// the recorder again before adding the step; otherwise it would land in a capture that no longer
// exists, with an upload counted for it.
TEST_F(ClickWorker, ACaptureDiscardedWhileTheClickIsNamedGetsNoStep) {
    os->automation = std::make_shared<InterceptingAutomation>(automation, [this] { recorder->discard(); });
    start();
    click(120, 110);
    const RecorderFields f = fields();
    EXPECT_EQ(f.phase, RecorderPhase::idle);
    EXPECT_THAT(f.steps, IsEmpty());
    EXPECT_EQ(f.pending_uploads, 0u);
}

TEST_F(ClickWorker, AClickAcceptedBeforeTheSaveRequestStillBecomesAStep) {
    start();
    click(600, 500);
    clock.advance(1s);
    os->automation = std::make_shared<InterceptingAutomation>(automation, [this] {
        // Moving the clock puts the save request later than the press, so the order of the two is
        // clear from their times as well.
        clock.advance(10ms);
        recorder->request_save();
    });
    click(120, 110);
    // The step is added although the phase has already become pending_save: what counts is that
    // the click was accepted before the request.
    EXPECT_THAT(descriptions(), ElementsAre("Click here", "Click on \"Save\""));
    EXPECT_EQ(fields().phase, RecorderPhase::pending_save);
}

// ---- The frames waiting for their encoding ----

TEST_F(ClickWorker, WithRoomForOneRawFrameEveryClickOfAStalledCaptureIsUploadedInOrder) {
    sign_in();
    service->hold(Endpoint::upload_image);
    start(RegionTarget{display_id, {100, 100, 600, 400}});
    // A frame here is 600 * 400 * 4 = 960,000 bytes, far above the budget. A frame larger than the
    // whole budget has to be let in when nothing else is held, or the first click would wait
    // forever.
    FrameBudget one_frame(1);  // less than any frame: one raw frame at a time
    constexpr int click_count = 6;
    // The clicks run on their own thread because handle_click can block until the budget has room,
    // and the test has to go on to watch and release.
    auto clicking = std::async(std::launch::async, [&] {
        for (int i = 0; i < click_count; ++i)
            handle_click(recorder, os, listener::ClickEvent{110.0 + 40 * i, 200, clock.now() + i * 1s}, one_frame);
    });
    // Each frame gives its room back once encoded, though its upload is still held.
    const bool all_encoded = test::eventually([&] {
        return fields().steps.size() == click_count && one_frame.held() == 0 &&
               clicking.wait_for(0s) == std::future_status::ready;
    });
    // An expectation, not an assertion: returning here would skip the release below, and the
    // destructor of a future from std::async waits for its thread.
    EXPECT_TRUE(all_encoded);
    // No upload can have finished while the service holds them, so all six are pending although
    // every frame has been encoded.
    EXPECT_EQ(fields().pending_uploads, std::uint64_t{click_count});
    service->release(Endpoint::upload_image);
    clicking.wait();

    ASSERT_TRUE(test::eventually([&] { return fields().pending_uploads == 0; }));
    const RecorderFields f = fields();
    ASSERT_EQ(f.upload_results.size(), std::size_t{click_count});
    for (int i = 0; i < click_count; ++i) {
        ASSERT_TRUE(f.upload_results[i].has_value()) << i;
        // The presses are 40 pixels apart, so the positions 10, 50, 90 and so on tie each slot to
        // its own click. The images are all alike and could not show a mix-up.
        EXPECT_EQ(f.upload_results[i]->x, 10.0 + 40 * i) << i;
        const auto image = uploaded_screenshot(i);
        ASSERT_TRUE(image.has_value()) << i;
        EXPECT_EQ(image->rgba, screen(100, 100, 600, 400)) << i;
    }
    // One request per click: nothing was sent twice while the service was stalled.
    EXPECT_EQ(service->request_count(Endpoint::upload_image), std::size_t{click_count});
}

// The encoding needs no token: a refresh that takes its time must not hold the frames, and with
// them the clicks after it.
TEST_F(ClickWorker, ASlowTokenRefreshHoldsNoFrame) {
    sign_in();
    {
        auto& slot = auth::account_slot();
        // The lock ends with this block, before the clicks start, so the uploads can take the
        // account slot themselves.
        std::lock_guard lock(slot.mutex);
        slot.session->expiry = clock.now();  // every upload refreshes first
    }
    service->hold(Endpoint::token_refresh);
    start(RegionTarget{display_id, {100, 100, 600, 400}});
    FrameBudget one_frame(1);
    constexpr int click_count = 4;
    auto clicking = std::async(std::launch::async, [&] {
        for (int i = 0; i < click_count; ++i)
            handle_click(recorder, os, listener::ClickEvent{110.0 + 40 * i, 200, clock.now() + i * 1s}, one_frame);
    });
    // The clicks must all return while the refresh is still held. This is an expectation so that
    // the release below is reached even when it fails.
    EXPECT_EQ(clicking.wait_for(test::patience), std::future_status::ready) << "a click waited for the token";
    EXPECT_EQ(fields().steps.size(), std::size_t{click_count});
    // The budget is empty before the refresh is released, which shows that encoding finishes, and
    // gives back its room, without a token.
    EXPECT_TRUE(test::eventually([&] { return one_frame.held() == 0; }));
    service->release(Endpoint::token_refresh);
    ASSERT_TRUE(test::eventually([&] { return fields().pending_uploads == 0; }));
    for (int i = 0; i < click_count; ++i) EXPECT_TRUE(fields().upload_results[i].has_value()) << i;
}

TEST_F(ClickWorker, AStepIsAppendedAtOnceAndUploadedOnceItsFrameFits) {
    sign_in();
    start(RegionTarget{display_id, {100, 100, 600, 400}});
    FrameBudget budget(1024);
    // Takes the whole budget, so the click's frame cannot fit until this hold is released.
    auto encoding_elsewhere = budget.acquire(1024);  // a frame still being encoded
    auto clicking = std::async(std::launch::async, [&] {
        handle_click(recorder, os, listener::ClickEvent{300, 200, clock.now()}, budget);
    });
    // The step appears while its click is still blocked, so the user's step count does not wait
    // for the encoder.
    ASSERT_TRUE(test::eventually([&] { return fields().steps.size() == 1; }));
    // The click must still be waiting for room after 100 ms, and nothing may have been sent to the
    // service.
    EXPECT_EQ(clicking.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(service->request_count(Endpoint::upload_image), 0u);

    encoding_elsewhere.release();
    clicking.wait();
    const auto image = uploaded_screenshot(0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->rgba, screen(100, 100, 600, 400));
    // The click's own share has been returned too, so a waiting frame leaves nothing behind in the
    // budget.
    EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace quorvane::session
