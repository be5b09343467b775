// The X11 desktop on a real X server: monitors (also those set with `xrandr --setmonitor`),
// top-level windows of real clients, captures and the overlays' shapes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "os/x11/x11_desktop.h"
#include "os/x11/x11_display_affinity.h"
#include "os/x11/x11_display_config.h"
#include "os/x11/x11_screen_capture.h"
#include "os/x11/x11_window_list.h"
#include "screenshot/displays.h"
#include "x11/x11_test_kit.h"

#include <X11/Xatom.h>

namespace quorvane::os::x11 {
namespace {

using test::eventually;
using test::x11::ButtonApp;
using test::x11::ColourWindow;
using test::x11::run;
using test::x11::screen_pixels;
using namespace std::chrono_literals;

// Each test gets its own connection in SetUp, and every facility is built on that one desktop.
// Tests may therefore call the objects directly or go through `facilities` and still see the same
// server. The geometry used by the tests assumes a 1920 x 1080 screen with its monitor at the
// root's origin.
class X11DesktopTest : public ::testing::Test {
  protected:
    // Both the skip and a failed ASSERT leave SetUp early, and gtest then does not run the test
    // body. Tests can therefore dereference the pointers below without checking them.
    void SetUp() override {
        if (!test::x11::have_display()) GTEST_SKIP() << "needs an X desktop (run through scripts/desktop-session)";
        auto opened = X11Desktop::open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        desktop = *opened;
        auto created = X11DisplayAffinity::create(desktop);
        ASSERT_TRUE(created.has_value()) << created.error().message;
        affinity = *created;
        capture = std::make_shared<X11ScreenCapture>(desktop);
        config = std::make_shared<X11DisplayConfig>(desktop);
        window_list = std::make_shared<X11WindowList>(desktop);
        facilities.screen_capture = capture;
        facilities.display_config = config;
        facilities.display_affinity = affinity;
        facilities.window_list = window_list;
    }

    // A failed read turns into an empty list, so screen() finds no monitor and returns 0 instead
    // of dereferencing an error.
    std::vector<MonitorRecord> monitor_list() {
        return desktop->read_monitors().value_or(std::vector<MonitorRecord>{});
    }

    // The screen's pixels of a root rectangle (the whole screen is one monitor here).
    std::vector<std::uint8_t> pixels(int x, int y, unsigned w, unsigned h) {
        // capture_area counts from the monitor's corner, which equals root coordinates only
        // because screen() picks the monitor at (0, 0). A failed capture gives an empty vector,
        // which all_colour refuses but has_colour reports as "not there".
        auto image =
            capture->capture_area(screen(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), w, h);
        return image ? image->pixels() : std::vector<std::uint8_t>{};
    }

    // Looks the monitor up again on each call, by origin and width, and gives 0 when none matches.
    MonitorHandle screen() {
        for (const auto& m : monitor_list())
            if (m.x == 0 && m.y == 0 && m.width == 1920) return m.handle;
        return 0;
    }

    // Compares red, green and blue exactly and ignores alpha. An empty buffer gives false, so a
    // check that a colour is absent proves something only if the capture itself succeeded.
    static bool has_colour(const std::vector<std::uint8_t>& rgba, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
            if (rgba[i] == r && rgba[i + 1] == g && rgba[i + 2] == b) return true;
        return false;
    }

    // Refuses an empty buffer, since the loop would otherwise accept a failed capture as uniformly
    // coloured. Alpha has to be 255 in each pixel too.
    static bool all_colour(const std::vector<std::uint8_t>& rgba, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        if (rgba.empty()) return false;
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
            if (rgba[i] != r || rgba[i + 1] != g || rgba[i + 2] != b || rgba[i + 3] != 255) return false;
        return true;
    }

