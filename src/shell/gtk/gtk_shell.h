// The desktop shell on GTK 3 and WebKitGTK: real windows on an X11 display (also XWayland), the
// embedded page in a web view per window, the page bridge over WebKit's script message handler,
// global shortcuts by key grabs, links opened with the desktop's default handler.
#pragma once

#include <memory>

#include "shell/backend.h"
#include "shell/error.h"
#include "shell/window_placement.h"

namespace quorvane::shell::gtk {

// Opens the display (DISPLAY) on the calling thread, which must then run the loop. An error
// when there is no X11 display to open. Windows are placed, sized and zoomed by the scales of
// `monitors` (the program's); without it, by GTK's own window scale.
[[nodiscard]] Result<std::unique_ptr<Backend>> make_backend(MonitorLayout monitors = {});

}  // namespace quorvane::shell::gtk
