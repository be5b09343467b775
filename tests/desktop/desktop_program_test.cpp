// The desktop program in real windows on an X desktop (scripts/desktop-session): its windows as
// the window manager sees them, shortcuts and second starts through real key presses and real
// processes, the web service played by the local stand-in, links opened by the desktop's handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "desktop/desktop_user.h"
#include "desktop/x_desktop.h"
#include "kit/build_paths.h"
#include "kit/png_decode.h"
#include "kit/program.h"
#include "kit/temp_dir.h"
#include "local_service.h"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "x11/x11_test_kit.h"

namespace quorvane::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::filesystem::path binary = QUORVANE_DESKTOP_BINARY;

// The screen's pixels of `area` once they stop changing (hover highlights and repaints have ended).
std::vector<std::uint8_t> settled_pixels(XDesktop& desktop, const XRect& area) {
    auto before = desktop.pixels(area);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Settled means the same across a pause of real time: long enough for a repaint to show.
        std::this_thread::sleep_for(250ms);
        auto now = desktop.pixels(area);
        if (now == before) return now;
        before = std::move(now);
    }
    return before;
}

// A patch in the middle of a region, which the region selector's page dims over the whole display
// (no selection yet) and leaves undimmed inside a selection.
class RegionPatch {
  public:
    RegionPatch(XDesktop& desktop, const XRect& region)
        : desktop_(desktop),
          patch_{region.x + region.width / 2 - 10, region.y + region.height / 2 - 10, 20, 20},
          undimmed_(settled_pixels(desktop, patch_)) {}

    // Waits until the patch is dimmed (or undimmed again).
    bool dimmed(bool dimmed, std::chrono::milliseconds timeout) const {
        return eventually([&] { return (desktop_.pixels(patch_) != undimmed_) == dimmed; }, timeout, 50ms);
    }

  private:
    XDesktop& desktop_;
    XRect patch_;
    std::vector<std::uint8_t> undimmed_;
};

// How many pixels of a screenshot of `area` differ from the screen's, leaving out the `allowed`
// rectangles (buttons whose look depends on the moment: pressed, or showing the keyboard focus).
std::size_t differing_pixels(const DecodedImage& shot, const std::vector<std::uint8_t>& screen, const XRect& area,
                             const std::vector<XRect>& allowed) {
    std::size_t differing = 0;
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const int sx = area.x + x, sy = area.y + y;
            if (std::any_of(allowed.begin(), allowed.end(), [&](const XRect& r) {
                    return sx >= r.x && sx < r.x + r.width && sy >= r.y && sy < r.y + r.height;
                }))
                continue;
            const std::size_t i = (static_cast<std::size_t>(y) * area.width + x) * 4;
            if (!std::equal(shot.rgba.begin() + i, shot.rgba.begin() + i + 3, screen.begin() + i)) ++differing;
        }
    }
    return differing;
}

class DesktopProgram : public ::testing::Test, protected DesktopUser {
  protected:
    void SetUp() override { ASSERT_TRUE(service) << service_error; }

    Program start(std::vector<std::string> args = {}) { return DesktopUser::start(binary, std::move(args)); }

    // Minimizes main and waits until the window manager shows it minimized.
    void minimize_main(const XClientWindow& main) {
        desktop.minimize(main.id);
        ASSERT_TRUE(desktop.wait_for_window([&](const XClientWindow& w) { return w.id == main.id && w.hidden; }))
            << "main did not minimize";
    }

    // Runs a helper program to its end; its exit code.
    std::optional<int> run(const std::filesystem::path& program, std::vector<std::string> args) {
        auto helper = Program::start(program, user, std::move(args), extra);
        const auto code = helper.wait(30s);
        if (code != 0) ADD_FAILURE() << program << " failed:\n" << helper.standard_error();
        return code;
    }

    void sign_in(const XClientWindow& main, Program& program) {
        const auto signed_in = DesktopUser::sign_in(main, program);
        ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    }

