#pragma once

// What a capture records (a display, a region of one, or a window) and the rectangle type of
// displays, regions and windows.

#include <cstdint>
#include <variant>

namespace quorvane::screenshot {

// Physical pixels of the virtual screen unless a caller says otherwise.
struct Rect {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

struct DisplayTarget {
    std::uint32_t display_id = 0;

    friend bool operator==(const DisplayTarget&, const DisplayTarget&) = default;
};

struct RegionTarget {
    std::uint32_t display_id = 0;
    Rect rect;

    friend bool operator==(const RegionTarget&, const RegionTarget&) = default;
};

struct WindowTarget {
    std::uint32_t window_id = 0;
    // What is captured when the window can no longer be found.
    Rect fallback;

    friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};

// What a capture records; the alternative's index is the record's tag (0 display, 1 region, 2 window).
using CaptureTarget = std::variant<DisplayTarget, RegionTarget, WindowTarget>;

}  // namespace quorvane::screenshot
