#pragma once

// The top-level windows of the desktop as the window manager lists them: their z-order, owning
// process and minimized state, and the program's own process id. Backends: os/sim, os/win32
// (EnumWindows, GetWindowThreadProcessId, IsIconic, GetCurrentProcessId), os/x11.

#include <cstdint>
#include <expected>
#include <vector>

#include "os/os_error.h"
#include "os/screen_capture.h"

namespace quorvane::os {

// Thread-safe.
class WindowList {
  public:
    virtual ~WindowList() = default;

    // Every top-level window, topmost first.
    [[nodiscard]] virtual std::expected<std::vector<WindowHandle>, OsError> z_order() = 0;
    // 0 when the window is gone.
    [[nodiscard]] virtual std::uint32_t process_id(WindowHandle window) = 0;
    [[nodiscard]] virtual bool is_minimized(WindowHandle window) = 0;
    [[nodiscard]] virtual std::uint32_t current_process_id() = 0;
};

}  // namespace quorvane::os
