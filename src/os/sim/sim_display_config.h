#pragma once

// The display configuration of the simulated desktop: a monitor's information and DPI, one
// display path per monitor that has one (adapter 1, source i, target 100 + i) with its names, and
// a window's frame.

#include <memory>

#include "os/display_config.h"
#include "os/sim/sim_desktop.h"

namespace quorvane::os::sim {

class SimDisplayConfig final : public DisplayConfig {
  public:
    explicit SimDisplayConfig(std::shared_ptr<SimDesktop> desktop) : desktop_(std::move(desktop)) {}

    std::expected<MonitorInformation, OsError> monitor_information(MonitorHandle monitor) override;
    std::expected<EffectiveDpi, OsError> effective_dpi(MonitorHandle monitor) override;
    std::expected<std::vector<DisplayPath>, OsError> active_paths() override;
    std::expected<DeviceName, OsError> source_device_name(const DisplayPath& path) override;
    std::expected<FriendlyName, OsError> target_friendly_name(const DisplayPath& path) override;
    std::expected<EdgeRect, OsError> extended_frame_bounds(WindowHandle window) override;

  private:
    std::shared_ptr<SimDesktop> desktop_;
};

}  // namespace quorvane::os::sim