    // "Select area or window" in main opens the region selector over the display, once its page is
    // up (it dims the patch); `main` follows the window when the click came before the home view.
    std::optional<XClientWindow> open_selector(std::optional<XClientWindow>& main, const RegionPatch& patch) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (main && std::chrono::steady_clock::now() < deadline) {
            desktop.click(main->frame.x + main->frame.width / 2, main->frame.y + scaled(215));
            const auto selector_shown = [](const XClientWindow& w) { return w.title == "Select Area" && w.viewable; };
            auto selector = desktop.wait_for_window(selector_shown, 5s);
            // Main gone: the click was taken, and the selector, drawn with GL, may be slow to
            // show its first frame on a loaded machine.
            if (!selector && !main_window(0ms)) selector = desktop.wait_for_window(selector_shown, 30s);
            if (!selector) {
                main = main_window(patience);  // the click came before the home view was up
                continue;
            }
            // In sight, it has painted: its page's dimming is in its own pixels, so a press goes
            // to what the user sees.
            const XRect corner{0, 0, 40, 40};
            const auto clear = [](const std::vector<std::uint8_t>& rgba) {
                for (std::size_t i = 3; i < rgba.size(); i += 4)
                    if (rgba[i] == 0) return true;
                return rgba.empty();
            };
            if (clear(desktop.window_pixels(selector->id, corner))) {
                const auto since = std::chrono::steady_clock::now();
                (void)eventually([&] { return !clear(desktop.window_pixels(selector->id, corner)); }, 5s, 2ms);
                ADD_FAILURE() << "the selector came on the screen unpainted; its page painted "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - since)
                                     .count()
                              << " ms later";
            }
            if (!patch.dimmed(true, 30s)) return std::nullopt;
            return desktop.wait_for_window([&](const XClientWindow& w) { return w.id == selector->id; });
        }
        return std::nullopt;
    }

    // The program's scale: Xft.dpi / 96, set before it starts.
    void set_scale(double value) {
        scale = value;
        const std::string before = desktop.resources();
        restore_resources = [this, before] { desktop.set_resources(before); };
        desktop.set_resources(before + "Xft.dpi:\t" + std::to_string(static_cast<int>(value * 96)) + "\n");
    }

    void TearDown() override {
        if (restore_resources) restore_resources();
    }

    // "Select area or window" in main, a region dragged out in the selector (after a first
    // opening that Escape closes, when asked) and Enter: the capture runs once its border shows.
    void capture_region(std::optional<XClientWindow>& main, Program& program, const XRect& region, bool escape_first) {
        const RegionPatch patch(desktop, region);
        auto selector = open_selector(main, patch);
        ASSERT_TRUE(selector.has_value()) << "no region selector, or its page never showed\n"
                                          << windows_text() << program.standard_error();
        // It covers its display exactly, whatever the scale.
        const XRect screen = desktop.screen();
        EXPECT_EQ(selector->frame.x, 0);
        EXPECT_EQ(selector->frame.y, 0);
        EXPECT_EQ(selector->frame.width, screen.width);
        EXPECT_EQ(selector->frame.height, screen.height);
        if (escape_first) {
            // It has the keys at once: Escape, with no click into it first, cancels.
            EXPECT_TRUE(selector->focused) << windows_text();
            desktop.screenshot(screen, screenshot_folder() / "selector-open.png");
            desktop.tap_key("Escape");
            EXPECT_TRUE(desktop.wait_until_gone([](const XClientWindow& w) { return w.title == "Select Area"; }))
                << "Escape did not close the selector\n"
                << windows_text() << program.standard_error();
            main = main_window(patience);
            ASSERT_TRUE(main.has_value()) << "main did not come back after Escape\n" << windows_text();
            main = desktop.wait_until_still(main->id);
            ASSERT_TRUE(main.has_value());
            selector = open_selector(main, patch);
            ASSERT_TRUE(selector.has_value()) << "no region selector the second time\n" << windows_text();
        }
        desktop.drag(region.x, region.y, region.x + region.width, region.y + region.height);
        ASSERT_TRUE(patch.dimmed(false, patience)) << "the selector shows no selection";
        desktop.screenshot(screen, screenshot_folder() / "selector-region.png");
        desktop.tap_key("Return");

        // The countdown covers exactly the region drawn.
        const int pid = main->pid;
        const auto countdown = desktop.wait_for_window(
            [&](const XClientWindow& w) {
                return w.pid == pid && w.viewable && w.skip_taskbar && w.title == "Quorvane Desktop";
            },
            patience);
        ASSERT_TRUE(countdown.has_value()) << "no countdown\n" << windows_text();
        EXPECT_TRUE(countdown->frame.x == region.x && countdown->frame.y == region.y &&
                    countdown->frame.width == region.width && countdown->frame.height == region.height)
            << "the countdown is not over the region\n"
            << windows_text();

        const auto border = desktop.wait_for_window(
            [&](const XClientWindow& w) { return w.pid == pid && w.viewable && w.title == "Quorvane Capture"; }, 30s);
        ASSERT_TRUE(border.has_value()) << "no border after the countdown\n"
                                        << windows_text() << program.standard_error();
        // Its band, 26 logical pixels, all around the region (to the pixel it rounds to).
        const double band = 26 * scale;
        EXPECT_NEAR(border->frame.x, region.x - band, 1.0);
        EXPECT_NEAR(border->frame.y, region.y - band, 1.0);
        EXPECT_NEAR(border->frame.x + border->frame.width, region.x + region.width + band, 1.0);
        EXPECT_NEAR(border->frame.y + border->frame.height, region.y + region.height + band, 1.0);
        EXPECT_TRUE(desktop.wait_until_gone([&](const XClientWindow& w) { return w.title == "Select Area"; }));
    }

    // A click that becomes a step: the step's screenshot reaches the service. The button is held
    // as a person holds it.
    void click_step(Program& program, int x, int y, const std::string& what) {
        const std::size_t uploads = service->request_count(local_service::Endpoint::upload_image);
        desktop.click(x, y, 120ms);
        (void)eventually([&] { return service->request_count(local_service::Endpoint::upload_image) > uploads; }, 30s);
        ASSERT_GT(service->request_count(local_service::Endpoint::upload_image), uploads)
            << "no step uploaded for " << what << "\n"
            << program.standard_error();
    }

    // A click on a menu item, which acts on the release and closes its menu: the button stays down
    // until the step's screenshot reaches the service, so the item is named while its menu is
    // open, however late a loaded machine names it (it is named after the screenshot is taken).
    void click_menu_item_step(Program& program, int x, int y, const std::string& what) {
        const std::size_t uploads = service->request_count(local_service::Endpoint::upload_image);
        const auto uploaded = [&] { return service->request_count(local_service::Endpoint::upload_image) > uploads; };
        desktop.click_held_until(x, y, uploaded, patience);
        ASSERT_TRUE(uploaded()) << "no step uploaded for " << what << "\n" << program.standard_error();
    }

    // The title typed into main, which has the keys, and Enter: the guides the service then has.
    // Letters typed while the save view is still being shown afresh can miss its field, which
    // then asks for a title: clicked into and typed again, as a person would.
    std::vector<local_service::StoredGuide> name_the_guide(const XClientWindow& main, Program& program,
                                                           const std::string& title) {
        EXPECT_TRUE(
            desktop.wait_for_window([&](const XClientWindow& w) { return w.id == main.id && w.focused; }, patience))
            << "main does not have the keys to name the guide\n"
            << windows_text();
        (void)desktop.screenshot_window(main.id, screenshot_folder() / "capture-save.png");
        for (int attempt = 0; attempt < 3 && service->guides().empty(); ++attempt) {
            if (attempt > 0) desktop.click(main.frame.x + main.frame.width / 2, main.frame.y + scaled(141));
            desktop.type_text(title);
            desktop.tap_key("Return");
            (void)eventually([&] { return !service->guides().empty(); }, attempt == 2 ? 60s : 10s);
        }
        auto guides = service->guides();
        if (guides.size() != 1) {
            (void)desktop.screenshot_window(main.id, screenshot_folder() / "capture-not-saved.png");
            ADD_FAILURE() << "no guide created\n" << windows_text() << program.standard_error();
        }
        return guides;
    }

    // Main as it comes back to ask for the title, settled where the window manager put it.
    std::optional<XClientWindow> main_back_to_save() {
        auto back = main_window(patience);
        if (!back) {
            ADD_FAILURE() << "main did not come back to save\n" << windows_text();
            return std::nullopt;
        }
        back = desktop.wait_until_still(back->id);
        if (!back) ADD_FAILURE() << "main never settled to save";
        return back;
    }

    // Ctrl+Shift+4 stops; main asks for the title (its field has the keys) and Enter saves. The
    // guide's request body, once the program has opened the guide in the browser.
    support::json::Value stop_and_save(std::optional<XClientWindow>& main, Program& program, const std::string& title) {
        desktop.press_chord({"Control_L", "Shift_L", "4"});
        EXPECT_TRUE(desktop.wait_until_gone([](const XClientWindow& w) {
            return w.title == "Quorvane Capture" && w.viewable;
        })) << "the stop shortcut did not stop the capture\n"
            << windows_text() << program.standard_error();
        main = main_back_to_save();
        if (!main) return {};
        const auto guides = name_the_guide(*main, program, title);
        if (guides.size() != 1) return {};
        // The program opens the new guide in the desktop's browser once the service has answered.
        (void)eventually(
            [&] {
                const auto urls = opened_urls();
                return std::find(urls.begin(), urls.end(), guides[0].url) != urls.end();
            },
            30s);
        EXPECT_THAT(opened_urls(), Contains(guides[0].url)) << "the guide did not open in the browser";
        return support::json::Value::parse(guides[0].body);
    }

    // A region around another program's buttons, captured and saved at the program's scale: the
    // guide names the buttons in click order, gives each click in logical pixels from the region's
    // corner, and each step's screenshot holds the region as drawn (physical pixels) as the screen
    // showed it, with no pixel of the border or the countdown.
    void region_capture_of_buttons(const std::string& shots) {
        const std::vector<std::string> names{"Save", "Open", "Send"};
        x11::ButtonApp app("Invoice editor", 100, 120, "Save,Open,Send");
        ASSERT_TRUE(app.ready()) << "the test application did not start";
        const auto editor =
            desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app.window() && w.viewable; });
        ASSERT_TRUE(editor.has_value()) << windows_text();
        // The window with some of its title bar and of the desktop around it, its corners on
        // whole logical pixels at the program's scale (every fifth physical pixel at 125 %, every
        // third at 150 %), where the selector's page takes the pointer.
        int grid = 1;
        while (std::abs(grid / scale - std::round(grid / scale)) > 1e-9) ++grid;
        const auto down = [grid](int v) { return v / grid * grid; };
        const auto up = [grid](int v) { return (v + grid - 1) / grid * grid; };
        const int left = down(editor->frame.x - 16), top = down(editor->frame.y - 16);
        const XRect region{left, top, up(editor->frame.x + editor->frame.width + 16) - left,
                           up(editor->frame.y + editor->frame.height + 16) - top};

        ASSERT_EQ(run(source_dir() / "scripts" / "install-desktop-entry", {binary.string()}), 0);
        auto program = start();
        auto main = main_window();
        ASSERT_TRUE(main.has_value()) << program.standard_error();
        // Main is 404 x 668 logical pixels.
        EXPECT_EQ(main->frame.width, scaled(404));
        EXPECT_EQ(main->frame.height, scaled(668));
        EXPECT_TRUE(desktop.screenshot_window(main->id, screenshot_folder() / (shots + "main.png")));
        ASSERT_GE(main->frame.x, region.x + region.width) << "main covers the region\n" << windows_text();
        ASSERT_NO_FATAL_FAILURE(sign_in(*main, program));
        ASSERT_NO_FATAL_FAILURE(capture_region(main, program, region, true));

        // The editor is the active window, as it is for someone working in it.
        desktop.activate(app.window());
        ASSERT_TRUE(desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app.window() && w.focused; }))
            << windows_text();
        for (const auto& button : app.buttons()) {
            desktop.move_pointer(button.centre_x(), button.centre_y());
            (void)settled_pixels(desktop, region);
            ASSERT_NO_FATAL_FAILURE(click_step(program, button.centre_x(), button.centre_y(), button.name));
        }
        desktop.screenshot(desktop.screen(), screenshot_folder() / (shots + "border-region.png"));
        EXPECT_EQ(app.clicked(), names) << "the clicks did not reach the editor";
        // The log on standard error tells each step as it was made.
        EXPECT_THAT(program.standard_error(),
                    HasSubstr("step 2: click (" + std::to_string(app.buttons()[2].centre_x())))
            << program.standard_error();
        // Naming the clicks leaves the program's own windows readable to assistive programs.
        const auto own_windows = x11::accessible_window_names(static_cast<std::uint32_t>(main->pid));
        ASSERT_TRUE(own_windows.has_value()) << "the program no longer answers on the accessibility bus";
        EXPECT_THAT(*own_windows, Contains("Quorvane Capture"));

        const auto body = stop_and_save(main, program, "Send an invoice");
        ASSERT_FALSE(body.is_null());
        EXPECT_TRUE(desktop.screenshot_window(main->id, screenshot_folder() / (shots + "main-guide-created.png")));

        // The region as the screen shows it with the program's windows out of it and the editor
        // active again, no button under the pointer.
        desktop.activate(app.window());
        ASSERT_TRUE(desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app.window() && w.focused; }));
        desktop.move_pointer(region.x + region.width + 40, region.y + region.height + 40);
        const auto screen = settled_pixels(desktop, region);
        desktop.screenshot(region, screenshot_folder() / (shots + "region-after.png"));

        EXPECT_EQ(body.at("title"), "Send an invoice");
        EXPECT_EQ(body.at("devicePixelRatio"), scale);
        EXPECT_EQ(body.at("totalW"), std::round(region.width / scale));
        EXPECT_EQ(body.at("totalH"), std::round(region.height / scale));
        const auto& actions = body.at("actions");
        ASSERT_EQ(actions.size(), names.size()) << body.dump(2);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto& button = app.buttons()[i];
            SCOPED_TRACE(button.name);
            EXPECT_EQ(actions[i].at("description"), "Click on \"" + names[i] + "\"") << program.standard_error();
            // Logical pixels from the region's corner.
            EXPECT_DOUBLE_EQ(actions[i].at("x").get<double>(), (button.centre_x() - region.x) / scale);
            EXPECT_DOUBLE_EQ(actions[i].at("y").get<double>(), (button.centre_y() - region.y) / scale);
            const auto bytes = service->image_bytes(actions[i].at("image"));
            ASSERT_TRUE(bytes.has_value());
            const auto shot = decode_png_rgba(*bytes);
            ASSERT_TRUE(shot.has_value()) << "the screenshot is no PNG";
            ASSERT_EQ(shot->width, static_cast<std::uint32_t>(region.width));
            ASSERT_EQ(shot->height, static_cast<std::uint32_t>(region.height));
            std::ofstream(screenshot_folder() / (shots + "step-" + std::to_string(i + 1) + ".png"), std::ios::binary)
                << *bytes;
            // The clicked button may show itself pressed; the last one clicked keeps the keyboard
            // focus, whose ring GTK shows once keys were pressed in the window (the stop shortcut).
            const auto around = [](const x11::ButtonRect& b) { return XRect{b.x - 4, b.y - 4, b.w + 8, b.h + 8}; };
            EXPECT_EQ(differing_pixels(*shot, screen, region, {around(button), around(app.buttons().back())}), 0u)
                << "step " << i + 1 << " holds other pixels than the screen (see " << screenshot_folder() << ")";
        }
    }

    // Main at 200 % is 1336 physical pixels tall: only a screen such as 3840 x 2160 holds it.
    bool room_for_main_at_200_percent() { return desktop.screen().height >= 1440; }

    std::function<void()> restore_resources;
};