    std::shared_ptr<X11Desktop> desktop;
    std::shared_ptr<X11ScreenCapture> capture;
    std::shared_ptr<X11DisplayConfig> config;
    std::shared_ptr<X11DisplayAffinity> affinity;
    std::shared_ptr<X11WindowList> window_list;
    Facilities facilities;
};

// Needs no X server: both functions get their inputs as arguments, so this runs without the
// fixture and is not skipped on a machine without a desktop.
TEST(X11Scale, DesktopSettingBeforeTheMonitorsDpi) {
    struct Case {
        const char* gdk_scale;
        const char* resources;
        std::optional<double> setting;
    };
    // Xft.dpi is divided by 96: 144 gives 1.5 and 120 gives 1.25. GDK_SCALE wins when it is a
    // number, so "2" beats 144 DPI, while an empty one counts as unset. A word, a DPI of 0 or
    // resources without Xft.dpi give no setting at all, which leaves the choice to monitor_scale.
    for (const Case& c : std::vector<Case>{
             {"2", "Xft.dpi:\t144\n", 2.0},
             {nullptr, "Xft.antialias:\t1\nXft.dpi:\t144\n", 1.5},
             {"", "Xft.dpi: 120", 1.25},
             {"zwei", nullptr, std::nullopt},
             {nullptr, "Xft.dpi:\t0\n", std::nullopt},
             {nullptr, "Xcursor.size: 24\n", std::nullopt},
         }) {
        // Null strings are printed as "-", because streaming a null char pointer is undefined.
        EXPECT_EQ(desktop_scale_setting(c.gdk_scale, c.resources), c.setting)
            << (c.gdk_scale ? c.gdk_scale : "-") << " / " << (c.resources ? c.resources : "-");
    }
    // The setting wins over the measured size: 1920 px over 508 mm (20 inches) is 96 DPI and would
    // give 1.0 by itself.
    EXPECT_EQ(monitor_scale(1.5, 1920, 508), 1.5);
    EXPECT_EQ(monitor_scale(std::nullopt, 1920, 508), 1.0);  // 96 DPI
    EXPECT_EQ(monitor_scale(std::nullopt, 3840, 508), 2.0);  // 192 DPI
    EXPECT_EQ(monitor_scale(std::nullopt, 2880, 508), 1.5);  // 144 DPI
    // 1366 px over 344 mm is about 101 DPI, a raw factor of 1.05. The expected 1.0 shows that the
    // result is rounded to a coarser step and not passed on as it is.
    EXPECT_EQ(monitor_scale(std::nullopt, 1366, 344), 1.0);  // 101 DPI
    EXPECT_EQ(monitor_scale(std::nullopt, 1920, 0), 1.0);    // size unknown
}

TEST(X11Edid, MonitorNameDescriptor) {
    // An EDID base block has 128 bytes, with four 18-byte descriptors from offset 54 on. Offset 72
    // is the second of them (54 + 18).
    std::string edid(128, '\0');
    // The explicit length 5 keeps the zero bytes, where a plain C string would end at the first
    // one. Five header bytes plus 13 of text (11 characters, a newline and a space as padding)
    // fill the 18 bytes exactly, and the name is expected without the padding.
    const std::string descriptor = std::string("\0\0\0\xFC\0", 5) + "DELL U2720Q\n ";
    edid.replace(72, descriptor.size(), descriptor);
    EXPECT_EQ(edid_monitor_name(edid), "DELL U2720Q");
    EXPECT_EQ(edid_monitor_name(std::string(128, '\0')), std::nullopt);
    // The descriptor ends at byte 90 and so is still whole in these 100 bytes. A block that is cut
    // short is refused all the same.
    EXPECT_EQ(edid_monitor_name(edid.substr(0, 100)), std::nullopt);
}

TEST_F(X11DesktopTest, MonitorsIncludeThoseSetWithXrandrWithTheirScale) {
    const auto before = screenshot::list_displays(facilities);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].rect.w, 1920.0);
    EXPECT_EQ(before[0].rect.h, 1080.0);
    EXPECT_TRUE(before[0].is_primary);

    // 960 px over 254 mm is 96 DPI; over 127 mm, 192 DPI.
    ASSERT_EQ(run("xrandr --setmonitor quorvane-left 960/254x1080/286+0+0 none"), 0);
    ASSERT_EQ(run("xrandr --setmonitor quorvane-right 960/127x1080/143+960+0 none"), 0);
    // The list is taken while both monitors exist, and they are deleted before it is checked. A
    // failing check then cannot leave the split screen behind for later tests.
    auto after = screenshot::list_displays(facilities);
    (void)run("xrandr --delmonitor quorvane-left; xrandr --delmonitor quorvane-right");

