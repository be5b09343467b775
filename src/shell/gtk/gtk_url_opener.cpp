#include "shell/gtk/gtk_url_opener.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/clock.h"
#include "support/log.h"
#include "support/threads.h"

extern char** environ;

namespace quorvane::shell::gtk {

namespace {

constexpr std::string_view log_target = "quorvane_desktop_lib::shell::gtk";

// A GError's message, which is freed.
std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return message;
}

// The default application of the link's scheme (the desktop's "web browser" setting for http).
std::optional<std::string> open_with_default_application(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
    return take_message(error);
}

// org.freedesktop.portal.OpenURI, which sandboxed and portal-based desktops answer (it may let the
// user choose an application).
std::optional<std::string> open_with_portal(const std::string& url) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return take_message(error);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop",
                                                  "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
                                                  "OpenURI", g_variant_new("(ssa{sv})", "", url.c_str(), &options),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return take_message(error);
    g_variant_unref(reply);
    return std::nullopt;
}

// Starts `argv` (found on PATH) and watches it for a moment: a failure in that time is the
// opener's; one that keeps running has opened the link and is reaped when it ends.
std::optional<std::string> run_opener(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); error != 0)
        return fmt::format("cannot start {}: {}", argv[0], g_strerror(error));
    const auto deadline = support::clock::now() + opener_watch;
    while (support::clock::now() < deadline) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
            return WIFEXITED(status) ? fmt::format("{} ended with exit code {}", argv[0], WEXITSTATUS(status))
                                     : fmt::format("{} ended with signal {}", argv[0], WTERMSIG(status));
        }
        if (ended < 0) return std::nullopt;  // reaped elsewhere: it ran
        support::clock::sleep_for(std::chrono::milliseconds(20));
    }
    // Reaped when it ends, else it stays a zombie until the program ends; the handle is dropped, the
    // thread runs on.
    auto reaper = support::threads::spawn({.name = "opener-reaper"}, [pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    });
    if (!reaper) support::log::warn(log_target, "{} is not reaped: {}", argv[0], reaper.error().message);
    return std::nullopt;
}

// The commands of $BROWSER (separated by ':'), each split into words as a shell would split them
// but never run by one; "%s" in a word is the link, else the link is one more word.
std::vector<std::vector<std::string>> browser_commands(const std::string& url) {
    std::vector<std::vector<std::string>> commands;
    const char* browser = std::getenv("BROWSER");
    if (browser == nullptr) return commands;
    const std::string list = browser;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        start = end + 1;
        gchar** words = nullptr;
        if (entry.empty() || !g_shell_parse_argv(entry.c_str(), nullptr, &words, nullptr)) continue;
        std::vector<std::string> argv;
        bool placed = false;
        for (gchar** word = words; *word != nullptr; ++word) {
            std::string text = *word;
            for (std::size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + url.size())) {
                text.replace(at, 2, url);
                placed = true;
            }
            argv.push_back(std::move(text));
        }
        g_strfreev(words);
        if (!placed) argv.push_back(url);
        commands.push_back(std::move(argv));
    }
    return commands;
}

}  // namespace

Result<void> open_url_on_desktop(const std::string& url) {
    std::vector<std::string> failures;
    const auto tried = [&](std::string_view opener, std::optional<std::string> failure) {
        if (!failure) return true;
        failures.push_back(fmt::format("{}: {}", opener, *failure));
        return false;
    };
    if (tried("the default application", open_with_default_application(url))) return {};
    if (tried("the desktop portal", open_with_portal(url))) return {};
    if (tried("xdg-open", run_opener({"xdg-open", url}))) return {};
    for (const auto& command : browser_commands(url)) {
        if (tried("$BROWSER", run_opener(command))) return {};
    }
    // The link itself is not logged: a sign-in page's address carries its one-time state.
    support::log::warn(log_target, "no opener could open a link ({})", fmt::join(failures, "; "));
    return fail(ErrorKind::unavailable, std::string(no_browser_message));
}

}  // namespace quorvane::shell::gtk
