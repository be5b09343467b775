#pragma once

// The context queries that fill the pages' views: `home_context` for the main window's home view,
// `selector_context` for the region selector.

#include "commands/command_binding.h"
#include "commands/selector_commands.h"
#include "commands/settings.h"
#include "overlay/selector.h"
#include "screenshot/displays.h"
#include "shell/app.h"

namespace quorvane::commands {

// {"id","name","rect","scale","is_primary"}: a display as the pages see it (physical pixels).
[[nodiscard]] support::json::Ordered serialize_display(const screenshot::DisplayInfo& display);

// The account, permissions, displays, saved regions and settings the home view shows. Settings
// are copied under their lock and the displays listed without it.
[[nodiscard]] CommandResult home_context(const shell::AppHandle& app, SettingsState& state);

// A physical rectangle in the display-local logical pixels of `display`: origin at its top-left
// corner, lengths divided by its scale (the region selector page's pixels).
[[nodiscard]] screenshot::Rect to_display_local(const screenshot::Rect& rect, const screenshot::DisplayInfo& display);

// {"id","title","app_name","rect"}: a selectable window; its rect is written as given.
[[nodiscard]] support::json::Ordered serialize_window(const overlay::SelectableWindow& window);

// The last opened selector's display (physical pixels), the windows whose frame centre lies on it
// (topmost first), and its saved and last regions, all in display-local logical pixels.
[[nodiscard]] CommandResult selector_context(const shell::AppHandle& app, SettingsState& state);

}  // namespace quorvane::commands
