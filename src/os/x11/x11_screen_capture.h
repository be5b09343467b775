#pragma once

// The screen-capture facility on X11: the monitors from XRandR, the top-level windows of other
// programs, and captures of the root window through MIT-SHM (XGetImage where shared memory
// cannot be used), taken at once. X11 cannot leave a window out of a capture: one of the program's
// overlays that lies over the area is taken off the screen for the grab (moved away until the
// screen shows what lies beneath) and put back after it.

#include <cstdint>
#include <memory>
#include <vector>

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
    // An overlay taken off the screen for a grab, with the place to put it back.
    struct HiddenOverlay {
        ::Window window = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
    };
    // Under the connection's lock.
    // Takes the program's windows kept out of captures off the area until the screen shows what
    // lies beneath them.
    std::vector<HiddenOverlay> hide_overlays_over_locked(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                         std::uint32_t height);
    // The program's windows kept out of captures that the screen shows over the area, and the
    // parts of the area they cover (root coordinates).
    struct OverlaysOver {
        std::vector<HiddenOverlay> overlays;
        std::vector<XRectangle> covered;
    };
    OverlaysOver overlays_over_locked(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
    // Follows the root window's `damage` until every covered part has been repainted and the
    // screen has stayed still a moment, for beneath_wait at most; then destroys the damage.
    void wait_for_repaint_locked(XID damage, const std::vector<XRectangle>& covered);
    void restore_overlays_locked(const std::vector<HiddenOverlay>& hidden);
    std::expected<RgbaImage, OsError> grab_locked(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                  std::uint32_t height);

    std::shared_ptr<X11Desktop> desktop_;
    bool shm_usable_ = false;  // under the connection's lock
    int damage_event_ = -1;    // the DAMAGE extension's first event, -1 without it
};

}  // namespace quorvane::os::x11
