// Where the border's badge goes where it has a window of its own: outside the captured area
// whenever some display has room for it, over the area only when none has.
#include <gtest/gtest.h>

#include "overlay/border.h"

namespace quorvane::overlay {

// Stands outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup,
// which searches the namespace BadgePlace belongs to.
void PrintTo(const BadgePlace& place, std::ostream* out) {
    *out << "(" << place.x << ", " << place.y << " at scale " << place.scale
         << (place.over_area ? ", over the area)" : ")");
}

namespace {

using screenshot::DisplayInfo;
using screenshot::ResolvedTarget;

// The display with id 1 is the primary one.
DisplayInfo display(std::uint32_t id, double x, double y, double w, double h, double scale = 1.0) {
    return DisplayInfo{.name = "D", .rect = {x, y, w, h}, .scale = scale, .id = id, .is_primary = id == 1};
}

// An area lists x, y, width, height, scale and display id. The expected place lists x, y, whether
// it covers the area and, where it is not 1, the scale.
struct Case {
    const char* what;
    ResolvedTarget area;
    std::vector<DisplayInfo> displays;
    BadgePlace place;
};

// In the first case the area's right edge is 400 + 600 = 1000, so x = 1000 + 10 - 160 = 850 and y
// = 300 - 52 = 248. With the area's top at 20 there is no room above, so the badge goes 4 pixels
// below its bottom: 420 + 4 = 424. Where x would leave the display it is held at the edge: 1770
// becomes 1760 and -50 becomes 0.
TEST(BadgePlace, OutsideTheAreaWhereverADisplayHasRoom) {
    const DisplayInfo left = display(1, 0, 0, 1920, 1080);
    // The two displays touch at x = 1920. The right one's top right corner leaves the badge at
    // 3840 - 160 = 3680.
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
    // At scale 2 the offset and the badge double: x = 1000 + 20 - 320 = 700 and y = 300 - 104 =
    // 196.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(badge_place(c.area, c.displays), c.place);
    }
}

TEST(BadgePlace, ItsWindowIsTheBorderPageWithoutRingOrPad) {
    // The place is in physical pixels and the window's position in logical ones, so it is divided
    // by the scale: 850 / 1.25 = 680 and 248 / 1.25 = 198.4. The size is logical already and stays
    // the same at any scale.
    const auto settings = badge_window_settings({850, 248, false, 1.25});
    EXPECT_EQ(settings.label, "badge");
    EXPECT_EQ(settings.url.value, "index.html#/border?pad=0&ring=0");
    ASSERT_TRUE(settings.position.has_value());
    EXPECT_EQ(*settings.position, (shell::LogicalPosition{680, 198.4}));
    EXPECT_EQ(settings.inner_size, badge_window_size);
    EXPECT_TRUE(settings.overlay);
    // The badge must not take the focus from the window being captured when it appears.
    EXPECT_FALSE(settings.focus);
}

}  // namespace
}  // namespace quorvane::overlay
