#pragma once

// The window list on X11: every top-level window in the window manager's stacking order (the
// window tree's without one), its process (_NET_WM_PID) and minimized state.

#include <memory>

#include "os/window_list.h"
#include "os/x11/x11_desktop.h"

namespace quorvane::os::x11 {

class X11WindowList final : public WindowList {
  public:
    explicit X11WindowList(std::shared_ptr<X11Desktop> desktop) : desktop_(std::move(desktop)) {}

    std::expected<std::vector<WindowHandle>, OsError> z_order() override;
    std::uint32_t process_id(WindowHandle window) override;
    bool is_minimized(WindowHandle window) override;
    std::uint32_t current_process_id() override;

  private:
    std::shared_ptr<X11Desktop> desktop_;
};

}  // namespace quorvane::os::x11
