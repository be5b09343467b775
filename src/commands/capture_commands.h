#pragma once

// Bodies of the commands that start a capture and of the countdown page's one call.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_binding.h"
#include "commands/settings.h"
#include "session/recorder.h"
#include "shell/app.h"

namespace quorvane::commands {

// A capture of the display `displayId` when it is listed (stored as the preferred display first,
// whatever the start then answers), else of the preferred display, which is not stored.
[[nodiscard]] CommandResult start_full_screen(const shell::AppHandle& app, session::Recorder& recorder,
                                              SettingsState& state, std::optional<std::uint32_t> display_id);
[[nodiscard]] CommandResult start_last_region(session::Recorder& recorder, SettingsState& state);
// The first saved region whose name is exactly `name` (case and length matter).
[[nodiscard]] CommandResult start_saved_region(session::Recorder& recorder, SettingsState& state,
                                               const std::string& name);

// The countdown's deadline in Unix epoch milliseconds; clicks are refused until then at least.
[[nodiscard]] CommandResult countdown_begin(const shell::AppHandle& app, session::Recorder& recorder,
                                            std::uint64_t secs);

}  // namespace quorvane::commands