    // Gives an iterator into `after`, or its end. The two ASSERT_NE lines have to come before any
    // use through `->`.
    const auto named = [&](const std::string& name) {
        return std::find_if(after.begin(), after.end(), [&](const auto& d) { return d.name == name; });
    };
    ASSERT_NE(named("quorvane-left"), after.end());
    ASSERT_NE(named("quorvane-right"), after.end());
    EXPECT_EQ(named("quorvane-left")->rect.x, 0.0);
    EXPECT_EQ(named("quorvane-right")->rect.x, 960.0);
    EXPECT_EQ(named("quorvane-right")->rect.w, 960.0);
    EXPECT_EQ(named("quorvane-left")->scale, 1.0);
    EXPECT_EQ(named("quorvane-right")->scale, 2.0);
    // Monitors added by hand must neither add a second primary display nor leave the desktop
    // without one.
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const auto& d) { return d.is_primary; }), 1);
    // Ids are the monitors' names on the server: distinct and stable.
    EXPECT_NE(named("quorvane-left")->id, named("quorvane-right")->id);

    // The desktop's scale setting holds for every monitor.
    ASSERT_EQ(setenv("GDK_SCALE", "2", 1), 0);
    // The desktop was opened before GDK_SCALE was set, so the variable has to be read when the
    // displays are listed. It is unset before the checks so that a failure does not carry it into
    // later tests of this process.
    const auto scaled = screenshot::list_displays(facilities);
    unsetenv("GDK_SCALE");
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_EQ(scaled[0].scale, 2.0);
}

