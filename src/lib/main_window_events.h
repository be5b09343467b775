#pragma once

#include "shell/events.h"
#include "shell/window.h"

namespace quorvane::lib {

// The window-event handler: the border follows the main window's minimized state during a capture,
// and closing the main window during a capture minimizes it instead of ending the program.
void on_main_window_event(const shell::Window& window, const shell::WindowEvent& event);

}  // namespace quorvane::lib
