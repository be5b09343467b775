// The Windows program's backends: the WebView2 shell and the Win32 facilities. The program has no
// console, so a start that fails is told in a message box, and logged.
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "config/app_context.h"
#include "lib/app_logger.h"
#include "lib/backends.h"
#include "lib/start_failure.h"
#include "os/win32/win32_facilities.h"
#include "shell/webview2/webview2_runtime.h"
#include "shell/webview2/webview2_shell.h"

namespace quorvane::lib {

namespace {

[[noreturn]] void fail_start(const StartFailure& failure, int exit_code) {
    std::fprintf(stderr, "error: %s\n", failure.details.c_str());
    std::fflush(stderr);
    tell_start_failure(failure);
    std::exit(exit_code);
}

}  // namespace

Backends make_backends() {
    // QUORVANE_DESKTOP_LOG=stderr writes the log records to standard error (the handle the starting
    // process gave), for tests and for finding out why something went wrong.
    install_stderr_logger_if_asked("QUORVANE_DESKTOP_LOG");
    set_start_failure_notice([](const StartFailure& failure) {
        shell::webview2::show_error_box(fmt::format("{}\n\nDetails: {}", failure.problem, failure.details));
    });
    // Before any window exists: positions and sizes are physical pixels of each monitor.
    (void)os::win32::enable_per_monitor_dpi_awareness();

    if (auto version = shell::webview2::installed_webview2_version(); !version) {
        fail_start(
            {.problem = std::string(shell::webview2::missing_runtime_problem), .details = version.error().message},
            shell::webview2::missing_runtime_exit_code);
    }
    // Without its environment no window could show its page: the user is told and the program ends.
    auto backend = shell::webview2::make_backend([](const std::string& reason) {
        tell_start_failure({.problem = std::string(shell::webview2::environment_failed_problem), .details = reason});
    });
    if (!backend) {
        fail_start({.problem = "Quorvane Desktop could not set up its windows. Restart Windows, then start Quorvane "
                               "Desktop again.",
                    .details = backend.error().message},
                   1);
    }
    auto facilities = os::win32::make_facilities();
    if (!facilities) {
        fail_start({.problem = "Quorvane Desktop could not reach the Windows services it records the screen with. "
                               "Restart Windows, then start Quorvane Desktop again.",
                    .details = facilities.error().message},
                   1);
    }
    Backends backends;
    backends.backend = std::move(*backend);
    backends.facilities = std::move(*facilities);
    backends.build_context = [](std::span<const shell::EmbeddedFile> pages) { return config::app_context(pages); };
    return backends;
}

}  // namespace quorvane::lib
