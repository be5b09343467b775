#pragma once

// The screen-capture facility: the monitors and their properties, the top-level windows of other
// programs, and captures of a whole monitor or a rectangle of one into an RGBA image. Every read
// can fail on its own. Backends: os/sim (the simulated desktop), os/win32, os/x11.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "os/os_error.h"

namespace quorvane::os {

// Opaque handles; their low 32 bits are the ids the program shows (display ids, window ids).
using MonitorHandle = std::uint64_t;
using WindowHandle = std::uint64_t;

[[nodiscard]] constexpr std::uint32_t low_32_bits(std::uint64_t handle) {
    return static_cast<std::uint32_t>(handle & 0xFFFF'FFFFu);
}

// A captured image: 8-bit red, green, blue, alpha per pixel, rows top to bottom, always exactly
// 4 x width x height bytes. Move-only: a screenshot travels from capture to encoder without a copy.
class RgbaImage {
  public:
    RgbaImage() = default;
    // Fails (an empty image) unless `pixels` holds exactly 4 x width x height bytes.
    [[nodiscard]] static std::expected<RgbaImage, std::string> from_pixels(std::uint32_t width, std::uint32_t height,
                                                                           std::vector<std::uint8_t> pixels);

    RgbaImage(RgbaImage&& other) noexcept;
    RgbaImage& operator=(RgbaImage&& other) noexcept;
    RgbaImage(const RgbaImage&) = delete;
    RgbaImage& operator=(const RgbaImage&) = delete;

    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }
    [[nodiscard]] const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    [[nodiscard]] const std::uint8_t* row(std::uint32_t y) const {
        return pixels_.data() + std::size_t{4} * width_ * y;
    }

  private:
    RgbaImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels)
        : width_(width), height_(height), pixels_(std::move(pixels)) {}

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

// Thread-safe; every call asks the system afresh.
class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;

    // The monitors in the system's enumeration order.
    [[nodiscard]] virtual std::expected<std::vector<MonitorHandle>, OsError> monitors() = 0;
    // Top-left corner and size of a monitor, physical pixels of the virtual screen.
    [[nodiscard]] virtual std::expected<std::int32_t, OsError> monitor_x(MonitorHandle monitor) = 0;
    [[nodiscard]] virtual std::expected<std::int32_t, OsError> monitor_y(MonitorHandle monitor) = 0;
    [[nodiscard]] virtual std::expected<std::uint32_t, OsError> monitor_width(MonitorHandle monitor) = 0;
    [[nodiscard]] virtual std::expected<std::uint32_t, OsError> monitor_height(MonitorHandle monitor) = 0;
    // Effective DPI / 96.
    [[nodiscard]] virtual std::expected<float, OsError> monitor_scale_factor(MonitorHandle monitor) = 0;
    [[nodiscard]] virtual std::expected<std::string, OsError> monitor_name(MonitorHandle monitor) = 0;

    // Visible top-level windows that can be captured, never the program's own, in z-order
    // (topmost first).
    [[nodiscard]] virtual std::expected<std::vector<WindowHandle>, OsError> windows() = 0;
    [[nodiscard]] virtual std::expected<std::string, OsError> window_title(WindowHandle window) = 0;
    // The application name of the window's process (its executable's version information).
    [[nodiscard]] virtual std::expected<std::string, OsError> window_app_name(WindowHandle window) = 0;

    // The whole monitor.
    [[nodiscard]] virtual std::expected<RgbaImage, OsError> capture_monitor(MonitorHandle monitor) = 0;
    // A rectangle of the monitor, relative to its top-left corner.
    [[nodiscard]] virtual std::expected<RgbaImage, OsError> capture_area(MonitorHandle monitor, std::uint32_t x,
                                                                         std::uint32_t y, std::uint32_t width,
                                                                         std::uint32_t height) = 0;
};

}  // namespace quorvane::os
