#pragma once

// Bodies of the short commands that only route to the capture session, answer fixed values on
// this platform, or edit the saved regions.

#include <cstdint>
#include <string>

#include "commands/command_binding.h"
#include "commands/settings.h"
#include "os/facilities.h"
#include "session/recorder.h"
#include "shell/app.h"

namespace quorvane::commands {

// The state payload of "app:state".
[[nodiscard]] CommandResult snapshot(session::Recorder& recorder);

[[nodiscard]] CommandResult request_save(session::Recorder& recorder);
[[nodiscard]] CommandResult cancel_save(session::Recorder& recorder);
[[nodiscard]] CommandResult discard_capture(session::Recorder& recorder);
[[nodiscard]] CommandResult pause_capture(session::Recorder& recorder);
// Holds off clicks for the next 500 ms in every phase, then resumes a paused capture.
[[nodiscard]] CommandResult resume_capture(session::Recorder& recorder);

// Saves the capture stopped for saving as a guide on the web service; answers the guide's URL.
[[nodiscard]] CommandResult save_guide(session::Recorder& recorder, os::Facilities& os, const std::string& title,
                                       bool is_public, std::int64_t team_access);

// Minimizes the main window and shows the border window when one exists.
[[nodiscard]] CommandResult hide_main_window(const shell::AppHandle& app);

// {"accessibility": true, "screenRecording": true}: this platform asks for neither.
[[nodiscard]] support::json::Ordered permissions_object();
[[nodiscard]] CommandResult get_permissions();
[[nodiscard]] CommandResult is_translocated();
// Accept any kind and do nothing on this platform.
[[nodiscard]] CommandResult request_permission(const std::string& kind);
[[nodiscard]] CommandResult open_permission_settings(const std::string& kind);

// Removes every saved region named exactly `name`, saves, and answers the listed regions left.
[[nodiscard]] CommandResult delete_saved_region(const shell::AppHandle& app, SettingsState& state,
                                                const std::string& name);

}  // namespace quorvane::commands
