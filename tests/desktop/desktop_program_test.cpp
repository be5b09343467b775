// The desktop program in real windows on an X desktop (scripts/desktop-session): its windows as
// the window manager sees them, shortcuts and second starts through real key presses and real
// processes, the web service played by the local stand-in, links opened by the desktop's handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "desktop/x_desktop.h"
#include "local_service.h"
#include "support/build_paths.h"
#include "support/program.h"

namespace quorvane::test {
namespace {

using ::testing::StartsWith;

const std::filesystem::path binary = QUORVANE_DESKTOP_BINARY;

class DesktopProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = local_service::LocalService::start();
        ASSERT_TRUE(started.has_value()) << started.error();
        service = std::move(*started);
        const auto data = dir.path() / "data";
        extra = {{"QUORVANE_WEB_BASE", service->web_base()},
                 {"QUORVANE_API_BASE", service->api_base()},
                 {"QUORVANE_IDENTITY_TOOLKIT_BASE", service->identity_toolkit_base()},
                 {"QUORVANE_SECURE_TOKEN_BASE", service->secure_token_base()},
                 {"QUORVANE_WEB_API_KEY", service->web_api_key()},
                 {"QUORVANE_SIM_VAULT_DIR", (dir.path() / "vault").string()},
                 {"HOME", (dir.path() / "home").string()},
                 {"XDG_DATA_HOME", data.string()},
                 {"XDG_CACHE_HOME", (dir.path() / "cache").string()}};
        // The desktop's web browser: a handler of http and https links that writes them down.
        std::filesystem::create_directories(data / "applications");
        const auto browser = dir.path() / "browser";
        std::ofstream(browser) << "#!/bin/sh\necho \"$1\" >> '" << opened_file().string() << "'\n";
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        std::ofstream(data / "applications" / "test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(user.config_home / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
               "x-scheme-handler/https=test-browser.desktop\n";
    }

    Program start(std::vector<std::string> args = {}) { return Program::start(binary, user, std::move(args), extra); }

    std::filesystem::path opened_file() const { return dir.path() / "opened.txt"; }

    // What the desktop's browser was asked to open, in order.
    std::vector<std::string> opened_urls() const {
        std::ifstream in(opened_file());
        std::vector<std::string> urls;
        for (std::string line; std::getline(in, line);) urls.push_back(line);
        return urls;
    }

    // The program's main window once it is shown (and not minimized).
    std::optional<XClientWindow> main_window(std::chrono::milliseconds timeout = 30s) {
        return desktop.wait_for_window(
            [](const XClientWindow& w) {
                // The overlays have the program's name too, but stay out of the task bar.
                return w.title == "Quorvane Desktop" && !w.skip_taskbar && w.viewable && !w.hidden;
            },
            timeout);
    }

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

    std::string windows_text() {
        std::ostringstream out;
        for (const auto& w : desktop.clients()) {
            out << "  \"" << w.title << "\" pid " << w.pid << " " << w.frame.width << "x" << w.frame.height << "+"
                << w.frame.x << "+" << w.frame.y << (w.hidden ? " hidden" : "") << (w.viewable ? "" : " unmapped") << (w.focused ? " focused" : "") << "\n";
        }
        return out.str();
    }

    TempDir dir;
    UserEnvironment user{dir.path()};
    std::unique_ptr<local_service::LocalService> service;
    std::map<std::string, std::string> extra;
    XDesktop desktop;
};

TEST_F(DesktopProgram, StartsWithTheMainWindowCentred) {
    auto program = start();
    const auto main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    EXPECT_EQ(main->frame.width, 404);
    EXPECT_EQ(main->frame.height, 668);
    // Centred on the screen; the window manager's title bar may shift it down a little.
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
        EXPECT_TRUE(main_window(10s).has_value()) << "the shortcut did not bring main back\n" << windows_text();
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
    EXPECT_EQ(second.wait(20s), 0) << second.standard_error();
    EXPECT_TRUE(main_window(10s).has_value()) << windows_text();
    const auto all = desktop.clients();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const XClientWindow& w) { return w.pid == main->pid; }),
              1)
        << windows_text();
    EXPECT_TRUE(program.running());
}

// A whole start as a new user has it: sign in through the desktop's browser, the quorvane://
// link handed back through the installed desktop entry, then a capture started and saved with the
// shortcuts. Screenshots of the windows go to the screenshot folder.
TEST_F(DesktopProgram, SignInByLinkThenCaptureWithTheShortcuts) {
    ASSERT_EQ(run(source_dir() / "scripts" / "install-desktop-entry", {binary.string()}), 0);
    auto program = start();
    auto main = main_window();
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    ASSERT_TRUE(desktop.wait_until_painted(main->frame));

    // "Get started", then "Sign in with browser" (the page's layout: both buttons span the window).
    const int centre = main->frame.x + main->frame.width / 2;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (opened_urls().empty() && std::chrono::steady_clock::now() < deadline) {
        desktop.click(centre, main->frame.y + 503);
        std::this_thread::sleep_for(400ms);
        desktop.click(centre, main->frame.y + 543);
        std::this_thread::sleep_for(400ms);
    }
    const auto urls = opened_urls();
    ASSERT_FALSE(urls.empty()) << "the sign-in never opened the browser\n" << program.standard_error();
    EXPECT_THAT(urls.back(), StartsWith(service->web_base() + "/app/desktop-auth?challenge="));

    auto link = local_service::sign_in_in_browser(urls.back(), {"kim@example.test", "Kim", "ws-team"});
    ASSERT_TRUE(link.has_value()) << link.error();
    ASSERT_THAT(*link, StartsWith("quorvane://auth?"));
    // The desktop opens the link with the program, whose second start hands it over.
    ASSERT_EQ(run("/usr/bin/gio", {"open", *link}), 0);
    const auto exchange_deadline = std::chrono::steady_clock::now() + 30s;
    while (service->request_count(local_service::Endpoint::TokenExchange) == 0 &&
           std::chrono::steady_clock::now() < exchange_deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(service->request_count(local_service::Endpoint::TokenExchange), 0u) << program.standard_error();
    EXPECT_TRUE(desktop.screenshot_window(main->id, screenshot_folder() / "main-signed-in.png"));

    const int pid = main->pid;
    const XRect screen = desktop.screen();
    desktop.press_chord({"Control_L", "Shift_L", "3"});
    const auto countdown = desktop.wait_for_window([&](const XClientWindow& w) {
        return w.pid == pid && w.viewable && w.frame.width == screen.width && w.frame.height == screen.height;
    });
    ASSERT_TRUE(countdown.has_value()) << "no countdown over the display\n" << windows_text() << program.standard_error();
    EXPECT_TRUE(countdown->above);
    EXPECT_TRUE(countdown->skip_taskbar);
    EXPECT_EQ(countdown->depth, 32) << "not transparent";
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
    EXPECT_TRUE(desktop.wait_until_gone([&](const XClientWindow& w) { return w.title == "Quorvane Capture"; }))
        << windows_text();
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
    EXPECT_TRUE(desktop.screenshot_window(selector->id, screenshot_folder() / "selector.png"));
}

}  // namespace
}  // namespace quorvane::test