TEST_F(X11DesktopTest, WindowsOfOtherProgramsTopmostFirstWithTitlesAppsPidsAndFrames) {
    // The order of creation matters: alpha is up before beta starts, so beta is expected above it
    // in the list.
    ButtonApp alpha("Alpha Window", 100, 120);
    ASSERT_TRUE(alpha.ready());
    ButtonApp beta("Beta Window", 700, 320);
    ASSERT_TRUE(beta.ready());
    // A window of this process is listed in the z-order but is no capturable window.
    ColourWindow own(50, 50, 40, 40, 0x00FF00, /*managed=*/true);
    // Xlib takes format 32 property data as an array of C longs, also where a long has 64 bits,
    // hence not a pid_t. The property is set by hand because ColourWindow creates a bare window
    // without it.
    const long own_pid = getpid();
    XChangeProperty(own.display(), own.window(), XInternAtom(own.display(), "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&own_pid), 1);
    XSync(own.display(), False);

    const auto listed = [&] { return capture->windows().value_or(std::vector<WindowHandle>{}); };
    // An index counted from the top of a fresh list. A window that is not listed gets the list's
    // size and would compare as the lowest, so the wait below first makes sure that both are
    // there.
    const auto position = [&](WindowHandle w) {
        const auto all = listed();
        return std::find(all.begin(), all.end(), w) - all.begin();
    };
    ASSERT_TRUE(eventually([&] {
        const auto all = listed();
        return std::count(all.begin(), all.end(), alpha.window()) && std::count(all.begin(), all.end(), beta.window());
    }));
    EXPECT_LT(position(beta.window()), position(alpha.window())) << "the later window is on top";
    const auto is_listed = [&](WindowHandle w) {
        const auto all = listed();
        return std::find(all.begin(), all.end(), w) != all.end();
    };
    EXPECT_FALSE(is_listed(own.window()));
    // The window manager takes in a managed window in its own time, hence the poll. A count of
    // exactly one also rules out that the window is listed twice.
    EXPECT_TRUE(eventually([&] {
        const auto order = window_list->z_order().value_or(std::vector<WindowHandle>{});
        return std::count(order.begin(), order.end(), own.window()) == 1;
    }));

    EXPECT_EQ(capture->window_title(alpha.window()), "Alpha Window");
    EXPECT_EQ(capture->window_app_name(alpha.window()), "Quorvane-test-buttons");
    EXPECT_EQ(window_list->process_id(alpha.window()), alpha.pid());
    EXPECT_EQ(window_list->process_id(beta.window()), beta.pid());
    EXPECT_EQ(window_list->current_process_id(), static_cast<std::uint32_t>(getpid()));
    EXPECT_FALSE(window_list->is_minimized(alpha.window()));

    // The frame holds the client with the window manager's decorations around it.
    const auto frame = config->extended_frame_bounds(beta.window());
    ASSERT_TRUE(frame.has_value());
    // The buttons' places come from the program's own report, in root coordinates like the frame,
    // so they check the frame against a second source.
    for (const auto& button : beta.buttons()) {
        EXPECT_LE(frame->left, button.x);
        EXPECT_LE(frame->top, button.y);
        EXPECT_GE(frame->right, button.x + button.w);
        EXPECT_GE(frame->bottom, button.y + button.h);
    }
    EXPECT_GE(frame->right - frame->left, 360);
    EXPECT_GE(frame->bottom - frame->top, 200 + 1) << "a title bar above the client";

    // Activating the first window raises it; minimizing takes it out of the list.
    ASSERT_EQ(run("xdotool windowactivate --sync " + std::to_string(alpha.window())), 0);
    // xdotool waits for the activation, but the new stacking order may reach the list later, so it
    // is polled.
    EXPECT_TRUE(eventually([&] { return position(alpha.window()) < position(beta.window()); }));
    ASSERT_EQ(run("xdotool windowminimize --sync " + std::to_string(alpha.window())), 0);
    // This wait comes first so that the single check of the list after it does not run ahead of
    // the window manager.
    EXPECT_TRUE(eventually([&] { return window_list->is_minimized(alpha.window()); }));
    EXPECT_FALSE(is_listed(alpha.window()));
    EXPECT_FALSE(capture->window_title(0x7FFFFFF).has_value()) << "a window that does not exist";
}

TEST_F(X11DesktopTest, CapturesTheScreensPixelsAsRgba) {
    // The windows meet at x = 232, so one 64 x 48 area holds both. Each colour has three different
    // channel values, so swapped channels could not pass unnoticed.
    ColourWindow left(200, 150, 32, 48, 0xFF2000);
    ColourWindow right(232, 150, 32, 48, 0x0080FF);
    ASSERT_TRUE(eventually([&] { return all_colour(pixels(200, 150, 32, 48), 0xFF, 0x20, 0x00); }));
    ASSERT_TRUE(eventually([&] { return all_colour(pixels(232, 150, 32, 48), 0x00, 0x80, 0xFF); }));
    const auto both = capture->capture_area(screen(), 200, 150, 64, 48);
    ASSERT_TRUE(both.has_value()) << both.error().message;
    ASSERT_EQ(both->width(), 64u);
    ASSERT_EQ(both->height(), 48u);
    // The last row and its first and last pixels (columns 0 and 63) would show a wrong row stride
    // or an edge that is off by one.
    const std::uint8_t* row = both->row(47);
    EXPECT_EQ(std::vector<std::uint8_t>(row, row + 4), (std::vector<std::uint8_t>{0xFF, 0x20, 0x00, 0xFF}));
    EXPECT_EQ(std::vector<std::uint8_t>(row + 4 * 63, row + 4 * 64),
              (std::vector<std::uint8_t>{0x00, 0x80, 0xFF, 0xFF}));

    const auto whole = capture->capture_monitor(screen());
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->width(), 1920u);
    EXPECT_EQ(whole->height(), 1080u);
    // Column 240 lies 8 pixels inside the right window, which spans 232 to 263, and row 150 is its
    // top row. Four bytes per pixel give the offset.
    const std::uint8_t* at = whole->row(150) + 4 * 240;
    EXPECT_EQ(std::vector<std::uint8_t>(at, at + 4), (std::vector<std::uint8_t>{0x00, 0x80, 0xFF, 0xFF}));

    // 1900 + 40 reaches 20 pixels past the right edge. Such an area is refused with a message, not
    // clipped to a smaller image.
    const auto off = capture->capture_area(screen(), 1900, 0, 40, 10);
    ASSERT_FALSE(off.has_value());
    EXPECT_NE(off.error().message.find("is not on the 1920 x 1080 monitor"), std::string::npos);
    EXPECT_FALSE(capture->capture_monitor(0x7FFFFFFF).has_value());
}

TEST_F(X11DesktopTest, AnOverlaysInteriorIsNoPartOfItAndNeverInACapture) {
    // The border: a ring of 20 pixels around the area (440, 420) 260 x 160, also once resized.
    ColourWindow border(420, 400, 300, 200, 0xFF0000);
    // The window must first be seen in full, on the screen and through the capture. Otherwise its
    // absence later could just mean that it was not painted yet.
    ASSERT_TRUE(eventually([&] { return all_colour(pixels(420, 400, 300, 200), 0xFF, 0, 0); }));
    ASSERT_TRUE(affinity->set_display_affinity(border.window(), affinity_exclude_from_capture).has_value());
    ASSERT_TRUE(affinity->exclude_interior(border.window(), 20).has_value());
    EXPECT_EQ(affinity->display_affinity(border.window()), affinity_exclude_from_capture);
    // X11 windows carry no extended style, and say so.
    const auto style = affinity->extended_style(border.window());
    ASSERT_FALSE(style.has_value());
    EXPECT_EQ(style.error().kind, OsError::Kind::unsupported);
    // The EXPECT matters here: a failed capture returns no pixels, and has_colour would then
    // report the ring as absent.
    const auto interior = [&](unsigned w, unsigned h) {
        auto image = capture->capture_area(screen(), 440, 420, w, h);
        EXPECT_TRUE(image.has_value()) << image.error().message;
        return image ? image->pixels() : std::vector<std::uint8_t>{};
    };
    // The server holds the ring as the window's shape. xcompmgr reads a shape only when a window
    // is mapped, so the test maps its window again before it looks at the screen.
    const auto ring_of = [&](unsigned w, unsigned h) {
        // For 300 x 200 these are the top (0, 0, 300, 20), left (0, 20, 20, 160), right (280, 20,
        // 20, 160) and bottom (0, 180, 300, 20). They stand in the order in which shape_rectangles
        // sorts, by y and then x.
        return test::x11::shape_rectangles(border.window()) ==
               std::vector<std::array<int, 4>>{{0, 0, int(w), 20},
                                               {0, 20, 20, int(h) - 40},
                                               {int(w) - 20, 20, 20, int(h) - 40},
                                               {0, int(h) - 20, int(w), 20}};
    };
    EXPECT_TRUE(ring_of(300, 200));
    border.remap();
    EXPECT_TRUE(eventually([&] { return !has_colour(interior(260, 160), 0xFF, 0, 0); }));
    // screen_pixels reads the root window directly and so shows excluded windows as well. Only
    // this check tells a real hole in the window from one that the capture merely hides.
    EXPECT_FALSE(has_colour(screen_pixels(440, 420, 260, 160), 0xFF, 0, 0)) << "also on the screen";
    // The ring stays on the screen, and a capture that would hold it shows what lies beneath.
    EXPECT_TRUE(all_colour(screen_pixels(420, 400, 300, 20), 0xFF, 0, 0));
    // The right side of the ring starts at 420 + 300 - 20 = 700 and runs 160 pixels down between
    // the top and bottom bars.
    EXPECT_TRUE(all_colour(screen_pixels(700, 420, 20, 160), 0xFF, 0, 0));
    // This 40 x 40 area reaches over the ring's upper left corner, so without the exclusion red
    // would be in it.
    const auto corner = capture->capture_area(screen(), 410, 390, 40, 40);
    ASSERT_TRUE(corner.has_value()) << corner.error().message;
    EXPECT_FALSE(has_colour(corner->pixels(), 0xFF, 0, 0));
    // Polled, since the ring may be off the screen for a moment around a capture.
    EXPECT_TRUE(eventually([&] { return all_colour(screen_pixels(420, 400, 300, 20), 0xFF, 0, 0); }))
        << "the ring did not come back";

    // A resized overlay keeps its ring.
    border.resize(400, 300);
    // exclude_interior is not called again: the ring has to follow the new size by itself, which
    // may happen after resize() has returned.
    EXPECT_TRUE(eventually([&] { return ring_of(400, 300); }));
    border.remap();
    // The right side now starts at 420 + 400 - 20 = 800 and is 300 - 40 = 260 pixels high.
    EXPECT_TRUE(eventually([&] { return all_colour(screen_pixels(800, 420, 20, 260), 0xFF, 0, 0); }));
    EXPECT_TRUE(eventually([&] { return !has_colour(interior(360, 260), 0xFF, 0, 0); }));
    EXPECT_FALSE(has_colour(screen_pixels(440, 420, 360, 260), 0xFF, 0, 0));

    // The countdown covers the whole area: a capture at once shows what lies beneath it, and the
    // countdown stays.
    ColourWindow countdown(440, 420, 260, 160, 0x00FF00);
    ASSERT_TRUE(eventually([&] { return all_colour(screen_pixels(440, 420, 260, 160), 0, 0xFF, 0); }));
    ASSERT_TRUE(affinity->set_display_affinity(countdown.window(), affinity_exclude_from_capture).has_value());
    // There is no wait between the exclusion and this capture, so the capture itself has to make
    // sure that the window is gone from the pixels it reads.
    const auto image = capture->capture_area(screen(), 440, 420, 260, 160);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_FALSE(has_colour(image->pixels(), 0, 0xFF, 0));
    EXPECT_FALSE(has_colour(image->pixels(), 0xFF, 0, 0));
    EXPECT_TRUE(eventually([&] { return all_colour(screen_pixels(440, 420, 260, 160), 0, 0xFF, 0); }))
        << "the countdown did not come back";
}

// An overlay kept on the screen over the area (the badge of a whole-display capture) is never in
// a capture, however often one is taken, and is on the screen between them; a window of the
// program's that is not kept out of captures is any window.
TEST_F(X11DesktopTest, AnOverlayOverTheAreaIsNeverInACaptureYetStaysOnTheScreen) {
    // The badge lies wholly inside this window, so a capture without the badge must be blue
    // throughout. This window belongs to the same process but is not excluded, and has to stay
    // visible.
    ColourWindow below(100, 600, 300, 200, 0x0000FF);
    ColourWindow badge(150, 650, 100, 40, 0x00FF00);
    ASSERT_TRUE(eventually([&] { return all_colour(screen_pixels(150, 650, 100, 40), 0, 0xFF, 0); }));
    ASSERT_TRUE(affinity->set_display_affinity(badge.window(), affinity_exclude_from_capture).has_value());
    // Each round ends only when the badge is back on the screen, so the next capture again has
    // something to leave out.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto image = capture->capture_area(screen(), 100, 600, 300, 200);
        ASSERT_TRUE(image.has_value()) << image.error().message;
        EXPECT_FALSE(has_colour(image->pixels(), 0, 0xFF, 0)) << "the badge is in the capture";
        // The place under the badge must show the window below, not a hole or a stale patch.
        EXPECT_TRUE(all_colour(image->pixels(), 0, 0, 0xFF));
        EXPECT_TRUE(eventually([&] { return all_colour(screen_pixels(150, 650, 100, 40), 0, 0xFF, 0); }))
            << "the badge did not come back";
    }
    // The counter-check: once the exclusion is lifted the same badge does appear, so its absence
    // above came from the affinity and not from the way the capture works.
    ASSERT_TRUE(affinity->set_display_affinity(badge.window(), affinity_none).has_value());
    const auto image = capture->capture_area(screen(), 100, 600, 300, 200);
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(has_colour(image->pixels(), 0, 0xFF, 0));
    EXPECT_FALSE(affinity->set_display_affinity(0x7FFFFFF, affinity_exclude_from_capture).has_value());
}

}  // namespace
}  // namespace quorvane::os::x11
