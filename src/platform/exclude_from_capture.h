#pragma once

// Keeps one of the program's overlay windows out of every screen capture.

#include "os/facilities.h"
#include "shell/window.h"

namespace quorvane::platform {

inline constexpr std::string_view kLogTarget = "quorvane_desktop_lib::platform::windows";

// Sets the window's display affinity to "exclude from capture" and logs what the system reports
// back. Failures are logged, never returned: the window stays, only without the exclusion.
void exclude_from_capture(const os::Facilities& os, const shell::Window& window);

}  // namespace quorvane::platform