TEST_F(DesktopProgram, StartsWithTheMainWindowCentred) {
    auto program = start();
    auto main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    // Where it settles once the window manager has framed it.
    main = desktop.wait_until_still(main->id);
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->frame.width, 404);
    EXPECT_EQ(main->frame.height, 668);
    // Centred on the screen with its frame: borders of equal width keep the client area centred
    // across; the window manager's title bar may shift it down a little.
    const XRect screen = desktop.screen();
    EXPECT_NEAR(main->frame.x + main->frame.width / 2.0, screen.width / 2.0, 4.0);
    EXPECT_NEAR(main->frame.y + main->frame.height / 2.0, screen.height / 2.0, 32.0);
    EXPECT_FALSE(main->skip_taskbar);
    EXPECT_FALSE(main->above);
    EXPECT_TRUE(desktop.screenshot_window(main->id, screenshot_folder() / "main.png")) << "the page never painted";
}

// Ctrl+Shift+3 without an account brings the minimized main window back to ask for a sign-in,
// whichever state Num Lock is in.
TEST_F(DesktopProgram, ShortcutReachesTheProgramWithNumLockOffAndOn) {
    auto program = start();
    auto main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    for (const bool num_lock : {false, true}) {
        SCOPED_TRACE(num_lock ? "Num Lock on" : "Num Lock off");
        if (desktop.num_lock_on() != num_lock) desktop.tap_key("Num_Lock");
        ASSERT_EQ(desktop.num_lock_on(), num_lock);
        minimize_main(*main);
        desktop.press_chord({"Control_L", "Shift_L", "3"});
        EXPECT_TRUE(main_window(patience).has_value()) << "the shortcut did not bring main back\n" << windows_text();
    }
    if (desktop.num_lock_on()) desktop.tap_key("Num_Lock");
    EXPECT_TRUE(program.running());
}

TEST_F(DesktopProgram, SecondStartBringsMainForwardAndEndsAtOnce) {
    auto program = start();
    auto main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    minimize_main(*main);

    auto second = start({"--flag"});
    EXPECT_EQ(second.wait(patience), 0) << second.standard_error();
    EXPECT_TRUE(main_window(patience).has_value()) << windows_text();
    const auto all = desktop.clients();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const XClientWindow& w) { return w.pid == main->pid; }), 1)
        << windows_text();
    EXPECT_TRUE(program.running());
}

// A text file's lines.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// With no default browser for web links, the sign-in page goes to the desktop's other openers in
// turn: xdg-open (here one that finds no way, exit code 3), then each command of $BROWSER, which
// gets the link as one argument; when none works the user is told what to do.
TEST_F(DesktopProgram, WithoutADefaultBrowserTheSignInLinkGoesToTheDesktopsOtherOpeners) {
    // No application for web links (Debian's Chromium claims them otherwise).
    std::ofstream(user.config_home / "mimeapps.list")
        << "[Removed Associations]\nx-scheme-handler/http=chromium.desktop;test-browser.desktop;\n"
           "x-scheme-handler/https=chromium.desktop;test-browser.desktop;\n";
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto script = [&](const std::string& name, const std::string& body) {
        std::ofstream(bin / name) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    };
    const auto xdg_open_file = dir.path() / "xdg-open.txt";
    const auto browser_file = dir.path() / "browser.txt";
    script("xdg-open", "echo \"$#|$1\" >> '" + xdg_open_file.string() + "'\nexit 3");
    script("web-browser", "echo \"$#|$1|$2\" >> '" + browser_file.string() + "'");
    extra["PATH"] = bin.string() + ":" + std::getenv("PATH");
    extra["BROWSER"] = "no-such-browser:web-browser --new-window %s";

    auto program = start();
    auto main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    ASSERT_TRUE(desktop.wait_until_painted(main->frame));
    press_sign_in(*main, [&] { return !lines_of(browser_file).empty(); });
    const auto browser = lines_of(browser_file);
    ASSERT_FALSE(browser.empty()) << "the sign-in never reached $BROWSER\n" << program.standard_error();
    const std::string prefix = "2|--new-window|" + service->web_base() + "/app/desktop-auth?challenge=";
    EXPECT_THAT(browser.front(), StartsWith(prefix));
    const std::string url = browser.front().substr(std::string("2|--new-window|").size());
    EXPECT_THAT(lines_of(xdg_open_file), Contains("1|" + url)) << "xdg-open was not asked first";
    EXPECT_TRUE(opened_urls().empty());
    program.kill();

    // Without $BROWSER nothing can open it: the log names each opener's failure, and the sign-in
    // fails with what to do, which the window's toast shows (the screenshot).
    extra.erase("BROWSER");
    program = start();
    main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    ASSERT_TRUE(desktop.wait_until_painted(main->frame));
    press_sign_in(*main,
                  [&] { return program.standard_error().find("no opener could open a link") != std::string::npos; });
    const std::string log = program.standard_error();
    EXPECT_THAT(log, HasSubstr("the default application: "));
    EXPECT_THAT(log, HasSubstr("the desktop portal: "));
    EXPECT_THAT(log, HasSubstr("xdg-open: xdg-open ended with exit code 3"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("desktop-auth?"))) << "the log holds the sign-in link";
    EXPECT_TRUE(desktop.screenshot_window(main->id, screenshot_folder() / "main-no-browser.png"));
}

