#pragma once

// The context queries that fill the pages' views: `home_context` for the main window's home view.

#include "commands/command_binding.h"
#include "commands/settings.h"
#include "screenshot/displays.h"
#include "shell/app.h"

namespace quorvane::commands {

// {"id","name","rect","scale","is_primary"}: a display as the pages see it (physical pixels).
[[nodiscard]] support::json::Ordered serialize_display(const screenshot::DisplayInfo& display);

// The account, permissions, displays, saved regions and settings the home view shows. Settings
// are copied under their lock and the displays listed without it.
[[nodiscard]] CommandResult home_context(const shell::AppHandle& app, SettingsState& state);

}  // namespace quorvane::commands
