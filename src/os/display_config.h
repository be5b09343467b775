#pragma once

// The system's display functions that the display list and window bounds read beside the
// screen-capture facility: a monitor's information record, its effective DPI, the active paths of
// the display configuration with their source and target names, and a window's extended frame
// bounds. Backends: os/sim, os/win32 (GetMonitorInfoW, GetDpiForMonitor, QueryDisplayConfig,
// DisplayConfigGetDeviceInfo, DwmGetWindowAttribute), os/x11.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "os/os_error.h"
#include "os/screen_capture.h"

namespace quorvane::os {

// The GDI device name of a monitor or a display source: 32 UTF-16 units, NUL-padded.
using DeviceName = std::array<char16_t, 32>;
// A target's friendly name: 64 UTF-16 units, NUL-padded.
using FriendlyName = std::array<char16_t, 64>;

// Edges of a rectangle as the system reports them (right and bottom exclusive).
struct EdgeRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

inline constexpr std::uint32_t monitor_flag_primary = 1;

struct MonitorInformation {
    EdgeRect monitor;
    std::uint32_t flags = 0;  // monitor_flag_primary for the primary monitor
    DeviceName device{};
};

struct EffectiveDpi {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

// One active path of the display configuration: the source (adapter output) and the target
// (monitor) it drives.
struct DisplayPath {
    std::uint64_t adapter = 0;
    std::uint32_t source_id = 0;
    std::uint32_t target_id = 0;
};

// Thread-safe; every call asks the system afresh.
class DisplayConfig {
  public:
    virtual ~DisplayConfig() = default;

    [[nodiscard]] virtual std::expected<MonitorInformation, OsError> monitor_information(MonitorHandle monitor) = 0;
    [[nodiscard]] virtual std::expected<EffectiveDpi, OsError> effective_dpi(MonitorHandle monitor) = 0;
    // The active paths, sized and queried in one go.
    [[nodiscard]] virtual std::expected<std::vector<DisplayPath>, OsError> active_paths() = 0;
    [[nodiscard]] virtual std::expected<DeviceName, OsError> source_device_name(const DisplayPath& path) = 0;
    [[nodiscard]] virtual std::expected<FriendlyName, OsError> target_friendly_name(const DisplayPath& path) = 0;
    // The window's frame without its invisible resize borders.
    [[nodiscard]] virtual std::expected<EdgeRect, OsError> extended_frame_bounds(WindowHandle window) = 0;
};

}  // namespace quorvane::os
