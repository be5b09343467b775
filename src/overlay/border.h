#pragma once

// The border overlay around the captured area (window label "border").

#include "shell/app.h"

namespace quorvane::overlay {

inline constexpr std::string_view kBorderLabel = "border";

// Requests the close of the border window when one exists. The close travels through the event
// loop, so the window may still exist for a moment after this returns.
void close_border_overlay(const shell::AppHandle& app);

// Minimizes the main window, then shows the border window when one exists; creates nothing.
void minimize_main_show_border(const shell::AppHandle& app);

}  // namespace quorvane::overlay
