// Where the border's badge goes where it has a window of its own: outside the captured area
// whenever some display has room for it, over the area only when none has.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "overlay/border.h"
#include "shell/window_placement.h"

namespace quorvane::overlay {

void PrintTo(const BadgePlace& place, std::ostream* out) {
    *out << "(" << place.x << ", " << place.y << " at scale " << place.scale
         << (place.over_area ? ", over the area)" : ")");
}

namespace {

using screenshot::DisplayInfo;
using screenshot::ResolvedTarget;

DisplayInfo display(std::uint32_t id, double x, double y, double w, double h, double scale = 1.0) {
    return DisplayInfo{.name = "D", .rect = {x, y, w, h}, .scale = scale, .id = id, .is_primary = id == 1};
}

struct Case {
    const char* what;
    ResolvedTarget area;
    std::vector<DisplayInfo> displays;
    BadgePlace place;
};

TEST(BadgePlace, OutsideTheAreaWhereverADisplayHasRoom) {
    const DisplayInfo left = display(1, 0, 0, 1920, 1080);
    const DisplayInfo right = display(2, 1920, 0, 1920, 1080);
    // The badge's window is 160 x 52; its right edge lies 10 pixels right of the area's.
    const Case cases[] = {
        {"above the top right corner", {400, 300, 600, 400, 1.0, 1}, {left}, {850, 248, false}},
        {"at the display's top: below the bottom right corner", {400, 20, 600, 400, 1.0, 1}, {left}, {850, 424, false}},
        {"at the display's right edge: moved left along it", {1800, 300, 120, 400, 1.0, 1}, {left}, {1760, 248, false}},
        {"at the display's left edge: moved right along it", {0, 300, 100, 400, 1.0, 1}, {left}, {0, 248, false}},
        {"a whole display: the other display's corner", {0, 0, 1920, 1080, 1.0, 1}, {left, right}, {3680, 0, false}},
        {"a region filling the right display: the left one",
         {1920, 0, 1920, 1080, 1.0, 2},
         {left, right},
         {1760, 0, false}},
        {"the only display, whole: over the area's corner", {0, 0, 1920, 1080, 1.0, 1}, {left}, {1760, 0, true}},
        {"an area over both displays: over its corner", {0, 0, 3840, 1080, 1.0, 1}, {left, right}, {3680, 0, true}},
        {"at scale 2 every length doubles",
         {400, 300, 600, 400, 2.0, 1},
         {display(1, 0, 0, 3840, 2160, 2.0)},
         {700, 196, false, 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(badge_place(c.area, c.displays), c.place);
    }
}

// Where the shell puts the badge's window, in physical pixels, on monitors read from `displays`.
shell::PhysicalRect badge_on_screen(const ResolvedTarget& area, const std::vector<DisplayInfo>& displays) {
    std::vector<shell::MonitorArea> monitors;
    for (const DisplayInfo& d : displays) {
        monitors.push_back({{std::lround(d.rect.x), std::lround(d.rect.y), std::lround(d.rect.x + d.rect.w),
                             std::lround(d.rect.y + d.rect.h)},
                            d.scale,
                            d.is_primary});
    }
    const shell::WindowSettings settings = badge_window_settings(badge_place(area, displays));
    const shell::PhysicalPlace at =
        shell::to_physical(settings.position.value(), settings.inner_size, monitors, settings.position_scale);
    return {at.x, at.y, at.x + shell::to_pixels(settings.inner_size.width, at.scale),
            at.y + shell::to_pixels(settings.inner_size.height, at.scale)};
}

TEST(BadgePlace, OnAnotherDisplayItTakesThatDisplaysScale) {
    struct ScaleCase {
        const char* what;
        ResolvedTarget area;
        std::vector<DisplayInfo> displays;
        shell::PhysicalRect expected;
    };
    const DisplayInfo plain = display(1, 0, 0, 1920, 1080);
    const DisplayInfo at150 = display(2, 1920, 0, 2880, 1620, 1.5);
    const DisplayInfo at200 = display(2, 1920, 0, 3840, 2160, 2.0);
    // The badge's window is 160 x 52 logical pixels, in the top right corner of the other display.
    const ScaleCase cases[] = {
        {"100 % captured, badge at 150 %", {0, 0, 1920, 1080, 1.0, 1}, {plain, at150}, {4560, 0, 4800, 78}},
        {"150 % captured, badge at 100 %", {1920, 0, 2880, 1620, 1.5, 2}, {plain, at150}, {1760, 0, 1920, 52}},
        {"100 % captured, badge at 200 %", {0, 0, 1920, 1080, 1.0, 1}, {plain, at200}, {5440, 0, 5760, 104}},
        {"200 % captured, badge at 100 %", {1920, 0, 3840, 2160, 2.0, 2}, {plain, at200}, {1760, 0, 1920, 52}},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const shell::PhysicalRect r = badge_on_screen(c.area, c.displays);
        EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}),
                  (std::array{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}));
    }
}

TEST(BadgePlace, ItsWindowIsTheBorderPageWithoutRingOrPad) {
    const auto settings = badge_window_settings({850, 248, false, 1.25});
    EXPECT_EQ(settings.label, "badge");
    EXPECT_EQ(settings.url.value, "index.html#/border?pad=0&ring=0");
    ASSERT_TRUE(settings.position.has_value());
    EXPECT_EQ(*settings.position, (shell::LogicalPosition{680, 198.4}));
    EXPECT_EQ(settings.inner_size, badge_window_size);
    EXPECT_TRUE(settings.overlay);
    EXPECT_FALSE(settings.focus);
}

}  // namespace
}  // namespace quorvane::overlay
