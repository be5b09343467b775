#pragma once

// The screen-capture facility of the simulated desktop: its monitors, the windows of other
// programs and captures of the synthetic screen image (SimDesktop::pixel_at).

#include <memory>

#include "os/screen_capture.h"
#include "os/sim/sim_desktop.h"

namespace quorvane::os::sim {

class SimScreenCapture final : public ScreenCapture {
  public:
    explicit SimScreenCapture(std::shared_ptr<SimDesktop> desktop) : desktop_(std::move(desktop)) {}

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
    std::shared_ptr<SimDesktop> desktop_;
};

}  // namespace quorvane::os::sim
