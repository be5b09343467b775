#pragma once

// The screen-capture facility on X11: the monitors from XRandR, the top-level windows of other
// programs, and captures of the root window through MIT-SHM (XGetImage where shared memory
// cannot be used). X11 cannot leave a window out of a capture: one of the program's overlays over
// the area (the countdown in its last moments) is waited out, and a capture it never leaves fails.

#include <cstdint>
#include <memory>
#include <optional>

#include "os/screen_capture.h"
#include "os/x11/x11_desktop.h"

namespace quorvane::os::x11 {

class X11ScreenCapture final : public ScreenCapture {
  public:
    explicit X11ScreenCapture(std::shared_ptr<X11Desktop> desktop);

    std::expected<std::vector<MonitorHandle>, OsError> monitors() override;
    std::expected<std::int32_t, OsError> monitor_x(MonitorHandle monitor) override;
    std::expected<std::int32_t, OsError> monitor_y(MonitorHandle monitor) override;
    std::expected<std::uint32_t, OsError> monitor_width(MonitorHandle monitor) override;
    std::expected<std::uint32_t, OsError> monitor_height(MonitorHandle monitor) override;
    std::expected<float, OsError> monitor_scale_factor(MonitorHandle monitor) override;
    std::expected<std::string, OsError> monitor_name(MonitorHandle monitor) override;
    std::expected<std::vector<WindowHandle>, OsError> windows() override;
    std::expected<std::string, OsError> window_title(WindowHandle window) override;
    std::expected<std::string, OsError> window_app_name(WindowHandle window) override;
    std::expected<RgbaImage, OsError> capture_monitor(MonitorHandle monitor) override;
    std::expected<RgbaImage, OsError> capture_area(MonitorHandle monitor, std::uint32_t x, std::uint32_t y,
                                                   std::uint32_t width, std::uint32_t height) override;

  private:
    std::expected<RgbaImage, OsError> capture_root_area(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                        std::uint32_t height);
    // Under the connection's lock.
    // The program's window kept out of captures whose shape covers part of the area, if any.
    std::optional<NativeWindow> overlay_over_locked(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                    std::uint32_t height);
    std::expected<RgbaImage, OsError> grab_locked(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                  std::uint32_t height);

    std::shared_ptr<X11Desktop> desktop_;
    bool shm_usable_ = false;  // under the connection's lock
};

}  // namespace quorvane::os::x11
