// Where a window given in logical pixels lands on a desktop of monitors with their own scales.
// The program gives a window's place as the physical place divided by the scale of the display it
// is on, so the shell finds the display whose scale maps the place back into that display.
#pragma once

#include <span>

#include "shell/window_settings.h"

namespace quorvane::shell::webview2 {

struct PhysicalRect {
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
    friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct MonitorArea {
    PhysicalRect bounds;  // physical pixels of the virtual screen
    double scale = 1.0;   // effective DPI / 96
    bool primary = false;
};

struct PhysicalPlace {
    long x = 0;
    long y = 0;
    double scale = 1.0;  // of the display the place is on
    friend bool operator==(const PhysicalPlace&, const PhysicalPlace&) = default;
};

// The physical top-left corner of a window at the logical `position` with the logical `size`, at
// the scale of the monitor it is meant for: of the monitors whose scale maps the window's centre
// inside them (the centre, since an overlay's corner may stand off its display), the one that then
// holds the largest share of the window. Off every monitor: at the primary monitor's scale (1.0
// without monitors). Logical places near the edge between displays of different scales can fit
// either display; the larger share decides, the first monitor on a tie.
[[nodiscard]] PhysicalPlace to_physical(LogicalPosition position, LogicalSize size,
                                        std::span<const MonitorArea> monitors);

// The scale of the monitor a window placed by the system (no position) starts on: the primary's.
[[nodiscard]] double primary_scale(std::span<const MonitorArea> monitors);

// Physical pixels of a logical length at `scale`, rounded to the nearest pixel.
[[nodiscard]] long to_pixels(double logical, double scale);

}  // namespace quorvane::shell::webview2
