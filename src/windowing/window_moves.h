// Window moves many flows share; callable from any thread (window requests go to the main thread).
#pragma once

#include "shell/app.h"

namespace quorvane::windowing {

// Brings "main" forward (show, unminimize, focus) and hides the "border" overlay (kept, not closed).
void hide_border_focus_main(const shell::AppHandle& app);

// Minimizes the main window, then shows the border window when one exists; creates nothing.
void minimize_main_show_border(const shell::AppHandle& app);

// Shows or hides the border overlay when it exists: the "border" window and its "badge", if the
// badge has a window of its own.
void show_border(const shell::AppHandle& app);
void hide_border(const shell::AppHandle& app);

}  // namespace quorvane::windowing
