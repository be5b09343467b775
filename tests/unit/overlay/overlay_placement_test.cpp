// Where the countdown, the border, the border's badge and the selector land on a desktop of displays with different
// scales, as the shell maps their logical places back to physical pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "overlay/border.h"
#include "overlay/countdown.h"
#include "overlay/selector.h"
#include "shell/window_placement.h"

namespace quorvane::overlay {
namespace {

using screenshot::DisplayInfo;
using screenshot::ResolvedTarget;

// Takes the rectangle in physical pixels, so 2880 x 1620 at a scale of 1.5 is 1920 x 1080 logical
// pixels. The display with id 1 becomes the primary one, wherever it stands in a desktop's list.
DisplayInfo display(std::uint32_t id, double x, double y, double w, double h, double scale) {
    return DisplayInfo{.name = "D", .rect = {x, y, w, h}, .scale = scale, .id = id, .is_primary = id == 1};
}

std::vector<shell::MonitorArea> monitors_of(const std::vector<DisplayInfo>& displays) {
    std::vector<shell::MonitorArea> out;
    for (const DisplayInfo& d : displays) {
        // The shell wants edges, not a size. The right and bottom edges are rounded from the sum,
        // so two displays that touch still share an edge after rounding.
        out.push_back({{std::lround(d.rect.x), std::lround(d.rect.y), std::lround(d.rect.x + d.rect.w),
                        std::lround(d.rect.y + d.rect.h)},
                       d.scale,
                       d.is_primary});
    }
    return out;
}

// The window's physical left, top, right and bottom edges where the shell puts it.
std::array<long, 4> on_screen(const shell::WindowSettings& settings, const std::vector<DisplayInfo>& displays) {
    const auto monitors = monitors_of(displays);
    // The list must hold the whole desktop, not only the target display, since the shell has to
    // find the display on which the logical place falls.
    const shell::PhysicalPlace at =
        shell::to_physical(settings.position.value(), settings.inner_size, monitors, settings.position_scale);
    // The logical size becomes pixels at the scale the shell returned with the place, not at
    // settings.position_scale. A window put on the wrong display therefore gets the wrong size as
    // well, and the comparison fails on the far edges.
    return {at.x, at.y, at.x + shell::to_pixels(settings.inner_size.width, at.scale),
            at.y + shell::to_pixels(settings.inner_size.height, at.scale)};
}

struct Desktop {
    const char* what;
    std::vector<DisplayInfo> displays;
};

// A 100 % primary display with a display of a higher scale to its right, and one to its left.
const Desktop desktops[] = {
    {"150 % right of 100 %", {display(1, 0, 0, 1920, 1080, 1.0), display(2, 1920, 0, 2880, 1620, 1.5)}},
    {"200 % right of 100 %", {display(1, 0, 0, 1920, 1080, 1.0), display(2, 1920, 0, 3840, 2160, 2.0)}},
    {"150 % left of 100 %", {display(1, 0, 0, 1920, 1080, 1.0), display(2, -2880, 0, 2880, 1620, 1.5)}},
    {"the higher scale listed first", {display(2, 1920, 0, 2880, 1620, 1.5), display(1, 0, 0, 1920, 1080, 1.0)}},
};

// Areas on each display, in physical pixels: the whole display, a region near each of its
// corners, one in its middle.
std::vector<ResolvedTarget> areas_on(const DisplayInfo& d) {
    // Offsets are logical pixels times the scale: 410 is the width of 400 plus a margin of 10. On
    // the display at x 1920, 2880 wide at 1.5, the right-hand regions start at 1920 + 2880 - 615 =
    // 4185 and end at 4785, 15 pixels short of the edge at 4800.
    const auto& r = d.rect;
    const double s = d.scale;
    return {
        {r.x, r.y, r.w, r.h, s, d.id},
        {r.x + 10 * s, r.y + 10 * s, 400 * s, 300 * s, s, d.id},
        {r.x + r.w - 410 * s, r.y + 10 * s, 400 * s, 300 * s, s, d.id},
        {r.x + 10 * s, r.y + r.h - 310 * s, 400 * s, 300 * s, s, d.id},
        {r.x + r.w - 410 * s, r.y + r.h - 310 * s, 400 * s, 300 * s, s, d.id},
        {r.x + r.w / 2 - 200 * s, r.y + r.h / 2 - 150 * s, 400 * s, 300 * s, s, d.id},
    };
}

std::array<long, 4> edges(double x, double y, double w, double h) {
    // Rounds the far edges from the sums, as monitors_of does, instead of adding a rounded size to
    // a rounded origin.
    return {std::lround(x), std::lround(y), std::lround(x + w), std::lround(y + h)};
}

TEST(OverlayPlacement, TheCountdownCoversTheAreaOnItsOwnDisplay) {
    for (const Desktop& desktop : desktops) {
        for (const DisplayInfo& d : desktop.displays) {
            for (const ResolvedTarget& a : areas_on(d)) {
                SCOPED_TRACE(::testing::Message() << desktop.what << ", area (" << a.x << ", " << a.y << ", " << a.w
                                                  << " x " << a.h << ") at " << a.scale);
                EXPECT_EQ(on_screen(countdown_window_settings(a, false, "Countdown"), desktop.displays),
                          edges(a.x, a.y, a.w, a.h));
            }
        }
    }
}

TEST(OverlayPlacement, TheBorderReachesItsBandBeyondTheAreaOnItsOwnDisplay) {
    for (const Desktop& desktop : desktops) {
        for (const DisplayInfo& d : desktop.displays) {
            for (const ResolvedTarget& a : areas_on(d)) {
                SCOPED_TRACE(::testing::Message() << desktop.what << ", area (" << a.x << ", " << a.y << ", " << a.w
                                                  << " x " << a.h << ") at " << a.scale);
                // The pad is in logical pixels, so the band grows with the scale of the captured
                // area. It is added twice to the width and height because the origin has already
                // moved out by one band.
                const double band = border_pad * a.scale;
                const BorderRequest request{screenshot::RegionTarget{a.display_id, {a.x, a.y, a.w, a.h}}, a};
                // For an area that fills its display, the band reaches past the display's edge: at
                // x 1920 the left edge falls at 1920 - band, on the 100 % neighbour. The size must
                // still follow the area's own scale.
                EXPECT_EQ(on_screen(border_window_settings(request), desktop.displays),
                          edges(a.x - band, a.y - band, a.w + 2 * band, a.h + 2 * band));
            }
        }
    }
}

TEST(OverlayPlacement, TheBadgeOnAnotherDisplayTakesThatDisplaysScale) {
    struct Case {
        const char* what;
        ResolvedTarget area;
        std::vector<DisplayInfo> displays;
        // Left, top, right and bottom in physical pixels. At 150 % the badge is 160 * 1.5 = 240 by
        // 52 * 1.5 = 78, and the right edge is 1920 + 2880 = 4800, which gives 4560 to 4800.
        std::array<long, 4> expected;
    };
    const DisplayInfo plain = display(1, 0, 0, 1920, 1080, 1.0);
    const DisplayInfo at150 = display(2, 1920, 0, 2880, 1620, 1.5);
    const DisplayInfo at200 = display(2, 1920, 0, 3840, 2160, 2.0);
    // The badge's window is 160 x 52 logical pixels, in the top right corner of the other display.
    const Case cases[] = {
        {"100 % captured, badge at 150 %", {0, 0, 1920, 1080, 1.0, 1}, {plain, at150}, {4560, 0, 4800, 78}},
        {"150 % captured, badge at 100 %", {1920, 0, 2880, 1620, 1.5, 2}, {plain, at150}, {1760, 0, 1920, 52}},
        {"100 % captured, badge at 200 %", {0, 0, 1920, 1080, 1.0, 1}, {plain, at200}, {5440, 0, 5760, 104}},
        {"200 % captured, badge at 100 %", {1920, 0, 3840, 2160, 2.0, 2}, {plain, at200}, {1760, 0, 1920, 52}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The captured area fills one display, so badge_place has to choose the other, and the
        // badge's size must follow that one's scale and not the area's.
        EXPECT_EQ(on_screen(badge_window_settings(badge_place(c.area, c.displays)), c.displays), c.expected);
    }
}

TEST(OverlayPlacement, TheSelectorCoversItsDisplay) {
    for (const Desktop& desktop : desktops) {
        for (const DisplayInfo& d : desktop.displays) {
            SCOPED_TRACE(::testing::Message() << desktop.what << ", display at " << d.scale);
            // The settings come from the display alone, without a resolved area, so its own
            // rectangle is the expected result.
            EXPECT_EQ(on_screen(selector_window_settings(d), desktop.displays),
                      edges(d.rect.x, d.rect.y, d.rect.w, d.rect.h));
        }
    }
}

}  // namespace
}  // namespace quorvane::overlay
