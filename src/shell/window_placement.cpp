/*
 * Converts window places and sizes from logical pixels to physical pixels, and from those to the
 * units of a toolkit with a whole-number scale. A scale is settled first, from the caller or by
 * trying each monitor, and the rest is computed from it. The functions keep no state, so the
 * result depends only on the arguments.
 */
#include "shell/window_placement.h"

#include <algorithm>
#include <cmath>

namespace quorvane::shell {

namespace {

// Right and bottom edges are excluded, so adjoining monitors do not share a pixel: with one ending
// at 1920 and the next starting there, x = 1920 is on the second only.
bool inside(const PhysicalRect& r, long x, long y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The share (0 to 1) of the window, mapped at the monitor's scale, that lies on the monitor.
double shared_area(const MonitorArea& m, LogicalPosition position, LogicalSize size) {
    const double left = position.x * m.scale, top = position.y * m.scale;
    const double right = left + size.width * m.scale, bottom = top + size.height * m.scale;
    const double w =
        std::min(right, static_cast<double>(m.bounds.right)) - std::max(left, static_cast<double>(m.bounds.left));
    const double h =
        std::min(bottom, static_cast<double>(m.bounds.bottom)) - std::max(top, static_cast<double>(m.bounds.top));
    const double whole = (right - left) * (bottom - top);
    // No overlap gives a negative or zero side, and two negative sides would multiply to a false
    // positive area. An empty window is caught here too, before the division.
    if (w <= 0 || h <= 0 || whole <= 0) return 0.0;
    return (w * h) / whole;
}

}  // namespace

// Halves round away from zero: 101 at scale 1.5 is 151.5 and gives 152, and -101 gives -152.
long to_pixels(double logical, double scale) { return std::lround(logical * scale); }

int to_toolkit_units(double physical, int toolkit_scale) {
    // A toolkit scale below 1 counts as 1, which also rules out a division by zero.
    return static_cast<int>(std::lround(physical / std::max(toolkit_scale, 1)));
}

double primary_scale(std::span<const MonitorArea> monitors) {
    for (const auto& m : monitors) {
        if (m.primary) return m.scale;
    }
    return monitors.empty() ? 1.0 : monitors.front().scale;
}

double scale_at(const PhysicalRect& window, std::span<const MonitorArea> monitors) {
    // Half the width is added to the left edge, so the centre is right for negative coordinates as
    // well, on monitors left of the primary.
    const long cx = window.left + (window.right - window.left) / 2;
    const long cy = window.top + (window.bottom - window.top) / 2;
    for (const auto& m : monitors) {
        if (inside(m.bounds, cx, cy)) return m.scale;
    }
    return primary_scale(monitors);
}

PhysicalPlace to_physical(LogicalPosition position, LogicalSize size, std::span<const MonitorArea> monitors,
                          std::optional<double> scale) {
    // A scale of zero or less is treated as not given, and the search below decides.
    if (scale && *scale > 0.0) return {to_pixels(position.x, *scale), to_pixels(position.y, *scale), *scale};
    const MonitorArea* best = nullptr;
    // Starts below zero so that a monitor holding the centre wins even with a share of 0, as for
    // an empty window.
    double best_share = -1.0;
    for (const auto& m : monitors) {
        // Each monitor is tried with its own scale. A 400 x 300 window at (2000, 100) has its
        // centre at x = 2200 at scale 1, outside a monitor spanning 0 to 1920; at scale 2 it is at
        // 4400, inside one spanning 1920 to 5760, so the window lands at (4000, 200).
        const long cx = to_pixels(position.x + size.width / 2.0, m.scale);
        const long cy = to_pixels(position.y + size.height / 2.0, m.scale);
        if (!inside(m.bounds, cx, cy)) continue;
        const double share = shared_area(m, position, size);
        if (share > best_share) {
            best = &m;
            best_share = share;
        }
    }
    if (best != nullptr) return {to_pixels(position.x, best->scale), to_pixels(position.y, best->scale), best->scale};
    // Off every display (a window parked out of sight): the primary display's scale.
    const double primary = primary_scale(monitors);
    return {to_pixels(position.x, primary), to_pixels(position.y, primary), primary};
}

ToolkitPlacement to_toolkit_size(LogicalSize size, double scale, int toolkit_scale) {
    const int units = std::max(toolkit_scale, 1);
    ToolkitPlacement out;
    out.scale = scale;
    // Rounded to whole pixels first, then to units: 333 at scale 1.5 is 500 pixels, or 250 units
    // at toolkit scale 2, with a zoom of 0.75.
    out.width = to_toolkit_units(static_cast<double>(to_pixels(size.width, scale)), units);
    out.height = to_toolkit_units(static_cast<double>(to_pixels(size.height, scale)), units);
    out.zoom = scale / units;
    return out;
}

ToolkitPlacement to_toolkit(std::optional<LogicalPosition> position, LogicalSize size,
                            std::span<const MonitorArea> monitors, int toolkit_scale, std::optional<double> scale) {
    // Without a position the `scale` argument is not used, and x and y stay 0.
    if (!position) return to_toolkit_size(size, primary_scale(monitors), toolkit_scale);
    const PhysicalPlace place = to_physical(*position, size, monitors, scale);
    ToolkitPlacement out = to_toolkit_size(size, place.scale, toolkit_scale);
    // A unit of several pixels cannot start on every pixel: the window takes every unit that
    // holds a pixel of it, so that an overlay drawn around an area never reaches into the area.
    const double units = std::max(toolkit_scale, 1);
    const double right = static_cast<double>(place.x + to_pixels(size.width, place.scale));
    const double bottom = static_cast<double>(place.y + to_pixels(size.height, place.scale));
    // Floor and ceil replace the rounded size from to_toolkit_size. At 2 pixels a unit, a window
    // over pixels 101 to 201 starts at unit 50 and ends at 101, so it is 51 units wide, not 50.
    // Floor also works left of zero, where a cast would cut -0.5 to 0 and miss a pixel.
    out.x = static_cast<int>(std::floor(static_cast<double>(place.x) / units));
    out.y = static_cast<int>(std::floor(static_cast<double>(place.y) / units));
    out.width = static_cast<int>(std::ceil(right / units)) - out.x;
    out.height = static_cast<int>(std::ceil(bottom / units)) - out.y;
    return out;
}

}  // namespace quorvane::shell