// A whole start as a new user has it: sign in through the desktop's browser, the quorvane://
// link handed back through the installed desktop entry, then a capture started and saved with the
// shortcuts. Screenshots of the windows go to the screenshot folder.
TEST_F(DesktopProgram, SignInByLinkThenCaptureWithTheShortcuts) {
    ASSERT_EQ(run(source_dir() / "scripts" / "install-desktop-entry", {binary.string()}), 0);
    auto program = start();
    auto main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    ASSERT_NO_FATAL_FAILURE(sign_in(*main, program));
    EXPECT_TRUE(desktop.screenshot_window(main->id, screenshot_folder() / "main-signed-in.png"));

    const int pid = main->pid;
    const XRect screen = desktop.screen();
    // A corner of the desktop, which the overlays' pages dim once they have painted.
    const XRect corner{0, 0, 40, 40};
    const auto undimmed = desktop.pixels(corner);
    desktop.press_chord({"Control_L", "Shift_L", "3"});
    const auto countdown = desktop.wait_for_window([&](const XClientWindow& w) {
        return w.pid == pid && w.viewable && w.frame.width == screen.width && w.frame.height == screen.height;
    });
    ASSERT_TRUE(countdown.has_value()) << "no countdown over the display\n"
                                       << windows_text() << program.standard_error();
    EXPECT_TRUE(countdown->above);
    EXPECT_TRUE(countdown->skip_taskbar);
    EXPECT_EQ(countdown->depth, 32) << "not transparent";
    // For the picture only: the countdown may run out before a loaded machine paints its page.
    (void)desktop.wait_until_changed(corner, undimmed, 3s);
    desktop.screenshot(screen, screenshot_folder() / "countdown.png");

    const auto border = desktop.wait_for_window(
        [&](const XClientWindow& w) { return w.pid == pid && w.viewable && w.title == "Quorvane Capture"; });
    ASSERT_TRUE(border.has_value()) << "no border once the countdown ended\n" << windows_text();
    EXPECT_TRUE(border->above);
    EXPECT_TRUE(border->skip_taskbar);
    EXPECT_EQ(border->depth, 32);
    desktop.screenshot(screen, screenshot_folder() / "border.png");

    // Ctrl+Shift+4 stops the capture: the border goes and main asks for the guide's name.
    desktop.press_chord({"Control_L", "Shift_L", "4"});
    EXPECT_TRUE(desktop.wait_until_gone([&](const XClientWindow& w) {
        return w.title == "Quorvane Capture" && w.viewable;
    })) << windows_text();
    main = desktop.wait_for_window([&](const XClientWindow& w) {
        return w.id == main->id && w.viewable && !w.hidden && w.frame.x >= 0 && w.frame.y >= 0 &&
               w.frame.x + w.frame.width <= screen.width && w.frame.y + w.frame.height <= screen.height;
    });
    ASSERT_TRUE(main.has_value()) << "main did not come back on the screen\n" << windows_text();
    EXPECT_TRUE(desktop.screenshot_window(main->id, screenshot_folder() / "main-save.png"));

    // "Select area or window": the region selector over the display, main out of the way.
    main = desktop.wait_until_still(main->id);
    ASSERT_TRUE(main.has_value());
    desktop.click(main->frame.x + main->frame.width / 2, main->frame.y + 215);
    const auto selector = desktop.wait_for_window([&](const XClientWindow& w) {
        return w.pid == main->pid && w.viewable && w.skip_taskbar && w.frame.width == desktop.screen().width;
    });
    ASSERT_TRUE(selector.has_value()) << "no region selector\n" << windows_text();
    EXPECT_TRUE(selector->above);
    EXPECT_TRUE(desktop.wait_until_changed(corner, undimmed)) << "the selector's page never showed";
    EXPECT_TRUE(desktop.screenshot_window(selector->id, screenshot_folder() / "selector.png"));
}

// Stopped with Ctrl+Shift+4 while another program is active, main comes forward with the keys in
// its title field: typed at once, also right after "Keep recording" took the capture back up, the
// title names the created guide.
TEST_F(DesktopProgram, TitleTypedRightAfterTheStopShortcutNamesTheGuide) {
    x11::ButtonApp app("Expense report", 100, 120, "Submit");
    ASSERT_TRUE(app.ready()) << "the test application did not start";
    ASSERT_EQ(run(source_dir() / "scripts" / "install-desktop-entry", {binary.string()}), 0);
    auto program = start();
    auto main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    ASSERT_NO_FATAL_FAILURE(sign_in(*main, program));
    const int pid = main->pid;
    const auto border_shown = [&](std::chrono::milliseconds timeout) {
        return desktop
            .wait_for_window(
                [&](const XClientWindow& w) { return w.pid == pid && w.viewable && w.title == "Quorvane Capture"; },
                timeout)
            .has_value();
    };

    // A region around the other program's window, picked in the selector.
    const auto editor =
        desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app.window() && w.viewable; });
    ASSERT_TRUE(editor.has_value()) << windows_text();
    const XRect region{editor->frame.x - 8, editor->frame.y - 8, editor->frame.width + 16, editor->frame.height + 16};
    const RegionPatch patch(desktop, region);
    ASSERT_TRUE(open_selector(main, patch).has_value()) << "no region selector\n"
                                                        << windows_text() << program.standard_error();
    desktop.drag(region.x, region.y, region.x + region.width, region.y + region.height);
    ASSERT_TRUE(patch.dimmed(false, patience)) << "the selector shows no selection";
    desktop.tap_key("Return");
    ASSERT_TRUE(border_shown(30s)) << "no border after the countdown\n" << windows_text() << program.standard_error();
    // One step: a click on the other program's button, which then has the focus.
    const auto& button = app.buttons().front();
    desktop.activate(app.window());
    ASSERT_TRUE(desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app.window() && w.focused; }));
    desktop.click(button.centre_x(), button.centre_y());
    ASSERT_TRUE(eventually([&] { return service->request_count(local_service::Endpoint::upload_image) > 0; }, 30s))
        << "no step uploaded\n"
        << program.standard_error();

    const auto stop_and_wait_for_main = [&]() -> std::optional<XClientWindow> {
        desktop.press_chord({"Control_L", "Shift_L", "4"});
        auto shown = main_window(patience);
        if (!shown) return std::nullopt;
        return desktop.wait_until_still(shown->id);
    };
    main = stop_and_wait_for_main();
    ASSERT_TRUE(main.has_value()) << "main did not come back to save\n" << windows_text();
    EXPECT_TRUE(main->focused) << windows_text();
    desktop.type_text("Draft");
    EXPECT_TRUE(desktop.screenshot_window(main->id, screenshot_folder() / "main-save-typed.png"));

    // "Keep recording" (the left button of the bottom row): main goes, the border comes back.
    desktop.click(main->frame.x + main->frame.width / 4, main->frame.y + main->frame.height - 36);
    ASSERT_TRUE(desktop.wait_for_window([&](const XClientWindow& w) { return w.id == main->id && w.hidden; }, patience))
        << "Keep recording did not minimize main\n"
        << windows_text();
    ASSERT_TRUE(border_shown(patience)) << windows_text();

    main = stop_and_wait_for_main();
    ASSERT_TRUE(main.has_value()) << "main did not come back the second time\n" << windows_text();
    EXPECT_TRUE(main->focused) << windows_text();
    desktop.type_text("Submit an expense report");
    desktop.tap_key("Return");
    (void)eventually([&] { return !service->guides().empty(); }, 60s);
    const auto guides = service->guides();
    ASSERT_EQ(guides.size(), 1u) << "no guide created: the keys went elsewhere\n"
                                 << windows_text() << program.standard_error();
    EXPECT_EQ(support::json::Value::parse(guides[0].body).at("title"), "Submit an expense report");
    EXPECT_EQ(app.clicked(), std::vector<std::string>{"Submit"}) << "the keys reached the other program";
}

