#include "desktop/desktop_user.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit/wait.h"

namespace quorvane::test {

DesktopUser::DesktopUser() {
    auto started = local_service::LocalService::start();
    if (!started) {
        service_error = started.error();
        return;
    }
    service = std::move(*started);
    const auto data = dir.path() / "data";
    extra = {{"QUORVANE_WEB_BASE", service->web_base()},
             {"QUORVANE_API_BASE", service->api_base()},
             {"QUORVANE_IDENTITY_TOOLKIT_BASE", service->identity_toolkit_base()},
             {"QUORVANE_SECURE_TOKEN_BASE", service->secure_token_base()},
             {"QUORVANE_WEB_API_KEY", service->web_api_key()},
             {"QUORVANE_UPDATER_ENDPOINT", service->updater_endpoint()},
             {"QUORVANE_SIM_VAULT_DIR", (dir.path() / "vault").string()},
             {"HOME", (dir.path() / "home").string()},
             {"XDG_DATA_HOME", data.string()},
             {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
             // Its log, for failure messages.
             {"QUORVANE_DESKTOP_LOG", "stderr"}};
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

Program DesktopUser::start(const std::filesystem::path& binary, std::vector<std::string> args) {
    return Program::start(binary, user, std::move(args), extra);
}

std::expected<void, std::string> DesktopUser::run(const std::filesystem::path& program, std::vector<std::string> args) {
    auto helper = Program::start(program, user, std::move(args), extra);
    if (helper.wait(30s) == 0) return {};
    return std::unexpected(program.string() + " failed:\n" + helper.standard_error());
}

std::vector<std::string> DesktopUser::opened_urls() const {
    std::ifstream in(opened_file());
    std::vector<std::string> urls;
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
}

int DesktopUser::scaled(int logical) const { return static_cast<int>(std::lround(logical * scale)); }

std::optional<XClientWindow> DesktopUser::main_window(std::chrono::milliseconds timeout) {
    return desktop.wait_for_window(
        [](const XClientWindow& w) {
            // The overlays have the program's name too, but stay out of the task bar.
            return w.title == "Quorvane Desktop" && !w.skip_taskbar && w.viewable && !w.hidden;
        },
        timeout);
}

void DesktopUser::press_sign_in(const XClientWindow& main, const std::function<bool()>& done) {
    const int centre = main.frame.x + main.frame.width / 2;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // A person's pace, in real time: the page shows the next button only a moment after the
        // first click, and a click before that lands on nothing.
        desktop.click(centre, main.frame.y + scaled(503));
        std::this_thread::sleep_for(400ms);
        desktop.click(centre, main.frame.y + scaled(592));
        std::this_thread::sleep_for(400ms);
    }
}

std::expected<void, std::string> DesktopUser::sign_in(const XClientWindow& main, Program& program) {
    const auto failed = [&](const std::string& what) {
        return std::unexpected(what + "\n" + program.standard_error());
    };
    if (!desktop.wait_until_painted(main.frame)) return failed("main never painted");
    press_sign_in(main, [&] { return !opened_urls().empty(); });
    const auto urls = opened_urls();
    if (urls.empty()) return failed("the sign-in never opened the browser");
    if (!urls.back().starts_with(service->web_base() + "/app/desktop-auth?challenge="))
        return failed("the browser was asked to open " + urls.back());

    auto link = local_service::sign_in_in_browser(urls.back(), {"kim@example.test", "Kim", "ws-team"});
    if (!link) return failed("the sign-in page: " + link.error());
    if (!link->starts_with("quorvane://auth?")) return failed("the sign-in page returned " + *link);
    // The browser hands the link to the desktop as Chromium and Firefox do, through xdg-open, which
    // starts the program from its desktop entry; that second start hands it over.
    if (auto opened = run("/usr/bin/xdg-open", {*link}); !opened) return failed(opened.error());
    if (!eventually([&] { return service->request_count(local_service::Endpoint::token_exchange) > 0; }, 30s))
        return failed("the program never exchanged the sign-in");
    // Signed in once the identity service has answered and main's page has settled on it.
    if (!eventually([&] { return service->request_count(local_service::Endpoint::custom_token_sign_in) > 0; }, 30s))
        return failed("the program never signed in at the identity service");
    if (!desktop.wait_until_still(main.id)) return failed("main never settled after the sign-in");
    return {};
}

std::string DesktopUser::windows_text() {
    std::ostringstream out;
    for (const auto& w : desktop.clients()) {
        out << "  \"" << w.title << "\" pid " << w.pid << " " << w.frame.width << "x" << w.frame.height << "+"
            << w.frame.x << "+" << w.frame.y << (w.hidden ? " hidden" : "") << (w.viewable ? "" : " unmapped")
            << (w.focused ? " focused" : "") << "\n";
    }
    return out.str();
}

}  // namespace quorvane::test
