// A user of the desktop program on an X desktop, for the desktop tests and the desktop benchmarks:
// folders of their own (runtime, configuration, data, cache), the web service played by the local
// stand-in, a desktop web browser that writes down the links it is asked to open, and a new
// user's sign-in through the program's own windows. Needs DISPLAY (scripts/desktop-session).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/x_desktop.h"
#include "kit/program.h"
#include "kit/temp_dir.h"
#include "local_service.h"

namespace quorvane::test {

class DesktopUser {
  public:
    // Starts the local service; `service` stays empty (and `service_error` says why) when it
    // does not start.
    DesktopUser();

    // The desktop program (or another binary) started as this user.
    [[nodiscard]] Program start(const std::filesystem::path& binary, std::vector<std::string> args = {});
    // Runs a helper program as this user to its end; an error with its output unless it ended 0.
    [[nodiscard]] std::expected<void, std::string> run(const std::filesystem::path& program,
                                                       std::vector<std::string> args);

    // What the desktop's browser was asked to open, in order.
    [[nodiscard]] std::vector<std::string> opened_urls() const;
    // The program's main window once it is shown (and not minimized).
    std::optional<XClientWindow> main_window(std::chrono::milliseconds timeout = 30s);
    // "Get started", then "Sign in with browser" in main's onboarding (the page's layout: both
    // buttons span the window), again until `done`.
    void press_sign_in(const XClientWindow& main, const std::function<bool()>& done);
    // Signs in as a new user does: "Get started", "Sign in with browser" in main, the sign-in
    // page in the desktop's browser, the quorvane:// link handed back through the installed
    // desktop entry (scripts/install-desktop-entry run first); what went wrong, if anything.
    [[nodiscard]] std::expected<void, std::string> sign_in(const XClientWindow& main, Program& program);

    // The desktop's windows, one line each, for failure messages.
    [[nodiscard]] std::string windows_text();

    // The program's scale of the display: main's page lays out in logical pixels, its buttons
    // that many times further from its corner in physical ones.
    double scale = 1.0;
    [[nodiscard]] int scaled(int logical) const;

    TempDir dir;
    UserEnvironment user{dir.path()};
    std::unique_ptr<local_service::LocalService> service;
    std::string service_error;
    // The environment every start gets on top of this process's.
    std::map<std::string, std::string> extra;
    XDesktop desktop;

  private:
    [[nodiscard]] std::filesystem::path opened_file() const { return dir.path() / "opened.txt"; }
};

}  // namespace quorvane::test
