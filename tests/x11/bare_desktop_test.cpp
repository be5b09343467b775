// The X11 desktop on a plain X server, as ctest runs it (scripts/desktop-session --bare): with no
// window manager the top-level windows come from the window tree, and with no MIT-SHM captures
// go through XGetImage.
#include <gtest/gtest.h>

#include <algorithm>

#include "os/x11/x11_desktop.h"
#include "os/x11/x11_display_config.h"
#include "os/x11/x11_screen_capture.h"
#include "os/x11/x11_window_list.h"
#include "x11/x11_test_kit.h"

#include <X11/Xatom.h>
#include <X11/extensions/XShm.h>

namespace quorvane::os::x11 {
namespace {

using test::eventually;
using test::x11::ButtonApp;
using test::x11::ColourWindow;
using namespace std::chrono_literals;

// Fixture that runs its tests only on a display with neither a window manager nor MIT-SHM; on
// another desktop they are skipped. SetUp probes the display over a short-lived connection of its
// own, then opens one X11Desktop that the capture, the display configuration and the window list
// share. The helpers below turn that state into what the tests ask for: the monitor at the origin,
// and a window's place in the stacking order.
class X11BareDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::x11::have_display())
            GTEST_SKIP() << "needs an X desktop (run through scripts/desktop-session --bare)";
        Display* display = XOpenDisplay(nullptr);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Only one item is read, since its presence is all that matters. A missing property leaves
        // `count` at 0, and an empty one can still hand back a buffer, so the check below needs
        // both `data` and `count`, while the free depends on `data` alone.
        XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                           0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
        const bool window_manager = data != nullptr && count > 0;
        if (data) XFree(data);
        const bool shm = XShmQueryExtension(display) != 0;
        XCloseDisplay(display);
        // The probe comes before the desktop is opened: after a skip here the test body does not
        // run, so the null members below are not touched.
        if (window_manager || shm) GTEST_SKIP() << "needs a desktop without a window manager and MIT-SHM (--bare)";
        auto opened = X11Desktop::open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        desktop = *opened;
        capture = std::make_shared<X11ScreenCapture>(desktop);
        config = std::make_shared<X11DisplayConfig>(desktop);
        window_list = std::make_shared<X11WindowList>(desktop);
    }

    // The tests give positions on the root window, and these match positions within a monitor only
    // for the one at 0,0. Answers 0 when the monitors cannot be read or none lies there.
    MonitorHandle screen() {
        for (const auto& m : desktop->read_monitors().value_or(std::vector<MonitorRecord>{}))
            if (m.x == 0 && m.y == 0) return m.handle;
        return 0;
    }

    std::vector<WindowHandle> listed() { return capture->windows().value_or(std::vector<WindowHandle>{}); }

    // Index in a freshly read list, 0 for the topmost window and -1 for one not listed, so a
    // smaller index means nearer the top.
    std::ptrdiff_t position(WindowHandle w) {
        const auto all = listed();
        const auto at = std::find(all.begin(), all.end(), w);
        return at == all.end() ? -1 : at - all.begin();
    }

    std::shared_ptr<X11Desktop> desktop;
    std::shared_ptr<X11ScreenCapture> capture;
    std::shared_ptr<X11DisplayConfig> config;
    std::shared_ptr<X11WindowList> window_list;
};

