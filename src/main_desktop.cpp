// The desktop program's backends: the GTK shell with real windows on the user's X11 display.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "config/app_context.h"
#include "lib/app_logger.h"
#include "lib/backends.h"
#include "os/x11/x11_facilities.h"
#include "screenshot/displays.h"
#include "shell/gtk/gtk_shell.h"

namespace quorvane::lib {

namespace {

// The displays as the program lists them, with the scales its captures and overlays use: the shell
// places, sizes and zooms its windows by the same ones.
shell::MonitorLayout program_monitors(std::weak_ptr<const os::Facilities> facilities) {
    return [facilities] {
        std::vector<shell::MonitorArea> out;
        const auto os = facilities.lock();
        if (!os) return out;
        for (const auto& display : screenshot::list_displays(*os)) {
            const auto& r = display.rect;
            out.push_back({{std::lround(r.x), std::lround(r.y), std::lround(r.x + r.w), std::lround(r.y + r.h)},
                           display.scale,
                           display.is_primary});
        }
        return out;
    };
}

}  // namespace

Backends make_backends() {
    // QUORVANE_DESKTOP_LOG=stderr writes the log records to standard error, for tests and for
    // finding out why something went wrong; otherwise they go nowhere.
    install_stderr_logger_if_asked("QUORVANE_DESKTOP_LOG");
    auto facilities = os::x11::make_facilities();
    auto backend = shell::gtk::make_backend(facilities ? program_monitors(*facilities) : shell::MonitorLayout());
    if (!backend) {
        std::fprintf(
            stderr,
            "error: %s; quorvane-desktop needs a graphical desktop (quorvane-desktop-headless runs without one)\n",
            backend.error().message.c_str());
        std::exit(1);
    }
    if (!facilities) {
        std::fprintf(stderr, "error: %s; quorvane-desktop needs an X11 display with RandR, SHAPE and XInput 2\n",
                     facilities.error().message.c_str());
        std::exit(1);
    }
    Backends backends;
    backends.backend = std::move(*backend);
    backends.facilities = std::move(*facilities);
    backends.build_context = [](std::span<const shell::EmbeddedFile> pages) { return config::app_context(pages); };
    return backends;
}

}  // namespace quorvane::lib
