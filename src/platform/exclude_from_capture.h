#pragma once

// Keeps one of the program's overlay windows out of every screen capture.

#include <cstdint>
#include <optional>

#include "os/facilities.h"
#include "shell/window.h"

namespace quorvane::platform {

// Sets the window's display affinity to "exclude from capture" and logs what the system reports
// back. For an overlay drawn around the captured area, `interior_inset` (physical pixels) also
// cuts the window's interior out of it where the system cannot exclude the window. Failures are
// logged, never returned: the window stays, only without the exclusion.
void exclude_from_capture(const os::Facilities& os, const shell::Window& window,
                          std::optional<std::uint32_t> interior_inset = std::nullopt);

}  // namespace quorvane::platform
