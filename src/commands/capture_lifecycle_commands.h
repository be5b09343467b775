#pragma once

// Bodies of the commands that steer a running capture through the Recorder: its state, pause and
// resume, the save's request and cancel, the save itself and the discard.

#include <cstdint>
#include <string>

#include "commands/command_binding.h"
#include "os/facilities.h"
#include "session/recorder.h"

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

}  // namespace quorvane::commands
