#pragma once

// The display configuration on X11: a monitor's information and effective DPI from XRandR, one
// display path per monitor (its source names the monitor, its target the EDID's display name),
// and a window's frame with the window manager's decorations (_NET_FRAME_EXTENTS).

#include <memory>

#include "os/display_config.h"
#include "os/x11/x11_desktop.h"

namespace quorvane::os::x11 {

class X11DisplayConfig final : public DisplayConfig {
  public:
    explicit X11DisplayConfig(std::shared_ptr<X11Desktop> desktop) : desktop_(std::move(desktop)) {}

    std::expected<MonitorInformation, OsError> monitor_information(MonitorHandle monitor) override;
    std::expected<EffectiveDpi, OsError> effective_dpi(MonitorHandle monitor) override;
    std::expected<std::vector<DisplayPath>, OsError> active_paths() override;
    std::expected<DeviceName, OsError> source_device_name(const DisplayPath& path) override;
    std::expected<FriendlyName, OsError> target_friendly_name(const DisplayPath& path) override;
    std::expected<EdgeRect, OsError> extended_frame_bounds(WindowHandle window) override;

  private:
    std::shared_ptr<X11Desktop> desktop_;
};

}  // namespace quorvane::os::x11
