// The desktop program in real windows on an X desktop (scripts/desktop-session): its windows as
// the window manager sees them, shortcuts and second starts through real key presses and real
// processes, the web service played by the local stand-in, links opened by the desktop's handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "desktop/x_desktop.h"
#include "local_service.h"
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

    // The program's main window once it is shown.
    std::optional<XClientWindow> main_window(const Program& program, std::chrono::milliseconds timeout = 30s) {
        (void)program;
        return desktop.wait_for_window(
            [](const XClientWindow& w) { return w.title == "Quorvane Desktop" && w.viewable && !w.hidden; }, timeout);
    }

    TempDir dir;
    UserEnvironment user{dir.path()};
    std::unique_ptr<local_service::LocalService> service;
    std::map<std::string, std::string> extra;
    XDesktop desktop;
};

TEST_F(DesktopProgram, StartsWithTheMainWindowCentred) {
    auto program = start();
    const auto main = main_window(program);
    ASSERT_TRUE(main.has_value()) << program.standard_error();
    EXPECT_EQ(main->frame.width, 404);
    EXPECT_EQ(main->frame.height, 668);
    // Centred on the screen; the window manager's title bar may shift it down a little.
    const XRect screen = desktop.screen();
    EXPECT_NEAR(main->frame.x + main->frame.width / 2.0, screen.width / 2.0, 4.0);
    EXPECT_NEAR(main->frame.y + main->frame.height / 2.0, screen.height / 2.0, 32.0);
    EXPECT_FALSE(main->skip_taskbar);
    EXPECT_FALSE(main->above);
    EXPECT_TRUE(desktop.wait_until_painted(main->frame)) << "the page never painted";
    desktop.screenshot(main->frame, screenshot_folder() / "main.png");
}

}  // namespace
}  // namespace quorvane::test
