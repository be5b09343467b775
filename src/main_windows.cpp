// The Windows program's backends: the WebView2 shell and the Win32 facilities. Without the
// WebView2 Runtime nothing can be shown: the user is told so and the program ends with its code.
#include <cstdio>
#include <cstdlib>

#include "config/app_context.h"
#include "lib/app_logger.h"
#include "lib/backends.h"
#include "os/win32/win32_facilities.h"
#include "shell/webview2/webview2_runtime.h"
#include "shell/webview2/webview2_shell.h"

namespace quorvane::lib {

Backends make_backends() {
    // QUORVANE_DESKTOP_LOG=stderr writes the log records to standard error (the handle the starting
    // process gave), for tests and for finding out why something went wrong.
    install_stderr_logger_if_asked("QUORVANE_DESKTOP_LOG");
    // Before any window exists: positions and sizes are physical pixels of each monitor.
    (void)os::win32::enable_per_monitor_dpi_awareness();

    if (auto version = shell::webview2::installed_webview2_version(); !version) {
        std::fprintf(stderr, "error: the Microsoft Edge WebView2 Runtime is not installed (%s)\n",
                     version.error().message.c_str());
        std::fflush(stderr);
        std::exit(shell::webview2::report_missing_runtime(version.error().message));
    }
    auto backend = shell::webview2::make_backend();
    if (!backend) {
        std::fprintf(stderr, "error: %s\n", backend.error().message.c_str());
        std::exit(1);
    }
    auto facilities = os::win32::make_facilities();
    if (!facilities) {
        std::fprintf(stderr, "error: %s\n", facilities.error().message.c_str());
        std::exit(1);
    }
    Backends backends;
    backends.backend = std::move(*backend);
    backends.facilities = std::move(*facilities);
    backends.build_context = [](std::span<const shell::EmbeddedFile> pages) { return config::app_context(pages); };
    return backends;
}

}  // namespace quorvane::lib
