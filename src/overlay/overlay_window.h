#pragma once

// The window settings the overlays share (the countdown, the border and the selector).

#include <string>

#include "shell/window_settings.h"

namespace quorvane::overlay {

// An overlay over the screen: undecorated, transparent, always on top, out of the task bar, not
// focused when created, fixed in size, without a shadow, on every workspace, and placed exactly
// where asked with no window manager moving it. The capture overlays
// are made click-through and excluded from capture once built.
[[nodiscard]] inline shell::WindowSettings overlay_window_settings(std::string label, std::string page,
                                                                   std::string title, shell::LogicalPosition position,
                                                                   shell::LogicalSize inner_size) {
    shell::WindowSettings settings;
    settings.label = std::move(label);
    settings.url = {shell::WindowUrl::Kind::app, std::move(page)};
    settings.title = std::move(title);
    settings.position = position;
    settings.inner_size = inner_size;
    settings.decorations = false;
    settings.transparent = true;
    settings.always_on_top = true;
    settings.always_on_bottom = false;
    settings.skip_taskbar = true;
    settings.focus = false;
    settings.resizable = false;
    settings.shadow = false;
    settings.visible_on_all_workspaces = true;
    settings.overlay = true;
    return settings;
}

}  // namespace quorvane::overlay