// A region dragged out in the selector around another program's window, its buttons clicked: the
// saved guide names them in click order, and each step's screenshot holds the region's pixels as
// the screen showed them, with no pixel of the border or the countdown.
TEST_F(DesktopProgram, RegionCaptureOfAnotherProgramsButtonsBecomesTheGuide) { region_capture_of_buttons(""); }

// The same at a monitor scale of 125 % (Xft.dpi 120, which GTK's own window scale of 1 does not
// follow): main, the selector and the region are where and as large as the program means them.
TEST_F(DesktopProgram, RegionCaptureAtAScaleOf125PercentIsTakenAsDrawn) {
    set_scale(1.25);
    region_capture_of_buttons("scale-125-");
}

// At 150 % and 200 % (Xft.dpi 144 and 192) likewise, and at 200 % from GDK_SCALE, where GTK
// itself lays out every window at twice the size.
TEST_F(DesktopProgram, RegionCaptureAtAScaleOf150PercentIsTakenAsDrawn) {
    set_scale(1.5);
    region_capture_of_buttons("scale-150-");
}

TEST_F(DesktopProgram, RegionCaptureAtAScaleOf200PercentIsTakenAsDrawn) {
    if (!room_for_main_at_200_percent())
        GTEST_SKIP() << "needs a screen of 1440 rows (scripts/desktop-session --size 3840x2160)";
    set_scale(2.0);
    region_capture_of_buttons("scale-200-");
}

TEST_F(DesktopProgram, RegionCaptureAtAGdkScaleOf2IsTakenAsDrawn) {
    if (!room_for_main_at_200_percent())
        GTEST_SKIP() << "needs a screen of 1440 rows (scripts/desktop-session --size 3840x2160)";
    scale = 2.0;
    extra["GDK_SCALE"] = "2";
    region_capture_of_buttons("gdk-scale-2-");
}

// A menu command of another program: the menu's title, then its item in the menu's popup, each
// clicked as a person does (an item acts on the release). Each is named after what was clicked.
TEST_F(DesktopProgram, MenuItemOfAnotherProgramBecomesItsStep) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/mousepad")) << "mousepad is missing (scripts/install-deps)";
    x11::TextEditor editor_program;
    const auto editor = desktop.wait_for_window(
        [&](const XClientWindow& w) {
            return static_cast<std::uint32_t>(w.pid) == editor_program.pid() && w.viewable && w.frame.width > 200;
        },
        30s);
    ASSERT_TRUE(editor.has_value()) << "mousepad did not start\n" << windows_text();
    // Left of main, with room below for its menus.
    desktop.move_window(editor->id, 60, 100);
    const auto placed = desktop.wait_for_window(
        [&](const XClientWindow& w) { return w.id == editor->id && w.frame.x < 300 && w.frame.y < 300; });
    ASSERT_TRUE(placed.has_value()) << "mousepad did not move\n" << windows_text();
    const XRect region{placed->frame.x - 16, placed->frame.y - 40, placed->frame.width + 32,
                       placed->frame.height + 120};

    ASSERT_EQ(run(source_dir() / "scripts" / "install-desktop-entry", {binary.string()}), 0);
    auto program = start();
    auto main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    ASSERT_GE(main->frame.x, region.x + region.width) << "main covers the region\n" << windows_text();
    ASSERT_NO_FATAL_FAILURE(sign_in(*main, program));
    ASSERT_NO_FATAL_FAILURE(capture_region(main, program, region, false));

    desktop.activate(placed->id);
    const auto edit = x11::wait_for_accessible(editor_program.pid(), "menu", "Edit");
    ASSERT_TRUE(edit.has_value()) << "mousepad's Edit menu is not readable";
    ASSERT_NO_FATAL_FAILURE(click_step(program, edit->centre_x(), edit->centre_y(), "Edit"));
    const auto select_all = x11::wait_for_accessible(editor_program.pid(), "menu item", "Select All");
    ASSERT_TRUE(select_all.has_value()) << "the Edit menu did not open\n" << program.standard_error();
    ASSERT_TRUE(select_all->y + select_all->h <= region.y + region.height) << "the menu reaches out of the region";
    desktop.move_pointer(select_all->centre_x(), select_all->centre_y());
    std::this_thread::sleep_for(300ms);
    desktop.screenshot(desktop.screen(), screenshot_folder() / "menu-open.png");
    ASSERT_NO_FATAL_FAILURE(
        click_menu_item_step(program, select_all->centre_x(), select_all->centre_y(), "Select All"));
    // The item acts and its menu closes (and lets go of the keyboard) before the stop shortcut.
    EXPECT_TRUE(eventually(
        [&] {
            const auto all = x11::accessibles_of(editor_program.pid());
            return std::none_of(all.begin(), all.end(),
                                [](const x11::AccessibleArea& a) { return a.name == "Select All" && a.showing; });
        },
        patience, 100ms))
        << "the menu stayed open";

    const auto body = stop_and_save(main, program, "Select the whole text");
    ASSERT_FALSE(body.is_null());
    const auto& actions = body.at("actions");
    ASSERT_EQ(actions.size(), 2u) << body.dump(2);
    EXPECT_EQ(actions[0].at("description"), "Click on \"Edit\"") << program.standard_error();
    EXPECT_EQ(actions[1].at("description"), "Click on \"Select All\"") << program.standard_error();
    EXPECT_EQ(actions[1].at("x"), select_all->centre_x() - region.x);
    EXPECT_EQ(actions[1].at("y"), select_all->centre_y() - region.y);
}

// Whole captures as a user makes them, each click on another program's named button a step: a
// whole display from the shortcut, a region drawn from a corner of the screen, a window picked in
// the selector and moved while it is recorded. Each step's screenshot holds the screen as it was
// without any pixel of the program's windows, while the recording badge stays in sight. ctest
// runs them under openbox, under xfwm4 and with no window manager (desktop_end_to_end_xfwm4,
// desktop_end_to_end_bare).
const std::vector<std::string> button_names{"Save", "Open", "Send"};

