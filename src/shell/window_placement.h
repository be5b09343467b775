// Where a window given in logical pixels lands on a desktop of monitors with their own scales, for
// the backends. The program gives a window's place as the physical place divided by the scale of
// the display it is on, so the shell finds the display whose scale maps the place back into that
// display; logical pixels × that scale = physical pixels.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "shell/window_settings.h"

namespace quorvane::shell {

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

// The desktop's monitors as the program reads them, with the scales it uses; asked afresh for
// each placement (monitors come and go).
using MonitorLayout = std::function<std::vector<MonitorArea>()>;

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
// either display; the larger share decides, the first monitor on a tie. With the `scale` the
// position was meant for (WindowSettings::position_scale) there is no guess: position × scale.
[[nodiscard]] PhysicalPlace to_physical(LogicalPosition position, LogicalSize size,
                                        std::span<const MonitorArea> monitors,
                                        std::optional<double> scale = std::nullopt);

// The scale of the monitor a window placed by the system (no position) starts on: the primary's.
[[nodiscard]] double primary_scale(std::span<const MonitorArea> monitors);

// The scale of the monitor holding the centre of a window's physical rectangle; off every
// monitor, the primary's.
[[nodiscard]] double scale_at(const PhysicalRect& window, std::span<const MonitorArea> monitors);

// Physical pixels of a logical length at `scale`, rounded to the nearest pixel.
[[nodiscard]] long to_pixels(double logical, double scale);

// A window's place and size in the units of a toolkit that lays windows out at a whole-number
// scale of its own (GTK's window scale: a unit is that many physical pixels), and the zoom that
// makes one CSS pixel of its page one logical pixel of the program, whatever the two scales are.
struct ToolkitPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;  // the program's, of the display the window is on
    double zoom = 1.0;   // scale / the toolkit's scale
    friend bool operator==(const ToolkitPlacement&, const ToolkitPlacement&) = default;
};

// A window of the logical inner `size` on a display of the program's `scale` (its place left at 0, 0).
[[nodiscard]] ToolkitPlacement to_toolkit_size(LogicalSize size, double scale, int toolkit_scale);

// A window at the logical `position` (none: where the system puts it, on the primary display)
// with the logical inner `size`; `scale` as for to_physical.
[[nodiscard]] ToolkitPlacement to_toolkit(std::optional<LogicalPosition> position, LogicalSize size,
                                          std::span<const MonitorArea> monitors, int toolkit_scale,
                                          std::optional<double> scale = std::nullopt);

// Toolkit units of a physical length (rounded) and back.
[[nodiscard]] int to_toolkit_units(double physical, int toolkit_scale);

}  // namespace quorvane::shell
