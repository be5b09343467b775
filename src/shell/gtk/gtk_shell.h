// The desktop shell on GTK 3 and WebKitGTK: real windows on an X11 display (also XWayland), the
// embedded page in a web view per window, the page bridge over WebKit's script message handler,
// global shortcuts by key grabs, links opened with the desktop's default handler.
#pragma once

#include <memory>

#include "shell/backend.h"
#include "shell/error.h"

namespace quorvane::shell::gtk {

// Opens the display (DISPLAY) on the calling thread, which must then run the loop. An error
// when there is no X11 display to open.
[[nodiscard]] Result<std::unique_ptr<Backend>> make_backend();

}  // namespace quorvane::shell::gtk