class DesktopCapture : public DesktopProgram {
  protected:
    // The program, signed in, with the test application's window at (x, y) beside it.
    void start_signed_in(int app_x, int app_y) {
        app = std::make_unique<x11::ButtonApp>("Invoice editor", app_x, app_y, "Save,Open,Send");
        ASSERT_TRUE(app->ready()) << "the test application did not start";
        editor = desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app->window() && w.viewable; });
        ASSERT_TRUE(editor.has_value()) << windows_text();
        buttons = app->buttons();
        ASSERT_EQ(run(source_dir() / "scripts" / "install-desktop-entry", {binary.string()}), 0);
        program = start();
        main = main_window();
        ASSERT_TRUE(main.has_value()) << program->standard_error();
        ASSERT_NO_FATAL_FAILURE(sign_in(*main, *program));
        pid = main->pid;
    }

    std::optional<XClientWindow> overlay(const std::string& title, std::chrono::milliseconds timeout = 30s) {
        return desktop.wait_for_window(
            [&](const XClientWindow& w) { return w.pid == pid && w.viewable && w.title == title; }, timeout);
    }

    // The border (and the badge) once the countdown is over; the badge must be in sight on the screen.
    void expect_recording_overlays() {
        const auto border = overlay("Quorvane Capture");
        ASSERT_TRUE(border.has_value()) << "no border after the countdown\n"
                                        << windows_text() << program->standard_error();
        EXPECT_TRUE(border->override_redirect) << "a window manager may move the border";
        EXPECT_EQ(border->type, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
        badge = overlay("Quorvane Recording", patience);
        ASSERT_TRUE(badge.has_value()) << "no badge\n" << windows_text();
        EXPECT_TRUE(badge->override_redirect);
        const XRect screen = desktop.screen();
        EXPECT_GE(badge->frame.x, 0);
        EXPECT_GE(badge->frame.y, 0);
        EXPECT_LE(badge->frame.x + badge->frame.width, screen.width);
        EXPECT_LE(badge->frame.y + badge->frame.height, screen.height);
        // The badge's pill, 10 pixels inside its window's top right corner: painted and shown.
        pill = XRect{badge->frame.x + badge->frame.width - scaled(40), badge->frame.y + scaled(16), scaled(20),
                     scaled(16)};
        EXPECT_TRUE(desktop.wait_until_painted(*pill, patience)) << "the badge is not on the screen";
        pill_pixels = desktop.pixels(*pill);
    }

    // Clicks each button as a person does and waits for its step's upload.
    void click_buttons() {
        desktop.activate(app->window());
        ASSERT_TRUE(desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app->window() && w.focused; }))
            << windows_text();
        std::size_t uploads = service->request_count(local_service::Endpoint::upload_image);
        for (const auto& button : buttons) {
            desktop.move_pointer(button.centre_x(), button.centre_y());
            (void)settled_pixels(desktop, {button.x - 4, button.y - 4, button.w + 8, button.h + 8});
            desktop.click(button.centre_x(), button.centre_y());
            (void)eventually([&] { return service->request_count(local_service::Endpoint::upload_image) > uploads; },
                             30s);
            ASSERT_GT(service->request_count(local_service::Endpoint::upload_image), uploads)
                << "no step uploaded for " << button.name << "\n"
                << program->standard_error();
            uploads = service->request_count(local_service::Endpoint::upload_image);
        }
        EXPECT_EQ(app->clicked(), button_names) << "the clicks did not reach the editor";
        // The badge counts the steps, on the screen all along.
        if (pill) {
            EXPECT_TRUE(desktop.wait_until_changed(*pill, pill_pixels, patience))
                << "the badge does not count: " << pill->x << "," << pill->y << " " << pill->width << "x"
                << pill->height << "\n"
                << windows_text();
        }
    }

    // Ctrl+Shift+4, a title and Enter: the created guide's body.
    support::json::Value save(const std::string& title) {
        desktop.press_chord({"Control_L", "Shift_L", "4"});
        EXPECT_TRUE(desktop.wait_until_gone(
            [](const XClientWindow& w) { return w.title == "Quorvane Recording" && w.viewable; }));
        main = main_back_to_save();
        if (!main) return {};
        const auto guides = name_the_guide(*main, *program, title);
        if (guides.size() != 1) return {};
        return support::json::Value::parse(guides[0].body);
    }

    // The screen as it is with the program's windows out of the way: main minimized, the editor
    // active, no button under the pointer.
    std::vector<std::uint8_t> screen_without_program(const XRect& area) {
        if (main) {
            desktop.minimize(main->id);
            EXPECT_TRUE(desktop.wait_for_window([&](const XClientWindow& w) { return w.id == main->id && w.hidden; }));
        }
        desktop.activate(app->window());
        EXPECT_TRUE(
            desktop.wait_for_window([&](const XClientWindow& w) { return w.id == app->window() && w.focused; }));
        const XRect screen = desktop.screen();
        desktop.move_pointer(screen.width - 2, screen.height - 2);
        return settled_pixels(desktop, area);
    }

    // The guide's steps: one per button, named after it, at its place in the area whose top left
    // corner is `origin`, then one per point of `more` (clicks elsewhere, in order), each
    // screenshot the area's pixels of `screen` (within the pressed buttons' outlines, which
    // depend on the moment).
    void expect_steps(const support::json::Value& body, const XRect& area, const std::vector<std::uint8_t>& screen,
                      const std::string& name, const std::vector<std::pair<int, int>>& more = {}) {
        const auto& actions = body.at("actions");
        ASSERT_EQ(actions.size(), button_names.size() + more.size()) << body.dump(2);
        EXPECT_EQ(body.at("totalW"), std::round(area.width / scale));
        EXPECT_EQ(body.at("totalH"), std::round(area.height / scale));
        desktop.screenshot(area, screenshot_folder() / (name + "-after.png"));
        std::vector<std::pair<int, int>> clicks;
        for (const auto& button : buttons) clicks.emplace_back(button.centre_x(), button.centre_y());
        clicks.insert(clicks.end(), more.begin(), more.end());
        std::vector<XRect> allowed;
        for (const auto& b : buttons) allowed.push_back({b.x - 4, b.y - 4, b.w + 8, b.h + 8});
        for (std::size_t i = 0; i < clicks.size(); ++i) {
            const auto [x, y] = clicks[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ", click at " + std::to_string(x) + "," + std::to_string(y));
            if (i < button_names.size()) {
                EXPECT_EQ(actions[i].at("description"), "Click on \"" + button_names[i] + "\"")
                    << program->standard_error();
            }
            // Logical pixels from the area's corner.
            EXPECT_DOUBLE_EQ(actions[i].at("x").get<double>(), (x - area.x) / scale);
            EXPECT_DOUBLE_EQ(actions[i].at("y").get<double>(), (y - area.y) / scale);
            const auto bytes = service->image_bytes(actions[i].at("image"));
            ASSERT_TRUE(bytes.has_value());
            const auto shot = decode_png_rgba(*bytes);
            ASSERT_TRUE(shot.has_value()) << "the screenshot is no PNG";
            ASSERT_EQ(shot->width, static_cast<std::uint32_t>(area.width));
            ASSERT_EQ(shot->height, static_cast<std::uint32_t>(area.height));
            std::ofstream(screenshot_folder() / (name + "-step-" + std::to_string(i + 1) + ".png"), std::ios::binary)
                << *bytes;
            EXPECT_EQ(differing_pixels(*shot, screen, area, allowed), 0u)
                << "step " << i + 1 << " holds other pixels than the screen without the program (see "
                << screenshot_folder() << ")";
        }
    }

    std::unique_ptr<x11::ButtonApp> app;
    std::vector<x11::ButtonRect> buttons;  // where they are on the screen
    std::optional<XClientWindow> editor;
    std::optional<Program> program;
    std::optional<XClientWindow> main;
    std::optional<XClientWindow> badge;
    std::optional<XRect> pill;
    std::vector<std::uint8_t> pill_pixels;
    int pid = 0;
};

// Ctrl+Shift+3 records the whole display; the badge, kept on the screen over it, is in no step.
TEST_F(DesktopCapture, WholeDisplayFromTheShortcutRecordsEveryClick) {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(100, 120));
    desktop.press_chord({"Control_L", "Shift_L", "3"});
    ASSERT_NO_FATAL_FAILURE(expect_recording_overlays());
    ASSERT_NO_FATAL_FAILURE(click_buttons());
    desktop.screenshot(desktop.screen(), screenshot_folder() / "display-recording.png");
    const auto body = save("Send an invoice");
    ASSERT_FALSE(body.is_null());
    const XRect screen = desktop.screen();
    expect_steps(body, screen, screen_without_program(screen), "display");
}

