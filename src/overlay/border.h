#pragma once

// The border overlay around the captured area (window label "border"): the pending border request
// that a capture start fills, the border generation that retires trackers, building and closing
// the border window, and the thread "border-tracker" that keeps it on a captured window. Where
// the system cannot keep the border's badge out of captures (X11), the badge has a window of its
// own (label "badge") outside the captured area.

#include <chrono>
#include <vector>

#include "screenshot/displays.h"
#include "screenshot/target.h"
#include "shell/app.h"
#include "shell/window_settings.h"

namespace quorvane::overlay {

// Logical pixels the border reaches beyond the captured area on every side; also the page's pad.
inline constexpr double border_pad = 26.0;
// How often the tracker looks at the captured window.
inline constexpr std::chrono::milliseconds tracker_interval{350};

// What the border of the current capture is built from.
struct BorderRequest {
    screenshot::CaptureTarget target;
    // The area resolved at the capture's start.
    screenshot::ResolvedTarget area;
};

// The badge's own window, in logical pixels: the border page with no pad draws the badge 10
// pixels inside its top right corner, and its longest label fits.
inline constexpr shell::LogicalSize badge_window_size{160.0, 52.0};

// Where the badge's own window goes for an area: just outside the area's top right corner (above
// it, else below its bottom right corner) where that display has room, else in the top right
// corner of another display clear of the area, else over the area's top right corner, where the
// capture keeps it out of each screenshot. Physical pixels of the virtual screen, with the scale
// of the display the badge is on: its window is sized and placed in that display's logical pixels.
struct BadgePlace {
    double x = 0.0;
    double y = 0.0;
    bool over_area = false;
    double scale = 1.0;
    friend bool operator==(const BadgePlace&, const BadgePlace&) = default;
};
[[nodiscard]] BadgePlace badge_place(const screenshot::ResolvedTarget& area,
                                     const std::vector<screenshot::DisplayInfo>& displays);

// The badge's own window at `place`: click-through like the border, the border page without ring
// or pad.
[[nodiscard]] shell::WindowSettings badge_window_settings(const BadgePlace& place);

// Fills the pending request (a capture start, before its countdown window).
void set_border_request(BorderRequest request);

// The border window around the area: 26 logical pixels beyond it on every side, click-through,
// undecorated, transparent, always on top, out of the task bar, not focused, on every workspace;
// the page draws the ring unless the target is a display.
// Where the badge has a window of its own (`BadgeWindow::apart`), the border page draws none.
enum class BadgeWindow { none, apart };
[[nodiscard]] shell::WindowSettings border_window_settings(const BorderRequest& request,
                                                           BadgeWindow badge = BadgeWindow::none);

// Takes the pending request and builds its border (closing an earlier one); for a window target
// it starts a tracker. Without a pending request it does nothing.
void show_border_overlay(const shell::AppHandle& app);

// Retires the border: moves the generation on, empties the request and requests the close of the
// border window when one exists. The close travels through the event loop.
void close_border_overlay(const shell::AppHandle& app);

}  // namespace quorvane::overlay
