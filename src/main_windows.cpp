// The Windows program's platform: the WebView2 shell and the Win32 facilities. Without the
// WebView2 Runtime nothing can be shown: the user is told so and the program ends with its code.
#include <cstdio>
#include <cstdlib>

#include "config/app_context.h"
#include "lib/platform.h"
#include "os/win32/win32_facilities.h"
#include "shell/win32/webview2_runtime.h"
#include "shell/win32/win32_shell.h"

namespace quorvane::lib {

Platform make_platform() {
    // Before any window exists: positions and sizes are physical pixels of each monitor.
    (void)os::win32::enable_per_monitor_dpi_awareness();

    if (auto version = shell::win32::installed_webview2_version(); !version) {
        std::fprintf(stderr, "error: the Microsoft Edge WebView2 Runtime is not installed (%s)\n",
                     version.error().message.c_str());
        std::fflush(stderr);
        std::exit(shell::win32::report_missing_runtime(version.error().message));
    }
    auto backend = shell::win32::make_backend();
    if (!backend) {
        std::fprintf(stderr, "error: %s\n", backend.error().message.c_str());
        std::exit(1);
    }
    Platform platform;
    platform.backend = std::move(*backend);
    platform.facilities = std::make_shared<os::Facilities>(os::win32::make_facilities());
    platform.build_context = [](std::span<const shell::EmbeddedFile> pages) { return config::app_context(pages); };
    return platform;
}

}  // namespace quorvane::lib