// A region dragged out from the screen's top left corner: the border reaches off the screen, the
// badge sits outside the region.
TEST_F(DesktopCapture, RegionFromTheScreensCornerRecordsEveryClick) {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(60, 60));
    const XRect region{0, 0, editor->frame.x + editor->frame.width + 20, editor->frame.y + editor->frame.height + 20};
    ASSERT_LT(region.x + region.width, main->frame.x) << "main covers the region\n" << windows_text();
    const RegionPatch patch(desktop, region);
    ASSERT_TRUE(open_selector(main, patch).has_value()) << "no region selector\n"
                                                        << windows_text() << program->standard_error();
    desktop.drag(region.x, region.y, region.x + region.width, region.y + region.height);
    ASSERT_TRUE(patch.dimmed(false, patience)) << "the selector shows no selection";
    desktop.screenshot(desktop.screen(), screenshot_folder() / "corner-selector.png");
    desktop.tap_key("Return");
    ASSERT_NO_FATAL_FAILURE(expect_recording_overlays());
    const auto border = overlay("Quorvane Capture");
    ASSERT_TRUE(border.has_value());
    // Exactly where the program put it: 26 pixels beyond the region on every side.
    EXPECT_EQ(border->frame.x, region.x - 26);
    EXPECT_EQ(border->frame.y, region.y - 26);
    EXPECT_EQ(border->frame.width, region.width + 52);
    EXPECT_EQ(border->frame.height, region.height + 52);
    EXPECT_GE(badge->frame.y, region.y + region.height) << "the badge is over the region";
    ASSERT_NO_FATAL_FAILURE(click_buttons());
    desktop.screenshot(desktop.screen(), screenshot_folder() / "corner-recording.png");
    const auto body = save("Send an invoice");
    ASSERT_FALSE(body.is_null());
    expect_steps(body, region, screen_without_program(region), "corner");
}

// A window picked by a click in the selector, moved while it is recorded: the border and the
// badge follow it, and the steps are taken where it now is.
TEST_F(DesktopCapture, WindowPickedInTheSelectorIsFollowedWhenMoved) {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(100, 160));
    const RegionPatch patch(desktop, editor->frame);
    ASSERT_TRUE(open_selector(main, patch).has_value()) << "no region selector\n" << windows_text();
    // A click on the window picks it (its frame, decorations and all, becomes the selection).
    const auto& first = buttons.front();
    desktop.click(first.centre_x(), first.centre_y());
    ASSERT_TRUE(patch.dimmed(false, patience)) << "the selector did not pick the window";
    desktop.tap_key("Return");
    ASSERT_NO_FATAL_FAILURE(expect_recording_overlays());
    const auto before = overlay("Quorvane Capture");
    ASSERT_TRUE(before.has_value());

    // Moved as a window manager moves it.
    desktop.move_window(app->window(), editor->frame.x + 300, editor->frame.y + 120);
    const auto moved = desktop.wait_for_window(
        [&](const XClientWindow& w) { return w.id == app->window() && w.frame.x > editor->frame.x; });
    ASSERT_TRUE(moved.has_value()) << "the window did not move\n" << windows_text();
    const int dx = moved->frame.x - editor->frame.x;
    const int dy = moved->frame.y - editor->frame.y;
    const auto followed = desktop.wait_for_window([&](const XClientWindow& w) {
        return w.pid == pid && w.title == "Quorvane Capture" && w.frame.x == before->frame.x + dx &&
               w.frame.y == before->frame.y + dy;
    });
    ASSERT_TRUE(followed.has_value()) << "the border did not follow the window\n" << windows_text();
    const auto badge_moved = desktop.wait_for_window([&](const XClientWindow& w) {
        return w.pid == pid && w.title == "Quorvane Recording" && w.frame.x == badge->frame.x + dx;
    });
    ASSERT_TRUE(badge_moved.has_value()) << "the badge did not follow the window\n" << windows_text();
    pill->x += dx;
    pill->y += dy;
    for (auto& button : buttons) {
        button.x += dx;
        button.y += dy;
    }
    ASSERT_NO_FATAL_FAILURE(click_buttons());
    const auto body = save("Send an invoice");
    ASSERT_FALSE(body.is_null());
    // The captured area is the window's frame where it now is: the border's inner edge.
    const XRect area{followed->frame.x + 26, followed->frame.y + 26, followed->frame.width - 52,
                     followed->frame.height - 52};
    expect_steps(body, area, screen_without_program(area), "window");
}

// A maximized window picked in the selector: its frame is the whole display, so the border's ring
// lies off the screen and the badge has no room beside the area. The badge stays in sight and
// out of every step, clicks up to the window's very edges are steps, and each screenshot is the
// window's pixels.
TEST_F(DesktopCapture, MaximizedWindowPickedInTheSelectorIsRecordedToItsEdges) {
    if (!desktop.window_manager()) GTEST_SKIP() << "needs a window manager to maximize the window";
    ASSERT_NO_FATAL_FAILURE(start_signed_in(100, 160));
    const XRect screen = desktop.screen();
    desktop.maximize(app->window());
    const auto maximized = desktop.wait_for_window([&](const XClientWindow& w) {
        return w.id == app->window() && w.frame.x == 0 && w.frame.width == screen.width &&
               w.frame.y + w.frame.height == screen.height;
    });
    ASSERT_TRUE(maximized.has_value()) << "the window did not maximize\n" << windows_text();
    // Its buttons spread over the wider window: where an assistive program now finds them.
    for (auto& button : buttons) {
        const auto found = x11::wait_for_accessible(app->pid(), "push button", button.name);
        ASSERT_TRUE(found.has_value()) << button.name << " is not readable";
        button = {button.name, found->x, found->y, found->w, found->h};
    }
    // Main in front of it, as after a click on main in the task bar.
    desktop.activate(main->id);
    main = desktop.wait_for_window([&](const XClientWindow& w) { return w.id == main->id && w.focused; });
    ASSERT_TRUE(main.has_value()) << "main did not come to the front\n" << windows_text();

    const RegionPatch patch(desktop, {screen.width / 4, screen.height / 2, 40, 40});
    ASSERT_TRUE(open_selector(main, patch).has_value()) << "no region selector\n" << windows_text();
    desktop.click(buttons.front().centre_x(), buttons.front().centre_y());
    ASSERT_TRUE(patch.dimmed(false, patience)) << "the selector did not pick the window";
    desktop.screenshot(screen, screenshot_folder() / "maximized-selector.png");
    desktop.tap_key("Return");
    ASSERT_NO_FATAL_FAILURE(expect_recording_overlays());
    const auto border = overlay("Quorvane Capture");
    ASSERT_TRUE(border.has_value());
    // The window's frame, title bar and all, is the display.
    EXPECT_EQ(border->frame.x, -26);
    EXPECT_EQ(border->frame.y, -26);
    EXPECT_EQ(border->frame.width, screen.width + 52);
    EXPECT_EQ(border->frame.height, screen.height + 52);
    desktop.screenshot(screen, screenshot_folder() / "maximized-recording.png");

    ASSERT_NO_FATAL_FAILURE(click_buttons());
    // The window's edges: its left and right columns and its bottom row, and its title bar.
    const std::vector<std::pair<int, int>> edges{{0, screen.height / 2},
                                                 {screen.width - 1, screen.height / 2},
                                                 {screen.width / 2, screen.height - 1},
                                                 {screen.width / 2, 0}};
    for (const auto& [x, y] : edges) {
        ASSERT_NO_FATAL_FAILURE(
            click_step(*program, x, y, "the edge at " + std::to_string(x) + "," + std::to_string(y)));
    }
    const auto body = save("Maximized");
    ASSERT_FALSE(body.is_null());
    expect_steps(body, screen, screen_without_program(screen), "maximized", edges);
}

