#pragma once

// The border overlay around the captured area (window label "border"): the pending border request
// that a capture start fills, the border generation that retires trackers, building and closing
// the border window, and the thread "border-tracker" that keeps it on a captured window.

#include <cstdint>
#include <optional>
#include <string_view>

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

// Fills the pending request (a capture start, before its countdown window).
void set_border_request(BorderRequest request);

// The border window around the area: 26 logical pixels beyond it on every side, click-through,
// undecorated, transparent, always on top, out of the task bar, not focused, on every workspace;
// the page draws the ring unless the target is a display.
[[nodiscard]] shell::WindowSettings border_window_settings(const BorderRequest& request);

// Takes the pending request and builds its border (closing an earlier one); for a window target
// it starts a tracker. Without a pending request it does nothing.
void show_border_overlay(const shell::AppHandle& app);

// Retires the border: moves the generation on, empties the request and requests the close of the
// border window when one exists. The close travels through the event loop.
void close_border_overlay(const shell::AppHandle& app);

}  // namespace quorvane::overlay