TEST_F(X11BareDesktop, WindowsComeFromTheWindowTreeTopmostFirstWithTheirOwnFrames) {
    ButtonApp alpha("Alpha Window", 100, 120);
    ASSERT_TRUE(alpha.ready());
    ButtonApp beta("Beta Window", 700, 320);
    ASSERT_TRUE(beta.ready());
    ColourWindow plain(1200, 100, 80, 60, 0x00FF00, /*managed=*/true);
    ColourWindow popup(1300, 100, 80, 60, 0xFF0000);  // override-redirect, as menus are

    ASSERT_TRUE(eventually([&] { return position(alpha.window()) >= 0 && position(beta.window()) >= 0; }))
        << "the applications' windows are not listed";
    // Beta was started only after alpha had reported itself on screen, which settles the stacking
    // order.
    EXPECT_LT(position(beta.window()), position(alpha.window())) << "the later window is on top";
    EXPECT_GE(position(plain.window()), 0) << "a plain top-level window is a window too";
    EXPECT_EQ(position(popup.window()), -1) << "an override-redirect window is none";

    EXPECT_EQ(capture->window_title(alpha.window()), "Alpha Window");
    EXPECT_EQ(capture->window_app_name(beta.window()), "Quorvane-test-buttons");
    EXPECT_EQ(window_list->process_id(alpha.window()), alpha.pid());
    EXPECT_EQ(window_list->process_id(beta.window()), beta.pid());

    // No window manager: nothing moves the window or draws a frame around it.
    const auto frame = config->extended_frame_bounds(beta.window());
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->left, 700);
    EXPECT_EQ(frame->top, 320);
    // 360 by 200 is the default size the button application asks for; its buttons may make the
    // window larger, hence a lower bound.
    EXPECT_GE(frame->right - frame->left, 360);
    EXPECT_GE(frame->bottom - frame->top, 200);
    for (const auto& button : beta.buttons()) {
        EXPECT_LT(frame->left, button.x);
        EXPECT_LT(frame->top, button.y);
    }

    // Raising the first window puts it on top; an unmapped window is no longer listed.
    Display* display = plain.display();
    // Any client may restack another's window, so plain's connection serves for alpha; the sync
    // makes the server handle the request before the polling starts.
    XRaiseWindow(display, alpha.window());
    XSync(display, False);
    EXPECT_TRUE(eventually([&] { return position(alpha.window()) < position(beta.window()); }));
    plain.unmap();
    EXPECT_TRUE(eventually([&] { return position(plain.window()) == -1; }));
}

TEST_F(X11BareDesktop, CapturesThroughXGetImageWithoutSharedMemory) {
    ColourWindow left(200, 150, 32, 48, 0xFF2000);
    ColourWindow right(232, 150, 32, 48, 0x0080FF);
    const auto is = [](const std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return p[0] == r && p[1] == g && p[2] == b && p[3] == 255;
    };
    // Starts as an error so that the failure message below has a state to read, whichever way the
    // last attempt ended.
    std::expected<RgbaImage, OsError> both = std::unexpected(OsError{});
    ASSERT_TRUE(eventually([&] {
        both = capture->capture_area(screen(), 200, 150, 64, 48);
        // The first pixel of the left window and the last of the right one (column 63 is x 263,
        // row 47 is y 197) must both show, so the wait ends only when both windows are painted.
        return both.has_value() && is(both->row(0), 0xFF, 0x20, 0x00) && is(both->row(47) + 4 * 63, 0x00, 0x80, 0xFF);
    })) << (both ? "other pixels than the windows'" : both.error().message);
    ASSERT_EQ(both->width(), 64u);
    ASSERT_EQ(both->height(), 48u);
    // The seam between the windows: column 31 is x 231, the last of the left window, and column 32
    // is x 232, the first of the right. An image shifted by one column would fail here.
    EXPECT_TRUE(is(both->row(47) + 4 * 31, 0xFF, 0x20, 0x00));
    EXPECT_TRUE(is(both->row(0) + 4 * 32, 0x00, 0x80, 0xFF));
    EXPECT_EQ(both->pixels(), test::x11::screen_pixels(200, 150, 64, 48)) << "not the screen's pixels";

    const auto whole = capture->capture_monitor(screen());
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(whole->width(), 1920u);
    EXPECT_EQ(whole->height(), 1080u);
    // Row 150, column 240 lies in the top row of the right window, which spans x 232 to 263.
    EXPECT_TRUE(is(whole->row(150) + 4 * 240, 0x00, 0x80, 0xFF));
}

}  // namespace
}  // namespace quorvane::os::x11
