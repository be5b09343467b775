// Displays, target resolution and window bounds over the simulated desktop, every fallback and
// failure of the display table included.
#include <gtest/gtest.h>

#include <memory>

#include "os/sim/sim_desktop.h"
#include "os/sim/sim_display_config.h"
#include "os/sim/sim_screen_capture.h"
#include "os/sim/sim_window_list.h"
#include "screenshot/displays.h"

namespace quorvane::screenshot {
namespace {

using os::sim::SimDesktop;
using os::sim::SimMonitor;
using os::sim::SimWindow;

SimMonitor monitor(os::MonitorHandle handle, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                   bool primary = false) {
    SimMonitor m;
    m.handle = handle;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.primary = primary;
    // The device name ends in the last decimal digit of the handle's low 32 bits: 0x1'0000'0007
    // gives DISPLAY7, and a handle of 12 would give DISPLAY2.
    m.device_name = u"\\\\.\\DISPLAY" + std::u16string(1, static_cast<char16_t>(u'0' + os::low_32_bits(handle) % 10));
    m.friendly_name = u"Studio Display";
    return m;
}

// The three facilities look at one shared desktop. A test can therefore change its monitors or
// windows at any time, and the next call sees the change.
class Displays : public ::testing::Test {
  protected:
    Displays() {
        facilities.screen_capture = std::make_shared<os::sim::SimScreenCapture>(desktop);
        facilities.display_config = std::make_shared<os::sim::SimDisplayConfig>(desktop);
        facilities.window_list = std::make_shared<os::sim::SimWindowList>(desktop);
    }
    // The initialiser runs before the constructor's body, so the desktop already exists when the
    // facilities are built on it.
    std::shared_ptr<SimDesktop> desktop = std::make_shared<SimDesktop>();
    os::Facilities facilities;
};

TEST_F(Displays, DefaultDesktopIsOnePrimaryDisplay) {
    const auto displays = list_displays(facilities);
    ASSERT_EQ(displays.size(), 1u);
    // A SimDesktop that no test has changed. The fourth value is the display's id, taken from the
    // monitor's handle.
    EXPECT_EQ(displays[0], (DisplayInfo{"Sim Display", {0, 0, 1920, 1080}, 1.0, 0x10001, true}));
}

// `change` edits a working monitor, so a case states only what differs from it.
struct DetailCase {
    const char* name;
    std::function<void(SimMonitor&)> change;
    std::string display_name;
    double scale;
    bool primary;
    // The names contain spaces and cannot serve as test names, so GoogleTest numbers the cases and
    // prints the name as the parameter.
    friend void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }
};

// Displays already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class MonitorDetails : public Displays, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(MonitorDetails, FallBackAsTheTableSays) {
    // The handle does not fit in 32 bits, so the expected id of 7 shows that its upper part is
    // dropped.
    SimMonitor m = monitor(0x1'0000'0007, 100, 50, 2560, 1440, true);
    m.dpi = 144;
    // Runs after the defaults and before the monitor reaches the desktop, so a case may override
    // the 144 DPI as well.
    GetParam().change(m);
    desktop->set_monitors({m});
    const auto displays = list_displays(facilities);
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].id, 7u) << "the low 32 bits of the handle";
    EXPECT_EQ(displays[0].name, GetParam().display_name);
    EXPECT_EQ(displays[0].scale, GetParam().scale);
    EXPECT_EQ(displays[0].is_primary, GetParam().primary);
    // The same for each case: whichever source fails, the bounds have to come from the other one.
    EXPECT_EQ(displays[0].rect, (Rect{100, 50, 2560, 1440}));
}