// At GDK_SCALE=2 GTK places a window only on every second physical pixel: a window whose frame
// starts on an odd pixel, picked in the selector, still has the border's band all around it to
// the pixel, and each step holds the window's pixels with no pixel of the ring.
TEST_F(DesktopCapture, WindowAtAnOddPlaceIsFramedToThePixelAtAGdkScaleOf2) {
    if (!room_for_main_at_200_percent())
        GTEST_SKIP() << "needs a screen of 1440 rows (scripts/desktop-session --size 3840x2160)";
    scale = 2.0;
    extra["GDK_SCALE"] = "2";
    ASSERT_NO_FATAL_FAILURE(start_signed_in(101, 161));
    // The captured area: the window's frame, title bar and all.
    const XRect area = editor->outer;
    ASSERT_TRUE(area.x % 2 == 1 && area.y % 2 == 1) << "the window's frame is not on odd pixels\n" << windows_text();
    const RegionPatch patch(desktop, editor->frame);
    ASSERT_TRUE(open_selector(main, patch).has_value()) << "no region selector\n" << windows_text();
    desktop.click(buttons.front().centre_x(), buttons.front().centre_y());
    ASSERT_TRUE(patch.dimmed(false, patience)) << "the selector did not pick the window";
    desktop.tap_key("Return");
    ASSERT_NO_FATAL_FAILURE(expect_recording_overlays());
    const auto border = overlay("Quorvane Capture");
    ASSERT_TRUE(border.has_value());
    desktop.screenshot(desktop.screen(), screenshot_folder() / "gdk-scale-2-window-recording.png");
    // Its band, 26 logical pixels, all around the window: a pixel wider where GTK cannot start it
    // on the window's odd pixel, never narrower.
    const int right = area.x + area.width, bottom = area.y + area.height;
    const int border_right = border->frame.x + border->frame.width;
    const int border_bottom = border->frame.y + border->frame.height;
    EXPECT_TRUE(border->frame.x <= area.x - 52 && border->frame.x >= area.x - 53) << windows_text();
    EXPECT_TRUE(border->frame.y <= area.y - 52 && border->frame.y >= area.y - 53) << windows_text();
    EXPECT_TRUE(border_right >= right + 52 && border_right <= right + 53) << windows_text();
    EXPECT_TRUE(border_bottom >= bottom + 52 && border_bottom <= bottom + 53) << windows_text();
    // What of it is on the screen covers no pixel of the window, so no grab has to take it away.
    for (const auto& [x, y, w, h] : x11::shape_rectangles(border->id)) {
        const int left = border->frame.x + x, top = border->frame.y + y;
        EXPECT_TRUE(left + w <= area.x || left >= right || top + h <= area.y || top >= bottom)
            << "the border's shape " << left << "," << top << " " << w << "x" << h << " reaches into the window "
            << area.x << "," << area.y << " " << area.width << "x" << area.height;
    }
    ASSERT_NO_FATAL_FAILURE(click_buttons());
    const auto body = save("Send an invoice");
    ASSERT_FALSE(body.is_null());
    expect_steps(body, area, screen_without_program(area), "gdk-scale-2-window");
}

// The mean of an area's red, green and blue.
double brightness(const std::vector<std::uint8_t>& rgba) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) sum += rgba[i] + rgba[i + 1] + rgba[i + 2];
    return rgba.empty() ? 0.0 : sum / (3.0 * static_cast<double>(rgba.size() / 4));
}

// The countdown dims the display it covers: the windows beneath it stay in sight, also where no
// compositor shows them through it (ctest runs it on the plain X server and under openbox without
// one), and not a uniform dark screen for its three seconds.
TEST_F(DesktopCapture, CountdownShowsTheScreenBeneathItDimmed) {
    ASSERT_NO_FATAL_FAILURE(start_signed_in(100, 120));
    // The editor's middle, and the empty desktop beside it.
    const XRect on_editor{editor->frame.x + editor->frame.width / 2 - 10,
                          editor->frame.y + editor->frame.height / 2 - 10, 20, 20};
    const XRect beside{editor->frame.x + editor->frame.width + 60, on_editor.y, 20, 20};
    const double undimmed = brightness(settled_pixels(desktop, on_editor));
    ASSERT_GT(undimmed, brightness(desktop.pixels(beside)) + 80) << "the editor is not lighter than the desktop";

    desktop.press_chord({"Control_L", "Shift_L", "3"});
    // Over the primary display, the one the shortcut records.
    const auto monitors = desktop.monitors();
    const XRect display = monitors.empty() ? desktop.screen() : monitors.front();
    const auto countdown = desktop.wait_for_window([&](const XClientWindow& w) {
        return w.pid == pid && w.viewable && w.skip_taskbar && w.title == "Quorvane Desktop" &&
               w.frame.width == display.width;
    });
    ASSERT_TRUE(countdown.has_value()) << "no countdown\n" << windows_text() << program->standard_error();
    // Read while it is up (three seconds): the darkest reading of the editor, and the desktop then.
    double dimmed = undimmed, empty = 0;
    const bool shows_through = eventually(
        [&] {
            const double now = brightness(desktop.pixels(on_editor));
            const double desktop_now = brightness(desktop.pixels(beside));
            if (now < dimmed) std::tie(dimmed, empty) = std::pair(now, desktop_now);
            return now < undimmed - 20 && now > desktop_now + 40;
        },
        3s, 20ms);
    desktop.screenshot(display, screenshot_folder() / "countdown-over-the-screen.png");
    EXPECT_TRUE(shows_through) << "under the countdown the editor read at darkest " << dimmed << " (" << undimmed
                               << " undimmed), the desktop beside it then " << empty;
    ASSERT_NO_FATAL_FAILURE(expect_recording_overlays());
}

// Two displays side by side (scripts/desktop-session --monitors, ctest desktop_end_to_end_two_displays):
// the second one picked in main's display list and recorded with "Record full screen". The
// countdown covers that display, the badge waits on the other, and each step holds that display's
// pixels with the click counted from its corner.
TEST_F(DesktopCapture, SecondDisplayPickedInMainIsRecordedWithItsOwnPixels) {
    const auto monitors = desktop.monitors();
    if (monitors.size() != 2 || monitors[1].x < monitors[0].x + monitors[0].width)
        GTEST_SKIP() << "needs two displays side by side (scripts/desktop-session --monitors)";
    const XRect second = monitors[1];
    ASSERT_NO_FATAL_FAILURE(start_signed_in(second.x + 100, second.y + 120));
    ASSERT_GE(editor->frame.x, second.x) << "the editor is not on the second display\n" << windows_text();
    main = desktop.wait_until_still(main->id);
    ASSERT_TRUE(main.has_value());
    ASSERT_LT(main->frame.x + main->frame.width, second.x) << "main is not on the primary display\n" << windows_text();

    // The display list (below the two cards): opened, the next entry taken with the keys.
    const XRect picker{main->frame.x + 20, main->frame.y + scaled(294), main->frame.width - 40, scaled(36)};
    const auto before = settled_pixels(desktop, picker);
    bool picked = false;
    for (int attempt = 0; attempt < 3 && !picked; ++attempt) {
        desktop.click(picker.x + picker.width / 2, picker.y + picker.height / 2, 80ms);
        std::this_thread::sleep_for(500ms);  // a person's pace: the list opens before the keys
        desktop.tap_key("Down");
        desktop.tap_key("Return");
        picked = desktop.wait_until_changed(picker, before, 10s);
    }
    ASSERT_TRUE(picked) << "the second display could not be picked\n" << windows_text();
    desktop.screenshot(main->frame, screenshot_folder() / "second-display-picked.png");
    // "Record full screen".
    desktop.click(main->frame.x + main->frame.width / 2, main->frame.y + scaled(130), 80ms);

    const auto countdown = desktop.wait_for_window(
        [&](const XClientWindow& w) {
            return w.pid == pid && w.viewable && w.skip_taskbar && w.title == "Quorvane Desktop";
        },
        patience);
    ASSERT_TRUE(countdown.has_value()) << "no countdown\n" << windows_text() << program->standard_error();
    EXPECT_TRUE(countdown->frame.x == second.x && countdown->frame.y == second.y &&
                countdown->frame.width == second.width && countdown->frame.height == second.height)
        << "the countdown does not cover the second display\n"
        << windows_text();
    ASSERT_NO_FATAL_FAILURE(expect_recording_overlays());
    const auto border = overlay("Quorvane Capture");
    ASSERT_TRUE(border.has_value());
    EXPECT_EQ(border->frame.x, second.x - 26);
    EXPECT_EQ(border->frame.width, second.width + 52);
    EXPECT_TRUE(badge->frame.x + badge->frame.width <= second.x || badge->frame.x >= second.x + second.width)
        << "the badge is over the recorded display\n"
        << windows_text();
    ASSERT_NO_FATAL_FAILURE(click_buttons());
    desktop.screenshot(desktop.screen(), screenshot_folder() / "second-display-recording.png");
    const auto body = save("Send an invoice");
    ASSERT_FALSE(body.is_null());
    expect_steps(body, second, screen_without_program(second), "second-display");
}

}  // namespace
}  // namespace quorvane::test
