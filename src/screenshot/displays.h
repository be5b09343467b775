#pragma once

// The displays of the desktop, the display under a point, a capture target resolved to the area
// it stands for now, and the frame of a top-level window. Every call enumerates afresh: an id from
// before a change of the display configuration is simply not found. Nothing here holds state, so
// any thread may call at any time. Positions and sizes are physical pixels of the virtual screen.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "os/facilities.h"
#include "os/screen_capture.h"
#include "screenshot/target.h"

namespace quorvane::shell {
class AppHandle;
}  // namespace quorvane::shell

namespace quorvane::screenshot {

inline constexpr std::string_view log_target = "quorvane_desktop_lib::screenshot";

struct DisplayInfo {
    std::string name;
    Rect rect;
    // Effective DPI / 96.
    double scale = 1.0;
    // The low 32 bits of the monitor's handle.
    std::uint32_t id = 0;
    bool is_primary = false;

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// What a capture target stands for right now.
struct ResolvedTarget {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    // The scale of the display that holds the area.
    double scale = 1.0;
    std::uint32_t display_id = 0;

    friend bool operator==(const ResolvedTarget&, const ResolvedTarget&) = default;
};

inline constexpr std::string_view display_not_found = "Display not found";
inline constexpr std::string_view display_bounds_unavailable = "Display bounds unavailable";

// The displays in the system's enumeration order; monitors whose bounds cannot be read are left
// out. A failed enumeration gives an empty list (and a warning).
[[nodiscard]] std::vector<DisplayInfo> list_displays(const os::Facilities& os);
// list_displays over the application's OS facilities; empty for an application that has none.
[[nodiscard]] std::vector<DisplayInfo> app_displays(const shell::AppHandle& app);

// One monitor as a display record, with the fallbacks for bounds, scale and name; none when its
// bounds cannot be read at all.
[[nodiscard]] std::optional<DisplayInfo> monitor_details(const os::Facilities& os, os::MonitorHandle monitor);

// The display holding the point (right and bottom edges belong to the neighbour), else the
// primary display, else the first; none only without displays.
[[nodiscard]] std::optional<DisplayInfo> display_at_point(const os::Facilities& os, double x, double y);

// The capture facility's bounds of one monitor; none when any of the four reads fails.
[[nodiscard]] std::optional<Rect> read_monitor_bounds(os::ScreenCapture& capture, os::MonitorHandle monitor);

// The area, scale and display of a target, or "Display not found", "Display bounds unavailable"
// or the capture facility's error text.
[[nodiscard]] std::expected<ResolvedTarget, std::string> resolve_target_display(const os::Facilities& os,
                                                                                const CaptureTarget& target);

// The extended frame of a listed top-level window by its id; none when the window is not listed,
// its frame cannot be read, or the frame is empty.
[[nodiscard]] std::optional<Rect> window_bounds_by_id(const os::Facilities& os, std::uint32_t window_id);

// "none", or "Rect { x: .., y: .., w: .., h: .. }".
[[nodiscard]] std::string debug_fmt_rect(const std::optional<Rect>& rect);

}  // namespace quorvane::screenshot