// The names step down by kind of failure. With no path, an empty friendly name or an unreadable
// source or target name, the display is "Unknown Monitor" and its id. A friendly name that is not
// valid UTF-16 gives way to the device name, and if that is invalid too, to "Display". Unreadable
// monitor information costs both the name and the primary flag, but neither the scale nor the
// bounds.
INSTANTIATE_TEST_SUITE_P(
    Table, MonitorDetails,
    ::testing::Values(
        DetailCase{"144 DPI is 1.5", [](SimMonitor&) {}, "Studio Display", 1.5, true},
        DetailCase{"scale via effective DPI",
                   [](SimMonitor& m) {
                       // 120 / 96 = 1.25, which differs both from the usual 1.5 of these cases and
                       // from the last resort of 1.0, so the result shows which source was used.
                       m.dpi = 120;
                       m.failing = {"scale"};
                   },
                   "Studio Display", 1.25, true},
        DetailCase{"scale and DPI fail",
                   [](SimMonitor& m) {
                       m.failing = {"scale", "dpi"};
                   },
                   "Studio Display", 1.0, true},
        DetailCase{"DPI reads 0",
                   [](SimMonitor& m) {
                       // A DPI of 0 can be read without an error but would give a scale of 0, so
                       // it is treated like a failed reading.
                       m.dpi = 0;
                       m.failing = {"scale"};
                   },
                   "Studio Display", 1.0, true},
        DetailCase{"no path drives it", [](SimMonitor& m) { m.has_path = false; }, "Unknown Monitor 7", 1.5, true},
        DetailCase{"empty friendly name", [](SimMonitor& m) { m.friendly_name.clear(); }, "Unknown Monitor 7", 1.5,
                   true},
        DetailCase{"source name unreadable", [](SimMonitor& m) { m.failing = {"source_name"}; }, "Unknown Monitor 7",
                   1.5, true},
        DetailCase{"target name unreadable", [](SimMonitor& m) { m.failing = {"target_name"}; }, "Unknown Monitor 7",
                   1.5, true},
        DetailCase{"friendly name not UTF-16", [](SimMonitor& m) { m.friendly_name = u"Bad \xD800 name"; },
                   "\\\\.\\DISPLAY7", 1.5, true},
        DetailCase{"friendly and device names not UTF-16",
                   [](SimMonitor& m) {
                       // A lone low surrogate here and a lone high one in the device name: neither
                       // is valid UTF-16 without its partner.
                       m.friendly_name = u"\xDC00";
                       m.device_name = u"\xD800";
                   },
                   "Display", 1.5, true},
        DetailCase{"bounds via monitor information", [](SimMonitor& m) { m.failing = {"height"}; }, "Studio Display",
                   1.5, true},
        DetailCase{"monitor information unreadable", [](SimMonitor& m) { m.failing = {"monitor_information"}; },
                   "Display", 1.5, false},
        DetailCase{"not primary", [](SimMonitor& m) { m.primary = false; }, "Studio Display", 1.5, false}));

TEST_F(Displays, MonitorWithoutAnyBoundsIsLeftOutAndTheOthersKeepTheirOrder) {
    SimMonitor lost = monitor(2, 1920, 0, 1920, 1080);
    // Both sources have to fail. With only one of them unreadable the bounds would come from the
    // other and the monitor would stay in the list.
    lost.failing = {"x", "monitor_information"};
    desktop->set_monitors({monitor(3, 0, 0, 1920, 1080, true), lost, monitor(1, 3840, 0, 1280, 1024)});
    const auto displays = list_displays(facilities);
    ASSERT_EQ(displays.size(), 2u);
    // The order is that of the enumeration and not of the ids: 3 comes before 1.
    EXPECT_EQ(displays[0].id, 3u);
    EXPECT_EQ(displays[1].id, 1u);
}

TEST_F(Displays, FailedEnumerationGivesNoDisplays) {
    desktop->set_failing({"monitors"});
    EXPECT_TRUE(list_displays(facilities).empty());
    // A failed enumeration looks the same to the caller as a desktop without monitors.
    EXPECT_EQ(display_at_point(facilities, 0, 0), std::nullopt);
}

TEST_F(Displays, DisplayAtPointNeighbourRuleAndFallbacks) {
    // The primary display is deliberately the second in the list, so that the two fallbacks, the
    // primary and the first, give different answers.
    desktop->set_monitors({monitor(1, 0, 0, 1920, 1080), monitor(2, 1920, 0, 1920, 1080, true)});
    EXPECT_EQ(display_at_point(facilities, 1920, 500)->id, 2u) << "the right edge belongs to the neighbour";
    // The point is compared as a fraction. Rounded to 1920 it would land on the neighbour.
    EXPECT_EQ(display_at_point(facilities, 1919.5, 500)->id, 1u);
    EXPECT_EQ(display_at_point(facilities, 100, 1080)->id, 2u) << "below every display: the primary";
    desktop->set_monitors({monitor(1, 0, 0, 1920, 1080), monitor(2, 1920, 0, 1920, 1080)});
    EXPECT_EQ(display_at_point(facilities, -5, -5)->id, 1u) << "no primary: the first";
    desktop->set_monitors({});
    EXPECT_EQ(display_at_point(facilities, 0, 0), std::nullopt);
}

TEST_F(Displays, WindowBoundsById) {
    // The handle is wider than 32 bits and the window is looked up as 0x42, by the low half alone,
    // as with the displays' ids.
    SimWindow editor{.handle = 0x5'0000'0042, .title = "Editor", .x = 10, .y = 20, .width = 640, .height = 480};
    SimWindow empty{.handle = 0x43, .title = "Empty", .x = 10, .y = 20, .width = 0, .height = 480};
    SimWindow unreadable{.handle = 0x44, .title = "Locked", .failing = {"frame"}};
    SimWindow hidden{.handle = 0x45, .title = "Hidden", .visible = false};
    SimWindow own{.handle = 0x46, .title = "Quorvane", .process_id = SimDesktop::program_process_id};
    desktop->set_windows({editor, empty, unreadable, hidden, own});
    EXPECT_EQ(window_bounds_by_id(facilities, 0x42), (Rect{10, 20, 640, 480}));
    EXPECT_EQ(window_bounds_by_id(facilities, 0x43), std::nullopt) << "zero width";
    EXPECT_EQ(window_bounds_by_id(facilities, 0x44), std::nullopt) << "frame unreadable";
    EXPECT_EQ(window_bounds_by_id(facilities, 0x45), std::nullopt) << "not listed: invisible";
    EXPECT_EQ(window_bounds_by_id(facilities, 0x46), std::nullopt) << "not listed: the program's own";
    EXPECT_EQ(window_bounds_by_id(facilities, 0x99), std::nullopt);
    // The same id was found a moment ago, so the empty result can only come from the failed
    // listing.
    desktop->set_failing({"windows"});
    EXPECT_EQ(window_bounds_by_id(facilities, 0x42), std::nullopt);
}

struct ResolveCase {
    const char* name;
    CaptureTarget target;
    std::expected<ResolvedTarget, std::string> expected;
    friend void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }
};

class Resolve : public Displays, public ::testing::WithParamInterface<ResolveCase> {};

// Display 1 at (0, 0) 1920 x 1080, 96 DPI, primary; display 2 at (1920, 0) 2560 x 1440, 120 DPI;
// display 3 with unreadable bounds; display 4 with an unreadable scale (144 DPI by the fallback).
// Window 0x42 at (2000, 100) 800 x 600; window 0x43 with a frame of zero height.
TEST_P(Resolve, AsTheTableSays) {
    SimMonitor second = monitor(2, 1920, 0, 2560, 1440);
    second.dpi = 120;
    SimMonitor no_bounds = monitor(3, 4480, 0, 1920, 1080);
    // Only the width fails. list_displays can turn to the monitor information when a bound is
    // missing, but a display target reports "Display bounds unavailable". A region target on this
    // display still resolves, as it brings its own rectangle and needs only the scale.
    no_bounds.failing = {"width"};
    SimMonitor no_scale = monitor(4, 0, 1080, 1920, 1080);
    no_scale.dpi = 144;
    // A display or region target here fails with the scale's own error, while a window fallback
    // gets 144 / 96 = 1.5 through the DPI.
    no_scale.failing = {"scale"};
    desktop->set_monitors({monitor(1, 0, 0, 1920, 1080, true), second, no_bounds, no_scale});
    // The first window's centre is (2400, 400), on display 2, so it resolves to a scale of 1.25.
    desktop->set_windows({SimWindow{.handle = 0x42, .x = 2000, .y = 100, .width = 800, .height = 600},
                          SimWindow{.handle = 0x43, .x = 0, .y = 0, .width = 300, .height = 0}});
    // Compares the error text too, so a case fails if the right target is refused for the wrong
    // reason.
    EXPECT_EQ(resolve_target_display(facilities, GetParam().target), GetParam().expected);
}

// Stored rectangles are not clipped: the region at (1800, 900) with 500 x 400 runs to (2300,
// 1300), past display 1, and comes back unchanged. A window that is found uses its present frame
// and ignores the stored one. For a closed window the stored rectangle decides: (100, 1200) with
// 400 x 300 has its centre at (300, 1350), which is on display 4.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolve,
    ::testing::Values(
        ResolveCase{"display", DisplayTarget{2}, ResolvedTarget{1920, 0, 2560, 1440, 1.25, 2}},
        ResolveCase{"display not listed", DisplayTarget{9}, std::unexpected("Display not found")},
        ResolveCase{"display bounds unreadable", DisplayTarget{3}, std::unexpected("Display bounds unavailable")},
        ResolveCase{"display scale unreadable", DisplayTarget{4}, std::unexpected("scale failed: simulated failure")},
        ResolveCase{"region beyond its display stays as stored", RegionTarget{1, {1800, 900, 500, 400}},
                    ResolvedTarget{1800, 900, 500, 400, 1.0, 1}},
        ResolveCase{"region on a display without bounds", RegionTarget{3, {4500, 10, 100, 100}},
                    ResolvedTarget{4500, 10, 100, 100, 1.0, 3}},
        ResolveCase{"region display unplugged", RegionTarget{9, {0, 0, 10, 10}}, std::unexpected("Display not found")},
        ResolveCase{"region scale unreadable", RegionTarget{4, {0, 1080, 10, 10}},
                    std::unexpected("scale failed: simulated failure")},
        ResolveCase{"window frame", WindowTarget{0x42, {0, 0, 10, 10}}, ResolvedTarget{2000, 100, 800, 600, 1.25, 2}},
        ResolveCase{"window closed: fallback on the display under its centre",
                    WindowTarget{0x77, {100, 1200, 400, 300}}, ResolvedTarget{100, 1200, 400, 300, 1.5, 4}},
        ResolveCase{"window with an empty frame: fallback", WindowTarget{0x43, {10, 10, 50, 50}},
                    ResolvedTarget{10, 10, 50, 50, 1.0, 1}},
        ResolveCase{"window fallback off every display: the primary", WindowTarget{0x77, {-900, -900, 10, 10}},
                    ResolvedTarget{-900, -900, 10, 10, 1.0, 1}}));

TEST_F(Displays, WindowTargetWithoutAnyDisplayIsNotFound) {
    desktop->set_monitors({});
    // The target brings a rectangle of its own, but without a display there is no scale or id to
    // go with it.
    EXPECT_EQ(resolve_target_display(facilities, WindowTarget{1, {0, 0, 10, 10}}),
              std::unexpected(std::string("Display not found")));
}

TEST(DebugFmtRect, NoneOrTheFourFields) {
    EXPECT_EQ(debug_fmt_rect(std::nullopt), "none");
    // Whole values are printed without a decimal point, and a fraction is kept as it is.
    EXPECT_EQ(debug_fmt_rect(Rect{0, -10, 1920.5, 1080}), "Rect { x: 0, y: -10, w: 1920.5, h: 1080 }");
}

}  // namespace
}  // namespace quorvane::screenshot
